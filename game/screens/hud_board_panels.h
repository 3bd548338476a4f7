#pragma once
// The two leaderboard panels of the front end, both layer-1 panels whose
// headers and rectangles live in g_hud_panels (song_board, campaign_board):
//   - the song leaderboard panel: the ten levels' numbers, a title and a
//     box with the level's picture, the board table of the chosen level
//     and difficulty and a button bar. The list picks the song while the
//     board is closed; opened, the table takes the input until it is
//     closed again;
//   - the campaign and challenge leaderboard panel: board 60 or 61 in a
//     centred band with its button bar.
// The leaderboard screens open them and read the song panel's shown and
// wanted bytes and the other's leave flag.
//
// Main thread only.
#include "engine/core/types.h"
#include "game/screens/hud_board_table.h"
#include "game/screens/hud_panels.h"

constexpr u32 kSongBoardLevels = 10;

struct SongBoardPanel {
  HudPanelHeader list_header;  // the list's own opening
  BoardTable table;
  ButtonBar buttons;
  HudList list;
  u8 board_open;
  u8 leave;
  u8 difficulty;
  HudPictureWidget pictures;
  UiRect title_rect, box_rect, list_rect;
  UiElementState title_element, box_element, list_element;
  u32 opens;
  u32 boards_shown;  // board changes from the list's cursor
  u16 group_picture;     // the level picture the live group streams (asked once), 0 none
  u32 pictures_asked;    // level pictures a group was started for
  u32 pictures_loaded;   // level pictures that became ready and showed
};
extern SongBoardPanel g_song_board;

struct TotalBoardPanel {
  BoardTable table;
  ButtonBar buttons;
  u8 leave;
  UiRect band;
  UiElementState element;
  u32 opens;
};
extern TotalBoardPanel g_total_board;

// ---- Song leaderboard panel ---------------------------------------------------------------------

void hud_song_board_open(u32 difficulty);
// Hidden at once; the picture group let go.
void hud_song_board_close();
void hud_song_board_update();
void hud_song_board_draw();
// Title, box and list rectangles (canvas units).
void hud_song_board_layout(UiRect* title, UiRect* box, UiRect* list);
void hud_song_board_set_cursor(HudList* list, u32 index);
void hud_song_board_hover(u64 user, u32 index, const UiRect& rect, bool forced);
void hud_song_board_open_table();
void hud_song_board_close_table();
void hud_song_board_leave();
void hud_song_board_button(u32 index, u32 how);

// ---- Campaign and challenge leaderboard panel ---------------------------------------------------

// Board 60 (campaign) or 61 (challenge).
void hud_total_board_open(u32 board);
void hud_total_board_update();
void hud_total_board_draw();
void hud_total_board_button(u32 index, u32 how);
void hud_total_board_leave();

// "zorvane: board panels: ..." (the table's counts and the panels').
void hud_boards_print_summary();
// Whenever the shown table's tab, cursor, page, load state or first row
// changes: "zorvane: board table: ..." (the program tests read it).
void hud_boards_trace(const BoardTable& table);
