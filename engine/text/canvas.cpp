/*
 * Derives the shared canvas from the view size, margins and display aspect: scale factors first,
 * then the anchor tables built from them, and finally the font update. An accepted set-up rewrites
 * the whole set together, so factors and anchors agree with each other.
 */
#include "engine/text/canvas.h"

#include "engine/text/fonts.h"
#include "platform/common/calllog.h"

// All zero until the first accepted set-up, so conversions made before it come out as 0.
UiCanvas g_ui_canvas;

namespace {

// Fills the three sides of one frame in a table: first edge, second edge,
// centre (always 0).
void canvas_anchor_set(f32* table, u32 base, u32 frame, f32 first, f32 second) {
  table[base + 0 * 4 + frame] = first;
  table[base + 1 * 4 + frame] = second;
  table[base + 2 * 4 + frame] = 0.0f;
}

}  // namespace

void ui_canvas_setup(u16 view_height, u16 margin_y, u16 view_width, u16 margin_x, f32 aspect) {
  plat::calllog_record("ui_canvas_setup");
  UiCanvas& c = g_ui_canvas;
  // Tested before anything is stored, so a refused call leaves even the margins as they were.
  if (view_height == 0 || view_width == 0) {
    ++c.refused;
    return;
  }
  c.margin_x = margin_x;
  c.margin_y = margin_y;
  c.view_width = view_width;
  c.view_height = view_height;
  const f32 a = view_height;
  const f32 cw = view_width;
  const f32 mx = margin_x;
  const f32 my = margin_y;
  // 1920 x 1080 gives W = 1280, and 1024 x 768 gives 960.
  const f32 w = kUiVirtualHeight * cw / a;
  c.virtual_width = w;
  c.safe_width = w - 2.0f * mx;
  c.safe_height = kUiVirtualHeight - 2.0f * my;
  c.eighths_x = 4.0f * cw;
  c.eighths_y = 4.0f * a;
  c.eighths_x_inv = 1.0f / c.eighths_x;
  c.eighths_y_inv = 1.0f / c.eighths_y;
  c.width_per_height = cw / a;
  c.height_per_width = a / cw;
  // Equals 1 when the view has the display's own aspect.
  c.aspect_correction = aspect * a / cw;
  c.to_ndc[kUiSpaceCanvas][kUiAxisX] = 2.0f / w;
  c.to_ndc[kUiSpaceCanvas][kUiAxisY] = -1.0f / 360.0f;
  c.to_ndc[kUiSpacePixels][kUiAxisX] = 2.0f / cw;
  c.to_ndc[kUiSpacePixels][kUiAxisY] = -2.0f / a;
  c.from_ndc[kUiSpaceCanvas][kUiAxisX] = w / 2.0f;
  c.from_ndc[kUiSpaceCanvas][kUiAxisY] = -360.0f;
  c.from_ndc[kUiSpacePixels][kUiAxisX] = cw / 2.0f;
  c.from_ndc[kUiSpacePixels][kUiAxisY] = -a / 2.0f;
  c.pixels_per_unit_x = cw / w;
  c.units_per_pixel_x = w / cw;
  c.pixels_per_unit = a / kUiVirtualHeight;
  c.units_per_pixel = kUiVirtualHeight / a;
  c.half_width = cw / 2.0f;
  c.half_height = a / 2.0f;
  c.two_per_width = 2.0f / cw;
  c.two_per_height = 2.0f / a;

  // Clearing first keeps the entries for side 3 and frame 3 at 0, as the fills below skip them.
  for (f32& v : c.ndc_anchor_x) v = 0.0f;
  for (f32& v : c.ndc_anchor_y) v = 0.0f;
  for (f32& v : c.anchor_x) v = 0.0f;
  for (f32& v : c.anchor_y) v = 0.0f;
  // NDC: x right, y up.
  const f32 safe_x = 1.0f - 2.0f * mx / w;
  const f32 safe_y = 1.0f - my / 360.0f;
  // These may lie outside -1 to 1: with W = 960 the design frame's edges are at about -1.333 and
  // 1.333.
  canvas_anchor_set(c.ndc_anchor_x, 0, 0, -1280.0f / w, 1280.0f / w);
  canvas_anchor_set(c.ndc_anchor_x, 0, 1, -1.0f, 1.0f);
  canvas_anchor_set(c.ndc_anchor_x, 0, 2, -safe_x, safe_x);
  canvas_anchor_set(c.ndc_anchor_y, 0, 0, 1.0f, -1.0f);
  canvas_anchor_set(c.ndc_anchor_y, 0, 1, 1.0f, -1.0f);
  canvas_anchor_set(c.ndc_anchor_y, 0, 2, safe_y, -safe_y);
  // Canvas units from the canvas centre, y down; the pixel half is the same
  // points times A / 720.
  const f32 half_w = w / 2.0f;
  const f32 half_safe_w = (w - 2.0f * mx) / 2.0f;
  const f32 half_safe_h = (kUiVirtualHeight - 2.0f * my) / 2.0f;
  const f32 px = c.pixels_per_unit;
  canvas_anchor_set(c.anchor_x, 0, 0, -640.0f, 640.0f);
  canvas_anchor_set(c.anchor_x, 0, 1, -half_w, half_w);
  canvas_anchor_set(c.anchor_x, 0, 2, -half_safe_w, half_safe_w);
  canvas_anchor_set(c.anchor_y, 0, 0, -360.0f, 360.0f);
  canvas_anchor_set(c.anchor_y, 0, 1, -360.0f, 360.0f);
  canvas_anchor_set(c.anchor_y, 0, 2, -half_safe_h, half_safe_h);
  // One factor serves both axes, because C / W equals A / 720. At 1080 lines it is 1.5, so -640
  // becomes -960.
  for (u32 i = 0; i < 16; ++i) {
    c.anchor_x[16 + i] = c.anchor_x[i] * px;
    c.anchor_y[16 + i] = c.anchor_y[i] * px;
  }
  c.aspect = aspect;
  ++c.setups;
  // Called last, because the font slots derive their values from the finished canvas.
  text_font_canvas_changed();
}
