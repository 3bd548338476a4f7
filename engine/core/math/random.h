#pragma once
// Random number generators.
#include "engine/core/types.h"

// State of the combined three-component Tausworthe generator.
struct RandState {
  u32 s1;
  u32 s2;
  u32 s3;
};

// Next 32-bit value; updates the state.
u32 rand_next_u32(RandState* state);

// The seeded derivation: three linear-congruential steps from one seed word
// plus the three fixed offsets.
void rand_state_from_seed(RandState* state, u32 seed);

// The global generator's three fixed start words.
void rand_state_fixed_start(RandState* state);
