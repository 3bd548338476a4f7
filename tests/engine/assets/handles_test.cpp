// Item handles over database blobs laid out in the arena as the level link
// leaves them (offsets already arena-relative).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/assets/handles.h"
#include "engine/assets/wad.h"
#include "tools/archive/wad_writer.h"

namespace {

// Builds small item databases straight into the arena and checks that handles, aliases, linked
// keys, ranges and archive locations resolve to the expected items. Table descriptions feed Blob,
// whose header goes through scope_for into g_level_scope, and the lookups then run against that
// scope. The fixture marks the arena before each of its tests and rolls it back afterwards, so
// blobs are never freed singly and must not be used past their test. The bucket test at the end
// needs none of this and links its records by hand.
struct TableDesc {
  u32 name_hash;
  u16 type_id;
  std::vector<u64> keys;
  std::vector<u64> payload;  // column 0: eight bytes per item (strided)
  std::vector<u16> ranges;   // optional
  std::vector<u16> aux;      // optional
  u32 import = 0;            // column 0's import
};

// Lays a blob out on the arena's upward cursor.
class Blob {
 public:
  // The default import list holds one zero entry, so column 0's default import index of 0 is in
  // range. Fields not assigned here rely on take having zeroed them.
  explicit Blob(const std::vector<TableDesc>& tables, const std::vector<AdbImport>& imports = {{0, 0}}) {
    header_ = take<AdbHeader>(1);
    auto* t = take<TypeTable>(tables.size());
    header_->tables = ArenaRef<TypeTable>::of(t);
    header_->table_count = static_cast<u16>(tables.size());
    auto* imp = take<AdbImport>(imports.size());
    std::memcpy(imp, imports.data(), imports.size() * sizeof(AdbImport));
    header_->imports = ArenaRef<AdbImport>::of(imp);
    header_->import_count = static_cast<u16>(imports.size());
    for (size_t i = 0; i < tables.size(); ++i) {
      const TableDesc& s = tables[i];
      t[i].name_hash = s.name_hash;
      t[i].type_id = s.type_id;
      t[i].item_count = static_cast<u32>(s.keys.size());
      // Each key takes two words, low half first: 0x4 << 32 | 6 is stored as 6, 4.
      auto* keys = take<u32>(s.keys.size() * 2 + 1);
      for (size_t j = 0; j < s.keys.size(); ++j) {
        keys[2 * j] = asset_key_low(s.keys[j]);
        keys[2 * j + 1] = asset_key_high(s.keys[j]);
      }
      t[i].keys = ArenaRef<u32>::of(keys);
      // Sized by the keys, not the payload. A shorter or empty payload leaves the remaining items
      // zero, but a payload longer than the key list would write past the block.
      auto* data = take<u32>(s.keys.size() * 2 + 1);
      for (size_t j = 0; j < s.payload.size(); ++j) std::memcpy(data + 2 * j, &s.payload[j], 8);
      auto* col = take<TypeColumn>(2);
      // Item j lies at data plus 8 * j bytes. kColumnOneImport makes s.import a single index
      // shared by the whole column, where column 1 has an array with one entry per item.
      col[0] = TypeColumn{arena_offset_of(data), 8, s.import, kColumnStrided | kColumnOneImport | kColumnResolved};
      // Column 1: per-item offsets into the same data, the array form.
      auto* offsets = take<u32>(s.keys.size() + 1);
      // Left as take zeroed it, so column 1 names import 0 for each item.
      auto* per_item_import = take<u16>(s.keys.size() + 1);
      for (size_t j = 0; j < s.keys.size(); ++j) offsets[j] = arena_offset_of(data + 2 * j);
      col[1] = TypeColumn{arena_offset_of(offsets), 0, arena_offset_of(per_item_import), 0};
      t[i].columns = ArenaRef<TypeColumn>::of(col);
      t[i].column_count = 2;
      // Without ranges the reference stays zero, which is how a table says it has none; aux below
      // works the same way.
      if (!s.ranges.empty()) {
        auto* r = take<u16>(s.ranges.size());
        std::memcpy(r, s.ranges.data(), s.ranges.size() * 2);
        t[i].ranges = ArenaRef<u16>::of(r);
      }
      if (!s.aux.empty()) {
        auto* a = take<u16>(s.aux.size());
        std::memcpy(a, s.aux.data(), s.aux.size() * 2);
        t[i].aux = ArenaRef<u16>::of(a);
      }
    }
  }
  AdbHeader* header() const { return header_; }

 private:
  template <class T>
  static T* take(size_t n) {
    // A count of zero still takes one element, so an empty table list or import list gets a block
    // of its own.
    void* p = mem_up_take(&g_arena, sizeof(T) * (n == 0 ? 1 : n), 4);
    std::memset(p, 0, sizeof(T) * (n == 0 ? 1 : n));
    return static_cast<T*>(p);
  }
  AdbHeader* header_;
};

class ItemHandles : public testing::Test {
 protected:
  void SetUp() override { mark_ = mem_up_mark(&g_arena); }
  void TearDown() override {
    // The scope points into nodes_ and buckets_ as well as the arena, and all of these go away
    // with the test, so both globals are reset to keep the next test from seeing stale pointers.
    mem_up_restore(&g_arena, mark_);
    g_level_scope = AssetScope{};
    g_wad = WadArchive{};
  }
  // Rebuilds g_level_scope from nothing, so a second call in a test replaces the first scope. The
  // items argument is the node capacity and must be at least the total item count of the sets.
  // Sets are added in list order, which decides who shadows whom.
  AssetScope* scope_for(const std::vector<AdbHeader*>& sets, u32 items) {
    nodes_.assign(items, AssetHashNode{});
    // The bucket count is the smallest power of two not below items: 5 items give 8 buckets, 9
    // give 16.
    u32 buckets = 1;
    while (buckets < items) buckets *= 2;
    buckets_.assign(buckets, nullptr);
    asset_scope_init(&g_level_scope, buckets_.data(), nodes_.data(), items, buckets);
    for (AdbHeader* b : sets) EXPECT_TRUE(asset_scope_add_set(b, &g_level_scope));
    return &g_level_scope;
  }
  u8* mark_ = nullptr;
  std::vector<AssetHashNode> nodes_;
  std::vector<AssetHashNode*> buckets_;
};

TEST_F(ItemHandles, HandlesRoundTripThroughTheHashAndDecodeToTheirItems) {
  Blob blob({{0x111, 12, {0xA0000001ull, 0xB0000002ull}, {11, 12}, {}, {7, 9}},
             {0x222, 13, {0x3ull << 32 | 5, 0x4ull << 32 | 6, 0x5ull << 32 | 7}, {21, 22, 23}}});
  AssetScope* s = scope_for({blob.header()}, 5);
  // The key is passed as low half, then high half, then the type: 6 and 4 name the second item of
  // the second table.
  const ItemHandle h = asset_find_handle(s, 6, 4, 13);
  EXPECT_EQ(h, asset_handle_make(1, 0, 1, 1));
  EXPECT_EQ(h, 0x02020001u);  // depth 1, set 0, table 1 + 1, item 1
  EXPECT_EQ(asset_handle_key(s, h), 0x4ull << 32 | 6);
  u64 value;
  std::memcpy(&value, asset_handle_item(h, 0, s), 8);
  EXPECT_EQ(value, 22u);
  u8 *first, *second;
  asset_handle_item_table(h, s, &first, &second);
  EXPECT_EQ(first, second);  // the strided and the array column name the same bytes
  TypeTable* table = nullptr;
  EXPECT_EQ(asset_handle_table(h, s, &table), blob.header());
  EXPECT_EQ(table, asset_handle_type_table(s, h));
  EXPECT_EQ(table->name_hash, 0x222u);
  const ItemHandle a = asset_find_handle(s, 0xB0000002u, 0, 12);
  EXPECT_EQ(asset_handle_aux(s, a), 9);
  EXPECT_EQ(asset_find_handle(s, 0xB0000002u, 0, 13), 0u);  // a type-12 item asked as 13
  // Zero is the result for not found, both for an unknown key and for a key held under another
  // type.
  EXPECT_EQ(asset_find_handle(s, 0xDEAD, 0, 12), 0u);
  EXPECT_EQ(asset_handle_item(0x7F000000u, 0, s), nullptr);
}

TEST_F(ItemHandles, LaterDuplicatesShadowEarlierOnes) {
  // Key 42 occurs three times here: twice within table 0 and once in table 1.
  Blob first({{0x1, 3, {42, 42}, {1, 2}}, {0x2, 3, {42}, {3}}});
  Blob second({{0x3, 3, {42}, {4}}});
  AssetScope* s = scope_for({first.header()}, 4);
  EXPECT_EQ(asset_find_handle(s, 42, 0, 3), asset_handle_make(1, 0, 1, 0));  // the later table
  Blob only({{0x1, 3, {42, 42}, {1, 2}}});
  s = scope_for({only.header()}, 2);
  EXPECT_EQ(asset_find_handle(s, 42, 0, 3), asset_handle_make(1, 0, 0, 1));  // the later item
  // The first blob can be used again because the arena is only rolled back in TearDown.
  s = scope_for({first.header(), second.header()}, 4);
  EXPECT_EQ(asset_find_handle(s, 42, 0, 3), asset_handle_make(1, 1, 0, 0));  // the later set
}

TEST_F(ItemHandles, AliasChainsEndAtTheFirstKeyThatIsNoAliasAndLoopsStop) {
  const u64 A = 0xA, B = 0xB, C = 0xC, D = 0xD, X = 0x99, L1 = 0x71, L2 = 0x72;
  // In the alias table the keys are the aliases and the payloads their targets, giving A -> B ->
  // C, D -> X and the loop L1 <-> L2. C is hashed too, but in an ordinary table, so the chain has
  // to stop there by table and not by a missing key.
  Blob blob({{kAliasTypeHash, 1, {A, B, D, L1, L2}, {B, C, X, L2, L1}}, {0x5, 2, {C}, {0}}});
  AssetScope* s = scope_for({blob.header()}, 6);
  EXPECT_EQ(asset_resolve_alias(A, s), C);
  EXPECT_EQ(asset_resolve_alias(C, s), C);
  EXPECT_EQ(asset_resolve_alias(D, s), X);  // the target is not hashed
  EXPECT_EQ(asset_resolve_alias(0x1234, s), 0x1234u);
  const u64 end = asset_resolve_alias(L1, s);  // L1 -> L2 -> L1 ...
  // Either key passes, so the test does not pin how many steps are taken before a loop is given
  // up.
  EXPECT_TRUE(end == L1 || end == L2);
}

TEST_F(ItemHandles, NamedLookupsFollowTheirLinkItems) {
  const u64 model_key = 0x00000050ull << 32 | 0x1;
  const u64 link_key = 0x00000050ull << 32 | 0x2;
  const u64 shape_link_key = 0x00000060ull << 32 | 0x2e973df6u;
  const u64 effect_key = 0x00000060ull << 32 | 0xfa9a1e49u;
  // A link item's payload is the key of the item it leads to: link_key leads to model_key in table
  // 1, and shape_link_key to 0x77 in table 3.
  Blob blob({{0x44, 44, {link_key}, {model_key}},
             {0x15, 15, {model_key}, {0}},
             {0x40, 40, {shape_link_key}, {0x77}},
             {0x23, 23, {0x77}, {0}},
             {0x24, 24, {effect_key}, {0xEFFEC7}},
             {kAliasTypeHash, 1, {0xA1}, {link_key}}});
  // Called for its effect on g_level_scope, since the linked lookups below take no scope argument.
  scope_for({blob.header()}, 6);
  EXPECT_EQ(asset_find_linked_type15(link_key), asset_handle_make(1, 0, 1, 0));
  EXPECT_EQ(asset_find_linked_type15(0xA1), asset_handle_make(1, 0, 1, 0));  // through the alias
  EXPECT_EQ(asset_find_linked_type15(model_key), 0u);  // not a link item
  // No item has the low half 0x1234. The lookup keeps only the high half 0x60 and supplies its own
  // low half, which reaches shape_link_key. The type-24 lookup below does likewise with a low half
  // of zero.
  EXPECT_EQ(asset_find_linked_type23(0x00000060ull << 32 | 0x1234), asset_handle_make(1, 0, 3, 0));
  u64 effect;
  const u8* item = asset_find_type24_item(0x00000060ull << 32);
  ASSERT_NE(item, nullptr);
  std::memcpy(&effect, item, 8);
  EXPECT_EQ(effect, 0xEFFEC7u);
}

TEST_F(ItemHandles, RangesCountListAndLeaveTheOutputAloneWhenEmpty) {
  // Index n covers items ranges[n] up to but not including ranges[n + 1]. In the first table index
  // 2 is items 2 to 4, three of them; in the second it is items 1 and 2.
  Blob blob({{0x1, 8, {1, 2, 3, 4, 5}, {}, {0, 2, 2, 5}}, {0x2, 9, {6, 7, 8}, {}, {0, 1, 1, 3}}, {0x3, 8, {9}}});
  AssetScope* s = scope_for({blob.header()}, 9);
  const ItemHandle any = asset_handle_make(1, 0, 0, 0);
  // A value no lookup here returns, so an untouched output can be told from a written one.
  ItemHandle out = 0xFFFF;
  EXPECT_EQ(asset_scope_find_name(s, 8, any, &out, 1), 0u);  // bounds 2 and 2
  EXPECT_EQ(out, 0xFFFFu);
  EXPECT_EQ(asset_scope_find_name(s, 8, any, &out, 2), 3u);
  EXPECT_EQ(out, asset_handle_make(1, 0, 0, 2));
  EXPECT_EQ(asset_scope_sum_counts(any, s, 2), 5u);  // 3 + 2; the third table has no ranges
  ItemHandle list[8];
  ASSERT_EQ(asset_scope_list_tables(s, list, any, 2), 5u);
  EXPECT_EQ(list[0], asset_handle_make(1, 0, 0, 2));
  // Entries 0 to 2 are the first table's items, so entry 3 starts the second table at its lower
  // bound, 1. The listing, like the sum, crosses types 8 and 9.
  EXPECT_EQ(list[3], asset_handle_make(1, 0, 1, 1));
  ItemHandle first = 0;
  EXPECT_EQ(asset_scope_count_items(s, &first, 9), 3u);
  EXPECT_EQ(first, asset_handle_make(1, 0, 1, 0));
  EXPECT_EQ(asset_scope_count_items(s, &first, 77), 0u);
}

TEST_F(ItemHandles, TheLocatorFindsStreamedDataInTheArchiveOnly) {
  // An archive whose second entry is streamed; its header block mounted in
  // the arena without any file I/O.
  wadw::ArchiveWriter w;
  const int pre = w.add_entry({"pre", 0, 0, 0, 16, 0});
  const int str = w.add_entry({"str", kWadEntryStreamable, 0, 0, 16, 0});
  ASSERT_TRUE(w.add_file("/ad/a", std::vector<uint8_t>(10, 1), pre));
  ASSERT_TRUE(w.add_file("/ad/b", std::vector<uint8_t>(40, 2), str));
  ASSERT_TRUE(w.add_file("/ad/c", std::vector<uint8_t>(40, 3), str, 32));
  std::vector<uint8_t> file;
  ASSERT_TRUE(w.build(&file));
  const u32 block_size = w.layout().block_size;
  u8* block = static_cast<u8*>(mem_up_take(&g_arena, block_size, 16));
  std::memcpy(block, file.data(), block_size);
  // Checked while the block still holds its stored offsets, and fatal on failure, so wad_relocate
  // only rewrites a block that passed.
  ASSERT_EQ(wad_validate(block, block_size, static_cast<i64>(file.size()), mem_arena_free_bytes(&g_arena)),
            WadCheck::Ok);
  wad_relocate(block);
  g_wad = WadArchive{"/host/zorva.wad", nullptr, reinterpret_cast<WadHeader*>(block),
                     arena_span_of(block, block_size), nullptr, WadCheck::Ok};
  const WadNode* c = wad_find_file(&g_wad, "/ad/c");
  ASSERT_NE(c, nullptr);
  // /ad/b fills bytes 0 to 39 of the entry, and the alignment of 32 moves the next file up from 40
  // to 64.
  EXPECT_EQ(c->data, 64u);
  const u16 c_index = static_cast<u16>(wad_node_index(&g_wad, c));
  const AdbImport imports[] = {{AdbImport::resolved(static_cast<u8>(pre), 0, 1), 0},
                               {AdbImport::resolved(static_cast<u8>(str), kWadEntryStreamable, c_index), 0}};
  // The last value of each description picks column 0's import: table 0 uses the preloaded entry,
  // table 1 the streamable one that points at /ad/c.
  Blob blob({{0x1, 4, {1, 2}, {}, {}, {}, 0}, {0x2, 5, {3, 4}, {}, {}, {}, 1}}, {imports[0], imports[1]});
  AssetScope* s = scope_for({blob.header()}, 4);
  u32 offset = 0;
  i32 length = 0;
  EXPECT_EQ(s->locator(&offset, &length, s, asset_handle_make(1, 0, 0, 1), 0), nullptr);  // preloaded
  // Strided column 0 of table 1: the first word counts from the node's data.
  TypeColumn* col = blob.header()->tables.get(2)[1].columns.get(2);
  col[0].first = 4;
  col[0].stride = 8;
  // Dropping kColumnResolved is what stops first from being read as an arena offset.
  col[0].flags = kColumnStrided | kColumnOneImport;
  const char* where = s->locator(&offset, &length, s, asset_handle_make(1, 0, 1, 1), 0);
  ASSERT_NE(where, nullptr);
  EXPECT_STREQ(where, "/host/zorva.wad");
  // Entry start, plus 64 for the node, 4 for the column's first and 8 for item 1 at stride 8. The
  // length is that one stride.
  EXPECT_EQ(offset, w.layout().entry_offsets[str] + 64 + 4 + 8);
  EXPECT_EQ(length, 8);
}

TEST(NameBuckets, FindsTheOwnerRecordByKey) {
  // The lists chain the link members, yet the search returns the record itself, so it steps back
  // by a fixed distance. The link has to stay directly behind the one pointer.
  struct Record {
    void* header;
    NameBucketLink link;
  };
  std::vector<NameBucketLink> heads(kNameBuckets);
  // An empty bucket is a head linked to itself, which lets the insertion below write
  // head.next->prev without a null case.
  for (auto& h : heads) h.next = h.prev = &h;
  Record a{}, b{};
  a.link.key_low = 0x10001;
  a.link.key_high = 5;
  b.link.key_low = 0x10001;
  b.link.key_high = 6;
  for (Record* r : {&a, &b}) {
    // Only the low half picks the bucket, so both records share one and the high half must tell
    // them apart.
    NameBucketLink& head = heads[asset_name_bucket(r->link.key_low)];
    // Inserts at the front, reading the old head.next before it is overwritten. The list ends up
    // as b, then a, so finding key 5 has to walk past b.
    r->link.next = head.next;
    r->link.prev = &head;
    head.next->prev = &r->link;
    head.next = &r->link;
  }
  EXPECT_EQ(asset_name_bucket_find(asset_key(0x10001, 6), heads.data()), &b);
  EXPECT_EQ(asset_name_bucket_find(asset_key(0x10001, 5), heads.data()), &a);
  EXPECT_EQ(asset_name_bucket_find(asset_key(0x10001, 7), heads.data()), nullptr);
  EXPECT_EQ(asset_sign_i64(-5), -1);
  EXPECT_EQ(asset_sign_i64(0), 0);
  // The low 32 bits of INT64_MAX are all ones, so a result taken from a value cut to 32 bits would
  // come out as -1.
  EXPECT_EQ(asset_sign_i64(INT64_MAX), 1);
}

}  // namespace
