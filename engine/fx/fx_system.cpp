#include "engine/fx/fx_system.h"

#include "engine/fx/fx_family.h"
#include "engine/fx/fx_list.h"
#include "platform/common/calllog.h"

EffectRegistration* g_effect_registrations = nullptr;
u32 g_fx_system_inits = 0;

void fx_system_init() {
  plat::calllog_record("fx_system_init");
  ++g_fx_system_inits;
  // The particle family loads once; later calls find its slot filled.
  if (g_fx_system_inits == 1) fx_family_register();
  // The particle draw list, where packets queue (again after a renderer
  // start-up emptied the type table).
  fx_list_register();
  for (EffectRegistration* r = g_effect_registrations; r != nullptr; r = r->next) {
    if (r->run != nullptr) r->run();
  }
}
