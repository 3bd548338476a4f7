// Loading the asset database: references made arena-relative and fixed
// into preloaded data, imports resolved, type ids, availability, the "/rfr"
// table, and the refusal of malformed databases. Fixtures are built with
// the database writer and mounted from memory.
#include <functional>

#include "engine/assets/handles.h"
#include "tests/engine/assets/adb_fixture.h"

namespace {

using zvtest::Bytes;
using zvtest::LevelLink;

// Builds small asset archives in memory, mounts them, links the level and compares the global
// state that follows with expected values. Most tests start from the fixture archive, add content,
// finish it, mount the writer and call asset_link_level, in that order, because linking reads what
// was mounted. The results are read from shared globals: the link report, the check code, the
// level database, the type tables and links, and the resource table. Refusal tests change a
// finished blob before placing it, then check that the bytes in the arena stay as they were. Tests
// that loop over several archives tear down and set up the fixture between rounds so that no
// global state carries over.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The copy goes through memcpy because the offset need not be a multiple of four. Nothing checks
// the range, so at + 4 must not pass the end of the blob.
void set32(Bytes& b, size_t at, u32 v) { std::memcpy(b.data() + at, &v, 4); }
// Writes two bytes only, so a neighbouring 16-bit field keeps its value; the table count at 22 and
// the import count at 24 are changed this way.
void set16(Bytes& b, size_t at, u16 v) { std::memcpy(b.data() + at, &v, 2); }

// The database most tests use. Tables:
//   0 texture names (45), strided in a preloaded file, 3 items
//   1 vertex data (12), one import of an absolute path, 2 items
//   2 index data (13), one import of a streamed file, 2 items
//   3 vertex declarations (11), per-item imports: preloaded, streamed,
//     a piece entry, a path that resolves to nothing
//   4 an unregistered type, with ranges, named indices and aux values
//   5 animation layers (16), one import of a piece entry
struct Standard {
  // The writer must be declared before the content, which is given its address and is initialized
  // after it.
  wadw::ArchiveWriter w;
  adbw::Content c{&w};
  int str = -1, pcs = -1;
  // Import numbers in the order they are added, so with these six the valid range is 0 to 5. The
  // malformed rows use 6 as the first number out of range.
  u32 a = 0, b = 0, s = 0, p = 0, missing = 0, folder = 0;
  std::vector<u64> names = {0xA0000001ull, 0xA0000002ull, 0xA0000003ull};
  std::vector<u64> verts = {0xB0000001ull, 0xB0000002ull};
  std::vector<u64> idx = {0xC0000001ull, 0xC0000002ull};
  std::vector<u64> decls = {0xD0000001ull, 0xD0000002ull, 0xD0000003ull, 0xD0000004ull};
  u64 plain = 0xE0000001ull;
  // Where each declaration's data starts within its own import's file. The fourth is 0 because its
  // import has no file to point into.
  std::vector<u32> decl_offsets;

  Standard() {
    // Streamable data is absent from memory after the mount but still counts as available; data in
    // a piece entry does neither. The two entries exist to keep these cases apart.
    str = w.add_entry({"str", kWadEntryStreamable, 0, 0, 16, 0});
    pcs = w.add_entry({"pcs", kWadEntryPieces, 0, 0, 16, 0});
    a = c.data_file("level/a.bin");
    b = c.data_file("/abs/b.bin");
    s = c.data_file("str/c.bin", str);
    p = c.data_file("pcs/d.bin", pcs);
    // Neither of these two imports leads to a file: the first path does not exist, and the second
    // names the folder that holds the database. Both must end up unresolved.
    missing = c.database().add_import("nowhere/x.bin");
    folder = c.database().add_import("/adb");
    // The final true makes the column strided. The three records are eight bytes each, so an item
    // is found by its index times the stride and needs no offset array.
    c.add_records(zvtest::kHashTexName, a, names,
                  {zvtest::u64_bytes(0x11), zvtest::u64_bytes(0x22), zvtest::u64_bytes(0x33)}, true);
    c.add_records(zvtest::kHashVertices, b, verts, {text("one"), text("three")});
    c.add_records(zvtest::kHashIndices, s, idx, {text("streamed-0"), text("streamed-1")});
    adbw::Table t;
    t.type_hash = zvtest::kHashVertexDecl;
    t.keys = decls;
    // The four items take one import each. The braces evaluate from left to right, so the offsets
    // line up with the import list below: preloaded, streamed, piece entry, nothing.
    decl_offsets = {c.append(a, text("decl-0")), c.append(s, text("decl-1")), c.append(p, text("decl-2")), 0};
    t.columns.push_back(adbw::Column::per_item(decl_offsets, {static_cast<u16>(a), static_cast<u16>(s),
                                                              static_cast<u16>(p), static_cast<u16>(missing)}));
    c.database().add_table(t);
    adbw::Table u;
    u.type_hash = zvtest::kHashUnknown;
    u.keys = {plain};
    // An offset array for one import has one more entry than there are items. The second append
    // adds no bytes and only gives the offset that closes the single item's data.
    u.columns.push_back(adbw::Column::one_import(a, {c.append(a, text("plain")), c.append(a, {}, 1)}));
    u.ranges = {0, 1};
    // Index 1 picks the second named entry, "beta". Two entries exist, so 2 would be the first
    // index out of range.
    u.named_index = {1};
    u.aux = {77};
    c.database().add_table(u);
    c.add_records(zvtest::kHashAnimLayers, p, {0xF0000001ull, 0xF0000002ull}, {text("x"), text("y")});
    c.database().add_named(0x100, text("alpha"));
    c.database().add_named(0x200, text("beta"));
    c.resource("music/a.ana", text("analysis"));
    c.resource("scenes/x/y.scn", text("scene"));
    // Placed in the streamable entry, so this resource gets an id at link time while its record
    // has no data yet.
    c.resource("top.txt", text("top"), str);
  }
};

// Reads exactly n bytes from the item, so n must not exceed the stored length. A missing item
// comes back as "<null>", which lets a comparison fail with a readable message instead of a crash.
std::string item_text(ItemHandle h, size_t n) {
  const u8* data = asset_handle_item(h, 0, &g_level_scope);
  return data != nullptr ? std::string(reinterpret_cast<const char*>(data), n) : "<null>";
}

// An import whose path finds no file is named on a line with the count of
// the items whose data it held, and those items have no data to read.
TEST_F(LevelLink, AnUnresolvedImportIsNamedWithItsItems) {
  Standard st;
  ASSERT_TRUE(st.c.finish()) << st.c.error();
  ASSERT_TRUE(mount(st.w));
  // Capture has to start before the link, since the messages are written to stderr while it runs.
  testing::internal::CaptureStderr();
  asset_link_level();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(g_link_report.outcome, LinkOutcome::Linked) << adb_check_text(g_adb_check);
  // One item is expected because only the fourth declaration uses this import; the other three
  // name files that exist.
  EXPECT_NE(err.find("zorvane: link: import " + std::to_string(st.missing) +
                     " \"nowhere/x.bin\" names no file in the archive's /ad folder; its 1 item(s) are not loaded"),
            std::string::npos)
      << err;
  // A path that leads to a folder is reported like one that leads nowhere. The item count is left
  // out of the comparison here.
  EXPECT_NE(err.find("zorvane: link: import " + std::to_string(st.folder) + " \"/adb\" names no file"),
            std::string::npos)
      << err;
  // The item itself can still be looked up; only its data address is null.
  EXPECT_EQ(asset_handle_item(asset_find_handle(&g_level_scope, 0xD0000004u, 0, 11), 0, &g_level_scope), nullptr);
}

// Follows one successful link through its results: type ids, relocated references, imports and
// availability. The table numbers used below are the order in which the fixture added the tables.
TEST_F(LevelLink, ALinkedDatabaseResolvesReferencesAndCountsWhatIsAvailable) {
  Standard st;
  ASSERT_TRUE(st.c.finish()) << st.c.error();
  ASSERT_TRUE(mount(st.w));
  asset_link_level();
  ASSERT_EQ(g_link_report.outcome, LinkOutcome::Linked) << adb_check_text(g_adb_check);
  EXPECT_FALSE(g_link_report.game_attached);  // no root items
  EXPECT_EQ(g_app_phase, kAppPhaseLinked);

  // Type ids from the hashes; the unregistered hash gives 0.
  TypeTable* tables = g_level_database->tables.get(6);
  ASSERT_NE(tables, nullptr);
  const u16 expect_ids[] = {45, 12, 13, 11, 0, 16};
  for (u32 t = 0; t < 6; ++t) EXPECT_EQ(tables[t].type_id, expect_ids[t]) << t;
  // The map goes from type id to table number, so type 45 leads to table 0. Id 0 leads to table 4,
  // the one with the unregistered hash, and 0xFF marks a type with no table.
  EXPECT_EQ(g_type_table_map[45], 0);
  EXPECT_EQ(g_type_table_map[0], 4);
  EXPECT_EQ(g_type_table_map[84], 0xFF);

  // Relocated references reach the records in the preloaded files.
  u64 value;
  // Item keys are looked up as a low and a high half; the fixture's keys fit in 32 bits, so the
  // high half is 0. The second texture record holds 0x22.
  std::memcpy(&value, asset_handle_item(asset_find_handle(&g_level_scope, 0xA0000002u, 0, 45), 0, &g_level_scope), 8);
  EXPECT_EQ(value, 0x22u);
  EXPECT_EQ(item_text(asset_find_handle(&g_level_scope, 0xB0000002u, 0, 12), 5), "three");  // absolute import
  EXPECT_EQ(item_text(asset_find_handle(&g_level_scope, 0xD0000001u, 0, 11), 6), "decl-0");
  // Type id 0 is what the unregistered hash received, so the item is searched for under 0. It
  // keeps its data and its aux value.
  const ItemHandle plain = asset_find_handle(&g_level_scope, 0xE0000001u, 0, 0);
  EXPECT_EQ(item_text(plain, 5), "plain");
  EXPECT_EQ(asset_handle_aux(&g_level_scope, plain), 77);
  u32 base = 0;
  // Key 0x200 was added second, so its index is 1. The next check reads that same entry and finds
  // its text.
  EXPECT_EQ(asset_scope_find_key(&g_level_scope, &base, 0x200), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(g_level_database->named.get(2)[1].data.get(4)), 4), "beta");

  const TypeColumn* strided = tables[0].columns.get(1);
  const TypeColumn* streamed = tables[2].columns.get(1);
  // The strided column lies in a preloaded file, so its data could be resolved. The other column
  // belongs to a streamed file whose address is not known yet.
  EXPECT_TRUE(strided->flags & kColumnResolved);
  EXPECT_FALSE(streamed->flags & kColumnResolved);
  // The reference to the offset array is already arena-relative, but the offsets in it are not.
  // "streamed-0" takes 10 bytes and the second record starts at 16, so the second offset is still
  // 16.
  EXPECT_EQ(ArenaRef<u32>{streamed->first}.get(3)[1], 16u);  // still relative to the streamed file

  // Imports: {entry, flags, node}; paths to nothing or to a folder stay unresolved.
  const AdbImport* imports = g_level_database->imports.get(6);
  const WadNode* b_node = wad_find_file(&g_wad, "/abs/b.bin");
  // The resolved import must hold the same node and entry as a direct lookup of the path gives.
  EXPECT_EQ(imports[st.b].node_index(), wad_node_index(&g_wad, b_node));
  EXPECT_EQ(imports[st.b].entry_index(), b_node->file_index());
  EXPECT_EQ(imports[st.s].entry_flags(), kWadEntryStreamable);
  EXPECT_EQ(imports[st.missing].node_index(), kAdbImportUnresolved);
  EXPECT_EQ(imports[st.folder].node_index(), kAdbImportUnresolved);
  // The missing path and the folder path make two.
  EXPECT_EQ(adb_summary().unresolved_imports, 2u);

  // Availability: preloaded and streamable data count, pieces and missing data do not.
  struct Expect {
    u16 type;
    u32 available;
    bool bits;
    u32 first_word;
  };
  // The bit set exists only for types with an item that is not available. For type 11, items 0
  // (preloaded) and 1 (streamed) count and items 2 and 3 do not, giving binary 0011, or 0x3. Type
  // 16 has both items in a piece entry, so its word is 0.
  const Expect expect[] = {{45, 3, false, 0}, {12, 2, false, 0}, {13, 2, false, 0},
                           {11, 2, true, 0x3}, {16, 0, true, 0x0}};
  for (const Expect& e : expect) {
    const TypeLinkRecord& l = g_type_links[e.type];
    EXPECT_EQ(l.present, 1) << e.type;
    EXPECT_EQ(l.available, e.available) << e.type;
    // This has to be an ASSERT: if the bit set were missing, the reads below would go through a
    // null pointer.
    ASSERT_EQ(l.available_bits != nullptr, e.bits) << e.type;
    if (e.bits) {
      // Capacity is counted in bits of whole 32-bit words, so four items and two items both give
      // 32.
      EXPECT_EQ(l.available_capacity, 32u) << e.type;
      EXPECT_EQ(l.available_bits[0], e.first_word) << e.type;
    }
  }
  // No table has type 84, so its link record stays marked absent.
  EXPECT_EQ(g_type_links[84].present, 0);
  asset_level_shutdown();
}

TEST_F(LevelLink, ResourceIdsNumberTheFilesOfTheWholeSubtreeInOrder) {
  Standard st;
  ASSERT_TRUE(st.c.finish());
  ASSERT_TRUE(mount(st.w));
  asset_link_level();
  ASSERT_EQ(g_link_report.outcome, LinkOutcome::Linked);
  // Only files receive ids; the folders "music", "scenes" and "scenes/x" do not add to the count.
  ASSERT_EQ(g_resource_table.count, 3);
  struct Case {
    const char* folder;
    const char* name;
    const char* suffix;
    i32 id;
  };
  // Ids run through the subfolders first to last: music/a.ana is 0, scenes/x/y.scn is 1 and
  // top.txt is 2. A folder may be given relative to "/rfr" or with it. A folder's own name, an
  // absent file and an absent folder all give -1.
  const Case cases[] = {
      {"music", "a", ".ana", 0},   {"scenes/x", "y", ".scn", 1}, {"", "top", ".txt", 2},
      {"/rfr/music", "a", ".ana", 0}, {"music", "b", ".ana", -1},  {"", "music", "", -1},
      {"nowhere", "a", ".ana", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(asset_resource_id(c.folder, c.name, c.suffix), c.id) << c.folder << "/" << c.name << c.suffix;
  }
  const ResourceRecord* r = g_resource_table.records;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r[0].data.get(8)), 8), "analysis");
  EXPECT_TRUE(r[2].data.none());  // streamed: arrives with its group
  std::string long_name(300, 'n');
  // A name of 300 characters must end in the ordinary -1 as well.
  EXPECT_EQ(asset_resource_id("music", long_name.c_str(), ""), -1);

  // An archive without "/rfr" has no resources.
  TearDown();
  // The framework runs its own SetUp before the body and TearDown after it, so a manual TearDown
  // needs this SetUp to restore the pair.
  SetUp();
  wadw::ArchiveWriter w;
  adbw::Content c(&w);
  // Finishing with nothing added still gives a database that links, so what is tested here is the
  // absence of "/rfr" alone.
  ASSERT_TRUE(c.finish());
  ASSERT_TRUE(mount(w));
  asset_link_level();
  ASSERT_EQ(g_link_report.outcome, LinkOutcome::Linked);
  EXPECT_EQ(asset_resource_id("", "top", ".txt"), -1);
  EXPECT_EQ(asset_resource_id("music", "a", ".ana"), -1);
}

TEST_F(LevelLink, TheLimitsOfTablesAndItemsAreAccepted) {
  struct Case {
    u32 tables;
    u32 items;
  };
  // One round has the most tables, the other the most items. The malformed rows with 256 tables
  // and 65537 items lie one step past these limits.
  for (const Case& k : {Case{255, 1}, Case{1, 65536}}) {
    SCOPED_TRACE(k.tables);
    TearDown();
    SetUp();
    wadw::ArchiveWriter w;
    adbw::Content c(&w);
    const u32 f = c.data_file("all.bin");
    for (u32 t = 0; t < k.tables; ++t) {
      adbw::Table tb;
      tb.type_hash = zvtest::kHashTexName;
      // The table number goes into the high half of the key and the item number into the low half,
      // so no key repeats. Item 65535 of table 0 has key 0xFFFF.
      for (u32 i = 0; i < k.items; ++i) tb.keys.push_back(u64{t} << 32 | i);
      // With both numbers 0, all items read from the start of the file, so four bytes of data
      // serve 65536 items.
      tb.columns.push_back(adbw::Column::strided(f, 0, 0));
      c.database().add_table(tb);
    }
    c.append(f, text("data"));
    ASSERT_TRUE(c.finish());
    ASSERT_TRUE(mount(w));
    asset_link_level();
    ASSERT_EQ(g_link_report.outcome, LinkOutcome::Linked) << adb_check_text(g_adb_check);
    const u32 last = k.items - 1;
    const ItemHandle h = asset_find_handle(&g_level_scope, last, k.tables - 1, 45);
    // The highest numbers must fit in a handle: table 254 with item 0 in the first round, table 0
    // with item 65535 in the second. Table 254 also stays below 0xFF, which the type map uses for
    // no table.
    EXPECT_EQ(h, asset_handle_make(1, 0, k.tables - 1, last));
    EXPECT_EQ(item_text(h, 4), "data");
  }
}

// Each row: the standard database with one change, and why it is refused.
struct BadDatabase {
  const char* name;
  // Receives the positions the writer chose, so a row can aim at a field without fixed offsets for
  // the variable parts.
  std::function<void(const adbw::BlobLayout&, Bytes&)> mutate;
  // The exact reason matters as much as the refusal, because a change caught by another check
  // would leave the intended one untested.
  AdbCheck expect;
};

// Each row changes the standard blob so that one rule breaks. Several values sit on the first step
// past a limit: 256 tables, 65537 items, import 6 when the last is 5, named index 2 when there are
// two entries. The overlap rows use positions that lie inside the blob and fail only because two
// structures would share bytes.
std::vector<BadDatabase> bad_databases() {
  using L = adbw::BlobLayout;
  // Table records are 32 bytes apart. The fields used by the rows are the item count at 4, keys at
  // 12, columns at 16, ranges at 20 and aux values at 28.
  auto table = [](const L& l, u32 t, u32 field) { return l.tables + 32 * t + field; };
  // Column records take 16 bytes: the offset array at 0, the strided data offset at 4, the import
  // or import-index array at 8 and the flags at 12. Rows that call these helpers capture them by
  // copy, because the functions are run after this one has returned.
  auto column = [](const L& l, u32 t, u32 k, u32 field) { return l.columns[t] + 16 * k + field; };
  return {
      {"shorter than its header", [](const L&, Bytes& b) { b.resize(20); }, AdbCheck::Placement},
      {"256 tables", [](const L&, Bytes& b) { set16(b, 22, 256); }, AdbCheck::TableCount},
      {"named table beyond the blob", [](const L& l, Bytes& b) { set32(b, 8, l.size); }, AdbCheck::HeaderRange},
      {"type tables misaligned", [](const L& l, Bytes& b) { set32(b, 12, l.tables + 2); }, AdbCheck::HeaderRange},
      {"too many imports", [](const L&, Bytes& b) { set16(b, 24, 0xFFFF); }, AdbCheck::HeaderRange},
      {"word 28 beyond the blob", [](const L& l, Bytes& b) { set32(b, 28, l.size + 1); }, AdbCheck::HeaderRange},
      {"named data beyond the blob", [](const L& l, Bytes& b) { set32(b, l.named + 4, l.size + 1); },
       AdbCheck::NamedRange},
      {"65537 items", [=](const L& l, Bytes& b) { set32(b, table(l, 0, 4), 65537); }, AdbCheck::ItemCount},
      {"keys beyond the blob", [=](const L& l, Bytes& b) { set32(b, table(l, 1, 12), l.size - 8); },
       AdbCheck::KeyRange},
      {"columns beyond the blob", [=](const L& l, Bytes& b) { set32(b, table(l, 1, 16), l.size - 4); },
       AdbCheck::ColumnRange},
      {"strided without one import", [=](const L& l, Bytes& b) { set32(b, column(l, 0, 0, 12), 1); },
       AdbCheck::ColumnFlags},
      {"resolved flag already set", [=](const L& l, Bytes& b) { set32(b, column(l, 1, 0, 12), 6); },
       AdbCheck::ColumnFlags},
      {"strided data beyond its file", [=](const L& l, Bytes& b) { set32(b, column(l, 0, 0, 4), 0x10000); },
       AdbCheck::DataRange},
      {"strided import beyond the imports", [=](const L& l, Bytes& b) { set32(b, column(l, 0, 0, 8), 6); },
       AdbCheck::ImportIndex},
      {"offset array beyond the blob", [=](const L& l, Bytes& b) { set32(b, column(l, 1, 0, 0), l.size - 8); },
       AdbCheck::ColumnArray},
      {"offsets going backwards", [=](const L& l, Bytes& b) { set32(b, l.arrays[1][0] + 8, 4); },
       AdbCheck::DataRange},
      {"offset beyond its file", [=](const L& l, Bytes& b) { set32(b, l.arrays[1][0] + 8, 0x10000); },
       AdbCheck::DataRange},
      {"per-item import beyond the imports", [=](const L& l, Bytes& b) { set16(b, l.indices[3][0] + 2, 6); },
       AdbCheck::ImportIndex},
      {"per-item offset beyond its file", [=](const L& l, Bytes& b) { set32(b, l.arrays[3][0], 0x10000); },
       AdbCheck::DataRange},
      {"import-index array beyond the blob", [=](const L& l, Bytes& b) { set32(b, column(l, 3, 0, 8), l.size - 2); },
       AdbCheck::ColumnArray},
      {"named index beyond the entries", [=](const L& l, Bytes& b) { set16(b, l.named_index[4], 2); },
       AdbCheck::NamedIndex},
      {"aux array beyond the blob", [=](const L& l, Bytes& b) { set32(b, table(l, 4, 28), l.size); },
       AdbCheck::OptionalArray},
      {"range table beyond the blob", [=](const L& l, Bytes& b) { set32(b, table(l, 4, 20), l.size - 1); },
       AdbCheck::OptionalArray},
      {"import path beyond the blob", [](const L& l, Bytes& b) { set32(b, l.imports, l.size); },
       AdbCheck::ImportPath},
      {"import path without its end",
       [](const L& l, Bytes& b) {
         // The path starts two bytes before the end and both bytes are non-zero, so a search for
         // the terminator reaches the end of the blob without finding one.
         set32(b, l.imports, l.size - 2);
         b[l.size - 2] = 'y';
         b[l.size - 1] = 'x';
       },
       AdbCheck::ImportPath},
      {"two tables sharing an offset array",
       [=](const L& l, Bytes& b) { set32(b, column(l, 5, 0, 0), l.arrays[1][0]); }, AdbCheck::Overlap},
      {"named entries over the type tables", [](const L& l, Bytes& b) { set32(b, 8, l.tables); },
       AdbCheck::Overlap},
      {"two tables sharing columns", [=](const L& l, Bytes& b) { set32(b, table(l, 2, 16), l.columns[1]); },
       AdbCheck::Overlap},
  };
}

TEST_F(LevelLink, AMalformedDatabaseIsRefusedUntouchedAndTheBareEngineRuns) {
  for (const BadDatabase& row : bad_databases()) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    Standard st;
    Bytes blob;
    // The blob is built first because the layout positions exist only afterwards. It is then
    // changed and placed in the archive as it stands.
    ASSERT_TRUE(st.c.build_blob(&blob));
    row.mutate(st.c.database().layout(), blob);
    ASSERT_TRUE(st.c.place(blob));
    ASSERT_TRUE(mount(st.w));
    const WadNode* node = wad_find_file(&g_wad, "/adb/global.adb");
    // The address of the mounted copy is taken before linking, so the comparison below looks at
    // the very bytes the load would have relocated.
    const u8* in_arena = g_arena.base + wad_node_data(&g_wad, node);
    asset_link_level();
    EXPECT_EQ(g_link_report.outcome, LinkOutcome::Refused);
    EXPECT_EQ(g_adb_check, row.expect) << adb_check_text(g_adb_check);
    EXPECT_EQ(std::memcmp(in_arena, blob.data(), blob.size()), 0);  // nothing relocated
    // A refusal leaves no database and no game operations behind, and the phase does not move on
    // from mounting.
    EXPECT_EQ(g_level_database, nullptr);
    EXPECT_EQ(g_app_ops, nullptr);
    EXPECT_EQ(g_app_phase, kAppPhaseMounting);
    // The shutdown comes before the log is examined, so an unwanted stop call would show up there
    // too.
    asset_level_shutdown();
    EXPECT_TRUE(zvtest::Recorder::log().empty());  // never started, never stopped
  }
}

// The load reads a per-item column's import indices after it has written
// the tables' type ids and the imports. An index array laid over such a
// word reads a valid 0 while it is checked and the registry type id (11,
// beyond the one import) once the load has run, so it is refused.
TEST_F(LevelLink, AnImportIndexArrayOverAWordTheLoadRewritesIsRefused) {
  wadw::ArchiveWriter w;
  adbw::Content c(&w);
  // This is the one import, so 0 is the only valid index. The untouched type id word holds 0 and
  // therefore passes a plain range check.
  const u32 a = c.data_file("a.bin");
  adbw::Table t;
  t.type_hash = zvtest::kHashVertexDecl;
  t.keys = {0xD0000001ull};
  t.columns.push_back(adbw::Column::per_item({c.append(a, text("decl"))}, {static_cast<u16>(a)}));
  c.database().add_table(t);
  Bytes blob;
  ASSERT_TRUE(c.build_blob(&blob));
  const adbw::BlobLayout& l = c.database().layout();
  // Offset 8 of the column record refers to the import-index array. It now leads to offset 8 of
  // the table record, and both places lie within the blob, so only an overlap check can catch it.
  set32(blob, l.columns[0] + 8, l.tables + 8);  // the index array over table 0's type id
  ASSERT_TRUE(c.place(blob));
  ASSERT_TRUE(mount(w));
  const WadNode* node = wad_find_file(&g_wad, "/adb/global.adb");
  const u8* in_arena = g_arena.base + wad_node_data(&g_wad, node);
  asset_link_level();
  EXPECT_EQ(g_link_report.outcome, LinkOutcome::Refused);
  EXPECT_EQ(g_adb_check, AdbCheck::Overlap) << adb_check_text(g_adb_check);
  EXPECT_EQ(std::memcmp(in_arena, blob.data(), blob.size()), 0);
  EXPECT_EQ(g_level_database, nullptr);
}

// An item whose data is not in memory (streamed and not yet arrived, in a
// piece entry, or behind an import that resolves to nothing) has no data
// address; its bytes stay reachable in the archive through the locator.
TEST_F(LevelLink, ItemDataThatIsNotResidentIsNull) {
  Standard st;
  ASSERT_TRUE(st.c.finish());
  ASSERT_TRUE(mount(st.w));
  asset_link_level();
  ASSERT_EQ(g_link_report.outcome, LinkOutcome::Linked) << adb_check_text(g_adb_check);
  struct Case {
    const char* name;
    u64 key;
    u16 type;
    const char* text;  // null: not resident
    // True in just two rows, both with data in the streamable entry. The locator gives null for
    // preloaded items as well as for the piece entry and the unresolved import.
    bool located;      // found in the archive by the locator
  };
  // The strided row compares one byte: the record holds 0x33 as a little-endian 64-bit number, so
  // its first byte is 0x33.
  const Case cases[] = {
      {"strided, preloaded", 0xA0000003ull, 45, "\x33", false},
      {"one import, preloaded", 0xB0000001ull, 12, "one", false},
      {"one import, streamed", 0xC0000002ull, 13, nullptr, true},
      {"per item, preloaded", 0xD0000001ull, 11, "decl-0", false},
      {"per item, streamed", 0xD0000002ull, 11, nullptr, true},
      {"per item, in a piece entry", 0xD0000003ull, 11, nullptr, false},
      {"per item, import to nothing", 0xD0000004ull, 11, nullptr, false},
      {"one import, in a piece entry", 0xF0000002ull, 16, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ItemHandle h = asset_find_handle(&g_level_scope, asset_key_low(c.key), asset_key_high(c.key), c.type);
    // Handle 0 means not found. Items without resident data must still have a handle, or the null
    // address below would prove nothing.
    ASSERT_NE(h, 0u);
    const u8* data = asset_handle_item(h, 0, &g_level_scope);
    if (c.text == nullptr) {
      EXPECT_EQ(data, nullptr);
    } else {
      ASSERT_NE(data, nullptr);
      // Only the characters of the expected text are compared, since the stored data has no
      // terminator.
      EXPECT_EQ(std::memcmp(data, c.text, std::strlen(c.text)), 0);
    }
    u32 offset = 0;
    i32 length = 0;
    // Called for resident items too, to show that it returns nothing for them.
    EXPECT_EQ(g_level_scope.locator(&offset, &length, &g_level_scope, h, 0) != nullptr, c.located);
  }
  asset_level_shutdown();
}

TEST_F(LevelLink, ArchivesWithoutADatabaseOrImportFolderRunWithoutAGame) {
  struct Case {
    const char* name;
    std::function<void(wadw::ArchiveWriter&)> build;
    AdbCheck expect;
  };
  const Case cases[] = {
      {"no database", [](wadw::ArchiveWriter& w) { w.add_dir("/ad"); }, AdbCheck::NoDatabase},
      {"no /ad",
       [](wadw::ArchiveWriter& w) {
         // An empty database is placed by hand and no "/ad" folder is added, so the load finds the
         // database and stops at the folder.
         adbw::DatabaseWriter d;
         Bytes blob;
         d.build(&blob);
         w.add_file("/adb/global.adb", blob);
       },
       AdbCheck::NoImportFolder},
      {"database in a streamed entry",
       [](wadw::ArchiveWriter& w) {
         adbw::Content c(&w);
         // The file exists under its usual path, but its entry is not loaded with the mount, so
         // the result is the same as with no database.
         c.finish(w.add_entry({"s", kWadEntryStreamable, 0, 0, 16, 0}));
       },
       AdbCheck::NoDatabase},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    wadw::ArchiveWriter w;
    c.build(w);
    ASSERT_TRUE(mount(w));
    asset_link_level();
    // All three archives end in a refusal and, after shutdown, an empty log: no game was started
    // or stopped.
    EXPECT_EQ(g_link_report.outcome, LinkOutcome::Refused);
    EXPECT_EQ(g_adb_check, c.expect);
    asset_level_shutdown();
    EXPECT_TRUE(zvtest::Recorder::log().empty());
  }
}

TEST_F(LevelLink, RelocatedRecordsReachTheirSubRecordsInsideTheSpanOnly) {
  // Two records of 48 + 2 x 20 bytes; the second slot points beyond the span.
  u8* block = static_cast<u8*>(mem_up_take(&g_arena, 256, 16));
  // The zero fill matters: the second sub-record's word must be 0 to show that empty references
  // are not moved.
  std::memset(block, 0, 256);
  const u32 base = arena_offset_of(block);
  // Offsets from the block's start. The record at 32 takes 88 bytes and ends at 120, inside the
  // 256. The one at 200 would end at 288, so it must be skipped even though it starts inside.
  u32 slots[2] = {32, 200};
  auto word = [&](u32 at) {
    u32 v;
    std::memcpy(&v, block + at, 4);
    return v;
  };
  u32 sub = 5;
  // The first sub-record follows the 48-byte head, at 32 + 48 = 80, and the second comes 20 bytes
  // later, at 100.
  std::memcpy(block + 32 + 48, &sub, 4);  // first sub-record: relocated
  const ArenaSpan span = arena_span_of(block, 256);
  adb_relocate_records(2, slots, base, slots + 2, span);
  EXPECT_EQ(slots[0], base + 32);
  // The stored 5 becomes base + 5, which shows that the word inside the record is moved by the
  // same base as the slot.
  EXPECT_EQ(word(32 + 48), base + 5);
  EXPECT_EQ(word(32 + 68), 0u);  // zero words stay
  EXPECT_EQ(slots[1], 200u);     // outside the span: left alone
}

}  // namespace
