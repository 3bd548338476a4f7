/*
 * Implements matrix products, point and vector transforms, inverses, bone hierarchies and vector
 * packing. A Mat34 is three rows with the translation in the w lanes and an implied fourth row (0,
 * 0, 0, 1), which explains the special handling of w throughout. Products combine SSE rows, while
 * the general 3x4 inverses share one set of cofactors. Cheaper inverses exist for matrices known
 * to be orthonormal or uniformly scaled, and the caller must choose one that fits. Nothing is kept
 * between calls.
 */
#include "engine/core/math/vec.h"

#include <emmintrin.h>

#include <cmath>

#include "engine/core/math/vec_inline.h"
#include "engine/core/math/vec_ops.h"

using namespace math_detail;

namespace {

// The aligned load and store need Vec4 to sit on a 16-byte boundary.
inline __m128 load(const Vec4& v) { return _mm_load_ps(&v.x); }
inline Vec4 store(__m128 v) {
  Vec4 r;
  _mm_store_ps(&r.x, v);
  return r;
}
// One output row of a product, shared with the inline forms so both agree
// bit for bit.
using math_inline::combine3;
using math_inline::splat_lane;

// The lane mask that keeps only w.
inline __m128 w_only(__m128 a) {
  // _mm_set_epi32 takes the highest lane first, so the −1 lands in w.
  const __m128 mask = _mm_castsi128_ps(_mm_set_epi32(-1, 0, 0, 0));
  return _mm_and_ps(a, mask);
}

// Cofactor vectors c0 = r1×r2, c1 = r2×r0, c2 = r0×r1 of the rotation rows
// and the determinant by expansion along the first column.
struct Cofactors {
  Vec4 c[3];
  f32 det;
};

Cofactors cofactors(const Mat34& m) {
  Cofactors k;
  k.c[0] = cross3(m.r[1], m.r[2]);
  k.c[1] = cross3(m.r[2], m.r[0]);
  k.c[2] = cross3(m.r[0], m.r[1]);
  // A zero determinant means the rows are linearly dependent; the functions that divide by it do
  // not test for that.
  k.det = m.r[0].x * k.c[0].x + m.r[1].x * k.c[1].x + m.r[2].x * k.c[2].x;
  return k;
}

// R⁻¹ has the cofactor vectors as its columns, divided by the determinant.
Mat34 linear_inverse_rows(const Cofactors& k) {
  const f32 r = 1.0f / k.det;
  Mat34 o;
  // Each output row gathers one component from all three cofactor vectors, which turns them into
  // columns.
  o.r[0] = {k.c[0].x * r, k.c[1].x * r, k.c[2].x * r, 0.0f};
  o.r[1] = {k.c[0].y * r, k.c[1].y * r, k.c[2].y * r, 0.0f};
  o.r[2] = {k.c[0].z * r, k.c[1].z * r, k.c[2].z * r, 0.0f};
  return o;
}

inline f32 translation(const Mat34& m, int i) { return m.r[i].w; }

}  // namespace

// ---- Products ---------------------------------------------------------------------------

Mat34 math_mat34_mul(const Mat34& a, const Mat34& b) { return math_mat34_mul_inline(a, b); }

Mat34 math_mat34_mul_rotation(const Mat34& a, const Mat34& b) {
  const __m128 b0 = load(b.r[0]), b1 = load(b.r[1]), b2 = load(b.r[2]);
  Mat34 o;
  // a's translation plays no part, while b's is still rotated by a into the w lane.
  for (int i = 0; i < 3; ++i) o.r[i] = store(combine3(load(a.r[i]), b0, b1, b2));
  return o;
}

Mat34 math_mat34_rotate_local(const Mat34& a, const Mat34& b) {
  const __m128 b0 = load(b.r[0]), b1 = load(b.r[1]), b2 = load(b.r[2]);
  Mat34 o;
  for (int i = 0; i < 3; ++i) {
    o.r[i] = store(combine3(load(a.r[i]), b0, b1, b2));
    // Replaces the rotated translation of b that the product left in w, so the result stays at a's
    // position.
    o.r[i].w = a.r[i].w;
  }
  return o;
}

Mat44 math_mat34_mul_mat44(const Mat34& a, const Mat44& b) {
  const __m128 b0 = load(b.r[0]), b1 = load(b.r[1]), b2 = load(b.r[2]), b3 = load(b.r[3]);
  Mat44 o;
  for (int i = 0; i < 3; ++i) {
    const __m128 ar = load(a.r[i]);
    o.r[i] = store(_mm_add_ps(combine3(ar, b0, b1, b2), _mm_mul_ps(splat_lane<3>(ar), b3)));
  }
  // a's implied bottom row (0, 0, 0, 1) passes b's last row through unchanged.
  o.r[3] = b.r[3];
  return o;
}

Mat44 math_mat34_rot_mul_mat44(const Mat34& a, const Mat44& b) {
  const __m128 b0 = load(b.r[0]), b1 = load(b.r[1]), b2 = load(b.r[2]);
  Mat44 o;
  // Leaving out the b3 term treats a's translation as zero.
  for (int i = 0; i < 3; ++i) o.r[i] = store(combine3(load(a.r[i]), b0, b1, b2));
  o.r[3] = b.r[3];
  return o;
}

Mat44 math_mat44_mul_mat34(const Mat44& a, const Mat34& b) {
  const __m128 b0 = load(b.r[0]), b1 = load(b.r[1]), b2 = load(b.r[2]);
  Mat44 o;
  for (int i = 0; i < 4; ++i) {
    const __m128 ar = load(a.r[i]);
    // b's implied fourth row contributes a's w to the w lane alone, so masking replaces a full
    // multiply.
    o.r[i] = store(_mm_add_ps(combine3(ar, b0, b1, b2), w_only(ar)));
  }
  return o;
}

// ---- Transforms ---------------------------------------------------------------------------

Vec4 math_mat34_transform_vector(const Mat34& m, Vec4 v) {
  const f32 z = dot3(m.r[2], v);
  // The w lane repeats z, so callers must not count on it being 0.
  return {dot3(m.r[0], v), dot3(m.r[1], v), z, z};
}

Vec4 math_mat34_inverse_transform_point(const Mat34& m, Vec4 p) {
  const Cofactors k = cofactors(m);
  const f32 r = 1.0f / k.det;
  const f32 d0 = p.x - m.r[0].w, d1 = p.y - m.r[1].w, d2 = p.z - m.r[2].w;
  // Applies R⁻¹ to p − t without building the matrix, as the cofactors are its columns before
  // division. With scale 2, t = (1, 0, 0) and p = (5, 0, 0): d0 = 4, c0 = (4, 0, 0), det = 8, so x
  // = 16 / 8 = 2.
  const Vec4 s = add(add(scale(k.c[0], d0), scale(k.c[1], d1)), scale(k.c[2], d2));
  return {s.x * r, s.y * r, s.z * r, 0.0f};
}

Vec4 math_mat44_transform_point_rows(const Vec4* rows, Vec4 p) {
  // The w of p is ignored and taken as 1. No perspective divide follows; the caller gets the raw
  // w.
  const Vec4 p1 = {p.x, p.y, p.z, 1.0f};
  return {dot4(rows[0], p1), dot4(rows[1], p1), dot4(rows[2], p1), dot4(rows[3], p1)};
}

Vec4 math_mat44_transform_point(const Mat44& m, Vec4 p) {
  return math_mat44_transform_point_rows(m.r, p);
}

Vec4 math_mat44_transform_vec4(const Mat44& m, Vec4 v) {
  return {dot4(m.r[0], v), dot4(m.r[1], v), dot4(m.r[2], v), dot4(m.r[3], v)};
}

// ---- Inverses -------------------------------------------------------------------------------

Mat34 math_mat34_invert_ortho(const Mat34& m) {
  Mat34 o;
  for (int j = 0; j < 3; ++j) {
    // Column j of m becomes row j, and the new translation is −Rᵀ·t. This holds only when the axes
    // are unit length and mutually perpendicular.
    const f32 a = lane(m.r[0], j), b = lane(m.r[1], j), c = lane(m.r[2], j);
    o.r[j] = {a, b, c, -(a * translation(m, 0) + b * translation(m, 1) + c * translation(m, 2))};
  }
  return o;
}

Mat34 math_mat34_inverse(const Mat34& m) {
  Mat34 o = linear_inverse_rows(cofactors(m));
  const Vec4 t = {m.r[0].w, m.r[1].w, m.r[2].w, 0.0f};
  // The inverse undoes the translation after rotating it, hence −R⁻¹·t.
  for (int i = 0; i < 3; ++i) o.r[i].w = -dot3(o.r[i], t);
  return o;
}

Mat34 math_mat34_linear_inverse(const Mat34& m) { return linear_inverse_rows(cofactors(m)); }

Mat34 math_mat34_normal_matrix(const Mat34& m) {
  const Cofactors k = cofactors(m);
  const f32 r = 1.0f / k.det;
  Mat34 o;
  // Using the cofactors as rows instead of columns gives the inverse transpose, which keeps
  // normals perpendicular to surfaces under uneven scale. Scale (2, 1, 1) gives diagonal (0.5, 1,
  // 1).
  for (int i = 0; i < 3; ++i) o.r[i] = {k.c[i].x * r, k.c[i].y * r, k.c[i].z * r, 0.0f};
  return o;
}

Mat34 math_mat34_invert_similarity(const Mat34& m) {
  // With R = s·Q, the inverse is Rᵀ / s², and s² is the squared length of any row. For s = 2, k =
  // 0.25 turns a diagonal 2 into 0.5. Uneven scale breaks this.
  const f32 k = 1.0f / len2_3(m.r[0]);
  Mat34 o;
  for (int j = 0; j < 3; ++j) {
    const f32 a = lane(m.r[0], j), b = lane(m.r[1], j), c = lane(m.r[2], j);
    o.r[j] = {k * a, k * b, k * c,
              -k * (a * translation(m, 0) + b * translation(m, 1) + c * translation(m, 2))};
  }
  return o;
}

// The elements are copied into a before out is written, so out may be m itself.
f32 math_mat44_inverse(Mat44* out, const Mat44& m) {
  // Cofactor expansion through the 2x2 minors of the top two and the bottom
  // two rows: every 3x3 cofactor is a combination of one minor from each.
  const f32 a[4][4] = {{m.r[0].x, m.r[0].y, m.r[0].z, m.r[0].w},
                       {m.r[1].x, m.r[1].y, m.r[1].z, m.r[1].w},
                       {m.r[2].x, m.r[2].y, m.r[2].z, m.r[2].w},
                       {m.r[3].x, m.r[3].y, m.r[3].z, m.r[3].w}};
  const f32 s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
  const f32 s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
  const f32 s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
  const f32 s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
  const f32 s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
  const f32 s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
  const f32 c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
  const f32 c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
  const f32 c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
  const f32 c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
  const f32 c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
  const f32 c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];
  // Each top minor pairs with the bottom minor of the two remaining columns: s0 uses columns 0 and
  // 1, c5 columns 2 and 3.
  const f32 det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
  // A zero determinant is not stopped here and leaves out without finite values; the caller has to
  // check the returned det.
  const f32 r = 1.0f / det;
  out->r[0] = {(a[1][1] * c5 - a[1][2] * c4 + a[1][3] * c3) * r,
               (-a[0][1] * c5 + a[0][2] * c4 - a[0][3] * c3) * r,
               (a[3][1] * s5 - a[3][2] * s4 + a[3][3] * s3) * r,
               (-a[2][1] * s5 + a[2][2] * s4 - a[2][3] * s3) * r};
  out->r[1] = {(-a[1][0] * c5 + a[1][2] * c2 - a[1][3] * c1) * r,
               (a[0][0] * c5 - a[0][2] * c2 + a[0][3] * c1) * r,
               (-a[3][0] * s5 + a[3][2] * s2 - a[3][3] * s1) * r,
               (a[2][0] * s5 - a[2][2] * s2 + a[2][3] * s1) * r};
  out->r[2] = {(a[1][0] * c4 - a[1][1] * c2 + a[1][3] * c0) * r,
               (-a[0][0] * c4 + a[0][1] * c2 - a[0][3] * c0) * r,
               (a[3][0] * s4 - a[3][1] * s2 + a[3][3] * s0) * r,
               (-a[2][0] * s4 + a[2][1] * s2 - a[2][3] * s0) * r};
  out->r[3] = {(-a[1][0] * c3 + a[1][1] * c1 - a[1][2] * c0) * r,
               (a[0][0] * c3 - a[0][1] * c1 + a[0][2] * c0) * r,
               (-a[3][0] * s3 + a[3][1] * s1 - a[3][2] * s0) * r,
               (a[2][0] * s3 - a[2][1] * s1 + a[2][2] * s0) * r};
  return det;
}

// ---- Builders and edits ---------------------------------------------------------------------

Mat34 math_mat34_identity() {
  Mat34 m;
  m.r[0] = {1.0f, 0.0f, 0.0f, 0.0f};
  m.r[1] = {0.0f, 1.0f, 0.0f, 0.0f};
  m.r[2] = {0.0f, 0.0f, 1.0f, 0.0f};
  return m;
}

Mat34 math_mat34_from_translation(Vec4 t) { return math_mat34_set_translation(math_mat34_identity(), t); }

Mat34 math_mat34_scale_translate(f32 s, Vec4 t) {
  Mat34 m;
  m.r[0] = {s, 0.0f, 0.0f, t.x};
  m.r[1] = {0.0f, s, 0.0f, t.y};
  m.r[2] = {0.0f, 0.0f, s, t.z};
  return m;
}

Mat34 math_mat34_set_translation(const Mat34& m, Vec4 t) {
  Mat34 o = m;
  o.r[0].w = t.x;
  o.r[1].w = t.y;
  o.r[2].w = t.z;
  return o;
}

Mat34 math_mat34_translate(const Mat34& m, Vec4 v) {
  Mat34 o = m;
  // Moves along the outer axes, since v is added without being rotated by m.
  o.r[0].w += v.x;
  o.r[1].w += v.y;
  o.r[2].w += v.z;
  return o;
}

Mat34 math_mat34_translate_local(const Mat34& m, Vec4 v) {
  // v is taken along m's own axes and added to its position. With a 90° turn about Z, translation
  // (1, 0, 0) and v = (1, 0, 0), the new translation is (1, 1, 0).
  return math_mat34_set_translation(m, math_mat34_transform_point(m, v));
}

Mat34 math_mat34_rotated_offset(const Mat34& m, Vec4 v) {
  // The old translation is dropped, not added to: the values that give (1, 1, 0) in
  // math_mat34_translate_local give (0, 1, 0) here.
  return math_mat34_set_translation(m, math_mat34_transform_vector(m, v));
}

Mat34 math_mat34_copy(const Mat34& m) { return m; }

namespace {

// Per-column 1/√(R_0j² + R_1j² + R_2j²) for the four columns.
Vec4 column_inverse_lengths(const Mat34& m) {
  const Vec4 s = add(add(mul(m.r[0], m.r[0]), mul(m.r[1], m.r[1])), mul(m.r[2], m.r[2]));
  return {1.0f / std::sqrt(s.x), 1.0f / std::sqrt(s.y), 1.0f / std::sqrt(s.z),
          1.0f / std::sqrt(s.w)};
}

}  // namespace

Mat34 math_mat34_normalize_axes(const Mat34& m) {
  Vec4 k = column_inverse_lengths(m);
  // Keeps the translation as it is, and also discards the infinite factor that a zero translation
  // produces.
  k.w = 1.0f;
  Mat34 o;
  for (int i = 0; i < 3; ++i) o.r[i] = mul(m.r[i], k);
  return o;
}

Mat34 math_mat34_normalize_columns(const Mat34& m) {
  // The translation column is normalised as well, so it must be nonzero like the three axes.
  const Vec4 k = column_inverse_lengths(m);
  Mat34 o;
  for (int i = 0; i < 3; ++i) o.r[i] = mul(m.r[i], k);
  return o;
}

// Only the X axis is measured, so this stands for the whole matrix only under uniform scale.
f32 math_mat34_axis_length(const Mat34& m, f32 s) { return len3(column(m, 0)) * s; }

// ---- Hierarchies ------------------------------------------------------------------------------

void math_bones_to_world(const Mat34* local, Mat34* world, const u16* parents, u32 n) {
  math_bones_to_world_base(0, local, world, parents, n);
}

void math_bones_to_world_base(u32 base, const Mat34* local, Mat34* world, const u16* parents,
                              u32 n) {
  for (u32 i = 0; i < n; ++i) {
    const u32 p = parents[i];
    // Parent 0 marks a root; other values are indices counted from base + 1, so base = 10 and p =
    // 13 reads world[2]. Parents must come before their children, because world[] is read in the
    // same pass that fills it.
    world[i] = p == 0 ? local[i] : math_mat34_mul(world[p - (base + 1)], local[i]);
  }
}

void math_bones_to_world_offset(u32 base, const Mat34* local, Mat34* world, const u16* parents,
                                u32 n, const Mat34& root) {
  for (u32 i = 0; i < n; ++i) {
    const u32 p = parents[i];
    // Only roots are multiplied by root directly; their descendants inherit it through the
    // parent's world matrix.
    world[i] = math_mat34_mul(p == 0 ? root : world[p - (base + 1)], local[i]);
  }
}

// ---- Vectors, comparisons and packing ------------------------------------------------------------

namespace {
// A squared length: vectors shorter than 2^-9, about 0.002, are refused.
constexpr f32 kNormalizeMin2 = 1.0f / 262144.0f;  // 2^-18
}

bool math_vec3_normalize(Vec4* out, Vec4 v) {
  const f32 l2 = len2_3(v);
  // Written as a negated >= so that a NaN length is refused too. On false, out is left untouched.
  if (!(l2 >= kNormalizeMin2)) return false;
  *out = scale(v, 1.0f / std::sqrt(l2));
  return true;
}

// b multiplies the normalised a lane by lane, so it can carry a separate factor for each axis.
bool math_vec3_normalize_to(Vec4* out, Vec4 a, Vec4 b) {
  const f32 l2 = len2_3(a);
  if (!(l2 >= kNormalizeMin2)) return false;
  *out = mul(scale(a, 1.0f / std::sqrt(l2)), b);
  return true;
}

Vec4 math_vec4_add(Vec4 a, Vec4 b) { return add(a, b); }
Vec4 math_vec4_mul(Vec4 a, Vec4 b) { return mul(a, b); }

// The limit itself counts as equal, and a NaN on either side gives false.
bool math_near_equal(f32 a, f32 b, f32 tol) { return std::fabs(a - b) <= tol; }
bool math_near_zero(f32 x, f32 tol) { return std::fabs(x) <= tol; }
bool math_near_one(f32 x) { return std::fabs(x - 1.0f) <= 1.0f / 512.0f; }

bool math_vec3_near_equal(Vec4 a, Vec4 b) {
  // Compares the largest single-axis difference, not the distance, and ignores w.
  const f32 d = math_max_num(math_max_num(std::fabs(a.x - b.x), std::fabs(a.y - b.y)),
                          std::fabs(a.z - b.z));
  return d <= 1.0f / 256.0f;
}

bool math_mat34_is_identity(const Mat34& m) {
  const Mat34 id = math_mat34_identity();
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 4; ++j) {
      // The negated test makes a NaN element fail as well.
      if (!(std::fabs(lane(m.r[i], j) - lane(id.r[i], j)) <= 1.0f / 1024.0f)) return false;
    }
  }
  return true;
}

u32 math_pack_snorm16x2(f32 a, f32 b) {
  // The conversion rounds in the current mode (to nearest, ties to even).
  const __m128 v = _mm_mul_ps(_mm_set_ps(0.0f, 0.0f, b, a), _mm_set1_ps(32767.0f));
  const __m128i i = _mm_cvtps_epi32(v);
  // The mask drops the sign bits of a negative value, which would otherwise overwrite b's half. a
  // = −1 and b = 0.5 give 0x8001 and 0x4000, packed as 0x40008001. Inputs are not clamped, so they
  // must lie in [−1, 1].
  const u32 lo = static_cast<u32>(_mm_cvtsi128_si32(i)) & 0xFFFFu;
  const u32 hi = static_cast<u32>(_mm_cvtsi128_si32(_mm_srli_si128(i, 4))) & 0xFFFFu;
  return lo | (hi << 16);
}

void math_pack_snorm16x3(i16* out, f32 a, f32 b, f32 c) {
  const f32 v[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    // This conversion cuts toward zero, unlike math_pack_snorm16x2: 0.5 becomes 16383 here and
    // 16384 there. Inputs must again lie in [−1, 1].
    out[i] = static_cast<i16>(_mm_cvtt_ss2si(_mm_set_ss(v[i] * 32767.0f)));
  }
}

void math_aos_to_soa_negated(const Vec4* in, f32* out, u32 n) {
  for (u32 block = 0; block * 4 < n; ++block) {
    // Each block of four vectors becomes 16 floats: four x, four y, four z, four w. out needs room
    // for whole blocks, so n = 5 takes 32 floats.
    f32* o = out + block * 16;
    for (u32 k = 0; k < 4; ++k) {
      u32 e = block * 4 + k;
      // A short last block is filled by repeating the final vector. n − 1 cannot wrap, because the
      // loop does not run when n is 0.
      if (e >= n) e = n - 1;
      o[k] = -in[e].x;
      o[4 + k] = -in[e].y;
      o[8 + k] = -in[e].z;
      o[12 + k] = -in[e].w;
    }
  }
}
