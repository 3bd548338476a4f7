// The ship model catalogue over databases built with our writer: the
// definitions' models, items, height node and head locators, the second
// model's tags, the five child lists and the rig clips, and what a key
// that names nothing or the wrong type gives.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/anim/anim.h"
#include "engine/anim/pose.h"
#include "engine/core/arena.h"
#include "game/play/ship_catalogue.h"
#include "tests/engine/assets/datatypes_fixture.h"
#include "tests/game/play/node_hierarchy_fixture.h"

namespace {

using dttest::Level;
using dttest::Rec;

constexpr u64 cat_key(u32 low, u32 high) { return u64{high} << 32 | low; }

constexpr u32 kCatNs1 = 0x53485031;  // "SHP1": every list
constexpr u32 kCatNs2 = 0x53485032;  // numbered head locator 0 only, no lists
constexpr u32 kCatNs3 = 0x53485033;  // the plain head locator only
constexpr u32 kCatNs4 = 0x53485034;  // no locators, a model without a skeleton
constexpr u32 kCatShip = 0x53484950;  // "SHIP"
constexpr u32 kCatNodeHash = 0x4E4F4445;
constexpr u32 kCatSlots = 0x534C4F54;
constexpr u64 kCatSkeleton = 0x534B454C00000001ull;
constexpr u64 kCatModelA = cat_key(0x4D4F4441, kCatNs1);  // skeleton of 4 bones, 3 hierarchy nodes
constexpr u64 kCatModelT = cat_key(0x4D4F4454, kCatNs1);  // tagged, no skeleton
constexpr u64 kCatModelB = cat_key(0x4D4F4442, kCatNs1);  // the attachment's model, two clips
constexpr u64 kCatLinkA = cat_key(0x4C4E4B41, kCatNs1);
constexpr u64 kCatLinkT = cat_key(0x4C4E4B54, kCatNs1);
constexpr u64 kCatLinkB = cat_key(0x4C4E4B42, kCatNs1);

TEST(ShipCatalogueHashes, TheHeadLocatorsArePinned) {
  EXPECT_EQ(kShipHeadHash0, 0xE4ABC27Du);
  EXPECT_EQ(kShipHeadHash1, 0x6A0877BEu);
  EXPECT_EQ(kShipHeadPlainHash, 0x4452B412u);
}

class ShipCatalogueTest : public dttest::DataTypes {
 protected:
  void install() override { anim_pose_dtype_install(); }
  void TearDown() override {
    g_ship_catalogue = ShipCatalogue{};
    dttest::DataTypes::TearDown();
  }

  static Rec definition(u64 model_link, u64 second_link, u64 b, u64 a) {
    Rec r(40);
    r.u64(0, model_link).u64(8, second_link).u64(16, b).u64(24, a);
    return r;
  }

  // Builds the database of four ships, with a root record whose two ship
  // entries name nothing and ship 3; returns false on a writer error.
  bool build(bool with_root = false, bool without_model = false) {
    Level level;
    if (with_root) {
      level.table(kTypeGameRoot, {0x8400000001ull},
                  {Rec(218).u64(88, asset_key(kCatShip, 0x99999999u)).u64(104, asset_key(kCatShip, kCatNs3)).u8(217, 2)});
    }
    adbw::MaterialDesc material;
    material.kind = 7;
    level.table2(10, {0x4D41544C00000001ull}, {adbw::material(material)}, false, false, 16);
    adbw::GeometryDesc geometry;
    geometry.bounds = {1, 1, 1, 1};
    level.table2(14, {0x47454F4D00000001ull}, {adbw::geometry(geometry)}, false, false, 16);
    adbw::SkeletonDesc sk;
    sk.name_hash = 0x5348;
    sk.name = "ship";
    for (u16 i = 0; i < 4; ++i) {
      adbw::SkeletonBone b;
      b.parent = i == 0 ? 0x7FFF : static_cast<u16>(i - 1);
      b.name_hash = 0x100u + i;
      b.before[7] = i == 0 ? 0.0f : 0.5f;
      sk.bones.push_back(b);
    }
    level.table(16, {kCatSkeleton}, {adbw::skeleton(sk)}, false, 16);
    adbw::PoseClipDesc clip;
    clip.bones = {{}};
    level.table(17, {0x434C495000000001ull, 0x434C495000000002ull}, {adbw::pose_clip(clip), adbw::pose_clip(clip)},
                false, 16);
    auto model = [](u64 layers, std::vector<u32> nodes, std::vector<u64> clips) {
      adbw::ModelDesc md;
      md.high = kCatNs1;
      md.layers = layers;
      md.materials = {0x4D41544C00000001ull};
      md.geometries = {0x47454F4D00000001ull};
      md.meshes = {{0, 0, 0, -1}};
      md.nodes = std::move(nodes);
      md.clips = std::move(clips);
      return adbw::model(md);
    };
    level.table2(15, {kCatModelA, kCatModelT, kCatModelB},
                 {model(kCatSkeleton, {}, {}), model(0, {0x1111, kShipTagE, kShipTagK}, {}),
                  model(kCatSkeleton, {}, {0x434C495000000001ull, 0x434C495000000002ull})},
                 false, false, 16);
    level.table(44, {kCatLinkA, kCatLinkT, kCatLinkB},
                {Rec(8).u64(0, kCatModelA), Rec(8).u64(0, kCatModelT), Rec(8).u64(0, kCatModelB)}, true);
    // The hierarchy of namespace 1: three nodes, node 1 at y 1.25 under
    // node 0 at y 0.25.
    playtest::add_node_hierarchy(level, {kCatNs1, {1, 0, 3, 0, 1, 1}, {}, {{{0, 0.25f, 0}}, {{0, 1, 0}}, {{0, 2, 0}}}});
    // Locators and the height node: items whose auxiliary value is the node.
    playtest::add_node_items(level, kCatNodeHash,
                             {asset_key(kShipHeightNode, kCatNs1), asset_key(kShipHeadHash0, kCatNs1),
                              asset_key(kShipHeadHash1, kCatNs1), asset_key(kShipHeadPlainHash, kCatNs1),
                              asset_key(kShipHeadHash0, kCatNs2), asset_key(kShipHeadPlainHash, kCatNs3)},
                             {1, 2, 3, 0, 1, 2});
    level.table(85,
                {asset_key(kCatShip, kCatNs1), asset_key(kCatShip, kCatNs2), asset_key(kCatShip, kCatNs3),
                 asset_key(kCatShip, kCatNs4)},
                {definition(kCatLinkA, kCatLinkT, kCatLinkA, kCatLinkT), definition(kCatLinkA, kCatLinkA, 0, 0),
                 definition(kCatLinkA, 0, 0, 0), definition(kCatLinkT, 0, 0, 0)},
                true);
    // List 1: packed rows of a byte and a 16-bit value; bone 9 lies past
    // the model.
    auto point = [](u8 kind, u16 bone) { return Rec(3).u8(0, kind).u16(1, bone); };
    // With `without_model` a third is of kind 11, past the effect styles.
    std::vector<u64> point_keys = {asset_key(1, kCatNs1), asset_key(2, kCatNs1)};
    std::vector<dttest::Bytes> points = {point(0, 1), point(3, 9)};
    if (without_model) {
      point_keys.push_back(asset_key(10, kCatNs1));
      points.push_back(point(11, 1));
    }
    level.table(125, point_keys, points, true, 1);
    // List 2: one emitter of kind 0 and one of kind 2.
    level.table(98, {asset_key(3, kCatNs1)}, {point(9, 2)}, true, 1);
    level.table(100, {asset_key(4, kCatNs1)}, {point(9, 3)}, true, 1);
    // List 3: {u8, u16, u32} rows.
    level.table(133, {asset_key(5, kCatNs1)}, {Rec(8).u16(2, 1).f32(4, 0.5f)}, true, 4);
    // List 4: a 16-byte row.
    level.table(156, {asset_key(6, kCatNs1)}, {Rec(16).u8(0, 1).u16(2, 2).f32(4, 0.1f).f32(8, 0.2f).f32(12, 0.3f)},
                true, 4);
    // List 5: a rig-B attachment and a plain one, their clips named by the
    // slots under the link's namespace.
    // With `without_model` a third attachment's link names nothing,
    std::vector<u64> attachment_keys = {asset_key(7, kCatNs1), asset_key(8, kCatNs1)};
    std::vector<dttest::Bytes> attachments = {Rec(16).u64(0, kCatLinkB).u8(8, 2).u16(10, 1).u32(12, kCatSlots),
                                              Rec(16).u64(0, kCatLinkB).u8(8, 0).u16(10, 2).u32(12, kCatSlots)};
    if (without_model) {
      attachment_keys.push_back(asset_key(9, kCatNs1));
      attachments.push_back(Rec(16).u64(0, cat_key(0x4C4E4B5A, kCatNs1)).u8(8, 0).u16(10, 1));
      // and a fourth is of rig kind 9, past the four rigs.
      attachment_keys.push_back(asset_key(11, kCatNs1));
      attachments.push_back(Rec(16).u64(0, kCatLinkB).u8(8, 9).u16(10, 1).u32(12, kCatSlots));
    }
    level.table(97, attachment_keys, attachments, true);
    std::vector<adbw::ClipSlot> slots(2);
    slots[0].name_hash = anim_name_hash("rig_base");
    slots[1].name_hash = anim_name_hash("rigB_01");
    level.table2(19, {asset_key(kCatSlots, kCatNs1)}, {adbw::clip_slots(slots)}, false, false, 4);
    // A level's asset (type 60) naming model A's link, and its companion.
    level.table(60, {asset_key(0xA1, kCatNs1)}, {Rec(24).u64(0, kCatLinkA)}, true);
    level.table2(24, {asset_key(kLevelCompanionHash, kCatNs1)}, {dttest::two(Rec(32), Rec(8))}, false, false, 16);
    return link(level);
  }

  std::vector<ShipModelRecord> records_;
  void build_records(const std::vector<u64>& keys) {
    records_.assign(keys.size(), ShipModelRecord{});
    g_ship_catalogue = ShipCatalogue{};
    game_ship_catalogue_build(records_.data(), keys.data(), static_cast<u32>(keys.size()));
  }
};

// A list entry the ship cannot hold (a bone past its model, an effect kind
// past its styles) and an attachment whose link names no model change what
// the ship draws: each is named on a line of its own and counted on the
// catalogue's line.
TEST_F(ShipCatalogueTest, EntriesTheShipCannotHoldAreNamedAndCounted) {
  ASSERT_TRUE(build(false, true));
  testing::internal::CaptureStderr();
  build_records({asset_key(kCatShip, kCatNs1)});
  const std::string err = testing::internal::GetCapturedStderr();
  const ShipModelRecord& r = records_[0];
  EXPECT_EQ(r.counts[0], 1);
  ASSERT_EQ(r.counts[4], 4);
  EXPECT_EQ(r.attachments[2].model, nullptr);
  EXPECT_NE(err.find("zorvane: game: ship catalogue: ship 5348503153484950's attachment 3 is of rig kind 9, past the 4 "
                     "rigs; it is read as rig 1\n"),
            std::string::npos)
      << err;
  // Rig B's slots name 2 of its 23 clip names.
  EXPECT_NE(err.find("zorvane: game: ship catalogue: ship 5348503153484950's attachment 0 (rig 2) finds no clip for 21 "
                     "of its 23 names\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("zorvane: game: ship catalogue: ship 5348503153484950's effect point 1 names bone 9 of a model of "
                     "4; it is left out\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("zorvane: game: ship catalogue: ship 5348503153484950's effect point 2 is of kind 11, past the 11 "
                     "kinds; it is left out\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("zorvane: game: ship catalogue: ship 5348503153484950's attachment 2 names no model; it draws "
                     "nothing\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(g_ship_catalogue.counts.entries_skipped, 2u);
  EXPECT_EQ(g_ship_catalogue.counts.attachment_models_missing, 1u);
  char line[256];
  game_ship_catalogue_line(line, sizeof(line));
  EXPECT_NE(std::string(line).find(", 2 entries left out, 0 rows cut short, 1 attachment model(s) not found"),
            std::string::npos)
      << line;
}

TEST_F(ShipCatalogueTest, DefinitionsBecomeRecordsWithTheirLocatorsHeightTagsAndLists) {
  ASSERT_TRUE(build());
  build_records({asset_key(kCatShip, kCatNs1)});
  const ShipModelRecord& r = records_[0];
  ASSERT_NE(r.model, nullptr);
  EXPECT_NE(r.model_item, 0u);
  EXPECT_NE(r.second_model, nullptr);
  EXPECT_NE(r.item_a, 0u);
  EXPECT_NE(r.item_b, 0u);
  EXPECT_NE(r.item_a, r.item_b);
  EXPECT_FLOAT_EQ(r.height_offset, -1.25f) << "minus y of node 1, through node 0";
  EXPECT_EQ(r.head_node[0], 2);
  EXPECT_EQ(r.head_node[1], 3);
  EXPECT_EQ(r.tag_k, 2);
  EXPECT_EQ(r.tag_e, 1);
  EXPECT_EQ(r.name_row, -1);
  EXPECT_EQ(r.description_row, -1);
  EXPECT_EQ(r.bone_count, 4u);
  ASSERT_NE(r.rest_bones, nullptr);
  EXPECT_FLOAT_EQ(r.rest_bones[3].r[1].w, 1.5f) << "three offsets of 0.5 up the chain";
  // The lists; bone 9 of list 1 is skipped.
  ASSERT_EQ(r.counts[0], 1);
  EXPECT_EQ(r.effect_points[0].bone, 1);
  EXPECT_EQ(g_ship_catalogue.counts.entries_skipped, 1u);
  ASSERT_EQ(r.counts[1], 2);
  EXPECT_EQ(r.emitters[0].kind, 0);
  EXPECT_EQ(r.emitters[0].bone, 2);
  EXPECT_EQ(r.emitters[1].kind, 2) << "type 100";
  ASSERT_EQ(r.counts[2], 1);
  EXPECT_EQ(r.spinning[0].bone, 1);
  EXPECT_EQ(r.spinning[0].speed, 0.5f);
  ASSERT_EQ(r.counts[3], 1);
  EXPECT_EQ(r.wobbling[0].kind, 1);
  EXPECT_EQ(r.wobbling[0].bone, 2);
  EXPECT_EQ(r.wobbling[0].amplitude, 0.3f);
  ASSERT_EQ(r.counts[4], 2);
  const ShipAttachment& rigged = r.attachments[0];
  EXPECT_EQ(rigged.rig_kind, 2);
  EXPECT_NE(rigged.model, nullptr);
  EXPECT_EQ(rigged.clip_count, 2u);
  EXPECT_EQ(rigged.clip_map[0], 0) << "rig B's base name";
  EXPECT_EQ(rigged.clip_map[1], 1) << "rigB_01";
  EXPECT_EQ(rigged.clip_map[2], kRigClipMissing);
  const ShipAttachment& plain = r.attachments[1];
  EXPECT_EQ(plain.rig_kind, 0);
  EXPECT_EQ(plain.clip_map[0], kRigClipMissing) << "no rig, no clip map";
  EXPECT_EQ(g_ship_catalogue.counts.attachments, 2u);
  EXPECT_EQ(g_ship_catalogue.counts.rig_clips, 2u);
  EXPECT_EQ(g_ship_catalogue.counts.missing, 21u) << "rig B's other 21 names";
}

// The four edge cases: only head locator 0 gives both heads its node; no
// type-97 rows give no rig list; a second model without tags gives both
// indices 255; no locators at all leave both heads 255. And the plain
// locator stands in for a missing numbered one.
TEST_F(ShipCatalogueTest, HeadLocatorsFallBackAndMissingPartsStay255) {
  ASSERT_TRUE(build());
  build_records({asset_key(kCatShip, kCatNs2), asset_key(kCatShip, kCatNs3), asset_key(kCatShip, kCatNs4)});
  const ShipModelRecord& two = records_[0];
  EXPECT_EQ(two.head_node[0], 1);
  EXPECT_EQ(two.head_node[1], 1);
  EXPECT_EQ(two.counts[4], 0);
  EXPECT_EQ(two.attachments, nullptr);
  EXPECT_NE(two.second_model, nullptr);
  EXPECT_EQ(two.tag_k, kShipNodeNone);
  EXPECT_EQ(two.tag_e, kShipNodeNone);
  EXPECT_EQ(two.item_a, 0u);
  const ShipModelRecord& three = records_[1];
  EXPECT_EQ(three.head_node[0], 2);
  EXPECT_EQ(three.head_node[1], 2);
  EXPECT_EQ(three.second_model, nullptr);
  const ShipModelRecord& four = records_[2];
  EXPECT_EQ(four.head_node[0], kShipNodeNone);
  EXPECT_EQ(four.head_node[1], kShipNodeNone);
  EXPECT_EQ(four.bone_count, 0u) << "its model has no skeleton";
  // Missing: three height nodes (namespaces 2-4 have none) and ship 4's two heads.
  EXPECT_EQ(g_ship_catalogue.counts.missing, 5u);
  EXPECT_EQ(g_ship_catalogue.counts.ships, 3u);
}

TEST_F(ShipCatalogueTest, KeysThatNameNothingOrAnotherTypeGiveEmptyRecordsAndEmptyListsTakeNoRoom) {
  ASSERT_TRUE(build());
  build_records({asset_key(kCatShip, 0x99999999u), kCatLinkA, 0});
  for (const ShipModelRecord& r : records_) {
    EXPECT_EQ(r.model, nullptr);
    EXPECT_EQ(r.head_node[0], kShipNodeNone);
    EXPECT_EQ(r.name_row, -1);
  }
  EXPECT_EQ(g_ship_catalogue.counts.definitions_missing, 3u);
  EXPECT_EQ(g_ship_catalogue.counts.ships, 0u);
  // A ship without list rows or skeleton takes nothing from the cursor;
  // list 2 of three empty types counts nothing.
  u8* mark = mem_up_mark(&g_arena);
  build_records({asset_key(kCatShip, kCatNs4)});
  EXPECT_EQ(mem_up_mark(&g_arena), mark);
  EXPECT_EQ(game_ship_list_kinds(&g_level_scope, nullptr, 0, kCatNs4), 0u);
  EXPECT_EQ(game_ship_list_125(&g_level_scope, nullptr, 0, kCatNs1), 2u) << "counted without room";
  // The chosen model: the save's byte (0 without a save image), none past
  // the catalogue or for a record without a model.
  ShipModelRecord records[2] = {};
  records[1].model = reinterpret_cast<const ModelAsset*>(&records[0]);
  g_ship_catalogue.records = records;
  g_ship_catalogue.count = 2;
  EXPECT_EQ(game_ship_current_model(), nullptr) << "record 0 has no model";
  g_ship_catalogue.records = records + 1;
  EXPECT_EQ(game_ship_current_model(), &records[1]);
  g_ship_catalogue.count = 0;
  EXPECT_EQ(game_ship_current_model(), nullptr);
}

// Masks of the linked database, one per item, all 0.
struct CatalogueMasks {
  std::vector<std::vector<u32>> tables;
  std::vector<u32*> rows;
  GroupLayoutMasks masks{};
  CatalogueMasks() {
    for (u32 t = 0; t < g_level_database->table_count; ++t) {
      tables.emplace_back(g_level_database->tables.get(g_level_database->table_count)[t].item_count + 1u, 0u);
    }
    for (auto& t : tables) rows.push_back(t.data());
    masks.table_masks = rows.data();
  }
  u32 of(u64 key) const {
    const ItemHandle h = dtype_resolve(&g_level_scope, key, kAnyType);
    EXPECT_NE(h, 0u);
    return h != 0 ? tables[asset_handle_table_index(h)][asset_handle_item_index(h)] : 0u;
  }
};

TEST_F(ShipCatalogueTest, GroupMarksGiveEachShipsItemsItsBitAndALevelsAssetsTheLevels) {
  ASSERT_TRUE(build());
  CatalogueMasks m;
  const u64 keys[2] = {asset_key(kCatShip, kCatNs1), asset_key(kCatShip, kCatNs2)};
  u8* mark = mem_up_mark(&g_arena);
  EXPECT_EQ(game_ship_groups_mark(&m.masks, keys, 2), 2u);
  EXPECT_EQ(mem_up_mark(&g_arena), mark) << "scratch given back";
  EXPECT_EQ(m.of(keys[0]), 1u << 11);
  EXPECT_EQ(m.of(keys[1]), 1u << 12);
  EXPECT_EQ(m.of(asset_key(1, kCatNs1)), 1u << 11) << "a list row of ship 1";
  EXPECT_EQ(m.of(asset_key(kShipHeadHash0, kCatNs2)), 1u << 12) << "a locator of ship 2";
  EXPECT_EQ(m.of(kCatModelA), (1u << 11) | (1u << 12)) << "both reach model A through its link";
  EXPECT_EQ(m.of(asset_key(kCatShip, kCatNs3)), 0u) << "not listed";
  // A level's assets: the model and the companion get bit level + 1.
  CatalogueMasks level;
  const u64 assets[2] = {asset_key(0xA1, kCatNs1), asset_key(0xA2, kCatNs1)};  // the second names nothing
  EXPECT_EQ(game_level_assets_mark(assets, 2, &g_level_scope, &level.masks, 3), 1u);
  EXPECT_EQ(level.of(kCatModelA) & (1u << 4), 1u << 4);
  EXPECT_EQ(level.of(asset_key(kLevelCompanionHash, kCatNs1)) & (1u << 4), 1u << 4);
  EXPECT_EQ(level.of(assets[0]), 0u) << "the asset record itself is not marked";
  EXPECT_EQ(level.of(kCatModelT), 0u);
}

// Hook 3 marks the ships of the root record's entries, each with the bit
// of its entry; an entry that names nothing marks nothing.
TEST_F(ShipCatalogueTest, TheLayoutHookMarksTheShipsOfTheRootRecordsEntries) {
  ASSERT_TRUE(build(true));
  u64 keys[kShipCatalogueMax] = {};
  ASSERT_EQ(game_ship_root_keys(keys), 2u);
  EXPECT_EQ(keys[1], asset_key(kCatShip, kCatNs3));
  CatalogueMasks m;
  EXPECT_EQ(game_ship_marks_run(&m.masks), 1u);
  EXPECT_EQ(g_ship_catalogue.marked, 1u);
  EXPECT_EQ(m.of(asset_key(kCatShip, kCatNs3)), 1u << 12) << "the second entry's bit";
  EXPECT_EQ(m.of(asset_key(kShipHeadPlainHash, kCatNs3)), 1u << 12);
  EXPECT_EQ(m.of(asset_key(kCatShip, kCatNs1)), 0u) << "not named by the root record";
}

}  // namespace
