/*
 * Derives both values from the seed alone, in one fill call.
 */
#include "engine/text/seed_pair.h"

#include "engine/core/math/random.h"

void ui_seed_pair(u32 seed, f32 out[2]) { rand_fill_seeded(seed ^ 0x228C6E57u, out, 2); }
