// The tutorial's pointer models in the generated archive: the rule holds
// for the set and refuses a set that is not the coach's; in a level beside
// the shared triangle model each of the coach's four link keys names a model
// with geometry of its own, and the coach's preload marker marks that
// geometry into level 0's group and leaves the shared triangle's items
// alone.
#include <gtest/gtest.h>

#include <vector>

#include "engine/assets/handles.h"
#include "engine/assets/level.h"
#include "engine/gfx/dtype_gfx.h"
#include "engine/gfx/model.h"
#include "game/modes/tutor_names.h"
#include "game/modes/tutorial.h"
#include "game/play/game_marks.h"
#include "game/ship/ship_host.h"
#include "tests/engine/assets/datatypes_fixture.h"
#include "tools/content/tutor_models.h"
#include "tools/database/adb_records.h"
#include "tools/database/adb_writer.h"

namespace {

using dttest::Level;

TEST(TutorModelsRule, TheCoachsFourModelsPassAndOtherSetsAreRefused) {
  std::string error;
  EXPECT_TRUE(content::check_tutor_models(content::tutor_model_content(), &error)) << error;
  struct Case {
    void (*change)(content::ModelContentSet*);
    const char* why;
  };
  const Case cases[] = {
      {[](content::ModelContentSet* s) { s->models.pop_back(); }, "not four models"},
      {[](content::ModelContentSet* s) { s->models[1].name = 0x12345678u; }, "model 1: not the coach's name"},
      {[](content::ModelContentSet* s) { s->family ^= 1u; }, "not the coach's key space"},
      {[](content::ModelContentSet* s) { s->models[2].groups[0].solids.clear(); }, "has no solid"},
  };
  for (const Case& c : cases) {
    content::ModelContentSet set = content::tutor_model_content();
    c.change(&set);
    error.clear();
    EXPECT_FALSE(content::check_tutor_models(set, &error)) << c.why;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
}

class TutorModels : public dttest::DataTypes {
 protected:
  void TearDown() override {
    g_ship_host = ShipHostOps{};
    dttest::DataTypes::TearDown();
  }
};

u32 tutor_test_mask(const std::vector<std::vector<u32>>& masks, ItemHandle h) {
  return masks[asset_handle_table_index(h)][asset_handle_item_index(h)];
}

// The shared triangle (its material, geometry and model) comes first, as
// the game's description's does; the generated model table joins its.
TEST_F(TutorModels, EachPointerLinksToItsOwnGeometryWhichTheMarkerMarksAlone) {
  Level level;
  const u64 material = 0x4D41544C00000001ull;
  const u64 triangle_geometry = 0x47454F4D00000001ull;
  const u64 triangle_model = 0x4D4F444C00000001ull;
  level.one_mesh_models(material, triangle_geometry, {triangle_model});
  adbw::MaterialDesc palette;
  palette.kind = 7;
  level.table2(10, {content::kPaletteMaterial}, {adbw::material(palette)}, false, false, 16);
  const content::ModelContentSet set = content::tutor_model_content();
  ASSERT_TRUE(adbw::add_description(&level.w, &level.c, content::tutor_model_description(set)));
  ASSERT_TRUE(link(level));
  EXPECT_EQ(g_dtype_tally[15].refused, 0u);

  std::vector<ItemHandle> own;
  for (u32 m = 0; m < 4; ++m) {
    SCOPED_TRACE(m);
    const ItemHandle h = asset_find_linked_type15(kTutorModelKeys[m]);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(h, dtype_resolve(&g_level_scope, tutornames::model_key(tutornames::kModelName[m]), 15)) << "the link names model " << m;
    RecordRef record, geometry;
    ASSERT_TRUE(dtype_record(dttest::table_at(asset_handle_table_index(h)), 0, asset_handle_item_index(h), &record));
    const auto* model = reinterpret_cast<const ModelAsset*>(record.data);
    ASSERT_EQ(model->geometry_count, 1u);
    ASSERT_TRUE(dtype_resolve_record(&g_level_scope, content::model_content_geometry_key(set.models[m].name, set.family, 0), 14,
                                     &geometry));
    EXPECT_EQ(model->geometries.get(1)[0].get(1), geometry.data) << "the pointer's geometry is its own";
    for (const u64 key : {content::model_content_geometry_key(set.models[m].name, set.family, 0),
                          content::model_content_vertices_key(set.models[m].name, set.family, 0),
                          content::model_content_indices_key(set.models[m].name, set.family, 0)}) {
      own.push_back(dtype_resolve(&g_level_scope, key, kAnyType));
      EXPECT_NE(own.back(), 0u) << std::hex << key;
    }
  }

  // The marker over the game's closure mark: level 0's bit on the pointers'
  // own items, none on the shared triangle's geometry or model.
  const TypeTable* tables = g_level_database->tables.get(g_level_database->table_count);
  std::vector<std::vector<u32>> masks(g_level_database->table_count);
  std::vector<u32*> rows;
  for (u32 t = 0; t < g_level_database->table_count; ++t) {
    masks[t].assign(tables[t].item_count + 1u, 0u);
    rows.push_back(masks[t].data());
  }
  GroupLayoutMasks layout{rows.data(), nullptr};
  g_ship_host.tutor_or_mask = game_or_mask_closure;
  tutor_mark_assets(&layout);
  for (u32 m = 0; m < 4; ++m) EXPECT_EQ(tutor_test_mask(masks, asset_find_linked_type15(kTutorModelKeys[m])), 2u) << m;
  for (const ItemHandle h : own) EXPECT_EQ(tutor_test_mask(masks, h), 2u) << std::hex << h;
  EXPECT_EQ(tutor_test_mask(masks, dtype_resolve(&g_level_scope, triangle_geometry, 14)), 0u);
  EXPECT_EQ(tutor_test_mask(masks, dtype_resolve(&g_level_scope, triangle_model, 15)), 0u);
}

}  // namespace
