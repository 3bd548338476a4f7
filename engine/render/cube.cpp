// The colour cube's kernels: one entry is one four-lane value.
#include "engine/render/cube.h"

#include <xmmintrin.h>
#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "engine/core/math/elem.h"

namespace {

// The floor of non-negative values below 2^23: adding and taking away 2^23
// rounds to an integer in the processor's default mode; where that went up,
// one is taken off. The conversion mode is never changed.
inline __m128 floor_positive(__m128 x) {
  const __m128 big = _mm_set1_ps(8388608.0f);
  __m128 t = _mm_sub_ps(_mm_add_ps(x, big), big);
  const __m128 above = _mm_cmpgt_ps(t, x);
  return _mm_sub_ps(t, _mm_and_ps(above, _mm_set1_ps(1.0f)));
}

// Lanes (r, g, b, x) already scaled to 0..255 range: clamped, rounded and
// packed as blue, green, red, 0.
inline u32 pack_scaled(__m128 v) {
  v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f));
  v = floor_positive(_mm_add_ps(v, _mm_set1_ps(0.5f)));
  __m128i i = _mm_cvttps_epi32(v);
  i = _mm_shuffle_epi32(i, _MM_SHUFFLE(3, 0, 1, 2));
  i = _mm_and_si128(i, _mm_set_epi32(0, -1, -1, -1));
  i = _mm_packs_epi32(i, i);
  i = _mm_packus_epi16(i, i);
  return static_cast<u32>(_mm_cvtsi128_si32(i));
}

// x^e for x >= 0, the power curves' own: a degree-6 polynomial for log2
// of the mantissa reduced to [sqrt(1/2), sqrt(2)) and a degree-4 one for
// 2^f with f in [-1/2, 1/2], without a division or a select, so a curve
// costs a fraction of the general four-lane power. The result lies within
// about 5e-6 of x^e relative; the cube's bytes step by 1/255. x below
// 2^-126 counts as 0, and 0 and +infinity take the general power's values
// (0, 1 or infinity by the exponent's sign): their logarithm is pushed to
// -/+1e30 before the product with the exponent. Results from 2^127.5 up are
// infinite and those below 2^-126.5 are 0.
inline __m128 curve_log2(__m128 x) {
  // Bits less those of sqrt(1/2): the exponent of the reduced mantissa in
  // the top bits, the mantissa put back above sqrt(1/2).
  const __m128i low = _mm_set1_epi32(0x3F3504F3);
  const __m128i d = _mm_sub_epi32(_mm_castps_si128(x), low);
  const __m128 exponent = _mm_cvtepi32_ps(_mm_srai_epi32(d, 23));
  const __m128 m = _mm_castsi128_ps(_mm_add_epi32(_mm_and_si128(d, _mm_set1_epi32(0x007FFFFF)), low));
  const __m128 t = _mm_sub_ps(m, _mm_set1_ps(1.0f));
  __m128 p = _mm_set1_ps(1.681865911e-01f);
  p = _mm_add_ps(_mm_mul_ps(p, t), _mm_set1_ps(-2.679638705e-01f));
  p = _mm_add_ps(_mm_mul_ps(p, t), _mm_set1_ps(2.961195572e-01f));
  p = _mm_add_ps(_mm_mul_ps(p, t), _mm_set1_ps(-3.595244555e-01f));
  p = _mm_add_ps(_mm_mul_ps(p, t), _mm_set1_ps(4.806131255e-01f));
  p = _mm_add_ps(_mm_mul_ps(p, t), _mm_set1_ps(-7.213601786e-01f));
  p = _mm_add_ps(_mm_mul_ps(p, t), _mm_set1_ps(1.442696523e+00f));
  const __m128 l = _mm_add_ps(_mm_mul_ps(p, t), exponent);
  const __m128 below = _mm_and_ps(_mm_cmplt_ps(x, _mm_set1_ps(1.17549435e-38f)), _mm_set1_ps(-1e30f));
  const __m128 infinite = _mm_and_ps(_mm_cmpeq_ps(x, _mm_set1_ps(__builtin_inff())), _mm_set1_ps(1e30f));
  return _mm_add_ps(_mm_add_ps(l, below), infinite);
}

// 2^y: n = y rounded in the processor's default mode, 2^(y - n) by the
// polynomial, 2^n put into the exponent field (n = -127 gives the bits of
// 0, n = 128 those of infinity).
inline __m128 curve_exp2(__m128 y) {
  y = _mm_min_ps(_mm_max_ps(y, _mm_set1_ps(-127.0f)), _mm_set1_ps(128.0f));
  const __m128i n = _mm_cvtps_epi32(y);
  const __m128 f = _mm_sub_ps(y, _mm_cvtepi32_ps(n));
  __m128 q = _mm_set1_ps(9.666368515e-03f);
  q = _mm_add_ps(_mm_mul_ps(q, f), _mm_set1_ps(5.592197584e-02f));
  q = _mm_add_ps(_mm_mul_ps(q, f), _mm_set1_ps(2.402234904e-01f));
  q = _mm_add_ps(_mm_mul_ps(q, f), _mm_set1_ps(6.931210452e-01f));
  q = _mm_add_ps(_mm_mul_ps(q, f), _mm_set1_ps(1.0f));
  const __m128 scale = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(n, _mm_set1_epi32(127)), 23));
  return _mm_mul_ps(q, scale);
}

// x is never NaN: the callers clamp at 0 first.
inline __m128 curve(__m128 x, __m128 e) { return curve_exp2(_mm_mul_ps(curve_log2(x), e)); }

inline void store_word(u8* bytes, u32 index, u32 word) { std::memcpy(bytes + 4 * index, &word, 4); }

// The rows arranged as columns, so M . c is three broadcast multiply-adds.
struct Columns {
  __m128 r, g, b, t;
};
Columns columns(const Mat34& m, f32 factor) {
  const __m128 f = _mm_set1_ps(factor);
  return Columns{_mm_mul_ps(_mm_setr_ps(m.r[0].x, m.r[1].x, m.r[2].x, 0.0f), f),
                 _mm_mul_ps(_mm_setr_ps(m.r[0].y, m.r[1].y, m.r[2].y, 0.0f), f),
                 _mm_mul_ps(_mm_setr_ps(m.r[0].z, m.r[1].z, m.r[2].z, 0.0f), f),
                 _mm_mul_ps(_mm_setr_ps(m.r[0].w, m.r[1].w, m.r[2].w, 0.0f), f)};
}

inline __m128 apply(const Columns& c, __m128 in) {
  const __m128 r = _mm_shuffle_ps(in, in, _MM_SHUFFLE(0, 0, 0, 0));
  const __m128 g = _mm_shuffle_ps(in, in, _MM_SHUFFLE(1, 1, 1, 1));
  const __m128 b = _mm_shuffle_ps(in, in, _MM_SHUFFLE(2, 2, 2, 2));
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(c.r, r), _mm_mul_ps(c.g, g)), _mm_add_ps(_mm_mul_ps(c.b, b), c.t));
}

inline __m128 m128(Vec4 v) { return _mm_setr_ps(v.x, v.y, v.z, v.w); }

// Walks the identity by stepping 1/15 per lane, i innermost.
template <class F>
void each_identity(F&& f) {
  const f32 s = kCubeStep;
  u32 index = 0;
  f32 blue = 0.0f;
  for (u32 k = 0; k < kCubeSide; ++k, blue += s) {
    f32 green = 0.0f;
    for (u32 j = 0; j < kCubeSide; ++j, green += s) {
      f32 red = 0.0f;
      for (u32 i = 0; i < kCubeSide; ++i, red += s) f(index++, _mm_setr_ps(red, green, blue, 0.0f));
    }
  }
}

// The kernels below hold four entries per register set, one register per
// channel (red, green, blue of four neighbouring entries), so a power curve
// costs three four-lane evaluations per four entries instead of four per
// entry's four lanes, of which one was never read. Every lane sees the same
// operations in the same order as one entry's lanes do, so the results do
// not depend on the grouping.
struct Rows {
  __m128 m[3][4];  // m[r][c]: row r's weight for red, green, blue and the offset
};
Rows rows(const Mat34& m, f32 factor) {
  const __m128 f = _mm_set1_ps(factor);
  Rows out;
  for (u32 r = 0; r < 3; ++r) {
    out.m[r][0] = _mm_mul_ps(_mm_set1_ps(m.r[r].x), f);
    out.m[r][1] = _mm_mul_ps(_mm_set1_ps(m.r[r].y), f);
    out.m[r][2] = _mm_mul_ps(_mm_set1_ps(m.r[r].z), f);
    out.m[r][3] = _mm_mul_ps(_mm_set1_ps(m.r[r].w), f);
  }
  return out;
}

// Row r of M . c for four entries: (red + green) + (blue + offset), the
// order the single-entry form uses.
inline __m128 row(const Rows& w, u32 r, __m128 red, __m128 green, __m128 blue) {
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(w.m[r][0], red), _mm_mul_ps(w.m[r][1], green)),
                    _mm_add_ps(_mm_mul_ps(w.m[r][2], blue), w.m[r][3]));
}

// Four entries' channels, already scaled to 0..255, clamped, rounded and
// packed as four words of blue, green, red, 0.
inline __m128i pack_scaled4(__m128 red, __m128 green, __m128 blue) {
  const __m128 zero = _mm_setzero_ps();
  const __m128 k255 = _mm_set1_ps(255.0f);
  const __m128 half = _mm_set1_ps(0.5f);
  auto one = [&](__m128 v) {
    v = _mm_min_ps(_mm_max_ps(v, zero), k255);
    return _mm_cvttps_epi32(floor_positive(_mm_add_ps(v, half)));
  };
  return _mm_or_si128(_mm_or_si128(one(blue), _mm_slli_epi32(one(green), 8)), _mm_slli_epi32(one(red), 16));
}

// The byte cube from the identity. Its channels take only the 16 values of
// one axis, so the input curve is 16 values per channel, worked out once.
// The kernels are flattened so that the curve's constants stay in
// registers across the loop instead of being rebuilt on every call.
template <bool Pre, bool Post>
[[gnu::flatten]] void bytes_kernel(const Mat34& m, u8* bytes, Vec4 a, Vec4 b) {
  // Without an output curve the factor 255 goes into the rows.
  const Rows w = rows(m, Post ? 1.0f : 255.0f);
  const f32 ea[3] = {a.x, a.y, a.z};
  const f32 eb[3] = {b.x, b.y, b.z};
  // The identity's steps, accumulated as each_identity does.
  alignas(16) f32 axis[3][kCubeSide];
  f32 v = 0.0f;
  for (u32 i = 0; i < kCubeSide; ++i, v += kCubeStep) axis[0][i] = axis[1][i] = axis[2][i] = v;
  if (Pre) {
    for (u32 c = 0; c < 3; ++c) {
      const __m128 e = _mm_set1_ps(ea[c]);
      for (u32 i = 0; i < kCubeSide; i += 4) _mm_store_ps(&axis[c][i], curve(_mm_load_ps(&axis[c][i]), e));
    }
  }
  const __m128 zero = _mm_setzero_ps();
  const __m128 k255 = _mm_set1_ps(255.0f);
  const __m128 e0 = _mm_set1_ps(eb[0]);
  const __m128 e1 = _mm_set1_ps(eb[1]);
  const __m128 e2 = _mm_set1_ps(eb[2]);
  u32 index = 0;
  for (u32 k = 0; k < kCubeSide; ++k) {
    const __m128 blue = _mm_set1_ps(axis[2][k]);
    for (u32 j = 0; j < kCubeSide; ++j) {
      const __m128 green = _mm_set1_ps(axis[1][j]);
      for (u32 i = 0; i < kCubeSide; i += 4, index += 4) {
        const __m128 red = _mm_load_ps(&axis[0][i]);
        __m128 o0 = row(w, 0, red, green, blue);
        __m128 o1 = row(w, 1, red, green, blue);
        __m128 o2 = row(w, 2, red, green, blue);
        if (Post) {
          o0 = _mm_mul_ps(curve(_mm_max_ps(o0, zero), e0), k255);
          o1 = _mm_mul_ps(curve(_mm_max_ps(o1, zero), e1), k255);
          o2 = _mm_mul_ps(curve(_mm_max_ps(o2, zero), e2), k255);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 4 * index), pack_scaled4(o0, o1, o2));
      }
    }
  }
}

// The float cube in place, four entries at a time turned into channels and
// back. The free lane ends as the single-entry form leaves it: the rows'
// free lane (zero weights) without an output curve, and 0 raised to b's
// fourth exponent with one (the clamp at 0 takes a NaN there to 0).
template <bool Pre, bool Post>
[[gnu::flatten]] void apply_kernel(Vec4* cube, const Mat34& m, Vec4 a, Vec4 b) {
  const Rows w = rows(m, 1.0f);
  const __m128 zero = _mm_setzero_ps();
  const __m128 a0 = _mm_set1_ps(a.x);
  const __m128 a1 = _mm_set1_ps(a.y);
  const __m128 a2 = _mm_set1_ps(a.z);
  const __m128 b0 = _mm_set1_ps(b.x);
  const __m128 b1 = _mm_set1_ps(b.y);
  const __m128 b2 = _mm_set1_ps(b.z);
  __m128 free_post = zero;
  if (Post) {
    const __m128 p = math_pow4(zero, m128(b));
    free_post = _mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 3, 3, 3));
  }
  for (u32 n = 0; n < kCubeEntries; n += 4) {
    __m128 red = _mm_load_ps(&cube[n].x);
    __m128 green = _mm_load_ps(&cube[n + 1].x);
    __m128 blue = _mm_load_ps(&cube[n + 2].x);
    __m128 fourth = _mm_load_ps(&cube[n + 3].x);
    _MM_TRANSPOSE4_PS(red, green, blue, fourth);
    if (Pre) {
      red = curve(_mm_max_ps(red, zero), a0);
      green = curve(_mm_max_ps(green, zero), a1);
      blue = curve(_mm_max_ps(blue, zero), a2);
    }
    __m128 o0 = row(w, 0, red, green, blue);
    __m128 o1 = row(w, 1, red, green, blue);
    __m128 o2 = row(w, 2, red, green, blue);
    __m128 o3;
    if (Post) {
      o0 = curve(_mm_max_ps(o0, zero), b0);
      o1 = curve(_mm_max_ps(o1, zero), b1);
      o2 = curve(_mm_max_ps(o2, zero), b2);
      o3 = free_post;
    } else {
      o3 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(zero, red), _mm_mul_ps(zero, green)),
                      _mm_add_ps(_mm_mul_ps(zero, blue), zero));
    }
    _MM_TRANSPOSE4_PS(o0, o1, o2, o3);
    _mm_store_ps(&cube[n].x, o0);
    _mm_store_ps(&cube[n + 1].x, o1);
    _mm_store_ps(&cube[n + 2].x, o2);
    _mm_store_ps(&cube[n + 3].x, o3);
  }
}

bool all_near(Vec4 v, f32 to, f32 within) {
  return std::fabs(v.x - to) <= within && std::fabs(v.y - to) <= within && std::fabs(v.z - to) <= within &&
         std::fabs(v.w - to) <= within;
}

}  // namespace

bool rend_cube_exponent_is_one(Vec4 e) { return all_near(e, 1.0f, kCubeExponentOne); }

void rend_cube_identity(Vec4* cube) {
  each_identity([&](u32 index, __m128 in) { _mm_store_ps(&cube[index].x, in); });
}

void rend_cube_bytes(const Mat34& m, u8* bytes) { bytes_kernel<false, false>(m, bytes, Vec4{}, Vec4{}); }
void rend_cube_bytes_pre(const Mat34& m, u8* bytes, Vec4 a) { bytes_kernel<true, false>(m, bytes, a, Vec4{}); }
void rend_cube_bytes_post(const Mat34& m, u8* bytes, Vec4 b) { bytes_kernel<false, true>(m, bytes, Vec4{}, b); }
void rend_cube_bytes_pre_post(const Mat34& m, u8* bytes, Vec4 a, Vec4 b) { bytes_kernel<true, true>(m, bytes, a, b); }

void rend_cube_floats(const Mat34& m, Vec4* cube) {
  const Columns c = columns(m, 1.0f);
  each_identity([&](u32 index, __m128 in) { _mm_store_ps(&cube[index].x, apply(c, in)); });
}

void rend_cube_apply(Vec4* cube, const Mat34& m) { apply_kernel<false, false>(cube, m, Vec4{}, Vec4{}); }
void rend_cube_apply_pre(Vec4* cube, const Mat34& m, Vec4 a) { apply_kernel<true, false>(cube, m, a, Vec4{}); }
void rend_cube_apply_post(Vec4* cube, const Mat34& m, Vec4 b) { apply_kernel<false, true>(cube, m, Vec4{}, b); }
void rend_cube_apply_pre_post(Vec4* cube, const Mat34& m, Vec4 a, Vec4 b) {
  apply_kernel<true, true>(cube, m, a, b);
}

void rend_cube_build_bytes(const Mat34& m, u8* bytes, Vec4 a, Vec4 b) {
  const bool pre = !rend_cube_exponent_is_one(a);
  const bool post = !rend_cube_exponent_is_one(b);
  if (pre && post) {
    rend_cube_bytes_pre_post(m, bytes, a, b);
  } else if (pre) {
    rend_cube_bytes_pre(m, bytes, a);
  } else if (post) {
    rend_cube_bytes_post(m, bytes, b);
  } else {
    rend_cube_bytes(m, bytes);
  }
}

void rend_cube_build_floats(const Mat34& m, Vec4* cube) { rend_cube_floats(m, cube); }

void rend_cube_apply_matrix(Vec4* cube, const Mat34& m, Vec4 a, Vec4 b) {
  const bool pre = !rend_cube_exponent_is_one(a);
  const bool post = !rend_cube_exponent_is_one(b);
  if (pre && post) {
    rend_cube_apply_pre_post(cube, m, a, b);
  } else if (pre) {
    rend_cube_apply_pre(cube, m, a);
  } else if (post) {
    rend_cube_apply_post(cube, m, b);
  } else {
    rend_cube_apply(cube, m);
  }
}

namespace {

// A stored entry as (red, green, blue, fourth) / 255.
inline __m128 stored_colour(const u8* stored, u32 index) {
  u32 word = 0;
  std::memcpy(&word, stored + 4 * index, 4);
  __m128i i = _mm_cvtsi32_si128(static_cast<int>(word));
  i = _mm_unpacklo_epi8(i, _mm_setzero_si128());
  i = _mm_unpacklo_epi16(i, _mm_setzero_si128());
  i = _mm_shuffle_epi32(i, _MM_SHUFFLE(3, 0, 1, 2));
  return _mm_mul_ps(_mm_cvtepi32_ps(i), _mm_set1_ps(1.0f / 255.0f));
}

}  // namespace

void rend_cube_from_bytes(Vec4* cube, const u8* stored) {
  // 16 slices of 1024 bytes, each 16 rows of 64 bytes.
  for (u32 slice = 0; slice < kCubeSide; ++slice) {
    for (u32 row = 0; row < kCubeSide; ++row) {
      const u32 base = slice * 256 + row * 16;
      for (u32 i = 0; i < kCubeSide; ++i) _mm_store_ps(&cube[base + i].x, stored_colour(stored, base + i));
    }
  }
}

void rend_cube_blend_bytes(Vec4* cube, Vec4 w, const u8* stored) {
  const __m128 weight = m128(w);
  const f32 s = (1.0f - w.w) * kCubeStep;
  u32 index = 0;
  f32 blue = 0.0f;
  for (u32 k = 0; k < kCubeSide; ++k, blue += s) {
    f32 green = 0.0f;
    for (u32 j = 0; j < kCubeSide; ++j, green += s) {
      f32 red = 0.0f;
      for (u32 i = 0; i < kCubeSide; ++i, red += s, ++index) {
        const __m128 id = _mm_setr_ps(red, green, blue, 0.0f);
        _mm_store_ps(&cube[index].x, _mm_add_ps(_mm_mul_ps(weight, stored_colour(stored, index)), id));
      }
    }
  }
}

void rend_cube_from_texture(const u8* stored, Vec4* cube, Vec4 w) {
  if (all_near(w, 0.0f, kCubeWeightEdge)) {
    rend_cube_identity(cube);
  } else if (all_near(w, 1.0f, kCubeWeightEdge)) {
    rend_cube_from_bytes(cube, stored);
  } else {
    rend_cube_blend_bytes(cube, w, stored);
  }
}

void rend_cube_to_bytes(const Vec4* cube, u8* bytes) {
  const __m128 k255 = _mm_set1_ps(255.0f);
  const __m128 one = _mm_set1_ps(1.0f);
  for (u32 n = 0; n < kCubeEntries; ++n) {
    const __m128 v = _mm_min_ps(_mm_max_ps(_mm_load_ps(&cube[n].x), _mm_setzero_ps()), one);
    store_word(bytes, n, pack_scaled(_mm_mul_ps(v, k255)));
  }
}
