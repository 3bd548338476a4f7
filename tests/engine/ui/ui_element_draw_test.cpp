// Element drawing: the frame's calls by look, fade and forcing (words,
// passes, orders, kinds), its geometry, the colour matrix and local
// mapping, shapes clipped with their texture, glows only in the accent
// style on screen layers, pulses over a period, boxes square and rounded,
// and through the renderer every UI pass drawn with the permutation its
// number names and every register that permutation declares written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/batches/perm.h"
#include "engine/core/arena.h"
#include "engine/core/math/random.h"
#include "engine/fx/emit_def.h"
#include "engine/fx/fx_list.h"
#include "engine/fx/fx_packets.h"
#include "tests/engine/gfx/shader_programs.h"
#include "tests/engine/fx/fx_test_presets.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/texture.h"
#include "engine/render/item_types.h"
#include "engine/render/items.h"
#include "engine/render/render.h"
#include "engine/text/canvas.h"
#include "engine/ui/ui_element.h"
#include "engine/ui/text_glyph.h"
#include "engine/ui/text_grid.h"
#include "engine/ui/ui_element_draw.h"
#include "engine/ui/ui_element_text.h"
#include "engine/text/fonts.h"
#include "engine/text/markup.h"
#include "tests/engine/text/font_fixture.h"
#include "tests/engine/render/render_fixture.h"

namespace {

// The fields of a queued call that the tests compare. The order is an unsigned byte, so a negative
// order shows up modulo 256: -127 is read back as 129.
struct QueuedCall {
  u8 order;
  u16 flags;
  u32 a, b;
  DrawCommandFn callback;
  void* user;
};

// Reads back what a draw function queued on one layer, without running it. Calls come out in list
// order, which the tests index directly, and a layer that does not exist gives an empty list.
std::vector<QueuedCall> element_test_calls(u32 layer) {
  std::vector<QueuedCall> out;
  DrawListLayer* l = rend_layer(layer);
  if (l == nullptr) return out;
  // Nodes are linked by reference rather than by pointer, and reference 0 ends the list.
  for (u32 ref = l->bins[kItemTypeCompact].head; ref != 0;) {
    auto* head = gfx_node_at<DrawNodeHead>(ref);
    // The reference leads to the head embedded in the command, so the command's own start is found
    // by stepping back over the head's offset.
    const auto* c = reinterpret_cast<const CompactCommand*>(reinterpret_cast<const u8*>(head) -
                                                            offsetof(CompactCommand, head));
    out.push_back(QueuedCall{head->order, head->flags, c->a, c->b, c->callback, c->user});
    ref = head->next;
  }
  return out;
}

// The pass number sits in bits 18 to 25 of the word. For 0x48C0800 the shift gives 0x123 and the
// mask leaves 0x23, pass 35; 0x4900800 gives pass 36 the same way.
u32 element_test_pass(u32 b) { return (b >> 18) & 0xFF; }

// Starts a renderer with a 1280 by 720 canvas and zeroed draw counters, and puts the previous
// canvas and counters back afterwards. States come from the command arena, so a test begins the
// arena, or works inside frame(), before it asks for one.
class UiElementDraw : public rendertest::RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    start_renderer();
    // Copied before the setup call below overwrites it; TearDown restores this copy.
    canvas_ = g_ui_canvas;
    // The 16:9 aspect matters to the expected numbers: a border 0.04 high becomes 0.0225 wide.
    ui_canvas_setup(720, 0, 1280, 0, 16.0f / 9.0f);
    ui_overlay_init();
    counts_ = g_ui_draw_counts;
    g_ui_draw_counts = UiDrawCounts{};
  }
  void TearDown() override {
    g_ui_draw_counts = counts_;
    g_ui_canvas = canvas_;
    // The bins refer to nodes in the command arena, so they are emptied before the base fixture
    // takes its part down.
    gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
    RendererTest::TearDown();
  }
  // A draw state over the NDC rectangle with the key values.
  UiDrawState* state(const f32 ndc[4], f32 c0, f32 c3, f32 c4, u32 def = kUiElementAccentIndex) {
    // Taken from the arena and not freed by the tests; frame records keep a pointer to the state.
    // The arguments set c[0], c[3] and c[4], and c[1] and c[2] stay at 1.
    auto* s = static_cast<UiDrawState*>(gfx_command_take(sizeof(UiDrawState), 16));
    *s = UiDrawState{def, 0.0f, 2.0, 0.0, {c0, 1.0f, 1.0f, c3, c4}, 0x1234u, {ndc[0], ndc[1], ndc[2], ndc[3]}};
    return s;
  }
  UiCanvas canvas_{};
  UiDrawCounts counts_{};
};

// Left, top, right, bottom with y pointing up: a rectangle 1.0 wide and 1.0 high around the
// centre.
constexpr f32 kElementNdc[4] = {-0.5f, 0.5f, 0.5f, -0.5f};
// Shapes: pass 46, format 14, their texture slot 1 (the built-in texture).
constexpr u32 kShapeWord = ui_order_word(46, 14) | 1;

TEST_F(UiElementDraw, FrameCallsByLookFadeAndForcing) {
  // One expected call. The cases run at position 0, where the order is the addend itself; other
  // positions of 0 and above add five per step.
  struct Want {
    i32 order_add;
    u32 state, pass;
  };
  struct Case {
    const char* what;
    const UiLook* look;
    f32 c0, c4;
    bool force;
    std::vector<Want> calls;
  };
  // A look swaps passes 41 and 42 for 43 and 44. Translucency or forcing adds pass 45 at order
  // 126, but only translucency also changes the state of pass 43 to 0x984. With c0 at 0 the ring
  // goes and one call is left, and a c4 of 0.001 queues nothing.
  const Case cases[] = {
      {"no look", nullptr, 1, 1, false, {{127, 0x914, 41}, {127, 0x914, 42}}},
      {"opaque", &kHudPanelLook, 1, 1, false, {{127, 0x4014, 43}, {127, 0x4014, 44}}},
      {"translucent", &kHudPanelLook, 1, 0.5f, false, {{127, 0x984, 43}, {126, 0x984, 45}, {127, 0x4014, 44}}},
      {"forced", &kHudPanelLook, 1, 1, true, {{127, 0x4014, 43}, {126, 0x984, 45}, {127, 0x4014, 44}}},
      {"no ring", &kHudPanelLook, 0, 1, false, {{127, 0x4014, 43}}},
      {"faded out", &kHudPanelLook, 1, 0.001f, false, {}},
  };
  for (const Case& c : cases) {
    // A fresh arena and empty bins for each case, or the calls of the previous case would be
    // counted again.
    gfx_command_arena_begin(1);
    gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
    ui_frame_draw(state(kElementNdc, c.c0, 1, c.c4), 0, c.look, c.force);
    const auto calls = element_test_calls(22);
    // Must stop the test on a mismatch, because the loop indexes the expected list by the same i.
    ASSERT_EQ(calls.size(), c.calls.size()) << c.what;
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].order, c.calls[i].order_add) << c.what << " " << i;
      EXPECT_EQ(calls[i].a, c.calls[i].state) << c.what << " " << i;
      EXPECT_EQ(element_test_pass(calls[i].b), c.calls[i].pass) << c.what << " " << i;
      EXPECT_NE(calls[i].b & kUiWordBit, 0u);
      // A look on slot 2 samples the scene: bit 6 of the kind.
      EXPECT_EQ(calls[i].flags, c.look != nullptr ? kUiCallKindScreen : kUiCallKind) << c.what;
    }
  }
  // Position -2: layer 23 at order 127; position 3: order 5 x 3 + 127.
  gfx_command_arena_begin(1);
  gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
  ui_frame_draw(state(kElementNdc, 1, 1, 1), -2, nullptr, false);
  ASSERT_EQ(element_test_calls(23).size(), 2u);
  EXPECT_EQ(element_test_calls(23)[0].order, 127);
  // No clearing is needed in between: the calls at position -2 went to layer 23, so layer 22 is
  // still empty and its first call belongs to this frame.
  ui_frame_draw(state(kElementNdc, 1, 1, 1), 3, nullptr, false);
  // 5 x 3 + 127 is 142, which still fits the unsigned byte.
  EXPECT_EQ(element_test_calls(22)[0].order, static_cast<u8>(5 * 3 + 127));
}

TEST_F(UiElementDraw, FrameGeometryRingCentreAndNarrowRectangles) {
  gfx_command_arena_begin(1);
  // Border 0.04 high, 0.04 / (16/9) wide.
  const f32 bx = 0.04f * 9.0f / 16.0f;
  UiFrameRecord f{state(kElementNdc, 1, 1, 1), nullptr, 0, 1};
  UiFrameVertex v[24];
  // The ring is four strips of two triangles, 4 x 6 = 24 vertices. The last argument selects the
  // centre instead, a single quad of 6.
  ASSERT_EQ(ui_frame_geometry(f, true, v, false), 24u);
  // The left strip's full height, its texture across the border's share.
  EXPECT_FLOAT_EQ(v[0].x, -0.5f);
  EXPECT_FLOAT_EQ(v[1].x, -0.5f + bx);
  // The texture coordinate is the border's share of the rectangle's width: 0.0225 / 1.0.
  EXPECT_FLOAT_EQ(v[1].s, bx / 1.0f);
  EXPECT_FLOAT_EQ(v[5].y, -0.5f);
  ASSERT_EQ(ui_frame_geometry(f, true, v, true), 6u);
  // The centre starts where the left strip ends, at -0.4775, and its t starts at 0.04 / 1.0, so
  // ring and centre meet without a gap in position or texture.
  EXPECT_FLOAT_EQ(v[0].x, -0.5f + bx);
  EXPECT_FLOAT_EQ(v[0].t, 0.04f);
  EXPECT_EQ(ui_frame_geometry(f, false, v, true), 6u) << "no ring: the whole rectangle";
  EXPECT_FLOAT_EQ(v[0].x, -0.5f);
  // Narrower than twice the border: one quad, or nothing for the centre.
  const f32 narrow[4] = {0.0f, 0.5f, 0.03f, -0.5f};
  // The width of 0.03 is less than two borders, 2 x 0.0225 = 0.045, so left and right strips would
  // overlap. The one quad covers the rectangle and the centre pass has nothing left to fill.
  UiFrameRecord n{state(narrow, 1, 1, 1), nullptr, 0, 1};
  // The plain variant writes positions only, two floats a vertex.
  f32 plain[24][2];
  EXPECT_EQ(ui_frame_geometry_plain(n, true, plain, false), 6u);
  EXPECT_EQ(ui_frame_geometry_plain(n, true, plain, true), 0u);
}

TEST_F(UiElementDraw, ColourMatrixAndLocalMapping) {
  Vec4 m[3];
  // An amount of 0 must leave colours as they are, which means the identity with no offset in w.
  ui_look_colour_matrix(kHudPanelLook, 0.0f, m);
  const f32 identity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_NEAR(m[i].x, identity[i][0], 1e-6f);
    EXPECT_NEAR(m[i].y, identity[i][1], 1e-6f);
    EXPECT_NEAR(m[i].z, identity[i][2], 1e-6f);
    EXPECT_NEAR(m[i].w, identity[i][3], 1e-6f);
  }
  // c0 = 1: grey (1, 1, 1) keeps its grey through the saturation, is
  // scaled per channel and offset by M x offsets.
  ui_look_colour_matrix(kHudPanelLook, 1.0f, m);
  const f32 grey_out[3] = {0.15f * 1.15f, 0.2f * 1.15f, 0.36f * 1.15f};
  // Adding a row's three factors and its w applies that row to the colour (1, 1, 1), so one sum
  // checks scale and offset together. The expected values are 0.1725, 0.23 and 0.414.
  for (u32 i = 0; i < 3; ++i) EXPECT_NEAR(m[i].x + m[i].y + m[i].z + m[i].w, grey_out[i], 1e-5f) << i;
  // VS c33 for a known rectangle: -G at its first corner, G at its second.
  Vec4 map{};
  ASSERT_TRUE(ui_local_mapping(kElementNdc, 0.04f, &map));
  // The width in units of height, 16/9, over twice the corner size of 0.04 gives about 22.2. The
  // height gives 1.0 / 0.08 = 12.5, and its sign flips because the first corner is the top one.
  const f32 gx = (1.0f * 16.0f / 9.0f) / 0.08f;
  EXPECT_NEAR(map.x * -0.5f + map.z, -gx, 1e-3f);
  EXPECT_NEAR(map.x * 0.5f + map.z, gx, 1e-3f);
  EXPECT_NEAR(map.y * 0.5f + map.w, -12.5f, 1e-4f);
  EXPECT_NEAR(map.y * -0.5f + map.w, 12.5f, 1e-4f);
  const f32 flat[4] = {0, 0, 0, 0};
  EXPECT_FALSE(ui_local_mapping(flat, 0.04f, &map)) << "a corner size of 0 draws nothing";
}

TEST_F(UiElementDraw, ShapesClipWithTheirTextureAndGlowOnlyWhenAccented) {
  // The shape is passed as left, top, width and signed height. From -0.7 with width 0.8, the part
  // left of -0.5 is 0.2, a quarter, so the left edge moves to -0.5 and s0 to 0.25 while s1 keeps
  // its value.
  f32 uv[4], corners[4];
  // Straddling the left edge by a quarter: s0 moves a quarter of the range.
  ASSERT_TRUE(ui_quad_clip(kElementNdc, uv, corners, -0.7f, 0.2f, 0.8f, -0.4f, 0.0f, 1.0f));
  EXPECT_FLOAT_EQ(corners[0], -0.5f);
  EXPECT_NEAR(uv[0], 0.25f, 1e-6f);
  EXPECT_EQ(uv[2], 1.0f);
  // The right edge is -0.9 + 0.3 = -0.6, still left of the rectangle, so the function reports that
  // nothing is left.
  EXPECT_FALSE(ui_quad_clip(kElementNdc, uv, corners, -0.9f, 0.2f, 0.3f, -0.4f, 0.0f, 1.0f)) << "wholly left";
  // Top cut: the top texture coordinate follows.
  ASSERT_TRUE(ui_quad_clip(kElementNdc, uv, corners, -0.2f, 0.7f, 0.4f, -0.4f, 0.0f, 1.0f));
  // The top at 0.7 is 0.2 above the rectangle, half of the 0.4 height.
  EXPECT_NEAR(uv[1], 0.5f, 1e-6f);
  EXPECT_EQ(uv[3], 1.0f);

  const f32 white[4] = {1, 1, 1, 1};
  // main_calls counts the glow, on layer 20, and second_calls the shape and its shadow, on layer
  // 22. At a negative position both are looked up on layer 18, and no glow is expected even in the
  // accent style.
  struct Case {
    u32 def;
    i32 position;
    bool shadow;
    size_t main_calls, second_calls;
  } cases[] = {
      {kUiElementAccentIndex, 0, false, 1, 1}, {kUiElementPlainIndex, 0, false, 0, 1},
      {kUiElementAccentIndex, -1, false, 0, 1}, {kUiElementAccentIndex, 0, true, 1, 2},
  };
  for (const Case& c : cases) {
    gfx_command_arena_begin(1);
    gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
    TextStyle style{};
    ui_text_style_defaults(&style);
    style.size = UiLength{32.0f, 0, 0};
    if (c.shadow) style.params.flags |= kTextParamShadow;
    ui_shape_draw(state(kElementNdc, 1, 1, 1, c.def), &style, c.position, 0x914, kShapeWord, -0.2f, 0.2f,
                  0.4f, -0.4f, 0.5f, white, 0, 1);
    const u32 main = c.position >= 0 ? 20 : 18;
    const u32 second = c.position >= 0 ? 22 : 18;
    const size_t in_main = element_test_calls(main).size();
    const size_t in_second = element_test_calls(second).size();
    // Both lookups read the same layer here, so each already returns the total and it is compared
    // once.
    if (main == second) {
      EXPECT_EQ(in_main, c.main_calls + c.second_calls);
    } else {
      EXPECT_EQ(in_main, c.main_calls) << c.def << " " << c.position;
      EXPECT_EQ(in_second, c.second_calls) << c.def << " " << c.position;
    }
    if (c.main_calls == 1) {
      const auto glow = element_test_calls(main)[0];
      EXPECT_EQ(glow.order, 1);
      // The glow has its own pass, 30, but keeps the low 11 bits of the shape's word, which carry
      // the shape's texture slot.
      EXPECT_EQ(glow.b, 0x4787800u | (kShapeWord & 0x7FF));
    }
    if (c.shadow) {
      const auto s = element_test_calls(second);
      // The shadow is second in the list, after the shape itself. Its order of -127 reads as 129,
      // and only the bits above the low 11 of its word are compared.
      EXPECT_EQ(s[1].order, static_cast<u8>(-127));
      EXPECT_EQ(s[1].b & ~0x7FFu, 0x4847800u & ~0x7FFu);
    }
  }
  // c3 below 1/510 queues nothing.
  gfx_command_arena_begin(1);
  gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
  // 1/510 is about 0.00196, half of one step in an 8-bit channel; 0.001 lies below it.
  ui_shape_draw(state(kElementNdc, 1, 0.001f, 1), nullptr, 0, 0x914, kShapeWord, -0.2f, 0.2f, 0.4f, -0.4f,
                0.5f, white, 0, 1);
  EXPECT_TRUE(element_test_calls(22).empty());
}

TEST_F(UiElementDraw, PulsesSwingAndBoxesPickTheirPasses) {
  // Rate 1 and depth 1, so a full swing takes 2 pi of clock; the loop replaces the depth for each
  // case.
  UiPulseDef pulse{1.0f, 1.0f, {0, 0, 0, 0}, {1, 1, 1, 1}, kUiTextBoxStyle};
  // Depth 1: from full to nothing and back once per 2 pi / rate.
  struct Case {
    f64 clock;
    f32 depth;
    bool queued;
  } cases[] = {{0.0, 1, true}, {-3.14159265 / 2, 1, true}, {3.14159265 / 2, 1, false}, {3.14159265 / 2, 0, true}};
  // At a clock of pi / 2 a depth of 1 takes the pulse down to nothing and no call is queued. The
  // same clock with depth 0 still queues one, which shows that depth and not the clock alone
  // decides.
  for (const Case& c : cases) {
    gfx_command_arena_begin(1);
    gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
    pulse.depth = c.depth;
    UiDrawState* s = state(kElementNdc, 1, 1, 1);
    s->clock = c.clock;
    ui_pulse_draw(s, pulse, 0, kElementNdc);
    const auto calls = element_test_calls(22);
    ASSERT_EQ(calls.size(), c.queued ? 1u : 0u) << c.clock;
    if (!c.queued) continue;
    EXPECT_EQ(calls[0].a, 0x504u);
    EXPECT_EQ(calls[0].b, 0x48C0800u);
    // -128 reads as 128 in the unsigned byte.
    EXPECT_EQ(calls[0].order, static_cast<u8>(-128));
  }
  // Boxes: radius 0 square (pass 48, glow and shadow 0x48C0800), 0.007
  // rounded (pass 49, 0x4900800).
  for (const f32 radius : {0.0f, 0.007f}) {
    gfx_command_arena_begin(1);
    gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
    // A local style is enough here because the test only inspects the queued words. The renderer
    // test below runs the calls later and has to keep its styles in static storage.
    UiBoxStyle box = kUiTextBoxStyle;
    box.radius = radius;
    const f32 offset[2] = {0.01f, -0.02f};
    const f32 colour[4] = {1, 1, 1, 1};
    EXPECT_EQ(ui_panel_box_draw(box, kElementNdc, offset, state(kElementNdc, 1, 1, 1), 0, 0x4914, 0x4000800, colour,
                                0x80000000u),
              -0.02f);
    // The glow goes to layer 20; the box and then its shadow go to layer 22.
    const auto glow = element_test_calls(20);
    const auto rest = element_test_calls(22);
    ASSERT_EQ(glow.size(), 1u);
    ASSERT_EQ(rest.size(), 2u);
    // Glow and shadow share one word, pass 35 for square corners and pass 36 for rounded ones.
    const u32 word = radius > 0 ? 0x4900800u : 0x48C0800u;
    EXPECT_EQ(glow[0].b, word);
    EXPECT_EQ(element_test_pass(rest[0].b), radius > 0 ? 49u : 48u);
    EXPECT_EQ(rest[1].b, word) << "the shadow";
  }
  // A text style without the shadow flag: no shadow pass.
  gfx_command_arena_begin(1);
  gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
  TextStyle style{};
  ui_text_style_defaults(&style);
  // The default style has no shadow flag, so the box body is the single call on layer 22.
  ui_panel_draw_text_box(style, state(kElementNdc, 1, 1, 1), 0, UiRect{100, 100, 500, 300, 0, 0});
  EXPECT_EQ(element_test_calls(22).size(), 1u);
  // 0x80 x 2 is 256, which is held at 0xFF in each byte instead of carrying into the next.
  EXPECT_EQ(ui_colour_scale_packed(0x80808080u, 2.0f), 0xFFFFFFFFu);
  const f32 halves[4] = {0.5f, 1.0f, 2.0f, 0.0f};
  // The first factor scales the lowest byte: 0x40 becomes 0x20, 0x40, 0x80 and 0x00 from low to
  // high.
  EXPECT_EQ(ui_colour_mul_packed(halves, 0x40404040u), 0x00804020u);
}

// Through the renderer: each UI pass's draw names its permutation and
// writes every register it declares.
TEST_F(UiElementDraw, EveryPassDrawsWithItsPermutation) {
  const f32 white[4] = {1, 1, 1, 1};
  frame([&] {
    // A c4 of 0.5 makes the frame translucent, so this one state with a look brings in passes 43,
    // 45 and 44. The frame without a look below supplies 41 and 42.
    UiDrawState* s = state(kElementNdc, 1, 1, 0.5f);
    ui_frame_draw(s, 0, &kHudPanelLook, false);
    ui_frame_draw(state(kElementNdc, 1, 1, 1), 1, nullptr, false);
    ui_shape_draw(s, nullptr, 0, 0x914, kShapeWord, -0.2f, 0.2f, 0.4f, -0.4f, 0.5f, white, 0, 1);
    // Records name the pulse and box styles: they outlive the frame.
    static const UiPulseDef pulse{0.5f, 1.0f, {0, 0, 0, 0}, {1, 1, 1, 1}, kUiTextBoxStyle};
    ui_pulse_draw(s, pulse, 0, kElementNdc);
    for (const f32 radius : {0.0f, 0.007f}) {
      UiBoxStyle box = kUiTextBoxStyle;
      box.radius = radius;
      // One kept style per radius. With a single one, the second turn of the loop would overwrite
      // the style that the first box's queued record still names.
      static UiBoxStyle kept[2];
      kept[radius > 0 ? 1 : 0] = box;
      const f32 offset[2] = {0.01f, -0.02f};
      ui_panel_box_draw(kept[radius > 0 ? 1 : 0], kElementNdc, offset, s, 0, 0x4914, 0x4000800, white, 0x80000000u);
    }
  });
  // 41 to 45 come from the frames, 46 and 30 from the shape and its glow, 48 and 49 from the two
  // boxes, 35 and 36 from their glows and shadows; the pulse also uses 35.
  for (const u32 pass : {41u, 42u, 43u, 44u, 45u, 46u, 48u, 49u, 35u, 36u, 30u}) {
    char name[40];
    // The name is the prefix and the permutation key as 16 hex digits, 25 characters with the
    // terminator still to come, well within the 40.
    std::snprintf(name, sizeof(name), "ProShade:%016llX", static_cast<unsigned long long>(kProShadeKeys[pass]));
    EXPECT_FALSE(shadertest::snapshots_of(name, 1).empty()) << "pass " << pass;
  }
  EXPECT_GT(g_ui_draw_counts.callbacks, 0u);
  EXPECT_EQ(plat::harness::violation_total(), 0) << "every declared register and sampler written";
  // Slot 3 empty: the white texture stands in for the pattern, counted.
  EXPECT_EQ(g_ui_draw_counts.patterns, 0u);
  EXPECT_GT(g_ui_draw_counts.patterns_white, 0u);
  // The slot now holds the same white texture that stands in when it is empty, so the picture
  // cannot tell the two apart; the counters can.
  tex_slot_bind(3, &g_builtin_white_entry, 0, 0);
  // Only this counter has moved so far, since patterns was just checked to be 0.
  g_ui_draw_counts.patterns_white = 0;
  frame([&] { ui_shape_draw(state(kElementNdc, 1, 1, 1), nullptr, 0, 0x914, kShapeWord, -0.2f, 0.2f, 0.4f, -0.4f, 0.5f,
                            white, 0, 1); });
  // Emptied again so that the binding does not carry over into later tests.
  tex_slot_clear(3);
  EXPECT_EQ(g_ui_draw_counts.patterns, 1u) << "the shape's pattern from its slot";
  EXPECT_EQ(g_ui_draw_counts.patterns_white, 0u);
}

}  // namespace

// ---- Sparks -----------------------------------------------------------------------------------

class UiElementSparks : public testing::Test {
 protected:
  void SetUp() override {
    // Remembers the arena's level; TearDown returns to it and drops what the setup and the test
    // took.
    mark_ = mem_up_mark(&g_arena);
    gfx_item_types_clear();
    gfx_command_arena_init();
    set_ = &gfx_get_draw_lists()->set;
    // No renderer is started in this fixture, so the layer count and the renderer's current layers
    // are set by hand.
    set_->layer_count = kDrawListLayers;
    gfx_layer_bins_clear(set_);
    g_renderer.current_layers = set_;
    // Registration gives the effect list its bin, which packets() looks up, so it follows the
    // clearing of the item types.
    ASSERT_TRUE(fx_list_register());
    fxtest_presets_init();
    def_ = fxtest_lane_b;
    emit_def_compile(&def_);
    // The accent style with three fake edge emitters.
    // One definition for the program: the table of definitions keeps it.
    static UiElement element;
    static EmitterDef def;
    // Copied after compiling, so the static definition that the element's emitters point at is the
    // compiled one.
    def = def_;
    element = kUiElementAccent;
    for (const EmitterDef*& e : element.emitters) e = &def;
    // The static element has the same address in each setup. The member starts at -1, and the test
    // checks for a valid index before using it.
    index_ = ui_element_def_index(&element);
    camera_ = g_view_camera;
    // A fixed camera, identity with a half-angle tangent of 0.5, keeps spark placement independent
    // of what ran before; the old one is restored in TearDown.
    g_view_camera.camera.camera = math_mat34_identity();
    g_view_camera.tan_half_fov = 0.5f;
    g_view_camera.tan_half_fov_aspect = 0.5f * 16.0f / 9.0f;
    counts_ = g_ui_draw_counts;
    g_ui_draw_counts = UiDrawCounts{};
  }
  void TearDown() override {
    g_ui_draw_counts = counts_;
    g_view_camera = camera_;
    // Taken down from the users to the storage: bins first, then the command arena, and the arena
    // mark last.
    gfx_layer_bins_clear(set_);
    gfx_command_arena_reset();
    gfx_item_types_clear();
    g_renderer.current_layers = nullptr;
    mem_up_restore(&g_arena, mark_);
  }
  // Collects the spark packets on layer 22 in list order. Here the reference leads to the start of
  // the packet, so unlike the compact calls no step back is needed.
  std::vector<const EmitPacketNode*> packets() {
    std::vector<const EmitPacketNode*> out;
    for (u32 ref = set_->layers[22].bins[fx_list_bin()].head; ref != 0;) {
      const auto* p = gfx_node_at<EmitPacketNode>(ref);
      out.push_back(p);
      ref = p->node.head.next;
    }
    return out;
  }
  u8* mark_ = nullptr;
  DrawListSet* set_ = nullptr;
  EmitterDef def_{};
  i32 index_ = -1;
  ViewCameraState camera_{};
  UiDrawCounts counts_{};
};

TEST_F(UiElementSparks, ThreePacketsAnEdgeOrTwoOnATinyOne) {
  ASSERT_GE(index_, 0);
  struct Case {
    f32 ndc[4];
    u32 packets;
  } cases[] = {{{-0.5f, 0.5f, 0.5f, -0.5f}, 12}, {{0.1f, 0.1f, 0.1f, 0.1f}, 8}};
  for (const Case& c : cases) {
    gfx_command_arena_begin(1);
    gfx_layer_bins_clear(set_);
    g_ui_draw_counts = UiDrawCounts{};
    alignas(16) UiDrawState s{static_cast<u32>(index_), 0.0f, 3.0, 0.0, {1, 1, 1, 1, 0.001f}, 0x77u,
                              {c.ndc[0], c.ndc[1], c.ndc[2], c.ndc[3]}};
    // c4 0.001: no frame passes, the sparks alone.
    ui_frame_draw(&s, 0, nullptr, false);
    EXPECT_EQ(g_ui_draw_counts.frames, 0u);
    EXPECT_EQ(g_ui_draw_counts.spark_packets, c.packets);
    const auto p = packets();
    ASSERT_EQ(p.size(), c.packets);
    // Seeds from the stream of seed ^ 0x6FC15133, three an edge in order
    // (a skipped first emitter still takes its word), at clock + 10 s.
    RandState rs{};
    rand_state_from_seed(&rs, 0x77u ^ 0x6FC15133u);
    std::vector<i32> seeds;
    // Twelve words are drawn in both cases. With 8 packets the words at k = 0, 3, 6 and 9 are
    // dropped, so the kept ones are 1, 2, 4, 5, 7, 8, 10 and 11.
    for (u32 k = 0; k < 12; ++k) {
      const u32 w = rand_next_u32(&rs);
      if (c.packets == 12 || k % 3 != 0) seeds.push_back(static_cast<i32>(w));
    }
    for (size_t i = 0; i < p.size(); ++i) {
      EXPECT_EQ(p[i]->seed, seeds[i]) << i;
      // -125 reads as 131 in the unsigned byte.
      EXPECT_EQ(p[i]->node.head.order, static_cast<u8>(-125));
    }
  }
}

// ---- Text in elements -------------------------------------------------------------------------

class UiElementText : public UiElementDraw {
 protected:
  void SetUp() override {
    UiElementDraw::SetUp();
    // The font slots, their count and the font operations are globals that the lines below
    // replace, so they are saved first and written back in TearDown.
    std::memcpy(saved_, g_font_slots, sizeof(saved_));
    saved_count_ = g_font_slot_count;
    ops_ = g_ui_font_ops;
    text_font_slots_clear();
    font_fixture::install();
    text_font_slot_set(1, 0x1111, font_fixture::make(font_fixture::space_ab_desc()), 0, 0, nullptr);
    // text_items() finds its bin by this type's number, so the type has to be registered before a
    // test counts.
    text_render_type_register();
    text_counts_ = g_ui_text_counts;
    g_ui_text_counts = UiTextCounts{};
    ui_text_style_defaults(&style_);
    style_.font_slot = 1;
    style_.size = UiLength{16.0f, 0, 0};
  }
  void TearDown() override {
    g_ui_text_counts = text_counts_;
    std::memcpy(g_font_slots, saved_, sizeof(saved_));
    g_font_slot_count = saved_count_;
    g_ui_font_ops = ops_;
    UiElementDraw::TearDown();
  }
  // Reads the layer without a null check, so it is meant for layers known to exist, such as 20 and
  // 22 here.
  u32 text_items(u32 layer) { return rend_layer(layer)->bins[g_text_render_type.type.number].count; }
  FontSlot saved_[kFontSlots]{};
  u8 saved_count_ = 0;
  UiFontOps ops_{};
  UiTextCounts text_counts_{};
  TextStyle style_{};
};

TEST_F(UiElementText, FadedTextIsNotDrawnAndThePlainStyleHasNoGlow) {
  const UiRect rect{400, 300, 880, 420, 0, 0};
  struct Case {
    u32 def;
    f32 c2;
    u32 glow_items, main_items;
  } cases[] = {{kUiElementAccentIndex, 1, 1, 1}, {kUiElementPlainIndex, 1, 0, 1}, {kUiElementAccentIndex, 0, 0, 0}};
  for (const Case& c : cases) {
    gfx_command_arena_begin(1);
    gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
    UiDrawState* s = state(kElementNdc, 1, 1, 1, c.def);
    // state() leaves c[2] at 1, so the text's fade is set here, before the draws.
    s->c[2] = c.c2;
    ui_frame_draw(s, 0, nullptr, false);
    ui_text_draw("AB", 2, rect, s, 0, style_, rect);
    EXPECT_EQ(text_items(20), c.glow_items) << c.def << " " << c.c2;
    EXPECT_EQ(text_items(22), c.main_items) << c.def << " " << c.c2;
    // Passes 41 and 42 of a frame without a look; c2 acts on the text and its glow, not on the
    // frame.
    EXPECT_EQ(element_test_calls(22).size(), 2u) << "the frame shows whatever c2";
  }
}

TEST_F(UiElementText, GridCellsOutsideTheClipAreSkipped) {
  gfx_command_arena_begin(1);
  gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
  // One row, three columns at x 0, 200 and 400; the clip ends at 250.
  TextGridSpan row[1] = {{100, 40}};
  // Each span is a start and a length. The second column covers 200 to 300 and is cut at 250,
  // while the third starts at 400, beyond the clip.
  TextGridSpan column[3] = {{0, 100}, {200, 100}, {400, 100}};
  TextGrid grid{};
  grid.rows = 1;
  grid.columns = 3;
  grid.row = row;
  grid.column = column;
  u32 bytes = 0;
  const u8* records = text_markup_compile("AB", 2, &bytes);
  u32 count = 0;
  f32 height = 0.0f;
  // The width limit of 1e30 is there so that the text is not wrapped.
  const TextLine* lines = text_layout(records, bytes, "AB", 2, 1e30f, style_, &count, &height);
  ASSERT_NE(lines, nullptr);
  TextGridTextCell cell{2, 0, static_cast<u8>(count), "AB", records, lines};
  // The three cells share the same text, records and lines, so only the column decides which are
  // drawn.
  const TextGridTextCell cells[3] = {cell, cell, cell};
  const TextStyle styles[3] = {style_, style_, style_};
  ui_text_draw_lines(grid, state(kElementNdc, 1, 1, 1, kUiElementPlainIndex), 0, cells, styles,
                     UiRect{0, 0, 250, 720, 0, 0}, 0, 0);
  // The fixture zeroed the counters, so the 2 comes from this call alone: columns one and two.
  EXPECT_EQ(g_ui_text_counts.main_passes, 2u) << "the cell half inside is emitted with its clip";
}
