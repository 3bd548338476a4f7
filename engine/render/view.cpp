// The letterboxed rectangle and the renderer's cameras: the default camera
// and the draw-list cameras prepared from the camera on top of the stack.
#include <cmath>

#include "engine/gfx/frame.h"
#include "engine/gfx/state.h"
#include "engine/render/render.h"

ViewSettings g_view_settings;
RenderCamera g_default_camera;
u8 g_default_camera_set = 0;
ViewCameraState g_view_camera;
Letterbox g_letterbox = {{0, 0, 0, 0}, 0, 1};

namespace {

constexpr f32 kDefaultFieldOfView = 0.5497787f;  // 31.5 degrees

f32 back_buffer_aspect() { return gfx_backbuffer_aspect().x; }

ProjectionParams projection(f32 field, f32 aspect, f32 near_distance, f32 far_distance) {
  return ProjectionParams{field, aspect, near_distance, far_distance, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f};
}

}  // namespace

TargetRect rend_letterbox_rect(u32 w, u32 h) {
  const u32 bw = g_back_buffer_target.width > 0 ? g_back_buffer_target.width : 1;
  const u32 bh = g_back_buffer_target.height > 0 ? g_back_buffer_target.height : 1;
  const u64 l = g_letterbox.borders[0];
  const u64 t = g_letterbox.borders[1];
  const u64 r = g_letterbox.borders[2];
  const u64 b = g_letterbox.borders[3];
  // ceil and floor of exact quotients, in integers.
  const u64 x = (w * l + bw - 1) / bw;
  const u64 y = (h * t + bh - 1) / bh;
  const u64 right = r < bw ? w * (bw - r) / bw : 0;
  const u64 bottom = b < bh ? h * (bh - b) / bh : 0;
  TargetRect out;
  out.x = static_cast<i16>(x);
  out.y = static_cast<i16>(y);
  out.width = static_cast<i16>(right > x ? right - x : 0);
  out.height = static_cast<i16>(bottom > y ? bottom - y : 0);
  return out;
}

void rend_camera_setup_default(bool reset) {
  RenderCamera& c = g_default_camera;
  g_default_camera_set = 1;
  const f32 field = reset ? kDefaultFieldOfView : c.params.field;
  c.params = projection(field, back_buffer_aspect(), g_view_settings.default_near, g_view_settings.default_far);
  if (reset) {
    c.kind = kCameraPerspective;
    c.camera = math_mat34_identity();
    gfx_camera_update_matrices(&c);
    gfx_camera_save_applied(&c);
  }
  gfx_camera_update_matrices(&c);
}

void rend_camera_prepare(u32 k, const RenderCamera* v, f32 near_distance, f32 far_distance, f32 fov, f32 zmin,
                         f32 zmax) {
  const RenderCamera* top = gfx_camera_current();
  if (top == nullptr) top = &g_default_camera;
  ProjectionParams p = top->params;
  const Mat34 matrix = v != nullptr ? v->camera : top->camera;
  if (v != nullptr) {
    p.field = fov;
    p.aspect = back_buffer_aspect();
  }
  p.near_distance = near_distance;
  p.far_distance = far_distance;
  RenderCamera* camera = &gfx_get_draw_lists()->cameras[k & 1];
  gfx_camera_set(matrix, camera, p);
  camera->depth_min = zmin;
  camera->depth_max = zmax;
}

// ---- Draw-list cameras on the stack ------------------------------------------------------------------

namespace {

// A perspective or orthographic camera whose window runs right to left.
bool flipped(const RenderCamera* c) {
  return c != nullptr && (c->kind == kCameraOrthographic || c->kind == kCameraPerspective) && gfx_camera_mirrored(c);
}

}  // namespace

void rend_update_cull_flip(bool previous) {
  const bool now = flipped(gfx_camera_current());
  if (now != previous) g_cull_flip = now ? 1 : 0;
}

bool rend_push_draw_camera(u32 k) {
  const bool f = flipped(gfx_camera_current());
  RenderCamera* camera = &gfx_get_draw_lists()->cameras[k & 1];
  if (!gfx_camera_push(camera)) return false;
  const TargetRect rect = gfx_target_top()->rect;
  gfx_target_set_view(rect, Vec4{-1.0f, -1.0f, camera->depth_min, 0.0f}, Vec4{1.0f, 1.0f, camera->depth_max, 0.0f});
  rend_update_cull_flip(f);
  return true;
}

void rend_pop_draw_camera() {
  const bool f = flipped(gfx_camera_current());
  gfx_target_set_view(gfx_target_top()->rect, kStandardViewMin, kStandardViewMax);
  gfx_camera_pop();
  rend_update_cull_flip(f);
}
