// Record relocations, one table of reloc_cases over every relocating type: each
// listed word becomes the record's address plus its stored offset, a zero
// word marked "if non-zero" stays 0, type 16 with its flag clear leaves
// S+28 and its entries alone but still points S+20 at the record, and an
// item whose skip-mask bit is set is left as it was; a model whose part or
// group table runs past its import is refused. Load-time relocation
// (and the acquisition that reads its addresses) is switched off for these
// levels so each routine runs under the test.
#include "tests/engine/assets/datatypes_fixture.h"
#include "tools/database/adb_records.h"

namespace {

using dttest::Bytes;
using dttest::Level;
using dttest::Rec;

struct RelocCase {
  const char* name;
  u16 type;
  bool second;                // relocate-second-column (column 1's records)
  Bytes record;
  std::vector<u32> absolute;  // words that become addresses
  std::vector<u32> kept;      // words left alone (0 or not addresses)
  i64 own_address_at = -1;    // a word that becomes the record's own address
};

// A type-16 record: +4, +8, +12 offsets, S at 32 with its words, two
// entries after it.
Bytes layers16(bool flag) {
  Rec r(32 + 32 + 16);
  r.u32(4, 64).u32(8, 68).u32(12, 72).u32(16, 32);
  r.u32(32 + 8, 4).u32(32 + 24, 8).u16(32 + 14, 2).u8(32 + 18, flag ? 1 : 0).u32(32 + 28, 64);
  r.u32(64, 12).u32(72, 16);
  return r;
}

std::vector<RelocCase> reloc_cases() {
  std::vector<RelocCase> c;
  adbw::GeometryDesc gd;
  gd.streams = {{1, 16}};
  gd.second_streams = {{2, 16}};
  const adbw::TypedRecord g2 = adbw::geometry(gd);
  gd.second_streams.clear();
  const adbw::TypedRecord g1 = adbw::geometry(gd);
  c.push_back({"14, column 1, both key arrays", 14, true, g2.second, {24, 28}, {}});
  c.push_back({"14, column 1, one key array", 14, true, g1.second, {24}, {28}});
  c.push_back({"14, the stream lists", 14, false, g2.main, {12, 16}, {20, 24}});
  adbw::ModelDesc md;
  md.materials = {1};
  md.geometries = {2};
  md.meshes = {{0, 0, 0, 0}};
  const adbw::TypedRecord m0 = adbw::model(md);
  md.clips = {3};
  const adbw::TypedRecord m1 = adbw::model(md);
  c.push_back({"15 with a clip table", 15, false, m1.main, {16, 20, 24, 28, 40}, {32, 36}});
  c.push_back({"15 without", 15, false, m0.main, {16, 20, 24, 28}, {40}});
  c.push_back({"16", 16, false, layers16(true), {4, 8, 12, 16, 40, 56, 60, 64, 72}, {}, 52});
  c.push_back({"16 with its flag clear", 16, false, layers16(false), {4, 8, 12, 16, 40, 56}, {60, 64, 72}, 52});
  c.push_back({"18", 18, false, Rec(48).u32(8, 4).u32(24, 8).u8(18, 1).u16(14, 2).u32(28, 32).u32(32, 12).u32(40, 16),
               {8, 24, 28, 32, 40}, {}});
  c.push_back({"18 with its flag clear", 18, false, Rec(48).u32(8, 4).u32(24, 8).u16(14, 2).u32(28, 32).u32(32, 12),
               {8, 24}, {28, 32}});
  c.push_back({"19", 19, false, Rec(8 + 28 * 3).u8(0, 3).u32(20, 4).u32(20 + 56, 8), {20, 76}, {48}});
  c.push_back({"22, layout 0", 22, false, Rec(64).u32(24, 48).u32(28, 2).u32(32, 56).u32(36, 60).u32(40, 62),
               {24, 32, 36, 40}, {44}});
  {
    // Layout 1: r x c + 1 = 3 block offsets at 112, blocks of 8 bytes after.
    Rec r(112 + 12 + 24);
    r.u8(16, 1).u32(24, 0).u32(28, 0).u16(92, 1).u16(94, 2).u32(88, 112).u32(104, 4);
    r.u32(112, 124).u32(116, 132).u32(120, 140);
    c.push_back({"22, layout 1", 22, false, r, {24, 88, 104, 112, 116, 120}, {32}});
  }
  c.push_back({"22, another layout", 22, false, Rec(112).u8(16, 7).u32(24, 4).u32(32, 9).u32(88, 9), {24}, {32, 88}});
  {
    Rec r(12 + 32 + 4);
    r.u32(0, 12).u16(4, 1).u32(8, 44);
    c.push_back({"23", 23, false, r, {0, 8}, {}});
  }
  {
    // Two pages of two 20-byte entries each from +48.
    const u32 page = 48 + 40;
    Rec r(16 + 2 * page);
    r.u16(0, 2).u8(2, 2).u32(8, 16).u32(12, 16 + page);
    r.u32(16 + 48, 4).u32(16 + 48 + 20, 0).u32(16 + page + 48, 8).u32(16 + page + 68, 12);
    c.push_back({"25", 25, false, r, {8, 12, 64, 16 + page + 48, 16 + page + 68}, {84}});
  }
  c.push_back({"96", 96, false, Rec(88 + 16).u32(80, 88).u8(84, 2), {80}, {}});
  c.push_back({"115", 115, false, Rec(16 + 8).u32(8, 16).u8(12, 1), {8}, {}});
  {
    Rec r(56 + 8);
    for (u32 j = 0; j < 5; ++j) r.u32(20 + 4 * j, 56);
    r.u32(48, 56).u8(52, 1);
    c.push_back({"163", 163, false, r, {20, 24, 28, 32, 36, 48}, {}});
  }
  return c;
}

u32 word(const u8* p, u32 at) { return core_load<u32>(p + at); }

using Relocations = dttest::DataTypes;

TEST_F(Relocations, EachTypeMakesItsWordsAbsoluteAndLeavesAMaskedItemAlone) {
  for (const RelocCase& rc : reloc_cases()) {
    SCOPED_TRACE(rc.name);
    u8* const before = mem_up_mark(&g_arena);
    dtype_registry_build();
    DataTypeEntry* e = dtype_entry(rc.type);
    const DtypeRelocateFirst first = e->relocate_first;
    const DtypeRelocateSecond second = e->relocate_second;
    ASSERT_TRUE(rc.second ? second != nullptr : first != nullptr);
    e->relocate_first = nullptr;
    e->relocate_second = nullptr;
    e->acquire = nullptr;  // it reads the addresses the relocation makes

    Level level;
    // Two copies of the record; the second column (or the first) holds a
    // plain 32-byte record of zeros where the case does not use it.
    const adbw::TypedRecord item{rc.second ? Bytes(128, 0) : rc.record, rc.second ? rc.record : Bytes(32, 0)};
    level.table2(rc.type, {1, 2}, {item, item});
    ASSERT_TRUE(load(level));
    TypeTable* table = dttest::table_at(0);
    TypeColumn* column = &table->columns.get(table->column_count)[rc.second ? 1 : 0];
    const RecordRef r0 = dttest::record_of(0, 0, rc.second ? 1 : 0);
    const RecordRef r1 = dttest::record_of(0, 1, rc.second ? 1 : 0);
    ASSERT_NE(r0.data, nullptr);
    const Bytes was0(r0.data, r0.data + rc.record.size());
    const Bytes was1(r1.data, r1.data + rc.record.size());

    if (rc.second) {
      second(e, column, 0, 1);  // the range leaves item 1 out
    } else {
      const u32 skip = 0b10;
      first(e, column, 0, 2, &skip);
    }
    EXPECT_FALSE(dtype_refused(table, 0));
    Bytes expect = was0;
    for (u32 at : rc.absolute) {
      const u32 v = word(was0.data(), at) + r0.offset();
      std::memcpy(expect.data() + at, &v, 4);
    }
    if (rc.own_address_at >= 0) {
      const u32 v = r0.offset();
      std::memcpy(expect.data() + rc.own_address_at, &v, 4);
    }
    for (u32 at : rc.kept) EXPECT_EQ(word(r0.data, at), word(was0.data(), at)) << "word " << at;
    EXPECT_EQ(Bytes(r0.data, r0.data + rc.record.size()), expect);
    EXPECT_EQ(Bytes(r1.data, r1.data + rc.record.size()), was1) << "the skipped item";
    adb_reset();
    mem_up_restore(&g_arena, before);
  }
}

// A word that would point outside the record's import refuses the whole
// record: none of its words change, it is counted, and its neighbour is
// relocated as usual.
TEST_F(Relocations, ARecordWithOneBadWordStaysAsItWasAndIsCounted) {
  Level level;
  const Bytes good = Rec(88 + 16).u32(80, 88).u8(84, 2);
  const Bytes bad = Rec(88 + 16).u32(80, 88).u8(84, 200);  // 200 keys run past the import
  level.table(96, {1, 2}, {bad, good});
  testing::internal::CaptureStderr();
  ASSERT_TRUE(load(level));
  const std::string err = testing::internal::GetCapturedStderr();
  TypeTable* table = dttest::table_at(0);
  EXPECT_TRUE(dtype_refused(table, 0));
  EXPECT_FALSE(dtype_refused(table, 1));
  EXPECT_EQ(g_dtype_tally[96].refused, 1u);
  // Named by its key and type on a line of its own.
  EXPECT_NE(err.find("zorvane: link: refused item 0000000000000001 (type 96, item 0): its record does not hold together\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("refused item 0000000000000002"), std::string::npos) << err;
  const RecordRef r0 = dttest::record_of(0, 0);
  const RecordRef r1 = dttest::record_of(0, 1);
  EXPECT_EQ(Bytes(r0.data, r0.data + bad.size()), bad);
  EXPECT_EQ(r1.get<u32>(80), r1.offset() + 88);
  // A refused record lists no keys.
  const u16 items[2] = {0, 1};
  EXPECT_EQ(dtype_entry(96)->reference_count(table, items, 1), 0u);
}

// A model's part bounds and the groups after them are read whole by the
// draw: counts that run either table past the record's import refuse the
// record.
TEST_F(Relocations, AModelWhosePartOrGroupTableLeavesItsImportIsRefused) {
  struct Case {
    const char* name;
    u16 parts;
    u16 groups;
    bool refused;
  } reloc_cases[] = {
      {"as written", 1, 1, false},
      {"parts past the import", 60000, 1, true},
      {"groups past the import", 1, 60000, true},
  };
  adbw::ModelDesc md;
  md.materials = {1};
  md.geometries = {2};
  md.meshes = {{0, 0, 0, 0}};
  const adbw::TypedRecord model = adbw::model(md);
  for (const Case& c : reloc_cases) {
    SCOPED_TRACE(c.name);
    u8* const before = mem_up_mark(&g_arena);
    Level level;
    level.table2(15, {1}, {dttest::two(Rec(model.main).u16(12, c.parts).u16(14, c.groups), model.second)}, false,
                 false, 16);
    ASSERT_TRUE(load(level));
    EXPECT_EQ(dtype_refused(dttest::table_at(0), 0), c.refused);
    adb_reset();
    mem_up_restore(&g_arena, before);
  }
}

// Two words of one record at the same place would be relocated twice:
// refused whole.
TEST_F(Relocations, WordsThatShareBytesAreRefused) {
  Level level;
  // Type 18: the entry list at +28 starts at +24, so its first entry's
  // word is the +24 word itself.
  level.table(18, {1}, {Rec(48).u32(8, 4).u32(24, 0).u8(18, 1).u16(14, 1).u32(28, 24)});
  ASSERT_TRUE(load(level));
  EXPECT_TRUE(dtype_refused(dttest::table_at(0), 0));
}

}  // namespace
