#pragma once
// The device diagram panel: a large menu-layer panel with a picture of a
// gamepad or a guitar and, beside it, a label for every button the
// device's pad profile binds. The guitar device information screen writes
// its target; the panels' update pass applies it (open, close after the
// accent style's linger, a kick when the diagram changes) and the draw
// pass queues its frame, picture and labels, shrinking the labels by 0.75
// (not below size 4) until all of them fit inside the panel.
//
// A bound button with no label position (the not-a-number marker) draws no
// label and counts as fitting. Main thread only.
#include "engine/core/types.h"
#include "engine/text/anchors.h"
#include "engine/ui/ui_element.h"
#include "engine/text/text_style.h"

struct UiDrawState;

constexpr u8 kDiagramNone = 255;
constexpr u8 kDiagramGamepad = 0;
constexpr u8 kDiagramGuitar = 1;
constexpr u32 kDiagramLayouts = 2;
constexpr u32 kDiagramBits = 32;
// The picture's colour and the labels' size before any shrinking.
constexpr f32 kDiagramTextSize = 27.0f;
constexpr f32 kDiagramPictureLimit = 0.21f;  // picture half-width over the panel's width
constexpr f32 kDiagramSmallest = 4.0000153f;
// The label position marker of bits without a position.
constexpr u32 kDiagramNoPositionBits = 0x7FBADFADu;

struct DeviceDiagramPanel {
  u8 shown[3];   // diagram (255 none), pad profile index, device-type row
  u8 target[3];  // what the screen wants
  f32 hide_time;
  UiElementState element;
  UiRect rect;
  u8 presence;  // the panel presence countdown the update sets
};
struct DeviceMaskLabel {
  u32 mask;  // the profile's button-mask index
  u32 row;   // text row
};
struct DeviceLabelPosition {
  f32 x, y;  // in the picture's half sizes from its centre
  u8 side;   // 1: the text left of the point (right-aligned)
  u8 joined; // 0: the row text alone
};
struct DeviceFixedLabel {
  DeviceLabelPosition at;
  u32 row;
  u8 button;
};
struct DeviceDiagram {
  u32 state_word;
  u32 order_word;  // low 11 bits: the picture's texture slot
  const DeviceMaskLabel* mask_labels;
  const DeviceFixedLabel* fixed_labels;
  u8 mask_count;
  u8 fixed_count;
  u32 layout;
};
extern const DeviceDiagram kDeviceDiagrams[2];
// Per layout and button bit; bits not listed hold the marker.
const DeviceLabelPosition& hud_device_label_position(u32 layout, u32 bit);
extern DeviceDiagramPanel g_device_panel;

struct DeviceDiagramCounts {
  u32 opens;
  u32 closes;
  u32 switches;
  u32 draws;
  u32 pictures;  // picture quads queued
  u32 labels;    // labels drawn
  u32 layouts;   // labels measured by the fit loops
  f32 last_size; // the label size the last draw used
  f32 last_half[2];  // the last picture's half sizes (canvas units)
  f32 last_quad[4];  // the last picture's x, y, w, h (NDC)
};
extern DeviceDiagramCounts g_device_panel_counts;

// The screen's wish; the update applies it.
void hud_device_panel_target(u8 diagram, u8 profile, u8 row);
void hud_device_panel_reset();
void hud_device_panel_update();
void hud_device_panel_draw();

// Every label of the diagram, drawn or (measure) tested: false as soon as
// one does not fit.
bool hud_device_labels(const TextStyle& style, const DeviceDiagram& diagram, const u32* masks, u8 row,
                       const UiPoint& centre, f32 half_w, f32 half_h, i32 position, const UiDrawState* state,
                       const UiRect& clip, bool measure);
// One label; whether it fits (always true when drawing).
bool hud_device_label(u32 row, const char* button, const TextStyle& style, const DeviceLabelPosition& at,
                      const UiPoint& centre, f32 half_w, f32 half_h, i32 position, const UiDrawState* state,
                      const UiRect& clip, bool measure);
// The label texts: "%s%s" in side order, or the row text alone; cut at
// 255 characters. The length.
u32 hud_device_label_text(char* out, u32 size, const char* row_text, const char* button, const DeviceLabelPosition& at);
// The picture's half sizes (canvas units) from its texture's pixel size:
// a third of it (the width through the canvas' aspect correction), scaled
// down to 0.21 of the panel's width; the labels' text size (27, or 27 k
// with the picture's scale k).
f32 hud_device_picture_size(u32 width, u32 height, f32 panel_width, f32 half[2]);
// The picture quad around the centre in NDC: x, y (top-left), w, h (h
// negative); snapped to whole pixels on a 1080-line back buffer.
void hud_device_picture_quad(const UiPoint& centre, f32 half_w, f32 half_h, f32 quad[4]);
// The fit loop alone: the size the labels are drawn at.
f32 hud_device_fit(TextStyle* style, const DeviceDiagram& diagram, const u32* masks, u8 row, const UiPoint& centre,
                   f32 half_w, f32 half_h, const UiRect& clip);
