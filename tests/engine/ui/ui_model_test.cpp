// 3-D models inside UI elements, through a two-node model: where the items
// go (position 3, the world flag, the element's layers) with the mesh
// pass's own items, the 208-byte items' fields, the root from the model's
// own matrix table, and the scratch given back.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/batches/material_item.h"
#include "engine/batches/mesh_parts.h"
#include "engine/batches/uber_kinds.h"
#include "engine/core/arena.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/model.h"
#include "engine/gfx/resource.h"
#include "platform/gfx/harness.h"
#include "engine/render/items.h"
#include "engine/ui/ui_element_draw.h"
#include "engine/ui/ui_model.h"
#include "tests/engine/gfx/shader_programs.h"
#include "tests/engine/gfx/model_fixture.h"
#include "tests/engine/render/render_fixture.h"

namespace {

using modeltest::translation;

std::vector<const UiModelItem*> ui_model_test_items(u32 layer) {
  std::vector<const UiModelItem*> out;
  DrawListLayer* l = rend_layer(layer);
  const RenderItemType* type = ui_mesh_type();
  if (l == nullptr || type == nullptr) return out;
  for (u32 ref = l->bins[type->number].head; ref != 0;) {
    const auto* it = gfx_node_at<UiModelItem>(ref);
    out.push_back(it);
    ref = it->node.head.next;
  }
  return out;
}

bool ui_model_test_same(const Mat34& a, const Mat34& b) {
  for (u32 r = 0; r < 3; ++r) {
    for (u32 c = 0; c < 4; ++c) {
      if (std::abs((&a.r[r].x)[c] - (&b.r[r].x)[c]) > 1e-5f) return false;
    }
  }
  return true;
}

class UiModel : public rendertest::RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    start_renderer();
    ui_overlay_init();
    mark_ = mem_up_mark(&g_arena);
    counts_ = g_ui_model_counts;
    g_ui_model_counts = UiModelCounts{};
    g_mesh_pass_nodes = MeshPassNodeRecord{};
    gfx_command_arena_begin(1);
    gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
    // Two nodes: mesh 0 on skeleton node 1 (under node 0, posed at
    // (1, 0, 0) then (0, 2, 0)), mesh 1 at the root; each its own
    // geometry and material.
    modeltest::Desc d;
    d.parents = {0, 1};
    d.first = 0;
    d.end = 2;
    d.poses = {translation(1, 0, 0), translation(0, 2, 0)};
    d.meshes = {ModelMesh{2, 0, 0, -1, 0}, ModelMesh{0, 1, 1, -1, 1}};
    d.materials = {modeltest::Material{1, 0, 0xABCDEF05u}, modeltest::Material{1, 0, 0x00100000u}};
    d.geometries = 2;
    model_ = modeltest::build(d);
    ArenaRef<u8>* materials = model_->materials.get(2);
    const u32 word1 = 0x80000030u;  // its top bit set
    std::memcpy(materials[0].get(8) + 4, &word1, 4);
    ArenaRef<u8>* geometries = model_->geometries.get(2);
    for (u32 g = 0; g < 2; ++g) {
      auto* mesh = reinterpret_cast<BatchMesh*>(geometries[g].get(128));
      meshes_[g] = mesh;
      for (u32 i = 0; i < 3; ++i) {
        mesh->scale[i] = 2.0f + static_cast<f32>(i + g);
        mesh->offset[i] = 0.5f * static_cast<f32>(i + 1);
      }
      mesh->sphere[0] = 1.0f;
      mesh->sphere[3] = 0.25f + static_cast<f32>(g);
    }
  }
  void TearDown() override {
    g_ui_model_counts = counts_;
    gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
    mem_up_restore(&g_arena, mark_);
    RendererTest::TearDown();
  }
  UiDrawState* state() {
    auto* s = static_cast<UiDrawState*>(gfx_command_take(sizeof(UiDrawState), 16));
    *s = UiDrawState{kUiElementAccentIndex, 0.0f, 2.0, 0.0, {1, 1, 1, 1, 1}, 0x1234u, {-0.5f, 0.5f, 0.5f, -0.5f}};
    return s;
  }
  ModelAsset* model_ = nullptr;
  BatchMesh* meshes_[2] = {};
  u8* mark_ = nullptr;
  UiModelCounts counts_{};
};

constexpr u32 kUiModelTestColour[4] = {0xFF00FF00u, 1, 2, 3};

// The overlay's start registers the mesh pass when nobody has, ahead of
// its own mesh type, so the batch kinds that start later find it and take
// the numbers after both; a second start keeps every number.
TEST_F(UiModel, TheOverlayStartRegistersTheMeshPassBeforeItsOwnType) {
  restart();
  start_renderer();
  batch_uber_kinds_reset();
  const u32 first_free = g_item_types.count;
  ui_overlay_init();
  ASSERT_NE(g_mesh_pass_registered, 0);
  ASSERT_NE(ui_mesh_type(), nullptr);
  EXPECT_EQ(gfx_item_type_at(g_mesh_pass.item.number), &g_mesh_pass.item);
  EXPECT_EQ(g_mesh_pass.item.number, first_free);
  EXPECT_EQ(ui_mesh_type()->number, first_free + 1);
  ASSERT_TRUE(batch_lit_register());
  EXPECT_EQ(g_lit_batch.item.number, first_free + 2);
  ui_overlay_init();
  EXPECT_EQ(g_item_types.count, first_free + 3);
  EXPECT_EQ(g_mesh_pass.item.number, first_free);
  EXPECT_EQ(ui_mesh_type()->number, first_free + 1);
}

TEST_F(UiModel, LayersOrdersModesAndTheMeshPassByPlace) {
  struct Case {
    const char* what;
    i32 position;
    u32 flags;
    u32 layer;
    u8 order;
    u16 mode;
    bool mesh_pass;
  };
  const Case cases[] = {
      {"screen position 0", 0, 0, 22, static_cast<u8>(-126), 4, true},
      {"screen position 2", 2, 0, 22, static_cast<u8>(10 - 126), 4, true},
      {"position -2", -2, 0, 23, static_cast<u8>(-126), 4, true},
      {"position 3, whatever the element's layers", 3, 0, 22, 145, 6, true},
      {"position 3 in the world", 3, kUiModelWorld, 22, 145, 6, false},
      {"world at -1", -1, kUiModelWorld, 2, 127, 6, false},
      {"world at 0", 0, kUiModelWorld, 1, 127, 6, false},
  };
  for (const Case& c : cases) {
    gfx_command_arena_begin(1);
    gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
    g_mesh_pass_nodes = MeshPassNodeRecord{};
    const u8* up = mem_up_mark(&g_arena);
    EXPECT_EQ(ui_model_draw(c.position, state(), model_, c.flags, 0, math_mat34_identity(), kUiModelTestColour), 2u)
        << c.what;
    EXPECT_EQ(mem_up_mark(&g_arena), up) << c.what << ": the node records given back";
    const auto items = ui_model_test_items(c.layer);
    ASSERT_EQ(items.size(), 2u) << c.what;
    EXPECT_EQ(rend_layer(c.layer)->bins[ui_mesh_type()->number].count, 2u) << c.what;
    for (const UiModelItem* it : items) {
      EXPECT_EQ(it->node.head.order, c.order) << c.what;
      EXPECT_EQ(it->node.head.flags, c.mode) << c.what;
      EXPECT_EQ(it->node.head.depth, 16) << c.what;
    }
    EXPECT_EQ(g_mesh_pass_nodes.calls, c.mesh_pass ? 1u : 0u) << c.what;
    if (c.mesh_pass) {
      EXPECT_EQ(g_mesh_pass_nodes.nodes, 2u) << c.what;
      EXPECT_EQ(g_mesh_pass_nodes.last_layer, rend_layer(c.layer)) << c.what;
      EXPECT_EQ(g_mesh_pass_nodes.last_order, static_cast<u8>(c.order - 1)) << c.what;
    }
  }
  EXPECT_EQ(g_ui_model_counts.draws, 7u);
  EXPECT_EQ(g_ui_model_counts.refused, 0u);
}

TEST_F(UiModel, ItemsCarryBoundsDrawMatrixWordsAndTheirOwnColour) {
  // The root scales x by 3 and moves the model to (10, 0, 0).
  Mat34 root = translation(10, 0, 0);
  root.r[0].x = 3.0f;
  const UiDrawState* s = state();
  u32 colour[4] = {0x11223344u, 5, 6, 7};
  ASSERT_EQ(ui_model_draw(0, s, model_, 0x00EE00EFu, 0x100u, root, colour), 2u);
  colour[0] = 0;  // the items keep their own copy
  const auto items = ui_model_test_items(22);
  ASSERT_EQ(items.size(), 2u);
  // Mesh order: mesh 0 on node 1, then mesh 1 at the root.
  const Mat34 worlds[2] = {[] {
                             Mat34 m = translation(13, 2, 0);
                             m.r[0].x = 3.0f;
                             return m;
                           }(),
                           [] {
                             Mat34 m = translation(10, 0, 0);
                             m.r[0].x = 3.0f;
                             return m;
                           }()};
  for (u32 i = 0; i < 2; ++i) {
    const UiModelItem& it = *items[i];
    const BatchMesh* mesh = meshes_[i];
    EXPECT_EQ(it.mesh, mesh) << i;
    EXPECT_EQ(it.state, s) << i;
    EXPECT_TRUE(ui_model_test_same(it.world, worlds[i])) << i;
    EXPECT_TRUE(ui_model_test_same(it.world2, worlds[i])) << i;
    // The sphere's centre (1, 0, 0) through the world, its radius times
    // the largest axis (3).
    EXPECT_FLOAT_EQ(it.node.sphere.x, worlds[i].r[0].w + 3.0f) << i;
    EXPECT_FLOAT_EQ(it.node.sphere.y, worlds[i].r[1].w) << i;
    EXPECT_FLOAT_EQ(it.node.sphere.w, mesh->sphere[3] * 3.0f) << i;
    EXPECT_EQ(it.node.bounds, 0) << i;
    EXPECT_EQ(it.node.visibility, 0) << i;
    // Draw matrix: world x (scale, then offset).
    Mat34 draw = worlds[i];
    draw.r[0].x = 3.0f * mesh->scale[0];
    draw.r[1].y = mesh->scale[1];
    draw.r[2].z = mesh->scale[2];
    draw.r[0].w += 3.0f * mesh->offset[0];
    draw.r[1].w += mesh->offset[1];
    draw.r[2].w += mesh->offset[2];
    EXPECT_TRUE(ui_model_test_same(it.node.box, draw)) << i;
    ASSERT_NE(it.colour, nullptr);
    EXPECT_EQ(it.colour[0], 0x11223344u) << i;
    EXPECT_EQ(it.colour[3], 7u) << i;
  }
  EXPECT_EQ(items[0]->colour, items[1]->colour) << "one colour record per model";
  // Flags (bit 16 clear: not the world): the caller's, with the node's bits 0-3 and 21-31; the word:
  // the caller's with the node's, its top bit cleared.
  EXPECT_EQ(items[0]->flags, (0x00EE00EFu & ~0xFFE0000Fu) | (0xABCDEF05u & 0xFFE0000Fu));
  EXPECT_EQ(items[1]->flags, 0x000E00E0u) << "bit 20 stays the caller's";
  EXPECT_EQ(items[0]->word, 0x130u);
  EXPECT_EQ(items[1]->word, 0x100u);
}

// The posed draw takes the caller's node poses in place of the stored
// ones: node 1 posed at (0, 5, 0) under node 0's (1, 0, 0).
TEST_F(UiModel, PosedTakesTheCallersNodePoses) {
  const Mat34 poses[2] = {translation(1, 0, 0), translation(0, 5, 0)};
  ASSERT_EQ(ui_model_draw_posed(0, state(), model_, 0, 0, math_mat34_identity(), poses, kUiModelTestColour), 2u);
  const auto items = ui_model_test_items(22);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(ui_model_test_same(items[0]->world, translation(1, 5, 0)));
  EXPECT_TRUE(ui_model_test_same(items[1]->world, translation(0, 0, 0)));
}

TEST_F(UiModel, IndexedTakesTheRootFromTheModelsMatrixTable) {
  ASSERT_EQ(ui_model_draw_indexed(model_, state(), 0, 0, 0, 1, kUiModelTestColour), 2u);
  auto items = ui_model_test_items(22);
  ASSERT_EQ(items.size(), 2u);
  // Entry 1 moves by (0, 2, 0): the root mesh there, node 1's at (1, 4, 0).
  EXPECT_TRUE(ui_model_test_same(items[1]->world, translation(0, 2, 0)));
  EXPECT_TRUE(ui_model_test_same(items[0]->world, translation(1, 4, 0)));
  // An entry outside the table, or a model without one, draws nothing.
  EXPECT_EQ(ui_model_draw_indexed(model_, state(), 0, 0, 0, 2, kUiModelTestColour), 0u);
  modeltest::Desc flat;
  flat.meshes = {ModelMesh{0, 0, 0, -1, 0}};
  EXPECT_EQ(ui_model_draw_indexed(modeltest::build(flat), state(), 0, 0, 0, 0, kUiModelTestColour), 0u);
  EXPECT_EQ(g_ui_model_counts.refused, 2u);
  EXPECT_EQ(ui_model_test_items(22).size(), 2u);
  // A root record places the entry: (3, 0, 0) times entry 1's (0, 2, 0).
  ASSERT_EQ(ui_model_draw_indexed(model_, state(), 0, 0, 0, translation(3, 0, 0), 1, kUiModelTestColour), 2u);
  items = ui_model_test_items(22);
  ASSERT_EQ(items.size(), 4u);
  const auto placed_at = [&](const Mat34& m) {
    return std::any_of(items.begin(), items.end(), [&](const UiModelItem* it) { return ui_model_test_same(it->world, m); });
  };
  EXPECT_TRUE(placed_at(translation(3, 2, 0)));
  EXPECT_TRUE(placed_at(translation(4, 4, 0)));
}

TEST_F(UiModel, NoNodesANullColourAndAFullArena) {
  modeltest::Desc empty;
  EXPECT_EQ(ui_model_draw(0, state(), modeltest::build(empty), 0, 0, math_mat34_identity(), kUiModelTestColour), 0u);
  EXPECT_EQ(ui_model_draw(0, state(), nullptr, 0, 0, math_mat34_identity(), kUiModelTestColour), 0u);
  EXPECT_EQ(g_ui_model_counts.refused, 0u);
  // No colour record: the items get zeros.
  ASSERT_EQ(ui_model_draw(0, state(), model_, 0, 0, math_mat34_identity(), nullptr), 2u);
  EXPECT_EQ(ui_model_test_items(22)[0]->colour[0], 0u);
  gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
  // Fill the command arena: the model is skipped whole and counted.
  while (gfx_command_take(4096, 16) != nullptr) {
  }
  while (gfx_command_take(16, 16) != nullptr) {
  }
  EXPECT_EQ(ui_model_draw(0, nullptr, model_, 0, 0, math_mat34_identity(), kUiModelTestColour), 0u);
  EXPECT_EQ(g_ui_model_counts.refused, 1u);
  EXPECT_TRUE(ui_model_test_items(22).empty());
}

// Through the renderer: each item's mesh is drawn with the uber family's
// flat-colour permutation, its draw matrix and the colour faded by c3.
TEST_F(UiModel, ItemsDrawWithTheFlatColourPermutation) {
  // One triangle of three-float positions (format 8) behind both meshes.
  auto* vertices = static_cast<f32*>(mem_up_take(&g_arena, 36, 4));
  const f32 tri[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  std::memcpy(vertices, tri, sizeof tri);
  BufferCopySource src{{0}, ArenaRef<u8>::of(reinterpret_cast<u8*>(vertices)), 36};
  GpuBuffer* vb = gfx_vb_create(36, gfx_restore_from_copy, &src);
  ASSERT_NE(vb, nullptr);
  gfx_restore_from_copy(vb, &src);
  auto* streams = static_cast<u32*>(mem_up_take(&g_arena, 20, 4));
  std::memset(streams, 0, 20);
  streams[0] = 1;
  streams[1] = static_cast<u32>(reinterpret_cast<u8*>(vb) - g_arena.base);
  const u32 list = static_cast<u32>(reinterpret_cast<u8*>(streams) - g_arena.base);
  for (BatchMesh* m : meshes_) {
    m->vertex_format = 8;
    m->primitive_type = 4;  // triangle list
    m->primitive_count = 1;
    m->flags = 0;
    std::memcpy(m->links, &list, 4);
  }
  g_ui_mesh_counts = UiMeshCounts{};
  const u32 colour[4] = {0x80FF4020u, 0, 0, 0};
  frame([&] {
    UiDrawState* s = state();
    s->c[3] = 0.5f;
    ui_model_draw(0, s, model_, 0, 0, translation(0, 0, 15), colour);
  });
  EXPECT_EQ(g_ui_mesh_counts.prepared, 2u);
  EXPECT_EQ(g_ui_mesh_counts.drawn, 2u) << "no shaders " << g_ui_mesh_counts.no_shaders << ", no declaration "
                                        << g_ui_mesh_counts.no_declaration << ", no streams "
                                        << g_ui_mesh_counts.no_streams;
  const auto shots = shadertest::snapshots_of("PellanUber:0000000000000100", 1);
  ASSERT_EQ(shots.size(), 2u);
  for (const auto& shot : shots) {
    EXPECT_EQ(shot.primitives, 1u);
    for (const auto& c : shot.constants) {
      if (c.vertex || c.first != 20) continue;
      ASSERT_EQ(c.values.size(), 4u);
      EXPECT_FLOAT_EQ(c.values[0], 0x20 / 255.0f);
      EXPECT_FLOAT_EQ(c.values[1], 0x40 / 255.0f);
      EXPECT_FLOAT_EQ(c.values[2], 1.0f);
      EXPECT_FLOAT_EQ(c.values[3], 0x80 / 255.0f * 0.5f) << "alpha times c3";
    }
  }
  EXPECT_EQ(plat::harness::violation_total(), 0) << "every declared register written";
  gfx_vb_release(vb);
}

}  // namespace
