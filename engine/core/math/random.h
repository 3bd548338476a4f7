#pragma once
// Random number generators.
//
// - RandState: the combined three-component Tausworthe generator (taus88)
//   behind the global generator and every seeded stream. A seeded stream
//   derives its three words from one seed word (rand_state_from_seed).
// - Park–Miller: the minimal-standard generator on a float state holding an
//   integer below 2^31 − 1, kept by the caller.
// - MwcState: the multiply-with-carry generator with four fixed seed words.
//
// The global state belongs to the main thread; seeded and Park–Miller
// states belong to their callers. Nothing here allocates.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"

// State of the combined three-component Tausworthe generator.
struct RandState {
  u32 s1;
  u32 s2;
  u32 s3;
};

// The five words of the multiply-with-carry generator: x0 the oldest value
// (multiplier 2111111111), x3 the newest (multiplier 5115).
struct MwcState {
  u32 x0, x1, x2, x3;
  u32 carry;
};

// The four fixed seed words of MwcState; the first three are also the
// offsets K1..K3 of the seeded derivation. The same everywhere a generator
// of either kind is seeded.
inline constexpr u32 kRandSeedWords[4] = {0x102F4883u, 0x1A169245u, 0x29412304u, 0x5C4E3A27u};

// ---- Tausworthe generator -------------------------------------------------------------------

// Next 32-bit value; updates the state.
u32 rand_next_u32(RandState* state);

// The seeded derivation: three linear-congruential steps
// L ← 1664525·L + 1013904223 from the seed, plus K1, K2, K3.
void rand_state_from_seed(RandState* state, u32 seed);

// The global generator's three fixed start words.
void rand_state_fixed_start(RandState* state);

// The next n values into out; updates the state.
void rand_fill_u32(u32* out, RandState* state, u32 n);
// The first n values of the stream seeded from w.
void rand_fill_u32_seeded(u32* out, u32 w, u32 n);
// The first n values of the stream seeded from w as floats v·2^-32 in
// [0, 1) (a word that would round up to 1 gives the largest float below 1).
void rand_fill_seeded(u32 w, f32* out, u32 n);

// n normally distributed floats (mean 0, deviation 1) by Marsaglia's polar
// method; updates the state. Words are drawn in batches of eight and the
// pairs of a batch used from its end backwards; every requested value is
// written (an odd count uses one value of the last pair).
void rand_gauss_fill(f32* out, RandState* state, u32 n);

// ---- Park–Miller --------------------------------------------------------------------------------

// Next state: |16807·(x − 127773·k) − 2836·k| with k = trunc(x·7.82637926e−06),
// computed exactly and rounded to float.
f32 rand_park_miller(f32 x);
// The same on four lanes.
Vec4 rand_park_miller4(Vec4 x);
// Advances the state once and returns −1 (new state ≤ 2^30) or +1.
f32 rand_sign(f32* state);
// A point on the unit circle (x, y; z and w are 0) from two Park–Miller
// states: a picks the angle within a quarter turn, b the quadrant.
void rand_unit_circle(Vec4* out, f32 a, f32 b);

// {length·cos(azimuth), length·sin(azimuth), cos(polar), sin(polar)};
// angles within [−π, π].
void math_polar_record(Vec4* out, f32 polar, f32 azimuth, f32 length);

// Parameters of the cone samples: the running Park–Miller state and the
// ranges of the polar angle and the length.
struct RandConeParams {
  f32 state;
  f32 polar_min, polar_max;
  f32 length_min, length_max;
};

// Three cone samples (math_polar_record form) into out[0..2]; returns the
// new Park–Miller state. Each sample draws the azimuth, the polar angle, a
// sign for the polar angle and the length, in that order, from one chain.
f32 rand_dir_in_cone(Vec4* out, const RandConeParams* params);
// Four samples, sample i taking {polar min, polar max, length min,
// length max} from table[i]; one state runs through all four.
f32 rand_dir_in_cone_table(Vec4* out, const Vec4* table, f32 state);

// ---- Multiply-with-carry -----------------------------------------------------------------------

// Next value (the new x3); updates the state.
u32 rand_mwc_next(MwcState* state);
// Seeds the four words with kRandSeedWords and the carry with w.
void rand_mwc_seed_state(MwcState* state, u32 w);
// Seeds a generator from w and writes its first three values as floats
// (first, second, third, 0).
void rand_mwc_seed(Vec4* out, u32 w);
// The same with two values: (first, second, 0, 0).
void rand_mwc_seed2(Vec4* out, u32 w);

// ---- Seed mixing --------------------------------------------------------------------------------

// A well-spread 32-bit value from a seed: three linear-congruential streams
// (different multipliers) mixed by shifts and masks. The animated rigs'
// variant choice and the effects draw their per-cycle seeds from it.
u32 game_seed_mix(u32 seed);
