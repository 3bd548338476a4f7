// The player ship: its spring against the closed form, the clamp, the path
// it records and replays (the turn sample, the sentinel, the 0.05 s rule,
// thinning when full), the outro, plan-lock, the hit pulse, the lane it
// rounds to, and a 20 s trace rewound and played on.
#include <cmath>

#include "engine/core/math/curves.h"
#include "engine/render/items.h"
#include "tests/game/ship/ship_fixture.h"

namespace zvtest {
namespace {

constexpr f32 kFps = 60.0f;
f32 frame_t(i32 i) { return static_cast<f32>(i) * g_fake.steps_per_second / kFps; }

// x(s) of a critically damped spring of rate k from (x0, v0) towards `to`.
double closed_form(double x0, double v0, double to, double k, double s) {
  const double d = x0 - to;
  return to + (d + (v0 + k * d) * s) * std::exp(-k * s);
}

TEST_F(ShipTest, TheSpringFollowsTheClosedFormFrameByFrame) {
  struct Case {
    i32 start, target, frames;
  };
  for (const Case c : {Case{0, 2, 1}, Case{0, 2, 12}, Case{2, 0, 30}, Case{1, 2, 5}, Case{2, 1, 90}}) {
    ship_restart(ship(), c.start);
    g_fake.position = 0.0f;
    ship()->target.target_lane = c.target;
    f32 x = 0.0f;
    for (i32 i = 1; i <= c.frames; ++i) x = step(frame_t(i));
    const double want = closed_form(c.start, 0.0, c.target, kShipStiffness, c.frames / kFps);
    EXPECT_NEAR(x, want, 2e-5) << c.start << "->" << c.target << " after " << c.frames;
    EXPECT_EQ(x, ship()->lane_position);
  }
}

TEST_F(ShipTest, ThePositionIsClampedToTheLanesButNotTheVelocity) {
  struct Case {
    i32 lane;
    f32 velocity;
    f32 clamped_to;
  };
  for (const Case c : {Case{2, 30.0f, 2.0f}, Case{0, -30.0f, 0.0f}}) {
    ship_restart(ship(), c.lane);
    g_fake.position = 0.0f;
    ship()->lane_velocity = c.velocity;
    EXPECT_EQ(step(frame_t(1)), c.clamped_to);
    f32 x = 0.0f;
    f32 v = 0.0f;
    math_spring_step(&x, &v, static_cast<f32>(c.lane), c.velocity, static_cast<f32>(c.lane), kShipStiffness, 1.0f / kFps);
    EXPECT_EQ(ship()->lane_velocity, v);
  }
}

TEST_F(ShipTest, RecordsPairsWhileMovingAndNothingWhileStill) {
  for (i32 i = 1; i <= 60; ++i) step(frame_t(i));
  EXPECT_EQ(ship()->sample_count, 1);  // standing on its target
  // A new target: one pair at once, then none until 0.05 s have passed.
  ship()->target.target_lane = 2;
  step(frame_t(61));
  ASSERT_EQ(ship()->sample_count, 3);
  EXPECT_EQ(ship()->samples[1].t, frame_t(60));
  EXPECT_EQ(ship()->samples[1].position, 1.0f);
  EXPECT_EQ(ship()->samples[2].t, frame_t(61));
  EXPECT_EQ(ship()->samples[2].target, 2.0f);
  EXPECT_EQ(ship()->samples[2].position, ship()->lane_position);
  step(frame_t(62));
  EXPECT_EQ(ship()->sample_count, 3);
  i32 i = 62;
  while (ship()->sample_count == 3) step(frame_t(++i));
  EXPECT_GE(frame_t(i) - frame_t(61), kShipRecordSeconds * g_fake.steps_per_second);
  EXPECT_EQ(ship()->sample_count, 5);
  EXPECT_EQ(ship()->direction_change_count, 5);
  // Settled: nothing more.
  for (i32 k = 0; k < 120; ++k) step(frame_t(++i));
  const i32 settled = ship()->sample_count;
  for (i32 k = 0; k < 60; ++k) step(frame_t(++i));
  EXPECT_EQ(ship()->sample_count, settled);
}

TEST_F(ShipTest, APendingLaneSteersEveryFrameAndPlanLockKeepsTheTarget) {
  struct Case {
    u8 plan_lock;
    i32 target_after;
  };
  for (const Case c : {Case{1, 1}, Case{0, 2}}) {
    ship_restart(ship(), 1);
    g_fake.position = 0.0f;
    ship()->target.plan_lock = c.plan_lock;
    ship()->pending_lane = 2;
    step(frame_t(1));
    EXPECT_EQ(ship()->pending_lane, -1);
    EXPECT_EQ(ship()->target.target_lane, c.target_after) << int{c.plan_lock};
    EXPECT_GT(ship()->lane_position, 1.0f);  // steered towards the pending lane either way
    EXPECT_EQ(ship()->samples[ship()->sample_count - 1].target, 2.0f);
  }
  // Off target, every frame records its pair.
  ship_restart(ship(), 1);
  g_fake.position = 0.0f;
  ship()->target.plan_lock = 1;
  for (i32 i = 1; i <= 4; ++i) {
    ship()->pending_lane = 2;
    step(frame_t(i));
    EXPECT_EQ(ship()->sample_count, 1 + 2 * i);
  }
}

TEST_F(ShipTest, TurningBackAppendsOneSampleSoTheReplayStartsWhereTheShipIs) {
  ship()->target.target_lane = 2;
  for (i32 i = 1; i <= 3; ++i) step(frame_t(i));  // moved, the last frame not recorded
  const f32 here = ship()->lane_position;
  const i32 count = ship()->sample_count;
  step(frame_t(3) - 0.01f);
  EXPECT_EQ(ship()->direction_change_count, count + 1);
  EXPECT_EQ(ship()->samples[count].t, frame_t(3) - 0.01f);
  EXPECT_EQ(ship()->samples[count].position, here);
  EXPECT_EQ(ship()->lane_position, here);
  EXPECT_EQ(ship()->sample_count, count);  // the replay already consumed it
  // Turning back during the forced run-back records nothing.
  g_fake.run_back = true;
  step(frame_t(4));
  const i32 forward = ship()->sample_count;
  step(frame_t(3));
  EXPECT_LE(ship()->sample_count, forward);
  EXPECT_NE(ship()->samples[ship()->sample_count].t, frame_t(3));
}

TEST_F(ShipTest, RewindingPastEveryRecordedSampleStopsAtTheSentinel) {
  ship()->target.target_lane = 0;
  for (i32 i = 1; i <= 40; ++i) step(frame_t(i));
  ASSERT_GT(ship()->sample_count, 3);
  for (i32 i = 39; i >= -20; --i) step(frame_t(i));
  EXPECT_EQ(ship()->sample_count, 1);
  EXPECT_EQ(ship()->samples[0].t, -1e30f);
  EXPECT_EQ(ship()->lane_position, 1.0f);  // the start lane, as first recorded
  // Played on from there, the ship moves again from the start lane.
  step(frame_t(-19));
  EXPECT_LT(ship()->lane_position, 1.0f);
}

TEST_F(ShipTest, AfterTheChartTheShipDriftsToTheMiddleOnASoftSpring) {
  g_fake.lanes = 4;
  g_fake.chart.lane_count = 4;
  const f32 end = static_cast<f32>(g_fake.chart.step_count);
  ship_restart(ship(), 0);
  g_fake.scripted_lane = 0;
  g_fake.position = end - 1.0f;
  ship()->previous_position = end - 1.0f;
  // Lane input runs until E + 2 only.
  for (f32 t : {end + 1.0f, end + 1.9f}) step(t);
  EXPECT_EQ(g_fake.input_steps, 2u);
  step(end + 2.0f);
  step(end + 3.5f);
  EXPECT_EQ(g_fake.input_steps, 2u);
  // From E + 4: a sample at E + 4, then the soft spring from it towards 1.5.
  step(end + 4.5f);
  const PathSample& at = ship()->samples[ship()->sample_count - 1];
  EXPECT_EQ(at.t, end + 4.0f);
  EXPECT_EQ(at.target, 1.5f);
  for (f32 t : {end + 8.0f, end + 40.0f, end + 400.0f}) {
    const f32 x = step(t);
    const double want = closed_form(at.position, at.velocity, 1.5, 1.0, (t - (end + 4.0f)) / g_fake.steps_per_second);
    EXPECT_NEAR(x, want, 1e-5) << t;
  }
  EXPECT_NEAR(ship()->lane_position, 1.5f, 1e-4);
  // Backwards inside the outro the same spring gives the same place.
  const f32 back = step(end + 8.0f);
  EXPECT_NEAR(back, closed_form(at.position, at.velocity, 1.5, 1.0, 4.0 / g_fake.steps_per_second), 1e-5);
}

TEST_F(ShipTest, LaneInputRunsOnlyWhenAllowedAndClearsAHoldThatHasEnded) {
  struct Case {
    const char* name;
    bool no_input;
    f32 hold_time;
    u32 steps;
  };
  const Case cases[] = {
      {"free", false, -1e30f, 1},
      {"no input", true, -1e30f, 0},
      {"held off", false, 100.0f, 0},
      {"hold-off ends now", false, 0.0f, 1},
  };
  for (const Case& c : cases) {
    ship_restart(ship(), 1);
    g_fake.input_steps = 0;
    ship()->input_hold_time = c.hold_time;
    ship()->target.hold_active = 1;
    ship()->target.hold_end = 0.0f;
    g_fake.position = 0.0f;
    step(0.0f, c.no_input);
    EXPECT_EQ(g_fake.input_steps, c.steps) << c.name;
    EXPECT_EQ(ship()->target.hold_active, c.steps == 1 ? 0 : 1) << c.name;
  }
  // The restart keeps plan-lock and clears the rest.
  ship()->target.plan_lock = 1;
  ship()->repeat = ShipRepeatState{2, 0.3f};
  ship()->pending_lane = 3;
  ship_restart(ship(), 2);
  EXPECT_EQ(ship()->target.plan_lock, 1);
  EXPECT_EQ(ship()->repeat.direction, kRepeatIdle);
  EXPECT_EQ(ship()->repeat.timer, 0.0f);
  EXPECT_EQ(ship()->pending_lane, -1);
  EXPECT_EQ(ship()->input_hold_time, -1e30f);
  EXPECT_EQ(ship()->sample_count, 1);
  EXPECT_EQ(ship()->samples[0].position, 2.0f);
}

TEST_F(ShipTest, FadeFollowsTheRewindAndATargetsGripTakesTheStep) {
  g_fake.rewinding = true;
  step(frame_t(1));
  EXPECT_FLOAT_EQ(ship()->fade, 1.0f - 2.5f / kFps);
  g_fake.flash = 1.0f;
  g_fake.rewinding = false;
  step(frame_t(2));
  EXPECT_EQ(ship()->fade, 1.0f);
  EXPECT_FLOAT_EQ(ship()->faded, 1.2f);
  // A target holds the ship on lane 0; its release snaps to lane 2.
  g_fake.grip_lane = 0;
  step(frame_t(3));
  EXPECT_EQ(ship()->lane_position, 0.0f);
  EXPECT_EQ(ship()->last_steering, 1);
  g_fake.grip_lane = -1;
  g_fake.release_lane = 2;
  step(frame_t(4));
  EXPECT_EQ(ship()->last_steering, 0);
  EXPECT_GT(ship()->lane_position, 0.0f);
  EXPECT_EQ(ship()->samples[ship()->sample_count - 1].target, 2.0f);
}

TEST(ShipPulse, TheLaterOfHitAndRingTickPicksTheRowTiesToTheHit) {
  const f32 sps = 8.0f;
  auto row = [](f32 s, f32 a1, f32 k1, f32 a2, f32 k2) {
    return ShipPulse{a1 * s * std::exp(-k1 * s), a2 * s * std::exp(-k2 * s)};
  };
  struct Case {
    f32 t, hit, ring;
    ShipPulse want;
  };
  const Case cases[] = {
      {10.4f, 10.0f, 10.0f, row(0.05f, 10.0f, 25.0f, 1.7453293f, 1.7453293f)},   // a tie: the hit row
      {10.4f, 10.0f, 9.0f, row(0.05f, 10.0f, 25.0f, 1.7453293f, 1.7453293f)},
      {10.4f, 9.0f, 10.0f, row(0.05f, 8.0f, 25.0f, 1.2217305f, 1.7453293f)},     // the ring row
      {10.4f, -1e30f, 10.0f, row(0.05f, 8.0f, 25.0f, 1.2217305f, 1.7453293f)},
      {10.96f, 10.0f, 0.0f, ShipPulse{0.0f, 0.0f}},                                // 0.12 s passed
      {10.64f, 0.0f, 10.0f, ShipPulse{0.0f, 0.0f}},                                // 0.08 s passed
      {10.4f, -1e30f, -1e30f, ShipPulse{0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    const ShipPulse p = ship_pulse(c.t, c.hit, c.ring, sps);
    EXPECT_NEAR(p.pulse1, c.want.pulse1, 1e-5) << c.t << " " << c.hit << " " << c.ring;
    EXPECT_NEAR(p.pulse2, c.want.pulse2, 1e-5);
  }
}

TEST_F(ShipTest, RoundLaneKeepsTheTargetWithinOnePointOneLanes) {
  struct Case {
    f32 position;
    i32 target, lane;
  };
  const Case cases[] = {
      {1.4f, 1, 1}, {1.6f, 1, 1},   {2.09f, 1, 1},  {2.11f, 1, 2},  {0.5f, 3, 0}, {2.5f, 4, 2},
      {2.5f, 0, 2}, {3.5f, 0, 4},   {1.5f, 0, 2},   {0.5f, 0, 0},   {0.0f, 2, 0}, {3.9f, 4, 4},
  };
  for (const Case& c : cases) {
    ship()->lane_position = c.position;
    ship()->target.target_lane = c.target;
    EXPECT_EQ(ship_round_lane(ship()), c.lane) << c.position << " target " << c.target;
  }
}

TEST_F(ShipTest, ViewPositionIsTheLanePositionAtDepthMinusTwoOnTheField) {
  // Three lanes, 8 steps behind and 24 ahead (a span of 36), half size
  // {32, -12}, player 0 centred at (1, 2).
  const PlayFieldView saved = g_play_field_view;
  g_play_field_view.lanes = 3;
  g_play_field_view.behind = 8.0f;
  g_play_field_view.ahead = 24.0f;
  g_play_field_view.scale = Vec4{32.0f, -12.0f, 32.0f, -12.0f};
  g_play_field_view.offset[0] = Vec4{1.0f, 2.0f, 1.0f, 2.0f};
  ship()->lane_position = 2.5f;
  const Vec4 p = ship_get_view_position(ship());
  // Depth fraction (8 - 2 + 4) / 36, lane fraction 3.5 / 4.
  EXPECT_FLOAT_EQ(p.x, (20.0f / 36.0f - 1.0f) * 32.0f + 1.0f);
  EXPECT_FLOAT_EQ(p.y, 0.75f * -12.0f + 2.0f);
  EXPECT_EQ(p.z, 0.0f);
  g_play_field_view = saved;
}

TEST_F(ShipTest, CheckpointSampleAndRestore) {
  g_fake.start = 40.0f;
  ship()->lane_position = 1.25f;
  ship()->lane_velocity = -3.0f;
  ship_save_checkpoint(ship());
  EXPECT_EQ(ship()->saved_sample_count, 2);
  EXPECT_EQ(ship()->samples[1].t, 41.0f);
  EXPECT_EQ(ship()->samples[1].target, 1.25f);
  ship()->target.target_lane = 2;
  for (i32 i = 1; i <= 30; ++i) step(frame_t(i) + 42.0f);
  ASSERT_GT(ship()->sample_count, 2);
  ship_restore_checkpoint(ship());
  EXPECT_EQ(ship()->sample_count, 2);
  EXPECT_EQ(ship()->lane_position, 1.25f);
  EXPECT_EQ(ship()->lane_velocity, -3.0f);
}

TEST_F(ShipTest, AFullPathThinsItsOlderHalfAndTheCountsFollowTheirSamples) {
  PlayerShip* s = ship();
  for (i32 i = 1; i < static_cast<i32>(kShipPathSamples); ++i) s->samples[i] = PathSample{static_cast<f32>(i), 0, 0, 0};
  s->sample_count = kShipPathSamples;
  s->saved_sample_count = 101;       // ends at sample 100, in the older half
  s->direction_change_count = 16374;  // ends at sample 16373, in the newer half
  ASSERT_TRUE(ship_path_append(s, PathSample{20000.0f, 1, 1, 0}));
  EXPECT_LT(s->sample_count, 12400);
  EXPECT_GT(s->sample_count, 12200);
  EXPECT_EQ(s->samples[0].t, -1e30f);
  EXPECT_EQ(s->samples[s->sample_count - 1].t, 20000.0f);
  EXPECT_EQ(s->samples[s->saved_sample_count - 1].t, 100.0f);
  EXPECT_EQ(s->samples[s->direction_change_count - 1].t, 16373.0f);
  // The newer half is whole and in order; the older half keeps every
  // second sample.
  i32 first_new = 0;
  for (i32 i = 1; i < s->sample_count; ++i) {
    ASSERT_LT(s->samples[i - 1].t, s->samples[i].t);
    if (first_new == 0 && s->samples[i].t >= 8192.0f) first_new = i;
  }
  for (i32 i = first_new; i < s->sample_count - 1; ++i) EXPECT_EQ(s->samples[i].t, 8192.0f + (i - first_new));
  EXPECT_EQ(s->samples[1].t, 1.0f);
  EXPECT_EQ(s->samples[2].t, 3.0f);
  // Appending goes on without thinning until the path is full again.
  const i32 count = s->sample_count;
  ASSERT_TRUE(ship_path_append(s, PathSample{20001.0f, 1, 1, 0}));
  EXPECT_EQ(s->sample_count, count + 1);
}

// 20 s of lane changes at 60 frames a second, 5 s rewound, played on; also
// over a path that was nearly full before the trace, so the trace's own
// samples sit in the newer half after thinning.
TEST_F(ShipTest, ATwentySecondTraceReplaysExactlyAndPlaysOnFromTheReplay) {
  for (const bool thinned : {false, true}) {
    SCOPED_TRACE(thinned ? "thinned path" : "fresh path");
    g_fake = FakeSongPlay{};
    g_fake.lanes = 5;
    g_fake.chart = PlayChart{nullptr, 100000, 5, 1};
    ship_restart(ship(), 2);
    if (thinned) {
      const i32 n = 16000;
      for (i32 k = 1; k <= n; ++k)
        ship()->samples[k] = PathSample{static_cast<f32>(k - n - 1) * 4.0f, 2, static_cast<f32>(k % 5), 0};
      ship()->sample_count = n + 1;
      ship()->direction_change_count = n + 1;
    }
    constexpr i32 kForward = 20 * 60;
    constexpr i32 kBack = 5 * 60;
    const i32 lanes[] = {0, 4, 1, 3, 2, 4, 0, 2, 3, 1};
    std::vector<f32> forward(kForward + 1, 0.0f);
    forward[0] = 2.0f;
    const i32 appended_before = ship()->sample_count;
    for (i32 i = 1; i <= kForward; ++i) {
      if (i % 30 == 1) ship()->target.target_lane = lanes[(i / 30) % 10];
      forward[i] = step(frame_t(i));
    }
    if (thinned) {
      EXPECT_LT(ship()->sample_count, appended_before);  // the path was thinned on the way
    }
    // Rewind frame by frame. The first backward frame appends the turn
    // sample; what lies beyond the count stays in memory for the check.
    const i32 recorded = ship()->sample_count;
    step(frame_t(kForward - 1));
    const std::vector<PathSample> path(ship()->samples, ship()->samples + recorded + 1);
    u32 exact = 0;
    for (i32 i = kForward - 1; i >= kForward - kBack; --i) {
      const f32 t = frame_t(i);
      const f32 x = i == kForward - 1 ? ship()->lane_position : step(t);
      i32 j = recorded;
      while (j > 0 && path[j].t >= t) --j;
      const PathSample& p = path[j];
      const PathSample& q = path[j + 1];
      if (q.t == t) {
        ++exact;
        EXPECT_EQ(x, forward[i]) << "frame " << i;  // meets the recorded sample exactly
      } else {
        const f32 c = (t - p.t) / (q.t - p.t);
        EXPECT_NEAR(x, p.position + c * (q.position - p.position), 1e-5) << "frame " << i;
        EXPECT_GE(x, std::fmin(p.position, q.position) - 1e-6f);
        EXPECT_LE(x, std::fmax(p.position, q.position) + 1e-6f);
      }
    }
    EXPECT_GT(exact, 40u);
    // Played on: the first forward frame is one spring step from the
    // replayed state, and the path grows again from the replayed end.
    const f32 x0 = ship()->lane_position;
    const f32 v0 = ship()->lane_velocity;
    const i32 kept = ship()->sample_count;
    ship()->target.target_lane = 4;
    const f32 x1 = step(frame_t(kForward - kBack + 1));
    f32 want_x = 0.0f;
    f32 want_v = 0.0f;
    const f32 dt = (frame_t(kForward - kBack + 1) - frame_t(kForward - kBack)) * (1.0f / g_fake.steps_per_second);
    math_spring_step(&want_x, &want_v, x0, v0, 4.0f, kShipStiffness, dt);
    EXPECT_EQ(x1, want_x);
    EXPECT_EQ(ship()->lane_velocity, want_v);
    ASSERT_EQ(ship()->sample_count, kept + 2);
    EXPECT_EQ(ship()->samples[kept].position, x0);
    EXPECT_EQ(ship()->samples[kept + 1].t, frame_t(kForward - kBack + 1));
  }
}

}  // namespace
}  // namespace zvtest
