// Scene type 132's scattered field: the rings' capacities, slots skipped
// and placed on one chain of times, the columns, time running back,
// checkpoints (with the ring wrapped), the reversed bursts, the draw's runs
// and the type's fixed camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/core/arena.h"
#include "engine/core/bits.h"
#include "engine/fx/emit_def.h"
#include "engine/fx/fx_preset.h"
#include "engine/gfx/model.h"
#include "game/environments/env_presets.h"
#include "game/environments/scatter_field.h"
#include "game/environments/scene132.h"
#include "game/environments/scene_host.h"
#include "tests/engine/assets/datatypes_fixture.h"

namespace scatter_field_test {

// Three entries: entry 0 bursts on both channels, entry 1 has a trail
// half the time, entry 2 has three LOD levels and no effects.
struct Fixture {
  ScatterModelEntry entries[3] = {};
  ScatterTrailChoice trail{};
  EmitterDef trail_def{};
  ModelAsset models[3] = {};
  const ModelAsset* resolved[3] = {};
  // params points at the arrays and the trail of this same object, and resolved points into
  // models, so a copied Fixture would still refer to the one it was copied from.
  ScatterFieldParams params{};

  Fixture() {
    // The weights 3, 2 and 1 add up to 6, a sum the expected trail capacity and weight_total
    // depend on. This entry's two channels have periods of 4 and 6 seconds, the upper bounds of
    // the phases tested later.
    entries[0] = ScatterModelEntry{1, 3.0f, {0.0f, 0.0f},
                                   {{4.0f, 0.25f, 0.3f, 0.8f, 0.5f, {0, 1, 0}, {0, 1, 0}},
                                    {6.0f, 0.1f, 0.5f, 1.0f, 1.0f, {0, -1, 0}, {0, -1, 0}}},
                                   1.0f, 0.0f, {}};
    // Empty channels have a period of 0, which stands for no bursts. The 0.5 is the chance of a
    // trail.
    entries[1] = ScatterModelEntry{2, 2.0f, {0.0f, 0.0f}, {{}, {}}, 1.0f, 0.5f, {}};
    entries[2] = ScatterModelEntry{3, 1.0f, {0.5f, 0.25f}, {{}, {}}, 1.0f, 0.0f, {}};
    emit_def_defaults(&trail_def);
    trail = ScatterTrailChoice{&trail_def, nullptr, 1.0f, {127, 0}, {0, 0}};
    for (u32 i = 0; i < 3; ++i) {
      // The part count serves as the number of LOD levels, so entry i has i + 1 of them and its
      // highest LOD equals its own index.
      models[i].part_count = static_cast<u16>(i + 1);
      models[i].sphere = Vec4{0.0f, 0.0f, 0.0f, 1.0f};
      resolved[i] = &models[i];
    }
    params.lead = 2.0f;
    params.spacing = 0.25f;
    params.skip_chance = 0.3f;
    params.column_count = 4;
    params.lookahead_divisor = 4.0f;
    params.entry_count = 3;
    params.entries = entries;
    params.trail_count = 1;
    params.trails = &trail;
    params.lod_factor[0] = params.lod_factor[1] = 1.0f;
    params.spin_min = -1.0f;
    params.spin_max = 1.0f;
    params.scale_min = 1.0f;
    params.scale_max = 2.0f;
    params.offset_min[2] = 5.0f;
    params.offset_max[0] = 4.0f;
    params.offset_max[2] = 10.0f;
    params.speed = 10.0f;
    params.column_height = 5.0f;
    emit_def_defaults(&params.bursts[0]);
    emit_def_defaults(&params.bursts[1]);
    // This comes last because it derives weight_total, the offset steps and the refused flag from
    // the fields set above. A test that changes one of those inputs has to compile again.
    scatter_compile(&params);
  }
};

ScatterView scatter_test_view() {
  ScatterView v{};
  v.frame = math_mat34_identity();
  v.camera = math_mat34_identity();
  v.tan_half_h = 0.7f;
  v.tan_half_v = 0.4f;
  return v;
}

// A value copy of one instance, since a ring slot can be cleared or written again while a test
// still needs what it held.
struct SlotCopy {
  f32 time;
  u8 entry, lod;
  f32 position[3];
  u8 has_trail;
};
bool operator==(const SlotCopy& a, const SlotCopy& b) {
  // Times and positions are compared exactly, with no tolerance: a slot placed a second time must
  // come out the same to the last bit.
  return a.time == b.time && a.entry == b.entry && a.lod == b.lod && a.has_trail == b.has_trail &&
         std::memcmp(a.position, b.position, sizeof(a.position)) == 0;
}

std::vector<SlotCopy> scatter_test_live(const ScatterField& f) {
  std::vector<SlotCopy> out;
  // The oldest instance still in the ring follows from the highest count reached, not from placed,
  // because placed falls when time runs back while overwritten slots stay lost. With a capacity of
  // 8 and a high of 20, the first is 12. The test also keeps the unsigned subtraction from
  // wrapping below 0.
  const u64 first = f.high > f.capacity ? f.high - f.capacity : 0;
  for (u64 i = first; i < f.placed; ++i) {
    const ScatterInstance* in = scatter_instance(f, i);
    SlotCopy c{in->time, in->entry, in->lod, {in->position[0], in->position[1], in->position[2]},
               static_cast<u8>(in->trail != nullptr)};
    out.push_back(c);
  }
  return out;
}

class ScatterFieldTest : public testing::Test {
 protected:
  void SetUp() override { mark_ = mem_up_mark(&g_arena); }
  void TearDown() override { mem_up_restore(&g_arena, mark_); }
  // The field at time 0 with `second` seconds of song left.
  void init(f32 second, u32 seed = 99) {
    ASSERT_TRUE(scatter_init_models(&field_, &fx_.params, fx_.resolved, second, scatter_test_view(), seed, 0.0f));
  }
  Fixture fx_;
  ScatterField field_{};
  u8* mark_ = nullptr;
};

// ---- Capacities and the parameters' check ----

TEST_F(ScatterFieldTest, CapacitiesRoundUpAndTheTrailRingFollowsTheShareOfTrails) {
  // Whole numbers stay as they are, fractions round up, NaN counts as 0 and huge values stop at
  // the limit, so no input can ask for an unbounded ring.
  EXPECT_EQ(scatter_slots_for(8.0f), 8u);
  EXPECT_EQ(scatter_slots_for(8.2f), 9u);
  EXPECT_EQ(scatter_slots_for(0.5f), 1u);
  EXPECT_EQ(scatter_slots_for(0.0f), 0u);
  EXPECT_EQ(scatter_slots_for(std::numeric_limits<f32>::quiet_NaN()), 0u);
  EXPECT_EQ(scatter_slots_for(1e9f), kScatterMaxInstances);
  // (lead 2 + 0) / 0.25 = 8 slots; trails 1.2 x 8 x (2 x 0.5 / 6) = 1.6: 2.
  init(0.0f);
  EXPECT_EQ(field_.capacity, 8u);
  EXPECT_EQ(field_.trail_capacity, 2u);
  // The first field's memory goes back before field_ is set up again, so the two rings are never
  // held together.
  mem_up_restore(&g_arena, mark_);
  // 2.05 s more: 16.2 slots give 17.
  init(2.05f);
  EXPECT_EQ(field_.capacity, 17u);
}

// Each case spoils one field of a fresh Fixture. A refusal has to hold all the way through:
// compiling marks the record, init returns false, and a later advance places nothing instead of
// looping on a spacing of 0.
TEST_F(ScatterFieldTest, RecordsThatWouldNeverEndOrDivideByZeroAreRefused) {
  struct Case {
    const char* what;
    void (*spoil)(ScatterFieldParams*);
  };
  const Case cases[] = {
      {"spacing 0", [](ScatterFieldParams* p) { p->spacing = 0.0f; }},
      {"negative spacing", [](ScatterFieldParams* p) { p->spacing = -1.0f; }},
      {"one column", [](ScatterFieldParams* p) { p->column_count = 1; }},
      {"divisor 0", [](ScatterFieldParams* p) { p->lookahead_divisor = 0.0f; }},
      {"NaN offset", [](ScatterFieldParams* p) { p->offset_max[1] = std::numeric_limits<f32>::quiet_NaN(); }},
      {"infinite scale", [](ScatterFieldParams* p) { p->scale_max = std::numeric_limits<f32>::infinity(); }},
  };
  for (const Case& c : cases) {
    Fixture fx;
    c.spoil(&fx.params);
    // The constructor compiled the good values already, so the spoiled record must be compiled
    // again for the check to see the change.
    scatter_compile(&fx.params);
    EXPECT_EQ(fx.params.refused, 1u) << c.what;
    ScatterField f{};
    EXPECT_FALSE(scatter_init_models(&f, &fx.params, fx.resolved, 10.0f, scatter_test_view(), 1, 0.0f)) << c.what;
    EXPECT_EQ(f.own.refused, 1u) << c.what;
    scatter_advance(&f, 100.0f);
    EXPECT_EQ(f.placed, 0u) << c.what;
  }
  // The fixture nobody spoiled is the control: the check must not refuse good values.
  EXPECT_EQ(fx_.params.refused, 0u);
  EXPECT_FLOAT_EQ(fx_.params.weight_total, 6.0f);
  // The z offset runs from 5 to 10, so the step is scaled from a range of 5.
  EXPECT_FLOAT_EQ(fx_.params.offset_step[2], 5.0f * 4.656612873e-10f);
}

// ---- Slots and columns ----

TEST_F(ScatterFieldTest, SkippedSlotsLeaveGapsOnTheChainAndTheTimeStillAdvances) {
  fx_.params.skip_chance = 0.5f;
  init(60.0f);
  const f32 first = field_.first_time;
  // The chain starts somewhere in the first spacing after minus the lead, here from -2 up to but
  // not including -1.75.
  EXPECT_LT(first, -fx_.params.lead + fx_.params.spacing);
  EXPECT_GE(first, -fx_.params.lead);
  scatter_advance(&field_, 10.0f);
  // Every slot of the chain up to 10 was used or skipped, and the next one
  // lies just past 10.
  u32 slots = 0;
  f32 s = first;
  std::vector<f32> chain;
  // The times are built by the same repeated addition the field uses. Computing first + n x
  // spacing could round differently and break the exact comparisons below.
  while (s <= 10.0f) {
    chain.push_back(s);
    s += fx_.params.spacing;
    ++slots;
  }
  EXPECT_EQ(field_.next_time, s);
  EXPECT_EQ(field_.own.placed + field_.own.skipped, slots);
  EXPECT_GT(field_.own.skipped, 0u);
  EXPECT_GT(field_.own.placed, 0u);
  // Placed times are on the chain, in order, with gaps where slots were
  // skipped.
  u32 gaps = 0;
  size_t at = 0;
  // Counting from 0 is possible because the ring has not wrapped: 62 seconds at 0.25 give 248
  // slots, and the chain up to 10 has about 48.
  for (u64 i = 0; i < field_.placed; ++i) {
    const f32 t = scatter_instance(field_, i)->time;
    const size_t was = at;
    while (at < chain.size() && chain[at] != t) ++at;
    ASSERT_LT(at, chain.size()) << "off the chain: " << t;
    // The search starts just after the last match, so chain times passed over on the way are
    // skipped slots. As it never goes back, an instance out of order would run off the end and
    // fail.
    gaps += at > was ? 1u : 0u;
    ++at;
  }
  EXPECT_GT(gaps, 0u);
  // Every slot skipped: nothing placed, the time still moves.
  Fixture all;
  all.params.skip_chance = 1.0f;
  ScatterField f{};
  ASSERT_TRUE(scatter_init_models(&f, &all.params, all.resolved, 60.0f, scatter_test_view(), 5, 0.0f));
  scatter_advance(&f, 10.0f);
  EXPECT_EQ(f.placed, 0u);
  EXPECT_GT(f.next_time, 10.0f);
}

TEST_F(ScatterFieldTest, ColumnPicksAtBothEndsOfUAndByTheColumnsWeights) {
  init(0.0f);
  // With every value at 0 the four columns weigh the same, so each takes a quarter of the range
  // and 0.26 falls just inside column 1.
  for (u32 j = 0; j < 4; ++j) field_.columns[j].value = 0.0f;
  EXPECT_EQ(scatter_pick_column(field_, 0.0f), 0u);
  EXPECT_EQ(scatter_pick_column(field_, 0.9999999f), 3u);
  EXPECT_EQ(scatter_pick_column(field_, 1.0f), 3u) << "none below: the last";
  EXPECT_EQ(scatter_pick_column(field_, 0.26f), 1u);
  // Column 2 at full value weighs 20 of 23.
  field_.columns[2].value = 1.0f;
  // The weights 1, 1, 20 and 1 add up to 1, 2, 22 and 23. A point at 2.5 or 21.5 is therefore in
  // column 2, and one at 22.5 is in column 3.
  EXPECT_EQ(scatter_pick_column(field_, 2.5f / 23.0f), 2u);
  EXPECT_EQ(scatter_pick_column(field_, 21.5f / 23.0f), 2u);
  EXPECT_EQ(scatter_pick_column(field_, 22.5f / 23.0f), 3u);
}

TEST_F(ScatterFieldTest, TheColumnSpringSettlesOnItsTargetAndTurnsRoundWithTheTime) {
  ScatterColumn c{0.0f, 1.0f, 0.0f};
  // Sixty steps of a sixtieth make one second, in which the spring must come to rest on its target
  // of 1.
  for (u32 i = 0; i < 60; ++i) scatter_column_step(&c, 1.0f / 60.0f);
  EXPECT_NEAR(c.value, 1.0f, 1e-3f);
  // Without a spectrum the targets are 0; time running back turns the
  // speeds round once.
  init(0.0f);
  field_.columns[0].speed = 2.0f;
  field_.columns[0].value = 0.5f;
  // The negative time step sets the direction to -1 and turns the speed of 2 negative; the null
  // spectrum leaves the target at 0.
  scatter_columns_update(&field_, nullptr, -0.001f, 0.0f);
  EXPECT_EQ(field_.direction, -1);
  EXPECT_LT(field_.columns[0].speed, 0.0f);
  EXPECT_FLOAT_EQ(field_.columns[0].target, 0.0f);
}

TEST_F(ScatterFieldTest, EntriesWithoutAModelAreNeverChosen) {
  // The models are removed before init, which is handed the resolved list and must leave the gaps
  // out of the choice.
  fx_.resolved[0] = nullptr;
  fx_.resolved[2] = nullptr;
  init(30.0f);
  scatter_advance(&field_, 20.0f);
  ASSERT_GT(field_.placed, 0u);
  for (u64 i = 0; i < field_.placed; ++i) EXPECT_EQ(scatter_instance(field_, i)->entry, 1u);
  // None left: nothing is placed.
  Fixture none;
  for (auto& m : none.resolved) m = nullptr;
  ScatterField f{};
  // A field with no usable model is still valid: init succeeds, and advancing simply places
  // nothing.
  ASSERT_TRUE(scatter_init_models(&f, &none.params, none.resolved, 30.0f, scatter_test_view(), 1, 0.0f));
  scatter_advance(&f, 20.0f);
  EXPECT_EQ(f.placed, 0u);
}

TEST_F(ScatterFieldTest, PlacementPutsInstancesBeyondTheSidePlaneWithTheirLodAndBurstSeeds) {
  init(60.0f);
  scatter_advance(&field_, 30.0f);
  u32 lods[3] = {};
  for (u64 i = 0; i < field_.placed; ++i) {
    const ScatterInstance& in = *scatter_instance(field_, i);
    // The view's half width at the instance's depth is 0.7 times z, and the placing adds 15 and an
    // x offset from 0 to 4. At a depth of 20 an instance lies 29 to 33 from the middle, on either
    // side.
    const f32 edge = 0.7f * in.position[2] + 15.0f;
    EXPECT_GE(std::fabs(in.position[0]), edge - 1e-3f);
    EXPECT_LE(std::fabs(in.position[0]), edge + 4.0f + 1e-3f);
    EXPECT_LE(in.lod, in.entry) << "a model of n levels takes LOD below n";
    ++lods[in.lod];
    if (in.entry == 0) {
      // A seed of 0 is reserved for channels without a period, so a channel that does burst must
      // have another value.
      EXPECT_NE(in.bursts[0].seed, 0u);
      EXPECT_GE(in.bursts[0].phase, 0.0f);
      EXPECT_LT(in.bursts[0].phase, 4.0f);
      EXPECT_LT(in.bursts[1].phase, 6.0f);
    } else {
      EXPECT_EQ(in.bursts[0].seed, 0u) << "period 0: seed 0";
      EXPECT_EQ(in.bursts[1].seed, 0u);
    }
    // This holds for a missing trail whatever the entry, and for a present one only in entry 1. An
    // instance of entry 1 may lack a trail, since its chance is only 0.5.
    EXPECT_EQ(in.trail != nullptr, in.entry == 1 && in.trail != nullptr);
  }
  EXPECT_GT(lods[0], 0u);
  EXPECT_GT(lods[1] + lods[2], 0u);
}

// ---- Time running back and checkpoints ----

TEST_F(ScatterFieldTest, RetreatRemovesExactlyTheInstancesAheadAndForwardPlacesThemAgain) {
  init(60.0f);
  scatter_advance(&field_, 10.0f);
  const std::vector<SlotCopy> before = scatter_test_live(field_);
  const u32 trails_before = field_.trail_count;
  u64 ahead = 0;
  u32 ahead_trails = 0;
  for (const SlotCopy& c : before) {
    ahead += c.time > 6.0f ? 1u : 0u;
    ahead_trails += c.time > 6.0f && c.has_trail != 0 ? 1u : 0u;
  }
  // Without an instance later than 6 the checks below would pass while testing nothing.
  ASSERT_GT(ahead, 0u);
  scatter_retreat(&field_, 6.0f);
  EXPECT_EQ(field_.own.removed, ahead);
  // The copy's size equals the placed count because this ring, with room for 62 seconds, has not
  // wrapped.
  EXPECT_EQ(field_.placed, before.size() - ahead);
  EXPECT_EQ(field_.trail_count, trails_before - ahead_trails);
  const ScatterInstance& newest = *scatter_instance(field_, field_.placed - 1);
  EXPECT_LE(newest.time, 6.0f);
  // The next time follows the newest instance left, even if the slot after it had been skipped.
  // Such slots are therefore decided again going forwards, and must be decided the same way for
  // the comparison below to hold.
  EXPECT_EQ(field_.next_time, newest.time + fx_.params.spacing);
  // Forwards again: the same slots, the same instances.
  scatter_advance(&field_, 10.0f);
  EXPECT_EQ(scatter_test_live(field_), before);
  EXPECT_EQ(field_.trail_count, trails_before);
}

TEST_F(ScatterFieldTest, ACheckpointBringsBackItsInstancesAndTheLaterSlotsComeAgainWithoutAGap) {
  init(60.0f);
  scatter_advance(&field_, 5.0f);
  scatter_save(&field_);
  const std::vector<SlotCopy> at_save = scatter_test_live(field_);
  const u32 trails_at_save = field_.trail_count;
  scatter_advance(&field_, 9.0f);
  const std::vector<SlotCopy> later = scatter_test_live(field_);
  ASSERT_GT(later.size(), at_save.size());
  // The 1234 must leave no mark while the saved instances are still in the ring: the slots placed
  // afterwards have to equal those of the first run.
  scatter_restore(&field_, 5.0f, 1234);
  EXPECT_EQ(scatter_test_live(field_), at_save);
  EXPECT_EQ(field_.trail_count, trails_at_save);
  // A reset would also leave a valid field, so the counter is what shows that the checkpoint
  // itself was used.
  EXPECT_EQ(field_.own.resets, 0u);
  scatter_advance(&field_, 9.0f);
  EXPECT_EQ(scatter_test_live(field_), later) << "the slots after the checkpoint are placed again";
  EXPECT_EQ(field_.own.saved, 1u);
  EXPECT_EQ(field_.own.restored, 1u);
}

// The ring has 8 slots, so advancing 11 seconds past the save overwrites the saved instances. The
// restore then has to fill the field afresh for the time asked for, and the resets counter shows
// which way was taken.
TEST_F(ScatterFieldTest, ARingThatWrappedSinceTheSaveFallsBackToAReset) {
  init(0.0f);  // room for one lead only
  scatter_advance(&field_, 1.0f);
  scatter_save(&field_);
  scatter_advance(&field_, 12.0f);
  // Once more instances than the ring holds were placed after the save, none of the saved ones can
  // be left.
  ASSERT_GT(field_.placed - field_.saved_placed, field_.capacity);
  scatter_restore(&field_, 1.0f, 77);
  EXPECT_EQ(field_.own.resets, 1u);
  EXPECT_LE(field_.placed, field_.capacity);
  for (u64 i = 0; i < field_.placed; ++i) {
    const f32 t = scatter_instance(field_, i)->time;
    EXPECT_LT(t, 1.0f);
    // A reset fills one lead back from the restore time, here from -1 up to 1, and the next slot
    // lies at 1 or later.
    EXPECT_GE(t, 1.0f - fx_.params.lead);
  }
  EXPECT_GE(field_.next_time, 1.0f);
  // Running back past the records the ring still keeps starts again there.
  scatter_advance(&field_, 12.0f);
  scatter_retreat(&field_, 2.0f);
  // At time 12 the ring holds only its newest instances. Going back to 2 removes them all without
  // reaching an older one, so the field has to be filled again and the count rises from 1 to 2.
  EXPECT_EQ(field_.own.resets, 2u);
  ASSERT_GT(field_.placed, 0u);
  for (u64 i = 0; i < field_.placed; ++i) EXPECT_LT(scatter_instance(field_, i)->time, 2.0f);
}

// ---- Bursts ----

TEST_F(ScatterFieldTest, ABurstPlaysReversedInsideItsWindowAndPeriodZeroMakesNoPacket) {
  const ScatterBurstChannel ch{4.0f, 0.25f, 0.3f, 0.8f, 0.5f, {0, 0, 0}, {0, 1, 0}};
  const f32 phase = 1.5f, life = 2.0f;
  const ScatterBurst b = scatter_burst_at(ch, phase, 0xBEEF, 3);
  // The start may move by a quarter of the 4 second period either way. Burst 3 is due at 1.5 + 12
  // = 13.5, so it starts between 12.5 and 14.5.
  EXPECT_GE(b.start, phase + 3.0f * 4.0f - 1.0f);
  EXPECT_LE(b.start, phase + 3.0f * 4.0f + 1.0f);
  EXPECT_GE(b.window, 0.3f);
  EXPECT_LE(b.window, 0.8f);
  EXPECT_EQ(scatter_burst_at(ch, phase, 0xBEEF, 3).start, b.start) << "the same burst every time";
  // Inside (T, T + w + D) the packet time falls as c grows.
  f32 last = 1e9f;
  u32 live = 0;
  // The sweep begins half a second early and ends half a second late, so both edges of the window
  // are crossed. The window and life last at least 2.3 seconds, about 46 steps of 0.05.
  for (f32 c = b.start - 0.5f; c < b.start + b.window + life + 0.5f; c += 0.05f) {
    f32 t = 0.0f;
    if (!scatter_burst_live(b, life, c, &t)) {
      EXPECT_TRUE(c <= b.start || c >= b.start + b.window + life) << c;
      continue;
    }
    EXPECT_LT(t, last);
    // The packet time is what remains until the end, so with a window of 0.5 it runs from 2.5 down
    // to 0 and the burst plays backwards.
    EXPECT_NEAR(t, b.start + b.window + life - c, 1e-4f);
    last = t;
    ++live;
  }
  EXPECT_GT(live, 10u);
  // The indices tried at c bracket it.
  for (f32 c : {0.0f, 5.5f, 13.9f, 14.1f, 100.0f}) {
    // The 2 is half a period of slack on each side for a start that has moved. At 0 with a phase
    // of 1.5 the index may be -1 or 0, so it has to be signed.
    const i32 l0 = scatter_burst_index(c, phase, 4.0f);
    EXPECT_LE(phase + static_cast<f32>(l0) * 4.0f - 2.0f, c);
    EXPECT_GE(phase + static_cast<f32>(l0 + 1) * 4.0f + 2.0f, c);
  }
  // An instance without periods gets seed 0 and no packet.
  init(10.0f);
  ScatterInstance in{};
  // Entry 2 has two empty channels, so neither may add a packet.
  in.entry = 2;
  EXPECT_EQ(scatter_emit_bursts(&field_, in, math_mat34_identity(), 3.0f, nullptr), 0u);
  EXPECT_EQ(field_.own.burst_packets, 0u);
}

// ---- The draw's runs ----

TEST_F(ScatterFieldTest, OneModelAndLodDrawInOneBatchWhateverTheOrderAndTheKeysAgreeWithStdSort) {
  init(10.0f);
  // Ten instances straight ahead, in shuffled model and LOD order.
  const u8 entries[] = {2, 0, 2, 1, 0, 2, 1, 2, 0, 2};
  // Paired with the entries above, these give five different model and LOD pairs: 0/0, 1/0, 2/0,
  // 2/1 and 2/2.
  const u8 lods[] = {1, 0, 0, 0, 0, 1, 0, 2, 0, 1};
  field_.placed = 0;
  for (u32 i = 0; i < 10; ++i) {
    ScatterInstance& in = field_.instances[i];
    in = ScatterInstance{};
    in.entry = entries[i];
    in.lod = lods[i];
    in.time = 1.0f + 0.01f * static_cast<f32>(i);
    in.position[2] = 20.0f;
    in.scale[0] = in.scale[1] = in.scale[2] = 1.0f;
    in.direction[1] = 1.0f;
    ++field_.placed;
  }
  // The instances were written by hand, so high must be brought into line with placed, as the
  // oldest index in the ring is worked out from it.
  field_.high = field_.placed;
  std::vector<u32> keys(16), expect;
  std::vector<u64> index(16);
  const u32 n = scatter_collect(field_, 1.5f, keys.data(), index.data(), 16);
  ASSERT_EQ(n, 10u);
  for (u32 k = 0; k < n; ++k) {
    const ScatterInstance& in = field_.instances[index[k]];
    EXPECT_EQ(in.time, 1.0f + 0.01f * static_cast<f32>(9 - k)) << "collected newest first";
    // The low 16 bits hold the place in the collected order and the high bits the sort key.
    // Sorting the whole number groups equal models and LODs, keeps the collected order inside a
    // group, and still leads back to the instance.
    expect.push_back((u32{scatter_sort_key(in)} << 16) | k);
  }
  std::sort(expect.begin(), expect.end());
  keys.resize(n);
  EXPECT_EQ(keys, expect);
  // Five distinct keys: five draws, every instance drawn.
  EXPECT_EQ(scatter_draw(&field_, 1.5f, nullptr), 5u);
  EXPECT_EQ(field_.own.model_draws, 5u);
  EXPECT_EQ(field_.own.drawn, 10u);
  // Past the lead nothing is shown; behind the camera nothing passes.
  EXPECT_EQ(scatter_collect(field_, 3.5f, keys.data(), index.data(), 16), 0u);
  // Turning both z and x round makes a half turn about the vertical axis, so the view stays a
  // proper rotation while the instances at z 20 end up behind it.
  field_.view.camera.r[2].z = -1.0f;
  field_.view.camera.r[0].x = -1.0f;
  EXPECT_EQ(scatter_draw(&field_, 1.5f, nullptr), 0u);
}

// ---- The type's camera ----

TEST_F(ScatterFieldTest, WithoutCameraTracksThePoseIsFixedWhateverTheTime) {
  // The host's operations are global, so they are saved here and put back at the end for the tests
  // that follow.
  const SceneHostOps saved = g_scene_host;
  g_scene_host = SceneHostOps{};
  auto* s = new Scene132{};
  s->track.track.keys = nullptr;
  for (f32 t : {0.0f, 5.0f, 100.0f}) {
    const Mat34 m = scene132_camera_at(s, t);
    EXPECT_EQ(std::memcmp(&m, &kScene132Pose, sizeof(Mat34)), 0) << t;
  }
  // The flag now asks for a camera track, but the scene's keys are still null, and the missing
  // keys must win over the flag.
  g_scene_host.camera_flags = [] { return kSceneCameraTrackFlag; };
  const Mat34 m = scene132_camera_at(s, 3.0f);
  EXPECT_EQ(std::memcmp(&m, &kScene132Pose, sizeof(Mat34)), 0) << "no track loaded: the pose";
  delete s;
  g_scene_host = saved;
}

// ---- The type's track ----

// Tracks whose word items are not a multiple of the sanitizer's granule
// long: the keys move down over the words' copy past the free space
// between them, and load whole.
class ScatterTrackLoad : public dttest::DataTypes {};

TEST_F(ScatterTrackLoad, TracksOfAnyWordCountLoadTheirKeys) {
  // The head is 13 words: the key count, filled in for each case, a 0, the rate of 30, and five
  // pairs. With 5, 10 or 6 values after it the items are 36, 46 and 38 bytes long, none a multiple
  // of 8.
  std::vector<u16> head = {0, 0, 30};
  for (int c = 0; c < 5; ++c) {
    head.push_back(0);
    head.push_back(32767);
  }
  struct Case {
    u16 keys;
    std::vector<u16> values;
  };
  const Case cases[] = {
      {1, {1, 2, 3, 4, 5}},                                            // 18 words
      {3, {0x8003, 1, 0x8003, 2, 0x8003, 3, 0x8003, 4, 0x8003, 5}},   // 23 words
      {1, {1, 2, 3, 4, 5, 6}},                                         // 19 words, one cut
  };
  dttest::Level level;
  std::vector<u64> track_keys, word_keys;
  std::vector<dttest::Bytes> tracks, words;
  for (u32 i = 0; i < std::size(cases); ++i) {
    std::vector<u16> w = head;
    w[0] = cases[i].keys;
    w.insert(w.end(), cases[i].values.begin(), cases[i].values.end());
    dttest::Bytes b(w.size() * 2);
    std::memcpy(b.data(), w.data(), b.size());
    const u64 words_key = 0x574F524400000000ull + i;
    // The track's record is 16 bytes, and its first 8 hold the key of the words item that goes
    // with it. Both tables are built in the same order, so track i leads to words i.
    dttest::Bytes r(16, 0);
    std::memcpy(r.data(), &words_key, 8);
    track_keys.push_back(0x5452414B00000000ull + i);
    word_keys.push_back(words_key);
    tracks.push_back(r);
    words.push_back(b);
  }
  level.table(kCameraTrackType, track_keys, tracks, true);
  level.table(kCameraTrackWordsType, word_keys, words, false, 2);
  ASSERT_TRUE(load(level));
  for (u32 i = 0; i < std::size(cases); ++i) {
    // The free space above the cursor handed back (poisoned under the
    // sanitizer), as a frame's scratch leaves it.
    u8* before = mem_up_mark(&g_arena);
    mem_up_take(&g_arena, 4096, 16);
    mem_up_restore(&g_arena, before);
    const CameraTrack t = camera_track_load(track_keys[i]);
    ASSERT_EQ(t.count, cases[i].keys) << i;
    EXPECT_EQ(t.rate, 30u);
    EXPECT_EQ(reinterpret_cast<const u8*>(t.keys), before) << "the keys where the copy began";
    // Only the keys and one closing float may remain above the old cursor; the space used for the
    // copied words has to be given back.
    EXPECT_EQ(g_arena.up, before + (u64{t.count} * kCameraTrackKeyFloats + 1) * sizeof(f32));
    EXPECT_EQ(t.keys[u64{t.count} * kCameraTrackKeyFloats], 0.0f) << "the zero after the last key";
  }
}

}  // namespace scatter_field_test

// Type 132's presets are the environments' library records: the layer
// list's two entries name `fxdef_env132_layer0_*` and `fxdef_env132_layer1_*`
// with the streak (the first preset) in order 126 and the embers in 127;
// the parameter record's bursts carry `fxdef_env132_emitter_a` and `_b`'s
// values.
TEST(Scene132Presets, TheLayerListAndBurstsAreTheLibrarys) {
  // The parameter record is global and filled by this call, so it must run before anything is read
  // from it.
  scene132_params_setup();
  const ScatterFieldParams& p = g_scene132_params;
  ASSERT_EQ(p.trail_count, 2u);
  const EmitterDef* firsts[2] = {&fxdef_env132_layer0_a, &fxdef_env132_layer1_a};
  const EmitterDef* seconds[2] = {&fxdef_env132_layer0_b, &fxdef_env132_layer1_b};
  for (u32 i = 0; i < 2; ++i) {
    // Addresses are compared, not contents: the trails must name the library's own records, and an
    // equal copy would fail.
    EXPECT_EQ(p.trails[i].first, firsts[i]) << i;
    EXPECT_EQ(p.trails[i].second, seconds[i]) << i;
    EXPECT_EQ(p.trails[i].layers[0], 126) << i;
    EXPECT_EQ(p.trails[i].layers[1], 127) << i;
  }
  const char* names[2] = {"fxdef_env132_emitter_a", "fxdef_env132_emitter_b"};
  for (u32 i = 0; i < 2; ++i) {
    const FxPresetRow* row = nullptr;
    for (u32 r = 0; r < g_env_presets.count; ++r) {
      if (std::strcmp(g_env_presets.rows[r].name, names[i]) == 0) row = &g_env_presets.rows[r];
    }
    // A name not found leaves row null, and stopping here keeps the preset from being read through
    // it.
    ASSERT_NE(row, nullptr) << names[i];
    EmitterDef library{};
    // The order matters: the defaults fill every field, the preset row overrides some, and
    // compiling works on the result. The scene's bursts must have gone through equivalent steps
    // for the bytes to match.
    emit_def_defaults(&library);
    fx_preset_make(&library, *row);
    emit_def_compile(&library);
    EXPECT_EQ(std::memcmp(&p.bursts[i], &library, sizeof(EmitterDef)), 0) << names[i];
  }
}
