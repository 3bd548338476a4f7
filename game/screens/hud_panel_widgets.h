#pragma once
// The shared widgets the HUD and menu panels are built from: the panel
// visibility step, rectangle operations over anchored rectangles, text
// measuring and number formatting, the list widget (cursor, scrolling,
// pointer rows), the picture group and picture widget that stream pictures
// through the texture streamer, a few draw operations and two small
// statistics. None owns a panel; each works on records the panels embed.
//
// Text measuring borrows the arena's upward cursor and always gives it
// back; a picture group's buffers come from the downward cursor and go back
// when the group is let go.
#include "engine/core/types.h"
#include "engine/text/anchors.h"
#include "engine/ui/ui_element.h"
#include "engine/text/text_style.h"
#include "engine/text/ui_services.h"
#include "engine/ui/ui_pointer.h"
#include "engine/ui/menu_steppers.h"
#include "engine/render/items.h"
#include "game/screens/hud_panel_style.h"

// ---- Visibility ---------------------------------------------------------------------------------

// The header every panel record begins with; advanced once per update.
struct HudPanelHeader {
  u8 element_flags;
  u8 element_flags2;
  u32 seed;
  f64 elapsed;
  f64 shown_at;  // seconds
  u32 counters[3];
  f32 hide_time;  // seconds since hiding began
  u8 shown;   // on screen, also while animating out
  u8 wanted;  // the only way to open or close a panel
  u8 changed; // input hold: set with wanted, cleared by every shown update
};

// The longest end time of the style's transition curves (absent or
// negative: 0).
f32 hud_style_hide_time(const HudPanelStyle& style);
// Opens (seed drawn, times and counters reset), closes once the hide time
// reaches max(the style's minimum, the common style's hide time), decays
// the hide time by 0.05 while wanted; returns shown.
bool hud_panel_visibility_step(HudPanelHeader* header, const HudPanelStyle& style = kHudPanelStyle);
// The UI clock the panels stamp their opening with (seconds).
f64 hud_ui_clock();

// ---- Rectangles (canvas units) ------------------------------------------------------------------

void hud_point_to_canvas(u8 code, f32 x, f32 y, f32* out_x, f32* out_y);
// NDC (y up) of a point and of a rectangle's two corners.
void hud_point_to_screen(u8 code, f32 x, f32 y, f32* out_x, f32* out_y);
void hud_rect_to_screen(const UiRect& rect, f32 out[4]);
// The centre as a point in code 0.
UiPoint hud_rect_centre(const UiRect& rect);
// The bottom-left corner in corner 1's code.
void hud_rect_bottom_left(const UiRect& rect, UiPoint* out);
void hud_rect_reanchor(const UiRect& rect, UiRect* out, u8 first, u8 second);
// The smallest rectangle holding a and b, in b's codes.
void hud_rect_union(const UiRect& a, const UiRect& b, UiRect* out);
// Inner lies within outer (both resolved to code 0; edges may touch).
bool hud_rect_contains(const UiRect& outer, const UiRect& inner);
// A centre band (codes 10, 10): half of min(canvas width, height x 4/3)
// less the margin on each side of the centre, from top to bottom.
void hud_rect_centre_band(UiRect* out, f32 margin, f32 top, f32 bottom);
// The rectangle overlaps one of the first `boxes` occupied areas.
bool hud_rect_covered(const UiRect& rect, i32 boxes);
// The rectangle moved in by `inset` on every side (its codes kept).
UiRect hud_rect_inset(const UiRect& rect, f32 inset);
// The scroll offset that centres a row.
f32 hud_scroll_offset(f32 row_height, f32 content, f32 view, f32 cursor_position);

// ---- Text and numbers ---------------------------------------------------------------------------

// Decimal with a minus sign and a comma before every group of three digits
// from the right, stopped at the buffer's end and always terminated; the
// length written.
u32 hud_format_grouped_int(char* end, i32 value, char* buffer);
// Width of the laid-out text without a width limit, its height into
// *height; the arena's upward cursor given back.
f32 hud_text_measure(f32* height, const char* text, u32 length, const TextStyle& style);
// The font step of a style's size (snapped to the font's steps unless the
// style asks for exact sizes); the size drawn into *scale.
u32 hud_text_size_step(const TextStyle& style, f32* scale);
// The step for 36-unit text at the code's anchor.
u32 hud_font_step_36(u8 code);
// Height of the text wrapped at `width`.
f32 hud_text_measure_in(const char* text, u32 length, f32 width, const TextStyle& style);

// A text-or-row value: kind 0 none, 1 a literal text (at most 1025 bytes,
// terminated), 2 a string-table row.
constexpr u32 kHudTextBytes = 1025;
struct HudTextValue {
  i32 kind;
  union {
    struct {
      u16 length;
      char text[kHudTextBytes + 1];
    } literal;
    u32 row;
  } body;
};
static_assert(sizeof(HudTextValue) == 4 + 1028);
// Copies when the value differs; true when it copied.
bool hud_text_value_copy(const HudTextValue& from, HudTextValue* to);
// A literal text, cut at 1025 bytes and terminated.
void hud_text_value_literal(HudTextValue* value, const char* text, u32 length);
void hud_text_value_row(HudTextValue* value, u32 row);
// The value's text: the literal, or the row's text in the current
// language; empty for none.
const char* hud_text_value_text(const HudTextValue& value, u32* length);
// Lines at the '\n' breaks from the area's top; measure only: false as
// soon as a line ends below the area (1/65536 slack); drawing: each line
// with a 15 x 15 bullet box at its left while it fits. *out: the lines'
// extent.
bool hud_text_lines_draw(const char* text, u32 length, const UiDrawState* state, i32 position, const UiRect& area,
                         UiRect* out, const TextStyle& style, bool measure_only);

// ---- Draw operations ----------------------------------------------------------------------------

// The picture draw call's record (14 words): the quad, its texture
// coordinates, the colour (packed, its top byte alpha, and the texture
// slot) and the per-draw image record of the framework.
struct HudImageRecord;
struct HudPictureCall {
  f32 x, y, w, h;  // NDC, y up, the top-left corner
  f32 uv[4];       // left, top, right, bottom
  u32 colour;
  u32 slot;
  u32 flags;
  const HudImageRecord* image;
};
static_assert(sizeof(HudPictureCall) == 56);
// Queues a UI draw call of kind 5 whose callback is the framework's image
// callback; false when the arena or list refused it.
bool hud_picture_cmd(DrawListLayer* layer, u8 order, u32 flags, f32 x, f32 y, f32 w, f32 h, const f32 uv[4],
                     u32 colour, u32 slot, const HudImageRecord* image);
// The rectangle's quad as a picture call without a texture (the white
// texture), kind 5.
bool hud_quad_cmd(DrawListLayer* layer, u8 order, const UiRect& rect, u32 colour);
// A screen rectangle drawn through its callbacks: the record {x, y, w, h,
// s0, t0, s1, t1, group, item} in the command arena, pushed into bin 6
// (node flags 5) with the callback-quad draw, which calls the group's
// begin and the item's callback before its quad and the item's after-draw
// and the group's end after it. False when the layer or the arena refuses.
bool hud_draw_quad_callbacks_cmd(DrawListLayer* layer, u8 order, u32 a, u32 b, f32 x, f32 y, f32 w, f32 h, f32 s0,
                                 f32 t0, f32 s1, f32 t1, const GroupCallbacks& group, const ItemCallbacks& item);
// The separator's quad from a to b, `thickness` either side of the line
// (along x when a and b meet).
void hud_separator_corners(const f32 a[2], const f32 b[2], f32 thickness, f32 corners[8]);
void hud_separator_draw(const f32 a[2], const f32 b[2], f32 thickness, const UiDrawState* state, i32 position);
void hud_picture_fitted(const UiRect& rect, DrawListLayer* layer, u8 order, i32 slot, f32 alpha);
void hud_picture_clipped(const UiRect& area, DrawListLayer* layer, u8 order, i32 slot, const UiRect& visible,
                         f32 alpha);
void hud_thumbnail_draw(const UiPoint& top_left, DrawListLayer* layer, u8 order, i32 slot, const UiRect& visible,
                        f32 alpha);

// ---- Menu stepper -------------------------------------------------------------------------------

// The repeat stepper and the menu input are engine/ui/menu_steppers.h.
// The game's menu input (the menu claim's actions, the guitar swap)
// installed for every stepper (hook 1).
void hud_menu_input_install();

// ---- List widget --------------------------------------------------------------------------------

struct HudList;
struct HudListOps {
  void (*set_cursor)(HudList* list, u32 row);
  void (*row_spacing)(HudList* list, f32 out[2], f32 width);  // gap, top margin
  u32 (*row_text)(HudList* list, u32 row, char* out, u32 capacity);
  void (*highlight_margins)(HudList* list, f32 out[4]);  // left, top, right, bottom
};
constexpr u8 kHudListMovedByPointer = 1;
constexpr u8 kHudListMovedByInput = 2;
struct HudList {
  const HudListOps* ops;
  MenuRepeatState stepper;
  u8 count;
  u8 cursor;
  u8 change;
  // A fixed list's row metrics.
  f32 row_gap, row_height, font_step;
  // A scrolling list's.
  u8 dragging;
  f32 drag_anchor, view, content, offset, pitch;
};
// The laid-out frame of a list panel.
struct HudListFrame {
  UiRect rect;
  UiRect text_area;  // inset by 25
  f32 pitch;
  f32 bars[6];  // the highlight bar's columns: 0.0125, 0.025, 0.05 of the width from each side
  const UiDrawState* state;
  UiRect grown;
};
constexpr u32 kHudListRowBytes = 2048;
constexpr f32 kHudScrollBarWidth = 20.0f;

void hud_list_set_cursor_default(HudList* list, u32 row);
// Up and down through the stepper; an empty list takes no input.
void hud_list_cursor_input(HudList* list);
void hud_list_scroll_to(HudList* list, u32 row);
void hud_list_scroll_step(HudList* list, f32 content, f32 view, f32 pitch);
// The scroll bar's pick callback (user: the list).
void hud_list_scroll_press(u64 user, u32 id);
using HudClickFn = void (*)(u64 user, u32 id);
using HudHoverFn = void (*)(u64 user, u32 id, const UiRect& rect, bool moved);
void hud_list_scrolling_update(HudList* list, const UiRect& panel, f32 pitch, HudClickFn click, u64 user,
                               f32 text_size);
void hud_scroll_bar_layout(const UiRect& area, UiRect* thumb, UiRect* track, f32 position, f32 ratio, f32 right);
bool hud_scroll_bar_for_list(const HudListFrame& frame, UiRect* thumb, UiRect* track, f32 content, f32 offset);
void hud_scroll_bar_draw(const TextStyle& style, const UiDrawState* state, i32 position, const UiRect& thumb,
                         const UiRect& track);
void hud_scroll_bar_list_draw(const HudListFrame& frame, const HudList& list, const TextStyle& style, i32 position);
void hud_list_row_spacing_default(HudList* list, f32 out[2], f32 width);
void hud_list_rows_fixed(HudList* list, const UiRect& area, bool take_input, HudHoverFn hover, HudClickFn click,
                         u64 user);
// Cursor input; the rows sized to the largest size (at most text_size)
// at which every row's text fits the area's width less 25 units a side,
// spaced by the list's row-spacing operation (gap, top margin), one pick
// rectangle per row 25 units inside the sides. The size is the list's row
// height, which the draw lays its rows out with.
void hud_list_rows_measured(HudList* list, const UiRect& area, f32 text_size, HudHoverFn hover, HudClickFn click,
                            u64 user);
void hud_list_draw(const UiRect& area, HudList* list, const UiDrawState* state, i32 position, const TextStyle& style);
void hud_list_frame_layout(const UiRect& panel, HudListFrame* frame, f32 text_size);
bool hud_list_frame_begin(const UiElementState& element, HudListFrame* frame, const UiRect& rect, f32 text_size);
void hud_highlight_bar(const HudListFrame& frame, const TextStyle& style, i32 position, f32 y);

// ---- Pictures -----------------------------------------------------------------------------------

struct HudPictureGroup {
  u8 group;  // 255 none
  u8 state;  // 0 none, 1 in use, 2 releasing
  u8* mark;  // the downward cursor before the group's block
  u32 size;
};
struct HudPictureState {
  u8 countdown;  // updates until the picture counts as shown (30 when reset)
  u16 picture;   // 0 none
  f32 fade;
};
// A picture table: the texture name keys of its pictures (by id) and the
// buffer bytes one decoded picture needs.
struct HudPictureTable {
  const u64* keys;
  u32 count;
  u32 picture_bytes;
};
// What the picture group needs of the streamer and the asset database;
// filled by the game (null: no pictures).
struct HudPictureOps {
  // Starts a texture group over the items (slot = the picture id); the
  // group or -1.
  i32 (*group_start)(const HudPictureTable& table, const u16* ids, u32 count, u8* memory, u32 bytes);
  bool (*item_ready)(u8 group, u16 id);
  bool (*busy)(u8 group);
  void (*set_inactive)(u8 group);
  void (*end_use)(u8 group);
  void (*free_slots)(u8 group);
  // The texture slot a started group's picture is drawn from, or -1.
  i32 (*slot)(u8 group, u16 id);
  // Ends the group at once, waiting for its loads (exit); may be null.
  void (*release)(u8 group);
};
extern const HudPictureOps* g_hud_picture_ops;
// The operations over the engine's image streamer (hud_panel_streamer.cpp),
// which hud_panels_init installs.
extern const HudPictureOps kHudStreamerPictureOps;
// A picture record: u16 width, u16 height, u32 length, then the encoded
// image's bytes.
constexpr u32 kHudPictureHeaderBytes = 8;
// Picture records are keyed by the texture slot they stream into: "VIEW"
// in the high word, the slot in the low word. The panels' tables name their
// pictures by texture name keys, which find the slot (the level binds a
// placeholder texture under each name); the record is then found under the
// slot's picture key, so it never shares its key with the texture-name
// entry. The picture viewer's items are slots, and its records were stored
// under these keys from the start.
constexpr u32 kHudPictureKeyHigh = 0x56494557u;  // "VIEW"
constexpr u64 hud_picture_record_key(u16 slot) { return u64{kHudPictureKeyHigh} << 32 | slot; }
struct TexStreamItemStart;
// The stream item of the key's picture record in the level's database,
// bound to the slot; false when the key names no resident picture record.
bool hud_picture_item(u64 key, u16 slot, TexStreamItemStart* out);
// The same from a record's bytes: false when its sizes are 0 or its image
// runs past the record.
bool hud_picture_item_from(const u8* record, u32 bytes, u64 key, u16 slot, TexStreamItemStart* out);
constexpr u8 kHudPictureCountdown = 30;
constexpr u32 kHudPicturePriority = 10;

bool hud_picture_group_start(HudPictureGroup* group, const HudPictureTable& table, const u16* ids, u32 per_group,
                             u32 fade_frames);
void hud_picture_group_let_go(HudPictureGroup* group, bool force);
// At exit: the group ended and freed at once (its loads waited for).
void hud_picture_group_release(HudPictureGroup* group);
void hud_picture_show(HudPictureState* state, const HudPictureGroup& group, u16 id);
// The texture slot the group's picture is drawn from, or -1 (no group, or
// a picture the group does not stream).
i32 hud_picture_slot(const HudPictureGroup& group, u16 id);
// The panels' picture widget: two pictures per group, ten fade frames.
struct HudPictureWidget {
  HudPictureGroup group;
  HudPictureState picture;
  const HudPictureTable* table;
};
void hud_picture_widget(HudPictureWidget* widget, const u16* ids, f32 element_alpha, u32 index);

// What the picture groups did since start-up.
struct HudPictureCounts {
  u32 groups_started;
  u32 groups_freed;
  u32 refused;  // groups the arena or the streamer refused
};
extern HudPictureCounts g_hud_picture_counts;

// ---- Statistics and flags -----------------------------------------------------------------------

// (c0 + c1 + c2 + c4 + ... + c22 - c24) / (c0 + ... + c23); 0 when the sum
// is 0 or the ratio negative.
f32 hud_stat_good_ratio(const i32 counters[25]);
// The indices 0-8 of the set (or clear) bits among bits 0-8, ascending.
u32 hud_flag_indices_set(u8 out[9], u32 flags);
u32 hud_flag_indices_clear(u8 out[9], u32 flags);
