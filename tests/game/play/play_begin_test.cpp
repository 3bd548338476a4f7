// Starting, resuming and leaving play, the screen tint, the pulse envelope
// and the four-float blend.
#include <gtest/gtest.h>

#include "engine/audio/cue_pools.h"
#include "engine/core/timer.h"
#include "game/play/play_machines.h"

namespace {

// Drives the calls that start and leave play, then the pulse envelope and the four-float blend.
// The start and leave tests set fields of the global play, render and pause records, make the call
// and read the same records back. Since those records outlive a test, the fixture resets them
// before and after, and it puts back the paused cue groups it found, which play_begin_play
// changes. The envelope and blend tests run on local data, so they go without the fixture.
class PlayBegin : public ::testing::Test {
 protected:
  void SetUp() override {
    play_state_reset();
    g_play_pause = PlayPauseState{};
    saved_groups_ = g_cues.paused_groups;
  }
  void TearDown() override {
    cue_groups_set_paused(saved_groups_);
    play_state_reset();
  }
  u8 saved_groups_ = 0;
};

TEST_F(PlayBegin, BeginPlayResumesTheSongGroupsUnlessFlagFourAndKeepsOtherFlags) {
  struct Case {
    u8 play_flags;
    u8 first_pause_byte;  // from 7
    u8 groups;            // paused groups after, from 0x1F
  };
  const Case cases[] = {
      {0, 255, 0x1A},
      {kPlayPaused | kPlayFlag5 | kPlayFlag6, 7, 0x1A},  // flag 6 keeps the first pause byte
      {1u << 4, 255, 0x1F},                             // flag 4 keeps the groups paused
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.play_flags));
    // The rewind flag is added to each case to show it outlives the call, while the paused flag
    // and flags 5 and 6 are cleared and flag 4 stays.
    g_play.play_flags = static_cast<u8>(c.play_flags | kPlayRewindActive);
    g_play_render.pause_bytes[0] = 7;
    g_play_render.pause_bytes[1] = 0;
    g_play_render.input_byte = 0;
    g_play_render.effect_strength[1] = 0.75f;
    g_play_pause.fade = 1.0f;
    g_play.clock.last_counter = 0;
    cue_groups_set_paused(0x1F);
    // Read before the call, so a last_counter at or above it was stamped by the call and is not
    // the 0 set above.
    const u64 before = core_qpc_now();
    play_begin_play();
    EXPECT_EQ(g_play_render.pause_bytes[0], c.first_pause_byte);
    EXPECT_EQ(g_play_render.pause_bytes[1], 1);
    EXPECT_EQ(g_play_render.input_byte, 2);
    // 0x1F to 0x1A clears bits 0 and 2: two groups resume and the other three stay paused.
    EXPECT_EQ(g_cues.paused_groups, c.groups);
    EXPECT_EQ(g_play.play_flags, static_cast<u8>((c.play_flags & (1u << 4)) | kPlayRewindActive));
    EXPECT_EQ(g_play_pause.fade, 0.0f);
    EXPECT_EQ(g_play_pause.running, 1);
    EXPECT_FLOAT_EQ(g_play_render.screen_tint, 0.75f);
    // The tint comes from effect_strength[1], and the gain follows it: 1 + 0.2 x 0.75 = 1.15.
    EXPECT_FLOAT_EQ(g_play_pause.colour_gain, 1.15f);
    EXPECT_GE(g_play.clock.last_counter, before);
  }
}

TEST_F(PlayBegin, LeavingPlayClearsTheTintAndUnlessKeptReseedsTheEffects) {
  g_play_pause.running = 1;
  game_set_screen_tint(1.0f);
  g_play_pause.render_fades[0] = 0.5f;
  g_play_pause.render_fades[1] = 0.25f;
  play_leave_play(true);
  EXPECT_EQ(g_play_pause.running, 0);
  EXPECT_EQ(g_play_render.screen_tint, 0.0f);
  EXPECT_FLOAT_EQ(g_play_pause.colour_gain, 1.0f);
  EXPECT_EQ(g_play_pause.effect_seeds, 0u);
  EXPECT_EQ(g_play_pause.render_fades[0], 0.5f);
  play_leave_play(false);
  EXPECT_EQ(g_play_pause.effect_seeds, 1u);
  EXPECT_EQ(g_play_pause.render_fades[0], 0.0f);
  EXPECT_EQ(g_play_pause.render_fades[1], 0.0f);
  const u32 first = g_play_pause.last_effect_seed;
  play_leave_play(false);
  EXPECT_NE(g_play_pause.last_effect_seed, first);
}

TEST(PlayEnvelope, LargestFadingPulseFollowedBothWays) {
  // Each pulse is a start, a strength and a length. It holds its strength and fades over its last
  // 0.1: the first ends at 2.0, so at 1.95 half of 0.5 is left.
  const EnvelopePulse pulses[] = {{1.0f, 0.5f, 1.0f}, {3.0f, 1.0f, 0.3f}, {3.1f, 0.8f, 2.0f}};
  EnvelopeList list{pulses, 3, 0};
  struct Frame {
    f32 t;
    bool backwards;
    f32 value;
    u32 cursor;
  };
  const Frame frames[] = {
      {0.5f, false, 0.0f, 0},  {1.0f, false, 0.5f, 1},  {1.95f, false, 0.25f, 1}, {2.5f, false, 0.0f, 1},
      {3.05f, false, 1.0f, 2}, {3.25f, false, 0.8f, 3}, {3.05f, true, 1.0f, 2},   {0.5f, true, 0.0f, 0},
      {5.2f, false, 0.0f, 3},  {5.05f, true, 0.4f, 3},
  };
  // One list serves all frames, so their order matters: the cursor carries over and counts the
  // pulses begun by t, stepping back when time does.
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.t);
    EXPECT_NEAR(play_envelope_follow(&list, f.t, f.backwards), f.value, 1e-5f);
    EXPECT_EQ(list.cursor, f.cursor);
  }
  EnvelopeList empty{nullptr, 0, 0};
  EXPECT_EQ(play_envelope_follow(&empty, 1.0f, false), 0.0f);
}

TEST(PlayLerp, BlendsFourFloats) {
  const f32 a[4] = {0.0f, 1.0f, 2.0f, -3.0f};
  const f32 b[4] = {4.0f, 5.0f, 2.0f, 5.0f};
  f32 out[4];
  const struct {
    f32 x;
    f32 expect[4];
  } cases[] = {{0.0f, {0, 1, 2, -3}}, {1.0f, {4, 5, 2, 5}}, {0.25f, {1, 2, 2, -1}}};
  for (const auto& c : cases) {
    game_lerp4(a, b, c.x, out);
    for (u32 i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(out[i], c.expect[i]) << c.x << " " << i;
  }
}

}  // namespace
