// The crunch writer against the engine's decoder: what it writes decodes
// to exactly the blocks it was given, the UI pattern and the sky's cube
// maps among them (a sky: its horizon paler than zenith and ground, clouds
// above it, space dark with nebulae), and the blocks themselves stay close
// to the image; sides it cannot write are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/gfx/crunch/crunch_format.h"
#include "tools/dds/crn_writer.h"

namespace {

std::vector<uint8_t> crn_test_decode(const crnw::Bytes& crn, size_t bytes) {
  std::vector<uint8_t> scratch(kCrnScratchSize);
  std::vector<uint8_t> out(bytes, 0xCD);
  if (!crn_decode_file(crn.data(), static_cast<u32>(crn.size()), out.data(), out.size(), scratch.data())) return {};
  return out;
}

// A noisy image: many distinct endpoint pairs and selector words.
std::vector<uint8_t> crn_test_noise(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  uint32_t s = 12345;
  for (uint8_t& b : px) {
    s = s * 1103515245u + 12345u;
    b = static_cast<uint8_t>(s >> 16);
  }
  return px;
}

TEST(CrnWriter, WhatItWritesDecodesToItsBlocks) {
  struct Case {
    const char* what;
    uint32_t w, h;
    std::vector<uint8_t> rgba;
  };
  std::vector<Case> cases;
  cases.push_back({"the UI pattern", 64, 64, crnw::ui_pattern_rgba(64)});
  cases.push_back({"noise, more rows than columns", 16, 40, crn_test_noise(16, 40)});
  cases.push_back({"noise, odd chunk rows", 24, 24, crn_test_noise(24, 24)});
  cases.push_back({"one flat colour", 8, 8, std::vector<uint8_t>(8 * 8 * 4, 0x80)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint64_t> blocks = crnw::dxt1_blocks(c.rgba, c.w, c.h);
    ASSERT_EQ(blocks.size(), size_t{c.w / 4} * (c.h / 4));
    crnw::Bytes crn;
    std::string error;
    ASSERT_TRUE(crnw::write_dxt1(blocks, c.w, c.h, &crn, &error)) << error;
    CrnTextureDesc d{};
    ASSERT_EQ(crn_check_layout(crn.data(), static_cast<u32>(crn.size())), CrnCheck::Ok);
    crn_desc_from_header(crn.data(), &d);
    EXPECT_EQ(d.width, c.w);
    EXPECT_EQ(d.height, c.h);
    EXPECT_EQ(d.levels, 1);
    EXPECT_EQ(crn_chain_bytes(d), blocks.size() * 8);
    const std::vector<uint8_t> out = crn_test_decode(crn, blocks.size() * 8);
    ASSERT_EQ(out.size(), blocks.size() * 8);
    EXPECT_EQ(std::memcmp(out.data(), blocks.data(), out.size()), 0);
  }
}

TEST(CrnWriter, ACubeMapsSixFacesDecodeFaceAfterFace) {
  for (uint32_t kind = 0; kind < crnw::kSkyCubeKinds; ++kind) {
    crnw::Bytes crn;
    uint32_t dxt = 0;
    std::string error;
    ASSERT_TRUE(crnw::sky_cube_crn(kind, 32, &crn, &dxt, &error)) << error;
    ASSERT_EQ(crn_check_layout(crn.data(), static_cast<u32>(crn.size())), CrnCheck::Ok);
    CrnTextureDesc d{};
    crn_desc_from_header(crn.data(), &d);
    EXPECT_EQ(d.faces, 6);
    EXPECT_EQ(dxt, 6u * 8 * 8 * 8);
    EXPECT_EQ(crn_chain_bytes(d), dxt);
    const std::vector<uint8_t> out = crn_test_decode(crn, dxt);
    ASSERT_EQ(out.size(), dxt);
    // Each face is its own sky's blocks, and no two faces are alike.
    std::vector<uint64_t> all;
    for (uint32_t face = 0; face < 6; ++face) {
      const std::vector<uint64_t> f = crnw::dxt1_blocks(crnw::sky_cube_face_rgba(kind, face, 32), 32, 32);
      all.insert(all.end(), f.begin(), f.end());
    }
    EXPECT_EQ(std::memcmp(out.data(), all.data(), out.size()), 0);
    for (uint32_t face = 1; face < 6; ++face) {
      EXPECT_NE(std::memcmp(out.data(), out.data() + face * dxt / 6, dxt / 6), 0) << "kind " << kind << " face " << face;
    }
  }
  crnw::Bytes crn;
  std::string error;
  EXPECT_FALSE(crnw::sky_cube_crn(crnw::kSkyCubeKinds, 32, &crn, nullptr, &error));
  EXPECT_FALSE(crnw::sky_cube_crn(0, 12, &crn, nullptr, &error));
  // Only one or six faces.
  EXPECT_FALSE(crnw::write_dxt1(std::vector<uint64_t>(4 * 3), 8, 8, &crn, &error, 3));
}

TEST(CrnWriter, TheSkysCubeIsASkySeenFromItsCentre) {
  // Mean brightness of a band of rows of a side face (rows from the top:
  // the top rows look up), of the top face's middle (the zenith) and of
  // the bottom face's.
  constexpr uint32_t n = 64;
  auto mean = [](const std::vector<uint8_t>& rgba, uint32_t row0, uint32_t row1) {
    double sum = 0.0;
    for (uint32_t r = row0; r < row1; ++r) {
      for (uint32_t c = 0; c < n; ++c) {
        const uint8_t* p = &rgba[(size_t{r} * n + c) * 4];
        sum += p[0] + p[1] + p[2];
      }
    }
    return sum / (3.0 * n * (row1 - row0));
  };
  for (uint32_t kind = 1; kind < crnw::kSkyCubeKinds; ++kind) {
    for (uint32_t face : {0u, 1u, 4u, 5u}) {
      const std::vector<uint8_t> side = crnw::sky_cube_face_rgba(kind, face, n);
      const std::vector<uint8_t> up = crnw::sky_cube_face_rgba(kind, 2, n);
      const std::vector<uint8_t> down = crnw::sky_cube_face_rgba(kind, 3, n);
      const double horizon = mean(side, n / 2 - 2, n / 2 + 2);
      EXPECT_GT(horizon, mean(up, n / 2 - 4, n / 2 + 4) + 40.0) << "kind " << kind << ": the horizon is the paler";
      EXPECT_GT(horizon, mean(down, n / 2 - 4, n / 2 + 4) + 40.0) << "kind " << kind << ": below the horizon darker";
      // Clouds: the band just above the horizon is not one flat colour.
      std::map<uint32_t, uint32_t> colours;
      for (uint32_t r = n / 2 - 12; r < n / 2 - 2; ++r) {
        for (uint32_t c = 0; c < n; ++c) {
          const uint8_t* p = &side[(size_t{r} * n + c) * 4];
          ++colours[(p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3)];
        }
      }
      EXPECT_GE(colours.size(), 12u) << "kind " << kind << " face " << face;
    }
  }
  // Space: an eighth of every face dark at least, with brighter nebula
  // clouds somewhere on it.
  for (uint32_t face = 0; face < 6; ++face) {
    const std::vector<uint8_t> f = crnw::sky_cube_face_rgba(0, face, n);
    uint32_t dark = 0, bright = 0;
    for (size_t i = 0; i < f.size(); i += 4) {
      const int m = std::max({f[i], f[i + 1], f[i + 2]});
      dark += m < 32 ? 1 : 0;
      bright += m >= 48 ? 1 : 0;
    }
    EXPECT_GT(dark, n * n / 8) << "face " << face;
    EXPECT_GT(bright, 0u) << "face " << face;
  }
}

TEST(CrnWriter, BlocksFollowTheImage) {
  // Each pixel of the pattern within a 565 step and a third of its
  // block's range of the colour its block gives it.
  const std::vector<uint8_t> px = crnw::ui_pattern_rgba(64);
  const std::vector<uint64_t> blocks = crnw::dxt1_blocks(px, 64, 64);
  int worst = 0;
  bool varied = false;
  for (uint32_t b = 0; b < blocks.size(); ++b) {
    const uint32_t c0 = static_cast<uint16_t>(blocks[b]), c1 = static_cast<uint16_t>(blocks[b] >> 16);
    EXPECT_GE(c0, c1) << "four-colour blocks only";
    varied |= c0 != c1;
    const int g0 = static_cast<int>((c0 >> 5) & 63) * 255 / 63, g1 = static_cast<int>((c1 >> 5) & 63) * 255 / 63;
    const int mix[4] = {g0, g1, (2 * g0 + g1) / 3, (g0 + 2 * g1) / 3};
    for (uint32_t i = 0; i < 16; ++i) {
      const uint32_t x = (b % 16) * 4 + i % 4, y = (b / 16) * 4 + i / 4;
      const int want = px[(y * 64 + x) * 4 + 1];
      const int got = mix[(blocks[b] >> (32 + 2 * i)) & 3];
      worst = std::max(worst, std::abs(want - got) - std::abs(g0 - g1) / 3);
    }
  }
  EXPECT_TRUE(varied);
  EXPECT_LE(worst, 8);
  // The tile repeats: a pattern twice the size is four copies of it.
  const std::vector<uint8_t> big = crnw::ui_pattern_rgba(128);
  u32 differ = 0;
  for (uint32_t y = 0; y < 128; ++y) {
    for (uint32_t x = 0; x < 128; ++x) {
      differ += std::memcmp(&big[(y * 128 + x) * 4], &px[((y % 64) * 64 + x % 64) * 4], 4) != 0 ? 1 : 0;
    }
  }
  EXPECT_EQ(differ, 0u);
}

TEST(CrnWriter, RefusesSidesItCannotWrite) {
  std::string error;
  crnw::Bytes crn;
  uint32_t dxt = 0;
  for (const uint32_t size : {0u, 4u, 12u, 264u}) {
    EXPECT_FALSE(crnw::ui_pattern_crn(size, &crn, &dxt, &error)) << size;
  }
  EXPECT_TRUE(crnw::ui_pattern_crn(64, &crn, &dxt, &error)) << error;
  EXPECT_EQ(dxt, 2048u);
  const std::vector<uint64_t> three(3);
  EXPECT_FALSE(crnw::write_dxt1(three, 8, 8, &crn, &error)) << "four blocks make 8 x 8";
}

}  // namespace

// The scene's surfaces look like what their names call them: the panels a
// light grey plate with darker seams; the city lights four signs, each
// tile brightest in its own colour; the facade a dark wall with lit warm
// windows and dark glass; the moon a pale disc on black; the clouds white
// puffs over black. Each decodes from its crunch file to its blocks.
TEST(CrnWriter, TheScenesSurfacesLookLikeTheirNames) {
  constexpr uint32_t kSide = 64;
  auto at = [](const std::vector<uint8_t>& px, uint32_t x, uint32_t y) { return &px[(size_t{y} * kSide + x) * 4]; };
  auto luma = [](const uint8_t* p) { return (p[0] + p[1] + p[2]) / 3; };
  // Panels: the seams (the first texel of each 16) darker than the plate.
  const std::vector<uint8_t> panels = crnw::surface_rgba(0, kSide);
  EXPECT_LT(luma(at(panels, 0, 8)), 120);
  EXPECT_GT(luma(at(panels, 8, 8)), 160);
  EXPECT_GT(luma(at(panels, 40, 40)), 160);
  for (uint32_t i = 0; i < kSide * kSide; ++i) {
    const uint8_t* p = &panels[size_t{i} * 4];
    EXPECT_LE(std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}), 12) << "grey, texel " << i;
  }
  // City lights: each tile's brightest channel is its sign's colour.
  const std::vector<uint8_t> lights = crnw::surface_rgba(1, kSide);
  const int dominant[4] = {0, 2, 0, 1};  // magenta (red), cyan (blue), amber (red), green
  for (uint32_t t = 0; t < 4; ++t) {
    uint32_t sum[3] = {};
    for (uint32_t y = 0; y < kSide / 2; ++y) {
      for (uint32_t x = 0; x < kSide / 2; ++x) {
        const uint8_t* p = at(lights, (t % 2) * kSide / 2 + x, (t / 2) * kSide / 2 + y);
        for (int c = 0; c < 3; ++c) sum[c] += p[c];
      }
    }
    EXPECT_EQ(std::max_element(sum, sum + 3) - sum, dominant[t]) << "tile " << t;
    EXPECT_LT(luma(at(lights, (t % 2) * kSide / 2, (t / 2) * kSide / 2)), 30) << "tile " << t << "'s frame";
  }
  // Facade: dark wall, some windows lit warm, others dark.
  const std::vector<uint8_t> facade = crnw::surface_rgba(2, kSide);
  uint32_t warm = 0, wall = 0;
  for (uint32_t i = 0; i < kSide * kSide; ++i) {
    const uint8_t* p = &facade[size_t{i} * 4];
    warm += p[0] > 200 && p[2] < 160 ? 1 : 0;
    wall += luma(p) < 80 ? 1 : 0;
  }
  EXPECT_GT(warm, kSide * kSide / 40);
  EXPECT_GT(wall, kSide * kSide / 2);
  // Moon: bright in the middle, black in the corners.
  const std::vector<uint8_t> moon = crnw::surface_rgba(3, kSide);
  EXPECT_GT(luma(at(moon, 20, 40)), 100);
  EXPECT_EQ(luma(at(moon, 1, 1)), 0);
  EXPECT_EQ(luma(at(moon, kSide - 2, kSide - 2)), 0);
  // Clouds: both white and black.
  const std::vector<uint8_t> clouds = crnw::surface_rgba(4, kSide);
  uint32_t white = 0, black = 0;
  for (uint32_t i = 0; i < kSide * kSide; ++i) {
    white += clouds[size_t{i} * 4] > 220 ? 1 : 0;
    black += clouds[size_t{i} * 4] < 20 ? 1 : 0;
  }
  EXPECT_GT(white, kSide * kSide / 10);
  EXPECT_GT(black, kSide * kSide / 10);
  for (uint32_t kind = 0; kind < crnw::kSurfaceKinds; ++kind) {
    crnw::Bytes crn;
    uint32_t dxt = 0;
    std::string error;
    ASSERT_TRUE(crnw::surface_crn(kind, kSide, &crn, &dxt, &error)) << error;
    const std::vector<uint64_t> blocks = crnw::dxt1_blocks(crnw::surface_rgba(kind, kSide), kSide, kSide);
    const std::vector<uint8_t> decoded = crn_test_decode(crn, dxt);
    ASSERT_EQ(decoded.size(), blocks.size() * 8) << kind;
    EXPECT_EQ(std::memcmp(decoded.data(), blocks.data(), decoded.size()), 0) << kind;
  }
  std::string error;
  crnw::Bytes crn;
  EXPECT_FALSE(crnw::surface_crn(crnw::kSurfaceKinds, kSide, &crn, nullptr, &error));
}
