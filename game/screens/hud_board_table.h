#pragma once
// The leaderboard table and the button bar: the widgets the leaderboard
// panels and the end-of-song results panel embed.
//
// The table shows one board (game/progress boards.h) in four tabs: tabs
// 0-2 the board's categories (overall, shooter, rhythm), tab 3 the friends
// list (asked as category 3, kept with category 0). Each tab keeps its own
// view: cursor row, page start and the player's own rank. The table asks
// the board layer for its rows as the page moves and builds the visible
// rows' text cells; other players' names are filled into the cached rows
// once, made safe for the text layer (no mark-up, no tokens, no glyph the
// font lacks).
//
// The button bar is a row of text buttons that shrink their font until
// they fit, with pointer hover and activation.
//
// Main thread only.
#include "engine/core/types.h"
#include "engine/text/anchors.h"
#include "engine/ui/menu_steppers.h"
#include "engine/ui/ui_element.h"
#include "engine/text/text_style.h"
#include "game/progress/boards.h"

constexpr u32 kBoardTabs = 4;
constexpr u32 kBoardTabFriends = 3;
// Rows asked for on each side of the page's middle.
constexpr i32 kBoardFetchHalf = 40;
// The age limit of the first request after a board or tab change.
constexpr f32 kBoardDirtyAge = 180.0f;

// One tab's view (the board layer's own BoardView names its download
// kinds).
struct BoardTabView {
  f32 cursor_glide;     // cursor animation, 0 after a jump
  f32 cursor_position;  // the cursor row as a float
  u32 cursor;           // 1-based rank of the highlighted row
  MenuRepeatState repeat;
  i32 own_rank;  // 0 unknown
  u32 loaded;    // 1 once rows were asked for or the board proved unavailable
  u32 page_start;
};

// The scroll bar's offsets and the thumb's drag.
struct BoardScroll {
  f32 target;
  f32 current;
  f32 range;
  u8 dragging;
  f32 drag_anchor;
};

struct BoardTable {
  BoardTabView views[kBoardTabs];
  UiRect tab_rects[kBoardTabs];
  UiRect header;
  i32 tab;
  u32 rows;  // rows per page
  u8 board;  // 0-59 songs (level x 6 + difficulty), 60 campaign, 61 challenge
  u8 dirty;
  MenuTwoWayState tab_repeat;
  UiRect panel;
  UiRect body;
  UiElementState* spring;  // the embedding panel's element, kicked on tab changes
  f32 size_scale;
  f32 pitch;
  BoardScroll scroll;
  f32 scroll_offset;  // (page start - 1) x pitch
};

// ---- Operations ---------------------------------------------------------------------------------

void hud_board_table_init(u32 board, BoardTable* table, UiElementState* spring);
// A new index marks the table dirty; every view back to cursor 1, page 1,
// own rank 0, not loaded.
void hud_board_table_set_board(BoardTable* table, u32 board);
// The body (the panel inset by 25, its top by 60), the row pitch and the
// rows per page from the size-25 line height.
void hud_board_table_layout(const UiRect& panel, BoardTable* table);
// The per-frame step: tabs, the board layer's answers, the cursor, the
// rows asked for, the scroll bar and the pick rectangles.
void hud_board_table_update(BoardTable* table, bool input, bool tab_input);
// Tabs, then the body: the sign-in, loading or empty text, or the rows.
// `style` carries the colour; `alpha` fades the separator and bands.
void hud_board_table_draw(BoardTable* table, const UiDrawState* state, i32 position, const TextStyle& style,
                          f32 alpha);

void hud_board_view_to_own_rank(BoardTable* table);
// Cue 27 when the jump is made, 29 when it cannot be.
void hud_board_view_to_top(BoardTable* table);
void hud_board_view_to_own(BoardTable* table);
void hud_board_tab_pick(BoardTable* table, u32 tab);

// The entry count of the current tab (the friends count for tab 3): -1
// unknown; a negative count other than -1 reads as 2147483647.
i32 hud_board_total(const BoardTable& table);
// False when nothing is visible (an empty board or none loaded).
bool hud_board_visible_range(const BoardTable& table, i32* first, i32* last);

// ---- Rows ---------------------------------------------------------------------------------------

constexpr u32 kBoardCellBytes = 32;
constexpr u32 kBoardColumns = 4;
struct BoardCells {
  char text[kBoardColumns][kBoardCellBytes];  // rank, name, device, score
};
// The most rows a page can show.
constexpr u32 kBoardRowsMax = 64;

// The header cells (rows 451-454).
void hud_board_header_build(BoardCells* out);
// The cells of ranks first .. first + count - 1 from the window; rows the
// window lacks show their rank and row 430. The own row's index among
// them, or -1.
i32 hud_board_rows_build(const BoardTable& table, BoardCells* out, const BoardWindow& entries, i32 first,
                         u32 count);
// The row of the window holding a rank, or null.
BoardRow* hud_board_window_row(const BoardWindow& entries, i32 rank);

// A persona name as the table shows it: at most 16 Latin-1 characters,
// with "<", ">", "{" and "}" taken out and every control byte and every
// byte the font lacks as "_". The 17-byte result's length.
u32 hud_board_name_clean(char out[kBoardPersonaBytes], const char* utf8);
// Where the table reads a user's persona (UTF-8; null or "" unknown). Null:
// the storefront's friends interface.
using BoardPersonaFn = const char* (*)(u64 user);
extern BoardPersonaFn g_board_persona;
// The row's name from its user's persona, once.
void hud_board_name_fill(BoardRow* row);

// ---- Button bar ---------------------------------------------------------------------------------

constexpr u32 kButtonBarMax = 4;
constexpr u32 kButtonTextBytes = 96;
struct ButtonSpec {
  const char* text;
  u32 length;
  u8 disabled;
};
struct ButtonBar {
  char text[kButtonBarMax][kButtonTextBytes];
  u32 length[kButtonBarMax];
  u8 disabled[kButtonBarMax];
  u32 count;
  f32 size;     // the font size the labels fit at
  f32 spacing;  // left edge to left edge less the widths
  UiRect rects[kButtonBarMax];
  UiRect rect;
  i32 hovered;  // -1 none
  UiRect hovered_rect;
  u32 passes;  // shrink passes of the last layout
};
using ButtonBarFn = void (*)(u32 index, u32 how);
constexpr u32 kButtonBarHover = 0;
constexpr u32 kButtonBarActivate = 1;

void hud_button_bar_layout(ButtonBar* bar, const ButtonSpec* buttons, u32 count, const UiRect& rect);
// One pick rectangle per button; activation calls `fn` (index, activate).
void hud_button_bar_pick(ButtonBar* bar, ButtonBarFn fn);
void hud_button_bar_draw(const UiDrawState* state, i32 position, ButtonBar* bar, bool enabled, const UiRect& rect);

// ---- Counts -------------------------------------------------------------------------------------

struct BoardTableCounts {
  u32 tab_changes;
  u32 jumps;
  u32 refusals;
  u32 requests;        // board_entries_get calls
  u32 dirty_requests;  // of them with the age limit
  u32 names_filled;
  u32 names_cleaned;   // names that lost mark-up or token characters
  u32 rows_built;
  u32 draws;
  // The last request's ranks and age limit, and the last first request's
  // ranks (the one about the own rank).
  i32 last_from, last_to;
  f32 last_age;
  i32 first_from, first_to;
};
extern BoardTableCounts g_board_table_counts;
