#pragma once
// The mouse pointer and picking. Every frame the owners of pointer targets
// register them afresh: 2-D pick rectangles on the canvas (the panels'
// buttons) and 3-D pick boxes in the world (menu signs, the back sign, the
// map, the turntables). The pointer's update turns the mouse into a canvas
// position and two world rays, finds the one target under the pointer,
// calls its hover, click and drag callbacks and empties the lists. The
// pointer draws its cursor as a small icon before the UI camera.
//
// The pointer sits below the game: the mouse, the screen size and the two
// cameras reach it through UiPointerHostOps, which the game fills at
// start-up. Without a host the pointer stays at the canvas origin, never
// shown, and no ray meets anything.
//
// The lists have fixed room (30 scene boxes, 20 UI boxes, 50 rectangles):
// a registration past it is dropped and counted. Main thread only; nothing
// here allocates.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/text/anchors.h"
#include "engine/ui/ui_element.h"

// ---- Pick rectangles --------------------------------------------------------------------------

// A pick rectangle's callbacks (any may be empty) and their user word and
// id; the rectangle follows.
struct UiPickCallbacks {
  void (*click)(u64 user, u32 id);
  void (*hover)(u64 user, u32 id, const UiRect& rect, bool moved);
  u64 user;
  u32 id;
};
struct UiPickRect {
  UiPickCallbacks callbacks;
  UiRect rect;
};
constexpr u32 kUiPickRects = 50;
struct UiPickRectList {
  UiPickRect entries[kUiPickRects];
  u32 count;
  u32 refused;  // since start-up: rectangles the full list dropped
};
extern UiPickRectList g_ui_pick_rects;
// Appends a pick rectangle: its index x 9, or -1 when the list is full
// (counted).
i32 ui_pick_rect_add(const UiRect& rect, const UiPickCallbacks& callbacks);

// ---- Pick boxes -------------------------------------------------------------------------------

// Where the ray met a box: x and y from -1 to 1 across the box's face (the
// local hit over the half-extents), and the world point.
struct UiPickHit {
  Vec4 local;
  Vec4 world;
};
struct UiPickBoxCallbacks {
  void (*click)(u64 user, u32 id, const UiPickHit& hit);
  void (*hover)(u64 user, bool moved);
  void (*drag)(u64 user, u32 id, const UiPickHit& hit);
  u64 user;
  u32 id;
};
struct UiPickBox {
  UiPickBoxCallbacks callbacks;
  Mat34 transform;  // orthonormal axes
  Vec4 half;        // half-extents
};
struct UiPickBoxList {
  UiPickBox* entries;
  u32 count;
  u32 capacity;
};
constexpr u32 kUiPickSceneBoxes = 30;
constexpr u32 kUiPickUiBoxes = 20;
// The scene list (hit with the scene camera's ray) and the UI list (hit
// with the UI camera's, the camera the menu signs hang before).
extern UiPickBoxList g_ui_pick_scene;
extern UiPickBoxList g_ui_pick_ui;
// Appends a pick box; null when the list is full (dropped and counted).
UiPickBox* ui_pick_add(const UiPickBoxCallbacks& callbacks, UiPickBoxList* list, Vec4 half, const Mat34& transform);

// A ray: origin, unit direction and length.
struct UiRay {
  Vec4 origin;
  Vec4 direction;
  f32 length;
};
// The ray against the box within the ray's length: true with the hit.
bool ui_pick_ray_box(const UiPickBox& box, const UiRay& ray, UiPickHit* hit);
// Where the ray, in the box's local space, crosses the box's z = 0 plane;
// false for a ray parallel to the plane (no point).
bool ui_pick_ray_plane(const Mat34& box, const UiRay& ray, Vec4* out);
// The ray through NDC (x, y) of a view-projection: its inverse unprojects
// depths 0 and 1.
UiRay ui_pointer_ray(const Mat44& view_projection, f32 x, f32 y);

// ---- The pointer --------------------------------------------------------------------------------

// The mouse as the game sees it this frame: client pixels, buttons (bit 0
// the first) and those of the previous frame, the wheel's steps, whether
// the mouse is in use, and the screen's size.
struct UiPointerInput {
  i32 x, y;
  i32 previous_x;
  u32 buttons, previous_buttons;
  f32 wheel;
  u8 in_use;
  u32 width, height;
};
struct UiPointerHostOps {
  void (*input)(UiPointerInput* out);
  // The scene camera's and the UI camera's view-projections and the UI
  // camera's camera-to-world.
  void (*cameras)(Mat44* scene, Mat44* ui, Mat34* ui_camera);
  f32 (*frame_time)();
  // The cursor's icon sheet (a model) behind the key; null when missing.
  const void* (*icon_sheet)(u64 key);
};
constexpr u64 kUiCursorSheetKey = 0x55FB3DEA35C54A4Aull;

// The pointer on the canvas: its position (anchor code 1), whether it is
// valid, its buttons (bit 0 the first) and the wheel's steps this frame.
struct UiPointerState {
  f32 x, y;
  u8 valid;
  u8 buttons;
  f32 wheel;
};
extern UiPointerState g_ui_pointer;

struct UiPointer {
  UiRay scene_ray, ui_ray;
  Vec4 ndc;  // x, y
  Mat34 ui_camera;
  UiElementState cursor;
  u8 visible;
  u8 hide_countdown;  // screens hide the cursor for this many frames
  u8 clicked, held, moved;
  i32 last_x;
  const void* sheet;  // the cursor's icon sheet, null when missing
};
extern UiPointer g_ui_pointer_state;

struct UiPointerCounts {
  u32 boxes;       // pick boxes registered
  u32 rectangles;  // pick rectangles registered
  u32 dropped;     // registrations the full lists dropped
  u32 updates;
  u32 hovers;      // targets hovered
  u32 clicks;      // targets clicked
  u32 drags;
  u32 draws;       // cursors drawn
  u32 hidden;      // updates a screen's hide countdown kept the cursor hidden
};
extern UiPointerCounts g_ui_pointer_counts;

// The game's table (null: none); kept, not copied.
void ui_pointer_host_set(const UiPointerHostOps* ops);
// Hook 7: empty lists, the cursor's sheet, the cursor element seeded.
void ui_pointer_init();
// Once a frame after the targets were registered: the position, the rays,
// the cursor, the dispatch; the lists are emptied.
void ui_pointer_update();
// Whether the cursor is shown this frame.
bool ui_pointer_shown();
// Keeps the cursor hidden for the next `frames` updates (a screen asks
// each frame it runs before the pointer's update: 1 hides this frame).
void ui_pointer_hide(u8 frames);
// The cursor at depth 10 on the UI ray (nothing without a sheet).
void ui_pointer_draw();
// A canvas position (code 1) in an anchor code's space.
void ui_pointer_to_anchor(u8 anchor, UiPoint* out, f32 x, f32 y);
// "picks: boxes B, rectangles Q, dropped D, cursor drawn C, hidden H";
// the characters written.
int ui_pointer_counts_format(char* out, u32 size);
// Start-up state again (tests): no host, empty lists, counts 0.
void ui_pointer_reset_for_tests();
