#pragma once
// The toolkit's 2-D canvas: a virtual screen 720 units high whose width W
// follows the back buffer's shape, with the factors between canvas units,
// pixels, eighth pixels and normalized device coordinates (NDC), and the
// anchor tables every anchored coordinate is measured from
// (engine/text/anchors.h). The renderer sets it up at start-up and whenever
// the letterboxed view or the safe margins change; readers take it as
// current for the whole frame. Main thread only.
#include "engine/core/types.h"

constexpr f32 kUiVirtualHeight = 720.0f;
// Index of an NDC anchor: 4 x side + frame; of a canvas anchor: 16 x space
// + 4 x side + frame (side 0 first edge, 1 second edge, 2 centre; frame 0
// design, 1 full canvas, 2 safe area). Every other entry is 0.
constexpr u32 kUiNdcAnchors = 16;
constexpr u32 kUiCanvasAnchors = 32;

// Axis lanes of the factor pairs, and the spaces.
constexpr u32 kUiAxisX = 0;
constexpr u32 kUiAxisY = 1;
constexpr u32 kUiSpaceCanvas = 0;
constexpr u32 kUiSpacePixels = 1;

struct UiCanvas {
  u16 margin_x;  // mx, canvas units
  u16 margin_y;  // my
  u16 view_width;  // C, back-buffer pixels
  u16 view_height;  // A
  f32 virtual_width;  // W = 720 x C / A
  f32 safe_width;  // W - 2 mx
  f32 safe_height;  // 720 - 2 my
  f32 eighths_x;  // 4C: NDC x times this is eighth pixels from the centre
  f32 eighths_y;  // 4A
  f32 eighths_x_inv;
  f32 eighths_y_inv;
  f32 width_per_height;  // C / A
  f32 height_per_width;  // A / C
  f32 aspect_correction;  // r x A / C
  f32 to_ndc[2][2];  // [space][axis]: canvas (2 / W, -1 / 360), pixels (2 / C, -2 / A)
  f32 from_ndc[2][2];  // canvas (W / 2, -360), pixels (C / 2, -A / 2)
  f32 pixels_per_unit_x;  // C / W
  f32 units_per_pixel_x;  // W / C
  f32 pixels_per_unit;  // A / 720
  f32 units_per_pixel;  // 720 / A
  f32 half_width;  // C / 2
  f32 half_height;  // A / 2
  f32 two_per_width;  // 2 / C
  f32 two_per_height;  // 2 / A
  f32 ndc_anchor_x[kUiNdcAnchors];
  f32 ndc_anchor_y[kUiNdcAnchors];  // y up
  f32 anchor_x[kUiCanvasAnchors];
  f32 anchor_y[kUiCanvasAnchors];  // y down
  f32 aspect;  // r, the display aspect of the last set-up
  u32 setups;  // set-ups that changed the canvas
  u32 refused;  // set-ups with a width or height of 0 (a minimised window)
};
extern UiCanvas g_ui_canvas;

// Stores the inputs and computes every field from one set of margins, then
// re-derives the font slots' per-step values. A height or width of 0 keeps
// the last canvas (counted in `refused`): nothing can be drawn then, and
// every factor would divide by it.
void ui_canvas_setup(u16 view_height, u16 margin_y, u16 view_width, u16 margin_x, f32 aspect);
