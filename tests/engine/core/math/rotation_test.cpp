// Rotations, frames and quaternions.
#include "engine/core/math/rotation.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/math/elem.h"
#include "math_test_util.h"

namespace {

using mtest::mat_near;
using mtest::rot_x;
using mtest::rot_y;
using mtest::rot_z;
using mtest::vec3_near;
using mtest::vec_near;

// As an f32 this rounds to slightly more than π, so the half turns built from it below are not
// exact, and their checks use small tolerances.
constexpr f32 kPi = 3.14159265f;

Mat34 mul(const Mat34& a, const Mat34& b) { return math_mat34_mul(a, b); }
// Matrices are stored by rows, so a column takes one lane from each of the three rows. Column 3 is
// the translation, and the w lane of the result is set to 0.
Vec4 col(const Mat34& m, int j) { return {mtest::lane(m.r[0], j), mtest::lane(m.r[1], j), mtest::lane(m.r[2], j), 0}; }
Vec4 cross(Vec4 a, Vec4 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0}; }
// The w lanes are left out, so whatever a builder leaves in w cannot disturb a length or an angle.
f32 dot(Vec4 a, Vec4 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec4 sins(Vec4 a) { return {std::sin(a.x), std::sin(a.y), std::sin(a.z), std::sin(a.w)}; }
// Applied to all four lanes: an unused lane that holds 0 gives cosine 1 here and sine 0 in sins().
Vec4 coss(Vec4 a) { return {std::cos(a.x), std::cos(a.y), std::cos(a.z), std::cos(a.w)}; }

// Columns orthonormal and right-handed (X × Y = Z).
::testing::AssertionResult is_frame(const Mat34& m) {
  // The length of z needs no test of its own. Once x and y are unit and perpendicular, their cross
  // product is a unit vector, and the final comparison holds z to it.
  const Vec4 x = col(m, 0), y = col(m, 1), z = col(m, 2);
  if (std::fabs(dot(x, x) - 1) > 1e-5f || std::fabs(dot(y, y) - 1) > 1e-5f || std::fabs(dot(x, y)) > 1e-5f) {
    return ::testing::AssertionFailure() << "not orthonormal";
  }
  // A mirrored frame gives −z here and fails, although its columns are orthonormal.
  return vec3_near(cross(x, y), z, 1e-5f);
}

TEST(Rotation, BuildersMatchAxisProducts) {
  // Three different angles of mixed sign, so that a swapped lane, a reversed product or a flipped
  // sine gives another matrix.
  const f32 a = 0.3f, b = -1.1f, c = 2.4f;
  const Vec4 ang = {a, b, c, 0};
  const Vec4 s = sins(ang), co = coss(ang);
  // The single-axis builders take a ready sine and cosine, while math_mat34_from_angle takes the
  // angle itself.
  EXPECT_TRUE(mat_near(math_mat34_rotation_x(s.x, co.x), rot_x(a), 1e-6f));
  EXPECT_TRUE(mat_near(math_mat34_rotation_y(s.x, co.x), rot_y(a), 1e-6f));
  EXPECT_TRUE(mat_near(math_mat34_from_angle(a), rot_z(a), 1e-6f));
  const Mat34 off = math_mat34_rotation_x_offset(s.y, co.y, {1, 2, 3, 0});
  EXPECT_TRUE(mat_near(off, math_mat34_set_translation(rot_x(b), {1, 2, 3, 0}), 1e-6f));
  // Ry(β)·Rx(α) with α in lane 0 and β in lane 1.
  EXPECT_TRUE(mat_near(math_mat34_rotation_yx(s, co), mul(rot_y(b), rot_x(a)), 1e-6f));
  // Ry(a2)·Rx(a1)·Rz(a0).
  EXPECT_TRUE(mat_near(math_euler_rotation(s, co), mul(mul(rot_y(c), rot_x(b)), rot_z(a)), 1e-6f));
  // Rz(a2)·Ry(a1)·Rx(a0).
  EXPECT_TRUE(mat_near(math_mat34_from_euler_xyz(s, co), mul(mul(rot_z(c), rot_y(b)), rot_x(a)), 1e-6f));
}

TEST(Rotation, RotatingExistingMatrices) {
  mtest::Inputs in(1);
  // The local forms multiply on the right and turn about the matrix's own axes. The world form
  // multiplies on the left, which turns the translation of m as well.
  const Mat34 m = mtest::random_rigid(in);
  const f32 t = 0.8f, s = std::sin(t), c = std::cos(t);
  struct Case {
    const char* name;
    Mat34 got, want;
  };
  const Case cases[] = {
      {"rotate_x", math_mat34_rotate_x(m, s, c), mul(m, rot_x(t))},
      {"rotate_x_keep", math_mat34_rotate_x_keep(m, s, c), mul(m, rot_x(t))},
      {"rotate_y", math_mat34_rotate_y(m, s, c), mul(m, rot_y(t))},
      {"rotate_z", math_mat34_rotate_z(m, s, c), mul(m, rot_z(t))},
      {"rotate_z_keep", math_mat34_rotate_z_keep(m, s, c), mul(m, rot_z(t))},
      {"rotate_world_y", math_mat34_rotate_world_y(m, s, c), mul(rot_y(t), m)},
  };
  for (const Case& k : cases) EXPECT_TRUE(mat_near(k.got, k.want, 1e-5f)) << k.name;
}

TEST(Rotation, FramesFromDirection) {
  // Parallel to the Y-up hint: the fallback hint.
  const Mat34 up = math_mat34_from_direction({0, 1, 0, 0});
  // Tolerance 0 asks for exact values. The three columns still form a right-handed frame: (1, 0,
  // 0) × (0, 0, −1) = (0, 1, 0).
  EXPECT_TRUE(vec3_near(col(up, 0), {1, 0, 0, 0}, 0));
  EXPECT_TRUE(vec3_near(col(up, 1), {0, 0, -1, 0}, 0));
  EXPECT_TRUE(vec3_near(col(up, 2), {0, 1, 0, 0}, 0));
  mtest::Inputs in(2);
  for (int i = 0; i < 100; ++i) {
    // The direction is brought to unit length by hand, because the frame's column is compared with
    // d itself to 1e-6.
    Vec4 d = in.vec3(-1, 1);
    const f32 l = std::sqrt(dot(d, d));
    d = {d.x / l, d.y / l, d.z / l, 0};
    const Vec4 hint = {0.2f, 1.0f, -0.1f, 0};
    // Three builders that put d on the Z column share one set of checks. Entry 1 is the look-along
    // form, whose Y axis is also tested against the hint below.
    const Mat34 zs[] = {math_mat34_from_direction(d), math_mat34_look_along(d, hint),
                        math_mat34_frame_z_hints(d, hint, {1, 0, 0, 0})};
    for (const Mat34& f : zs) {
      EXPECT_TRUE(is_frame(f));
      EXPECT_TRUE(vec3_near(col(f, 2), d, 1e-6f));
    }
    // With an up hint the Y axis leans toward it.
    EXPECT_GE(dot(col(zs[1], 1), hint), 0.0f);
    // This family puts d on the Y column instead, so column 1 is compared with d and Z is the axis
    // that leans.
    const Mat34 ys[] = {math_mat34_frame_y_up(d, {0.1f, 0.2f, 1.0f, 0}, {1, 0, 0, 0}), math_mat34_from_forward(d)};
    for (const Mat34& f : ys) {
      EXPECT_TRUE(is_frame(f));
      EXPECT_TRUE(vec3_near(col(f, 1), d, 1e-6f));
      EXPECT_GE(col(f, 2).z, -1e-6f);  // Z leans toward world Z
    }
  }
  // Straight up for the Z-up family: the fallback hint X × d.
  const Mat34 fz = math_mat34_from_forward({0, 0, 1, 0});
  EXPECT_TRUE(is_frame(fz));
  EXPECT_TRUE(vec3_near(col(fz, 1), {0, 0, 1, 0}, 0));
}

TEST(Rotation, Orbit) {
  const Vec4 target = {1, 2, 3, 0};
  const f32 yaw = 0.7f, pitch = -0.4f, dist = 5.0f;
  // The orbit is packed into one vector: yaw in x, pitch in y, distance in z.
  const Mat34 m = math_mat34_orbit(target, {yaw, pitch, dist, 0});
  // d has unit length, since cos²(pitch)·(cos²(yaw) + sin²(yaw)) + sin²(pitch) = 1. With both
  // angles 0 it is (1, 0, 0).
  const Vec4 d = {std::cos(yaw) * std::cos(pitch), std::sin(pitch), std::sin(yaw) * std::cos(pitch), 0};
  EXPECT_TRUE(is_frame(m));
  EXPECT_TRUE(vec3_near(col(m, 2), d, 1e-6f));
  // The position lies 5 units back from the target along d, so looking along the Z column meets
  // the target.
  EXPECT_TRUE(vec3_near(col(m, 3), {target.x - dist * d.x, target.y - dist * d.y, target.z - dist * d.z, 0}, 1e-5f));
}

// Builds Rz(e.z)·Ry(e.y)·Rx(e.x), the order that math_mat34_to_euler takes apart, so the two can
// be tested as inverses.
Mat34 from_euler(Vec4 e) { return math_mat34_from_euler_xyz(sins(e), coss(e)); }

TEST(Rotation, ToEulerRoundTrips) {
  // The product is written with Z first, yet the angles come back with X in lane 0, Y in lane 1
  // and Z in lane 2.
  EXPECT_TRUE(vec3_near(math_mat34_to_euler(mul(mul(rot_z(0.3f), rot_y(0.2f)), rot_x(0.1f))), {0.1f, 0.2f, 0.3f, 0}, 1e-6f));
  mtest::Inputs in(3);
  for (int i = 0; i < 200; ++i) {
    // Y stays inside ±π/2 and the others inside ±π. Beyond those limits another triple describes
    // the same rotation and the angles could not be compared directly.
    const Vec4 e = {in.uniform(-3.1f, 3.1f), in.uniform(-1.5f, 1.5f), in.uniform(-3.1f, 3.1f), 0};
    EXPECT_TRUE(vec3_near(math_mat34_to_euler(from_euler(e)), e, 2e-5f)) << e.x << " " << e.y << " " << e.z;
  }
  // Gimbal lock (y = ±π/2, and just short of it): z = 0 and the angles
  // still rebuild the matrix.
  for (f32 y : {kPi / 2, -kPi / 2, kPi / 2 - 2e-4f}) {
    SCOPED_TRACE(y);
    // At the pole X and Z turn about the same line, so just one combination of them survives. With
    // z returned as 0, x has to carry it: 0.4 + 0.9 = 1.3 at +π/2, and 0.4 − 0.9 = −0.5 at −π/2.
    const Mat34 m = from_euler({0.4f, y, -0.9f, 0});
    const Vec4 e = math_mat34_to_euler(m);
    EXPECT_EQ(e.z, 0.0f);
    // The tolerance is wide for the case 2e-4 short of the pole, where folding z into x is an
    // approximation.
    EXPECT_TRUE(mat_near(from_euler(e), m, 2e-3f, false));
  }
}

TEST(Rotation, QuaternionMatrixRoundTrips) {
  mtest::Inputs in(4);
  for (int i = 0; i < 200; ++i) {
    const Mat34 m = mtest::random_rigid(in);
    // Matrices are compared rather than quaternions, because q and −q stand for the same rotation.
    EXPECT_TRUE(mat_near(math_quat_to_mat34(math_mat34_to_quat(m)), m, 2e-6f, false));
  }
  // Traces at or below 1/1024: each of the three diagonal branches.
  const Mat34 cases[] = {rot_x(kPi), rot_y(kPi), rot_z(kPi), rot_x(3.0f), mul(rot_y(2.9f), rot_x(0.3f)),
                         mul(rot_z(2.5f), rot_y(1.9f))};
  // A half turn has trace 1 + 2·cos(π) = −1 and w near 0, so w is useless as a divisor and the
  // components have to come from the diagonal.
  for (const Mat34& m : cases) {
    const Quat q = math_mat34_to_quat(m);
    EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-5f);
    EXPECT_TRUE(mat_near(math_quat_to_mat34(q), m, 2e-6f, false));
  }
  // The identity quaternion has its 1 in w, the last lane; the position becomes the fourth column.
  const Mat34 p = math_mat34_from_quat_pos({0, 0, 0, 1}, {4, 5, 6, 0});
  EXPECT_TRUE(mat_near(p, Mat34{{{1, 0, 0, 4}, {0, 1, 0, 5}, {0, 0, 1, 6}}}, 0));
}

TEST(Rotation, QuaternionAlgebra) {
  mtest::Inputs in(5);
  for (int i = 0; i < 50; ++i) {
    const Quat a = math_mat34_to_quat(mtest::random_rigid(in));
    const Quat b = math_mat34_to_quat(mtest::random_rigid(in));
    // The product composes rotations: R(a·b) = R(a)·R(b).
    EXPECT_TRUE(mat_near(math_quat_to_mat34(math_quat_mul(a, b)), mul(math_quat_to_mat34(a), math_quat_to_mat34(b)),
                         1e-5f, false));
  }
  const Quat z = math_quat_rotation_z(0.25f);  // rotation by 0.5 about Z
  EXPECT_TRUE(mat_near(math_quat_to_mat34(z), rot_z(0.5f), 1e-6f, false));
  // The identity has a zero vector part and thus no axis to scale about, yet it must come back
  // exactly.
  EXPECT_TRUE(vec_near(math_quat_pow({0, 0, 0, 1}, 3.0f), {0, 0, 0, 1}, 0));
  // A power scales the angle: 0.5 · 2 = 1.0 here, and the power −1 below gives the inverse, −0.5.
  EXPECT_TRUE(mat_near(math_quat_to_mat34(math_quat_pow(z, 2.0f)), rot_z(1.0f), 2e-6f, false));
  EXPECT_TRUE(mat_near(math_quat_to_mat34(math_quat_pow(z, -1.0f)), rot_z(-0.5f), 2e-6f, false));
  const Quat full = math_quat_pow({0, 0, 0, -1}, 0.5f);  // a full turn has no axis
  // The vector part of the input is zero, so normalising it would be 0 / 0. The check asks for a
  // number in x and leaves open which one.
  EXPECT_FALSE(std::isnan(full.x));
}

TEST(Rotation, Slerp) {
  // The builder takes half the rotation angle, which is also the arc on the quaternion sphere. The
  // two are 0.5 apart, so 0.3 of the way is 0.15.
  const Quat a = math_quat_rotation_z(0.0f), b = math_quat_rotation_z(0.5f);
  EXPECT_TRUE(vec_near(math_quat_slerp(a, b, 0.0f), a, 1e-6f));
  EXPECT_TRUE(vec_near(math_quat_slerp(a, b, 1.0f), b, 1e-6f));
  EXPECT_TRUE(vec_near(math_quat_slerp(a, b, 0.3f), math_quat_rotation_z(0.15f), 1e-6f));
  // The sign flip makes a and −a equal.
  const Quat q = {0.5f, 0.5f, 0.5f, 0.5f};
  // The dot product of the two is −1. Without the flip the arc would be π, whose sine is 0 and
  // cannot be divided by.
  EXPECT_TRUE(vec_near(math_quat_slerp(q, {-0.5f, -0.5f, -0.5f, -0.5f}, 0.5f), q, 1e-6f));
  // Nearly equal inputs blend linearly.
  const Quat c = math_quat_rotation_z(0.0001f);
  // The inputs are 1e-4 apart, where the spherical weights would be quotients of tiny sines. The
  // expected value is the plain 0.75 / 0.25 blend.
  const Quat lin = math_quat_slerp(a, c, 0.25f);
  EXPECT_TRUE(vec_near(lin, {0.75f * a.x + 0.25f * c.x, 0.75f * a.y + 0.25f * c.y, 0.75f * a.z + 0.25f * c.z,
                             0.75f * a.w + 0.25f * c.w},
                       1e-7f));
}

TEST(Rotation, VectorRotation) {
  const Vec4 v = {1, 2, 3, 0}, n = {0, 0, 1, 0};
  EXPECT_TRUE(vec3_near(math_rotate_vector_axis(v, n, 0.6f), math_mat34_transform_vector(rot_z(0.6f), v), 1e-5f));
  const Vec4 x = {1, 0, 0, 0}, y = {0, 1, 0, 0};
  EXPECT_TRUE(vec_near(math_rotate_toward(x, {-1, 0, 0, 0}, 0.5f), {-1, 0, 0, 0}, 0));  // opposite: the target
  const f32 h = std::sqrt(0.5f);
  // Half of the 90° between x and y is 45°, whose sine and cosine are both √0.5.
  EXPECT_TRUE(vec3_near(math_rotate_toward(x, y, 0.5f), {h, h, 0, 0}, 1e-6f));
  EXPECT_TRUE(vec3_near(math_rotate_toward(x, y, 1.0f), y, 1e-6f));
}

// atan2 of the cross length and the dot product stays accurate for small angles, where acos loses
// digits, and it doesn't need unit vectors.
f32 angle_between(Vec4 a, Vec4 b) { return std::atan2(std::sqrt(dot(cross(a, b), cross(a, b))), dot(a, b)); }

TEST(Rotation, VectorApproach) {
  const Vec4 a = {1, 0, 0, 0}, up = {0, 0, 1, 0};
  // 120° away: with an instant spring the step lands on the intermediate
  // direction, perpendicular to a and on the target's side.
  const Vec4 far = {std::cos(2.0944f), std::sin(2.0944f), 0, 0};
  Vec4 dir;
  // Starts at a non-zero speed, so the check for 0 shows that the step really reset it.
  f32 omega = 0.3f;
  // True does not mean that dir is the target here: dir ends perpendicular to a, while far has a
  // dot product of −0.5 with it.
  EXPECT_TRUE(math_vec_approach(&dir, &omega, a, far, up, 0.0f, 0.0f));
  EXPECT_EQ(omega, 0.0f);
  EXPECT_NEAR(dot(dir, a), 0.0f, 1e-6f);
  EXPECT_GT(dot(dir, far), 0.0f);
  // One ordinary step leaves E·(θ + kθ + ω) of the angle.
  const f32 k = 0.2f, e = std::exp(-0.2f);
  const Vec4 c = {std::cos(0.8f), std::sin(0.8f), 0, 0};
  omega = 0.0f;
  EXPECT_FALSE(math_vec_approach(&dir, &omega, a, c, up, k, e));
  // With θ = 0.8, ω = 0 and k = 0.2 this is 0.8187 · (0.8 + 0.16) = 0.786, so the first step
  // covers little ground.
  const f32 remaining = e * (0.8f + k * 0.8f);
  EXPECT_NEAR(angle_between(dir, c), remaining, 1e-5f);
  // The speed of the same spring solution: 0.8187 · 0.16 − 0.2 · 0.786 = −0.026. It is negative
  // because the remaining angle shrinks.
  EXPECT_NEAR(omega, e * (k * 0.8f) - k * remaining, 1e-6f);
  // Repeated steps arrive at the target.
  Vec4 cur = a;
  omega = 0.0f;
  bool arrived = false;
  // cur is both the start and the result of a step, and omega carries over between steps. The cap
  // of 200 ends the loop if the target is not reached.
  for (int i = 0; i < 200 && !arrived; ++i) arrived = math_vec_approach(&cur, &omega, cur, far, up, k, e);
  EXPECT_TRUE(arrived);
  EXPECT_TRUE(vec3_near(cur, far, 1e-6f));
}

TEST(Rotation, QuaternionApproach) {
  const Quat a = math_quat_rotation_z(0.0f), c = math_quat_rotation_z(0.6f);  // 0.6 apart on the sphere
  const f32 k = 0.3f, e = std::exp(-0.3f);
  Quat q;
  f32 omega = 0.0f;
  EXPECT_FALSE(math_quat_approach(&q, &omega, a, c, k, e, 1e-6f));
  // The angle is the arc 0.6 between the quaternions: 0.7408 · (0.6 + 0.18) = 0.578 remains, so q
  // lies 0.022 along the arc.
  const f32 remaining = e * (0.6f + k * 0.6f);
  EXPECT_TRUE(vec_near(q, math_quat_rotation_z(0.6f - remaining), 1e-5f));
  EXPECT_NEAR(omega, e * k * 0.6f - k * remaining, 1e-6f);
  // Within the threshold: arrived.
  EXPECT_TRUE(math_quat_approach(&q, &omega, c, c, k, e, 1e-6f));
  // Tolerance 0: on arrival the result is the target itself, with no residue of the spring.
  EXPECT_TRUE(vec_near(q, c, 0));
  // The damped form converges over time steps.
  Quat cur = a;
  omega = 0.0f;
  bool arrived = false;
  // 600 steps of 1/60 s allow ten seconds of motion before the test gives up.
  for (int i = 0; i < 600 && !arrived; ++i) arrived = math_quat_approach_damped(&cur, &omega, cur, c, 8.0f, 1.0f / 60.0f);
  EXPECT_TRUE(arrived);
  EXPECT_TRUE(vec_near(cur, c, 0));
  // Its first step follows the exact spring solution on the angle.
  omega = 0.0f;
  math_quat_approach_damped(&q, &omega, a, c, 8.0f, 0.05f);
  // Rate 8 times step 0.05 is 0.4, the exponent used here. That leaves 0.6 · 0.6703 · 1.4 = 0.563
  // of the arc.
  const f32 x = 0.6f * std::exp(-0.4f) * (1 + 0.4f);
  EXPECT_TRUE(vec_near(q, math_quat_rotation_z(0.6f - x), 1e-5f));
}

}  // namespace
