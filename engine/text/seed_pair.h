#pragma once
// The UI's seeded pair of pseudo-random numbers: a panel's or element's
// seed word gives the same two values on every call.
#include "engine/core/types.h"

// The first two words of the seeded stream of seed ^ 0x228C6E57, as floats
// in [0, 1).
void ui_seed_pair(u32 seed, f32 out[2]);
