// The front end's stand-in scene: what entering takes from the arena for
// its star shell, leaving gives back, so entering again and again (after
// every song) does not grow the arena.
#include <gtest/gtest.h>

#include "engine/core/arena.h"
#include "game/environments/scene_types.h"
#include "game/screens/play_screens.h"

namespace {

TEST(FrontEndScene, LeavingGivesBackTheShellEnteringTook) {
  const LevelSceneTypeOps* ops = frontend_scene_stand_in();
  ASSERT_NE(ops, nullptr);
  u8* const start = mem_up_mark(&g_arena);
  ops->enter(nullptr, 0.0f, 0.0f);
  u8* const entered = mem_up_mark(&g_arena);
  EXPECT_GT(entered, start) << "the shell's points and cells";
  ops->leave(nullptr);
  EXPECT_EQ(mem_up_mark(&g_arena), start);
  for (int i = 0; i < 3; ++i) {
    ops->enter(nullptr, 0.0f, 0.0f);
    EXPECT_EQ(mem_up_mark(&g_arena), entered) << i;
    ops->leave(nullptr);
  }
  // Something taken above the shell while the scene showed keeps it.
  ops->enter(nullptr, 0.0f, 0.0f);
  ASSERT_NE(mem_up_try(&g_arena, 64, 4), nullptr);
  u8* const above = mem_up_mark(&g_arena);
  ops->leave(nullptr);
  EXPECT_EQ(mem_up_mark(&g_arena), above);
  mem_up_restore(&g_arena, start);
}

}  // namespace
