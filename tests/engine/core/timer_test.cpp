/*
 * Feeds a frame timer known durations and compares its filtered frame time with weighted means
 * worked out here. The fixture switches the clock to virtual mode, resets it and calibrates the
 * counter before it initialises the timer, so time moves only when step advances it. Tests then
 * read the returned mean or the timer's own ring fields. Weights grow from the oldest sample to
 * the newest, and a sample above 0.2 s is left out together with its weight.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/core/timer.h"
#include "platform/common/harness.h"

namespace {

// Runs the timer on the virtual clock: each sample is one clock advance.
class FrameTimerTest : public testing::Test {
 protected:
  void SetUp() override {
    plat::harness::clock_set_mode(plat::ClockMode::Virtual);
    plat::harness::clock_reset();
    core_counter_calibrate();
    core_frame_timer_init(&timer_);
  }
  f32 step(f64 seconds) {
    // The added 0.5 rounds to the nearest nanosecond, since the cast alone truncates.
    plat::harness::clock_advance_ns(static_cast<u64>(seconds * 1e9 + 0.5));
    return core_frame_timer_update(&timer_);
  }
  FrameTimer timer_{};
};

TEST_F(FrameTimerTest, WeightedMeanCases) {
  struct Case {
    const char* name;
    std::vector<f64> samples;
    f32 expected;
  };
  const Case cases[] = {
      {"one sample", {0.016}, 0.016f},
      {"newest weighs most", {0.010, 0.020}, (1 * 0.010f + 2 * 0.020f) / 3},
      {"outlier left out with its weight", {0.016, 0.5, 0.016}, 0.016f},
      {"only an outlier gives the cap", {0.25}, 0.2f},
      {"exactly the cap is included", {0.2, 0.1}, (1 * 0.2f + 2 * 0.1f) / 3},
  };
  for (const Case& c : cases) {
    // Empties the ring, or the previous case's samples would enter this mean.
    core_frame_timer_init(&timer_);
    f32 got = 0;
    for (f64 s : c.samples) got = step(s);
    EXPECT_NEAR(got, c.expected, 1e-6f) << c.name;
    // The newest sample is reported raw: 0.25 in the outlier case, although the mean there is 0.2.
    EXPECT_FLOAT_EQ(core_frame_timer_newest(&timer_), static_cast<f32>(c.samples.back())) << c.name;
  }
}

TEST_F(FrameTimerTest, SteadyAndAlternatingFrames) {
  for (int i = 0; i < 40; ++i) step(0.016);
  EXPECT_NEAR(timer_.filtered, 0.016f, 1e-6f);
  core_frame_timer_init(&timer_);
  for (int i = 0; i < 32; ++i) step(i % 2 == 0 ? 0.010 : 0.020);
  // Weights 1..32; the even weights (newest last) carry 0.020.
  f64 sum = 0, weights = 0;
  for (int i = 0; i < 32; ++i) {
    sum += (i + 1) * (i % 2 == 0 ? 0.010 : 0.020);
    weights += i + 1;
  }
  EXPECT_NEAR(timer_.filtered, sum / weights, 1e-6);
}

TEST_F(FrameTimerTest, RingDropsTheOldestAfterThirtyTwoSamples) {
  for (int i = 0; i < 32; ++i) step(0.001 * (i + 1));
  EXPECT_EQ(timer_.count, 32);
  EXPECT_EQ(timer_.head, 0);
  step(0.100);  // the 33rd drops 0.001
  EXPECT_EQ(timer_.count, 32);
  EXPECT_EQ(timer_.head, 1);
  EXPECT_FLOAT_EQ(timer_.samples[0], 0.100f);
  EXPECT_FLOAT_EQ(core_frame_timer_newest(&timer_), 0.100f);
  f64 sum = 0, weights = 0;
  for (int i = 0; i < 32; ++i) {
    // After 33 steps the ring holds, oldest first, 0.002 to 0.032 and then 0.100.
    const f64 s = i < 31 ? 0.001 * (i + 2) : 0.100;
    sum += (i + 1) * s;
    weights += i + 1;
  }
  EXPECT_NEAR(timer_.filtered, sum / weights, 1e-6);
}

TEST(FrameTimeMean, SegmentsFollowAgeOrderAcrossTheRingEnd) {
  // Head at 31 with 32 samples: one sample at 31, then 31 from index 0.
  f32 ring[32];
  for (int i = 0; i < 32; ++i) ring[i] = 0.001f * static_cast<f32>(i);
  const f32 got = core_frame_time_mean(ring + 31, ring + 32, ring + 31, ring, 1.0f);
  f64 sum = 1 * 0.031, weights = 1;
  for (int i = 0; i < 31; ++i) {
    // ring[0] is second oldest and weighs 2; ring[30] is the newest and weighs 32.
    sum += (i + 2) * 0.001 * i;
    weights += i + 2;
  }
  EXPECT_NEAR(got, sum / weights, 1e-6);
  EXPECT_FLOAT_EQ(core_frame_time_mean(ring, ring, ring, ring, 1.0f), 0.2f);  // no samples
}

TEST_F(FrameTimerTest, RestartKeepsTheWeightStepAndEmptiesTheRing) {
  step(0.016);
  timer_.weight_step = 2.0f;
  core_frame_timer_restart(&timer_);
  EXPECT_EQ(timer_.count, 0);
  EXPECT_EQ(timer_.filtered, 0.0f);
  EXPECT_EQ(timer_.weight_step, 2.0f);
  EXPECT_EQ(core_frame_timer_newest(&timer_), 0.0f);
}

TEST_F(FrameTimerTest, CalibrationFollowsTheCounterFrequency) {
  plat::harness::clock_set_frequency(3579545);
  core_counter_calibrate();
  EXPECT_EQ(g_counter.frequency, 3579545u);
  core_frame_timer_restart(&timer_);
  // At this frequency 0.016 s is about 57272.7 ticks, not a whole number, hence the wider
  // tolerance.
  EXPECT_NEAR(step(0.016), 0.016f, 1e-5f);
  // g_counter outlives the fixture, so it is calibrated again after the clock's reset.
  plat::harness::clock_reset();
  core_counter_calibrate();
}

}  // namespace
