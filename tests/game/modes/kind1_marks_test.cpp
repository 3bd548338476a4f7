// Level mode 1's creature over a level built with our writers: hook 3's
// marker gives the creature's model rows (a model named directly or through
// an alias), the body's shapes and the rows' effect templates the level's
// bit, with everything they reference and depend on, and nothing else, the
// arena's cursor coming back; the set-up binds the same items to its rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/assets/adb.h"
#include "engine/assets/handles.h"
#include "engine/core/arena.h"
#include "engine/core/arena_ref.h"
#include "engine/fx/fx_pools.h"
#include "game/modes/kind1_creature.h"
#include "game/modes/mode_markers.h"
#include "game/modes/template_shells.h"
#include "tests/engine/assets/datatypes_fixture.h"

namespace {

using dttest::Bytes;
using dttest::Level;
using dttest::Rec;
using dttest::two;

// The word that pairs with a row's name word to name its effect template.
constexpr u32 kK1MarksTemplateWord = 0x7E3F1A00u;

u64 k1marks_row_key(u32 row) {
  return (u64{kKind1ModelTable[row].group} << 32) | kKind1ModelTable[row].name;
}
u64 k1marks_template_key(u32 row) { return (u64{kK1MarksTemplateWord} << 32) | kKind1ModelTable[row].name; }
constexpr u64 k1marks_key(u32 n) { return 0x6B31000000000000ull | n; }

// Mask arrays for every table of the loaded level, zeroed.
struct K1MarksMasks {
  std::vector<std::vector<u32>> tables;
  std::vector<u32*> rows;
  std::vector<u32> resources{0};
  GroupLayoutMasks masks{};
  K1MarksMasks() {
    const AdbHeader* db = g_level_database;
    const TypeTable* t = db->tables.get(db->table_count);
    tables.resize(db->table_count);
    rows.resize(db->table_count);
    for (u32 i = 0; i < db->table_count; ++i) {
      tables[i].assign(t[i].item_count + 1, 0);
      rows[i] = tables[i].data();
    }
    masks = GroupLayoutMasks{rows.data(), resources.data()};
  }
  u32 of(u16 type, u64 key) const {
    const ItemHandle h = asset_find_handle(&g_level_scope, static_cast<u32>(key), static_cast<u32>(key >> 32), type);
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(key));
    EXPECT_NE(h, 0u) << text;
    return h == 0 ? 0xDEADu : tables[asset_handle_table_index(h)][asset_handle_item_index(h)];
  }
  u32 marked_items() const {
    u32 n = 0;
    for (const auto& t : tables)
      for (u32 m : t) n += m != 0 ? 1u : 0u;
    return n;
  }
};

// A type-23 record of one plain entry and one that names a key in column B.
Bytes k1marks_shapes() {
  Rec r(16);
  r.u32(0, 16).u16(4, 2);
  r.u8(16, 0).u8(16 + 32, 4);
  r.size(16 + 32 + 64).u32(8, 16 + 32 + 64);
  return r;
}

using Kind1Marks = dttest::DataTypes;

// The level of the tests: each row's key a link item (type 44) to its
// model (one row's key an alias of another key that is the link), the key
// space's shape link (type 40) to the shapes, the templates, what they all
// reach, and items of other names.
constexpr u32 kK1MarksShapeLinkLow = 0x2E973DF6u;
struct K1MarksLevel {
  std::vector<u64> models;  // by row
  u64 shapes;
  u64 stray_shapes;
  u64 stray_template;
};
K1MarksLevel k1marks_build(Level& level) {
  K1MarksLevel out;
  const u32 group = kKind1ModelTable[0].group;
  for (u32 r = 0; r < kKind1ModelRows; ++r) out.models.push_back((u64{group} << 32) | (0x00D00000u + r));
  level.one_mesh_models(k1marks_key(1), k1marks_key(2), out.models);
  // Row 1's key is an alias of a key of its own, which is the link.
  const u64 linked_carrier = (u64{group} << 32) | 0x00CA00FFu;
  std::vector<u64> link_keys;
  std::vector<Bytes> links;
  for (u32 r = 0; r < kKind1ModelRows; ++r) {
    link_keys.push_back(r == kKind1RowCarrier ? linked_carrier : k1marks_row_key(r));
    links.push_back(Rec(8).u64(0, out.models[r]));
  }
  level.table(44, link_keys, links, true);
  level.c.add_records(kAliasTypeHash, level.file(), {k1marks_row_key(kKind1RowCarrier)}, {Rec(16).u64(0, linked_carrier)},
                      true, 8);
  // The shapes the key space's shape link names depend on a key; shapes
  // nobody links stay out.
  out.shapes = (u64{group} << 32) | 0x00B0D1EEu;
  out.stray_shapes = (u64{group} << 32) | 0x00B0D1FFu;
  level.table(40, {(u64{group} << 32) | kK1MarksShapeLinkLow}, {Rec(8).u64(0, out.shapes)}, true);
  level.table2(23, {out.shapes, out.stray_shapes},
               {two(k1marks_shapes(), Rec().u64(0, k1marks_key(3))), two(k1marks_shapes(), Rec().u64(0, k1marks_key(4)))});
  // Templates of rows 0 and 6 reference a key each; one of another name.
  out.stray_template = (u64{kK1MarksTemplateWord} << 32) | 0x00FFFFFFu;
  level.table2(24, {k1marks_template_key(kKind1RowBody), k1marks_template_key(kKind1RowSegment), out.stray_template},
               {two(Rec(52).u8(0, 1), Rec().u64(0, k1marks_key(5))), two(Rec(52).u8(0, 1), Rec().u64(0, k1marks_key(6))),
                two(Rec(52).u8(0, 1), Rec().u64(0, k1marks_key(7)))});
  // What the keys name, and an item nobody names.
  level.table(33, {k1marks_key(3), k1marks_key(4), k1marks_key(5), k1marks_key(6), k1marks_key(7), k1marks_key(8)},
              std::vector<Bytes>(6, Rec(8)), true);
  return out;
}

TEST_F(Kind1Marks, HookThreeMarksExactlyTheRowsItemsAndWhatTheyReach) {
  Level level;
  const K1MarksLevel built = k1marks_build(level);
  ASSERT_TRUE(load(level));

  K1MarksMasks m;
  constexpr u32 kLevelGroup = 3;
  constexpr u32 kBit = 1u << (kLevelGroup + 1);
  u8* const cursor = mem_up_mark(&g_arena);
  const u32 marked = kind1_mark_assets(kLevelGroup, &m.masks);
  EXPECT_EQ(mem_up_mark(&g_arena), cursor) << "the gathered closure is given back";

  for (const u64 key : built.models) EXPECT_EQ(m.of(15, key), kBit);
  EXPECT_EQ(m.of(10, k1marks_key(1)), kBit) << "the models' material";
  EXPECT_EQ(m.of(14, k1marks_key(2)), kBit) << "the models' geometry";
  EXPECT_EQ(m.of(23, built.shapes), kBit);
  EXPECT_EQ(m.of(33, k1marks_key(3)), kBit) << "what the body's shapes depend on";
  EXPECT_EQ(m.of(24, k1marks_template_key(kKind1RowBody)), kBit);
  EXPECT_EQ(m.of(24, k1marks_template_key(kKind1RowSegment)), kBit);
  EXPECT_EQ(m.of(33, k1marks_key(5)), kBit);
  EXPECT_EQ(m.of(33, k1marks_key(6)), kBit);
  // Nothing of any other name.
  EXPECT_EQ(m.of(23, built.stray_shapes), 0u);
  EXPECT_EQ(m.of(33, k1marks_key(4)), 0u);
  EXPECT_EQ(m.of(24, built.stray_template), 0u);
  EXPECT_EQ(m.of(33, k1marks_key(7)), 0u);
  EXPECT_EQ(m.of(33, k1marks_key(8)), 0u);
  // The links are not marked: the marker starts at what they name.
  for (u32 r = 0; r < kKind1ModelRows; ++r) {
    if (r == kKind1RowCarrier) continue;  // an alias
    EXPECT_EQ(m.of(44, k1marks_row_key(r)), 0u) << r;
  }
  // 9 models, material, geometry, shapes and its key, 2 templates and theirs.
  EXPECT_EQ(marked, 9u + 2u + 2u + 4u);
  EXPECT_EQ(m.marked_items(), marked);
}

TEST_F(Kind1Marks, SetUpBindsEachRowsModelShapesAndTemplate) {
  Level level;
  const K1MarksLevel built = k1marks_build(level);
  ASSERT_TRUE(load(level));
  auto* p = static_cast<Kind1SetPiece*>(mem_up_try(&g_arena, sizeof(Kind1SetPiece), 16));
  ASSERT_NE(p, nullptr);
  kind1_setpiece_init(p, nullptr, 0, nullptr, 0);
  auto handle = [](u16 type, u64 key) {
    return asset_find_handle(&g_level_scope, static_cast<u32>(key), static_cast<u32>(key >> 32), type);
  };
  auto record = [&](u16 type, u64 key) {
    RecordRef r;
    EXPECT_TRUE(dtype_handle_record(&g_level_scope, handle(type, key), 0, &r));
    return static_cast<const void*>(r.data);
  };
  for (u32 r = 0; r < kKind1ModelRows; ++r) {
    EXPECT_NE(p->rows[r].model, 0u) << r;
    EXPECT_EQ(p->rows[r].model, handle(15, built.models[r])) << r << (r == kKind1RowCarrier ? ", through the alias" : "");
  }
  // One key space: every row finds its shape link's list. Rows 0 and 6
  // have templates.
  for (u32 r = 0; r < kKind1ModelRows; ++r) EXPECT_EQ(p->rows[r].shapes, record(23, built.shapes)) << r;
  // The pools take a copy in their own form: the template's shell with a
  // model slot of an address (none here: its key names no model).
  for (const u32 r : {kKind1RowBody, kKind1RowSegment}) {
    const u8* shells = p->rows[r].pool.shells;
    const void* stored = record(24, k1marks_template_key(r));
    EXPECT_NE(static_cast<const void*>(shells), stored) << r;
    ASSERT_EQ(fx_shell_count(shells), 1u) << r;
    EXPECT_EQ(fx_shell_model(shells, 0), nullptr) << r;
  }
  EXPECT_EQ(p->shells_bound, 2u);
  EXPECT_EQ(p->rows[kKind1RowCarrier].pool.shells, kFxNoShells);
}

// A template's shells in the pools' form: spheres copied, each 32-bit model
// reference made an address; a record shorter than its count, one without
// shells and none at all give no shells.
TEST_F(Kind1Marks, TemplateShellsCopyTheSpheresAndResolveTheModelReferences) {
  alignas(16) u8 model[64] = {};
  alignas(16) u8 stored[32 + 2 * 16 + 2 * 4] = {};
  stored[0] = 2;
  const f32 sphere[2][4] = {{0.0f, 1.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f, 2.0f}};
  std::memcpy(stored + 16, sphere[1], 16);  // the common offset
  std::memcpy(stored + 32, sphere, sizeof(sphere));
  // Shell 0 names no model; shell 1 the model, by its arena offset.
  auto* in_arena = static_cast<u8*>(mem_up_try(&g_arena, sizeof(stored) + sizeof(model), 16));
  ASSERT_NE(in_arena, nullptr);
  std::memcpy(in_arena + sizeof(stored), model, sizeof(model));
  const u32 ref = arena_offset_of(in_arena + sizeof(stored));
  std::memcpy(stored + 32 + 32 + 4, &ref, 4);
  std::memcpy(in_arena, stored, sizeof(stored));

  const TemplateShellCounts before = g_template_shell_counts;
  const u8* shells = template_shells(in_arena, sizeof(stored));
  ASSERT_EQ(fx_shell_count(shells), 2u);
  EXPECT_EQ(fx_shell_model(shells, 0), nullptr);
  EXPECT_EQ(static_cast<const void*>(fx_shell_model(shells, 1)), static_cast<const void*>(in_arena + sizeof(stored)));
  EXPECT_EQ(fx_shell_direction(shells, 1).x, 1.0f);
  EXPECT_EQ(fx_shell_direction(shells, 0).y, 1.0f);
  EXPECT_EQ(fx_shell_offset(shells).w, 2.0f);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(shells) % 16, 0u);
  EXPECT_EQ(g_template_shell_counts.models, before.models + 1);

  EXPECT_EQ(template_shells(in_arena, sizeof(stored) - 1), kFxNoShells) << "shorter than two shells";
  EXPECT_EQ(g_template_shell_counts.refused, before.refused + 1);
  u8 empty[32] = {};
  EXPECT_EQ(template_shells(empty, sizeof(empty)), kFxNoShells);
  EXPECT_EQ(template_shells(nullptr, 0), kFxNoShells);
  EXPECT_EQ(g_template_shell_counts.refused, before.refused + 1);
}

TEST_F(Kind1Marks, NothingToMarkWithoutTheRowsOrTheMasks) {
  Level level;
  level.table(33, {k1marks_key(8)}, {Rec(8)}, true);
  ASSERT_TRUE(load(level));
  K1MarksMasks m;
  EXPECT_EQ(kind1_mark_assets(3, &m.masks), 0u);
  EXPECT_EQ(kind1_mark_assets(3, nullptr), 0u);
  EXPECT_EQ(m.marked_items(), 0u);
}

}  // namespace
