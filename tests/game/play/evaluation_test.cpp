// The accuracy of a run, the campaign totals over the save record's level
// cells and the timing statistics of the near misses.
#include "game/play/evaluation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "game/play/game_module.h"
#include "game/play/song_digest.h"

namespace {

TEST(Accuracy, GoodOverAllWithBadShotsAgainst) {
  struct Case {
    i32 good;     // statistic 0 (a hit)
    i32 missed;   // statistic 3
    i32 neutral;  // statistic 9 (a neutral failure)
    i32 bad;      // statistic 24
    f32 ratio;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0.0f}, {10, 0, 0, 0, 1.0f}, {9, 1, 0, 0, 0.9f},
      {8, 1, 1, 0, 0.8f}, {10, 0, 0, 2, 0.8f}, {1, 1, 0, 5, 0.0f},  // negative clamps to 0
      {0, 0, 0, 3, 0.0f},                                        // only bad shots: nothing judged
  };
  for (const Case& c : cases) {
    ScoreState s{};
    s.statistics[0] = c.good;
    s.statistics[3] = c.missed;
    s.statistics[9] = c.neutral;
    s.statistics[24] = c.bad;
    EXPECT_FLOAT_EQ(hud_stat_good_ratio(&s), c.ratio) << c.good << " " << c.missed << " " << c.bad;
  }
}

// The evaluation line: a finished song prints what the evaluation filled;
// a failed run (not evaluated) prints the player's accuracy, no medal and
// nothing unlocked, even where an earlier result is at hand.
TEST(EvaluationLine, WhatTheRunsEndFilled) {
  RunResult finished{};
  finished.valid = 1;
  finished.medal = 4;
  finished.new_record = 1;
  finished.unlocked_level = 3;
  finished.score.score = 1200;
  finished.score.statistics[0] = 9;
  finished.score.statistics[3] = 1;
  RunResult kept = finished;
  kept.unlocked_level = kNoUnlock;
  kept.new_record = 0;
  kept.new_medal = 1;
  struct Case {
    i32 outcome;
    const RunResult* result;
    const char* line;
  };
  const Case cases[] = {
      {2, &finished,
       "zorvane: evaluation: finished, score 1200, accuracy 90.0 %, medal 4, new record 1, new medal 0, "
       "first completion 0, unlocked level 3, history 0 (recent 0.00, slope 0.000), frame rates 0 (mean 0.0, lowest 0.0)"},
      {2, &kept,
       "zorvane: evaluation: finished, score 1200, accuracy 90.0 %, medal 4, new record 0, new medal 1, "
       "first completion 0, unlocked level none, history 0 (recent 0.00, slope 0.000), frame rates 0 (mean 0.0, lowest 0.0)"},
      {1, nullptr,
       "zorvane: evaluation: failed, score 0, accuracy 0.0 %, medal none, new record 0, new medal 0, "
       "first completion 0, unlocked level none, history 0 (recent 0.00, slope 0.000), frame rates 0 (mean 0.0, lowest 0.0)"},
  };
  game_frame_time_stats_reset();
  for (const Case& c : cases) {
    char out[256];
    const u32 n = evaluation_line(out, sizeof(out), c.outcome, c.result);
    EXPECT_EQ(std::string(out), c.line);
    EXPECT_EQ(n, std::string(c.line).size());
  }
}

// The run's frame-time statistics close the line: the frames counted, the
// mean of their rates capped at 60 and the lowest rate.
TEST(EvaluationLine, EndsWithTheRunsFrameRates) {
  game_frame_time_stats_reset();
  for (const f32 t : {1.0f / 30.0f, 1.0f / 120.0f, 1.0f / 60.0f}) game_frame_time_stats(t, t);
  char out[256];
  evaluation_line(out, sizeof(out), 1, nullptr);
  const std::string line(out);
  EXPECT_NE(line.find(", frame rates 3 (mean 50.0, lowest 30.0)"), std::string::npos) << line;
  game_frame_time_stats_reset();
}

TEST(CampaignTotals, GainsOverParWithEmptySlotsCountingZero) {
  LevelCell cells[kLevelCells];
  for (LevelCell& c : cells) c = LevelCell{0, 0, 0, kNoScore, kNoScore};
  EXPECT_EQ(play_campaign_totals(cells).best, 0);
  cells[0].best_pad = kParScore[0][0] - 1000;                   // level 0, difficulty 0
  cells[0].best_guitar = kParScore[0][0] - 3000;
  cells[9 * kDifficulties + 5].best_pad = kParScore[9][5] - 7;  // the last cell, slot A only
  cells[2 * kDifficulties + 1].best_guitar = kParScore[2][1] - 2147483000LL / 1000;
  const CampaignTotals t = play_campaign_totals(cells);
  const i64 b2 = 2147483000LL / 1000;
  EXPECT_EQ(t.slot_a, 1000 + 7);
  EXPECT_EQ(t.slot_b, 3000 + b2);
  EXPECT_EQ(t.best, 3000 + 7 + b2);
  // Every slot far below par: the sums need 64 bits.
  for (LevelCell& c : cells) c = LevelCell{1, 5, 0, -2000000000, -2000000000};
  EXPECT_GT(play_campaign_totals(cells).slot_a, i64{60} * 2000000000);
}

TEST(TimingStats, BlocksSplitByTheDifficultysWindow) {
  f32 entries[] = {0.1f, -0.1f, 0.3f, -0.5f, 0.0f};
  NearMissList list{5, 8, entries};
  const TimingStats s = play_timing_stats(&list, 4);  // window 0.15
  EXPECT_EQ(s.within.count, 3u);
  EXPECT_NEAR(s.within.mean, 0.0f, 1e-6f);
  EXPECT_NEAR(s.within.mean_abs, 0.2f / 3.0f, 1e-6f);
  EXPECT_NEAR(s.within.late_share, 2.0f / 3.0f, 1e-6f);
  EXPECT_NEAR(s.within.deviation, std::sqrt(0.02f / 3.0f), 1e-6f);
  EXPECT_EQ(s.outside.count, 2u);
  EXPECT_NEAR(s.outside.mean, -0.1f, 1e-6f);
  EXPECT_NEAR(s.outside.deviation, 0.4f, 1e-6f);
  EXPECT_NEAR(s.outside.late_share, 0.5f, 1e-6f);
  EXPECT_EQ(s.all.count, 5u);
  EXPECT_NEAR(s.all.mean, -0.2f / 5.0f, 1e-6f);
  // Difficulty 0's wider window takes 0.2 inside; an edge value counts within.
  f32 edge[] = {0.2f, -0.2f};
  NearMissList wide{2, 2, edge};
  EXPECT_EQ(play_timing_stats(&wide, 0).within.count, 2u);
  EXPECT_EQ(play_timing_stats(&wide, 0).outside.count, 0u);
  EXPECT_EQ(play_timing_stats(&wide, 0).outside.mean, 0.0f);
  NearMissList empty{0, 2, edge};
  EXPECT_EQ(play_timing_stats(&empty, 0).all.count, 0u);
}

}  // namespace
