// Beat objects over a hand-filled pool: the windows, the head's press
// window, a continuation held through, a release with and without the
// grace after a turn, what a rewind withdraws, the empty pool, and the
// melody's cue variation on level 1.
#include <vector>

#include "game/ship/beat_objects.h"
#include "tests/game/ship/object_fixture.h"

namespace zvtest {
namespace {

// Runs the pool without a real song or audio: g_objects records the scores, withdrawals and cues
// the code asks for.
class BeatObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = FakeSongPlay{};
    install_fake_host();
    install_fake_objects();
    store_.assign(8, BeatObject{});
    pool_ = BeatObjectPool{};
    pool_.objects = store_.data();
    pool_.capacity = static_cast<i32>(store_.size());
  }
  void TearDown() override {
    g_ship_host = ShipHostOps{};
    g_object_host = ObjectHostOps{};
  }
  // Each add is followed by a reset of the pool, so objects are added before the first step is
  // run.
  void add(u16 from, u16 to, u8 lane) {
    stdmode_beat_objects_add(&pool_, from, to, lane, 0.0f);
    stdmode_beat_objects_reset(&pool_);
  }
  // One step at t in lane 1, steering to lane 1; returns whether the press
  // is still unspent.
  bool at(f32 t, bool press, bool held, bool backwards = false) {
    return stdmode_beat_objects_update(press, &pool_, t, 1.0f, 1, held, backwards);
  }
  // Counts the scores reported with this row; a later withdrawal does not lower it.
  u32 rows(u32 row) const {
    u32 n = 0;
    for (const ObjectCall& c : g_objects.scores) n += c.row == row ? 1 : 0;
    return n;
  }

  std::vector<BeatObject> store_;
  BeatObjectPool pool_{};
};

TEST(BeatWindows, DifficultyFourAtEightStepsPerSecond) {
  const BeatWindows w = stdmode_beat_windows(4, 8.0f, 1.0f);
  EXPECT_NEAR(w.w, 1.2f, 1e-6f);
  EXPECT_NEAR(w.w1, 1.32f, 1e-6f);
  EXPECT_NEAR(w.w2, 1.5f, 1e-6f);
  EXPECT_NEAR(w.r, 1.5f, 1e-6f);
}

TEST_F(BeatObjectTest, AHeadTakesAPressUpToItsOpeningWindow) {
  add(20, 24, 1);
  EXPECT_TRUE(at(18.6f, true, true));  // 1.4 steps early: not used
  // A hold of 1e30 means the object is not being held. Once a press is taken, it becomes the time
  // of that press.
  EXPECT_EQ(store_[0].hold, 1e30f);
  EXPECT_FALSE(at(18.7f, true, true));  // 1.3 steps early: used
  EXPECT_NEAR(store_[0].hold, 18.7f, 1e-5f);
  EXPECT_EQ(g_objects.feedbacks, 1u);
}

TEST_F(BeatObjectTest, AContinuationNeedsFireHeldButNoNewPress) {
  add(20, 24, 1);
  add(24, 28, 1);
  // The second object starts at 24, where the first ends in the same lane. Each therefore has one
  // flag only: the first begins the chain and the second ends it.
  EXPECT_EQ(store_[0].flags & (kBeatHead | kBeatTail), kBeatHead);
  EXPECT_EQ(store_[1].flags & (kBeatHead | kBeatTail), kBeatTail);
  at(19.5f, true, true);
  for (f32 t = 19.75f; t <= 29.0f; t += 0.25f) at(t, false, true);
  EXPECT_EQ(rows(kBeatRowHit), 2u);
  EXPECT_EQ(rows(kBeatRowMiss), 0u);
  // The catch is scored at the object's own end, 28, whichever step noticed it.
  EXPECT_EQ(store_[1].scored.time, 28.0f);
}

TEST_F(BeatObjectTest, ReleasingFireMissesAtOnceOutsideTheGraceOnly) {
  for (const f32 turn : {-1e30f, 20.0f}) {
    // Sets everything up afresh for the second case. The turn at step 20 lies 2.25 steps before
    // the release at 22.25, which is within the grace; -1e30 means no turn.
    SetUp();
    g_objects.turn = turn;
    add(20, 28, 1);
    at(19.9f, true, true);
    at(22.0f, false, true);
    at(22.25f, false, false);
    const bool grace = turn > 0.0f;
    EXPECT_EQ(rows(kBeatRowMiss), grace ? 0u : 1u) << turn;
    if (!grace) {
      EXPECT_NEAR(g_objects.scores.back().time, 22.25f, 1e-5f);
      ASSERT_EQ(g_objects.cue_plays.size(), 1u);
      EXPECT_EQ(g_objects.cue_plays[0].row, kBeatMissCueRow);
      // The score carries the time of the release, but last_missed carries the object's start.
      EXPECT_EQ(g_objects.last_missed, 20.0f);
    }
  }
}

TEST_F(BeatObjectTest, ARewindWithdrawsACatchOnlyBeyondThreeSteps) {
  add(20, 24, 1);
  at(19.9f, true, true);
  for (f32 t = 20.0f; t <= 24.5f; t += 0.25f) at(t, false, true);
  ASSERT_EQ(rows(kBeatRowHit), 1u);
  at(22.0f, false, false, true);
  at(21.0f, false, false, true);
  // The catch was scored at 24, so 21.0 is exactly three steps back and keeps it. At 20.9 it is
  // withdrawn and its flags are cleared, so it can be played again.
  EXPECT_TRUE(g_objects.retires.empty());
  EXPECT_EQ(store_[0].scored.row, kBeatRowHit);
  at(20.9f, false, false, true);
  ASSERT_EQ(g_objects.retires.size(), 1u);
  EXPECT_EQ(g_objects.retires[0].row, kBeatRowHit);
  EXPECT_EQ(store_[0].scored.row, kBeatRowFree);
  EXPECT_EQ(store_[0].flags & (kBeatDecided | kBeatSeen), 0);
}

TEST_F(BeatObjectTest, AnEmptyPoolReturnsItsInput) {
  // With nothing to spend it, a press comes back unspent whether time runs forwards or backwards.
  EXPECT_TRUE(at(5.0f, true, true));
  EXPECT_FALSE(at(5.0f, false, true));
  EXPECT_TRUE(at(4.0f, true, false, true));
}

TEST(BeatCue, VariationsFollowTheMelodyWithLevelOnesExceptions) {
  struct Case {
    i32 n;
    u32 level, step;
    u8 want;
  };
  // On level 1, melody 20 gives variation 3 from step 540 to 600, both included, and 12 around
  // them. The level 0 rows show the plain mapping.
  const Case cases[] = {{20, 1, 539, 12}, {20, 1, 540, 3}, {20, 1, 600, 3}, {20, 1, 601, 12}, {13, 1, 0, 14},
                        {16, 1, 0, 13},   {15, 1, 0, 10},  {20, 0, 0, 3},    {13, 0, 0, 8},    {0, 0, 0, 7}};
  for (const Case& c : cases) EXPECT_EQ(stdmode_beat_variation(c.n, c.level, c.step), c.want) << c.n << "@" << c.step;
}

}  // namespace
}  // namespace zvtest
