// Scaling a packed colour's channels: nearest whole values, halves up,
// held in a byte, each channel in its place.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/math/colour.h"

namespace {

TEST(ColourScale, ChannelsRoundToTheNearestAndStayInTheirBytes) {
  EXPECT_EQ(hud_color_scale(0xFF804001u, 0.5f), 0x80402001u) << "255 and 1 halve to 127.5 and 0.5: up";
  EXPECT_EQ(hud_color_scale(0x03030303u, 0.5f), 0x02020202u);
  EXPECT_EQ(hud_color_scale(0x64646464u, 0.333f), 0x21212121u) << "33.3 rounds down";
  EXPECT_EQ(hud_color_scale(0xFFFFFFFFu, 0.0f), 0u);
  EXPECT_EQ(hud_color_scale(0xFF102030u, 1.0f), 0xFF102030u);
  EXPECT_EQ(hud_color_scale(0x80808080u, 3.0f), 0xFFFFFFFFu) << "held at 255";
  EXPECT_EQ(hud_color_scale(0x80808080u, -1.0f), 0u);
  EXPECT_EQ(hud_color_scale(0x80808080u, std::nanf("")), 0u);
  const f32 four[4] = {1.0f, 0.5f, 0.25f, 0.0f};
  EXPECT_EQ(hud_color_scale4(0xFFC8C8C8u, four), 0x003264C8u) << "factor i scales byte i";
}

}  // namespace
