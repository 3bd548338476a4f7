// The quad callbacks: the vertices each writes into its own range of the
// dynamic buffer, the camera-offset rule, the beam's side vector, the
// callbacks around the UI callback quad, the band and the rotated texture
// square, and the UI toolkit's draw-call writers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/gfx/rings.h"
#include "engine/gfx/state.h"
#include "engine/render/quads.h"
#include "tests/engine/render/render_fixture.h"

namespace {

using plat::harness::GfxCall;

// Calls draw callbacks directly, inside one open frame and with a known camera, and compares the
// vertices they leave in the shared dynamic buffer with values worked out by hand. SetUp opens
// that frame and run() measures what a callback added to the buffer and to the call log.
class Quads : public rendertest::RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    start_renderer();
    // A camera at (0, 0, -10) looking along +z.
    camera_.kind = kCameraPerspective;
    Mat34 m = math_mat34_identity();
    m.r[2].w = -10.0f;
    gfx_camera_set(m, &camera_, ProjectionParams{1.0f, 1.0f, 1.0f, 100.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 0, 0});
    ASSERT_TRUE(gfx_device_frame_check());
    gfx_frame_begin(&camera_);
    // The callbacks draw without a shader pair of their own here: the
    // stand-in refuses those draws; the vertices are what is tested.
    plat::harness::expect_violation("gfx.draw.no_shaders");
  }
  // The frame begun in SetUp has to end first, because the base TearDown stops the renderer.
  void TearDown() override {
    gfx_frame_end();
    RendererTest::TearDown();
  }
  // Runs a callback; the vertices it wrote (as T), and checks it reserved
  // exactly six, locked once and drew two triangles.
  template <class T>
  std::vector<T> run(DrawCommandFn fn, void* payload) {
    const u32 from = g_dynamic_rings.vb_cursor;
    const size_t calls = plat::harness::gfx_calls().size();
    fn(nullptr, nullptr, 0, 0, payload);
    std::vector<T> out;
    const u32 to = g_dynamic_rings.vb_cursor;
    // An unmoved cursor means nothing was reserved. This returns before the lock and draw checks,
    // so a test that expects no quad must look at the call log itself.
    if (to == from) return out;
    EXPECT_EQ(to - from, 6 * sizeof(T)) << "exactly its bytes";
    const auto all = plat::harness::gfx_calls();
    u32 locks = 0, draws = 0;
    for (size_t i = calls; i < all.size(); ++i) {
      locks += all[i].call == GfxCall::Lock ? 1 : 0;
      draws += all[i].call == GfxCall::DrawPrimitive ? 1 : 0;
    }
    EXPECT_EQ(locks, 1u);
    EXPECT_EQ(draws, 1u);
    EXPECT_EQ(g_gfx_vertex_count_word, 6u);
    const std::span<const uint8_t> bytes = plat::harness::gfx_buffer_view(g_dynamic_rings.vb);
    out.resize(6);
    std::memcpy(out.data(), bytes.data() + from, 6 * sizeof(T));
    return out;
  }
  RenderCamera camera_{};
};

void expect_at(const WorldQuadVertex& v, f32 x, f32 y, f32 z, u16 u, u16 t) {
  EXPECT_NEAR(v.x, x, 1e-5f);
  EXPECT_NEAR(v.y, y, 1e-5f);
  EXPECT_NEAR(v.z, z, 1e-5f);
  EXPECT_EQ(v.u, u);
  EXPECT_EQ(v.v, t);
}

TEST_F(Quads, ASpritePullsTowardsTheCameraUnlessItSitsOnIt) {
  // Half width 2, half height 3 and a pull of 4. The direction to the camera is (0, 0, -1), so z
  // becomes 10 - 4 = 6 while the corners stay at x = ±2 and y = ±3.
  SpriteRecord s{0, 0, 10, 2, 3, 0xFF112233u, 4.0f};
  auto v = run<WorldQuadVertex>(rend_sprite_draw, &s);
  ASSERT_EQ(v.size(), 6u);
  // Centre (0, 0, 6): 4 units towards the camera at z = -10.
  expect_at(v[0], -2, -3, 6, kQuadUvOne, kQuadUvOne);
  expect_at(v[1], -2, 3, 6, kQuadUvOne, 0);
  expect_at(v[2], 2, 3, 6, 0, 0);
  expect_at(v[4], 2, -3, 6, 0, kQuadUvOne);
  // The two triangles share a diagonal and no indices are used, so vertex 3 repeats vertex 2 and
  // vertex 5 repeats vertex 0.
  EXPECT_EQ(std::memcmp(&v[2], &v[3], sizeof(v[2])), 0);
  EXPECT_EQ(std::memcmp(&v[0], &v[5], sizeof(v[0])), 0);
  EXPECT_EQ(v[4].colour, 0xFF112233u);
  // A centre on the camera leaves no direction to normalise, so the pull of 4 must be dropped and
  // z stays -10.
  SpriteRecord at_camera{0, 0, -10, 1, 1, 0, 4.0f};
  v = run<WorldQuadVertex>(rend_sprite_draw, &at_camera);
  ASSERT_EQ(v.size(), 6u);
  expect_at(v[2], 1, 1, -10, 0, 0);
}

TEST_F(Quads, ARotatedSpriteTurnsItsCorners) {
  // Cosine 0, sine 1, half size 2 and no pull. With P = (2, 0, 0) and Q = (0, -2, 0) the corners
  // are -P-Q = (-2, 2), Q-P = (-2, -2), P+Q = (2, -2) and P-Q = (2, 2).
  RotatedSpriteRecord s{0, 0, 10, 0.0f, 1.0f, 2.0f, 7, 0.0f};  // a quarter turn
  const auto v = run<WorldQuadVertex>(rend_rotated_sprite_draw, &s);
  ASSERT_EQ(v.size(), 6u);
  // P = R x 2, Q = -U x 2.
  expect_at(v[0], -2, 2, 10, 0, 0);
  expect_at(v[1], -2, -2, 10, 0, kQuadUvOne);
  expect_at(v[2], 2, -2, 10, kQuadUvOne, kQuadUvOne);
  expect_at(v[4], 2, 2, 10, kQuadUvOne, 0);
}

TEST_F(Quads, ABeamWidensAcrossTheViewAndNotAlongIt) {
  // E runs from the camera to the beam's middle, D from its start to its end. E x D = (0, 200, 0),
  // which normalised and scaled by the half width 0.5 moves both ends by 0.5 up and down in y.
  BeamRecord b{{-5, 0, 10}, {5, 0, 10}, 0.5f, 1};
  auto v = run<WorldQuadVertex>(rend_beam_draw, &b);
  ASSERT_EQ(v.size(), 6u);
  // E = (0, 0, 20), D = (10, 0, 0): the side is +y.
  expect_at(v[0], -5, -0.5f, 10, 0, 0);
  expect_at(v[1], -5, 0.5f, 10, 0, kQuadUvOne);
  expect_at(v[2], 5, 0.5f, 10, kQuadUvOne, kQuadUvOne);
  expect_at(v[4], 5, -0.5f, 10, kQuadUvOne, 0);
  // Here E = (0, 0, 22.5) and D = (0, 0, 15), so the cross product is zero and gives no side
  // vector. The callback must give up before it locks the buffer, which is why the call log may
  // not grow.
  BeamRecord end_on{{0, 0, 5}, {0, 0, 20}, 0.5f, 1};
  const size_t calls = plat::harness::gfx_calls().size();
  EXPECT_TRUE(run<WorldQuadVertex>(rend_beam_draw, &end_on).empty());
  EXPECT_EQ(plat::harness::gfx_calls().size(), calls) << "parallel to the view ray: nothing drawn";
}

TEST_F(Quads, ScreenQuadsWriteTheirCornersInOrder) {
  // The position is a corner plus a size, but the texture range is two corners: x ends at 10 + 30
  // = 40 and y at 20 + 40 = 60, while u and v end at 0.3 and 0.4 as given.
  UiQuadRecord q{10, 20, 30, 40, 0xAABBCCDDu, 0.1f, 0.2f, 0.3f, 0.4f};
  const auto v = run<ScreenColourVertex>(rend_ui_quad_draw, &q);
  ASSERT_EQ(v.size(), 6u);
  const f32 want[6][4] = {{10, 20, 0.1f, 0.2f}, {10, 60, 0.1f, 0.4f}, {40, 60, 0.3f, 0.4f},
                          {40, 60, 0.3f, 0.4f}, {40, 20, 0.3f, 0.2f}, {10, 20, 0.1f, 0.2f}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(v[i].x, want[i][0]) << i;
    EXPECT_EQ(v[i].y, want[i][1]) << i;
    EXPECT_EQ(v[i].u, want[i][2]) << i;
    EXPECT_EQ(v[i].v, want[i][3]) << i;
    EXPECT_EQ(v[i].colour, 0xAABBCCDDu);
  }
  UiDepthQuadRecord d{1, 2, 3, 4, 0.75f, 5, 0, 0, 1, 1};
  const auto dv = run<ScreenDepthVertex>(rend_ui_quad_depth_draw, &d);
  ASSERT_EQ(dv.size(), 6u);
  EXPECT_EQ(dv[2].x, 4.0f);
  EXPECT_EQ(dv[2].y, 6.0f);
  EXPECT_EQ(dv[2].z, 0.75f);
  UiFreeQuadRecord f{{0, 0, 1, 0, 1, 1, 0, 1}, {0, 0, 1, 0, 1, 1, 0, 1}, 9};
  const auto fv = run<ScreenColourVertex>(rend_ui_free_quad_draw, &f);
  ASSERT_EQ(fv.size(), 6u);
  const u32 order[6] = {0, 1, 2, 2, 3, 0};  // A, B, C, C, D, A
  for (int i = 0; i < 6; ++i) EXPECT_EQ(fv[i].x, f.corners[2 * order[i]]) << i;
  // Cosine 1 and sine 0 are no turn, so vertices 0 and 2 get corners 0 and 2 from the first row of
  // the next test's table.
  RotatedUvRecord r{0, 0, 8, 8, 3, 1.0f, 0.0f};
  const auto rv = run<ScreenColourVertex>(rend_ui_rotated_uv_quad_draw, &r);
  ASSERT_EQ(rv.size(), 6u);
  EXPECT_EQ(rv[0].u, 0.0f);
  EXPECT_EQ(rv[0].v, 1.0f);
  EXPECT_EQ(rv[2].u, 1.0f);
  EXPECT_EQ(rv[2].v, 0.0f);
}

TEST_F(Quads, TheRotatedTextureSquareTurnsItsCorners) {
  struct Case {
    f32 c, s;
    f32 uv[4][2];
  } cases[] = {
      {1, 0, {{0, 1}, {1, 1}, {1, 0}, {0, 0}}},
      {0, 1, {{0, 0}, {0, 1}, {1, 1}, {1, 0}}},
      {-1, 0, {{1, 0}, {0, 0}, {0, 1}, {1, 1}}},
  };
  // Corners turn about (0.5, 0.5). For c = 0, s = 1, corner 0 lies at (-0.5, 0.5) from the centre,
  // turns to (x*c - y*s, x*s + y*c) = (-0.5, -0.5) and lands on (0, 0). A quarter turn thus gives
  // corner k what corner k - 1 had.
  for (const Case& c : cases) {
    Vec4 out[4];
    rend_rotated_uv_square(c.c, c.s, out);
    for (int k = 0; k < 4; ++k) {
      EXPECT_FLOAT_EQ(out[k].x, c.uv[k][0]) << c.c << "," << c.s << " corner " << k;
      EXPECT_FLOAT_EQ(out[k].y, c.uv[k][1]) << c.c << "," << c.s << " corner " << k;
      EXPECT_EQ(out[k].z, out[k].x);
      EXPECT_EQ(out[k].w, out[k].y);
    }
  }
}

// Global because the callbacks are plain function pointers and cannot capture. It keeps its
// contents between uses, so it is cleared before a run.
std::vector<std::string> g_quads_events;
void begin_cb(const ShaderPermutation*, u32 a, u32, void*) { g_quads_events.push_back("begin " + std::to_string(a)); }
void end_cb(void*) { g_quads_events.push_back("end"); }
void item_cb(const ShaderPermutation*, const Mat34* t, u32, u32, void*) {
  g_quads_events.push_back(t->r[0].x == 1.0f && t->r[0].w == 0.0f ? "item identity" : "item moved");
}
void after_cb(void*) { g_quads_events.push_back("after"); }

TEST_F(Quads, TheCallbackQuadCallsItsCallbacksAroundTheDraw) {
  UiQuadCallbacksRecord q{0, 0, 4, 4, 0, 0, 1, 1, {nullptr, begin_cb, end_cb}, {nullptr, item_cb, after_cb}};
  g_quads_events.clear();
  // These two replace begin_cb and after_cb so that the draw total is logged too; the order of the
  // names alone would not show on which side of the draw they ran.
  q.group.begin = [](const ShaderPermutation*, u32 a, u32, void*) {
    g_quads_events.push_back("begin " + std::to_string(a) + " at " + std::to_string(plat::harness::gfx_draws().calls));
  };
  q.item.after = [](void*) { g_quads_events.push_back("after at " + std::to_string(plat::harness::gfx_draws().calls)); };
  const u32 draws = plat::harness::gfx_draws().calls;
  // Both pointer arguments are null, yet the item callback must receive a real identity matrix,
  // since item_cb reads it. The 7 must reach begin unchanged.
  rend_ui_quad_callbacks_draw(nullptr, nullptr, 7, 0, &q);
  const std::vector<std::string> want = {"begin 7 at " + std::to_string(draws), "item identity",
                                         "after at " + std::to_string(draws + 1), "end"};
  EXPECT_EQ(g_quads_events, want);
  // Absent callbacks are skipped.
  g_quads_events.clear();
  UiQuadCallbacksRecord bare{0, 0, 4, 4, 0, 0, 1, 1, {}, {}};
  const auto v = run<ScreenQuadVertex>(rend_ui_quad_callbacks_draw, &bare);
  EXPECT_EQ(v.size(), 6u);
  EXPECT_TRUE(g_quads_events.empty());
}

// ---- Queued quads ------------------------------------------------------------------------------------

TEST_F(Quads, ABandSpansTheWidthAndIsDegenerateAtOneHeight) {
  gfx_command_arena_begin(1);
  for (const auto& [y0, y1] : {std::pair{1.0f, -1.0f}, {0.25f, 0.25f}}) {
    const u32 from = g_dynamic_rings.vb_cursor;
    ShortRenderItem* item = rend_queue_band_quad(rend_layer(23), 3, 0, 0, y0, y1, 0x80000000u);
    ASSERT_NE(item, nullptr);
    // The vertices are written when the quad is queued, not when it is drawn. The item keeps their
    // byte offset, which is the old cursor, and their size, 6 x 12 = 72.
    EXPECT_EQ(item->vertex_source, from);
    EXPECT_EQ(item->vertex_bytes, 72u);
    EXPECT_EQ(item->vertex_count, 6);
    EXPECT_EQ(item->head.order, 3);
    EXPECT_EQ(item->group.begin, nullptr);
    EXPECT_EQ(item->item.draw, nullptr);
    const std::span<const uint8_t> bytes = plat::harness::gfx_buffer_view(g_dynamic_rings.vb);
    BandVertex v[6];
    std::memcpy(v, bytes.data() + from, sizeof(v));
    const f32 want[6][2] = {{-1, y0}, {-1, y1}, {1, y1}, {1, y1}, {1, y0}, {-1, y0}};
    f32 area = 0.0f;
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(v[i].x, want[i][0]);
      EXPECT_EQ(v[i].y, want[i][1]);
      EXPECT_EQ(v[i].colour, 0x80000000u);
    }
    // Adds up twice the signed area of both triangles: 4 + 4 = 8 for heights 1 and -1, exactly 0
    // for equal heights. Triangles with opposite windings would cancel and fail the first case.
    for (int t = 0; t < 2; ++t) {
      const BandVertex* p = &v[3 * t];
      area += (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (p[1].y - p[0].y);
    }
    EXPECT_EQ(area == 0.0f, y0 == y1) << "equal heights: nothing visible";
  }
  gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
}

TEST_F(Quads, TheUiWritersLinkCompactCommandsIntoBinSix) {
  gfx_command_arena_begin(1);
  DrawListLayer* layer = rend_layer(17);
  const f32 corners[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  // All three use the same layer and order value, so they must chain in call order: a at the head,
  // c at the tail.
  CompactCommand* a = ui_draw_quad_cmd(5, layer, 2, 11, 12, 1, 2, 3, 4, 0, 0, 1, 1);
  CompactCommand* b = ui_draw_depth_quad_cmd(6, layer, 2, 11, 12, 1, 2, 3, 4, 0.5f, 0, 0, 1, 1);
  CompactCommand* c = ui_draw_corner_quad_cmd(7, layer, 2, 11, 12, corners, corners);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(layer->bins[kItemTypeCompact].count, 3u);
  EXPECT_EQ(layer->bins[kItemTypeCompact].head, gfx_node_ref(&a->head));
  EXPECT_EQ(layer->bins[kItemTypeCompact].tail, gfx_node_ref(&c->head));
  EXPECT_EQ(a->head.flags, kNodeColour | kNodeFixedDepth);
  EXPECT_EQ(a->head.depth, 0);
  EXPECT_EQ(a->callback, rend_ui_quad_draw);
  // The user pointer is untyped, so this cast holds only while the writer pairs the callback with
  // its own record type. Reading a field back checks the pairing.
  EXPECT_EQ(static_cast<const UiQuadRecord*>(a->user)->colour, 5u);
  EXPECT_EQ(b->callback, rend_ui_quad_depth_draw);
  EXPECT_EQ(static_cast<const UiDepthQuadRecord*>(b->user)->z, 0.5f);
  EXPECT_EQ(c->callback, rend_ui_free_quad_draw);
  EXPECT_EQ(static_cast<const UiFreeQuadRecord*>(c->user)->colour, 7u);
  EXPECT_EQ(ui_draw_quad_cmd(5, nullptr, 2, 11, 12, 1, 2, 3, 4, 0, 0, 1, 1), nullptr);
  gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
}

}  // namespace
