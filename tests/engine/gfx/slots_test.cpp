// Named texture slots over linked levels built with our writers: the
// level's names bound to built-in ids and free slots, the variant-group
// index, the sampler setters and the text icons; the program's tables
// against the texture-name manifest.
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/gfx/slots.h"
#include "engine/text/icons.h"
#include "tests/engine/assets/adb_fixture.h"
#include "tools/texnames/texnames.h"

namespace {

using zvtest::Bytes;

// Runs the named texture slots against small levels that the tests write, mount and link
// themselves, and against free-standing entries bound by hand. A LevelContent describes a level,
// link() turns it into a linked one, and tex_name_register_builtin then binds its names to slots.
// The slot table, the variant index and the icon records are process globals, which the fixture
// resets around each test. Order matters: textures are bound first, and the variant index and the
// icons are built from what is bound at that moment. The last test needs no level and compares the
// built-in tables with the manifest.
constexpr u32 kHashTextureEntry = 0x673F713Cu;  // type 9

// The built-in ids lie in two tables: 2 to 206 in the first and 207 to 559 in the second. Id 206
// reads kTexNamesA[204] and id 300 reads kTexNamesB[93]. Ids 0 and 1 have no row, and since id - 2
// is unsigned it would wrap for them.
u64 builtin_key(u32 id) { return id < 207 ? kTexNamesA[id - 2] : kTexNamesB[id - 207]; }

// Gives the entry as the raw bytes of one table row, so the struct's memory layout is the stored
// format. The image reference is left at 0.
Bytes entry_bytes(u16 slot, u16 width, u16 height, u32 word = kDefaultSamplerWord) {
  TextureEntry e{0xFFFF, slot, ArenaRef<TextureHead>{0}, SamplerWord{word, 0, width, height, 1, D3DFMT_A8R8G8B8}};
  Bytes b(sizeof(e));
  std::memcpy(b.data(), &e, sizeof(e));
  return b;
}

struct EntryRow {
  u64 key;
  u16 slot;
  u16 width;
  u16 height;
};

// What a test level holds: texture names (type 45) and texture entries
// (type 9), one entry whose second column lies in a streamed archive entry,
// and a vertex item (type 12).
struct LevelContent {
  // False leaves the whole table out of the level. An empty names list is a different case: the
  // table is then written with no rows.
  bool name_table = true;
  std::vector<std::pair<u64, u64>> names;  // name key, texture key
  std::vector<EntryRow> entries;
  // link() adds this entry and the vertex item to every level. A test uses their keys as name
  // targets that exist but must not be bound.
  EntryRow streamed_entry{0x5EA0000001ull, 0xFFFF, 8, 8};
  u64 vertices = 0x7E70000001ull;
};

// A free standing texture entry (as the level data would hold one).
struct Entries {
  // The slot table keeps pointers to these elements, so the vector gets its full size in the
  // constructor and must not grow later.
  std::vector<TextureEntry> list;
  // Every entry starts unbound, 16 x 16, with default sampling. The last value, 21, is
  // D3DFMT_A8R8G8B8.
  explicit Entries(size_t n) : list(n, TextureEntry{0xFFFF, kNoSlot, {0}, {kDefaultSamplerWord, 0, 16, 16, 1, 21}}) {}
  TextureEntry* operator[](size_t i) { return &list[i]; }
};

class Slots : public zvtest::LevelLink {
 public:
  // The base class goes first. The free list then starts at kFirstDynamicSlot, and the index and
  // the name table are emptied by assignment, because they would otherwise keep pointers set up by
  // an earlier test.
  void SetUp() override {
    LevelLink::SetUp();
    adb_reset();
    tex_slots_init(kFirstDynamicSlot);
    text_cache_init();
    g_tex_variant_index = VariantIndex{};
    g_tex_builtin_names = BuiltinNameTable{};
  }
  // The base class goes last here, after the globals that may refer to its level are reset.
  // EdgeCases also calls this by hand between its cases.
  void TearDown() override {
    adb_reset();
    tex_slots_shutdown();
    g_tex_variant_index = VariantIndex{};
    text_cache_reset();
    LevelLink::TearDown();
  }

  // Writes the archive, mounts it and links the level. An ASSERT that fails in here returns only
  // from this function, so the calling test goes on with whatever was linked until then.
  void link(const LevelContent& content) {
    wadw::ArchiveWriter w;
    adbw::Content c(&w);
    // This archive entry is streamable; str.bin is placed in it, while level.bin is a data file
    // without such an entry.
    const int str = w.add_entry({"str", kWadEntryStreamable, 0, 0, 16, 0});
    const u32 level = c.data_file("level.bin");
    const u32 streamed = c.data_file("str.bin", str);
    if (content.name_table) {
      std::vector<u64> keys;
      std::vector<Bytes> records;
      for (const auto& [name, texture] : content.names) {
        keys.push_back(name);
        records.push_back(zvtest::u64_bytes(texture));
      }
      c.add_records(zvtest::kHashTexName, level, keys, records, true);
    }
    std::vector<u64> keys;
    std::vector<Bytes> records;
    for (const EntryRow& e : content.entries) {
      keys.push_back(e.key);
      records.push_back(entry_bytes(e.slot, e.width, e.height));
    }
    // Unlike the name table, an entry table without rows is not written at all.
    if (!keys.empty()) c.add_records(kHashTextureEntry, level, keys, records, true);
    // The streamed one: its entry is resident, the key of its image is not.
    adbw::Table t;
    t.type_hash = kHashTextureEntry;
    t.keys = {content.streamed_entry.key};
    const Bytes e = entry_bytes(content.streamed_entry.slot, content.streamed_entry.width, content.streamed_entry.height);
    t.columns.push_back(adbw::Column::strided(level, c.append(level, e, 8), 24));
    // The second column lies in the streamed file while the first is in level.bin. One such column
    // is enough to make the whole item count as streamed.
    t.columns.push_back(adbw::Column::one_import(streamed, {c.append(streamed, zvtest::u64_bytes(7), 8), 8}));
    c.database().add_table(t);
    c.add_records(zvtest::kHashVertices, level, {content.vertices}, {Bytes(16, 1)});
    // The content has to be finished before the archive is mounted, and mounted before the link.
    ASSERT_TRUE(c.finish()) << c.error();
    ASSERT_TRUE(mount(w));
    asset_link_level();
    ASSERT_EQ(g_link_report.outcome, LinkOutcome::Linked);
  }

  // Gives the entry inside the linked level, not a copy, so tests can compare its address with a
  // slot's and see the slot number written into it. Null when the level has no such entry.
  static TextureEntry* loaded_entry(u64 key) {
    const ItemHandle h = asset_find_handle(&g_level_scope, asset_key_low(key), asset_key_high(key), kTextureEntryType);
    return h != 0 ? reinterpret_cast<TextureEntry*>(asset_handle_item(h, 0, &g_level_scope)) : nullptr;
  }

  // The slot functions take a key as two 32-bit halves; these three helpers split the 64-bit keys
  // the tests use.
  static i32 find(u64 key) { return tex_slot_find(asset_key_low(key), asset_key_high(key)); }
  static void bind(u16 slot, TextureEntry* e, u64 key) { tex_slot_bind(slot, e, asset_key_low(key), asset_key_high(key)); }
  static u16 alloc(TextureEntry* e, u64 key) { return tex_slot_alloc(e, asset_key_low(key), asset_key_high(key)); }
};

TEST_F(Slots, TheLevelsNamesBindBuiltinIdsAndOtherNamesGetOneFreeSlotEach) {
  LevelContent s;
  const u64 own_a = 0x0A0000000001ull;
  const u64 own_b = 0x0A0000000002ull;
  s.entries = {{0xE1, 0xFFFF, 64, 32}, {0xE2, 0xFFFF, 16, 16}, {0xE3, 0xFFFF, 4, 4}};
  s.names = {
      {builtin_key(300), 0xE1},         // built in: its own id
      {own_a, 0xE2},                    // the level's own: the first free slot
      {own_b, 0xE2},                    // the same entry again: it keeps its slot
      {0x0A0000000003ull, s.vertices},  // names no texture entry
      {0x0A0000000004ull, s.streamed_entry.key},  // an entry whose data is streamed
      {0x0A0000000005ull, 0xDEAD},      // names nothing
      {builtin_key(559), 0xE3},
  };
  link(s);
  testing::internal::CaptureStderr();
  tex_name_register_builtin();
  const std::string err = testing::internal::GetCapturedStderr();
  // The count is that of the second built-in table, ids 207 to 559.
  EXPECT_EQ(g_tex_builtin_names.count, 353u);
  // The names counted against the table; the two that reach no texture
  // entry named.
  EXPECT_EQ(g_tex_name_counts.names, 7u);
  // Four names count as bound although only three slots are filled: the second name of entry 0xE2
  // counts as well. With one streamed and two missing that accounts for all seven.
  EXPECT_EQ(g_tex_name_counts.bound, 4u);
  EXPECT_EQ(g_tex_name_counts.streamed, 1u);
  EXPECT_EQ(g_tex_name_counts.missing, 2u);
  EXPECT_NE(err.find("zorvane: link: texture name 00000a0000000003 names texture entry 0000007e70000001, which the "
                     "level does not hold; its slot stays empty\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("zorvane: link: texture name 00000a0000000005 names texture entry 000000000000dead"),
            std::string::npos)
      << err;
  // The registered list points at the program's own table; the keys are not copied.
  EXPECT_EQ(g_tex_builtin_names.keys, kTexNamesB);

  TextureEntry* e1 = loaded_entry(0xE1);
  TextureEntry* e2 = loaded_entry(0xE2);
  ASSERT_NE(e1, nullptr);
  EXPECT_EQ(tex_slot_entry(300), e1);
  EXPECT_EQ(e1->slot, 300);
  EXPECT_EQ(find(builtin_key(300)), 300);
  EXPECT_EQ(tex_slot_entry(559), loaded_entry(0xE3));
  // The first free slot is 600, the start of the dynamic range.
  EXPECT_EQ(tex_slot_entry(600), e2);
  EXPECT_EQ(e2->slot, 600);
  EXPECT_EQ(find(own_a), 600);
  EXPECT_EQ(find(own_b), -1) << "an entry already bound is not given a second slot";
  EXPECT_EQ(tex_slot_entry(601), nullptr);
  // Of the 1448 free slots (600 to 2047) only one is used. Names 300 and 559 go to their fixed ids
  // and take nothing from the free list.
  EXPECT_EQ(g_texture_slots.free_count, 1447);
  EXPECT_EQ(loaded_entry(s.streamed_entry.key)->slot, kNoSlot);
  EXPECT_EQ(find(0x0A0000000003ull), -1);
  EXPECT_EQ(find(0x0A0000000005ull), -1);

  // Binding again (the next link) keeps every entry where it is.
  tex_name_register_builtin();
  EXPECT_EQ(tex_slot_entry(300), e1);
  EXPECT_EQ(e2->slot, 600);
  // Entry 0xE2 still holds slot 600, so the second pass must not take another one for it.
  EXPECT_EQ(g_texture_slots.free_count, 1447);
  EXPECT_EQ(find(builtin_key(300)), 300);
}

TEST_F(Slots, AnEntryIsInAStreamedFileWhenAnyOfItsColumnsIs) {
  LevelContent s;
  s.entries = {{0xE1, 0xFFFF, 4, 4}};
  link(s);
  EXPECT_TRUE(asset_item_in_streamed_file(&g_level_scope, s.streamed_entry.key));
  EXPECT_FALSE(asset_item_in_streamed_file(&g_level_scope, 0xE1));
  // A key the level does not hold gives false, the same answer as for a resident item.
  EXPECT_FALSE(asset_item_in_streamed_file(&g_level_scope, 0xBAD));
}

// ---- Edge cases -------------------------------------------------------------------------------------

struct EdgeCase {
  const char* name;
  // Gets the fixture because link() is a member. Cases that need only the global tables ignore the
  // argument.
  std::function<void(Slots*)> run;
};

// The members of group 250 as the manifest lists them: codes 0, 90, 180,
// 270, 512 and 692, bound to free slots, with the group's own slot.
struct Group250 {
  // Entries 0 to 5 belong to the group's members in table order, and entry 6 to slot 250 itself. A
  // seventh member row would reach entry 6, which is already bound, so this size has to follow the
  // table.
  Entries entries{7};
  std::vector<u16> slots;
  Group250() {
    tex_slot_bind(250, entries[6], asset_key_low(builtin_key(250)), asset_key_high(builtin_key(250)));
    for (const TextureVariant& v : kTexVariants) {
      if (v.group != 250) continue;
      // The number of slots gathered so far is also the index of the next entry, so slots[i] and
      // entries[i] describe the same member.
      slots.push_back(tex_slot_alloc(entries[slots.size()], asset_key_low(v.key), asset_key_high(v.key)));
    }
    // Comes after the binding because the index takes in only those rows whose texture is bound
    // when it is built.
    tex_name_index_build();
  }
};

TEST_F(Slots, EdgeCases) {
  const EdgeCase cases[] = {
      {"a level without texture names leaves every slot as it was",
       [](Slots* t) {
         Entries e(1);
         tex_slot_bind(5, e[0], 1, 2);
         LevelContent s;
         s.name_table = false;
         s.entries = {{0xE1, 0xFFFF, 4, 4}};
         t->link(s);
         tex_name_register_builtin();
         EXPECT_EQ(tex_slot_entry(5), e[0]);
         // All 1448 dynamic slots are still free, and slot 5 keeps the entry bound before the
         // link.
         EXPECT_EQ(g_texture_slots.free_count, 1448);
         for (u32 id = 6; id < kTextureSlots; ++id) ASSERT_EQ(tex_slot_entry(id), nullptr) << id;
       }},
      {"a setter on group 250 reaches its members, on 300 only its slot",
       [](Slots*) {
         Group250 g;
         Entries e(1);
         tex_slot_bind(300, e[0], 3, 0);
         tex_slot_set_filter(250, 5);
         tex_slot_set_filter(300, 7);
         // The filter code takes six bits of the sampler word, from bit 9 up. Entry 6 is the
         // group's own slot, which the setter must change together with the members.
         EXPECT_EQ((g.entries[6]->sampler.word >> 9) & 63, 5u);
         for (u32 i = 0; i < g.slots.size(); ++i) EXPECT_EQ((g.entries[i]->sampler.word >> 9) & 63, 5u) << i;
         EXPECT_EQ((e[0]->sampler.word >> 9) & 63, 7u);
         EXPECT_EQ(g.slots.size(), 6u);
       }},
      {"LOD bias 20.0 stores 32767, -0.5 stores -1024, halves go to even",
       [](Slots*) {
         Entries e(1);
         tex_slot_bind(300, e[0], 3, 0);
         // The bias is stored in steps of 1/2048. -0.5 gives -1024, while 20.0 would be 40960 and
         // stops at the 16-bit limit of 32767. The tiny values land exactly on 0.5, 1.5 and -2.5
         // steps and round to 0, 2 and -2.
         const std::pair<f32, i16> biases[] = {{20.0f, 32767},  {-0.5f, -1024},   {-20.0f, -32768},
                                               {0.5f / 2048, 0}, {1.5f / 2048, 2}, {-2.5f / 2048, -2}};
         for (const auto& [bias, stored] : biases) {
           tex_slot_set_lod_bias(300, bias);
           EXPECT_EQ(e[0]->sampler.lod_bias, stored) << bias;
         }
       }},
      {"reducing filter 43 gives 26, 10 stays",
       [](Slots*) {
         Entries e(1);
         tex_slot_bind(300, e[0], 3, 0);
         // Each code is set anew before it is reduced, so no result carries over. 21 is what 37
         // becomes and also stays 21, so reducing a second time changes nothing there.
         const std::pair<u32, u32> codes[] = {{43, 26}, {10, 10}, {37, 21}, {39, 22}, {45, 25}, {21, 21}};
         for (const auto& [from, to] : codes) {
           tex_slot_set_filter(300, from);
           tex_slot_reduce_filter(300);
           EXPECT_EQ((e[0]->sampler.word >> 9) & 63, to) << from;
         }
       }},
      {"a value that matches no member but a flag that does gives that member with value 0",
       [](Slots*) {
         Group250 g;
         // Start values that no correct answer has, so the checks show that the search wrote both
         // outputs.
         u16 value = 99;
         u8 flag = 9;
         // A member's code is its value plus 512 for the flag. 45 with the flag is 557, which is
         // not in the group, nor is 45 alone, so the flag's own code 512 decides: member 4.
         EXPECT_EQ(tex_variant_slot_find(250, 45, 1, &value, &flag), g.slots[4]);
         EXPECT_EQ(value, 0);
         EXPECT_EQ(flag, 1);
       }},
      {"an icon of 256 x 128 at size 1.0 and ratio 0.9, then of 128 x 256",
       [](Slots*) {
         // Icon 54 (slot 61, "key_0") has size 1.0 and ratio 0.9.
         ASSERT_EQ(kTexIcons[54].slot, 61u);
         Entries e(1);
         e[0]->sampler.width = 256;
         e[0]->sampler.height = 128;
         tex_slot_bind(61, e[0], 9, 0);
         tex_icons_register();
         // Icon numbers count from 1, so the icon at index 54 is number 55.
         const IconRecord* icon = text_icon_get(55);
         ASSERT_NE(icon, nullptr);
         // Width and height are measured against the shorter side: 256 x 128 is 2.0 by 1.0. The
         // ratio splits the height into 0.9 and a remaining 0.1.
         EXPECT_FLOAT_EQ(icon->params[1], 2.0f);
         EXPECT_FLOAT_EQ(icon->params[2], 0.9f);
         EXPECT_NEAR(icon->params[3], 0.1f, 1e-6f);
         e[0]->sampler.width = 128;
         e[0]->sampler.height = 256;
         tex_icons_register();
         // The same record is filled again, so the old pointer shows the new numbers. 128 x 256 is
         // 1.0 by 2.0, and the height of 2.0 splits into 1.8 and 0.2.
         EXPECT_FLOAT_EQ(icon->params[1], 1.0f);
         EXPECT_FLOAT_EQ(icon->params[2], 1.8f);
         EXPECT_NEAR(icon->params[3], 0.2f, 1e-6f);
       }},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already run SetUp once, so each case first tears down and then sets up
    // again. After the last case one SetUp is still open for the framework's own TearDown.
    TearDown();
    SetUp();
    c.run(this);
  }
}

// ---- Slot table ---------------------------------------------------------------------------------------

TEST_F(Slots, BindClearAndTheKeyHash) {
  Entries e(4);
  // Keys that share a bucket (the low words differ only above bit 15 in a
  // way the bucket folds away) and one without a key.
  const u32 lo_a = 0x00010005u;
  const u32 lo_b = 0x00020006u;  // (lo ^ lo >> 16) & 2047 is 4 for both
  ASSERT_EQ(asset_name_bucket(lo_a), asset_name_bucket(lo_b));
  // Slots 10 and 11 now share bucket 4, so finding either one depends on the chain and on
  // comparing the full key.
  tex_slot_bind(10, e[0], lo_a, 1);
  tex_slot_bind(11, e[1], lo_b, 1);
  tex_slot_bind(12, e[2], 0, 0);
  EXPECT_EQ(tex_slot_find(lo_a, 1), 10);
  EXPECT_EQ(tex_slot_find(lo_b, 1), 11);
  // The low word alone picks the bucket, but the high word must match too: 1 was bound and 2 finds
  // nothing.
  EXPECT_EQ(tex_slot_find(lo_a, 2), -1);
  EXPECT_EQ(tex_slot_find(0, 0), -1) << "an empty key is not in the hash";
  EXPECT_EQ(e[2]->slot, 12);
  // Binding again under another key moves the slot in the hash.
  tex_slot_bind(10, e[3], 77, 0);
  EXPECT_EQ(tex_slot_find(lo_a, 1), -1);
  EXPECT_EQ(tex_slot_find(77, 0), 10);
  // Slot 10 left the shared chain, and slot 11 must still be reachable in it.
  EXPECT_EQ(tex_slot_find(lo_b, 1), 11);
  // Clearing undoes all three links: the entry's slot number, the slot's entry pointer and the
  // place in the hash.
  tex_slot_clear(11);
  EXPECT_EQ(e[1]->slot, kNoSlot);
  EXPECT_EQ(tex_slot_entry(11), nullptr);
  EXPECT_EQ(tex_slot_find(lo_b, 1), -1);
  u32 w = 0;
  u32 h = 0;
  tex_slot_size(&w, &h, e[2]);
  EXPECT_EQ(w, 16u);
  EXPECT_EQ(h, 16u);
  tex_slots_shutdown();
  EXPECT_EQ(tex_slot_find(77, 0), -1) << "shut-down empties the buckets";
}

TEST_F(Slots, FreeSlotsGoInAscendingOrderAndAnEmptyListRefusesTheName) {
  // One entry more than there are dynamic slots, so that the last one meets an empty free list.
  std::vector<TextureEntry> entries(kTextureSlots - kFirstDynamicSlot + 1,
                                    TextureEntry{0xFFFF, kNoSlot, {0}, {kDefaultSamplerWord, 0, 1, 1, 1, 21}});
  for (u32 i = 0; i < kTextureSlots - kFirstDynamicSlot; ++i) {
    // Entry i gets slot 600 + i, which ends at 2047 for i = 1447.
    ASSERT_EQ(alloc(&entries[i], 0x100000 + i), kFirstDynamicSlot + i);
  }
  EXPECT_EQ(g_texture_slots.free_count, 0);
  TextureEntry& last = entries.back();
  EXPECT_EQ(alloc(&last, 0x999999), kNoSlot);
  EXPECT_EQ(last.slot, kNoSlot) << "the entry keeps no slot";
  // A refusal is counted and leaves no trace elsewhere: the entry has no slot and its key is not
  // found.
  EXPECT_EQ(g_texture_slots.refused, 1u);
  EXPECT_EQ(find(0x999999), -1);
  EXPECT_EQ(find(0x100000 + 1447), 2047);
  // Every slot empty again, the free list whole.
  tex_slots_init(kFirstDynamicSlot);
  EXPECT_EQ(g_texture_slots.free_count, 1448);
  EXPECT_EQ(g_texture_slots.refused, 0u);
  EXPECT_EQ(tex_slot_entry(600), nullptr);
  EXPECT_EQ(alloc(&last, 1), 600);
}

// ---- Variant index -------------------------------------------------------------------------------------

TEST_F(Slots, TheVariantIndexHoldsTheBoundRowsOfEachGroupAndNothingMore) {
  // Bind the variant textures of two groups, leaving out one row of 207.
  Entries e(kVariantCount);
  u32 bound = 0;
  std::vector<u16> group_207;
  for (u32 i = 0; i < kVariantCount; ++i) {
    const TextureVariant& v = kTexVariants[i];
    if (v.group != 207 && v.group != 212) continue;
    // Compares the value without looking at the flag, so rows of value 120 are missing with and
    // without it. The searches below rely on that gap.
    if (v.group == 207 && v.value == 120) continue;
    const u16 slot = alloc(e[i], v.key);
    // Keeps the slots in table order. The searches below use index 0 for value 0, index 1 for
    // value 60 and index 5 for value 0 with the flag.
    if (v.group == 207) group_207.push_back(slot);
    ++bound;
  }
  // The arena mark from before the build, used below to show that the headers lie at or above it.
  u8* const before = mem_up_mark(&g_arena);
  tex_name_index_build();
  const VariantIndex& x = g_tex_variant_index;
  ASSERT_NE(x.headers, nullptr);
  EXPECT_EQ(x.header_count, 83);
  EXPECT_EQ(x.first_group, 207);
  // 664 is 83 headers of 8 bytes, and each bound member takes 4 more. Anything else the build had
  // left in the arena would make the difference larger.
  EXPECT_EQ(mem_up_mark(&g_arena) - reinterpret_cast<u8*>(x.headers), static_cast<std::ptrdiff_t>(664 + 4 * bound))
      << "the headers and the members in use stay";
  EXPECT_LE(before, reinterpret_cast<u8*>(x.headers));
  u32 members = 0;
  // Groups that have no bound member keep a header with count 0, so the sum over all headers must
  // be exactly the rows bound above.
  for (u32 g = 0; g < 83; ++g) members += x.headers[g].count;
  EXPECT_EQ(members, bound);
  // The header's position is the group number minus first_group, so group 207 is the first and 289
  // the last of the 83.
  const VariantHeader& h207 = x.headers[0];
  ASSERT_EQ(h207.count, group_207.size());
  const VariantMember* m = h207.members.get(h207.count);
  ASSERT_NE(m, nullptr);
  for (u32 i = 0; i < h207.count; ++i) EXPECT_EQ(m[i].slot, group_207[i]);
  EXPECT_EQ(m[h207.count - 1].code, 512) << "the flag row: 512 + 0";

  struct Find {
    u16 group, value;
    u8 flag;
    i32 slot;
    u16 value_out;
    u8 flag_out;
  };
  // The search tries up to three codes: value plus 512 for the flag, the value alone, then the
  // flag's code alone. For 207, 120 and flag 1 these are 632, 120 and 512, and the third one hits.
  // For 212, 9 and flag 1 all of 521, 9 and 512 are absent, which gives -1.
  const Find finds[] = {
      {207, 60, 0, group_207[1], 60, 0},   // exact
      {207, 0, 1, group_207[5], 0, 1},     // exact with the flag
      {207, 60, 1, group_207[1], 60, 0},   // no 572: the value alone
      {207, 120, 1, group_207[5], 0, 1},   // neither: the flag's own code
      {207, 120, 0, group_207[0], 0, 0},   // neither: the flag's own code (0)
      {212, 9, 1, -1, 0, 0},               // nothing matches
      {213, 0, 0, -1, 0, 0},               // a group without members
      {206, 0, 0, -1, 0, 0},               // below the groups
      {290, 0, 0, -1, 0, 0},               // above them
  };
  for (const Find& f : finds) {
    u16 value = 0;
    u8 flag = 0;
    const i32 slot = tex_variant_slot_find(f.group, f.value, f.flag, &value, &flag);
    EXPECT_EQ(slot, f.slot) << f.group << " " << f.value << " " << int(f.flag);
    // The outputs are compared only for a hit; after -1 the test expects nothing of them.
    if (slot >= 0) {
      EXPECT_EQ(value, f.value_out);
      EXPECT_EQ(flag, f.flag_out);
    }
  }
}

// ---- Setters --------------------------------------------------------------------------------------------

TEST_F(Slots, SettersChangeBoundSlotsAndSkipEmptyMembers) {
  Group250 g;
  // A member whose slot was emptied after the index was built.
  tex_slot_clear(g.slots[2]);
  // The index still lists the emptied slot, so the setters have to pass over a member without an
  // entry and go on to the rest.
  tex_slot_set_address(250, D3DTADDRESS_MIRROR, D3DTADDRESS_BORDER);
  tex_slot_set_anisotropy(250, 37);
  tex_slot_set_srgb(250);
  tex_slot_set_lod_bias(250, 0.25f);
  for (u32 i : {0u, 1u, 3u, 4u, 5u, 6u}) {
    const SamplerWord& s = g.entries[i]->sampler;
    // The low nine bits hold three address fields of three bits each. MIRROR is 2 and BORDER is 4,
    // which gives 2 + 32 = 34 with the third field at zero.
    EXPECT_EQ(s.word & 0x1FF, 2u | 4u << 3) << i << ": W cleared";
    // The field has five bits, from bit 19 up: 37 is cut to 37 & 31 = 5 and not held at the
    // largest value.
    EXPECT_EQ((s.word >> 19) & 31, 5u) << i;
    EXPECT_NE(s.word & 1u << 24, 0u) << i;
    // 0.25 in steps of 1/2048 is 512.
    EXPECT_EQ(s.lod_bias, 512) << i;
  }
  EXPECT_EQ(g.entries[2]->sampler.word, kDefaultSamplerWord) << "the emptied member is left alone";
  // Setters on an empty slot do nothing.
  tex_slot_set_srgb(1500);
  tex_slot_set_lod_bias(1500, 1.0f);
  tex_slot_reduce_filter(1500);
}

TEST_F(Slots, DefaultsClampReduceAndBiasTheBuiltinIds) {
  Entries e(6);
  // Replaces only the six filter bits with code 43, the one that reduces to 26, and keeps the rest
  // of the default word.
  const u32 filter43 = (kDefaultSamplerWord & ~(63u << 9)) | 43u << 9;
  for (TextureEntry& x : e.list) x.sampler.word = filter43;
  // Ids on both sides of each change in the defaults: 2, then 3 and 4, then 5 and 206 at the ends
  // of one range, and 559 as the last built-in id.
  const u16 ids[] = {2, 3, 4, 5, 206, 559};
  for (u32 i = 0; i < 6; ++i) tex_slot_bind(ids[i], e[i], ids[i], 0);
  Entries other(1);
  tex_slot_bind(600, other[0], 600, 0);
  tex_slot_defaults();
  const struct {
    u32 address;
    // Address 3 is clamp and 1 is wrap, here for U and V with the third field at 0. A bias of
    // -2048 is -1.0, expected for ids 5 and 206 but not for 2, 3, 4 or 559.
    i16 bias;
  } want[] = {{3 | 3 << 3, 0}, {1 | 1 << 3, 0}, {1 | 1 << 3, 0}, {3 | 3 << 3, -2048}, {3 | 3 << 3, -2048},
              {3 | 3 << 3, 0}};
  for (u32 i = 0; i < 6; ++i) {
    const SamplerWord& s = e[i]->sampler;
    EXPECT_EQ(s.word & 0x1FF, want[i].address) << ids[i];
    EXPECT_EQ(s.lod_bias, want[i].bias) << ids[i];
    EXPECT_EQ((s.word >> 19) & 31, 1u) << ids[i];
    EXPECT_EQ((s.word >> 9) & 63, 26u) << ids[i];
  }
  EXPECT_EQ(other[0]->sampler.word, kDefaultSamplerWord) << "a dynamic slot keeps its sampling";
}

// ---- Icons ---------------------------------------------------------------------------------------------

TEST_F(Slots, IconsOfBoundSlotsWithASizeAreRegisteredAndFoundByHash) {
  Entries e(3);
  tex_slot_bind(5, e[0], 5, 0);   // icon 0: ratio 1, size 1
  tex_slot_bind(14, e[1], 14, 0);  // icon 7
  e[2]->sampler.width = 0;         // a texture without a stored size
  tex_slot_bind(15, e[2], 15, 0);  // icon 8
  tex_icons_register();
  u32 registered = 0;
  // 200 covers the whole icon table: slots 5 to 11 and 14 to 206 make 7 + 193. Only the two bound
  // textures that have a size may show up.
  for (u32 n = 1; n <= 200; ++n) registered += text_icon_get(n) != nullptr ? 1 : 0;
  EXPECT_EQ(registered, 2u);
  const IconRecord* first = text_icon_get(1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->name_hash, kTexIcons[0].name_hash);
  EXPECT_EQ(first->slot, 5u);
  // A square texture with ratio 1 and size 1 gives width 1, height 1 and nothing left over, which
  // stands in elements 1 to 3.
  const f32 expected[kIconParams] = {0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0};
  for (u32 k = 0; k < kIconParams; ++k) EXPECT_FLOAT_EQ(first->params[k], expected[k]) << k;
  EXPECT_EQ(text_icon_find(kTexIcons[7].name_hash), text_icon_get(8));
  EXPECT_EQ(text_icon_get(9), nullptr) << "size 0 is left out";
  EXPECT_EQ(text_icon_find(kTexIcons[8].name_hash), nullptr);
  // Registering again relinks the same records.
  tex_icons_register();
  // After the second registration the search by name must still end at the same record as the
  // search by number.
  EXPECT_EQ(text_icon_find(kTexIcons[0].name_hash), text_icon_get(1));
  EXPECT_EQ(text_icon_find(kTexIcons[7].name_hash), text_icon_get(8));
}

// ---- Program data --------------------------------------------------------------------------------------

TEST(TextureNameData, TheProgramsTablesAreTheManifests) {
  texn::Manifest m;
  std::string error;
  ASSERT_TRUE(texn::read(ZORVANE_TEXTURE_NAMES, &m, &error)) << error;
  ASSERT_EQ(m.names.size(), kBuiltinNameCount);
  std::set<u64> keys;
  for (u32 j = 0; j < kBuiltinNameCount; ++j) {
    const u64 key = builtin_key(j + 2);
    EXPECT_EQ(key, m.names[j].key) << m.names[j].name;
    EXPECT_LT(key, u64{1} << 63);
    // Leaves out id 2, whose key is 0 and names nothing. From id 3 on every key must be new,
    // because a search by key can give only one slot.
    if (j > 0) {
      EXPECT_TRUE(keys.insert(key).second) << m.names[j].name;
    }
  }
  EXPECT_EQ(kTexNamesA[0], 0u) << "id 2 names nothing";
  std::set<u16> groups;
  // No group has number 0, so the first row always counts as the start of a group.
  u16 previous = 0;
  for (u32 i = 0; i < kVariantCount; ++i) {
    const TextureVariant& v = kTexVariants[i];
    EXPECT_EQ(v.key, m.variants[i].key);
    EXPECT_GE(v.group, 207);
    EXPECT_LE(v.group, 289);
    // Values stay below 512, so adding 512 for the flag can never produce the code of another
    // value.
    EXPECT_LE(v.value, 359);
    EXPECT_LE(v.flag, 1);
    if (v.group != previous) {
      // A group whose rows were split would turn up here a second time, and the insert would fail.
      // The rows of a group must therefore stay together in the table.
      EXPECT_TRUE(groups.insert(v.group).second) << "the rows of group " << v.group << " apart";
    }
    previous = v.group;
  }
  EXPECT_EQ(groups.size(), 24u);
  EXPECT_TRUE(groups.count(250));
  // Slots 5 to 11 and 14 to 206; the first seven at ratio and size 1; the
  // key icons of the mark-up at icons 54 to 162 but five.
  const char* const key_icons[] = {
      "key_0", "key_1", "key_2", "key_3", "key_4", "key_5", "key_6", "key_7", "key_8", "key_9", "key_a", "key_altl",
      "key_altr", "key_down", "key_left", "key_right", "key_up", "key_b", "key_backslash", "key_backspace",
      "key_bracketl", "key_bracketr", "key_break", "key_c", "key_capslock", "key_colon", "key_comma", "key_ctrll",
      "key_ctrlr", "key_d", "key_dash", "key_delete", "key_dot", "key_e", "key_end", "key_enter", "key_esc", "key_f",
      "key_f1", "key_f10", "key_f11", "key_f12", "key_f2", "key_f3", "key_f4", "key_f5", "key_f6", "key_f7", "key_f8",
      "key_f9", "key_g", "key_h", "key_home", "key_i", "key_insert", "key_j", "key_k", "key_l", "key_m", "key_menu",
      "key_n", "key_num_0", "key_num_1", "key_num_2", "key_num_3", "key_num_4", "key_num_5", "key_num_6", "key_num_7",
      "key_num_8", "key_num_9", "key_num_add", "key_num_div", "key_num_dot", "key_num_enter", "key_num_lock",
      "key_num_mul", "key_num_sub", "key_o", "key_p", "key_pagedn", "key_pageup", "key_plus_equal", "key_print",
      "key_q", "key_question_slash", "key_quote", "key_r", "key_s", "key_scroll", "key_shiftl", "key_shiftr",
      "key_space", "key_t", "key_tab", "key_tilde", "key_u", "key_v", "key_w", "key_winl", "key_winr", "key_x",
      "key_y", "key_z"};
  // The list is read by position, so its length is fixed at compile time and checked again after
  // the loop.
  static_assert(std::size(key_icons) == 104);
  u32 k = 0;
  for (u32 i = 0; i < kBuiltinIcons; ++i) {
    const BuiltinIcon& icon = kTexIcons[i];
    // Slots 12 and 13 have no icon. Index 6 is slot 11, index 7 is slot 14, index 54 is slot 61
    // and the last, 199, is slot 206.
    EXPECT_EQ(icon.slot, i < 7 ? 5 + i : i + 7);
    EXPECT_EQ(icon.name_hash, m.icons[i].hash);
    if (i < 7) {
      EXPECT_EQ(icon.ratio, 1.0f);
      EXPECT_EQ(icon.size, 1.0f);
    }
    EXPECT_GE(icon.ratio, 0.75f);
    EXPECT_LE(icon.ratio, 1.0f);
    // Indices 54 to 162 are 109 icons, and without the five left out 104 remain, one for each name
    // in the list. k moves on only for these, so a wrong exception would shift every later name.
    const bool key_icon = i >= 54 && i <= 162 && i != 65 && i != 75 && i != 83 && i != 147 && i != 157;
    if (key_icon) {
      EXPECT_EQ(icon.name_hash, texn::name_hash(key_icons[k++])) << i;
    }
  }
  EXPECT_EQ(k, 104u);
}

}  // namespace
