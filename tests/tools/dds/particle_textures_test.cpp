// The particles' textures: every shape but the puff is premultiplied (no
// channel above its alpha), every one falls to nothing at the rim of its
// texture or tile (so an added particle leaves no square edge), carries its
// whole chain of levels each the mean of the one above, and the haze stays
// dim enough that a packet of overlapping hazes reads as a mist rather than
// a white block. The puff, drawn blended by its alpha, keeps its colour
// white where it covers, so the blend does not darken it towards its rim.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/dds/dds_writer.h"
#include "tools/dds/particle_textures.h"

namespace {

using ddsw::ParticleShape;

constexpr uint32_t kSide = ddsw::kParticleSide;

uint8_t alpha_at(const std::vector<uint8_t>& rgba, uint32_t x, uint32_t y) { return rgba[(y * kSide + x) * 4 + 3]; }

TEST(ParticleTextures, EveryShapeIsPremultipliedAndFallsToNothingAtItsRim) {
  for (uint32_t s = 0; s < ddsw::kParticleShapes; ++s) {
    SCOPED_TRACE(s);
    const std::vector<uint8_t> rgba = ddsw::particle_rgba(s);
    ASSERT_EQ(rgba.size(), size_t{kSide} * kSide * 4);
    const bool puff = s == static_cast<uint32_t>(ParticleShape::puff);
    uint32_t covered = 0;
    for (size_t i = 0; i < rgba.size(); i += 4) {
      if (!puff) {
        for (int c = 0; c < 3; ++c) ASSERT_LE(rgba[i + c], rgba[i + 3]) << "texel " << i / 4;
      }
      covered += rgba[i + 3] > 0 ? 1u : 0u;
    }
    EXPECT_GT(covered, kSide * kSide / 50) << "the shape covers something";
    // The rim: the texture's edge rows and columns, and for the atlases
    // each tile's (the band fades across v only: its top and bottom rows).
    const bool atlas = s == static_cast<uint32_t>(ParticleShape::shards) || s == static_cast<uint32_t>(ParticleShape::sparkles);
    const bool band = s == static_cast<uint32_t>(ParticleShape::band);
    const uint32_t tile = atlas ? kSide / 2 : kSide;
    uint32_t worst = 0;
    for (uint32_t y = 0; y < kSide; ++y) {
      for (uint32_t x = 0; x < kSide; ++x) {
        const bool rim_x = x % tile == 0 || x % tile == tile - 1;
        const bool rim_y = y % tile == 0 || y % tile == tile - 1;
        if (band ? rim_y : (rim_x || rim_y)) worst = std::max<uint32_t>(worst, alpha_at(rgba, x, y));
      }
    }
    EXPECT_LE(worst, 8u) << "the rim is not nothing";
  }
}

// Blended by its alpha (SRCALPHA, INVSRCALPHA) a puff's texel adds its
// colour times its alpha: white wherever it covers a quarter or more, it
// lightens what lies behind it (a premultiplied colour there would weigh
// it twice and ring the puff darker than its ground); below a quarter the
// colour falls with the alpha, so an added draw of it has no hard rim.
TEST(ParticleTextures, ThePuffIsWhiteWhereItCoversAndSoft) {
  const std::vector<uint8_t> puff = ddsw::particle_rgba(static_cast<uint32_t>(ParticleShape::puff));
  uint32_t opaque_half = 0, soft = 0;
  for (size_t i = 0; i < puff.size(); i += 4) {
    const uint32_t a = puff[i + 3];
    for (int c = 0; c < 3; ++c) {
      if (a >= 65) {
        ASSERT_EQ(puff[i + c], 255) << "texel " << i / 4;
      }
      ASSERT_LE(puff[i + c], 4 * a + 2) << "texel " << i / 4;
    }
    opaque_half += a >= 128 ? 1u : 0u;
    soft += a > 0 && a < 128 ? 1u : 0u;
  }
  EXPECT_GT(opaque_half, kSide * kSide / 20) << "a puff shows";
  EXPECT_GT(soft, opaque_half) << "its edge is soft";
  EXPECT_LE(alpha_at(puff, kSide / 2, kSide / 2), 240) << "it is never a solid disc";
}

TEST(ParticleTextures, TheHazeIsDimAndTheGlowIsFullAtItsCentre) {
  const std::vector<uint8_t> haze = ddsw::particle_rgba(static_cast<uint32_t>(ParticleShape::haze));
  const std::vector<uint8_t> glow = ddsw::particle_rgba(static_cast<uint32_t>(ParticleShape::glow));
  uint8_t haze_peak = 0;
  for (size_t i = 0; i < haze.size(); i += 4) haze_peak = std::max(haze_peak, haze[i]);
  EXPECT_LE(haze_peak, 80) << "ten hazes over one point stay below white";
  EXPECT_GE(haze_peak, 40) << "a haze still shows";
  EXPECT_GE(alpha_at(glow, kSide / 2, kSide / 2), 250);
  EXPECT_GE(glow[(kSide / 2 * kSide + kSide / 2) * 4], 250);
}

TEST(ParticleTextures, TheFileHoldsEveryLevelEachTheMeanOfTheOneAbove) {
  for (uint32_t s = 0; s < ddsw::kParticleShapes; ++s) {
    SCOPED_TRACE(s);
    std::vector<uint8_t> file;
    std::string error;
    ASSERT_TRUE(ddsw::particle_texture(s, &file, &error)) << error;
    ddsw::Description d;
    d.format = ddsw::Format::A8R8G8B8;
    d.width = d.height = kSide;
    d.levels = ddsw::kParticleLevels;
    ASSERT_EQ(file.size(), ddsw::kHeaderBytes + ddsw::data_bytes(d));
    // Level 0 is the shape's texels in the file's byte order (blue first).
    const std::vector<uint8_t> rgba = ddsw::particle_rgba(s);
    const uint8_t* level0 = file.data() + ddsw::level_offset(d, 0, 0);
    for (size_t i = 0; i < rgba.size(); i += 4) {
      ASSERT_EQ(level0[i], rgba[i + 2]);
      ASSERT_EQ(level0[i + 3], rgba[i + 3]);
    }
    for (uint32_t l = 1; l < ddsw::kParticleLevels; ++l) {
      const uint32_t side = kSide >> l, above = side * 2;
      const uint8_t* up = file.data() + ddsw::level_offset(d, 0, l - 1);
      const uint8_t* here = file.data() + ddsw::level_offset(d, 0, l);
      for (uint32_t y = 0; y < side; ++y) {
        for (uint32_t x = 0; x < side; ++x) {
          for (uint32_t c = 0; c < 4; ++c) {
            const auto at = [&](uint32_t xx, uint32_t yy) { return uint32_t{up[(yy * above + xx) * 4 + c]}; };
            const uint32_t mean = (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1) + 2) / 4;
            ASSERT_EQ(here[(y * side + x) * 4 + c], mean) << "level " << l;
          }
        }
      }
    }
  }
  std::vector<uint8_t> file;
  std::string error;
  EXPECT_FALSE(ddsw::particle_texture(ddsw::kParticleShapes, &file, &error));
  EXPECT_NE(error.find("shape"), std::string::npos);
}

}  // namespace
