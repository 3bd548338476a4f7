// The in-world HUD's models in the generated archive: the rule holds for
// the set and refuses sets that are not the HUD's; in a level the HUD
// finds every housing with its three bones, draws each housing's meshes at
// their bones (the rewind housing in two parts), answers the tutorial's
// panel points from the corner bones once the rows show, and marks its
// seven items.
#include <gtest/gtest.h>

#include <vector>

#include "engine/assets/handles.h"
#include "engine/batches/batch_kinds.h"
#include "engine/assets/level.h"
#include "engine/core/frame_globals.h"
#include "engine/gfx/model.h"
#include "game/screens/hud_names.h"
#include "game/screens/hud_world.h"
#include "tests/engine/assets/datatypes_fixture.h"
#include "tools/content/hud_models.h"
#include "tools/database/adb_records.h"
#include "tools/database/adb_writer.h"

namespace {

TEST(HudModelsRule, TheHudsSixModelsPassAndOtherSetsAreRefused) {
  std::string error;
  EXPECT_TRUE(content::check_hud_models(content::hud_model_content(), &error)) << error;
  struct Case {
    void (*change)(content::ModelContentSet*);
    const char* why;
  };
  const Case cases[] = {
      {[](content::ModelContentSet* s) { s->models.pop_back(); }, "not six models"},
      {[](content::ModelContentSet* s) { s->models[2].name = 0x12345678u; }, "model 2: not the HUD's name"},
      {[](content::ModelContentSet* s) { s->models[1].nodes[3].hash ^= 1u; }, "model 1: a bone missing"},
      {[](content::ModelContentSet* s) { s->models[0].groups.pop_back(); }, "model 0: a group without its bone"},
      {[](content::ModelContentSet* s) { s->family ^= 1u; }, "not the HUD's key space"},
  };
  for (const Case& c : cases) {
    content::ModelContentSet set = content::hud_model_content();
    c.change(&set);
    error.clear();
    EXPECT_FALSE(content::check_hud_models(set, &error)) << c.why;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
}

class HudModels : public dttest::DataTypes {
 protected:
  void TearDown() override {
    hud_reset_for_tests();
    dttest::DataTypes::TearDown();
  }
};

u32 hud_test_mask(const std::vector<std::vector<u32>>& masks, ItemHandle h) {
  return masks[asset_handle_table_index(h)][asset_handle_item_index(h)];
}
void hud_test_mark(const u32* items, u32 count, u32 bits, void* masks) {
  auto* m = static_cast<std::vector<std::vector<u32>>*>(masks);
  for (u32 i = 0; i < count; ++i) (*m)[asset_handle_table_index(items[i])][asset_handle_item_index(items[i])] |= bits;
}

// The game's lit material comes from the game's own description; a stand-in
// under its key serves here.
TEST_F(HudModels, HousingsAnswerFromTheirBonesAndDrawTheirMeshesThere) {
  dttest::Level level;
  level.one_mesh_models(0x4D41544C00000012ull, 0x47454F4D00000002ull, {0x4D4F444C00000002ull});
  const content::ModelContentSet set = content::hud_model_content();
  ASSERT_TRUE(adbw::add_description(&level.w, &level.c, content::hud_model_description(set)));
  ASSERT_TRUE(link(level));
  EXPECT_EQ(g_dtype_tally[15].refused, 0u);

  rand_state_fixed_start(&g_frame.random);
  hud_reset_for_tests();
  hud_camera_set(math_mat34_identity(), 0.5f, 16.0f / 9.0f);
  hud_housings_load();
  hud_meters_load();
  for (u32 i = 0; i < kHudHousings; ++i) {
    SCOPED_TRACE(i);
    const HudHousing& h = g_hud.housings[i];
    ASSERT_NE(h.model, nullptr);
    EXPECT_EQ(h.node_count, 4u);
    EXPECT_EQ(h.bones[0], 1);
    EXPECT_EQ(h.bones[1], 2);
    EXPECT_EQ(h.bones[2], 3);
    // Every mesh after the frame is drawn at its bone; the rewind housing
    // has its variant as part 1.
    const auto* model = static_cast<const ModelAsset*>(h.model);
    const ModelMesh* meshes = model->meshes.get(model->mesh_count);
    ASSERT_NE(meshes, nullptr);
    for (u32 g = 0; g < model->mesh_count; ++g) EXPECT_EQ(meshes[g].node, g % 4 == 0 ? 0u : g % 4 + 1u) << g;
    EXPECT_EQ(model->part_count, i == 1 ? 2u : 1u);
    EXPECT_EQ(gfx_model_part_meshes(model, 0), 4u);
    EXPECT_EQ(gfx_model_part_meshes(model, 1), i == 1 ? 4u : 0u);
  }
  EXPECT_EQ(g_hud.housings[2].model, g_hud.housings[3].model) << "the score halves share one model";
  EXPECT_NE(g_hud.meters[0].icon, nullptr);
  EXPECT_NE(g_hud.meters[1].icon, nullptr);
  EXPECT_NE(g_hud.meters[1].bar_item, nullptr);
  EXPECT_EQ(g_hud.meters[0].bar_item, nullptr);

  // Hidden rows offer no point; shown rows offer their panel's centre
  // between the corner bones, in front of the camera.
  Vec4 p{};
  EXPECT_FALSE(hud_health_panel_position(&p));
  EXPECT_FALSE(hud_rewind_anchor_world(&p));
  for (HudMeterRow& r : g_hud.rows) {
    r.state = kHudShown;
    r.stage = kHudStageSliding;
    r.show.value = 1.0f;
  }
  hud_meter_rows_place();
  hud_score_row_place();
  ASSERT_TRUE(hud_health_panel_position(&p));
  EXPECT_GT(p.z, 1.0f);
  Vec4 q{};
  ASSERT_TRUE(hud_rewind_panel_position(&q));
  // Mirrored but for the housings' sway: their panels stand 0.6 in front
  // of the pivot, where the turn's few hundredths of a radian move them.
  EXPECT_NEAR(p.x, -q.x, 1e-2f) << "the meters mirror each other";
  EXPECT_GT(p.x, 0.0f);
  EXPECT_TRUE(hud_rewind_anchor_world(&q));
  for (u32 row = 0; row < kHudRows; ++row) EXPECT_EQ(g_hud.framed[row], 1u) << row;

  // The draw: four housings, housing 1 in its variant on a level that is
  // not plain; the meters' icons from the first frame their springs rise.
  // Every mesh goes to its batch kind with every pass its material's items
  // name: a pass mask of 0 queued items that no pass drew.
  static u32 meshes = 0;
  static u32 passes = 0;
  meshes = 0;
  passes = ~0u;
  static BatchKind stand_in_kind{};
  const ModelKindOps recorder = {
      [](u32) { return &stand_in_kind; },
      [](BatchKind*, void*, const ModelInstance*, u32, const ModelAsset*, const ModelMesh*, u32, u32 a, const Mat34*,
         const Mat34*) {
        ++meshes;
        passes &= a;
      },
      nullptr, nullptr};
  const ModelKindOps* saved_ops = g_model_kind_ops;
  g_model_kind_ops = &recorder;
  g_hud.plain = 0;
  hud_draw();
  g_model_kind_ops = saved_ops;
  EXPECT_EQ(meshes, 16u) << "four housings of four meshes each";
  EXPECT_EQ(passes, 0xFFu);
  EXPECT_EQ(g_hud_counts.housings_drawn, 4u);
  EXPECT_EQ(g_hud_draw_log.housing_part[1], 1u);
  EXPECT_EQ(g_hud_draw_log.housing_part[0], 0u);

  const TypeTable* tables = g_level_database->tables.get(g_level_database->table_count);
  std::vector<std::vector<u32>> masks(g_level_database->table_count);
  for (u32 t = 0; t < g_level_database->table_count; ++t) masks[t].assign(tables[t].item_count + 1u, 0u);
  EXPECT_EQ(hud_mark_group_items(hud_test_mark, &masks), 7u);
  for (const u32 name : hudnames::kModels) {
    EXPECT_EQ(hud_test_mask(masks, asset_find_linked_type15(hudnames::link_key(name))), 0x7FEu) << std::hex << name;
  }
}

}  // namespace
