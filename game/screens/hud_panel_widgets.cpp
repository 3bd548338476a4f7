// The panels' shared widgets: visibility, rectangles, text, the list
// widget and the draw operations. Pictures: hud_panel_pictures.cpp.
#include "game/screens/hud_panel_widgets.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/timer.h"
#include "engine/gfx/draw_lists.h"
#include "engine/input/input.h"
#include "engine/render/quads.h"
#include "engine/text/canvas.h"
#include "engine/ui/ui_element_text.h"
#include "engine/text/fonts.h"
#include "engine/text/layout.h"
#include "engine/ui/level/string_table.h"
#include "engine/text/markup.h"
#include "engine/text/tokens.h"
#include "game/progress/play_progress.h"
#include "game/screens/hud_panels.h"
#include "game/screens/screen_managers.h"
#include "engine/audio/cue_pools.h"

namespace {

// Gives the panels their looks, show and hide timing, rectangle arithmetic, text measuring,
// picture drawing and lists. Rectangles carry an anchor code per corner, so layout code first
// brings them to code 0, where plain arithmetic on the edges is valid. A list's update functions
// take input, store pitch, offset, row height and gap in HudList and add the pick rectangles; the
// draw functions read back what was stored, so an update must run before the draw. Text is
// measured in memory above the arena's upward cursor, which is put back before the measuring
// functions return.
constexpr f32 kWidgetsFaint = 1.0f / 510.0f;
constexpr f32 kWidgetsUpdate = 1.0f / 60.0f;

// Both corners of a rectangle in code 0.
UiRect widgets_design(const UiRect& r) {
  UiRect o{0, 0, 0, 0, 0, 0};
  ui_rect_resolve(0, &o.x0, &o.y0, &o.x1, &o.y1, r.x0, r.y0, r.code0, r.x1, r.y1, r.code1, 0);
  return o;
}

}  // namespace

// ---- Styles ----------------------------------------------------------------------------------------

const HudPanelStyle kHudPanelStyle = {&kUiElementAccent, &kHudPanelLook,
                                      {kUiElementAccent.transition, nullptr, nullptr}, 0.35f};
const HudPanelStyle kHudListPanelStyle = {&kUiElementAccent, &kHudPanelLook,
                                          {kUiElementAccent.transition, nullptr, nullptr}, 0.35f};
const HudPanelStyle kHudPlainPanelStyle = {&kUiElementPlain, nullptr,
                                           {kUiElementPlain.transition, nullptr, nullptr}, 0.35f};
const f32 kHudHighlightColour[4] = {0.39f, 1.5f, 1.0f, 1.0f};
const UiPulseDef kHudPulseStrip = {0.5f, 3.0f, {0.2f, 0.4f, 1.0f, 0.5f}, {0.2f, 0.4f, 1.0f, 0.0f},
                                   {0.02f, 0.1f, 0.007f, {1, 1, 1, 1}, {0, 0, 0, 0}}};

void hud_panel_sprite_draw(const UiDrawState* state, i32 position, const HudPanelStyle& style) {
  ui_frame_draw(state, position, style.look, false);
}

void hud_highlight_frame_draw(const TextStyle& text, const UiDrawState* state, i32 position, const UiRect& rect) {
  ui_panel_draw(text, state, position, kUiTextBoxStyle, kHudHighlightState, kHudHighlightOrder,
                kHudHighlightColour, rect);
}

void hud_line_draw(const UiDrawState* state, i32 position, const f32 corners[8]) {
  // The texture corners run in the same order as the screen corners: top left, bottom left, bottom
  // right, top right. A caller that passes corners in another order gets a twisted or turned quad.
  static constexpr f32 kUv[8] = {0, 0, 0, 1, 1, 1, 1, 0};
  static constexpr f32 kWhite[4] = {1, 1, 1, 1};
  ui_shape_draw_corners(state, nullptr, position, 0x914, ui_order_word(46, 14) | 1, corners, kUv, kWhite);
}

void hud_pulse_strip_draw(const UiDrawState* state, i32 position, const UiRect& rect) {
  f32 ndc[4];
  ui_rect_to_ndc(rect, ndc);
  ui_pulse_draw(state, kHudPulseStrip, position, ndc);
}

void hud_scroll_bar_panel_draw(const TextStyle& text, const UiDrawState* state, i32 position, const UiRect& rect) {
  static constexpr f32 kWhite[4] = {1, 1, 1, 1};
  ui_panel_draw(text, state, position, kUiTextBoxStyle, 0x4914, 0x4000800, kWhite, rect);
}

// ---- Visibility ------------------------------------------------------------------------------------

f64 hud_ui_clock() { return static_cast<f64>(core_qpc_now()) * g_counter.seconds_per_tick; }

// Takes the longest duration among the transitions that are present; a style with none gives 0,
// and the minimum hide time then decides alone.
f32 hud_style_hide_time(const HudPanelStyle& style) {
  f32 t = 0.0f;
  for (const UiTransitionRecord* r : style.transitions) {
    if (r != nullptr && r->duration > t) t = r->duration;
  }
  return t;
}

// Moves shown towards wanted and returns whether the panel is still to be drawn. Showing takes
// effect in the same call, while hiding keeps shown at 1 until enough hide time has built up, so
// the closing transition has time to play.
bool hud_panel_visibility_step(HudPanelHeader* h, const HudPanelStyle& style) {
  if (h->wanted != h->shown) {
    if (h->shown == 0) {
      // Only a panel that was fully hidden gets a new seed, clock and counters. One wanted again
      // halfway through hiding still has shown at 1 and carries on with its old state.
      h->seed = rand_next_u32(&g_frame.random);
      h->elapsed = 0.0;
      h->element_flags = 0;
      h->element_flags2 = 0;
      h->shown_at = hud_ui_clock();
      for (u32& c : h->counters) c = 0;
      h->hide_time = 0.0f;
      h->shown = 1;
    } else {
      // Hide time counts calls, a sixtieth of a second each, not measured time, so the step is
      // meant to run once per update.
      h->hide_time += kWidgetsUpdate;
      const f32 end = std::max(style.minimum_hide_time, hud_style_hide_time(kHudPanelStyle));
      // The sum of 21 sixtieths rounds a hair below 0.35 in floats.
      if (h->hide_time >= end - 1e-6f) h->shown = 0;
    }
  }
  if (h->shown == 0) return false;
  h->changed = 0;
  // While the panel is wanted, hide time runs back by 0.05 a call, three times as fast as it
  // builds up. A panel called back at 0.2 is at 0 again after four calls.
  if (h->wanted != 0) h->hide_time = std::max(0.0f, h->hide_time - 0.05f);
  return true;
}

// ---- Rectangles ------------------------------------------------------------------------------------

void hud_point_to_canvas(u8 code, f32 x, f32 y, f32* out_x, f32* out_y) { ui_point_to_design(code, x, y, out_x, out_y); }

void hud_point_to_screen(u8 code, f32 x, f32 y, f32* out_x, f32* out_y) {
  f32 n[4];
  // The point goes through the rectangle conversion as a rectangle of no size, and the first
  // corner of the result is the answer.
  ui_rect_to_ndc(UiRect{x, y, x, y, code, code}, n);
  *out_x = n[0];
  *out_y = n[1];
}

void hud_rect_to_screen(const UiRect& rect, f32 out[4]) { ui_rect_to_ndc(rect, out); }

UiPoint hud_rect_centre(const UiRect& rect) {
  const UiRect d = widgets_design(rect);
  return UiPoint{(d.x0 + d.x1) * 0.5f, (d.y0 + d.y1) * 0.5f, 0};
}

// The bottom edge already stands in the second corner's code, so only the left x is converted. The
// resulting point then has a single code for both coordinates.
void hud_rect_bottom_left(const UiRect& r, UiPoint* out) {
  *out = UiPoint{ui_x_convert(r.code1, r.code0, r.x0), r.y1, r.code1};
}

// The result is built in a local and stored last, so out may point at r itself.
void hud_rect_reanchor(const UiRect& r, UiRect* out, u8 first, u8 second) {
  UiRect o{0, 0, 0, 0, first, second};
  ui_rect_resolve(first, &o.x0, &o.y0, &o.x1, &o.y1, r.x0, r.y0, r.code0, r.x1, r.y1, r.code1, second);
  *out = o;
}

// The first rectangle is brought to the codes of the second before edges are compared, since
// numbers in different codes do not measure from the same place. The result carries b's codes.
void hud_rect_union(const UiRect& a, const UiRect& b, UiRect* out) {
  UiRect ra{};
  hud_rect_reanchor(a, &ra, b.code0, b.code1);
  *out = UiRect{std::min(ra.x0, b.x0), std::min(ra.y0, b.y0), std::max(ra.x1, b.x1), std::max(ra.y1, b.y1), b.code0,
                b.code1};
}

// Edges count as inside, so a rectangle contains itself. There is no tolerance: an inner edge that
// rounding puts slightly outside makes the test fail.
bool hud_rect_contains(const UiRect& outer, const UiRect& inner) {
  const UiRect o = widgets_design(outer);
  const UiRect i = widgets_design(inner);
  return i.x0 >= o.x0 && i.y0 >= o.y0 && i.x1 <= o.x1 && i.y1 <= o.y1;
}

void hud_rect_centre_band(UiRect* out, f32 margin, f32 top, f32 bottom) {
  // The band is as wide as the canvas but at most 720 * 4 / 3 = 960 units, less the margin on each
  // side. On a wide canvas a margin of 30 gives x from -450 to 450.
  const f32 half = std::min(g_ui_canvas.virtual_width, 720.0f * 4.0f / 3.0f) * 0.5f - margin;
  *out = UiRect{-half, top, half, bottom, 10, 10};
}

bool hud_rect_covered(const UiRect& rect, i32 boxes) {
  // The count is capped at the size of the area table, and a zero or negative count tests nothing
  // and returns false.
  for (i32 i = std::min(boxes, static_cast<i32>(kHudAreaBoxes)); i-- > 0;) {
    UiRect cut{};
    ui_rect_intersect(rect, g_hud_areas[i], &cut);
    if (!ui_rect_is_empty(cut)) return true;
  }
  return false;
}

// Works in the rectangle's own codes and does not clamp: the inset must be less than half the
// width and height, or the corners cross.
UiRect hud_rect_inset(const UiRect& r, f32 inset) {
  return UiRect{r.x0 + inset, r.y0 + inset, r.x1 - inset, r.y1 - inset, r.code0, r.code1};
}

// Puts the middle of the cursor's row in the middle of the view, kept within the content. Row
// height 40, cursor at 400, view 300 and content 1000 give 20 + 400 - 150 = 270. The outer max
// makes content shorter than the view give 0, not a negative offset.
f32 hud_scroll_offset(f32 row_height, f32 content, f32 view, f32 cursor_position) {
  return std::max(0.0f, std::min(row_height * 0.5f + cursor_position - view * 0.5f, content - view));
}

// ---- Text and numbers ------------------------------------------------------------------------------

u32 hud_format_grouped_int(char* end, i32 value, char* buffer) {
  // Without room for even the terminator nothing is written, so on this path the buffer is not a
  // valid string.
  if (buffer == nullptr || end <= buffer) return 0;
  // The magnitude as unsigned: the smallest i32 has no positive twin.
  u32 magnitude = value < 0 ? 0u - static_cast<u32>(value) : static_cast<u32>(value);
  // Ten digits hold the largest magnitude, 2147483648.
  char digits[10];
  u32 n = 0;
  // The loop runs at least once, so zero yields the digit 0. Digits come out lowest first and are
  // read backwards below.
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  char* p = buffer;
  char* const last = end - 1;  // the terminator's byte
  const auto put = [&](char c) {
    // Characters that do not fit are dropped, which cuts the number at its right end but keeps the
    // byte for the terminator free.
    if (p < last) *p++ = c;
  };
  if (value < 0) put('-');
  // The length of the leading group: 1 for seven digits, 3 for six, so that no comma comes before
  // the first digit.
  const u32 first = n % 3 != 0 ? n % 3 : 3;
  for (u32 i = 0; i < n; ++i) {
    // Adding 3 keeps the unsigned difference from wrapping when i is less than first. For seven
    // digits first is 1, so commas come before digits 1 and 4, as in 1,234,567.
    if (i != 0 && (i + 3 - first) % 3 == 0) put(',');
    put(digits[n - 1 - i]);
  }
  *p = '\0';
  return static_cast<u32>(p - buffer);
}

namespace {

// Expands, compiles and lays out; the widest line and the height. The
// caller restores the upward cursor.
bool widgets_layout(const char* text, u32 length, f32 width, const TextStyle& style, f32* widest, f32* height) {
  *widest = 0.0f;
  *height = 0.0f;
  u32 expanded_length = 0, bytes = 0, count = 0;
  const char* expanded = text_expand_tokens(&g_text_context, &expanded_length, text, length, nullptr, 0,
                                            kTextExpandDepth);
  // Both outputs are already 0 here, so text that cannot be expanded measures as empty.
  if (expanded == nullptr) return false;
  const u8* records = text_markup_compile(expanded, expanded_length, &bytes);
  const TextLine* lines = text_layout(records, bytes, expanded, expanded_length, width, style, &count, height);
  if (lines == nullptr) return false;
  for (u32 i = 0; i < count; ++i) *widest = std::max(*widest, lines[i].width);
  return true;
}

}  // namespace

// Besides the font step this gives the height of the size actually chosen, which can differ from
// the style's size; scale may be null when only the step matters.
u32 hud_text_size_step(const TextStyle& style, f32* scale) {
  UiLength size{};
  const u32 step = text_font_step_for_anchor(style.font_slot, style.size, (style.flags & kTextStyleExactSteps) == 0,
                                             &size);
  if (scale != nullptr) *scale = ui_length_y(size);
  return step;
}

u32 hud_font_step_36(u8 code) {
  UiLength size{};
  return text_font_step_for_anchor(hud_text_style.font_slot, UiLength{36.0f, code, code}, true, &size);
}

// Returns the widest line and, if asked, the height. The width limit of 1e30 is so large that
// lines break only where the text itself breaks them. The layout lies above the arena mark and is
// dropped before returning, so only the two numbers survive.
f32 hud_text_measure(f32* height, const char* text, u32 length, const TextStyle& style) {
  u8* const mark = mem_up_mark(&g_arena);
  f32 w = 0.0f, h = 0.0f;
  widgets_layout(text, length, 1e30f, style, &w, &h);
  mem_up_restore(&g_arena, mark);
  if (height != nullptr) *height = h;
  return w;
}

// The wrapped counterpart of hud_text_measure; note that it returns the height, not the width.
f32 hud_text_measure_in(const char* text, u32 length, f32 width, const TextStyle& style) {
  u8* const mark = mem_up_mark(&g_arena);
  f32 w = 0.0f, h = 0.0f;
  widgets_layout(text, length, width, style, &w, &h);
  mem_up_restore(&g_arena, mark);
  return h;
}

// Returns true only when the target changed, so a caller can use it to tell whether text has to be
// laid out again. Two values of the same kind other than 1 or 2 count as equal.
bool hud_text_value_copy(const HudTextValue& from, HudTextValue* to) {
  bool same = from.kind == to->kind;
  if (same && from.kind == 1) {
    // The length is compared first, so memcmp runs only over bytes that both values use and
    // leftovers past the end do not matter.
    same = from.body.literal.length == to->body.literal.length &&
           std::memcmp(from.body.literal.text, to->body.literal.text, from.body.literal.length) == 0;
  } else if (same && from.kind == 2) {
    same = from.body.row == to->body.row;
  }
  if (same) return false;
  to->kind = from.kind;
  if (from.kind == 1) {
    const u16 n = std::min<u16>(from.body.literal.length, static_cast<u16>(kHudTextBytes));
    to->body.literal.length = n;
    std::memcpy(to->body.literal.text, from.body.literal.text, n);
    // With n at its limit of kHudTextBytes the terminator goes at that index, so the text array
    // needs one byte more than the limit.
    to->body.literal.text[n] = '\0';
  } else {
    to->body.row = from.body.row;
  }
  return true;
}

void hud_text_value_literal(HudTextValue* value, const char* text, u32 length) {
  // Null text becomes an empty literal, and longer text is cut at kHudTextBytes by bytes, without
  // regard to characters of several bytes.
  const u32 n = text == nullptr ? 0 : std::min(length, kHudTextBytes);
  value->kind = 1;
  value->body.literal.length = static_cast<u16>(n);
  if (n != 0) std::memcpy(value->body.literal.text, text, n);
  value->body.literal.text[n] = '\0';
}

void hud_text_value_row(HudTextValue* value, u32 row) {
  value->kind = 2;
  value->body.row = row;
}

// The result is not null on any path: an unknown kind or a row without a string gives an empty
// text of length 0. A literal's pointer points into value itself and lives only as long as value
// does.
const char* hud_text_value_text(const HudTextValue& value, u32* length) {
  *length = 0;
  if (value.kind == 1) {
    *length = std::min<u32>(value.body.literal.length, kHudTextBytes);
    return value.body.literal.text;
  }
  if (value.kind == 2) {
    const char* t = text_string_get(value.body.row, length);
    if (t != nullptr) return t;
    *length = 0;
  }
  return "";
}

bool hud_text_lines_draw(const char* text, u32 length, const UiDrawState* state, i32 position, const UiRect& area,
                         UiRect* out, const TextStyle& style, bool measure_only) {
  static constexpr f32 kBullet = 15.0f;
  static constexpr f32 kIndent = 25.0f;
  const UiRect a = widgets_design(area);
  // Text wraps in the space to the right of the bullet column, so the indent is taken off before
  // measuring.
  const f32 width = a.x1 - a.x0 - kIndent;
  f32 y = a.y0;
  f32 widest = 0.0f;
  u32 start = 0;
  // The comparison includes length so that an empty text, or one ending in a line break, still
  // gets its last empty line. The test after the line's height is added ends the loop.
  while (start <= length) {
    u32 stop = start;
    while (stop < length && text[stop] != '\n') ++stop;
    f32 h = 0.0f;
    const f32 w = hud_text_measure(&h, text + start, stop - start, style);
    const f32 wrapped = hud_text_measure_in(text + start, stop - start, width, style);
    h = std::max(h, wrapped);
    // A line that does not fit fails a measuring call, leaving out untouched, but merely ends a
    // drawing call, which still returns true. The small tolerance lets a line that exactly fills
    // the area pass despite rounding.
    if (y + h > a.y1 + 1.0f / 65536.0f) {
      if (measure_only) return false;
      break;
    }
    if (!measure_only) {
      const UiRect line{a.x0 + kIndent, y, a.x1, y + h, 0, 0};
      ui_text_draw(text + start, stop - start, line, state, position, style, area);
      // Centres the bullet on the first 40 units of the line, so on a wrapped line it stays by the
      // top row. Heights 40 and 120 both put it (40 - 15) / 2 = 12.5 below the top.
      const f32 by = y + (std::min(h, 40.0f) - kBullet) * 0.5f;
      const UiRect bullet{a.x0, by, a.x0 + kBullet, by + kBullet, 0, 0};
      if (hud_rect_contains(a, bullet)) ui_panel_draw_text_box(style, state, position, bullet);
    }
    widest = std::max(widest, std::min(w, width));
    y += h;
    if (stop >= length) break;
    start = stop + 1;
  }
  // The rectangle covers only the lines that fitted, with the indent included in its width, and is
  // in code 0.
  if (out != nullptr) *out = UiRect{a.x0, a.y0, a.x0 + kIndent + widest, y, 0, 0};
  return true;
}

// ---- Draw operations -------------------------------------------------------------------------------

bool hud_picture_cmd(DrawListLayer* layer, u8 order, u32 flags, f32 x, f32 y, f32 w, f32 h, const f32 uv[4],
                     u32 colour, u32 slot, const HudImageRecord* image) {
  // The record comes from command memory because the draw callback gets a pointer to it, and a
  // local would be gone by then.
  auto* call = static_cast<HudPictureCall*>(gfx_command_take(sizeof(HudPictureCall), 16));
  if (call == nullptr || layer == nullptr) return false;
  *call = HudPictureCall{x, y, w, h, {uv[0], uv[1], uv[2], uv[3]}, colour, slot, flags, image};
  // Only the low 11 bits of the slot enter the order word, so they cannot spill into its other
  // bits; slot 2049 sorts as 1. The callback takes the full slot from the record.
  return ui_draw_call_push(layer, order, kUiCallKind, 0x914, ui_order_word(46, 14) | (slot & 0x7FF),
                           hud_image_draw_callback, call) != nullptr;
}

bool hud_draw_quad_callbacks_cmd(DrawListLayer* layer, u8 order, u32 a, u32 b, f32 x, f32 y, f32 w, f32 h, f32 s0,
                                 f32 t0, f32 s1, f32 t1, const GroupCallbacks& group, const ItemCallbacks& item) {
  // Tested before the record is taken, so a call without a layer uses no command memory.
  if (layer == nullptr) return false;
  auto* r = static_cast<UiQuadCallbacksRecord*>(gfx_command_take(sizeof(UiQuadCallbacksRecord), 8));
  if (r == nullptr) return false;
  *r = UiQuadCallbacksRecord{x, y, w, h, s0, t0, s1, t1, group, item};
  return ui_draw_call_push(layer, order, kUiCallKind, a, b, rend_ui_quad_callbacks_draw, r) != nullptr;
}

bool hud_quad_cmd(DrawListLayer* layer, u8 order, const UiRect& rect, u32 colour) {
  f32 n[4];
  ui_rect_to_ndc(rect, n);
  static constexpr f32 kUv[4] = {0, 0, 1, 1};
  return hud_picture_cmd(layer, order, 0, n[0], n[1], n[2] - n[0], n[3] - n[1], kUv, colour, 0, nullptr);
}

void hud_separator_corners(const f32 a[2], const f32 b[2], f32 thickness, f32 corners[8]) {
  f32 dx = b[0] - a[0], dy = b[1] - a[1];
  const f32 len2 = dx * dx + dy * dy;
  // Points closer than 1/1024 have no usable direction and would divide by almost zero, so the
  // line is treated as horizontal.
  if (len2 < 1.0f / 1048576.0f) {
    dx = 1.0f;
    dy = 0.0f;
  } else {
    const f32 inv = 1.0f / std::sqrt(len2);
    dx *= inv;
    dy *= inv;
  }
  // The offset is at right angles to the line and goes to both sides, so the strip is twice the
  // thickness across. From (0,0) to (10,0) with thickness 2 the corners are (0,2), (0,-2), (10,-2)
  // and (10,2).
  const f32 ox = -dy * thickness, oy = dx * thickness;
  const f32 c[8] = {a[0] + ox, a[1] + oy, a[0] - ox, a[1] - oy, b[0] - ox, b[1] - oy, b[0] + ox, b[1] + oy};
  for (u32 i = 0; i < 8; ++i) corners[i] = c[i];
}

void hud_separator_draw(const f32 a[2], const f32 b[2], f32 thickness, const UiDrawState* state, i32 position) {
  f32 corners[8];
  hud_separator_corners(a, b, thickness, corners);
  hud_line_draw(state, position, corners);
}

void hud_picture_fitted(const UiRect& rect, DrawListLayer* layer, u8 order, i32 slot, f32 alpha) {
  if (alpha < kWidgetsFaint) return;
  const UiRect r = widgets_design(rect);
  const f32 rw = r.x1 - r.x0, rh = r.y1 - r.y0;
  // Rejecting tiny rectangles also keeps the division by the height below valid.
  if (rw < 0.5f || rh < 0.5f) return;
  u32 tw = 0, th = 0;
  f32 w = rw, h = rh;
  // When the texture's size is not known the picture is stretched over the whole rectangle.
  if (text_texture_size(slot, &tw, &th)) {
    const f32 ra = rw / rh;
    const f32 ta = static_cast<f32>(tw) / static_cast<f32>(th);
    if (std::fabs(ra - ta) > 1.0f / 65536.0f) {
      // The side with room to spare shrinks to keep the texture's shape. In a 400 by 200 rectangle
      // a square texture becomes 200 by 200 and is then centred, 100 units in from the left.
      if (ra > ta) {
        w = rh * ta;
      } else {
        h = rw / ta;
      }
    }
  }
  const f32 x0 = r.x0 + (rw - w) * 0.5f, y0 = r.y0 + (rh - h) * 0.5f;
  f32 n[4];
  ui_rect_to_ndc(UiRect{x0, y0, x0 + w, y0 + h, 0, 0}, n);
  static constexpr f32 kUv[4] = {0, 0, 1, 1};
  // Truncating after 255.9 gives 255 at full alpha. The byte goes above a white colour, so only
  // the opacity of the picture changes.
  const u32 a8 = static_cast<u32>(std::min(alpha, 1.0f) * 255.9f);
  hud_picture_cmd(layer, order, 0, n[0], n[1], n[2] - n[0], n[3] - n[1], kUv, a8 << 24 | 0xFFFFFFu,
                  static_cast<u32>(slot), nullptr);
}

void hud_picture_clipped(const UiRect& area, DrawListLayer* layer, u8 order, i32 slot, const UiRect& visible,
                         f32 alpha) {
  const UiRect a = widgets_design(area);
  UiRect cut{};
  ui_rect_intersect(a, widgets_design(visible), &cut);
  // The area's own size is tested as well as the cut, because the texture coordinates are divided
  // by it.
  if (ui_rect_is_empty(cut) || a.x1 <= a.x0 || a.y1 <= a.y0) return;
  // The visible part keeps its scale and shows the matching part of the texture: an area from 0 to
  // 200 cut to 50 to 200 samples u from 0.25 to 1.
  const f32 uv[4] = {(cut.x0 - a.x0) / (a.x1 - a.x0), (cut.y0 - a.y0) / (a.y1 - a.y0),
                     (cut.x1 - a.x0) / (a.x1 - a.x0), (cut.y1 - a.y0) / (a.y1 - a.y0)};
  f32 n[4];
  ui_rect_to_ndc(cut, n);
  // Alpha is clamped at both ends since no earlier test has turned away negative values, which
  // must not be converted to unsigned.
  const u32 a8 = static_cast<u32>(std::clamp(alpha, 0.0f, 1.0f) * 255.9f);
  hud_picture_cmd(layer, order, 0, n[0], n[1], n[2] - n[0], n[3] - n[1], uv, a8 << 24 | 0xFFFFFFu,
                  static_cast<u32>(slot), nullptr);
}

void hud_thumbnail_draw(const UiPoint& p, DrawListLayer* layer, u8 order, i32 slot, const UiRect& visible,
                        f32 alpha) {
  // A thumbnail has a fixed size, close to 16 by 9, with p as its top left corner in p's own code.
  const UiRect r{p.x, p.y, p.x + 303.33334f, p.y + 170.625f, p.code, p.code};
  hud_picture_clipped(r, layer, order, slot, visible, alpha);
}

// ---- Menu stepper ----------------------------------------------------------------------------------

namespace {

bool widgets_menu_pressed(u32 action) {
  return input_action_value(&g_input_menu_reader, g_input_menu_claim, action, g_input_menu.owner) != 0;
}
bool widgets_menu_held(u32 action) {
  return input_action_pressed(action, &g_input_menu_reader, g_input_menu_claim, g_input_menu.owner);
}
// A guitar owning menu input, with the options' swap bit (0 while the save
// loads).
bool widgets_menu_swap() { return input_menu_pad_is_guitar() && (save_option_word() & 0x10u) != 0; }
f32 widgets_frame_time() { return g_frame.frame_time; }

constexpr MenuInputOps kWidgetsMenuInput = {widgets_menu_pressed, widgets_menu_held, widgets_menu_swap,
                                            widgets_frame_time};

}  // namespace

// The table is a constant with static lifetime, so the host may keep the pointer for the whole
// run.
void hud_menu_input_install() { menu_input_host_set(&kWidgetsMenuInput); }

// ---- List widget -----------------------------------------------------------------------------------

namespace {
constexpr u32 kWidgetsActionIncrease = 2;
constexpr u32 kWidgetsActionDecrease = 1;
constexpr u32 kWidgetsCueMove = 27;
// A row's text is fitted to its row: one line, left, centred vertically.
constexpr u8 kWidgetsRowLayout = 0x08;
}  // namespace

// The cursor is stored in a byte, so rows must stay below 256. Only the cursor moves here; the
// scroll offset follows in the list's update.
void hud_list_set_cursor_default(HudList* list, u32 row) {
  list->cursor = static_cast<u8>(row);
  screen_play_ui_cue(kWidgetsCueMove, CueParams{});
}

void hud_list_cursor_input(HudList* list) {
  // An empty list has no row to move to.
  if (list->count == 0) return;
  const i32 step = menu_repeat_step(kWidgetsActionIncrease, &list->stepper, list->cursor, list->count,
                                    kWidgetsActionDecrease, 0.25f, 0.1f);
  if (step == 0) return;
  // Marks the move as made by buttons, which makes hud_list_scrolling_update bring the cursor's
  // row back into view.
  list->change = kHudListMovedByInput;
  // Adding the count before the remainder keeps a backward step from going negative: with 5 rows,
  // step -1 from row 0 gives 4 % 5, the last row.
  const u32 row = static_cast<u32>((list->count + list->cursor + step) % list->count);
  // A list's own hook replaces the default entirely, so it has to store the cursor itself and play
  // any sound it wants.
  if (list->ops != nullptr && list->ops->set_cursor != nullptr) {
    list->ops->set_cursor(list, row);
  } else {
    hud_list_set_cursor_default(list, row);
  }
}

// Relies on the pitch, content and view left by the last update, so it centres correctly only once
// the list has been through one.
void hud_list_scroll_to(HudList* list, u32 row) {
  list->cursor = static_cast<u8>(row);
  list->offset = hud_scroll_offset(list->pitch, list->content, list->view, static_cast<f32>(row) * list->pitch);
}

void hud_list_scroll_step(HudList* list, f32 content, f32 view, f32 pitch) {
  // Stored before the early return because hud_list_scroll_to and the scroll bar's drawing read
  // them even when everything fits.
  list->content = content;
  list->view = view;
  if (content <= view) return;
  const f32 range = content - view;
  if (g_ui_pointer.wheel != 0.0f) {
    // One wheel unit moves the content by one row, and a positive wheel value scrolls towards the
    // top.
    list->offset = std::clamp(list->offset - g_ui_pointer.wheel * pitch, 0.0f, range);
  }
  if (list->dragging == 0) return;
  if ((g_ui_pointer.buttons & 1u) == 0) {
    list->dragging = 0;
    return;
  }
  // This must be the same thumb height as in hud_scroll_bar_layout, or the thumb would drift away
  // from the pointer during a drag.
  const f32 thumb = std::max(kHudScrollBarWidth, view * std::min(view / content, 1.0f));
  // A view no taller than the thumb leaves the thumb no room to move.
  if (view - thumb <= 0.0f) return;
  // Content units per unit of pointer travel. With content 1000, view 200 and a thumb of 40, the
  // thumb's 160 units of travel cover 800 of content, so k is 5.
  const f32 k = range / (view - thumb);
  const f32 old = list->offset;
  list->offset = std::clamp(old + k * (g_ui_pointer.y - list->drag_anchor), 0.0f, range);
  // The anchor moves only as far as the content really did. With k 5, offset 780 and a limit of
  // 800, a pull of 10 moves it by 4, so the pointer must come back past that place before the
  // thumb leaves the end.
  list->drag_anchor += (list->offset - old) / k;
}

// Handles a press on the track. The user word holds the list's address, as
// hud_list_scrolling_update packs it, so the list must outlive the pick rectangle. The drag itself
// is carried out by later calls of hud_list_scroll_step, measured from the anchor set here.
void hud_list_scroll_press(u64 user, u32) {
  auto* list = reinterpret_cast<HudList*>(static_cast<uintptr_t>(user));
  if (list == nullptr) return;
  list->change = kHudListMovedByPointer;
  list->dragging = 1;
  list->drag_anchor = g_ui_pointer.y;
}

void hud_list_frame_layout(const UiRect& panel, HudListFrame* f, f32 text_size) {
  f->rect = panel;
  f->text_area = hud_rect_inset(panel, 25.0f);
  TextStyle s = hud_text_style;
  s.size = UiLength{text_size, 0, 0};
  f32 h = 0.0f;
  hud_text_measure(&h, "Ag", 2, s);
  // The height of a sample with a tall and a hanging letter stands for any row. If measuring gives
  // 0 the asked size is used, so the pitch stays positive for a positive size.
  f->pitch = (h > 0.0f ? h : text_size) + 1.0f;
  const UiRect d = widgets_design(panel);
  const f32 w = d.x1 - d.x0;
  static constexpr f32 kColumns[3] = {0.0125f, 0.025f, 0.05f};
  for (u32 i = 0; i < 3; ++i) {
    f->bars[i] = d.x0 + w * kColumns[i];
    // The right bars mirror the left ones, less the bar's own width because x is a left edge. For
    // a panel from 0 to 1000 the left bars stand at 12.5, 25 and 50.
    f->bars[3 + i] = d.x1 - w * kColumns[i] - kHudScrollBarWidth;
  }
}

bool hud_list_frame_begin(const UiElementState& element, HudListFrame* f, const UiRect& rect, f32 text_size) {
  f->state = ui_element_begin(rect, &f->grown, element, *kHudListPanelStyle.element, false, 0);
  if (f->state != nullptr) hud_panel_sprite_draw(f->state, 1, kHudListPanelStyle);
  // The layout is filled in even when there is no draw state, so the frame's rectangles and pitch
  // are usable after a false return too.
  hud_list_frame_layout(rect, f, text_size);
  return f->state != nullptr;
}

// The order matters: the cursor moves first, then pitch and content size are settled, then the
// offset, and only then are rows turned into pick rectangles, so that they lie where this update
// leaves the rows.
void hud_list_scrolling_update(HudList* list, const UiRect& panel, f32 pitch, HudClickFn click, u64 user,
                               f32 text_size) {
  hud_list_cursor_input(list);
  HudListFrame f{};
  hud_list_frame_layout(panel, &f, text_size);
  list->pitch = pitch > 0.0f ? pitch : f.pitch;
  const UiRect area = widgets_design(f.text_area);
  const f32 view = area.y1 - area.y0;
  const f32 content = static_cast<f32>(list->count) * list->pitch + 10.0f;
  hud_list_scroll_step(list, content, view, list->pitch);
  // After a scroll-bar press the offset stays where wheel or drag put it; otherwise it is worked
  // out again from the cursor.
  if (list->change != kHudListMovedByPointer) {
    list->offset = hud_scroll_offset(list->pitch, content, view, static_cast<f32>(list->cursor) * list->pitch);
  }
  for (u32 row = 0; row < list->count; ++row) {
    // The first row starts 10 units down, the same 10 that content includes. With pitch 40 and
    // offset 100, row 3 starts 10 - 100 + 120 = 30 below the area's top.
    const f32 top = area.y0 + 10.0f - list->offset + static_cast<f32>(row) * list->pitch;
    const UiRect r{area.x0, top, area.x1, top + list->pitch, 0, 0};
    // Rows cut by the top or bottom edge get no pick rectangle, so only rows entirely in view can
    // be clicked.
    if (!hud_rect_contains(area, r)) continue;
    ui_pick_rect_add(r, UiPickCallbacks{click, nullptr, user, row});
  }
  UiRect thumb{}, track{};
  if (hud_scroll_bar_for_list(f, &thumb, &track, content, list->offset)) {
    ui_pick_rect_add(track, UiPickCallbacks{hud_list_scroll_press, nullptr,
                                            static_cast<u64>(reinterpret_cast<uintptr_t>(list)), 0});
  }
}

void hud_scroll_bar_layout(const UiRect& area, UiRect* thumb, UiRect* track, f32 position, f32 ratio, f32 right) {
  const f32 height = ui_rect_height_in(area.code0, area);
  *track = UiRect{right - kHudScrollBarWidth, area.y0, right, area.y0 + height, area.code0, area.code0};
  // The thumb does not get shorter than the bar is wide, which keeps it easy to grab in long
  // lists.
  const f32 th = std::max(kHudScrollBarWidth, height * ratio);
  // Position 0 to 1 is spread over the track left free by the thumb. Height 200 with a thumb of 50
  // at position 0.5 puts the top 75 down.
  const f32 top = area.y0 + (height - th) * position;
  *thumb = UiRect{right - kHudScrollBarWidth, top, right, top + th, area.code0, area.code0};
}

bool hud_scroll_bar_for_list(const HudListFrame& f, UiRect* thumb, UiRect* track, f32 content, f32 offset) {
  const f32 view = ui_rect_height_in(f.text_area.code0, f.text_area);
  // Written as negated comparisons so that values that are not numbers are refused too. Past this
  // test content - view is positive, which the division below needs.
  if (!(view > 0.0f) || !(content > view)) return false;
  const f32 width = ui_rect_width_in(f.text_area.code0, f.text_area);
  const f32 right = f.text_area.x0 + width - width * 0.005f;
  hud_scroll_bar_layout(f.text_area, thumb, track, offset / (content - view), std::min(1.0f, view / content), right);
  return true;
}

void hud_scroll_bar_draw(const TextStyle& style, const UiDrawState* state, i32 position, const UiRect& thumb,
                         const UiRect& track) {
  hud_pulse_strip_draw(state, position, track);
  hud_scroll_bar_panel_draw(style, state, position, thumb);
}

void hud_scroll_bar_list_draw(const HudListFrame& f, const HudList& list, const TextStyle& style, i32 position) {
  UiRect thumb{}, track{};
  // Uses the content and offset stored by the last hud_list_scroll_step, so drawing agrees with
  // the update before it.
  if (hud_scroll_bar_for_list(f, &thumb, &track, list.content, list.offset)) {
    hud_scroll_bar_draw(style, f.state, position, thumb, track);
  }
}

// The first value is the gap between rows and the second the space above the first row: a width of
// 1000 gives 12.5 and 3.
void hud_list_row_spacing_default(HudList*, f32 out[2], f32 width) {
  out[0] = width * 0.0125f;
  out[1] = 3.0f;
}

void hud_list_rows_fixed(HudList* list, const UiRect& area, bool take_input, HudHoverFn hover, HudClickFn click,
                         u64 user) {
  // Without input the cursor stays put, but the rows still get their pick rectangles.
  if (take_input) hud_list_cursor_input(list);
  if (list->count == 0) return;
  TextStyle s = hud_text_style;
  s.size = UiLength{40.0f, 0, 0};
  s.layout = 38;
  f32 h = 0.0f;
  hud_text_measure(&h, "Ag", 2, s);
  const UiRect a = widgets_design(area);
  const f32 n = static_cast<f32>(list->count);
  list->row_height = h;
  // The spare height is shared as 1.5 gaps above, 1.5 below and one between neighbours, n + 2 in
  // all. Four rows of 40 in a height of 400 give a gap of 240 / 6 = 40, with the first row 60
  // down.
  list->row_gap = (a.y1 - a.y0 - h * n) / (n + 2.0f);
  f32 top = a.y0 + 1.5f * list->row_gap;
  for (u32 row = 0; row < list->count; ++row) {
    ui_pick_rect_add(UiRect{a.x0, top, a.x1, top + h, 0, 0}, UiPickCallbacks{click, hover, user, row});
    top += h + list->row_gap;
  }
}

// Shrinks the text size until the widest row fits, then lays the rows out at that size and stores
// it for hud_list_draw.
void hud_list_rows_measured(HudList* list, const UiRect& area, f32 text_size, HudHoverFn hover, HudClickFn click,
                            u64 user) {
  hud_list_cursor_input(list);
  if (list->count == 0) return;
  const UiRect a = widgets_design(area);
  const f32 x0 = a.x0 + 25.0f, x1 = a.x1 - 25.0f;
  const f32 room = x1 - x0;
  TextStyle s = hud_text_style;
  s.size = UiLength{text_size, 0, 0};
  s.layout = 36;
  // The largest size no greater than the asked one at which every row fits
  // the room: each row's width scales with the size.
  f32 size = text_size;
  char* const row_text = static_cast<char*>(mem_up_try(&g_arena, kHudListRowBytes, 16));
  if (row_text != nullptr && list->ops != nullptr && list->ops->row_text != nullptr && room > 0.0f) {
    for (u32 row = 0; row < list->count; ++row) {
      // The hook's returned length is capped, so a row that reports more than the buffer holds is
      // not read past its end.
      const u32 n = std::min(list->ops->row_text(list, row, row_text, kHudListRowBytes), kHudListRowBytes - 1);
      f32 h = 0.0f;
      const f32 w = hud_text_measure(&h, row_text, n, s);
      // Each row is measured at the asked size and the smallest result wins: size 40, room 300 and
      // a row 400 wide give 30.
      if (w > room) size = std::min(size, text_size * room / w);
    }
  }
  if (row_text != nullptr) mem_up_restore(&g_arena, reinterpret_cast<u8*>(row_text));
  list->row_height = size;
  f32 spacing[2] = {0.0f, 0.0f};
  // hud_list_draw asks the same hook with the same width, and the two must agree or clicks would
  // land beside the drawn rows.
  if (list->ops != nullptr && list->ops->row_spacing != nullptr) {
    list->ops->row_spacing(list, spacing, room);
  } else {
    hud_list_row_spacing_default(list, spacing, room);
  }
  list->row_gap = spacing[0];
  f32 top = a.y0 + spacing[1];
  for (u32 row = 0; row < list->count; ++row) {
    ui_pick_rect_add(UiRect{x0, top, x1, top + size, 0, 0}, UiPickCallbacks{click, hover, user, row});
    top += size + spacing[0];
  }
}

void hud_list_draw(const UiRect& area, HudList* list, const UiDrawState* state, i32 position, const TextStyle& style) {
  const UiRect a = widgets_design(area);
  const f32 x0 = a.x0 + 25.0f, x1 = a.x1 - 25.0f;
  f32 spacing[2] = {0.0f, 0.0f};
  if (list->ops != nullptr && list->ops->row_spacing != nullptr) {
    list->ops->row_spacing(list, spacing, x1 - x0);
  } else {
    hud_list_row_spacing_default(list, spacing, x1 - x0);
  }
  // Lists that did not go through a row-measuring update have no stored height, so the style's
  // size stands in for it.
  const f32 height = list->row_height > 0.0f ? list->row_height : ui_length_y(style.size);
  f32 top = a.y0 + spacing[1];
  char* const row_text = static_cast<char*>(mem_up_try(&g_arena, kHudListRowBytes, 16));
  // The mark is taken after the row buffer, so putting the cursor back after each row frees what
  // that row used but keeps the buffer.
  u8* const mark = mem_up_mark(&g_arena);
  for (u32 row = 0; row < list->count; ++row) {
    const UiRect r{x0, top, x1, top + height, 0, 0};
    // The highlight is drawn before its row's text. The margins widen it left, top, right and
    // bottom, and are 0 without a hook.
    if (row == list->cursor) {
      f32 m[4] = {0, 0, 0, 0};
      if (list->ops != nullptr && list->ops->highlight_margins != nullptr) list->ops->highlight_margins(list, m);
      hud_highlight_frame_draw(style, state, position, UiRect{r.x0 - m[0], r.y0 - m[1], r.x1 + m[2], r.y1 + m[3], 0, 0});
    }
    if (row_text != nullptr && list->ops != nullptr && list->ops->row_text != nullptr) {
      const u32 n = std::min(list->ops->row_text(list, row, row_text, kHudListRowBytes), kHudListRowBytes - 1);
      TextStyle s = style;
      s.layout = kWidgetsRowLayout;
      ui_text_draw(row_text, n, r, state, position, s, area);
      mem_up_restore(&g_arena, mark);
    }
    top += height + spacing[0];
  }
  if (row_text != nullptr) mem_up_restore(&g_arena, reinterpret_cast<u8*>(row_text));
}

// Here y is the top of the row. The bar is one pitch tall plus 3 units above and below, and is set
// in 3.75% from each side: 37.5 to 962.5 in a panel 1000 wide.
void hud_highlight_bar(const HudListFrame& f, const TextStyle& style, i32 position, f32 y) {
  const UiRect d = widgets_design(f.rect);
  const f32 w = d.x1 - d.x0;
  const UiRect r{d.x0 + w * 0.0375f, y - 3.0f, d.x1 - w * 0.0375f, y + f.pitch + 3.0f, 0, 0};
  hud_highlight_frame_draw(style, f.state, position, r);
}

// ---- Statistics and flags --------------------------------------------------------------------------

f32 hud_stat_good_ratio(const i32 c[25]) {
  i64 sum = 0;
  for (u32 i = 0; i < 24; ++i) sum += c[i];
  // With nothing counted the ratio is 0, which also avoids dividing by zero.
  if (sum <= 0) return 0.0f;
  // In 64 bits: the counters' own sums may pass the i32 range.
  i64 good = static_cast<i64>(c[0]) + c[1] - c[24];
  for (u32 i = 2; i <= 22; i += 2) good += c[i];
  const f32 r = static_cast<f32>(good) / static_cast<f32>(sum);
  return r < 0.0f ? 0.0f : r;
}

namespace {
// Lists, in rising order, which of the lowest nine bits match set, and returns how many. Flags 5
// give 0 and 2 when set is true and the other seven when it is false. Entries of out past the
// returned count are not written.
u32 widgets_flag_indices(u8 out[9], u32 flags, bool set) {
  u32 n = 0;
  for (u32 i = 0; i < 9; ++i) {
    if (((flags >> i & 1u) != 0) == set) out[n++] = static_cast<u8>(i);
  }
  return n;
}
}  // namespace

u32 hud_flag_indices_set(u8 out[9], u32 flags) { return widgets_flag_indices(out, flags, true); }
u32 hud_flag_indices_clear(u8 out[9], u32 flags) { return widgets_flag_indices(out, flags, false); }
