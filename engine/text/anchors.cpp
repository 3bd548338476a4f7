/*
 * Re-expresses anchored coordinates in another anchor code, in normalized device coordinates or in
 * eighths of a pixel. The bits of a code select entries of the tables in g_ui_canvas, so
 * ui_canvas_setup must have run, and a result holds until the canvas next changes. Lengths, sizes
 * and intersections are built on the two axis converters, while the NDC and subpixel functions use
 * the shorter NDC helpers.
 */
#include "engine/text/anchors.h"

#include <cmath>

#include "engine/text/canvas.h"

namespace {

inline u32 anchors_space(u8 code) { return (code >> 6) & 1u; }
// Code 0x46 has frame 2, horizontal side 1 and the pixel bit, giving 16 + 4 + 2 = 22. The unused
// side 3 and frame 3 land on entries that hold 0, so they behave like a centre anchor.
inline u32 anchors_x_index(u8 code) {
  return 16u * anchors_space(code) + 4u * ((code >> kUiCodeHorizontalShift) & kUiCodeSideMask) +
         (code & kUiCodeFrameMask);
}
inline u32 anchors_y_index(u8 code) {
  return 16u * anchors_space(code) + 4u * ((code >> kUiCodeVerticalShift) & kUiCodeSideMask) +
         (code & kUiCodeFrameMask);
}
// There is no space term: an anchor already in NDC is the same point for canvas units and pixels.
inline u32 anchors_ndc_x_index(u8 code) {
  return 4u * ((code >> kUiCodeHorizontalShift) & kUiCodeSideMask) + (code & kUiCodeFrameMask);
}
inline u32 anchors_ndc_y_index(u8 code) {
  return 4u * ((code >> kUiCodeVerticalShift) & kUiCodeSideMask) + (code & kUiCodeFrameMask);
}

inline f32 anchors_ndc_x(u8 code, f32 x) {
  const UiCanvas& c = g_ui_canvas;
  return x * c.to_ndc[anchors_space(code)][kUiAxisX] + c.ndc_anchor_x[anchors_ndc_x_index(code)];
}
// The y factor is negative, which turns a downward offset into NDC's upward axis: 180 canvas units
// below the top edge give 1 - 180 / 360 = 0.5.
inline f32 anchors_ndc_y(u8 code, f32 y) {
  const UiCanvas& c = g_ui_canvas;
  return y * c.to_ndc[anchors_space(code)][kUiAxisY] + c.ndc_anchor_y[anchors_ndc_y_index(code)];
}

}  // namespace

// Adding the source anchor gives the distance from the canvas centre; that goes through NDC into
// the target space, where the target anchor is taken off. In a 1920 x 1080 view, 10 units from the
// design frame's left edge are -630 from the centre, -945 in pixels, and 15 pixels from the same
// edge at -960.
f32 ui_x_convert(u8 to, u8 from, f32 x) {
  const UiCanvas& c = g_ui_canvas;
  return (c.anchor_x[anchors_x_index(from)] + x) * c.to_ndc[anchors_space(from)][kUiAxisX] *
             c.from_ndc[anchors_space(to)][kUiAxisX] -
         c.anchor_x[anchors_x_index(to)];
}

// Both y factors are negative, so their signs cancel and y still grows downward.
f32 ui_y_convert(u8 to, u8 from, f32 y) {
  const UiCanvas& c = g_ui_canvas;
  return (c.anchor_y[anchors_y_index(from)] + y) * c.to_ndc[anchors_space(from)][kUiAxisY] *
             c.from_ndc[anchors_space(to)][kUiAxisY] -
         c.anchor_y[anchors_y_index(to)];
}

void ui_point_to_design(u8 code, f32 x, f32 y, f32* out_x, f32* out_y) {
  *out_x = ui_x_convert(0, code, x);
  *out_y = ui_y_convert(0, code, y);
}

// Left and right design codes with x0 = x1 = 0 give 640 - (-640) = 1280.
f32 ui_rect_width(const UiRect& r) {
  const UiCanvas& c = g_ui_canvas;
  return c.anchor_x[anchors_x_index(r.code1)] - c.anchor_x[anchors_x_index(r.code0)] + r.x1 - r.x0;
}

f32 ui_rect_width_in(u8 to, const UiRect& r) { return ui_x_convert(to, r.code1, r.x1) - ui_x_convert(to, r.code0, r.x0); }

f32 ui_rect_height_in(u8 to, const UiRect& r) {
  return ui_y_convert(to, r.code1, r.y1) - ui_y_convert(to, r.code0, r.y0);
}

// The comparisons are strict, so a rectangle of zero width or height does not count as empty.
bool ui_rect_is_empty(const UiRect& r) {
  return ui_x_convert(r.code0, r.code1, r.x1) < r.x0 || ui_y_convert(r.code0, r.code1, r.y1) < r.y0;
}

// Converting 0 yields the base's reference point itself. With base left, value code right and
// value -10, all in the design frame, the length is 1270.
f32 ui_length_x(const UiLength& l) { return ui_x_convert(0, l.value_code, l.value) - ui_x_convert(0, l.base_code, 0.0f); }

f32 ui_length_y(const UiLength& l) { return ui_y_convert(0, l.value_code, l.value) - ui_y_convert(0, l.base_code, 0.0f); }

// The offset is added in code `to`, then the sum is converted back to the value code, which may
// differ from the base code. Neither code changes.
void ui_anchor_y_from_canvas(u8 to, UiLength* l, f32 offset) {
  const f32 base = ui_y_convert(to, l->base_code, 0.0f);
  l->value = ui_y_convert(l->value_code, to, base + offset);
}

void ui_rect_resolve(u8 to0, f32* out_x0, f32* out_y0, f32* out_x1, f32* out_y1, f32 x0, f32 y0, u8 code0, f32 x1,
                     f32 y1, u8 code1, u8 to1) {
  *out_x0 = ui_x_convert(to0, code0, x0);
  *out_y0 = ui_y_convert(to0, code0, y0);
  *out_x1 = ui_x_convert(to1, code1, x1);
  *out_y1 = ui_y_convert(to1, code1, y1);
}

void ui_rect_intersect(const UiRect& a, const UiRect& b, UiRect* out) {
  f32 bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
  ui_rect_resolve(a.code0, &bx0, &by0, &bx1, &by1, b.x0, b.y0, b.code0, b.x1, b.y1, b.code1, a.code1);
  // Built in a local copy that brings a's codes along, so `out` may be a or b itself.
  UiRect r = a;
  r.x0 = a.x0 > bx0 ? a.x0 : bx0;
  r.y0 = a.y0 > by0 ? a.y0 : by0;
  r.x1 = a.x1 < bx1 ? a.x1 : bx1;
  r.y1 = a.y1 < by1 ? a.y1 : by1;
  *out = r;
}

void ui_rect_to_ndc(const UiRect& r, f32 out[4]) {
  out[0] = anchors_ndc_x(r.code0, r.x0);
  out[1] = anchors_ndc_y(r.code0, r.y0);
  out[2] = anchors_ndc_x(r.code1, r.x1);
  out[3] = anchors_ndc_y(r.code1, r.y1);
}

void hud_layout_rect_to_screen(const UiRect& r, Vec4* corner0, Vec4* corner1) {
  f32 n[4];
  ui_rect_to_ndc(r, n);
  *corner0 = Vec4{n[0], n[1], 0.0f, 0.0f};
  *corner1 = Vec4{n[2], n[3], 0.0f, 0.0f};
}

// Same result as ui_x_convert to code 0, with the lookups done once for all four values. `out` may
// be the same array as `in`.
void ui_x4_to_design(u8 code, const f32 in[4], f32 out[4]) {
  const UiCanvas& c = g_ui_canvas;
  const f32 from = c.anchor_x[anchors_x_index(code)];
  const f32 factor = c.to_ndc[anchors_space(code)][kUiAxisX] * c.from_ndc[kUiSpaceCanvas][kUiAxisX];
  const f32 to = c.anchor_x[0];
  for (u32 i = 0; i < 4; ++i) out[i] = (from + in[i]) * factor - to;
}

// In a view 1920 pixels wide the right edge, NDC 1, becomes 7680 eighths, which is 960 pixels from
// the centre.
void ui_point_to_subpixel(u8 code, i32* out_x, i32* out_y, f32 x, f32 y) {
  const UiCanvas& c = g_ui_canvas;
  *out_x = static_cast<i32>(std::lround(anchors_ndc_x(code, x) * c.eighths_x));
  *out_y = static_cast<i32>(std::lround(anchors_ndc_y(code, y) * c.eighths_y));
}

void ui_rect_to_subpixel(const UiRect& r, i16 out[4]) {
  i32 v[4] = {};
  ui_point_to_subpixel(r.code0, &v[0], &v[1], r.x0, r.y0);
  ui_point_to_subpixel(r.code1, &v[2], &v[3], r.x1, r.y1);
  // 16 bits reach 32767 eighths, about 4095 pixels either side of the centre.
  for (u32 i = 0; i < 4; ++i) out[i] = static_cast<i16>(v[i]);
}

bool ui_ndc_rect_clip(f32 out[4], const f32 a[4], const f32 b[4]) {
  constexpr f32 kSlack = 1.0f / 1024.0f;
  out[0] = a[0] > b[0] ? a[0] : b[0];
  // With y up, the inner top is the smaller of the two and the inner bottom the larger.
  out[1] = a[1] < b[1] ? a[1] : b[1];
  out[2] = a[2] < b[2] ? a[2] : b[2];
  out[3] = a[3] > b[3] ? a[3] : b[3];
  // The slack rejects rectangles that merely touch or overlap by a hair; `out` is filled in either
  // case.
  return out[0] + kSlack < out[2] && out[3] + kSlack < out[1];
}

void ui_rect_from_point(const UiPoint& p, u8 alignment, UiRect* out, f32 width, f32 height_above,
                        f32 height_below) {
  f32 px = 0, py = 0;
  ui_point_to_design(p.code, p.x, p.y, &px, &py);
  UiRect r{};
  switch (alignment & 3u) {
    case 0: r.x0 = px; r.x1 = px + width; break;
    case 1: r.x0 = px - width; r.x1 = px; break;
    default: r.x0 = px - width / 2.0f; r.x1 = px + width / 2.0f; break;
  }
  // With alignment 4, design point (100, 200), width 50 and height_below 20, the box spans x 100
  // to 150 and y -520 to 220. The centred case uses neither height.
  switch ((alignment >> 2) & 3u) {
    case 0: r.y0 = py - height_above; r.y1 = py + kUiVirtualHeight; break;
    case 1: r.y0 = py - kUiVirtualHeight; r.y1 = py + height_below; break;
    default: r.y0 = py - kUiVirtualHeight; r.y1 = py + kUiVirtualHeight; break;
  }
  *out = r;
}
