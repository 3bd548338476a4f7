#pragma once
// The end-of-song results panel, the play layer's panel (layer 0) that the
// completion banner opens when a run ends. A title names the level or the
// challenge, a header says whether the run passed; then the run's
// statistics are revealed one row at a time with counting-up numbers and
// the sliding sound, followed by the medal or the challenge's outcome, the
// challenge mark, the leaderboard rank and a hint line. Confirming on the
// hint line either dismisses the panel or, signed in with a run that has a
// board, turns it into a view of that board with a button bar. The banner
// waits for the dismissed byte, then marks the panel seen (wanted idle),
// which starts the hide.
//
// Its current and wanted state words and the dismissed byte are the
// framework's (g_hud_panels.results, which forces them idle and dismissed
// while the play layer is off); the rest is g_results_panel.
//
// Main thread only.
#include <cstddef>

#include "engine/core/types.h"
#include "engine/text/anchors.h"
#include "engine/ui/ui_element.h"
#include "game/screens/hud_board_table.h"
#include "game/screens/hud_panel_widgets.h"

struct Challenge;

// The run's result as song play hands it over (its own record, copied
// whole; 140 bytes). The score state is song play's: the panel reads only
// the longest streak, the 25 statistic counters, the score and the fuel
// used (the rewinds).
struct ResultsRecord {
  u8 challenge_mark;  // challenge runs: the challenge's mark earned (its target reached)
  u8 rating;          // challenge runs: the rating reached, 0-12
  u8 passed;          // 1 for every run but a failed challenge
  u8 new_low_score;
  u8 new_best_medal;
  u8 first_clear_last;  // the last level cleared for the first time
  u8 reached_level;     // newly reached level, 255 none
  u8 reserved;
  u32 medal;  // 0 none to 5
  // The score state.
  i32 streak;
  i32 max_streak;
  u8 multipliers[4];
  i32 counters[25];
  i32 score;
  f32 seconds_rewound;
  i32 fuel_used;
  u8 health[2];
  u8 pad[2];
};
static_assert(sizeof(ResultsRecord) == 140);
static_assert(offsetof(ResultsRecord, medal) == 8 && offsetof(ResultsRecord, max_streak) == 16);
static_assert(offsetof(ResultsRecord, counters) == 24 && offsetof(ResultsRecord, score) == 124);
static_assert(offsetof(ResultsRecord, fuel_used) == 132);

// The run the panel shows: its play mode (0 campaign, 1 free play, 2
// challenge, 255 attract), level, difficulty and, in a challenge run, the
// challenge's instance.
struct ResultsRun {
  u32 play_mode;
  u32 level;
  u32 difficulty;
  const Challenge* challenge;
};

constexpr u32 kResultsRows = 12;
constexpr u32 kResultsStatRows = 9;  // rows 0-8 of the statistics grid
constexpr u32 kResultsLabelBytes = 96;
constexpr u32 kResultsValueBytes = 48;
constexpr u32 kResultsTitleBytes = 256;
constexpr u32 kResultsStatusBytes = 256;

// Result flag bits (the row each reveals).
constexpr u32 kResultsRowLowScore = 8;
constexpr u32 kResultsRowOutcome = 9;
constexpr u32 kResultsRowMark = 10;
constexpr u32 kResultsRowRank = 11;

struct ResultsCell {
  char label[kResultsLabelBytes];
  char value[kResultsValueBytes];
};

// The panel's last cue rows, for the tests and the run line.
constexpr u32 kResultsCueLog = 32;

struct ResultsPanelState {
  ResultsRecord run;
  ResultsRun info;
  u8 tutorial;
  u8 board_view;  // 0 statistics, 1 the board
  u8 has_board;   // a campaign run outside the tutorial, or a challenge run
  f32 hide_time;
  u8 counter;  // rows revealed, 12 when complete
  u32 flags;
  f32 elapsed;   // since the row being revealed began
  f32 row_time;  // its count-up duration T
  u32 sound;     // the sliding sound's handle
  u8 sound_on;   // started and not stopped (a refused cue still counts)
  UiRect hint_rect;
  u8 hint_hover;
  u8 hint_click;
  UiRect title_rect, body_rect;
  BoardTable table;
  ButtonBar buttons;
  UiElementState title_element, body_element;
  // Since start-up, and the last run's.
  u32 opens;
  u32 board_views;  // runs whose board view opened
  u32 last_rows;    // rows the last run revealed
  i32 last_rank;    // its own rank, 0 unknown
  u8 last_board_view;
  u32 cue_log[kResultsCueLog];
  u32 cue_count;
  // The medal's picture: streamed from the opening of a campaign run with a
  // medal, drawn once the outcome row is out; let go when the panel idles.
  HudPictureGroup medal_group;
  HudPictureState medal_picture;
  u16 medal_asked_id;  // the id the live (or refused) group was asked for
  u32 medal_asked;     // groups asked for, since start-up
  u32 medal_loaded;    // pictures that became ready
  u32 medal_quads;     // picture quads drawn
  u16 last_medal_picture;  // the id the last run drew, 0 none
};
extern ResultsPanelState g_results_panel;

// The medal picture table: picture ids 5 to 9 are medals 1 to 5 (the
// built-in names ui/medals/medal_1 to medal_5, slots 538 to 542); ids 1 to
// 4 name nothing.
constexpr u32 kResultsMedalPictureIds = 9;
const HudPictureTable* hud_results_medal_table();
// The group let go at once (exit).
void hud_results_release_pictures();

// ---- Operations ---------------------------------------------------------------------------------

// Wanted 2, the record copied whole, board view 0, the tutorial query, the
// level and difficulty; the table on board 61 (challenge runs) or
// difficulty + 6 x level (campaign runs outside the tutorial); hint flags
// cleared.
void hud_results_open(const ResultsRecord& run, const ResultsRun& info);
// Layer 0's update and draw.
void hud_results_update();
void hud_results_draw();
// The idle panel (hook 2, the framework's reset).
void hud_results_reset();
// The result flags of the open run (signed-in and rank as given).
u32 hud_results_flags(const ResultsPanelState& p, bool signed_in, i32 own_rank);
// Title and body rectangles (canvas units, anchors 2, 2).
void hud_results_layout(UiRect* title, UiRect* body);
// The title line; its length.
u32 hud_results_title(char* out, u32 capacity);
// The statistics cells of the set rows 0-8 in bit order (at most 9); the
// row count, the revealed rows among them and the count with the low
// score line (shown once 9 rows are out).
struct ResultsRowCounts {
  u32 rows;
  u32 revealed;
  u32 with_low_score;
};
ResultsRowCounts hud_results_rows(ResultsCell* cells);
// The outcome block: its picture id (0 none), whether its text is the big
// one, its colour and its text; false when the run has no outcome.
bool hud_results_outcome(u32* picture, bool* big, u32* colour, char* text, u32 capacity);
// The sliding sound (cue row 30 at 0.385 of its volume) and its stop.
u32 hud_results_sound_start();
void hud_results_sound_stop();
// The board view's buttons: 0 dismissed, 1 to the top, 2 to the own rank.
void hud_results_board_button(u32 index, u32 how);
void hud_results_hint_hover(u64 user, u32 id, const UiRect& rect, bool moved);
void hud_results_hint_click(u64 user, u32 id);

// What the song-play screens read: the panel is done (current idle), ready
// (dismissed), marked seen (wanted idle: the hide starts), and its kind
// word, which the completion banner compares with 5: nothing writes it,
// so it stays 0 and the credits run opens the ordinary panel.
bool hud_results_done();
bool hud_results_ready();
void hud_results_mark_seen();
u32 hud_results_kind();

// The own rank of the run's board as the table knows it (0 unknown).
i32 hud_results_own_rank();

// "results R rows, rank K, board view B, medal picture P" of the last run
// (the screens line): the rows it revealed, its own rank (0 unknown),
// whether its board view opened and the medal picture id it drew (0
// none).
void hud_results_line(char* out, u32 capacity);
