// Key lists against the spring they describe: continuity and the impulse's
// velocity jump at every key, a fine numeric spring step, the ends and the
// empty list, the room a list carries; modifier stacks: the order of
// composition, the ramp, and the seventeenth modifier.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/math/rotation.h"
#include "game/common/common_counts.h"
#include "game/common/key_lists.h"

namespace {

constexpr f32 kRate = 2.0f;

// Three impulses pushed latest first, as the level modes push them.
struct Keys {
  KeyFrame storage[8];
  KeyList list;
  static constexpr f32 kTimes[3] = {10.0f, 7.0f, 3.0f};
  static constexpr f32 kImpulses[3] = {1.0f, -2.0f, 0.5f};
  Keys() {
    game_keylist_init(&list, storage, 8);
    for (u32 i = 0; i < 3; ++i) EXPECT_TRUE(game_keylist_push(&list, &kRate, kTimes[i], kImpulses[i]));
  }
  f32 at(f32 t) const { return game_keylist_sample(&list, &kRate, t); }
};

TEST(ImpulseKeyLists, ValueIsContinuousAndVelocityJumpsByTheImpulseAtEveryKey) {
  Keys k;
  ASSERT_EQ(k.list.count, 3u);
  const f32 h = 1e-3f;
  // Keys in time order: 3, 7, 10; impulses 0.5, -2, 1.
  const f32 times[3] = {3.0f, 7.0f, 10.0f};
  const f32 impulses[3] = {0.5f, -2.0f, 1.0f};
  for (u32 j = 0; j < 3; ++j) {
    const f32 t = times[j];
    EXPECT_NEAR(k.at(t - h), k.at(t), 0.01f) << "key at " << t;
    // The key's velocity runs backwards in time: d/dt = -d/du.
    const f32 left = (k.at(t - h) - k.at(t - 2 * h)) / h;
    const f32 right = (k.at(t + 2 * h) - k.at(t + h)) / h;
    EXPECT_NEAR(left - right, -impulses[j], 0.02f) << "key at " << t;
  }
}

TEST(ImpulseKeyLists, AgreesWithAFineNumericSpringStep) {
  Keys k;
  // From each key backwards: x'' = -2k x' - k^2 x in u = T - t, starting at
  // the key's displacement and velocity.
  for (u32 i = 0; i < 3; ++i) {
    const KeyFrame key = k.list.keys[i];
    const f32 length = 3.0f;
    double x = key.displacement, v = key.velocity;
    const double du = 1e-5;
    const u32 steps = static_cast<u32>(length / du);
    for (u32 s = 0; s < steps; ++s) {
      v += (-2.0 * kRate * v - kRate * kRate * x) * du;
      x += v * du;
    }
    const f32 t = key.time - static_cast<f32>(steps * du);
    EXPECT_NEAR(game_keylist_eval(i, &k.list, &kRate, t), x, 2e-4) << "key " << i;
  }
}

TEST(ImpulseKeyLists, EndsEmptyListsAndTheCursorAsAStart) {
  Keys k;
  // Before the first key the first key drives; at and after the last, 0.
  EXPECT_EQ(k.at(0.0f), game_keylist_eval(0, &k.list, &kRate, 0.0f));
  EXPECT_NE(k.at(0.0f), 0.0f);
  EXPECT_EQ(k.at(10.0f), 0.0f);
  EXPECT_EQ(k.at(25.0f), 0.0f);
  EXPECT_EQ(game_keylist_eval(3, &k.list, &kRate, 5.0f), 0.0f);
  // Between keys the next key drives, wherever the cursor starts.
  for (u16 cursor : {0, 1, 2, 9}) {
    k.list.cursor = cursor;
    EXPECT_EQ(k.at(5.0f), game_keylist_eval(1, &k.list, &kRate, 5.0f)) << cursor;
    EXPECT_EQ(k.at(8.0f), game_keylist_eval(2, &k.list, &kRate, 8.0f)) << cursor;
    EXPECT_EQ(k.at(3.0f), game_keylist_eval(1, &k.list, &kRate, 3.0f)) << cursor;
  }
  KeyFrame one[1];
  KeyList empty;
  game_keylist_init(&empty, one, 1);
  EXPECT_EQ(game_keylist_sample(&empty, &kRate, 1.0f), 0.0f);
  // The first push into an empty list is {t0, 0, v}.
  EXPECT_TRUE(game_keylist_push(&empty, &kRate, 4.0f, 1.5f));
  EXPECT_EQ(empty.keys[0].time, 4.0f);
  EXPECT_EQ(empty.keys[0].displacement, 0.0f);
  EXPECT_EQ(empty.keys[0].velocity, 1.5f);
  EXPECT_EQ(empty.keys, one);
}

TEST(ImpulseKeyLists, APushWithoutRoomIsRefusedAndCounted) {
  KeyFrame storage[4] = {};
  KeyFrame guard = {-1.0f, -1.0f, -1.0f};
  KeyList list;
  game_keylist_init(&list, storage + 1, 3);  // storage[0] is not the list's
  storage[0] = guard;
  const u32 before = g_game_common_counts.keylist_refused;
  for (u32 i = 0; i < 3; ++i) EXPECT_TRUE(game_keylist_push(&list, &kRate, 10.0f - i, 1.0f));
  EXPECT_FALSE(game_keylist_push(&list, &kRate, 1.0f, 1.0f));
  EXPECT_EQ(g_game_common_counts.keylist_refused, before + 1);
  EXPECT_EQ(list.count, 3u);
  EXPECT_EQ(storage[0].time, guard.time);
}

// A modifier that answers a fixed matrix (or nothing) and records the ramp.
struct FixedModifier {
  Modifier head;
  Mat34 matrix;
  bool answers;
  f32 ramp_seen;
};

bool fixed_matrix(const Modifier* self, f32, f32 ramp, Mat34* out) {
  auto* m = const_cast<FixedModifier*>(reinterpret_cast<const FixedModifier*>(self));
  m->ramp_seen = ramp;
  *out = m->matrix;
  return m->answers;
}
constexpr ModifierOps kFixedOps = {fixed_matrix};

TEST(ModifierStack, LaterModifiersApplyLastAndTheRampRises) {
  FixedModifier turn{{&kFixedOps}, math_mat34_rotation_x(1.0f, 0.0f), true, -1.0f};  // a quarter turn about x
  FixedModifier move{{&kFixedOps}, math_mat34_from_translation({0.0f, 1.0f, 0.0f, 0.0f}), true, -1.0f};
  FixedModifier silent{{&kFixedOps}, math_mat34_from_translation({5.0f, 5.0f, 5.0f, 0.0f}), false, -1.0f};
  ModifierStack stack;
  game_modifier_stack_init(&stack, 10.0f, 4.0f);
  ASSERT_TRUE(game_modifier_stack_push(&stack, &move.head));
  ASSERT_TRUE(game_modifier_stack_push(&stack, &silent.head));
  ASSERT_TRUE(game_modifier_stack_push(&stack, &turn.head));
  Mat34 m;
  game_eval_modifier_stack(&stack, 11.0f, &m);
  // result = turn x move: the move (0, 1, 0) turned onto (0, 0, 1).
  EXPECT_NEAR(m.r[0].w, 0.0f, 1e-6f);
  EXPECT_NEAR(m.r[1].w, 0.0f, 1e-6f);
  EXPECT_NEAR(m.r[2].w, 1.0f, 1e-6f);
  EXPECT_FLOAT_EQ(turn.ramp_seen, 0.25f);
  game_eval_modifier_stack(&stack, 2.0f, &m);
  EXPECT_EQ(turn.ramp_seen, 0.0f);
  game_eval_modifier_stack(&stack, 14.0f, &m);
  EXPECT_EQ(turn.ramp_seen, 1.0f);
  // A zero duration gives ramp 1 from the start on.
  stack.duration = 0.0f;
  game_eval_modifier_stack(&stack, 10.0f, &m);
  EXPECT_EQ(turn.ramp_seen, 1.0f);
}

TEST(ModifierStack, TheSeventeenthIsRefusedAndCounted) {
  FixedModifier any{{&kFixedOps}, math_mat34_identity(), true, 0.0f};
  ModifierStack stack;
  game_modifier_stack_init(&stack, 0.0f, 1.0f);
  const u32 before = g_game_common_counts.modifier_refused;
  for (u32 i = 0; i < kModifierStackSize; ++i) EXPECT_TRUE(game_modifier_stack_push(&stack, &any.head));
  EXPECT_FALSE(game_modifier_stack_push(&stack, &any.head));
  EXPECT_EQ(stack.count, 16);
  EXPECT_EQ(g_game_common_counts.modifier_refused, before + 1);
}

}  // namespace
