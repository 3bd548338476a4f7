// Type 91's markers at the layout hook: a linked level whose database holds
// a type-91 scene resource, its markers (type 122) and the texture names
// the atmosphere presets draw with; the marking sets the level's bit on the
// names of the presets its own markers name, and nothing for a marker of
// another scene or a preset out of range.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/assets/adb.h"
#include "engine/assets/handles.h"
#include "engine/assets/level.h"
#include "engine/gfx/slots.h"
#include "game/environments/atmosphere.h"
#include "game/environments/scene_bodies.h"
#include "tests/engine/assets/adb_fixture.h"

namespace {

constexpr u32 kHashMarker = 0xA5BFD7D7u;  // data type 122
constexpr u64 kScene = 0x1D145DC053434E45ull;
constexpr u64 kOtherScene = 0x21280E3053434E45ull;

zvtest::Bytes marker(u32 frame, u8 preset) {
  SceneMarkerRecord m{frame, 0x1234u, 1, preset, 1, 0};
  zvtest::Bytes b(sizeof(m));
  std::memcpy(b.data(), &m, sizeof(m));
  return b;
}

u64 name_key(u16 id) { return kTexNamesB[id - 207]; }

class SceneMarkers : public zvtest::LevelLink {
 protected:
  void link() {
    wadw::ArchiveWriter w;
    adbw::Content c(&w);
    const u32 file = c.data_file("level.bin");
    scenes_ = c.add_records(zvtest::kHashUnknown, file, {kScene, kOtherScene},
                            {zvtest::Bytes(24, 0), zvtest::Bytes(24, 0)});
    // Preset 0 twice in the scene's key space, preset 12 (none) once; the
    // other scene's marker names preset 0 as well.
    c.add_records(kHashMarker, file,
                  {0x1D145DC04D524B30ull, 0x1D145DC04D524B31ull, 0x1D145DC04D524B32ull, 0x21280E304D524B30ull},
                  {marker(0, 0), marker(120, 0), marker(240, kAtmoPresets), marker(0, 0)}, true, 4);
    names_ = c.add_records(zvtest::kHashUnknown + 1, file, {name_key(295), name_key(296), name_key(297)},
                           {zvtest::u64_bytes(1), zvtest::u64_bytes(2), zvtest::u64_bytes(3)});
    ASSERT_TRUE(c.finish()) << c.error();
    ASSERT_TRUE(mount(w));
    asset_link_level();
    ASSERT_EQ(g_link_report.outcome, LinkOutcome::Linked);
    const AdbHeader* db = g_level_database;
    ASSERT_NE(db, nullptr);
    const TypeTable* tables = db->tables.get(db->table_count);
    bits_.assign(db->table_count, {});
    pointers_.assign(db->table_count, nullptr);
    for (u32 t = 0; t < db->table_count; ++t) {
      bits_[t].assign(tables[t].item_count, 0);
      pointers_[t] = bits_[t].data();
    }
    masks_ = GroupLayoutMasks{pointers_.data(), nullptr};
  }
  static ItemHandle handle(u64 key) {
    const AssetHashNode* n = asset_hash_find(key, g_level_scope.hash, &g_level_scope);
    return n != nullptr ? n->handle : 0;
  }
  u32 bits_of(u64 key) {
    const ItemHandle h = handle(key);
    return h != 0 ? bits_[asset_handle_table_index(h)][asset_handle_item_index(h)] : 0xFFFFFFFFu;
  }

  u32 scenes_ = 0, names_ = 0;
  std::vector<std::vector<u32>> bits_;
  std::vector<u32*> pointers_;
  GroupLayoutMasks masks_{};
};

TEST_F(SceneMarkers, AScenesMarkersMarkTheirPresetsTexturesForTheLevel) {
  link();
  const SceneMarkerCounts before = g_scene_marker_counts;
  const u32 marked = g_atmo_counts.marked;
  ASSERT_NE(handle(kScene), 0u);
  // Two markers of preset 0 mark its two textures twice; the one past the
  // table is refused; the other scene's marker is not read.
  EXPECT_EQ(scene91_mark_markers(handle(kScene), &masks_, 2), 4u);
  EXPECT_EQ(g_scene_marker_counts.markers, before.markers + 3);
  EXPECT_EQ(g_scene_marker_counts.refused, before.refused + 1);
  EXPECT_EQ(g_atmo_counts.marked, marked + 4);
  EXPECT_EQ(bits_of(name_key(295)), 1u << 3);
  EXPECT_EQ(bits_of(name_key(296)), 1u << 3);
  EXPECT_EQ(bits_of(name_key(297)), 0u) << "no preset names it";
  // The main environment's bit is bit 0; no handle marks nothing.
  EXPECT_EQ(scene91_mark_markers(handle(kOtherScene), &masks_, -1), 2u);
  EXPECT_EQ(bits_of(name_key(295)), (1u << 3) | 1u);
  EXPECT_EQ(scene91_mark_markers(0, &masks_, 2), 0u);
}

}  // namespace
