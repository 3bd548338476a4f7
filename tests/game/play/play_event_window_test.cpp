// The special event: starts taken by the special input while starts
// remain, the gate at the running window's end, the extension by an early
// scored gain, the give-back when time runs back before a start, and the
// ramp that drives the tint and the effect-strength record.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "game/play/colour_sections.h"
#include "game/play/play_machines.h"
#include "engine/core/arena.h"
#include "engine/gfx/draw_lists.h"
#include "game/play/score.h"
#include "platform/common/harness.h"
#include "tests/game/progress/save_fixture.h"

namespace {

class SpecialEvent : public ::testing::Test {
 protected:
  void SetUp() override {
    play_state_reset();
    save_test_clear();
    save_test_loaded(1);
    save_test_option_bytes()[0] = kOptionTilt;
    sp_ = std::make_unique<SongPlay>();
    sp_->furthest = -kFar;
    sp_->ship.lane_position = 2.0f;
    g_play.players = 1;
    g_play.song_plays = sp_.get();
    g_play.controllers[0].guitar_device = 1;
    g_play.steps_per_second = 8.0f;
    g_special_sprites = 0;
    // The start cue goes through the player's sound time line.
    mark_ = mem_up_mark(&g_arena);
    // The special's sprite is drawn into a command arena of the test's own.
    gfx_command_arena_init();
    play_timeline_init(&sp_->timeline, 0, 8.0f, 8);
    play_timeline_sort(&sp_->timeline);
    plat::harness::calllog_enable(true);
    plat::harness::calllog_clear();
  }
  void TearDown() override {
    plat::harness::calllog_enable(false);
    play_state_reset();
    save_test_clear();
    gfx_command_arena_reset();
    mem_up_restore(&g_arena, mark_);
  }

  // The special input held (through the guitar's tilt) or not.
  void press(bool on) { sp_->input_counters8[1] = on ? 1 : 0; }
  void trigger_at(f32 x, f32 frame_start) {
    g_play.clock.position = x;
    play_special_trigger(frame_start);
  }
  void track_at(f32 x, bool b) {
    g_play.clock.position = x;
    play_special_track(b);
  }
  // Start cues played now (row 67) on the time line.
  u32 cues() {
    u32 n = 0;
    for (u32 i = 0; i < sp_->timeline.live.count; ++i) n += sp_->timeline.live.entries[i].cue == kSpecialCue ? 1u : 0u;
    return n;
  }

  SpecialEventRecord& s() { return g_play.special; }
  std::unique_ptr<SongPlay> sp_;
  u8* mark_ = nullptr;
};

TEST_F(SpecialEvent, AStartTakesOneAndBeginsAtTheLatestOfItsCandidates) {
  s().remaining_starts = 2;
  press(false);
  trigger_at(100.0f, 99.5f);
  EXPECT_EQ(s().count, 0u);
  press(true);
  sp_->furthest = 100.2f;
  trigger_at(100.0f, 99.5f);
  ASSERT_EQ(s().count, 1u);
  EXPECT_EQ(s().remaining_starts, 1);
  EXPECT_EQ(s().entries[0].kind, 0u);
  EXPECT_FLOAT_EQ(s().entries[0].start, 100.2f);  // the furthest position beats the frame's start
  EXPECT_FLOAT_EQ(s().entries[0].end, 100.2f + kSpecialLength);
  EXPECT_FLOAT_EQ(s().entries[0].lane_position, 2.0f);
  EXPECT_EQ(s().running, &s().entries[0]);
  EXPECT_EQ(s().active_kinds & 1u, 1u);
  EXPECT_EQ(cues(), 1u);
  // While the window runs, no further start until 2 steps before its end.
  const f32 end = s().entries[0].end;
  trigger_at(end - 2.1f, end - 2.2f);
  EXPECT_EQ(s().count, 1u);
  trigger_at(end - 2.0f, end - 2.1f);
  ASSERT_EQ(s().count, 2u);
  EXPECT_FLOAT_EQ(s().entries[1].start, end);  // follows the running window
  EXPECT_EQ(s().running, &s().entries[1]);
  EXPECT_EQ(s().remaining_starts, 0);
  // No starts left: nothing, however long the input is held.
  trigger_at(s().entries[1].end, s().entries[1].end);
  EXPECT_EQ(s().count, 2u);
  EXPECT_EQ(cues(), 2u);
  // With a start left, the input hold-off still keeps the press out.
  s().remaining_starts = 1;
  g_play.input_hold_off = 1;
  trigger_at(s().entries[1].end, s().entries[1].end);
  EXPECT_EQ(s().count, 2u);
}

TEST_F(SpecialEvent, AnEarlyScoredGainExtendsTheStartedWindowOnce) {
  s().remaining_starts = 1;
  press(true);
  trigger_at(50.0f, 50.0f);
  ASSERT_EQ(s().count, 1u);
  play_special_scored_gain(49.0f);  // before the start
  EXPECT_FLOAT_EQ(s().entries[0].end, 50.0f + kSpecialLength);
  play_special_scored_gain(53.0f);
  EXPECT_FLOAT_EQ(s().entries[0].end, 53.0f + kSpecialLength);
  play_special_scored_gain(54.0f);  // the end moved already
  EXPECT_FLOAT_EQ(s().entries[0].end, 53.0f + kSpecialLength);
}

TEST_F(SpecialEvent, TimeRunningBackBeforeAStartGivesItBack) {
  s().remaining_starts = 2;
  press(true);
  trigger_at(10.0f, 10.0f);
  trigger_at(s().entries[0].end - 1.0f, s().entries[0].end - 1.0f);
  ASSERT_EQ(s().count, 2u);
  const f32 second = s().entries[1].start;
  track_at(second - 1.0f, false);  // forwards: kept
  EXPECT_EQ(s().count, 2u);
  track_at(second - 1.0f, true);
  EXPECT_EQ(s().count, 1u);
  EXPECT_EQ(s().remaining_starts, 1);
  EXPECT_EQ(s().running, &s().entries[0]);
  track_at(9.0f, true);
  EXPECT_EQ(s().count, 0u);
  EXPECT_EQ(s().remaining_starts, 2);
  EXPECT_EQ(s().running, nullptr);
  // A give-back never raises the starts above five.
  s().entries[0] = SpecialEntry{0, 20.0f, 20.0f + kSpecialLength, 0.0f};
  s().count = 1;
  s().remaining_starts = kSpecialStartsMax;
  track_at(5.0f, true);
  EXPECT_EQ(s().count, 0u);
  EXPECT_EQ(s().remaining_starts, kSpecialStartsMax);
}

TEST_F(SpecialEvent, RampRisesAndFallsOverTwoStepsAndDrivesTheTint) {
  s().entries[0] = SpecialEntry{0, 100.0f, 164.0f, 0.0f};
  s().count = 1;
  struct Frame {
    f32 x;
    bool effects;
    f32 ramp;
    u32 mask;
  };
  const Frame frames[] = {
      {99.0f, true, 0.0f, 0},  {100.0f, true, 0.0f, 1}, {101.0f, true, 0.5f, 1}, {102.0f, true, 1.0f, 1},
      {150.0f, false, 1.0f, 1}, {163.0f, true, 0.5f, 1}, {164.0f, true, 0.0f, 1}, {170.0f, true, 0.0f, 0},
  };
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.x);
    save_test_extras(f.effects ? 1u : 0u);
    track_at(f.x, false);
    EXPECT_FLOAT_EQ(g_play_render.effect_strength[0], f.ramp);
    EXPECT_FLOAT_EQ(g_play_render.effect_strength[1], f.effects ? f.ramp : 0.0f);
    EXPECT_FLOAT_EQ(g_play_render.effect_strength[2], f.mask != 0 ? 100.0f : -1.0f);
    EXPECT_FLOAT_EQ(g_play_render.effect_strength[3], f.mask != 0 ? 164.0f : -1.0f);
    EXPECT_FLOAT_EQ(g_play_render.screen_tint, f.ramp);
    // The special's fade drives the screen ramp; without option 5 there is
    // no screen effect and so no music duck.
    EXPECT_FLOAT_EQ(g_screen_ramp.fade, f.ramp);
    EXPECT_FLOAT_EQ(game_music_duck(), 1.0f);
    EXPECT_FLOAT_EQ(g_play_pause.colour_gain, 0.2f * f.ramp + 1.0f);
    EXPECT_EQ(s().active_kinds, f.mask);
  }
}

TEST_F(SpecialEvent, DrawSpawnsTheSpriteOverTheFirstHalfSecond) {
  s().entries[0] = SpecialEntry{0, 100.0f, 164.1f, 0.0f};
  s().count = 1;
  const std::vector<std::pair<f32, u32>> frames = {{99.9f, 0}, {100.0f, 1}, {103.9f, 1}, {104.0f, 0}, {150.0f, 0}};
  for (const auto& [x, sprites] : frames) {
    g_special_sprites = 0;
    g_play.clock.position = x;
    play_special_draw();
    EXPECT_EQ(g_special_sprites, sprites) << x;
  }
}

}  // namespace
