#pragma once
// Anchored coordinates on the 2-D canvas (engine/text/canvas.h). Every
// coordinate carries an anchor code naming the reference point it is
// measured from and its space; coordinates grow right and down from that
// point. Every conversion is the one formula
//   (T[f] + v) x s[space f] x i[space t] - T[t]
// with T the axis's canvas anchor table, s the to-NDC and i the from-NDC
// factor, all looked up by the code's bits (no branching on the code).
// Read the canvas as current; keep no state.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"

// Anchor code bits.
constexpr u8 kUiCodeFrameMask = 0x03;  // 0 design frame (central 1280 x 720), 1 full canvas, 2 safe area
constexpr u8 kUiCodeHorizontalShift = 2;  // 0 left, 1 right, 2 centre
constexpr u8 kUiCodeVerticalShift = 4;  // 0 top, 1 bottom, 2 centre
constexpr u8 kUiCodeSideMask = 0x03;
constexpr u8 kUiCodePixels = 0x40;  // bit 6: pixels of the back buffer, else canvas units

constexpr u8 ui_code(u8 frame, u8 horizontal, u8 vertical, bool pixels) {
  return static_cast<u8>(frame | horizontal << kUiCodeHorizontalShift | vertical << kUiCodeVerticalShift |
                         (pixels ? kUiCodePixels : 0));
}

// Corner 0 top-left (x0, y0) from code0's point, corner 1 bottom-right
// (x1, y1) from code1's.
struct UiRect {
  f32 x0, y0, x1, y1;
  u8 code0, code1;
};
// The point at `value` from the value code's reference point, taken
// relative to the base code's reference point; with equal codes, a length.
struct UiLength {
  f32 value;
  u8 base_code, value_code;
};
struct UiPoint {
  f32 x, y;
  u8 code;
};

// One coordinate re-expressed from code `from` to code `to`.
f32 ui_x_convert(u8 to, u8 from, f32 x);
f32 ui_y_convert(u8 to, u8 from, f32 y);
// The point in code 0: canvas units from the design frame's top-left corner.
void ui_point_to_design(u8 code, f32 x, f32 y, f32* out_x, f32* out_y);

// X[code1] - X[code0] + x1 - x0; meaningful when both codes share a space.
f32 ui_rect_width(const UiRect& r);
f32 ui_rect_width_in(u8 to, const UiRect& r);
f32 ui_rect_height_in(u8 to, const UiRect& r);
// True when corner 1, in corner 0's code, lies left of x0 or above y0.
bool ui_rect_is_empty(const UiRect& r);
// Extents in canvas units.
f32 ui_length_x(const UiLength& l);
f32 ui_length_y(const UiLength& l);
// Sets the value so that `l` stands for the point `offset` (in code `to`'s
// space) below its base code's reference point.
void ui_anchor_y_from_canvas(u8 to, UiLength* l, f32 offset);
void ui_rect_resolve(u8 to0, f32* out_x0, f32* out_y0, f32* out_x1, f32* out_y1, f32 x0, f32 y0, u8 code0, f32 x1,
                     f32 y1, u8 code1, u8 to1);
// The intersection in a's codes; an empty result is left for
// ui_rect_is_empty to find.
void ui_rect_intersect(const UiRect& a, const UiRect& b, UiRect* out);

// NDC x0, y0, x1, y1 (y up).
void ui_rect_to_ndc(const UiRect& r, f32 out[4]);
// The same as two vectors with NDC x, y in their first two lanes (the other
// lanes are 0).
void hud_layout_rect_to_screen(const UiRect& r, Vec4* corner0, Vec4* corner1);
// Four x values of one code re-expressed in code 0.
void ui_x4_to_design(u8 code, const f32 in[4], f32 out[4]);
// NDC x times 4C and y times 4A, rounded to nearest (halves away from 0):
// eighths of a pixel from the screen centre, y up.
void ui_point_to_subpixel(u8 code, i32* out_x, i32* out_y, f32 x, f32 y);
// Both corners in the order x0, y0, x1, y1.
void ui_rect_to_subpixel(const UiRect& r, i16 out[4]);
// The intersection of two NDC rectangles {left, top, right, bottom} (y up);
// true when it is more than 1/1024 wide and more than 1/1024 high.
bool ui_ndc_rect_clip(f32 out[4], const f32 a[4], const f32 b[4]);
// A layout box around a point, both codes 0. Alignment bits 0-1: 0 the box
// starts at the point, 1 ends at it, else is centred; bits 2-3 the same
// vertically with the heights above and below. The side away from the
// alignment opens a full canvas height (720), so text in the box is bounded
// only on its aligned side.
void ui_rect_from_point(const UiPoint& p, u8 alignment, UiRect* out, f32 width, f32 height_above,
                        f32 height_below);
