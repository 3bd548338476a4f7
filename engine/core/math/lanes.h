#pragma once
// Lane types for the elementary functions. The algorithms in
// elem_lanes.h are written once as templates over a float lane type and
// run on two of them:
//
//   F4 / I4 / M4  four SSE2 lanes: the engine's four-lane functions;
//   F1 / I1 / M1  one plain scalar lane: the reference the tests compare
//                 the four-lane code against, operation for operation.
//
// Both types perform the same IEEE single-precision operations in the same
// order, so the two paths agree bit for bit. The integer conversions copy
// the SSE rules (out-of-range and NaN give 0x80000000) and integer
// arithmetic wraps, so the scalar lane has no undefined behaviour where the
// SSE lane has defined results. min and max follow minps and maxps: the
// second operand is returned when the comparison is false (NaN included).
#include <emmintrin.h>

#include <bit>
#include <cmath>

#include "engine/core/types.h"

namespace math_lanes {

struct I4;
struct M4;
struct I1;
struct M1;

// ---- Four SSE lanes ------------------------------------------------------------------------

struct F4 {
  __m128 v;
  using I = I4;
  using M = M4;
  static F4 splat(f32 c) { return {_mm_set1_ps(c)}; }
};
struct I4 {
  __m128i v;
  static I4 splat(i32 c) { return {_mm_set1_epi32(c)}; }
};
struct M4 {
  __m128 v;
};

inline F4 operator+(F4 a, F4 b) { return {_mm_add_ps(a.v, b.v)}; }
inline F4 operator-(F4 a, F4 b) { return {_mm_sub_ps(a.v, b.v)}; }
inline F4 operator*(F4 a, F4 b) { return {_mm_mul_ps(a.v, b.v)}; }
inline F4 operator/(F4 a, F4 b) { return {_mm_div_ps(a.v, b.v)}; }
inline F4 operator-(F4 a) { return {_mm_xor_ps(a.v, _mm_set1_ps(-0.0f))}; }
inline F4 vmin(F4 a, F4 b) { return {_mm_min_ps(a.v, b.v)}; }
inline F4 vmax(F4 a, F4 b) { return {_mm_max_ps(a.v, b.v)}; }
inline F4 vabs(F4 a) { return {_mm_andnot_ps(_mm_set1_ps(-0.0f), a.v)}; }
inline F4 vsqrt(F4 a) { return {_mm_sqrt_ps(a.v)}; }
inline F4 sign_bit(F4 a) { return {_mm_and_ps(_mm_set1_ps(-0.0f), a.v)}; }
inline F4 vxor(F4 a, F4 b) { return {_mm_xor_ps(a.v, b.v)}; }
inline F4 vor(F4 a, F4 b) { return {_mm_or_ps(a.v, b.v)}; }

inline M4 operator<(F4 a, F4 b) { return {_mm_cmplt_ps(a.v, b.v)}; }
inline M4 operator<=(F4 a, F4 b) { return {_mm_cmple_ps(a.v, b.v)}; }
inline M4 operator>(F4 a, F4 b) { return {_mm_cmpgt_ps(a.v, b.v)}; }
inline M4 operator>=(F4 a, F4 b) { return {_mm_cmpge_ps(a.v, b.v)}; }
inline M4 operator==(F4 a, F4 b) { return {_mm_cmpeq_ps(a.v, b.v)}; }
inline M4 is_nan(F4 a) { return {_mm_cmpunord_ps(a.v, a.v)}; }
inline M4 operator&(M4 a, M4 b) { return {_mm_and_ps(a.v, b.v)}; }
inline M4 operator|(M4 a, M4 b) { return {_mm_or_ps(a.v, b.v)}; }
inline M4 operator!(M4 a) { return {_mm_xor_ps(a.v, _mm_castsi128_ps(_mm_set1_epi32(-1)))}; }
// Lanes of a where m is set, else b.
inline F4 select(M4 m, F4 a, F4 b) { return {_mm_or_ps(_mm_and_ps(m.v, a.v), _mm_andnot_ps(m.v, b.v))}; }
// The float with only the sign bit where m is set, else +0.
inline F4 sign_mask(M4 m) { return {_mm_and_ps(m.v, _mm_set1_ps(-0.0f))}; }
// Lanes of a where m is set, else +0 (all bits clear).
inline F4 masked(M4 m, F4 a) { return {_mm_and_ps(m.v, a.v)}; }

inline I4 operator+(I4 a, I4 b) { return {_mm_add_epi32(a.v, b.v)}; }
inline I4 operator-(I4 a, I4 b) { return {_mm_sub_epi32(a.v, b.v)}; }
inline I4 operator&(I4 a, I4 b) { return {_mm_and_si128(a.v, b.v)}; }
inline I4 operator|(I4 a, I4 b) { return {_mm_or_si128(a.v, b.v)}; }
inline I4 operator<<(I4 a, int n) { return {_mm_slli_epi32(a.v, n)}; }
inline I4 shr_logical(I4 a, int n) { return {_mm_srli_epi32(a.v, n)}; }
inline I4 shr_arith(I4 a, int n) { return {_mm_srai_epi32(a.v, n)}; }
inline M4 operator==(I4 a, I4 b) { return {_mm_castsi128_ps(_mm_cmpeq_epi32(a.v, b.v))}; }
inline I4 vmax(I4 a, I4 b) {
  const __m128i gt = _mm_cmpgt_epi32(a.v, b.v);
  return {_mm_or_si128(_mm_and_si128(gt, a.v), _mm_andnot_si128(gt, b.v))};
}
inline I4 vmin(I4 a, I4 b) {
  const __m128i lt = _mm_cmplt_epi32(a.v, b.v);
  return {_mm_or_si128(_mm_and_si128(lt, a.v), _mm_andnot_si128(lt, b.v))};
}

// −1 in the lanes where m is set, else 0.
inline I4 mask_bits(M4 m) { return {_mm_castps_si128(m.v)}; }
// The mask of the lanes of a that are −1 (each lane −1 or 0).
inline M4 mask_from_bits(I4 a) { return {_mm_castsi128_ps(a.v)}; }

inline I4 trunc_to_int(F4 a) { return {_mm_cvttps_epi32(a.v)}; }
inline I4 round_to_int(F4 a) { return {_mm_cvtps_epi32(a.v)}; }
inline F4 to_float(I4 a) { return {_mm_cvtepi32_ps(a.v)}; }
inline I4 bits(F4 a) { return {_mm_castps_si128(a.v)}; }
inline F4 from_bits(I4 a) { return {_mm_castsi128_ps(a.v)}; }

// ---- One scalar lane -------------------------------------------------------------------------

struct F1 {
  f32 v;
  using I = I1;
  using M = M1;
  static F1 splat(f32 c) { return {c}; }
};
struct I1 {
  i32 v;
  static I1 splat(i32 c) { return {c}; }
};
struct M1 {
  bool v;
};

inline F1 operator+(F1 a, F1 b) { return {a.v + b.v}; }
inline F1 operator-(F1 a, F1 b) { return {a.v - b.v}; }
inline F1 operator*(F1 a, F1 b) { return {a.v * b.v}; }
inline F1 operator/(F1 a, F1 b) { return {a.v / b.v}; }
inline F1 operator-(F1 a) { return {-a.v}; }
inline F1 vmin(F1 a, F1 b) { return {a.v < b.v ? a.v : b.v}; }
inline F1 vmax(F1 a, F1 b) { return {a.v > b.v ? a.v : b.v}; }
inline F1 vabs(F1 a) { return {std::fabs(a.v)}; }
inline F1 vsqrt(F1 a) { return {std::sqrt(a.v)}; }
inline F1 sign_bit(F1 a) { return {std::bit_cast<f32>(std::bit_cast<u32>(a.v) & 0x80000000u)}; }
inline F1 vxor(F1 a, F1 b) { return {std::bit_cast<f32>(std::bit_cast<u32>(a.v) ^ std::bit_cast<u32>(b.v))}; }
inline F1 vor(F1 a, F1 b) { return {std::bit_cast<f32>(std::bit_cast<u32>(a.v) | std::bit_cast<u32>(b.v))}; }

inline M1 operator<(F1 a, F1 b) { return {a.v < b.v}; }
inline M1 operator<=(F1 a, F1 b) { return {a.v <= b.v}; }
inline M1 operator>(F1 a, F1 b) { return {a.v > b.v}; }
inline M1 operator>=(F1 a, F1 b) { return {a.v >= b.v}; }
inline M1 operator==(F1 a, F1 b) { return {a.v == b.v}; }
inline M1 is_nan(F1 a) { return {a.v != a.v}; }
inline M1 operator&(M1 a, M1 b) { return {a.v && b.v}; }
inline M1 operator|(M1 a, M1 b) { return {a.v || b.v}; }
inline M1 operator!(M1 a) { return {!a.v}; }
inline F1 select(M1 m, F1 a, F1 b) { return m.v ? a : b; }
inline F1 sign_mask(M1 m) { return {m.v ? -0.0f : 0.0f}; }
inline F1 masked(M1 m, F1 a) { return {m.v ? a.v : 0.0f}; }

inline i32 wrap_i32(u32 u) { return static_cast<i32>(u); }
inline I1 operator+(I1 a, I1 b) { return {wrap_i32(static_cast<u32>(a.v) + static_cast<u32>(b.v))}; }
inline I1 operator-(I1 a, I1 b) { return {wrap_i32(static_cast<u32>(a.v) - static_cast<u32>(b.v))}; }
inline I1 operator&(I1 a, I1 b) { return {a.v & b.v}; }
inline I1 operator|(I1 a, I1 b) { return {a.v | b.v}; }
inline I1 operator<<(I1 a, int n) { return {wrap_i32(static_cast<u32>(a.v) << n)}; }
inline I1 shr_logical(I1 a, int n) { return {wrap_i32(static_cast<u32>(a.v) >> n)}; }
inline I1 shr_arith(I1 a, int n) { return {a.v >> n}; }
inline M1 operator==(I1 a, I1 b) { return {a.v == b.v}; }
inline I1 vmax(I1 a, I1 b) { return {a.v > b.v ? a.v : b.v}; }
inline I1 vmin(I1 a, I1 b) { return {a.v < b.v ? a.v : b.v}; }

inline I1 mask_bits(M1 m) { return {m.v ? -1 : 0}; }
inline M1 mask_from_bits(I1 a) { return {a.v != 0}; }

// The SSE conversion rules: NaN and values outside the i32 range give
// 0x80000000.
inline I1 trunc_to_int(F1 a) {
  if (!(a.v >= -2147483648.0f && a.v < 2147483648.0f)) return {INT32_MIN};
  return {static_cast<i32>(a.v)};
}
inline I1 round_to_int(F1 a) {
  if (!(a.v >= -2147483648.0f && a.v < 2147483648.0f)) return {INT32_MIN};
  return {static_cast<i32>(std::nearbyint(a.v))};
}
inline F1 to_float(I1 a) { return {static_cast<f32>(a.v)}; }
inline I1 bits(F1 a) { return {std::bit_cast<i32>(a.v)}; }
inline F1 from_bits(I1 a) { return {std::bit_cast<f32>(a.v)}; }

}  // namespace math_lanes
