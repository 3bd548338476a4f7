#pragma once
// Rounding, angle wrapping and elementary functions.
//
// Scalar functions take and return one float (or an int) and are computed
// at full precision. The four-lane functions work lane by lane on Vec4 with
// fixed polynomial or rational approximations (their largest errors are
// enforced by the tests); angles are radians. Round-to-nearest is the
// processor's mode, ties to even; the program never changes it.
//
// All functions are pure and safe on any thread.
#include <emmintrin.h>

#include "engine/core/math/elem_lanes.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"

// ---- Scalar rounding and small operations ------------------------------------------------

f32 math_absf(f32 x);
// −1 when x < 0, else +1 (zero and NaN give +1).
f32 math_signf(f32 x);
bool math_same_sign(f32 a, f32 b);
// Floor as float / as int, exact for |x| < 2^31 (math_floorf returns x
// itself from 2^23 up, where every float is integral).
f32 math_floorf(f32 x);
i32 math_floor_to_int(f32 x);
// Ceiling as int, exact for |x| < 2^31.
i32 math_ceil_to_int(f32 x);
// Round to nearest (ties to even) as float / as int.
f32 math_rintf(f32 x);
i32 math_round_to_int(f32 x);
// Truncation toward zero as float / as int.
f32 math_truncf(f32 x);
i32 math_ftoi(f32 x);
// x − floor(x), in [0, 1) (a tiny negative x gives the largest float below
// 1 rather than rounding up to 1).
f32 math_fractf(f32 x);
// min(x, hi) raised to lo: lo wins when the bounds cross.
f32 math_clampf(f32 x, f32 lo, f32 hi);
// x − round(x/2π)·2π, in [−π, π].
f32 math_wrap_angle(f32 x);
// One step of ±2π when x lies beyond ±π.
f32 math_wrap_angle_once(f32 x);
f32 math_fmodf(f32 a, f32 b);
f32 math_powf(f32 a, f32 b);
f32 math_tanf(f32 x);

// ---- Scalar full-precision functions ----------------------------------------------------

f32 math_cosf(f32 x);
f32 math_sqrtf(f32 x);
f32 math_expf(f32 x);
f32 math_logf(f32 x);
// c = cos x and s = √(1 − c²) with the sign of x; correct for |x| ≤ π.
void math_sincos_from_cos(f32 x, f32* s, f32* c);
// 2^x by a polynomial: q ≈ 2^(n − x) with n = ceil(x); the result q·2^n
// when its exponent field k = n + exponent(q) lies in [0, 256), 0 below
// (k < 0), +∞ above.
f32 math_exp2f(f32 x);

// ---- Four-lane functions ------------------------------------------------------------------
//
// Each comes in two forms, both inline: on an SSE register, for loops that
// keep their values in registers, and on Vec4. The algorithms live in
// elem_lanes.h, written once over a lane type; the tests run the same code
// on one scalar lane and compare bit for bit.

inline __m128 math_to_m128(Vec4 v) { return _mm_load_ps(&v.x); }
inline Vec4 math_from_m128(__m128 v) {
  Vec4 r;
  _mm_store_ps(&r.x, v);
  return r;
}

// Floor per lane; lanes with |x| > 2^23 unchanged.
inline __m128 math_floor4(__m128 x) { return math_lanes::floor_l(math_lanes::F4{x}).v; }
// Truncation toward zero per lane, sign kept (−0.3 gives −0); lanes with
// |x| > 2^23 unchanged.
inline __m128 math_trunc4(__m128 x) { return math_lanes::trunc_l(math_lanes::F4{x}).v; }
inline __m128 math_rsqrt4(__m128 x) { return math_lanes::rsqrt_l(math_lanes::F4{x}).v; }
// x − floor(x/2π + 0.5)·2π, in [−π, π).
inline __m128 math_wrap_angle4(__m128 x) { return math_lanes::wrap_angle_l(math_lanes::F4{x}).v; }
// Full-range sine and cosine: accurate while the argument reduction is,
// |x| up to about 12868 (beyond, the error grows with |x|; ±∞ and NaN give
// NaN). The three give the same bits for the same lane, the sine is exactly
// odd (but −0 gives +0) and the cosine exactly even.
inline void math_sincos4(__m128 x, __m128* sin_out, __m128* cos_out) {
  math_lanes::F4 s, c;
  math_lanes::sincos_l(math_lanes::F4{x}, &s, &c);
  *sin_out = s.v;
  *cos_out = c.v;
}
inline __m128 math_sin4(__m128 x) { return math_lanes::sin_l(math_lanes::F4{x}).v; }
inline __m128 math_cos4_full(__m128 x) { return math_lanes::cos_l(math_lanes::F4{x}).v; }
// Sine and cosine for |x| ≤ π only.
inline __m128 math_sin4_pi(__m128 x) { return math_lanes::sin_pi_l(math_lanes::F4{x}).v; }
inline __m128 math_cos4(__m128 x) { return math_lanes::cos_pi_l(math_lanes::F4{x}).v; }
inline __m128 math_tan4_fast(__m128 x) { return math_lanes::tan_l(math_lanes::F4{x}).v; }
inline __m128 math_arcsin4(__m128 x) { return math_lanes::asin_l(math_lanes::F4{x}).v; }
// NaN beyond ±1; the clamped form gives 0 for x ≥ 1 and π for x ≤ −1.
inline __m128 math_acos4(__m128 x) { return math_lanes::acos_l(math_lanes::F4{x}).v; }
inline __m128 math_acos4_clamped(__m128 x) { return math_lanes::acos_clamped_l(math_lanes::F4{x}).v; }
inline __m128 math_arctan4(__m128 x) { return math_lanes::atan_l(math_lanes::F4{x}).v; }
// atan2(y, x) in [−π, π]; (0, 0) gives 0.
inline __m128 math_atan2_4(__m128 y, __m128 x) {
  return math_lanes::atan2_l(math_lanes::F4{y}, math_lanes::F4{x}).v;
}
// e^x with x clamped to ±88.3762589: large inputs give the finite top
// value, results below about 2^-126.5 are 0, NaN gives NaN.
inline __m128 math_exp4(__m128 x) { return math_lanes::exp_l(math_lanes::F4{x}).v; }
// 2^x: 0 below −126, +∞ above 128.999985.
inline __m128 math_exp2_4(__m128 x) { return math_lanes::exp2_l(math_lanes::F4{x}).v; }
// log2 and ln: NaN gives NaN, +∞ gives +∞, 0 gives −∞; negative lanes give
// the value for |x| (meaningless, not special-cased).
inline __m128 math_log2_4(__m128 x) { return math_lanes::log2_l(math_lanes::F4{x}).v; }
inline __m128 math_log4(__m128 x) { return math_lanes::log_l(math_lanes::F4{x}).v; }
// a^b; b = 0 gives 1; a negative base gives ±|a|^b (negative when the
// integer part of |b| is odd).
inline __m128 math_pow4(__m128 a, __m128 b) {
  return math_lanes::pow_l(math_lanes::F4{a}, math_lanes::F4{b}).v;
}

// The same on Vec4.
inline Vec4 math_floor4(Vec4 x) { return math_from_m128(math_floor4(math_to_m128(x))); }
inline Vec4 math_trunc4(Vec4 x) { return math_from_m128(math_trunc4(math_to_m128(x))); }
inline Vec4 math_rsqrt4(Vec4 x) { return math_from_m128(math_rsqrt4(math_to_m128(x))); }
inline Vec4 math_wrap_angle4(Vec4 x) { return math_from_m128(math_wrap_angle4(math_to_m128(x))); }
inline void math_sincos4(Vec4 x, Vec4* sin_out, Vec4* cos_out) {
  __m128 s, c;
  math_sincos4(math_to_m128(x), &s, &c);
  *sin_out = math_from_m128(s);
  *cos_out = math_from_m128(c);
}
inline Vec4 math_sin4(Vec4 x) { return math_from_m128(math_sin4(math_to_m128(x))); }
inline Vec4 math_cos4_full(Vec4 x) { return math_from_m128(math_cos4_full(math_to_m128(x))); }
inline Vec4 math_sin4_pi(Vec4 x) { return math_from_m128(math_sin4_pi(math_to_m128(x))); }
inline Vec4 math_cos4(Vec4 x) { return math_from_m128(math_cos4(math_to_m128(x))); }
inline Vec4 math_tan4_fast(Vec4 x) { return math_from_m128(math_tan4_fast(math_to_m128(x))); }
inline Vec4 math_arcsin4(Vec4 x) { return math_from_m128(math_arcsin4(math_to_m128(x))); }
inline Vec4 math_acos4(Vec4 x) { return math_from_m128(math_acos4(math_to_m128(x))); }
inline Vec4 math_acos4_clamped(Vec4 x) { return math_from_m128(math_acos4_clamped(math_to_m128(x))); }
inline Vec4 math_arctan4(Vec4 x) { return math_from_m128(math_arctan4(math_to_m128(x))); }
inline Vec4 math_atan2_4(Vec4 y, Vec4 x) {
  return math_from_m128(math_atan2_4(math_to_m128(y), math_to_m128(x)));
}
inline Vec4 math_exp4(Vec4 x) { return math_from_m128(math_exp4(math_to_m128(x))); }
inline Vec4 math_exp2_4(Vec4 x) { return math_from_m128(math_exp2_4(math_to_m128(x))); }
inline Vec4 math_log2_4(Vec4 x) { return math_from_m128(math_log2_4(math_to_m128(x))); }
inline Vec4 math_log4(Vec4 x) { return math_from_m128(math_log4(math_to_m128(x))); }
inline Vec4 math_pow4(Vec4 a, Vec4 b) { return math_from_m128(math_pow4(math_to_m128(a), math_to_m128(b))); }
