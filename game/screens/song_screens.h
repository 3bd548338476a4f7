#pragma once
// The song-play screens, ids 18-24 of the song-play manager's stack:
// 22 playing watches the run result; 18 the failure screen brings time to
// a stop with the timed cue and lets the player rewind; 19 the failure
// menu (retry, quit) and 20 the pause menu (resume, restart, options,
// quit) hold play; 21 the count-in resumes it in phase with the song's
// count grid; 23 the completion banner shows the results and an unlock;
// 24 the introduction-complete banner.
//
// Everything these screens read or set of song play goes through the
// managers' table of song-play operations (SongScreenOps); a null slot
// answers as a run without that feature would.
#include "engine/core/types.h"
#include "engine/ui/ui_element.h"
#include "game/screens/menu_screen.h"
#include "game/screens/screen_managers.h"
#include "game/screens/screen_stack.h"

constexpr i32 kScreenFailureMenu = 19;
constexpr i32 kScreenPause = 20;
constexpr i32 kScreenCountIn = 21;
constexpr i32 kScreenIntroBanner = 24;
constexpr i32 kScreenOptions = 0;

// Text rows.
constexpr u16 kRowResume = 355;
constexpr u16 kRowRestart = 356;
constexpr u16 kRowRetry = 357;
constexpr u16 kRowOptions = 333;
constexpr u16 kRowQuit = 338;
constexpr u16 kRowPauseTitle = 353;
constexpr u16 kRowFailureTitle = 354;
constexpr u16 kRowPercent = 73;          // "%.0f%%" style: one double
constexpr u16 kRowRewindHint = 74;
constexpr u16 kRowRewindHintGuitar = 566;
constexpr u16 kRowUnlocked = 437;
constexpr u16 kRowDifficultyNames = 585;  // + difficulty
constexpr u16 kRowLevelNames = 25;        // + level number
constexpr u16 kRowCreditsNotice = 545;
constexpr u16 kRowIntroComplete = 281;
constexpr u16 kRowIntroButton = 384;
// UI cue rows.
constexpr u32 kCueRowChosen = 26;
constexpr u32 kCueRowResume = 28;
constexpr u32 kCueRowTick = 31;
constexpr u32 kCueRowNotice = 38;

constexpr f32 kFailRampSeconds = 0.041666668f;  // 1/24 s
constexpr f32 kFailLimitNone = 1e30f;
constexpr f32 kFailMenuAfter = 2.0f;       // the timed cue's length
constexpr f32 kFailMenuInputAfter = 0.5f;
constexpr f32 kFailMenuAdviceAfter = 1.5f;
constexpr u32 kDescriptionBytes = 1025;    // the text box's capacity, NUL included
constexpr u32 kRuleTextBytes = 1024;
constexpr u32 kPauseTextBytes = 2048;

// The song-play menus' item actions (the pause and failure pages of the
// menu page table): each gets its menu screen.
void song_pause_resume(void* screen);
void song_pause_restart(void* screen);
void song_pause_options(void* screen);
void song_pause_quit(void* screen);
// The closing credits' pause entry: they run backwards in a loop from
// where they are, and play resumes through the count-in.
void song_pause_reverse(void* screen);
void song_failure_retry(void* screen);
void song_failure_quit(void* screen);

// The screens' records (behind the ScreenClass head).
struct FailureScreen {
  ScreenClass base;
  f32 limit;
};
// The two menus are menu screens (their list, title and item records
// first) over the menu page table's pause and failure pages.
struct FailureMenuScreen {
  MenuScreen menu;
  i32 advice;      // -1 none
  i32 intro_text;  // -1 none
};
struct PauseScreen {
  MenuScreen menu;
  u8 special;  // the special-rule page is laid out
};

// Scratch of the screens that have one.
struct FailureScratch {
  f32 elapsed;
};
struct FailureMenuScratch {
  f32 shown;
  u8 message_shown;
};
// The count-in's digit is drawn as text in a plain UI element whose
// transition starts at 200 s: the element opens from the entry and never
// closes while the count runs.
constexpr f64 kCountInTransitionStart = 200.0;
struct CountInScratch {
  u64 start_counter;
  f32 last_count;
  u32 random_word;
  f64 clock_at_enter;
  UiElementState transition;
};
struct BannerScratch {
  u32 state;  // 0 waiting for the results, 1 message shown, 2 done
  u8 result_bytes[2];
  i8 unlocked_level;  // negative: none
};

// What the screens did, for tests and the screens line.
struct SongScreenCounts {
  u32 failures;       // failure-screen entries from 22
  u32 menus;          // failure-menu entries
  u32 pauses;
  u32 count_ins;
  u32 ticks;          // count ticks played
  u32 digits;         // count-in digits shown (the frames a digit was due)
  u32 digit_texts;    // of those, drawn as text (laid out with a height)
  u32 transitions;    // count-in frames that ran its UI transition
  u32 retries;
  u32 quits;
  u32 saves;          // end-of-run save bookkeeping runs
  u32 banners;
  u32 credits_runs;
  u32 descriptions_cut;
  u32 kind_pauses;  // pauses a changed controller kind made
  // The last digit the count-in drew: its character, alpha and size.
  char digit;
  f32 digit_alpha;
  f32 digit_size;
  u32 last_cue;  // the UI cue row played last
};
extern SongScreenCounts g_song_screen_counts;
// The description the failure menu showed last (for tests).
extern char g_song_description[kDescriptionBytes];

// The count-in's performance counter (tests script it). The menu pad
// list's presses come through the menus' input table (menu_input()).
extern u64 (*g_song_screens_counter)();

// Registers screens 18-24 on the song-play stack in the manager's order.
void song_screens_register(ScreenStack* stack);
void song_screens_reset();

// ---- Shared routines ----------------------------------------------------------------------------

// Song play paused under a menu (argument: keep the effect's seed and
// values, the failure menu's form).
void screen_paused_presentation(bool argument);
// The next random value & 3, plus 420: a notice's button row.
u32 screen_random_notice_button();
// The rewind effect's centre in [0, 1] (x mirrored with the mirror option).
void screen_rewind_effect_centre(f32 x, f32 y);
// The end-of-run save bookkeeping (restart, quit, the failure menu's quit).
void screen_run_end_save();

// The nearest integer to 2x - 0.5, saturating at the i32 range.
i32 song_count_half_steps(f64 x);
// The failure menu's description: the percent row's text filled through
// the checked formatter with min(1, max(0, position) / chart steps) x 100
// (0 for a chart of no steps), then " " and the rewind hint (null: rewind
// is not possible), the rule's and the advice's texts each after a blank
// line; cut to the capacity. Returns the length.
u32 song_failure_description(char* out, u32 capacity, const char* percent_text, f32 position, f32 chart_steps,
                             const char* hint_text, const char* rule_text, const char* advice_text);
// The hint's row by the high byte of player one's pad information word:
// the bound device is a guitar (the profile's guitar-style flag, the low
// byte, plays no part).
inline u16 song_rewind_hint_row(const PadBinding& b) {
  return b.guitar[0] != 0 ? kRowRewindHintGuitar : kRowRewindHint;
}
