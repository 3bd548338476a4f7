// Level mode 3's set piece in the generated archive: its model table joins
// a level's own, every model links and binds there (none refused), song
// play's set-piece host finds each by its key, and the arrival model's four
// named parts take the four arrival events' times.
#include <gtest/gtest.h>

#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "game/modes/arrival_sequence.h"
#include "game/modes/kind3_figure.h"
#include "game/modes/kind3_parts.h"
#include "game/modes/mode_markers.h"
#include "game/play/arrival_host.h"
#include "tests/engine/assets/datatypes_fixture.h"
#include "tools/content/kind3_models.h"
#include "tools/database/adb_records.h"
#include "tools/database/adb_writer.h"

namespace {

using dttest::Level;

class Kind3Models : public dttest::DataTypes {
 protected:
  void TearDown() override {
    g_setpiece_ops = SetPieceOps{};
    dttest::DataTypes::TearDown();
  }
};

TEST(Kind3ModelsRule, TwiceGivenKeysMeshlessModelsAndUnmatchedPartsAreRefused) {
  std::string error;
  EXPECT_TRUE(content::check_kind3_models(content::kind3_model_descs(), &error)) << error;
  struct Case {
    content::Kind3ModelDesc extra;
    const char* why;
  };
  const Case cases[] = {
      {{0x5CB8A1B6u, 1.0f, {0}, {}}, "given twice"},
      {{0x12345678u, 1.0f, {}, {}}, "no mesh"},
      {{0x12345678u, 1.0f, {0, 1}, {"000"}}, "parts do not match"},
      {{0x12345678u, 1.0f, {32}, {}}, "switch bit 32"},
  };
  for (const Case& c : cases) {
    std::vector<content::Kind3ModelDesc> models = content::kind3_model_descs();
    models.push_back(c.extra);
    error.clear();
    EXPECT_FALSE(content::check_kind3_models(models, &error)) << c.why;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
}

// The level's own model table comes first, as the game's description's
// does; the generated one joins it.
TEST_F(Kind3Models, EveryModelOfTheJoinedTableLinksAndTheSetPieceFindsIt) {
  Level level;
  adbw::MaterialDesc m;
  m.kind = 7;
  level.table2(10, {content::kKind3ModelMaterial}, {adbw::material(m)}, false, false, 16);
  adbw::GeometryDesc g;
  g.bounds = {1, 1, 1, 1};
  level.table2(14, {content::kKind3ModelGeometry}, {adbw::geometry(g)}, false, false, 16);
  adbw::ModelDesc own;
  own.materials = {content::kKind3ModelMaterial};
  own.geometries = {content::kKind3ModelGeometry};
  own.meshes = {{0, 0, 0, -1}};
  level.table2(15, {0x4D4F444C00000001ull}, {adbw::model(own)}, false, false, 16);
  const std::vector<content::Kind3ModelDesc> models = content::kind3_model_descs();
  ASSERT_TRUE(adbw::add_description(&level.w, &level.c, content::kind3_model_description(models)));
  ASSERT_EQ(level.c.database().table_count(), 3u) << "the model table joined the level's own";
  ASSERT_TRUE(link(level));
  EXPECT_EQ(g_dtype_tally[15].refused, 0u);
  EXPECT_EQ(g_dtype_tally[15].done, 1u + models.size());

  play_arrival_host_install();
  // Every model the draw and the marker name is there.
  for (const content::Kind3ModelDesc& d : models) {
    u32 item = 0;
    EXPECT_NE(play_setpiece_model(content::kind3_model_key(d.name), &item), nullptr) << std::hex << d.name;
  }
  for (const u64 key : kKind3PreloadKeyList) {
    if (static_cast<u32>(key >> 32) == kKind3ExtraItem) continue;
    u32 item = 0;
    EXPECT_NE(play_setpiece_model(key, &item), nullptr) << std::hex << key;
  }
  for (const Kind3LimbRow& row : kKind3LimbTable) {
    u32 item = 0;
    EXPECT_NE(play_setpiece_model(asset_key(row.model_key[0], row.model_key[1]), &item), nullptr);
  }

  // The arrival events' first bits 0, 3, 5 and 2 are the parts "000" to
  // "003": each part shows at its event's lead before the arrival.
  rand_state_fixed_start(&g_frame.random);
  UpwardScope keep;
  ArrivalSequence seq{};
  seq_build(&kMode3ArrivalSequence, &seq, math_mat34_identity(), 10.0f);
  u32 item = 0;
  EXPECT_EQ(seq.model, play_setpiece_model(kMode3ArrivalModelKey, &item));
  ASSERT_EQ(seq.part_count, 4);
  const f32 times[4] = {9.9f, 9.8f, 9.7f, 9.6f};
  for (u32 p = 0; p < 4; ++p) EXPECT_FLOAT_EQ(seq.parts[p].time, times[p]) << "part " << p;
}

}  // namespace
