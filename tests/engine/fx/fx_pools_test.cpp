// Effect pools: handles and generations, keep-alive ageing with the last
// slot moved into a freed place, re-arming through the instance parameters,
// and pools that refuse when full or when the arena has no room.
#include "engine/fx/fx_pools.h"

#include <gtest/gtest.h>

#include <utility>

#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"

namespace {

Mat34 translation(f32 x, f32 y, f32 z) { return math_mat34_from_translation(Vec4{x, y, z, 1.0f}); }

class FxPoolTest : public ::testing::Test {
 protected:
  UpwardScope scope_;
  EffectPool pool_{};
  void make(u32 capacity, const u8* shells = nullptr) { fx_pool_init(shells, capacity, &pool_, 3, 77); }
  u32 spawn(f32 x, f32 age = 0.0f) { return fx_pool_spawn_at(&pool_, translation(x, 0, 0), age, age, 5); }
  // Answers -1 for a stale handle; the tests spawn at positive x, so it cannot be taken for a
  // position.
  f32 x_of(u32 handle) {
    const EffectSlotHead* s = fx_pool_slot(&pool_, handle);
    return s != nullptr ? s->placement.r[0].w : -1.0f;
  }
};

TEST_F(FxPoolTest, SlotsAndHandlesComeFromTheArenaAndTheStrideFollowsTheShellCount) {
  u8* before = mem_up_mark(&g_arena);
  alignas(16) u8 shells[64] = {2};
  make(4, shells);
  EXPECT_EQ(rend_effect_slot_stride(pool_), 144u) << "(2 + 146) rounded down to 16";
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pool_.slots) % 16, 0u);
  // A lower bound, not an exact size: aligning the slots to 16 may take a few bytes more than 4 x
  // 144 + 16 = 592.
  EXPECT_GE(static_cast<size_t>(mem_up_mark(&g_arena) - before), 4u * 144 + 4 * 4) << "the slots and 4 bytes of handle per slot";
  alignas(16) u8 many[64] = {40};
  EffectPool wide{};
  // 40 + 146 = 186 rounds down to 176: the descriptor's first byte, its shell count, sets the
  // stride.
  fx_pool_init(many, 2, &wide, 0, 0);
  EXPECT_EQ(rend_effect_slot_stride(wide), 176u);
  EffectPool none{};
  fx_pool_init(nullptr, 2, &none, 0, 0);
  EXPECT_EQ(rend_effect_slot_stride(none), 144u) << "no descriptor: no shells";
}

TEST_F(FxPoolTest, SpawnAtSplitsThePoseAndAFullPoolRefusesAndCounts) {
  make(2);
  Mat34 pose = math_mat34_identity();
  // A quarter turn with scale 2 and translation (7, 8, 9), so the parts can be told apart in the
  // slot: placement keeps the translation, orientation the turn and scale without it. The pose has
  // 0 at r[0].x, so the 1 found in placement cannot come from a plain copy.
  pose.r[0] = Vec4{0, 2, 0, 7};
  pose.r[1] = Vec4{-2, 0, 0, 8};
  pose.r[2] = Vec4{0, 0, 2, 9};
  const u32 a = fx_pool_spawn_at(&pool_, pose, 0.5f, 0.25f, 1234);
  ASSERT_NE(a, 0u);
  const EffectSlotHead* s = fx_pool_slot(&pool_, a);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->placement.r[1].w, 8.0f);
  EXPECT_EQ(s->placement.r[0].x, 1.0f);
  EXPECT_EQ(s->orientation.r[0].y, 2.0f);
  EXPECT_EQ(s->orientation.r[2].w, 0.0f);
  EXPECT_FLOAT_EQ(s->min_scale, 2.0f);
  EXPECT_EQ(s->age, 0.5f);
  EXPECT_EQ(s->age_prev, 0.25f);
  EXPECT_EQ(s->seed, 1234u);
  EXPECT_EQ(s->shell_mask, 0xFFFFFFFFu);
  EXPECT_EQ(s->keep_alive, 1);
  EXPECT_NE(spawn(1), 0u);
  // The pool of 2 is full: a refusal returns 0, leaves live and spawned alone and counts only in
  // refused.
  EXPECT_EQ(spawn(2), 0u);
  EXPECT_EQ(pool_.live, 2u);
  EXPECT_EQ(pool_.spawned, 2u);
  EXPECT_EQ(pool_.refused, 1u);
}

TEST_F(FxPoolTest, AnInstanceNotRearmedSurvivesOneAgeingAndTheLastSlotTakesItsPlace) {
  make(4);
  const u32 a = spawn(10), b = spawn(11), c = spawn(12);
  fx_pool_age(&pool_);  // every keep-alive 1 -> 0
  EXPECT_EQ(pool_.live, 3u);
  // Re-arming sets keep-alive back to 1, so the next ageing takes b and c to 0 instead of freeing
  // them as it does a.
  ASSERT_TRUE(rend_instance_set_params(&pool_, b, 2.0f, 1.5f));
  ASSERT_TRUE(rend_instance_set_params(&pool_, c, 2.0f, 1.5f));
  fx_pool_age(&pool_);  // a is freed; c moves into slot 0
  EXPECT_EQ(pool_.live, 2u);
  EXPECT_EQ(fx_pool_slot(&pool_, a), nullptr) << "a freed handle is stale";
  EXPECT_FALSE(rend_instance_set_params(&pool_, a, 1.0f, 1.0f));
  EXPECT_EQ(x_of(c), 12.0f) << "the moved slot keeps its handle";
  // A slot pointer held across an ageing may afterwards show another instance, so callers should
  // keep the handle and look the slot up again.
  EXPECT_EQ(fx_pool_slot_at(&pool_, 0), fx_pool_slot(&pool_, c));
  EXPECT_EQ(fx_pool_slot(&pool_, b)->age, 2.0f);
  // The freed entry went to the free list's tail: the next spawns take
  // entries 3 and then 0, the latter with a new generation.
  const u32 d = spawn(13), e = spawn(14);
  // Entries 0 to 2 went to a, b and c, so only 3 was free when a's entry 0 joined the list behind
  // it.
  EXPECT_EQ(rend_handle_index(d), 3u);
  EXPECT_EQ(rend_handle_index(e), rend_handle_index(a));
  EXPECT_NE(e, a);
  EXPECT_EQ(x_of(e), 14.0f);
  // Nothing re-armed: two ageings empty the pool.
  fx_pool_age(&pool_);
  // The ageing before this one freed b and c, which were at 0 again, and took d and e from 1 to 0;
  // this one frees d and e.
  fx_pool_age(&pool_);
  EXPECT_EQ(pool_.live, 0u);
  for (u32 h : {b, c, d, e}) EXPECT_EQ(fx_pool_slot(&pool_, h), nullptr);
}

TEST_F(FxPoolTest, APoolWithoutRoomRefusesEverySpawnAndDrawsCountOnlyLiveInstances) {
  {
    UpwardScope inner;
    const size_t free_bytes = mem_arena_free_bytes(&g_arena);
    // Leaves 64 bytes, too few for eight slots of 144, so the pool ends up with capacity 0 and the
    // calls below must cope with having no slots.
    ASSERT_NE(mem_up_try(&g_arena, free_bytes - 64, 1), nullptr);
    make(8);
    EXPECT_EQ(pool_.capacity, 0u);
    EXPECT_EQ(spawn(1), 0u);
    EXPECT_EQ(pool_.refused, 1u);
    fx_pool_age(&pool_);
    fx_pool_draw(&pool_, nullptr);
    EXPECT_EQ(pool_.draws, 0u);
  }
  // The inner scope has ended and its arena bytes are back, so the same pool can now be set up
  // with room.
  make(8);
  spawn(1);
  spawn(2);
  fx_pool_draw(&pool_, nullptr);
  EXPECT_EQ(pool_.draws, 1u);
  EXPECT_EQ(pool_.instances_drawn, 2u);
}

// The pool's main paths in one table: each case makes a pool of its
// capacity and shell count, runs its steps and checks what they leave.
struct FxPoolCase {
  const char* name;
  u32 capacity;
  u8 shells;
  void (*run)(EffectPool* pool);
};

u32 pool_case_spawn(EffectPool* pool, f32 x) {
  return fx_pool_spawn_at(pool, math_mat34_from_translation(Vec4{x, 0, 0, 1}), 0.0f, 0.0f, 5);
}

const FxPoolCase kFxPoolCases[] = {
    {"capacity 2 gives two handles, then 0", 2, 0,
     [](EffectPool* p) {
       EXPECT_NE(pool_case_spawn(p, 1), 0u);
       EXPECT_NE(pool_case_spawn(p, 2), 0u);
       EXPECT_EQ(pool_case_spawn(p, 3), 0u);
       EXPECT_EQ(p->live, 2u);
     }},
    {"not re-armed: alive after one ageing, gone after the second", 2, 1,
     [](EffectPool* p) {
       const u32 h = pool_case_spawn(p, 1);
       fx_pool_age(p);
       EXPECT_NE(fx_pool_slot(p, h), nullptr);
       fx_pool_age(p);
       EXPECT_EQ(fx_pool_slot(p, h), nullptr);
       EXPECT_EQ(p->live, 0u);
       EXPECT_EQ(p->freed, 1u);
     }},
    {"freeing slot 0 of three moves slot 2 in with its handle", 3, 14,
     [](EffectPool* p) {
       const u32 a = pool_case_spawn(p, 1), b = pool_case_spawn(p, 2), c = pool_case_spawn(p, 3);
       // Brings all three to keep-alive 0; re-arming b and c then leaves a as the only one to go.
       fx_pool_age(p);
       rend_instance_set_params(p, b, 1, 1);
       rend_instance_set_params(p, c, 1, 1);
       fx_pool_age(p);
       EXPECT_EQ(fx_pool_slot(p, a), nullptr) << "the freed handle is stale";
       EXPECT_EQ(fx_pool_slot_at(p, 0), fx_pool_slot(p, c));
       EXPECT_EQ(fx_pool_slot(p, c)->placement.r[0].w, 3.0f);
       EXPECT_EQ(fx_pool_slot(p, c)->handle_index, rend_handle_index(c));
       // All three entries were in use, so the free list was empty and a's entry becomes its tail.
       EXPECT_EQ(p->handles[rend_handle_index(a)].link, kHandleListEnd);
     }},
    {"generation 1 steps down to 0xFFFF, never 0", 1, 0,
     [](EffectPool* p) {
       // Set by hand to reach the wrap with a single free. Entry 0 with generation 0 would make
       // handle 0, the value a refused spawn returns, so the step down from 1 has to skip to
       // 0xFFFF.
       p->handles[0].generation = 1;
       const u32 h = pool_case_spawn(p, 1);
       EXPECT_EQ(rend_handle_generation(h), 1u);
       fx_pool_age(p);
       fx_pool_age(p);
       EXPECT_EQ(p->handles[0].generation, 0xFFFFu);
       EXPECT_FALSE(rend_instance_set_params(p, h, 1, 1)) << "a stale handle re-arms nothing";
       const u32 again = pool_case_spawn(p, 2);
       EXPECT_EQ(again, 0xFFFFu) << "entry 0, generation 0xFFFF";
     }},
};

TEST(FxPools, TheMainPathsAndTheStrideByShellCount) {
  for (const FxPoolCase& k : kFxPoolCases) {
    SCOPED_TRACE(k.name);
    UpwardScope scope;
    // Sized for 14 shells, the largest count in the table; a case with more needs a larger buffer.
    alignas(16) u8 shells[32 + 14 * 24] = {};
    shells[0] = k.shells;
    EffectPool pool{};
    fx_pool_init(shells, k.capacity, &pool, nullptr, 1);
    EXPECT_EQ(rend_effect_slot_stride(pool), (k.shells + 146u) & ~15u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pool.slots) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pool.handles) % 2, 0u);
    k.run(&pool);
  }
  // The stride needs only the descriptor, so no pool is initialised here. 1 + 146 = 147 still
  // rounds down to 144, and 14 is the first count to reach 160.
  for (const auto& [count, stride] : {std::pair{0u, 144u}, std::pair{1u, 144u}, std::pair{14u, 160u}}) {
    alignas(16) u8 shells[32] = {static_cast<u8>(count)};
    EffectPool pool{};
    pool.shells = shells;
    EXPECT_EQ(rend_effect_slot_stride(pool), stride) << count << " shells";
  }
}

TEST(FxPools, ABurstTakesAFreshSeedEachTime) {
  UpwardScope scope;
  // A fixed start for the frame's generator keeps the seeds compared below from varying between
  // runs.
  rand_state_fixed_start(&g_frame.random);
  EffectPool pool{};
  fx_pool_init(nullptr, 4, &pool, nullptr, 1);
  const u32 a = fx_pool_burst(&pool, math_mat34_identity());
  const u32 b = fx_pool_burst(&pool, math_mat34_identity());
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_EQ(fx_pool_slot(&pool, a)->age, 0.0f);
  EXPECT_NE(fx_pool_slot(&pool, a)->seed, fx_pool_slot(&pool, b)->seed);
  EXPECT_NE(fx_pool_slot(&pool, a)->seed, 0u);
}

}  // namespace
