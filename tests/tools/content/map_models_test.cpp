// The challenge map's models in the generated archive: the rule holds for
// the set and refuses broken ones; in a level the map's link keys reach the
// reward, the dot and every icon, and the reward's moving node item is
// found where the map looks for it ({node hash, the model key's high word})
// and names its node.
#include <gtest/gtest.h>

#include "engine/assets/dtype_records.h"
#include "engine/assets/handles.h"
#include "engine/assets/level.h"
#include "engine/gfx/dtype_gfx.h"
#include "engine/gfx/model.h"
#include "game/screens/map_names.h"
#include "tests/engine/assets/datatypes_fixture.h"
#include "tools/content/map_models.h"
#include "tools/database/adb_records.h"
#include "tools/database/adb_writer.h"

namespace {

using dttest::Level;

TEST(MapModelRule, TheMapsModelsPassAndBrokenSetsAreRefused) {
  std::string error;
  EXPECT_TRUE(content::check_map_models(content::map_model_content(), &error)) << error;
  struct Case {
    void (*change)(content::ModelContentSet*);
    const char* why;
  };
  const Case cases[] = {
      {[](content::ModelContentSet* s) { s->models.pop_back(); }, "not thirteen models"},
      {[](content::ModelContentSet* s) { s->models[0].nodes.pop_back(); }, "no moving node"},
      {[](content::ModelContentSet* s) { std::swap(s->models[3], s->models[4]); }, "out of order"},
      {[](content::ModelContentSet* s) { s->family ^= 1u; }, "not the map's key space"},
      {[](content::ModelContentSet* s) { s->models[5].groups[0].solids.clear(); }, "has no solid"},
  };
  for (const Case& c : cases) {
    content::ModelContentSet set = content::map_model_content();
    c.change(&set);
    error.clear();
    EXPECT_FALSE(content::check_map_models(set, &error)) << c.why;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
}

using MapModels = dttest::DataTypes;

TEST_F(MapModels, TheMapsLinksReachItsModelsAndTheRewardsNode) {
  Level level;
  level.one_mesh_models(0x4D41544C00000001ull, 0x47454F4D00000001ull, {0x4D4F444C00000001ull});
  const content::ModelContentSet set = content::map_model_content();
  ASSERT_TRUE(adbw::add_description(&level.w, &level.c, content::map_model_description(set)));
  ASSERT_TRUE(link(level));
  EXPECT_EQ(g_dtype_tally[15].refused, 0u);
  const u64 reward = mapnames::link_key(mapnames::kRewardLinkLow, mapnames::kRewardName);
  const ItemHandle h = asset_find_linked_type15(reward);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(h, dtype_resolve(&g_level_scope, mapnames::model_key(mapnames::kRewardName), 15));
  EXPECT_NE(asset_find_linked_type15(mapnames::link_key(mapnames::kDotLinkLow, mapnames::kDotName)), 0u);
  for (u32 i = 0; i < mapnames::kIcons; ++i) {
    const ItemHandle icon = asset_find_linked_type15(mapnames::link_key(mapnames::icon_link_low(i), mapnames::icon_name(i)));
    EXPECT_NE(icon, 0u) << i;
    EXPECT_NE(icon, h) << i;
  }
  // The moving node: {hash, the resolved key's high word}, its entry the
  // node's index (1: after the base's node) as its auxiliary value.
  const u64 resolved = asset_resolve_alias(reward, &g_level_scope);
  const ItemHandle node = dtype_resolve(
      &g_level_scope, u64{static_cast<u32>(resolved >> 32)} << 32 | mapnames::kRewardNodeHash, kAnyType);
  ASSERT_NE(node, 0u);
  EXPECT_EQ(dtype_aux_index(&g_level_scope, node), 1u);
}

}  // namespace
