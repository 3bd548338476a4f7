// The end-of-run evaluation: what each play kind writes to the save's level
// cell, unlocks and posts, the medal with and without a rewind, the par cap
// and the strict new-record rule.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "game/play/challenge_host.h"
#include "game/play/evaluation.h"
#include "game/screens/challenge_map.h"
#include "game/play/play_frame.h"
#include "game/progress/boards.h"
#include "game/progress/save_image.h"
#include "tests/game/progress/save_fixture.h"
#include "platform/common/harness.h"

namespace {

std::vector<std::string> evaluation_calls() { return plat::harness::calllog_entries(); }

// A loaded image with its defaults, no board posts, no save under way.
void evaluation_save_reset() {
  save_test_clear();
  save_image_defaults(&g_save.live);
  std::memcpy(&g_save.live_options, &g_save.live.options, sizeof(SaveOptions));
  g_save.write_state = kSaveWriteNotReady;
  g_save.flags = 0;
  g_save.counts = SaveCounts{};
  save_test_loaded(1);
  board_records_reset();
}

// Save requests made: the first marks a save pending, each further one
// collapses into it.
u32 evaluation_save_requests() {
  return ((g_save.flags & kSaveFlagPending) != 0 ? 1u : 0u) + g_save.counts.collapsed;
}

// The uploads the run queued on the board layer, in order.
u32 evaluation_posts() { return g_boards.queue.count; }
const LeaderboardRequest& evaluation_post(u32 i) { return g_boards.queue.requests[i]; }
i64 evaluation_post_value(u32 i) {
  const LeaderboardRequest& r = evaluation_post(i);
  return static_cast<i64>((static_cast<u64>(static_cast<u32>(r.second)) << 32) | static_cast<u32>(r.first));
}

bool called(const char* name) {
  for (const std::string& c : evaluation_calls()) {
    if (c == name) return true;
  }
  return false;
}

class RunEvaluation : public ::testing::Test {
 protected:
  void SetUp() override {
    play_state_reset();
    evaluation_save_reset();
    sp_ = std::make_unique<SongPlay>();
    g_play.players = 1;
    g_play.song_plays = sp_.get();
    level(3, 2);
    plat::harness::calllog_enable(true);
    plat::harness::calllog_clear();
  }
  void TearDown() override {
    plat::harness::calllog_enable(false);
    play_state_reset();
    evaluation_save_reset();
  }

  void level(u32 number, u32 difficulty) {
    g_play.level_index = number;
    g_play.difficulty = difficulty;
    sp_->score = ScoreState{};
    sp_->score.score = kParScore[number][difficulty];
    sp_->score.health = 20;
    sp_->score.maximum_health = 20;
  }
  // good hits and misses (statistics 2 and 3).
  void judged(i32 good, i32 missed) {
    sp_->score.statistics[2] = good;
    sp_->score.statistics[3] = missed;
  }
  LevelCell& cell() { return g_save.live.cells[g_play.level_index * kDifficulties + g_play.difficulty]; }

  std::unique_ptr<SongPlay> sp_;
};

TEST_F(RunEvaluation, EachPlayKindWritesWhatItOwns) {
  struct Case {
    i32 kind;
    bool credits;       // the credits sequence is the active override
    bool cell_written;  // medal, finished, best score
    bool assist;
    bool save;
    bool achievements;
    u32 board_posts;
    bool challenge;
  };
  const Case cases[] = {
      {0, false, true, true, true, true, 4, false},
      {1, false, false, false, true, true, 0, false},
      {2, false, false, false, true, true, 0, true},
      {3, false, true, false, true, true, 4, false},
      {kPlayKindNone, false, true, false, true, false, 4, false},
      {0, true, false, false, false, false, 0, false},
  };
  PlayModeOverride credits{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    evaluation_save_reset();
    plat::harness::calllog_clear();
    g_play.play_kind = c.kind;
    g_play.run_flags = c.credits ? kRunCredits : 0;
    g_play.override_ = c.credits ? &credits : nullptr;
    level(3, 2);
    judged(20, 0);
    sp_->score.score -= 1000;
    RunResult r;
    std::memset(&r, 0xAB, sizeof(r));
    play_evaluate_run(&r);
    EXPECT_EQ(r.valid, 1);
    EXPECT_EQ(r.cleared[0], 0);
    EXPECT_EQ(r.cleared[1], 0);
    EXPECT_EQ(cell().played, c.cell_written ? 1 : 0);
    EXPECT_EQ(cell().best_pad, c.cell_written ? kParScore[3][2] - 1000 : kNoScore);
    EXPECT_EQ(r.new_record, c.cell_written ? 1 : 0);
    EXPECT_EQ(r.unlocked_level, c.cell_written ? 4 : kNoUnlock);
    EXPECT_EQ(called("play_assist_raise"), c.assist);
    EXPECT_EQ(evaluation_save_requests(), c.save ? 1u : 0u);
    EXPECT_EQ(called("game_achievements_update"), c.achievements);
    EXPECT_EQ(evaluation_posts(), c.board_posts);
    EXPECT_EQ(called("chal_finish_run"), c.challenge);
  }
}

// A challenge run's rule fills the record's first three bytes: target
// reached, rating, passed; the progress byte takes the rating.
TEST_F(RunEvaluation, AChallengeRunFillsTargetRatingAndPassed) {
  play_challenges_install();
  // No map is built here: the walk finds no cells.
  const ChallengeMap map = g_chmap;
  g_chmap.cells = nullptr;
  g_chmap.cell_count = 0;
  struct Case {
    const ChallengeClass* klass;
    i32 parameter;
    u8 bytes[3];
    u8 progress;
  };
  // A perfect run without rewinds rates 12 by accuracy A (target 9); a
  // score-at-most rule above its parameter does not pass.
  const Case cases[] = {{&kClassPlain, 0, {1, 12, 1}, 0x0C}, {&kClassScoreAtMost, 1000, {0, 0, 0}, 0x00}};
  for (const Case& c : cases) {
    const ChallengeRule rule{c.klass, 0, 110, 3, 2, 0.5f, &kRatingAccuracyA9, {c.parameter, 0.0f}};
    Challenge challenge{};
    c.klass->create(&challenge, &rule);
    challenge.index = 7;
    evaluation_save_reset();
    g_play.play_kind = 2;
    g_play.challenge = &challenge;
    level(3, 2);
    judged(20, 0);
    RunResult r;
    std::memset(&r, 0xAB, sizeof(r));
    play_evaluate_run(&r);
    EXPECT_EQ(r.cleared[0], c.bytes[0]);
    EXPECT_EQ(r.cleared[1], c.bytes[1]);
    EXPECT_EQ(r.valid, c.bytes[2]);
    EXPECT_EQ(g_save.live.challenge_progress[7], c.progress);
  }
  g_play.challenge = nullptr;
  chal_install_host(nullptr);
  g_chmap = map;
}

TEST_F(RunEvaluation, SavesTheLiveOptionsBeforeTheRequest) {
  g_save.live_options.music_step = 7;
  g_save.live_options.extras_toggles = 9;
  RunResult r;
  play_evaluate_run(&r);
  EXPECT_EQ(g_save.live.options.music_step, 7);
  EXPECT_EQ(g_save.live.options.extras_toggles, 9u);
  EXPECT_EQ(evaluation_save_requests(), 1u);
}

TEST_F(RunEvaluation, WhileTheSaveLoadsTheRunIsJudgedButNothingIsWritten) {
  g_save.load_state = kSaveLoadInFlight;
  judged(20, 0);
  sp_->score.score -= 1000;
  RunResult r;
  play_evaluate_run(&r);
  EXPECT_EQ(r.medal, 5u);
  EXPECT_EQ(r.new_record, 1);
  EXPECT_EQ(r.unlocked_level, kNoUnlock);
  EXPECT_EQ(cell().played, 0);
  EXPECT_EQ(cell().best_pad, kNoScore);
  EXPECT_EQ(g_save.live.campaign[2], 0);
  // The request waits for the load: one save once it has finished.
  EXPECT_EQ(evaluation_save_requests(), 1u);
}

TEST_F(RunEvaluation, MedalCountsThresholdsOnTheRoundedAccuracy) {
  struct Case {
    i32 good;
    i32 missed;
    u8 rewound;
    u32 medal;
  };
  const Case cases[] = {
      {8494, 1506, 0, 0},  // 0.8494 rounds to 0.849
      {8496, 1504, 0, 1},  // 0.8496 rounds up to 0.850
      {900, 100, 0, 2},    {9494, 506, 0, 2}, {9496, 504, 0, 3},
      {9996, 4, 0, 5},     // 0.9996 rounds to 1.000: without a rewind 4 becomes 5
      {9996, 4, 1, 4},     {100, 0, 1, 4},    {100, 0, 0, 5},
      {0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.good << "/" << c.missed << " rewound " << int(c.rewound));
    evaluation_save_reset();
    level(3, 2);
    judged(c.good, c.missed);
    sp_->score.rewound = c.rewound;
    RunResult r;
    play_evaluate_run(&r);
    EXPECT_EQ(r.medal, c.medal);
    EXPECT_EQ(cell().medal, c.medal);
    EXPECT_EQ(r.new_medal, c.medal > 0 ? 1 : 0);
  }
}

TEST_F(RunEvaluation, ABetterMedalOnlyRaisesTheCell) {
  cell().medal = 3;
  judged(100, 0);
  sp_->score.rewound = 1;
  RunResult r;
  play_evaluate_run(&r);
  EXPECT_EQ(r.medal, 4u);
  EXPECT_EQ(r.new_medal, 1);
  EXPECT_EQ(cell().medal, 4);
  judged(90, 10);
  play_evaluate_run(&r);
  EXPECT_EQ(r.medal, 2u);
  EXPECT_EQ(r.new_medal, 0);
  EXPECT_EQ(cell().medal, 4);
}

TEST_F(RunEvaluation, ScoreIsCappedAtParAndARecordIsStrictlyBelowBothSlots) {
  const i32 par = kParScore[3][2];
  struct Case {
    i32 slot_a;
    i32 slot_b;
    bool guitar;
    i32 score;
    i32 shown;  // the result's score
    u8 new_record;
    i32 slot_a_after;
    i32 slot_b_after;
  };
  const Case cases[] = {
      {kNoScore, kNoScore, false, par + 5000, par, 1, par, kNoScore},  // above par: par
      {par - 100, par - 300, false, par - 200, par - 200, 0, par - 200, par - 300},  // below A only
      {par - 100, par - 300, false, par - 300, par - 300, 0, par - 300, par - 300},  // equals B: no record
      {par - 100, par - 300, false, par - 301, par - 301, 1, par - 301, par - 300},
      {par - 100, par - 300, true, par - 200, par - 200, 0, par - 100, par - 300},   // slot B kept
      {par - 100, par - 300, true, par - 400, par - 400, 1, par - 100, par - 400},
      {par - 100, kNoScore, false, par - 50, par - 50, 0, par - 100, kNoScore},     // worse: slot kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.score - par);
    evaluation_save_reset();
    level(3, 2);
    judged(10, 0);
    cell().best_pad = c.slot_a;
    cell().best_guitar = c.slot_b;
    g_play.controllers[0].guitar_device = c.guitar ? 1 : 0;
    sp_->score.score = c.score;
    RunResult r;
    play_evaluate_run(&r);
    EXPECT_EQ(r.score.score, c.shown);
    EXPECT_EQ(r.new_record, c.new_record);
    EXPECT_EQ(cell().best_pad, c.slot_a_after);
    EXPECT_EQ(cell().best_guitar, c.slot_b_after);
    // The level board gets the run's slot in "Overall" and in its style's variant.
    ASSERT_GE(evaluation_posts(), 2u);
    EXPECT_EQ(evaluation_post(0).kind, kBoardRequestUpload);
    EXPECT_EQ(evaluation_post(0).board, board_index(0, 3u * kDifficulties + 2));
    EXPECT_EQ(evaluation_post_value(0), c.guitar ? c.slot_b_after : c.slot_a_after);
    EXPECT_EQ(evaluation_post(0).third, c.guitar ? 1u : 0u);
    EXPECT_EQ(evaluation_post(1).board, board_index(c.guitar ? 2u : 1u, 3u * kDifficulties + 2));
    EXPECT_EQ(evaluation_post(1).third, c.guitar ? 1u : 0u);
  }
}

TEST_F(RunEvaluation, UnlocksTheNextLevelOnceAndTheLastLevelMarksCompletion) {
  struct Case {
    u32 level;
    i8 unlocked_before;
    u8 unlocked;  // the result's
    i8 unlocked_after;
    u8 first_completion;
  };
  const Case cases[] = {
      {0, 0, 1, 1, 0},  {3, 2, 4, 4, 0}, {3, 4, kNoUnlock, 4, 0}, {3, 7, kNoUnlock, 7, 0},
      {8, 8, 9, 9, 0},  {9, 9, kNoUnlock, 9, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    evaluation_save_reset();
    level(c.level, 1);
    g_save.live.campaign[1] = c.unlocked_before;
    RunResult r;
    play_evaluate_run(&r);
    EXPECT_EQ(r.unlocked_level, c.unlocked);
    EXPECT_EQ(g_save.live.campaign[1], c.unlocked_after);
    // The easier difficulty is raised with it; the harder ones are untouched.
    EXPECT_EQ(g_save.live.campaign[0], c.unlocked != kNoUnlock ? c.unlocked_after : 0);
    EXPECT_EQ(g_save.live.campaign[2], 0);
    EXPECT_EQ(r.first_completion, c.first_completion);
  }
  // The last level's completion is reported once.
  RunResult again;
  play_evaluate_run(&again);
  EXPECT_EQ(again.first_completion, 0);
  EXPECT_NE(g_save.live.option_flags & kOptionLastLevelFinished, 0);
}

TEST_F(RunEvaluation, CampaignBoardsGetTheTotalsWithTheirTags) {
  const i32 par = kParScore[3][2];
  struct Case {
    bool guitar;
    i32 other_a;  // level 0 difficulty 0's slots, before the run
    i32 other_b;
    u32 best_tag;
    u32 style_variant;
  };
  const i32 p0 = kParScore[0][0];
  const Case cases[] = {
      {false, p0 - 10, kNoScore, 0, 1},  // every best is slot A's
      {true, kNoScore, p0 - 10, 1, 2},   // every best is slot B's
      {false, kNoScore, p0 - 10, 2, 1},  // mixed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.best_tag);
    evaluation_save_reset();
    level(3, 2);
    judged(10, 0);
    g_save.live.cells[0].best_pad = c.other_a;
    g_save.live.cells[0].best_guitar = c.other_b;
    g_play.controllers[0].guitar_device = c.guitar ? 1 : 0;
    sp_->score.score = par - 1000;
    RunResult r;
    play_evaluate_run(&r);
    ASSERT_EQ(evaluation_posts(), 4u);
    const CampaignTotals t = play_campaign_totals(g_save.live.cells);
    EXPECT_EQ(t.best, 1010);
    EXPECT_EQ(evaluation_post(2).board, board_index(0, kBoardCampaign));
    EXPECT_EQ(evaluation_post_value(2), t.best);
    EXPECT_EQ(evaluation_post(2).third, c.best_tag);
    EXPECT_EQ(evaluation_post(3).board, board_index(c.style_variant, kBoardCampaign));
    EXPECT_EQ(evaluation_post_value(3), c.guitar ? t.slot_b : t.slot_a);
    EXPECT_EQ(evaluation_post(3).third, c.guitar ? 1u : 0u);
  }
}

}  // namespace
