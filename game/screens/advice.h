#pragma once
// Post-run advice and chart tips. A table of 15 advice rules drives both:
// after a failed run the failure menu shows the first rule whose next
// failure count has come and whose test over the run's statistics holds;
// before a run the song load offers a rule's text as a chart tip when the
// chart holds what the advice is about and the rule has been shown often
// enough. Per-rule state lives in the options block of the save image
// (four u32 per rule at options offset 760), so the same advice does not
// repeat every run. Nothing is offered unless option flag bit 10 is set
// (the retry notice and the tips; the advice itself is scheduled by the
// failure count alone).
//
// Song play lies above the screens: what the rules read of the run comes
// through `g_advice_host`, which song play fills at start-up.
#include "engine/core/types.h"
#include "game/content/chart.h"
#include "game/progress/save_image.h"

// One rule: its text rows, re-arm range, tip threshold and spacing, the
// two cool-downs and the tip's highest campaign progress and difficulty.
struct AdviceRule {
  i32 text_row;         // w0
  i32 guitar_text_row;  // w1, -1 none
  i32 rearm_low;        // w2
  i32 rearm_high;       // w3
  i32 tip_after;        // w4: times shown before it may be a chart tip; -1 never
  i32 tip_spacing;      // w5
  i32 advice_cooldown;  // w6
  i32 tip_cooldown;     // w7
  i32 tip_max_progress; // w8
  i32 tip_max_difficulty;  // w9
};
constexpr u32 kAdviceRules = 15;
static_assert(sizeof(AdviceRule) == 40 && sizeof(AdviceRule[kAdviceRules]) == 600);
extern const AdviceRule kAdviceRuleTable[kAdviceRules];

// A rule's state in the save image, little-endian: the next failure count
// at which the advice may show, times shown, the times-shown count from
// which the tip may show, the retry count until which the tip cools down.
struct AdviceRuleState {
  u32 next_failure;
  u32 shown;
  u32 tip_threshold;
  u32 tip_cool_retry;
};
static_assert(sizeof(AdviceRuleState) == 16 && sizeof(AdviceRuleState[kAdviceRules]) <= sizeof(SaveOptions::advice));
constexpr u32 kOptionAdvice = 1u << 10;  // option flag bit 10

// A rule's state words read from and written to the options block.
AdviceRuleState advice_state_get(const SaveOptions& options, u32 rule);
void advice_state_set(SaveOptions* options, u32 rule, const AdviceRuleState& state);

// What the rules read of the run just played.
struct AdviceRun {
  i32 statistics[25];   // the player's score statistics
  u32 lanes;            // the chart's lane count N
  u16 pair_a[2];        // the first pair of 16-bit event counters
  u16 pair_b[2];        // the second pair
  u32 history_count;    // results in the result history
  f32 history_level;    // its recent level
  f32 history_slope;    // its slope per result
  f64 rate_sum;         // the per-frame rates, each capped at 60
  u32 rate_frames;
  u32 difficulty;       // 0-5
  u8 guitar_device;     // the player plays a guitar
  u8 guitar_style;      // the player plays in guitar style
  u8 tutorial;          // song-play flag bit 7
  u8 rewind_available;  // the player still has rewind charges
  u8 challenge;         // a challenge runs
  u8 challenge_held;    // and its held answer
  u8 player;            // the player byte of the notice
};

struct AdviceHostOps {
  void (*run)(AdviceRun* out);  // null: an empty run
};
extern AdviceHostOps g_advice_host;

// The chart features of the song loaded for play; the per-run tip flags
// are cleared by the scan and read by nothing yet.
struct TipChart {
  u32 row3_lanes;  // A
  u32 row7_lanes;  // B
  u32 row8_words;  // C
  u32 row2_runs;
  u32 beat_runs;
  u32 row4_words;
  u32 lanes;
  u8 run_flags;
};
extern TipChart g_tip_chart;
void tip_chart_scan(const PlayChart* chart);

// The largest of the six campaign-progress bytes.
i32 advice_campaign_progress_max(const SaveImage& image);

// The rule's test over the run (rules 12-14 read the notice bits).
bool advice_rule_test(u32 rule, const AdviceRun& run, u8 notices);
// The first rule due at this failure count whose test holds; its times
// shown + 1. -1 none.
i32 advice_pick(SaveOptions* options, const AdviceRun& run);
// Next failure count := low + r mod (high - low + 1) + failure count, r
// one 32-bit linear-congruential step of `random`; a tip cool-down of 0
// becomes the advice cool-down + the retry count.
void advice_rule_rearm(u32 rule, SaveOptions* options, u32 random);

// The tip's test: chart feature, times shown, campaign progress and
// difficulty.
bool tip_rule_test(u32 rule, const SaveOptions& options, const TipChart& chart, i32 progress_max, u32 difficulty);
// With option bit 10: the first rule passing its test whose threshold has
// come and whose cool-down has ended (its threshold and cool-down move on);
// a rule still cooling down gets threshold shown + 1. -1 none.
i32 tip_pick(SaveOptions* options, u16 option_flags, const TipChart& chart, i32 progress_max, u32 difficulty);
// The rule's text row for the device (-1 for no rule).
i32 advice_text_row(i32 rule, bool guitar);
// The rewind notice's row, or -1: option bit 10, notice bit 4 clear, no
// challenge or a held one, rewind available. Row 380 in the tutorial,
// else 383; + 189 for a guitar.
i32 tip_retry_notice(u16 option_flags, u8 notices, const AdviceRun& run);

// ---- What the song-play screens and the song load call ----------------------------------------

// The failure menu's advice state: the rule to record when play resumes,
// the retry notice's pending mark.
struct AdviceShown {
  i32 pending;        // the rule shown before going back to the failure screen, -1 none
  u8 seen;            // the retry notice is pending (notice bit 4 is set and saved)
  u32 recorded;       // rules recorded as shown
  u32 made_pending;
  u32 picked;         // rules picked for the failure menu
  u32 notices;        // retry notices
  u32 tips;           // chart tips offered
  i32 last_rule;      // the rule picked for this song's failure menu, -1 none
  i32 tip_row;        // this song's start tip, -1 none
  i32 notice_row;     // this song's retry notice, -1 none
};
extern AdviceShown g_advice;

// Over the live options block, the live image and the run song play reports.
i32 advice_pick();
i32 tip_retry_notice();
// Records the rule as shown (re-armed from the global generator).
void advice_record_shown(i32 rule);
void advice_make_pending(i32 rule);
// The rule's text for the run's device ("" none).
const char* advice_rule_text(i32 rule);
// Song play's start tip: the text row to post, -1 none (records its call).
i32 tip_pick();
