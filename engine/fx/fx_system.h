#pragma once
// The effect system's start-up: least behaviour until particles and
// effects are built. The first call registers the particle shader family
// (slot 5); every call runs the effect registration list.
#include "engine/core/types.h"

// Effect registrations: nodes the game links in before start-up.
struct EffectRegistration {
  void (*run)();
  EffectRegistration* next;
};
extern EffectRegistration* g_effect_registrations;

void fx_system_init();
// Times fx_system_init ran.
extern u32 g_fx_system_inits;
