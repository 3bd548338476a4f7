/*
 * Shows one of two device pictures with button labels around it, and opens, switches and closes
 * that view. A request is just stored as the target; the next update copies it to the shown state
 * when the diagram differs and steps the panel's animation, and the draw works from the shown
 * state. Drawing sizes the picture first, because label positions are multiples of its half sizes.
 * One label walk then runs in measuring mode until a text size fits, and once more to draw. The
 * fit test reads the global panel's rectangle, which the update sets, so an update has to come
 * before a draw.
 */
#include "game/screens/hud_device_panel.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/gfx/slots.h"
#include "engine/input/input.h"
#include "engine/text/canvas.h"
#include "engine/ui/ui_element_draw.h"
#include "engine/ui/ui_element_text.h"
#include "engine/text/layout.h"
#include "engine/ui/level/string_table.h"
#include "game/screens/hud_panel_style.h"
#include "game/screens/hud_panels.h"
#include "platform/common/calllog.h"

DeviceDiagramCounts g_device_panel_counts = {};
DeviceDiagramPanel g_device_panel = {{kDiagramNone, 0, kDiagramNone}, {kDiagramNone, 0, kDiagramNone}, 0.0f, {}, {}, 0};

namespace {

// The linger is counted in updates, not in real time: each closing update adds this much, whatever
// the frame took.
constexpr f32 kDiagramStep = 1.0f / 60.0f;
constexpr UiRect kDiagramRect{50.0f, -550.0f, -50.0f, -50.0f, 18, 22};
constexpr u32 kDiagramLabelBytes = 256;
constexpr f32 kDiagramLabelWidth = 1280.0f;
constexpr u8 kDiagramLayoutRight = 9;  // right-aligned, vertically centred, no wrap
constexpr u8 kDiagramLayoutLeft = 8;   // left-aligned, vertically centred
constexpr f32 kDiagramPictureColour[4] = {0.4f, 0.7f, 1.0f, 2.0f};


constexpr DeviceMaskLabel kPadMaskLabels[] = {{2, 84}, {3, 85}, {4, 86}, {18, 92}};
// Buttons 32 and 33 lie past the 32 mask bits, so the mask walk can never produce them; they need
// fixed labels with their own positions.
constexpr DeviceFixedLabel kPadFixedLabels[] = {{{-1.0f, -0.0545454547f, 1, 1}, 314, 32},
                                                {{-1.0f, 0.977272749f, 1, 1}, 314, 33}};
constexpr DeviceMaskLabel kGuitarMaskLabels[] = {{6, 87},  {7, 88},  {8, 89}, {9, 90}, {10, 91},
                                                 {12, 85}, {13, 86}, {5, 86}, {18, 92}};
constexpr DeviceFixedLabel kGuitarFixedLabels[] = {{{-1.0f, 0.218181819f, 1, 1}, 84, 0}};

struct DiagramPositionRow {
  u32 layout;
  u32 bit;
  DeviceLabelPosition at;
};
// Side 0 goes with x = 1 (right of the picture) and side 1 with x = -1 (left of it). In layout 1,
// bits 18 to 22 reuse the points of bits 5, 7, 4, 6 and 8, so a change to one of a pair usually
// belongs in the other too.
constexpr DiagramPositionRow kDiagramPositionRows[] = {
    {0, 4, {1.0f, -0.295454532f, 0, 1}},   {0, 5, {1.0f, 0.172727272f, 0, 1}},  {0, 6, {1.0f, 0.409090906f, 0, 1}},
    {0, 7, {1.0f, -0.0590909086f, 0, 1}},  {0, 8, {-1.0f, -0.75f, 1, 1}},       {0, 9, {-1.0f, -0.954545438f, 1, 1}},
    {0, 10, {1.0f, -0.75f, 0, 1}},         {0, 11, {1.0f, -0.954545438f, 0, 1}}, {0, 12, {1.0f, 0.977272749f, 0, 1}},
    {1, 4, {1.0f, -0.0636363626f, 0, 1}},  {1, 5, {1.0f, -0.581818163f, 0, 1}}, {1, 6, {1.0f, 0.195454553f, 0, 1}},
    {1, 7, {1.0f, -0.322727263f, 0, 1}},   {1, 8, {1.0f, 0.454545468f, 0, 1}},  {1, 12, {-1.0f, 0.790909111f, 1, 1}},
    {1, 13, {-1.0f, 0.5090909f, 1, 1}},    {1, 17, {-1.0f, -0.163636357f, 1, 1}}, {1, 18, {1.0f, -0.581818163f, 0, 1}},
    {1, 19, {1.0f, -0.322727263f, 0, 1}},  {1, 20, {1.0f, -0.0636363626f, 0, 1}}, {1, 21, {1.0f, 0.195454553f, 0, 1}},
    {1, 22, {1.0f, 0.454545468f, 0, 1}},   {1, 29, {1.0f, 0.777272701f, 0, 1}},
};

using DiagramPositionTable = std::array<std::array<DeviceLabelPosition, kDiagramBits>, kDiagramLayouts>;

// Runs at compile time. Every cell first gets the not-a-number marker, then the listed rows
// overwrite theirs, so an unlisted bit keeps the marker that hud_device_label tests for.
constexpr DiagramPositionTable diagram_positions_build() {
  const f32 marker = std::bit_cast<f32>(kDiagramNoPositionBits);
  DiagramPositionTable t{};
  for (auto& layout : t) {
    for (auto& p : layout) p = DeviceLabelPosition{marker, marker, 0, 0};
  }
  // A row with a layout or bit outside the table stops the build, since an out-of-range access is
  // not a constant expression.
  for (const DiagramPositionRow& r : kDiagramPositionRows) t[r.layout][r.bit] = r.at;
  return t;
}
constexpr DiagramPositionTable kDiagramPositionTable = diagram_positions_build();

// Asks about the shown diagram, not the target, so the panel still counts as open while it lingers
// after a close request.
bool diagram_is_open(const DeviceDiagramPanel& d) { return d.shown[0] != kDiagramNone; }

void diagram_element_restart(UiElementState* e) {
  *e = UiElementState{};
  e->identity = rand_next_u32(&g_frame.random);
  e->start = std::numeric_limits<f64>::infinity();
}

// Canvas units to NDC (y up), code 0.
f32 diagram_ndc_x(f32 x) { return x * g_ui_canvas.to_ndc[0][0] - 1.0f; }
f32 diagram_ndc_y(f32 y) { return y * g_ui_canvas.to_ndc[0][1] + 1.0f; }

// To whole pixels of the back buffer and back.
f32 diagram_snap(f32 ndc, f32 half_pixels) {
  // Without a known back buffer size there is no pixel grid, and the division below would be by
  // zero. With 960 half pixels, 0.1005 becomes 96.48, rounds to 96 and returns 0.1.
  if (half_pixels <= 0.0f) return ndc;
  return std::round(ndc * half_pixels) / half_pixels;
}

}  // namespace

// Indexed by kDiagramGamepad and kDiagramGuitar. The two counts must match the label arrays'
// lengths, as the label walk has no other bound. The low 11 bits of the order words give texture
// slots 12 and 13.
const DeviceDiagram kDeviceDiagrams[2] = {
    {0x4914, 0x04B8700C, kPadMaskLabels, kPadFixedLabels, 4, 2, 0},
    {0x4914, 0x04B8700D, kGuitarMaskLabels, kGuitarFixedLabels, 9, 1, 1},
};

// A layout out of range reads as layout 0 and a bit wraps at 32, so 33 reads bit 1. The reference
// points into the constant table and stays valid.
const DeviceLabelPosition& hud_device_label_position(u32 layout, u32 bit) {
  return kDiagramPositionTable[layout < kDiagramLayouts ? layout : 0][bit % kDiagramBits];
}

void hud_device_panel_target(u8 diagram, u8 profile, u8 row) {
  DeviceDiagramPanel& d = g_device_panel;
  d.target[0] = diagram;
  d.target[1] = profile;
  d.target[2] = row;
}

// Drops the panel at once, with no linger. The rectangle is left inside out (its left edge far
// right of its right edge) until an update with an open diagram sets the real one.
void hud_device_panel_reset() {
  g_device_panel = DeviceDiagramPanel{{kDiagramNone, 0, kDiagramNone}, {kDiagramNone, 0, kDiagramNone}, 0.0f, {},
                                      UiRect{1e30f, 1e30f, -1e30f, -1e30f, 0, 0}, 0};
}

void hud_device_panel_update() {
  plat::calllog_record("diagram_panel_update");
  DeviceDiagramPanel& d = g_device_panel;
  const UiElement& def = kUiElementAccent;
  // Just the diagram byte is compared. Profile and row are copied together with a changed diagram,
  // never on their own.
  if (d.shown[0] != d.target[0]) {
    if (d.shown[0] == kDiagramNone) {
      // Opening from nothing starts a fresh element, so no spring motion or clock from the
      // previous showing carries over.
      diagram_element_restart(&d.element);
      d.hide_time = 0.0f;
      std::memcpy(d.shown, d.target, sizeof(d.shown));
      ++g_device_panel_counts.opens;
    } else if (d.target[0] == kDiagramNone) {
      // The old diagram stays in the shown state, and so keeps drawing, until the linger has run
      // out; then the target with its 255 is copied over it.
      d.hide_time += kDiagramStep;
      if (d.hide_time >= hud_linger_time(def)) {
        std::memcpy(d.shown, d.target, sizeof(d.shown));
        ++g_device_panel_counts.closes;
      }
    } else {
      // Going straight from one diagram to the other keeps the element running and adds an impulse
      // to its spring instead of restarting it.
      if (def.spring != nullptr) d.element.spring += def.spring->impulse;
      std::memcpy(d.shown, d.target, sizeof(d.shown));
      ++g_device_panel_counts.switches;
    }
  }
  if (!diagram_is_open(d)) return;
  d.rect = kDiagramRect;
  d.presence = 2;
  // A panel wanted again before its linger ended comes back three times as fast as it left: 12
  // closing updates make 0.2, and four updates at 0.05 take that back to 0.
  if (d.target[0] != kDiagramNone) d.hide_time = std::max(0.0f, d.hide_time - 0.05f);
  // The time is taken from the clock once, so the spring and the transition work from the same
  // moment.
  const f64 t = d.element.clock + 1.0 / 60.0;
  ui_element_spring_kick(&d.element, def, t, d.rect);
  ui_element_transition(t, t - d.hide_time, &d.element, def);
}

// The button text goes at the end nearest the picture: last in a right-aligned label on the left
// side, first in a left-aligned label on the right side. Null texts count as empty.
u32 hud_device_label_text(char* out, u32 size, const char* row_text, const char* button,
                          const DeviceLabelPosition& at) {
  if (size == 0) return 0;
  const char* r = row_text != nullptr ? row_text : "";
  const char* b = button != nullptr ? button : "";
  i32 n = 0;
  if (at.joined == 0) {
    n = std::snprintf(out, size, "%s", r);
  } else if (at.side != 0) {
    n = std::snprintf(out, size, "%s%s", r, b);
  } else {
    n = std::snprintf(out, size, "%s%s", b, r);
  }
  if (n < 0) {
    out[0] = '\0';
    return 0;
  }
  // snprintf returns the length the whole text would have had. A 300-character label in a 256-byte
  // buffer therefore reports 255, the characters really stored.
  return static_cast<u32>(n) < size ? static_cast<u32>(n) : size - 1;
}

bool hud_device_label(u32 row, const char* button, const TextStyle& style, const DeviceLabelPosition& at,
                      const UiPoint& centre, f32 half_w, f32 half_h, i32 position, const UiDrawState* state,
                      const UiRect& clip, bool measure) {
  // A bound button with no position has no label; it must not count as a
  // label that does not fit (a not-a-number box never does).
  if (std::isnan(at.x) || std::isnan(at.y)) return true;
  char text[kDiagramLabelBytes];
  const u32 length = hud_device_label_text(text, sizeof(text), text_string_get(row), button, at);
  // The extra 1 percent keeps the text off the picture's edge: with a half width of 200, x = 1
  // lands 202 right of the centre. The height is not stretched.
  const UiPoint point{centre.x + half_w * at.x * 1.01f, centre.y + half_h * at.y, 0};
  TextStyle s = style;
  s.layout = at.side != 0 ? kDiagramLayoutRight : kDiagramLayoutLeft;
  if (measure) {
    ++g_device_panel_counts.layouts;
    UiRect box{};
    // A text that yields no box counts as fitting; otherwise the fit loop would shrink every label
    // because of it.
    if (!ui_text_measure(text, length, s, point, &box)) return true;
    // The test uses the panel's own rectangle; the clip argument matters just for drawing.
    return hud_rect_contains(g_device_panel.rect, box);
  }
  ++g_device_panel_counts.labels;
  ui_text_draw_fit(text, length, state, position, s, point, kDiagramLabelWidth, clip);
  return true;
}

// Measuring and drawing share this walk so that the size found by the one holds for the other.
// Null masks leave the fixed labels alone.
bool hud_device_labels(const TextStyle& style, const DeviceDiagram& d, const u32* masks, u8 row,
                       const UiPoint& centre, f32 half_w, f32 half_h, i32 position, const UiDrawState* state,
                       const UiRect& clip, bool measure) {
  char button[kPromptTextCapacity];
  const u32 layout = d.layout < kDiagramLayouts ? d.layout : 0;
  if (masks != nullptr) {
    for (u32 m = 0; m < d.mask_count; ++m) {
      const DeviceMaskLabel& l = d.mask_labels[m];
      if (l.mask >= kInputControls) continue;
      const u32 mask = masks[l.mask];
      // Each set bit gets its own label with the same row text, so a mask of 0x30 gives two, at
      // the points of bits 4 and 5.
      for (u32 bit = 0; bit < kDiagramBits; ++bit) {
        if (((mask >> bit) & 1u) == 0) continue;
        input_binding_text(row, button, sizeof(button), bit);
        if (!hud_device_label(l.row, button, style, hud_device_label_position(layout, bit), centre, half_w, half_h,
                              position, state, clip, measure)) {
          return false;
        }
      }
    }
  }
  for (u32 f = 0; f < d.fixed_count; ++f) {
    const DeviceFixedLabel& l = d.fixed_labels[f];
    input_binding_text(row, button, sizeof(button), l.button);
    if (!hud_device_label(l.row, button, style, l.at, centre, half_w, half_h, position, state, clip, measure)) {
      return false;
    }
  }
  return true;
}

// Starting from 27, the sizes tried are 27, 20.25, 15.19, 11.39, 8.54, 6.41 and 4.81; the next
// step is held at 4 and accepted unmeasured. The limit sits just above 4 for that reason: with
// exactly 4, labels that never fit would loop forever. The style is changed in place, so the
// caller draws with the size found.
f32 hud_device_fit(TextStyle* style, const DeviceDiagram& d, const u32* masks, u8 row, const UiPoint& centre,
                   f32 half_w, f32 half_h, const UiRect& clip) {
  f32 size = ui_length_y(style->size);
  while (size >= kDiagramSmallest &&
         !hud_device_labels(*style, d, masks, row, centre, half_w, half_h, 0, nullptr, clip, true)) {
    size = std::max(size * 0.75f, 4.0f);
    ui_anchor_y_from_canvas(style->size.value_code, &style->size, size);
  }
  return size;
}

// Example: 900 x 600 pixels, no correction and a panel 1000 wide give half sizes 300 and 200. The
// ratio 0.3 is over the limit, so k = 0.7, the half sizes become 210 and 140, and the text size
// 18.9.
f32 hud_device_picture_size(u32 width, u32 height, f32 panel_width, f32 half[2]) {
  const f32 correction = g_ui_canvas.aspect_correction != 0.0f ? g_ui_canvas.aspect_correction : 1.0f;
  half[0] = static_cast<f32>(width) / correction / 3.0f;
  half[1] = static_cast<f32>(height) / 3.0f;
  const f32 r = panel_width > 0.0f ? half[0] / panel_width : 0.0f;
  if (r <= kDiagramPictureLimit) return kDiagramTextSize;
  const f32 k = kDiagramPictureLimit / r;
  half[0] *= k;
  half[1] *= k;
  return kDiagramTextSize * k;
}

void hud_device_picture_quad(const UiPoint& centre, f32 half_w, f32 half_h, f32 quad[4]) {
  f32 x = diagram_ndc_x(centre.x - half_w);
  f32 y = diagram_ndc_y(centre.y - half_h);
  f32 w = diagram_ndc_x(centre.x + half_w) - x;
  f32 h = diagram_ndc_y(centre.y + half_h) - y;
  // On a 1080-line back buffer the picture's texels meet whole pixels.
  if (g_ui_canvas.view_height == 1080) {
    // Corner and extent are rounded separately, which puts the opposite edge on a whole pixel as
    // well.
    x = diagram_snap(x, g_ui_canvas.half_width);
    w = diagram_snap(w, g_ui_canvas.half_width);
    y = diagram_snap(y, g_ui_canvas.half_height);
    h = diagram_snap(h, g_ui_canvas.half_height);
  }
  quad[0] = x;
  quad[1] = y;
  quad[2] = w;
  quad[3] = h;
}

void hud_device_panel_draw() {
  DeviceDiagramPanel& d = g_device_panel;
  // The second test protects the index into the two-entry diagram table.
  if (!diagram_is_open(d) || d.shown[0] > kDiagramGuitar) return;
  plat::calllog_record("diagram_panel_draw");
  ++g_device_panel_counts.draws;
  // The position is 1 while a diagram is wanted and 0 while the panel lingers on its way out.
  const i32 p = d.target[0] != kDiagramNone ? 1 : 0;
  UiRect grown{};
  const UiDrawState* ds = ui_element_begin(d.rect, &grown, d.element, kUiElementAccent, false, 0);
  ui_frame_draw(ds, p, &hud_panel_look, false);
  const DeviceDiagram& dia = kDeviceDiagrams[d.shown[0]];
  const UiPoint centre = hud_rect_centre(d.rect);
  // The picture: a third of its pixel size, kept within 0.21 of the panel.
  u32 width = 0, height = 0;
  const TextureEntry* entry = tex_slot_entry(dia.order_word & 0x7FFu);
  // With no texture entry the half sizes stay 0: the picture is skipped, the text keeps size 27
  // and the label points fall on the centre.
  if (entry != nullptr) tex_slot_size(&width, &height, entry);
  f32 half[2] = {0.0f, 0.0f};
  const f32 text_size = hud_device_picture_size(width, height, ui_rect_width_in(0, d.rect), half);
  const f32 gw = half[0], gh = half[1];
  g_device_panel_counts.last_half[0] = gw;
  g_device_panel_counts.last_half[1] = gh;
  if (entry != nullptr && width != 0 && height != 0) {
    f32* q = g_device_panel_counts.last_quad;
    hud_device_picture_quad(centre, gw, gh, q);
    ui_shape_draw(ds, &hud_text_style, p, dia.state_word, dia.order_word, q[0], q[1], q[2], q[3], 0.0f,
                  kDiagramPictureColour, 0.0f, 1.0f);
    ++g_device_panel_counts.pictures;
  }
  // The labels: the shown profile's masks (none for a profile out of range).
  TextStyle style = hud_text_style;
  ui_anchor_y_from_canvas(style.size.value_code, &style.size, text_size);
  const u8 profile = d.shown[1];
  const u32* masks = profile < kInputProfiles ? g_input_key_bindings.profiles[profile].masks : nullptr;
  // Fitting has to come before the drawing walk, which uses the style it shrank.
  g_device_panel_counts.last_size = hud_device_fit(&style, dia, masks, d.shown[2], centre, gw, gh, grown);
  hud_device_labels(style, dia, masks, d.shown[2], centre, gw, gh, p, ds, grown, false);
}
