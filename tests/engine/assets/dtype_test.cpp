// The data-type registry: the hierarchy's child and leaf lists, the name
// index, the init hooks; the dependency marking with its skip masks; the
// reference closure.
#include "engine/assets/handles.h"
#include "engine/text/strings.h"
#include "tests/engine/assets/adb_fixture.h"

namespace {

using zvtest::Bytes;
using zvtest::LevelLink;
using Ids = std::vector<u16>;

Ids list(const u16* p, u32 n) { return p != nullptr ? Ids(p, p + n) : Ids{}; }

TEST_F(LevelLink, ChildAndLeafListsFollowTheParents) {
  struct Case {
    u16 id;
    Ids children;
    Ids leaves;
  };
  // The 46 members of family 57 are collected from the parent fields instead of being typed out;
  // ids run upwards from 1, the order in which the child list must hold them.
  Ids family57;
  for (u32 id = 1; id < kTypeCount; ++id) {
    if (g_dtype_registry.entries[id].parent == 57) family57.push_back(static_cast<u16>(id));
  }
  ASSERT_EQ(family57.size(), 46u);
  // Leaves replace an inner type in place. Type 42 has eight children; 162 among them has three of
  // its own, so the leaf list holds 8 - 1 + 3 = 10 ids, with 165, 166 and 167 standing where 162
  // was, ahead of 164.
  const Case cases[] = {
      {42, {47, 50, 158, 159, 160, 161, 162, 164}, {47, 50, 158, 159, 160, 161, 165, 166, 167, 164}},
      {162, {165, 166, 167}, {165, 166, 167}},
      {43, {157}, {157}},  // one leaf child: leaf count 1
      {37, {48, 49}, {48, 49}},
      {54, {91, 92, 95, 96, 115, 116, 120, 131, 132, 146, 163}, {91, 92, 95, 96, 115, 116, 120, 131, 132, 146, 163}},
      {56, {97, 133, 156}, {97, 133, 156}},
      {57, family57, family57},
      {47, {}, {}},
      {84, {}, {}},
  };
  u32 with_children = 0;
  for (const DataTypeEntry& e : g_dtype_registry.entries) with_children += e.child_count != 0 ? 1 : 0;
  EXPECT_EQ(with_children, 7u);
  for (const Case& c : cases) {
    const DataTypeEntry* e = dtype_entry(c.id);
    EXPECT_EQ(list(e->children, e->child_count), c.children) << c.id;
    EXPECT_EQ(list(e->leaves, e->leaf_count), c.leaves) << c.id;
  }
}

TEST_F(LevelLink, TheIndexFindsEveryRegisteredHashAndNothingElse) {
  EXPECT_EQ(g_dtype_index.count, 168);
  for (u32 i = 1; i < g_dtype_index.count; ++i) EXPECT_LT(g_dtype_index.pairs[i - 1].hash, g_dtype_index.pairs[i].hash);
  u32 rows = 0;
  const TypeRow* r = dtype_rows(&rows);
  for (u32 i = 0; i < rows; ++i) EXPECT_EQ(dtype_find(r[i].hash), r[i].id) << r[i].id;
  EXPECT_EQ(dtype_find(zvtest::kHashUnknown), 0);
  EXPECT_EQ(dtype_find(0), 0);
  // Types 34 and 35 carry a hash but nothing else.
  for (u16 id : {34, 35}) {
    const DataTypeEntry* e = dtype_entry(id);
    EXPECT_EQ(dtype_find(e->name_hash), id);
    EXPECT_EQ(e->kind, kTypeKindEmpty);
    EXPECT_EQ(e->instantiate, nullptr);
  }
  EXPECT_EQ(dtype_entry(0)->name_hash, 0u);
  EXPECT_EQ(dtype_entry(169), nullptr);

  // The pair search compares unsigned.
  const TextHashPair pairs[] = {{1, 10, 0}, {0x7FFFFFFF, 11, 0}, {0x80000000u, 12, 0}, {0xFFFFFFFFu, 13, 0}};
  // A miss returns the end pointer that was passed in, not null, which for an empty range is also
  // its start. Compared as signed numbers, 0x80000000 would sort before 1 and the list would not
  // be in order.
  const TextHashPair* end = pairs + 4;
  EXPECT_EQ(text_string_find(pairs, end, 0x80000000u)->value, 12);
  EXPECT_EQ(text_string_find(pairs, end, 0xFFFFFFFFu)->value, 13);
  EXPECT_EQ(text_string_find(pairs, end, 1)->value, 10);
  EXPECT_EQ(text_string_find(pairs, end, 2), end);
  EXPECT_EQ(text_string_find(pairs, pairs, 1), pairs);
}

u32 g_init_runs = 0;
void link_pass_38(DataTypeEntry*, AssetScope*, TypeTable*) {}

TEST_F(LevelLink, OnlyASetInitHookRunsAndItMayFillItsEntry) {
  g_init_runs = 0;
  g_dtype_init_hooks[38] = [](DataTypeEntry* e) {
    ++g_init_runs;
    e->pass[1] = link_pass_38;
  };
  dtype_registry_build();
  // The hook table is global, so the hook is taken out again before a later build can run it. What
  // it stored in pass[1] stays in the entry.
  g_dtype_init_hooks[38] = nullptr;
  EXPECT_EQ(g_init_runs, 1u);
  EXPECT_EQ(dtype_entry(38)->pass[1], link_pass_38);
  for (u32 id = 0; id < kTypeCount; ++id) {
    if (id != 38) {
      EXPECT_EQ(g_dtype_registry.entries[id].init, nullptr) << id;
    }
  }
}

// ---- Dependency marking ----------------------------------------------------------------------------

// Key lists of the tests: each item's record is one 8-byte key (column 0,
// strided).
u64 record_key(TypeTable* table, u32 item) {
  // Reads 8 bytes at first + item * stride, so item 2 with a stride of 8 is found 16 bytes in; a
  // table without a column gives key 0. Copying with memcpy asks nothing of the record's
  // alignment.
  const TypeColumn* c = table->columns.get(1);
  u64 key = 0;
  if (c != nullptr) std::memcpy(&key, ArenaRef<u8>{c->first + item * c->stride}.get(8), 8);
  return key;
}
u32 key_count(TypeTable*, const u16*, u32 n) { return n; }
// Offsets take n + 1 entries: the keys of items[i] run from offsets[i] up to offsets[i + 1]. With
// one key each, three items give 0, 1, 2, 3, and the closing entry bounds the last item. The total
// returned has to match what key_count announced for the same items.
u32 key_pack(u64* keys, u32* offsets, u32, TypeTable* table, const u16* items, u32 n) {
  for (u32 i = 0; i < n; ++i) {
    keys[i] = record_key(table, items[i]);
    offsets[i] = i;
  }
  offsets[n] = n;
  return n;
}

struct RangeCall {
  u16 type;
  u32 first;
  u32 count;
  std::vector<bool> skip;  // per item of the table; empty when no mask was passed
};
std::vector<RangeCall> g_calls;

// Unpacks the mask while the callback runs. Item i is bit i % 32 of word i / 32, so item 33 is bit
// 1 of word 1. The whole table is unpacked, not only the range, so a test can compare the skip
// bits outside it too.
void record_call(TypeTable* table, u32 first, u32 count, const u32* skip) {
  RangeCall c{table->type_id, first, count, {}};
  for (u32 i = 0; skip != nullptr && i < table->item_count; ++i) c.skip.push_back((skip[i / 32] >> (i % 32)) & 1);
  g_calls.push_back(c);
}
// Serves as both callbacks, so a recorded call does not say which of them it was; the test clears
// g_calls before each pass to tell them apart.
void instantiate(DataTypeEntry*, AssetScope*, AdbHeader*, TypeTable* t, u32 first, u32 count, const u32* skip) {
  record_call(t, first, count, skip);
}

constexpr u64 A = 0x7A, B = 0x7B, C = 0x7C, E = 0x7E, F = 0x7F, G = 0x70, H = 0x12, I = 0x71, J = 0x13;

TEST_F(LevelLink, ReadyItemsAreInstantiatedInRangesAndCyclesFailEveryMember) {
  wadw::ArchiveWriter w;
  adbw::Content c(&w);
  const u32 f = c.data_file("items.bin");
  const u32 gone = c.database().add_import("missing.bin");
  // Type 7, each item depending on the key in its record: A <-> B is a
  // cycle, C's key names nothing, E depends on the cycle, F on itself, G on
  // an item whose data is missing, I on a resident one.
  c.add_records(zvtest::kHashTypeEntry, f, {A, B, C, E, F, G, I},
                {zvtest::u64_bytes(B), zvtest::u64_bytes(A), zvtest::u64_bytes(0xDEAD), zvtest::u64_bytes(A),
                 zvtest::u64_bytes(F), zvtest::u64_bytes(H), zvtest::u64_bytes(J)},
                true);
  adbw::Table missing;
  missing.type_hash = zvtest::kHashVertices;
  missing.keys = {H};
  missing.columns.push_back(adbw::Column::one_import(gone, {0, 8}));
  c.database().add_table(missing);
  c.add_records(zvtest::kHashIndices, f, {J}, {zvtest::u64_bytes(0)}, true);
  ASSERT_TRUE(c.finish());
  ASSERT_TRUE(mount(w));
  for (u16 id : {7, 12, 13}) {
    DataTypeEntry* e = dtype_entry(id);
    e->instantiate = instantiate;
    e->uninstantiate = instantiate;
  }
  // Only type 7 gets dependency callbacks here, so the items of types 12 and 13 have no
  // dependencies to wait for and are ready as soon as their data is available.
  dtype_entry(7)->dependency_count = key_count;
  dtype_entry(7)->dependency_pack = key_pack;
  g_calls.clear();
  asset_link_level();
  ASSERT_EQ(g_link_report.outcome, LinkOutcome::Linked);

  // Ready: C and I. Type 12 has nothing available and is never called;
  // type 13 has nothing to skip and gets no mask.
  const std::vector<bool> skipped = {true, true, false, true, true, true, false};
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].type, 7);
  // The range is cut to the first and last ready items, 2 (C) and 6 (I), giving a count of 5;
  // items 3 to 5 lie inside it and are held back only by the mask.
  EXPECT_EQ(g_calls[0].first, 2u);
  EXPECT_EQ(g_calls[0].count, 5u);
  EXPECT_EQ(g_calls[0].skip, skipped);
  EXPECT_EQ(g_calls[1].type, 13);
  EXPECT_EQ(g_calls[1].first, 0u);
  EXPECT_EQ(g_calls[1].count, 1u);
  EXPECT_TRUE(g_calls[1].skip.empty());
  EXPECT_EQ(g_type_links[7].not_instantiated, 5u);

  // H arrives (as a group swap would apply it): only G becomes ready; C
  // and I, instantiated already, are skipped, and type 13 not called.
  TypeLinkRecord& h = g_type_links[12];
  h.available_bits[0] |= 1;
  h.available = 1;
  g_calls.clear();
  asset_link_instantiate_types(1);
  ASSERT_EQ(g_calls.size(), 2u);
  // Type 7 is called before type 12 although G depends on H, so G's readiness has to be worked out
  // from the availability of H, not from H having been instantiated.
  EXPECT_EQ(g_calls[0].type, 7);
  EXPECT_EQ(g_calls[0].first, 5u);
  EXPECT_EQ(g_calls[0].count, 1u);
  EXPECT_EQ(g_calls[0].skip, (std::vector<bool>{true, true, true, true, true, false, true}));
  EXPECT_EQ(g_calls[1].type, 12);
  EXPECT_EQ(g_type_links[7].not_instantiated, 4u);

  // H leaves again: G and H stop being ready and are uninstantiated.
  h.available_bits[0] &= ~1u;
  h.available = 0;
  g_calls.clear();
  asset_link_uninstantiate_pass();
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].type, 7);
  EXPECT_EQ(g_calls[0].first, 5u);
  EXPECT_EQ(g_calls[0].count, 1u);
  EXPECT_EQ(g_calls[1].type, 12);
  EXPECT_EQ(g_type_links[7].not_instantiated, 5u);
}

// ---- Reference closure -----------------------------------------------------------------------------

TEST_F(LevelLink, TheClosureFollowsReferencesAndLeavesStreamedDataOut) {
  wadw::ArchiveWriter w;
  adbw::Content c(&w);
  const u32 f = c.data_file("refs.bin");
  const u32 s = c.data_file("streamed.bin", w.add_entry({"s", kWadEntryStreamable, 0, 0, 16, 0}));
  constexpr u64 X0 = 0x90, X1 = 0x91, X2 = 0x92, X3 = 0x93, S0 = 0x95;
  c.add_records(zvtest::kHashAlias, f, {X0, X1, X2, X3},
                {zvtest::u64_bytes(X1), zvtest::u64_bytes(X0), zvtest::u64_bytes(S0), zvtest::u64_bytes(0xDEAD)},
                true);
  c.add_records(zvtest::kHashTexName, s, {S0}, {zvtest::u64_bytes(0)});
  ASSERT_TRUE(c.finish());
  ASSERT_TRUE(mount(w));
  dtype_entry(1)->reference_count = key_count;
  dtype_entry(1)->reference_pack = key_pack;
  asset_link_level();
  ASSERT_EQ(g_link_report.outcome, LinkOutcome::Linked);
  // The lookup result is used without a null check, so h takes only keys that are in the level.
  auto h = [](u64 key) { return asset_hash_find(key, g_level_scope.hash, &g_level_scope)->handle; };

  struct Case {
    const char* name;
    std::vector<ItemHandle> in;
    std::vector<ItemHandle> out;
  };
  // Input X1 alone gives X0 first, so the result follows item order, not the order in which items
  // were reached.
  const Case cases[] = {
      {"a key of nothing is dropped; duplicates merge", {h(X3), h(X3)}, {h(X3)}},
      {"a cycle ends", {h(X1)}, {h(X0), h(X1)}},
      {"streamed data reached through a reference is left out", {h(X2)}, {h(X2)}},
      {"a streamed input is kept", {h(S0)}, {h(S0)}},
      {"unless a reference reaches it too", {h(S0), h(X2)}, {h(X2)}},
      {"nothing in, nothing out", {}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The result is placed in the arena: the cursor must end exactly after its last handle, with
    // no working memory left above, and an empty result must leave the cursor where it was.
    // Restoring the mark gives the handles' memory back, so they are compared first.
    u8* const before = mem_up_mark(&g_arena);
    u32 n = 99;
    const ItemHandle* got = dtype_gather_by_type(static_cast<u32>(k.in.size()), k.in.data(), &n);
    ASSERT_EQ(n, k.out.size());
    if (k.out.empty()) {
      EXPECT_EQ(got, nullptr);
      EXPECT_EQ(mem_up_mark(&g_arena), before);
      continue;
    }
    EXPECT_EQ(std::vector<ItemHandle>(got, got + n), k.out);
    EXPECT_EQ(mem_up_mark(&g_arena), reinterpret_cast<const u8*>(got + n));
    mem_up_restore(&g_arena, before);
  }
}

}  // namespace
