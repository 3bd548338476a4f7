// The 2-D canvas and the anchored-coordinate conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/text/anchors.h"
#include "engine/text/canvas.h"
#include "engine/text/fonts.h"

namespace {

// Conversions pass through the NDC factors (1 / 360 is not exact).
constexpr f32 kConvertSlack = 1e-3f;
// The arguments of ui_code are the frame (0 design, 1 full canvas, 2 safe), the horizontal side,
// the vertical side (0 left or top, 1 right or bottom, 2 centre) and whether values count in
// pixels instead of canvas units.
constexpr u8 kDesignTopLeft = ui_code(0, 0, 0, false);
constexpr u8 kFullTopLeft = ui_code(1, 0, 0, false);
constexpr u8 kFullBottomRight = ui_code(1, 1, 1, false);
constexpr u8 kSafeTopLeft = ui_code(2, 0, 0, false);
constexpr u8 kFullCentrePixels = ui_code(1, 2, 2, true);
constexpr u8 kFullTopLeftPixels = ui_code(1, 0, 0, true);

// The canvas is a global that each test overwrites through setup(), so the fixture keeps a copy
// and gives it back afterwards.
class Canvas : public testing::Test {
 protected:
  void SetUp() override { saved_ = g_ui_canvas; }
  void TearDown() override {
    g_ui_canvas = saved_;
    // The font values derive from g_ui_canvas, so this has to follow the restore; called before
    // it, they would still describe the test's last canvas.
    text_font_canvas_changed();
  }
  // Takes width before height, while ui_canvas_setup wants height, vertical margin, width,
  // horizontal margin. All four are u16, so a swapped pair would compile without complaint.
  static void setup(u16 c, u16 a, u16 mx = 0, u16 my = 0) { ui_canvas_setup(a, my, c, mx, 1.7777778f); }

 private:
  UiCanvas saved_{};
};

TEST_F(Canvas, SizesFactorsAndAnchorsFollowTheBackBuffer) {
  const struct {
    u16 c, a;
    // The canvas is 720 units high at any size, so w = 720 * c / a: 1024 x 768 gives 960. The left
    // edge is then -w / 2 = -480, and the 1280-unit design frame reaches 640 / 480 = 1.3333 in
    // NDC, past the screen edge.
    f32 w, full_left_units, design_ndc_x;
  } cases[] = {
      {1280, 720, 1280.0f, -640.0f, 1.0f},
      {1024, 768, 960.0f, -480.0f, 1.3333334f},  // the design frame is wider than the canvas
      {1281, 720, 1281.0f, -640.5f, 1280.0f / 1281.0f},  // an odd width changes nothing here
      {2560, 1440, 1280.0f, -640.0f, 1.0f},
  };
  for (const auto& t : cases) {
    setup(t.c, t.a);
    const UiCanvas& c = g_ui_canvas;
    EXPECT_FLOAT_EQ(c.virtual_width, t.w) << t.c;
    // Anchor tables are indexed 4 * side + frame and measure from the canvas centre, so the right
    // anchor is the left one negated. In anchor_x and anchor_y, entries from 16 on repeat the same
    // layout in pixels.
    EXPECT_FLOAT_EQ(c.anchor_x[1], t.full_left_units) << t.c;
    EXPECT_FLOAT_EQ(c.anchor_x[4 + 1], -t.full_left_units) << t.c;
    EXPECT_FLOAT_EQ(c.anchor_x[0], -640.0f) << t.c;
    EXPECT_FLOAT_EQ(c.ndc_anchor_x[0], -t.design_ndc_x) << t.c;
    EXPECT_FLOAT_EQ(c.ndc_anchor_x[4], t.design_ndc_x) << t.c;
    EXPECT_FLOAT_EQ(c.ndc_anchor_x[1], -1.0f) << t.c;
    EXPECT_FLOAT_EQ(c.ndc_anchor_y[0], 1.0f) << t.c;
    EXPECT_FLOAT_EQ(c.ndc_anchor_y[4], -1.0f) << t.c;
    EXPECT_FLOAT_EQ(c.anchor_y[16 + 4], 360.0f * t.a / 720.0f) << "pixel entries scale by A / 720";
    // NDC spans 2 across c pixels, so one NDC unit is c / 2 pixels, or 4 * c eighths of a pixel.
    EXPECT_FLOAT_EQ(c.eighths_x, 4.0f * t.c);
    EXPECT_FLOAT_EQ(c.eighths_y_inv, 1.0f / (4.0f * t.a));
    // The sign is negative because canvas and pixel y grow downwards while NDC y grows upwards.
    EXPECT_FLOAT_EQ(c.to_ndc[kUiSpacePixels][kUiAxisY], -2.0f / t.a);
    EXPECT_FLOAT_EQ(c.from_ndc[kUiSpaceCanvas][kUiAxisX], t.w / 2.0f);
    EXPECT_FLOAT_EQ(c.pixels_per_unit_x * c.units_per_pixel_x, 1.0f);
    EXPECT_FLOAT_EQ(g_font_canvas.units_per_grid, 720.0f / (2048.0f * t.a)) << "the fonts follow the canvas";
    for (u32 i = 0; i < 16; ++i) {
      const u32 side = i / 4, frame = i % 4;
      // Side 3 and frame 3 name no anchor. Their entries must stay 0, so that a code using them
      // measures from the canvas centre.
      if (side == 3 || frame == 3) {
        EXPECT_EQ(c.anchor_x[i], 0.0f) << i;
        EXPECT_EQ(c.ndc_anchor_y[i], 0.0f) << i;
      }
    }
  }
  setup(1280, 720);
  for (u32 i = 0; i < 16; ++i) {
    EXPECT_EQ(g_ui_canvas.anchor_x[(i & ~3u) | 2], g_ui_canvas.anchor_x[(i & ~3u) | 1]) << "safe = full without margins";
  }
}

TEST_F(Canvas, AMarginChangeMovesTheSafeAnchorsOfAllFourTables) {
  setup(1280, 720);
  // This must be a copy: a reference would see the second setup too and compare the tables with
  // themselves.
  const UiCanvas before = g_ui_canvas;
  setup(1280, 720, 64, 36);
  const UiCanvas& c = g_ui_canvas;
  const f32* tables_before[4] = {before.ndc_anchor_x, before.ndc_anchor_y, before.anchor_x, before.anchor_y};
  const f32* tables_after[4] = {c.ndc_anchor_x, c.ndc_anchor_y, c.anchor_x, c.anchor_y};
  for (u32 t = 0; t < 4; ++t) {
    EXPECT_NE(tables_before[t][2], tables_after[t][2]) << t;
    EXPECT_NE(tables_before[t][4 + 2], tables_after[t][4 + 2]) << t;
    EXPECT_EQ(tables_before[t][1], tables_after[t][1]) << "full frame unmoved " << t;
  }
  // At 720 lines a pixel is one unit, so the margins move the edges straight in: -640 + 64 = -576
  // and -360 + 36 = -324. In NDC that is -576 / 640 = -0.9, and the safe width loses both margins,
  // 1280 - 128 = 1152.
  EXPECT_FLOAT_EQ(c.anchor_x[2], -576.0f);
  EXPECT_FLOAT_EQ(c.anchor_y[2], -324.0f);
  EXPECT_FLOAT_EQ(c.ndc_anchor_x[2], -0.9f);
  EXPECT_FLOAT_EQ(c.ndc_anchor_y[2], 0.9f);
  EXPECT_FLOAT_EQ(c.anchor_x[16 + 4 + 2], 576.0f);
  EXPECT_FLOAT_EQ(c.safe_width, 1152.0f);
  EXPECT_FLOAT_EQ(c.safe_height, 648.0f);
}

TEST_F(Canvas, EveryNdcAnchorIsItsCanvasAnchorTimesTheFactor) {
  u32 seed = 12345;
  const auto next = [&seed](u32 range) {
    // A fixed seed and wrapping unsigned arithmetic give the same 200 canvases on every run. The
    // shift drops the low bits, which repeat after short cycles in a generator of this kind.
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % range;
  };
  for (int n = 0; n < 200; ++n) {
    // Adding 1 keeps both sizes above 0; a zero size would be refused and the previous canvas
    // checked again.
    const u16 c = static_cast<u16>(1 + next(4096));
    const u16 a = static_cast<u16>(1 + next(4096));
    setup(c, a, static_cast<u16>(next(200)), static_cast<u16>(next(200)));
    const UiCanvas& k = g_ui_canvas;
    for (u32 i = 0; i < 16; ++i) {
      // On a narrow, tall canvas the design frame lies far outside the screen and its NDC anchors
      // grow into the thousands, so the slack has to grow with the value.
      const f32 slack_x = 1e-5f * std::max(1.0f, std::fabs(k.ndc_anchor_x[i]));
      EXPECT_NEAR(k.ndc_anchor_x[i], k.anchor_x[i] * k.to_ndc[0][0], slack_x) << c << "x" << a << " " << i;
      EXPECT_NEAR(k.ndc_anchor_y[i], k.anchor_y[i] * k.to_ndc[0][1], 1e-5f) << c << "x" << a << " " << i;
      EXPECT_NEAR(k.ndc_anchor_x[i], k.anchor_x[16 + i] * k.to_ndc[1][0], slack_x) << c << "x" << a << " " << i;
      EXPECT_NEAR(k.ndc_anchor_y[i], k.anchor_y[16 + i] * k.to_ndc[1][1], 1e-5f) << c << "x" << a << " " << i;
    }
  }
}

TEST_F(Canvas, AMinimisedWindowKeepsTheLastCanvas) {
  setup(1024, 768);
  const UiCanvas before = g_ui_canvas;
  setup(0, 768);
  setup(1024, 0);
  // A zero in either dimension counts as a refusal and leaves the rest alone, including the font
  // canvas derived from the last good size.
  EXPECT_EQ(g_ui_canvas.refused, before.refused + 2);
  EXPECT_EQ(g_ui_canvas.setups, before.setups);
  EXPECT_EQ(g_ui_canvas.view_width, 1024);
  EXPECT_EQ(g_ui_canvas.virtual_width, 960.0f);
  EXPECT_EQ(g_font_canvas.units_per_pixel, 720.0f / 768.0f);
}

TEST_F(Canvas, CoordinatesConvertBetweenCodes) {
  // Each row reads (vx, vy) under `from` and expects (x, y) under `to`. For the far corner of 1024
  // x 768, 1024 pixels are 1024 * 720 / 768 = 960 units, and the canvas starts 640 - 480 = 160
  // units inside the design frame, giving 1120.
  const struct {
    u16 c, a, mx, my;
    u8 to, from;
    f32 vx, vy, x, y;
  } cases[] = {
      {1024, 768, 0, 0, kDesignTopLeft, kFullTopLeft, 0.0f, 0.0f, 160.0f, 0.0f},
      {1024, 768, 0, 0, kDesignTopLeft, kFullTopLeftPixels, 0.0f, 0.0f, 160.0f, 0.0f},
      {1024, 768, 0, 0, kDesignTopLeft, kFullTopLeftPixels, 1024.0f, 768.0f, 1120.0f, 720.0f},  // the far corner
      {1024, 768, 0, 0, kFullTopLeft, kDesignTopLeft, 160.0f, 160.0f, 0.0f, 160.0f},
      {1280, 720, 0, 36, kDesignTopLeft, kSafeTopLeft, 0.0f, 0.0f, 0.0f, 36.0f},
      {1280, 720, 64, 0, kDesignTopLeft, kSafeTopLeft, 0.0f, 0.0f, 64.0f, 0.0f},
      {1280, 720, 0, 0, kDesignTopLeft, ui_code(1, 2, 2, false), 0.0f, 0.0f, 640.0f, 360.0f},
      {1280, 720, 0, 0, kDesignTopLeft, ui_code(3, 3, 3, false), 5.0f, 5.0f, 645.0f, 365.0f},  // no anchors: the centre
      {1280, 1440, 0, 0, kFullCentrePixels, kDesignTopLeft, 360.0f, 360.0f, -560.0f, 0.0f},
      {1280, 720, 0, 0, kSafeTopLeft, kSafeTopLeft, 17.5f, -3.0f, 17.5f, -3.0f},
  };
  for (const auto& t : cases) {
    setup(t.c, t.a, t.mx, t.my);
    EXPECT_NEAR(ui_x_convert(t.to, t.from, t.vx), t.x, kConvertSlack) << int{t.from} << " " << t.vx;
    EXPECT_NEAR(ui_y_convert(t.to, t.from, t.vy), t.y, kConvertSlack) << int{t.from} << " " << t.vy;
    f32 x = 0, y = 0;
    // The point form has to agree with converting each axis to code 0 on its own.
    ui_point_to_design(t.from, t.vx, t.vy, &x, &y);
    EXPECT_NEAR(x, ui_x_convert(0, t.from, t.vx), kConvertSlack);
    EXPECT_NEAR(y, ui_y_convert(0, t.from, t.vy), kConvertSlack);
  }
}

TEST_F(Canvas, RectanglesMeasureTestAndIntersect) {
  setup(1024, 768);
  // Each corner has its own anchor, so the negative second corner lies 10 and 20 units inside the
  // bottom right. On this 960-unit canvas the width is 960 - 20 = 940 and the height 720 - 40 =
  // 680.
  const UiRect r{10.0f, 20.0f, -10.0f, -20.0f, kFullTopLeft, kFullBottomRight};
  EXPECT_FLOAT_EQ(ui_rect_width(r), 940.0f);
  EXPECT_FLOAT_EQ(ui_rect_width_in(kDesignTopLeft, r), 940.0f);
  EXPECT_FLOAT_EQ(ui_rect_width_in(kFullTopLeftPixels, r), 940.0f * 768.0f / 720.0f);
  EXPECT_FLOAT_EQ(ui_rect_height_in(kDesignTopLeft, r), 680.0f);
  EXPECT_FALSE(ui_rect_is_empty(r));
  EXPECT_TRUE(ui_rect_is_empty(UiRect{961.0f, 0.0f, 0.0f, 0.0f, kFullTopLeft, kFullBottomRight}));
  EXPECT_TRUE(ui_rect_is_empty(UiRect{0.0f, 721.0f, 0.0f, 0.0f, kFullTopLeft, kFullBottomRight}));
  // Corners that coincide are not empty; a rectangle becomes empty only once a first coordinate
  // passes its second, as 961 does against the edge at 960.
  EXPECT_FALSE(ui_rect_is_empty(UiRect{960.0f, 720.0f, 0.0f, 0.0f, kFullTopLeft, kFullBottomRight})) << "a point";

  const UiRect design{0.0f, 0.0f, 300.0f, 300.0f, kDesignTopLeft, kDesignTopLeft};
  UiRect out{};
  // In design coordinates r runs from (170, 20) to (1110, 700), so the overlap with the 300-unit
  // square starts at r's corner and ends at the square's. The result is expressed in the first
  // rectangle's code.
  ui_rect_intersect(design, r, &out);
  EXPECT_FLOAT_EQ(out.x0, 170.0f);
  EXPECT_FLOAT_EQ(out.y0, 20.0f);
  EXPECT_FLOAT_EQ(out.x1, 300.0f);
  EXPECT_FLOAT_EQ(out.y1, 300.0f);
  EXPECT_EQ(out.code0, kDesignTopLeft);
  ui_rect_intersect(UiRect{0.0f, 0.0f, 100.0f, 100.0f, kDesignTopLeft, kDesignTopLeft}, r, &out);
  EXPECT_TRUE(ui_rect_is_empty(out)) << "left of the canvas";

  f32 x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // The first and last arguments are the target codes of the two corners and may differ. Here the
  // second corner is measured from the canvas edge, so x1 is 960 - 10 = 950 and not the design
  // value 1110.
  ui_rect_resolve(kDesignTopLeft, &x0, &y0, &x1, &y1, r.x0, r.y0, r.code0, r.x1, r.y1, r.code1, kFullTopLeft);
  EXPECT_FLOAT_EQ(x0, 170.0f);
  EXPECT_FLOAT_EQ(y0, 20.0f);
  EXPECT_FLOAT_EQ(x1, 950.0f);
  EXPECT_FLOAT_EQ(y1, 700.0f);
}

TEST_F(Canvas, LengthsAndAnchoredValues) {
  setup(1280, 1440);
  EXPECT_NEAR(ui_length_y(UiLength{36.0f, 0x40, 0x40}), 18.0f, kConvertSlack) << "pixels at twice the height";
  EXPECT_NEAR(ui_length_x(UiLength{36.0f, 0, 0}), 36.0f, kConvertSlack);
  // This canvas is only 720 * 1280 / 1440 = 640 units wide, so 640 is the whole distance from left
  // edge to right edge.
  EXPECT_NEAR(ui_length_x(UiLength{0.0f, kFullTopLeft, ui_code(1, 1, 0, false)}), 640.0f, kConvertSlack) << "edge to edge";
  const u8 codes[] = {kDesignTopLeft, kSafeTopLeft, kFullCentrePixels, ui_code(2, 1, 1, true)};
  for (const u8 value_code : codes) {
    for (const u8 target : codes) {
      UiLength l{0.0f, ui_code(1, 0, 1, false), value_code};
      // Solves for l.value, in its own code, so that the distance from the base anchor is 100 in
      // the target's units. From the bottom edge at 720, a pixel target makes 100 pixels 50 units,
      // so a design value becomes 770.
      ui_anchor_y_from_canvas(target, &l, 100.0f);
      const f32 in_target = ui_y_convert(target, value_code, l.value) - ui_y_convert(target, l.base_code, 0.0f);
      EXPECT_NEAR(in_target, 100.0f, 1e-3f) << int{value_code} << " " << int{target};
    }
  }
}

TEST_F(Canvas, NdcSubpixelsAndClipping) {
  setup(1280, 720);
  f32 ndc[4];
  ui_rect_to_ndc(UiRect{0.0f, 0.0f, 0.0f, 0.0f, kDesignTopLeft, kFullBottomRight}, ndc);
  EXPECT_FLOAT_EQ(ndc[0], -1.0f);
  EXPECT_FLOAT_EQ(ndc[1], 1.0f);
  EXPECT_FLOAT_EQ(ndc[2], 1.0f);
  EXPECT_FLOAT_EQ(ndc[3], -1.0f);
  Vec4 c0{}, c1{};
  // The first corner is (-320, -180) from the centre; divided by 640 and 360, with y flipped, it
  // becomes (-0.5, 0.5).
  const UiRect r{320.0f, 180.0f, 0.0f, 0.0f, kDesignTopLeft, ui_code(1, 2, 2, false)};
  hud_layout_rect_to_screen(r, &c0, &c1);
  ui_rect_to_ndc(r, ndc);
  EXPECT_FLOAT_EQ(c0.x, -0.5f);
  EXPECT_FLOAT_EQ(c0.y, 0.5f);
  // Compared without tolerance: both functions must give identical floats for the same rectangle.
  EXPECT_EQ(c0.x, ndc[0]);
  EXPECT_EQ(c1.x, ndc[2]);
  EXPECT_EQ(c1.y, ndc[3]);

  const f32 xs[4] = {0.0f, 1.5f, -20.0f, 960.0f};
  f32 out[4];
  setup(1024, 768);
  ui_x4_to_design(kFullTopLeftPixels, xs, out);
  for (u32 i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(out[i], ui_x_convert(0, kFullTopLeftPixels, xs[i])) << i;

  setup(1280, 720);
  // Eighths round to the nearest whole, symmetrically around zero: 0.05 * 8 = 0.4 gives 0, while
  // 0.07 * 8 = 0.56 gives 1 and its negative -1. Truncation would fail both 0.07 rows.
  const struct {
    f32 x;
    i32 eighths;
  } rounding[] = {{0.0f, 0}, {0.05f, 0}, {0.07f, 1}, {-0.07f, -1}, {0.25f, 2}, {-640.0f, -5120}};
  for (const auto& t : rounding) {
    // Starting at 99 makes an output that was never written fail the check, even where 0 is
    // expected.
    i32 x = 99, y = 99;
    ui_point_to_subpixel(kFullCentrePixels, &x, &y, t.x, 0.0f);
    EXPECT_EQ(x, t.eighths) << t.x;
    EXPECT_EQ(y, 0);
  }
  i16 sub[4];
  ui_rect_to_subpixel(UiRect{0.0f, 0.0f, 0.0f, 0.0f, kDesignTopLeft, kFullBottomRight}, sub);
  EXPECT_EQ(sub[0], -5120);
  EXPECT_EQ(sub[1], 2880) << "y up";
  EXPECT_EQ(sub[2], 5120);
  EXPECT_EQ(sub[3], -2880);

  const f32 screen[4] = {-1.0f, 1.0f, 1.0f, -1.0f};
  // A rectangle is shown only if what remains after clipping is more than 1/1024 in both
  // directions. The sums around 0.5 are exact in binary floats, so the first row sits precisely on
  // the limit.
  const struct {
    f32 rect[4];
    bool shown;
  } clips[] = {
      {{0.5f, 0.5f, 0.5f + 1.0f / 1024.0f, -0.5f}, false},  // exactly 1/1024 wide
      {{0.5f, 0.5f, 0.5f + 2.0f / 1024.0f, -0.5f}, true},
      {{0.5f, 0.5f, 0.75f, 0.5f - 1.0f / 1024.0f}, false},
      {{0.9f, 0.5f, 1.5f, -1.5f}, true},
      {{1.5f, 0.5f, 2.5f, -0.5f}, false},  // wholly outside
  };
  for (const auto& t : clips) {
    f32 o[4];
    EXPECT_EQ(ui_ndc_rect_clip(o, screen, t.rect), t.shown) << t.rect[0] << " " << t.rect[2];
  }
  f32 o[4];
  // Picks the partly visible row by position, so a row inserted above it would change what is
  // checked here. Only the sides beyond the screen move: 1.5 to 1 and -1.5 to -1.
  ui_ndc_rect_clip(o, screen, clips[3].rect);
  EXPECT_EQ(o[0], 0.9f);
  EXPECT_EQ(o[1], 0.5f);
  EXPECT_EQ(o[2], 1.0f);
  EXPECT_EQ(o[3], -1.0f);
}

TEST_F(Canvas, BoxesAroundAPointOpenTheUnalignedSide) {
  setup(1024, 768);
  // The low two alignment bits put the 50-unit box right of the point (0), left of it (1) or
  // centred (2 and 3); the next two do the same vertically. The point is (260, 200) in design
  // coordinates, and an open side reaches a canvas height away: 200 + 720 = 920 or 200 - 720 =
  // -520. A closed side keeps only its margin, 200 - 10 or 200 + 20.
  const struct {
    u8 alignment;
    f32 x0, y0, x1, y1;
  } cases[] = {
      {0x0, 260.0f, 190.0f, 310.0f, 920.0f},
      {0x1 | 0x4, 210.0f, -520.0f, 260.0f, 220.0f},
      {0x2 | 0x8, 235.0f, -520.0f, 285.0f, 920.0f},
      {0x3 | 0xC, 235.0f, -520.0f, 285.0f, 920.0f},
  };
  for (const auto& t : cases) {
    // The codes start as 9 to prove that the call sets both to 0 and does not just leave them.
    UiRect r{1, 1, 1, 1, 9, 9};
    ui_rect_from_point(UiPoint{100.0f, 200.0f, kFullTopLeft}, t.alignment, &r, 50.0f, 10.0f, 20.0f);
    EXPECT_FLOAT_EQ(r.x0, t.x0) << int{t.alignment};
    EXPECT_FLOAT_EQ(r.y0, t.y0) << int{t.alignment};
    EXPECT_FLOAT_EQ(r.x1, t.x1) << int{t.alignment};
    EXPECT_FLOAT_EQ(r.y1, t.y1) << int{t.alignment};
    EXPECT_EQ(r.code0, 0);
    EXPECT_EQ(r.code1, 0);
  }
}

}  // namespace
