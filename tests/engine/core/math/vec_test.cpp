// Vectors and matrices: products, transforms, inverses, builders,
// hierarchies and packing.
#include "engine/core/math/vec.h"

#include <gtest/gtest.h>

#include <cmath>

#include "math_test_util.h"

namespace {

using mtest::lane;
using mtest::mat_near;
using mtest::vec_near;

// Nothing keeps the linear part away from singular, so this is for product tests. The inverse
// tests draw from random_invertible.
Mat34 random_affine(mtest::Inputs& in) {
  Mat34 m;
  for (Vec4& r : m.r) r = {in.uniform(-2, 2), in.uniform(-2, 2), in.uniform(-2, 2), in.uniform(-10, 10)};
  return m;
}

// A well-conditioned general matrix: a rotation with scale and shear.
Mat34 random_invertible(mtest::Inputs& in) {
  Mat34 m = mtest::random_rigid(in);
  for (int i = 0; i < 3; ++i) {
    // The rows get different factors, so the result is no longer orthonormal and its transpose
    // does not serve as its inverse.
    m.r[i].x *= in.uniform(0.5f, 3.0f);
    m.r[i].y += in.uniform(-0.3f, 0.3f);
  }
  return m;
}

Mat44 random_mat44(mtest::Inputs& in) {
  Mat44 m;
  for (Vec4& r : m.r) r = {in.uniform(-2, 2), in.uniform(-2, 2), in.uniform(-2, 2), in.uniform(-2, 2)};
  // Indexing from x by i reaches the diagonal entry of row i. Adding 4 puts it between 2 and 6.
  for (int i = 0; i < 4; ++i) (&m.r[i].x)[i] += 4.0f;  // diagonally dominant
  return m;
}

// Appends the row 0 0 0 1, which makes an affine 3x4 matrix usable in the 4x4 reference product.
Mat44 as44(const Mat34& m) { return Mat44{{m.r[0], m.r[1], m.r[2], {0, 0, 0, 1}}}; }

Mat44 mul44_ref(const Mat44& a, const Mat44& b) {
  Mat44 o;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      // Summed in f64 and rounded once at the end, so the reference's own error stays far below
      // the f32 tolerances.
      f64 s = 0;
      for (int k = 0; k < 4; ++k) s += static_cast<f64>(lane(a.r[i], k)) * lane(b.r[k], j);
      (&o.r[i].x)[j] = static_cast<f32>(s);
    }
  }
  return o;
}

// Works on a copy, so the caller's matrix keeps its translation.
Mat34 without_translation(Mat34 m) {
  for (Vec4& r : m.r) r.w = 0;
  return m;
}

TEST(Vec, Mat34ProductsMatchReference) {
  mtest::Inputs in(1);
  for (int i = 0; i < 200; ++i) {
    const Mat34 a = random_affine(in), b = random_affine(in);
    EXPECT_TRUE(mat_near(math_mat34_mul(a, b), mtest::mul_ref(a, b), 1e-5f));
    // R_A·B: A's translation ignored, B's translation turned.
    EXPECT_TRUE(mat_near(math_mat34_mul_rotation(a, b), mtest::mul_ref(without_translation(a), b), 1e-5f));
    // R_A·R_B with T_A kept.
    Mat34 want = mtest::mul_ref(a, without_translation(b));
    // With B's translation cleared, the reference product's translation is R_A·0 + T_A, which is
    // T_A unchanged.
    EXPECT_TRUE(mat_near(math_mat34_rotate_local(a, b), want, 1e-5f));
  }
}

TEST(Vec, Mat44ProductsMatchReference) {
  mtest::Inputs in(2);
  for (int i = 0; i < 200; ++i) {
    const Mat34 a = random_affine(in), b = random_affine(in);
    const Mat44 p = random_mat44(in);
    // Rows 0-2 of the 4x4 products; row 3 is the right operand's.
    Mat44 full = mul44_ref(as44(a), p);
    // The left operand's last row is 0 0 0 1, which is why row 3 of the product equals that of p.
    full.r[3] = p.r[3];
    EXPECT_TRUE(mat_near(math_mat34_mul_mat44(a, p), full, 1e-4f));
    Mat44 rot = mul44_ref(as44(without_translation(a)), p);
    rot.r[3] = p.r[3];
    EXPECT_TRUE(mat_near(math_mat34_rot_mul_mat44(a, p), rot, 1e-4f));
    // With the affine matrix on the right, the last row of p takes part in the product, so here
    // the reference is compared as it stands.
    EXPECT_TRUE(mat_near(math_mat44_mul_mat34(p, b), mul44_ref(p, as44(b)), 1e-4f));
  }
}

TEST(Vec, IdentityProductsAreExact) {
  mtest::Inputs in(3);
  const Mat34 id = math_mat34_identity();
  for (int i = 0; i < 50; ++i) {
    const Mat34 a = random_affine(in);
    // Multiplying by 1 and adding zeros brings no rounding, so the test can ask for equal bits
    // instead of a tolerance.
    EXPECT_TRUE(mtest::same_bits(math_mat34_mul(id, a), a));
    EXPECT_TRUE(mtest::same_bits(math_mat34_mul(a, id), a));
  }
}

TEST(Vec, Transforms) {
  mtest::Inputs in(4);
  for (int i = 0; i < 200; ++i) {
    const Mat34 m = random_invertible(in);
    const Vec4 p = in.vec3(-5, 5);
    const Vec4 q = math_mat34_transform_point(m, p);
    for (int r = 0; r < 3; ++r) {
      // Written out by rows: the dot product of the row with the point, plus the translation in
      // lane w.
      EXPECT_NEAR(lane(q, r), m.r[r].x * p.x + m.r[r].y * p.y + m.r[r].z * p.z + m.r[r].w, 1e-5f);
    }
    const Vec4 v = math_mat34_transform_vector(m, p);
    // A vector transform is the point transform without the translation, so subtracting it from q
    // must give v. Just the first three lanes are compared.
    EXPECT_TRUE(vec_near(v, math_vec4_add(q, {-m.r[0].w, -m.r[1].w, -m.r[2].w, 0}), 1e-4f, 3));
    // The w lane repeats z rather than being 0, so a caller who needs w = 0 has to set it.
    EXPECT_EQ(v.w, v.z);
    // The general inverse transform undoes the transform.
    EXPECT_TRUE(mtest::vec3_near(math_mat34_inverse_transform_point(m, q), p, 1e-4f));
    // 4x4 forms: an affine matrix as 4x4 keeps w = 1.
    const Mat44 m44 = as44(m);
    const Vec4 q4 = math_mat44_transform_point(m44, p);
    EXPECT_TRUE(vec_near(q4, {q.x, q.y, q.z, 1.0f}, 1e-5f));
    // This form takes a pointer to the four rows and must agree exactly with the matrix form.
    EXPECT_TRUE(vec_near(math_mat44_transform_point_rows(m44.r, p), q4, 0.0f));
    // With w = 0 the translation column is multiplied away, which leaves the rotated vector v.
    EXPECT_TRUE(vec_near(math_mat44_transform_vec4(m44, {p.x, p.y, p.z, 0}), {v.x, v.y, v.z, 0}, 1e-5f));
  }
}

TEST(Vec, InversesUndoTheirMatrix) {
  mtest::Inputs in(5);
  const Mat34 id = math_mat34_identity();
  for (int i = 0; i < 200; ++i) {
    const Mat34 rigid = mtest::random_rigid(in);
    EXPECT_TRUE(mat_near(math_mat34_mul(math_mat34_invert_ortho(rigid), rigid), id, 1e-5f));
    const Mat34 m = random_invertible(in);
    // Both orders are checked: an inverse that is right on one side to within rounding should also
    // be right on the other.
    EXPECT_TRUE(mat_near(math_mat34_mul(math_mat34_inverse(m), m), id, 1e-5f));
    EXPECT_TRUE(mat_near(math_mat34_mul(m, math_mat34_inverse(m)), id, 1e-5f));
    // R⁻¹ alone, and its transpose as the normal matrix.
    const Mat34 lin = math_mat34_linear_inverse(m);
    // The rotation product ignores the translation of lin, and m is passed without its own, so the
    // fourth column is 0 and the whole result can be compared with the identity.
    EXPECT_TRUE(mat_near(math_mat34_mul_rotation(lin, without_translation(m)), id, 1e-5f));
    const Mat34 nm = math_mat34_normal_matrix(m);
    for (int r = 0; r < 3; ++r) {
      // Row and column are exchanged between the two sides, which is the transpose check.
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(lane(nm.r[r], c), lane(lin.r[c], r), 1e-6f);
    }
    // A uniformly scaled rotation inverts by the similarity inverse.
    Mat34 sim = rigid;
    // The three linear columns are doubled and the translation is left alone. The inverse of 2R is
    // Rᵀ/2, that is, the transpose of 2R divided by the squared scale 4.
    for (Vec4& row : sim.r) row = {2 * row.x, 2 * row.y, 2 * row.z, row.w};
    EXPECT_TRUE(mat_near(math_mat34_mul(math_mat34_invert_similarity(sim), sim), id, 1e-5f));
    const Mat44 p = random_mat44(in);
    Mat44 inv;
    // The inverse goes out through a pointer because the return value is the determinant.
    math_mat44_inverse(&inv, p);
    EXPECT_TRUE(mat_near(mul44_ref(inv, p), Mat44{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}, 1e-5f));
  }
}

TEST(Vec, InverseSpecialCases) {
  // The normal matrix of a rotation is the rotation.
  const Mat34 rot = mtest::rot_z(0.7f);
  EXPECT_TRUE(mat_near(math_mat34_normal_matrix(rot), rot, 1e-6f));
  // The similarity inverse is wrong for a non-uniform scale.
  const Mat34 aniso = {{{1, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 3, 0}}};
  // The transpose times diag(1, 2, 3) is diag(1, 4, 9), and one common divisor cannot turn that
  // into the identity.
  EXPECT_FALSE(math_mat34_is_identity(math_mat34_mul(math_mat34_invert_similarity(aniso), aniso)));
  // The 4x4 inverse returns the determinant.
  const Mat44 d = {{{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {0, 0, 0, 5}}};
  Mat44 inv;
  // The determinant of a diagonal matrix is the product of its entries: 2·3·4·5 = 120. The last
  // entry of the inverse is 1/5.
  EXPECT_FLOAT_EQ(math_mat44_inverse(&inv, d), 120.0f);
  EXPECT_FLOAT_EQ(inv.r[3].w, 0.2f);
  // Singular input is not detected: the result is not finite.
  const Mat34 flat = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}}};
  // The zero row makes the determinant 0, and dividing by it leaves an infinity or a NaN in this
  // entry.
  EXPECT_FALSE(std::isfinite(math_mat34_inverse(flat).r[2].z));
}

TEST(Vec, BuildersAndEdits) {
  mtest::Inputs in(6);
  const Mat34 m = random_invertible(in);
  const Vec4 t = {1, 2, 3, 0}, v = {-0.5f, 4, 0.25f, 0};
  // The scale applies to the diagonal alone; the translation stays 1, 2, 3 and is not doubled.
  EXPECT_TRUE(mat_near(math_mat34_scale_translate(2.0f, t), Mat34{{{2, 0, 0, 1}, {0, 2, 0, 2}, {0, 0, 2, 3}}}, 0));
  EXPECT_TRUE(mat_near(math_mat34_from_translation(t), Mat34{{{1, 0, 0, 1}, {0, 1, 0, 2}, {0, 0, 1, 3}}}, 0));
  const Mat34 moved = math_mat34_translate(m, v);
  // The world-space move adds v to the translation as it is, without turning it by m.
  for (int r = 0; r < 3; ++r) EXPECT_FLOAT_EQ(moved.r[r].w, m.r[r].w + lane(v, r));
  // A local move is M·T(v); a rotated offset drops the old translation.
  EXPECT_TRUE(mat_near(math_mat34_translate_local(m, v), math_mat34_mul(m, math_mat34_from_translation(v)), 1e-5f));
  EXPECT_TRUE(mat_near(math_mat34_rotated_offset(m, v),
                       math_mat34_mul(without_translation(m), math_mat34_from_translation(v)), 1e-5f));
  EXPECT_TRUE(mtest::same_bits(math_mat34_copy(m), m));
  EXPECT_TRUE(mat_near(math_mat34_set_translation(m, t), math_mat34_translate(without_translation(m), t), 0));
  // Axis normalisation keeps the translation; the column form scales it.
  const Mat34 s = {{{3, 0, 0, 3}, {0, 0, -2, 4}, {4, 0.5f, 0, 0}}};
  // The columns (3, 0, 4), (0, 0, 0.5) and (0, −2, 0) have lengths 5, 0.5 and 2. Dividing by them
  // gives the expected entries, and the translation (3, 4, 0) stays.
  EXPECT_TRUE(mat_near(math_mat34_normalize_axes(s), Mat34{{{0.6f, 0, 0, 3}, {0, 0, -1, 4}, {0.8f, 1, 0, 0}}}, 1e-6f));
  // Here the translation (3, 4, 0) shrinks as well, to (0.6, 0.8, 0).
  EXPECT_TRUE(mat_near(math_mat34_normalize_columns(s), Mat34{{{0.6f, 0, 0, 0.6f}, {0, 0, -1, 0.8f}, {0.8f, 1, 0, 0}}}, 1e-6f));
  // The X column's length 5 times the factor 2.
  EXPECT_FLOAT_EQ(math_mat34_axis_length(s, 2.0f), 10.0f);
}

TEST(Vec, Hierarchies) {
  mtest::Inputs in(7);
  Mat34 local[5];
  for (Mat34& m : local) m = mtest::random_rigid(in);
  // Tree: 0 root, 1 child of 0, 2 child of 1, 3 root, 4 child of 0.
  const u16 parents[5] = {0, 1, 2, 0, 1};
  Mat34 world[5];
  // A parent entry is the parent's index plus one, and 0 marks a root. Parents stand before their
  // children, so a parent's world matrix is ready when the child needs it.
  math_bones_to_world(local, world, parents, 5);
  EXPECT_TRUE(mtest::same_bits(world[0], local[0]));
  EXPECT_TRUE(mat_near(world[1], math_mat34_mul(local[0], local[1]), 1e-5f));
  EXPECT_TRUE(mat_near(world[2], math_mat34_mul(math_mat34_mul(local[0], local[1]), local[2]), 1e-4f));
  EXPECT_TRUE(mtest::same_bits(world[3], local[3]));
  EXPECT_TRUE(mat_near(world[4], math_mat34_mul(local[0], local[4]), 1e-5f));
  // A run whose first element is number 11 (base 10): parents count from there.
  const u16 run_parents[3] = {0, 11, 12};
  Mat34 run[3];
  // With base 10, parent 11 is element 0 and parent 12 is element 1, while 0 still marks a root.
  // The tree is the chain 0, 1, 2 of the first call.
  math_bones_to_world_base(10, local, run, run_parents, 3);
  EXPECT_TRUE(mat_near(run[2], world[2], 0));
  // With a root placement every root becomes root·local.
  const Mat34 root = mtest::random_rigid(in);
  math_bones_to_world_offset(10, local, run, run_parents, 3, root);
  EXPECT_TRUE(mat_near(run[0], math_mat34_mul(root, local[0]), 0));
  // The children get the placement through run[0], which already contains it; multiplying by root
  // again would apply it twice.
  EXPECT_TRUE(mat_near(run[2], math_mat34_mul(math_mat34_mul(run[0], local[1]), local[2]), 0));
}

TEST(Vec, Normalize) {
  const Vec4 untouched = {7, 7, 7, 7};
  Vec4 out = untouched;
  // Squared length 3·10^-6 is below 2^-18: nothing written.
  EXPECT_FALSE(math_vec3_normalize(&out, {0.001f, 0.001f, 0.001f, 0}));
  EXPECT_TRUE(vec_near(out, untouched, 0));
  // The squared length 1e-4 is above the limit. The w lane is not part of the length but is scaled
  // by the same factor, 100.
  EXPECT_TRUE(math_vec3_normalize(&out, {0.01f, 0, 0, 0.02f}));
  EXPECT_TRUE(vec_near(out, {1, 0, 0, 2}, 1e-6f));  // all four lanes scaled
  // (0, 3, 4) has length 5, so the wanted length 2 scales it by 0.4.
  EXPECT_TRUE(math_vec3_normalize_to(&out, {0, 3, 4, 0}, {2, 2, 2, 2}));
  EXPECT_TRUE(vec_near(out, {0, 1.2f, 1.6f, 0}, 1e-6f));
  out = untouched;
  // The 5 in w does not count towards the length, so this is a zero vector and nothing is written.
  EXPECT_FALSE(math_vec3_normalize_to(&out, {0, 0, 0, 5}, {1, 1, 1, 1}));
  EXPECT_TRUE(vec_near(out, untouched, 0));
}

TEST(Vec, Comparisons) {
  EXPECT_TRUE(vec_near(math_vec4_add({1, 2, 3, 4}, {1, 1, 1, 1}), {2, 3, 4, 5}, 0));
  EXPECT_TRUE(vec_near(math_vec4_mul({1, 2, 3, 4}, {2, 2, -1, 0.5f}), {2, 4, -3, 2}, 0));
  // 1.1f − 1.0f comes out slightly above 0.1f, hence the extra 1e-6 in the tolerance.
  EXPECT_TRUE(math_near_equal(1.0f, 1.1f, 0.1f + 1e-6f));
  EXPECT_FALSE(math_near_zero(-0.2f, 0.1f));
  // These two lines place the built-in tolerance between 1/600 and 1/400.
  EXPECT_TRUE(math_near_one(1.0f + 1.0f / 600.0f));
  EXPECT_FALSE(math_near_one(1.0f + 1.0f / 400.0f));
  // The w lanes differ by 100 and are ignored. The tolerance lies between 0.003, accepted here,
  // and 0.005, refused below.
  EXPECT_TRUE(math_vec3_near_equal({1, 2, 3, 0}, {1.003f, 2, 3, 100}));
  EXPECT_FALSE(math_vec3_near_equal({1, 2, 3, 0}, {1, 2, 3.005f, 0}));
  Mat34 m = math_mat34_identity();
  EXPECT_TRUE(math_mat34_is_identity(m));
  // An error of 0.0005 still passes as identity, while the 0.002 below does not.
  m.r[1].y = 1.0005f;
  EXPECT_TRUE(math_mat34_is_identity(m));
  m.r[2].w = 0.002f;  // translation counts
  EXPECT_FALSE(math_mat34_is_identity(m));
}

TEST(Vec, Packing) {
  // The first value goes to the low half. −1 becomes −32767, which is 0x8001, so 0x8000 is not
  // used for it.
  EXPECT_EQ(math_pack_snorm16x2(1.0f, -1.0f), 0x80017FFFu);
  // 0.5 · 32767 = 16383.5 lies halfway, and the even neighbour 16384 is 0x4000.
  EXPECT_EQ(math_pack_snorm16x2(0.5f, 0.0f), 0x00004000u);
  // Ties go to even: 2.5/32767 and 3.5/32767 scale back to 2.5 and 3.5.
  EXPECT_EQ(math_pack_snorm16x2(2.5f / 32767.0f, 3.5f / 32767.0f), 0x00040002u);
  i16 t[3];
  // 0.99999 · 32767 is about 32766.67, which truncates to 32766 where rounding would give 32767.
  math_pack_snorm16x3(t, -1.0f, 0.99999f, 0.0f);
  EXPECT_EQ(t[0], -32767);
  EXPECT_EQ(t[1], 32766);  // truncation, unlike the two-value form
  EXPECT_EQ(t[2], 0);
}

TEST(Vec, AosToSoaNegated) {
  Vec4 in[5];
  for (int i = 0; i < 5; ++i) in[i] = {static_cast<f32>(i), 10.0f + i, 20.0f + i, 30.0f + i};
  // Five elements need two blocks of four. A block is 16 floats, four x values first, then y, z
  // and w.
  f32 out[32];
  math_aos_to_soa_negated(in, out, 5);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(out[k], -static_cast<f32>(k));
    EXPECT_EQ(out[4 + k], -(10.0f + k));
    EXPECT_EQ(out[8 + k], -(20.0f + k));
    EXPECT_EQ(out[12 + k], -(30.0f + k));
    // The second block repeats the fifth element in all four slots.
    EXPECT_EQ(out[16 + k], -4.0f);
    EXPECT_EQ(out[20 + k], -14.0f);
    EXPECT_EQ(out[24 + k], -24.0f);
    EXPECT_EQ(out[28 + k], -34.0f);
  }
}

}  // namespace
