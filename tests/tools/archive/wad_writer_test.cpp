// The archive writer: what it builds passes the engine's validation, holds
// every node at its path with its bytes, and the command-line tool builds
// the same archive from a folder or a description.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/assets/wad.h"
#include "tools/archive/wad_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Loads an archive's header block into the arena as the mount would and
// answers lookups over it (no file I/O).
class Loaded {
 public:
  // The member list takes the arena mark before the body allocates anything, so the destructor can
  // release exactly what this object took. The file is held by reference and must outlive the
  // object, because contents() reads from it.
  explicit Loaded(const Bytes& file) : file_(file), mark_(mem_up_mark(&g_arena)) {
    u32 block_size;
    // The header block's size is the 32-bit value at byte 8. Only that prefix is copied to the
    // arena; the file data behind it stays in the vector.
    std::memcpy(&block_size, file.data() + 8, 4);
    u8* block = static_cast<u8*>(mem_up_take(&g_arena, block_size, 16));
    std::memcpy(block, file.data(), block_size);
    check_ = wad_validate(block, block_size, static_cast<i64>(file.size()), mem_arena_free_bytes(&g_arena));
    // On a failed check archive_ keeps its empty value, so a test has to assert check() before it
    // looks anything up.
    if (check_ != WadCheck::Ok) return;
    // Relocation comes after validation and works on the arena's copy, which leaves the built
    // file's bytes as they were.
    wad_relocate(block);
    archive_.header = reinterpret_cast<WadHeader*>(block);
    archive_.span = arena_span_of(block, block_size);
  }
  // The nodes and entries that lookups return lie in the released block, so they must not be used
  // once this object is gone.
  ~Loaded() { mem_up_restore(&g_arena, mark_); }
  WadCheck check() const { return check_; }
  // The bytes of the file at path, "<none>" when it is missing.
  std::string contents(const char* path) const {
    const WadNode* n = wad_find_file(&archive_, path);
    if (n == nullptr) return "<none>";
    const WadFileEntry& e = wad_files(&archive_)[n->file_index()];
    // The range runs from the start of the piece to the end of the whole entry, not of the piece.
    // For a path that shares its entry, the result also holds the gaps and pieces behind it.
    return std::string(reinterpret_cast<const char*>(file_.data()) + e.data_offset + n->data,
                       reinterpret_cast<const char*>(file_.data()) + e.data_offset + e.stored_length);
  }
  // Paths that share an entry get the same pointer; a missing path gets nullptr.
  const WadFileEntry* entry_of(const char* path) const {
    const WadNode* n = wad_find_file(&archive_, path);
    return n != nullptr ? &wad_files(&archive_)[n->file_index()] : nullptr;
  }
  const WadArchive& archive() const { return archive_; }

 private:
  const Bytes& file_;
  u8* mark_;
  WadCheck check_;
  WadArchive archive_{};
};

class ArchiveWriter : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zv-wadw-XXXXXX";
    // mkdtemp writes the chosen name over the X's, which is why the pattern is a writable array
    // and not a string literal.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void put(const std::string& rel, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(dir_ + "/" + rel).parent_path());
    // The temporary stream closes at the end of the statement, so the bytes are on disk before a
    // tool run reads them. An existing file is replaced.
    std::ofstream(dir_ + "/" + rel, std::ios::binary) << bytes;
  }
  // A file that cannot be opened reads as an empty vector.
  static Bytes read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir_;
};

TEST_F(ArchiveWriter, EntriesSharePiecesAtTheirAlignments) {
  wadw::ArchiveWriter w;
  // The 32 is the alignment of the entry's data and the 8 its memory beyond the stored bytes, as
  // the checks on /a/one below show.
  const int shared = w.add_entry({"shared", 0, 0, 0, 32, 8});
  const int crunch = w.add_entry({"crunch", 2, 1, 1, 128, 0});
  ASSERT_TRUE(w.add_file("/a/one", {'1'}, shared));
  ASSERT_TRUE(w.add_file("/a/two", {'2', '2'}, shared, 64));
  ASSERT_TRUE(w.add_file("/c/tex.crn", {'H', 'x'}, crunch));
  ASSERT_TRUE(w.add_file("/solo", {'s'}));
  EXPECT_FALSE(w.add_file("/a/one", {'x'}));  // the path is taken
  EXPECT_FALSE(w.add_file("/solo/under", {'x'}));  // a file is in the way
  // A second entry of the same name gets -1 instead of the index of the first.
  EXPECT_EQ(w.add_entry({"shared"}), -1);
  Bytes file;
  ASSERT_TRUE(w.build(&file)) << w.error();
  Loaded l(file);
  ASSERT_EQ(l.check(), WadCheck::Ok);
  const WadNode* two = wad_find_file(&l.archive(), "/a/two");
  ASSERT_NE(two, nullptr);
  // /a/one takes byte 0 of the shared entry, and the requested alignment of 64 moves /a/two from 1
  // to 64.
  EXPECT_EQ(two->data, 64u);
  EXPECT_EQ(two->piece_align(), 64);
  EXPECT_EQ(l.contents("/a/two").substr(0, 2), "22");
  const WadFileEntry* e = l.entry_of("/a/one");
  // The second piece ends the entry: 64 + 2 = 66 stored bytes, and 66 + 8 extra = 74 in memory.
  EXPECT_EQ(e->stored_length, 66u);
  EXPECT_EQ(e->memory_size, 74u);
  EXPECT_EQ(e->data_offset % 32, 0u);
  const WadFileEntry* c = l.entry_of("/c/tex.crn");
  EXPECT_EQ(c->flags, kWadEntryStreamable);
  EXPECT_EQ(c->crunch_kind, 1);
  EXPECT_EQ(c->kind2, 1);
  EXPECT_EQ(c->data_offset % 128, 0u);
  EXPECT_EQ(l.contents("/solo"), "s");
}

TEST_F(ArchiveWriter, TooManyNodesOrNamesAreRefused) {
  wadw::ArchiveWriter many;
  const int e = many.add_entry({"e"});
  // All the files are empty and share one entry, so only the node count grows. Each add succeeds;
  // the refusal comes from build().
  for (int i = 0; i < 1024; ++i) ASSERT_TRUE(many.add_file("/f" + std::to_string(i), {}, e));
  Bytes out;
  EXPECT_FALSE(many.build(&out));  // 1025 nodes with the root
  wadw::ArchiveWriter names;
  const int n = names.add_entry({"n"});
  // Here the nodes are few and a single name of 90112 characters is what build() refuses.
  ASSERT_TRUE(names.add_file("/" + std::string(0x16000, 'n'), {}, n));
  EXPECT_FALSE(names.build(&out));
}

TEST_F(ArchiveWriter, ToolBuildsFromAFolderAndFromADescription) {
  put("tree/adb/global.adb", "database");
  put("tree/ad/tex/a.dds", "texture");
  put("tree/top", "top");
  const std::string out1 = dir_ + "/folder.wad";
  {
    const std::string folder = dir_ + "/tree";
    // The tool's main is called inside the test process, so its exit code is simply the return
    // value.
    const char* argv[] = {"zv-wad", "--folder", folder.c_str(), "-o", out1.c_str()};
    ASSERT_EQ(wadw::tool_main(5, const_cast<char**>(argv)), 0);
  }
  const Bytes folder_file = read(out1);
  {
    // The inner scope gives this archive's arena block back before the second archive is loaded.
    Loaded l(folder_file);
    ASSERT_EQ(l.check(), WadCheck::Ok);
    // Archive paths start below the given folder: tree/adb/global.adb becomes /adb/global.adb.
    EXPECT_EQ(l.contents("/adb/global.adb"), "database");
    EXPECT_EQ(l.contents("/ad/tex/a.dds"), "texture");
    EXPECT_EQ(l.contents("/top"), "top");
  }

  put("src/song.ana", "analysis");
  // The source path src/song.ana is relative to the folder of the description. In a text line the
  // plain words are the content, and words such as entry= are options.
  put("desc.txt",
      "# the demo layout\n"
      "entry level pieces stream align=64 extra=16\n"
      "entry music stream kind2=1\n"
      "dir /rfr/empty\n"
      "file /rfr/music/song.ana src/song.ana entry=music\n"
      "text /adb/global.adb hello world\n"
      "text /lvl/a one entry=level piece-align=32\n"
      "text /lvl/b two entry=level piece-align=32\n");
  const std::string out2 = dir_ + "/desc.wad";
  {
    const std::string desc = dir_ + "/desc.txt";
    const char* argv[] = {"zv-wad", "--desc", desc.c_str(), "-o", out2.c_str()};
    ASSERT_EQ(wadw::tool_main(5, const_cast<char**>(argv)), 0);
  }
  const Bytes desc_file = read(out2);
  Loaded l(desc_file);
  ASSERT_EQ(l.check(), WadCheck::Ok);
  EXPECT_EQ(l.contents("/adb/global.adb"), "hello world");
  EXPECT_EQ(l.contents("/rfr/music/song.ana"), "analysis");
  // A dir line alone makes a folder that holds no file.
  EXPECT_NE(wad_find_dir(&l.archive(), "/rfr/empty"), nullptr);
  const WadFileEntry* level = l.entry_of("/lvl/b");
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->flags, kWadEntryPieces | kWadEntryStreamable);
  // The piece "one" fills bytes 0 to 2 and "two" starts at 32, so 35 bytes are stored and 35 + 16
  // = 51 are needed in memory.
  EXPECT_EQ(level->memory_size, level->stored_length + 16);
  EXPECT_EQ(wad_find_file(&l.archive(), "/lvl/b")->data, 32u);
  EXPECT_EQ(l.entry_of("/rfr/music/song.ana")->kind2, 1);

  // Each description has one error: an unknown word on an entry, a missing source file, an entry
  // never declared, an unknown line type. The tool must return 1 and leave no output file behind.
  for (const char* bad : {"entry x wobble\n", "file /a missing.bin\n", "text /a x entry=nope\n", "frob /a\n"}) {
    put("bad.txt", bad);
    const std::string desc = dir_ + "/bad.txt";
    const std::string out = dir_ + "/bad.wad";
    const char* argv[] = {"zv-wad", "--desc", desc.c_str(), "-o", out.c_str()};
    EXPECT_EQ(wadw::tool_main(5, const_cast<char**>(argv)), 1) << bad;
    EXPECT_FALSE(std::filesystem::exists(out)) << bad;
  }
  const char* usage[] = {"zv-wad", "-o"};
  // Wrong arguments return 2, which keeps them apart from the 1 of a description that fails.
  EXPECT_EQ(wadw::tool_main(2, const_cast<char**>(usage)), 2);
}

}  // namespace
