#pragma once
// Small vector helpers shared by the math sources (not part of the public
// interface). Plain scalar code, evaluated lane by lane in a fixed order.
#include <cmath>

#include "engine/core/math/vec.h"

namespace math_detail {

inline Vec4 add(Vec4 a, Vec4 b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
inline Vec4 sub(Vec4 a, Vec4 b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
inline Vec4 mul(Vec4 a, Vec4 b) { return {a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w}; }
inline Vec4 scale(Vec4 a, f32 s) { return {a.x * s, a.y * s, a.z * s, a.w * s}; }
inline Vec4 neg(Vec4 a) { return {-a.x, -a.y, -a.z, -a.w}; }
inline f32 dot3(Vec4 a, Vec4 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline f32 dot4(Vec4 a, Vec4 b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
inline f32 len2_3(Vec4 a) { return dot3(a, a); }
inline f32 len3(Vec4 a) { return std::sqrt(dot3(a, a)); }
inline Vec4 cross3(Vec4 a, Vec4 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}
inline Vec4 xyz0(Vec4 a) { return {a.x, a.y, a.z, 0.0f}; }
inline f32 lane(Vec4 v, int i) { return i == 0 ? v.x : i == 1 ? v.y : i == 2 ? v.z : v.w; }

// Column j (0..3) of a Mat34 as a 3-vector.
inline Vec4 column(const Mat34& m, int j) {
  return {lane(m.r[0], j), lane(m.r[1], j), lane(m.r[2], j), 0.0f};
}
// Builds a Mat34 from three axis columns and a translation.
inline Mat34 from_columns(Vec4 x, Vec4 y, Vec4 z, Vec4 t) {
  Mat34 m;
  m.r[0] = {x.x, y.x, z.x, t.x};
  m.r[1] = {x.y, y.y, z.y, t.y};
  m.r[2] = {x.z, y.z, z.z, t.z};
  return m;
}

}  // namespace math_detail
