// The leaderboard table (tabs, views, rows and their names) and the button
// bar.
#include "game/screens/hud_board_table.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/ui/ui_element_draw.h"
#include "engine/ui/ui_element_text.h"
#include "engine/ui/ui_pointer.h"
#include "engine/ui/level/string_table.h"
#include "engine/text/markup.h"
#include "game/progress/storefront.h"
#include "game/screens/hud_lists_common.h"
#include "game/screens/hud_panel_style.h"
#include "game/screens/hud_panel_widgets.h"

// Tallies that this code only adds to or overwrites and never reads back, so they steer nothing in
// the table; the last_, first_ and refusals fields show what the latest steps asked for.
BoardTableCounts g_board_table_counts = {};
// When set, this supplies the names in hud_board_name_fill and Steam's friends interface is not
// asked at all; null means Steam is used.
BoardPersonaFn g_board_persona = nullptr;

namespace {

constexpr u32 kBoardActionUp = 1;
constexpr u32 kBoardActionDown = 2;
constexpr u32 kBoardActionLeft = 3;
constexpr u32 kBoardActionRight = 4;
constexpr u32 kBoardActionTop = 29;
constexpr u32 kBoardActionOwn = 30;

constexpr u32 kBoardCueMove = 27;
constexpr u32 kBoardCueRefused = 29;

// The tab index is added to this row and the column index to the heading row below, so the strings
// must stay consecutive and in tab and column order.
constexpr u16 kBoardTabTitle = 447;
constexpr u16 kBoardHeadRow = 451;
constexpr u16 kBoardDeviceRow = 406;
constexpr u16 kBoardNoEntryRow = 430;
constexpr u16 kBoardEmptyRow = 432;
constexpr u16 kBoardLoadingRow = 433;
constexpr u16 kBoardSignInRow = 456;

constexpr u32 kBoardGrey = 0xFF404040u;
constexpr u32 kBoardWhite = 0xFFFFFFFFu;
constexpr f32 kBoardSeparator[4] = {0.39f, 0.69f, 1.0f, 1.0f};
// The shares add up to 1, so the last column ends exactly at the usable width. A body 1000 units
// wide has 960 left beside the scroll bar, split into 124.8, 480, 192 and 163.2.
constexpr f32 kBoardColumnShare[kBoardColumns] = {0.13f, 0.5f, 0.2f, 0.17f};

// Each tab keeps its own cursor, page and load state. The mask keeps the index within 0 to 3
// whatever value tab holds.
BoardTabView& board_view(BoardTable* t) { return t->views[static_cast<u32>(t->tab) & 3u]; }
const BoardTabView& board_view(const BoardTable& t) { return t.views[static_cast<u32>(t.tab) & 3u]; }

void board_cue(u32 row) {
  if (row == kBoardCueRefused) ++g_board_table_counts.refusals;
  lists_cue(row);
}

void board_kick(BoardTable* t) {
  if (t->spring != nullptr) t->spring->velocity += 0.5f;
}

u32 board_category(const BoardTable& t) { return static_cast<u32>(t.tab) & 3u; }

void board_scroll_follow(BoardTable* t) {
  const BoardTabView& v = board_view(*t);
  // The offset is the height of the rows above the page: page start 11 at a pitch of 30 gives 300,
  // page start 1 gives 0. Whatever changes page_start has to bring this up to date, because the
  // thumb is placed from scroll_offset and not from the page.
  t->scroll_offset = static_cast<f32>(v.page_start > 0 ? v.page_start - 1 : 0) * t->pitch;
  t->scroll.target = t->scroll_offset;
}

// The page start that keeps the cursor in view.
void board_page_follow(BoardTable* t) {
  BoardTabView& v = board_view(t);
  const u32 rows = std::max<u32>(t->rows, 1u);
  // The page moves by the least that shows the cursor: with 10 rows and page start 1, cursor 11
  // gives page start 2, while a cursor above the page becomes its first row.
  if (v.page_start + rows <= v.cursor) v.page_start = v.cursor - rows + 1;
  if (v.page_start > v.cursor) v.page_start = v.cursor;
  if (v.page_start < 1) v.page_start = 1;
}

void board_request(BoardTable* t, i32 from, i32 to) {
  // The returned window is dropped here. The call is made so that the rows get asked for; drawing
  // and row building fetch a window of their own.
  BoardWindow w{};
  // A dirty table uses the other age limit for one request only, as the flag is cleared below. Tab
  // changes and board changes set it again.
  const f32 age = t->dirty != 0 ? kBoardDirtyAge : kBoardAnyAge;
  ++g_board_table_counts.requests;
  if (t->dirty != 0) ++g_board_table_counts.dirty_requests;
  board_entries_get(t->board, &w, board_category(*t), from, to, age);
  g_board_table_counts.last_from = from;
  g_board_table_counts.last_to = to;
  g_board_table_counts.last_age = age;
  t->dirty = 0;
}

void board_tab_set(BoardTable* t, u32 tab) {
  // Picking the tab already shown does nothing: no cue, no spring kick and no dirty request.
  if (static_cast<i32>(tab) == t->tab) return;
  t->tab = static_cast<i32>(tab & 3u);
  t->dirty = 1;
  // The offset belongs to the table but the page to the tab's view, so it must be worked out again
  // from the view just switched to.
  board_scroll_follow(t);
  ++g_board_table_counts.tab_changes;
  board_cue(kBoardCueMove);
  board_kick(t);
}

void board_tab_click(u64 user, u32 id) {
  if (auto* t = reinterpret_cast<BoardTable*>(static_cast<uintptr_t>(user))) hud_board_tab_pick(t, id);
}

void board_cursor_set(BoardTable* t, u32 rank) {
  BoardTabView& v = board_view(t);
  // Rank 0 is refused because ranks start at 1. There is no upper check here; the update pulls a
  // cursor beyond the total back.
  if (rank < 1 || rank == v.cursor) return;
  v.cursor = rank;
  board_page_follow(t);
  board_scroll_follow(t);
}

void board_row_click(u64 user, u32 id) {
  if (auto* t = reinterpret_cast<BoardTable*>(static_cast<uintptr_t>(user))) board_cursor_set(t, id);
}
void board_row_hover(u64 user, u32 id, const UiRect&, bool moved) {
  // Hovers without the flag are ignored; otherwise a pointer resting on a row would keep taking
  // the cursor back from the keys.
  if (!moved) return;
  board_row_click(user, id);
}

void board_scroll_press(u64 user, u32) {
  auto* t = reinterpret_cast<BoardTable*>(static_cast<uintptr_t>(user));
  if (t == nullptr) return;
  // A press only marks the drag and its starting point, wherever on the track it lands. The
  // movement itself is worked out by board_scroll_drag in the following updates.
  t->scroll.dragging = 1;
  t->scroll.drag_anchor = g_ui_pointer.y;
}

// The body's track and thumb: the right 20 units of the body.
bool board_scroll_rects(const BoardTable& t, i32 total, UiRect* thumb, UiRect* track) {
  // No bar when all rows fit, or when the total is zero or negative. The negated pitch test turns
  // away a NaN as well.
  if (total <= 0 || static_cast<u32>(total) <= t.rows || !(t.pitch > 0.0f)) return false;
  const UiRect b = t.body;
  const f32 view = static_cast<f32>(t.rows) * t.pitch;
  const f32 range = static_cast<f32>(total) * t.pitch;
  const f32 ratio = std::min(1.0f, static_cast<f32>(t.rows) / static_cast<f32>(total));
  const f32 room = std::max(range - view, 1.0f);
  // The area starts one pitch down because the body's first line holds the column headings. With
  // 10 rows of 100 at pitch 30 the view is 300 and the room 2700, so an offset of 450 puts the
  // thumb a sixth of the way down at a tenth of the track's length.
  const UiRect area{b.x0, b.y0 + t.pitch, b.x1, b.y0 + t.pitch + view, 0, 0};
  hud_scroll_bar_layout(area, thumb, track, std::clamp(t.scroll_offset / room, 0.0f, 1.0f), ratio, b.x1);
  return true;
}

// The drag: the thumb's travel over the track moves the offset over the
// range; the rows it passes move the cursor by as many.
void board_scroll_drag(BoardTable* t, i32 total) {
  BoardScroll& s = t->scroll;
  if (s.dragging == 0) return;
  if ((g_ui_pointer.buttons & 1u) == 0 || total <= 0) {
    s.dragging = 0;
    return;
  }
  const f32 view = static_cast<f32>(t->rows) * t->pitch;
  const f32 range = static_cast<f32>(total) * t->pitch - view;
  // The thumb length is repeated here with its minimum so that the pointer's travel matches the
  // thumb's.
  const f32 thumb = std::max(kHudScrollBarWidth, view * std::min(1.0f, static_cast<f32>(t->rows) / static_cast<f32>(total)));
  if (!(range > 0.0f) || view - thumb <= 0.0f) return;
  // Rows' distance per unit of pointer travel: a range of 2700, a view of 300 and a thumb of 30
  // give 10.
  const f32 k = range / (view - thumb);
  const f32 old = s.current;
  s.current = std::clamp(old + k * (g_ui_pointer.y - s.drag_anchor), 0.0f, range);
  // The anchor advances only by the travel that was used. At factor 10 and offset 2650 of 2700, a
  // pull of 10 units moves the anchor by 5, so the thumb stays at the end until the pointer has
  // come back over the excess.
  s.drag_anchor += (s.current - old) / k;
  BoardTabView& v = board_view(t);
  // Rounded to the nearest row: an offset of 95 at pitch 30 is 3.17 rows, so the page starts at
  // rank 4. Smaller movements stay in current and add up over the updates.
  const i32 page = static_cast<i32>(std::lround(s.current / t->pitch)) + 1;
  const i32 delta = page - static_cast<i32>(v.page_start);
  if (delta == 0) return;
  const i64 cursor = std::clamp<i64>(static_cast<i64>(v.cursor) + delta, 1, total);
  v.cursor = static_cast<u32>(cursor);
  const i32 last_page = std::max(1, total - static_cast<i32>(t->rows) + 1);
  v.page_start = static_cast<u32>(std::clamp(page, 1, last_page));
  // At either end the cursor and the page are clamped separately, so the page is fitted to the
  // cursor once more before the offset is taken from it.
  board_page_follow(t);
  t->scroll_offset = static_cast<f32>(v.page_start - 1) * t->pitch;
  s.target = t->scroll_offset;
}

TextStyle board_style(f32 size, u8 layout, u32 colour) {
  TextStyle s = lists_style(size);
  s.layout = layout;
  s.params.colour = colour;
  return s;
}

void board_copy(char* out, u32 capacity, const char* text) {
  // Null text becomes an empty string and longer text is cut to the capacity, always with its
  // terminator.
  std::snprintf(out, capacity, "%s", text != nullptr ? text : "");
}

void board_band_draw(const UiDrawState* ds, i32 position, const UiRect& r, const f32 colour[4]) {
  // The corners run top left, bottom left, bottom right, top right, and kUv follows the same
  // order; change both together.
  const f32 corners[8] = {r.x0, r.y0, r.x0, r.y1, r.x1, r.y1, r.x1, r.y0};
  static constexpr f32 kUv[8] = {0, 0, 0, 1, 1, 1, 1, 0};
  f32 ndc[8];
  for (u32 i = 0; i < 4; ++i) hud_point_to_screen(0, corners[2 * i], corners[2 * i + 1], &ndc[2 * i], &ndc[2 * i + 1]);
  ui_shape_draw_corners(ds, nullptr, position, 0x914, ui_order_word(46, 14) | 1, ndc, kUv, colour);
}

}  // namespace

// ---- Set-up and layout --------------------------------------------------------------------------

void hud_board_table_init(u32 board, BoardTable* t, UiElementState* spring) {
  *t = BoardTable{};
  t->tab = 0;
  t->rows = 0;
  t->spring = spring;
  t->scroll_offset = 0.0f;
  t->size_scale = 1.0f;
  // A first set-up always resets the views.
  t->board = static_cast<u8>(board == 0 ? 1 : 0);
  hud_board_table_set_board(t, board);
  t->dirty = 1;
}

void hud_board_table_set_board(BoardTable* t, u32 board) {
  if (t->board != static_cast<u8>(board)) t->dirty = 1;
  t->board = static_cast<u8>(board);
  // Every tab's view is reset, even when the board stays the same. With loaded back at 0, the next
  // ready answer centres the view on the player's rank again.
  for (BoardTabView& v : t->views) {
    v = BoardTabView{};
    v.cursor = 1;
    v.cursor_position = 1.0f;
    v.page_start = 1;
    v.own_rank = 0;
    v.loaded = 0;
  }
  t->scroll_offset = 0.0f;
  t->scroll.target = t->scroll.current = 0.0f;
}

void hud_board_table_layout(const UiRect& panel, BoardTable* t) {
  t->panel = lists_design(panel);
  const UiRect& p = t->panel;
  // The 60 units above the body hold the header band that the update lays out. Update and draw
  // both use the rows and pitch set here, so the layout has to come first.
  t->body = UiRect{p.x0 + 25.0f, p.y0 + 60.0f, p.x1 - 25.0f, p.y1 - 25.0f, 0, 0};
  const f32 h = t->body.y1 - t->body.y0;
  const f32 line = lists_line_height(25.0f);
  // A body shorter than two lines has no room for rows: the table shows
  // only its texts.
  const f32 fit = line > 0.0f ? std::floor(h / line - 1.0f) : 0.0f;
  // One line is taken off for the headings. A body 412 high with lines of 32 gives 12.875 - 1, so
  // 11 rows if the maximum allows, and the pitch below becomes (412 - 12) / 12 = 33.3.
  t->rows = fit > 0.0f ? std::min(static_cast<u32>(fit), kBoardRowsMax) : 0u;
  t->pitch = (h - 12.0f) / static_cast<f32>(t->rows + 1);
}

// ---- Views --------------------------------------------------------------------------------------

void hud_board_view_to_own_rank(BoardTable* t) {
  BoardTabView& v = board_view(t);
  // An own rank of 0, meaning no entry, lands on rank 1.
  v.cursor = static_cast<u32>(std::max(v.own_rank, 1));
  const i32 half = static_cast<i32>(t->rows / 2);
  // Puts the player about mid-page: rank 57 with 10 rows starts the page at 52, rank 3 starts it
  // at 1. The glide is cleared and the position set outright, so the jump is not eased.
  v.page_start = static_cast<u32>(std::max(1, static_cast<i32>(v.cursor) - half));
  v.cursor_glide = 0.0f;
  v.cursor_position = static_cast<f32>(v.cursor);
  board_scroll_follow(t);
}

void hud_board_view_to_top(BoardTable* t) {
  BoardTabView& v = board_view(t);
  if (v.loaded == 0) {
    board_cue(kBoardCueRefused);
    return;
  }
  v.cursor = 1;
  v.page_start = 1;
  v.cursor_glide = 0.0f;
  v.cursor_position = 1.0f;
  board_scroll_follow(t);
  ++g_board_table_counts.jumps;
  board_cue(kBoardCueMove);
}

void hud_board_view_to_own(BoardTable* t) {
  const BoardTabView& v = board_view(*t);
  // Refused while loading and also when the player has no rank on this tab, as there is no row to
  // jump to.
  if (v.loaded == 0 || v.own_rank <= 0) {
    board_cue(kBoardCueRefused);
    return;
  }
  hud_board_view_to_own_rank(t);
  ++g_board_table_counts.jumps;
  board_cue(kBoardCueMove);
}

void hud_board_tab_pick(BoardTable* t, u32 tab) {
  if (tab >= kBoardTabs) return;
  board_tab_set(t, tab);
}

i32 hud_board_total(const BoardTable& t) {
  const u32 tab = board_category(t);
  // The friends tab has no board of its own; it reads the friends count kept with tab 0's board.
  const u32 index = board_index(tab == kBoardTabFriends ? 0 : tab, t.board);
  if (index >= kBoardCount) return 0;
  const Leaderboard& b = g_boards.boards[index];
  return tab == kBoardTabFriends ? b.friends_count : b.total;
}

bool hud_board_visible_range(const BoardTable& t, i32* first, i32* last) {
  const i32 raw = hud_board_total(t);
  // A negative total is taken as an end not yet known, so it does not limit the range.
  const i32 total = raw < 0 ? INT_MAX : raw;
  *first = *last = 0;
  if (total == 0 || t.rows == 0) return false;
  // The start is pulled back so that the last page is full: page start 20 of 25 ranks with 10 rows
  // shows 16 to 25. With only 4 ranks the range is 1 to 4.
  const i32 rows = static_cast<i32>(t.rows);
  const i32 start = static_cast<i32>(std::min<u32>(board_view(t).page_start, static_cast<u32>(INT_MAX)));
  *first = std::max(1, std::min(start, std::max(1, total - rows + 1)));
  *last = static_cast<i32>(std::min<i64>(static_cast<i64>(*first) + rows - 1, total));
  return true;
}

// ---- Update -------------------------------------------------------------------------------------

void hud_board_table_update(BoardTable* t, bool input, bool tab_input) {
  // 1. The header band in quarters.
  const UiRect& p = t->panel;
  // The draw reads these header and tab rectangles, so an update has to run after each layout and
  // before the draw.
  t->header = UiRect{p.x0, p.y0 + 5.0f, p.x1, p.y0 + 60.0f, 0, 0};
  const f32 quarter = (p.x1 - p.x0) / static_cast<f32>(kBoardTabs);
  for (u32 i = 0; i < kBoardTabs; ++i) {
    t->tab_rects[i] = UiRect{p.x0 + quarter * static_cast<f32>(i), t->header.y0,
                             p.x0 + quarter * static_cast<f32>(i + 1), t->header.y1, 0, 0};
  }
  // The pick callbacks get the table's address back as a number, so the table must stay where it
  // is while its rectangles are registered.
  const u64 user = static_cast<u64>(reinterpret_cast<uintptr_t>(t));
  // 2. Tabs: left and right wrap.
  if (tab_input) {
    const i32 step = menu_two_way_step(kBoardActionRight, &t->tab_repeat, kBoardActionLeft);
    // Adding the tab count first keeps the remainder from going negative: left from tab 0 gives (0
    // - 1 + 4) % 4 = 3.
    if (step != 0) board_tab_set(t, static_cast<u32>((t->tab + step + static_cast<i32>(kBoardTabs)) % 4));
    for (u32 i = 0; i < kBoardTabs; ++i) ui_pick_rect_add(t->tab_rects[i], UiPickCallbacks{board_tab_click, nullptr, user, i});
  }
  // 3. The own rank; the first ready answer centres the view and asks for
  // the rows around it. Tabs 0-2 ask with the around flag: one download
  // then brings the rows about the player together with the own entry.
  BoardTabView& v = board_view(t);
  const u32 category = board_category(*t);
  i32 own = 0;
  const i32 answer = board_query(category, t->board, &own, category != kBoardTabFriends);
  if (answer == kBoardReady) {
    v.own_rank = own;
    if (v.loaded == 0) {
      hud_board_view_to_own_rank(t);
      // If the half were 50, own rank 120 would ask for 70 to 169 and own rank 10 for 1 to 100.
      // This request uses up the dirty flag, so the regular one further down goes out with the
      // ordinary age.
      const i32 from = std::max(1, own - kBoardFetchHalf);
      board_request(t, from, from + 2 * kBoardFetchHalf - 1);
      g_board_table_counts.first_from = from;
      g_board_table_counts.first_to = from + 2 * kBoardFetchHalf - 1;
      v.loaded = 1;
    }
  } else {
    // Without a ready answer the jump to the own rank is refused. An unavailable board still
    // counts as loaded, which ends the loading text; a later ready answer then fills own_rank but
    // no longer moves the view.
    v.own_rank = 0;
    if (answer == kBoardUnavailable) v.loaded = 1;
  }
  if (v.loaded == 0) return;
  // 4. The cursor, kept within the total, and the rows about the page.
  const i32 total = hud_board_total(*t);
  if (input && total > 0) {
    const i32 step = menu_repeat_step(kBoardActionDown, &v.repeat, static_cast<i32>(v.cursor) - 1, total,
                                      kBoardActionUp, 0.25f, 0.1f);
    if (step != 0) {
      // Added in 64 bits, then clamped, so a large step at a high rank cannot overflow.
      const i64 c = std::clamp<i64>(static_cast<i64>(v.cursor) + step, 1, total);
      if (static_cast<u32>(c) != v.cursor) {
        v.cursor = static_cast<u32>(c);
        // A key step starts the eased movement below; clicks and drags leave the glide as it is.
        v.cursor_glide = 1.0f;
        board_page_follow(t);
        board_scroll_follow(t);
      }
    }
    if (menu_input().pressed(kBoardActionTop)) hud_board_view_to_top(t);
    if (menu_input().pressed(kBoardActionOwn)) hud_board_view_to_own(t);
  }
  // The total can be smaller than the cursor, for instance after a board shrinks; the view then
  // falls back to the last full page. An empty or unknown total leaves the cursor alone.
  if (total > 0 && v.cursor > static_cast<u32>(total)) {
    v.cursor = static_cast<u32>(total);
    v.page_start = static_cast<u32>(std::max(1, total - static_cast<i32>(t->rows) + 1));
    board_scroll_follow(t);
  }
  v.cursor_glide = std::max(0.0f, v.cursor_glide - 0.125f);
  // After a key step the glide falls from 1 by an eighth per update, so the position covers 12.5%
  // of the remaining way, then 25% of what is left, and arrives exactly on the eighth update.
  v.cursor_position += (static_cast<f32>(v.cursor) - v.cursor_position) * (1.0f - v.cursor_glide);
  // The page start is capped so that adding the halves cannot overflow. Page start 52 with 10 rows
  // centres the request on rank 57.
  const i32 middle = static_cast<i32>(std::min<u32>(v.page_start, INT_MAX / 2)) + static_cast<i32>(t->rows / 2);
  board_request(t, std::max(1, middle - kBoardFetchHalf), middle + kBoardFetchHalf);
  // 5. The scroll bar's offsets and its drag.
  t->scroll.target = t->scroll_offset;
  t->scroll.range = static_cast<f32>(std::max(total, 0)) * t->pitch;
  // During a drag current keeps the part of a row not yet moved; resetting it then would make slow
  // drags go nowhere.
  if (t->scroll.dragging == 0) t->scroll.current = t->scroll.target;
  if (input) {
    board_scroll_drag(t, total);
  } else {
    // A table that loses the input drops its drag, so it does not carry on when the input returns.
    t->scroll.dragging = 0;
  }
  // 6. The bar's pick rectangle, then one per visible row.
  UiRect thumb{}, track{};
  if (board_scroll_rects(*t, total, &thumb, &track)) ui_pick_rect_add(track, UiPickCallbacks{board_scroll_press, nullptr, user, 0});
  i32 first = 0, last = 0;
  if (!hud_board_visible_range(*t, &first, &last)) return;
  for (i32 r = first; r <= last; ++r) {
    // The first rank sits one pitch down, below the headings. The rectangles stop 40 units short
    // of the right edge to leave the scroll bar its own picks, and each id is the rank itself,
    // which the callbacks use as the cursor.
    const f32 y = t->body.y0 + t->pitch * static_cast<f32>(r - first + 1);
    ui_pick_rect_add(UiRect{t->body.x0, y, t->body.x1 - 40.0f, y + t->pitch, 0, 0},
                     UiPickCallbacks{board_row_click, board_row_hover, user, static_cast<u32>(r)});
  }
}

// ---- Rows ---------------------------------------------------------------------------------------

u32 hud_board_name_clean(char out[kBoardPersonaBytes], const char* utf8) {
  char converted[kSteamPersonaBytes] = {};
  steam_persona_to_ascii(converted, utf8 != nullptr ? utf8 : "");
  // Mark-up and token characters go: a name is shown as plain letters.
  const u32 n = text_strip_markup16(converted, out);
  // Control bytes (a line feed would break the row) show as "_" too.
  for (u32 i = 0; i < n; ++i) {
    // The cast matters where char is signed: without it, bytes from 0x80 up would compare as
    // negative and be replaced too.
    if (static_cast<u8>(out[i]) < 0x20) out[i] = '_';
  }
  text_filter_missing_glyphs(out);
  return n;
}

void hud_board_name_fill(BoardRow* row) {
  // A row keeps its name once filled. While no name is to be had it stays empty, so the lookup is
  // tried again at the next build.
  if (row == nullptr || row->name[0] != '\0') return;
  const char* persona = nullptr;
  if (g_board_persona != nullptr) {
    persona = g_board_persona(row->user_id);
  } else if (g_steam_interfaces.friends != nullptr) {
    persona = g_steam_interfaces.friends->GetFriendPersonaName(row->user_id);
  }
  if (persona == nullptr || persona[0] == '\0') return;
  const u32 n = hud_board_name_clean(row->name, persona);
  ++g_board_table_counts.names_filled;
  // Conversion alone may shorten a name, so it counts as cleaned only if it also held one of the
  // mark-up characters.
  if (n < std::strlen(persona) && std::strpbrk(persona, "<>{}") != nullptr) ++g_board_table_counts.names_cleaned;
}

BoardRow* hud_board_window_row(const BoardWindow& w, i32 rank) {
  // A window spans up to two pages and either may be null. In a page starting at rank 101, rank
  // 150 is row 49. The result points into the page, so a name filled through it stays there for
  // later draws.
  for (BoardPage* p : {w.first, w.second}) {
    if (p == nullptr || rank < p->first_rank) continue;
    const i64 at = static_cast<i64>(rank) - p->first_rank;
    if (at < p->count) return &p->rows[at];
  }
  return nullptr;
}

void hud_board_header_build(BoardCells* out) {
  for (u32 c = 0; c < kBoardColumns; ++c) board_copy(out->text[c], kBoardCellBytes, text_string_get(kBoardHeadRow + c));
}

i32 hud_board_rows_build(const BoardTable&, BoardCells* out, const BoardWindow& entries, i32 first, u32 count) {
  // The index within out of the first row marked as the player's, or -1 when none of the built
  // rows is.
  i32 own = -1;
  for (u32 i = 0; i < count; ++i) {
    BoardCells& c = out[i];
    c = BoardCells{};
    const i64 rank = static_cast<i64>(first) + i;
    std::snprintf(c.text[0], kBoardCellBytes, "%lli", static_cast<long long>(rank));
    // Ranks beyond the int range, and ranks the window does not hold, show the no-entry text
    // beside their number.
    BoardRow* row = rank <= INT_MAX ? hud_board_window_row(entries, static_cast<i32>(rank)) : nullptr;
    if (row == nullptr) {
      board_copy(c.text[1], kBoardCellBytes, text_string_get(kBoardNoEntryRow));
      continue;
    }
    hud_board_name_fill(row);
    board_copy(c.text[1], kBoardCellBytes, row->name);
    // Only details 0 to 2 have a string; other values leave the column blank.
    if (row->detail < 3) board_copy(c.text[2], kBoardCellBytes, text_string_get(kBoardDeviceRow + row->detail));
    std::snprintf(c.text[3], kBoardCellBytes, "%i", row->score);
    if (row->own != 0 && own < 0) own = static_cast<i32>(i);
  }
  g_board_table_counts.rows_built += count;
  return own;
}

// ---- Draw ---------------------------------------------------------------------------------------

void hud_board_table_draw(BoardTable* t, const UiDrawState* ds, i32 position, const TextStyle& style, f32 alpha) {
  if (ds == nullptr) return;
  ++g_board_table_counts.draws;
  // 1. Tabs, the header band and the current tab's frame.
  for (u32 i = 0; i < kBoardTabs; ++i) {
    const u32 colour = static_cast<i32>(i) == t->tab ? kBoardWhite : kBoardGrey;
    lists_row_draw(kBoardTabTitle + i, t->tab_rects[i], ds, board_style(29.0f, 42, colour), colour);
  }
  const UiRect& h = t->header;
  hud_pulse_strip_draw(ds, position, UiRect{h.x0 + 12.0f, h.y0 + 7.0f, h.x1 - 12.0f, h.y1 - 7.0f, 0, 0});
  hud_highlight_frame_draw(style, ds, position, t->tab_rects[static_cast<u32>(t->tab) & 3u]);
  // 2. The body.
  const UiRect& b = t->body;
  const BoardTabView& v = board_view(*t);
  u32 text_row = 0;
  i32 first = 0, last = 0;
  // The order matters: being signed out comes before loading, and loading before empty, since a
  // total of 0 says nothing until the view has loaded.
  if (g_steam.logged_on == 0) {
    text_row = kBoardSignInRow;
  } else if (v.loaded == 0) {
    text_row = kBoardLoadingRow;
  } else if (hud_board_total(*t) == 0) {
    text_row = kBoardEmptyRow;
  }
  if (text_row != 0) {
    lists_row_draw(text_row, b, ds, board_style(29.0f, 42, style.params.colour), style.params.colour);
    return;
  }
  // A body with no room for rows shows the tabs alone.
  if (!hud_board_visible_range(*t, &first, &last)) return;
  const u32 count = static_cast<u32>(last - first + 1);
  // One more than the row maximum, for the headings in cell 0. The layout caps the rows, so count
  // cannot run past the array.
  BoardCells cells[kBoardRowsMax + 1];
  hud_board_header_build(&cells[0]);
  BoardWindow w{};
  board_entries_get(t->board, &w, board_category(*t), first, last, kBoardAnyAge);
  const i32 own = hud_board_rows_build(*t, &cells[1], w, first, count);
  // Columns of the body less the scroll bar's room; the font shrinks until
  // the widest row fits and never grows past the remembered scale.
  const f32 width = b.x1 - b.x0 - 40.0f;
  f32 x[kBoardColumns + 1] = {b.x0};
  for (u32 c = 0; c < kBoardColumns; ++c) x[c + 1] = x[c] + width * kBoardColumnShare[c];
  f32 size = 25.0f * t->size_scale;
  // A cell 240 wide in a column of 192 gives 0.8 and takes size 25 to 20. The text is then
  // measured again, as widths need not shrink in exact proportion; eight passes or size 4 end the
  // search.
  for (u32 pass = 0; pass < 8 && size > 4.0f; ++pass) {
    f32 worst = 1.0f;
    const TextStyle s = board_style(size, 0, style.params.colour);
    for (u32 r = 0; r <= count; ++r) {
      for (u32 c = 0; c < kBoardColumns; ++c) {
        f32 ht = 0.0f;
        const f32 wd = hud_text_measure(&ht, cells[r].text[c], static_cast<u32>(std::strlen(cells[r].text[c])), s);
        const f32 room = x[c + 1] - x[c];
        if (wd > room && wd > 0.0f) worst = std::min(worst, room / wd);
      }
    }
    if (worst >= 1.0f) break;
    size = std::max(4.0f, size * worst);
  }
  // The scale only goes down, so the text does not change size back and forth as rows scroll past.
  // hud_board_table_init puts it back to 1; changing the board does not.
  t->size_scale = std::min(t->size_scale, size / 25.0f);
  const TextStyle s = board_style(25.0f * t->size_scale, 0, style.params.colour);
  for (u32 r = 0; r <= count; ++r) {
    const f32 y = b.y0 + t->pitch * static_cast<f32>(r);
    for (u32 c = 0; c < kBoardColumns; ++c) {
      const char* text = cells[r].text[c];
      const u32 n = static_cast<u32>(std::strlen(text));
      if (n != 0) ui_text_draw(text, n, UiRect{x[c], y, x[c + 1], y + t->pitch, 0, 0}, ds, position, s, b);
    }
  }
  const f32 sep_y = b.y0 + t->pitch;
  const f32 sep_colour[4] = {kBoardSeparator[0], kBoardSeparator[1], kBoardSeparator[2], kBoardSeparator[3] * alpha};
  board_band_draw(ds, position, UiRect{x[0], sep_y - 1.0f, x[kBoardColumns], sep_y + 1.0f, 0, 0}, sep_colour);
  if (own >= 0) {
    // The index counts ranks only, so 1 is added for the heading line.
    const f32 y = b.y0 + t->pitch * static_cast<f32>(own + 1);
    const f32 band[4] = {kBoardSeparator[0], kBoardSeparator[1], kBoardSeparator[2], 0.35f * alpha};
    board_band_draw(ds, position, UiRect{x[0] - 12.0f, y + 3.0f, x[kBoardColumns] + 12.0f, y + t->pitch - 3.0f, 0, 0},
                    band);
  }
  // The range test also protects the unsigned subtraction below, which would wrap for a cursor
  // above the first visible rank.
  if (v.cursor >= static_cast<u32>(first) && v.cursor <= static_cast<u32>(last)) {
    const f32 y = b.y0 + t->pitch * static_cast<f32>(v.cursor - static_cast<u32>(first) + 1);
    hud_highlight_frame_draw(s, ds, position, UiRect{x[0] - 15.0f, y, x[kBoardColumns] + 15.0f, y + t->pitch, 0, 0});
  }
  // 3. The scroll thumb: length rows / total, position offset / range.
  UiRect thumb{}, track{};
  if (board_scroll_rects(*t, hud_board_total(*t), &thumb, &track)) hud_scroll_bar_draw(s, ds, position, thumb, track);
}

// ---- Button bar ---------------------------------------------------------------------------------

void hud_button_bar_layout(ButtonBar* bar, const ButtonSpec* buttons, u32 count, const UiRect& rect) {
  bar->count = std::min(count, kButtonBarMax);
  bar->rect = lists_design(rect);
  for (u32 i = 0; i < bar->count; ++i) {
    // The texts are copied and cut to the buffer, so the caller's specs need not outlive this
    // call.
    const u32 n = std::min<u32>(buttons[i].length, kButtonTextBytes - 1);
    std::memcpy(bar->text[i], buttons[i].text, n);
    bar->text[i][n] = '\0';
    bar->length[i] = n;
    bar->disabled[i] = buttons[i].disabled;
  }
  const f32 room = bar->rect.x1 - bar->rect.x0;
  const f32 gaps = bar->count > 1 ? 10.0f * static_cast<f32>(bar->count - 1) : 0.0f;
  f32 size = 25.0f;
  f32 widths[kButtonBarMax] = {};
  f32 sum = 0.0f, line = 0.0f;
  bar->passes = 0;
  for (;;) {
    sum = 0.0f;
    line = 0.0f;
    const TextStyle s = lists_style(size);
    for (u32 i = 0; i < bar->count; ++i) {
      f32 h = 0.0f;
      widths[i] = hud_text_measure(&h, bar->text[i], bar->length[i], s);
      sum += widths[i];
      line = std::max(line, h);
    }
    if (sum + gaps <= room || size <= 4.0f || bar->passes >= 32) break;
    // A pass shrinks to three quarters of the largest line height (of the
    // size, when the line is no taller than that would make it).
    f32 next = 0.75f * line;
    if (!(next < size)) next = 0.75f * size;
    size = std::max(4.0f, next);
    ++bar->passes;
  }
  bar->size = size;
  // One button has no gap to share: it sits at the left edge.
  const f32 leftover = room - sum - gaps;
  // Spreads the buttons over the full width: three with widths summing to 400 in a room of 600
  // leave 180, so the spacing is 100 and the last one ends at the right edge.
  bar->spacing = bar->count > 1 ? leftover / static_cast<f32>(bar->count - 1) + 10.0f : 0.0f;
  f32 x = bar->rect.x0;
  const f32 h = line > 0.0f ? line : size;
  for (u32 i = 0; i < bar->count; ++i) {
    bar->rects[i] = UiRect{x, bar->rect.y1 - h, x + widths[i], bar->rect.y1, 0, 0};
    x += widths[i] + bar->spacing;
  }
  bar->hovered = -1;
}

namespace {
ButtonBarFn g_button_bar_fn = nullptr;
// The pick's user value carries the callback, so the hover finds its bar through this pointer. It
// holds the bar picked last, which must outlive its rectangles.
ButtonBar* g_button_bar_picked = nullptr;

void button_bar_click(u64 user, u32 id) {
  auto fn = reinterpret_cast<ButtonBarFn>(static_cast<uintptr_t>(user));
  // The disabled flag is not looked at here, so the callback is told of disabled buttons too.
  if (fn != nullptr) fn(id, kButtonBarActivate);
}
void button_bar_hover(u64 user, u32 id, const UiRect& rect, bool) {
  ButtonBar* bar = g_button_bar_picked;
  // The id is checked because a bar laid out again since the pick may have fewer buttons.
  if (bar != nullptr && id < bar->count) {
    bar->hovered = static_cast<i32>(id);
    bar->hovered_rect = rect;
  }
  auto fn = reinterpret_cast<ButtonBarFn>(static_cast<uintptr_t>(user));
  if (fn != nullptr) fn(id, kButtonBarHover);
}
}  // namespace

void hud_button_bar_pick(ButtonBar* bar, ButtonBarFn fn) {
  g_button_bar_fn = fn;
  g_button_bar_picked = bar;
  const u64 user = static_cast<u64>(reinterpret_cast<uintptr_t>(fn));
  for (u32 i = 0; i < bar->count; ++i) {
    ui_pick_rect_add(bar->rects[i], UiPickCallbacks{button_bar_click, button_bar_hover, user, i});
  }
}

void hud_button_bar_draw(const UiDrawState* ds, i32 position, ButtonBar* bar, bool enabled, const UiRect&) {
  if (ds == nullptr) return;
  for (u32 i = 0; i < bar->count; ++i) {
    const u32 colour = bar->disabled[i] != 0 || !enabled ? kBoardGrey : hud_text_style.params.colour;
    const TextStyle s = board_style(bar->size, 0, colour);
    const UiRect& r = bar->rects[i];
    ui_text_draw(bar->text[i], bar->length[i], UiRect{r.x0, r.y0, r.x1 + 1.0f, r.y1, 0, 0}, ds, position, s,
                 bar->rect);
  }
  if (enabled && bar->hovered >= 0 && static_cast<u32>(bar->hovered) < bar->count) {
    const UiRect& r = bar->hovered_rect;
    hud_highlight_frame_draw(lists_style(bar->size), ds, position,
                             UiRect{r.x0 - 10.0f, r.y0 - 10.0f, r.x1 + 10.0f, r.y1 + 10.0f, r.code0, r.code1});
  }
  // A hover lasts for one draw. It has to be reported again before the next one, so the frame goes
  // away once the pointer leaves the button.
  bar->hovered = -1;
}
