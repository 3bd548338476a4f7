// The extras toggles panel, the credits roll with its mark-up text, the
// menu-hold byte and the steps the list panels share.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/audio/cue_pools.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/text/anchors.h"
#include "engine/text/canvas.h"
#include "engine/ui/menu_list.h"
#include "engine/ui/menu_steppers.h"
#include "engine/ui/ui_element_text.h"
#include "engine/ui/level/string_table.h"
#include "engine/input/input.h"
#include "game/progress/save_image.h"
#include "game/screens/hud_lists.h"
#include "game/screens/hud_lists_common.h"
#include "platform/common/calllog.h"

// Set to 2 again by each update of an active extras panel or rolling credits, so it stays up as
// long as those updates keep coming.
u8 g_menu_hold_countdown = 0;
u32 g_list_cue_plays[32] = {};
ExtrasPanel g_extras_panel = {};
CreditsMarkup g_credits_markup = {};
CreditsRoll g_credits_roll = {};

// Indexed by option number, which is also the bit number in the unlock and toggle masks. Panel
// rows are in a different order and go through ExtrasPanel::order first.
const ExtrasOption kExtrasOptionTable[kExtrasOptions] = {
    {392, 547, 360}, {393, 548, 363}, {394, 549, 361}, {395, 550, 362}, {396, 551, 364},
    {397, 398, 365}, {591, 592, 367}, {593, 594, 366}, {595, 596, 368},
};

// ---- Shared steps ---------------------------------------------------------------------------------

UiRect lists_design(const UiRect& r) {
  // Resolves the anchor codes into plain coordinates with codes 0, so that callers can add and
  // subtract edges directly.
  UiRect o{0, 0, 0, 0, 0, 0};
  ui_rect_resolve(0, &o.x0, &o.y0, &o.x1, &o.y1, r.x0, r.y0, r.code0, r.x1, r.y1, r.code1, 0);
  return o;
}

// Advances by a fixed 1/60 per call, unlike the header's elapsed time, which adds the real frame
// time.
void lists_element_step(UiElementState* e, const UiRect& rect, f32 hide_time) {
  const UiElement& def = *kHudPanelStyle.element;
  const f64 t = e->clock + 1.0 / 60.0;
  ui_element_spring_kick(e, def, t, rect);
  ui_element_transition(t, t - hide_time, e, def);
}

bool lists_confirm_pressed() { return menu_input().pressed(kMenuActionConfirm); }
bool lists_back_pressed() { return input_back_pressed(); }
void lists_cue(u32 row) {
  // Rows from 32 up still play; they are just not counted, as the array ends there.
  if (row < 32) ++g_list_cue_plays[row];
  hud_cue_from_table(row, CueParams{});
}

bool lists_visible_step(HudPanelHeader* h) {
  if (!hud_panel_visibility_step(h)) return false;
  h->elapsed += static_cast<f64>(g_frame.frame_time);
  return true;
}

f64 lists_shown_for(const HudPanelHeader& h) { return h.elapsed; }

TextStyle lists_style(f32 size) {
  TextStyle s = hud_text_style;
  s.size = UiLength{size, 0, 0};
  return s;
}

f32 lists_line_height(f32 size) {
  f32 h = 0.0f;
  hud_text_measure(&h, "Ag", 2, lists_style(size));
  // A measurement of 0 falls back to the font size, so rows laid out with this height do not
  // collapse onto each other.
  return h > 0.0f ? h : size;
}

bool lists_tutorial_run() {
  const u8* f = g_hud_panel_host.play_flags;
  return f != nullptr && (f[0] & 0x80u) != 0;
}

// Ignores rows past the list, the row already under the cursor and, unless forced, any hover while
// the list's change value is 2. The change is stored before the cursor moves, so a list's own
// set_cursor can already see it.
void lists_hover(HudList* list, u32 row, bool forced) {
  if (row >= list->count) return;
  if (row == list->cursor || (list->change == 2 && !forced)) return;
  list->change = kHudListMovedByPointer;
  if (list->ops != nullptr && list->ops->set_cursor != nullptr) {
    list->ops->set_cursor(list, row);
  } else {
    hud_list_set_cursor_default(list, row);
  }
}

void lists_row_draw(u32 row, const UiRect& rect, const UiDrawState* ds, const TextStyle& style, u32 colour) {
  u32 n = 0;
  const char* t = text_string_get(row, &n);
  if (t == nullptr) return;
  // The colour goes into a copy, so the caller's style can be reused for the next row.
  TextStyle s = style;
  s.params.colour = colour;
  ui_text_draw(t, n, rect, ds, 1, s, rect);
}

// ---- Extras toggles -------------------------------------------------------------------------------

namespace {

constexpr u32 kExtrasWhite = 0xFFFFFFFFu;
constexpr u32 kExtrasLockedCursor = 0xFFA0A0A0u;
constexpr u32 kExtrasLockedColour = 0xFF404040u;

u32 extras_option_mask() { return g_save.live_options.extras_toggles; }

// With no set_cursor here, a hover on this list takes the default path in lists_hover.
const HudListOps kExtrasListOps = {nullptr, nullptr, nullptr, nullptr};

UiRect extras_band() {
  UiRect r{};
  hud_rect_centre_band(&r, 40.0f, 130.0f, 680.0f);
  return r;
}

}  // namespace

// During a tutorial run, options other than 0, 2, 3 and 5 read as off although their bits stay
// set. With mask 0x6, option 1 then shows off and option 2 on.
bool hud_extras_shows_on(u32 option, u32 mask, bool tutorial) {
  if (option >= kExtrasOptions || ((mask >> option) & 1u) == 0) return false;
  if (!tutorial) return true;
  return option == 0 || option == 2 || option == 3 || option == 5;
}

void hud_extras_open() {
  plat::calllog_record("hud_extras_open");
  ExtrasPanel& e = g_extras_panel;
  const SaveImage* image = save_image_live();
  // Nine options, nine bits. Without a save image everything counts as locked.
  e.unlock_mask = image != nullptr ? static_cast<u32>(image->unlock_mask) & 0x1FFu : 0u;
  // Kept so that hud_extras_leave can tell whether there is something to save.
  e.opening_mask = extras_option_mask();
  u8 set[9] = {}, clear[9] = {};
  const u32 n = hud_flag_indices_set(set, e.unlock_mask);
  const u32 m = hud_flag_indices_clear(clear, e.unlock_mask);
  // Unlocked options take the first rows and locked ones the rest, so "row < unlocked" is the lock
  // test everywhere else. With options 0, 2 and 5 unlocked, rows 0 to 2 hold those and rows 3 to 8
  // the other six.
  for (u32 i = 0; i < n; ++i) e.order[i] = set[i];
  for (u32 i = 0; i < m && n + i < kExtrasOptions; ++i) e.order[n + i] = clear[i];
  e.unlocked = static_cast<u8>(n);
  e.list = HudList{};
  e.list.ops = &kExtrasListOps;
  e.list.count = kExtrasOptions;
  e.list.cursor = 0;
  e.done = 0;
  HudPanelHeader& h = g_hud_panels.extras.header;
  h.wanted = 1;
  h.changed = 1;
}

// Clears shown as well as wanted, so the panel goes at once without lingering.
void hud_extras_close() {
  plat::calllog_record("hud_extras_close");
  HudPanelHeader& h = g_hud_panels.extras.header;
  h.shown = 0;
  h.wanted = 0;
  hud_picture_group_let_go(&g_extras_panel.pictures.group, true);
}

void hud_extras_toggle(u32 row) {
  ExtrasPanel& e = g_extras_panel;
  if (row < e.unlocked && row < kExtrasOptions) {
    lists_cue(26);
    // The row is mapped to its option before the bit is flipped: if order[1] is 2, row 1 flips bit
    // 2. This changes the live options at once; the save image follows in hud_extras_leave.
    g_save.live_options.extras_toggles ^= 1u << e.order[row];
  } else {
    lists_cue(28);
  }
}

void hud_extras_leave() {
  ExtrasPanel& e = g_extras_panel;
  lists_cue(28);
  // Compares states rather than counting toggles, so an option switched on and off again causes no
  // write.
  if (extras_option_mask() != e.opening_mask) {
    if (SaveImage* image = save_image_live()) {
      // The whole options block is copied, not just the toggles, and it must be in the image
      // before the write begins.
      std::memcpy(&image->options, &g_save.live_options, sizeof(SaveOptions));
      save_write_begin();
      ++e.saves;
    }
  }
  // From here the update still animates the panel but takes no input and lays out nothing; the
  // draw goes on with the last layout.
  e.done = 1;
}

void hud_extras_row_activate(u64, u32 row) { hud_extras_toggle(row); }
void hud_extras_row_hover(u64, u32 row, const UiRect&, bool forced) { lists_hover(&g_extras_panel.list, row, forced); }

// Places headings and rows from top to bottom and registers their pick rectangles. With the inner
// top at 200, a pitch of 30 and three options unlocked, the first heading is at 208, rows 0 to 2
// start at 238, the second heading is at 336 and row 3 at 366.
void hud_extras_layout() {
  ExtrasPanel& e = g_extras_panel;
  e.rect = extras_band();
  g_hud_panels.extras.rects[0] = e.rect;
  e.inner = hud_rect_inset(e.rect, 25.0f);
  const UiRect in = lists_design(e.inner);
  e.pitch = lists_line_height(27.0f);
  const f32 m = 0.025f * (in.x1 - in.x0);
  // For an inner rectangle from 100 to 1100 the margin is 25: the frame and headings start at 125,
  // the names at 150, and the on/off texts end at 1050.
  e.columns[0] = in.x0 + m;
  e.columns[1] = in.x0 + 2.0f * m;
  e.columns[2] = in.x1 - 2.0f * m;
  f32 y = in.y0;
  // A negative position means no heading, and the draw skips it. With nothing unlocked the first
  // stays -1, with all nine unlocked the second does.
  e.header_y[0] = e.header_y[1] = -1.0f;
  if (e.unlocked > 0) {
    e.header_y[0] = y + 8.0f;
    y = e.header_y[0] + e.pitch;
  }
  for (u32 row = 0; row < kExtrasOptions; ++row) {
    if (row == e.unlocked) {
      if (e.unlocked >= kExtrasOptions) break;
      e.header_y[1] = y + 8.0f;
      y = e.header_y[1] + e.pitch;
    }
    const bool cursor = row == e.list.cursor;
    const bool unlocked = row < e.unlocked;
    e.rows[row] = ExtrasRowLayout{unlocked ? (cursor ? kExtrasWhite : hud_text_style.params.colour)
                                           : (cursor ? kExtrasLockedCursor : kExtrasLockedColour),
                                  y};
    // Locked rows get a rectangle too: the pointer can select them to read the locked text, and
    // hud_extras_toggle refuses the activation.
    ui_pick_rect_add(UiRect{in.x0, y, in.x1, y + e.pitch, 0, 0},
                     UiPickCallbacks{hud_extras_row_activate, hud_extras_row_hover, 0, row});
    y += e.pitch;
  }
}

void hud_extras_update() {
  plat::calllog_record("extras_panel_update");
  ExtrasPanel& e = g_extras_panel;
  HudPanelHeader& h = g_hud_panels.extras.header;
  // Read before the visibility step, which is handed the same header. It keeps the confirm press
  // that opened the panel from toggling the first row.
  const bool held = h.changed != 0;
  if (!lists_visible_step(&h)) return;
  lists_element_step(&e.element, extras_band(), h.hide_time);
  if (e.done != 0) return;
  g_menu_hold_countdown = 2;
  // Moves the cursor before confirm is read, so a press in the same frame acts on the new row.
  hud_list_cursor_input(&e.list);
  const UiRect band = lists_design(extras_band());
  // The wait before confirm counts grows with the panel's width: 1000 units make 0.2 seconds.
  if (!held && lists_shown_for(h) >= 0.0002 * static_cast<f64>(band.x1 - band.x0) && lists_confirm_pressed()) {
    hud_extras_toggle(e.list.cursor);
  }
  if (lists_back_pressed()) hud_extras_leave();
  // Last, so that the row colours match the cursor after this frame's input.
  hud_extras_layout();
}

void hud_extras_draw() {
  plat::calllog_record("extras_panel_draw");
  ExtrasPanel& e = g_extras_panel;
  const HudPanelHeader& h = g_hud_panels.extras.header;
  if (h.shown == 0) {
    hud_picture_group_let_go(&e.pictures.group, false);
    return;
  }
  UiRect grown{};
  const UiDrawState* ds = ui_element_begin(e.rect, &grown, e.element, *kHudPanelStyle.element, false, 0);
  if (ds == nullptr) return;
  hud_panel_sprite_draw(ds, 1, kHudPanelStyle);
  const u32 cursor = std::min<u32>(e.list.cursor, kExtrasOptions - 1);
  const bool locked = cursor >= e.unlocked;
  // A locked option shows the shared locked picture, and below also the shared text, so its
  // content is not given away.
  u16 ids[1] = {locked ? kExtrasLockedPicture : kExtrasOptionTable[e.order[cursor]].picture};
  hud_picture_widget(&e.pictures, ids, 1.0f, 0);
  const UiRect in = lists_design(e.inner);
  const TextStyle style = lists_style(27.0f);
  for (u32 i = 0; i < 2; ++i) {
    if (e.header_y[i] < 0.0f) continue;
    const f32 y = e.header_y[i];
    hud_pulse_strip_draw(ds, 1, UiRect{in.x0, y - 3.0f, in.x1, y + e.pitch + 3.0f, 0, 0});
    lists_row_draw(i == 0 ? 399 : 400, UiRect{e.columns[0], y, in.x1, y + e.pitch, 0, 0}, ds, style,
                   style.params.colour);
  }
  const bool tutorial = lists_tutorial_run();
  const u32 mask = extras_option_mask();
  f32 last = in.y0;
  for (u32 row = 0; row < kExtrasOptions; ++row) {
    const ExtrasRowLayout& r = e.rows[row];
    const UiRect name{e.columns[1], r.y, e.columns[2], r.y + e.pitch, 0, 0};
    if (row < e.unlocked) {
      const u32 option = e.order[row];
      lists_row_draw(kExtrasOptionTable[option].name_row, name, ds, style, r.colour);
      TextStyle right = style;
      right.layout = 0x01;  // right-aligned, one line
      // Shows the state in effect, which in a tutorial run can be off for an option whose bit is
      // set.
      lists_row_draw(hud_extras_shows_on(option, mask, tutorial) ? 401 : 402,
                     UiRect{e.columns[1], r.y, e.columns[2], r.y + e.pitch, 0, 0}, ds, right, r.colour);
    } else {
      lists_row_draw(458, name, ds, style, r.colour);
    }
    if (row == cursor) {
      hud_highlight_frame_draw(style, ds, 1, UiRect{e.columns[0], r.y, in.x1, r.y + e.pitch, 0, 0});
    }
    last = std::max(last, r.y + e.pitch);
  }
  const f32 sep_y = last + 20.0f;
  const f32 a[2] = {in.x0, sep_y}, b[2] = {in.x1, sep_y};
  hud_separator_draw(a, b, 4.5f, ds, 1);
  // One scale for every description, so the box keeps its size as the
  // cursor moves.
  const UiRect box{in.x0, sep_y + 10.0f, in.x1, in.y1, 0, 0};
  const f32 room = box.y1 - box.y0;
  f32 size = 27.0f;
  for (u32 pass = 0; pass < 16 && size > 4.0f; ++pass) {
    bool fits = true;
    // Tries the nine descriptions and the locked text, ten in all, and a missing text counts as
    // fitting. From 27, seven shrinks by 0.75 reach the floor of 4, which ends the loop without
    // another measurement.
    for (u32 i = 0; i <= kExtrasOptions && fits; ++i) {
      const u32 row = i < kExtrasOptions ? kExtrasOptionTable[i].description_row : kExtrasLockedDescription;
      u32 n = 0;
      const char* t = text_string_get(row, &n);
      if (t != nullptr && hud_text_measure_in(t, n, box.x1 - box.x0, lists_style(size)) > room) fits = false;
    }
    if (fits) break;
    size = std::max(4.0f, size * 0.75f);
  }
  lists_row_draw(locked ? kExtrasLockedDescription : kExtrasOptionTable[e.order[cursor]].description_row, box, ds,
                 lists_style(size), style.params.colour);
}

// ---- Credits mark-up -------------------------------------------------------------------------------

void credits_markup_build() {
  // Has to run before the credits open, unless the roll has its own text: until then the length is
  // 0 and the roll has just its closing line.
  CreditsMarkup& m = g_credits_markup;
  m.dropped = 0;
  m.length = credits_markup_write(kCreditsTable, kCreditsRows, m.text, kCreditsMarkupBytes, &m.dropped);
}

// ---- Credits roll ---------------------------------------------------------------------------------

namespace {

constexpr f32 kCreditsSize = 27.0f;
constexpr u8 kCreditsAlign = 34;
// Height of the text's layout rectangle, and so also the cap on its measured height.
constexpr f32 kCreditsArea = 3000.0f;

TextStyle credits_style() {
  TextStyle s = lists_style(kCreditsSize);
  s.layout = kCreditsAlign;
  return s;
}

UiRect credits_band() {
  UiRect r{};
  hud_rect_centre_band(&r, 20.0f, 130.0f, 680.0f);
  return r;
}

// A text set on the roll wins over the built mark-up.
const char* credits_text(u32* length) {
  const CreditsRoll& c = g_credits_roll;
  if (c.text != nullptr) {
    *length = c.length;
    return c.text;
  }
  *length = g_credits_markup.length;
  return g_credits_markup.text;
}

f32 credits_end_line_height(f32 width) {
  u32 n = 0;
  const char* t = text_string_get(495, &n);
  if (t == nullptr) return 0.0f;
  return hud_text_measure_in(t, n, width, credits_style());
}

}  // namespace

void hud_credits_open(bool static_form) {
  plat::calllog_record("hud_credits_open");
  CreditsRoll& c = g_credits_roll;
  c.scroll = 0.0f;
  c.finished = 0;
  c.static_form = static_form ? 1 : 0;
  c.band = credits_band();
  g_hud_panels.credits.static_mode = c.static_form;
  g_hud_panels.credits.panel.rects[0] = c.band;
  const UiRect d = lists_design(c.band);
  const f32 width = d.x1 - d.x0 - 50.0f;
  if (static_form) {
    const f32 h = credits_end_line_height(width);
    // The line's bottom sits 50 above the band's bottom: with y1 = 700 and a height of 30 it runs
    // from 620 to 650.
    c.static_line = UiRect{d.x0 + 25.0f, d.y1 - 50.0f - h, d.x1 - 25.0f, d.y1 - 50.0f, 0, 0};
  }
  u32 n = 0;
  const char* t = credits_text(&n);
  // Measured once per opening; the end test and the closing line's place both rely on it, so the
  // text should not change while the roll is up.
  c.text_end = std::min(kCreditsArea, n != 0 ? hud_text_measure_in(t, n, width, credits_style()) : 0.0f);
  HudPanelHeader& h = g_hud_panels.credits.panel.header;
  h.wanted = 1;
  h.changed = 1;
}

// The scroll at which the closing line has left through the top: a text of 2000, the gap of 50 and
// a line of 30 give 2080, reached after 20.8 seconds at 100 units per second.
f32 hud_credits_end_offset() {
  const CreditsRoll& c = g_credits_roll;
  const UiRect d = lists_design(c.band);
  return c.text_end + 50.0f + credits_end_line_height(d.x1 - d.x0 - 50.0f);
}

void hud_credits_update() {
  plat::calllog_record("credits_roll_update");
  CreditsRoll& c = g_credits_roll;
  HudPanelHeader& h = g_hud_panels.credits.panel.header;
  const bool held = h.changed != 0;
  if (!lists_visible_step(&h)) return;
  lists_element_step(&c.element, c.band, h.hide_time);
  // The static form is just animated: it does not scroll, take input, hold the menu or finish.
  if (c.static_form != 0) return;
  // Set before the finished test, so a finished roll that is still visible keeps holding the menu.
  g_menu_hold_countdown = 2;
  if (c.finished != 0) return;
  c.scroll += g_frame.frame_time * 100.0f;
  // A back press in the opening frame is ignored, since it may belong to the screen before.
  // Leaving this way plays cue 28, while running to the end is silent.
  if (!held && lists_back_pressed()) {
    c.finished = 1;
    ++c.finishes;
    lists_cue(28);
    return;
  }
  // The closing line's bottom has reached the band's top.
  if (c.scroll >= hud_credits_end_offset()) {
    c.finished = 1;
    ++c.finishes;
  }
}

f32 hud_credits_end_line(const UiRect& rect, const UiDrawState* state, f32 top) {
  const UiRect d = lists_design(rect);
  const f32 h = credits_end_line_height(d.x1 - d.x0 - 50.0f);
  lists_row_draw(495, UiRect{d.x0 + 25.0f, top, d.x1 - 25.0f, top + h, 0, 0}, state, credits_style(),
                 hud_text_style.params.colour);
  return top + h;
}

void hud_credits_draw() {
  plat::calllog_record("credits_roll_draw");
  CreditsRoll& c = g_credits_roll;
  if (g_hud_panels.credits.panel.header.shown == 0) return;
  UiRect grown{};
  const UiDrawState* ds = ui_element_begin(c.band, &grown, c.element, *kHudPanelStyle.element, false, 0);
  if (ds == nullptr) return;
  if (c.static_form != 0) {
    lists_row_draw(495, c.static_line, ds, credits_style(), hud_text_style.params.colour);
    return;
  }
  hud_panel_sprite_draw(ds, 1, kHudPanelStyle);
  const UiRect d = lists_design(c.band);
  // The scroll is subtracted, so the text starts at the band's top and moves up.
  const f32 top = d.y0 - c.scroll;
  u32 n = 0;
  const char* t = credits_text(&n);
  if (n != 0) ui_text_draw(t, n, UiRect{d.x0, top, d.x1, top + kCreditsArea, 0, 0}, ds, 1, credits_style(), d);
  const f32 end = top + c.text_end;
  // The closing line is skipped until the text's end has come above the band's bottom. Its gap of
  // 50 is also part of hud_credits_end_offset, so change both together or the roll will finish too
  // early or too late.
  if (d.y1 > end) hud_credits_end_line(c.band, ds, end + 50.0f);
}
