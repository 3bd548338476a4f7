#pragma once
// The effect system's start-up and the effect registration list.
//
// The effect library does not call the particle system: static
// initialisers, which run before main, each push one EffectRegistration
// node at the head of g_effect_registrations. fx_system_init runs the list
// once, lowest priority first and equal priorities from the head (the node
// pushed last runs first); each node's on_init, when set, is called with
// the node. Preset nodes compile their emitter definition through the
// preset's callback (defaults, maker, compile); composite nodes compile
// their composite effect when their callback word is not null.
//
// A node in a unit nothing else names still runs: the library's units
// that hold nodes are kept by the link (see engine/fx/CMakeLists.txt).
#include "engine/core/sort.h"
#include "engine/core/types.h"
#include "engine/fx/emit_def.h"

struct CompositeEffectDef;

// A registration node: the engine's registration head (next, the callback
// word, priority, on_init), then on_exit and the object it stands for.
// Static storage, never freed; native pointers.
struct EffectRegistration {
  RegistrationNode head;         // next; owner_word the callback; priority; init = on_init
  void (*on_exit)(EffectRegistration* node);  // composite nodes: fx_registration_exit_none
  void* object;                  // the EmitterDef or CompositeEffectDef
};
static_assert(offsetof(EffectRegistration, head) == 0);

using FxPresetCallback = void (*)(EmitterDef* def);

extern RegistrationNode* g_effect_registrations;

// Fills a preset node and pushes it: callback `callback`, on_init
// fx_registration_call, on_exit none, object `def`.
void fx_register_preset(EffectRegistration* node, FxPresetCallback callback, EmitterDef* def, i32 priority = 0);
// Fills a composite node and pushes it: on_init fx_composite_on_init,
// on_exit fx_registration_exit_none; `enabled` false leaves the callback
// word null (the composite stays uncompiled).
void fx_register_composite(EffectRegistration* node, CompositeEffectDef* composite, bool enabled = true,
                           i32 priority = 0);
// Pushes a filled node at the head of a list.
void fx_registration_push(RegistrationNode** list, EffectRegistration* node);

// The preset nodes' on_init: calls the node's callback with its object.
void fx_registration_call(RegistrationNode* node);
// The shared empty shut-down of composite nodes.
void fx_registration_exit_none(EffectRegistration* node);
// The effect node of a list node (its head).
inline EffectRegistration* fx_registration_of(RegistrationNode* node) {
  return reinterpret_cast<EffectRegistration*>(node);
}
// The callback word of a node (a preset's callback, or any non-null value
// for an enabled composite).
inline uintptr_t fx_registration_callback(const EffectRegistration* node) { return node->head.owner_word; }

// Runs the effect registration list when it has not run yet (fx_system_init
// runs it at its first call): every preset and composite of the library is
// compiled afterwards. Code that copies library templates before the
// particle system starts (level set-up in tests, tools) calls this first.
void fx_presets_init();

// Runs a registration list once (core_run_registrations) and counts what
// ran into g_fx_startup.
void fx_registrations_run(RegistrationNode** list);

// The one start-up entry, idempotent: the particle family, the static
// buffers, the registration list, the noise table (seeded by the frame's
// generator), the particle vertex formats 25-28 with the permutations'
// declaration slots, the particle draw list, then the initialised byte.
// Without a device a call only counts itself (nothing starts yet).
// A later call does nothing, except that it makes the renderer-owned
// pieces (buffers, formats, draw list) again when a renderer start-up
// emptied them; it never runs the list again.
void fx_system_init();

struct FxStartup {
  u8 initialised;
  u32 calls;          // fx_system_init calls
  u32 registrations;  // nodes the list ran (on_init set)
  u32 presets;        // of those, preset nodes
  u32 composites;     // of those, composite nodes that compiled their composite
  u32 skipped;        // nodes without on_init
  u8 list_ran;        // the effect registration list has run
};
extern FxStartup g_fx_startup;
