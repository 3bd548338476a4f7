#pragma once
// The toolkit's 2-D canvas: a virtual screen 720 units high whose width
// follows the view's shape, the usable area inside the layout margins and
// the factors between pixels and virtual units. The renderer sets it up at
// start-up and whenever the letterboxed view changes. Main thread only.
#include "engine/core/types.h"

struct UiCanvas {
  u16 view_width;  // pixels
  u16 view_height;
  u16 margin_x;  // virtual units
  u16 margin_y;
  f32 aspect;
  f32 virtual_width;  // 720 x view width / view height
  f32 virtual_height;  // 720
  f32 usable_width;   // less twice the horizontal margin
  f32 usable_height;  // less twice the vertical margin
  f32 units_per_pixel;
  f32 pixels_per_unit;
  u32 setups;  // how many times it was set up
};
extern UiCanvas g_ui_canvas;

constexpr f32 kUiVirtualHeight = 720.0f;

void ui_canvas_setup(u16 view_height, u16 margin_y, u16 view_width, u16 margin_x, f32 aspect);
