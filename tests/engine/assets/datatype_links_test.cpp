// The binding and link callbacks that need nothing above the database, over
// linked levels: models bound to their parts and skeleton, the linking
// records of types 18, 19, 24, 26, 30 and 51, animation sets, the named
// slot tables and the string-table hook; with the edge cases of keys that
// resolve to nothing, of a model whose tables overlap its own fields and
// of one whose second record is not in memory at the link.
#include "engine/anim/anim.h"
#include "engine/anim/pose.h"
#include "engine/assets/stream.h"
#include "tests/engine/assets/datatypes_fixture.h"
#include "tools/database/adb_records.h"

namespace {

using dttest::Bytes;
using dttest::Level;
using dttest::Rec;
using dttest::two;

constexpr u32 kHierarchyLow = 0x0A8465D2u;

// The hierarchy table (type 5, key {0x0A8465D2, H}, data in a named
// entry): g at position 0, the values of positions 1 to g, l = 1 at
// position g + 1, then from the first 4-byte boundary after position
// g + l + 2, one skipped word (4 x l bytes) and the g - 1 names.
void hierarchy(Level& level, u32 high, const std::vector<u16>& values, const std::vector<u32>& names) {
  const u32 g = static_cast<u32>(values.size());
  Rec t;
  t.u16(0, static_cast<u16>(g));
  for (u32 i = 0; i < g; ++i) t.u16(2 * (i + 1), values[i]);
  t.u16(2 * (g + 1), 1);
  t.u16(2 * (g + 2), 0xEEEE);
  const u32 at = (2 * (g + 3) + 3) / 4 * 4 + 4;
  for (size_t i = 0; i < names.size(); ++i) t.u32(at + 4 * static_cast<u32>(i), names[i]);
  const u32 named = level.c.database().add_named(0x5A000000u + high, t.b);
  adbw::Table table;
  table.type_hash = dttest::type_hash(5);
  table.keys = {asset_key(kHierarchyLow, high)};
  table.columns.push_back(level.c.column(level.file(), {Bytes(4, 0)}, false, 8));
  table.named_index = {static_cast<u16>(named)};
  level.c.database().add_table(table);
}

// Items of any type with auxiliary values, for the lookups that read them.
void aux_items(Level& level, u16 type, const std::vector<u64>& keys, const std::vector<u16>& aux) {
  adbw::Table t;
  t.type_hash = dttest::type_hash(type);
  t.keys = keys;
  t.columns.push_back(level.c.column(level.file(), std::vector<Bytes>(keys.size(), Rec(8)), true, 8));
  t.aux = aux;
  level.c.database().add_table(t);
}

u32 table_index(u16 type) { return g_type_table_map[type]; }
RecordRef main_of(u16 type, u32 item, u32 column = 0) { return dttest::record_of(table_index(type), item, column); }

// With the animation sets' callbacks, which sit above the registry.
class Links : public dttest::DataTypes {
 protected:
  void install() override { anim_dtype_install(); }
};

// A model: the layer item, the skeleton found among the hierarchy table's
// first g - 1 names, node indices made skeleton-relative (0 kept, beyond
// the node count 0), the three tables filled and null where a key names
// nothing or another type. A table whose g is 1 has no names to search.
TEST_F(Links, AModelIsBoundToItsPartsAndSkeleton) {
  Level level;
  constexpr u32 H = 0x0D0E0000u;
  constexpr u32 H1 = 0x0D0E0001u;
  hierarchy(level, H, {10, 20, 30}, {0x51, 0x52});
  hierarchy(level, H1, {40}, {0x53});
  // Nodes named {7, H} and {8, H}: auxiliary values 5 and 9; node key
  // {6, H} names nothing.
  aux_items(level, 7, {asset_key(7, H), asset_key(8, H)}, {5, 9});
  adbw::ModelDesc d;
  d.high = H;
  d.skeleton_name = 0x52;  // the second name: skeleton index 2
  d.layers = 0x1600;
  d.materials = {0x1000, 0x9999};
  d.geometries = {0x1400, 0x1000};  // the second names a material: null
  d.clips = {0x1700};
  d.nodes = {7, 8, 6};
  d.meshes = {{0, 0, 0, -1}, {1, 0, 0, 0}, {2, 1, 1, 0}, {3, 0, 0, 0}, {4, 0, 0, 0}};
  adbw::ModelDesc g1;
  g1.high = H1;
  g1.skeleton_name = 0x53;
  level.table2(15, {0x1500, 0x1501}, {adbw::model(d), adbw::model(g1)}, false, false, 16);
  level.table(16, {0x1600}, {Rec(64).u32(16, 32)});
  level.table2(10, {0x1000}, {adbw::material({})}, false, false, 16);
  level.table2(14, {0x1400}, {adbw::geometry({})}, false, false, 16);
  level.table(17, {0x1700}, {Rec(16)});
  ASSERT_TRUE(link(level));

  const RecordRef m = main_of(15, 0);
  EXPECT_EQ(m.get<u32>(36), main_of(16, 0).offset());
  EXPECT_EQ(m.get<u16>(8), 2u) << "skeleton index";
  EXPECT_NE(m.get<u32>(32), 0u) << "the hierarchy table";
  // Node k: (auxiliary value of node key k) + 1 - the table's value at
  // position skeleton + 1 (30).
  const u8* meshes = dtype_at(m.get<u32>(20));
  const u16 expect[5] = {0, static_cast<u16>(6 - 30), static_cast<u16>(10 - 30), static_cast<u16>(0x10000 - 30), 0};
  for (u32 k = 0; k < 5; ++k) EXPECT_EQ(core_load<u16>(meshes + 12 * k), expect[k]) << "mesh " << k;
  const u8* materials = dtype_at(m.get<u32>(28));
  const u8* geometries = dtype_at(m.get<u32>(24));
  const u8* clips = dtype_at(m.get<u32>(40));
  EXPECT_EQ(core_load<u32>(materials), main_of(10, 0).offset());
  EXPECT_EQ(core_load<u32>(materials + 4), 0u);
  EXPECT_EQ(core_load<u32>(geometries), main_of(14, 0).offset());
  EXPECT_EQ(core_load<u32>(geometries + 4), 0u);
  EXPECT_EQ(core_load<u32>(clips), main_of(17, 0).offset());
  EXPECT_EQ(g_dtype_tally[15].done, 2u);

  const RecordRef n = main_of(15, 1);
  EXPECT_EQ(n.get<u16>(8), 0u) << "g = 1: nothing to search";
  EXPECT_EQ(n.get<u32>(36), 0u);
}

// The database writer's skeletons, pose clips and clip slots, linked: the
// load relocates each skeleton, its instantiation checks it through the
// relocated words, and a model bound to a skeleton refused there is never
// posed with it (nor is a refused clip taken as one).
TEST_F(Links, SkeletonsClipsAndSlotsAreCheckedAtInstantiation) {
  adbw::SkeletonDesc sd;
  sd.name = "pair";
  sd.bones.resize(2);
  sd.bones[1].parent = 0;
  sd.bound = {{1, 3}};
  adbw::SkeletonDesc bad = sd;
  bad.bones[0].parent = 1;  // a parent after its child
  adbw::PoseClipDesc clip;
  clip.bones = {{0x4000}};
  clip.channels = {{{0, 1.0f}}};
  adbw::PoseClipDesc bad_clip = clip;
  bad_clip.bones = {{5}};  // a channel past the table
  adbw::ModelDesc md;
  md.layers = 0x1600;
  md.clips = {0x1700, 0x1701};
  adbw::ModelDesc refused_layers;
  refused_layers.layers = 0x1601;
  Level level;
  level.table2(15, {0x1500, 0x1501}, {adbw::model(md), adbw::model(refused_layers)}, false, false, 16);
  level.table(16, {0x1600, 0x1601}, {adbw::skeleton(sd), adbw::skeleton(bad)}, false, 16);
  level.table(17, {0x1700, 0x1701}, {adbw::pose_clip(clip), adbw::pose_clip(bad_clip)}, false, 16);
  level.table2(19, {0x1900}, {adbw::clip_slots({{0, kAnimLayerNames[0], 0, 1.0f, 0.0f}})}, false, false, 4);
  const PoseStats before = g_pose_stats;
  ASSERT_TRUE(link(level));
  EXPECT_EQ(g_pose_stats.skeletons, before.skeletons + 1);
  EXPECT_EQ(g_pose_stats.clips, before.clips + 1);
  EXPECT_EQ(g_pose_stats.slot_tables, before.slot_tables + 1);
  EXPECT_EQ(g_pose_stats.refused[static_cast<u32>(PoseRefusal::kParent)],
            before.refused[static_cast<u32>(PoseRefusal::kParent)] + 1);
  EXPECT_EQ(g_pose_stats.refused[static_cast<u32>(PoseRefusal::kReference)],
            before.refused[static_cast<u32>(PoseRefusal::kReference)] + 1);
  const RecordRef good = main_of(16, 0);
  EXPECT_EQ(good.get<u32>(20 + 20), good.offset()) << "S+20: the record's address";
  EXPECT_EQ(good.get<u32>(4), good.offset() + 52) << "the parent words' address";
  const RecordRef m0 = main_of(15, 0);
  const RecordRef m1 = main_of(15, 1);
  EXPECT_EQ(anim_skeleton_bones(dtype_at(m0.get<u32>(36))), 2u);
  ASSERT_EQ(m1.get<u32>(36), main_of(16, 1).offset()) << "bound before its check";
  EXPECT_EQ(anim_skeleton_bones(dtype_at(m1.get<u32>(36))), 0u) << "refused: never posed";
  const u8* clips = dtype_at(m0.get<u32>(40));
  EXPECT_TRUE(anim_pose_clip_accepted(dtype_at(core_load<u32>(clips))));
  EXPECT_FALSE(anim_pose_clip_accepted(dtype_at(core_load<u32>(clips + 4))));
}

// Models of two descriptions: the second's model table joins the first's,
// each keeping its records in its own data file (a per-item column). Every
// model of the joined table is relocated and bound as a model of one table
// would be: its mesh table lies inside its own data, its material resolved.
TEST_F(Links, ModelsOfAJoinedTableAreRelocatedAndBound) {
  Level level;
  adbw::MaterialDesc mat;
  mat.kind = 7;
  level.table2(10, {0x1000}, {adbw::material(mat)}, false, false, 16);
  adbw::ModelDesc md;
  md.materials = {0x1000};
  md.meshes = {{0, 0, 0, -1}};
  auto model_table = [&](std::vector<u64> keys) {
    const adbw::TypedRecord r = adbw::model(md);
    adbw::Table t;
    t.type_hash = dttest::type_hash(15);
    t.keys = keys;
    t.columns.push_back(level.c.column(level.file(), std::vector<Bytes>(keys.size(), r.main), false, 16));
    t.columns.push_back(level.c.column(level.file(), std::vector<Bytes>(keys.size(), r.second), false, 8));
    level.c.database().add_or_merge_table(t);
  };
  model_table({0x1500, 0x1501});
  model_table({0x1502});
  ASSERT_EQ(level.c.database().tables().back().columns[0].form, adbw::Column::Form::PerItem);
  ASSERT_TRUE(link(level));
  EXPECT_EQ(g_dtype_tally[15].refused, 0u);
  EXPECT_EQ(g_dtype_tally[15].done, 3u);
  for (u32 i = 0; i < 3; ++i) {
    const RecordRef m = main_of(15, i);
    ASSERT_NE(m.data, nullptr) << "model " << i;
    EXPECT_TRUE(m.in_import(m.get<u32>(20), 12)) << "model " << i << ": its mesh table";
    EXPECT_EQ(core_load<u32>(dtype_at(m.get<u32>(28))), main_of(10, 0).offset()) << "model " << i;
  }
}

// The bind writes the reference tables and the mesh nodes: a table that
// reaches into the record's own fields refuses the model, whose counts
// stay as they were.
TEST_F(Links, AModelWhoseTablesReachIntoItsOwnFieldsIsRefused) {
  struct Case {
    const char* name;
    u32 field;   // the table address to move (0: none)
    u32 offset;  // where it then points, from the record's start
    bool refused;
  } cases[] = {
      {"as written", 0, 0, false},
      {"geometry table over the counts", 24, 1, true},
      {"material table over the sphere", 28, 60, true},
      {"mesh table over the record", 20, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Level level;
    adbw::ModelDesc d;
    d.materials = {0x1000};
    d.geometries = {0x1400};
    d.meshes = {{0, 0, 0, -1}};
    adbw::TypedRecord model = adbw::model(d);
    if (c.field != 0) model.main = Rec(model.main).u32(c.field, c.offset);
    level.table2(15, {0x1500}, {model}, false, false, 16);
    level.table2(10, {0x1000}, {adbw::material({})}, false, false, 16);
    level.table2(14, {0x1400}, {adbw::geometry({})}, false, false, 16);
    ASSERT_TRUE(link(level));
    EXPECT_EQ(dtype_refused(dttest::table_at(table_index(15)), 0), c.refused);
    const RecordRef m = main_of(15, 0);
    EXPECT_EQ(m.get<u16>(2), 1u) << "mesh count";
    EXPECT_EQ(m.get<u16>(4), 1u) << "geometry count";
    EXPECT_EQ(m.get<u16>(6), 1u) << "material count";
    dttest::clear_link_state();
    dttest::reset_link_state();
    install();
  }
}

// The bind runs once, at the link: a model whose second record is not in
// memory then (it streams with a level group) keeps the words its main
// record was stored with, here a hierarchy address into the arena's first
// bytes, and is refused so that no lookup hands it to a draw. The same
// model with its second record preloaded is bound.
TEST_F(Links, AModelWhoseSecondRecordIsNotInMemoryAtTheLinkIsRefused) {
  for (const bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "second record streamed" : "second record preloaded");
    Level level;
    const int pieces = level.w.add_entry({"pcs", kWadEntryPieces, 0, 0, 16, 0});
    adbw::ModelDesc d;
    d.materials = {0x1000};
    d.geometries = {0x1400};
    d.meshes = {{0, 0, 0, -1}};
    adbw::TypedRecord model = adbw::model(d);
    model.main = Rec(model.main).u32(32, 8);
    const u32 main = level.file();
    const u32 second = streamed ? level.c.data_file("model_second.bin", pieces) : level.file();
    level.c.add_typed(dttest::type_hash(15), main, second, {0x1500}, {model}, 16);
    level.table2(10, {0x1000}, {adbw::material({})}, false, false, 16);
    level.table2(14, {0x1400}, {adbw::geometry({})}, false, false, 16);
    ASSERT_TRUE(link(level));
    EXPECT_EQ(dtype_refused(dttest::table_at(table_index(15)), 0), streamed);
    RecordRef r;
    EXPECT_EQ(dtype_resolve_record(&g_level_scope, 0x1500, 15, &r), !streamed);
    if (!streamed) {
      EXPECT_EQ(main_of(15, 0).get<u32>(32), 0u) << "no hierarchy table: none";
    }
    asset_stream_shutdown();
    dttest::clear_link_state();
    dttest::reset_link_state();
    install();
  }
}

// The linking records, each with a key that names its item and one that
// names nothing.
TEST_F(Links, LinkingRecordsPointAtTheItemsTheirKeysName) {
  Level level;
  constexpr u32 H = 0x30000000u;
  // 16 and 18: a layer description and an item with a sub-record.
  level.table(16, {0x1601}, {Rec(64).u32(16, 32)});
  level.table2(18, {0x1801, 0x1802},
               {two(Rec(32), Rec().u64(0, 0x1601)), two(Rec(32), Rec().u64(0, 0x9999))});
  // 41: links naming type-18 items; 19: two entries through them.
  level.table(41, {0x4101, 0x4102}, {Rec().u64(0, 0x1802), Rec().u64(0, 0x9999)}, true);
  level.table2(19, {0x1901}, {two(Rec(8 + 28 * 3).u8(0, 3), Rec().u64(0, 0x4101).u64(8, 0x4102).u64(16, 0x9999))});
  // 24: two spheres with negative radii; the first model resolves.
  adbw::ModelDesc md;
  md.sphere = {1, 2, 3, 4};
  level.table2(15, {0x1501}, {adbw::model(md)}, false, false, 16);
  level.table2(24, {0x2401},
               {two(Rec(32 + 16 * 2 + 8).u8(0, 2).f32(32, 9).f32(44, -1).f32(48, 7).f32(60, -2),
                    Rec().u64(0, 0x1501).u64(8, 0x9999))});
  // 25 and 26.
  level.table(25, {0x2501}, {Rec(8)});
  level.table2(26, {0x2601, 0x2602}, {two(Rec(56), Rec().u64(0, 0x2501)), two(Rec(56), Rec().u64(0, 0x9999))});
  // 30: kind 0 untouched, kind 1 the index, kind 2 index and value; keys
  // {low, H} of items with auxiliary values, and of nothing.
  aux_items(level, 2, {asset_key(0x11, H), asset_key(0x12, H)}, {33, 44});
  const Bytes k0 = Rec(80).u8(0, 0).u16(2, 0xAAAA).u32(4, 0xBBBB);
  const Bytes k1 = Rec(80).u8(0, 1).u16(2, 0xAAAA).u32(4, 0xBBBB);
  const Bytes k2 = Rec(80).u8(0, 2).u16(2, 0xAAAA).u32(4, 0xBBBB);
  level.table2(30, {0x3001, 0x3002, 0x3003, 0x3004},
               {two(k0, Rec(12).u32(0, H).u32(4, 0x11)), two(k1, Rec(12).u32(0, H).u32(4, 0x12)),
                two(k2, Rec(12).u32(0, H).u32(4, 0x11).u32(8, 0x12)), two(k2, Rec(12).u32(0, H).u32(4, 0x77).u32(8, 0x78))},
               true, true);
  // 51 and 52.
  level.table(52, {0x5201}, {Rec(4)});
  level.table(51, {0x5101, 0x5102}, {Rec(16).u64(0, 0x5201), Rec(16).u64(0, 0)}, true);
  ASSERT_TRUE(link(level));

  const u32 item16 = main_of(16, 0).offset();
  EXPECT_EQ(main_of(18, 0).get<u32>(20), item16);
  EXPECT_EQ(main_of(18, 1).get<u32>(20), 0u);
  const RecordRef r19 = main_of(19, 0);
  EXPECT_EQ(r19.get<u32>(8), main_of(18, 1).offset()) << "through the type-41 link";
  EXPECT_EQ(r19.get<u32>(8 + 28), 0u) << "a link naming nothing";
  EXPECT_EQ(r19.get<u32>(8 + 56), 0u) << "a key naming nothing";
  const RecordRef r24 = main_of(24, 0);
  EXPECT_EQ(r24.get<u32>(64), main_of(15, 0).offset());
  EXPECT_EQ(r24.get<u32>(68), 0u);
  EXPECT_EQ(r24.get<f32>(32), 1.0f) << "a negative radius takes the model's sphere";
  EXPECT_EQ(r24.get<f32>(44), 4.0f);
  EXPECT_EQ(r24.get<f32>(48), 7.0f) << "without a model the sphere stays as stored";
  EXPECT_EQ(r24.get<f32>(60), -2.0f);
  EXPECT_EQ(main_of(26, 0).get<u32>(8), main_of(25, 0).offset());
  EXPECT_EQ(main_of(26, 1).get<u32>(8), 0u);
  struct Want {
    u16 index;
    u32 value;
  };
  const Want want[4] = {{0xAAAA, 0xBBBB}, {44, 0xBBBB}, {33, 44}, {0xFFFF, 0}};
  for (u32 i = 0; i < 4; ++i) {
    const RecordRef r = main_of(30, i);
    EXPECT_EQ(r.get<u16>(2), want[i].index) << "record " << i;
    EXPECT_EQ(r.get<u32>(4), want[i].value) << "record " << i;
  }
  EXPECT_EQ(main_of(51, 0).get<u32>(8), main_of(52, 0).offset());
  EXPECT_EQ(main_of(51, 1).get<u32>(8), 0u);
}

// An animation set: list-1 auxiliary indices from type-7 items, lists 2
// and 3 from items of any type (0xFFFF for nothing), entries walked by
// their sizes; instantiate points R+0 at the type-2 item and each list-1
// entry at the type-4 item its type-7 item names.
TEST_F(Links, AnAnimationSetIsBoundAndInstantiated) {
  Level level;
  constexpr u32 H = 0x03030000u;
  // List 1: one entry; list 2: one entry with h = 1 (12 bytes); list 3 at
  // +40: one entry whose mask has bits 0, 1 and 24 and whose flag bit 0 is
  // set: 12 + 4 + 12 = 28 bytes.
  Rec r(68);
  r.u16(4, 1).u16(6, 1).u16(8, 1).u32(12, 40);
  r.u16(28 + 2, 1);
  r.u32(40, 0x01000003u).u8(44, 1);
  Rec b;
  b.u64(0, 0x0201).u32(8, H).u32(12, 0x71).u32(16, 0x72).u32(20, 0x73);
  level.table2(3, {0x0301}, {two(r, b)});
  level.table(2, {0x0201}, {Rec(4)});
  level.table(4, {0x0401}, {Rec(4)});
  adbw::Table t7;
  t7.type_hash = dttest::type_hash(7);
  t7.keys = {asset_key(0x71, H)};
  t7.columns.push_back(level.c.column(level.file(), {Rec().u64(0, 0x0401)}, true, 8));
  t7.aux = {17};
  level.c.database().add_table(t7);
  aux_items(level, 6, {asset_key(0x72, H)}, {23});
  ASSERT_TRUE(link(level));
  const RecordRef set = main_of(3, 0);
  EXPECT_EQ(set.get<u16>(16 + 4), 17u);
  EXPECT_EQ(set.get<u16>(28), 23u);
  EXPECT_EQ(set.get<u16>(40 + 6), 0xFFFFu) << "a key naming nothing";
  EXPECT_EQ(set.get<u32>(0), main_of(2, 0).offset());
  EXPECT_EQ(set.get<u32>(16 + 8), main_of(4, 0).offset());
}

TEST(AnimMask, FieldCountsAndListThreeEntrySizes) {
  struct Row {
    u32 mask;
    u32 a, b, c;
  };
  const Row rows[] = {{0, 0, 0, 0},           {0x00FFFFFFu, 12, 12, 0}, {0xFF000000u, 0, 0, 4},
                      {0x00AAAAAAu, 12, 0, 0}, {0x01000003u, 1, 1, 1},  {0xAA000000u, 0, 0, 0}};
  for (const Row& r : rows) {
    const MaskFieldCounts n = anim_mask_field_counts(r.mask);
    EXPECT_EQ(n.a, r.a) << std::hex << r.mask;
    EXPECT_EQ(n.b, r.b) << std::hex << r.mask;
    EXPECT_EQ(n.c, r.c) << std::hex << r.mask;
  }
  EXPECT_EQ(anim_list3_entry_bytes(0, 0), 8u);             // 11 rounded down
  EXPECT_EQ(anim_list3_entry_bytes(0, 1), 12u);            // 13 rounded down
  EXPECT_EQ(anim_list3_entry_bytes(0x01000003u, 1), 28u);  // (15 & ~3) + 4 + 12
}

// Named slots: with the slot-name list {0}, name 0 has slot 62, whose mask
// (1 << 30) kept to 16 bits is 0; any other name has slot 0 and mask 1. A
// type-22 record gets the OR and AND of its names' masks and each entry's
// name index becomes its slot (0 beyond the names); a type-23 record's
// kind-4 entries point at their type-22 items and pass 1 gives every entry
// its slot mask.
TEST_F(Links, NamedSlotTablesTakeTheirSlotsAndMasks) {
  const SlotNameCounts before = asset_slot_name_counts();
  EXPECT_EQ(asset_slot_of_name(0), 62u);
  EXPECT_EQ(asset_slot_of_name(5), 0u);
  const SlotNameCounts after = asset_slot_name_counts();
  EXPECT_EQ(after.names, 1u);
  EXPECT_EQ(after.looked_up, before.looked_up + 2);
  EXPECT_EQ(after.found, before.found + 1);
  EXPECT_EQ(asset_slot_mask(62), 0u);
  EXPECT_EQ(asset_slot_mask(0), 1u);
  EXPECT_EQ(asset_slot_mask(66), 4u);

  Level level;
  // Layout 0: names {5, 0} at 48; three entries at 56: {name 1, n 1, u16},
  // {name 0, n 0}, {name 9, n 0}.
  Rec l0(72);
  l0.u32(24, 48).u32(28, 2).u32(48, 5).u32(52, 0).u32(32, 56).u16(44, 3);
  l0.u8(56, 1).u8(57, 1).u16(58, 0x4242).u8(60, 0).u8(61, 0).u8(62, 9).u8(63, 0);
  // Layout 1: r = 1, c = 1: two blocks; names {0}.
  Rec l1(112 + 8 + 32);
  l1.u8(16, 1).u32(24, 108).u32(28, 1).u32(108, 0).u16(92, 1).u16(94, 1).u32(88, 112).u32(104, 0);
  l1.u32(112, 120).u32(116, 136);
  l1.u16(120 + 4, 1).u8(128, 0).u8(129, 0);               // block 0: one entry of name 0
  l1.u16(136 + 4, 2).u8(144, 1).u8(145, 1).u16(146, 7);  // block 1: name 1 (beyond)
  level.table(22, {0x2201, 0x2202}, {l0, l1}, false, 16);
  // Type 23: entries {kind 4, name 0}, {kind 0, name -1}, {kind 4, name 1};
  // names {5, 0}.
  Rec e(12 + 64 + 32 + 64 + 8);
  e.u32(0, 12).u16(4, 3).u32(8, 12 + 160);
  e.u8(12, 4).u8(13, 9).u16(14, 0);
  e.u8(76, 0).u8(77, 9).u16(78, 0xFFFF);
  e.u8(108, 4).u8(109, 9).u16(110, 1);
  e.u32(172, 5).u32(176, 0);
  level.table2(23, {0x2301}, {two(e, Rec().u64(0, 0x2202).u64(8, 0x9999))}, false, false, 16);
  ASSERT_TRUE(link(level));

  const RecordRef t0 = main_of(22, 0);
  EXPECT_EQ(t0.get<u16>(20), 1u) << "OR";
  EXPECT_EQ(t0.get<u16>(22), 0u) << "AND";
  EXPECT_EQ(t0.get<u8>(56), 62u);
  EXPECT_EQ(t0.get<u8>(60), 0u);
  EXPECT_EQ(t0.get<u8>(62), 0u) << "a name index beyond the names";
  EXPECT_EQ(t0.get<u16>(58), 0x4242u);
  const RecordRef t1 = main_of(22, 1);
  EXPECT_EQ(t1.get<u16>(20), 0u);
  EXPECT_EQ(t1.get<u16>(22), 0u);
  EXPECT_EQ(t1.get<u8>(128), 62u);
  EXPECT_EQ(t1.get<u8>(144), 0u);

  const RecordRef s = main_of(23, 0);
  EXPECT_EQ(s.get<u32>(12 + 4), t1.offset());
  EXPECT_EQ(s.get<u32>(108 + 4), 0u) << "a key naming nothing";
  const u16 masks[3] = {1, 1, 0};  // name 5, a negative index, name 0
  const u32 entries[3] = {12, 76, 108};
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_EQ(s.get<u8>(entries[i] + 1), 0u) << i;
    EXPECT_EQ(s.get<u16>(entries[i] + 2), masks[i]) << i;
  }
}

// Type 32's link pass calls the string-table hook with its entry and
// table, and nothing while none is installed.
TEST_F(Links, TheStringTableHookReceivesItsTable) {
  static TypeTable* seen = nullptr;
  static DataTypeEntry* seen_entry = nullptr;
  seen = nullptr;
  Level level;
  level.table(32, {0x3201, 0x3202}, {Rec(8), Rec(8)});
  ASSERT_TRUE(link(level));
  EXPECT_EQ(seen, nullptr);
  adb_reset();
  g_string_table_hook = [](DataTypeEntry* e, TypeTable* t) {
    seen_entry = e;
    seen = t;
  };
  Level again;
  again.table(32, {0x3201, 0x3202}, {Rec(8), Rec(8)});
  ASSERT_TRUE(link(again));
  EXPECT_EQ(seen, dttest::table_at(0));
  EXPECT_EQ(seen_entry, dtype_entry(32));
}

}  // namespace
