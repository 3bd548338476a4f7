// Post-run advice and chart tips: every rule's test failing and holding,
// the schedule of rule 11, the re-arm from a fixed global state, the chart
// tips' threshold and cool-down, the retry notice's rows and the chart
// scan. Attract play: the playlist's length and order, the idle timer, the
// fades, the answers over a scripted level streaming and the managers
// driven on the virtual clock from the main menu's idle time to a key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/frame_globals.h"
#include "engine/core/name_hash.h"
#include "engine/input/input.h"
#include "engine/ui/level/string_table.h"
#include "game/progress/save_image.h"
#include "game/screens/advice.h"
#include "game/screens/attract.h"
#include "game/screens/hud_panels.h"

#include "tests/game/screens/managers_fixture.h"

namespace {

// ---- Advice ------------------------------------------------------------------------------------

AdviceRun plain_run() {
  // Statistics of 0 let no ratio rule hold, and the rate averages 6000 / 100 = 60, above rule 6's
  // limit of 45. None of rules 0 to 10 holds for this run, so a test edits only the fields its own
  // rule reads.
  AdviceRun r{};
  r.lanes = 4;
  r.difficulty = 2;
  r.rate_sum = 60.0 * 100.0;
  r.rate_frames = 100;
  return r;
}

TEST(AdviceRules, EachOfRulesZeroToTenFailsAndHolds) {
  struct Case {
    const char* name;
    u32 rule;
    void (*fails)(AdviceRun&);
    void (*holds)(AdviceRun&);
  };
  // With 4 lanes rule 0's limit is 0.8 / 4 = 0.2: 19 of 99 is about 0.192 and fails, 20 of 100
  // meets it exactly and holds. Rule 5 wants 1 / 4, so 24 of 100 fails and 25 holds. Rule 1 is
  // bounded from above: 31 of 100 fails, 30 holds. Values on the limit itself show up a comparison
  // that has turned strict.
  const Case cases[] = {
      {"0: misses of row 13 against 0.8 / N", 0, [](AdviceRun& r) { r.statistics[12] = 80; r.statistics[13] = 19; },
       [](AdviceRun& r) { r.statistics[12] = 80; r.statistics[13] = 20; }},
      {"1: beat objects caught at most 30 %", 1, [](AdviceRun& r) { r.statistics[6] = 31; r.statistics[7] = 69; },
       [](AdviceRun& r) { r.statistics[6] = 30; r.statistics[7] = 70; }},
      {"2: row-4 objects at most half", 2, [](AdviceRun& r) { r.statistics[14] = 6; r.statistics[15] = 4; },
       [](AdviceRun& r) { r.statistics[14] = 5; r.statistics[15] = 5; }},
      {"3: statistic 22 at most half", 3, [](AdviceRun& r) { r.statistics[22] = 51; r.statistics[23] = 49; },
       [](AdviceRun& r) { r.statistics[22] = 1; r.statistics[23] = 1; }},
      {"4: statistic 20 at most 0.6", 4, [](AdviceRun& r) { r.statistics[20] = 61; r.statistics[21] = 39; },
       [](AdviceRun& r) { r.statistics[20] = 6; r.statistics[21] = 4; }},
      {"5: statistic 11 at least 1 / N", 5, [](AdviceRun& r) { r.statistics[10] = 76; r.statistics[11] = 24; },
       [](AdviceRun& r) { r.statistics[10] = 75; r.statistics[11] = 25; }},
      {"6: average rate below 45", 6, [](AdviceRun& r) { r.rate_sum = 45.0 * 10; r.rate_frames = 10; },
       [](AdviceRun& r) { r.rate_sum = 44.9 * 10; r.rate_frames = 10; }},
      {"7: rising history", 7, [](AdviceRun& r) { r.history_count = 9; r.history_level = 0.8f; r.history_slope = 0.1f; },
       [](AdviceRun& r) { r.history_count = 10; r.history_level = 0.75f; r.history_slope = 0.08f; }},
      {"8: falling history", 8, [](AdviceRun& r) { r.history_count = 12; r.history_level = 0.2f; r.history_slope = -0.07f; },
       [](AdviceRun& r) { r.history_count = 10; r.history_level = 0.25f; r.history_slope = -0.08f; }},
      {"9: first pair at difficulty 4", 9,
       [](AdviceRun& r) { r.difficulty = 3; r.pair_a[0] = 50; r.pair_a[1] = 50; },
       [](AdviceRun& r) { r.difficulty = 4; r.pair_a[0] = 25; r.pair_a[1] = 75; }},
      {"10: second pair at difficulty 3", 10,
       [](AdviceRun& r) { r.difficulty = 3; r.pair_b[0] = 21; r.pair_b[1] = 79; },
       [](AdviceRun& r) { r.difficulty = 3; r.pair_b[0] = 20; r.pair_b[1] = 80; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both runs are built anew for each case, since an edit left over from another rule could
    // satisfy or spoil this one.
    AdviceRun fail = plain_run();
    c.fails(fail);
    AdviceRun hold = plain_run();
    c.holds(hold);
    EXPECT_FALSE(advice_rule_test(c.rule, fail, 0));
    EXPECT_TRUE(advice_rule_test(c.rule, hold, 0));
  }
}

TEST(AdviceRules, EmptyRatiosAndFramesNeverHoldAndRuleFourFollowsTheDifficulty) {
  AdviceRun r = plain_run();
  // An empty pair has no ratio. Rule 1 is an "at most" rule, so reading 0 / 0 as 0 would wrongly
  // make it hold.
  EXPECT_FALSE(advice_rule_test(1, r, 0)) << "statistics 6 and 7 both 0";
  EXPECT_FALSE(advice_rule_test(10, r, 0)) << "the second pair both 0";
  // An average taken as 0 would lie below 45 and hold, so a run without frames has to be refused
  // on its own account.
  r.rate_frames = 0;
  r.rate_sum = 0.0;
  EXPECT_FALSE(advice_rule_test(6, r, 0)) << "a run without frames";
  r = plain_run();
  r.lanes = 0;
  // Five of five is a share of 1, which would pass rule 0 with 4 lanes, so the refusal comes from
  // the lane count of 0.
  r.statistics[13] = 5;
  EXPECT_FALSE(advice_rule_test(0, r, 0)) << "no lanes";
  // 0.7 is within difficulty 5's limit of 0.75, above the others' 0.6.
  r = plain_run();
  r.statistics[20] = 7;
  r.statistics[21] = 3;
  r.difficulty = 5;
  EXPECT_TRUE(advice_rule_test(4, r, 0));
  r.difficulty = 4;
  EXPECT_FALSE(advice_rule_test(4, r, 0));
  // The notice rules.
  EXPECT_TRUE(advice_rule_test(12, r, 0x02));
  // The last argument is a bit mask that blocks notice rules: 0x01 stops rule 12 and 0x02 stops
  // rule 13, while the other rule's bit or 0x04 does not. Rule 13 also needs guitar_style, since
  // the mask 0x04 that passes with it fails without it.
  EXPECT_FALSE(advice_rule_test(12, r, 0x01));
  r.guitar_style = 1;
  EXPECT_FALSE(advice_rule_test(13, r, 0x02));
  EXPECT_TRUE(advice_rule_test(13, r, 0x04));
  r.guitar_style = 0;
  EXPECT_FALSE(advice_rule_test(13, r, 0x04));
  EXPECT_FALSE(advice_rule_test(14, r, 0x80));
}

// A failed run meeting none of rules 0-10 gets rule 11 once it is due; its
// next failure count then moves 10 to 20 failures on.
TEST(AdviceRules, RuleElevenEndsTheSearchOnceDueAndMovesTenToTwentyAhead) {
  SaveOptions o{};
  o.failure_count = 7;
  AdviceRuleState late{};
  // The rule is due once failure_count reaches next_failure. 7 is one short of 8, so the search
  // passes over rule 11 at first.
  late.next_failure = 8;
  advice_state_set(&o, 11, late);
  const AdviceRun run = plain_run();
  EXPECT_EQ(advice_pick(&o, run), 12) << "rule 11 not yet due: the next rule that holds";
  o.failure_count = 8;
  EXPECT_EQ(advice_pick(&o, run), 11);
  // The pick itself counts the show; no separate call records it here.
  EXPECT_EQ(advice_state_get(o, 11).shown, 1u);
  // The new value is 10 + r % 11 + failure_count, where r is the random word scrambled by a
  // multiply and an add. For the word 0, r is 1013904223, whose remainder by 11 is 2, giving 10 +
  // 2 + 8 = 20. Each call starts from failure_count and not from the last result, so six calls in
  // a row stay within 18 to 28.
  for (u32 random : {0u, 1u, 0x7FFFFFFFu, 0xDEADBEEFu, 12345u, 0xFFFFFFFFu}) {
    advice_rule_rearm(11, &o, random);
    const u32 next = advice_state_get(o, 11).next_failure;
    EXPECT_GE(next, 18u);
    EXPECT_LE(next, 28u);
  }
  EXPECT_EQ(advice_pick(&o, run), 12) << "rule 11 waits again";
}

TEST(AdviceRules, TheRearmFollowsTheGlobalGeneratorThroughOneStep) {
  // advice_record_shown takes no options argument and works on the global ones, so they are kept
  // here and put back below.
  const SaveOptions saved = g_save.live_options;
  g_save.live_options = SaveOptions{};
  g_save.live_options.failure_count = 30;
  g_save.live_options.retry_count = 5;
  g_frame.random = RandState{0x12345678u, 0x9ABCDEF0u, 0x0F1E2D3Cu};
  // The copy has to be taken before the call: stepping it once predicts the word that the call
  // will draw from the global generator.
  RandState copy = g_frame.random;
  const u32 r = rand_next_u32(&copy) * 1664525u + 1013904223u;
  advice_record_shown(10);  // rule 10 re-arms 4 to 8 failures on
  const AdviceRuleState st = advice_state_get(g_save.live_options, 10);
  // The remainder is 0 to 4, so the rule comes due again between 34 and 38 failures.
  EXPECT_EQ(st.next_failure, 4u + r % 5u + 30u);
  EXPECT_EQ(st.tip_cool_retry, 2u + 5u) << "a cool-down of 0 becomes w6 + retries";
  EXPECT_EQ(g_frame.random.s1, copy.s1) << "one global value taken";
  g_save.live_options = saved;

  SaveOptions p{};
  p.failure_count = 30;
  AdviceRuleState cooling{};
  // A cool-down other than 0 must survive the re-arm; only 0 is replaced.
  cooling.tip_cool_retry = 99;
  advice_state_set(&p, 10, cooling);
  // With the word 0 the remainder of 1013904223 by 5 is 3, so the next failure is 4 + 3 + 30 = 37.
  advice_rule_rearm(10, &p, 0);
  EXPECT_EQ(advice_state_get(p, 10).tip_cool_retry, 99u) << "a set cool-down stays";
  EXPECT_EQ(advice_state_get(p, 10).next_failure, 4u + 1013904223u % 5u + 30u);
  // Words from a save wrap rather than trap.
  p.failure_count = 0xFFFFFFFEu;
  // 10 + 2 added to 0xFFFFFFFE passes the top of 32 bits and comes out as 10. The arithmetic must
  // stay unsigned for this to be defined.
  advice_rule_rearm(11, &p, 0);
  EXPECT_EQ(advice_state_get(p, 11).next_failure, 10u + 1013904223u % 11u - 2u);
}

TEST(ChartTips, OptionBitTenClearOffersNoTipAndNoNotice) {
  SaveOptions o{};
  AdviceRuleState st{};
  // Fifty shows and a chart with its features set leave the option bit as the one thing that can
  // hold a tip back.
  st.shown = 50;
  for (u32 i = 0; i < kAdviceRules; ++i) advice_state_set(&o, i, st);
  const TipChart chart{3, 3, 3, 3, 3, 3, 4, 0};
  // The refused call comes first because a successful pick writes a new threshold and cool-down,
  // which could refuse the next call for another reason.
  EXPECT_EQ(tip_pick(&o, 0x152C & ~kOptionAdvice, chart, 0, 2), -1);
  EXPECT_EQ(tip_pick(&o, 0x152C, chart, 0, 2), 0);
  AdviceRun run = plain_run();
  run.rewind_available = 1;
  EXPECT_EQ(tip_retry_notice(static_cast<u16>(0x152C & ~kOptionAdvice), 0, run), -1);
  EXPECT_EQ(tip_retry_notice(0x152C, 0, run), 383);
}

// Row 6 (always true by its chart feature) after four shows, then again
// only when 20 retries have passed.
TEST(ChartTips, RowSixAfterFourShowsAndTwentyRetries) {
  SaveOptions o{};
  const TipChart none{};
  AdviceRuleState st{};
  st.shown = 3;
  // The stored threshold is still 0 here, so the refusal at three shows comes from a fixed minimum
  // of four.
  advice_state_set(&o, 6, st);
  o.retry_count = 40;
  EXPECT_EQ(tip_pick(&o, 0x152C, none, 0, 2), -1) << "three shows";
  st.shown = 4;
  advice_state_set(&o, 6, st);
  EXPECT_EQ(tip_pick(&o, 0x152C, none, 0, 2), 6);
  // The pick sets both limits for the next time: 4 shows + 10 = 14, and 40 retries + 20 = 60.
  EXPECT_EQ(advice_state_get(o, 6).tip_threshold, 14u);
  EXPECT_EQ(advice_state_get(o, 6).tip_cool_retry, 60u);
  // The state is read back before shown changes, so that the threshold and cool-down just written
  // are kept.
  st = advice_state_get(o, 6);
  st.shown = 14;
  advice_state_set(&o, 6, st);
  // 14 shows meet the threshold, so only the cool-down, one retry short of 60, refuses the tip.
  // That refusal moves the threshold to 14 + 1 = 15, which is why shown goes up to 15 before the
  // next try.
  o.retry_count = 59;
  EXPECT_EQ(tip_pick(&o, 0x152C, none, 0, 2), -1) << "19 retries";
  EXPECT_EQ(advice_state_get(o, 6).tip_threshold, 15u) << "still cooling: threshold shown + 1";
  st = advice_state_get(o, 6);
  st.shown = 15;
  advice_state_set(&o, 6, st);
  o.retry_count = 60;
  EXPECT_EQ(tip_pick(&o, 0x152C, none, 0, 2), 6);
  // The campaign progress and the difficulty limit a row.
  AdviceRuleState zero{};
  // Four shows meet the minimum, so the answers below turn only on the runs of row 2, the progress
  // and the difficulty.
  zero.shown = 4;
  advice_state_set(&o, 0, zero);
  TipChart runs{};
  runs.row2_runs = 1;
  EXPECT_TRUE(tip_rule_test(0, o, runs, 2, 3));
  EXPECT_FALSE(tip_rule_test(0, o, runs, 3, 3)) << "progress above 2";
  EXPECT_FALSE(tip_rule_test(0, o, runs, 2, 4)) << "difficulty above 3";
  EXPECT_FALSE(tip_rule_test(0, o, none, 2, 3)) << "no runs of row 2";
  EXPECT_FALSE(tip_rule_test(1, o, runs, 0, 0)) << "rule 1 is never a tip";
}

TEST(ChartTips, TheRetryNoticeRows) {
  struct Case {
    u8 tutorial;
    u8 guitar;
    i32 row;
  };
  // Without a tutorial the row is 3 higher, and with a guitar device 189 higher: 380 + 3 + 189 =
  // 572.
  for (const Case c : {Case{1, 0, 380}, Case{0, 0, 383}, Case{1, 1, 569}, Case{0, 1, 572}}) {
    AdviceRun run = plain_run();
    run.rewind_available = 1;
    run.tutorial = c.tutorial;
    run.guitar_device = c.guitar;
    EXPECT_EQ(tip_retry_notice(0x152C, 0, run), c.row);
  }
  AdviceRun run = plain_run();
  run.rewind_available = 1;
  // Bit 0x10 of the second argument marks this notice as already shown; the same run with mask 0
  // gets its row.
  EXPECT_EQ(tip_retry_notice(0x152C, 0x10, run), -1) << "already shown";
  run.challenge = 1;
  EXPECT_EQ(tip_retry_notice(0x152C, 0, run), -1) << "a challenge not held";
  run.challenge_held = 1;
  EXPECT_EQ(tip_retry_notice(0x152C, 0, run), 383);
  run.rewind_available = 0;
  EXPECT_EQ(tip_retry_notice(0x152C, 0, run), -1) << "no rewind";
}

// The advice, the tips and the hints (rules 3-5 share their rows) show
// texts of their own: none of their rows is a label the results, level
// select or challenge panels write as a token.
TEST(AdviceRules, EveryRuleShowsATextOfItsOwnNotAPanelLabel) {
  const char* const labels[] = {"Stat_Catch",  "Stat_Dodge", "Stat_BadShot",      "Stat_MaxStreak", "Stat_CorrectPercent",
                                "Stat_FuelUsed", "Stat_Score", "LowScore",         "NewLowScore",    "BestMedal",
                                "CurrentDifficulty", "Level", "Rating",           "Challenge",      "Stat_Timing"};
  for (u32 i = 0; i < kAdviceRules; ++i) {
    for (const i32 row : {kAdviceRuleTable[i].text_row, kAdviceRuleTable[i].guitar_text_row}) {
      // A negative row means the rule has no text in that column.
      if (row < 0) continue;
      // This has to be an ASSERT: the row indexes the hash table below, and a failed EXPECT would
      // go on to read past its end.
      ASSERT_LT(row, static_cast<i32>(kStringBuiltinRows));
      for (const char* label : labels) {
        EXPECT_NE(kStringBuiltinHashes[row], core_name_hash_cstr(label)) << "rule " << i << " shows the label " << label;
      }
    }
  }
}

TEST(ChartTips, TheScanCountsRowLanesAndRowEightWords) {
  // Lanes bits 0-4, row bits 5-8 of the first event field.
  const auto word = [](u32 row, u32 lanes) { return row << 5 | lanes; };
  // Row 3 has lanes 0x5 and 0x1, which is 2 + 1 = 3 lanes, and row 7 has 0x3, which is 2. Row 8 is
  // counted by words, so its two events give 2 whatever lanes they use.
  const u32 words[] = {word(3, 0x5), word(3, 0x1), word(7, 0x3), word(8, 0x1), word(8, 0x4), word(2, 0x1), 0};
  const PlayChart chart{words, 7, 4, 0};
  // A value other than 0 beforehand shows that the scan clears the flags.
  g_tip_chart.run_flags = 7;
  tip_chart_scan(&chart);
  EXPECT_EQ(g_tip_chart.row3_lanes, 3u);
  EXPECT_EQ(g_tip_chart.row7_lanes, 2u);
  EXPECT_EQ(g_tip_chart.row8_words, 2u);
  EXPECT_EQ(g_tip_chart.row2_runs, 1u);
  EXPECT_EQ(g_tip_chart.run_flags, 0u);
}

// ---- Attract play ------------------------------------------------------------------------------

struct AttractScript {
  // Tests set the position directly, in the units of an entry's start and length, so a whole entry
  // can be crossed in a few frames.
  f32 position = 0.0f;
  bool idle = true;
  bool accept = true;
  bool read_done = false;
  bool stopped = false;
  std::vector<std::string> calls;
};
// The host functions capture nothing and reach the running test's script through this pointer. It
// must be set before any of them is called.
AttractScript* g_as = nullptr;

AttractHostOps attract_script_ops() {
  AttractHostOps o{};
  o.song_position = [] { return g_as->position; };
  // Each level is its own group, so a logged group number can be compared with a level number.
  o.level_group = [](u32 level) { return static_cast<i32>(level); };
  o.group_idle = [](i32) { return g_as->idle; };
  o.group_request = [](i32 g) {
    // The request is logged before it is answered, so a refused one appears in the calls as well.
    g_as->calls.push_back("request " + std::to_string(g));
    return g_as->accept;
  };
  o.group_read_done = [](i32) { return g_as->read_done; };
  o.stream_stop = [] { g_as->calls.push_back("stop"); };
  o.stream_stopped = [] { return g_as->stopped; };
  o.group_abandon = [] { g_as->calls.push_back("abandon"); };
  o.fade_overlay = [](f32 a) { g_as->calls.push_back("overlay " + std::to_string(a)); };
  return o;
}

class Attract : public ::testing::Test {
 protected:
  void SetUp() override {
    g_as = &script_;
    saved_state_ = g_save.load_state;
    // The playlist's length depends on the load state, so it is pinned to a finished load and
    // restored afterwards.
    g_save.load_state = kSaveLoadDone;
    g_save.live.campaign[0] = 0;
    g_frame.frame_time = 1.0f / 60.0f;
    // A fixed seed gives the same playlists on each run.
    g_frame.random = RandState{0x1234567u, 0x89ABCDEu, 0xF0F0F0Fu};
    attract_reset();
    g_attract_host = attract_script_ops();
    std::memset(&g_input_snapshot.keys_current, 0, sizeof(g_input_snapshot.keys_current));
  }
  void TearDown() override {
    // The host table is emptied before g_as is cleared, because its functions dereference that
    // pointer.
    g_attract_host = AttractHostOps{};
    attract_reset();
    g_save.load_state = saved_state_;
    g_save.live.campaign[0] = 0;
    std::memset(&g_input_snapshot.keys_current, 0, sizeof(g_input_snapshot.keys_current));
    g_as = nullptr;
  }
  const AttractEntry& start() {
    u32 level = 0;
    u32 difficulty = 0;
    attract_start(&level, &difficulty);
    EXPECT_EQ(difficulty, 5u);
    // The entry is negative while nothing plays, so the cast relies on attract_start having just
    // chosen one.
    return kAttractEntryTable[static_cast<u32>(g_attract.entry)];
  }
  AttractScript script_;
  u8 saved_state_ = 0;
};

TEST_F(Attract, ThePlaylistFollowsTheCampaignProgress) {
  struct Case {
    const char* name;
    i8 progress;
    u8 load_state;
    u32 length;
  };
  // The length is progress + 1, held between 5 and 10: 8 gives 9, 2 gives the minimum of 5, and 10
  // and 120 both stop at 10. While the save is still loading the progress is not used and the
  // minimum applies.
  const Case cases[] = {{"progress 8", 8, kSaveLoadDone, 9},
                        {"progress 2", 2, kSaveLoadDone, 5},
                        {"the save loads", 8, kSaveLoadInFlight, 5},
                        {"progress 10 gives only the ten entries", 10, kSaveLoadDone, 10},
                        {"progress 120 from a save", 120, kSaveLoadDone, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_save.live.campaign[0] = c.progress;
    g_save.load_state = c.load_state;
    attract_reshuffle();
    EXPECT_EQ(g_attract.length, c.length);
    std::vector<u32> seen(kAttractEntries, 0);
    // Counting each entry shows that the playlist is a permutation of the first entries: each
    // below the length exactly once, the rest not at all.
    for (u32 i = 0; i < c.length; ++i) ++seen[g_attract.playlist[i]];
    for (u32 i = 0; i < kAttractEntries; ++i) EXPECT_EQ(seen[i], i < c.length ? 1u : 0u) << i;
  }
}

TEST_F(Attract, NoEntryPlaysTwiceInARowOverAThousandReshuffles) {
  i32 previous = -1;
  u32 repeats = 0;
  const u32 first = g_attract.reshuffles;
  u32 starts = 0;
  // The loop counts reshuffles and not starts, because within one permutation no entry can repeat;
  // the risk lies where one list ends and the next begins.
  while (g_attract.reshuffles - first < 1000) {
    // Progress changes now and then: the list's length with it.
    g_save.live.campaign[0] = static_cast<i8>((starts / 37) % 12);
    start();
    ++starts;
    if (g_attract.entry == previous) ++repeats;
    previous = g_attract.entry;
  }
  EXPECT_EQ(repeats, 0u);
}

TEST_F(Attract, TheFadeTheIntroAndTheAnswersOverAScriptedStreaming) {
  const AttractEntry& e = start();
  const f32 s = e.start;
  const f32 l = e.length;
  script_.position = s;
  EXPECT_EQ(attract_frame(), 0);
  EXPECT_TRUE(attract_intro_active());
  script_.position = s + 4.0f;
  EXPECT_EQ(attract_frame(), 0);
  // The fade in takes 8 units, so 4 units after the start it stands at 4 / 8 = 0.5, and the volume
  // follows it.
  EXPECT_FLOAT_EQ(g_attract.fade, 0.5f);
  EXPECT_FLOAT_EQ(attract_volume_factor(), 0.5f);
  script_.position = s + 20.0f;
  attract_frame();
  EXPECT_TRUE(attract_intro_active()) << "faded in, within 24 steps";
  script_.position = s + 24.5f;
  attract_frame();
  EXPECT_FALSE(attract_intro_active());
  // Before the half nothing is requested; past it, once.
  script_.position = s + 100.0f;
  EXPECT_EQ(attract_frame(), 0);
  EXPECT_TRUE(script_.calls.empty());
  script_.position = s + l - 2.0f;
  EXPECT_EQ(attract_frame(), 0);
  // The fade out mirrors the fade in: 2 units before the end leave 2 / 8 = 0.25.
  EXPECT_FLOAT_EQ(g_attract.fade, 0.25f);
  // While an entry plays, position already points at the one to follow, which is the level to read
  // ahead.
  const u32 next_level = kAttractEntryTable[g_attract.playlist[g_attract.position]].level;
  EXPECT_EQ(script_.calls, std::vector<std::string>{"request " + std::to_string(next_level)});
  EXPECT_TRUE(attract_group_requested(static_cast<i32>(next_level)));
  // Past the end and faded out: 2 only once the read is complete.
  script_.position = s + l + 1.5f;
  EXPECT_EQ(attract_frame(), 0);
  EXPECT_EQ(g_attract.fade, 0.0f);
  // The entry has ended and faded out, yet the frame answers 0 until the read completes. Changing
  // this flag alone turns the answer to 2.
  script_.read_done = true;
  EXPECT_EQ(attract_frame(), 2);
  EXPECT_EQ(script_.calls.size(), 1u);

  // The next entry; a key past its half: stop, then undo once stopped.
  script_.calls.clear();
  script_.read_done = false;
  const AttractEntry& n = start();
  EXPECT_EQ(n.level, next_level);
  // This lies past the entry's half, so the next frame makes the request that the key will then
  // have to undo.
  script_.position = n.start + 200.0f;
  EXPECT_EQ(attract_frame(), 0);
  // The first frame with the key asks the stream to stop, and the following ones wait. Only after
  // stream_stopped answers true is the group abandoned and 1 returned, so the calls read request,
  // stop, abandon.
  g_input_snapshot.keys_current.keys[0] = 1;
  EXPECT_EQ(attract_frame(), 0);
  EXPECT_EQ(attract_frame(), 0) << "the read has not stopped yet";
  script_.stopped = true;
  EXPECT_EQ(attract_frame(), 1);
  EXPECT_EQ(script_.calls.size(), 3u);
  EXPECT_EQ(script_.calls[1], "stop");
  EXPECT_EQ(script_.calls[2], "abandon");
  EXPECT_FALSE(attract_intro_active()) << "no entry plays";
  EXPECT_EQ(attract_volume_factor(), 1.0f);
}

TEST_F(Attract, ARefusedRequestLeavesNothingToWaitForOrUndo) {
  script_.accept = false;
  const AttractEntry& e = start();
  // One frame crosses both the half and the end. The request is refused, so nothing is pending and
  // 2 comes at once, although read_done is still false.
  script_.position = e.start + e.length + 2.0f;
  EXPECT_EQ(attract_frame(), 2);
  EXPECT_FALSE(attract_group_requested(kAttractEntryTable[g_attract.playlist[g_attract.position]].level));
  start();
  script_.position = g_attract.entry >= 0 ? kAttractEntryTable[static_cast<u32>(g_attract.entry)].start + 200.0f : 0;
  attract_frame();
  g_input_snapshot.keys_current.keys[0] = 1;
  // With no request accepted, the key is answered on the same frame, even though the script never
  // reports the stream as stopped.
  EXPECT_EQ(attract_frame(), 1);
  EXPECT_EQ(std::count(script_.calls.begin(), script_.calls.end(), "stop"), 0);
}

}  // namespace

// ---- The managers on the virtual clock ---------------------------------------------------------

namespace {

using namespace mgrtest;

class AttractManagers : public ManagersTest {
 protected:
  void SetUp() override {
    ManagersTest::SetUp();
    g_as = &script_a_;
    saved_state_ = g_save.load_state;
    g_save.load_state = kSaveLoadDone;
    g_save.live.campaign[0] = 0;
    g_frame.frame_time = 1.0f / 60.0f;
    attract_reset();
    AttractHostOps o = attract_script_ops();
    o.level_group = nullptr;  // no level streaming
    // Song play seeks to each entry's start: the script's position counts
    // from the entry playing.
    o.song_position = [] {
      // The entry is negative until attract play begins, and must not index the table then.
      return g_attract.entry >= 0 ? kAttractEntryTable[static_cast<u32>(g_attract.entry)].start + g_as->position
                                  : g_as->position;
    };
    g_attract_host = o;
    std::memset(&g_input_snapshot.keys_current, 0, sizeof(g_input_snapshot.keys_current));
    // A message left over from another test would count as open and hold the idle timer at 0.
    for (u32 l = 0; l < kMessageLayers; ++l) {
      for (u32 s = 0; s < kMessageSlots; ++s) *message_slot(l, s) = MessageSlot{};
      g_message_boxes[l].shown_slot = -1;
    }
  }
  void TearDown() override {
    // The base fixture is taken down while the script and the host table are still in place; g_as
    // goes last.
    ManagersTest::TearDown();
    g_attract_host = AttractHostOps{};
    attract_reset();
    g_save.load_state = saved_state_;
    std::memset(&g_input_snapshot.keys_current, 0, sizeof(g_input_snapshot.keys_current));
    for (u32 l = 0; l < kMessageLayers; ++l) {
      for (u32 s = 0; s < kMessageSlots; ++s) *message_slot(l, s) = MessageSlot{};
    }
    g_as = nullptr;
  }
  AttractScript script_a_;
  u8 saved_state_ = 0;
};

TEST_F(AttractManagers, TheIdleTimerRestartsWhenAMessageOpensOnTheMainMenu) {
  frame();
  for (u32 i = 0; i < 30; ++i) frame();
  EXPECT_NEAR(g_attract.idle, 31.0 / 60.0, 1e-4) << "every frame on the main menu counts";
  hud_message_notice(1, 0, MessageRequest{420, 0, 0, 0}, "x", 1);
  frame();
  EXPECT_EQ(g_attract.idle, 0.0);
  *message_slot(1, 0) = MessageSlot{};
  // One frame without a message lets the timer count again, so the 0 checked below is the key's
  // doing.
  frame();
  g_input_snapshot.keys_current.keys[1] = 4;
  frame();
  EXPECT_EQ(g_attract.idle, 0.0) << "a key held";
}

// A minute untouched on the main menu starts an entry; its end starts the
// next in place; a key stops it and the main menu returns.
TEST_F(AttractManagers, AMinuteIdleThenTwoEntriesThenAKeyBackToTheMainMenu) {
  // These counters are global and may not start at 0, so the test compares differences.
  const u32 stops = g_attract.stops;
  const u32 nexts = g_attract.next_entries;
  frame();
  u32 frames = 1;
  // The bound ends the loop if the timer never fires; the check on 3600 then reports it.
  while (g_attract.entry < 0 && frames < 4000) {
    frame();
    ++frames;
  }
  EXPECT_EQ(frames, 3600u) << "60 s of 1/60 s frames";
  EXPECT_EQ(g_front_end->stack.depth, 0) << "attract clears the menus";
  // The entry is copied by value so that it can be compared after g_attract.entry has moved on to
  // the second.
  const AttractEntry first = kAttractEntryTable[static_cast<u32>(g_attract.entry)];
  EXPECT_EQ(count("select 3 " + std::to_string(first.level) + " 5 255"), 1u);
  for (u32 i = 0; i < 3; ++i) frame();
  ASSERT_EQ(screen_managers_top(), kManagerSongPlay);
  script_a_.position = 4.0f;
  frame();
  EXPECT_FLOAT_EQ(g_attract.fade, 0.5f);
  // Answer 2: past the end, faded out; the next entry in place, from its
  // start.
  script_a_.position = first.length + 2.0f;
  // With no level streaming there is no read to wait for, so passing the end is answered on this
  // very frame.
  frame();
  EXPECT_EQ(g_song_play->continue_attract, 1);
  // The position counts from whichever entry is playing. Left past the first one's length, it
  // could end the second as soon as it began.
  script_a_.position = 0.0f;
  frame();
  frame();
  ASSERT_EQ(screen_managers_top(), kManagerSongPlay);
  const AttractEntry second = kAttractEntryTable[static_cast<u32>(g_attract.entry)];
  EXPECT_NE(second.level, first.level);
  EXPECT_EQ(count("select 3 " + std::to_string(second.level) + " 5 255"), 1u);
  EXPECT_EQ(count("load"), 2u);
  EXPECT_EQ(sp_top(), kScreenPlaying);
  // A key: answer 1, the run ends and the front end reopens the main menu.
  script_a_.position = 40.0f;
  g_input_snapshot.keys_current.keys[0] = 1;
  frame();
  // The key is let go before the main menu returns, since a held key would keep the idle time at 0
  // and hide whether it restarted.
  std::memset(&g_input_snapshot.keys_current, 0, sizeof(g_input_snapshot.keys_current));
  for (u32 i = 0; i < 3; ++i) frame();
  EXPECT_EQ(screen_managers_top(), kManagerFrontEnd);
  EXPECT_EQ(screen_stack_top(&g_front_end->stack), kScreenMainMenu);
  EXPECT_EQ(g_screen_counts.attract_runs, 2u);
  EXPECT_EQ(g_attract.stops - stops, 1u);
  EXPECT_EQ(g_attract.next_entries - nexts, 1u);
  EXPECT_LE(g_attract.idle, 2.0 / 60.0) << "the idle time starts again on the main menu";
}

}  // namespace
