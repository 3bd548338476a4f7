#pragma once
// Vectors and matrices.
//
// Vec4 is four floats; a 3-vector rides in x, y, z and the w lane of a
// 3-vector result is not meaningful unless the function says otherwise.
//
// Mat34 is three rows (R_i0, R_i1, R_i2, T_i): the first three columns are
// the images of the X, Y and Z axes, the fourth column is the translation.
// Points are column vectors, p'_i = R_i0 p_x + R_i1 p_y + R_i2 p_z + T_i,
// with an implicit fourth row (0, 0, 0, 1). A product A·B applies B first.
// Mat44 has four stored rows in the same column-vector convention.
//
// Reciprocals and square roots are computed exactly (division and the
// correctly rounded square root), so results do not depend on the
// processor's estimate tables.
//
// Every function is pure and safe on any thread; none allocates.
#include "engine/core/types.h"

struct alignas(16) Vec4 {
  f32 x, y, z, w;
};

struct alignas(16) Mat34 {
  Vec4 r[3];
};

struct alignas(16) Mat44 {
  Vec4 r[4];
};

static_assert(sizeof(Vec4) == 16 && alignof(Vec4) == 16);
static_assert(sizeof(Mat34) == 48 && alignof(Mat34) == 16);
static_assert(sizeof(Mat44) == 64 && alignof(Mat44) == 16);

inline constexpr Vec4 math_vec4(f32 x, f32 y, f32 z, f32 w) { return Vec4{x, y, z, w}; }
inline constexpr Vec4 math_vec4_splat(f32 s) { return Vec4{s, s, s, s}; }

// ---- Products (B applied first; inputs unchanged) --------------------------------------

// A·B.
Mat34 math_mat34_mul(const Mat34& a, const Mat34& b);
// R_A·B: A's translation ignored, B's translation turned by A's rotation.
Mat34 math_mat34_mul_rotation(const Mat34& a, const Mat34& b);
// Rotation R_A·R_B with A's translation kept (B's translation ignored).
Mat34 math_mat34_rotate_local(const Mat34& a, const Mat34& b);
// A (as 4x4) · B; row 3 of the result is B's row 3.
Mat44 math_mat34_mul_mat44(const Mat34& a, const Mat44& b);
// R_A (as 4x4 without translation) · B; row 3 is B's row 3.
Mat44 math_mat34_rot_mul_mat44(const Mat34& a, const Mat44& b);
// A · B with B extended by the row (0, 0, 0, 1).
Mat44 math_mat44_mul_mat34(const Mat44& a, const Mat34& b);

// ---- Transforms --------------------------------------------------------------------------

// M·(p, 1) in x, y, z; w is 1: math_mat34_transform_point, defined inline
// below.
// R·v (no translation); w repeats z.
Vec4 math_mat34_transform_vector(const Mat34& m, Vec4 v);
// R⁻¹·(p − T) for a general invertible M (cofactors); w is 0.
Vec4 math_mat34_inverse_transform_point(const Mat34& m, Vec4 p);
// Mat44·(p, 1), all four lanes (w kept for the perspective divide).
Vec4 math_mat44_transform_point(const Mat44& m, Vec4 p);
// The same with the four rows read from memory (rows[0..3], 16-byte aligned).
Vec4 math_mat44_transform_point_rows(const Vec4* rows, Vec4 p);
// Mat44·v, four lanes.
Vec4 math_mat44_transform_vec4(const Mat44& m, Vec4 v);

// ---- Inverses ------------------------------------------------------------------------------
// None checks for a singular matrix: a zero determinant gives infinities or
// NaN. Callers pass invertible matrices.

// Inverse of a rigid transform (rotation plus translation).
Mat34 math_mat34_invert_ortho(const Mat34& m);
// General affine inverse [R⁻¹ | −R⁻¹T].
Mat34 math_mat34_inverse(const Mat34& m);
// R⁻¹ only; the translation column is 0.
Mat34 math_mat34_linear_inverse(const Mat34& m);
// (R⁻¹)ᵀ, the normal matrix (equals R for a rotation); translation column 0.
Mat34 math_mat34_normal_matrix(const Mat34& m);
// Inverse of s·Q plus translation, Q a rotation and s a uniform scale, with
// 1/s² taken from the first row. Wrong for non-uniform scales.
Mat34 math_mat34_invert_similarity(const Mat34& m);
// General 4x4 inverse by cofactors; returns the determinant.
f32 math_mat44_inverse(Mat44* out, const Mat44& m);

// ---- Builders and edits --------------------------------------------------------------------

Mat34 math_mat34_identity();
Mat34 math_mat34_from_translation(Vec4 t);
// Uniform scale s with translation t.
Mat34 math_mat34_scale_translate(f32 s, Vec4 t);
// M with the translation column replaced by t.
Mat34 math_mat34_set_translation(const Mat34& m, Vec4 t);
// M moved by v in world space (v added to the translation).
Mat34 math_mat34_translate(const Mat34& m, Vec4 v);
// M moved along its own axes: translation becomes M·(v, 1).
Mat34 math_mat34_translate_local(const Mat34& m, Vec4 v);
// M with translation R·v (the old translation dropped).
Mat34 math_mat34_rotated_offset(const Mat34& m, Vec4 v);
Mat34 math_mat34_copy(const Mat34& m);
// Each axis column scaled to unit length; translation kept.
Mat34 math_mat34_normalize_axes(const Mat34& m);
// All four columns scaled to unit length, the translation column included.
Mat34 math_mat34_normalize_columns(const Mat34& m);
// |X column|·s.
f32 math_mat34_axis_length(const Mat34& m, f32 s);

// ---- Hierarchies -----------------------------------------------------------------------------
// parents[i] is 0 for a root, else p ≥ 1 naming element p − 1. Every parent
// precedes its children (the caller's data guarantees it).

// world[i] = local[i] for a root, else world[parent]·local[i].
void math_bones_to_world(const Mat34* local, Mat34* world, const u16* parents, u32 n);
// The same for a run whose first element has the overall number base + 1:
// parent p addresses world[p − (base + 1)].
void math_bones_to_world_base(u32 base, const Mat34* local, Mat34* world, const u16* parents,
                              u32 n);
// As the previous one, with a root element placed at root·local[i].
void math_bones_to_world_offset(u32 base, const Mat34* local, Mat34* world, const u16* parents,
                                u32 n, const Mat34& root);

// ---- Vectors, comparisons and packing --------------------------------------------------------

// v scaled (all four lanes) to unit 3-length. False, and out untouched, when
// |v.xyz|² < 2^-18.
bool math_vec3_normalize(Vec4* out, Vec4 v);
// (a/|a|)·b componentwise, with the same test on a.
bool math_vec3_normalize_to(Vec4* out, Vec4 a, Vec4 b);
Vec4 math_vec4_add(Vec4 a, Vec4 b);
// a.xyz · b.xyz.
inline constexpr f32 math_vec3_dot(Vec4 a, Vec4 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// M·(p, 1) in x, y, z; w is 1. Inline: the draw emitters call it per item.
inline Vec4 math_mat34_transform_point(const Mat34& m, Vec4 p) {
  return Vec4{math_vec3_dot(m.r[0], p) + m.r[0].w, math_vec3_dot(m.r[1], p) + m.r[1].w,
              math_vec3_dot(m.r[2], p) + m.r[2].w, 1.0f};
}
// std::fmax's answer (the number when one side is NaN) without the library
// call the compiler makes of std::fmax while NaNs are honoured.
inline f32 math_max_num(f32 a, f32 b) { return a >= b || b != b ? a : b; }
// a.xyz − b.xyz with w = 0.
inline constexpr Vec4 math_vec3_sub(Vec4 a, Vec4 b) { return Vec4{a.x - b.x, a.y - b.y, a.z - b.z, 0.0f}; }
// Column c (0-3) of m as a 3-vector (w = 0).
inline Vec4 math_mat34_column(const Mat34& m, u32 c) {
  return Vec4{(&m.r[0].x)[c], (&m.r[1].x)[c], (&m.r[2].x)[c], 0.0f};
}
// Componentwise product.
Vec4 math_vec4_mul(Vec4 a, Vec4 b);
bool math_near_equal(f32 a, f32 b, f32 tol);
bool math_near_zero(f32 x, f32 tol);
// |x − 1| ≤ 1/512.
bool math_near_one(f32 x);
// Every component of the 3-vectors within 1/256.
bool math_vec3_near_equal(Vec4 a, Vec4 b);
// All twelve elements within 1/1024 of the identity's.
bool math_mat34_is_identity(const Mat34& m);
// Low half round(a·32767), high half round(b·32767), ties to even, inputs in
// [−1, 1] (not clamped).
u32 math_pack_snorm16x2(f32 a, f32 b);
// Three signed values trunc(x·32767).
void math_pack_snorm16x3(i16* out, f32 a, f32 b, f32 c);
// n vectors into ceil(n/4) blocks of sixteen floats: −x of four elements,
// then their −y, −z, −w. A last partial block repeats the last element.
void math_aos_to_soa_negated(const Vec4* in, f32* out, u32 n);
