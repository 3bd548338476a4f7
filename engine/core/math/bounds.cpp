/*
 * Builds bounding spheres from points and boxes, moves them through matrices, and answers plane
 * and projected-size tests. The two four-point builders take their radius from math_max_dist2_4,
 * and the circumsphere falls back on the centroid sphere when its linear system is close to
 * singular. math_bounding_sphere reads its strided points in two passes and goes back to the
 * extreme ones in between, so they must not change during the call.
 */
#include "engine/core/math/bounds.h"

#include <cmath>
#include <cstring>

#include "engine/core/math/elem.h"
#include "engine/core/math/vec_ops.h"

using namespace math_detail;

Vec4 math_sphere_centroid4(Vec4 p0, Vec4 p1, Vec4 p2, Vec4 p3) {
  Vec4 c = scale(add(add(xyz0(p0), xyz0(p1)), add(xyz0(p2), xyz0(p3))), 0.25f);
  c.w = std::sqrt(math_max_dist2_4(c, p0, p1, p2, p3));
  return c;
}

f32 math_max_dist2_4(Vec4 a, Vec4 p0, Vec4 p1, Vec4 p2, Vec4 p3) {
  const f32 d0 = len2_3(sub(p0, a)), d1 = len2_3(sub(p1, a));
  const f32 d2 = len2_3(sub(p2, a)), d3 = len2_3(sub(p3, a));
  return math_max_num(math_max_num(d0, d1), math_max_num(d2, d3));
}

Vec4 math_sphere_circum4(Vec4 p0, Vec4 p1, Vec4 p2, Vec4 p3) {
  // The centre p0 + Σ λ_k e_k is equidistant from the four points when
  // G·λ = ½(|e1|², |e2|², |e3|²), G the Gram matrix of the edges e_k.
  const Vec4 e[3] = {sub(p1, p0), sub(p2, p0), sub(p3, p0)};
  f32 g[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) g[i][j] = dot3(e[i], e[j]);
  }
  const Vec4 r0 = {g[0][0], g[0][1], g[0][2], 0.0f};
  const Vec4 r1 = {g[1][0], g[1][1], g[1][2], 0.0f};
  const Vec4 r2 = {g[2][0], g[2][1], g[2][2], 0.0f};
  // Cross products of row pairs give the cofactors, and r0·c0 is then the determinant.
  const Vec4 c0 = cross3(r1, r2), c1 = cross3(r2, r0), c2 = cross3(r0, r1);
  const f32 det = dot3(r0, c0);
  // The determinant is the squared volume spanned by the edges, so this limit depends on size as
  // well as shape: three perpendicular edges of 0.3 give 0.3^6 = 0.00073, below 1/1024, and take
  // the centroid sphere.
  if (std::fabs(det) < 1.0f / 1024.0f) return math_sphere_centroid4(p0, p1, p2, p3);
  const Vec4 rhs = {0.5f * g[0][0], 0.5f * g[1][1], 0.5f * g[2][2], 0.0f};
  // G is symmetric, so its inverse has the cofactor vectors as rows.
  const f32 inv = 1.0f / det;
  // For the origin and the points at 2 on each axis, G is 4·I, det is 64 and each λ is 16·2/64 =
  // 0.5, which puts the centre at (1, 1, 1).
  const f32 l0 = dot3(c0, rhs) * inv, l1 = dot3(c1, rhs) * inv, l2 = dot3(c2, rhs) * inv;
  Vec4 centre = add(add(xyz0(p0), scale(e[0], l0)), add(scale(e[1], l1), scale(e[2], l2)));
  // Measured again from the finished centre, so that rounding in the solve widens the sphere
  // instead of leaving a point outside.
  centre.w = std::sqrt(math_max_dist2_4(centre, p0, p1, p2, p3));
  return centre;
}

namespace {

Vec4 read_point(const void* first, size_t stride, u32 i) {
  f32 v[3];
  // Copying bytes lets the stride leave a point at any alignment; twelve bytes are read per point.
  std::memcpy(v, static_cast<const u8*>(first) + stride * i, sizeof v);
  return {v[0], v[1], v[2], 0.0f};
}

}  // namespace

Vec4 math_bounding_sphere(const void* first, size_t stride, u32 count) {
  if (count == 0) return {0.0f, 0.0f, 0.0f, 0.0f};
  // Pass 1: the extreme points along each axis (the first of equal points
  // wins) and the widest of the three pairs.
  u32 lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  // A NaN coordinate fails both comparisons below and so cannot become an extreme.
  f32 lo_v[3] = {1e30f, 1e30f, 1e30f}, hi_v[3] = {-1e30f, -1e30f, -1e30f};
  for (u32 i = 0; i < count; ++i) {
    const Vec4 p = read_point(first, stride, i);
    for (int a = 0; a < 3; ++a) {
      const f32 v = lane(p, a);
      if (v < lo_v[a]) {
        lo_v[a] = v;
        lo[a] = i;
      }
      if (v > hi_v[a]) {
        hi_v[a] = v;
        hi[a] = i;
      }
    }
  }
  f32 span2[3];
  for (int a = 0; a < 3; ++a) {
    span2[a] = len2_3(sub(read_point(first, stride, hi[a]), read_point(first, stride, lo[a])));
  }
  // Ties go to the later axis: spans 5, 5, 3 pick y, and three equal spans pick z.
  int axis = 2;
  if (span2[1] < span2[0] && span2[2] < span2[0]) {
    axis = 0;
  } else if (span2[2] < span2[1]) {
    axis = 1;
  }
  const Vec4 pa = read_point(first, stride, lo[axis]), pb = read_point(first, stride, hi[axis]);
  Vec4 centre = scale(add(pa, pb), 0.5f);
  f32 r = std::sqrt(span2[axis]) * 0.5f;
  // Pass 2: grow to each point outside, keeping the old sphere's far side.
  for (u32 i = 0; i < count; ++i) {
    const Vec4 p = read_point(first, stride, i);
    const f32 d = len3(sub(p, centre));
    if (d > r) {
      // With centre 0, r = 1 and a point at x = 3, d is 3, rn is 2 and the centre moves to 1, so
      // the sphere covers −1 to 3. Since d > r ≥ 0 here, the division by d is never by zero.
      const f32 rn = (d + r) * 0.5f;
      centre = scale(add(scale(p, d - rn), scale(centre, rn)), 1.0f / d);
      r = rn;
    }
  }
  centre.w = r;
  return centre;
}

Vec4 math_sphere_grow_box(const Mat34& m, Vec4 s) {
  const Vec4 x = column(m, 0), y = column(m, 1), z = column(m, 2);
  const Vec4 d = sub(column(m, 3), xyz0(s));  // box centre relative to the sphere's
  f32 far2 = 0.0f;
  for (int k = 0; k < 8; ++k) {
    // Bits 0, 1 and 2 of k choose the signs of X, Y and Z; k = 5 gives T − X + Y − Z.
    const f32 sx = (k & 1) ? -1.0f : 1.0f, sy = (k & 2) ? -1.0f : 1.0f, sz = (k & 4) ? -1.0f : 1.0f;
    const Vec4 corner = add(d, add(scale(x, sx), add(scale(y, sy), scale(z, sz))));
    far2 = math_max_num(far2, len2_3(corner));
  }
  Vec4 o = s;
  o.w = math_max_num(s.w, std::sqrt(far2));
  return o;
}

f32 math_mat34_max_scale(const Mat34& m) {
  const Vec4 x = column(m, 0), y = column(m, 1), z = column(m, 2);
  const f32 xy = dot3(x, y), xz = dot3(x, z);
  if (std::fabs(xy) <= 1.0f / 1024.0f && std::fabs(xz) <= 1.0f / 1024.0f) {
    return std::sqrt(math_max_num(math_max_num(len2_3(x), len2_3(y)), len2_3(z)));
  }
  const Vec4 sum = add(x, add(scale(y, math_signf(xy)), scale(z, math_signf(xz))));
  return len3(sum);
}

namespace {

// Shared by the two transforms below, which differ only in the factor for the radius.
Vec4 moved_sphere(const Mat34& m, Vec4 s, f32 radius_scale) {
  Vec4 c = math_mat34_transform_point(m, s);
  c.w = s.w * radius_scale;
  return c;
}

}  // namespace

Vec4 math_sphere_transform_uniform(const Mat34& m, Vec4 s) {
  return moved_sphere(m, s, len3(column(m, 0)));
}

Vec4 math_mat34_transform_sphere(const Mat34& m, Vec4 s) {
  return moved_sphere(m, s, math_mat34_max_scale(m));
}

bool math_point_inside_planes(const PlaneBlock4& a, const PlaneBlock4& b, Vec4 p, Vec4 limit) {
  const auto dist = [&p](const PlaneBlock4& blk, int k) {
    return lane(blk.a, k) * p.x + lane(blk.b, k) * p.y + lane(blk.c, k) * p.z + lane(blk.d, k);
  };
  // Computed once because each of these two distances enters two of the four comparisons.
  const f32 da0 = dist(a, 0), da1 = dist(a, 1);
  return math_max_num(dist(b, 0), da0) < limit.x && math_max_num(dist(b, 1), da1) < limit.y &&
         math_max_num(dist(b, 2), da0) < limit.z && math_max_num(dist(b, 3), da1) < limit.w;
}

void math_transform_box_corners(Vec4* out, const Vec4* table, Vec4 x, Vec4 y, Vec4 z,
                                Vec4 origin) {
  for (int k = 0; k < 8; ++k) {
    // The entry is copied before out[k] is written, so out may be the table itself.
    const Vec4 q = table[k];
    out[k] = add(origin, add(scale(x, q.x), add(scale(y, q.y), scale(z, q.z))));
  }
}

void math_sphere_patch_corners(Vec4* out, f32 theta0, f32 theta1, f32 phi0, f32 phi1) {
  Vec4 s, c;
  // One call serves all four angles: lanes x and y hold the thetas, z and w the phis.
  math_sincos4({theta0, theta1, phi0, phi1}, &s, &c);
  const f32 st[2] = {s.x, s.y}, ct[2] = {c.x, c.y};
  const f32 sp[2] = {s.z, s.w}, cp[2] = {c.z, c.w};
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) out[2 * i + j] = {st[i] * cp[j], st[i] * sp[j], ct[i], 0.0f};
  }
}

u32 math_projected_scale_byte(const ProjectedSizeRecord& record) {
  const Vec4 p = math_mat34_transform_point(record.model, {0.0f, 0.0f, record.distance, 1.0f});
  const Vec4 q = math_mat44_transform_point(record.projection, p);
  const f32 v = 510.0f * std::fabs(q.x / q.w);
  // A ratio of 0.25 gives 127.5 and key 127; ratios from 0.5 up saturate. The test is written so
  // that NaN takes the 255 branch and never reaches the integer cast, which is undefined for it.
  const u32 key = v < 255.0f ? static_cast<u32>(v) : 255u;
  return key << 24;
}
