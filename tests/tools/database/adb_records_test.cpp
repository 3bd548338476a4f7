// The database writer's typed records, laid out as the engine's data-type
// callbacks read them, and the description format's second records, marks
// and self-relative references, which the engine's relocation makes
// absolute.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/assets/adb.h"
#include "engine/assets/dtype.h"
#include "engine/assets/dtype_records.h"
#include "engine/assets/level.h"
#include "engine/core/arena.h"
#include "engine/core/name_hash.h"
#include "tests/engine/assets/mount_image.h"
#include "tools/database/adb_records.h"
#include "tools/database/adb_writer.h"

namespace {

using adbw::Bytes;

// Records are built from descriptors or from description words, then read back at fixed byte
// offsets, so a moved field shows up as a wrong value. A typed record has two halves: main holds
// the data and its inner offsets, second holds mostly the keys of other items. Offsets inside
// either half count from that half's start until the engine loads it; the last test builds an
// archive, mounts it and checks that loading has turned them into absolute ones.
template <class T>
T get(const Bytes& b, size_t at) {
  T v{};
  // Copied rather than cast because fields may lie at unaligned places, such as a u32 at byte 1.
  // Nothing checks the range, so the offset and the type's size must fit in the record.
  std::memcpy(&v, b.data() + at, sizeof(T));
  return v;
}

Bytes image(ddsw::Format f, u32 w, u32 h, u32 levels = 1) {
  ddsw::Description d;
  d.format = f;
  d.width = w;
  d.height = h;
  d.levels = levels;
  Bytes out;
  std::string error;
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
  // Bytes cannot do.
  EXPECT_TRUE(adbw::dds_image(d, 3, &out, &error)) << error;
  return out;
}

TEST(TypedRecords, TexturesCarryTheirImagesSizeAndSamplerRecord) {
  struct Row {
    ddsw::Format format;
    u32 w, h, levels;
    u32 code;
  };
  // The last column is the Direct3D 9 format number; for DXT1 that is its four characters, the
  // first in the lowest byte.
  const Row rows[] = {{ddsw::Format::A8R8G8B8, 64, 32, 1, 21},
                      {ddsw::Format::X8R8G8B8, 8, 8, 4, 22},
                      {ddsw::Format::L8, 4, 2, 1, 50},
                      {ddsw::Format::DXT1, 16, 16, 2, 0x31545844u}};
  for (const Row& r : rows) {
    const Bytes dds = image(r.format, r.w, r.h, r.levels);
    const adbw::TypedRecord t = adbw::texture_image(dds);
    EXPECT_EQ(t.main, dds);
    EXPECT_EQ(get<u32>(t.second, 0), dds.size() - 128);
    const Bytes e = adbw::texture_entry(dds);
    // Eight bytes of entry, then the sixteen-byte sampler record, so a field at 14 here is at 6 in
    // a sampler record that stands alone.
    ASSERT_EQ(e.size(), 24u);
    EXPECT_EQ(get<u16>(e, 0), 0xFFFFu);
    EXPECT_EQ(get<u16>(e, 2), 0xFFFFu);
    EXPECT_EQ(get<u32>(e, 4), 0u);
    // Default word, address W cleared, type 1, the level count.
    EXPECT_EQ(get<u32>(e, 8), (0x00080A49u & ~(7u << 6)) | 1u << 25 | r.levels << 27);
    EXPECT_EQ(get<u16>(e, 12), 0);
    EXPECT_EQ(get<u16>(e, 14), r.w);
    EXPECT_EQ(get<u16>(e, 16), r.h);
    EXPECT_EQ(get<u16>(e, 18), 1);
    EXPECT_EQ(get<u32>(e, 20), r.code);
  }
  EXPECT_EQ(adbw::sampler_record(Bytes(200, 7)), Bytes(16, 0)) << "no DDS image";
}

TEST(TypedRecords, GeometryListsItsStreamsAndTheirKeys) {
  adbw::GeometryDesc d;
  d.flags = 4;
  d.declarations = {0x11, 0};
  d.index_key = 0x13;
  d.index_bytes = 6;
  d.streams = {{0x21, 48}, {0x22, 16}};
  d.bounds = {1, 2, 3, 4};
  const adbw::TypedRecord one = adbw::geometry(d);
  EXPECT_EQ(one.main[2], 4);
  EXPECT_EQ(get<u32>(one.main, 12), 128u);
  // With no second streams, both offsets point at the same list, right behind the 128-byte header.
  EXPECT_EQ(get<u32>(one.main, 16), 128u) << "one list serves both";
  EXPECT_EQ(get<u32>(one.main, 28), 6u);
  EXPECT_EQ(get<float>(one.main, 124), 4.0f);
  EXPECT_EQ(one.main[128], 2);
  // A list is a count byte padded to four bytes, then sixteen bytes a stream with the size at 8:
  // the first stream starts at 132 and the second at 148.
  EXPECT_EQ(get<u32>(one.main, 128 + 4 + 8), 48u);
  EXPECT_EQ(get<u32>(one.main, 128 + 20 + 8), 16u);
  EXPECT_EQ(one.main.size(), 128u + 4 + 32);
  EXPECT_EQ(get<u64>(one.second, 0), 0x11u);
  EXPECT_EQ(get<u64>(one.second, 16), 0x13u);
  // Offset of the stream keys within the second half; the word after it stays 0 while there are no
  // second streams.
  EXPECT_EQ(get<u32>(one.second, 24), 32u);
  EXPECT_EQ(get<u32>(one.second, 28), 0u);
  EXPECT_EQ(get<u64>(one.second, 32), 0x21u);
  EXPECT_EQ(get<u64>(one.second, 40), 0x22u);

  // A second list goes behind the first one's 4 + 32 bytes, at 128 + 36 = 164, and its keys behind
  // the two already at 32, at 48.
  d.second_streams = {{0x23, 8}};
  const adbw::TypedRecord two = adbw::geometry(d);
  const u32 second = get<u32>(two.main, 16);
  EXPECT_EQ(second, 128u + 36);
  EXPECT_EQ(two.main[second], 1);
  EXPECT_EQ(get<u32>(two.second, 28), 48u);
  EXPECT_EQ(get<u64>(two.second, 48), 0x23u);
}

TEST(TypedRecords, ModelsMaterialsSoundsAndCues) {
  adbw::ModelDesc d;
  d.high = 0x77;
  d.skeleton_name = 0x55;
  d.layers = 0x16;
  d.materials = {0x10};
  d.geometries = {0x14, 0x15};
  d.clips = {0x17};
  d.nodes = {1, 2, 3};
  d.meshes = {{1, 0, 1, -1}};
  d.sphere = {0, 0, 0, 9};
  const adbw::TypedRecord m = adbw::model(d);
  EXPECT_EQ(m.main[1], 1);
  EXPECT_EQ(get<u16>(m.main, 2), 1);
  EXPECT_EQ(get<u16>(m.main, 4), 2);
  EXPECT_EQ(get<u16>(m.main, 6), 1);
  EXPECT_EQ(get<float>(m.main, 60), 9.0f);
  const u32 meshes = get<u32>(m.main, 20);
  EXPECT_EQ(get<u16>(m.main, meshes + 4), 1);
  EXPECT_EQ(get<i16>(m.main, meshes + 6), -1);
  // The lower bounds leave room for padding between these lists, while the last two sit close
  // together and end the record.
  EXPECT_GE(get<u32>(m.main, 24), meshes + 12);
  EXPECT_GE(get<u32>(m.main, 28), get<u32>(m.main, 24) + 8);
  EXPECT_EQ(get<u32>(m.main, 40), get<u32>(m.main, 28) + 4);
  EXPECT_EQ(m.main.size(), get<u32>(m.main, 40) + 4);
  EXPECT_EQ(get<u16>(m.second, 6), 3);
  EXPECT_EQ(get<u32>(m.second, 8), 0x77u);
  EXPECT_EQ(get<u32>(m.second, 12), 0x55u);
  EXPECT_EQ(get<u64>(m.second, 16), 0x16u);
  // Material, geometry and clip keys run on without gaps from byte 24, in that order. Four of them
  // end at 56, where the three node words begin.
  const u64 keys[4] = {0x10, 0x14, 0x15, 0x17};
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(get<u64>(m.second, 24 + 8 * i), keys[i]);
  EXPECT_EQ(get<u32>(m.second, 56 + 8), 3u);
  EXPECT_EQ(m.second.size(), 56u + 12);

  const adbw::TypedRecord mat = adbw::material({0x99, 20, 7, 0xABCD});
  EXPECT_EQ(get<u16>(mat.main, 10), 20);
  EXPECT_EQ(mat.main[12], 7);
  EXPECT_EQ(get<u32>(mat.main, 16), 0xABCDu);
  EXPECT_EQ(get<u64>(mat.second, 0), 0x99u);

  adbw::SoundDesc s;
  s.streamed = true;
  s.samples = 0x27;
  s.rate = 8000;
  s.channels = 2;
  s.bits = 16;
  s.sample_count = 10;
  s.data_size = 40;
  const adbw::TypedRecord snd = adbw::sound(s);
  ASSERT_EQ(snd.main.size(), 32u);
  EXPECT_EQ(snd.main[0], 1);
  EXPECT_EQ(get<u32>(snd.main, 8), 40u);
  EXPECT_EQ(get<u32>(snd.main, 12), 10u);
  EXPECT_EQ(get<u16>(snd.main, 16), 1) << "PCM";
  // The bytes from 16 on are laid out as a standard wave format header: 8000 frames a second of 2
  // channels x 2 bytes make 32000 bytes a second, and a frame is 4 bytes, so the 10 samples fill
  // the 40 bytes of data.
  EXPECT_EQ(get<u32>(snd.main, 24), 32000u);
  EXPECT_EQ(get<u16>(snd.main, 28), 4);
  EXPECT_EQ(get<u64>(snd.second, 0), 0x27u);

  // A group header of two variations, each with an alternate sound and a
  // volume word.
  std::vector<adbw::CueEntry> e(3);
  e[0].variation = false;
  e[0].count = 2;
  e[0].mode = 2;
  e[1].sound = 0;
  e[1].alternate = 1;
  e[1].words = {0.5f};
  e[2].sound = 1;
  const adbw::TypedRecord cue = adbw::cue_definition(1, e, {0x28, 0x29});
  // Four bytes of header, then the entries: the group header takes 4, the first variation 12 with
  // its alternate at 12 and its word at 16, and the second, without words, 8.
  EXPECT_EQ(cue.main.size(), 4u + 4 + 12 + 8);
  EXPECT_EQ(cue.main[1], 3);
  EXPECT_EQ(cue.main[4], 0);
  EXPECT_EQ(cue.main[6], 2);
  EXPECT_EQ(cue.main[7], 2);
  EXPECT_EQ(cue.main[8], 1 | 2);
  EXPECT_EQ(get<u32>(cue.main, 12), 1u);
  EXPECT_EQ(get<float>(cue.main, 16), 0.5f);
  EXPECT_EQ(cue.second[0], 2);
  EXPECT_EQ(get<u64>(cue.second, 16), 0x29u);
}

TEST(TypedRecords, BytesWordsMarkReferenceAlignAndDescribeImages) {
  Bytes b;
  std::string error;
  // The u8 is at 0 and the first reference at 1 to 4; align pads to 8, where mid is set. The i16,
  // the f32 and the second reference then take 8, 10 and 14, so end is 18. A reference may come
  // before its mark.
  ASSERT_TRUE(adbw::parse_bytes({"u8:1", "ref:end", "align:8", "mark:mid", "i16:-2", "f32:1.5", "ref:mid", "mark:end"},
                                &b, &error))
      << error;
  EXPECT_EQ(b.size(), 8u + 2 + 4 + 4);
  EXPECT_EQ(get<u32>(b, 1), 18u) << "the mark's place from the record's start";
  EXPECT_EQ(get<i16>(b, 8), -2);
  EXPECT_EQ(get<float>(b, 10), 1.5f);
  EXPECT_EQ(get<u32>(b, 14), 8u);
  // Marks count from the record's own start, whatever came before.
  Bytes prefixed(5, 9);
  ASSERT_TRUE(adbw::parse_bytes({"ref:x", "mark:x"}, &prefixed, &error));
  EXPECT_EQ(get<u32>(prefixed, 5), 4u);

  Bytes dds;
  ASSERT_TRUE(adbw::parse_bytes({"dds:A8R8G8B8:4x2", "dds-size:A8R8G8B8:4x2", "sampler:A8R8G8B8:4x2"}, &dds, &error));
  const Bytes want = image(ddsw::Format::A8R8G8B8, 4, 2);
  ASSERT_EQ(dds.size(), want.size() + 4 + 16);
  EXPECT_EQ(get<u32>(dds, want.size()), 32u);
  EXPECT_EQ(get<u16>(dds, want.size() + 4 + 6), 4);
  // Refused in turn: a reference with no mark, text for a number, a value above the i16 limit of
  // 32767, a zero alignment, an unknown format and a zero width.
  for (const char* bad : {"ref:nowhere", "f32:x", "i16:40000", "align:0", "dds:Q9:4x4", "dds:DXT1:0x4"}) {
    Bytes out;
    EXPECT_FALSE(adbw::parse_bytes({bad}, &out, &error)) << bad;
  }
  Bytes twice;
  EXPECT_FALSE(adbw::parse_bytes({"mark:a", "mark:a"}, &twice, &error));
}

// The environments' generated images: a grading look is the colour cube's
// 16 x 16 x 16 volume of 32-bit texels (16 KB after the 128-byte header),
// the sun ramp a 256 x 1 row; their size and sampler words agree with the
// image, and a look past the tenth or a ramp other than 0 is refused.
TEST(TypedRecords, GradingLooksAndTheSunRampAreGeneratedImages) {
  std::string error;
  Bytes look;
  ASSERT_TRUE(adbw::parse_bytes({"grading:3", "grading-size:3", "grading-sampler:3"}, &look, &error)) << error;
  ASSERT_EQ(look.size(), 128u + 16384u + 4u + 16u);
  EXPECT_EQ(get<u32>(look, 88), 32u);                 // bits a texel
  EXPECT_NE(get<u32>(look, 112) & 0x200000u, 0u);     // a volume
  EXPECT_EQ(get<u32>(look, 24), 16u);                 // depth
  EXPECT_EQ(get<u32>(look, 128 + 16384), 16384u);     // the size word
  EXPECT_EQ(get<u16>(look, 128 + 16384 + 4 + 10), 16);  // the sampler's depth
  // Black stays dark and white bright; the free byte is 0.
  EXPECT_LT(look[128 + 2], 64);
  // The last of the 16 x 16 x 16 = 4096 texels is the cube's white corner, as the first is its
  // black one; byte 2 of a texel is red.
  const u32 white = 128 + 4 * 4095;
  EXPECT_GT(look[white + 2], 192);
  EXPECT_EQ(look[white + 3], 0);
  Bytes other;
  ASSERT_TRUE(adbw::parse_bytes({"grading:0"}, &other, &error)) << error;
  // The 128 header bytes are left out of the comparison, so two looks have to differ in their
  // texels.
  EXPECT_NE(Bytes(other.begin() + 128, other.end()), Bytes(look.begin() + 128, look.begin() + 128 + 16384));

  Bytes ramp;
  ASSERT_TRUE(adbw::parse_bytes({"sun-ramp:0", "sun-ramp-size:0"}, &ramp, &error)) << error;
  ASSERT_EQ(ramp.size(), 128u + 1024u + 4u);
  EXPECT_EQ(get<u32>(ramp, 16), 256u);
  EXPECT_EQ(get<u32>(ramp, 12), 1u);
  EXPECT_LT(ramp[128 + 1], ramp[128 + 1020 + 1]);  // green rises towards the zenith
  // The model palette: 128 x 4 texels (32 colours), its second block the
  // credits' dot colour in every row.
  Bytes colours;
  ASSERT_TRUE(adbw::parse_bytes({"palette:0", "palette-size:0"}, &colours, &error)) << error;
  ASSERT_EQ(colours.size(), 128u + 2048u + 4u);
  EXPECT_EQ(get<u32>(colours, 16), 128u);
  EXPECT_EQ(get<u32>(colours, 12), 4u);
  // Texel 5 of row 3 lies in the second block of four columns; taking the last row shows that the
  // colour reaches the block's full height.
  EXPECT_EQ(get<u32>(colours, 128 + 4 * (3 * 128 + 5)), 0xFFF0E8C0u);
  EXPECT_EQ(get<u32>(colours, 128 + 2048), 2048u);
  for (const char* bad : {"grading:10", "grading-size:11", "sun-ramp:1", "grading:x", "palette:1", "palette-sampler:2"}) {
    Bytes out;
    EXPECT_FALSE(adbw::parse_bytes({bad}, &out, &error)) << bad;
  }
}

// The named-part table follows the node words: tag, count, then per part
// the name's hash from the part seed and its three bytes; a description
// writes the same records with part words.
TEST(TypedRecords, ModelsCarryTheirNamedPartTableAfterTheNodeWords) {
  adbw::ModelDesc d;
  d.materials = {0x10};
  d.geometries = {0x14};
  d.nodes = {7};
  d.meshes = {{0, 0, 0, -1}};
  d.parts = {{"000", 1, 0, 0}, {"003", 2, 0x88, 1}};
  const adbw::TypedRecord m = adbw::model(d);
  // The table starts behind 24 fixed bytes, two keys (one material, one geometry) and one node
  // word, at 44. Tag and count take 8 bytes and each part 8 more: a hash, three bytes and a zero.
  const u32 table = 24 + 8 * 2 + 4;
  ASSERT_EQ(m.second.size(), table + 8u + 16);
  EXPECT_EQ(get<u32>(m.second, table), adbw::kModelPartsTag);
  EXPECT_EQ(get<u32>(m.second, table + 4), 2u);
  EXPECT_EQ(get<u32>(m.second, table + 8), core_name_hash("000", 3, 0xEF4DA844u));
  EXPECT_EQ(get<u32>(m.second, table + 16), core_name_hash("003", 3, 0xEF4DA844u));
  EXPECT_EQ(m.second[table + 20], 2);
  EXPECT_EQ(m.second[table + 21], 0x88);
  EXPECT_EQ(m.second[table + 22], 1);
  EXPECT_EQ(m.second[table + 23], 0);
  d.parts.clear();
  EXPECT_EQ(adbw::model(d).second.size(), size_t{table}) << "no parts, no table";

  Bytes b;
  std::string error;
  ASSERT_TRUE(adbw::parse_bytes({"part:003,2,0x88,1"}, &b, &error)) << error;
  EXPECT_EQ(b, Bytes(m.second.begin() + table + 16, m.second.end()));
  // A part word needs a name and exactly three numbers that fit in a byte: too few, too many, 256,
  // an empty name and text in place of a number are all refused.
  for (const char* bad : {"part:", "part:000,1,2", "part:000,1,2,3,4", "part:000,256,0,0", "part:,1,2,3", "part:0,x,0,0"}) {
    Bytes out;
    EXPECT_FALSE(adbw::parse_bytes({bad}, &out, &error)) << bad;
  }
}

// A geometry written in a description, loaded: its self-relative words are
// relocated inside the data of their import.
TEST(TypedRecords, ADescribedGeometryLoadsWithItsOffsetsMadeAbsolute) {
  // Written by hand to the layout that geometry() produces: the references at 12 and 16 lead to
  // the list at 128 (12 + 4 + 4 + 108), and in the second half the one at 24 leads to the key at
  // 32.
  const char* text =
      "table 0xB61C9675 data=g.bin align=16 second=k.bin\n"
      "item 0x14 zero:12 ref:list ref:list zero:108 mark:list u8:1 zero:3 zero:16\n"
      "second u64:0 u64:0 u64:0 ref:keys u32:0 mark:keys u64:0x12\n"
      "table 0x71267240 data=v.bin\n"
      "item 0x12 zero:16\n";
  wadw::ArchiveWriter w;
  adbw::Content c(&w);
  ASSERT_TRUE(adbw::add_description(&w, &c, text));
  ASSERT_TRUE(c.finish());
  Bytes file;
  ASSERT_TRUE(w.build(&file));
  u8* const mark = mem_up_mark(&g_arena);
  // The registry of data types is built before the load, and the archive mounted before it as
  // well, since adb_load works on both.
  dtype_registry_build();
  ASSERT_TRUE(zvtest::mount_image(file));
  ASSERT_TRUE(adb_load(nullptr));
  TypeTable* geometry = &g_level_database->tables.get(2)[0];
  RecordRef a;
  RecordRef b;
  ASSERT_TRUE(dtype_record(geometry, 0, 0, &a));
  ASSERT_TRUE(dtype_record(geometry, 1, 0, &b));
  EXPECT_EQ(a.offset() % 16, 0u);
  // Written as 128 from the record's start, the word now also contains the record's own offset.
  // The plain u32:0 at 28 of the second half was no reference and must stay 0.
  EXPECT_EQ(a.get<u32>(12), a.offset() + 128);
  EXPECT_EQ(a.get<u32>(16), a.offset() + 128);
  EXPECT_EQ(b.get<u32>(24), b.offset() + 32);
  EXPECT_EQ(b.get<u32>(28), 0u);
  EXPECT_FALSE(dtype_refused(geometry, 0));
  // The database and the archive globals are cleared before the arena goes back to its mark, so
  // that neither is left referring to memory given up.
  adb_reset();
  g_wad = WadArchive{};
  mem_up_restore(&g_arena, mark);

  // Refused in turn: a second record where the table names no second file, a missing one, two for
  // one item, an unknown second-form, strided records of unequal size, an alignment of 3, and a
  // second line before any table.
  const char* bad[] = {"table 0x1 data=x\nitem 1 u8:1\nsecond u8:1\n",
                       "table 0x1 data=x second=y\nitem 1 u8:1\n",
                       "table 0x1 data=x second=y\nitem 1 u8:1\nsecond u8:1\nsecond u8:2\n",
                       "table 0x1 data=x second=y second-form=odd\n",
                       "table 0x1 data=x second=y second-form=strided\nitem 1 u8:1\nsecond u8:1\nitem 2 u8:1\nsecond u16:1\n",
                       "table 0x1 data=x align=3\n",
                       "second u8:1\n"};
  for (const char* t : bad) {
    wadw::ArchiveWriter w2;
    adbw::Content c2(&w2);
    EXPECT_FALSE(adbw::add_description(&w2, &c2, t)) << t;
  }
}

}  // namespace
