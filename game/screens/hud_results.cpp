// The end-of-song results panel: opening and closing, the row-by-row
// reveal with its count-up and sounds, the texts it shows, its draw and
// the board view over the shared board table and button bar.
#include "game/screens/hud_results.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/audio/cue_pools.h"
#include "engine/core/frame_globals.h"
#include "engine/gfx/slots.h"
#include "engine/text/canvas.h"
#include "engine/ui/menu_steppers.h"
#include "engine/ui/ui_element_text.h"
#include "engine/ui/ui_pointer.h"
#include "engine/ui/level/string_table.h"
#include "game/progress/boards.h"
#include "game/progress/challenges.h"
#include "game/progress/save_image.h"
#include "game/progress/storefront.h"
#include "game/screens/hud_level_panel.h"
#include "game/screens/hud_lists_common.h"
#include "game/screens/hud_panel_style.h"
#include "game/screens/hud_panel_widgets.h"
#include "game/screens/hud_panels.h"
#include "game/screens/screen_services.h"
#include "platform/common/calllog.h"

// Runs the results panel as a small state machine: hud_results_open stores the run and asks for
// the shown state, and hud_results_update performs the change, reveals the rows and later steps
// the board view. The row flags say which rows exist and the counter is one past the last revealed
// row; update, the text builders and the draw code share both through g_results_panel. The
// current, wanted and dismissed words live apart, in g_hud_panels.results. Draw uses the
// rectangles that update laid out and in turn leaves the hint's rectangle for the next update, so
// update has to run first.
ResultsPanelState g_results_panel = {};

namespace {

// These values go into both the current and the wanted word. Idle is 1 and not 0, so a zeroed
// panel would not count as done.
constexpr u32 kResStateIdle = 1;
constexpr u32 kResStateShown = 2;
constexpr u32 kResPlayModeCampaign = 0;
constexpr u32 kResPlayModeChallenge = 2;

constexpr u32 kResCueSelect = 26;
constexpr u32 kResCueBack = 28;
// The sliding sound is the one cue here whose handle is kept, since it has to be stopped when a
// count-up ends.
constexpr u32 kResCueSlide = 30;
constexpr u32 kResCueOutcome = 33;
constexpr f32 kResSlideVolume = 0.385f;
constexpr u32 kResActionSkip = 28;

// Some of these rows are bases to which a clamped index is added: medals 67 to 72, ratings 473 to
// 485, difficulties 585 to 590, level names 25 to 34 and board levels 409 to 418.
constexpr u16 kResRowTiming = 18;
constexpr u16 kResRowMedals = 67;
constexpr u16 kResRowChallengePassed = 109;
constexpr u16 kResRowHint = 300;
constexpr u16 kResRowPassed = 327;
constexpr u16 kResRowFailed = 328;
constexpr u16 kResRowContinue = 369;
constexpr u16 kResRowNoScore = 405;
constexpr u16 kResRowBoardLevels = 409;
constexpr u16 kResRowNoRank = 430;
constexpr u16 kResRowBoardTitle = 431;
constexpr u16 kResRowChallengeMark = 436;
constexpr u16 kResRowTutorial = 457;
constexpr u16 kResRowChallengeBoard = 472;
constexpr u16 kResRowRatings = 473;
constexpr u16 kResRowLevelTitle = 582;
constexpr u16 kResRowChallengeTitle = 584;
constexpr u16 kResRowDifficulties = 585;
constexpr u16 kResRowLevelNames = 25;
constexpr u16 kResRowBoardTop = 598;
constexpr u16 kResRowBoardFindMe = 599;
constexpr u32 kResLevels = 10;
constexpr u32 kResMedalMax = 5;
constexpr u32 kResRatingMax = 12;
// The largest i32 stands for no score. As lower scores are better, std::min of an unset and a real
// score then yields the real one.
constexpr i32 kResNoScore = 2147483647;

constexpr u32 kResGreen = 0xff00ff00u;
constexpr u32 kResRed = 0xff0000ffu;
constexpr u32 kResWhite = 0xffffffffu;
constexpr f32 kResSeparatorColour[4] = {0.39f, 0.69f, 1.0f, 1.0f};
constexpr f32 kResTitleSize = 30.0f;
constexpr u8 kResTitleLayout = 58;
constexpr f32 kResHeaderSize = 26.0f;
constexpr f32 kResGridSize = 25.0f;
constexpr f32 kResBigSize = 100.0f;
constexpr f32 kResTableSize = 21.0f;
// The button row's room under the table.
constexpr f32 kResButtonRoom = 40.0f;

bool res_campaign_run(const ResultsPanelState& p) { return p.info.play_mode == kResPlayModeCampaign; }
bool res_challenge_run(const ResultsPanelState& p) { return p.info.play_mode == kResPlayModeChallenge; }
bool res_signed_in() { return g_steam.logged_on != 0; }

// The log is a ring: the count keeps growing and its remainder picks the entry, so the newest cues
// overwrite the oldest.
void res_results_cue(u32 row) {
  ResultsPanelState& p = g_results_panel;
  p.cue_log[p.cue_count % kResultsCueLog] = row;
  ++p.cue_count;
  hud_cue_from_table(row, CueParams{});
}

bool res_has_bit(u32 flags, u32 bit) { return (flags >> bit & 1u) != 0; }

// The last index is included, so 8, 22, 2 adds the even counters from 8 to 22. Summing in 64 bits
// keeps large counters from overflowing.
i64 res_sum_of(const i32* c, u32 first, u32 last, u32 step) {
  i64 s = 0;
  for (u32 i = first; i <= last; i += step) s += c[i];
  return s;
}

// The count-up target of a row, and the count-up row's totals.
i64 res_row_target(const ResultsRecord& r, u32 row) {
  const i32* c = r.counters;
  switch (row) {
    // Caught notes are counters 0, 1, 2, 4 and 6, while the row's total covers 0 to 7. The cast on
    // the first term makes the whole addition 64-bit.
    case 0: return static_cast<i64>(c[0]) + c[1] + c[2] + c[4] + c[6];
    // This row shows three numbers that finish together, so the largest of them sets the duration.
    case 1: return std::max({c[0], c[1], c[2]});
    case 2: return res_sum_of(c, 8, 22, 2);
    case 3: return c[24];
    case 4: return r.max_streak;
    case 6: return r.fuel_used;
    default: return 0;
  }
}

// min(value, round(value x elapsed / T)) on the row being revealed.
i64 res_counted(i64 value, u32 row) {
  const ResultsPanelState& p = g_results_panel;
  // Just the row being revealed counts up; rows before it show their final value, and a row_time
  // of 0 also skips the division. For example, 100 with a row_time of 0.5 shows 40 at 0.2 seconds,
  // and the min below holds it at 100 once the time has passed.
  if (p.counter == 0 || row != static_cast<u32>(p.counter) - 1u || !(p.row_time > 0.0f)) return value;
  const f64 shown = std::round(static_cast<f64>(value) * static_cast<f64>(p.elapsed) / static_cast<f64>(p.row_time));
  return std::min(value, static_cast<i64>(shown));
}

// Returns the bytes really stored, not the length snprintf would have liked: a 10-character text
// in a buffer of 8 gives 7. Capacity 0 has to leave first, since the clamp's upper bound would
// otherwise be -1.
u32 res_copy_text(char* out, u32 capacity, const char* text) {
  if (capacity == 0) return 0;
  const int n = std::snprintf(out, capacity, "%s", text != nullptr ? text : "");
  return static_cast<u32>(std::clamp(n, 0, static_cast<int>(capacity) - 1));
}

// The formatter takes an i32, so larger values are shown as 2147483647 instead of wrapping. It
// gets both the end and the start of the buffer.
void res_grouped(char* out, u32 capacity, i64 value) {
  const i32 v = static_cast<i32>(std::clamp<i64>(value, INT32_MIN, INT32_MAX));
  hud_format_grouped_int(out + capacity, v, out);
}

// Turns a missing string into an empty one, because callers pass the result straight to strlen and
// %s.
const char* res_row_text(u32 row) {
  const char* t = text_string_get(row);
  return t != nullptr ? t : "";
}

// The sound stops and a cue plays.
void res_stop_and_cue(u32 row) {
  hud_results_sound_stop();
  res_results_cue(row);
}

// Consecutive counting rows share one sound. A second start would overwrite the stored handle and
// leave the first sound with nothing to stop it by.
void res_start_sound_if_silent() {
  if (g_results_panel.sound_on == 0) g_results_panel.sound = hud_results_sound_start();
}

// The next set flag at or above the counter revealed, with its sound.
void res_reveal_next() {
  ResultsPanelState& p = g_results_panel;
  // The rank row is the fallback even when its flag is clear. When no flagged row remains, the
  // counter therefore still moves past the rank row and the reveal can finish.
  u32 f = kResultsRowRank;
  for (u32 b = p.counter; b < kResultsRows; ++b) {
    if (res_has_bit(p.flags, b)) {
      f = b;
      break;
    }
  }
  // Unflagged rows are jumped over without costing time: with bits 5 and 7 alone, the counter goes
  // 0, 6, 8.
  p.counter = static_cast<u8>(f + 1);
  p.elapsed = 0.0f;
  if (f == kResultsRowLowScore || f == kResultsRowRank) {
    res_stop_and_cue(kResCueSelect);
  } else if (f == kResultsRowOutcome || f == kResultsRowMark) {
    res_stop_and_cue(kResCueOutcome);
  } else if (f == 5 || f == 7) {
    // These two rows have no count-up of their own. row_time keeps the previous row's value, which
    // then decides how long the sound runs and how soon the next row follows.
    res_start_sound_if_silent();
  } else {
    const i64 j = res_row_target(p.run, f);
    // A row that stays at zero has nothing to count, so it gets the select cue at once, and a zero
    // row_time makes res_counted return the plain value.
    if (j == 0) {
      res_stop_and_cue(kResCueSelect);
      p.row_time = 0.0f;
    } else {
      res_start_sound_if_silent();
      // A sixteenth of a second per unit, at most half a second: a target of 3 takes 0.1875
      // seconds, and 8 or more takes 0.5.
      p.row_time = std::min(static_cast<f32>(j) * 0.0625f, 0.5f);
    }
  }
}

bool res_skip_pressed() {
  return menu_input().pressed(kResActionSkip) || lists_confirm_pressed() || lists_back_pressed() ||
         g_ui_pointer_state.clicked != 0;
}

// The order of the specs is a contract with hud_results_board_button, which acts on the index: 0
// continues, 1 goes to the top, 2 goes to the player's own entry. The last one is marked while
// there is no own rank to go to.
void res_layout_buttons(ResultsPanelState& p) {
  u32 n0 = 0, n1 = 0, n2 = 0;
  const char* a = text_string_get(kResRowContinue, &n0);
  const char* b = text_string_get(kResRowBoardTop, &n1);
  const char* c = text_string_get(kResRowBoardFindMe, &n2);
  const u8 no_rank = hud_results_own_rank() <= 0 ? 1 : 0;
  const ButtonSpec specs[3] = {{a != nullptr ? a : "", n0, 0}, {b != nullptr ? b : "", n1, 0},
                               {c != nullptr ? c : "", n2, no_rank}};
  hud_button_bar_layout(&p.buttons, specs, 3, hud_rect_inset(lists_design(p.body_rect), 25.0f));
}

// Leaves 40 units free at the bottom of the body, where the button row sits.
UiRect res_table_rect(const UiRect& body) {
  UiRect r = lists_design(body);
  r.y1 -= kResButtonRoom;
  return r;
}

ResultsPanel& res_words() { return g_hud_panels.results; }

void res_reveal_step(ResultsPanelState& p) {
  // Taken before anything is revealed, so the press that brings out the last row cannot also act
  // on the hint line in the same update.
  const bool complete_before = p.counter >= kResultsRows;
  // 1. The count-up's end.
  p.elapsed += g_frame.frame_time;
  // Stopping clears sound_on, so the end of a count-up is noticed once, and the next line has to
  // test the flag again.
  if (p.sound_on != 0 && p.elapsed >= p.row_time) res_stop_and_cue(kResCueSelect);
  if (p.sound_on != 0) cue_keep_alive(p.sound);
  // 2-3. The next row; a press that reveals is not also the hint's.
  const f32 interval = std::max(p.row_time + 0.1f, 0.3f);
  const bool skip = res_skip_pressed();
  // A press reveals one further row, not the whole rest.
  if (p.counter < kResultsRows && (skip || p.elapsed >= interval)) res_reveal_next();
  // 4. The table runs without input until the own rank arrives.
  if (p.has_board != 0) {
    hud_board_table_update(&p.table, false, false);
    // The rank may arrive after the flags were built at opening. Setting the bit now lets the
    // normal reveal reach it; if the reveal is already over, the counter is past that row, so it
    // appears at once and just its cue has to be played here.
    if (!res_has_bit(p.flags, kResultsRowRank) && res_signed_in() && hud_results_own_rank() > 0) {
      p.flags |= 1u << kResultsRowRank;
      if (p.counter >= kResultsRows) res_results_cue(kResCueSelect);
    }
  }
  // 5. The hint line.
  if (p.counter < kResultsRows) return;
  // The rectangle was measured by the draw code in an earlier frame. The callbacks merely set
  // flags in the panel state.
  ui_pick_rect_add(p.hint_rect, UiPickCallbacks{hud_results_hint_click, hud_results_hint_hover, 0, 0});
  const bool click = p.hint_click != 0;
  // Cleared as it is read, before the returns below, so one click cannot act twice or linger until
  // a later update.
  p.hint_click = 0;
  if (!complete_before || res_words().dismissed != 0) return;
  if (!(click || lists_confirm_pressed() || lists_back_pressed())) return;
  // With a board to show and a signed-in player, the hint leads to the board view first, and
  // dismissing happens there. Otherwise it dismisses the panel directly.
  if (res_signed_in() && p.has_board != 0) {
    p.board_view = 1;
    p.last_board_view = 1;
    ++p.board_views;
    res_results_cue(kResCueSelect);
  } else {
    res_words().dismissed = 1;
  }
}

void res_board_step(ResultsPanelState& p) {
  const ResultsPanel& w = res_words();
  const bool wanted = w.wanted == kResStateShown;
  // While the panel closes, or once it is dismissed, the table is still updated but takes no
  // input.
  hud_board_table_update(&p.table, wanted && w.dismissed == 0, wanted);
  res_layout_buttons(p);
  if (!wanted || w.dismissed != 0) return;
  // Confirm and back are handled before the button bar, and the return keeps the same press from
  // also activating a button.
  if (lists_back_pressed() || lists_confirm_pressed()) {
    res_results_cue(kResCueBack);
    res_words().dismissed = 1;
    return;
  }
  hud_button_bar_pick(&p.buttons, hud_results_board_button);
}

// Records what hud_results_line reports. A row counts when it is flagged and lies below the
// counter, so rows jumped over are left out.
void res_count_rows(ResultsPanelState& p) {
  u32 rows = 0;
  for (u32 b = 0; b < kResultsRows && b < p.counter; ++b) rows += res_has_bit(p.flags, b) ? 1u : 0u;
  p.last_rows = rows;
  p.last_rank = p.has_board != 0 ? std::max(0, hud_results_own_rank()) : 0;
}

// The medal pictures: built-in names of slots 538 to 542, their records
// under those slots' picture keys; a decoded picture needs at most
// 112 x 128 x 4 bytes.
constexpr u32 kResMedalFirstSlot = 538;
constexpr u32 kResMedalFirstId = 5;
constexpr u32 kResMedalPictureBytes = 112u * 128u * 4u;
constexpr f32 kResMedalHeight = 100.0f;
// Indexed by picture id minus 1. The entries stay zero until hud_results_medal_table first fills
// in those for the medals.
u64 g_res_medal_keys[kResultsMedalPictureIds] = {};
HudPictureTable g_res_medal_table = {g_res_medal_keys, kResultsMedalPictureIds, kResMedalPictureBytes};

// The picture id of the run's outcome: a campaign run's medal (clamped
// as its name is), 0 for any other run or no medal.
u16 res_medal_picture_id(const ResultsPanelState& p) {
  if (!res_campaign_run(p) || !res_has_bit(p.flags, kResultsRowOutcome) || p.run.medal == 0) return 0;
  // Medals 1 to 5 become picture ids 5 to 9, so medal 3 gives 7. hud_results_outcome computes the
  // same id, and the draw code compares the two, so both formulas must change together.
  return static_cast<u16>(kResMedalFirstId - 1 + std::min<u32>(p.run.medal, kResMedalMax));
}

// The medal's picture group, one picture: started while the panel shows a
// run with a medal (asked once per run), let go when it idles; the
// picture fades in once its item is ready.
void res_medal_step(ResultsPanelState& p, bool showing) {
  // Group 255 means that no group is held. Zeroed state has group 0, which would look like a held
  // group, so it is replaced before the first use.
  if (p.medal_group.state == 0) p.medal_group = HudPictureGroup{255, 0, nullptr, 0};
  const u16 want = showing ? res_medal_picture_id(p) : u16{0};
  if (p.medal_group.group != 255 && p.medal_asked_id != want) {
    hud_picture_group_let_go(&p.medal_group, true);
    p.medal_picture = HudPictureState{kHudPictureCountdown, 0, 0.0f};
    // The group may still be held after the let-go call. medal_asked_id is unchanged then, so the
    // next update tries again before anything new is started.
    if (p.medal_group.group != 255) return;
  }
  if (want == 0) {
    // Forgetting the id once the panel is idle lets the next run ask for the same medal again.
    if (!showing) p.medal_asked_id = 0;
    return;
  }
  if (p.medal_group.group == 255) {
    if (p.medal_asked_id == want) return;  // refused: not asked again this run
    p.medal_asked_id = want;
    ++p.medal_asked;
    if (!hud_picture_group_start(&p.medal_group, *hud_results_medal_table(), &want, 1, 10)) return;
  }
  if (p.medal_group.state != 1) return;
  // Comparing before and after counts the picture once, on the update in which it becomes the
  // shown one.
  const u16 before = p.medal_picture.picture;
  hud_picture_show(&p.medal_picture, p.medal_group, want);
  if (before != want && p.medal_picture.picture == want) ++p.medal_loaded;
}

// "zorvane: results panel: ..." whenever its state, counter, flags, view,
// rank or dismissed byte changes (the program tests read it).
struct ResTrace {
  // The initial 1s equal kResStateIdle, so an idle panel without flags or rank matches and prints
  // nothing.
  u32 current = 1, wanted = 1, flags = 0;
  u8 counter = 0, view = 0, dismissed = 0;
  i32 rank = 0;
};
ResTrace g_res_trace;

// hud_results_update calls this twice, so the opening and the first changes of the reveal step
// come out as separate lines even within one frame.
void res_trace(const ResultsPanelState& p) {
  const ResultsPanel& w = res_words();
  const i32 rank = std::max(0, hud_results_own_rank());
  ResTrace& t = g_res_trace;
  if (t.current == w.current && t.wanted == w.wanted && t.flags == p.flags && t.counter == p.counter &&
      t.view == p.board_view && t.dismissed == w.dismissed && t.rank == rank) {
    return;
  }
  t = ResTrace{w.current, w.wanted, p.flags, p.counter, p.board_view, w.dismissed, rank};
  std::fprintf(stderr,
               "zorvane: results panel: frame %u state %u wanted %u counter %u flags 0x%03x board view %u rank %d "
               "dismissed %u\n",
               static_cast<unsigned>(g_frame.frame_counter), w.current, w.wanted, static_cast<u32>(p.counter), p.flags,
               static_cast<u32>(p.board_view), rank, static_cast<u32>(w.dismissed));
}

}  // namespace

// ---- Opening, the state words -------------------------------------------------------------------

void hud_results_reset() {
  // The medal group is not touched here. The next update finds the panel idle and lets it go
  // through res_medal_step.
  ResultsPanelState& p = g_results_panel;
  hud_results_sound_stop();
  p.board_view = 0;
  p.counter = 0;
  p.flags = 0;
  p.hide_time = 0.0f;
  g_hud_panels.results = ResultsPanel{kResStateIdle, kResStateIdle, 0};
}

// Copies the run and requests the shown state; the flags, the counter and the element states are
// set up by the next update. That setup happens just on the way out of idle, so the panel should
// be idle when this is called.
void hud_results_open(const ResultsRecord& run, const ResultsRun& info) {
  plat::calllog_record("hud_results_open");
  ResultsPanelState& p = g_results_panel;
  res_words().wanted = kResStateShown;
  // Not ready before its opening step has run.
  res_words().dismissed = 0;
  p.run = run;
  p.info = info;
  p.board_view = 0;
  p.tutorial = lists_tutorial_run() ? 1 : 0;
  // Needs info and tutorial, which are stored just above. A tutorial campaign run has no board,
  // while a challenge run has one regardless.
  p.has_board = res_challenge_run(p) || (res_campaign_run(p) && p.tutorial == 0) ? 1 : 0;
  // Six difficulties per level: level 3 with difficulty 2 is board 20. The clamp on the next line
  // turns an index that is too large into the challenge board.
  const u32 board = res_challenge_run(p) ? kBoardChallenge : info.difficulty + 6u * info.level;
  hud_board_table_init(std::min<u32>(board, kBoardChallenge), &p.table, &p.body_element);
  p.hint_hover = 0;
  p.hint_click = 0;
  p.last_board_view = 0;
  p.last_rows = 0;
  p.last_rank = 0;
  p.last_medal_picture = 0;
  ++p.opens;
}

// Builds one bit per row that this run can show, from the panel state and the two arguments alone.
// A tutorial run that is not a challenge gets bits 5 and 7, 0xa0. Counters 0 to 7 decide the catch
// rows and 8 to 23 the dodge row, so a run without dodges has no empty dodge line.
u32 hud_results_flags(const ResultsPanelState& p, bool signed_on, i32 own_rank) {
  const i32* c = p.run.counters;
  const bool tutorial = p.tutorial != 0;
  const bool catches = std::any_of(c, c + 8, [](i32 v) { return v != 0; });
  const bool dodges = std::any_of(c + 8, c + 24, [](i32 v) { return v != 0; });
  const bool campaign = res_campaign_run(p) && !tutorial;
  u32 f = 0;
  if (!tutorial && catches) f |= 1u << 0 | 1u << 1;
  if (!tutorial && dodges) f |= 1u << 2;
  if (!tutorial) f |= 1u << 3 | 1u << 4 | 1u << 6;
  f |= 1u << 5 | 1u << 7;
  if (campaign) f |= 1u << kResultsRowLowScore;
  if ((campaign && p.run.medal != 0) || res_challenge_run(p)) f |= 1u << kResultsRowOutcome;
  if (res_challenge_run(p) && p.run.challenge_mark != 0) f |= 1u << kResultsRowMark;
  if (signed_on && (campaign || res_challenge_run(p)) && own_rank > 0) f |= 1u << kResultsRowRank;
  return f;
}

// The owner's calls follow each other: open, wait for ready, mark seen, wait for done. Done tests
// the current state, so it still holds between hud_results_open and the next update.
bool hud_results_done() { return g_hud_panels.results.current == kResStateIdle; }
bool hud_results_ready() { return g_hud_panels.results.dismissed != 0; }
void hud_results_mark_seen() { g_hud_panels.results.wanted = kResStateIdle; }
u32 hud_results_kind() { return 0; }

i32 hud_results_own_rank() {
  const BoardTable& t = g_results_panel.table;
  // Reads the tab being shown, so the rank can change when the tab does. The mask keeps the index
  // within 0 to 3.
  return t.views[static_cast<u32>(t.tab) & 3u].own_rank;
}

// ---- Update -------------------------------------------------------------------------------------

void hud_results_update() {
  ResultsPanelState& p = g_results_panel;
  ResultsPanel& w = res_words();
  if (w.wanted != w.current) {
    if (w.current == kResStateIdle) {
      p.title_element = UiElementState{};
      p.body_element = UiElementState{};
      p.title_element.identity = rand_next_u32(&g_frame.random);
      // The xor with a nonzero constant gives the body an identity that surely differs from the
      // title's, from a single random draw.
      p.body_element.identity = p.title_element.identity ^ 0x5bd1e995u;
      p.counter = 0;
      p.elapsed = 0.0f;
      p.row_time = 0.0f;
      p.hide_time = 0.0f;
      p.sound = hud_results_sound_start();
      // Built here and not in hud_results_open, so sign-in state and rank are read at the moment
      // the panel really opens.
      p.flags = hud_results_flags(p, res_signed_in(), p.has_board != 0 ? hud_results_own_rank() : 0);
      w.dismissed = 0;
      w.current = w.wanted;
    } else if (w.wanted == kResStateIdle) {
      // Closing advances by a fixed sixtieth per update, not by the measured frame time. current
      // stays shown until the longer of the two limits is reached, so the panel keeps being
      // updated and drawn while it goes away.
      p.hide_time += 1.0f / 60.0f;
      const f32 linger = std::max(kHudPanelStyle.minimum_hide_time, hud_linger_time(*kHudPanelStyle.element));
      if (p.hide_time >= linger) {
        hud_results_sound_stop();
        // A panel closed from outside, without the player's confirmation, thus also reads as
        // ready.
        w.dismissed = 1;
        w.current = w.wanted;
      }
    } else {
      w.current = w.wanted;
    }
  }
  g_panel_bytes.results_state = static_cast<u8>(w.current);
  res_trace(p);
  // Runs before the idle return, because it is in the idle state that the picture group has to be
  // let go.
  res_medal_step(p, w.current != kResStateIdle);
  if (w.current == kResStateIdle) return;
  hud_results_layout(&p.title_rect, &p.body_rect);
  hud_board_table_layout(res_table_rect(p.body_rect), &p.table);
  // If the panel is wanted again during closing, the hide time runs back at 0.05 per update, three
  // times as fast as it grew.
  if (w.wanted != kResStateIdle) p.hide_time = std::max(0.0f, p.hide_time - 0.05f);
  lists_element_step(&p.title_element, p.title_rect, p.hide_time);
  lists_element_step(&p.body_element, p.body_rect, p.hide_time);
  // Cleared on each shown update and set again by the pointer callback, so the highlight goes when
  // the pointer leaves.
  p.hint_hover = 0;
  if (p.board_view == 0) {
    res_reveal_step(p);
  } else {
    res_board_step(p);
  }
  res_count_rows(p);
  res_trace(p);
}

// ---- Texts --------------------------------------------------------------------------------------

void hud_results_layout(UiRect* title, UiRect* body) {
  const f32 height = kUiVirtualHeight;
  const f32 canvas = g_ui_canvas.virtual_width > 0.0f ? g_ui_canvas.virtual_width : height * 16.0f / 9.0f;
  // The panel leaves 360 units of the canvas free but keeps at least 800: a canvas of 1280 gives
  // width 920 at left 180, and one of 1000 gives 800 at left 100.
  const f32 width = std::max(800.0f, canvas - 360.0f);
  const f32 left = (canvas - width) * 0.5f;
  const u8 code = 2;
  *title = UiRect{left, 20.0f, left + width, 90.0f, code, code};
  *body = UiRect{left, 100.0f, left + width, height - 20.0f, code, code};
}

u32 hud_results_title(char* out, u32 capacity) {
  const ResultsPanelState& p = g_results_panel;
  if (capacity == 0) return 0;
  int n = 0;
  const u32 level = std::min<u32>(p.info.level, kResLevels - 1);
  if (res_challenge_run(p)) {
    if (p.board_view != 0) {
      n = std::snprintf(out, capacity, "%s", res_row_text(kResRowChallengeBoard));
    } else {
      const Challenge* c = p.info.challenge;
      // The code is a letter for the map column and a digit for the row, so column 2 and row 5
      // read C5. Out-of-range values stop at Z and 9, and a challenge without a label keeps the
      // two dashes.
      char code[3] = {'-', '-', '\0'};
      const char* name = "";
      if (c != nullptr) {
        if (c->map_column != kChallengeNoLabel) {
          code[0] = static_cast<char>('A' + std::min<u32>(c->map_column, 25));
          code[1] = static_cast<char>('0' + std::min<u32>(c->map_row, 9));
        }
        if (c->rule != nullptr && c->rule->title_row >= 0) name = res_row_text(static_cast<u32>(c->rule->title_row));
      }
      n = std::snprintf(out, capacity, "%s %s: %s", res_row_text(kResRowChallengeTitle), code, name);
    }
  } else if (p.board_view != 0) {
    n = std::snprintf(out, capacity, "%s: %s - %s", res_row_text(kResRowDifficulties + std::min<u32>(p.info.difficulty, 5)),
                      res_row_text(kResRowBoardLevels + level), res_row_text(kResRowBoardTitle));
  } else if (p.tutorial != 0) {
    n = std::snprintf(out, capacity, "%s", res_row_text(kResRowTutorial));
  } else {
    // The printed number runs against the index: level 0 is shown as 10 and level 9 as 01.
    n = std::snprintf(out, capacity, "%s %02u: %s", res_row_text(kResRowLevelTitle), kResLevels - level,
                      res_row_text(kResRowLevelNames + level));
  }
  return static_cast<u32>(std::clamp(n, 0, static_cast<int>(capacity) - 1));
}

// Fills the cells without gaps: a cell's index counts the flagged rows before it and is not the
// row number. Rows are visited in reveal order, so the revealed ones form the front of the array
// and the draw code can pass it with just a count.
ResultsRowCounts hud_results_rows(ResultsCell* cells) {
  const ResultsPanelState& p = g_results_panel;
  const ResultsRecord& r = p.run;
  const i32* c = r.counters;
  const u32 vb = kResultsValueBytes;
  ResultsRowCounts k{};
  for (u32 row = 0; row < kResultsRowLowScore; ++row) {
    if (!res_has_bit(p.flags, row)) continue;
    ResultsCell& cell = cells[k.rows];
    cell.label[0] = '\0';
    cell.value[0] = '\0';
    switch (row) {
      case 0:
        res_copy_text(cell.label, kResultsLabelBytes, "{Stat_Catch}");
        std::snprintf(cell.value, vb, "%lld/%lld", static_cast<long long>(res_counted(res_row_target(r, 0), 0)),
                      static_cast<long long>(res_sum_of(c, 0, 7, 1)));
        break;
      case 1: {
        res_copy_text(cell.label, kResultsLabelBytes, res_row_text(kResRowTiming));
        f32 share = 1.0f;
        // A counter of 2 means that row 1 is being revealed. One shared fraction scales the three
        // numbers so that they finish together, and the cast cuts the decimals: 7 at half time
        // shows 3.
        if (p.counter == 2 && p.row_time > 0.0f) share = std::min(1.0f, p.elapsed / p.row_time);
        auto part = [share](i32 v) { return static_cast<long long>(static_cast<f64>(v) * share); };
        std::snprintf(cell.value, vb, "%lld/%lld/%lld", part(c[2]), part(c[1]), part(c[0]));
        break;
      }
      case 2:
        res_copy_text(cell.label, kResultsLabelBytes, "{Stat_Dodge}");
        // Dodged obstacles are the even counters, set against the sum of all counters from 8 to
        // 23.
        std::snprintf(cell.value, vb, "%lld/%lld", static_cast<long long>(res_counted(res_row_target(r, 2), 2)),
                      static_cast<long long>(res_sum_of(c, 8, 23, 1)));
        break;
      case 3:
        res_copy_text(cell.label, kResultsLabelBytes, "{Stat_BadShot}");
        res_grouped(cell.value, vb, res_counted(c[24], 3));
        break;
      case 4:
        res_copy_text(cell.label, kResultsLabelBytes, "{Stat_MaxStreak}");
        res_grouped(cell.value, vb, res_counted(r.max_streak, 4));
        break;
      case 5:
        res_copy_text(cell.label, kResultsLabelBytes, "{Stat_CorrectPercent}");
        std::snprintf(cell.value, vb, "%03.1f%%", 100.0 * static_cast<f64>(hud_stat_good_ratio(c)));
        break;
      case 6:
        res_copy_text(cell.label, kResultsLabelBytes, "{Stat_FuelUsed}");
        res_grouped(cell.value, vb, res_counted(r.fuel_used, 6));
        break;
      default:
        res_copy_text(cell.label, kResultsLabelBytes, "{Stat_Score}");
        res_grouped(cell.value, vb, r.score);
        break;
    }
    if (row < p.counter) ++k.revealed;
    ++k.rows;
  }
  k.with_low_score = k.rows;
  // The low score line, once 9 rows are out, after the grid's rows.
  if (!res_has_bit(p.flags, kResultsRowLowScore) || p.counter < 9) return k;
  ResultsCell& cell = cells[k.rows];
  cell.label[0] = '\0';
  cell.value[0] = '\0';
  if (r.new_low_score != 0) {
    res_copy_text(cell.value, vb, "{NewLowScore}");
  } else {
    res_copy_text(cell.label, kResultsLabelBytes, "{LowScore}");
    const SaveImage* s = save_image_live();
    // Both indices are clamped, so a bad level or difficulty reads the last cell of its range.
    // Without a live save image, both bests below count as unset.
    const u32 i = std::min<u32>(p.info.level, kResLevels - 1) * kSaveDifficulties +
                  std::min<u32>(p.info.difficulty, kSaveDifficulties - 1);
    const i32 a = s != nullptr && i < kSaveCells ? s->cells[i].best_pad : kResNoScore;
    const i32 b = s != nullptr && i < kSaveCells ? s->cells[i].best_guitar : kResNoScore;
    if (a == kResNoScore && b == kResNoScore) {
      res_copy_text(cell.value, vb, res_row_text(kResRowNoScore));
    } else {
      res_grouped(cell.value, vb, std::min(a, b));
    }
  }
  ++k.with_low_score;
  return k;
}

// Returns whether the run has an outcome line, and sets the outputs to neutral values before it
// can fail. Text and picture depend on the kind of run: a campaign run gives a medal name with its
// picture id, a passed challenge two lines with big set, a failed one red text.
bool hud_results_outcome(u32* picture, bool* big, u32* colour, char* text, u32 capacity) {
  const ResultsPanelState& p = g_results_panel;
  *picture = 0;
  *big = false;
  *colour = kResWhite;
  if (capacity != 0) text[0] = '\0';
  if (!res_has_bit(p.flags, kResultsRowOutcome) || capacity == 0) return false;
  if (res_campaign_run(p)) {
    // A damaged record's medal past the last shows the last.
    const u32 medal = std::min<u32>(p.run.medal, kResMedalMax);
    res_copy_text(text, capacity, res_row_text(kResRowMedals + medal));
    *picture = medal != 0 ? 4u + medal : 0u;
    return true;
  }
  if (!res_challenge_run(p)) return false;
  if (p.run.passed != 0) {
    const u32 rating = std::min<u32>(p.run.rating, kResRatingMax);
    std::snprintf(text, capacity, "%s\n%s", res_row_text(kResRowChallengePassed), res_row_text(kResRowRatings + rating));
    *big = true;
    return true;
  }
  *colour = kResRed;
  const Challenge* c = p.info.challenge;
  // A failed challenge without a status function still returns true, with empty text, so the
  // outcome keeps its place in the layout.
  if (c == nullptr || c->ops == nullptr || c->ops->status == nullptr) return true;
  // The challenge's own failure text, cut at 256 bytes.
  char status[kResultsStatusBytes + 1] = {};
  const ChallengeStatus st = c->ops->status(c, status, sizeof(status));
  // The buffer has one byte more than the limit, and this ends the text whatever the callback
  // wrote.
  status[kResultsStatusBytes] = '\0';
  if (st.has_text) res_copy_text(text, capacity, status);
  return true;
}

// ---- Sound, buttons, pointer ----------------------------------------------------------------------

u32 hud_results_sound_start() {
  ResultsPanelState& p = g_results_panel;
  PlayParams play{0, {0, 0, 0}, 1.0f, 1.0f};
  if (g_cues.bindings != nullptr) play = g_cues.bindings[kResCueSlide].params;
  // Scales the volume bound to the cue and does not replace it: a bound volume of 0.8 plays at
  // 0.308. play is a copy, so the binding keeps its value.
  play.volume *= kResSlideVolume;
  p.sound = hud_cue_from_table(kResCueSlide, play);
  p.sound_on = 1;
  // Logged by hand, since this cue carries its own parameters and does not go through
  // res_results_cue.
  p.cue_log[p.cue_count % kResultsCueLog] = kResCueSlide;
  ++p.cue_count;
  return p.sound;
}

void hud_results_sound_stop() {
  ResultsPanelState& p = g_results_panel;
  // Makes repeated stops harmless, so reset, closing and res_stop_and_cue can call this without
  // checking first.
  if (p.sound_on == 0) return;
  if (p.sound != 0) cue_stop_handle(p.sound);
  p.sound = 0;
  p.sound_on = 0;
}

// Called through the button bar while the board step picks. Index 0 sets the same dismissed word
// as confirm or back; the other two move the table's view.
void hud_results_board_button(u32 index, u32 how) {
  if (how != kButtonBarActivate) return;
  ResultsPanelState& p = g_results_panel;
  if (index == 0) g_hud_panels.results.dismissed = 1;
  if (index == 1) hud_board_view_to_top(&p.table);
  if (index == 2) hud_board_view_to_own(&p.table);
}

void hud_results_hint_hover(u64, u32, const UiRect&, bool) { g_results_panel.hint_hover = 1; }
void hud_results_hint_click(u64, u32) { g_results_panel.hint_click = 1; }

// ---- Draw ---------------------------------------------------------------------------------------

namespace {

constexpr i32 kResPosition = -1;  // the play layer

TextStyle res_results_style(f32 size, u32 colour) {
  TextStyle s = lists_style(size);
  s.params.colour = colour;
  return s;
}

void res_draw_text(const char* text, const UiRect& rect, const UiDrawState* ds, const TextStyle& style, const UiRect& clip) {
  ui_text_draw(text, static_cast<u32>(std::strlen(text)), rect, ds, kResPosition, style, clip);
}

// Labels left, values right, a line each; the bottom of the last line.
f32 res_draw_grid(const ResultsCell* cells, u32 count, f32 top, const UiRect& in, const UiDrawState* ds) {
  const TextStyle left = res_results_style(kResGridSize, kResWhite);
  TextStyle right = left;
  right.layout = 0x01;
  const f32 pitch = lists_line_height(kResGridSize);
  for (u32 i = 0; i < count; ++i) {
    const UiRect r{in.x0, top, in.x1, top + pitch, 0, 0};
    res_draw_text(cells[i].label, r, ds, left, in);
    res_draw_text(cells[i].value, r, ds, right, in);
    top += pitch;
  }
  return top;
}

// Draws from top to bottom with y as the running position, so a part that is not yet revealed
// takes no room, and the separator moves down as rows come in.
void res_draw_statistics(ResultsPanelState& p, const UiDrawState* ds) {
  const UiRect in = lists_design(hud_rect_inset(p.body_rect, 25.0f));
  // 1. The header.
  const bool passed = p.run.passed != 0;
  const f32 header = lists_line_height(kResHeaderSize);
  res_draw_text(res_row_text(passed ? kResRowPassed : kResRowFailed), UiRect{in.x0, in.y0, in.x1, in.y0 + header, 0, 0}, ds,
            res_results_style(kResHeaderSize, passed ? kResGreen : kResRed), in);
  f32 y = in.y0 + header + 10.0f;
  // 2. The revealed rows, the separator, the low score line.
  ResultsCell cells[kResultsStatRows];
  const ResultsRowCounts k = hud_results_rows(cells);
  y = res_draw_grid(cells, k.revealed, y, in, ds);
  y += 10.0f;
  const f32 a[2] = {in.x0, y}, b[2] = {in.x1, y};
  hud_separator_colour_draw(a, b, 4.5f, ds, kResPosition, kResSeparatorColour);
  y += 10.0f;
  // The low score cell sits at index k.rows, behind cells that may not be revealed yet, so it is
  // drawn on its own and not as part of the first call.
  if (k.with_low_score > k.rows) y = res_draw_grid(cells + k.rows, 1, y, in, ds);
  const f32 pitch = lists_line_height(kResGridSize);
  // 3. The outcome.
  if (res_has_bit(p.flags, kResultsRowOutcome) && p.counter > kResultsRowOutcome) {
    u32 picture = 0;
    bool big = false;
    u32 colour = kResWhite;
    char text[kResultsStatusBytes + 64];
    hud_results_outcome(&picture, &big, &colour, text, sizeof(text));
    // The medal's picture, 100 high and as wide as its aspect makes it,
    // centred above its name (room kept while it streams in).
    if (picture != 0) {
      // Until the picture step has switched to this medal, the slot stays -1 and nothing is drawn,
      // yet y still advances by 100 below, so the medal's name does not jump when the picture
      // arrives.
      const i32 slot = p.medal_picture.picture == picture ? hud_picture_slot(p.medal_group, p.medal_picture.picture) : -1;
      DrawListLayer* main = nullptr;
      DrawListLayer* second = nullptr;
      bool screen = false;
      if (slot >= 0 && ui_layers_for(kResPosition, &main, &second, &screen) >= 0 && main != nullptr) {
        hud_picture_fitted(UiRect{in.x0, y, in.x1, y + kResMedalHeight, 0, 0}, main, ui_order(0, 1), slot,
                           p.medal_picture.fade);
        ++p.medal_quads;
        p.last_medal_picture = static_cast<u16>(picture);
      }
      y += kResMedalHeight;
    }
    // A passed challenge arrives as two lines in one string. The break is overwritten with a
    // terminator, so the first part prints at grid size and the rating after it at the big size.
    char* nl = std::strchr(text, '\n');
    if (big && nl != nullptr) {
      *nl = '\0';
      res_draw_text(text, UiRect{in.x0, y, in.x1, y + pitch, 0, 0}, ds, res_results_style(kResGridSize, colour), in);
      y += pitch;
      const f32 tall = lists_line_height(kResBigSize);
      TextStyle s = res_results_style(kResBigSize, colour);
      s.layout = 10;
      res_draw_text(nl + 1, UiRect{in.x0, y, in.x1, y + tall, 0, 0}, ds, s, in);
      y += tall;
    } else {
      res_draw_text(text, UiRect{in.x0, y, in.x1, y + pitch, 0, 0}, ds, res_results_style(kResGridSize, colour), in);
      y += pitch;
    }
  }
  // 4. The challenge mark.
  if (res_has_bit(p.flags, kResultsRowMark) && p.counter > kResultsRowMark) {
    res_draw_text(res_row_text(kResRowChallengeMark), UiRect{in.x0, y, in.x1, y + pitch, 0, 0}, ds,
              res_results_style(kResGridSize, kResWhite), in);
    y += pitch;
  }
  // 5. The rank.
  if (res_has_bit(p.flags, kResultsRowRank) && p.counter > kResultsRowRank) {
    const i32 rank = hud_results_own_rank();
    char text[kBoardRankTextBytes];
    // The row stays flagged once it is set, but the rank is read live from the current tab and may
    // be gone, in which case the no-rank text takes its place.
    if (rank > 0) {
      board_rank_text(static_cast<u32>(rank), text);
    } else {
      res_copy_text(text, sizeof(text), res_row_text(kResRowNoRank));
    }
    res_draw_text(text, UiRect{in.x0, y, in.x1, y + pitch, 0, 0}, ds, res_results_style(kResGridSize, kResWhite), in);
  }
  // 6. The hint line along the bottom.
  if (p.counter < kResultsRows) return;
  const char* hint = res_row_text(kResRowHint);
  TextStyle s = res_results_style(kResGridSize, kResWhite);
  f32 h = 0.0f;
  // The measured width centres the rectangle that the next update offers for picking. The text
  // itself is laid out across the full width, so the two must stay centred on the same line.
  const f32 w = hud_text_measure(&h, hint, static_cast<u32>(std::strlen(hint)), s);
  const f32 cx = 0.5f * (in.x0 + in.x1);
  const UiRect r{cx - 0.5f * w, in.y1 - pitch, cx + 0.5f * w, in.y1, 0, 0};
  p.hint_rect = r;
  s.layout = 10;
  res_draw_text(hint, UiRect{in.x0, r.y0, in.x1, r.y1, 0, 0}, ds, s, in);
  if (p.hint_hover != 0) hud_highlight_frame_draw(s, ds, kResPosition, hud_rect_inset(r, -10.0f));
}

}  // namespace

void hud_results_draw() {
  ResultsPanelState& p = g_results_panel;
  if (g_hud_panels.results.current == kResStateIdle) return;
  UiRect grown{};
  // The title and the body are separate elements: if the title cannot begin, just the title is
  // skipped, while a null body ends the drawing.
  if (const UiDrawState* ds = ui_element_begin(p.title_rect, &grown, p.title_element, *kHudPanelStyle.element, false, 0)) {
    hud_panel_sprite_draw(ds, kResPosition, kHudPanelStyle);
    char title[kResultsTitleBytes];
    const u32 n = hud_results_title(title, sizeof(title));
    TextStyle s = res_results_style(kResTitleSize, kResWhite);
    s.layout = kResTitleLayout;
    const UiRect r = lists_design(hud_rect_inset(p.title_rect, 10.0f));
    ui_text_draw(title, n, r, ds, kResPosition, s, r);
  }
  const UiDrawState* ds = ui_element_begin(p.body_rect, &grown, p.body_element, *kHudPanelStyle.element, false, 0);
  if (ds == nullptr) return;
  hud_panel_sprite_draw(ds, kResPosition, kHudPanelStyle);
  if (p.board_view == 0) {
    res_draw_statistics(p, ds);
    return;
  }
  hud_board_table_draw(&p.table, ds, kResPosition, res_results_style(kResTableSize, kResWhite), 1.0f);
  hud_button_bar_draw(ds, kResPosition, &p.buttons, g_hud_panels.results.wanted == kResStateShown, p.body_rect);
}

// Reports the last_ values, which hud_results_reset and closing leave alone, so the line still
// describes the latest run until another one opens.
void hud_results_line(char* out, u32 capacity) {
  const ResultsPanelState& p = g_results_panel;
  std::snprintf(out, capacity, "results %u rows, rank %d, board view %u, medal picture %u", p.last_rows, p.last_rank,
                static_cast<u32>(p.last_board_view), static_cast<u32>(p.last_medal_picture));
}

const HudPictureTable* hud_results_medal_table() {
  // Filled on first use, with the first medal's key as the marker for done. Ids 5 to 9 take the
  // names of slots 538 to 542; the entries for ids 1 to 4 stay zero.
  if (g_res_medal_keys[kResMedalFirstId - 1] == 0) {
    for (u32 m = 0; m < kResMedalMax; ++m) {
      g_res_medal_keys[kResMedalFirstId - 1 + m] = kTexNamesB[kResMedalFirstSlot + m - kBuiltinNamesA - 2];
    }
  }
  return &g_res_medal_table;
}

void hud_results_release_pictures() {
  ResultsPanelState& p = g_results_panel;
  hud_picture_group_release(&p.medal_group);
  // Clearing the asked id lets the next update request the picture again if the panel is still
  // showing a medal.
  p.medal_asked_id = 0;
  p.medal_picture = HudPictureState{kHudPictureCountdown, 0, 0.0f};
}
