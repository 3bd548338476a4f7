#pragma once
// The toolkit's game-facing services with the least behaviour until they
// are built: the back sign's pointer region, the pointer and the UI layer
// mask. Each records its call (plat::calllog). The UI overlay's start-up is
// ui_overlay_init (engine/ui/draw).
#include "engine/core/types.h"
#include "engine/ui/anchors.h"

// The panel layer mask: bit 0 the play layer, bit 1 the menu layer (the
// game's panels run a layer only while its bit is set; other bits are
// ignored). The panels' start-up sets 3; the frame-update hook copies the
// inverse of song play's play-held flag into bit 0.
extern u8 g_ui_layer_mask;

// The back sign's show with its display parameters and a pointer region
// whose click runs the callback: until the pointer is built the handle is
// 0 and nothing shows. The menu signs themselves are
// engine/ui/draw/menu_sign.h.
u32 ui_sign_show(const f32 params[4], void (*on_click)());
void ui_pointer_reset();
void ui_pointer_update();
void ui_pointer_draw();
// Whether the pointer is shown (never, until it is built).
bool ui_pointer_shown();

// ---- Pick rectangles and the pointer's state (least: no dispatch) ----------------------------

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
// Registered afresh every frame by the panels; emptied by the pointer's
// update.
struct UiPickRectList {
  UiPickRect entries[kUiPickRects];
  u32 count;
  u32 refused;  // since start-up: rectangles the full list refused
};
extern UiPickRectList g_ui_pick_rects;
// Appends a pick rectangle: its index x 9, or -1 when the list is full
// (counted).
i32 ui_pick_rect_add(const UiRect& rect, const UiPickCallbacks& callbacks);
// The pointer on the canvas: its position (anchor code 1), whether it is
// valid, its buttons (bit 0 the first) and the wheel's steps this frame.
struct UiPointerState {
  f32 x, y;
  u8 valid;
  u8 buttons;
  f32 wheel;
};
extern UiPointerState g_ui_pointer;
