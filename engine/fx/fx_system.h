#pragma once
// The effect system's start-up. The first call registers the particle
// shader family (slot 5) and, after the effect registration list, draws
// the noise table; every call makes the particle buffers when the
// renderer has none, runs the registration list, makes the particle vertex
// formats 25-28 and their declaration slots where they are missing and
// registers the particle draw list.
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
