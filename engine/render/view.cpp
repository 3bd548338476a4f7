// The letterboxed rectangle and the renderer's cameras: the default camera
// and the draw-list cameras prepared from the camera on top of the stack.
#include <cmath>

#include "engine/core/frame_globals.h"
#include "engine/gfx/frame.h"
#include "engine/gfx/screen.h"
#include "engine/gfx/state.h"
#include "engine/render/render.h"
#include "engine/render/volumes.h"
#include "engine/text/canvas.h"
#include "engine/text/icons.h"
#include "engine/text/text.h"
#include "platform/common/calllog.h"

// Keeps the cameras and the visible rectangle the renderer draws with. Letterbox borders are
// stored in back-buffer pixels and rescaled by rend_letterbox_rect for whatever target asks; the
// bars, the viewport scale and the UI canvas size all come from that one rectangle. A draw-list
// camera is filled by rend_camera_prepare, put on the camera stack by rend_push_draw_camera and
// taken off by rend_pop_draw_camera, with g_cull_flip following whether the current camera is
// mirrored. The per-frame functions run the installed controller and copy the default camera's
// planes into g_light_submissions, where light volumes are culled against them.
ViewSettings g_view_settings;
RenderCamera g_default_camera;
u8 g_default_camera_set = 0;
ViewCameraState g_view_camera;
Letterbox g_letterbox = {{0, 0, 0, 0}, 0, 1};
UiMargins g_ui_margins = {0, 0};

namespace {

constexpr f32 kDefaultFieldOfView = 0.5497787f;  // 31.5 degrees

f32 back_buffer_aspect() { return gfx_backbuffer_aspect().x; }

ProjectionParams projection(f32 field, f32 aspect, f32 near_distance, f32 far_distance) {
  // The values are matched to the members of ProjectionParams by position, so reordering that
  // struct would silently change the projection.
  return ProjectionParams{field, aspect, near_distance, far_distance, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f};
}

}  // namespace

// Scales the borders from back-buffer pixels to a w by h target. Left and top round up, right and
// bottom round down, so a pixel partly under a border counts as border. With a 1280 wide back
// buffer, a 640 wide target and borders of 5 left and right, x is 2.5 rounded up to 3, the right
// edge is 637.5 rounded down to 637, and the width is 634.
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
  // A border as wide as the back buffer or wider gives an edge of 0 instead of an unsigned wrap;
  // the size below then comes out as 0.
  const u64 right = r < bw ? w * (bw - r) / bw : 0;
  const u64 bottom = b < bh ? h * (bh - b) / bh : 0;
  TargetRect out;
  out.x = static_cast<i16>(x);
  out.y = static_cast<i16>(y);
  out.width = static_cast<i16>(right > x ? right - x : 0);
  out.height = static_cast<i16>(bottom > y ? bottom - y : 0);
  return out;
}

// Without reset only the projection is rebuilt: the field of view is kept while the aspect and the
// near and far distances are read afresh, so this picks up a resized back buffer or changed
// settings. With reset the kind, the matrix and the field return to their defaults as well.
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

// Fills one of the two draw-list cameras, chosen by the lowest bit of k, for a later
// rend_push_draw_camera with the same k. With a null v both the matrix and the field come from the
// camera on top of the stack and fov is ignored. With a v the matrix is taken from it and the
// field from fov, but the remaining projection parameters still come from the top camera, not from
// v.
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

// Writes g_cull_flip only when the mirroring differs from `previous`, so callers must sample
// flipped() before they change the stack. Sampled afterwards, the two values would agree and the
// flag would keep its old value.
void rend_update_cull_flip(bool previous) {
  const bool now = flipped(gfx_camera_current());
  if (now != previous) g_cull_flip = now ? 1 : 0;
}

// Needs a target on the target stack, since its rectangle is read without a check. When the push
// fails, the view and the cull flip are left as they were, and the caller must not call
// rend_pop_draw_camera, which pops unconditionally.
bool rend_push_draw_camera(u32 k) {
  const bool f = flipped(gfx_camera_current());
  RenderCamera* camera = &gfx_get_draw_lists()->cameras[k & 1];
  if (!gfx_camera_push(camera)) return false;
  const TargetRect rect = gfx_target_top()->rect;
  // The prepared depth range travels in the z of the two view corners; x and y cover the whole
  // rectangle.
  gfx_target_set_view(rect, Vec4{-1.0f, -1.0f, camera->depth_min, 0.0f}, Vec4{1.0f, 1.0f, camera->depth_max, 0.0f});
  rend_update_cull_flip(f);
  return true;
}

void rend_pop_draw_camera() {
  const bool f = flipped(gfx_camera_current());
  // The view goes back to the standard range, not to whatever was set before the push.
  gfx_target_set_view(gfx_target_top()->rect, kStandardViewMin, kStandardViewMax);
  gfx_camera_pop();
  rend_update_cull_flip(f);
}

// ---- Letterbox, viewport scale and the UI canvas -------------------------------------------------

UiCanvasCache g_ui_canvas_cache;
void* g_camera_controller = nullptr;

namespace {

constexpr f32 kUiAspect = 1.7777778f;
// Tolerance for float rounding, used both when widths are rounded up and when aspects are
// compared.
constexpr f32 kAspectSlack = 1.0f / 65536.0f;

}  // namespace

// Caps each border at half the back buffer less one pixel, so two opposite borders cannot meet. At
// a width of 100 the cap is 49, which leaves at least 2 columns. The canvas is then sized from the
// remaining rectangle, though its aspect is still that of the full back buffer.
void rend_set_letterbox(const u8 borders[4]) {
  const u32 bw = g_back_buffer_target.width;
  const u32 bh = g_back_buffer_target.height;
  const u32 max_x = bw / 2 > 0 ? bw / 2 - 1 : 0;
  const u32 max_y = bh / 2 > 0 ? bh / 2 - 1 : 0;
  for (u32 i = 0; i < 4; ++i) {
    // Even indices are left and right, odd ones top and bottom. The cast below cannot lose bits,
    // because the limit is taken only when it does not exceed the byte given.
    const u32 limit = (i & 1) == 0 ? max_x : max_y;
    g_letterbox.borders[i] = static_cast<u8>(borders[i] < limit ? borders[i] : limit);
  }
  const TargetRect r = rend_letterbox_rect(bw, bh);
  rend_update_ui_canvas(static_cast<u16>(r.width), static_cast<u16>(r.height), back_buffer_aspect());
}

Vec4 rend_viewport_scale(const RenderTarget* target) {
  // A missing or empty target gets the identity scale, which also keeps the divisions below away
  // from zero.
  if (target == nullptr || target->width == 0 || target->height == 0) return Vec4{1.0f, 1.0f, 0.0f, 0.0f};
  const f32 w = target->width;
  const f32 h = target->height;
  const TargetRect r = rend_letterbox_rect(target->width, target->height);
  // Clip x = -1 at the rectangle's left pixel and +1 at its right; y the
  // same from its bottom to its top, with pixel rows running downwards.
  const f32 sx = static_cast<f32>(r.width) / w;
  const f32 sy = static_cast<f32>(r.height) / h;
  // The offset is the rectangle's centre in clip space. For a 720 high target with a top border of
  // 90 rows, sy is 630 / 720 = 0.875 and oy is -(180 + 630 - 720) / 720 = -0.125, so clip y runs
  // from -1 to 0.75.
  const f32 ox = (2.0f * r.x + r.width - w) / w;
  const f32 oy = -(2.0f * r.y + r.height - h) / h;
  return Vec4{sx, sy, ox, oy};
}

// Both results round up, less a small slack, so that a product such as 16.00001 gives 16 and not
// 17. For x = 9 the results are 16 and 9.
void rend_aspect_widths(u32* wide, u32* square, f32 x) {
  *wide = static_cast<u32>(std::ceil(x * kUiAspect - kAspectSlack));
  *square = static_cast<u32>(std::ceil(x - kAspectSlack));
}

void rend_draw_letterbox_bars(u32 colour) {
  plat::calllog_record("rend_draw_letterbox_bars");
  const RenderTargetEntry* top = gfx_target_top();
  const RenderTarget* t = top->colour_count > 0 ? top->colour[0] : nullptr;
  // Nothing is drawn without a first colour target or while bar_flag is 0.
  if (t == nullptr || g_letterbox.bar_flag == 0) return;
  const u16 w = t->width;
  const u16 h = t->height;
  const TargetRect r = rend_letterbox_rect(w, h);
  const u16 left = static_cast<u16>(r.x);
  const u16 top_bar = static_cast<u16>(r.y);
  const u16 right = static_cast<u16>(w - (r.x + r.width));
  const u16 bottom = static_cast<u16>(h - (r.y + r.height));
  if ((left | top_bar | right | bottom) == 0) return;
  // The bars lie outside the letterboxed rectangle, so the view is widened to the whole target
  // first. It stays that way on return.
  gfx_target_set_view(TargetRect{0, 0, static_cast<i16>(w), static_cast<i16>(h)}, kStandardViewMin, kStandardViewMax);
  gfx_apply_target_state();
  // Red is in the lowest byte and alpha in the highest: 0xFF000000 is opaque black.
  gfx_set_flat_colour_shader(Vec4{(colour & 0xFF) / 255.0f, ((colour >> 8) & 0xFF) / 255.0f,
                                  ((colour >> 16) & 0xFF) / 255.0f, ((colour >> 24) & 0xFF) / 255.0f});
  // Each row is x, y, width, height. Side bars take the full height and the other two the full
  // width, so the corners are covered twice.
  const u16 bars[4][4] = {{0, 0, left, h},
                          {static_cast<u16>(w - right), 0, right, h},
                          {0, 0, w, top_bar},
                          {0, static_cast<u16>(h - bottom), w, bottom}};
  for (const auto& bar : bars) {
    if (bar[2] != 0 && bar[3] != 0) gfx_draw_quad_corners(bar);
  }
}

// Sets the canvas up again only if the size, the margins or the aspect changed. The margins come
// from g_ui_margins, so a change there takes effect at the next call. The aspect is compared with
// the one last set up, so small drifts add up until they pass the slack.
void rend_update_ui_canvas(u16 width, u16 height, f32 aspect) {
  UiCanvasCache& c = g_ui_canvas_cache;
  if (width == c.width && height == c.height && c.margin_x == g_ui_margins.x && c.margin_y == g_ui_margins.y &&
      math_near_equal(aspect, c.aspect, kAspectSlack)) {
    return;
  }
  ui_canvas_setup(height, g_ui_margins.y, width, g_ui_margins.x, aspect);
  c.width = width;
  c.height = height;
  c.margin_x = g_ui_margins.x;
  c.margin_y = g_ui_margins.y;
  c.aspect = aspect;
}

void rend_update_viewport_aspect() {
  plat::calllog_record("rend_update_viewport_aspect");
  const TargetRect r = rend_letterbox_rect(g_back_buffer_target.width, g_back_buffer_target.height);
  rend_update_ui_canvas(static_cast<u16>(r.width), static_cast<u16>(r.height), back_buffer_aspect());
}

void rend_ui_init() {
  plat::calllog_record("rend_ui_init");
  text_tables_init();
  ui_canvas_setup(720, g_ui_margins.y, 1280, g_ui_margins.x, kUiAspect);
  text_font_pass_register();
  text_cache_init();
  const u32 sizes[3] = {3, 16, 32};
  text_pools_init(sizes);
  text_cache_reset();
  text_pools_reset();
  text_glyph_cache_seed();
  // The 1280 by 720 canvas above was set up without going through the cache, so the cache goes
  // back to its initial values instead of claiming that size.
  g_ui_canvas_cache = UiCanvasCache{};
}

// ---- The view camera and the controller ----------------------------------------------------------

void rend_camera_set_view(const Mat34& m, f32 fov) {
  ViewCameraState& v = g_view_camera;
  v.set = 1;
  v.camera.kind = kCameraPerspective;
  v.camera.camera = m;
  const f32 aspect = back_buffer_aspect();
  v.camera.params = projection(fov, aspect, g_view_settings.near_near, g_view_settings.near_far);
  gfx_camera_update_matrices(&v.camera);
  gfx_camera_save_applied(&v.camera);
  v.enabled = 1;
  // The tangents are stored so that rend_camera_frame_update can follow a changed aspect with one
  // multiplication. At 31.5 degrees the half-angle tangent is about 0.282, and at 16:9 the second
  // value is about 0.501.
  v.tan_half_fov = std::tan(fov * 0.5f);
  v.tan_half_fov_aspect = v.tan_half_fov * aspect;
}

void rend_camera_reset_default() {
  plat::calllog_record("rend_camera_reset_default");
  rend_camera_set_view(math_mat34_identity(), kDefaultFieldOfView);
  // Must follow the call above, which sets `enabled` to 1. `set` stays 1.
  g_view_camera.enabled = 0;
}

void** rend_camera_controller_slot() { return &g_camera_controller; }

void rend_camera_frame_update() {
  plat::calllog_record("rend_camera_frame_update");
  const bool before = g_frame.frame_counter != 0;
  // When the frame counter is not 0 the default camera is saved before the controller runs, so
  // changes the controller makes to it come after the save. At counter 0 the save waits until
  // after the controller, so it already includes them.
  if (before) gfx_camera_save_applied(&g_default_camera);
  if (g_camera_controller != nullptr) {
    // The object's first word is its per-frame operation.
    CameraControllerFn fn = *static_cast<CameraControllerFn*>(g_camera_controller);
    // The object is passed to its own function, much like a virtual call. A null slot or a null
    // first word skips the call.
    if (fn != nullptr) fn(g_camera_controller);
  }
  if (!before) gfx_camera_save_applied(&g_default_camera);
  g_view_camera.tan_half_fov_aspect = g_view_camera.tan_half_fov * back_buffer_aspect();
}

// Volumes submitted after this call are culled against the planes copied here, so the default
// camera's matrices must be up to date first. The module pass runs last and therefore sees the new
// values.
void rend_view_state_update() {
  plat::calllog_record("rend_view_state_update");
  ViewSettings& v = g_view_settings;
  v.view_offset[0] = v.view_offset[1] = v.view_offset[2] = 0.0f;
  v.view_scale = 1.0f;
  g_light_submissions.view_row = g_default_camera.view_projection.r[3];
  g_light_submissions.planes = g_default_camera.planes;
  core_modules_pass_v5();
}
