// Hook 3's marks of song play's own assets over levels built with our
// writers: the music folder's spectrum, melody and volume files of each
// level, the built-in texture names by class, the shared-asset lists and
// the fixed asset-id rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/assets/adb.h"
#include "engine/audio/analysis.h"
#include "game/play/game_marks.h"
#include "game/play/game_module.h"
#include "game/play/song_tables.h"
#include "tests/engine/assets/datatypes_fixture.h"

namespace {

using dttest::Level;
using Bytes = std::vector<u8>;

constexpr u32 kHashTexName = 0x7CE78358u;     // 45
constexpr u32 kHashTexEntry = 0x673F713Cu;    // 9
constexpr u32 kHashSharedLink = 0x3AB97C35u;  // 44
constexpr const char* kMusic = "sounds/Zorvane/Streaming/Music/";

std::string marks_hex(u64 v) {
  char b[24];
  std::snprintf(b, sizeof(b), "0x%llX", static_cast<unsigned long long>(v));
  return b;
}

u64 builtin_key(u32 id) { return id < 207 ? kTexNamesA[id - 2] : kTexNamesB[id - 207]; }
u64 texture_key(u32 i) { return 0x0900000001ull + i; }

// Mask arrays for every table and resource of the linked level, zeroed.
struct Masks {
  std::vector<std::vector<u32>> tables;
  std::vector<u32*> rows;
  std::vector<u32> resources;
  GroupLayoutMasks masks{};
  Masks() {
    const AdbHeader* db = g_level_database;
    const TypeTable* t = db->tables.get(db->table_count);
    tables.resize(db->table_count);
    rows.resize(db->table_count);
    for (u32 i = 0; i < db->table_count; ++i) {
      tables[i].assign(t[i].item_count + 1, 0);
      rows[i] = tables[i].data();
    }
    resources.assign(g_resource_table.count + 1, 0);
    masks = GroupLayoutMasks{rows.data(), resources.data()};
  }
  u32 item(u16 type, u64 key) const {
    const ItemHandle h = asset_find_handle(&g_level_scope, static_cast<u32>(key), static_cast<u32>(key >> 32), type);
    EXPECT_NE(h, 0u) << marks_hex(key);
    return h == 0 ? 0xDEADu : tables[asset_handle_table_index(h)][asset_handle_item_index(h)];
  }
  u32 resource(const char* name, const char* suffix) const {
    const i32 id = asset_resource_id(kMusicFolder, name, suffix);
    EXPECT_GE(id, 0) << name << suffix;
    return id < 0 ? 0xDEADu : resources[id];
  }
};

class GameMarks : public dttest::DataTypes {
 protected:
  void SetUp() override {
    dttest::DataTypes::SetUp();
    g_game_mark_counts = GameMarkCounts{};
  }
  bool add(Level& level, const std::string& text) {
    if (!adbw::add_description(&level.w, &level.c, text)) {
      ADD_FAILURE() << level.c.error();
      return false;
    }
    return true;
  }
  void music(Level& level, const std::string& name) { ASSERT_TRUE(level.c.resource(kMusic + name, Bytes(16, 3))); }
};

// ---- Music files ----

// Level 0 plays song file 9, level 1 song file 6, level 5 song file 1 and
// level 9 song file 10.
TEST_F(GameMarks, EachLevelsSongFilesGetItsBitAndFilesNobodyNamesStayResident) {
  ASSERT_EQ(kLevelSong[0], 8);
  ASSERT_EQ(kLevelSong[1], 5);
  ASSERT_EQ(kLevelSong[5], 0);
  ASSERT_EQ(kLevelSong[9], 9);
  Level level;
  music(level, "Song09/S09_melody.zq_melody");
  music(level, "Song09/S09.zq_volume");
  music(level, "Song06/S06.zq_spectrum");
  music(level, "Song06/S06_row.zq_spectrum");
  music(level, "Song09/S09_other_AC.zq_spectrum");
  music(level, "Song09/S09_other_EGI.zq_spectrum");
  music(level, "Song10/S10_melody.zq_melody");
  music(level, "Song01/S01.zq_volume");  // level 5 has no melody file
  music(level, "Song01/S01_extra.zq_volume");
  music(level, "Song01/S01_melody.zq_spectrum");
  ASSERT_TRUE(add(level, "table 0xDD5D961C data=level/root.bin\nitem 0x8400000001 zero:216 u8:0 u8:0 zero:6\n"));
  ASSERT_TRUE(link(level));
  Masks m;
  game_hook_instance_layout(&m.masks);
  struct Case {
    const char* name;
    const char* suffix;
    u32 mask;
  };
  const Case cases[] = {
      {"Song09/S09", "_melody.zq_melody", 1u << 1},
      {"Song09/S09", ".zq_volume", 1u << 1},
      {"Song06/S06", ".zq_spectrum", 1u << 2},
      {"Song06/S06_row", ".zq_spectrum", 1u << 2},
      // Each "other" stem is named by some of level 0's charts only.
      {"Song09/S09_other_AC", ".zq_spectrum", 1u << 1},
      {"Song09/S09_other_EGI", ".zq_spectrum", 1u << 1},
      {"Song10/S10", "_melody.zq_melody", 1u << 10},
      {"Song01/S01", ".zq_volume", 1u << 6},
      {"Song01/S01_extra", ".zq_volume", kGroupResident},
      {"Song01/S01_melody", ".zq_spectrum", kGroupResident},
  };
  for (const Case& c : cases) EXPECT_EQ(m.resource(c.name, c.suffix), c.mask) << c.name << c.suffix;
  EXPECT_EQ(g_game_mark_counts.melody_files, 2u);
  EXPECT_EQ(g_game_mark_counts.volume_files, 2u);
  // Every slot of a level's charts marks again: six charts each name the
  // main and row stems, and each "other" stem is named by three of them.
  EXPECT_EQ(g_game_mark_counts.spectrum_files, 6u * 2u + 6u);
}

TEST_F(GameMarks, AnArchiveWithoutMusicFilesMarksNothing) {
  Level level;
  ASSERT_TRUE(add(level, "table 0xDD5D961C data=level/root.bin\nitem 0x8400000001 zero:216 u8:0 u8:0 zero:6\n"));
  ASSERT_TRUE(link(level));
  Masks m;
  game_mark_spectrum_files(&m.masks);
  game_mark_song_files(&m.masks);
  EXPECT_EQ(g_game_mark_counts.melody_files + g_game_mark_counts.volume_files + g_game_mark_counts.spectrum_files, 0u);
  for (const u32 r : m.resources) EXPECT_EQ(r, 0u);
}

// ---- Built-in texture names ----

TEST_F(GameMarks, ABuiltinNamesGroupsComeFromItsIdAndClass) {
  struct Case {
    u32 id;
    u8 cls;
    u32 groups;
  };
  const Case cases[] = {
      {2, 3, kGroupsAll},   {206, 0, kGroupsAll},       {207, 1, kGroupsAll},        {207, 8, kGroupsAll},
      {300, 2, 0x7FFF800u}, {559, 3, kGroupLevels},     {207, 0, 0},                 {208, 4, 0},
      {400, 9, 0},          {1, 1, 0},                  {560, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(game_builtin_name_groups(c.id, c.cls), c.groups) << c.id << " class " << int{c.cls};
  }
}

// Names through their type-45 items to type-9 textures: one name of table
// A and one of table B per class; a texture no built-in name reaches, a
// name whose target is missing and a class that marks nothing.
TEST_F(GameMarks, BuiltinNamesMarkTheTexturesTheyNameByClass) {
  struct Name {
    u32 id;
    u8 cls;
    u32 texture;  // index of texture_key; 99 names a missing one
    u32 groups;
  };
  const Name names[] = {
      {3, 0, 0, kGroupsAll},   {207, 1, 1, kGroupsAll},   {208, 2, 2, 0x7FFF800u}, {209, 3, 3, kGroupLevels},
      {210, 8, 4, kGroupsAll}, {211, 5, 5, 0},            {212, 0, 6, 0},          {213, 3, 99, 0},
  };
  Level level;
  std::string d = "table " + marks_hex(kHashTexName) + " form=strided data=t/names.bin\n";
  for (const Name& n : names) d += "item " + marks_hex(builtin_key(n.id)) + " u64:" + marks_hex(texture_key(n.texture)) + "\n";
  d += "table " + marks_hex(kHashTexEntry) + " form=strided data=t/textures.bin\n";
  for (u32 i = 0; i < 8; ++i) d += "item " + marks_hex(texture_key(i)) + " u16:65535 u16:65535 zero:20\n";
  ASSERT_TRUE(add(level, d));
  ASSERT_TRUE(link(level));
  std::vector<u8> classes(kBuiltinNamesB, 0);
  for (const Name& n : names) {
    if (n.id >= 207) classes[n.id - 207] = n.cls;
  }
  Masks m;
  game_mark_builtin_textures(&m.masks, classes.data());
  for (const Name& n : names) {
    if (n.texture != 99) {
      EXPECT_EQ(m.item(kTextureEntryType, texture_key(n.texture)), n.groups) << n.id;
    }
  }
  EXPECT_EQ(m.item(kTextureEntryType, texture_key(7)), 0u);
  EXPECT_EQ(g_game_mark_counts.texture_names, 5u);
  // The names themselves are not marked, only what they name.
  EXPECT_EQ(m.item(kTextureNameType, builtin_key(3)), 0u);
}

// ---- Shared lists and asset ids ----

constexpr u64 kModelKey = 0x4D4F444C00000001ull;
constexpr u64 kMaterialKey = 0x4D41544C00000001ull;
constexpr u64 kGeometryKey = 0x47454F4D00000001ull;
constexpr u64 kOtherModelKey = 0x4D4F444C00000002ull;

// Two models with their material and geometry; the level groups' shared
// link names the first, every group's link names a texture.
void shared_level(Level& level, std::string* d) {
  level.one_mesh_models(kMaterialKey, kGeometryKey, {kModelKey, kOtherModelKey});
  *d += "table " + marks_hex(kHashSharedLink) + " form=strided data=t/links.bin\n";
  *d += "item " + marks_hex(kSharedLevelAssetsKey) + " u64:" + marks_hex(kModelKey) + "\n";
  *d += "item " + marks_hex(kSharedAllAssetsKey) + " u64:" + marks_hex(texture_key(0)) + "\n";
  *d += "table " + marks_hex(kHashTexEntry) + " form=strided data=t/textures.bin\n";
  *d += "item " + marks_hex(texture_key(0)) + " u16:65535 u16:65535 zero:20\n";
}

TEST_F(GameMarks, ASharedLinkMarksWhatItsModelListReachesAndALinkToAnotherTypeNothing) {
  Level level;
  std::string d;
  shared_level(level, &d);
  ASSERT_TRUE(add(level, d));
  ASSERT_TRUE(link(level));
  Masks m;
  EXPECT_TRUE(game_mark_shared_list(kSharedLevelAssetsKey, kGroupLevels, &m.masks));
  EXPECT_FALSE(game_mark_shared_list(kSharedAllAssetsKey, kGroupsAll, &m.masks));
  EXPECT_FALSE(game_mark_shared_list(0x1234, kGroupsAll, &m.masks));
  EXPECT_EQ(m.item(15, kModelKey), kGroupLevels);
  EXPECT_EQ(m.item(10, kMaterialKey), kGroupLevels);
  EXPECT_EQ(m.item(14, kGeometryKey), kGroupLevels);
  EXPECT_EQ(m.item(15, kOtherModelKey), 0u);
  EXPECT_EQ(m.item(kTextureEntryType, texture_key(0)), 0u);
  EXPECT_EQ(g_game_mark_counts.shared_lists, 1u);
}

TEST_F(GameMarks, AnAssetIdRowMarksItsAssetWithTheLevelsBit) {
  Level level;
  std::string d;
  shared_level(level, &d);
  ASSERT_TRUE(add(level, d));
  ASSERT_TRUE(link(level));
  const AssetIdPair table[] = {{static_cast<u32>(kOtherModelKey), static_cast<u32>(kOtherModelKey >> 32)},
                               {0, 0},
                               {5, 5}};
  Masks m;
  game_mark_asset_ids_in(table, 3, 0, &m.masks, 4);
  game_mark_asset_ids_in(table, 3, 0, &m.masks, 26);  // no such group
  game_mark_asset_ids_in(table, 3, 1, &m.masks, 2);   // a zero key
  game_mark_asset_ids_in(table, 3, 2, &m.masks, 2);   // a key of nothing
  game_mark_asset_ids_in(table, 3, 3, &m.masks, 2);   // past the table
  game_mark_asset_ids(0, &m.masks, 1);                // the program's table is empty
  EXPECT_EQ(m.item(15, kOtherModelKey), 1u << 5);
  EXPECT_EQ(m.item(10, kMaterialKey), 1u << 5);
  EXPECT_EQ(m.item(15, kModelKey), 0u);
}

}  // namespace
