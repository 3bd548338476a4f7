// The pointer's cursor in the generated archive: the rule holds for the set
// and refuses another; in a level beside the shared triangle model the
// cursor's sheet key links to the arrow, a model of part-0 meshes with
// geometry of its own, which is what the pointer draws.
#include <gtest/gtest.h>

#include "engine/assets/handles.h"
#include "engine/assets/level.h"
#include "engine/gfx/dtype_gfx.h"
#include "engine/gfx/model.h"
#include "engine/ui/ui_pointer.h"
#include "tests/engine/assets/datatypes_fixture.h"
#include "tools/content/cursor_model.h"
#include "tools/database/adb_records.h"
#include "tools/database/adb_writer.h"

namespace {

using dttest::Level;

// Each case spoils a fresh copy of the accepted set in one way, so a refusal can only come from
// that change. The message must also contain the case's words, which shows that the intended check
// refused it.
TEST(CursorModelRule, TheArrowPassesAndOtherSetsAreRefused) {
  std::string error;
  EXPECT_TRUE(content::check_cursor_model(content::cursor_model_content(), &error)) << error;
  struct Case {
    void (*change)(content::ModelContentSet*);
    const char* why;
  };
  // Flipping the lowest bit of a name or family always gives a different value, whatever the
  // constant is. An empty set and a renamed model share one message.
  const Case cases[] = {
      {[](content::ModelContentSet* s) { s->models.clear(); }, "not the one arrow"},
      {[](content::ModelContentSet* s) { s->models[0].name ^= 1u; }, "not the one arrow"},
      {[](content::ModelContentSet* s) { s->family ^= 1u; }, "not the cursor's key space"},
      {[](content::ModelContentSet* s) { s->format = content::VertexFormat::Coloured; }, "not the lit format"},
      {[](content::ModelContentSet* s) { s->models[0].groups[0].solids.clear(); }, "has no solid"},
  };
  for (const Case& c : cases) {
    content::ModelContentSet set = content::cursor_model_content();
    c.change(&set);
    // Without this, text left from the previous case could satisfy the search below.
    error.clear();
    EXPECT_FALSE(content::check_cursor_model(set, &error)) << c.why;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
}

using CursorModel = dttest::DataTypes;

TEST_F(CursorModel, TheSheetKeyLinksToTheArrowsOwnMeshes) {
  Level level;
  const u64 material = 0x4D41544C00000001ull;
  const u64 triangle_geometry = 0x47454F4D00000001ull;
  const u64 triangle_model = 0x4D4F444C00000001ull;
  level.one_mesh_models(material, triangle_geometry, {triangle_model});
  const content::ModelContentSet set = content::cursor_model_content();
  // The arrow joins the triangle in the same writer before linking, so a lookup that reached the
  // wrong model or geometry would have one to find.
  ASSERT_TRUE(adbw::add_description(&level.w, &level.c, content::cursor_model_description(set)));
  ASSERT_TRUE(link(level));
  EXPECT_EQ(g_dtype_tally[15].refused, 0u);
  const ItemHandle h = asset_find_linked_type15(kUiCursorSheetKey);
  ASSERT_NE(h, 0u);
  const u64 arrow = content::model_content_key(content::kCursorModelName, content::kCursorFamily);
  // The link key and the model's own key must give the same handle, not merely two valid ones.
  EXPECT_EQ(h, dtype_resolve(&g_level_scope, arrow, 15));
  RecordRef record, geometry;
  // The handle splits into a table index and an item index, which together select the model's
  // record.
  ASSERT_TRUE(dtype_record(dttest::table_at(asset_handle_table_index(h)), 0, asset_handle_item_index(h), &record));
  const auto* model = reinterpret_cast<const ModelAsset*>(record.data);
  EXPECT_GT(gfx_model_part_meshes(model, 0), 0u) << "the pointer draws part 0";
  ASSERT_EQ(model->geometry_count, 1u);
  const u64 own = content::model_content_geometry_key(content::kCursorModelName, content::kCursorFamily, 0);
  ASSERT_TRUE(dtype_resolve_record(&g_level_scope, own, 14, &geometry));
  // This compares addresses, so another geometry with equal contents would still fail.
  EXPECT_EQ(model->geometries.get(1)[0].get(1), geometry.data) << "the arrow's geometry is its own";
  // A key one bit away finds nothing, so the hit above was no fallback.
  EXPECT_EQ(asset_find_linked_type15(kUiCursorSheetKey ^ 1u), 0u);
}

}  // namespace
