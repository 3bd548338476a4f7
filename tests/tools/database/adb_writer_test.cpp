// The database writer: the blob's bytes, its refusals, and the description
// format of the command-line tool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/assets/adb_format.h"
#include "engine/assets/wad.h"
#include "tools/database/adb_writer.h"

namespace {

using adbw::Bytes;

// Copies the value out with memcpy because offsets in a packed blob need not suit a u32's
// alignment. Nothing checks the range, so at + 4 must lie within b. The bytes are taken in the
// host's order.
u32 get32(const Bytes& b, size_t at) {
  u32 v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
u16 get16(const Bytes& b, size_t at) {
  u16 v;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}

TEST(DatabaseWriter, TheBlobHoldsEachRecordAtItsOffsets) {
  adbw::DatabaseWriter d;
  const u32 a = d.add_import("a.bin");
  const u32 b = d.add_import("/abs/b.bin");
  // Adding a path again gives back the index it already has, so imports can be compared by index
  // alone.
  EXPECT_EQ(d.add_import("a.bin"), a);
  d.add_named(0x1234, {'h', 'i'});
  adbw::Table t;
  t.type_hash = 0xDD5D961Cu;
  t.keys = {0x1111222233334444ull, 5};
  // With two keys, each form describes two records. The strided one puts item i at 16 + 24 * i, so
  // at 16 and 40. The one-import list needs a third offset to close the last record: item 0 spans
  // 0 to 8 and item 1 spans 8 to 20. The per-item one pairs each offset with its own import.
  t.columns = {adbw::Column::strided(b, 16, 24), adbw::Column::one_import(a, {0, 8, 20}),
               adbw::Column::per_item({4, 12}, {static_cast<u16>(b), static_cast<u16>(a)})};
  t.ranges = {0, 2};
  t.named_index = {0, 0};
  t.aux = {7, 9};
  d.add_table(t);
  Bytes blob;
  ASSERT_TRUE(d.build(&blob)) << d.error();
  const adbw::BlobLayout& l = d.layout();
  ASSERT_EQ(blob.size(), l.size);
  EXPECT_EQ(l.size % 4, 0u);
  // The header holds blob offsets as 32-bit words at bytes 8, 12 and 16, then 16-bit counts from
  // byte 20. The 2 at byte 24 agrees with two distinct imports, the repeated a.bin not counting
  // again.
  EXPECT_EQ(get32(blob, 8), l.named);
  EXPECT_EQ(get32(blob, 12), l.tables);
  EXPECT_EQ(get32(blob, 16), l.imports);
  EXPECT_EQ(get16(blob, 20), 1);
  EXPECT_EQ(get16(blob, 22), 1);
  EXPECT_EQ(get16(blob, 24), 2);
  EXPECT_EQ(get32(blob, l.named), 0x1234u);
  // A named entry is its key followed by the blob offset of its bytes, so the second word has to
  // be followed to reach "hi".
  EXPECT_EQ(std::memcmp(blob.data() + get32(blob, l.named + 4), "hi", 2), 0);
  // The second import's entry starts 8 bytes into the list, and its first word is the blob offset
  // of the path. The string comparison relies on the path being stored with its terminating zero.
  EXPECT_STREQ(reinterpret_cast<const char*>(blob.data() + get32(blob, l.imports + 8)), "/abs/b.bin");

  TypeTable tt;
  std::memcpy(&tt, blob.data() + l.tables, sizeof(tt));
  EXPECT_EQ(tt.name_hash, 0xDD5D961Cu);
  EXPECT_EQ(tt.item_count, 2u);
  EXPECT_EQ(tt.column_count, 3);
  EXPECT_EQ(get32(blob, tt.keys.offset), 0x33334444u);  // low word first
  EXPECT_EQ(get32(blob, tt.keys.offset + 4), 0x11112222u);
  TypeColumn cols[3];
  std::memcpy(cols, blob.data() + tt.columns.offset, sizeof(cols));
  EXPECT_EQ(cols[0].first, 16u);
  EXPECT_EQ(cols[0].stride, 24u);
  EXPECT_EQ(cols[0].import, b);
  // A strided column carries both flags, as a fixed stride also means that its records share a
  // single import.
  EXPECT_EQ(cols[0].flags, kColumnStrided | kColumnOneImport);
  EXPECT_EQ(cols[1].flags, kColumnOneImport);
  // Without the strided flag, first is no longer a record's position but the blob offset of an
  // array of 32-bit offsets; the third of them, at + 8, is the closing 20.
  EXPECT_EQ(get32(blob, cols[1].first + 8), 20u);  // the final offset ends the data
  EXPECT_EQ(cols[2].flags, 0u);
  EXPECT_EQ(get32(blob, cols[2].first + 4), 12u);
  // With no flags set, import changes its meaning too: it is the blob offset of an array of 16-bit
  // import indices, one for each item. Item 1 was given a, so a stands 2 bytes in.
  EXPECT_EQ(get16(blob, cols[2].import + 2), a);
  EXPECT_EQ(get16(blob, tt.ranges.offset + 2), 2);
  EXPECT_EQ(get16(blob, tt.aux.offset + 2), 9);
}

TEST(DatabaseWriter, ColumnsThatDoNotMatchTheirTableAreRefused) {
  struct Case {
    const char* name;
    adbw::Column column;
  };
  const Case cases[] = {
      {"one import without the final offset", adbw::Column::one_import(0, {0, 4})},
      {"per item without an import each", adbw::Column::per_item({0, 4}, {0})},
  };
  for (const Case& c : cases) {
    adbw::DatabaseWriter d;
    adbw::Table t;
    // Two keys make both cases one element short: the one-import column has two offsets where
    // three are needed, and the per-item column has one import for two items.
    t.keys = {1, 2};
    t.columns = {c.column};
    d.add_table(t);
    Bytes blob;
    EXPECT_FALSE(d.build(&blob)) << c.name;
    EXPECT_FALSE(d.error().empty());
  }
}

TEST(DatabaseWriter, BytesWordsConcatenate) {
  Bytes b;
  std::string error;
  // Numbers are laid down low byte first, so 0x0302 becomes 2, 3 and 0x07060504 becomes 4, 5, 6,
  // 7. Words follow each other without padding: the u16 starts at byte 1.
  ASSERT_TRUE(adbw::parse_bytes({"u8:1", "u16:0x0302", "u32:0x07060504", "zero:2", "text:ab", "hex:ff00"}, &b,
                                &error));
  EXPECT_EQ(b, (Bytes{1, 2, 3, 4, 5, 6, 7, 0, 0, 'a', 'b', 0xFF, 0}));
  // In turn: a value too large for its byte, an odd number of hex digits, a negative number, a
  // word with no colon and a count that is not a number.
  for (const char* bad : {"u8:256", "hex:abc", "u32:-1", "words", "zero:x"}) {
    Bytes out;
    EXPECT_FALSE(adbw::parse_bytes({bad}, &out, &error)) << bad;
  }
}

// The tool builds an archive from a description: the database, its data
// files under "/ad" and the resources under "/rfr".
TEST(DatabaseWriter, TheToolBuildsTheArchiveOfADescription) {
  // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a pointer
  // to a literal.
  char pattern[] = "/tmp/zv-adb-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  std::filesystem::create_directories(dir + "/blobs");
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the tool reads it.
  std::ofstream(dir + "/blobs/b.bin") << "blob";
  std::ofstream(dir + "/d.desc") << "entry s stream\n"
                                    "table 0xDD5D961C data=level/root.bin  # root\n"
                                    "item 0x10 zero:224\n"
                                    "table 0x7CE78358 form=strided data=level/names.bin\n"
                                    "item 1 u64:5\nitem 2 u64:6\n"
                                    "table 0x0BADF00D form=per-item data=level/misc.bin\n"
                                    "item 3 aux=4 text:x\nitem 4 data=/far/away.bin text:y\n"
                                    "item 5 u8:1 file:blobs/b.bin u8:2\n"
                                    "named 0x44 text:demo\n"
                                    "resource music/a.ana entry=s zero:8\n";
  const std::string out = dir + "/out.wad";
  std::string desc = dir + "/d.desc";
  const char* argv[] = {"zv-adb", "--desc", desc.c_str(), "-o", out.c_str()};
  // The count has to match argv exactly, since the array has no terminating null pointer.
  ASSERT_EQ(adbw::tool_main(5, const_cast<char**>(argv)), 0);
  std::ifstream in(out, std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(in)), {});
  u32 block = get32(file, 8);
  // The word at byte 8 gives the length of the leading block. It is checked against the file's
  // size first, because the copy below would otherwise run past the end of the file.
  ASSERT_LE(block, file.size());
  Bytes copy(file.begin(), file.begin() + block);
  ASSERT_EQ(wad_validate(copy.data(), block, static_cast<i64>(file.size()), 1u << 30), WadCheck::Ok);

  wadw::ArchiveWriter w;
  adbw::Content c(&w);
  std::ifstream d(desc);
  const std::string text((std::istreambuf_iterator<char>(d)), {});
  // A file word's relative path starts at the description's folder.
  EXPECT_FALSE(adbw::add_description(&w, &c, text));
  // A fresh writer and content, so that nothing the failed call may have added to the first pair
  // reaches the bytes compared below.
  wadw::ArchiveWriter w1;
  adbw::Content c1(&w1);
  Bytes blob;
  std::string error;
  ASSERT_TRUE(adbw::parse_bytes({"file:blobs/b.bin"}, &blob, &error, nullptr, dir)) << error;
  EXPECT_EQ(std::string(blob.begin(), blob.end()), "blob");
  EXPECT_FALSE(adbw::parse_bytes({"file:blobs/none.bin"}, &blob, &error, nullptr, dir));
  ASSERT_TRUE(adbw::add_description(&w1, &c1, text, nullptr, dir));
  // The content is finished before its archive is built; the build then covers everything the
  // content put into the writer.
  ASSERT_TRUE(c1.finish());
  Bytes again;
  ASSERT_TRUE(w1.build(&again));
  // One side came through tool_main and the other through direct calls, so this also shows that
  // the tool's own path changes nothing in the output.
  EXPECT_EQ(again, file);  // the same description gives the same bytes
  const std::string bytes(file.begin(), file.end());
  // Item 5's three words lie side by side, the file's contents between 1 and 2. The literal is
  // split because the b of "blob" is a hex digit and would otherwise be read as part of the \x01
  // escape.
  EXPECT_NE(bytes.find(std::string("\x01" "blob" "\x02")), std::string::npos);
  std::vector<std::string> paths = w1.layout().node_paths;
  // Relative data paths gain "/ad" and the resource's path gains "/rfr", while item 4's absolute
  // path stays as written.
  for (const char* p : {"/adb/global.adb", "/ad/level/root.bin", "/ad/level/names.bin", "/ad/level/misc.bin",
                        "/far/away.bin", "/rfr/music/a.ana"}) {
    EXPECT_NE(std::find(paths.begin(), paths.end(), p), paths.end()) << p;
  }
  EXPECT_EQ(c1.database().table_count(), 3u);

  // In turn: an item before any table, an item with no data file from itself or its table, an
  // unknown form, strided records of 1 and 2 bytes, and an unknown directive.
  const char* bad[] = {"item 1 u8:1\n", "table 0x1\nitem 1 u8:1\n", "table 0x1 form=odd data=x\n",
                       "table 0x1 form=strided data=x\nitem 1 u8:1\nitem 2 u16:1\n", "what 1\n"};
  for (const char* b : bad) {
    wadw::ArchiveWriter w2;
    adbw::Content c2(&w2);
    EXPECT_FALSE(adbw::add_description(&w2, &c2, b)) << b;
  }
  std::filesystem::remove_all(dir);
}

// Two descriptions in one archive: each reads its files from its own
// folder, and a table of a type the first one has joins it, its items'
// records still where they were written.
TEST(DatabaseWriter, TheToolJoinsDescriptionsAndTheirTablesOfOneType) {
  char pattern[] = "/tmp/zv-adb-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  std::filesystem::create_directories(dir + "/one");
  std::filesystem::create_directories(dir + "/two");
  std::ofstream(dir + "/two/x.bin") << "xyz";
  const std::string first = "table 0xDD5D961C data=level/root.bin\nitem 0x10 zero:224\n"
                            "table 0x3B2658AD form=strided data=level/refs.bin\nitem 1 u64:5\nitem 2 u64:6\n";
  const std::string second = "entry music stream\ndata content/s.bin entry=music\n"
                             "table 0x3B2658AD form=per-item align=16\n"
                             "item 3 data=content/s.bin file:x.bin\nitem 4 data=content/s.bin u64:8\n";
  std::ofstream(dir + "/one/a.desc") << first;
  std::ofstream(dir + "/two/b.desc") << second;
  const std::string a = dir + "/one/a.desc", b = dir + "/two/b.desc", out = dir + "/out.wad";
  const char* argv[] = {"zv-adb", "--desc", a.c_str(), "--desc", b.c_str(), "-o", out.c_str()};
  ASSERT_EQ(adbw::tool_main(7, const_cast<char**>(argv)), 0);
  ASSERT_TRUE(std::filesystem::exists(out));

  wadw::ArchiveWriter w;
  adbw::Content c(&w);
  ASSERT_TRUE(adbw::add_description(&w, &c, first, nullptr, dir + "/one"));
  // The order matters: the second description's table joins the one already there, so its keys 3
  // and 4 follow 1 and 2 and the table stays at index 1.
  ASSERT_TRUE(adbw::add_description(&w, &c, second, nullptr, dir + "/two"));
  ASSERT_EQ(c.database().table_count(), 2u);
  const adbw::Table& refs = c.database().tables()[1];
  EXPECT_EQ(refs.keys, (std::vector<uint64_t>{1, 2, 3, 4}));
  ASSERT_EQ(refs.columns.size(), 1u);
  const adbw::Column& col = refs.columns[0];
  // The joined items lie in two files, refs.bin and s.bin, which a form with a single import
  // cannot express.
  ASSERT_EQ(col.form, adbw::Column::Form::PerItem);
  ASSERT_EQ(col.offsets.size(), 4u);
  ASSERT_EQ(col.imports.size(), 4u);
  // The strided records one after the other in the first file, the per-item
  // ones at their alignment in the second.
  EXPECT_EQ(col.offsets[1] - col.offsets[0], 8u);
  EXPECT_EQ(col.imports[0], col.imports[1]);
  EXPECT_NE(col.imports[2], col.imports[0]);
  EXPECT_EQ(col.imports[3], col.imports[2]);
  EXPECT_EQ(col.offsets[2], 0u);
  // The record from x.bin is 3 bytes long, so the next one would start at 3; align=16 moves it up
  // to 16.
  EXPECT_EQ(col.offsets[3], 16u);
  ASSERT_TRUE(c.finish()) << c.error();

  // A key the first table has already, or a table with ranges, cannot join.
  for (const char* clash : {"table 0x3B2658AD form=strided data=level/more.bin\nitem 2 u64:7\n",
                            "table 0x3B2658AD form=strided data=level/more.bin\nitem 9 u64:7\nranges 1\n"}) {
    wadw::ArchiveWriter w2;
    adbw::Content c2(&w2);
    ASSERT_TRUE(adbw::add_description(&w2, &c2, first));
    // Reading the clashing text succeeds; the refusal comes only from finish. Key 9 is new in the
    // second case, so there it is the ranges line that prevents the join.
    ASSERT_TRUE(adbw::add_description(&w2, &c2, clash));
    EXPECT_FALSE(c2.finish()) << clash;
  }
  std::filesystem::remove_all(dir);
}

// A joining table's records bound for resident data go after the earlier
// table's in its file, so that the joined column keeps a form of one
// import; records in streamed entries keep their own file (per item).
TEST(DatabaseWriter, JoinedTablesKeepAColumnOfOneImportInResidentData) {
  using Form = adbw::Column::Form;
  struct Case {
    const char* name;
    std::string first, second;
    std::vector<Form> forms;  // per column after the join
  } cases[] = {
      {"strided after strided", "table 0x3B2658AD form=strided data=a.bin\nitem 1 u64:5\nitem 2 u64:6\n",
       "table 0x3B2658AD form=strided data=b.bin\nitem 3 u64:7\n", {Form::Strided}},
      {"listed after listed", "table 0x3B2658AD data=a.bin\nitem 1 u64:5\n",
       "table 0x3B2658AD data=b.bin\nitem 3 u32:7\n", {Form::OneImport}},
      {"listed after strided", "table 0x3B2658AD form=strided data=a.bin\nitem 1 u64:5\n",
       "table 0x3B2658AD data=b.bin\nitem 3 u32:7\n", {Form::OneImport}},
      {"resident after streamed", "entry s pieces\ndata a.bin entry=s\ntable 0x3B2658AD data=a.bin\nitem 1 u64:5\n",
       "table 0x3B2658AD data=b.bin\nitem 3 u64:7\n", {Form::PerItem}},
      {"streamed after resident", "table 0x3B2658AD data=a.bin\nitem 1 u64:5\n",
       "entry s stream\ndata b.bin entry=s\ntable 0x3B2658AD data=b.bin\nitem 3 u64:7\n", {Form::PerItem}},
      {"images: crunch and resident",
       "entry c pieces crunch=1\ndata c.bin entry=c\n"
       "table 0x796B19CB data=c.bin align=4 second=sizes.bin second-form=strided\nitem 1 u32:1\nsecond u32:8\n",
       "table 0x796B19CB data=d.bin align=4 second=d_sizes.bin second-form=strided\nitem 2 u32:2\nsecond u32:64\n"
       "item 3 u32:3\nsecond u32:64\n",
       {Form::PerItem, Form::Strided}},
  };
  // A strided form survives only while all sizes agree: 8, 8 and 8 bytes do, but 8 then 4 falls
  // back to listed offsets. In the images case the columns are judged separately: the first has
  // records in a crunch entry and goes per item, while the 4-byte sizes stay strided.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    wadw::ArchiveWriter w;
    adbw::Content c(&w);
    ASSERT_TRUE(adbw::add_description(&w, &c, k.first));
    ASSERT_TRUE(adbw::add_description(&w, &c, k.second));
    ASSERT_EQ(c.database().table_count(), 1u);
    const adbw::Table& t = c.database().tables()[0];
    ASSERT_EQ(t.columns.size(), k.forms.size());
    for (size_t col = 0; col < k.forms.size(); ++col) {
      EXPECT_EQ(t.columns[col].form, k.forms[col]) << "column " << col;
      if (k.forms[col] == Form::OneImport) {
        // The join has to keep a single closing offset after the last record: two joined items of
        // 8 and 4 bytes need three offsets, not the four of two separate lists.
        ASSERT_EQ(t.columns[col].offsets.size(), t.keys.size() + 1);
      }
    }
    ASSERT_TRUE(c.finish()) << c.error();
  }
}

}  // namespace
