// The front end over a real level environment: the hand-over to song play
// waits for the environment's fade-out to settle.
#include <gtest/gtest.h>

#include "game/environments/scene_bodies.h"
#include "tests/game/screens/managers_fixture.h"

namespace {

using namespace mgrtest;

class FrontEndEnvironment : public ManagersTest {};

TEST_F(FrontEndEnvironment, AScreenChangeWaitsTheThirtyEightUpdatesOfTheFadeOut) {
  g_environment_ops = scene_body_ops(96);
  g_environment = g_environment_ops->create(0);
  ASSERT_NE(g_environment, nullptr);
  // Entered, started dark and faded in over 38 frames.
  frame();
  EXPECT_EQ(g_environment_ops->fade_state(g_environment), 2);
  for (u32 i = 0; i < 40; ++i) frame();
  ASSERT_EQ(g_environment_ops->fade_state(g_environment), 0);
  // The run's first frame starts the fade-out; the hand-over comes with
  // the update that settles it dark.
  screen_fe_start_run(kKeyboardSlot, 3, 1, kNoRule, kRunNormal);
  frame();
  ASSERT_EQ(g_front_end->phase, 2);
  u32 frames = 0;
  while (g_front_end->phase != -1 && frames < 100) {
    frame();
    ++frames;
  }
  EXPECT_EQ(frames, 38u);
  EXPECT_EQ(g_environment_ops->fade_state(g_environment), 1);
  EXPECT_EQ(script_.request, kManagerSongPlay);
}

}  // namespace
