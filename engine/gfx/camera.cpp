// Render cameras, projections, planes, corners and the camera stack.
#include "engine/gfx/camera.h"

#include <cmath>

#include "engine/core/math/elem.h"

CameraStack g_camera_stack;
u8 g_cull_flip;

namespace {

Mat44 transpose(const Mat44& m) {
  Mat44 t;
  t.r[0] = Vec4{m.r[0].x, m.r[1].x, m.r[2].x, m.r[3].x};
  t.r[1] = Vec4{m.r[0].y, m.r[1].y, m.r[2].y, m.r[3].y};
  t.r[2] = Vec4{m.r[0].z, m.r[1].z, m.r[2].z, m.r[3].z};
  t.r[3] = Vec4{m.r[0].w, m.r[1].w, m.r[2].w, m.r[3].w};
  return t;
}

Vec4 add(Vec4 a, Vec4 b) { return Vec4{a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
Vec4 sub(Vec4 a, Vec4 b) { return Vec4{a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
Vec4 scale(Vec4 a, f32 s) { return Vec4{a.x * s, a.y * s, a.z * s, a.w * s}; }
f32 dot3(Vec4 a, Vec4 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec4 cross3(Vec4 a, Vec4 b) { return Vec4{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f}; }

Vec4 window_of(const ProjectionParams& p) { return Vec4{p.window_x0, p.window_y0, p.window_x1, p.window_y1}; }
Vec4 offset_of(const ProjectionParams& p) { return Vec4{p.offset_x, p.offset_y, 0.0f, 0.0f}; }

// Any kind other than orthographic gets the perspective builder.
Mat44 projection_for(u32 kind, const ProjectionParams& p) {
  return kind == kCameraOrthographic ? gfx_projection_orthographic(p) : gfx_projection_perspective(p);
}

// A swapped window has a negative width, which flips the sign of the x scale in window_terms;
// swapping twice restores it.
void swap_window_x(ProjectionParams* p) {
  const f32 x0 = p->window_x0;
  p->window_x0 = p->window_x1;
  p->window_x1 = x0;
}

// The point where three planes meet.
Vec4 corner(Vec4 u, Vec4 v, Vec4 w) {
  // Each plane is a·p + d = 0 and need not be normalised. For x = 1, y = 2, z = 3, given as (1, 0,
  // 0, -1), (0, 1, 0, -2), (0, 0, 1, -3), the weighted sum is (-1, -2, -3) and the determinant 1,
  // so the result is (1, 2, 3). Planes that do not meet in a single point have determinant 0 and
  // give no finite corner.
  const Vec4 vw = cross3(v, w);
  const Vec4 wu = cross3(w, u);
  const Vec4 uv = cross3(u, v);
  const f32 inv = 1.0f / dot3(u, vw);
  Vec4 p = add(add(scale(vw, u.w), scale(wu, v.w)), scale(uv, w.w));
  p = scale(p, -inv);
  p.w = 0.0f;
  return p;
}

// The order in which gfx_frustum_from_matrix fills the planes and the corner functions index them.
enum { kLeft, kRight, kBottom, kTop, kNear, kFar };

// The x and y terms shared by both builders.
struct WindowTerms {
  f32 x;
  f32 y;
  f32 c0;
  f32 c1;
};

// t is the tangent of the half angle for perspective, the half height for orthographic. The full
// window is -1 to 1: with t = 1 and aspect 2, x is 2 / (2 * 2) = 0.5 and c0 is just the offset.
// The window 0 to 1 doubles x to 1 and shifts c0 by -1. Width and height must not be zero.
WindowTerms window_terms(f32 t, f32 aspect, Vec4 window, Vec4 offset) {
  const f32 wx = window.z - window.x;
  const f32 wy = window.w - window.y;
  return WindowTerms{2.0f / (wx * aspect * t), 2.0f / (wy * t), offset.x - (window.z + window.x) / wx,
                     offset.y - (window.w + window.y) / wy};
}

}  // namespace

// ---- Builders -----------------------------------------------------------------------------------

Mat44 gfx_perspective_matrix(f32 t, f32 aspect, f32 n, f32 f, Vec4 window, f32 s, Vec4 offset) {
  // Clip w is view z, so the window shift sits in the z column and survives the divide. With n =
  // 1, f = 5, s = 1, q is 1.25: z = 1 gives depth 0 and z = 5 gives (6.25 - 1.25) / 5 = 1. n and f
  // must differ.
  const WindowTerms w = window_terms(t, aspect, window, offset);
  const f32 q = s * f / (f - n);
  Mat44 m;
  m.r[0] = Vec4{-w.x, 0.0f, w.c0, 0.0f};
  m.r[1] = Vec4{0.0f, w.y, w.c1, 0.0f};
  m.r[2] = Vec4{0.0f, 0.0f, q, -n * q};
  m.r[3] = Vec4{0.0f, 0.0f, 1.0f, 0.0f};
  return m;
}

// Clip w stays 1, so the shift sits in the last column and depth is linear: with n = 1, f = 5, s =
// 1, e is 0.25 and z = 3 gives 0.75 - 0.25 = 0.5.
Mat44 gfx_orthographic_matrix(f32 t, f32 aspect, f32 n, f32 f, Vec4 window, f32 s, Vec4 offset) {
  const WindowTerms w = window_terms(t, aspect, window, offset);
  const f32 e = s / (f - n);
  Mat44 m;
  m.r[0] = Vec4{-w.x, 0.0f, 0.0f, w.c0};
  m.r[1] = Vec4{0.0f, w.y, 0.0f, w.c1};
  m.r[2] = Vec4{0.0f, 0.0f, e, -n * e};
  m.r[3] = Vec4{0.0f, 0.0f, 0.0f, 1.0f};
  return m;
}

Mat44 gfx_projection_perspective(const ProjectionParams& p) {
  // The builder wants the tangent of half the angle; one lane of the result is enough.
  const f32 t = math_tan4_fast(math_vec4_splat(p.field * 0.5f)).x;
  return gfx_perspective_matrix(t, p.aspect, p.near_distance, p.far_distance, window_of(p), p.depth_scale,
                                offset_of(p));
}

Mat44 gfx_projection_orthographic(const ProjectionParams& p) {
  return gfx_orthographic_matrix(p.field, p.aspect, p.near_distance, p.far_distance, window_of(p), p.depth_scale,
                                 offset_of(p));
}

// ---- Planes and corners ----------------------------------------------------------------------------

void gfx_frustum_from_matrix(const Mat44& transposed, FrustumPlanes* out) {
  // The input is turned back to get at the clip rows. A point is inside when -w <= x <= w, -w <= y
  // <= w and 0 <= z <= w, and each plane is one of those inequalities written as a row, a sum or a
  // difference of rows.
  const Mat44 clip = transpose(transposed);
  const Vec4 r0 = clip.r[0];
  const Vec4 r1 = clip.r[1];
  const Vec4 r2 = clip.r[2];
  const Vec4 r3 = clip.r[3];
  Vec4 p[6] = {add(r3, r0), sub(r3, r0), add(r3, r1), sub(r3, r1), r2, sub(r3, r2)};
  // Scaling d together with the normal makes the plane's value at a point a true distance.
  for (Vec4& plane : p) plane = scale(plane, 1.0f / std::sqrt(dot3(plane, plane)));
  for (int i = 0; i < 6; ++i) out->planes[i] = p[i];
  // Stored lane by lane, so four-lane arithmetic can test one point against the four sides at
  // once.
  out->sides[0] = Vec4{-p[kLeft].x, -p[kRight].x, -p[kBottom].x, -p[kTop].x};
  out->sides[1] = Vec4{-p[kLeft].y, -p[kRight].y, -p[kBottom].y, -p[kTop].y};
  out->sides[2] = Vec4{-p[kLeft].z, -p[kRight].z, -p[kBottom].z, -p[kTop].z};
  out->sides[3] = Vec4{-p[kLeft].w, -p[kRight].w, -p[kBottom].w, -p[kTop].w};
  const Vec4 n = scale(p[kNear], -1.0f);
  const Vec4 f = scale(p[kFar], -1.0f);
  out->near_far[0] = Vec4{n.x, f.x, n.y, f.y};
  out->near_far[1] = Vec4{n.y, f.y, n.x, f.x};
  out->near_far[2] = Vec4{n.z, f.z, n.w, f.w};
  out->near_far[3] = Vec4{n.w, f.w, n.z, f.z};
}

void gfx_frustum_corners(const Vec4 planes[6], Vec4 out[8]) {
  for (int i = 0; i < 8; ++i) {
    const Vec4 side = planes[(i & 1) != 0 ? kRight : kLeft];
    const Vec4 vertical = planes[(i & 2) != 0 ? kBottom : kTop];
    const Vec4 depth = planes[(i & 4) != 0 ? kFar : kNear];
    out[i] = corner(side, vertical, depth);
  }
}

// No two of these corners share an edge, and each of the six planes holds two of them.
void gfx_frustum_corners_split(const Vec4 planes[6], Vec4 out[4]) {
  out[0] = corner(planes[kLeft], planes[kTop], planes[kNear]);
  out[1] = corner(planes[kRight], planes[kBottom], planes[kNear]);
  out[2] = corner(planes[kRight], planes[kTop], planes[kFar]);
  out[3] = corner(planes[kLeft], planes[kBottom], planes[kFar]);
}

// x and y take the box to -0.5 to 0.5, with y flipped; z goes the other way, taking 0 to 1 onto
// the box's depth range. For x from 2 to 6, x = 2 gives 0.5 - 1 = -0.5 and x = 6 gives 1.5 - 1 =
// 0.5. The x and y extents must not be zero.
void gfx_box_matrix(Vec4 m, Vec4 big, Mat34* out) {
  const f32 dx = big.x - m.x;
  const f32 dy = big.y - m.y;
  const f32 dz = big.z - m.z;
  out->r[0] = Vec4{1.0f / dx, 0.0f, 0.0f, -0.5f - m.x / dx};
  out->r[1] = Vec4{0.0f, -1.0f / dy, 0.0f, -0.5f + big.y / dy};
  out->r[2] = Vec4{0.0f, 0.0f, dz, m.z};
}

// ---- Cameras ---------------------------------------------------------------------------------------

void gfx_camera_update_matrices(RenderCamera* c) {
  // Each step reads results of earlier ones, so the order is fixed. Needs kind, camera and params
  // set; the applied fields are left alone.
  c->view = math_mat34_invert_ortho(c->camera);
  c->projection = projection_for(c->kind, c->params);
  c->view_projection = math_mat44_mul_mat34(c->projection, c->view);
  c->view_projection_transposed = transpose(c->view_projection);
  gfx_frustum_from_matrix(c->view_projection_transposed, &c->planes);
}

// The applied fields are copies, which a later gfx_camera_update_matrices does not refresh.
RenderCamera* gfx_camera_save_applied(RenderCamera* c) {
  c->applied_camera = c->camera;
  c->applied_projection = c->projection;
  c->applied_view_projection = c->view_projection;
  c->applied_params = c->params;
  return c;
}

RenderCamera* gfx_camera_set(const Mat34& m, RenderCamera* c, const ProjectionParams& params) {
  c->kind = kCameraPerspective;
  c->camera = m;
  c->params = params;
  gfx_camera_update_matrices(c);
  return gfx_camera_save_applied(c);
}

// Mirrors both the camera's own window and the applied one; a second call undoes it.
void gfx_camera_mirror(RenderCamera* c) {
  swap_window_x(&c->params);
  gfx_camera_update_matrices(c);
  gfx_camera_mirror_applied(c);
}

void gfx_camera_mirror_applied(RenderCamera* c) {
  swap_window_x(&c->applied_params);
  c->applied_projection = projection_for(c->kind, c->applied_params);
  gfx_camera_applied_view_projection(c);
}

// Reads the applied camera and projection, so callers store both first.
void gfx_camera_applied_view_projection(RenderCamera* c) {
  c->applied_view_projection = math_mat44_mul_mat34(c->applied_projection, math_mat34_invert_ortho(c->applied_camera));
}

// Builds a perspective projection whatever kind says and leaves kind alone.
// gfx_camera_mirror_applied rebuilds by kind, so the two must agree by then.
void gfx_camera_set_applied(RenderCamera* c, const Mat34& applied_camera, const ProjectionParams& applied) {
  c->applied_camera = applied_camera;
  c->applied_projection = gfx_projection_perspective(applied);
  gfx_camera_applied_view_projection(c);
  c->applied_params = applied;
}

void gfx_camera_set_applied_ortho(RenderCamera* c, const Mat34& applied_camera, const ProjectionParams& applied) {
  c->applied_camera = applied_camera;
  c->applied_projection = gfx_projection_orthographic(applied);
  gfx_camera_applied_view_projection(c);
  c->applied_params = applied;
}

void gfx_camera_set_persp_with_applied(const Mat34& m, RenderCamera* c, const ProjectionParams& params,
                                       const Mat34& applied_camera, const ProjectionParams& applied) {
  // Kind has to be set before gfx_camera_update_matrices, which picks the projection by it.
  c->kind = kCameraPerspective;
  c->camera = m;
  c->params = params;
  gfx_camera_set_applied(c, applied_camera, applied);
  gfx_camera_update_matrices(c);
}

void gfx_camera_set_ortho_with_applied(const Mat34& m, RenderCamera* c, const ProjectionParams& params,
                                       const Mat34& applied_camera, const ProjectionParams& applied) {
  c->kind = kCameraOrthographic;
  c->camera = m;
  c->params = params;
  gfx_camera_set_applied_ortho(c, applied_camera, applied);
  gfx_camera_update_matrices(c);
}

void gfx_camera_set_depth_range(const RenderCamera* source, RenderCamera* target, f32 n, f32 f) {
  if (source->kind != kCameraPerspective && source->kind != kCameraOrthographic) return;
  // Copies first: source and target may be the same camera.
  const Mat34 m = source->camera;
  const Mat34 am = source->applied_camera;
  ProjectionParams p = source->params;
  ProjectionParams ap = source->applied_params;
  // Both parameter sets get the new range; the rest, a mirrored window included, carries over from
  // the source.
  p.near_distance = ap.near_distance = n;
  p.far_distance = ap.far_distance = f;
  if (source->kind == kCameraPerspective) {
    gfx_camera_set_persp_with_applied(m, target, p, am, ap);
  } else {
    gfx_camera_set_ortho_with_applied(m, target, p, am, ap);
  }
}

// Looks at the camera's own window, so gfx_camera_mirror_applied alone does not change the answer.
bool gfx_camera_mirrored(const RenderCamera* c) { return c->params.window_x1 < c->params.window_x0; }

// ---- Stack ----------------------------------------------------------------------------------------

void gfx_camera_stack_begin(RenderCamera* camera) {
  // Entries count from 1, so a top of 0 can mean that no frame is open.
  g_camera_stack.entries[1] = camera;
  g_camera_stack.top = 1;
}

void gfx_camera_stack_end() { g_camera_stack.top = 0; }

bool gfx_camera_push(RenderCamera* camera) {
  CameraStack& s = g_camera_stack;
  // While a frame is open top runs from 1 to 16, so the last push that fits lands in entry 16.
  // After a refused push the caller must not pop, or it would take off an earlier camera.
  if (s.top == 0 || s.top >= kCameraStackDepth || camera == nullptr) return false;
  s.entries[s.top + 1] = camera;
  ++s.top;
  return true;
}

bool gfx_camera_pop() {
  CameraStack& s = g_camera_stack;
  if (s.top <= 1) return false;
  --s.top;
  return true;
}

RenderCamera* gfx_camera_current() {
  const CameraStack& s = g_camera_stack;
  return s.top == 0 ? nullptr : s.entries[s.top];
}

RenderCamera* gfx_camera_frame() {
  const CameraStack& s = g_camera_stack;
  return s.top == 0 ? nullptr : s.entries[1];
}

// Pushing, popping and mirroring do not update the flag, so it has to be called after them and
// before drawing. With no camera the flag is 0.
void gfx_cull_flip_follow_top() {
  const RenderCamera* c = gfx_camera_current();
  g_cull_flip = c != nullptr && gfx_camera_mirrored(c) ? 1 : 0;
}
