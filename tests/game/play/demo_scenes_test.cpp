// The demo content's environments: the root record's level keys lead
// through their type-71 records to scene resources of the mapped types
// (type-91 resources carrying their environment's key word), the main key
// to a type-96 resource, and that one's property resource reads as its
// values were written. The tables come from the demo description itself.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/assets/dtype_records.h"
#include "engine/assets/handles.h"
#include "engine/assets/level.h"
#include "game/environments/scene_bodies.h"
#include "game/environments/scene_props.h"
#include "tests/engine/assets/datatypes_fixture.h"
#include "tools/texnames/texnames.h"

namespace {

std::string demo_read_file(const char* path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The description's table blocks whose type-name hash is one of `keep`
// (the table line and its item lines, continuations joined).
std::string demo_blocks(const std::string& text, const std::set<std::string>& keep) {
  std::istringstream lines(text);
  std::string line;
  std::string out;
  bool in_kept = false;
  std::string pending;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\\') {
      pending += line.substr(0, line.size() - 1);
      continue;
    }
    line = pending + line;
    pending.clear();
    if (line.rfind("table ", 0) == 0) {
      in_kept = keep.count(line.substr(6, line.find(' ', 6) - 6)) != 0;
    } else if (line.rfind("item ", 0) != 0 && line.rfind("second ", 0) != 0) {
      if (!line.empty() && line[0] != '#') in_kept = false;
      continue;
    }
    if (in_kept) out += line + "\n";
  }
  return out;
}

class DemoScenes : public dttest::DataTypes {};

u16 demo_item_type(u64 key) {
  const ItemHandle h = dtype_resolve(&g_level_scope, key, kAnyType);
  const TypeTable* t = h != 0 ? asset_handle_type_table(&g_level_scope, h) : nullptr;
  return t != nullptr ? t->type_id : 0;
}

TEST_F(DemoScenes, EveryLevelAndTheMainKeyNameTheirMappedSceneTypes) {
  const std::set<std::string> tables = {"0xDD5D961C", "0x4E8CE661", "0x6978177F", "0xC45244D8", "0x15883A09",
                                        "0xEF34F66B", "0x08C50ACC", "0x7A27CD5B", "0xC0CA9157", "0xCF819CF9",
                                        "0x7CE78358", "0x673F713C"};
  const std::string text = demo_blocks(demo_read_file(ZORVANE_DEMO_DESC), tables);
  ASSERT_NE(text.find("table 0xCF819CF9"), std::string::npos);
  texn::Manifest names;
  std::string error;
  ASSERT_TRUE(texn::read(ZORVANE_TEXTURE_NAMES, &names, &error)) << error;
  dttest::Level level;
  ASSERT_TRUE(adbw::add_description(&level.w, &level.c, text, &names)) << level.c.error();
  ASSERT_TRUE(load(level));

  RecordRef root;
  ASSERT_TRUE(dtype_resolve_record(&g_level_scope, 0x524F4F5400000001ull, kTypeGameRoot, &root));
  ASSERT_TRUE(root.has(0, 218));
  ASSERT_EQ(root.get<u8>(216), 10);
  const u16 mapped[10] = {131, 91, 120, 91, 115, 96, 163, 132, 91, 91};
  const std::set<u16> seven(kSceneTypeIds, kSceneTypeIds + kSceneTypes);
  std::set<u32> environments;
  for (u32 i = 0; i < 10; ++i) {
    RecordRef scene;
    ASSERT_TRUE(dtype_resolve_record(&g_level_scope, root.get<u64>(8 * i), 71, &scene)) << i;
    const u64 key = scene.get<u64>(0);
    EXPECT_EQ(demo_item_type(key), mapped[i]) << "level " << i;
    if (mapped[i] == 91) environments.insert(static_cast<u32>(key >> 32));
  }
  EXPECT_EQ(environments, (std::set<u32>{0x1d145dc0u, 0x21280e30u, 0x6b09c8d7u, 0x6fbb86f8u}));
  const u64 main_key = root.get<u64>(80);
  ASSERT_EQ(demo_item_type(main_key), 96);
  EXPECT_EQ(seven.count(demo_item_type(main_key)), 1u);

  // The main scene's property resource (its key at +40): both texture
  // names lead to the gradient entry; the second record is the first
  // with the second laid over it.
  RecordRef main;
  ASSERT_TRUE(dtype_resolve_record(&g_level_scope, main_key, 96, &main));
  ScenePropertyPair pair{};
  scene_props_load_pair(&g_level_scope, &pair, main.get<u64>(40));
  EXPECT_EQ(pair.records[0].set_mask, 0x77);
  EXPECT_EQ(pair.records[0].second_mask, 0x40) << "value 5 at the floor sets no second bit";
  EXPECT_EQ(pair.records[0].values[4], -0.99998474f);
  EXPECT_EQ(pair.records[1].set_mask, 0xFF);
  EXPECT_EQ(pair.records[1].second_mask, 0xC0);
  const f32 merged[7] = {1.0f, 0.5f, -0.5f, 2.0f, -0.99998474f, 0.5f, 0.75f};
  for (u32 v = 0; v < 7; ++v) EXPECT_EQ(pair.records[1].values[v], merged[v]) << v;

  // An environment marks its scene resource's item: the main one bit 0, a
  // level's bit 1 << (level + 1).
  const ItemHandle h = dtype_resolve(&g_level_scope, main_key, 96);
  const LevelSceneTypeOps* ops = scene_body_ops(96);
  void* instance = ops->create(h);
  ASSERT_NE(instance, nullptr);
  const AdbHeader* db = g_level_database;
  std::vector<std::vector<u32>> table_masks(db->table_count);
  std::vector<u32*> rows(db->table_count);
  const TypeTable* all = db->tables.get(db->table_count);
  for (u32 t = 0; t < db->table_count; ++t) {
    table_masks[t].assign(all[t].item_count + 1, 0);
    rows[t] = table_masks[t].data();
  }
  GroupLayoutMasks masks{rows.data(), nullptr};
  ops->mark_groups(instance, &masks, -1);
  ops->mark_groups(instance, &masks, 4);
  EXPECT_EQ(table_masks[asset_handle_table_index(h)][asset_handle_item_index(h)], 1u | (1u << 5));
}

}  // namespace
