// The hue wheel against its formula and its six fixed entries, the palette
// colour at both ends of its amount, and every branch of the lane colour
// remap.
#include <gtest/gtest.h>

#include <cmath>

#include "game/common/colours.h"
#include "game/common/field_tables.h"

namespace {

u32 rgb(u32 r, u32 g, u32 b) { return r << 16 | g << 8 | b; }

TEST(HueWheel, SixFixedEntriesAndTheFormulaEverywhereElse) {
  EXPECT_EQ(kHueWheel[0], rgb(128, 128, 255));
  EXPECT_EQ(kHueWheel[60], rgb(213, 85, 213));
  EXPECT_EQ(kHueWheel[120], rgb(255, 128, 128));
  EXPECT_EQ(kHueWheel[180], rgb(213, 213, 85));
  EXPECT_EQ(kHueWheel[240], rgb(128, 255, 128));
  EXPECT_EQ(kHueWheel[300], rgb(85, 213, 212));
  const double rad = 3.14159265358979323846 / 180.0;
  for (u32 h = 0; h < 360; ++h) {
    if (h % 60 == 0) continue;
    const auto ch = [&](double off) { return static_cast<u32>(std::lround(170.0 + 85.0 * std::cos((h - off) * rad))); };
    EXPECT_EQ(kHueWheel[h], rgb(ch(120), ch(240), ch(0))) << "hue " << h;
  }
}

TEST(PaletteColour, GreyAtZeroTheWheelAtOneAndHuesWrap) {
  EXPECT_EQ(game_palette_colour(60, 0x40, 0.0f), 0x40808080u);
  EXPECT_EQ(game_palette_colour(37, 0xFF, 1.0f), 0xFF000000u | kHueWheel[37]);
  EXPECT_EQ(game_palette_colour(300, 0x12, 1.0f), 0x12000000u | rgb(85, 213, 212));
  // Half way: 128 - 63.75 + 0.5 * channel, truncated.
  EXPECT_EQ(game_palette_colour(0, 0, 0.5f), rgb(128, 128, 191));
  EXPECT_EQ(game_palette_colour(-1, 0, 1.0f), kHueWheel[359]);
  EXPECT_EQ(game_palette_colour(725, 0, 1.0f), kHueWheel[5]);
  // An amount beyond 1 holds the channels at 0-255.
  EXPECT_EQ(game_palette_colour(60, 0, 3.0f), rgb(255, 0, 255));
}

TEST(LaneColourRemap, EveryBranchInItsOrder) {
  // Profile word: colour c maps to 7 - c (3 bits at 3c).
  u32 word = 0;
  for (u32 c = 0; c <= 7; ++c) word |= (7 - c) << (3 * c);
  struct Case {
    LaneColourAssist assist;
    u32 slot, colour, want;
  };
  const Case cases[] = {
      {{false, true, word, true, true}, 0, 2, 2},    // no assist: the colour itself
      {{true, true, word, true, true}, 0, 2, 5},     // the profile's colour first
      {{true, false, word, true, true}, 4, 2, 0},    // option 5 by slot
      {{true, false, word, true, true}, 7, 1, 12},
      {{true, false, word, false, true}, 1, 2, 4},   // the fixed palette by slot
      {{true, false, word, false, true}, 5, 0, 2},
      {{true, false, word, false, false}, 5, 3, 3},  // no option: the colour
      {{true, true, word, true, true}, 8, 2, 2},     // slot above 7
      {{true, true, word, true, true}, 0, 10, 10},   // colour above 9
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lane_colour_remap(c.slot, c.colour, &c.assist), c.want) << "slot " << c.slot << " colour " << c.colour;
  }
  const LaneColourAssist fixed{true, false, 0, false, true};
  for (u32 s = 0; s < kLaneColourSlots; ++s) EXPECT_EQ(lane_colour_remap(s, 9, &fixed), kLaneColourFixedPalette[s]);
}

TEST(FieldTables, DrawRowsWriteOnlyTheirFields) {
  f32 fields[9];
  for (f32& f : fields) f = -7.0f;
  event_draw_params_apply(kEventDrawRows[1], fields);
  const f32 want[9] = {1.0f, -7.0f, 1.0f, 0.85f, 0.2f, 1.0f, -7.0f, 0.5f, 0.5f};
  for (u32 i = 0; i < 9; ++i) EXPECT_EQ(fields[i], want[i]) << i;
  EXPECT_NEAR(kSpanCueCaps[0], std::exp(0.11512926), 1e-6);
  EXPECT_NEAR(kSpanCueCaps[1], std::exp(0.17269389), 1e-6);
  EXPECT_NEAR(kEventRingAngles.w, 15.0 * 3.14159265358979, 1e-5);
}

}  // namespace
