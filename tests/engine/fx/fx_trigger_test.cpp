// Effect triggers: the lead-in fires once and re-arms until the time has
// passed; time run backwards brings the effect back with its first seed;
// the matrix spawns place an instance whose frame is the pose asked for.
#include "engine/fx/fx_trigger.h"

#include <gtest/gtest.h>

#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/fx/fx_pools.h"

namespace {

class FxTriggerTest : public ::testing::Test {
 protected:
  // Declared first, so it is constructed before the pool and the trigger and destroyed after them.
  UpwardScope scope_;
  EffectPool pool_{};
  // The trigger waits for time 10. The d in the messages below is 10 minus now, and every expected
  // age is 10 minus the time passed in.
  EffectTrigger trigger_{0, kTriggerWaiting, 10.0f, 0};
  void SetUp() override {
    fx_pool_init(nullptr, 2, &pool_, 1, 9);
    fx_trigger_spawns_clear();
    // A fixed start makes the seeds drawn from the global generator the same in every run.
    rand_state_fixed_start(&g_frame.random);
  }
  // One frame of an owner: test, spawn when told to, age the pool.
  bool frame(f32 now, f32 then, bool backwards) {
    const bool fire = fx_trigger_test(&trigger_, &pool_, now, then, backwards, 0.5f);
    if (fire) fx_trigger_spawn(&trigger_, &pool_, now, then, math_mat34_identity());
    // Ageing comes last, after this frame's spawn or re-arm. An instance that is no longer
    // re-armed is gone after the following frame.
    fx_pool_age(&pool_);
    return fire;
  }
};

TEST_F(FxTriggerTest, TheLeadInFiresOnceThenReArmsUntilTheTimePasses) {
  EXPECT_FALSE(frame(9.0f, 8.9f, false)) << "d = 1.0 is before the lead";
  EXPECT_EQ(trigger_.state, kTriggerWaiting);
  EXPECT_TRUE(frame(9.7f, 9.0f, false)) << "d = 0.3 within lead 0.5";
  EXPECT_EQ(trigger_.state, kTriggerActive);
  const EffectSlotHead* s = fx_pool_slot(&pool_, trigger_.handle);
  ASSERT_NE(s, nullptr);
  // The spawn takes both ends of the frame's window: 10 - 9.7 = 0.3 for now and 10 - 9.0 = 1.0 for
  // then.
  EXPECT_NEAR(s->age, 0.3f, 1e-5f);
  EXPECT_NEAR(s->age_prev, 1.0f, 1e-5f);
  // The steps are about 9.8, 9.85 and 9.9, all within the lead, so the last re-arm leaves an age
  // of about 0.1.
  for (f32 now = 9.8f; now < 9.95f; now += 0.05f) EXPECT_FALSE(frame(now, now - 0.05f, false));
  s = fx_pool_slot(&pool_, trigger_.handle);
  ASSERT_NE(s, nullptr) << "re-armed every frame, the instance lives on";
  EXPECT_NEAR(s->age, 10.0f - 9.9f, 1e-4f);
  EXPECT_EQ(pool_.spawned, 1u);
  EXPECT_FALSE(frame(10.1f, 9.95f, false));
  EXPECT_EQ(trigger_.state, kTriggerDone);
  frame(10.2f, 10.1f, false);
  EXPECT_EQ(fx_pool_slot(&pool_, trigger_.handle), nullptr) << "not re-armed after its time, it is gone";
}

TEST_F(FxTriggerTest, TimeRunBackIntoTheLeadReplaysWithTheFirstSeedAndFurtherBackWaits) {
  ASSERT_TRUE(frame(9.7f, 9.6f, false));
  const u32 first_seed = trigger_.seed;
  EXPECT_NE(first_seed, 0u);
  ASSERT_EQ(g_fx_trigger_spawns.count, 1u);
  EXPECT_EQ(g_fx_trigger_spawns.recent[0].seed, first_seed);
  // Two frames after the time are needed: the first ends the trigger, the second lets the instance
  // that was not re-armed die.
  frame(10.5f, 9.7f, false);
  frame(10.6f, 10.5f, false);
  EXPECT_EQ(trigger_.state, kTriggerDone);
  EXPECT_EQ(pool_.live, 0u);
  // The global generator moves on between the two spawns.
  rand_next_u32(&g_frame.random);
  EXPECT_FALSE(frame(10.2f, 10.6f, true)) << "still after the time: done";
  EXPECT_TRUE(frame(9.8f, 10.2f, true)) << "back inside the lead";
  EXPECT_EQ(trigger_.state, kTriggerActive);
  ASSERT_EQ(g_fx_trigger_spawns.count, 2u);
  EXPECT_EQ(g_fx_trigger_spawns.recent[1].seed, first_seed);
  const EffectSlotHead* s = fx_pool_slot(&pool_, trigger_.handle);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->seed, first_seed) << "the replay shows the same particles";
  // The ages are 10 - 9.8 = 0.2 now and 10 - 10.2 = -0.2 before, so age_prev lies below age here,
  // while running forwards it lies above.
  EXPECT_NEAR(s->age_prev, -0.2f, 1e-5f) << "the window runs backwards";
  EXPECT_FALSE(frame(9.7f, 9.8f, true)) << "active: re-armed, no second spawn";
  // d is 1.0 again, outside the lead of 0.5, so the trigger goes back to waiting and can fire
  // anew.
  EXPECT_FALSE(frame(9.0f, 9.7f, true));
  EXPECT_EQ(trigger_.state, kTriggerWaiting);
  EXPECT_TRUE(frame(9.6f, 9.0f, false)) << "forwards again: fires once more";
  // The spawns are those at 9.7, 9.8 and 9.6; the re-arm at 9.7 on the way back adds none.
  EXPECT_EQ(pool_.spawned, 3u);
}

TEST_F(FxTriggerTest, MatrixSpawnsPlaceTheInstanceAtThePoseAndAFullPoolStoresNoHandle) {
  Mat34 pose = math_mat34_identity();
  // The pose is a quarter turn about z with the translation (3, 4, 5) in the w column, so swapped
  // rows or a lost translation would show.
  pose.r[0] = Vec4{0, -1, 0, 3};
  pose.r[1] = Vec4{1, 0, 0, 4};
  pose.r[2] = Vec4{0, 0, 1, 5};
  Mat34 local = math_mat34_identity();
  local.r[1] = Vec4{0, 0, -1, 2};
  local.r[2] = Vec4{0, 1, 0, -1};
  const u32 a = fx_pool_spawn_product(&trigger_, &pool_, 9.0f, 8.0f, pose, local, 0x5u);
  const u32 b = fx_pool_spawn_offset(pose, Vec4{1, 2, 3, 0}, &trigger_, &pool_, 9.0f, 8.0f);
  for (u32 h : {a, b}) {
    const EffectSlotHead* s = fx_pool_slot(&pool_, h);
    ASSERT_NE(s, nullptr);
    // Only the product of placement and orientation is compared. It has to come to the pose for
    // both spawns, however each of them splits the pose between the two matrices.
    const Mat34 frame_of = math_mat34_mul(s->placement, s->orientation);
    for (u32 r = 0; r < 3; ++r) {
      EXPECT_NEAR(frame_of.r[r].x, pose.r[r].x, 1e-5f);
      EXPECT_NEAR(frame_of.r[r].y, pose.r[r].y, 1e-5f);
      EXPECT_NEAR(frame_of.r[r].z, pose.r[r].z, 1e-5f);
      EXPECT_NEAR(frame_of.r[r].w, pose.r[r].w, 1e-5f);
    }
    // Now is 9 and then is 8, so the ages are 10 - 9 = 1 and 10 - 8 = 2.
    EXPECT_EQ(s->age, 1.0f);
    EXPECT_EQ(s->age_prev, 2.0f);
  }
  EXPECT_EQ(fx_pool_slot(&pool_, a)->shell_mask, 0x5u);
  EXPECT_EQ(fx_pool_slot(&pool_, a)->seed, fx_pool_slot(&pool_, b)->seed) << "one trigger, one seed";
  // Instances a and b already fill the pool, so this third spawn gets handle 0, and the trigger's
  // earlier handle is overwritten with it.
  EXPECT_EQ(fx_trigger_spawn_velocity(&trigger_, Vec4{1, 0, 0, 0}, &pool_, 9.0f, 8.0f, pose, local), 0u);
  EXPECT_EQ(trigger_.handle, 0u);
  // The failed spawn is logged as well: a and b are entries 0 and 1, this one is entry 2.
  EXPECT_EQ(g_fx_trigger_spawns.recent[2].handle, 0u);
}

}  // namespace
