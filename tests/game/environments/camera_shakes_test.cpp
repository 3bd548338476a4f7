// Shake lists: the shakes begun within 10 s, summed at their ages, with a
// cursor that follows time in either direction.
#include <gtest/gtest.h>

#include <cmath>

#include "game/environments/camera_tracks.h"

namespace {

const CameraShakeDef kKick = {1, 0.122173f, 50.26548f, 3.0f, 0.0f, 1.0f};
const CameraShakeDef kHum = {2, 0.0034907f, 62.83186f, 5.0f, 0.0f, 1.0f};

TEST(CameraShakeList, SumsTheShakesOfTheLastTenSecondsInEitherDirection) {
  CameraShakeEvent events[] = {{&kKick, 12.0f}, {&kHum, 11.0f}, {&kKick, 25.0f}};
  CameraShakeList list{events, 3, 0};
  camera_shake_list_prepare(&list);
  ASSERT_EQ(list.events[0].shake, &kHum);
  // Nothing before the first.
  EXPECT_EQ(camera_shake_sum(&list, 10.0f, false).y, 0.0f);
  // At 12.05 both, each at its age; the pitch alone moves.
  Vec4 v = camera_shake_sum(&list, 12.05f, false);
  EXPECT_NEAR(v.y, camera_shake_eval(kHum, 1.05f).y + camera_shake_eval(kKick, 0.05f).y, 1e-3f * std::fabs(v.y));
  EXPECT_EQ(v.x, 0.0f);
  // The kind-2 shake fades out over the 0.1 s before its end.
  EXPECT_EQ(camera_shake_eval(kHum, 5.0f).y, 0.0f);
  EXPECT_NEAR(camera_shake_eval(kHum, 4.95f).y, 0.5f * 0.0034907f * std::sin(62.83186f * 4.95f), 1e-7f);
  // At 25.01 the two older ones fell out of the window.
  v = camera_shake_sum(&list, 25.01f, false);
  EXPECT_EQ(list.cursor, 2u);
  EXPECT_NEAR(v.y, camera_shake_eval(kKick, 0.01f).y, 1e-3f * std::fabs(v.y));
  // Running back, the cursor returns for them.
  for (f32 t = 25.0f; t > 12.0f; t -= 0.5f) v = camera_shake_sum(&list, t, true);
  EXPECT_EQ(list.cursor, 0u);
  v = camera_shake_sum(&list, 12.05f, true);
  EXPECT_NEAR(v.y, camera_shake_eval(kHum, 1.05f).y + camera_shake_eval(kKick, 0.05f).y, 1e-3f * std::fabs(v.y));
  CameraShakeList none{nullptr, 0, 0};
  EXPECT_EQ(camera_shake_sum(&none, 3.0f, false).y, 0.0f);
}

TEST(CameraShakeList, KeyedShakesFollowThePositionBothWays) {
  const u16 steps[] = {5, 60, 61, 400};
  const KeyStepList keys{steps, 4, 0.1f};
  CameraKickRecord k{&kKick, 0};
  // Forwards over the whole list, then backwards: each position gives the
  // same sum in both directions.
  f32 forward[50];
  for (u32 i = 0; i < 50; ++i) forward[i] = camera_shake_sum_keyed(&k, &keys, 10.0f * static_cast<f32>(i), 10.0f).y;
  for (u32 i = 50; i-- > 0;) {
    EXPECT_EQ(camera_shake_sum_keyed(&k, &keys, 10.0f * static_cast<f32>(i), 10.0f).y, forward[i]) << i;
  }
  EXPECT_EQ(k.cursor, 0u);
  EXPECT_NEAR(forward[7],
              camera_shake_eval(kKick, 1.0f).y + camera_shake_eval(kKick, 0.9f).y + camera_shake_eval(kKick, 6.5f).y,
              1e-4f * std::fabs(forward[7]));
}

}  // namespace
