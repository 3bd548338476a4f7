/*
 * Turns caller-held state or a seed into random words, uniform and normal floats, signs and
 * directions. The Tausworthe fills loop over one step function, the cone samples chain Park–Miller
 * states with each draw feeding the next, and multiply-with-carry stands apart. No mutable state
 * lives at file scope, so equal input states give equal output, and changing the number or order
 * of draws changes every later value.
 */
#include "engine/core/math/random.h"

#include <cmath>

#include "engine/core/math/elem.h"

namespace {

// Start words of the global generator; start-up re-seeds before first use,
// so any values serve. Each is above the minimum its component needs
// (s1 ≥ 2, s2 ≥ 8, s3 ≥ 16).
constexpr u32 kStartWords[3] = {0x12345678u, 0x2468ACE0u, 0x369CF258u};

constexpr f32 kTwoPow31Inv = 4.656612873077392578125e-10f;  // 2^-31
constexpr f32 kTwoPow32Inv = 2.3283064365386962890625e-10f;  // 2^-32
// 1 − 2^-24, the largest float below 1.
constexpr f32 kDrawBelowOne = 0x1.fffffep-1f;

inline u32 lcg(u32 x) { return 1664525u * x + 1013904223u; }

}  // namespace

// ---- Tausworthe generator ------------------------------------------------------------------

u32 rand_next_u32(RandState* st) {
  // The masks drop the low 1, 3 and 4 bits, which do not carry into the next state. A component
  // below its minimum (2, 8, 16) becomes 0 here and stays 0.
  st->s1 = ((st->s1 & 0xFFFFFFFEu) << 12) ^ (((st->s1 << 13) ^ st->s1) >> 19);
  st->s2 = ((st->s2 & 0xFFFFFFF8u) << 4) ^ (((st->s2 << 2) ^ st->s2) >> 25);
  st->s3 = ((st->s3 & 0xFFFFFFF0u) << 17) ^ (((st->s3 << 3) ^ st->s3) >> 11);
  return st->s1 ^ st->s2 ^ st->s3;
}

void rand_state_from_seed(RandState* st, u32 w) {
  const u32 l1 = lcg(w);
  const u32 l2 = lcg(l1);
  const u32 l3 = lcg(l2);
  st->s1 = l1 + kRandSeedWords[0];
  st->s2 = l2 + kRandSeedWords[1];
  st->s3 = l3 + kRandSeedWords[2];
}

void rand_state_fixed_start(RandState* st) {
  st->s1 = kStartWords[0];
  st->s2 = kStartWords[1];
  st->s3 = kStartWords[2];
}

void rand_fill_u32(u32* out, RandState* state, u32 n) {
  RandState st = *state;
  for (u32 i = 0; i < n; ++i) out[i] = rand_next_u32(&st);
  *state = st;
}

void rand_fill_u32_seeded(u32* out, u32 w, u32 n) {
  RandState st;
  rand_state_from_seed(&st, w);
  rand_fill_u32(out, &st, n);
}

void rand_fill_seeded(u32 w, f32* out, u32 n) {
  // Each word is converted as it is drawn, so no scratch memory is needed.
  RandState st;
  rand_state_from_seed(&st, w);
  for (u32 i = 0; i < n; ++i) {
    const f32 v = static_cast<f32>(rand_next_u32(&st)) * kTwoPow32Inv;
    // Conversion to float rounds to nearest, so words from 0xFFFFFF80 up become 2^32 and scale to
    // exactly 1.
    out[i] = v < 1.0f ? v : kDrawBelowOne;
  }
}

// Pairs left in the batch on return are dropped, though the state has moved past all eight words.
// Two calls for one value each therefore differ from one call for two. With n = 0 nothing is
// drawn.
void rand_gauss_fill(f32* out, RandState* state, u32 n) {
  RandState st = *state;
  u32 batch[8];
  u32 pairs_left = 0;
  u32 pos = 0;
  while (pos < n) {
    if (pairs_left == 0) {
      for (u32& word : batch) word = rand_next_u32(&st);
      pairs_left = 4;
    }
    --pairs_left;
    const u32 u = batch[2 * pairs_left];
    const u32 v = batch[2 * pairs_left + 1];
    const f32 x = static_cast<f32>(v) * kTwoPow31Inv - 1.0f;
    const f32 y = static_cast<f32>(u) * kTwoPow31Inv - 1.0f;
    const f32 s = x * x + y * y;
    // Rejects points outside the unit circle, and those so near the centre that the logarithm and
    // the division by s would blow up. A rejected pair is used up without advancing pos. Since s <
    // 1, the logarithm below is negative and the root's argument positive.
    if (!(s >= 1.0f / 65536.0f && s < 1.0f)) continue;
    const f32 f = std::sqrt(-2.0f * math_logf(s) / s);
    out[pos++] = f * x;
    if (pos < n) out[pos++] = f * y;
  }
  *state = st;
}

// ---- Park–Miller ---------------------------------------------------------------------------

f32 rand_park_miller(f32 x) {
  // Schrage's decomposition of 16807·x mod (2^31 − 1), with a negative
  // intermediate folded by the absolute value. In double every product is
  // exact (x·c has 48 significant bits, the rest stay below 2^53).
  const f64 xd = x;
  // For x = 200000, k = 1 and the result is 16807·72227 − 2836 = 1213916353, which the float
  // return rounds to 1213916416. A state of 0 stays 0, so chains must start from a nonzero value.
  const f64 k = std::trunc(xd * static_cast<f64>(7.82637926e-06f));
  return static_cast<f32>(std::fabs(16807.0 * (xd - 127773.0 * k) - 2836.0 * k));
}

Vec4 rand_park_miller4(Vec4 x) {
  return {rand_park_miller(x.x), rand_park_miller(x.y), rand_park_miller(x.z),
          rand_park_miller(x.w)};
}

f32 rand_sign(f32* state) {
  *state = rand_park_miller(*state);
  // The scaled state rounds to 0 or 1, giving −1 or +1; exactly one half goes to the even 0.
  return 2.0f * std::nearbyint(*state * kTwoPow31Inv) - 1.0f;
}

void rand_unit_circle(Vec4* out, f32 a, f32 b) {
  const f32 theta = a * 7.3145906e-10f;  // π/2^32: [0, π/2)
  // e runs from 0.5 down to −0.5 as b grows. Its sign picks the side in x, and y is positive only
  // for the middle half of b, between 2^29 and 3·2^29.
  const f32 e = 0.5f - b * kTwoPow31Inv;
  const Vec4 t = math_vec4_splat(theta);
  const f32 s = math_sin4_pi(t).x;
  const f32 c = math_cos4(t).x;
  out->x = e < 0.0f ? -s : s;
  out->y = std::fabs(e) - 0.25f < 0.0f ? c : -c;
  out->z = 0.0f;
  out->w = 0.0f;
}

void math_polar_record(Vec4* out, f32 polar, f32 azimuth, f32 length) {
  const f32 ca = math_cosf(azimuth);
  // The root gives only the magnitude of the sine; within [−π, π] its sign is that of the azimuth.
  f32 sa = std::sqrt(1.0f - ca * ca);
  if (azimuth < 0.0f) sa = -sa;
  f32 sp, cp;
  math_sincos_from_cos(polar, &sp, &cp);
  *out = {length * ca, length * sa, cp, sp};
}

namespace {

// One cone sample: the chain advances through the azimuth draw, the polar
// draw, the sign and the length draw.
void cone_sample(Vec4* out, f32* state, f32 polar_min, f32 polar_max, f32 length_min,
                 f32 length_max) {
  const f32 a = rand_park_miller(*state);
  const f32 b = rand_park_miller(a);
  *state = b;
  const f32 sigma = rand_sign(state);
  const f32 c = rand_park_miller(*state);
  *state = c;
  // b = 2^30 lands midway: a range of 0.2 to 0.6 gives 0.4, or −0.4 when sigma is −1.
  const f32 polar = sigma * (polar_min + b * (polar_max - polar_min) * kTwoPow31Inv);
  const f32 azimuth = a * 2.92583624e-09f - 3.14159274f;  // 2π/2^31: [−π, π)
  const f32 length = length_min + c * (length_max - length_min) * kTwoPow31Inv;
  math_polar_record(out, polar, azimuth, length);
}

}  // namespace

// The params are not updated, so the caller must store the returned state or the next call repeats
// the same samples.
f32 rand_dir_in_cone(Vec4* out, const RandConeParams* p) {
  f32 state = p->state;
  for (int i = 0; i < 3; ++i) {
    cone_sample(&out[i], &state, p->polar_min, p->polar_max, p->length_min, p->length_max);
  }
  return state;
}

f32 rand_dir_in_cone_table(Vec4* out, const Vec4* table, f32 state) {
  for (int i = 0; i < 4; ++i) {
    cone_sample(&out[i], &state, table[i].x, table[i].y, table[i].z, table[i].w);
  }
  return state;
}

// ---- Multiply-with-carry ---------------------------------------------------------------------

u32 rand_mwc_next(MwcState* st) {
  // The multipliers sum to less than 2^31, so the total with carry fits in 64 bits. The low half
  // becomes the new word and the high half the next carry.
  const u64 t = 2111111111ull * st->x0 + 1492ull * st->x1 + 1776ull * st->x2 + 5115ull * st->x3 +
                st->carry;
  st->x0 = st->x1;
  st->x1 = st->x2;
  st->x2 = st->x3;
  st->x3 = static_cast<u32>(t);
  st->carry = static_cast<u32>(t >> 32);
  return st->x3;
}

void rand_mwc_seed_state(MwcState* st, u32 w) {
  st->x0 = kRandSeedWords[0];
  st->x1 = kRandSeedWords[1];
  st->x2 = kRandSeedWords[2];
  st->x3 = kRandSeedWords[3];
  st->carry = w;
}

// The floats are the raw words, not scaled to [0, 1).
void rand_mwc_seed(Vec4* out, u32 w) {
  MwcState st;
  rand_mwc_seed_state(&st, w);
  const f32 a = static_cast<f32>(rand_mwc_next(&st));
  const f32 b = static_cast<f32>(rand_mwc_next(&st));
  const f32 c = static_cast<f32>(rand_mwc_next(&st));
  *out = {a, b, c, 0.0f};
}

void rand_mwc_seed2(Vec4* out, u32 w) {
  MwcState st;
  rand_mwc_seed_state(&st, w);
  const f32 a = static_cast<f32>(rand_mwc_next(&st));
  const f32 b = static_cast<f32>(rand_mwc_next(&st));
  *out = {a, b, 0.0f, 0.0f};
}

u32 game_seed_mix(u32 seed) {
  const u32 a = 1664525u * seed + 1013904223u;
  const u32 b = 22695477u * (seed ^ 0x9E3779B9u) + 1u;
  const u32 c = 134775813u * (a ^ (b >> 16)) + 1u;
  // The upper halves of a and b form the base; c's upper half is folded into bits 8 to 23 and its
  // low byte into the top byte.
  return (a & 0xFFFF0000u) ^ (b >> 16) ^ ((c >> 8) & 0x00FFFF00u) ^ (c << 24);
}
