/*
 * Builds rotations from angles, directions and quaternions, converts them back, and turns
 * directions or orientations toward a target. The direction builders cross their input with hint
 * vectors, let a basis helper choose the hint that is long enough, and store the result as
 * columns. The approach functions measure the remaining angle, advance a spring on it, then snap
 * to the target or move by the difference. Nothing is stored between calls: the caller passes the
 * returned angular velocity into the next step.
 */
#include "engine/core/math/rotation.h"

#include <cmath>

#include "engine/core/math/curves.h"
#include "engine/core/math/elem.h"
#include "engine/core/math/vec_ops.h"

using namespace math_detail;

namespace {

// Mostly compared with squared lengths, where it cuts off vectors shorter than about 2^-10.
constexpr f32 kTiny2 = 1.0f / 1048576.0f;  // 2^-20
constexpr f32 kArrived = 1.0f / 1024.0f;

// v must have a nonzero length; the division has no guard.
inline Vec4 normalize3(Vec4 v) { return scale(xyz0(v), 1.0f / std::sqrt(len2_3(v))); }

inline Mat34 rows(Vec4 r0, Vec4 r1, Vec4 r2) {
  Mat34 m;
  m.r[0] = r0;
  m.r[1] = r1;
  m.r[2] = r2;
  return m;
}

// Sines and cosines of up to four angles in one call.
inline void sincos(Vec4 angles, Vec4* s, Vec4* c) { math_sincos4(angles, s, c); }

}  // namespace

// ---- Builders -------------------------------------------------------------------------------

Mat34 math_mat34_rotation_x(f32 s, f32 c) {
  return rows({1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, c, -s, 0.0f}, {0.0f, s, c, 0.0f});
}

Mat34 math_mat34_rotation_y(f32 s, f32 c) {
  return rows({c, 0.0f, s, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {-s, 0.0f, c, 0.0f});
}

Mat34 math_mat34_rotation_x_offset(f32 s, f32 c, Vec4 t) {
  return math_mat34_set_translation(math_mat34_rotation_x(s, c), t);
}

Mat34 math_mat34_from_angle(f32 theta) {
  Vec4 s, c;
  sincos(math_vec4_splat(theta), &s, &c);
  return rows({c.x, -s.x, 0.0f, 0.0f}, {s.x, c.x, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f});
}

Mat34 math_mat34_rotation_yx(Vec4 s, Vec4 c) {
  return rows({c.y, s.x * s.y, c.x * s.y, 0.0f}, {0.0f, c.x, -s.x, 0.0f},
              {-s.y, s.x * c.y, c.x * c.y, 0.0f});
}

Mat34 math_euler_rotation(Vec4 s, Vec4 c) {
  const f32 s0 = s.x, s1 = s.y, s2 = s.z, c0 = c.x, c1 = c.y, c2 = c.z;
  return rows({s0 * s1 * s2 + c0 * c2, c0 * s1 * s2 - s0 * c2, c1 * s2, 0.0f},
              {s0 * c1, c0 * c1, -s1, 0.0f},
              {s0 * s1 * c2 - c0 * s2, c0 * s1 * c2 + s0 * s2, c1 * c2, 0.0f});
}

Mat34 math_mat34_from_euler_xyz(Vec4 s, Vec4 c) {
  const f32 s0 = s.x, s1 = s.y, s2 = s.z, c0 = c.x, c1 = c.y, c2 = c.z;
  return rows({c1 * c2, s0 * s1 * c2 - c0 * s2, c0 * s1 * c2 + s0 * s2, 0.0f},
              {c1 * s2, s0 * s1 * s2 + c0 * c2, c0 * s1 * s2 - s0 * c2, 0.0f},
              {-s1, s0 * c1, c0 * c1, 0.0f});
}

Mat34 math_mat34_orbit(Vec4 target, Vec4 v) {
  Vec4 s, c;
  sincos({v.x, v.y, 0.0f, 0.0f}, &s, &c);
  // d has unit length for any yaw and pitch, as the frame builder needs. With yaw = pitch = 0 and
  // distance 5, d = (1, 0, 0) and the translation is target − (5, 0, 0).
  const Vec4 d = {c.x * c.y, s.y, s.x * c.y, 0.0f};
  const Mat34 r = math_mat34_from_direction(d);
  return math_mat34_set_translation(r, sub(target, scale(d, v.z)));
}

// ---- Rotating an existing matrix ---------------------------------------------------------------

Mat34 math_mat34_rotate_x_keep(const Mat34& m, f32 s, f32 c) {
  Mat34 o = m;
  for (Vec4& r : o.r) {
    // Both old values are saved because each new one mixes the two.
    const f32 y = r.y, z = r.z;
    r.y = c * y + s * z;
    r.z = c * z - s * y;
  }
  return o;
}

Mat34 math_mat34_rotate_x(const Mat34& m, f32 s, f32 c) { return math_mat34_rotate_x_keep(m, s, c); }

Mat34 math_mat34_rotate_y(const Mat34& m, f32 s, f32 c) {
  Mat34 o = m;
  for (Vec4& r : o.r) {
    const f32 x = r.x, z = r.z;
    r.x = c * x - s * z;
    r.z = s * x + c * z;
  }
  return o;
}

Mat34 math_mat34_rotate_z_keep(const Mat34& m, f32 s, f32 c) {
  Mat34 o = m;
  for (Vec4& r : o.r) {
    const f32 x = r.x, y = r.y;
    r.x = c * x + s * y;
    r.y = c * y - s * x;
  }
  return o;
}

Mat34 math_mat34_rotate_z(const Mat34& m, f32 s, f32 c) { return math_mat34_rotate_z_keep(m, s, c); }

Mat34 math_mat34_rotate_world_y(const Mat34& m, f32 s, f32 c) {
  Mat34 o = m;
  // Both rows are computed from m, not o; otherwise row 2 would mix in the already turned row 0.
  o.r[0] = add(scale(m.r[0], c), scale(m.r[2], s));
  o.r[2] = sub(scale(m.r[2], c), scale(m.r[0], s));
  return o;
}

// ---- Frames ----------------------------------------------------------------------------------------

void math_basis_from_vector(Vec4 d, Vec4 h1, Vec4 h2, Vec4* first, Vec4* second) {
  // A hint made by crossing with d shrinks to zero as the two line up, so the test switches hints
  // before normalising. h2 is not tested and must have length whenever h1 fails; both must be
  // perpendicular to d.
  if (len2_3(h1) > kTiny2) {
    *second = normalize3(h1);
    *first = cross3(d, *second);
  } else {
    *first = normalize3(h2);
    *second = cross3(*first, d);
  }
}

void math_mat34_orientation(Vec4 d, Vec4 h1, Vec4 h2, Vec4* first, Vec4* second) {
  // The cross products are reversed because d serves as the Y column here and first as Z = X × Y.
  if (len2_3(h1) > kTiny2) {
    *second = normalize3(h1);
    *first = cross3(*second, d);
  } else {
    *first = normalize3(h2);
    *second = cross3(d, *first);
  }
}

Mat34 math_mat34_frame_z_hints(Vec4 d, Vec4 b, Vec4 c) {
  Vec4 first, second;
  // With b = Y, c = X and d = (0, 1, 0), b × d vanishes, so first = (0, 0, −1) and second = first
  // × d = (1, 0, 0). b and c must not both be parallel to d.
  math_basis_from_vector(d, cross3(b, d), cross3(d, c), &first, &second);
  return from_columns(second, first, d, {0.0f, 0.0f, 0.0f, 0.0f});
}

Mat34 math_mat34_from_direction(Vec4 d) {
  // Hints Y × d and d × X.
  return math_mat34_frame_z_hints(d, {0.0f, 1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f, 0.0f});
}

Mat34 math_mat34_look_along(Vec4 d, Vec4 up) {
  return math_mat34_frame_z_hints(d, up, {1.0f, 0.0f, 0.0f, 0.0f});
}

Mat34 math_mat34_frame_y_up(Vec4 d, Vec4 up, Vec4 alt) {
  Vec4 first, second;
  math_mat34_orientation(d, cross3(d, up), cross3(alt, d), &first, &second);
  return from_columns(second, d, first, {0.0f, 0.0f, 0.0f, 0.0f});
}

Mat34 math_mat34_from_forward(Vec4 d) {
  return math_mat34_frame_y_up(d, {0.0f, 0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f, 0.0f});
}

// ---- Euler angles -------------------------------------------------------------------------------------

Vec4 math_euler_from_terms(Vec4 y, Vec4 x) {
  Vec4 r = math_atan2_4(y, x);
  r.w = 0.0f;
  return r;
}

Vec4 math_mat34_to_euler(const Mat34& m) {
  // d is |cos y|, since R00 = cos y·cos z and R10 = cos y·sin z.
  const f32 d = std::sqrt(m.r[0].x * m.r[0].x + m.r[1].x * m.r[1].x);
  if (d > kArrived) {
    return math_euler_from_terms({m.r[2].y, -m.r[2].x, m.r[1].x, 0.0f},
                                 {m.r[2].z, d, m.r[0].x, 1.0f});
  }
  // With cos y near 0 the x and z turns share one axis and only their combination is recoverable,
  // so z is pinned to 0 and x comes from the middle row.
  return math_euler_from_terms({-m.r[1].z, -m.r[2].x, 0.0f, 0.0f}, {m.r[1].y, d, 1.0f, 1.0f});
}

// ---- Quaternions ----------------------------------------------------------------------------------------

Mat34 math_quat_to_mat34(Quat q) {
  // q must have unit length, because the formula does not divide by its norm.
  const f32 x = q.x, y = q.y, z = q.z, w = q.w;
  return rows({1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y - w * z), 2.0f * (x * z + w * y), 0.0f},
              {2.0f * (x * y + w * z), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z - w * x), 0.0f},
              {2.0f * (x * z - w * y), 2.0f * (y * z + w * x), 1.0f - 2.0f * (x * x + y * y), 0.0f});
}

Mat34 math_mat34_from_quat_pos(Quat q, Vec4 p) {
  return math_mat34_set_translation(math_quat_to_mat34(q), p);
}

Quat math_mat34_to_quat(const Mat34& m) {
  const f32 r00 = m.r[0].x, r01 = m.r[0].y, r02 = m.r[0].z;
  const f32 r10 = m.r[1].x, r11 = m.r[1].y, r12 = m.r[1].z;
  const f32 r20 = m.r[2].x, r21 = m.r[2].y, r22 = m.r[2].z;
  const f32 trace = r00 + r11 + r22;
  f32 a;
  Quat q;
  // For a rotation, trace + 1 is 4w², and the other branches form 4x², 4y² or 4z². Choosing a
  // large component keeps a near 1 or above, so the division stays accurate.
  if (trace > kArrived) {
    a = trace + 1.0f;
    q = {r21 - r12, r02 - r20, r10 - r01, a};
  } else if (r11 < r00 && r22 < r00) {
    a = r00 - r11 - r22 + 1.0f;
    q = {a, r01 + r10, r02 + r20, r21 - r12};
  } else if (r22 < r11) {
    a = r11 - r22 - r00 + 1.0f;
    q = {r01 + r10, a, r12 + r21, r02 - r20};
  } else {
    a = r22 - r00 - r11 + 1.0f;
    q = {r02 + r20, r12 + r21, a, r10 - r01};
  }
  // A 90° turn about Z has trace 1, so a = 2 and q = (0, 0, 2, 2); the factor 0.354 gives (0, 0,
  // 0.707, 0.707).
  return scale(q, 0.5f / std::sqrt(a));
}

Quat math_quat_mul(Quat a, Quat b) {
  // As a rotation, the product applies b first, then a.
  const Vec4 v = add(add(scale(xyz0(b), a.w), scale(xyz0(a), b.w)), cross3(a, b));
  return {v.x, v.y, v.z, a.w * b.w - dot3(a, b)};
}

Quat math_quat_rotation_z(f32 h) {
  Vec4 s, c;
  sincos(math_vec4_splat(h), &s, &c);
  return {0.0f, 0.0f, s.x, c.x};
}

Quat math_quat_pow(Quat q, f32 r) {
  // sin a would be near 0, so a near-identity q is returned unchanged, whatever r is.
  if (std::fabs(q.w - 1.0f) <= kTiny2) return q;
  const f32 a = math_acos4(math_vec4_splat(q.w)).x;  // the half angle
  const f32 an = math_wrap_angle4(math_vec4_splat(a * r)).x;
  Vec4 s, c;
  // For 90° about Z and r = 0.5, a = 0.785 and an = 0.393, so k = 0.383 / 0.707 = 0.541 and the
  // result (0, 0, 0.383, 0.924) is a 45° turn.
  sincos({a, an, 0.0f, 0.0f}, &s, &c);
  // q.w = −1 (a full turn) has no axis: sin a is then 0 and so is q.xyz.
  const f32 k = s.x != 0.0f ? s.y / s.x : 0.0f;
  return {q.x * k, q.y * k, q.z * k, c.y};
}

Quat math_quat_slerp(Quat a, Quat b, f32 t) {
  f32 h = dot4(a, b);
  // q and −q are the same rotation, so negating b only changes which way round the blend goes.
  if (h < 0.0f) {
    b = neg(b);
    h = -h;
  }
  f32 wa, wb;
  // The limit is 1 − 1/1024, an arc of about 0.044 rad; closer than that, dividing by sin θ loses
  // accuracy.
  if (h < 0.99902344f) {
    const f32 theta = math_acos4(math_vec4_splat(h)).x;
    const Vec4 s = math_sin4({(1.0f - t) * theta, t * theta, theta, 0.0f});
    wa = s.x / s.z;
    wb = s.y / s.z;
  } else {
    wa = 1.0f - t;
    wb = t;
  }
  return add(scale(a, wa), scale(b, wb));
}

Vec4 math_rotate_vector_axis(Vec4 v, Vec4 n, f32 theta) {
  Vec4 s, c;
  sincos(math_vec4_splat(theta), &s, &c);
  // Only the part of v across n turns; the part along n is added back unchanged. n must have unit
  // length.
  const f32 vn = dot3(v, n);
  const Vec4 along = scale(xyz0(n), vn);
  return add(add(scale(cross3(n, v), s.x), scale(sub(xyz0(v), along), c.x)), along);
}

Vec4 math_rotate_toward(Vec4 a, Vec4 b, f32 t) {
  const Vec4 m = cross3(a, b);
  const f32 l2 = len2_3(m);
  if (l2 <= kTiny2) return b;
  const f32 l = std::sqrt(l2);
  // atan2 of sine and cosine stays accurate near 0° and 180°, and the lengths of a and b cancel
  // out.
  const f32 angle = math_atan2_4(math_vec4_splat(l), math_vec4_splat(dot3(a, b))).x;
  return math_rotate_vector_axis(a, scale(m, 1.0f / l), t * angle);
}

// ---- Spring-damped turning --------------------------------------------------------------------------

bool math_vec_approach(Vec4* dir_out, f32* omega, Vec4 a, Vec4 c, Vec4 u, f32 k, f32 e) {
  // The arrival paths write target, which may be the intermediate direction chosen below instead
  // of c.
  Vec4 target = c;
  Vec4 m = cross3(c, a);
  f32 g = dot3(a, c);
  if (g < 0.0f) {
    // More than 90° away: aim at a direction perpendicular to a, between
    // the plane toward c and the fallback axis.
    const Vec4 mp = add(m, scale(sub(xyz0(u), m), -g));
    // a × (c × a) is the part of c across a. As a and c become opposite, m fades while −g nears 1,
    // so u supplies the axis instead.
    const Vec4 cp = cross3(a, mp);
    const f32 l2 = len2_3(cp);
    Vec4 ci = l2 >= kTiny2 ? scale(cp, 1.0f / std::sqrt(l2)) : c;
    if (dot3(ci, c) < 0.0f) ci = neg(ci);
    target = ci;
    m = cross3(target, a);
    g = dot3(a, target);
  }
  // A positive turn about m = target × a leads away from the target, which is why the final
  // rotation uses the negative angle remaining − θ.
  const f32 l2 = len2_3(m);
  if (l2 < kTiny2) {
    *omega = 0.0f;
    *dir_out = target;
    return true;
  }
  const f32 l = std::sqrt(l2);
  const f32 theta = math_atan2_4(math_vec4_splat(l), math_vec4_splat(g)).x;
  // ω is the change of the remaining angle, negative while closing in. From θ = 1, ω = 0, k = 0.5,
  // e = 0.607: pull = 0.303, remaining = 0.910 and the new ω = −0.152.
  const f32 pull = e * (k * theta + *omega);
  const f32 remaining = e * theta + pull;
  // A step past the target gives a negative remaining angle and also ends here, so it cannot
  // overshoot.
  if (remaining < kArrived) {
    *omega = 0.0f;
    *dir_out = target;
    return true;
  }
  *omega = pull - k * remaining;
  *dir_out = math_rotate_vector_axis(a, scale(m, 1.0f / l), remaining - theta);
  return false;
}

namespace {

// The part shared by the two quaternion approaches once the remaining
// angle θn after the step is known: the orientation θn short of the target
// on the great circle through a and σ·c,
//   (sin(θ − θn)·σ·c + sin θn·a) / sin θ   with 1/sin θ = 1/√(1 − h²).
// The result is renormalised: θ comes from an approximate arccosine, and
// without the correction the small mismatch between θ and sin θ shrinks
// the quaternion a little on every step until the approach can no longer
// arrive.
Quat quat_step(Quat a, Quat c, f32 sigma, f32 theta, f32 theta_n, f32 l) {
  const Vec4 s = math_sin4({theta - theta_n, theta_n, 0.0f, 0.0f});
  const Quat q = scale(add(scale(c, s.x * sigma), scale(a, s.y)), 1.0f / std::sqrt(l));
  return scale(q, 1.0f / std::sqrt(dot4(q, q)));
}

}  // namespace

bool math_quat_approach(Quat* out, f32* omega, Quat a, Quat c, f32 k, f32 e, f32 threshold) {
  const f32 h = dot4(a, c);
  // l is sin²θ, and quat_step divides by its root, so threshold must be above 0. Rounding that
  // takes |h| past 1 makes l negative, which counts as arrival.
  const f32 l = 1.0f - h * h;
  if (l < threshold) {
    *omega = 0.0f;
    *out = c;
    return true;
  }
  const f32 sigma = math_signf(h);
  // The angle between two quaternions is half the rotation between them, so θ, ω and the arrival
  // limit are half angles.
  const f32 theta = math_acos4(math_vec4_splat(sigma * h)).x;
  const f32 pull = e * (k * theta + *omega);
  const f32 theta_n = e * theta + pull;
  if (theta_n < kArrived) {
    *omega = 0.0f;
    *out = c;
    return true;
  }
  *out = quat_step(a, c, sigma, theta, theta_n, l);
  *omega = pull - k * theta_n;
  return false;
}

bool math_quat_approach_damped(Quat* out, f32* omega, Quat a, Quat c, f32 lambda, f32 dt) {
  const f32 h = dot4(a, c);
  const f32 l = 1.0f - h * h;
  if (l < kTiny2) {
    *omega = 0.0f;
    *out = c;
    return true;
  }
  const f32 sigma = math_signf(h);
  const f32 theta = math_acos4(math_vec4_splat(sigma * h)).x;
  Vec4 xn, vn;
  // Four copies of one scalar problem go in and only lane 0 is read.
  math_spring_step4(&xn, &vn, math_vec4_splat(theta), math_vec4_splat(*omega),
                    math_vec4_splat(lambda), math_vec4_splat(dt));
  const f32 theta_n = xn.x;
  if (theta_n < kArrived) {
    *omega = 0.0f;
    *out = c;
    return true;
  }
  *out = quat_step(a, c, sigma, theta, theta_n, l);
  *omega = vn.x;
  return false;
}
