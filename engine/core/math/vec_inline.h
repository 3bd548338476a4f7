#pragma once
// Inline forms of the products the draw emitters run per item, for the
// loops where the call itself costs more than the arithmetic. The same SSE
// operations in the same order as vec.cpp's, so the results agree bit for
// bit with the functions of vec.h.
#include <emmintrin.h>

#include "engine/core/math/vec.h"

namespace math_inline {

template <int L>
inline __m128 splat_lane(__m128 v) {
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(L, L, L, L));
}

// a.x·r0 + a.y·r1 + a.z·r2: one output row of a product.
inline __m128 combine3(__m128 a, __m128 r0, __m128 r1, __m128 r2) {
  __m128 s = _mm_mul_ps(splat_lane<0>(a), r0);
  s = _mm_add_ps(s, _mm_mul_ps(splat_lane<1>(a), r1));
  return _mm_add_ps(s, _mm_mul_ps(splat_lane<2>(a), r2));
}

}  // namespace math_inline

// A·B with B's rows given in registers (a B made from scalars need not go
// through memory), as math_mat34_mul.
inline Mat34 math_mat34_mul_rows(const Mat34& a, __m128 b0, __m128 b1, __m128 b2) {
  const __m128 w = _mm_castsi128_ps(_mm_set_epi32(-1, 0, 0, 0));
  Mat34 o;
  for (int i = 0; i < 3; ++i) {
    const __m128 ar = _mm_load_ps(&a.r[i].x);
    _mm_store_ps(&o.r[i].x, _mm_add_ps(math_inline::combine3(ar, b0, b1, b2), _mm_and_ps(ar, w)));
  }
  return o;
}

// A·B, as math_mat34_mul.
inline Mat34 math_mat34_mul_inline(const Mat34& a, const Mat34& b) {
  return math_mat34_mul_rows(a, _mm_load_ps(&b.r[0].x), _mm_load_ps(&b.r[1].x), _mm_load_ps(&b.r[2].x));
}
