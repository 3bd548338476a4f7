// The LED maps as the demo archive gets them: the halo's fall-off and
// symmetry, the reflection map's sky over floor, the zap glow's core, the
// DDS files' mip chains, the description binding every name to an entry of
// its image, and the check that refuses an output missing one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tools/dds/dds_writer.h"
#include "tools/ledmaps/led_maps.h"

namespace {

// Texels are four bytes each, row by row, with alpha last. x and y must be below size.
uint8_t ledmaps_alpha(const ledmaps::Bytes& t, uint32_t size, uint32_t x, uint32_t y) {
  return t[(size_t{y} * size + x) * 4 + 3];
}
// An unweighted sum of the three colour bytes, from 0 to 765, so the order of the colour channels
// does not matter and 3 * 255 means pure white.
uint32_t ledmaps_luma(const ledmaps::Bytes& t, uint32_t size, uint32_t x, uint32_t y) {
  const uint8_t* p = &t[(size_t{y} * size + x) * 4];
  return uint32_t{p[0]} + p[1] + p[2];
}
uint32_t ledmaps_u32(const ledmaps::Bytes& b, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Two comparisons give the whole symmetry: the left-right mirror and the swap of x and y together
// imply the top-bottom mirror as well.
TEST(LedMaps, HaloFallsOffFromItsCentreAndIsSymmetric) {
  const ledmaps::Bytes t = ledmaps::halo_texels();
  constexpr uint32_t n = ledmaps::kHaloSize;
  ASSERT_EQ(t.size(), size_t{n} * n * 4);
  EXPECT_GE(ledmaps_alpha(t, n, n / 2, n / 2), 200u) << "bright core";
  for (uint32_t c : {0u, n - 1}) {
    EXPECT_EQ(ledmaps_alpha(t, n, c, 0), 0u) << "corners clear";
    EXPECT_EQ(ledmaps_alpha(t, n, c, n - 1), 0u);
  }
  for (uint32_t y = 0; y < n; ++y) {
    for (uint32_t x = 0; x < n; ++x) {
      const uint8_t a = ledmaps_alpha(t, n, x, y);
      EXPECT_EQ(a, ledmaps_alpha(t, n, n - 1 - x, y)) << x << "," << y;
      EXPECT_EQ(a, ledmaps_alpha(t, n, y, x)) << x << "," << y;
      EXPECT_EQ(ledmaps_luma(t, n, x, y), 3u * 255u) << "white everywhere";
      // Only the left half is walked, as the mirror check covers the right. With 32 texels the
      // pairs run from (0, 1) to (14, 15). Equal neighbours pass, so flat stretches are allowed.
      if (x + 1 < n / 2) {
        EXPECT_LE(a, ledmaps_alpha(t, n, x + 1, y)) << "rises towards the centre";
      }
    }
  }
}

TEST(LedMaps, ReflectionShowsSkyOverFloorAndItsLights) {
  const ledmaps::Bytes t = ledmaps::reflection_texels();
  constexpr uint32_t n = ledmaps::kReflectionSize;
  ASSERT_EQ(t.size(), size_t{n} * n * 4);
  uint64_t top = 0, bottom = 0;
  // at_y starts outside the map, so a wholly black map, which never sets it, fails the horizon
  // check.
  uint32_t brightest = 0, at_y = n;
  for (uint32_t y = 0; y < n; ++y) {
    for (uint32_t x = 0; x < n; ++x) {
      EXPECT_EQ(ledmaps_alpha(t, n, x, y), 255u);
      const uint32_t l = ledmaps_luma(t, n, x, y);
      (y < n / 2 ? top : bottom) += l;
      // The strict comparison keeps the first row that holds the peak, counted from the top.
      if (l > brightest) brightest = l, at_y = y;
    }
  }
  EXPECT_GT(top, 2 * bottom) << "the sky above the floor";
  EXPECT_LT(at_y, n / 2) << "the window lights are above the horizon";
  EXPECT_EQ(brightest, 3u * 255u) << "and saturate";
}

TEST(LedMaps, FilesCarryFullMipChainsOfBoxMeans) {
  const ledmaps::Bytes level0 = ledmaps::halo_texels();
  const ledmaps::Bytes dds = ledmaps::dds_with_mips(ledmaps::kHaloSize, level0);
  ddsw::Description d;
  d.format = ddsw::Format::A8R8G8B8;
  d.width = d.height = ledmaps::kHaloSize;
  d.levels = 6;  // 32 down to 1
  ASSERT_EQ(dds.size(), ddsw::kHeaderBytes + ddsw::data_bytes(d));
  EXPECT_EQ(ledmaps_u32(dds, 28), 6u) << "mip count";
  const size_t l1 = ddsw::level_offset(d, 0, 1);
  for (uint32_t c = 0; c < 4; ++c) {
    // Level 0 has 32 texels to a row, so texels 0, 1, 32 and 33 are the 2x2 square that shrinks to
    // texel (0, 0) of level 1.
    const uint32_t sum = level0[c] + level0[4 + c] + level0[32 * 4 + c] + level0[33 * 4 + c];
    // Adding 2 before the division rounds to nearest, with halves going up: a sum of 6 gives 2,
    // where plain division would give 1. The halo's colour bytes are all 255, so channels compare
    // index by index whichever colour the file puts first.
    EXPECT_EQ(dds[l1 + c], (sum + 2) / 4) << "texel (0, 0) of level 1, channel " << c;
  }
}

TEST(LedMaps, ZapGlowHasAHotCoreAndClearCorners) {
  const ledmaps::Bytes t = ledmaps::zap_texels();
  constexpr uint32_t n = ledmaps::kZapSize;
  ASSERT_EQ(t.size(), size_t{n} * n * 4);
  EXPECT_EQ(ledmaps_alpha(t, n, n / 2, n / 2), 255u) << "hot core";
  EXPECT_EQ(ledmaps_alpha(t, n, n / 2 + 1, n / 2), 255u) << "the core is wider than a texel";
  EXPECT_EQ(ledmaps_alpha(t, n, 0, 0), 0u) << "corners clear";
  // Six texels off the centre the glow must be present yet under half strength, so neither a bare
  // core nor a wide solid disc passes.
  EXPECT_GT(ledmaps_alpha(t, n, n / 2 + 6, n / 2), 0u) << "a glow around the core";
  EXPECT_LT(ledmaps_alpha(t, n, n / 2 + 6, n / 2), 128u);
  for (uint32_t x = 0; x < n; ++x) EXPECT_EQ(ledmaps_luma(t, n, x, n / 2), 3u * 255u) << "white: the draw tints it";
}

TEST(LedMaps, DescriptionBindsBothNamesToTheirImagesEntries) {
  const ledmaps::Output out = ledmaps::maps_output();
  ASSERT_EQ(out.files.size(), 3u);
  // The final newline matters because the searches below end in a newline, and would miss an item
  // on an unfinished last line.
  const std::string& d = out.description;
  // The three tables, read by the database writer as they stand.
  ASSERT_EQ(d.back(), '\n');
  for (const char* table : {"\ntable 0x796B19CB ", "\ntable 0x673F713C ", "\ntable 0x7CE78358 "}) {
    EXPECT_NE(d.find(table), std::string::npos) << table;
  }
  // Follows each map along its chain: the name leads to an entry, the entry to an image, and the
  // image to a file. Keys count from 1 while files count from 0, so file 0 goes with map_key(1, 1)
  // and map_key(2, 1).
  for (uint32_t i = 0; i < 2; ++i) {
    char image[32], entry[32];
    // The description is searched as text, so the key must be spelt exactly as it is there: 0x and
    // sixteen upper-case digits with leading zeros.
    std::snprintf(image, sizeof image, "0x%016llX", static_cast<unsigned long long>(ledmaps::map_key(1, i + 1)));
    std::snprintf(entry, sizeof entry, "0x%016llX", static_cast<unsigned long long>(ledmaps::map_key(2, i + 1)));
    const std::string name = i == 0 ? ledmaps::kHaloName : ledmaps::kReflectionName;
    // The size recorded with the image is that of the pixels alone, so the DDS header is taken off
    // the file's size.
    EXPECT_NE(d.find("\nitem " + std::string(image) + " file:" + out.files[i].first + "\nsecond u32:" +
                     std::to_string(out.files[i].second.size() - ddsw::kHeaderBytes) + "\n"),
              std::string::npos)
        << name << ": the image and its pixel bytes";
    EXPECT_NE(d.find("\nsecond u64:" + std::string(image) + "\n"), std::string::npos) << name << ": its entry";
    EXPECT_NE(d.find("\nitem tex:" + name + " u64:" + entry + "\n"), std::string::npos) << name << ": its name";
  }
  // The zap glow under the sign system's own key, bound to the third entry.
  char zap[32];
  std::snprintf(zap, sizeof zap, "0x%016llX", static_cast<unsigned long long>(ledmaps::map_key(2, 3)));
  EXPECT_NE(d.find("\nitem 0x5A41505350524954 u64:" + std::string(zap) + "\n"), std::string::npos);
  // The zap glow's file comes last, which the next test relies on when it drops the file with
  // pop_back.
  EXPECT_EQ(out.files[2].first, "zap.dds");
}

// The check passes the tool's output and refuses one whose zap glow lost its
// name, entry, image item or file.
TEST(LedMaps, CheckRefusesAnOutputWithoutTheZapGlow) {
  const ledmaps::Output good = ledmaps::maps_output();
  std::string error;
  // The untouched output has to pass first, or the refusals below would prove nothing about the
  // part removed.
  ASSERT_TRUE(ledmaps::check_output(good, &error)) << error;
  // start opens with the newline that ends the line before. That newline stays, and the erase runs
  // from the next character through the line's own newline: with newlines at 10 and 25 it removes
  // the 15 characters 11 to 25. Only the item line goes; a "second" line after it remains. Text
  // that is not found leaves the description unchanged.
  auto cut_line = [](std::string d, const std::string& start) {
    const size_t at = d.find(start);
    if (at == std::string::npos) return d;
    return d.erase(at + 1, d.find('\n', at + 1) - at);
  };
  char image[32], entry[32];
  std::snprintf(image, sizeof image, "0x%016llX", static_cast<unsigned long long>(ledmaps::map_key(1, 3)));
  std::snprintf(entry, sizeof entry, "0x%016llX", static_cast<unsigned long long>(ledmaps::map_key(2, 3)));
  const struct {
    const char* what;
    std::string line;  // the description line taken out (empty: the file instead)
    const char* error;
  } cases[] = {
      {"name", "\nitem 0x5A41505350524954 ", "no texture name"},
      {"entry", "\nitem " + std::string(entry) + " ", "no texture entry"},
      {"image", "\nitem " + std::string(image) + " ", "no image item"},
      {"file", "", "no image file"},
  };
  for (const auto& c : cases) {
    ledmaps::Output bad = good;
    if (c.line.empty()) {
      bad.files.pop_back();
    } else {
      bad.description = cut_line(bad.description, c.line);
      // Catches a search text that matched nothing, which would otherwise hand the check an intact
      // output.
      ASSERT_NE(bad.description, good.description) << c.what;
    }
    // Cleared so that text left by the previous case cannot satisfy the searches below.
    error.clear();
    EXPECT_FALSE(ledmaps::check_output(bad, &error)) << c.what;
    EXPECT_NE(error.find("zap.dds"), std::string::npos) << c.what << ": " << error;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
  }
}

}  // namespace
