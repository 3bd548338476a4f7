// The shared back sign's counter, show, send-away and click flag (no sign
// host: the sign itself is refused, its record still runs).
#include <gtest/gtest.h>

#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/input/input.h"
#include "game/play/back_sign.h"

namespace {

TEST(BackSign, HeldWhileRenewedSentAwayOnceTheCounterRunsOutAndAClickIsSeenOnce) {
  const RandState saved = g_frame.random;
  game_back_sign_reset();
  EXPECT_EQ(g_back_sign.desc.edge, 3u) << "enters from the right";
  EXPECT_EQ(*g_back_sign.desc.config, 2u);
  EXPECT_EQ(g_back_sign.desc.x, 0.7f);
  EXPECT_EQ(g_back_sign.desc.y, -0.85f);
  EXPECT_EQ(g_back_sign.desc.z, 25.0f);
  EXPECT_EQ(g_back_sign.desc.image, 3u);
  // A menu renews the counter every frame: one show.
  for (u32 f = 0; f < 10; ++f) {
    game_back_sign_keep(2);
    game_back_sign_update();
  }
  EXPECT_EQ(g_back_sign.shown, 1u);
  EXPECT_EQ(g_back_sign.shows, 1u);
  // A click during the pointer's dispatch is read by the next frame's
  // screens, then cleared by the sign's update.
  game_back_flag_set();
  EXPECT_TRUE(input_back_pressed());
  game_back_sign_update();
  EXPECT_FALSE(input_back_pressed());
  EXPECT_EQ(g_back_sign.shown, 1u) << "one frame of the counter left";
  game_back_sign_update();
  EXPECT_EQ(g_back_sign.shown, 0u) << "sent away";
  EXPECT_GE(g_back_sign.variant, 2u);
  EXPECT_LE(g_back_sign.variant, 4u);
  game_back_sign_update();
  EXPECT_EQ(g_back_sign.shows, 1u);
  g_frame.random = saved;
}

}  // namespace
