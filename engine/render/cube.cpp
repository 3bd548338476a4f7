// The colour cube's kernels: one entry is one four-lane value.
#include "engine/render/cube.h"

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

template <bool Pre, bool Post>
void bytes_kernel(const Mat34& m, u8* bytes, Vec4 a, Vec4 b) {
  // Without an output curve the factor 255 goes into the rows.
  const Columns c = columns(m, Post ? 1.0f : 255.0f);
  const __m128 ea = m128(a);
  const __m128 eb = m128(b);
  const __m128 k255 = _mm_set1_ps(255.0f);
  each_identity([&](u32 index, __m128 in) {
    if (Pre) in = math_pow4(in, ea);
    __m128 o = apply(c, in);
    if (Post) o = _mm_mul_ps(math_pow4(_mm_max_ps(o, _mm_setzero_ps()), eb), k255);
    store_word(bytes, index, pack_scaled(o));
  });
}

template <bool Pre, bool Post>
void apply_kernel(Vec4* cube, const Mat34& m, Vec4 a, Vec4 b) {
  const Columns c = columns(m, 1.0f);
  const __m128 ea = m128(a);
  const __m128 eb = m128(b);
  for (u32 n = 0; n < kCubeEntries; ++n) {
    __m128 in = _mm_load_ps(&cube[n].x);
    if (Pre) in = math_pow4(_mm_max_ps(in, _mm_setzero_ps()), ea);
    __m128 o = apply(c, in);
    if (Post) o = math_pow4(_mm_max_ps(o, _mm_setzero_ps()), eb);
    _mm_store_ps(&cube[n].x, o);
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
