// The song leaderboard panel and the campaign and challenge leaderboard
// panel, over the board table and the button bar.
#include "game/screens/hud_board_panels.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/core/frame_globals.h"
#include "engine/text/canvas.h"
#include "engine/ui/menu_list.h"
#include "engine/ui/ui_element_draw.h"
#include "engine/ui/ui_element_text.h"
#include "engine/ui/level/string_table.h"
#include "game/screens/hud_lists.h"
#include "game/screens/hud_level_panel.h"
#include "game/screens/hud_lists_common.h"
#include "game/screens/hud_panel_style.h"
#include "game/screens/screen_services.h"
#include "platform/common/calllog.h"

// Working state of the two panels, one instance of each. Their wanted, changed and shown flags
// live apart from it, in the headers inside g_hud_panels, and open, update and draw use both.
SongBoardPanel g_song_board = {};
TotalBoardPanel g_total_board = {};

namespace {

constexpr u32 kBoardsCueOpen = 26;
constexpr u32 kBoardsCueMove = 27;
constexpr u32 kBoardsCueBack = 28;
constexpr u16 kBoardsTopRow = 598;
constexpr u16 kBoardsFindMeRow = 599;
constexpr u16 kBoardsCloseRow = 600;
constexpr u16 kBoardsOpenRow = 455;
// First of a run of string rows: the title adds the difficulty, so difficulty 2 reads row 587.
// kBoardsLevelRow works the same way with the level.
constexpr u16 kBoardsDifficultyRow = 585;
constexpr u16 kBoardsLevelRow = 409;
constexpr u32 kBoardsGrey = 0xFF404040u;
constexpr u32 kBoardsWhite = 0xFFFFFFFFu;
// The button row's room under the table.
constexpr f32 kBoardsButtonRoom = 40.0f;

const HudListOps kSongBoardListOps = {hud_song_board_set_cursor, nullptr, nullptr, nullptr};

UiRect boards_band() {
  UiRect r{};
  hud_rect_centre_band(&r, 20.0f, 130.0f, 680.0f);
  return r;
}

// The table's share of a box: the button row stays below it.
UiRect boards_table_rect(const UiRect& box) {
  UiRect r = lists_design(box);
  r.y1 -= kBoardsButtonRoom;
  return r;
}

void boards_buttons_for_table(ButtonBar* bar, const BoardTable& t, const UiRect& box) {
  u32 n0 = 0, n1 = 0, n2 = 0;
  const char* a = text_string_get(kBoardsTopRow, &n0);
  const char* b = text_string_get(kBoardsFindMeRow, &n1);
  const char* c = text_string_get(kBoardsCloseRow, &n2);
  // A rank of 0 or less means the player has no place on this tab, which sets the flag on the
  // find-me button; rank 1 and up leave it clear. The mask keeps the tab within the four views.
  const u8 no_rank = t.views[static_cast<u32>(t.tab) & 3u].own_rank <= 0 ? 1 : 0;
  // The order here is a contract with hud_song_board_button and hud_total_board_button, which act
  // on the index alone: 0 goes to the top, 1 to the player's own row, 2 closes.
  const ButtonSpec specs[3] = {{a, n0, 0}, {b, n1, no_rank}, {c, n2, 0}};
  hud_button_bar_layout(bar, specs, 3, hud_rect_inset(lists_design(box), 25.0f));
}

// The trace's last state, so a line prints only on a change.
struct BoardsTraceState {
  // -1 is no tab index, so the first trace finds a difference and prints.
  i32 tab = -1;
  u32 cursor = 0, page = 0, loaded = 0;
  i32 total = -2;
  u8 board = 255;
  char first[kBoardCellBytes * kBoardColumns] = {};
};
BoardsTraceState g_boards_trace;

// The cursor's level picture from the level picture table, one picture a
// group as the campaign panel asks for it: another level's live group is
// let go first, and a refused level is not asked again until the cursor
// or the panel's showing changes.
void board_picture_step(SongBoardPanel& s, u32 level) {
  HudPictureWidget& w = s.pictures;
  const u16 want = kLevelPictureIds[level];
  // Group 255 stands for no group held. A held group is kept as long as it was asked for the
  // picture now wanted.
  if (w.group.group != 255 && s.group_picture != want) {
    hud_picture_group_let_go(&w.group, true);
    // The group may still be held after the request to let it go; the step then ends and a later
    // draw tries again, so a second group is never started over a live one.
    if (w.group.group != 255) return;
    w.picture.picture = 0;
  }
  if (w.group.group == 255) {
    if (s.group_picture == want) return;
    // Recorded before the start is tried: if the start fails, the group is still 255 and the test
    // above stops a new attempt on the next draw.
    s.group_picture = want;
    ++s.pictures_asked;
    if (!hud_picture_group_start(&w.group, *hud_level_picture_table(), &want, 1, 10)) return;
  }
  // A group in another state has no picture to show yet, so the step waits for a later draw.
  if (w.group.state != 1) return;
  const u16 before = w.picture.picture;
  hud_picture_show(&w.picture, w.group, want);
  // Counts just the call in which the shown picture turns into the wanted one; later draws of the
  // same picture add nothing.
  if (before != want && w.picture.picture == want) ++s.pictures_loaded;
}

}  // namespace

// ---- Song leaderboard panel ---------------------------------------------------------------------

void hud_song_board_open(u32 difficulty) {
  // Opening only asks for the panel: wanted and changed are set here, and the visibility step in
  // hud_song_board_update does the showing.
  plat::calllog_record("hud_song_board_open");
  SongBoardPanel& s = g_song_board;
  HudPanelHeader& h = g_hud_panels.song_board.header;
  h.wanted = 1;
  h.changed = 1;
  s.difficulty = static_cast<u8>(difficulty);
  s.leave = 0;
  // The difficulty alone is the right board number because the cursor starts at level 0:
  // difficulty + 6 * 0. hud_song_board_set_cursor uses the full sum.
  hud_board_table_init(difficulty, &s.table, &s.box_element);
  s.list = HudList{};
  s.list.ops = &kSongBoardListOps;
  s.list.count = kSongBoardLevels;
  s.list.cursor = 0;
  s.list.change = 0;
  s.board_open = 0;
  // No group in use (state 0) is no group at all.
  if (s.pictures.group.state == 0) s.pictures.group = HudPictureGroup{255, 0, nullptr, 0};
  // With no group held the remembered request is dropped, so a level refused in an earlier showing
  // is asked for again. A group still held keeps its record, which board_picture_step compares
  // with the cursor's level.
  if (s.pictures.group.group == 255) s.group_picture = 0;
  s.pictures.picture = HudPictureState{kHudPictureCountdown, 0, 0.0f};
  ++s.opens;
}

// Takes the panel down at once by clearing shown as well as wanted, without waiting for the
// visibility step. The list and table keep their state until the next open sets them up again.
void hud_song_board_close() {
  plat::calllog_record("hud_song_board_close");
  HudPanelHeader& h = g_hud_panels.song_board.header;
  h.shown = 0;
  h.wanted = 0;
  hud_picture_group_let_go(&g_song_board.pictures.group, true);
}

// Fits a 4:3 area into the middle of the canvas and gives the list a tenth of its width. On a 1280
// by 720 canvas the area is 960 wide, left is 170 and span 940; the list runs from 170 to 263, and
// title and box from 273 to 1110, the title at heights 10 to 90 and the box at 100 to 710. A
// canvas width of zero or less falls back to 16:9.
void hud_song_board_layout(UiRect* title, UiRect* box, UiRect* list) {
  const f32 height = kUiVirtualHeight;
  const f32 canvas_width = g_ui_canvas.virtual_width > 0.0f ? g_ui_canvas.virtual_width : height * 16.0f / 9.0f;
  const f32 w = std::min(canvas_width, height * 4.0f / 3.0f);
  const f32 centre = canvas_width * 0.5f;
  const f32 left = centre - w * 0.5f + 10.0f;
  const f32 span = w - 20.0f;
  const f32 top = 10.0f;
  const f32 list_right = left + 0.1f * (span - 10.0f);
  *list = UiRect{left, top, list_right, height - 10.0f, 0, 0};
  *title = UiRect{list_right + 10.0f, top, left + span, top + 80.0f, 0, 0};
  *box = UiRect{list_right + 10.0f, top + 90.0f, left + span, height - 10.0f, 0, 0};
}

// Moves the cursor and switches the table to that level's board. Boards are numbered with six
// difficulties to a level, so difficulty 2 at level 3 is board 2 + 6 * 3 = 20. A null list or an
// index past the last level changes nothing.
void hud_song_board_set_cursor(HudList* list, u32 index) {
  SongBoardPanel& s = g_song_board;
  if (list == nullptr || index >= kSongBoardLevels) return;
  list->cursor = static_cast<u8>(index);
  lists_cue(kBoardsCueMove);
  hud_board_table_set_board(&s.table, s.difficulty + 6u * index);
  // Restarts the picture countdown for the new level.
  s.pictures.picture.countdown = kHudPictureCountdown;
  s.list_element.velocity += 0.5f;
  ++s.boards_shown;
}

void hud_song_board_hover(u64, u32 index, const UiRect&, bool forced) { lists_hover(&g_song_board.list, index, forced); }

namespace {
// The row goes to the list before the table opens, so that a click acts on its own row and not on
// the earlier cursor.
void song_board_activate(u64, u32 index) {
  lists_hover(&g_song_board.list, index, true);
  hud_song_board_open_table();
}
}  // namespace

// The flag is enough to open the table, because its board was already chosen by the open or the
// last cursor move. It hands input, buttons and colours from the list to the table.
void hud_song_board_open_table() {
  g_song_board.board_open = 1;
  lists_cue(kBoardsCueOpen);
}

void hud_song_board_close_table() {
  g_song_board.board_open = 0;
  lists_cue(kBoardsCueBack);
}

// Raises leave and nothing more: wanted and shown are untouched, so the panel stays up until
// something like hud_song_board_close clears them. Meanwhile the update reads no list or table
// input.
void hud_song_board_leave() {
  g_song_board.leave = 1;
  lists_cue(kBoardsCueBack);
}

void hud_song_board_button(u32 index, u32 how) {
  if (how != kButtonBarActivate) return;
  SongBoardPanel& s = g_song_board;
  // An index means different things in the two states, and must match the specs that
  // hud_song_board_update lays out just before its pick: three buttons with the table open, two
  // without.
  if (s.board_open != 0) {
    if (index == 0) hud_board_view_to_top(&s.table);
    if (index == 1) hud_board_view_to_own(&s.table);
    if (index == 2) hud_song_board_close_table();
  } else {
    if (index == 0) hud_song_board_open_table();
    if (index == 1) hud_song_board_leave();
  }
}

void hud_song_board_update() {
  plat::calllog_record("song_board_panel_update");
  SongBoardPanel& s = g_song_board;
  HudPanel& panel = g_hud_panels.song_board;
  HudPanelHeader& h = panel.header;
  // Read before the visibility step, which works on the same header. An update that begins with
  // changed set, as the open leaves it, takes no list or table input.
  const bool held = h.changed != 0;
  // The list's own header restarts when the panel is about to appear. This has to come before the
  // visibility step, since shown must still hold its old value.
  if (h.wanted != 0 && h.shown == 0) {
    s.list_header = HudPanelHeader{};
    s.list_header.shown_at = hud_ui_clock();
  }
  const bool shown = hud_panel_visibility_step(&h);
  // Song play's ending waits while this panel shows.
  g_panel_bytes.board_shown = h.shown;
  // board_shown was written just above, so a hidden panel clears it before leaving here.
  if (!shown) return;
  // 2. Rectangles, the table's body and the three elements.
  hud_song_board_layout(&s.title_rect, &s.box_rect, &s.list_rect);
  panel.rects[0] = s.title_rect;
  panel.rects[1] = s.box_rect;
  panel.rects[2] = s.list_rect;
  hud_board_table_layout(boards_table_rect(s.box_rect), &s.table);
  lists_element_step(&s.title_element, s.title_rect, h.hide_time);
  lists_element_step(&s.box_element, s.box_rect, h.hide_time);
  lists_element_step(&s.list_element, s.list_rect, h.hide_time);
  // Set again on each update that shows the panel, so the hold lasts as long as the panel does.
  g_menu_hold_countdown = 2;
  // 3. Input: the list while the board is closed, the table while open.
  bool table_input = false;
  if (!held && h.wanted != 0 && s.leave == 0) {
    if (s.board_open == 0) {
      hud_list_rows_fixed(&s.list, s.list_rect, true, hud_song_board_hover, song_board_activate, 0);
    }
    // Tested afresh instead of with an else, because a row activated just above may have opened
    // the table. Back then works in stages: it closes the table first, and leaves the panel when
    // pressed again over the list.
    if (s.board_open != 0) {
      if (lists_back_pressed()) {
        hud_song_board_close_table();
      } else {
        table_input = true;
      }
    } else if (lists_back_pressed()) {
      hud_song_board_leave();
    } else if (lists_confirm_pressed()) {
      hud_song_board_open_table();
    }
  }
  // 4. The table.
  hud_board_table_update(&s.table, table_input, h.wanted != 0);
  // 5. The buttons under the table.
  if (s.board_open != 0) {
    boards_buttons_for_table(&s.buttons, s.table, s.box_rect);
  } else {
    char open[kButtonTextBytes];
    const int n = std::snprintf(open, sizeof(open), "{Icon_Select} %s", text_string_get(kBoardsOpenRow));
    u32 n2 = 0;
    const char* close = text_string_get(kBoardsCloseRow, &n2);
    // snprintf returns the length the full text would have had, or a negative number on failure,
    // so the clamp brings it back to what the buffer holds: with 64 bytes, a result of 70 becomes
    // 63 and -1 becomes 0.
    const ButtonSpec specs[2] = {{open, static_cast<u32>(std::clamp(n, 0, static_cast<int>(sizeof(open)) - 1)), 0},
                                 {close, n2, 0}};
    hud_button_bar_layout(&s.buttons, specs, 2, hud_rect_inset(lists_design(s.box_rect), 25.0f));
  }
  if (h.wanted != 0) hud_button_bar_pick(&s.buttons, hud_song_board_button);
  if (s.board_open != 0) hud_boards_trace(s.table);
}

void hud_song_board_draw() {
  plat::calllog_record("song_board_panel_draw");
  SongBoardPanel& s = g_song_board;
  const HudPanelHeader& h = g_hud_panels.song_board.header;
  // A hidden panel still has work in its draw: it lets go of the picture group, and once none is
  // held it forgets the request, so the next showing asks afresh.
  if (h.shown == 0) {
    hud_picture_group_let_go(&s.pictures.group, false);
    if (s.pictures.group.group == 255) s.group_picture = 0;
    s.pictures.picture = HudPictureState{kHudPictureCountdown, 0, 0.0f};
    return;
  }
  // Keeps the level inside the picture id table and the level names, both of which it indexes
  // below.
  const u32 level = std::min<u32>(s.list.cursor, kSongBoardLevels - 1);
  board_picture_step(s, level);
  const bool open = s.board_open != 0;
  UiRect grown{};
  // Title: "difficulty: level".
  if (const UiDrawState* ds = ui_element_begin(s.title_rect, &grown, s.title_element, *kHudPanelStyle.element, false, 0)) {
    hud_panel_sprite_draw(ds, 1, kHudPanelStyle);
    char title[128];
    // Difficulty 1 at level 4 joins string rows 586 and 413.
    const int n = std::snprintf(title, sizeof(title), "%s: %s", text_string_get(kBoardsDifficultyRow + s.difficulty),
                                text_string_get(kBoardsLevelRow + level));
    TextStyle ts = lists_style(38.0f);
    ts.layout = 10;
    const UiRect r = hud_rect_inset(lists_design(s.title_rect), 10.0f);
    ui_text_draw(title, static_cast<u32>(std::clamp(n, 0, 127)), r, ds, 1, ts, r);
  }
  // Box: the level's picture, the buttons, the table.
  if (const UiDrawState* ds = ui_element_begin(s.box_rect, &grown, s.box_element, *kHudPanelStyle.element, false, 0)) {
    hud_panel_sprite_draw(ds, 1, kHudPanelStyle);
    // Picture 0 means none, which gives slot -1 and leaves the picture out; the buttons and the
    // table are drawn either way.
    const i32 slot = s.pictures.picture.picture != 0 ? hud_picture_slot(s.pictures.group, s.pictures.picture.picture) : -1;
    DrawListLayer* main = nullptr;
    DrawListLayer* second = nullptr;
    bool screen = false;
    if (slot >= 0 && ui_layers_for(1, &main, &second, &screen) >= 0 && main != nullptr) {
      hud_picture_fitted(s.box_rect, main, ui_order(1, 1), slot, s.pictures.picture.fade);
    }
    hud_button_bar_draw(ds, 1, &s.buttons, h.wanted != 0, s.box_rect);
    TextStyle ts = lists_style(21.0f);
    // While the list has the input the table is a preview, in grey and at 0.25 in place of 1.
    ts.params.colour = open ? kBoardsWhite : kBoardsGrey;
    hud_board_table_draw(&s.table, ds, 1, ts, open ? 1.0f : 0.25f);
  }
  // List: "10" down to "01", grey while the board is open except the
  // cursor's row.
  if (const UiDrawState* ds = ui_element_begin(s.list_rect, &grown, s.list_element, *kHudPanelStyle.element, false, 0)) {
    hud_panel_sprite_draw(ds, 1, kHudPanelStyle);
    const UiRect a = lists_design(s.list_rect);
    TextStyle ts = lists_style(40.0f);
    ts.layout = 38;
    f32 rh = 0.0f;
    hud_text_measure(&rh, "Ag", 2, ts);
    const f32 n = static_cast<f32>(kSongBoardLevels);
    // The height left over by the rows is split into n + 2 gaps: n - 1 between the rows and one
    // and a half at each end. With 10 rows of 40 in a height of 700, the gap is 300 / 12 = 25, the
    // first row starts at 37.5 and the last ends at 662.5.
    const f32 gap = (a.y1 - a.y0 - rh * n) / (n + 2.0f);
    f32 top = a.y0 + 1.5f * gap;
    for (u32 i = 0; i < kSongBoardLevels; ++i) {
      char number[8];
      // Index 0 prints the highest number and the last index prints "01". The two digits match the
      // fixed length of 2 passed to the draw and the measure below.
      std::snprintf(number, sizeof(number), "%02i", static_cast<int>(kSongBoardLevels - i));
      const bool cursor = i == s.list.cursor;
      ts.params.colour = cursor || !open ? kBoardsWhite : kBoardsGrey;
      const UiRect r{a.x0, top, a.x1, top + rh, 0, 0};
      ui_text_draw(number, 2, r, ds, 1, ts, a);
      if (cursor) {
        f32 th = 0.0f;
        const f32 tw = hud_text_measure(&th, number, 2, ts);
        const f32 cx = 0.5f * (a.x0 + a.x1);
        // The frame reaches 0.3 of a gap above and below the number, so it stops 0.7 of a gap
        // short of the neighbouring rows.
        hud_highlight_frame_draw(ts, ds, 1,
                                 UiRect{cx - 0.5f * tw - 10.0f, top - 0.3f * gap, cx + 0.5f * tw + 10.0f,
                                        top + rh + 0.3f * gap, 0, 0});
      }
      top += rh + gap;
    }
  }
}

void song_board_panel_close() { hud_song_board_close(); }

// ---- Campaign and challenge leaderboard panel ---------------------------------------------------

void hud_total_board_open(u32 board) {
  // Campaign and challenge totals share this state and the campaign_board header; the board number
  // passed in tells them apart.
  plat::calllog_record("hud_total_board_open");
  TotalBoardPanel& t = g_total_board;
  HudPanelHeader& h = g_hud_panels.campaign_board.header;
  h.wanted = 1;
  h.changed = 1;
  t.leave = 0;
  hud_board_table_init(board, &t.table, &t.element);
  ++t.opens;
}

void hud_total_board_leave() {
  lists_cue(kBoardsCueBack);
  // From here on the update stops at its leave test, so the table and buttons stand still while
  // the visibility and element steps go on.
  g_total_board.leave = 1;
}

void hud_total_board_button(u32 index, u32 how) {
  if (how != kButtonBarActivate) return;
  TotalBoardPanel& t = g_total_board;
  if (index == 0) hud_board_view_to_top(&t.table);
  if (index == 1) hud_board_view_to_own(&t.table);
  if (index == 2) hud_total_board_leave();
}

void hud_total_board_update() {
  plat::calllog_record("campaign_board_panel_update");
  TotalBoardPanel& t = g_total_board;
  HudPanelHeader& h = g_hud_panels.campaign_board.header;
  // As in the song panel, changed is read before the visibility step, and an update that begins
  // with it set takes no input.
  const bool held = h.changed != 0;
  if (!hud_panel_visibility_step(&h)) return;
  t.band = boards_band();
  lists_element_step(&t.element, t.band, h.hide_time);
  g_menu_hold_countdown = 2;
  if (t.leave != 0) return;
  const bool input = h.wanted != 0 && !held;
  hud_board_table_layout(boards_table_rect(t.band), &t.table);
  // Leaving ends this update early, so the same press does not reach the table or the buttons.
  if (input && lists_back_pressed()) {
    hud_total_board_leave();
    return;
  }
  hud_board_table_update(&t.table, input, !held);
  boards_buttons_for_table(&t.buttons, t.table, t.band);
  if (input) hud_button_bar_pick(&t.buttons, hud_total_board_button);
  hud_boards_trace(t.table);
}

void hud_total_board_draw() {
  plat::calllog_record("campaign_board_panel_draw");
  TotalBoardPanel& t = g_total_board;
  if (g_hud_panels.campaign_board.header.shown == 0) return;
  UiRect grown{};
  const UiDrawState* ds = ui_element_begin(t.band, &grown, t.element, *kHudPanelStyle.element, false, 0);
  if (ds == nullptr) return;
  hud_panel_sprite_draw(ds, 1, kHudPanelStyle);
  TextStyle ts = lists_style(21.0f);
  // There is no list beside this table to take the input, so it is drawn in white at full strength
  // throughout.
  ts.params.colour = kBoardsWhite;
  hud_board_table_draw(&t.table, ds, 1, ts, 1.0f);
  hud_button_bar_draw(ds, 1, &t.buttons, g_hud_panels.campaign_board.header.wanted != 0, t.band);
}

// ---- Lines --------------------------------------------------------------------------------------

void hud_boards_trace(const BoardTable& t) {
  BoardsTraceState& s = g_boards_trace;
  const BoardTabView& v = t.views[static_cast<u32>(t.tab) & 3u];
  const i32 total = hud_board_total(t);
  i32 first = 0, last = 0;
  char cells[kBoardCellBytes * kBoardColumns] = {};
  // With nothing loaded or no visible row, cells stays empty and the line prints "-" for the first
  // row.
  if (v.loaded != 0 && hud_board_visible_range(t, &first, &last)) {
    BoardWindow w{};
    // Asks for a single row, the first visible one. Tabs 0 to 2 are passed on as the category, and
    // tab 3 becomes the friends category.
    board_entries_get(t.board, &w, t.tab < 3 ? static_cast<u32>(t.tab) : kBoardCategoryFriends, first, first,
                      kBoardAnyAge);
    BoardCells c[1];
    hud_board_rows_build(t, c, w, first, 1);
    std::snprintf(cells, sizeof(cells), "%s|%s|%s|%s", c[0].text[0], c[0].text[1], c[0].text[2], c[0].text[3]);
  }
  // The first row's text is compared along with the numbers, so a name that arrives late prints a
  // new line even when cursor, page and total are unchanged.
  if (s.tab == t.tab && s.cursor == v.cursor && s.page == v.page_start && s.loaded == v.loaded && s.total == total &&
      s.board == t.board && std::strcmp(s.first, cells) == 0) {
    return;
  }
  s.tab = t.tab;
  s.cursor = v.cursor;
  s.page = v.page_start;
  s.loaded = v.loaded;
  s.total = total;
  s.board = t.board;
  // Both buffers have the same size, so the copy brings the terminator that the next strcmp relies
  // on.
  std::memcpy(s.first, cells, sizeof(cells));
  std::fprintf(stderr,
               "zorvane: board table: frame %u board %u tab %i total %i own %i loaded %u cursor %u page %u rows %u "
               "first %s\n",
               static_cast<unsigned>(g_frame.frame_counter), static_cast<unsigned>(t.board), t.tab, total, v.own_rank,
               v.loaded, v.cursor, v.page_start, t.rows, cells[0] != '\0' ? cells : "-");
}

// Prints running totals and resets none of them, so a second call reports the earlier counts again
// plus what was added since.
void hud_boards_print_summary() {
  const BoardTableCounts& c = g_board_table_counts;
  std::fprintf(stderr,
               "zorvane: board panels: song opens %u (boards shown %u), totals opens %u, tab changes %u, jumps %u, "
               "refusals %u, requests %u (dirty %u), rows built %u, names %u (cleaned %u), pictures asked %u, "
               "loaded %u\n",
               g_song_board.opens, g_song_board.boards_shown, g_total_board.opens, c.tab_changes, c.jumps,
               c.refusals, c.requests, c.dirty_requests, c.rows_built, c.names_filled, c.names_cleaned,
               g_song_board.pictures_asked, g_song_board.pictures_loaded);
}
