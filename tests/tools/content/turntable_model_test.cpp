// The turntable screen's model in the generated archive: the rule holds for
// the set and refuses one whose node keys do not all resolve or whose parts
// are not twelve; linked in a level, the screen's key finds a model of
// twelve mesh parts, every node the screen looks up by {hash, 0x3fd34caf}
// resolves to its node index, and the moving parts' meshes ride their nodes.
#include <gtest/gtest.h>

#include <string>

#include "engine/assets/dtype_records.h"
#include "engine/assets/handles.h"
#include "engine/assets/level.h"
#include "engine/core/name_hash.h"
#include "engine/gfx/model.h"
#include "tests/engine/assets/datatypes_fixture.h"
#include "tools/content/turntable_model.h"
#include "tools/database/adb_writer.h"

namespace {

using dttest::Level;

// The generated model is checked twice over: as a content set, where each case damages one fresh
// copy and expects the rule to name that damage, and as a description, which is linked into a
// level and looked up through the engine's own handles. Both rest on one node order: six nodes for
// each of two decks (0 to 11), six needles (12 to 17), then the crossfader (18). A change to that
// order has to be made in the damaged indices and in the expected ones alike.
TEST(TurntableModelRule, TheModelPassesAndMissingNodesOrPartsAreRefused) {
  std::string error;
  EXPECT_TRUE(content::check_turntable_model(content::turntable_model_content(), &error)) << error;
  struct Case {
    void (*change)(content::ModelContentSet*);
    const char* why;
  };
  const Case cases[] = {
      {[](content::ModelContentSet* s) { s->models[0].nodes[13].hash ^= 1u; }, "(a needle) does not resolve"},
      {[](content::ModelContentSet* s) { s->models[0].nodes.back().hash = 1u; }, "(the crossfader) does not resolve"},
      {[](content::ModelContentSet* s) { s->models[0].nodes[5].hash ^= 1u; }, "(a deck's node) does not resolve"},
      {[](content::ModelContentSet* s) {
         // The entries of parts count groups, as the next case shows by upsetting their sum.
         // Raising the last one to 2 lets it take up the dropped part's group, so that the number
         // of parts is what the rule reports.
         s->models[0].parts.pop_back();
         s->models[0].parts.back() = 2;
       },
       "not twelve mesh parts"},
      {[](content::ModelContentSet* s) { s->models[0].parts[0] += 1; }, "the parts do not cover the groups"},
      {[](content::ModelContentSet* s) { s->models[0].groups[1].node = 40; }, "on a node the model lacks"},
      {[](content::ModelContentSet* s) { s->family ^= 1u; }, "not the one model under the screen's key"},
  };
  for (const Case& c : cases) {
    content::ModelContentSet set = content::turntable_model_content();
    c.change(&set);
    // Cleared so that a reason left by the case before cannot satisfy the search below.
    error.clear();
    EXPECT_FALSE(content::check_turntable_model(set, &error)) << c.why;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
}

TEST(TurntableModelRule, BesideLevelModeTwosSetPieceTheSharedDeclarationIsLeftOut) {
  const content::ModelContentSet set = content::turntable_model_content();
  const std::string own = content::turntable_model_description(set);
  const std::string shared = content::turntable_model_description(set, true);
  EXPECT_NE(own.find("item 0x4445434C35C54A48 "), std::string::npos);
  EXPECT_EQ(shared.find("0x4445434C"), std::string::npos);
  // The table's own line has to go along with its item, or an empty table would remain in the
  // description.
  EXPECT_EQ(shared.find("table 0x284D1452"), std::string::npos);
  EXPECT_NE(shared.find("table 0x71267240"), std::string::npos) << "the vertices follow";
}

using TurntableModel = dttest::DataTypes;

TEST_F(TurntableModel, TheScreensKeysFindTwelvePartsAndEveryNode) {
  Level level;
  level.one_mesh_models(0x4D41544C00000001ull, 0x47454F4D00000001ull, {0x4D4F444C00000001ull});
  const content::ModelContentSet set = content::turntable_model_content();
  ASSERT_TRUE(adbw::add_description(&level.w, &level.c, content::turntable_model_description(set)));
  ASSERT_TRUE(link(level));
  // 1070812335 is 0x3fd34caf in decimal, the same key space the node lookups below use; 15 asks
  // for a model.
  const ItemHandle h = asset_find_handle(&g_level_scope, 902122058u, 1070812335u, 15);
  ASSERT_NE(h, 0u);
  RecordRef record;
  ASSERT_TRUE(dtype_record(dttest::table_at(asset_handle_table_index(h)), 0, asset_handle_item_index(h), &record));
  const auto* model = reinterpret_cast<const ModelAsset*>(record.data);
  EXPECT_EQ(model->part_count, 12u);
  for (u32 p = 0; p < 12; ++p) EXPECT_GT(gfx_model_part_meshes(model, p), 0u) << "part " << p;
  // A key that does not resolve gives 0xFFFF, which matches none of the expected indices 0 to 18,
  // so a missing node fails as a wrong index.
  const auto node = [&](u32 hash) {
    const ItemHandle n = dtype_resolve(&g_level_scope, asset_key(hash, 0x3fd34cafu), kAnyType);
    return n != 0 ? dtype_aux_index(&g_level_scope, n) : u16{0xFFFF};
  };
  const u32 seeds[6] = {0x8b53ea83u, 0xf489e856u, 960521357u, 0xb914dabbu, 1838748306u, 1851773823u};
  for (u32 d = 0; d < 2; ++d) {
    const std::string digits = std::to_string(d);
    // A deck node's name is the deck's digit hashed with one of six seeds, so the seed's place
    // gives the node within the deck: deck 1 with seed 3 must be node 6 + 3 = 9.
    for (u32 k = 0; k < 6; ++k) EXPECT_EQ(node(core_name_hash_cstr(digits.c_str(), seeds[k])), 6 * d + k) << d << " " << k;
  }
  for (u32 n = 0; n < 6; ++n) {
    EXPECT_EQ(node(core_name_hash_cstr(std::to_string(n).c_str(), 0x959846c1u)), 12 + n) << "needle " << n;
  }
  EXPECT_EQ(node(0x6da637a9u), 18u);
  // The body rides the root (matrix 0), deck 0's platter its node (matrix 1).
  const ModelMesh* meshes = model->meshes.get(model->mesh_count);
  ASSERT_NE(meshes, nullptr);
  EXPECT_EQ(meshes[0].node, 0u);
  EXPECT_EQ(meshes[1].node, 1u);
}

}  // namespace
