#include "engine/fx/fx_system.h"

#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/fx/fx_family.h"
#include "engine/fx/fx_list.h"
#include "engine/fx/fx_render.h"
#include "platform/common/calllog.h"

EffectRegistration* g_effect_registrations = nullptr;
u32 g_fx_system_inits = 0;

void fx_system_init() {
  plat::calllog_record("fx_system_init");
  ++g_fx_system_inits;
  // The particle family and the noise table once; the static buffers
  // when this renderer has none (made once in a run).
  if (g_fx_system_inits == 1) fx_family_register();
  fx_buffers_create();
  for (EffectRegistration* r = g_effect_registrations; r != nullptr; r = r->next) {
    if (r->run != nullptr) r->run();
  }
  if (g_fx_system_inits == 1) fx_noise_init(rand_next_u32(&g_frame.random));
  // The particle formats and their declaration slots (again after a
  // renderer start-up emptied the format table; made ones are kept).
  fx_formats_create();
  // The particle draw list, where packets queue (again after a renderer
  // start-up emptied the type table).
  fx_list_register();
}
