/*
 * Turns one frame's mouse input into a canvas position and two world rays, then calls back the
 * single registered target they meet. Targets gather in three fixed lists between updates; the
 * update samples the host, builds the rays, dispatches and empties the lists, so whatever is to be
 * picked has to be registered before it runs. Position, rays and button edges stay in shared
 * globals, which the dispatch and the later cursor drawing read. The cursor also needs the sheet
 * that the init step fetches, so the host table must be set before that.
 */
#include "engine/ui/ui_pointer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/anim/collision.h"
#include "engine/text/canvas.h"
#include "engine/ui/ui_model.h"
#include "platform/common/calllog.h"

UiPickRectList g_ui_pick_rects = {};
UiPointerState g_ui_pointer = {};
UiPointer g_ui_pointer_state = {};
UiPointerCounts g_ui_pointer_counts = {};

namespace {

// The lists' room: static, carved in the order scene, UI, rectangles.
UiPickBox g_pointer_scene_boxes[kUiPickSceneBoxes];
UiPickBox g_pointer_ui_boxes[kUiPickUiBoxes];
const UiPointerHostOps* g_pointer_host = nullptr;

// The cursor's element: seeded with a fixed word, its clock held 100 s past
// its start so the opening is always complete.
constexpr u32 kPointerCursorSeed = 0xC0A5E001u;
constexpr f64 kPointerCursorOffset = 100.0;
constexpr f32 kPointerCursorDepth = 10.0f;
constexpr f32 kPointerCursorScale = 0.5f;
constexpr u32 kPointerCursorFlags = 0x134010u;

f32 pointer_dot3(Vec4 a, Vec4 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Divides by w to undo the perspective. A w of zero is replaced by 1, so the result stays
// undivided instead of becoming infinite.
Vec4 pointer_unproject(const Mat44& inverse, f32 x, f32 y, f32 z) {
  const Vec4 p = math_mat44_transform_point(inverse, Vec4{x, y, z, 1.0f});
  const f32 w = p.w != 0.0f ? p.w : 1.0f;
  return Vec4{p.x / w, p.y / w, p.z / w, 1.0f};
}

// The ray in the box's local space (the transform's axes are orthonormal).
void pointer_ray_local(const Mat34& box, const UiRay& ray, Vec4* origin, Vec4* direction) {
  // The rigid inverse holds only for unit, perpendicular axes. It also keeps lengths, so the ray's
  // length and the distances along it mean the same in local space; a box's size therefore belongs
  // in its half-extents, never in a scaled transform.
  const Mat34 inv = math_mat34_invert_ortho(box);
  *origin = math_mat34_transform_point(inv, ray.origin);
  *direction = math_mat34_transform_vector(inv, ray.direction);
}

bool pointer_rect_contains(const UiRect& r, f32 x, f32 y) {
  f32 x0 = 0.0f;
  f32 y0 = 0.0f;
  f32 x1 = 0.0f;
  f32 y1 = 0.0f;
  // Both corners are brought to anchor code 1, the space of the pointer's position. The edges
  // count as inside, so on an edge shared by two rectangles both match and the earlier registered
  // one wins.
  ui_rect_resolve(1, &x0, &y0, &x1, &y1, r.x0, r.y0, r.code0, r.x1, r.y1, r.code1, 1);
  return x >= x0 && x <= x1 && y >= y0 && y <= y1;
}

// The last box of the list the ray meets (no depth order).
const UiPickBox* pointer_list_hit(const UiPickBoxList& list, const UiRay& ray, UiPickHit* hit) {
  const UiPickBox* target = nullptr;
  for (u32 i = 0; i < list.count; ++i) {
    UiPickHit h{};
    if (ui_pick_ray_box(list.entries[i], ray, &h)) {
      // Each later hit overwrites the earlier one together with its hit record, so where boxes
      // overlap the order of registration decides, not the distance.
      target = &list.entries[i];
      *hit = h;
    }
  }
  return target;
}

// Tries rectangles first, in registration order, then the UI boxes, then the scene boxes. It reads
// the position, rays and button flags that the update has just stored.
void pointer_dispatch() {
  UiPointer& p = g_ui_pointer_state;
  const f32 x = g_ui_pointer.x;
  const f32 y = g_ui_pointer.y;
  for (u32 i = 0; i < g_ui_pick_rects.count; ++i) {
    const UiPickRect& r = g_ui_pick_rects.entries[i];
    if (!pointer_rect_contains(r.rect, x, y)) continue;
    ++g_ui_pointer_counts.hovers;
    if (r.callbacks.hover != nullptr) r.callbacks.hover(r.callbacks.user, r.callbacks.id, r.rect, p.moved != 0);
    if (p.clicked != 0) {
      ++g_ui_pointer_counts.clicks;
      if (r.callbacks.click != nullptr) r.callbacks.click(r.callbacks.user, r.callbacks.id);
    }
    // The first rectangle under the pointer ends the dispatch even if its callbacks are empty, so
    // it shields later rectangles and all boxes behind it.
    return;
  }
  UiPickHit hit{};
  const UiPickBox* box = pointer_list_hit(g_ui_pick_ui, p.ui_ray, &hit);
  if (box == nullptr) box = pointer_list_hit(g_ui_pick_scene, p.scene_ray, &hit);
  if (box == nullptr) return;
  // A copy: a callback may register new targets.
  const UiPickBoxCallbacks c = box->callbacks;
  ++g_ui_pointer_counts.hovers;
  if (c.hover != nullptr) c.hover(c.user, p.moved != 0);
  // The held flag is also set on the frame of the press, so that frame calls hover, drag and click
  // in this order.
  if (p.held != 0) {
    ++g_ui_pointer_counts.drags;
    if (c.drag != nullptr) c.drag(c.user, c.id, hit);
  }
  if (p.clicked != 0) {
    ++g_ui_pointer_counts.clicks;
    if (c.click != nullptr) c.click(c.user, c.id, hit);
  }
}

// Only the counts are cleared; old entries stay in place until overwritten, and the tally of
// refused rectangles lives on.
void pointer_lists_empty() {
  g_ui_pick_scene.count = 0;
  g_ui_pick_ui.count = 0;
  g_ui_pick_rects.count = 0;
}

}  // namespace

UiPickBoxList g_ui_pick_scene = {g_pointer_scene_boxes, 0, kUiPickSceneBoxes};
UiPickBoxList g_ui_pick_ui = {g_pointer_ui_boxes, 0, kUiPickUiBoxes};

i32 ui_pick_rect_add(const UiRect& rect, const UiPickCallbacks& callbacks) {
  UiPickRectList& l = g_ui_pick_rects;
  if (l.count >= kUiPickRects) {
    ++l.refused;
    ++g_ui_pointer_counts.dropped;
    return -1;
  }
  ++g_ui_pointer_counts.rectangles;
  l.entries[l.count] = UiPickRect{callbacks, rect};
  // The index is taken before the count grows: the first rectangle gives 0, the second 9, the
  // fiftieth 441.
  return static_cast<i32>(l.count++ * 9);
}

UiPickBox* ui_pick_add(const UiPickBoxCallbacks& callbacks, UiPickBoxList* list, Vec4 half, const Mat34& transform) {
  if (list == nullptr || list->entries == nullptr || list->count >= list->capacity) {
    ++g_ui_pointer_counts.dropped;
    return nullptr;
  }
  ++g_ui_pointer_counts.boxes;
  UiPickBox* b = &list->entries[list->count++];
  *b = UiPickBox{callbacks, transform, half};
  // Points into the list's own storage, so it stands for this box only until the next update
  // empties the list.
  return b;
}

bool ui_pick_ray_box(const UiPickBox& box, const UiRay& ray, UiPickHit* hit) {
  Vec4 o{};
  Vec4 d{};
  pointer_ray_local(box.transform, ray, &o, &d);
  f32 entry = 0.0f;
  f32 exit = 0.0f;
  if (!coll_ray_box_slab(Vec4{0, 0, 0, 0}, box.half, o, d, 0.0f, &entry, &exit, ray.length)) return false;
  // The direction has unit length, so the entry distance scales it directly to the point where the
  // ray enters the box.
  const Vec4 local{o.x + entry * d.x, o.y + entry * d.y, o.z + entry * d.z, 1.0f};
  // With a half-extent of 2, a local x of 1 gives 0.5. An axis with no extent gives 0 rather than
  // a division by zero.
  hit->local = Vec4{box.half.x != 0.0f ? local.x / box.half.x : 0.0f, box.half.y != 0.0f ? local.y / box.half.y : 0.0f,
                    box.half.z != 0.0f ? local.z / box.half.z : 0.0f, 0.0f};
  hit->world = math_mat34_transform_point(box.transform, local);
  return true;
}

bool ui_pick_ray_plane(const Mat34& box, const UiRay& ray, Vec4* out) {
  Vec4 o{};
  Vec4 d{};
  pointer_ray_local(box, ray, &o, &d);
  // A ray along the plane never crosses it.
  if (d.z == 0.0f) return false;
  // Solves z = 0 along the line: for o.z = 4 and d.z = -0.5, k is -8 and the z below is 4 - 8 *
  // 0.5 = 0. The ray's length isn't tested, and the point may lie behind the origin.
  const f32 k = o.z / d.z;
  *out = Vec4{o.x - k * d.x, o.y - k * d.y, o.z - k * d.z, 1.0f};
  return true;
}

UiRay ui_pointer_ray(const Mat44& view_projection, f32 x, f32 y) {
  Mat44 inv{};
  math_mat44_inverse(&inv, view_projection);
  const Vec4 a = pointer_unproject(inv, x, y, 0.0f);
  const Vec4 b = pointer_unproject(inv, x, y, 1.0f);
  const Vec4 d{b.x - a.x, b.y - a.y, b.z - a.z, 0.0f};
  const f32 len = std::sqrt(pointer_dot3(d, d));
  // The negated test also catches NaN, as a matrix without a usable inverse can produce. The
  // fallback has length 0 and a fixed direction, so nothing divides by a bad length.
  if (!(len > 0.0f) || !std::isfinite(len)) return UiRay{a, Vec4{0, 0, 1, 0}, 0.0f};
  return UiRay{a, Vec4{d.x / len, d.y / len, d.z / len, 0.0f}, len};
}

void ui_pointer_host_set(const UiPointerHostOps* ops) { g_pointer_host = ops; }

void ui_pointer_init() {
  plat::calllog_record("ui_pointer_init");
  pointer_lists_empty();
  UiPointer& p = g_ui_pointer_state;
  p.sheet = g_pointer_host != nullptr && g_pointer_host->icon_sheet != nullptr
                ? g_pointer_host->icon_sheet(kUiCursorSheetKey)
                : nullptr;
  p.cursor = UiElementState{};
  p.cursor.identity = kPointerCursorSeed;
  p.cursor.start = 0.0;
  p.cursor.clock = kPointerCursorOffset;
}

void ui_pointer_update() {
  plat::calllog_record("ui_pointer_update");
  UiPointer& p = g_ui_pointer_state;
  ++g_ui_pointer_counts.updates;
  UiPointerInput in{};
  // Stands when there is no host or its callback leaves the size alone.
  in.width = 1280;
  in.height = 720;
  if (g_pointer_host != nullptr && g_pointer_host->input != nullptr) g_pointer_host->input(&in);
  // 1. Visibility.
  p.visible = in.in_use;
  if (p.hide_countdown != 0) {
    --p.hide_countdown;
    p.visible = 0;
    ++g_ui_pointer_counts.hidden;
  }
  // 2. Normalised position, x right and y up.
  const f32 w = in.width != 0 ? static_cast<f32>(in.width) : 1.0f;
  const f32 h = in.height != 0 ? static_cast<f32>(in.height) : 1.0f;
  // Clamping first keeps a mouse outside the window on its edge. At 1280 x 720, pixel (320, 180)
  // gives 0.25 on both axes, hence nx = -0.5 and ny = 0.5.
  const f32 nx = std::clamp(static_cast<f32>(in.x) / w, 0.0f, 1.0f) * 2.0f - 1.0f;
  const f32 ny = std::clamp(static_cast<f32>(in.y) / h, 0.0f, 1.0f) * -2.0f + 1.0f;
  p.ndc = Vec4{nx, ny, 0.0f, 0.0f};
  // 3. The canvas position, code 1 (the full canvas from its top-left).
  const UiCanvas& c = g_ui_canvas;
  g_ui_pointer.x = (nx - c.ndc_anchor_x[1]) * c.from_ndc[kUiSpaceCanvas][kUiAxisX];
  g_ui_pointer.y = (ny - c.ndc_anchor_y[1]) * c.from_ndc[kUiSpaceCanvas][kUiAxisY];
  g_ui_pointer.valid = 1;
  g_ui_pointer.buttons = static_cast<u8>(in.buttons);
  g_ui_pointer.wheel = in.wheel;
  // 4. The rays.
  if (g_pointer_host != nullptr && g_pointer_host->cameras != nullptr) {
    Mat44 scene{};
    Mat44 ui{};
    g_pointer_host->cameras(&scene, &ui, &p.ui_camera);
    p.scene_ray = ui_pointer_ray(scene, nx, ny);
    p.ui_ray = ui_pointer_ray(ui, nx, ny);
  } else {
    p.scene_ray = UiRay{};
    p.ui_ray = UiRay{};
  }
  // 5. The cursor element, always fully shown.
  const f32 dt = g_pointer_host != nullptr && g_pointer_host->frame_time != nullptr ? g_pointer_host->frame_time()
                                                                                       : 1.0f / 60.0f;
  // The clock passed is the fixed offset plus one frame's time, not a running sum, so the element
  // never ages past its opened state.
  ui_element_transition(kPointerCursorOffset + dt, 0.0, &p.cursor, kUiElementPlain);
  // 6. Dispatch: the first button's down edge clicks; moving counts x only.
  p.clicked = (in.buttons & 1u) != 0 && (in.previous_buttons & 1u) == 0 ? 1 : 0;
  p.held = (in.buttons & 1u) != 0 ? 1 : 0;
  p.moved = in.x != in.previous_x ? 1 : 0;
  p.last_x = in.x;
  // Must follow the flags and rays set above and precede the emptying. A target that a callback
  // registers here is cleared right after, without being tested.
  pointer_dispatch();
  // 7.
  pointer_lists_empty();
}

bool ui_pointer_shown() { return g_ui_pointer_state.visible != 0; }

void ui_pointer_hide(u8 frames) {
  UiPointer& p = g_ui_pointer_state;
  // The longer request wins, so a screen asking for 1 can't cut short another's 5.
  if (frames > p.hide_countdown) p.hide_countdown = frames;
}

void ui_pointer_draw() {
  plat::calllog_record("ui_pointer_draw");
  const UiPointer& p = g_ui_pointer_state;
  if (p.sheet == nullptr) return;
  const Mat34& cam = p.ui_camera;
  const Vec4 fwd{cam.r[0].z, cam.r[1].z, cam.r[2].z, 0.0f};
  const f32 along = pointer_dot3(fwd, p.ui_ray.direction);
  // Also leaves when the ray is all zeros, as it is without host cameras, and so keeps the
  // division below from a zero.
  if (!(along > 0.0f)) return;
  // Stretches the step along a slanted ray so that its forward part is 10: with along = 0.8, k is
  // 12.5 and 12.5 * 0.8 = 10. The depth counts from the ray's origin, not from the camera's
  // position.
  const f32 k = kPointerCursorDepth / along;
  const Vec4 at{p.ui_ray.origin.x + p.ui_ray.direction.x * k, p.ui_ray.origin.y + p.ui_ray.direction.y * k,
                p.ui_ray.origin.z + p.ui_ray.direction.z * k, 1.0f};
  Mat34 m{};
  for (u32 r = 0; r < 3; ++r) {
    // The camera's own axes turn the icon to face the view, shrunk by half; the fourth component
    // of each row carries the translation.
    m.r[r] = Vec4{cam.r[r].x * kPointerCursorScale, cam.r[r].y * kPointerCursorScale, cam.r[r].z * kPointerCursorScale,
                  r == 0 ? at.x : r == 1 ? at.y : at.z};
  }
  UiRect grown{};
  const UiDrawState* ds = ui_element_begin(UiRect{0, 0, 1, 1, 1, 1}, &grown, p.cursor, kUiElementPlain, false, 0);
  if (ds == nullptr) return;
  // The colour values (0.7, 1, 1, 5) as the item's words: the first packs
  // the colour, the last the strength.
  static constexpr u32 kPointerColour[4] = {0xFFFFFFB2u, 0, 0, 5};
  // Icon kind 3 (the UI's own layer, order 145) of the sheet, in its stored
  // pose.
  if (ui_model_draw(3, ds, static_cast<const ModelAsset*>(p.sheet), kPointerCursorFlags, 0, m, kPointerColour) != 0) {
    ++g_ui_pointer_counts.draws;
  }
}

void ui_pointer_to_anchor(u8 anchor, UiPoint* out, f32 x, f32 y) {
  *out = UiPoint{ui_x_convert(anchor, 1, x), ui_y_convert(anchor, 1, y), anchor};
}

int ui_pointer_counts_format(char* out, u32 size) {
  const UiPointerCounts& c = g_ui_pointer_counts;
  return std::snprintf(out, size, "picks: boxes %u, rectangles %u, dropped %u, cursor drawn %u, hidden %u", c.boxes,
                       c.rectangles, c.dropped, c.draws, c.hidden);
}

void ui_pointer_reset_for_tests() {
  g_pointer_host = nullptr;
  pointer_lists_empty();
  // Emptying the lists keeps this tally, so it is cleared by hand.
  g_ui_pick_rects.refused = 0;
  g_ui_pointer = UiPointerState{};
  // Drops the sheet as well, so no cursor is drawn until the init step runs again with a host.
  g_ui_pointer_state = UiPointer{};
  g_ui_pointer_counts = UiPointerCounts{};
}
