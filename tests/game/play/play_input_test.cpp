// The guitar's rewind latch and tilt detector frame by frame, what the
// input hold-off and the play kind leave out, and the special input's
// sources.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "game/play/play_machines.h"
#include "tests/game/progress/save_fixture.h"

namespace {

class PlayInput : public ::testing::Test {
 protected:
  void SetUp() override {
    play_state_reset();
    save_test_clear();
    save_test_loaded(1);
    sp_ = std::make_unique<SongPlay>();
    g_play.players = 1;
    g_play.song_plays = sp_.get();
  }
  void TearDown() override {
    play_state_reset();
    save_test_clear();
  }
  void guitar(bool on) { g_play.controllers[0].guitar_device = on ? 1 : 0; }

  std::unique_ptr<SongPlay> sp_;
};

// 'u' a frame at or above 0.15, '-' below; the expected held byte per frame.
struct LatchCase {
  const char* name;
  const char* frames;
  const char* held;
};

TEST_F(PlayInput, GuitarRewindLatchSetsAfterTwoFramesAndClearsAfterTen) {
  const LatchCase cases[] = {
      {"two up set it", "uu", "01"},
      {"a dip restarts the count", "u-u-uu", "000001"},
      {"ten down clear it", "uu----------", "011111111110"},
      {"an up frame while held restarts the ten", "uu-----u---------u", "011111111111111111"},
      {"nine down keep it", "uu---------uu", "0111111111111"},
      {"exactly the level counts", "==", "01"},
      {"a negative axis is below", "nnn", "000"},
  };
  for (const LatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    sp_->input = PlayInputRecord{};
    sp_->input_counters8[0] = 0;
    std::string got;
    for (const char* f = c.frames; *f != 0; ++f) {
      const f32 v = *f == 'u' ? 0.6f : *f == '=' ? 0.15f : *f == 'n' ? -0.9f : 0.1f;
      const bool held = play_rewind_latch_step(sp_.get(), v);
      EXPECT_EQ(held, sp_->input.rewind_held != 0);
      got += held ? '1' : '0';
    }
    EXPECT_EQ(got, c.held);
  }
}

TEST_F(PlayInput, TiltDetectorIdleTiltedTriggeredAndBack) {
  struct Case {
    const char* name;
    std::vector<f32> frames;
    const char* states;
  };
  const Case cases[] = {
      {"five frames at 0.8 tilt, the next triggers", {0.8f, 0.9f, 1.0f, 0.8f, 0.8f, 0.0f}, "000012"},
      {"a frame below resets the count", {0.9f, 0.9f, 0.9f, 0.9f, 0.5f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f}, "0000000001"},
      {"five frames at 0.7 or less end the trigger",
       {0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.7f, 0.7f, 0.75f, 0.1f, 0.1f, 0.1f, 0.1f, 0.6f},
       "00001222222220"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sp_->input_counters8[1] = 0;
    sp_->input_counters16[0] = 0;
    std::string got;
    for (f32 v : c.frames) {
      play_tilt_step(sp_.get(), v);
      got += static_cast<char>('0' + play_tilt_state(sp_.get()));
    }
    EXPECT_EQ(got, c.states);
  }
}

TEST_F(PlayInput, TiltUpdateHoldOffAndAutopilot) {
  // While the hold-off counts only the latch byte is cleared; the tilt
  // detector does not run.
  guitar(true);
  sp_->input_counters8[1] = 1;  // tilted
  sp_->input.rewind_latch = 1;
  sp_->input.rewind_held = 1;
  g_play.input_hold_off = 3;
  play_tilt_update(sp_.get());
  EXPECT_EQ(sp_->input.rewind_latch, 0);
  EXPECT_EQ(play_tilt_state(sp_.get()), 1);
  EXPECT_EQ(sp_->input.rewind_held, 1);
  // The autopilot's kind: nothing at all.
  g_play.input_hold_off = 0;
  g_play.play_kind = kPlayKindNone;
  sp_->input.rewind_latch = 1;
  play_tilt_update(sp_.get());
  EXPECT_EQ(sp_->input.rewind_latch, 1);
  EXPECT_EQ(play_tilt_state(sp_.get()), 1);
  // Otherwise the detector steps, and the latch byte is cleared once the
  // rewind input is no longer held (no axis is bound: the whammy reads 0).
  g_play.play_kind = 0;
  sp_->input_counters8[0] = 9;  // nine frames down already
  play_tilt_update(sp_.get());
  EXPECT_EQ(play_tilt_state(sp_.get()), 2);
  EXPECT_EQ(sp_->input.rewind_held, 0);
  EXPECT_EQ(sp_->input.rewind_latch, 0);
  // A pad player's rewind-held byte follows the rewind action (not bound).
  guitar(false);
  sp_->input.rewind_held = 1;
  EXPECT_FALSE(play_rewind_input_held(sp_.get()));
  EXPECT_EQ(sp_->input.rewind_held, 0);
}

TEST_F(PlayInput, SpecialInputFromTheTiltOnlyWithTheGuitarAndItsOption) {
  struct Case {
    bool guitar;
    bool tilt_option;
    u8 tilt_state;
    u8 hold_off;
    bool special;
  };
  const Case cases[] = {
      {true, true, 1, 0, true},   {true, true, 2, 0, true},  {true, true, 0, 0, false},
      {true, false, 2, 0, false}, {false, true, 2, 0, false}, {true, true, 2, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.guitar << c.tilt_option << int(c.tilt_state) << int(c.hold_off));
    guitar(c.guitar);
    save_test_option_bytes()[0] = c.tilt_option ? kOptionTilt : 0;
    sp_->input_counters8[1] = c.tilt_state;
    g_play.input_hold_off = c.hold_off;
    EXPECT_EQ(play_special_input(sp_.get()), c.special);
  }
  // While the save loads its options read 0: no tilt option.
  guitar(true);
  save_test_option_bytes()[0] = kOptionTilt;
  save_test_loaded(0);
  g_play.input_hold_off = 0;
  sp_->input_counters8[1] = 2;
  EXPECT_FALSE(play_special_input(sp_.get()));
}

}  // namespace
