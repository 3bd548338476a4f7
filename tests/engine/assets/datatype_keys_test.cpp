// The key lists of every layout over writer-built records: the keys each
// item lists in order, the offsets, a count equal to what the pack wrote,
// and the layouts' edge cases (a K8z record of 0, an S64a record of two
// list keys, a P163 record with only its last list, keys that are listed
// only when not zero).
#include <algorithm>
#include <functional>

#include "tests/engine/assets/datatypes_fixture.h"
#include "tools/database/adb_records.h"

namespace {

using dttest::Bytes;
using dttest::Level;
using dttest::Rec;
using dttest::two;
using Keys = std::vector<u64>;

// Checks the key lists of the data type layouts by writing records byte by byte, loading them as a
// level and asking the type's registry entry for its keys. A table of cases pairs record bytes
// with the keys expected from them, and one test runs them all through the count and pack
// functions. The count must come first, since it gives the total that sizes the output and limits
// the pack. Two further tests cover a pack with too little room and the closure that follows the
// keys from item to item. The cases share one arena, which is put back to its mark after each.
constexpr u64 K(u32 n) { return 0xABC0000000000000ull | n; }

struct Item {
  Bytes main;
  Bytes second;  // empty: the table has one column
  // In the order the layout gives them, with 0 where the layout lists an empty key.
  Keys keys;     // what the item lists
};

struct KeyCase {
  const char* layout;
  // Selects the registry entry whose functions are called. Two types can share a layout, as 19 and
  // 24 do.
  u16 type;
  bool dependency;  // the dependency pair, else the reference pair
  bool strided;
  std::vector<Item> items;
};

// Eight-byte keys from +0 of a record of `size` bytes.
Bytes keys_at(size_t size, std::vector<std::pair<u32, u64>> fields) {
  Rec r(size);
  // Bytes without a field stay zero, so a key left out of the list reads as 0. Several cases rely
  // on this for their empty keys.
  for (auto [at, k] : fields) r.u64(at, k);
  return r;
}

// A type-23 record: entries of the given kinds after the 12-byte head, the
// names after them.
Bytes typed_entries(const std::vector<u8>& kinds) {
  Rec r(16);
  u32 at = 16;
  // The head stores where the entries start, 16, and how many there are.
  r.u32(0, at).u16(4, static_cast<u16>(kinds.size()));
  for (u8 k : kinds) {
    r.u8(at, k);
    // The step depends on the kind, so a reader must walk the entries in order. Kinds 0, 4, 2, 4,
    // 1 start at 16, 48, 112, 192 and 256, and the names follow at 304.
    at += k == 0 ? 32 : k == 2 ? 80 : k == 4 ? 64 : 48;
  }
  // The record is first extended to the end of the entries, then the names' offset is stored at 8
  // and one word is written there.
  r.size(at).u32(8, at).u32(at, 0x1234);
  return r;
}

adbw::TypedRecord geometry(std::array<u64, 2> declarations, u64 index, std::vector<u64> first, std::vector<u64> second) {
  adbw::GeometryDesc d;
  // A 0 among the declarations or as the index key stands for an absent key and must not appear in
  // the lists.
  d.declarations = declarations;
  d.index_key = index;
  d.index_bytes = 6;
  for (u64 k : first) d.streams.push_back({k, 16});
  for (u64 k : second) d.second_streams.push_back({k, 16});
  return adbw::geometry(d);
}

// Many records also hold a key that the layout must not list, often K(9) or K(99). If a pack read
// a field too many, that key would turn up in the output and the comparison would fail.
std::vector<KeyCase> cases() {
  std::vector<KeyCase> c;
  // This layout lists its key even when it is 0, so the second item gives one key with the value
  // 0. The K8z case below gives none for the same bytes.
  c.push_back({"K8", 33, false, true, {{keys_at(8, {{0, K(1)}}), {}, {K(1)}}, {keys_at(8, {}), {}, {0}}}});
  c.push_back({"K8 (dependency)", 7, true, true, {{keys_at(8, {{0, K(2)}}), {}, {K(2)}}}});
  // A record of 0 gives no key: its offsets entry equals the next item's.
  c.push_back({"K8z", 54, false, true,
               {{keys_at(8, {{0, K(3)}}), {}, {K(3)}}, {keys_at(8, {}), {}, {}}, {keys_at(8, {{0, K(4)}}), {}, {K(4)}}}});
  // The key is in the second column; the 32 bytes of the first are zero and contribute nothing.
  c.push_back({"KP, column 1", 18, false, false,
               {{Rec(32), dttest::Rec().u64(0, K(5)), {K(5)}}, {Rec(32), dttest::Rec().u64(0, K(6)), {K(6)}}}});
  // The same layout name covers a type whose key is in the first column, so the column depends on
  // the type.
  c.push_back({"KP, column 0 (type 51)", 51, true, true, {{keys_at(16, {{0, K(7)}}), {}, {K(7)}}}});
  c.push_back({"KC1", 9, true, true, {{Rec(24), dttest::Rec().u64(0, K(8)), {K(8)}}}});
  // The value at +8 is not a listed key, although it looks like one.
  c.push_back({"S16a", 43, false, true, {{keys_at(16, {{0, K(9)}, {8, K(99)}}), {}, {K(9)}}}});
  c.push_back({"S24a", 46, false, true, {{keys_at(24, {{0, K(10)}}), {}, {K(10)}}}});
  c.push_back({"S24b", 61, false, true, {{keys_at(24, {{0, K(11)}, {8, K(12)}}), {}, {K(11), K(12)}}}});
  c.push_back({"S48a", 66, false, true,
               {{keys_at(48, {{0, K(1)}, {8, K(2)}, {16, K(3)}, {24, K(4)}, {32, K(5)}}), {}, {K(1), K(2), K(3), K(4), K(5)}}}});
  // With 2 in the byte at +40, the item lists +0, +8 and +16. The key at +24 is present only to
  // show that it is left out.
  c.push_back({"S48b", 71, false, true,
               {{Rec(keys_at(48, {{0, K(1)}, {8, K(2)}, {16, K(3)}, {24, K(4)}})).u8(40, 2), {}, {K(1), K(2), K(3)}}}});
  // The second key is listed although it is 0. S16c has the same size and leaves a zero second key
  // out.
  c.push_back({"S16b", 72, false, true, {{keys_at(16, {{0, K(1)}, {8, 0}}), {}, {K(1), 0}}}});
  // Five keys are written and four expected; the one at +32 does not belong to the list.
  c.push_back({"S40a", 80, false, true,
               {{keys_at(40, {{0, K(1)}, {8, K(2)}, {16, K(3)}, {24, K(4)}, {32, K(5)}}), {}, {K(1), K(2), K(3), K(4)}}}});
  c.push_back({"S16c", 81, false, true,
               {{keys_at(16, {{0, K(1)}, {8, K(2)}}), {}, {K(1), K(2)}}, {keys_at(16, {{0, K(3)}}), {}, {K(3)}}}});
  // Two list keys: +0, the two, +40, +48.
  c.push_back({"S64a", 83, false, true,
               {{Rec(keys_at(64, {{0, K(1)}, {8, K(2)}, {16, K(3)}, {24, K(9)}, {40, K(4)}, {48, K(5)}})).u8(56, 2), {},
                 {K(1), K(2), K(3), K(4), K(5)}}}});
  // Here the bytes at +216 and +217 are 2 and 1. The keys at +0, +8, +80 and +88 are listed and
  // the one at +96 is not.
  c.push_back({"S224", 84, false, true,
               {{Rec(keys_at(224, {{0, K(1)}, {8, K(2)}, {80, K(3)}, {88, K(4)}, {96, K(9)}})).u8(216, 2).u8(217, 1), {},
                 {K(1), K(2), K(3), K(4)}}}});
  c.push_back({"S40b", 85, false, true, {{keys_at(40, {{8, K(1)}, {16, K(2)}, {24, 0}}), {}, {K(1), K(2), 0}}}});
  // The key at +8 is listed even as 0, while those at +0 and +16 are listed only when set. The
  // first item therefore gives three keys with a 0 in the middle, and the second gives just K(3).
  c.push_back({"S24c", 91, false, true,
               {{keys_at(24, {{0, K(1)}, {8, 0}, {16, K(2)}}), {}, {K(1), 0, K(2)}}, {keys_at(24, {{8, K(3)}}), {}, {K(3)}}}});
  // The byte at +56 sets how many keys are taken from +0, and +48 follows if it is not zero. A 3
  // gives three keys and then K(4); a 1 gives K(5) alone.
  c.push_back({"S64b", 92, false, true,
               {{Rec(keys_at(64, {{0, K(1)}, {8, K(2)}, {16, K(3)}, {48, K(4)}})).u8(56, 3), {}, {K(1), K(2), K(3), K(4)}},
                {Rec(keys_at(64, {{0, K(5)}})).u8(56, 1), {}, {K(5)}}}});
  c.push_back({"S16d", 95, false, true, {{keys_at(16, {{8, K(1)}}), {}, {K(1)}}}});
  {
    // +80 holds the offset of a list of two keys after the fixed part.
    Rec p96 = Rec(keys_at(88, {{0, K(1)}, {24, K(3)}, {32, K(4)}, {40, K(5)}, {48, K(6)}, {56, K(7)}, {72, K(9)}}));
    // The offset 88 points just past the fixed part and the count at +84 is 2, so the list's keys
    // come after the fixed ones.
    p96.u32(80, 88).u8(84, 2).u64(88, K(10)).u64(96, K(11));
    c.push_back({"P96", 96, false, false,
                 {{p96, {}, {K(1), K(3), K(4), K(5), K(6), K(7), K(9), K(10), K(11)}}}});
  }
  c.push_back({"S32", 101, false, true, {{keys_at(32, {{0, K(1)}, {8, K(2)}}), {}, {K(1), K(2)}}}});
  c.push_back({"S80", 103, false, true, {{keys_at(80, {{40, K(1)}}), {}, {K(1)}}}});
  // The list's offset is at +8 and its count at +12. In the second item both the key at +0 and the
  // count are 0, so nothing is listed, even though the offset is set.
  c.push_back({"P115", 115, false, false,
               {{Rec(keys_at(16, {{0, K(1)}})).u32(8, 16).u8(12, 1).u64(16, K(2)), {}, {K(1), K(2)}},
                {Rec(16).u32(8, 16).u8(12, 0), {}, {}}}});
  c.push_back({"S48c", 160, false, true, {{keys_at(48, {{0, K(1)}}), {}, {K(1)}}, {keys_at(48, {}), {}, {}}}});
  {
    // Five lists and a last one; the second record has only its last list.
    Rec full(56);
    full.u64(0, K(1));
    u32 at = 56;
    for (u32 j = 0; j < 5; ++j) {
      // Offsets are at +20 to +36 and counts at +40 to +44. Each list holds one key, so the lists
      // start at 56, 64, 72, 80 and 88, and the last one at 96.
      full.u32(20 + 4 * j, at).u8(40 + j, 1).u64(at, K(2 + j));
      at += 8;
    }
    full.u32(48, at).u8(52, 2).u64(at, K(7)).u64(at + 8, K(8));
    Rec last(56);
    // The five lists have valid offsets but counts of 0. Only the count decides that a list is
    // empty.
    for (u32 j = 0; j < 5; ++j) last.u32(20 + 4 * j, 56);
    last.u32(48, 56).u8(52, 1).u64(56, K(9));
    c.push_back({"P163", 163, false, false,
                 {{full, {}, {K(1), K(2), K(3), K(4), K(5), K(6), K(7), K(8)}}, {last, {}, {K(9)}}}});
  }
  c.push_back({"S40c", 164, false, true, {{keys_at(40, {{8, K(1)}, {24, K(2)}}), {}, {K(1), K(2)}}}});
  c.push_back({"S864", 168, false, true,
               {{Rec(keys_at(864, {{0, K(1)}, {8, K(2)}, {808, K(3)}})).u8(856, 1), {}, {K(1), K(2), K(3)}}}});
  // Keys are listed from +16 and +32; the one at +40 is not.
  c.push_back({"S64c", 47, false, true, {{keys_at(64, {{16, K(1)}, {32, K(2)}, {40, K(9)}}), {}, {K(1), K(2)}}}});
  c.push_back({"S16e", 50, false, true, {{keys_at(16, {{0, K(1)}}), {}, {K(1)}}, {keys_at(16, {}), {}, {}}}});
  // T3: the list-1 entries' keys share the high word at B+8.
  c.push_back({"T3", 3, false, false,
               {{Rec(16 + 24).u16(4, 2).u32(12, 40),
                 Rec(24).u64(0, K(9)).u32(8, 0xABC00000u).u32(12, 1).u32(16, 2).u32(20, 3), {K(1), K(2)}}}});
  {
    // The first geometry has one declaration and an index key, the second has two declarations, no
    // index key and a second set of streams. Between them, each optional part is once present and
    // once absent.
    const adbw::TypedRecord g = geometry({K(1), 0}, K(2), {K(3), K(4)}, {});
    const adbw::TypedRecord h = geometry({K(5), K(6)}, 0, {K(7)}, {K(8)});
    // The same two records serve both pairs. References are the declarations; dependencies are the
    // index key, then the first streams, then the second ones.
    c.push_back({"T14r", 14, false, false, {{g.main, g.second, {K(1)}}, {h.main, h.second, {K(5), K(6)}}}});
    c.push_back({"T14d", 14, true, false, {{g.main, g.second, {K(2), K(3), K(4)}}, {h.main, h.second, {K(7), K(8)}}}});
  }
  {
    adbw::ModelDesc d;
    d.layers = K(1);
    d.materials = {K(2)};
    d.geometries = {K(3), K(4)};
    d.clips = {K(5)};
    // These node values must not show up in the list, which holds layers, materials, geometries
    // and clips in that order.
    d.nodes = {7, 8};
    d.meshes = {{0, 0, 0, -1}};
    const adbw::TypedRecord m = adbw::model(d);
    adbw::ModelDesc e;
    // With only a geometry set, the layers key is 0 and is skipped, so the list is K(6) alone.
    e.geometries = {K(6)};
    const adbw::TypedRecord n = adbw::model(e);
    c.push_back({"T15", 15, false, false, {{m.main, m.second, {K(1), K(2), K(3), K(4), K(5)}}, {n.main, n.second, {K(6)}}}});
  }
  // The count comes from the first column's byte at +0, the keys from the second column. Type 24
  // below does the same with a longer head.
  c.push_back({"T19", 19, false, false,
               {{Rec(8 + 28 * 2).u8(0, 2), Rec().u64(0, K(1)).u64(8, K(2)), {K(1), K(2)}}}});
  c.push_back({"T19 (type 24)", 24, false, false,
               {{Rec(32 + 20).u8(0, 1), Rec().u64(0, K(3)), {K(3)}}}});
  c.push_back({"T23", 23, true, false,
               {{typed_entries({0, 4, 2, 4, 1}), Rec().u64(0, K(1)).u64(8, K(2)), {K(1), K(2)}}}});
  // The key in the second column is listed before the two stored at +56 in the first.
  c.push_back({"T26", 26, false, false,
               {{Rec(56 + 16).u8(4, 2).u64(56, K(2)).u64(64, K(3)), Rec().u64(0, K(1)), {K(1), K(2), K(3)}}}});
  // Both the count and the keys are in the second column, with the keys starting at +8.
  c.push_back({"T29", 29, false, false,
               {{Rec(4), Rec(8).u8(0, 2).u64(8, K(1)).u64(16, K(2)), {K(1), K(2)}}}});
  return c;
}

using KeyLists = dttest::DataTypes;

TEST_F(KeyLists, EveryLayoutListsItsKeysWithOffsetsAndACountEqualToThePack) {
  for (const KeyCase& kc : cases()) {
    SCOPED_TRACE(kc.layout);
    // Every case loads its own level, so the arena is returned to this mark at the end of the
    // round, after the database has been reset.
    u8* const before = mem_up_mark(&g_arena);
    Level level;
    std::vector<u64> keys;
    bool second = false;
    for (size_t i = 0; i < kc.items.size(); ++i) {
      // These item keys differ in their high half from the keys inside the records, so an item's
      // own key in the output would be noticed.
      keys.push_back(0x7700000000000000ull + i);
      second = second || !kc.items[i].second.empty();
    }
    if (second) {
      std::vector<adbw::TypedRecord> records;
      for (const Item& it : kc.items) records.push_back(two(it.main, it.second));
      // The last argument looks at the first item only, so the items of one case must agree on
      // whether their second record is 8 bytes.
      level.table2(kc.type, keys, records, kc.strided, kc.items[0].second.size() == 8);
    } else {
      std::vector<Bytes> records;
      for (const Item& it : kc.items) records.push_back(it.main);
      level.table(kc.type, keys, records, kc.strided);
    }
    ASSERT_TRUE(load(level));
    TypeTable* table = dttest::table_at(0);
    const DataTypeEntry* e = dtype_entry(kc.type);
    const DtypeKeyCount count = kc.dependency ? e->dependency_count : e->reference_count;
    const DtypeKeyPack pack = kc.dependency ? e->dependency_pack : e->reference_pack;
    // Not every type need have both pairs, so a missing function ends the test here rather than at
    // the call.
    ASSERT_NE(count, nullptr);
    ASSERT_NE(pack, nullptr);

    // All items, in order, and then the same items the other way round.
    for (bool reversed : {false, true}) {
      std::vector<u16> items;
      // Reversing the items shows that the output follows the order asked for, not the order in
      // the table.
      for (size_t i = 0; i < kc.items.size(); ++i) items.push_back(static_cast<u16>(reversed ? kc.items.size() - 1 - i : i));
      const u32 n = static_cast<u32>(items.size());
      const u32 total = count(table, items.data(), n);
      std::vector<u64> out(total + 1, 0xDEAD);
      // One start per item and one closing entry. For K8z the result is 0, 1, 1, 2: the middle
      // item is empty, so its start equals the next one's.
      std::vector<u32> offsets(n + 1, 0xDEAD);
      EXPECT_EQ(pack(out.data(), offsets.data(), total, table, items.data(), n), total);
      Keys expect;
      for (u32 j = 0; j < n; ++j) {
        // An item starts where the keys gathered so far end. S24c gives 0, 3, 4 in order and 0, 1,
        // 4 reversed.
        EXPECT_EQ(offsets[j], expect.size()) << "item " << items[j];
        const Keys& k = kc.items[items[j]].keys;
        expect.insert(expect.end(), k.begin(), k.end());
      }
      EXPECT_EQ(offsets[n], total);
      out.resize(total);
      EXPECT_EQ(out, expect) << (reversed ? "reversed" : "in order");
    }
    adb_reset();
    mem_up_restore(&g_arena, before);
  }
}

// A pack given less room than its count writes no key beyond it and ends
// its offsets there.
TEST_F(KeyLists, APackNeverWritesBeyondItsTotal) {
  Level level;
  level.table(61, {1, 2}, {keys_at(24, {{0, K(1)}, {8, K(2)}}), keys_at(24, {{0, K(3)}, {8, K(4)}})}, true);
  ASSERT_TRUE(load(level));
  const DataTypeEntry* e = dtype_entry(61);
  const u16 items[2] = {0, 1};
  // The two items list four keys, but the pack is told there is room for three. The fourth slot
  // holds a marker that must survive.
  u64 out[4] = {0, 0, 0, 0xDEAD};
  u32 offsets[3];
  EXPECT_EQ(e->reference_pack(out, offsets, 3, dttest::table_at(0), items, 2), 3u);
  EXPECT_EQ(out[2], K(3));
  EXPECT_EQ(out[3], 0xDEADu);
  // The closing offset must be the limit of 3 and not the full 4, so a reader of the offsets stays
  // within the keys written.
  EXPECT_EQ(offsets[2], 3u);
}

// The reference closure follows real references now: a placed model (type
// 33) reaches the model, which reaches its geometry and material.
TEST_F(KeyLists, TheClosureFollowsTheLayouts) {
  Level level;
  adbw::ModelDesc d;
  d.materials = {0x10};
  d.geometries = {0x20};
  d.meshes = {{0, 0, 0, -1}};
  level.table(33, {0x1}, {keys_at(8, {{0, 0x2}})}, true);
  level.table2(15, {0x2}, {adbw::model(d)});
  // A default geometry has no keys, so the chain ends there.
  adbw::GeometryDesc g;
  level.table2(14, {0x20}, {adbw::geometry(g)});
  level.table2(10, {0x10}, {adbw::material({})});
  ASSERT_TRUE(load(level));
  const AssetHashNode* root = asset_hash_find(0x1, g_level_scope.hash, &g_level_scope);
  ASSERT_NE(root, nullptr);
  u32 n = 0;
  // The gather starts from the one root handle, and its result includes the root.
  const ItemHandle* all = dtype_gather_by_type(1, &root->handle, &n);
  std::vector<u64> keys;
  for (u32 i = 0; i < n; ++i) keys.push_back(asset_handle_key(&g_level_scope, all[i]));
  // The keys are sorted because the gather's own order is not what this test is about. The exact
  // comparison still catches an item that is missing or returned twice.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<u64>{0x1, 0x2, 0x10, 0x20}));
}

}  // namespace
