/*
 * Carries the camera's side planes and matrices between frames for culling. Points can then be
 * tested in their own local space, with no need to transform each one to world space first.
 */
#include "game/environments/env_frustum.h"

#include "engine/core/math/elem.h"

void env_frustum_planes(const FrustumPlanes& camera_planes, const Mat34& m, Vec4 out[4]) {
  for (u32 i = 0; i < 4; ++i) {
    const Vec4 p = camera_planes.planes[i];
    const Vec4 n{m.r[0].x * p.x + m.r[1].x * p.y + m.r[2].x * p.z, m.r[0].y * p.x + m.r[1].y * p.y + m.r[2].y * p.z,
                 m.r[0].z * p.x + m.r[1].z * p.y + m.r[2].z * p.z, 0.0f};
    // The offset is the world plane evaluated at the frame's origin, since p · (R x + t) + p.w
    // equals (Rᵀ p) · x + (p · t + p.w).
    const f32 d = p.x * m.r[0].w + p.y * m.r[1].w + p.z * m.r[2].w + p.w;
    const f32 len = math_sqrtf(math_vec3_dot(n, n));
    const f32 inv = len > 0.0f ? 1.0f / len : 0.0f;
    // The offset is divided by the same length as the normal. With a scale of 2, a world distance
    // of 10 becomes 5 local units.
    out[i] = Vec4{n.x * inv, n.y * inv, n.z * inv, d * inv};
  }
}

void env_mat_rows_mul(const Mat44& a, const Mat44& b, Vec4 out[2]) {
  for (u32 i = 0; i < 2; ++i) {
    const Vec4 r = a.r[i];
    out[i] = Vec4{r.x * b.r[0].x + r.y * b.r[1].x + r.z * b.r[2].x + r.w * b.r[3].x,
                  r.x * b.r[0].y + r.y * b.r[1].y + r.z * b.r[2].y + r.w * b.r[3].y,
                  r.x * b.r[0].z + r.y * b.r[1].z + r.z * b.r[2].z + r.w * b.r[3].z,
                  r.x * b.r[0].w + r.y * b.r[1].w + r.z * b.r[2].w + r.w * b.r[3].w};
  }
}

Mat44 env_mat44_of(const Mat34& m) { return Mat44{{m.r[0], m.r[1], m.r[2], Vec4{0.0f, 0.0f, 0.0f, 1.0f}}}; }
