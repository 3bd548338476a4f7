// The chart fit against the ship's start: the ship waits in the middle lane
// before the song's first step, so an opening demand further from it than
// the ship can travel by that step is a miss like any other, and the fit
// takes it away. The arm and object levels' opening fire is written where
// the ship reaches it, in the chart and its mirror.
#include <gtest/gtest.h>

#include "game/content/chart_word.h"
#include "game/ship/lane_plan.h"
#include "tools/content/charts.h"
#include "tools/content/content.h"

namespace content {
namespace {

uint32_t plan_fit_test_fire(uint32_t lane) {
  ChartWordFields f{};
  f.type_kind = 1;
  f.type_lane = static_cast<u8>(lane);
  return chart_word_pack(f);
}

uint32_t plan_fit_test_distance(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

TEST(ContentPlanFit, AnOpeningDemandOutOfTheShipsReachFromTheMiddleIsMissedAndTakenAway) {
  struct Case {
    const char* what;
    uint32_t difficulty;  // 4 lanes at 3 and 4 (middle lane 2), 5 at 5 (middle 2)
    uint32_t step, lane;
    int32_t missed_at;  // -1: none
    bool mirror;
  };
  const Case cases[] = {
      {"two lanes below the middle at step 0", 3, 0, 0, 0, false},
      {"one lane below the middle at step 0", 3, 0, 1, -1, false},
      {"the middle at step 0 (one lane in the mirror)", 3, 0, 2, -1, false},
      {"one lane above the middle at step 0: two in the mirror", 3, 0, 3, 0, true},
      {"two lanes, one lane change into the song", 3, 4, 0, -1, false},
      {"two lanes, one step short of it", 3, 3, 0, 3, false},
      {"two lanes at step 0 where a change takes one step", 4, 0, 0, 0, false},
      {"two lanes at step 2 where a change takes one step", 4, 2, 0, -1, false},
      {"two lanes above the middle of five at step 0", 5, 0, 4, 0, false},
  };
  for (const Case& k : cases) {
    Chart c;
    c.id = {6, k.difficulty, false};
    c.lanes = lane_count(k.difficulty);
    c.mode = 2;
    c.words.assign(96, 0);
    c.words[k.step] = plan_fit_test_fire(k.lane);
    // A later fire in the opening one's lane keeps the rest of the plan
    // quiet.
    c.words[40] = plan_fit_test_fire(k.lane);
    const PlanMiss miss = plan_first_miss(c);
    EXPECT_EQ(miss.step, k.missed_at) << k.what;
    if (k.missed_at < 0) continue;
    EXPECT_EQ(miss.mirror, k.mirror) << k.what;
    EXPECT_FALSE(miss.gave_up) << k.what;
    EXPECT_GT(fit_to_solver(&c), 0u) << k.what;
    EXPECT_EQ(plan_first_miss(c).step, -1) << k.what;
    EXPECT_EQ(chart_word_type_kind(c.words[k.step]), 0u) << k.what << ": the opening fire goes";
    EXPECT_EQ(chart_word_type_kind(c.words[40]), 1u) << k.what << ": the later one stays";
  }
}

// The arm level's and the object level's charts open with a typed step
// before their first row event; at every difficulty, in the chart and its
// mirror, its lane lies within the ship's reach of the middle.
TEST(ContentPlanFit, TheOpeningTypedStepOfTheArmAndObjectLevelsIsWithinReach) {
  for (const uint32_t level : {6u, 9u}) {
    const Score score = score_write(level_song(level));
    for (uint32_t d = 0; d < kDifficultyCount; ++d) {
      const Chart c = chart_write(score, {}, ChartId{level, d, false});
      uint32_t t = 0;
      while (t < c.words.size() && chart_word_type_kind(c.words[t]) == 0) ++t;
      ASSERT_LT(t, 64u) << "level " << level << " difficulty " << d;
      const uint32_t lane = chart_word_type_lane(c.words[t]);
      const uint32_t middle = c.lanes / 2;
      const uint32_t reach = plan_start_reach(c, t);
      EXPECT_LE(plan_fit_test_distance(lane, middle), reach) << "level " << level << " difficulty " << d;
      EXPECT_LE(plan_fit_test_distance(c.lanes - 1 - lane, middle), reach)
          << "level " << level << " difficulty " << d << ", mirrored";
    }
  }
}

// The object level's charts are planned against the chart objects its
// begin places: a sweep from lane 0 to lane 4 crosses lane 2 as a fire
// there demands it. The words alone block only the sweep's first lane, so
// only the objects show the miss; the fit takes the sweep's rows away (all
// three: a row-6 step alone is no sweep) and keeps the fire.
TEST(ContentPlanFit, TheObjectLevelsSweepsAreFittedAgainstThePlacedObjects) {
  Chart c;
  c.id = {9, 5, false};
  c.lanes = lane_count(5);
  c.mode = 3;
  c.words.assign(120, 0);
  c.words[0] = chart_word_of(0, 0, 0, 0, 2, 6);
  c.words[40] = chart_word_of(0, 6, 0, 0, 0, 0);
  c.words[41] = chart_word_of(0, 6, 0, 0, 0, 0);
  c.words[42] = chart_word_of(4, 6, 0, 0, 0, 0);
  c.words[47] = chart_word_of(0, 0, 0, 0, 2, 1);
  c.words[90] = chart_word_of(0, 0, 0, 0, 2, 1);
  const PlayChart words{c.words.data(), static_cast<u32>(c.words.size()), c.lanes, 1};
  LanePlanReport bare{};
  lane_plan_check(&words, 5, 3, &bare);
  EXPECT_EQ(bare.unmet + bare.give_ups, 0u) << "the words alone leave lane 2 free";
  const PlanMiss miss = plan_first_miss(c);
  EXPECT_EQ(miss.step, 47);
  EXPECT_FALSE(miss.mirror);
  EXPECT_FALSE(miss.no_room);
  EXPECT_GT(fit_to_solver(&c), 0u);
  EXPECT_EQ(plan_first_miss(c).step, -1);
  EXPECT_EQ(chart_word_type_kind(c.words[47]), 1u) << "the fire stays";
  for (const uint32_t t : {40u, 41u, 42u}) EXPECT_EQ(chart_word_row(c.words[t], 0), 0u) << t;
}

}  // namespace
}  // namespace content
