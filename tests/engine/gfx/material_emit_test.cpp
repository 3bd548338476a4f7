// The material kinds' emitters: items written into one command-arena
// reservation per call, chained into the kind's bin of the material's
// layer; skipped instances give their room back; skinned items are bounded
// by their palette; draw records become instance x record items.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/batches/batch_kinds.h"
#include "engine/batches/material_emit.h"
#include "engine/batches/material_k47.h"
#include "engine/core/arena.h"
#include "engine/core/arena_ref.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/model.h"
#include "engine/gfx/state.h"
#include "engine/render/procedural.h"
#include "tests/engine/gfx/model_fixture.h"

namespace {

using modeltest::translation;

constexpr u32 kEmBin = 3;
constexpr u32 kEmLit = (1u << 15) | (1u << 12) | (1u << 7);  // lit, colour-mapped

class MaterialEmit : public testing::Test {
 protected:
  void SetUp() override {
    mark_ = mem_up_mark(&g_arena);
    gfx_command_arena_init();
    gfx_pass_state_reset();
    std::memset(&set_, 0, sizeof(set_));
    set_.layer_count = kDrawListLayers;
    context_ = ModelDrawContext{&set_, nullptr, 0};
    kind_.kind_id = 47;
    kind_.item.number = kEmBin;
    kind_.ops.draw_plain = batch_k47_emit_items;
    kind_.ops.draw_animated = batch_k47_emit_skinned_items;
    kind_.ops.draw_records = batch_k47_emit_request_items;
    g_emit_counts = EmitCounts{};
    saved_ops_ = g_model_kind_ops;
    saved_kind_ = g_batch_kinds[47];
    g_model_kind_ops = &g_batch_model_ops;
    g_batch_kinds[47] = &kind_;
    g_model_counts = ModelCounts{};
  }
  void TearDown() override {
    g_model_kind_ops = saved_ops_;
    g_batch_kinds[47] = saved_kind_;
    g_emit_counts = EmitCounts{};
    gfx_command_arena_reset();
    mem_up_restore(&g_arena, mark_);
  }

  // A one-mesh model of kind 47 whose material sits on `layer` with a
  // block, over a geometry with a sphere of radius 4 at (0, 0, 1) and a
  // box of half-extents (1, 2, 3) around the same centre.
  ModelAsset* model(u8 layer, u8 flags = 0, i16 instancing = -1, u32 features = kEmLit) {
    modeltest::Desc d;
    d.meshes = {ModelMesh{0, 0, 0, instancing, features}};
    d.materials = {modeltest::Material{47, layer, 0}};
    d.layer_count = instancing >= 0 ? 2 : 0;
    ModelAsset* m = modeltest::build(d);
    u8* material = m->materials.get()[0].get(kMaterialBytes);
    material[kMaterialFlags] = flags;
    material[kMaterialSlotOrder] = 0x7F;
    const u16 index = 2;
    std::memcpy(material + kMaterialSlotIndex, &index, 2);
    const u32 block = arena_offset_of(modeltest::take(sizeof(K47MaterialBlock)));
    std::memcpy(material + kMaterialSlotBlock, &block, 4);
    auto* mesh = reinterpret_cast<BatchMesh*>(m->geometries.get()[0].get(sizeof(BatchMesh)));
    const f32 sphere[4] = {0, 0, 1, 4}, centre[4] = {0, 0, 1, 0}, half[4] = {1, 2, 3, 0};
    std::memcpy(mesh->sphere, sphere, 16);
    std::memcpy(mesh->box_centre, centre, 16);
    std::memcpy(mesh->box_half, half, 16);
    return m;
  }

  const DrawBin& bin(u32 layer) const { return set_.layers[layer].bins[kEmBin]; }
  // The items of a bin in chain order.
  std::vector<const MaterialRenderItem*> items(u32 layer) const {
    std::vector<const MaterialRenderItem*> out;
    for (u32 ref = bin(layer).head; ref != 0; ref = gfx_node_at(ref)->next) {
      out.push_back(gfx_node_at<MaterialRenderItem>(ref));
    }
    return out;
  }

  void emit_plain(const ModelAsset* m, const ModelInstance* inst, u32 n, u32 skip, const Mat34* first,
                  const Mat34* second, u32 pass = 0xFFFF) {
    batch_k47_emit_items(&kind_, &context_, inst, n, m, m->meshes.get(), skip, pass, first, second);
  }

  DrawListSet set_{};
  ModelDrawContext context_{};
  BatchKind kind_{};

 private:
  u8* mark_ = nullptr;
  const ModelKindOps* saved_ops_ = nullptr;
  BatchKind* saved_kind_ = nullptr;
};

// A model's geometry or material reference of 0 (the link's word for an
// item not in memory: its import did not resolve) names nothing: the part
// has no mesh or material, never the arena's first bytes.
TEST_F(MaterialEmit, AReferenceOfZeroNamesNoMeshOrMaterial) {
  ModelAsset* m = model(3);
  BatchMeshPart part{};
  ASSERT_TRUE(batch_mesh_part(m, m->meshes.get(), &part));
  EXPECT_NE(part.mesh, nullptr);
  EXPECT_NE(part.material, nullptr);
  m->geometries.get()[0] = ArenaRef<u8>{0};
  ASSERT_TRUE(batch_mesh_part(m, m->meshes.get(), &part));
  EXPECT_EQ(part.mesh, nullptr);
  EXPECT_NE(part.material, nullptr);
  m->materials.get()[0] = ArenaRef<u8>{0};
  ASSERT_TRUE(batch_mesh_part(m, m->meshes.get(), &part));
  EXPECT_EQ(part.material, nullptr);
}

TEST_F(MaterialEmit, SkippedInstancesGiveTheirRoomBackAndChainsSpliceAfterEachOther) {
  const ModelAsset* m = model(5, 4);
  ModelInstance inst[3]{};
  inst[1].word = 0x20;  // skipped by mask 0x30
  const Mat34 first[3] = {translation(1, 0, 0), translation(2, 0, 0), translation(3, 0, 0)};
  const Mat34 second[3] = {translation(-1, 0, 0), translation(-2, 0, 0), translation(-3, 0, 0)};

  u8* before = g_command_arena.cursor;
  emit_plain(m, inst, 3, 0x30, first, second, 0xFFF7);
  EXPECT_EQ(g_command_arena.cursor - before, static_cast<long>(2 * sizeof(MaterialRenderItem)));
  ASSERT_EQ(bin(5).count, 2u);
  std::vector<const MaterialRenderItem*> got = items(5);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_FLOAT_EQ(got[1]->local.r[0].w, 3.0f) << "instance 2 follows instance 0";
  EXPECT_FLOAT_EQ(got[1]->previous.r[0].w, -3.0f);
  // Sphere through the node matrix, box = node x box matrix.
  EXPECT_FLOAT_EQ(got[0]->node.sphere.x, 1.0f);
  EXPECT_FLOAT_EQ(got[0]->node.sphere.z, 1.0f);
  EXPECT_FLOAT_EQ(got[0]->node.box.r[1].y, 2.0f);
  EXPECT_FLOAT_EQ(got[0]->node.box.r[2].w, 1.0f);
  EXPECT_FLOAT_EQ(got[0]->node.box.r[0].w, 1.0f);
  // Kind 47's receiver mask 0xC, bit 3 cleared by the caller's mask.
  EXPECT_EQ(got[0]->node.head.flags, 4u);
  EXPECT_EQ(got[0]->node.head.depth, kMaterialItemTag);
  EXPECT_EQ(got[0]->node.head.order, 0x7F);
  EXPECT_EQ(got[0]->material_index, 2u);
  EXPECT_EQ(got[0]->skin_value, 0u);
  EXPECT_EQ(g_emit_counts.skipped, 1u);

  // A second call's chain follows the first's in the same bin.
  emit_plain(m, inst, 1, 0, first + 2, second + 2);
  ASSERT_EQ(bin(5).count, 3u);
  got = items(5);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2]->node.head.flags, 0xCu);

  // Every instance skipped: nothing reserved, nothing appended.
  before = g_command_arena.cursor;
  const DrawBin kept = bin(5);
  emit_plain(m, inst + 1, 1, 0x20, first, second);
  EXPECT_EQ(g_command_arena.cursor, before);
  EXPECT_EQ(bin(5).head, kept.head);
  EXPECT_EQ(bin(5).tail, kept.tail);
  EXPECT_EQ(bin(5).count, 3u);
  EXPECT_EQ(g_emit_counts.emitted, 3u);
}

TEST_F(MaterialEmit, LayersAboveTwentyThreeGoThroughThePassStateBytes) {
  struct Case {
    u8 layer;
    i32 to;
  } cases[] = {{24, 3}, {25, 5}, {23, 23}, {26, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(batch_emit_layer(c.layer), c.to) << int{c.layer};
  }
  const ModelAsset* m = model(24);
  ModelInstance inst{};
  const Mat34 id = math_mat34_identity();
  emit_plain(m, &inst, 1, 0, &id, &id);
  EXPECT_EQ(bin(3).count, 1u);
  // A layer that names nothing after the mapping writes nothing.
  u8* before = g_command_arena.cursor;
  emit_plain(model(40), &inst, 1, 0, &id, &id);
  EXPECT_EQ(g_command_arena.cursor, before);
  EXPECT_EQ(g_emit_counts.bad_layer, 1u);
}

TEST_F(MaterialEmit, SkinnedItemsAreBoundedByTheirPaletteAndTakeTheirEntry) {
  // Skin index 1; F skinning value 2.
  const ModelAsset* m = model(2, 0, 1, kEmLit | 2);
  // Palette entry 1: two matrices with axes at 1/255, translating by x = 0
  // and x = 10.
  Mat34 mats[2] = {math_mat34_identity(), translation(10, 0, 0)};
  for (Mat34& p : mats) {
    for (Vec4& r : p.r) r = Vec4{r.x / 255.0f, r.y / 255.0f, r.z / 255.0f, r.w};
  }
  const PaletteEntry list[2] = {{nullptr, 0}, {mats, 2}};
  const void* palettes[2] = {list, nullptr};
  ModelInstance inst[2]{};
  const Mat34 first[2] = {translation(0, 0, 5), math_mat34_identity()};
  batch_k47_emit_skinned_items(&kind_, &context_, inst, 2, m, m->meshes.get(), 0, 0xFFFF, first, first, palettes);
  const std::vector<const MaterialRenderItem*> got = items(2);
  ASSERT_EQ(got.size(), 1u) << "the instance without a palette list is skipped";
  EXPECT_EQ(g_emit_counts.no_palette, 1u);
  EXPECT_EQ(got[0]->skin_palette, &list[1]);
  EXPECT_EQ(got[0]->skin_value, 2u);
  // The box of both placed mesh boxes: x from -1 to 11, centre (5, 0, 1),
  // half (6, 2, 3), moved by the instance's z = 5.
  EXPECT_NEAR(got[0]->node.box.r[0].w, 5.0f, 1e-4f);
  EXPECT_NEAR(got[0]->node.box.r[0].x, 6.0f, 1e-4f);
  EXPECT_NEAR(got[0]->node.box.r[2].w, 6.0f, 1e-4f);
  EXPECT_NEAR(got[0]->node.sphere.w, 7.0f, 1e-4f) << "|(6, 2, 3)|";
  EXPECT_NEAR(got[0]->node.sphere.x, 5.0f, 1e-4f);
}

TEST_F(MaterialEmit, DrawRecordsBecomeInstanceTimesRecordItemsOnTheirLayer) {
  ModelAsset* m = model(6, 4);
  // Through the models' draw: no context, one identity instance (pass-mask
  // byte 255), the record's tag; material byte 12 is the layer.
  DrawListSet& current = gfx_get_draw_lists()->set;
  const DrawBin saved = current.layers[6].bins[kEmBin];
  EXPECT_EQ(gfx_model_draw_at(nullptr, m, 0, translation(0, 1, 0), 0, 0, 0xFB), 1u);
  const DrawBin& b = current.layers[6].bins[kEmBin];
  ASSERT_EQ(b.count, saved.count + 1);
  const auto* one = gfx_node_at<MaterialRenderItem>(b.tail);
  EXPECT_EQ(one->node.head.flags, 0xCu & 0xFB) << "tag & kind mask";
  EXPECT_FLOAT_EQ(one->local.r[1].w, 1.0f);
  EXPECT_EQ(g_model_counts.runs_unknown, 0u);
  current.layers[6].bins[kEmBin] = saved;

  // Two records, two instances: four items, one chain per record.
  ModelDrawRecord records[2];
  ASSERT_EQ(gfx_model_emit_nodes(m, 0, records, translation(0, 0, 1), nullptr, 0xFF), 1u);
  records[1] = records[0];
  records[1].world = translation(0, 0, 2);
  records[1].world2 = records[1].world;
  ModelRecordInstance inst[2]{};
  inst[0].pass_mask = 0xFF;
  inst[0].flags_a = 0xFF;  // bit 0 and bits 4-7 are the node's own
  inst[0].flags_b = 0x03;
  inst[0].current = translation(10, 0, 0);
  inst[0].previous = translation(-10, 0, 0);
  inst[1].pass_mask = 0x04;
  inst[1].current = translation(20, 0, 0);
  inst[1].previous = translation(-20, 0, 0);
  context_.instances = inst;
  context_.count = 2;
  batch_k47_emit_request_items(&kind_, &context_, records, 2, 0, 0);
  const std::vector<const MaterialRenderItem*> got = items(6);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(g_emit_counts.chains, 3u);
  const f32 x[4] = {10, 20, 10, 20}, z[4] = {1, 1, 2, 2};
  for (u32 i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(got[i]->local.r[0].w, x[i]) << i;
    EXPECT_FLOAT_EQ(got[i]->local.r[2].w, z[i]) << i;
    EXPECT_FLOAT_EQ(got[i]->previous.r[0].w, -x[i]) << i;
    EXPECT_FLOAT_EQ(got[i]->node.sphere.z, z[i] + 1.0f) << i;
    EXPECT_EQ(got[i]->skin_value, 0u);
  }
  EXPECT_EQ(got[0]->node.head.flags, 0xCu);
  EXPECT_EQ(got[1]->node.head.flags, 0x4u);
  EXPECT_EQ(got[0]->node.bounds, 0x0Eu);
  EXPECT_EQ(got[0]->node.visibility, 0x02u);
  EXPECT_EQ(material_item_flags_a(*got[1]), 0u);

  // A record whose material the link refused (no block) writes nothing.
  records[0].word4 = 0;
  batch_k47_emit_request_items(&kind_, &context_, records, 1, 0, 0);
  EXPECT_EQ(items(6).size(), 4u);
  EXPECT_EQ(g_emit_counts.no_block, 2u);
}

}  // namespace
