#pragma once
// Bounding volumes and visibility tests.
//
// A sphere is a Vec4 (centre x, y, z; radius in w). A box given by a Mat34
// has its centre at the translation and the X, Y and Z columns as
// half-axes: its corners are T ± X ± Y ± Z. A plane block holds four planes
// in SoA form (x coefficients, y coefficients, z coefficients, constants);
// the signed distance of p to a plane is a·p_x + b·p_y + c·p_z + d.
//
// All functions are pure and safe on any thread.
#include <cmath>
#include <cstddef>

#include "engine/core/math/vec.h"
#include "engine/core/types.h"

// Centre = mean of the four points, radius = the largest distance to them.
Vec4 math_sphere_centroid4(Vec4 p0, Vec4 p1, Vec4 p2, Vec4 p3);
// Largest squared distance from a to the four points.
f32 math_max_dist2_4(Vec4 a, Vec4 p0, Vec4 p1, Vec4 p2, Vec4 p3);
// The sphere through four points; the centroid sphere when they are
// (nearly) coplanar.
Vec4 math_sphere_circum4(Vec4 p0, Vec4 p1, Vec4 p2, Vec4 p3);
// Ritter's bounding sphere of count points (three floats each) at a byte
// stride. Zero points give a zero sphere.
Vec4 math_bounding_sphere(const void* first, size_t stride, u32 count);
// s with radius max(s.r, distance from its centre to the farthest corner of
// the box M); centre unchanged.
Vec4 math_sphere_grow_box(const Mat34& m, Vec4 s);
// An upper bound on the stretch of a unit vector by M: the largest column
// length when the columns are orthogonal enough, else the length of their
// signed sum.
f32 math_mat34_max_scale(const Mat34& m);
// Centre M·c, radius r·max(|X|, |Y|, |Z|). Inline: the draw emitters call
// it per item.
inline Vec4 math_sphere_transform(const Mat34& m, Vec4 s) {
  const Vec4 x = math_mat34_column(m, 0), y = math_mat34_column(m, 1), z = math_mat34_column(m, 2);
  const f32 l2 = math_max_num(math_max_num(math_vec3_dot(x, x), math_vec3_dot(y, y)), math_vec3_dot(z, z));
  Vec4 o = math_mat34_transform_point(m, s);
  o.w = s.w * std::sqrt(l2);
  return o;
}
// Centre M·c, radius r·|X| (uniform scale assumed).
Vec4 math_sphere_transform_uniform(const Mat34& m, Vec4 s);
// Centre M·c, radius r·math_mat34_max_scale(M).
Vec4 math_mat34_transform_sphere(const Mat34& m, Vec4 s);

// Four planes in SoA form.
struct PlaneBlock4 {
  Vec4 a, b, c, d;
};

// True when max(dB_0, dA_0) < limit_0, max(dB_1, dA_1) < limit_1,
// max(dB_2, dA_0) < limit_2 and max(dB_3, dA_1) < limit_3 (dA, dB the
// distances of p to the planes of the two blocks; only the first two planes
// of A take part).
bool math_point_inside_planes(const PlaneBlock4& a, const PlaneBlock4& b, Vec4 p, Vec4 limit);

// out[k] = origin + X·q_k.x + Y·q_k.y + Z·q_k.z for the eight table entries.
void math_transform_box_corners(Vec4* out, const Vec4* table, Vec4 x, Vec4 y, Vec4 z,
                                Vec4 origin);
// The unit vectors (sin θ cos φ, sin θ sin φ, cos θ) at (θ0, φ0), (θ0, φ1),
// (θ1, φ0), (θ1, φ1).
void math_sphere_patch_corners(Vec4* out, f32 theta0, f32 theta1, f32 phi0, f32 phi1);

// The input of the projected-size sort key.
struct ProjectedSizeRecord {
  Mat34 model;
  Mat44 projection;
  f32 distance;
};

// q = P·(M·(0, 0, d), 1); min(255, trunc(510·|q.x/q.w|)) in the top eight
// bits of the word (a zero or non-finite ratio of w saturates at 255).
u32 math_projected_scale_byte(const ProjectedSizeRecord& record);
