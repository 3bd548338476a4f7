// Bounding spheres, box and plane tests, patch corners and the
// projected-size key.
#include "engine/core/math/bounds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "math_test_util.h"

namespace {

using mtest::vec3_near;
using mtest::vec_near;

f32 dist(Vec4 a, Vec4 b) { return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z)); }

TEST(Bounds, RitterSphere) {
  const f32 one[3] = {2, 3, 4};
  EXPECT_TRUE(vec_near(math_bounding_sphere(one, 12, 1), {2, 3, 4, 0}, 0));
  const f32 pair[6] = {1, 0, 0, -1, 0, 0};
  EXPECT_TRUE(vec_near(math_bounding_sphere(pair, 12, 2), {0, 0, 0, 1}, 0));
  // Starts from the Z pair (the first point wins the tied Z minimum), then
  // grows once to reach (−1, 0, 0).
  const f32 three[9] = {1, 0, 0, -1, 0, 0, 0, 0, 2};
  EXPECT_TRUE(vec_near(math_bounding_sphere(three, 12, 3), {0.2151f, 0, 0.8101f, 1.4604f}, 1e-4f));
  EXPECT_TRUE(vec_near(math_bounding_sphere(three, 12, 0), {0, 0, 0, 0}, 0));
}

TEST(Bounds, RitterSphereContainsEveryPoint) {
  // Points inside 20-byte records: the stride skips the other fields.
  struct Rec {
    f32 p[3];
    u32 other[2];
  };
  mtest::Inputs in(1);
  for (int round = 0; round < 20; ++round) {
    std::vector<Rec> recs(1 + in.next_u32() % 200);
    const Vec4 centre = in.vec3(-50, 50);
    for (Rec& r : recs) {
      const Vec4 p = in.vec3(-5, 5);
      r = {{centre.x + p.x, centre.y + p.y * 2, centre.z + p.z * 0.5f}, {0xDEAD, 0xBEEF}};
    }
    const Vec4 s = math_bounding_sphere(recs.data(), sizeof(Rec), static_cast<u32>(recs.size()));
    for (const Rec& r : recs) ASSERT_LE(dist({r.p[0], r.p[1], r.p[2], 0}, s), s.w * (1 + 1e-5f));
  }
}

TEST(Bounds, FourPointSpheres) {
  const Vec4 a = {1, 1, 1, 0}, b = {1, -1, -1, 0}, c = {-1, 1, -1, 0}, d = {-1, -1, 1, 0};
  EXPECT_TRUE(vec_near(math_sphere_circum4(a, b, c, d), {0, 0, 0, std::sqrt(3.0f)}, 1e-6f));
  EXPECT_FLOAT_EQ(math_max_dist2_4({0, 0, 0, 0}, a, b, c, {3, 0, 0, 0}), 9.0f);
  // Coplanar points take the centroid sphere.
  const Vec4 p0 = {0, 0, 0, 0}, p1 = {4, 0, 0, 0}, p2 = {0, 2, 0, 0}, p3 = {4, 2, 0, 0};
  const Vec4 centroid = math_sphere_centroid4(p0, p1, p2, p3);
  EXPECT_TRUE(vec_near(centroid, {2, 1, 0, std::sqrt(5.0f)}, 1e-6f));
  EXPECT_TRUE(vec_near(math_sphere_circum4(p0, p1, p2, p3), centroid, 0));
  // Random tetrahedra: the four points lie on the sphere.
  mtest::Inputs in(2);
  for (int i = 0; i < 100; ++i) {
    const Vec4 q[4] = {in.vec3(-3, 3), in.vec3(-3, 3), in.vec3(-3, 3), in.vec3(-3, 3)};
    const Vec4 s = math_sphere_circum4(q[0], q[1], q[2], q[3]);
    if (vec_near(s, math_sphere_centroid4(q[0], q[1], q[2], q[3]), 0)) continue;  // nearly flat
    for (const Vec4& p : q) EXPECT_NEAR(dist(p, s), s.w, 2e-3f * s.w);
  }
}

TEST(Bounds, BoxAndScale) {
  const Mat34 box = {{{1, 0, 0, 10}, {0, 2, 0, 0}, {0, 0, 3, 0}}};
  // A sphere already containing the box is unchanged.
  const Vec4 big = {10, 0, 0, 4};
  EXPECT_TRUE(vec_near(math_sphere_grow_box(box, big), big, 0));
  // A small one grows to the farthest corner.
  EXPECT_TRUE(vec_near(math_sphere_grow_box(box, {9, 0, 0, 0.5f}), {9, 0, 0, std::sqrt(4.0f + 4 + 9)}, 1e-6f));

  EXPECT_FLOAT_EQ(math_mat34_max_scale(box), 3.0f);
  // A shear with X·Y = 0.5: the length of the signed column sum.
  const Mat34 shear = {{{1, 0.5f, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  EXPECT_FLOAT_EQ(math_mat34_max_scale(shear), std::sqrt(1.5f * 1.5f + 1 + 1));
  const Mat34 neg = {{{1, -0.5f, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};  // the sign follows X·Y
  EXPECT_FLOAT_EQ(math_mat34_max_scale(neg), std::sqrt(1.5f * 1.5f + 1 + 1));

  const Vec4 s = {1, 1, 1, 2};
  EXPECT_TRUE(vec_near(math_sphere_transform(box, s), {11, 2, 3, 6}, 1e-6f));
  EXPECT_TRUE(vec_near(math_sphere_transform_uniform(box, s), {11, 2, 3, 2}, 1e-6f));
  EXPECT_TRUE(vec_near(math_mat34_transform_sphere(shear, s), {1.5f, 1, 1, 2 * math_mat34_max_scale(shear)}, 1e-6f));
}

TEST(Bounds, PointInsidePlanes) {
  // The unit box: A holds ±X (its last two planes take no part), B ±Y, ±Z.
  const PlaneBlock4 a = {{1, -1, 100, 100}, {0, 0, 100, 100}, {0, 0, 100, 100}, {-1, -1, 100, 100}};
  const PlaneBlock4 b = {{0, 0, 0, 0}, {1, -1, 0, 0}, {0, 0, 1, -1}, {-1, -1, -1, -1}};
  struct Case {
    Vec4 p;
    f32 limit;
    bool inside;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, 0.0f, true},       {{1.5f, 0, 0, 0}, 0.0f, false}, {{-1.5f, 0, 0, 0}, 0.0f, false},
      {{0, 1.5f, 0, 0}, 0.0f, false},   {{0, 0, -1.5f, 0}, 0.0f, false}, {{0, 0, 1.5f, 0}, 0.0f, false},
      {{1.5f, 0, 0, 0}, 0.6f, true},    {{0.9f, -0.9f, 0.9f, 0}, 0.0f, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(math_point_inside_planes(a, b, c.p, math_vec4_splat(c.limit)), c.inside)
        << c.p.x << " " << c.p.y << " " << c.p.z;
  }
}

TEST(Bounds, BoxAndPatchCorners) {
  Vec4 table[8];
  for (int k = 0; k < 8; ++k) table[k] = {(k & 1) ? -1.0f : 1.0f, (k & 2) ? -1.0f : 1.0f, (k & 4) ? -1.0f : 1.0f, 0};
  Vec4 out[8];
  const Vec4 x = {1, 0, 0, 0}, y = {0, 2, 0, 0}, z = {0, 0, 3, 0}, o = {5, 5, 5, 0};
  math_transform_box_corners(out, table, x, y, z, o);
  for (int k = 0; k < 8; ++k) {
    EXPECT_TRUE(vec3_near(out[k], {5 + table[k].x, 5 + 2 * table[k].y, 5 + 3 * table[k].z, 0}, 0));
  }
  Vec4 p[4];
  math_sphere_patch_corners(p, 0.0f, 1.5707964f, 0.0f, 1.5707964f);
  EXPECT_TRUE(vec3_near(p[0], {0, 0, 1, 0}, 1e-7f));
  EXPECT_TRUE(vec3_near(p[1], {0, 0, 1, 0}, 1e-7f));
  EXPECT_TRUE(vec3_near(p[2], {1, 0, 0, 0}, 1e-7f));  // (θ1, φ0)
  EXPECT_TRUE(vec3_near(p[3], {0, 1, 0, 0}, 1e-7f));  // (θ1, φ1)
}

TEST(Bounds, ProjectedScaleByte) {
  // The projection's x row reads a·z and w stays 1, so q.x/q.w = a·d.
  const auto key = [](f32 a, f32 d) {
    ProjectedSizeRecord r = {math_mat34_identity(), {{{0, 0, a, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}, d};
    return math_projected_scale_byte(r);
  };
  EXPECT_EQ(key(0.25f, 1.0f), 127u << 24);  // trunc(127.5)
  EXPECT_EQ(key(0.5f, 1.0f), 0xFF000000u);
  EXPECT_EQ(key(-2.0f, 3.0f), 0xFF000000u);  // saturates
  EXPECT_EQ(key(0.1f, 0.0f), 0u);
  ProjectedSizeRecord flat = {math_mat34_identity(), {{{0, 0, 1, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0}}}, 1.0f};
  EXPECT_EQ(math_projected_scale_byte(flat), 0xFF000000u);  // w = 0
}

}  // namespace
