// Song play's side of the set pieces: the arrival model found by its key in
// a level written with our database writer, its named parts read from the
// model's second record (and a model without a table giving none), the
// sequence's part times through the filled table, and the field pick's ray
// against a shape list.
#include "game/play/arrival_host.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/anim/collision.h"
#include "engine/batches/batch_kinds.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/fx/fx_packets.h"
#include "engine/gfx/model.h"
#include "engine/core/name_hash.h"
#include "game/modes/arrival_sequence.h"
#include "game/modes/mode_effects.h"
#include "game/play/play_view.h"
#include "tests/engine/assets/datatypes_fixture.h"
#include "tests/engine/gfx/model_fixture.h"
#include "tools/database/adb_collision.h"

namespace {

using dttest::Level;

constexpr u64 kSetPieceTestMaterial = 0x4D41540000000001ull;
constexpr u64 kSetPieceTestGeometry = 0x47454F0000000001ull;
constexpr u64 kSetPieceTestPlain = 0x504C4E0000000001ull;

u32 setpiece_test_hash(const char* name) { return core_name_hash(name, 3, kSeqPartHashSeed); }

class ArrivalHost : public dttest::DataTypes {
 protected:
  void TearDown() override {
    g_setpiece_ops = SetPieceOps{};
    dttest::DataTypes::TearDown();
  }
  // The arrival model with parts "000"-"003" and a plain model without a
  // table.
  void build(Level& level) {
    adbw::MaterialDesc m;
    m.kind = 7;
    level.table2(10, {kSetPieceTestMaterial}, {adbw::material(m)}, false, false, 16);
    adbw::GeometryDesc g;
    g.bounds = {1, 1, 1, 1};
    level.table2(14, {kSetPieceTestGeometry}, {adbw::geometry(g)}, false, false, 16);
    adbw::ModelDesc md;
    md.materials = {kSetPieceTestMaterial};
    md.geometries = {kSetPieceTestGeometry};
    md.meshes = {{0, 0, 0, -1}};
    adbw::ModelDesc plain = md;
    md.nodes = {0x11, 0x12};
    md.parts = {{"000", 1, 0, 0}, {"001", 2, 3, 1}, {"002", 3, 0x80, 0}, {"003", 4, 8, 1}};
    level.table2(15, {kMode2ArrivalModelKey, kSetPieceTestPlain}, {adbw::model(md), adbw::model(plain)}, false, false,
                 16);
  }
};

TEST_F(ArrivalHost, TheArrivalModelsNamedPartsGiveTheSequencesFourPartTimes) {
  Level level;
  build(level);
  ASSERT_TRUE(load(level));
  play_arrival_host_install();
  u32 item = 0;
  const ModelAsset* model = play_setpiece_model(kMode2ArrivalModelKey, &item);
  ASSERT_NE(model, nullptr);
  SetPiecePartRecord p{};
  ASSERT_TRUE(play_setpiece_find_part_in(item, setpiece_test_hash("001"), &p));
  EXPECT_EQ(p.node, 2);
  EXPECT_EQ(p.bit, 3);
  EXPECT_EQ(p.kind, 1);
  EXPECT_FALSE(play_setpiece_find_part_in(item, setpiece_test_hash("004"), &p));
  u32 plain = 0;
  ASSERT_NE(play_setpiece_model(kSetPieceTestPlain, &plain), nullptr);
  EXPECT_FALSE(play_setpiece_find_part_in(plain, setpiece_test_hash("000"), &p)) << "no table: the tag is missing";
  EXPECT_EQ(play_setpiece_model(0x1234, &plain), nullptr);

  rand_state_fixed_start(&g_frame.random);
  UpwardScope keep;
  ArrivalSequence seq{};
  seq_build(&kMode2ArrivalSequence, &seq, math_mat34_identity(), 10.0f);
  EXPECT_EQ(seq.model, model);
  ASSERT_EQ(seq.part_count, 4);
  // Bit 0 is the second event's (lead 0.45), bit 3 the first's (0.25),
  // bit 7 shows from the start, bit 8 no event holds.
  EXPECT_FLOAT_EQ(seq.parts[0].time, 9.55f);
  EXPECT_FLOAT_EQ(seq.parts[1].time, 9.75f);
  EXPECT_FLOAT_EQ(seq.parts[2].time, 10.0f);
  EXPECT_FLOAT_EQ(seq.parts[3].time, 10.0f - 1000.0f);
  EXPECT_EQ(seq.parts[3].node, 4);
  EXPECT_EQ(seq.parts[1].kind, 1);
}

// The level modes pass their play view with each model draw; the model draw
// must not take it for its own context (an instance list and a draw set):
// read as one, the view's first float gave an instance count of 0 and the
// set piece queued nothing.
struct SetPieceDrawSeen {
  u32 runs = 0;
  u32 records = 0;
  const void* context = reinterpret_cast<const void*>(1);
  Mat34 first{};
};
SetPieceDrawSeen g_setpiece_draw_seen;
BatchKind g_setpiece_seen_kinds[2];

TEST(SetPieceDraw, TheModelDrawTakesNoContextFromTheModesView) {
  u8* const mark = mem_up_mark(&g_arena);
  modeltest::Desc d;
  d.meshes.push_back(ModelMesh{0, 0, 0, -1, 0});
  const ModelAsset* model = modeltest::build(d);
  static const ModelKindOps kSeenOps = {
      .find = [](u32 number) { return number == 1 ? &g_setpiece_seen_kinds[1] : nullptr; },
      .draw_plain = nullptr,
      .draw_animated = nullptr,
      .draw_records =
          [](BatchKind*, void* context, ModelDrawRecord* first, u32 count, u32, u32) {
            ++g_setpiece_draw_seen.runs;
            g_setpiece_draw_seen.records += count;
            g_setpiece_draw_seen.context = context;
            if (count > 0) g_setpiece_draw_seen.first = first[0].world;
          },
  };
  const ModelKindOps* saved = g_model_kind_ops;
  g_model_kind_ops = &kSeenOps;
  play_arrival_host_install();
  g_setpiece_draw_seen = SetPieceDrawSeen{};
  Mat34 at = math_mat34_identity();
  at.r[0].w = 7.0f;
  g_setpiece_ops.draw_model(&g_play_view, model, at, 0xFFFFFFFFu);
  g_model_kind_ops = saved;
  g_setpiece_ops = SetPieceOps{};
  mem_up_restore(&g_arena, mark);
  EXPECT_EQ(g_setpiece_draw_seen.runs, 1u);
  EXPECT_EQ(g_setpiece_draw_seen.records, 1u);
  EXPECT_EQ(g_setpiece_draw_seen.context, nullptr) << "the view is the modes' context, not the model draw's";
  EXPECT_FLOAT_EQ(g_setpiece_draw_seen.first.r[0].w, 7.0f) << "the placement rides in the record";
}

// The host keeps the last eight models it handed out for their part
// lookups: a model handed out again stays known while a ninth comes in,
// even when it was the oldest of the eight (a figure drawn between a
// body's lookup and its seats' lookups must not drop the body).
TEST_F(ArrivalHost, AModelHandedOutAgainKeepsItsPartsWhileANinthComesIn) {
  Level level;
  adbw::MaterialDesc m;
  m.kind = 7;
  level.table2(10, {kSetPieceTestMaterial}, {adbw::material(m)}, false, false, 16);
  adbw::GeometryDesc g;
  g.bounds = {1, 1, 1, 1};
  level.table2(14, {kSetPieceTestGeometry}, {adbw::geometry(g)}, false, false, 16);
  adbw::ModelDesc plain;
  plain.materials = {kSetPieceTestMaterial};
  plain.geometries = {kSetPieceTestGeometry};
  plain.meshes = {{0, 0, 0, -1}};
  adbw::ModelDesc parts = plain;
  parts.nodes = {0x11};
  parts.parts = {{"000", 1, 0, 0}};
  std::vector<u64> keys = {kMode2ArrivalModelKey};
  std::vector<adbw::TypedRecord> records = {adbw::model(parts)};
  for (u64 i = 1; i <= 8; ++i) {
    keys.push_back(kSetPieceTestPlain + i);
    records.push_back(adbw::model(plain));
  }
  level.table2(15, keys, records, false, false, 16);
  ASSERT_TRUE(load(level));
  play_arrival_host_install();
  const auto hand_out = [](u64 key) {
    const ModelAsset* model = g_setpiece_ops.model(key, nullptr);
    EXPECT_NE(model, nullptr) << std::hex << key;
    return model;
  };
  SetPiecePartRecord p{};
  for (u32 round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const ModelAsset* model = hand_out(kMode2ArrivalModelKey);
    ASSERT_TRUE(g_setpiece_ops.find_part(model, setpiece_test_hash("000"), &p));
    for (u64 i = 1; i <= 7; ++i) hand_out(kSetPieceTestPlain + i);
    // Handed out again, then a ninth model: the parts are still found.
    ASSERT_EQ(hand_out(kMode2ArrivalModelKey), model);
    hand_out(kSetPieceTestPlain + 8);
    EXPECT_TRUE(g_setpiece_ops.find_part(model, setpiece_test_hash("000"), &p));
    EXPECT_EQ(p.node, 1);
  }
  // Eight others after it: it is no longer known.
  const ModelAsset* model = hand_out(kMode2ArrivalModelKey);
  for (u64 i = 1; i <= 8; ++i) hand_out(kSetPieceTestPlain + i);
  EXPECT_FALSE(g_setpiece_ops.find_part(model, setpiece_test_hash("000"), &p));
}

// A sphere of radius 2 at x = 5: the pick from the origin along the
// model's first axis meets it at x = 3; turned to look along y, or with the
// sphere beyond 100 units, it misses and writes nothing.
TEST(SetPiecePick, TheFieldPickCastsAHundredUnitRayAlongTheModelsFirstAxis) {
  UpwardScope keep;
  u8* block = static_cast<u8*>(mem_up_try(&g_arena, 4096, 16));
  ASSERT_NE(block, nullptr);
  auto place = [&](u32 at_offset, std::array<f32, 4> sphere) {
    adbw::CollShape s;
    s.kind = 0;
    s.sphere = sphere;
    const adbw::CollBytes b = adbw::collision_shape_list({s}, {0}, arena_offset_of(block) + at_offset);
    std::memcpy(block + at_offset, b.data(), b.size());
    auto* list = reinterpret_cast<CollShapeList*>(block + at_offset);
    EXPECT_TRUE(coll_shapes_check(list, arena_span_of(block, 4096)));
    return list;
  };
  const CollShapeList* near = place(0, {5, 0, 0, 2});
  const CollShapeList* far = place(1024, {150, 0, 0, 2});
  f32 out = -7.0f;
  ASSERT_TRUE(game_pick_field_point(math_mat34_identity(), Vec4{0, 0, 0, 0}, &out, 0, near));
  EXPECT_FLOAT_EQ(out, game_view_to_field(0, 3.0f));
  // The point moves with the model: from x = 1 the hit is still at x = 3.
  Mat34 moved = math_mat34_identity();
  moved.r[0].w = 1.0f;
  f32 again = 0.0f;
  ASSERT_TRUE(game_pick_field_point(moved, Vec4{0, 0, 0, 0}, &again, 0, near));
  EXPECT_FLOAT_EQ(again, out);
  Mat34 turned{};
  turned.r[0] = Vec4{0, -1, 0, 0};
  turned.r[1] = Vec4{1, 0, 0, 0};
  turned.r[2] = Vec4{0, 0, 1, 0};
  f32 untouched = -7.0f;
  EXPECT_FALSE(game_pick_field_point(turned, Vec4{0, 0, 0, 0}, &untouched, 0, near));
  EXPECT_FALSE(game_pick_field_point(math_mat34_identity(), Vec4{0, 0, 0, 0}, &untouched, 0, far));
  EXPECT_EQ(untouched, -7.0f);
}

// A part trail: one packet of each emitter of its kind's list over the box
// of the trail's translations, the seed stepped by the set piece's
// generator before each.
TEST_F(ArrivalHost, APartTrailEmitsItsKindsListOverTheTrailsBox) {
  play_arrival_host_install();
  // No command arena: the frame list keeps the records, nothing is queued.
  const CommandArena arena = g_command_arena;
  g_command_arena = CommandArena{};
  emit_packets_clear();
  g_setpiece_counts = SetPieceCounts{};
  Mat34 steps[3] = {math_mat34_identity(), math_mat34_identity(), math_mat34_identity()};
  const f32 at[3][3] = {{0.0f, 0.0f, 0.0f}, {2.0f, 4.0f, 0.0f}, {1.0f, 2.0f, 6.0f}};
  for (u32 i = 0; i < 3; ++i) {
    for (u32 r = 0; r < 3; ++r) steps[i].r[r].w = at[i][r];
  }
  ASSERT_NE(g_setpiece_ops.part_trail, nullptr);
  g_setpiece_ops.part_trail(nullptr, 1, steps, 3, 7u);
  const ModeEmitterList& list = kModeEmitterLists[kModeTrail1];
  ASSERT_EQ(g_emit_packets.count, list.count) << "kind 1: five emitters";
  u32 seed = 7u;
  for (u32 e = 0; e < list.count; ++e) {
    const EmitPacket& p = g_emit_packets.packets[e];
    seed = seed * 1664525u + 1013904223u;
    EXPECT_EQ(p.definition, list.entries[e].def) << e;
    EXPECT_EQ(p.seed, seed) << e;
    EXPECT_FLOAT_EQ(p.from.x, 1.0f);
    EXPECT_FLOAT_EQ(p.from.y, 2.0f);
    EXPECT_FLOAT_EQ(p.from.z, 3.0f);
    EXPECT_FLOAT_EQ(p.size, std::sqrt(14.0f)) << "the box's half-diagonal";
  }
  EXPECT_EQ(g_setpiece_counts.trail_packets, list.count);
  // No trail: nothing.
  g_setpiece_ops.part_trail(nullptr, 0, steps, 0, 7u);
  EXPECT_EQ(g_emit_packets.count, list.count);
  emit_packets_clear();
  g_command_arena = arena;
}

}  // namespace
