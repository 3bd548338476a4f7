// Timed rumble lists followed in either direction of time.
#include "game/common/rumble_follow.h"

#include <gtest/gtest.h>

namespace {

struct RumbleFollow : testing::Test {
  RumbleEvent events[4] = {
      {12.3f, {0.6f, 0.2f}},   // out of order: the preparation sorts
      {11.0f, {0.35f, 5.0f}},
      {20.0f, {0.4f, 0.2f}},
      {30.0f, {0.6f, 0.2f}},
  };
  RumbleList list{events, 4, 0, 0.0f};
  void SetUp() override { play_rumble_list_prepare(&list); }
};

TEST_F(RumbleFollow, HoldsEachStrengthUntilItsLastTenthThenFades) {
  EXPECT_EQ(list.events[0].time, 11.0f);
  EXPECT_EQ(list.largest_duration, 5.0f);
  const struct {
    f32 time;
    f32 level;
  } rows[] = {
      {10.9f, 0.0f},         // nothing has begun
      {11.0f, 0.35f},        // the long rumble from 11 s
      {12.35f, 0.6f},        // a burst lifts it for its 0.1 s
      {12.45f, 0.35f},       // the burst fades (0.3) under the long one
      {15.85f, 0.35f},       // until 15.9 s
      {15.95f, 0.175f},      // halfway down
      {16.0f, 0.0f},         // gone at 16.0 s
      {20.05f, 0.4f},
      {25.0f, 0.0f},
  };
  for (const auto& r : rows) EXPECT_NEAR(play_rumble_follow(&list, r.time, false), r.level, 1e-5f) << r.time;
}

TEST_F(RumbleFollow, TheCursorComesBackWhenTimeRunsBackwards) {
  EXPECT_NEAR(play_rumble_follow(&list, 30.05f, false), 0.6f, 1e-6f);
  EXPECT_EQ(list.cursor, 3u) << "the events that ended more than 5 s ago are skipped";
  // Backwards, frame by frame, the long rumble is found again.
  f32 level = 0.0f;
  for (f32 t = 30.0f; t > 13.0f; t -= 0.1f) level = play_rumble_follow(&list, t, true);
  EXPECT_NEAR(level, 0.35f, 1e-6f);
  EXPECT_EQ(list.cursor, 0u);
  // And a jump lands right whatever the direction says.
  EXPECT_NEAR(play_rumble_follow(&list, 30.05f, true), 0.6f, 1e-6f);
  EXPECT_NEAR(play_rumble_follow(&list, 12.35f, false), 0.6f, 1e-6f);
}

TEST_F(RumbleFollow, AnEmptyListIsStill) {
  RumbleList none{nullptr, 0, 0, 0.0f};
  EXPECT_EQ(play_rumble_follow(&none, 3.0f, false), 0.0f);
  EXPECT_EQ(play_rumble_follow(nullptr, 3.0f, true), 0.0f);
}

}  // namespace
