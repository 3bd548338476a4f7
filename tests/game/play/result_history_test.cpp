// The result history the post-run advice reads: the ring of the last ten
// results of the level played, their recent level and slope, and the
// runs that add to it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "game/play/advice_host.h"
#include "game/play/play_frame.h"
#include "game/play/result_history.h"
#include "game/screens/advice.h"
#include "tests/game/play/song_play_fixture.h"

namespace {

using zvtest::SongPlayTest;

ResultHistory with(const std::vector<f32>& levels) {
  ResultHistory h{};
  for (const f32 v : levels) result_history_add(&h, v);
  return h;
}

TEST(ResultHistory, SummaryOfTheResultsHeld) {
  struct Case {
    const char* name;
    std::vector<f32> levels;
    u32 count;
    f32 recent;
    f32 slope;
  };
  const Case cases[] = {
      {"none", {}, 0, 0.0f, 0.0f},
      {"one", {0.5f}, 1, 0.5f, 0.0f},
      {"two rising", {0.2f, 0.4f}, 2, 0.3f, 0.2f},
      {"steady", {0.6f, 0.6f, 0.6f, 0.6f}, 4, 0.6f, 0.0f},
      {"rising by 0.1", {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f}, 10, 0.8f, 0.1f},
      // The eleventh and twelfth push the two oldest out.
      {"falling past ten", {5.0f, 5.0f, 1.0f, 0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.2f, 0.1f}, 10, 0.2f,
       -0.1f},
      // Out of range clamps into 0-1.
      {"clamped", {-3.0f, 7.0f}, 2, 0.5f, 1.0f},
  };
  for (const Case& c : cases) {
    const ResultSummary s = result_history_summary(with(c.levels));
    EXPECT_EQ(s.count, c.count) << c.name;
    EXPECT_NEAR(s.recent_level, c.recent, 1e-5f) << c.name;
    EXPECT_NEAR(s.slope, c.slope, 1e-5f) << c.name;
  }
}

TEST(ResultHistory, ANonNumberIsRefusedAndAnotherLevelBeginsAfresh) {
  ResultHistory h = with({0.1f, 0.2f});
  EXPECT_FALSE(result_history_add(&h, std::numeric_limits<f32>::quiet_NaN()));
  EXPECT_FALSE(result_history_add(&h, std::numeric_limits<f32>::infinity()));
  EXPECT_EQ(h.count, 2u);
  EXPECT_EQ(h.refused, 2u);
  // The same level and difficulty keep it; another clears it.
  result_history_select(&h, 0, 0);
  EXPECT_EQ(h.count, 2u);
  result_history_select(&h, 0, 1);
  EXPECT_EQ(h.count, 0u);
  EXPECT_EQ(h.restarts, 1u);
  EXPECT_EQ(h.recorded, 2u);
}

class ResultHistoryRun : public SongPlayTest {
 protected:
  void SetUp() override {
    SongPlayTest::SetUp();
    song(4.0f);
    saved_host_ = g_advice_host;
    game_advice_attract_install();
  }
  void TearDown() override {
    g_advice_host = saved_host_;
    SongPlayTest::TearDown();
  }
  // Frames of the whole step until the run ends (at most n).
  i32 run_until_end(u32 n) {
    for (u32 i = 0; i < n && g_play.outcome == 0; ++i) {
      play_frame_update();
      frame();
      ++g_frame.frame_counter;
    }
    return g_play.outcome;
  }
  AdviceHostOps saved_host_{};
};

// A failed run adds how far it came, once, however long the failure lasts;
// the advice then reads the history with it, and ten rising results make
// the rising-trend rule hold.
TEST_F(ResultHistoryRun, AFailedRunAddsItsResultAndTheAdviceReadsIt) {
  load(0);
  for (u32 i = 0; i < 9; ++i) result_history_add(&g_result_history, 0.05f + 0.1f * static_cast<f32>(i));
  // The chart counted as 32 steps, about the 4 s song's length; on until
  // nine tenths of it, then the ship is lost.
  g_play.chart.step_count = 32;
  const f32 steps = 32.0f;
  for (u32 i = 0; i < 400 && g_play.clock.position < 0.9f * steps; ++i) {
    play_frame_update();
    frame();
    ++g_frame.frame_counter;
  }
  ASSERT_EQ(g_play.outcome, 0) << g_play.clock.position << " of " << steps;
  const f32 position = g_play.clock.position;
  player()->score.health = 0;
  ASSERT_EQ(run_until_end(1), 1);
  EXPECT_EQ(g_result_history.count, 10u);
  EXPECT_NEAR(g_result_history.levels[9], position / steps, 0.05f);
  // Further frames of the failure add nothing.
  for (u32 i = 0; i < 5; ++i) {
    play_frame_update();
    frame();
  }
  EXPECT_EQ(g_result_history.recorded, 10u);
  AdviceRun run{};
  ASSERT_NE(g_advice_host.run, nullptr);
  g_advice_host.run(&run);
  EXPECT_EQ(run.history_count, 10u);
  EXPECT_EQ(run.history_count, player()->history.count);
  EXPECT_FLOAT_EQ(run.history_slope, result_history_summary(g_result_history).slope);
  // Rising through 0.85 by 0.1 a run, then 0.9: the rising-trend rule.
  EXPECT_GE(run.history_level, 0.75f);
  EXPECT_GT(run.history_slope, 0.075f);
  EXPECT_TRUE(advice_rule_test(7, run, 0));
  EXPECT_FALSE(advice_rule_test(8, run, 0));
}

// A completed run adds 1; attract play adds nothing; another level starts
// its own history, and the next run's record begins with what is held.
TEST_F(ResultHistoryRun, TheRunsThatAddAndTheLevelsThatKeepTheirOwn) {
  load(0);
  ASSERT_EQ(run_until_end(400), 2);
  ASSERT_EQ(g_result_history.count, 1u);
  EXPECT_FLOAT_EQ(g_result_history.levels[0], 1.0f);
  EXPECT_EQ(player()->history.count, 1u);
  // The same level again: its record starts with the one result.
  load(0);
  EXPECT_EQ(player()->history.count, 1u);
  EXPECT_FLOAT_EQ(player()->history.recent_level, 1.0f);
  // Attract play: nothing added, nothing cleared.
  load(kPlayKindNone, 3, 1);
  ASSERT_EQ(run_until_end(400), 2);
  EXPECT_EQ(g_result_history.count, 1u);
  EXPECT_EQ(g_result_history.recorded, 1u);
  // Another difficulty begins afresh.
  load(0, 0, 1);
  EXPECT_EQ(g_result_history.count, 0u);
  EXPECT_EQ(player()->history.count, 0u);
}

}  // namespace
