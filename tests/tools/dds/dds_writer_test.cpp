// The DDS writer: the header it writes for each kind and format, where the
// levels lie, and the descriptions it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tools/dds/dds_writer.h"

namespace {

using ddsw::Bytes;
using ddsw::Description;
using ddsw::Format;
using ddsw::Kind;

// Copies four bytes out, so the offset needs no alignment. The value is read in the host's byte
// order, and at + 4 must lie within the buffer.
uint32_t get32(const Bytes& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

TEST(DdsWriter, HeadersNameKindFormatAndLevels) {
  struct Case {
    const char* name;
    Description d;
    uint32_t flags, pitch, depth, pixel_flags, fourcc, bits, caps, caps2;
  };
  // Pitch is one row's bytes for plain formats (8 texels of 4 bytes make 32) and one slice's bytes
  // for block formats: DXT1 at 5x9 takes 2x3 blocks of 8 bytes, 48, and ATI2 at 8x8 takes 2x2
  // blocks of 16, 64. The depth field stays 0 except for the volume, though every description
  // gives a depth of at least 1.
  const Case cases[] = {
      {"1x1 L8", {Kind::Flat, Format::L8, 1, 1, 1, 1}, 0x2100F, 1, 0, 0x20000, 0, 8, 0x1000, 0},
      {"A8R8G8B8 with levels", {Kind::Flat, Format::A8R8G8B8, 8, 2, 1, 4}, 0x2100F, 32, 0, 0x41, 0, 32, 0x401008, 0},
      {"X8R8G8B8 cube", {Kind::Cube, Format::X8R8G8B8, 4, 4, 1, 1}, 0x2100F, 16, 0, 0x40, 0, 32, 0x1008, 0xFE00},
      {"DXT1 of odd size", {Kind::Flat, Format::DXT1, 5, 9, 1, 1}, 0xA1007, 48, 0, 0x4, 0x31545844, 0, 0x1000, 0},
      {"ATI2 volume", {Kind::Volume, Format::ATI2, 8, 8, 4, 2}, 0x8A1007, 64, 4, 0x4, 0x32495441, 0, 0x401008,
       0x200000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes h;
    std::string error;
    ASSERT_TRUE(ddsw::header(c.d, &h, &error)) << error;
    // Stops the case here on a wrong size, since the reads below index up to byte 115 unchecked.
    ASSERT_EQ(h.size(), 128u);
    EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "DDS ");
    EXPECT_EQ(get32(h, 4), 124u);
    EXPECT_EQ(get32(h, 8), c.flags);
    EXPECT_EQ(get32(h, 12), c.d.height);
    EXPECT_EQ(get32(h, 16), c.d.width);
    EXPECT_EQ(get32(h, 20), c.pitch);
    EXPECT_EQ(get32(h, 24), c.depth);
    EXPECT_EQ(get32(h, 28), c.d.levels);
    EXPECT_EQ(get32(h, 76), 32u);
    EXPECT_EQ(get32(h, 80), c.pixel_flags);
    EXPECT_EQ(get32(h, 84), c.fourcc);
    EXPECT_EQ(get32(h, 88), c.bits);
    EXPECT_EQ(get32(h, 108), c.caps);
    EXPECT_EQ(get32(h, 112), c.caps2);
  }
}

TEST(DdsWriter, LevelsArePackedFacesFirst) {
  // A 6x6 DXT5 cube with 3 levels: 2x2, 1x1 and 1x1 blocks of 16 bytes.
  const Description cube{Kind::Cube, Format::DXT5, 6, 6, 1, 3};
  EXPECT_EQ(ddsw::level_bytes(cube, 0), 64u);
  EXPECT_EQ(ddsw::level_bytes(cube, 1), 16u);
  EXPECT_EQ(ddsw::level_bytes(cube, 2), 16u);
  EXPECT_EQ(ddsw::data_bytes(cube), 6u * 96);
  // Face 2, level 1: the 128-byte header, two whole faces of 64 + 16 + 16 = 96 bytes, then face
  // 2's own level 0 of 64.
  EXPECT_EQ(ddsw::level_offset(cube, 2, 1), 128u + 2 * 96 + 64);
  // An 8x4x4 L8 volume: each level holds all its slices.
  const Description volume{Kind::Volume, Format::L8, 8, 4, 4, 4};
  EXPECT_EQ(ddsw::level_bytes(volume, 0), 128u);
  // Every side halves and stops at 1: 8x4x4, 4x2x2, 2x1x1, 1x1x1, which makes 128 + 16 + 2 + 1 =
  // 147 bytes.
  EXPECT_EQ(ddsw::level_bytes(volume, 1), 16u);
  EXPECT_EQ(ddsw::level_bytes(volume, 2), 2u);
  EXPECT_EQ(ddsw::level_bytes(volume, 3), 1u);
  Bytes file;
  std::string error;
  ASSERT_TRUE(ddsw::write(volume, ddsw::pattern(volume, 3), &file, &error)) << error;
  EXPECT_EQ(file.size(), 128u + 147);
  EXPECT_NE(ddsw::pattern(volume, 3), ddsw::pattern(volume, 4));
}

TEST(DdsWriter, ImpossibleDescriptionsAndWrongDataAreRefused) {
  // In order: no width, a width over 16384, a flat texture with depth, a cube that is not square,
  // 4 levels where 4x4 has only 3 (4, 2, 1), no levels, and 16 levels where a side of 16384 has
  // 15.
  const Description bad[] = {
      {Kind::Flat, Format::L8, 0, 4, 1, 1},       {Kind::Flat, Format::L8, 16385, 4, 1, 1},
      {Kind::Flat, Format::L8, 4, 4, 2, 1},       {Kind::Cube, Format::L8, 4, 8, 1, 1},
      {Kind::Flat, Format::L8, 4, 4, 1, 4},       {Kind::Flat, Format::L8, 4, 4, 1, 0},
      {Kind::Flat, Format::L8, 16384, 1, 1, 16},
  };
  for (const Description& d : bad) {
    Bytes h;
    std::string error;
    EXPECT_FALSE(ddsw::header(d, &h, &error)) << d.width << "x" << d.height << "x" << d.depth << " " << d.levels;
    EXPECT_FALSE(error.empty());
  }
  const Description d{Kind::Flat, Format::DXT1, 4, 4, 1, 1};
  Bytes out;
  std::string error;
  // A 4x4 DXT1 image is a single block of 8 bytes, so 7 is one short.
  EXPECT_FALSE(ddsw::write(d, Bytes(7), &out, &error));
  EXPECT_TRUE(ddsw::write(d, Bytes(8), &out, &error)) << error;
}

}  // namespace
