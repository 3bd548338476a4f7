// The game archive: validation of the header block, mount with preload,
// and path lookups. Fixtures are built with the archive writer.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/assets/level.h"
#include "engine/assets/wad.h"
#include "tests/engine/assets/io_fixture.h"
#include "tools/archive/wad_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes the characters without a terminating zero, so "sixty-four" becomes exactly 10 bytes; the
// expected sizes and the check of the zeroed tail below count on that.
std::vector<uint8_t> text_bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Copies through memcpy because header fields are read at arbitrary byte offsets, where a cast
// pointer could be misaligned. The value comes out in the host's byte order. There is no bounds
// check: the caller must have at + 4 bytes in the vector.
u32 get32(const Bytes& b, size_t at) {
  u32 v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
// Overwrites in place and never grows the vector. A mutation that declares a larger block and
// wants the file to match has to resize it as well.
void wad_set32(Bytes& b, size_t at, u32 v) { std::memcpy(b.data() + at, &v, 4); }
void wad_set16(Bytes& b, size_t at, u16 v) { std::memcpy(b.data() + at, &v, 2); }

// The archive most tests use: nested folders, several entries sharing and
// not sharing data, a streamed entry and odd alignments.
struct Sample {
  // The finished file. The offsets in layout index into it, so a mutation works on a copy of these
  // bytes while the layout goes on describing the intact archive.
  Bytes bytes;
  wadw::Layout layout;
  // Entry numbers as add_entry returned them; they index both the file table (entry_at) and the
  // mounted archive's preload array.
  int pre, str, a64, a0, a1, a2;

  // Turns a path into its index in the node table by a linear search of the writer's list. An
  // unknown path marks the test as failed but still returns 0, so a misspelt fixture path shows up
  // as a reported failure and not as an index out of range.
  u32 node(const std::string& p) const {
    for (size_t i = 0; i < layout.node_paths.size(); ++i) {
      if (layout.node_paths[i] == p) return static_cast<u32>(i);
    }
    ADD_FAILURE() << "no node " << p;
    return 0;
  }
  // Byte offset of a field inside a 24-byte node record: node 3, field 8 lies at node_table + 80.
  // The mutations use 0 for the name, 4 for the parent, 8 for the kind, 9 for the last-child flag
  // and 16 for the sibling. The meaning of 12 and 20 depends on the kind: children flag and
  // subtree end for a folder, data offset and file index for a file.
  size_t node_at(const std::string& p, size_t field) const { return layout.node_table + node(p) * 24u + field; }
  // The same for the 28-byte file table records, where 8 is the data offset, 12 the stored length,
  // 16 the length in memory and 26 the alignment.
  size_t entry_at(int e, size_t field) const { return layout.file_table + static_cast<size_t>(e) * 28 + field; }
};

// Builds the shared fixture. The checks are EXPECT and not ASSERT because a gtest ASSERT returns
// without a value, which a function returning a Sample can't do. The entry alignments 16, 64, 0, 1
// and 2 are spread on purpose so that the mount test sees both large and degenerate ones.
Sample sample() {
  Sample s;
  wadw::ArchiveWriter w;
  s.pre = w.add_entry({"pre", 0, 0, 0, 16, 0});
  s.str = w.add_entry({"str", kWadEntryStreamable, 0, 0, 16, 0});
  // Ten bytes of data go in here, with 5 more bytes of memory declared, so the mounted entry has a
  // tail that no file data fills; the mount test compares all 15.
  s.a64 = w.add_entry({"a64", 0, 0, 0, 64, 5});
  s.a0 = w.add_entry({"a0", 0, 0, 0, 0, 0});
  s.a1 = w.add_entry({"a1", 0, 0, 0, 1, 0});
  s.a2 = w.add_entry({"a2", 0, 1, 1, 2, 0});
  EXPECT_TRUE(w.add_file("/ad/tex/a.dds", text_bytes("texture-a"), s.pre));
  // The first texture is 9 bytes long, so packing this one straight behind it would miss a
  // multiple of 16. The piece alignment asked for here is what the mount test reads back from the
  // node.
  EXPECT_TRUE(w.add_file("/ad/tex/b.dds", text_bytes("texture-b"), s.pre, 16));
  EXPECT_TRUE(w.add_file("/ad/x.bin", text_bytes("sixty-four"), s.a64));
  EXPECT_TRUE(w.add_file("/adb/global.adb", text_bytes("database"), s.pre));
  EXPECT_TRUE(w.add_file("/rfr/music/song.ana", text_bytes("analysis"), s.str, 16));
  EXPECT_TRUE(w.add_file("/z0", text_bytes("zero"), s.a0));
  EXPECT_TRUE(w.add_file("/z1", text_bytes("one"), s.a1));
  EXPECT_TRUE(w.add_file("/z2", text_bytes("two"), s.a2));
  EXPECT_TRUE(w.build(&s.bytes)) << w.error();
  // Copied by value, since the writer is destroyed when this function returns.
  s.layout = w.layout();
  return s;
}

// An archive to which nothing was added still holds its root node: 28 bytes of header and one
// 24-byte node, 52 in all.
Bytes root_only() {
  wadw::ArchiveWriter w;
  Bytes b;
  EXPECT_TRUE(w.build(&b));
  return b;
}

// Validates the header block of an archive file as the mount would see it.
WadCheck validate(const Bytes& file) {
  // Read from the possibly mutated bytes, so a test controls the block size through offset 8. The
  // file must hold at least 12 bytes, which is why rows that empty or shorten it further are kept
  // out of the tables passed through here.
  const u32 block = get32(file, 8);
  Bytes copy = file;
  // A block declared larger than the file is padded with zeros, so the validator has real memory
  // behind the size it is given. The true file size is still passed on its own: with a block of 60
  // and a file of 52 bytes the result must be BlockSize.
  if (copy.size() < block) copy.resize(block, 0);
  return wad_validate(copy.data(), block, static_cast<i64>(file.size()), mem_arena_free_bytes(&g_arena));
}

TEST(WadValidation, HeaderBoundsOfTheFormat) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> mutate;
    WadCheck expect;
  };
  // Each limit is approached from its edge. 51 is one byte less than header plus one node, and the
  // file is cut to match so that only that rule breaks; 27 is already less than the header and
  // reports BlockSize instead. A file count of 1 fails with one node because the root takes a node
  // and is no file. For this archive 28 + 0x16000 = 90140 bytes pass and 4 more do not.
  const Case cases[] = {
      {"one node, no files, block 52", [](Bytes&) {}, WadCheck::Ok},
      {"block 51", [](Bytes& b) { wad_set32(b, 8, 51); b.resize(51); }, WadCheck::BlockTooSmall},
      {"node count 0", [](Bytes& b) { wad_set32(b, 16, 0); }, WadCheck::NodeCount},
      {"node count 1025", [](Bytes& b) { wad_set32(b, 16, 1025); }, WadCheck::NodeCount},
      {"file count = node count", [](Bytes& b) { wad_set32(b, 24, 1); }, WadCheck::FileCount},
      {"file count -1", [](Bytes& b) { wad_set32(b, 24, 0xFFFFFFFFu); }, WadCheck::FileCount},
      {"block at the text allowance", [](Bytes& b) { wad_set32(b, 8, 28 + 0x16000); b.resize(28 + 0x16000); },
       WadCheck::Ok},
      {"block above it", [](Bytes& b) { wad_set32(b, 8, 28 + 0x16000 + 4); b.resize(28 + 0x16000 + 4); },
       WadCheck::BlockTooLarge},
      {"block beyond the file", [](Bytes& b) { wad_set32(b, 8, 60); }, WadCheck::BlockSize},
      {"block below the header", [](Bytes& b) { wad_set32(b, 8, 27); }, WadCheck::BlockSize},
  };
  const Bytes base = root_only();
  // The numbers in the table are derived from a 52-byte base, so nothing after this means anything
  // if the size differs.
  ASSERT_EQ(base.size(), 52u);
  for (const Case& c : cases) {
    Bytes b = base;
    c.mutate(b);
    EXPECT_EQ(validate(b), c.expect) << c.name;
  }
}

// Each row: the sample archive with one mutation, and the rule it breaks.
struct BadArchive {
  const char* name;
  // Receives the intact sample for its offsets and changes only the bytes, which are a copy. Rows
  // therefore can't affect one another.
  std::function<void(const Sample&, Bytes&)> mutate;
  WadCheck expect;
};

// Returned by value because two tests use the rows and one appends its own. A row should break a
// single rule, or at least no rule that is checked before the expected one, since validation
// reports one result.
std::vector<BadArchive> bad_archives() {
  return {
      {"magic", [](const Sample&, Bytes& b) { b[0] ^= 1; }, WadCheck::Magic},
      {"version", [](const Sample&, Bytes& b) { b[4] = 2; }, WadCheck::Version},
      {"tag", [](const Sample&, Bytes& b) { b[6] = 'X'; }, WadCheck::Tag},
      {"file count = node count", [](const Sample&, Bytes& b) { wad_set32(b, 24, get32(b, 16)); }, WadCheck::FileCount},
      {"node table misaligned", [](const Sample&, Bytes& b) { wad_set32(b, 12, get32(b, 12) + 2); }, WadCheck::TableRange},
      {"node table over the file table",
       [](const Sample& s, Bytes& b) { wad_set32(b, 12, s.layout.file_table - 24); }, WadCheck::TableRange},
      {"file table over the header", [](const Sample&, Bytes& b) { wad_set32(b, 20, 8); }, WadCheck::TableRange},
      {"name beyond the block",
       [](const Sample& s, Bytes& b) { wad_set32(b, s.node_at("/ad/x.bin", 0), s.layout.block_size + 8); },
       WadCheck::NameRange},
      {"name inside the node table",
       [](const Sample& s, Bytes& b) { wad_set32(b, s.node_at("/ad/x.bin", 0), s.layout.node_table + 4); },
       WadCheck::NameRange},
      {"name without its terminator",
       [](const Sample& s, Bytes& b) {
         // The last three bytes of the block are overwritten and the name of /z2 is pointed at
         // them. The name starts in range, but a search for its end reaches the block's end
         // without meeting a zero.
         const u32 end = s.layout.block_size;
         for (u32 i = end - 3; i < end; ++i) b[i] = 'x';
         wad_set32(b, s.node_at("/z2", 0), end - 3);
       },
       WadCheck::NameRange},
      {"kind 7", [](const Sample& s, Bytes& b) { b[s.node_at("/z1", 8)] = 7; }, WadCheck::NodeKind},
      {"root with a parent",
       [](const Sample& s, Bytes& b) { wad_set32(b, s.node_at("/", 4), s.layout.node_table); }, WadCheck::RootNode},
      {"root is a file", [](const Sample& s, Bytes& b) { b[s.node_at("/", 8)] = 0; }, WadCheck::RootNode},
      {"parent off a node boundary",
       [](const Sample& s, Bytes& b) { wad_set32(b, s.node_at("/ad/x.bin", 4), s.layout.node_table + 26); },
       WadCheck::ParentLink},
      {"parent after the node",
       [](const Sample& s, Bytes& b) {
         // The target is a real folder on a node boundary, so what is wrong is its position alone:
         // a parent has to come before its children in the table.
         wad_set32(b, s.node_at("/ad/tex", 4), s.layout.node_table + s.node("/adb") * 24);
       },
       WadCheck::ParentLink},
      {"parent is a file",
       [](const Sample& s, Bytes& b) {
         // Again a well-formed link to an existing node, so the refusal can come only from the
         // target being a file.
         wad_set32(b, s.node_at("/ad/tex/b.dds", 4), s.layout.node_table + s.node("/ad/tex/a.dds") * 24);
       },
       WadCheck::ParentLink},
      {"subtree end beyond the nodes",
       [](const Sample& s, Bytes& b) {
         // The sample has 14 nodes, so node 40 is past the end. The offset is still a multiple of
         // 24 from the table start, which keeps this row apart from the next one, where the
         // boundary is what fails.
         wad_set32(b, s.node_at("/ad", 20), s.layout.node_table + 40 * 24);
       },
       WadCheck::SubtreeEnd},
      {"subtree end off a boundary",
       [](const Sample& s, Bytes& b) { wad_set32(b, s.node_at("/ad", 20), get32(b, s.node_at("/ad", 20)) + 4); },
       WadCheck::SubtreeEnd},
      {"children flag against the subtree",
       [](const Sample& s, Bytes& b) { wad_set32(b, s.node_at("/ad/tex", 12), 0); }, WadCheck::SubtreeEnd},
      {"sibling loops onto itself",
       [](const Sample& s, Bytes& b) { wad_set32(b, s.node_at("/ad", 16), s.layout.node_table + s.node("/ad") * 24); },
       WadCheck::SiblingLink},
      {"last child not flagged",
       [](const Sample& s, Bytes& b) { b[s.node_at("/ad/tex/b.dds", 9)] = 0; }, WadCheck::SiblingLink},
      {"two last children",
       [](const Sample& s, Bytes& b) { b[s.node_at("/ad/tex/a.dds", 9)] = 1; }, WadCheck::SiblingLink},
      {"file index out of range",
       [](const Sample& s, Bytes& b) { wad_set16(b, s.node_at("/z0", 20), 6); }, WadCheck::FileIndex},
      {"node data beyond its entry",
       [](const Sample& s, Bytes& b) { wad_set32(b, s.node_at("/z0", 12), 1000); }, WadCheck::NodeData},
      {"piece alignment 3", [](const Sample& s, Bytes& b) { wad_set16(b, s.node_at("/z0", 22), 3); }, WadCheck::PieceAlign},
      {"entry reference beyond the block",
       [](const Sample& s, Bytes& b) { wad_set32(b, s.entry_at(s.a1, 0), s.layout.block_size); }, WadCheck::EntryRef},
      {"entry data beyond the file",
       [](const Sample& s, Bytes& b) { wad_set32(b, s.entry_at(s.a2, 8), static_cast<u32>(b.size()) - 1); },
       WadCheck::EntryRange},
      {"entry length wraps",
       [](const Sample& s, Bytes& b) {
         // Both lengths are raised together, or stored would exceed memory and break a second
         // rule. Added to a data offset in 32 bits, 0xFFFFFFF0 wraps to 16 below that offset,
         // which would look like a range inside the file.
         wad_set32(b, s.entry_at(s.pre, 12), 0xFFFFFFF0u);
         wad_set32(b, s.entry_at(s.pre, 16), 0xFFFFFFF0u);
       },
       WadCheck::EntryRange},
      {"stored above memory",
       [](const Sample& s, Bytes& b) { wad_set32(b, s.entry_at(s.pre, 16), get32(b, s.entry_at(s.pre, 12)) - 1); },
       WadCheck::StoredLength},
      {"alignment 48", [](const Sample& s, Bytes& b) { wad_set16(b, s.entry_at(s.a0, 26), 48); }, WadCheck::Alignment},
      {"preload beyond the arena",
       [](const Sample& s, Bytes& b) { wad_set32(b, s.entry_at(s.a0, 16), 0xF0000000u); }, WadCheck::PreloadSize},
  };
}

TEST(WadValidation, EveryBrokenRuleIsFoundBeforeAnythingIsUsed) {
  const Sample s = sample();
  // The unmodified sample has to pass first; otherwise a row could fail for a reason that has
  // nothing to do with its mutation.
  ASSERT_EQ(validate(s.bytes), WadCheck::Ok);
  for (const BadArchive& c : bad_archives()) {
    Bytes b = s.bytes;
    c.mutate(s, b);
    EXPECT_EQ(validate(b), c.expect) << c.name;
  }
}

class FileIoArchive : public zvtest::FileLayer {
 protected:
  // The default name is the one the tests mount as /host/zorva.wad, so the fixture's directory is
  // what the engine sees under /host.
  void spill_archive(const Bytes& b, const char* name = "zorva.wad") {
    // Built from the iterator pair because the archive contains zero bytes, where a conversion
    // from a C string would stop.
    zvtest::spill(path(name), std::string(b.begin(), b.end()));
  }
};

TEST_F(FileIoArchive, MountPreloadsEachEntryAtItsAlignmentAndSkipsStreamedOnes) {
  const Sample s = sample();
  spill_archive(s.bytes);
  plat::harness::file_log_clear();
  WadArchive a{};
  ASSERT_TRUE(wad_mount_path(&a, "/host/zorva.wad"));
  EXPECT_EQ(a.check, WadCheck::Ok);
  ASSERT_NE(a.request, nullptr);
  // The preload reads run in the background, so the buffers may be compared only after this wait.
  // Equality with issued means that no read was left behind.
  EXPECT_EQ(vfs_wait_all(a.request), a.request->issued);
  EXPECT_EQ(vfs_request_status(a.request), kFileStatusNone);
  EXPECT_EQ(a.preload[s.str], nullptr);
  // These entries asked for alignments of 16, 0, 1 and 2. The requests below 4 must still give an
  // address that is a multiple of 4.
  for (int e : {s.pre, s.a0, s.a1, s.a2}) {
    ASSERT_NE(a.preload[e], nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.preload[e]) % 4, 0u) << e;
  }
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a.preload[s.a64]) % 64, 0u);
  EXPECT_EQ(std::memcmp(a.preload[s.a64], "sixty-four\0\0\0\0\0", 15), 0);  // extra memory zeroed
  const WadNode* db = wad_find_file(&a, "/adb/global.adb");
  ASSERT_NE(db, nullptr);
  // A file's address is the base of its entry's buffer plus the node's data offset, since several
  // files share one entry.
  EXPECT_EQ(std::memcmp(a.preload[db->file_index()] + db->data, "database", 8), 0);
  const WadNode* b = wad_find_file(&a, "/ad/tex/b.dds");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->data % 16, 0u);
  EXPECT_EQ(b->piece_align(), 16);
  // The streamed entry is never read.
  std::string streamed = " ";
  // The offset is searched with a space on both sides, so that 512 could not match inside 5120.
  // This fits the log's read lines, which end in offset and length separated by spaces.
  streamed += std::to_string(s.layout.entry_offsets[s.str]);
  streamed += ' ';
  for (const std::string& line : plat::harness::file_log()) {
    if (line.rfind("read ", 0) == 0) {
      EXPECT_EQ(line.find(streamed), std::string::npos) << line;
    }
  }
  wad_close(&a);
  EXPECT_EQ(a.request, nullptr);
  EXPECT_EQ(open_files(), 0);
}

TEST_F(FileIoArchive, PathsResolveAbsoluteRelativeAndNested) {
  spill_archive(sample().bytes);
  WadArchive a{};
  ASSERT_TRUE(wad_mount_path(&a, "/host/zorva.wad"));
  // The first node of the table is the root, used below as the start for relative paths. The
  // lookups begin without waiting for the preload, so they can rest only on the header block.
  const WadNode* root = wad_nodes(&a);
  const WadNode* db = wad_find_file(&a, "/adb/global.adb");
  const WadNode* ad = wad_find_dir(&a, "/ad");
  const WadNode* tex = wad_find_dir(&a, "/ad/tex");
  ASSERT_NE(db, nullptr);
  ASSERT_NE(ad, nullptr);
  ASSERT_NE(tex, nullptr);
  struct Case {
    const WadNode* start;
    const char* path;
    const WadNode* expect;
  };
  // A leading slash makes the start irrelevant, even if the start is a file. A trailing slash is
  // accepted, an empty path gives the start itself, names match whole and by case, nothing is
  // found beneath a file, and a relative path sees only what lies under its start:
  // "adb/global.adb" from /ad finds nothing.
  const Case cases[] = {
      {root, "adb/global.adb", db},
      {tex, "/adb/global.adb", db},
      {wad_find_file(&a, "/rfr/music/song.ana"), "/adb/global.adb", db},
      {ad, "tex", tex},
      {ad, "tex/b.dds", wad_find_file(&a, "/ad/tex/b.dds")},
      {root, "/ad/", ad},
      {tex, "", tex},
      {root, "/", root},
      {root, "/ADB/global.adb", nullptr},
      {root, "adb/global", nullptr},
      {root, "adb/global.adb/x", nullptr},
      {ad, "adb/global.adb", nullptr},
      {root, "rfr/music/song.ana", wad_find_file(&a, "/rfr/music/song.ana")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wad_find_node(&a, c.start, c.path, static_cast<u32>(std::strlen(c.path))), c.expect) << c.path;
  }
  // wad_find_dir and wad_find_file also check the kind: an existing path of the other kind gives
  // null.
  EXPECT_EQ(wad_find_dir(&a, "/adb/global.adb"), nullptr);
  EXPECT_EQ(wad_find_file(&a, "/adb"), nullptr);
  EXPECT_STREQ(wad_node_name(&a, db), "global.adb");
  wad_close(&a);
}

TEST_F(FileIoArchive, ABrokenArchiveLeavesTheBareEngineAndReadsNothingPastTheHeader) {
  const Sample s = sample();
  // The added rows damage the file itself. They can't join the shared table because validate()
  // reads the block size at offset 8, which an empty or 9-byte file doesn't hold, and would try to
  // allocate nearly 4 GiB for the last one.
  std::vector<BadArchive> rows = bad_archives();
  rows.push_back({"missing file", [](const Sample&, Bytes& b) { b.clear(); }, WadCheck::Missing});
  rows.push_back({"shorter than its first read", [](const Sample&, Bytes& b) { b.resize(9); }, WadCheck::ShortRead});
  rows.push_back({"cut inside the header block",
                  [](const Sample& t, Bytes& b) { b.resize(t.layout.block_size - 10); }, WadCheck::BlockSize});
  rows.push_back({"block size of 4 GiB", [](const Sample&, Bytes& b) { wad_set32(b, 8, 0xFFFFFFF0u); },
                  WadCheck::BlockSize});
  for (const BadArchive& c : rows) {
    SCOPED_TRACE(c.name);
    Bytes b = s.bytes;
    c.mutate(s, b);
    // Without the removal, the row that clears its bytes would find the previous row's archive,
    // since an empty vector is not written out.
    std::filesystem::remove(path("zorva.wad"));
    if (!b.empty()) spill_archive(b);
    plat::harness::file_log_clear();
    // The failed mount has to hand back whatever it took from the arena, and comparing this mark
    // afterwards proves it.
    u8* const before = mem_up_mark(&g_arena);
    g_app_phase = kAppPhaseBeforeMount;
    wad_mount();
    EXPECT_EQ(g_app_phase, kAppPhaseNoArchive);
    EXPECT_EQ(g_wad.check, c.expect);
    EXPECT_EQ(g_wad.header, nullptr);
    EXPECT_EQ(g_wad.request, nullptr);
    EXPECT_EQ(mem_up_mark(&g_arena), before);
    for (const std::string& line : plat::harness::file_log()) {
      if (line.rfind("read ", 0) != 0) continue;
      // The last two fields of a read line are offset and length, so a line ending in " 0 12"
      // gives 0 and 12. Their sum is held against the intact sample's block size, because the
      // mutated one may claim almost 4 GiB.
      const size_t last = line.rfind(' ');
      const size_t prev = line.rfind(' ', last - 1);
      const u64 offset = std::stoull(line.substr(prev + 1, last - prev - 1));
      const u64 length = std::stoull(line.substr(last + 1));
      EXPECT_LE(offset + length, s.layout.block_size) << line;
    }
    wad_wait_io();
  }
  // The open request nodes of the failed mounts all come back.
  ASSERT_TRUE(zvtest::eventually([this] { return open_files() == 0; }));
  // An intact archive must still mount after all those failures, which shows that they left
  // nothing behind in the global state.
  spill_archive(s.bytes);
  g_app_phase = kAppPhaseBeforeMount;
  wad_mount();
  EXPECT_EQ(g_app_phase, kAppPhaseMounting);
  EXPECT_EQ(g_wad.check, WadCheck::Ok);
  wad_wait_io();
  EXPECT_EQ(g_wad.request, nullptr);
  EXPECT_EQ(open_files(), 0);
}

// The mount keeps the room the engine still needs after it: an entry that
// declares more memory than the arena leaves beside the reserve is refused
// like any invalid archive, with the arena as it was.
TEST_F(FileIoArchive, APreloadThatWouldTakeTheReservedRoomIsRefused) {
  wadw::ArchiveWriter w;
  const int big = w.add_entry({"big", 0, 0, 0, 16, 2u << 20});  // 3 KB of data in 2 MiB of memory
  ASSERT_TRUE(w.add_file("/ad/big.bin", Bytes(3072, 7), big));
  Bytes b;
  ASSERT_TRUE(w.build(&b)) << w.error();
  spill_archive(b);
  // The reserve is global state. Restoring it in a destructor also covers an early return from a
  // failed ASSERT, so later tests don't inherit a tiny arena.
  struct ReserveBack {
    ~ReserveBack() { wad_set_reserve(0); }
  } reserve_back;
  // Measured once, and the reserves below are computed from it. That holds only while every case
  // leaves the arena as it found it, hence the restore after a successful mount.
  const u64 free_bytes = mem_arena_free_bytes(&g_arena);
  struct Case {
    const char* name;
    u64 reserve;
    bool mounts;
  };
  // The entry needs 2 MiB. With 8 MiB left beside the reserve it fits, with 1 MiB it does not. In
  // the last row the reserve exceeds the free space, where an unsigned free minus reserve would
  // wrap to a huge amount of room.
  const Case cases[] = {
      {"no reserve", 0, true},
      {"room left beside the reserve", free_bytes - (8u << 20), true},
      {"the reserve takes the room", free_bytes - (1u << 20), false},
      {"a reserve beyond the free space", free_bytes + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wad_set_reserve(c.reserve);
    u8* const before = mem_up_mark(&g_arena);
    g_app_phase = kAppPhaseBeforeMount;
    wad_mount();
    if (c.mounts) {
      EXPECT_EQ(g_app_phase, kAppPhaseMounting);
      EXPECT_EQ(g_wad.check, WadCheck::Ok);
      // The reads write into arena memory, so they have to finish before the mark is restored and
      // that memory can be handed out again.
      wad_wait_io();
      mem_up_restore(&g_arena, before);
      continue;
    }
    EXPECT_EQ(g_app_phase, kAppPhaseNoArchive);
    EXPECT_EQ(g_wad.check, WadCheck::PreloadSize);
    EXPECT_EQ(g_wad.header, nullptr);
    EXPECT_EQ(mem_up_mark(&g_arena), before);
    // The capture covers only the link step, so anything the mount printed stays out of the exact
    // comparison.
    testing::internal::CaptureStderr();
    asset_link_level();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("zorvane: link: archive refused (") + wad_check_text(WadCheck::PreloadSize) +
                  "); running without a game\n");
    wad_wait_io();
  }
}

}  // namespace
