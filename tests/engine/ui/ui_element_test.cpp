// UI elements: the opening growth (width or height first, the minimum
// size, the anchors), the spring's one kick, the key curve's values, seek
// and backward walk, and the fade flag.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/gfx/draw_lists.h"
#include "engine/text/canvas.h"
#include "engine/ui/ui_element.h"

namespace {

class UiElementTest : public testing::Test {
 protected:
  void SetUp() override {
    canvas_ = g_ui_canvas;
    ui_canvas_setup(720, 0, 1280, 0, 16.0f / 9.0f);
    gfx_command_arena_init();
  }
  void TearDown() override {
    gfx_command_arena_reset();
    g_ui_canvas = canvas_;
  }
  // The grown rectangle at a clock.
  static UiRect grown_at(const UiRect& r, f64 clock) {
    UiElementState s{};
    s.clock = clock;
    UiRect out{};
    EXPECT_NE(ui_element_begin(r, &out, s, kUiElementAccent, false, 0), nullptr);
    return out;
  }
  UiCanvas canvas_{};
};

// Minimum size: border 0.04 x 0.25 x 720.
constexpr f32 kElementMinimum = 7.2f;

TEST_F(UiElementTest, OpensTheLongerSideFirst) {
  // 1000 x 300: D = 1000, Q = 500, open at 1500 / 5000 = 0.3 s.
  const UiRect wide{100, 100, 1100, 400, 0, 0};
  struct Case {
    f64 clock;
    f32 width, height;
  } wide_cases[] = {{0.0, kElementMinimum, kElementMinimum}, {0.1, 500, kElementMinimum},
                    {0.2, 1000, kElementMinimum},         {0.25, 1000, 150},
                    {0.3, 1000, 300},                      {5.0, 1000, 300}};
  for (const Case& c : wide_cases) {
    const UiRect g = grown_at(wide, c.clock);
    EXPECT_NEAR(g.x1 - g.x0, c.width, 1e-3f) << c.clock;
    EXPECT_NEAR(g.y1 - g.y0, c.height, 1e-3f) << c.clock;
    EXPECT_EQ(g.x0, 100.0f) << "a left-anchored pair keeps its left edge";
  }
  // A tall element opens its height first.
  const UiRect tall{0, 0, 300, 1000, 0, 0};
  const UiRect g = grown_at(tall, 0.2);
  EXPECT_NEAR(g.y1 - g.y0, 1000.0f, 1e-3f);
  EXPECT_NEAR(g.x1 - g.x0, kElementMinimum, 1e-3f);
  // One below the minimum shows at its own size from the start; one of no
  // size (0 / 0) too.
  for (const UiRect& small : {UiRect{10, 10, 15, 14, 0, 0}, UiRect{10, 10, 10, 10, 0, 0}}) {
    const UiRect s = grown_at(small, 0.0);
    EXPECT_EQ(s.x1 - s.x0, small.x1 - small.x0);
    EXPECT_EQ(s.y1 - s.y0, small.y1 - small.y0);
  }
}

TEST_F(UiElementTest, TheCornersAnchorsPlaceTheShrink) {
  // At 0.1 s the 1000-wide element shows 500: 250 a side to take.
  const u8 left = ui_code(0, 0, 0, false), right = ui_code(0, 1, 0, false), centre = ui_code(0, 2, 0, false);
  const u8 bottom = ui_code(0, 0, 1, false);
  struct Case {
    u8 code0, code1;
    f32 x0, x1;  // the corners' moves
  } cases[] = {
      {left, left, 0, -500}, {left, right, 250, -250}, {right, right, 500, 0}, {centre, centre, 250, -250},
      {left, centre, 0, -500},
  };
  for (const Case& c : cases) {
    const f32 x1 = ui_x_convert(c.code1, c.code0, 1100.0f);
    const UiRect r{100, 100, x1, 400, c.code0, c.code1};
    const UiRect g = grown_at(r, 0.1);
    EXPECT_NEAR(g.x0 - r.x0, c.x0, 1e-2f) << int{c.code0} << " " << int{c.code1};
    EXPECT_NEAR(g.x1 - r.x1, c.x1, 1e-2f) << int{c.code0} << " " << int{c.code1};
    EXPECT_EQ(g.code0, c.code0);
    EXPECT_EQ(g.code1, c.code1);
  }
  // A bottom-anchored pair keeps its bottom edge while the height opens.
  const UiRect r{100, -400, 1100, -100, bottom, bottom};
  const UiRect g = grown_at(r, 0.2);
  EXPECT_EQ(g.y1, -100.0f);
  EXPECT_NEAR(g.y1 - g.y0, kElementMinimum, 1e-3f);
}

TEST_F(UiElementTest, TheSpringKicksOnceInTheUpdateThatOpensIt) {
  const UiRect r{100, 100, 1100, 400, 0, 0};
  for (const f64 start : {0.0, 1.0}) {
    UiElementState s{};
    s.clock = start;
    u32 kicks = 0;
    f32 largest = 0.0f;
    for (u32 i = 1; i <= 60; ++i) {
      const f64 t = start + i / 60.0;
      const f32 before = s.spring;
      ui_element_spring_kick(&s, kUiElementAccent, t, r);
      if (s.spring > before) {
        ++kicks;
        EXPECT_FLOAT_EQ(s.spring - before, 0.5f);
        EXPECT_LT(s.clock, 0.3);
        EXPECT_GE(t, 0.3);
      }
      ui_element_transition(t, -1.0, &s, kUiElementAccent);
      largest = std::max(largest, s.spring);
    }
    // An owner whose clock starts past the opening never kicks.
    EXPECT_EQ(kicks, start == 0.0 ? 1u : 0u) << start;
    if (start == 0.0) {
      EXPECT_GT(largest, 0.4f) << "the kick moved the spring";
    }
  }
  // The exact step: x' = e^-k x + (k x + v) e^-k, v' = U - k x'.
  UiElementState s{};
  s.spring = 0.5f;
  ui_element_transition(0.0, 0.0, &s, kUiElementAccent);
  const f32 e = std::exp(-1.0f / 6.0f);
  EXPECT_FLOAT_EQ(s.spring, e * 0.5f + 0.5f / 6.0f * e);
  EXPECT_FLOAT_EQ(s.velocity, 0.5f / 6.0f * e - s.spring / 6.0f);
}

TEST_F(UiElementTest, KeyValuesFollowTheProgress) {
  const UiRect r{0, 0, 100, 100, 0, 0};
  struct Case {
    f64 progress;
    f32 c[5];
  } cases[] = {
      {0.0, {1, 1, 1, 1, 1}},
      {0.125, {0.75f, 0.835f, 1, 1, 1}},
      {0.5, {0, 0.33f, 0.5f, 1, 1}},
      {0.875, {0, 0, 0, 0.25f, 0.5f}},
      {1.0, {0, 0, 0, 0, 0}},
      {3.0, {0, 0, 0, 0, 0}},
      {-1.0, {1, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    UiElementState s{};
    ui_element_transition(10.0 + c.progress * 0.35, 10.0, &s, kUiElementAccent);
    const UiDrawState* d = ui_element_begin(r, nullptr, s, kUiElementAccent, false, 0);
    ASSERT_NE(d, nullptr);
    f32 values[5];
    ui_element_key_values(s, values);
    for (u32 i = 0; i < 5; ++i) {
      EXPECT_NEAR(d->c[i], c.c[i], 1e-5f) << c.progress << " c" << i;
      EXPECT_EQ(values[i], d->c[i]);
    }
  }
  // A NaN progress is 0.
  UiElementState s{};
  ui_element_transition(std::numeric_limits<f64>::quiet_NaN(), 0.0, &s, kUiElementAccent);
  EXPECT_EQ(s.key_time, 0.0f);
  // The fade flag: the element stays whole and fades as a whole.
  ui_element_transition(0.5 * 0.35, 0.0, &s, kUiElementAccent);
  const UiDrawState* d = ui_element_begin(r, nullptr, s, kUiElementAccent, true, 0x55);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->c[0], 1.0f);
  EXPECT_EQ(d->c[1], 1.0f);
  EXPECT_NEAR(d->c[2], 0.5f, 1e-6f);
  EXPECT_NEAR(d->c[4], 0.5f, 1e-6f);
  EXPECT_EQ(d->seed, 0x55u);
  EXPECT_EQ(d->def, kUiElementAccentIndex);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(d) % 16, 0u);
}

TEST_F(UiElementTest, CurveFindWalksForwardAndBackward) {
  // Ten keys a tenth apart.
  UiTransitionKey keys[10]{};
  for (u32 i = 0; i < 10; ++i) keys[i].time = static_cast<f32>(i) / 10.0f;
  struct Case {
    i32 from;
    f32 time;
    i32 found;
  } cases[] = {
      {0, 0.35f, 3}, {0, 0.9f, 9}, {0, 2.0f, 10}, {9, 0.05f, 0}, {9, 0.61f, 6}, {8, -1.0f, -1}, {5, 0.55f, 5},
  };
  for (const Case& c : cases) EXPECT_EQ(ui_curve_find(c.from, keys, 10, c.time), c.found) << c.from << " " << c.time;
  // Seek: before the first key the first key's time and segment 0; past
  // the end the last key's time and the last segment.
  u8 segment = 7;
  EXPECT_EQ(ui_curve_seek(keys, 10, &segment, -0.5f), 0.0f);
  EXPECT_EQ(segment, 0);
  EXPECT_FLOAT_EQ(ui_curve_seek(keys, 10, &segment, 1.5f), 0.9f);
  EXPECT_EQ(segment, 8);
  EXPECT_EQ(ui_curve_seek(keys, 10, &segment, 0.25f), 0.25f);
  EXPECT_EQ(segment, 2);
}

}  // namespace
