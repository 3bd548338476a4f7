// Post-run advice and chart tips: the rule table, the rules' tests, the
// re-arm and the tip choice over the options block's state words.
#include "game/screens/advice.h"

#include <cstring>

#include "engine/core/frame_globals.h"
#include "engine/ui/level/string_table.h"
#include "game/content/chart_queries.h"
#include "platform/common/calllog.h"

namespace {
constexpr i32 kNever = -1;
// As a progress or difficulty limit this lets every value through.
constexpr i32 kAll = 2147483647;
}  // namespace

// The row number is also the case number in both tests and the slot of the saved state, so rows
// cannot be moved without misreading saves. It is the priority too, since both picks take the
// first rule that passes. Row 0 reads: text 8, no guitar text, due again after 1 failure, a tip
// once shown 4 times, at campaign progress up to 2 and difficulty up to 3.
const AdviceRule kAdviceRuleTable[kAdviceRules] = {
    {8, -1, 1, 1, 4, 10, 2, 4, 2, 3},
    {9, 10, 1, 1, kNever, kAll, 2, 0, kAll, 6},
    {13, -1, 1, 1, 4, 10, 2, 4, 3, 6},
    {15, -1, 1, 1, 4, 10, 2, 4, 6, 6},
    {14, -1, 1, 1, 4, 10, 2, 4, 6, 6},
    {11, 12, 1, 1, 4, 10, 2, 4, 6, 6},
    {47, -1, 2, 2, 4, 10, 2, 20, kAll, 6},
    {4, -1, 2, 3, 3, 10, 2, 4, kAll, 6},
    {5, -1, 3, 4, 10, 10, 2, 4, kAll, 6},
    {7, -1, 1, 1, 4, 10, 2, 4, kAll, 6},
    {6, -1, 4, 8, kNever, kAll, 2, 0, kAll, 6},
    {1, -1, 10, 20, kNever, kAll, 2, 0, kAll, 6},
    {2, -1, 10, 20, kNever, kAll, 2, 0, kAll, 6},
    {3, -1, 10, 20, kNever, kAll, 2, 0, kAll, 6},
    {16, -1, 10, 20, kNever, kAll, 2, 0, kAll, 6},
};

AdviceHostOps g_advice_host = {};
TipChart g_tip_chart = {};
// The -1 entries mean none, because 0 is a valid rule.
AdviceShown g_advice = {-1, 0, 0, 0, 0, 0, 0, -1, -1, -1};

AdviceRuleState advice_state_get(const SaveOptions& options, u32 rule) {
  AdviceRuleState s{};
  // Each rule owns 16 bytes, so rule 3 starts at byte 48. A rule out of range reads as all zeros,
  // and writing one does nothing.
  if (rule < kAdviceRules) std::memcpy(&s, options.advice + rule * sizeof(AdviceRuleState), sizeof(s));
  return s;
}

void advice_state_set(SaveOptions* options, u32 rule, const AdviceRuleState& state) {
  if (rule < kAdviceRules) std::memcpy(options->advice + rule * sizeof(AdviceRuleState), &state, sizeof(state));
}

void tip_chart_scan(const PlayChart* chart) {
  TipChart t{};
  // Without a chart every feature count stays 0, so the tips that need a feature fail their test.
  if (chart != nullptr && chart->words != nullptr) {
    t.row3_lanes = chart_count_lanes_of_row(3, chart->step_count, chart->words);
    t.row7_lanes = chart_count_lanes_of_row(7, chart->step_count, chart->words);
    // The row field is bits 5-8 of a word's first event field.
    for (u32 i = 0; i < chart->step_count; ++i) {
      // Word 0x100 shifted right by 5 gives 8 and is counted.
      if ((chart->words[i] >> 5 & 0xFu) == 8) ++t.row8_words;
    }
    t.row2_runs = chart_count_row2_runs(chart);
    // The tests of rows 1 and 2 name no query of their own: their advice is
    // about beat objects (statistics 6 and 7) and row-4 chart objects
    // (statistics 14 and 15), so they ask for those.
    t.beat_runs = chart_count_beat_runs(chart);
    t.row4_words = chart_count_row4(chart);
    t.lanes = chart->lane_count;
  }
  t.run_flags = 0;
  g_tip_chart = t;
}

i32 advice_campaign_progress_max(const SaveImage& image) {
  // One far-advanced difficulty is enough to exceed a rule's tip_max_progress and end that tip for
  // all of them.
  i32 m = image.campaign[0];
  for (u32 d = 1; d < kSaveDifficulties; ++d) m = image.campaign[d] > m ? image.campaign[d] : m;
  return m;
}

namespace {

// a / (a + b) compared with a limit; false when a + b is 0.
bool advice_ratio_at_least(i64 a, i64 b, f64 limit) { return a + b != 0 && static_cast<f64>(a) / static_cast<f64>(a + b) >= limit; }
// Counts of 3 and 7 give 0.3, which still passes a limit of 0.3. When both counts are 0 neither
// test holds, so a run without such events earns no advice from them.
bool advice_ratio_at_most(i64 a, i64 b, f64 limit) { return a + b != 0 && static_cast<f64>(a) / static_cast<f64>(a + b) <= limit; }

constexpr f64 kRule3Limits[6] = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
// Indexed by difficulty; the last entry is higher, so on the top difficulty the advice comes at a
// ratio that would pass without comment elsewhere.
constexpr f64 kRule4Limits[6] = {0.6, 0.6, 0.6, 0.6, 0.6, 0.75};
constexpr u8 kNoticeOptions = 1u << 0;
constexpr u8 kNoticeGuitarStyle = 1u << 1;
constexpr u8 kNoticePadStyle = 1u << 2;
constexpr u8 kNoticeRewind = 1u << 4;
constexpr u8 kNoticeGuitarDevice = 1u << 7;
constexpr i32 kRowRewindNotice = 383;
constexpr i32 kRowRewindNoticeTutorial = 380;
constexpr i32 kRowGuitarOffset = 189;

// Keeps the index inside the six-entry limit tables.
u32 advice_difficulty(const AdviceRun& run) { return run.difficulty < 6 ? run.difficulty : 5; }

}  // namespace

bool advice_rule_test(u32 rule, const AdviceRun& run, u8 notices) {
  const i32* s = run.statistics;
  const f64 n = static_cast<f64>(run.lanes);
  switch (rule) {
    case 0:
      // The limit shrinks as lanes are added: 0.8 / 4 = 0.2 for four lanes. The lane check comes
      // first because n is the divisor.
      return run.lanes != 0 && advice_ratio_at_least(s[13], s[12], 0.8 / n);
    case 1:
      return advice_ratio_at_most(s[6], s[7], 0.3);
    case 2:
      return advice_ratio_at_most(s[14], s[15], 0.5);
    case 3:
      return advice_ratio_at_most(s[22], s[23], kRule3Limits[advice_difficulty(run)]);
    case 4:
      return advice_ratio_at_most(s[20], s[21], kRule4Limits[advice_difficulty(run)]);
    case 5:
      return run.lanes != 0 && advice_ratio_at_least(s[11], s[10], 1.0 / n);
    case 6:
      // A run without frames has no rate: the rule does not hold.
      return run.rate_frames != 0 && run.rate_sum / static_cast<f64>(run.rate_frames) < 45.0;
    case 7:
      // Needs ten results, a high level and a rising slope; the next rule is its mirror for a low
      // level that is falling.
      return run.history_count >= 10 && run.history_level >= 0.75f && run.history_slope > 0.075f;
    case 8:
      return run.history_count >= 10 && run.history_level <= 0.25f && run.history_slope < -0.075f;
    case 9:
      return run.difficulty >= 4 && advice_ratio_at_least(run.pair_a[0], run.pair_a[1], 0.25);
    case 10:
      // The second counter is the numerator here, unlike pair_a above: pair_b of {1, 4} gives 0.8
      // and passes.
      return run.difficulty >= 3 && advice_ratio_at_least(run.pair_b[1], run.pair_b[0], 0.8);
    case 11:
      // Holds for any run, so once due it is picked ahead of rules 12 to 14, which get their turn
      // while it waits for its next failure count.
      return true;
    case 12:
      return (notices & kNoticeOptions) == 0;
    case 13:
      return (notices & (run.guitar_style != 0 ? kNoticeGuitarStyle : kNoticePadStyle)) == 0;
    case 14:
      return (notices & kNoticeGuitarDevice) == 0;
    default:
      return false;
  }
}

i32 advice_pick(SaveOptions* options, const AdviceRun& run) {
  for (u32 i = 0; i < kAdviceRules; ++i) {
    AdviceRuleState st = advice_state_get(*options, i);
    // A rule stays due after being picked, because only advice_rule_rearm moves next_failure.
    // Until then another call can pick it again and raise its shown count.
    if (st.next_failure > options->failure_count || !advice_rule_test(i, run, options->notices_shown)) continue;
    ++st.shown;
    advice_state_set(options, i, st);
    return static_cast<i32>(i);
  }
  return -1;
}

void advice_rule_rearm(u32 rule, SaveOptions* options, u32 random) {
  if (rule >= kAdviceRules) return;
  const AdviceRule& w = kAdviceRuleTable[rule];
  const u32 r = random * 1664525u + 1013904223u;
  // Every rule's span is at least 1; the words wrap as unsigned.
  const u32 span = static_cast<u32>(w.rearm_high - w.rearm_low + 1);
  AdviceRuleState st = advice_state_get(*options, rule);
  // For rule 11, with a range of 10 to 20, the span is 11; a remainder of 4 at 30 failures gives
  // 10 + 4 + 30 = 44.
  st.next_failure = static_cast<u32>(w.rearm_low) + r % span + options->failure_count;
  // Only a cool-down of 0 is replaced, so re-arming does not disturb one that a tip has already
  // set.
  if (st.tip_cool_retry == 0) st.tip_cool_retry = static_cast<u32>(w.advice_cooldown) + options->retry_count;
  advice_state_set(options, rule, st);
}

bool tip_rule_test(u32 rule, const SaveOptions& options, const TipChart& chart, i32 progress_max, u32 difficulty) {
  if (rule >= kAdviceRules) return false;
  const AdviceRule& w = kAdviceRuleTable[rule];
  if (w.tip_after == kNever) return false;
  const AdviceRuleState st = advice_state_get(options, rule);
  // These gates come before the chart test, so a tip is offered only for advice the player has
  // already met tip_after times.
  if (st.shown < static_cast<u32>(w.tip_after) || progress_max > w.tip_max_progress ||
      difficulty > static_cast<u32>(w.tip_max_difficulty)) {
    return false;
  }
  switch (rule) {
    case 0:
      return chart.row2_runs > 0;
    case 1:
      return chart.beat_runs > 0;
    case 2:
      return chart.row4_words > 0;
    case 3:
      return chart.row8_words > 0;
    case 4:
      return chart.row7_lanes > 0;
    case 5:
      return chart.row3_lanes > 0;
    case 6:
    case 7:
    case 8:
      // These three rules depend on no chart feature; the gates above decide alone.
      return true;
    case 9:
      return difficulty >= 4;
    default:
      return false;
  }
}

i32 tip_pick(SaveOptions* options, u16 option_flags, const TipChart& chart, i32 progress_max, u32 difficulty) {
  if ((option_flags & kOptionAdvice) == 0) return -1;
  for (u32 i = 0; i < kAdviceRules; ++i) {
    if (!tip_rule_test(i, *options, chart, progress_max, difficulty)) continue;
    AdviceRuleState st = advice_state_get(*options, i);
    if (st.tip_threshold > st.shown) continue;
    const AdviceRule& w = kAdviceRuleTable[i];
    if (options->retry_count >= st.tip_cool_retry) {
      // For rule 0 shown 4 times at retry count 7, the threshold becomes 14 and the cool-down ends
      // at retry 11. Both must be reached before the tip returns.
      st.tip_threshold = st.shown + static_cast<u32>(w.tip_spacing);
      st.tip_cool_retry = options->retry_count + static_cast<u32>(w.tip_cooldown);
      advice_state_set(options, i, st);
      return static_cast<i32>(i);
    }
    // A rule caught cooling down must be shown as advice once more before it can be a tip, even if
    // the cool-down ends first. This is kept even when a later rule wins the search.
    st.tip_threshold = st.shown + 1;
    advice_state_set(options, i, st);
  }
  return -1;
}

i32 advice_text_row(i32 rule, bool guitar) {
  if (rule < 0 || rule >= static_cast<i32>(kAdviceRules)) return -1;
  const AdviceRule& w = kAdviceRuleTable[rule];
  // Rule 1 gives row 10 for a guitar and 9 otherwise; a rule without a guitar row uses its common
  // text for both.
  return guitar && w.guitar_text_row >= 0 ? w.guitar_text_row : w.text_row;
}

i32 tip_retry_notice(u16 option_flags, u8 notices, const AdviceRun& run) {
  if ((option_flags & kOptionAdvice) == 0 || (notices & kNoticeRewind) != 0) return -1;
  if (run.challenge != 0 && run.challenge_held == 0) return -1;
  if (run.rewind_available == 0) return -1;
  const i32 row = run.tutorial != 0 ? kRowRewindNoticeTutorial : kRowRewindNotice;
  // With a guitar, row 383 becomes 572 and the tutorial's 380 becomes 569.
  return row + (run.guitar_device != 0 ? kRowGuitarOffset : 0);
}

// ---- The screens' and the song load's calls ------------------------------------------------------

namespace {
AdviceRun advice_current_run() {
  // Zeroed first, so without a host every ratio, rate and history test fails, while rule 11 can
  // still be picked.
  AdviceRun run{};
  if (g_advice_host.run != nullptr) g_advice_host.run(&run);
  return run;
}
}  // namespace

i32 advice_pick() {
  plat::calllog_record("advice_pick");
  const i32 rule = advice_pick(&g_save.live_options, advice_current_run());
  // When no rule is found, last_rule keeps its earlier value.
  if (rule >= 0) {
    ++g_advice.picked;
    g_advice.last_rule = rule;
  }
  return rule;
}

i32 tip_retry_notice() {
  plat::calllog_record("tip_retry_notice");
  const SaveImage* image = save_image_live();
  if (image == nullptr) return -1;
  const i32 row = tip_retry_notice(image->option_flags, g_save.live_options.notices_shown, advice_current_run());
  if (row >= 0) {
    // The rewind bit in notices_shown is read but not set here, so until it is set another call
    // can return the notice again.
    g_advice.seen = 1;
    g_advice.notice_row = row;
    ++g_advice.notices;
  }
  return row;
}

void advice_record_shown(i32 rule) {
  plat::calllog_record("advice_record_shown");
  // Returning before the draw keeps a call with -1 from advancing the shared generator, which
  // save_scramble also uses for its nonce.
  if (rule < 0 || rule >= static_cast<i32>(kAdviceRules)) return;
  advice_rule_rearm(static_cast<u32>(rule), &g_save.live_options, rand_next_u32(&g_frame.random));
  ++g_advice.recorded;
}

void advice_make_pending(i32 rule) {
  plat::calllog_record("advice_make_pending");
  g_advice.pending = rule;
  ++g_advice.made_pending;
}

const char* advice_rule_text(i32 rule) {
  const i32 row = advice_text_row(rule, advice_current_run().guitar_device != 0);
  // Callers get an empty string, not null, for a missing rule or text.
  if (row < 0) return "";
  const char* t = text_string_get(static_cast<u32>(row));
  return t != nullptr ? t : "";
}

i32 tip_pick() {
  plat::calllog_record("tip_pick");
  const SaveImage* image = save_image_live();
  if (image == nullptr) return -1;
  const AdviceRun run = advice_current_run();
  // g_tip_chart holds whatever tip_chart_scan last saw, so the scan of the song about to start has
  // to come before this call.
  const i32 rule = tip_pick(&g_save.live_options, image->option_flags, g_tip_chart,
                            advice_campaign_progress_max(*image), run.difficulty);
  // tip_row is left as it was when no tip is found, so the return value is what tells the caller.
  if (rule < 0) return -1;
  ++g_advice.tips;
  g_advice.tip_row = advice_text_row(rule, run.guitar_device != 0);
  return g_advice.tip_row;
}
