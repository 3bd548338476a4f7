// The challenges: the definition table's counts and telling rows, the
// classes' operations on a scripted run, the descriptions, the ratings and
// the end of a challenge run (progress nibbles, totals, board uploads).
#include "game/progress/challenges.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/core/arena.h"
#include "engine/ui/level/string_table.h"
#include "engine/text/text.h"
#include "game/progress/boards.h"
#include "game/progress/progress_services.h"
#include "game/progress/save_image.h"
#include "tests/support/numbered.h"
#include "tests/support/text_tables_scope.h"
#include "tools/database/adb_strings.h"

namespace {

// The run the rules read: set by each test.
ChallengeRunView g_chal_test_view{};
bool g_chal_test_run = true;
f32 g_chal_test_speed = 0.0f;
u32 g_chal_test_reaches = 0;
u32 g_chal_test_reach_cell = 0;
u64 g_chal_test_reach_bits = 0;
// The save image the run ends write (no heap: this program counts its
// heap calls elsewhere).
SaveImage g_chal_test_save{};

const ChallengeHostOps kChalTestHost = {
    [](ChallengeRunView* out) {
      *out = g_chal_test_view;
      return g_chal_test_run;
    },
    [](f32 factor) { g_chal_test_speed = factor; },
    [](char* buffer, u32 capacity, i32 value) {
      // Grouped like the panels' formatter.
      std::string s = std::to_string(value);
      for (i32 i = static_cast<i32>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<size_t>(i), 1, ',');
      return static_cast<u32>(std::snprintf(buffer, capacity, "%s", s.c_str()));
    },
    [](u32 cell, SaveImage*) {
      ++g_chal_test_reaches;
      g_chal_test_reach_cell = cell;
      return g_chal_test_reach_bits;
    },
};

// Our texts of the rows the challenges write ("R<row>" where the text does
// not matter, the argument rows as shipped).
std::vector<adbw::StringRowTexts> chal_test_rows() {
  std::vector<adbw::StringRowTexts> rows(kStringBuiltinRows);
  for (u32 r = 0; r < kStringBuiltinRows; ++r) {
    rows[r].hash = kStringBuiltinHashes[r];
    if (r >= 242 && r <= 270) rows[r].text[0] = zvtest::numbered("R", r);
  }
  rows[242].text[0] = "Play at %d%% speed.";
  rows[243].text[0] = "Finish with %s points or fewer left.";
  rows[244].text[0] = "Finish with at least %s points.";
  rows[245].text[0] = "Finish with at least %s points at %d%% speed.";
  rows[260].text[0] = "Only %d rewind charges.";
  rows[262].text[0] = "Reach a multiplier of %d.";
  rows[270].text[0] = "%s points to go";
  return rows;
}

class ChallengeTest : public testing::Test {
 protected:
  void SetUp() override {
    mark_ = mem_up_mark(&g_arena);
    text_.take();
    resource_ = adbw::string_resource(chal_test_rows(), 1);
    const StringResource r{resource_.data(), static_cast<u32>(resource_.size()), 0};
    ASSERT_TRUE(text_strings_build_from(&r, 1, 0));
    g_chal_test_view = ChallengeRunView{};
    g_chal_test_run = true;
    g_chal_test_speed = 0.0f;
    g_chal_test_reaches = 0;
    g_chal_test_reach_bits = 0;
    chal_install_host(&kChalTestHost);
    ASSERT_TRUE(chal_create_all());
  }
  void TearDown() override {
    chal_install_host(nullptr);
    chal_instances_forget();
    g_string_table = StringTable{};
    text_.put_back();
    mem_up_restore(&g_arena, mark_);
  }
  static std::string describe(u32 index) {
    Challenge* c = chal_instance(index);
    char text[512];
    const u32 n = c->ops->describe(c, text, sizeof(text));
    EXPECT_EQ(n, std::strlen(text));
    return text;
  }
  static std::string lines(u64 modifiers) {
    char text[512] = {};
    *chal_requirement_lines(modifiers, text, text + sizeof(text) - 1) = '\0';
    return text;
  }
  u8* mark_ = nullptr;
  TextTablesScope text_;
  adbw::Bytes resource_;
};

const ChallengeClass* const kChalTestClasses[9] = {&kClassPlain,      &kClassSpeed,      &kClassScoreAtLeast,
                                                   &kClassScoreAtMost, &kClassThreeClear, &kClassEightClear,
                                                   &kClassTwelveClear, &kClassMultiplier, &kClassSpecial};
u32 chal_test_class(const ChallengeRule& r) {
  for (u32 i = 0; i < 9; ++i) {
    if (r.klass == kChalTestClasses[i]) return i + 1;
  }
  return 0;
}

}  // namespace

// ---- The definition table ----------------------------------------------------------------------

TEST(ChallengeTable, CountsOfClassesRatingsTargetsAssistSpeedsTitlesAndLevels) {
  u32 classes[10] = {};
  u32 acc_a = 0, acc_b = 0, early = 0, late = 0, rewinds = 0, ratio = 0, statistic = 0;
  u32 targets[16] = {};
  std::set<i32> titles;
  u32 levels = 0, difficulties = 0;
  u32 nibble9 = 0;
  std::set<i32> speeds;
  for (u32 i = 0; i < kChallengeCount; ++i) {
    SCOPED_TRACE(i);
    const ChallengeRule& r = kChallengeRules[i];
    const u32 k = chal_test_class(r);
    ASSERT_NE(k, 0u);
    ++classes[k];
    const ChallengeRateFn f = r.rating->rate;
    acc_a += f == chal_rate_accuracy_a;
    acc_b += f == chal_rate_accuracy_b;
    early += f == chal_rate_early_finish;
    late += f == chal_rate_late_finish;
    rewinds += f == chal_rate_rewinds;
    ratio += f == chal_rate_score_ratio;
    statistic += f == chal_rate_statistic;
    if (k == 4 || k == 8) {
      EXPECT_EQ(f, chal_rate_early_finish);
    }
    if (k == 3) {
      EXPECT_EQ(f, chal_rate_score_ratio);
    }
    if (r.rating->target != kChallengeNoTarget) ++targets[r.rating->target];
    titles.insert(r.title_row);
    levels |= 1u << r.level;
    difficulties |= 1u << r.difficulty;
    EXPECT_LT(r.level, 10);
    EXPECT_LT(r.difficulty, 6);
    // Assist: 1.0 on every class-4 row, else 0.5 or 0.0.
    if (k == 4) {
      EXPECT_EQ(r.assist, 1.0f);
      EXPECT_EQ(r.modifiers, 0u);
    } else {
      EXPECT_TRUE(r.assist == 0.5f || r.assist == 0.0f);
    }
    if (k == 7) {
      EXPECT_EQ(chal_nibble(r.modifiers, 1), 1u);
      EXPECT_EQ(chal_nibble(r.modifiers, 2), 1u);
    }
    nibble9 += chal_nibble(r.modifiers, 9) == 1;
    if (k == 2 || k == 9) {
      const f32 n = std::log2(r.parameter.factor) * 12.0f;
      EXPECT_NEAR(n, std::round(n), 1e-4f);
      speeds.insert(static_cast<i32>(std::lround(n)));
    }
  }
  EXPECT_EQ(std::vector<u32>(classes + 1, classes + 10), (std::vector<u32>{65, 20, 5, 7, 7, 7, 9, 9, 1}));
  EXPECT_EQ(acc_a, 86u);
  EXPECT_EQ(acc_b, 14u);
  EXPECT_EQ(early, 16u);
  EXPECT_EQ(late, 1u);
  EXPECT_EQ(rewinds, 5u);
  EXPECT_EQ(ratio, 5u);
  EXPECT_EQ(statistic, 3u);
  EXPECT_EQ(targets[9], 7u);
  EXPECT_EQ(targets[8], 2u);
  EXPECT_EQ(targets[12], 2u);
  EXPECT_EQ(targets[10], 1u);
  EXPECT_EQ(targets[7], 1u);
  u32 with_target = 0;
  for (u32 t : targets) with_target += t;
  EXPECT_EQ(with_target, 13u);
  u32 zero_assist_3 = 0, zero_assist_2 = 0;
  for (const ChallengeRule& r : kChallengeRules) {
    zero_assist_3 += chal_test_class(r) == 3 && r.assist == 0.0f;
    zero_assist_2 += chal_test_class(r) == 2 && r.assist == 0.0f;
  }
  EXPECT_EQ(zero_assist_3, 4u);
  EXPECT_EQ(zero_assist_2, 1u);
  EXPECT_GT(nibble9, kChallengeCount / 2);
  EXPECT_EQ(speeds, (std::set<i32>{3, 6, -3, -5}));
  EXPECT_EQ(titles.size(), kChallengeCount);
  EXPECT_EQ(*titles.begin(), 110);
  EXPECT_EQ(*titles.rbegin(), 239);
  EXPECT_EQ(levels, 0x3FFu);
  EXPECT_EQ(difficulties, 0x3Fu);
}

TEST(ChallengeTable, TellingRowsAreExact) {
  struct Row {
    u32 index;
    u32 klass;
    u64 modifiers;
    i32 title;
    u8 level, difficulty;
    f32 assist;
    ChallengeRateFn rate;
    u32 parameter;
    u8 target;
    i32 value;
    f32 factor;
  };
  const Row rows[] = {
      {0, 1, chal_modifiers(0, 0x110), 110, 0, 0, 0.5f, chal_rate_accuracy_a, 0, 255, 0, 0.0f},
      {11, 2, chal_modifiers(0, 0x10), 121, 1, 1, 0.5f, chal_rate_accuracy_a, 0, 8, 0, 1.1892071f},
      {33, 3, chal_modifiers(0, 0x10), 143, 3, 2, 0.5f, chal_rate_score_ratio, 2760500, 255, 2040000, 0.0f},
      {32, 4, 0, 142, 2, 2, 1.0f, chal_rate_early_finish, std::bit_cast<u32>(74.72727f), 255, 2200000, 0.0f},
      {30, 5, chal_modifiers(0x1000000, 0x10), 140, 0, 1, 0.5f, chal_rate_accuracy_a, 0, 255, 0, 0.0f},
      {36, 6, chal_modifiers(0, 0x10), 147, 6, 1, 0.5f, chal_rate_accuracy_a, 0, 255, 0, 0.0f},
      {4, 7, chal_modifiers(0x112, 0x10), 115, 4, 0, 0.5f, chal_rate_rewinds, 0, 255, 0, 0.0f},
      {3, 8, chal_modifiers(0x20, 0x10), 113, 3, 0, 0.5f, chal_rate_early_finish, std::bit_cast<u32>(55.853825f), 9, 4,
       0.0f},
      {107, 9, chal_modifiers(0, 0x10), 217, 9, 0, 0.5f, chal_rate_late_finish, std::bit_cast<u32>(165.0f), 255, 1250000,
       1.4142135f},
  };
  for (const Row& w : rows) {
    SCOPED_TRACE(w.index);
    const ChallengeRule& r = kChallengeRules[w.index];
    EXPECT_EQ(chal_test_class(r), w.klass);
    EXPECT_EQ(r.modifiers, w.modifiers);
    EXPECT_EQ(r.title_row, w.title);
    EXPECT_EQ(r.level, w.level);
    EXPECT_EQ(r.difficulty, w.difficulty);
    EXPECT_EQ(r.assist, w.assist);
    EXPECT_EQ(r.rating->rate, w.rate);
    EXPECT_EQ(r.rating->parameter, w.parameter);
    EXPECT_EQ(r.rating->target, w.target);
    EXPECT_EQ(r.parameter.value, w.value);
    EXPECT_EQ(r.parameter.factor, w.factor);
  }
}

// ---- Classes on a scripted run ---------------------------------------------------------------

TEST_F(ChallengeTest, ChecksFollowTheScoreStateFrameByFrame) {
  // Each frame changes the view; the code check gives for that frame.
  struct Frame {
    i32 score;
    u32 statistic;  // set to 1 on this frame (0: none)
    u8 multiplier;
    i32 code;
  };
  struct Case {
    u32 index;
    std::vector<Frame> frames;
    bool passed;
    bool held;
  };
  const Case cases[] = {
      // Class 1: unchanged whatever happens.
      {0, {{100, 0, 1, 0}, {50, 9, 8, 0}}, true, true},
      // Class 3 at least 2,040,000: fails from the frame the score drops below.
      {33, {{2800000, 0, 1, 0}, {2040000, 0, 1, 0}, {2039999, 0, 1, 1}}, true, false},
      // Class 4 (scores fall from par): ends once at or below 2,200,000.
      {32, {{3114300, 0, 1, 0}, {2200001, 0, 1, 0}, {2200000, 0, 1, 3}}, true, true},
      // Class 5: statistic 5 ends it; 4 does not.
      {30, {{0, 4, 1, 0}, {0, 5, 1, 1}}, true, true},
      // Class 6: statistic 10 does not, 23 does.
      {36, {{0, 10, 1, 0}, {0, 23, 1, 1}}, true, true},
      // Class 7: odd statistics do not count, 24 does.
      {4, {{0, 3, 1, 0}, {0, 24, 1, 1}}, true, true},
      // Class 8: the multiplier reaching 4 ends the run.
      {3, {{0, 0, 3, 0}, {0, 0, 4, 3}}, true, true},
      // Class 9: 4 once the score reaches 1,250,000.
      {107, {{1249999, 0, 1, 0}, {1250000, 0, 1, 4}}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    Challenge* ch = chal_instance(c.index);
    g_chal_test_view = ChallengeRunView{};
    u32 f = 0;
    for (const Frame& fr : c.frames) {
      SCOPED_TRACE(f++);
      g_chal_test_view.score = fr.score;
      if (fr.statistic != 0) g_chal_test_view.statistics[fr.statistic] = 1;
      g_chal_test_view.multiplier = fr.multiplier;
      EXPECT_EQ(ch->ops->check(ch, 0), fr.code);
      EXPECT_EQ(ch->ops->check(ch, 2), fr.code != 0 ? fr.code : 2);
    }
    EXPECT_EQ(ch->ops->passed(ch), c.passed);
    EXPECT_EQ(ch->ops->held(ch), c.held);
    EXPECT_EQ(ch->ops->special(ch), c.index == 107);
  }
  // Class 4 at the end above its parameter, class 8 short of its byte.
  g_chal_test_view.score = 2200001;
  EXPECT_FALSE(chal_instance(32)->ops->passed(chal_instance(32)));
  g_chal_test_view.multiplier = 3;
  EXPECT_FALSE(chal_instance(3)->ops->passed(chal_instance(3)));
  g_chal_test_view.score = 1249999;
  EXPECT_FALSE(chal_instance(107)->ops->passed(chal_instance(107)));
}

TEST_F(ChallengeTest, StatusAndStartOperations) {
  char text[128];
  // Class 3: the score status while below, none once reached.
  Challenge* at_least = chal_instance(33);
  g_chal_test_view.score = 100;
  ChallengeStatus s = at_least->ops->status(at_least, text, sizeof(text));
  EXPECT_TRUE(s.has_text);
  EXPECT_STREQ(text, "2,040,000 points to go");
  g_chal_test_view.score = 2040000;
  EXPECT_FALSE(at_least->ops->status(at_least, text, sizeof(text)).has_text);
  // Class 7: row 249 (253 with nibble 6), no number.
  Challenge* clean = chal_instance(4);
  s = clean->ops->status(clean, text, sizeof(text));
  EXPECT_TRUE(s.has_text);
  EXPECT_STREQ(text, "R249");
  EXPECT_EQ(s.number, 0u);
  // The common status: row 253 with nibble 6, and the top byte.
  Challenge* three = chal_instance(30);
  s = three->ops->status(three, text, sizeof(text));
  EXPECT_TRUE(s.has_text);
  EXPECT_STREQ(text, "R253");
  EXPECT_FALSE(chal_instance(0)->ops->status(chal_instance(0), text, sizeof(text)).has_text);
  // Speed classes set the run's factor when the run starts.
  chal_instance(11)->ops->on_start(chal_instance(11));
  EXPECT_EQ(g_chal_test_speed, 1.1892071f);
  chal_instance(107)->ops->on_start(chal_instance(107));
  EXPECT_EQ(g_chal_test_speed, 1.4142135f);
  g_chal_test_speed = 0.0f;
  chal_instance(0)->ops->on_start(chal_instance(0));
  EXPECT_EQ(g_chal_test_speed, 0.0f);
}

// ---- Texts ------------------------------------------------------------------------------------

TEST_F(ChallengeTest, DescriptionsOfTheTellingRows) {
  EXPECT_EQ(describe(0), "R265\n");                                  // nibble 10
  EXPECT_EQ(describe(11), "Play at 120% speed.\n");                  // 1.1892071 x 20 = 24, x 5
  EXPECT_EQ(describe(33), "Finish with at least 2,040,000 points.\n");
  EXPECT_EQ(describe(32), "Finish with 2,200,000 points or fewer left.\n");
  EXPECT_EQ(describe(30), "R251\n");                                 // nibble 6 cleared from the lines
  EXPECT_EQ(describe(36), "R252\n");
  EXPECT_EQ(describe(4), "R247\nR254\n");                            // nibble 0 = 2; nibbles 1, 2 cleared
  EXPECT_EQ(describe(3), "Reach a multiplier of 4.\n");             // nibble 1 = 2: no line
  EXPECT_EQ(describe(107), "Finish with at least 1,250,000 points at 140% speed.\n");
  // The one fixed set is described by row 259 alone.
  char text[64];
  EXPECT_TRUE(chal_fixed_text(chal_modifiers(0, 0x10), text, sizeof(text)));
  EXPECT_STREQ(text, "R259");
  EXPECT_FALSE(chal_fixed_text(chal_modifiers(0, 0x110), text, sizeof(text)));
  EXPECT_EQ(chal_row_text(259, text, sizeof(text)), 4u);
  EXPECT_STREQ(text, "R259");
}

// The pause and failure menus' rule queries read the running challenge:
// its rewind setting, the special class's short pause, its description.
TEST_F(ChallengeTest, RuleQueriesReadTheRunningChallenge) {
  struct Case {
    i32 index;  // -1: a run with no challenge
    bool rewind;
    bool short_pause;
    bool text;
  };
  const Case cases[] = {
      {-1, true, false, false},  // no rule: rewinding allowed, nothing to describe
      {0, true, false, true},    // rewind setting 0
      {2, false, false, true},   // rewind setting 1: no rewinding
      {4, true, false, true},    // rewind setting 2: free rewinding
      {107, true, true, true},   // the special class
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    const Challenge* ch = c.index >= 0 ? chal_instance(static_cast<u32>(c.index)) : nullptr;
    chal_rule_select(ch);
    g_chal_rule_counts = ChallengeRuleCounts{};
    EXPECT_EQ(chal_rule_allows_rewind(), c.rewind);
    EXPECT_EQ(chal_special_short_pause(), c.short_pause);
    char text[512];
    const u32 n = chal_rule_text(text, sizeof(text));
    EXPECT_EQ(n, std::strlen(text));
    EXPECT_EQ(n > 0, c.text);
    if (ch != nullptr) {
      EXPECT_EQ(std::string(text), describe(static_cast<u32>(c.index)));
    }
    EXPECT_EQ(g_chal_rule_counts.answered, ch != nullptr ? 3u : 0u);
    EXPECT_EQ(g_chal_rule_counts.rewind_refused, c.rewind ? 0u : 1u);
    EXPECT_EQ(g_chal_rule_counts.short_pauses, c.short_pause ? 1u : 0u);
    EXPECT_EQ(g_chal_rule_counts.texts, c.text ? 1u : 0u);
  }
  // A short buffer is cut and terminated.
  chal_rule_select(chal_instance(107));
  char small[8];
  EXPECT_EQ(chal_rule_text(small, sizeof(small)), 7u);
  EXPECT_EQ(std::strlen(small), 7u);
  chal_rule_select(nullptr);
  g_chal_rule_counts = ChallengeRuleCounts{};
}

TEST_F(ChallengeTest, RequirementLinesInTheirOrder) {
  // Every listed nibble set: the twelve lines in order.
  u64 all = 0;
  const u32 values[14] = {1, 3, 2, 1, 0, 1, 1, 1, 1, 0, 1, 1, 1, 3};
  for (u32 n = 0; n < 14; ++n) all |= static_cast<u64>(values[n]) << (4 * n);
  EXPECT_EQ(lines(all), "R258\nR265\nR261\nR256\nR257\nR266\nOnly 3 rewind charges.\nR264\nR246\nR255\nR268\nR267\n");
  struct Case {
    u32 nibble;
    u32 value;
    const char* text;
  };
  const Case cases[] = {
      {1, 1, "R263\n"}, {1, 2, ""}, {1, 3, "R264\n"}, {2, 1, ""},       {2, 3, "R255\n"}, {2, 4, "R254\n"},
      {2, 15, ""},      {0, 1, "R255\n"}, {0, 2, "R254\n"}, {0, 3, ""}, {4, 1, ""},       {9, 1, ""},
      {14, 7, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nibble * 100 + c.value);
    EXPECT_EQ(lines(static_cast<u64>(c.value) << (4 * c.nibble)), c.text);
  }
  // A short buffer is cut and stays terminated.
  char small[8];
  char* end = chal_requirement_lines(all, small, small + sizeof(small) - 1);
  *end = '\0';
  EXPECT_LE(std::strlen(small), 7u);
}

// ---- Ratings -----------------------------------------------------------------------------------

TEST(ChallengeRatings, AccuracyRewindsFinishAndScoreRatio) {
  // Accuracy A: by ratio, then by rewinds at a perfect ratio.
  EXPECT_EQ(chal_accuracy_a(0.5f, 0), 1u);
  EXPECT_EQ(chal_accuracy_a(0.8f, 0), 2u);
  EXPECT_EQ(chal_accuracy_a(0.99f, 0), 8u);
  EXPECT_EQ(chal_accuracy_a(1.0f, 6), 9u);
  EXPECT_EQ(chal_accuracy_a(1.0f, 5), 10u);
  EXPECT_EQ(chal_accuracy_a(1.0f, 3), 10u);
  EXPECT_EQ(chal_accuracy_a(1.0f, 2), 11u);
  EXPECT_EQ(chal_accuracy_a(1.0f, 1), 11u);
  EXPECT_EQ(chal_accuracy_a(1.0f, 0), 12u);
  // Accuracy B.
  EXPECT_EQ(chal_accuracy_b(0.79f), 1u);
  EXPECT_EQ(chal_accuracy_b(0.80f), 2u);
  EXPECT_EQ(chal_accuracy_b(0.97f), 10u);
  EXPECT_EQ(chal_accuracy_b(1.0f), 12u);
  // Rewinds: 12 - r up to 10, then 1.
  EXPECT_EQ(chal_rewinds_rating(0), 12u);
  EXPECT_EQ(chal_rewinds_rating(4), 8u);
  EXPECT_EQ(chal_rewinds_rating(10), 2u);
  EXPECT_EQ(chal_rewinds_rating(11), 1u);
  EXPECT_EQ(chal_rewinds_rating(200), 1u);
  // A 12-second song, x = 0.5: thresholds 1.0, 2.0, ..., 11.0.
  EXPECT_EQ(chal_finish_rating(0.5f, 12.0f, 0.9f), 12u);
  EXPECT_EQ(chal_finish_rating(0.5f, 12.0f, 1.5f), 11u);
  EXPECT_EQ(chal_finish_rating(0.5f, 12.0f, 5.5f), 7u);
  EXPECT_EQ(chal_finish_rating(0.5f, 12.0f, 11.5f), 1u);
  EXPECT_EQ(chal_finish_rating(0.5f, 12.0f, 100.0f), 1u);
  // A song no longer than x + 0.5: the thresholds do not grow; 1 at worst.
  EXPECT_EQ(chal_finish_rating(20.0f, 10.0f, 30.0f), 1u);
  EXPECT_EQ(chal_finish_rating(20.0f, 20.5f, 30.0f), 1u);
  EXPECT_EQ(chal_finish_rating(20.0f, 10.0f, 5.0f), 12u);
  // Score ratio: s = (P - Q) / 11 truncated toward zero.
  EXPECT_EQ(chal_score_ratio(1000, 1000, 890), 12u);  // s = 10
  EXPECT_EQ(chal_score_ratio(999, 1000, 890), 11u);
  EXPECT_EQ(chal_score_ratio(990, 1000, 890), 11u);
  EXPECT_EQ(chal_score_ratio(989, 1000, 890), 10u);
  EXPECT_EQ(chal_score_ratio(0, 1000, 890), 1u);
  EXPECT_EQ(chal_score_ratio(990, 1000, 889), 11u);  // 111 / 11 = 10, not 10.09
  // 120 / 11 = 10 (not 10.9): thresholds 1000, 990, ..., 960 are above 958.
  EXPECT_EQ(chal_score_ratio(958, 1000, 880), 7u);
  // -10 / 11 = 0 toward zero: every threshold stays at 10, down to 1.
  EXPECT_EQ(chal_score_ratio(-5, 10, 20), 1u);
}

// ---- The end of a run ------------------------------------------------------------------------

TEST_F(ChallengeTest, FinishRaisesOneNibbleAndSubmitsTheTotals) {
  ASSERT_TRUE(board_init_in(&g_arena));
  SaveImage* save = &g_chal_test_save;
  *save = SaveImage{};
  Challenge* c = chal_instance(0);  // accuracy A, no target
  g_chal_test_view.good_ratio = 1.0f;
  g_chal_test_view.rewinds_used = 3;  // rating 10
  g_chal_test_reach_bits = 0x5;
  ChallengeResult r{};
  // A rating equal to the stored nibble keeps the byte.
  save->challenge_progress[0] = 0x0A;
  chal_finish_run(c, save, &r);
  EXPECT_EQ(r.passed, 1);
  EXPECT_EQ(r.rating, 10);
  EXPECT_EQ(r.target_reached, 0);
  EXPECT_EQ(save->challenge_progress[0], 0x0A);
  EXPECT_EQ(g_chal_test_reach_cell, 1u);  // cell number = index + 1
  EXPECT_EQ(g_chal_record.new_bits, 0x5u);
  // A higher rating on a guitar replaces the high nibble only.
  save->challenge_progress[0] = 0x3A;
  g_chal_test_view.guitar = 1;
  chal_finish_run(c, save, &r);
  EXPECT_EQ(save->challenge_progress[0], 0xAA);
  g_chal_test_view.rewinds_used = 0;  // 12
  g_chal_test_view.guitar = 0;
  chal_finish_run(c, save, &r);
  EXPECT_EQ(save->challenge_progress[0], 0xAC);
  // Totals: 0xAC and the others below: overall 12, shooter 12, rhythm 10.
  const ChallengeTotals t = chal_totals(save);
  EXPECT_EQ(t.overall, 12u);
  EXPECT_EQ(t.shooter, 12u);
  EXPECT_EQ(t.rhythm, 10u);
  // The uploads: the overall total to board 183, the shooter total to 184.
  bool overall = false, style = false;
  for (u32 i = 0; i < g_boards.queue.count; ++i) {
    const LeaderboardRequest& q = g_boards.queue.requests[i];
    if (q.kind != kBoardRequestUpload) continue;
    overall |= q.board == board_index(0, kBoardChallenge) && q.first == 12;
    style |= q.board == board_index(1, kBoardChallenge) && q.first == 12;
  }
  EXPECT_TRUE(overall);
  EXPECT_TRUE(style);
  EXPECT_EQ(board_index(0, kBoardChallenge), 183u);
  EXPECT_EQ(board_index(1, kBoardChallenge), 184u);
  // A run that does not pass changes nothing and walks nowhere.
  const u32 walks = g_chal_test_reaches;
  g_chal_test_view.score = 2200001;
  chal_finish_run(chal_instance(32), save, &r);
  EXPECT_EQ(r.passed, 0);
  EXPECT_EQ(r.rating, 0);
  EXPECT_EQ(save->challenge_progress[32], 0);
  EXPECT_EQ(g_chal_test_reaches, walks);
  // The target: challenge 3 (target 9, x = 55.85 s) ending at 10 s of 200.
  g_chal_test_view.multiplier = 4;
  g_chal_test_view.song_length = 200.0f;
  g_chal_test_view.end_time = 10.0f;
  chal_finish_run(chal_instance(3), save, &r);
  EXPECT_EQ(r.rating, 12);
  EXPECT_EQ(r.target_reached, 1);
}

TEST(ChallengeTotals, SumsBothNibbles) {
  SaveImage* save = &g_chal_test_save;
  *save = SaveImage{};
  save->challenge_progress[5] = 0x21;
  save->challenge_progress[77] = 0x03;
  const ChallengeTotals t = chal_totals(save);
  EXPECT_EQ(t.overall, 5u);
  EXPECT_EQ(t.shooter, 4u);
  EXPECT_EQ(t.rhythm, 2u);
  // Sums go past 32 bits only in principle: 130 x 15 fits; the type is 64-bit.
  std::memset(save->challenge_progress, 0xFF, sizeof(save->challenge_progress));
  EXPECT_EQ(chal_totals(save).overall, 130u * 15u);
}
