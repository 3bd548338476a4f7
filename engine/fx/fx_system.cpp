#include "engine/fx/fx_system.h"

#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/fx/fx_composite.h"
#include "engine/fx/fx_family.h"
#include "engine/fx/fx_list.h"
#include "engine/fx/fx_render.h"
#include "engine/gfx/device.h"
#include "platform/common/calllog.h"

RegistrationNode* g_effect_registrations = nullptr;
FxStartup g_fx_startup;

void fx_registration_push(RegistrationNode** list, EffectRegistration* node) {
  node->head.next = *list;
  *list = &node->head;
}

void fx_register_preset(EffectRegistration* node, FxPresetCallback callback, EmitterDef* def, i32 priority) {
  node->head.owner_word = reinterpret_cast<uintptr_t>(callback);
  node->head.priority = priority;
  node->head.init = fx_registration_call;
  node->on_exit = nullptr;
  node->object = def;
  fx_registration_push(&g_effect_registrations, node);
}

void fx_register_composite(EffectRegistration* node, CompositeEffectDef* composite, bool enabled, i32 priority) {
  // Any non-null word enables the node; the node's own address is one.
  node->head.owner_word = enabled ? reinterpret_cast<uintptr_t>(node) : 0;
  node->head.priority = priority;
  node->head.init = fx_composite_on_init;
  node->on_exit = fx_registration_exit_none;
  node->object = composite;
  fx_registration_push(&g_effect_registrations, node);
}

void fx_registration_call(RegistrationNode* list_node) {
  EffectRegistration* node = fx_registration_of(list_node);
  const auto callback = reinterpret_cast<FxPresetCallback>(fx_registration_callback(node));
  if (callback != nullptr) callback(static_cast<EmitterDef*>(node->object));
}

void fx_registration_exit_none(EffectRegistration*) {}

void fx_registrations_run(RegistrationNode** list) {
  // Count what the run will call, then run it in its order.
  for (RegistrationNode* n = *list; n != nullptr; n = n->next) {
    if (n->init == nullptr) {
      ++g_fx_startup.skipped;
      continue;
    }
    ++g_fx_startup.registrations;
    if (n->init == fx_registration_call) ++g_fx_startup.presets;
    if (n->init == fx_composite_on_init && n->owner_word != 0) ++g_fx_startup.composites;
  }
  core_run_registrations(list);
}

void fx_presets_init() {
  if (g_fx_startup.list_ran != 0) return;
  g_fx_startup.list_ran = 1;
  fx_registrations_run(&g_effect_registrations);
}

void fx_system_init() {
  plat::calllog_record("fx_system_init");
  ++g_fx_startup.calls;
  // Every piece but the list needs the device: without one (a process
  // that registers scene types with no renderer up) nothing starts, and
  // the first call with a device runs the whole start-up.
  if (gfx_dev() == nullptr) return;
  if (g_fx_startup.initialised == 0) {
    fx_family_register();
    fx_buffers_create();
    fx_presets_init();
    fx_noise_init(rand_next_u32(&g_frame.random));
    fx_formats_create();
    fx_list_register();
    g_fx_startup.initialised = 1;
    return;
  }
  // Later calls: the renderer-owned pieces again where a renderer start-up
  // emptied them (each keeps what it finds made).
  fx_buffers_create();
  fx_formats_create();
  fx_list_register();
}
