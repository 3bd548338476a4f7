// The rumble driver: onsets felt 0.1 s early, strong or weak by their
// neighbours, the cursor following time both ways, damage markers dropped
// while time runs back, the hold counter and the options' rumble bit.
#include <gtest/gtest.h>

#include <memory>

#include "game/play/play_machines.h"
#include "tests/game/progress/save_fixture.h"

namespace {

class RumbleDrive : public ::testing::Test {
 protected:
  static constexpr f32 kSps = 8.0f;  // 0.1 s is 0.8 steps

  void SetUp() override {
    play_state_reset();
    save_test_clear();
    save_test_loaded(1);
    save_test_option_bytes()[0] = kOptionRumble;
    sp_ = std::make_unique<SongPlay>();
    g_play.players = 1;
    g_play.song_plays = sp_.get();
    g_play.controllers[0].assigned = 1;
    g_play.level_index = 0;  // strong 0.6, weak 0.45
    g_play.steps_per_second = kSps;
    g_play.damage_markers = markers_;
    const u16 onsets[] = {10, 20, 21, 40};
    for (u32 i = 0; i < 4; ++i) g_rumble.onsets[i] = onsets[i];
    g_rumble.onset_count = 4;
    play_rumble_reset();
  }
  void TearDown() override {
    play_state_reset();
    save_test_clear();
  }

  f32 at(f32 x, bool backwards) {
    g_play.clock.position = x;
    g_play.clock.rate = backwards ? -1.0f : 1.0f;
    g_play.direction_flags = backwards ? kDirBackNow : 0;
    play_rumble_drive();
    return g_rumble_sent;
  }

  std::unique_ptr<SongPlay> sp_;
  f32 markers_[kDamageMarkers] = {};
};

TEST_F(RumbleDrive, OnsetsAheadOfTheMusicForwardsAndBackwards) {
  struct Frame {
    f32 x;
    bool backwards;
    f32 level;
  };
  const Frame frames[] = {
      {9.0f, false, 0.0f},    // 10 is still 0.1 s ahead
      {9.3f, false, 0.6f},    // inside onset 10 (0.8 steps long), lonely: strong
      {10.1f, false, 0.0f},   // past its duration
      {19.5f, false, 0.45f},  // onset 20, one step from 21: weak
      {20.5f, false, 0.45f},  // onset 21
      {39.5f, false, 0.6f},   // onset 40
      {41.0f, false, 0.0f},
      {20.5f, true, 0.45f},   // back: the cursor returns to 21
      {9.3f, true, 0.6f},     // and to 10
      {5.0f, true, 0.0f},     // before every onset
      {9.3f, false, 0.6f},    // forwards again
  };
  for (const Frame& f : frames) {
    SCOPED_TRACE(testing::Message() << f.x << (f.backwards ? " back" : " fwd"));
    EXPECT_FLOAT_EQ(at(f.x, f.backwards), f.level);
  }
}

TEST_F(RumbleDrive, DamageMarkersDroppedOnlyWhileTimeRunsBack) {
  g_rumble.onset_count = 0;
  markers_[1] = 30.0f;
  markers_[2] = 50.0f;
  g_rumble.damage_count = 3;
  struct Frame {
    f32 x;
    bool backwards;
    f32 level;
    u32 count;
  };
  const Frame frames[] = {
      {50.5f, false, 0.5f, 3},  // within 0.2 s (1.6 steps) of the last marker
      {52.0f, false, 0.0f, 3},
      {40.0f, true, 0.0f, 2},   // back before 50: dropped; 30 is long past
      {31.0f, true, 0.5f, 2},   // within 0.2 s of 30
      {29.0f, true, 0.0f, 1},   // 30 dropped; the first entry stays
      {-5.0f, true, 0.0f, 1},
  };
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.x);
    EXPECT_FLOAT_EQ(at(f.x, f.backwards), f.level);
    EXPECT_EQ(g_rumble.damage_count, f.count);
  }
  EXPECT_EQ(markers_[0], -kFar);
}

TEST_F(RumbleDrive, HoldOptionsTransientAndOverride) {
  // The transient counts once, then is cleared.
  g_rumble.transient = 0.3f;
  EXPECT_FLOAT_EQ(at(5.0f, false), 0.3f);
  EXPECT_FLOAT_EQ(at(5.0f, false), 0.0f);
  // The hold counter silences the pads while it counts down.
  g_rumble.hold = 2;
  EXPECT_FLOAT_EQ(at(9.3f, false), 0.0f);
  EXPECT_EQ(g_rumble.hold, 1u);
  EXPECT_FLOAT_EQ(at(9.3f, false), 0.0f);
  EXPECT_FLOAT_EQ(at(9.3f, false), 0.6f);
  // Without the rumble bit, and while the save loads, nothing.
  save_test_option_bytes()[0] = 0;
  EXPECT_FLOAT_EQ(at(9.3f, false), 0.0f);
  save_test_option_bytes()[0] = kOptionRumble;
  save_test_loaded(0);
  EXPECT_FLOAT_EQ(at(9.3f, false), 0.0f);
  save_test_loaded(1);
  // An active override silences the onsets but not the damage.
  static const PlayOverrideOps ops = {nullptr, nullptr, nullptr, nullptr, [](PlayModeOverride*) { return true; },
                                      nullptr, nullptr, nullptr, nullptr, nullptr};
  PlayModeOverride o{&ops};
  g_play.override_ = &o;
  EXPECT_FLOAT_EQ(at(9.3f, false), 0.0f);
  markers_[1] = 9.0f;
  g_rumble.damage_count = 2;
  EXPECT_FLOAT_EQ(at(9.3f, false), 0.5f);
  g_play.override_ = nullptr;
  EXPECT_FLOAT_EQ(at(9.3f, false), 0.6f);  // max(damage, onset)
}

}  // namespace
