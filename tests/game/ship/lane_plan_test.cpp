// The lane solver on small charts whose plans are worked by hand: the step
// blocks and their runs, single solves (dodges, edges, overlapping
// neighbours, retries), the key buckets, the plan builder's demands and
// give-up, a full arena and a deep chart; then every generated chart and
// its mirror planned without a give-up and with every demand met.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "engine/core/arena.h"
#include "game/content/chart_word.h"
#include "game/content/charts_generated.h"
#include "game/ship/lane_plan.h"
#include "game/ship/ship.h"
#include "tests/game/ship/chart_words.h"

namespace zvtest {
namespace {

// A chart built step by step.
struct PlanChart {
  std::vector<u32> words;
  PlayChart chart{};
  PlanChart(u32 steps, u32 lanes) : words(steps, 0u) { chart = PlayChart{words.data(), steps, lanes, 1}; }
  PlanChart& event(u32 step, u32 row, u32 bits, u32 field = 0) {
    words[step] |= (bits & 0x1Fu) << (field * 9) | (row & 0xFu) << (field * 9 + 5);
    return *this;
  }
  PlanChart& typed(u32 step, u32 kind, u32 lane) {
    words[step] |= (lane & 7u) << 18 | (kind & 7u) << 21;
    return *this;
  }
  LanePlanInput input(u32 difficulty = 0, u32 mode = 0) const { return LanePlanInput{&chart, difficulty, mode, nullptr, nullptr}; }
  std::vector<u8> plan(LanePlanReport* report, u32 difficulty = 0, u32 mode = 0) const {
    std::vector<u8> p(chart.step_count + kPlanTail, 77);
    u8* up = mem_up_mark(&g_arena);
    u8* down = mem_scratch_mark(&g_arena);
    lane_plan_build(p.data(), static_cast<u32>(p.size()), input(difficulty, mode), report);
    EXPECT_EQ(mem_up_mark(&g_arena), up);
    EXPECT_EQ(mem_scratch_mark(&g_arena), down);
    return p;
  }
};

SolveResult solve(const PlanChart& c, SolveKey k, u32 difficulty = 0) {
  SolveResult r;
  EXPECT_TRUE(lane_solve_once(c.input(difficulty), k, &r, nullptr));
  return r;
}

void expect_result(const SolveResult& r, i16 stay, i16 hold, u8 committed, u8 lane) {
  EXPECT_EQ(r.stay_until, stay);
  EXPECT_EQ(r.next_hold, hold);
  EXPECT_EQ(r.committed, committed);
  EXPECT_EQ(r.lane, lane);
}

TEST(LaneSolverBlocks, RunsMergeOnlyWhenTheyTouchAndClassesBlockTheirLanes) {
  PlanChart c(40, 5);
  c.event(2, 5, 1)           // class 2: lane 1, 2..6
      .event(7, 5, 1)        // starts at end + 1: the run reaches 11
      .event(20, 5, 1)       // a gap: the run keeps its end
      .event(3, 1, 0b10100)  // class 1: lanes 2 and 4, 3..7
      .event(9, 3, 0b00001)  // row 3 reads two steps ahead: step 7 blocks lane 0 to 13
      .event(10, 5, 7);      // a lane number past the lanes blocks nothing
  SolverContext ctx{};
  const LanePlanInput in = c.input();
  u8* up = mem_up_mark(&g_arena);
  ASSERT_TRUE(solver_context_init(&ctx, in, &g_arena));
  LaneRuns runs;
  for (u32 l = 0; l < kPlanLanes; ++l) runs.start[l] = runs.end[l] = -1;
  u32 masks[24] = {};
  for (i32 s = 0; s < 24; ++s) masks[s] = lane_step_blocks(s, &runs, &ctx, 2);
  EXPECT_EQ(masks[2], 0b00010u);
  EXPECT_EQ(masks[3], 0b10100u);
  EXPECT_EQ(masks[7], 0b00011u);
  EXPECT_EQ(masks[10], 0u);
  EXPECT_EQ(runs.start[1], 2);
  EXPECT_EQ(runs.end[1], 11);
  EXPECT_EQ(runs.start[2], 3);
  EXPECT_EQ(runs.end[2], 7);
  EXPECT_EQ(runs.start[0], 7);
  EXPECT_EQ(runs.end[0], 13);
  EXPECT_EQ(runs.start[3], -1);
  // Class 3 reads the origin lane's table only.
  ctx.origin_tables[1][5 * kPlanLanes + 3] = 2;
  for (u32 l = 0; l < kPlanLanes; ++l) runs.start[l] = runs.end[l] = -1;
  EXPECT_EQ(lane_step_blocks(5, &runs, &ctx, 0), 0u);
  EXPECT_EQ(lane_step_blocks(5, &runs, &ctx, 1), 0b01000u);
  EXPECT_EQ(runs.end[3], 7);
  mem_up_restore(&g_arena, up);
}

TEST(LaneSolverKeys, BucketsFollowTheSignExtendedFields) {
  EXPECT_EQ(solve_key_bucket(SolveKey{1, 2, 3, 4, 1, 2, 0}), 262u);
  EXPECT_EQ(solve_key_bucket(SolveKey{-1, 0, 0, 0, 0, 0, 0}), 2047u);
  EXPECT_EQ(retry_key_bucket(RetryKey{1, 2, 3, 4, 1, 2}), 7u);
  EXPECT_EQ(retry_key_bucket(RetryKey{256, 0, 0, 0, 0, 0}), 1u);
}

TEST(LaneSolverDodge, SideOrderByMask) {
  struct Case {
    u32 lane, lanes, mask;
    bool left, right;
    DodgeOrder order;
  };
  const Case cases[] = {
      {2, 5, 0b00100, true, false, kDodgeLeft},
      {2, 5, 0b00100, false, true, kDodgeRight},
      {2, 5, 0b00100, false, false, kDodgeNone},
      {2, 5, 0b01100, true, true, kDodgeLeftRight},   // the right neighbour blocked
      {2, 5, 0b00100, true, true, kDodgeRightLeft},   // neither neighbour blocked
      {2, 5, 0b00110, true, true, kDodgeRightLeft},   // the left one blocked
      {2, 5, 0b01110, true, true, kDodgeLeftRight},   // both: lane 0 is open
      {2, 5, 0b01111, true, true, kDodgeRightLeft},   // both: lane 4 open, lane 0 not
      {2, 5, 0b11111, true, true, kDodgeRightLeft},   // nothing open out to the edge
      {1, 4, 0b0111, true, true, kDodgeRightLeft},    // no lane two to the left
      {2, 4, 0b1110, true, true, kDodgeLeftRight},    // no lane two to the right
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "lane " << k.lane << " mask " << k.mask);
    EXPECT_EQ(lane_dodge_order(k.lane, k.lanes, k.mask, k.left, k.right), k.order);
  }
}

TEST(LaneSolverSolve, EdgesNeighboursDodgesAndRetries) {
  {  // Lane 0 next to a blocked lane 1 commits to the end of its run.
    PlanChart c(30, 3);
    c.event(4, 5, 1);
    expect_result(solve(c, {0, 0, 12, 1, 0, 0, 0}), 8, 8, 1, 0);
  }
  {  // Overlapping runs on both neighbours: stay to the earlier end.
    PlanChart c(30, 5);
    c.event(5, 5, 1).event(6, 5, 3);
    expect_result(solve(c, {0, 0, 12, 1, 2, 2, 2}), 9, 9, 1, 2);
  }
  {  // A block in the ship's lane: both sides free, the right tried first;
     // lane 2 is an edge beside the run, so the dodge commits there.
    PlanChart c(30, 3);
    c.event(6, 5, 1);
    expect_result(solve(c, {0, 0, 12, 1, 1, 1, 1}), 10, 10, 1, 2);
  }
  {  // Nothing in the way: the target with the hold kept.
    PlanChart c(30, 4);
    expect_result(solve(c, {0, 0, 12, 1, 1, 1, 1}), 12, 1, 0, 1);
    // A step towards the goal: the last lane's solve answers.
    expect_result(solve(c, {0, 0, 12, 1, 0, 3, 0}), 12, 10, 0, 3);
  }
  {  // The lane itself blocked inside the safety scan: no solution.
    PlanChart c(30, 3);
    c.event(3, 5, 1);
    expect_result(solve(c, {6, 6, 12, 9, 1, 1, 1}), -1, -1, 0, kPlanNoLane);
    // The retry: the goal's solve fails, and so does the step to no lane.
    SolveResult r;
    ASSERT_TRUE(lane_retry_once(c.input(), RetryKey{5, 6, 12, 9, 0, 1}, &r, nullptr));
    expect_result(r, -1, -1, 0, kPlanNoLane);
  }
  {  // A retry whose goal solves: the step from the lane lands on the same
     // lane, so the goal's result stands; committed outright when the hold
     // lies past the previous step's reach.
    PlanChart c(30, 3);
    SolveResult r;
    ASSERT_TRUE(lane_retry_once(c.input(), RetryKey{5, 6, 12, 9, 0, 1}, &r, nullptr));
    expect_result(r, 12, 9, 0, 1);
    ASSERT_TRUE(lane_retry_once(c.input(), RetryKey{0, 6, 12, 9, 0, 1}, &r, nullptr));
    expect_result(r, 12, 9, 1, 1);
  }
  {  // A lane or goal outside the lanes in use has no solution.
    PlanChart c(30, 3);
    expect_result(solve(c, {0, 0, 12, 1, 1, 255, 1}), -1, -1, 0, kPlanNoLane);
  }
}

TEST(LanePlanBuild, WithoutEventsEveryStepIsTheMiddleLane) {
  for (u32 lanes = 2; lanes <= 5; ++lanes) {
    PlanChart c(50, lanes);
    LanePlanReport rep;
    const std::vector<u8> p = c.plan(&rep);
    for (size_t i = 0; i < p.size(); ++i) ASSERT_EQ(p[i], lanes / 2) << "lanes " << lanes << " step " << i;
    EXPECT_EQ(rep.give_ups, 0u);
  }
}

TEST(LanePlanBuild, AllButOneMaskIsReachedAheadAndHeldForItsExtent) {
  for (const u32 difficulty : {0u, 4u}) {
    const u32 lookahead = kPlanLookahead[difficulty];
    PlanChart c(60, 5);
    c.event(30, 1, 0b11110);  // only lane 0 open
    c.typed(45, 1, 4);        // then a fire event on lane 4
    LanePlanReport rep;
    const std::vector<u8> p = c.plan(&rep, difficulty);
    for (u32 i = 30 - 2 * lookahead; i <= 34; ++i) EXPECT_EQ(p[i], 0) << "difficulty " << difficulty << " step " << i;
    EXPECT_EQ(p[45], 4);
    EXPECT_EQ(p.back(), 4);
    EXPECT_EQ(rep.demands, 3u);  // the mask, the fire event, the tail's last index
    EXPECT_EQ(rep.unmet, 0u);
    EXPECT_EQ(rep.first_unmet, -1);
    EXPECT_EQ(rep.give_ups, 0u);
  }
}

TEST(LanePlanBuild, TypedStepsBeatRingsAndModeThreeExtents) {
  {  // A beat-run step (kind 3) takes its lane at once; rings (kind 4) too.
    PlanChart c(40, 4);
    c.typed(10, 3, 0).typed(11, 3, 0).typed(20, 4, 3).typed(30, 1, 1);
    LanePlanReport rep;
    const std::vector<u8> p = c.plan(&rep);
    EXPECT_EQ(p[10], 0);
    EXPECT_EQ(p[11], 0);
    EXPECT_EQ(p[20], 3);
    EXPECT_EQ(p[30], 1);
    EXPECT_EQ(rep.unmet, 0u);
  }
  {  // A class-0 demand forces its lane for five steps in modes 0-2, four in mode 3.
    PlanChart c(50, 5);
    c.event(10, 4, 0).typed(30, 1, 4);
    LanePlanReport rep;
    EXPECT_EQ(c.plan(&rep, 0, 0)[14], 0);
    EXPECT_EQ(c.plan(&rep, 0, 3)[14], 4);
    EXPECT_EQ(rep.unmet, 0u);
  }
  {  // A class-2 lane outside the lanes in use is counted and blocks nothing.
    PlanChart c(30, 3);
    c.event(5, 5, 4);
    LanePlanReport rep;
    const std::vector<u8> p = c.plan(&rep);
    EXPECT_GT(rep.bad_lanes, 0u);
    EXPECT_EQ(p[5], 1);
  }
}

TEST(LanePlanBuild, AnImpossibleDemandGivesUpAndKeepsTheCurrentLane) {
  {  // Both lanes blocked where the ship starts: the retry and the stay fail.
    PlanChart c(40, 2);
    c.event(0, 1, 0b11).typed(2, 1, 0);
    LanePlanReport rep;
    const std::vector<u8> p = c.plan(&rep);
    EXPECT_EQ(rep.give_ups, 1u);
    EXPECT_EQ(rep.arena_full, 0u);
    EXPECT_EQ(rep.nodes_b, 1u);
    for (const u8 v : p) ASSERT_EQ(v, 1);
  }
  {  // A demand inside its lane's blocked run stays unmet: the ship waits a
     // step at a time beside it, and nothing gives up.
    PlanChart c(40, 2);
    c.event(2, 5, 0).event(6, 5, 0).event(10, 5, 0).typed(8, 1, 0);
    LanePlanReport rep;
    const std::vector<u8> p = c.plan(&rep);
    EXPECT_EQ(rep.give_ups, 0u);
    EXPECT_EQ(rep.unmet, 1u);
    EXPECT_EQ(p[8], 1);
    EXPECT_EQ(rep.first_unmet, 8);
    EXPECT_EQ(rep.first_unmet_lane, 0);
    EXPECT_EQ(rep.first_unmet_planned, 1);
  }
}

// Three lanes at a lookahead of 3: the ship meets a fire event in lane 0 at
// step 22 beside a blocked lane 1 (20-23); lane 2 is blocked over 30-34 and
// lane 1 again over 33-39, with a fire event in lane 2 at 38. Over 33-34
// only lane 0 is free, and from there lane 2 lies across lane 1's block:
// the event cannot be reached. The plan keeps lane 0 and counts the demand
// unmet rather than writing lane 2 at step 38 straight after lane 0. With
// lane 2 free, the direct move from lane 0 is planned early.
TEST(LanePlanBuild, AGoalTheStepsCannotReachInTimeStaysUnmetInsteadOfAJump) {
  for (const bool lane2_blocked : {true, false}) {
    SCOPED_TRACE(lane2_blocked ? "lane 2 blocked over 30-34" : "lane 2 free");
    PlanChart c(60, 3);
    for (u32 s = 20; s <= 23; ++s) c.event(s, 2, 0b010);
    for (u32 s = 33; s <= 39; ++s) c.event(s, 2, 0b010);
    if (lane2_blocked) c.event(30, 1, 0b100);
    c.typed(22, 1, 0).typed(38, 1, 2);
    LanePlanReport rep;
    const std::vector<u8> p = c.plan(&rep, 1);
    EXPECT_EQ(rep.give_ups, 0u);
    for (u32 i = 1; i < 60; ++i) {
      const int step = static_cast<int>(p[i]) - static_cast<int>(p[i - 1]);
      // A move of more than one lane is planned only where the steps have
      // time to take it, never into the event's own step.
      if (i >= 30) {
        ASSERT_LE(std::abs(step), 1) << "step " << i;
      }
      if (p[i] == 1) {
        ASSERT_FALSE(i >= 33 && i <= 39) << "step " << i << " is in lane 1's block";
      }
    }
    EXPECT_EQ(p[22], 0);
    if (lane2_blocked) {
      for (u32 i = 33; i <= 38; ++i) EXPECT_EQ(p[i], 0) << "step " << i;
      EXPECT_EQ(rep.unmet, 1u);
      EXPECT_EQ(rep.first_unmet, 38);
      EXPECT_EQ(rep.first_unmet_lane, 2);
      EXPECT_EQ(rep.first_unmet_planned, 0);
    } else {
      for (u32 i = 24; i <= 38; ++i) EXPECT_EQ(p[i], 2) << "step " << i;
      EXPECT_EQ(rep.unmet, 0u);
    }
  }
}

TEST(LanePlanBuild, AFullArenaEndsThePlanAndRestoresTheCursors) {
  MemoryArena small{};
  ASSERT_TRUE(mem_arena_create(&small, 2u << 20));
  // Leave room for the context and buckets of a long chart, but not its nodes.
  PlanChart c(4000, 5);
  for (u32 s = 0; s < 4000; s += 6) c.event(s, 5, (s / 6) % 5).typed(s + 3, 1, (s / 6 + 2) % 5);
  const size_t keep = 4000 * 5 * 5 + 4000 * 2 + 2048 * 8 + 64 * 8 + 4096;
  const size_t free_bytes = mem_arena_free_bytes(&small);
  ASSERT_GT(free_bytes, keep);
  mem_up_take(&small, free_bytes - keep, 16);
  u8* up = mem_up_mark(&small);
  u8* down = mem_scratch_mark(&small);
  std::vector<u8> p(4000 + kPlanTail, 77);
  LanePlanInput in = c.input();
  in.arena = &small;
  LanePlanReport rep;
  lane_plan_build(p.data(), static_cast<u32>(p.size()), in, &rep);
  EXPECT_EQ(rep.arena_full, 1u);
  EXPECT_EQ(rep.give_ups, 1u);
  EXPECT_EQ(mem_up_mark(&small), up);
  EXPECT_EQ(mem_scratch_mark(&small), down);
  for (const u8 v : p) ASSERT_LT(v, 5);
  mem_arena_release(&small);
}

TEST(LanePlanBuild, ALongApproachToABlockNestsDeepWithoutRecursion) {
  // Each dodge's chained solve scans on and dodges the same block again a
  // few steps later: one frame chain per lookahead of the gap.
  PlanChart c(3100, 5);
  c.event(3000, 5, 2).typed(3010, 1, 2);
  LanePlanReport rep;
  const std::vector<u8> p = c.plan(&rep);
  EXPECT_EQ(rep.give_ups, 0u);
  EXPECT_EQ(rep.unmet, 0u);
  EXPECT_GT(rep.peak_depth, 900u);
  EXPECT_NE(p[3000], 2);
  EXPECT_EQ(p[3010], 2);
}

// ---- Every generated chart ---------------------------------------------------------------

// Every generated chart and its mirror, at the chart's difficulty and its
// level's mode (levels 3, 6 and 9 hold modes 1-3), plans to its end with
// every demand met and every lane in use; the memo tables answer some
// sub-problems twice.
TEST(LanePlanBuild, EveryGeneratedChartAndItsMirrorIsPlannedWithEveryDemandMet) {
  u32 planned = 0;
  u32 hits = 0;
  for (u32 ci = 0; ci < kGeneratedChartCount; ++ci) {
    const GeneratedChart& gc = kGeneratedCharts[ci];
    const u32 mode = gc.level == 3 ? 1u : gc.level == 6 ? 2u : gc.level == 9 ? 3u : 0u;
    for (const bool mirror : {false, true}) {
      SCOPED_TRACE(testing::Message() << "level " << gc.level << " difficulty " << gc.difficulty << " alternate "
                                      << gc.alternate << (mirror ? " mirrored" : ""));
      std::vector<u32> words = test_chart_words(gc, mirror);
      const PlayChart chart{words.data(), gc.step_count, gc.lanes, 1};
      LanePlanReport rep;
      const u32 bad = lane_plan_check(&chart, gc.difficulty, mode, &rep);
      EXPECT_EQ(rep.give_ups, 0u) << "gave up at " << rep.give_up_index;
      EXPECT_EQ(rep.unmet, 0u) << "first unmet at " << rep.first_unmet;
      EXPECT_EQ(rep.arena_full, 0u);
      EXPECT_EQ(bad, 0u);
      EXPECT_GT(rep.demands, 0u);
      hits += rep.hits_a + rep.hits_b;
      ++planned;
    }
  }
  EXPECT_EQ(planned, 2 * kGeneratedChartCount);
  EXPECT_GT(hits, 0u);
}

}  // namespace
}  // namespace zvtest
