/*
 * Derives the canvas's virtual size, usable area and pixel factors from the view, overwriting the
 * one shared record on each call.
 */
#include "engine/ui/canvas.h"

#include "platform/common/calllog.h"

UiCanvas g_ui_canvas;

void ui_canvas_setup(u16 view_height, u16 margin_y, u16 view_width, u16 margin_x, f32 aspect) {
  plat::calllog_record("ui_canvas_setup");
  UiCanvas& c = g_ui_canvas;
  c.view_width = view_width;
  c.view_height = view_height;
  c.margin_x = margin_x;
  c.margin_y = margin_y;
  c.aspect = aspect;
  // A zero height counts as 1, so no divide fails; 1920 x 1080 gives 1280 units across.
  const f32 h = view_height > 0 ? static_cast<f32>(view_height) : 1.0f;
  c.virtual_height = kUiVirtualHeight;
  c.virtual_width = kUiVirtualHeight * static_cast<f32>(view_width) / h;
  c.usable_width = c.virtual_width - 2.0f * margin_x;
  c.usable_height = c.virtual_height - 2.0f * margin_y;
  c.units_per_pixel = kUiVirtualHeight / h;
  c.pixels_per_unit = h / kUiVirtualHeight;
  ++c.setups;
}
