// The pose history of the stand-alone ship: samples at most every 1/16 s,
// restoring any earlier time, a replay after a rewind writing over the old
// path, the markers' spacing, lanes and values, and the markers' draw
// window.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/core/arena.h"
#include "engine/render/items.h"
#include "game/common/field_view.h"
#include "game/ship/pose_history.h"
#include "tests/game/ship/ship_fixture.h"

namespace {

using zvtest::g_fake;

// Drives the pose history with a scripted ship and checks the samples, markers and drawn effects
// it leaves behind. A fixture supplies the callbacks and the play field view. Each test then
// initialises the history, resets it to a lane and calls the update with explicit times, reading
// the results from the shared g_rewind_history. Lane changes come from g_fake.scripted_lane, which
// must be set before the update that should see it. Drawn markers are caught in g_history_drawn.
struct DrawnMarker {
  f32 effect_time, value, distance;
  u32 colour, seed;
};
std::vector<DrawnMarker> g_history_drawn;

class PoseHistory : public zvtest::ShipTest {
 protected:
  void SetUp() override {
    ShipTest::SetUp();
    saved_view_ = g_play_field_view;
    g_play_field_view.lanes = 4;
    g_play_field_view.behind = 8.0f;
    g_play_field_view.ahead = 20.0f;
    g_play_field_view.scale = Vec4{1.0f, 1.0f, 1.0f, 1.0f};
    mark_ = mem_up_mark(&g_arena);
    g_history_drawn.clear();
  }
  // The history is cleared before the arena returns to its mark, so it keeps no sample or marker
  // pointers into released memory. The base fixture goes last, mirroring SetUp.
  void TearDown() override {
    g_rewind_history = RewindHistory{};
    mem_up_restore(&g_arena, mark_);
    g_play_field_view = saved_view_;
    ShipTest::TearDown();
  }
  static PoseHistoryConfig config(f32 seconds, u8 second_input = 0, u32 seed = 0) {
    PoseHistoryOps ops{};
    // Lane 3 gives the negative value that the marker test needs; the others give 10 plus the
    // lane, so lane 1 gives 11.
    ops.value = [](void*, i32 lane) { return lane == 3 ? -1.0f : 10.0f + static_cast<f32>(lane); };
    ops.lead = [](u32) { return 0.25f; };
    ops.life = [](u32) { return 2.0f; };
    // The callback captures nothing, so it can only record through the namespace-scope vector.
    ops.draw_marker = [](f32 e, f32 v, f32 d, u32 c, u32 s) { g_history_drawn.push_back(DrawnMarker{e, v, d, c, s}); };
    return PoseHistoryConfig{seconds, ops, second_input, seed};
  }
  static PoseHistoryInput input(bool pressed = false, bool held = false) {
    return PoseHistoryInput{pressed, held, 1.0f, 30.0f, 4, 10.0f};
  }
  PlayFieldView saved_view_{};
  u8* mark_ = nullptr;
};

TEST_F(PoseHistory, ChangesWithinASixteenthShareOneSampleAndEarlyTimesUseTheFirst) {
  // The owner's seed holds until the first reset draws one.
  ASSERT_TRUE(game_pose_history_init(config(20.0f, 0, 1)));
  // 20 s at 16 samples a second is 320, and the capacity is 16 above that.
  EXPECT_EQ(g_rewind_history.capacity, 336u);
  EXPECT_EQ(g_rewind_history.seed, 1u);
  // The reset lane matches the script's first lane, so nothing changes before frame 60.
  game_pose_history_reset(1);
  ASSERT_EQ(g_rewind_history.sample_count, 1u);
  // A time this far back means any playable time has a sample at or before it.
  EXPECT_EQ(g_rewind_history.samples[0].time, -1e30f);
  // Frames of 1/60 s; the target changes at 1.0 s and again 0.05 s later.
  auto run = [](u32 from, u32 to) {
    for (u32 f = from; f <= to; ++f) {
      // Lane 2 starts at frame 60 (1.0 s), lane 3 at frame 63 (1.05 s) and lane 0 at frame 80
      // (about 1.33 s).
      g_fake.scripted_lane = f < 60 ? 1 : f < 63 ? 2 : f < 80 ? 3 : 0;
      game_pose_history_update(static_cast<f32>(f) / 60.0f, false, false, input());
    }
  };
  run(1, 70);
  ASSERT_EQ(g_rewind_history.sample_count, 2u);
  // The two changes are 0.05 s apart, under 0.0625 s, so the later target replaces the earlier in
  // the same sample.
  EXPECT_EQ(g_rewind_history.samples[1].z, 3.0f);
  EXPECT_NEAR(g_rewind_history.samples[1].time, 59.0f / 60.0f, 1e-6f) << "the state before the change's step";
  run(71, 90);
  EXPECT_EQ(g_rewind_history.sample_count, 3u) << "a sixteenth later: a sample of its own";
  // Before the first recorded change: the reset's sample, the ship at lane 1.
  game_pose_history_restore(0.5f, 4);
  EXPECT_EQ(g_rewind_history.ship.lane_position, 1.0f);
  EXPECT_EQ(g_rewind_history.ship.target_lane, 1);
}

TEST_F(PoseHistory, ATwentySecondPathRewoundFiveSecondsReplaysExactly) {
  ASSERT_TRUE(game_pose_history_init(config(20.0f)));
  game_pose_history_reset(0);
  constexpr u32 kFrames = 1200;  // 60 per second
  // The target moves on every 23 frames, about 0.38 s, and wraps from lane 3 straight back to 0.
  auto lane_at = [](u32 frame) { return static_cast<i32>((frame / 23u) % 4u); };
  // Presses are 9 frames or 0.15 s apart, wider than the sixteenth between markers.
  auto fire_at = [](u32 frame) { return frame % 9u == 0; };
  std::vector<f32> first(kFrames + 1);
  std::vector<PoseSample> samples;
  std::vector<PoseMarker> markers;
  for (u32 f = 1; f <= kFrames; ++f) {
    g_fake.scripted_lane = lane_at(f);
    game_pose_history_update(static_cast<f32>(f) / 60.0f, false, false, input(fire_at(f)));
    first[f] = g_rewind_history.ship.lane_position;
    // Copied before the rewind, because the replay writes over these same arrays.
    if (f == kFrames) {
      samples.assign(g_rewind_history.samples, g_rewind_history.samples + g_rewind_history.sample_count);
      markers.assign(g_rewind_history.markers, g_rewind_history.markers + g_rewind_history.marker_count);
    }
  }
  EXPECT_EQ(g_rewind_history.refused, 0u);
  // Back from 20 s to 15 s, then forwards again with the same input.
  for (u32 f = kFrames - 1; f >= 900; --f) {
    game_pose_history_update(static_cast<f32>(f) / 60.0f, false, true, input());
    EXPECT_NEAR(g_rewind_history.ship.lane_position, first[f], 1e-4f) << "restored at frame " << f;
  }
  for (u32 f = 901; f <= kFrames; ++f) {
    g_fake.scripted_lane = lane_at(f);
    game_pose_history_update(static_cast<f32>(f) / 60.0f, false, false, input(fire_at(f)));
    EXPECT_NEAR(g_rewind_history.ship.lane_position, first[f], 1e-4f) << "replayed at frame " << f;
  }
  // Equal counts show that the replay replaced the path after 15 s instead of adding to it.
  ASSERT_EQ(g_rewind_history.sample_count, samples.size());
  ASSERT_EQ(g_rewind_history.marker_count, markers.size());
  for (u32 i = 0; i < samples.size(); ++i) EXPECT_EQ(g_rewind_history.samples[i].time, samples[i].time) << i;
  for (u32 i = 0; i < markers.size(); ++i) EXPECT_EQ(g_rewind_history.markers[i].time, markers[i].time) << i;
  EXPECT_LE(g_rewind_history.sample_count, g_rewind_history.capacity);
  EXPECT_EQ(g_rewind_history.refused, 0u);
}

TEST_F(PoseHistory, MarkersKeepTheirSpacingLanesAndValues) {
  ASSERT_TRUE(game_pose_history_init(config(10.0f, 1)));
  game_pose_history_reset(1);
  const PoseHistoryInput press = input(true);
  game_pose_history_update(1.0f, false, false, press);
  game_pose_history_update(1.05f, false, false, press);
  EXPECT_EQ(g_rewind_history.marker_count, 1u) << "within a sixteenth";
  // 0.07 s after the first marker, just over 0.0625 s.
  game_pose_history_update(1.07f, false, false, press);
  EXPECT_EQ(g_rewind_history.marker_count, 2u);
  // Only 0.13 s after the marker at 1.07; the held input at 1.3 is 0.23 s after it and passes.
  game_pose_history_update(1.2f, false, false, input(false, true));
  EXPECT_EQ(g_rewind_history.marker_count, 2u) << "held: 0.2 apart";
  game_pose_history_update(1.3f, false, false, input(false, true));
  EXPECT_EQ(g_rewind_history.marker_count, 3u);
  game_pose_history_update(2.0f, true, false, press);
  EXPECT_EQ(g_rewind_history.marker_count, 3u) << "no input asked for";
  EXPECT_EQ(g_rewind_history.markers[0].lane, 1);
  EXPECT_EQ(g_rewind_history.markers[0].value, 11.0f);
  // The lane rule: nearest within 0.1, else the next lane towards the target.
  const struct {
    f32 position;
    i32 target;
    i32 lane;
  } lanes[] = {{1.05f, 3, 1}, {0.95f, 0, 1}, {1.2f, 3, 2}, {1.8f, 0, 1}, {2.5f, 3, 3}, {2.5f, 0, 2}};
  // At 1.8 heading for 0, lane 2 is 0.2 away, too far to count as nearest, so the next lane down
  // is 1. At 0.95 lane 1 is within 0.1 and wins although the target lies below.
  for (const auto& c : lanes) EXPECT_EQ(game_pose_marker_lane(c.position, c.target), c.lane) << c.position;
  // A negative value: the view limit + 8.
  g_rewind_history.ship.lane_position = 3.0f;
  // Position and target agree, so the ship rests on lane 3 and the press picks up its negative
  // value.
  g_rewind_history.ship.target_lane = 3;
  game_pose_history_update(3.0f, false, false, press);
  // The limit is the 30 passed by input(), so 30 + 8 = 38.
  EXPECT_EQ(g_rewind_history.markers[3].value, 38.0f);
}

TEST_F(PoseHistory, MarkersDrawInsideTheirSetsWindowWithSteppedSeeds) {
  ASSERT_TRUE(game_pose_history_init(config(10.0f)));
  game_pose_history_reset(1);
  game_pose_history_update(1.0f, false, false, input(true));
  game_pose_history_update(2.0f, false, false, input(true));
  const u32 seed = g_rewind_history.seed;
  ShipDrawInputs in{};
  // At 2.0: l = 1.0 - 0.1625 and -0.1625, both inside (-0.25, 1.75) (lead 0.25, life 2).
  EXPECT_EQ(game_pose_history_draw_markers(in, 10.0f), 2u);
  ASSERT_EQ(g_history_drawn.size(), 2u);
  // Effect time is l plus the lead: 0.8375 + 0.25 = 1.0875. The distance below is l times the 10
  // passed in, 8.375.
  EXPECT_NEAR(g_history_drawn[0].effect_time, 1.0f - 0.1625f + 0.25f, 1e-6f);
  EXPECT_NEAR(g_history_drawn[0].distance, 10.0f * (1.0f - 0.1625f), 1e-5f);
  // The seed steps once before each marker, so the first drawn has one step and the second two.
  EXPECT_EQ(g_history_drawn[0].seed, seed * 1664525u + 1013904223u);
  EXPECT_EQ(g_history_drawn[1].seed, (seed * 1664525u + 1013904223u) * 1664525u + 1013904223u);
  g_history_drawn.clear();
  game_pose_history_update(3.5f, false, false, input());
  // At 3.5 the first marker has l = 2.3375, beyond 1.75; the second has 1.3375 and still draws.
  EXPECT_EQ(game_pose_history_draw_markers(in, 10.0f), 1u) << "the first is past its life";
  // Rewound before the second: only the first is in force.
  game_pose_history_update(1.5f, false, true, input());
  EXPECT_EQ(g_rewind_history.marker_cursor, 1u);
}

}  // namespace
