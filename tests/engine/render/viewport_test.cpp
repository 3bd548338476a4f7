// The letterboxed viewport, the UI canvas it keeps, the draw-list camera
// push and pop, the letterbox bars and the renderer's cameras.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/render/volumes.h"
#include "engine/text/canvas.h"
#include "tests/engine/render/render_fixture.h"

namespace {

// The third and fourth numbers are the width and height of the back buffer, as SetUp confirms.
constexpr const char* k720p = "100 100 1280 720 0 0 ";

class Viewport : public rendertest::RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    start_renderer(k720p);
    ASSERT_EQ(g_back_buffer_target.width, 1280);
    ASSERT_EQ(g_back_buffer_target.height, 720);
  }
  // The letterbox and the controller slot are global, so both are cleared before the base class
  // tears down. The slot matters most: one test stores the address of a local variable in it,
  // which would dangle in the next test.
  void TearDown() override {
    const u8 none[4] = {0, 0, 0, 0};
    rend_set_letterbox(none);
    *rend_camera_controller_slot() = nullptr;
    RendererTest::TearDown();
  }
};

struct RectCase {
  u8 borders[4];
  u32 w, h;
  TargetRect want;
};

// Borders run left, top, right, bottom in back-buffer pixels and scale with the target. At half
// size a border of 11 becomes 5.5: the left edge rounds up to 6 and the right edge, 634.5, down to
// 634, leaving a width of 628.
TEST_F(Viewport, BordersGiveTheLetterboxedRectangleOfAnyTarget) {
  const RectCase cases[] = {
      {{0, 0, 0, 0}, 1280, 720, {0, 0, 1280, 720}},
      {{200, 0, 0, 0}, 1280, 720, {200, 0, 1080, 720}},
      {{10, 0, 0, 0}, 640, 360, {5, 0, 635, 360}},  // a half-size target: half the border
      {{10, 20, 30, 40}, 1280, 720, {10, 20, 1240, 660}},
      {{11, 0, 11, 0}, 640, 360, {6, 0, 628, 360}},  // ceil on the left, floor on the right
  };
  for (const RectCase& c : cases) {
    // Written straight into the global, past the clamping of rend_set_letterbox, so that the
    // rectangle is tested alone.
    for (int i = 0; i < 4; ++i) g_letterbox.borders[i] = c.borders[i];
    const TargetRect r = rend_letterbox_rect(c.w, c.h);
    EXPECT_EQ(r.x, c.want.x);
    EXPECT_EQ(r.y, c.want.y);
    EXPECT_EQ(r.width, c.want.width) << int(c.borders[0]) << " on " << c.w;
    EXPECT_EQ(r.height, c.want.height);
  }
}

TEST_F(Viewport, SetLetterboxClampsToJustUnderHalfTheBackBuffer) {
  const u8 wide[4] = {200, 255, 250, 100};
  rend_set_letterbox(wide);
  EXPECT_EQ(g_letterbox.borders[0], 200);
  // The limits here are 1280 / 2 - 1 = 639 across and 720 / 2 - 1 = 359 down, so no byte value can
  // reach them. The smaller window below makes the clamp bite.
  EXPECT_EQ(g_letterbox.borders[1], 255);  // under 359
  EXPECT_EQ(g_letterbox.borders[2], 250);
  EXPECT_EQ(g_letterbox.borders[3], 100);
  restart();
  start_renderer("100 100 400 300 0 0 ");
  rend_set_letterbox(wide);
  EXPECT_EQ(g_letterbox.borders[0], 199) << "at most 400 / 2 - 1";
  EXPECT_EQ(g_letterbox.borders[1], 149);
  EXPECT_EQ(g_letterbox.borders[2], 199);
  EXPECT_EQ(g_letterbox.borders[3], 100);
  // 400 - 199 - 199 = 2 and 300 - 149 - 100 = 51. Stopping just under half keeps the view at least
  // 2 pixels wide and high.
  EXPECT_EQ(g_ui_canvas.view_width, 2);
  EXPECT_EQ(g_ui_canvas.view_height, 51);
}

TEST_F(Viewport, TheViewportScaleMapsClipSpaceOntoTheRectangle) {
  const u8 borders[4] = {128, 72, 0, 0};
  rend_set_letterbox(borders);
  // x and y scale, z and w shift. The rectangle is 1152 of 1280 pixels wide, so the scale is 0.9
  // and the shift 0.1; clip x -1 becomes -0.8, which is pixel 128.
  const Vec4 s = rend_viewport_scale(&g_back_buffer_target);
  // Clip x -1 and 1 land on pixels 128 and 1280; y 1 and -1 on rows 72 and 720.
  const auto px = [&](f32 x) { return (x * s.x + s.z + 1.0f) * 0.5f * 1280.0f; };
  // Clip y points up while rows count down, hence the subtraction from 1.
  const auto py = [&](f32 y) { return (1.0f - (y * s.y + s.w)) * 0.5f * 720.0f; };
  EXPECT_FLOAT_EQ(px(-1.0f), 128.0f);
  EXPECT_FLOAT_EQ(px(1.0f), 1280.0f);
  EXPECT_FLOAT_EQ(py(1.0f), 72.0f);
  EXPECT_FLOAT_EQ(py(-1.0f), 720.0f);
}

// 11.25 * 16 / 9 is exactly 20. Rounding up from slightly below the product keeps float error from
// turning that into 21, while 11.25 itself still rounds up to 12.
TEST_F(Viewport, AspectWidthsRoundUpFromJustUnderTheProduct) {
  const struct {
    f32 x;
    u32 wide, square;
  } cases[] = {{11.25f, 20, 12}, {720.0f, 1280, 720}, {0.0f, 0, 0}, {1.0f, 2, 1}};
  for (const auto& c : cases) {
    u32 wide = 0, square = 0;
    rend_aspect_widths(&wide, &square, c.x);
    EXPECT_EQ(wide, c.wide) << c.x;
    EXPECT_EQ(square, c.square) << c.x;
  }
}

TEST_F(Viewport, AnUnchangedWindowSetsTheCanvasUpOnce) {
  rend_ui_init();
  EXPECT_EQ(g_ui_canvas.view_width, 1280);
  EXPECT_EQ(g_ui_canvas.virtual_width, 1280.0f);
  // The count is taken after rend_ui_init, which empties the cache. The first update therefore
  // sets the canvas up once more, and the second update and the frame find nothing changed.
  const u32 setups = g_ui_canvas.setups;
  rend_update_viewport_aspect();
  rend_update_viewport_aspect();
  frame();
  EXPECT_EQ(g_ui_canvas.setups, setups + 1);
  const u8 borders[4] = {0, 90, 0, 90};
  rend_set_letterbox(borders);
  rend_update_viewport_aspect();
  EXPECT_EQ(g_ui_canvas.setups, setups + 2);
  EXPECT_EQ(g_ui_canvas.view_height, 540);
  // The virtual height stays at 720 and the width follows the shape of the view: 720 * 1280 / 540
  // = 1706.7.
  EXPECT_FLOAT_EQ(g_ui_canvas.virtual_width, 720.0f * 1280.0f / 540.0f);
}

TEST_F(Viewport, TheUiStartUpRunsTheTextStepsInOrderAroundTheCanvas) {
  // Filled with values that match no window, so that the emptied cache at the end can be told from
  // one never touched.
  g_ui_canvas_cache = UiCanvasCache{1, 2, 3, 4, 5.0f};
  plat::harness::calllog_clear();
  plat::harness::calllog_enable(true);
  rend_ui_init();
  plat::harness::calllog_enable(false);
  const std::vector<std::string> want = {"rend_ui_init",     "text_tables_init", "ui_canvas_setup",
                                         "text_font_pass_register", "text_cache_init", "text_pools_init",
                                         "text_cache_reset", "text_pools_reset", "text_glyph_cache_seed"};
  std::vector<std::string> seen;
  for (const std::string& e : plat::harness::calllog_entries()) {
    // Other calls may be logged in between, so the log is reduced to the wanted names with their
    // order kept.
    if (std::find(want.begin(), want.end(), e) != want.end()) seen.push_back(e);
  }
  EXPECT_EQ(seen, want);
  EXPECT_EQ(g_ui_canvas.view_height, 720);
  EXPECT_EQ(g_ui_canvas.view_width, 1280);
  EXPECT_FLOAT_EQ(g_ui_canvas.aspect, 1.7777778f);
  EXPECT_EQ(g_ui_canvas_cache.width, 0) << "the cache is emptied";
  EXPECT_EQ(g_ui_canvas_cache.aspect, 0.0f);
}

TEST_F(Viewport, DrawListCamerasSetTheirDepthRangeAndPopRestoresTheStandardOne) {
  rend_frame_begin();
  rend_frame_setup();
  rend_camera_prepare(1, nullptr, 0.125f, 64.0f, 0.0f, 0.0f, 0.125f);
  RenderTarget* back = &g_back_buffer_target;
  // The push rewrites the depth range of the top target entry, so an entry has to be on the stack
  // first.
  gfx_target_set_depth(1, &back, nullptr, TargetRect{10, 20, 300, 200}, kStandardViewMin, kStandardViewMax);
  ASSERT_TRUE(rend_push_draw_camera(1));
  EXPECT_EQ(gfx_camera_current(), &gfx_get_draw_lists()->cameras[1]);
  // The same pointer is read again after the camera is popped, which works because the target
  // stack itself does not change until gfx_target_pop.
  const RenderTargetEntry* top = gfx_target_top();
  EXPECT_EQ(top->minimum[2], 0.0f);
  EXPECT_EQ(top->maximum[2], 0.125f);
  EXPECT_EQ(top->rect.width, 300) << "the rectangle is kept";
  rend_pop_draw_camera();
  EXPECT_EQ(top->minimum[2], 0.125f);
  EXPECT_EQ(top->maximum[2], 0.9375f);
  EXPECT_EQ(gfx_camera_current(), &g_default_camera);
  // A mirrored camera flips culling while it is on top.
  gfx_camera_mirror(&gfx_get_draw_lists()->cameras[1]);
  ASSERT_TRUE(rend_push_draw_camera(1));
  EXPECT_EQ(g_cull_flip, 1);
  rend_pop_draw_camera();
  EXPECT_EQ(g_cull_flip, 0);
  gfx_target_pop();
  rend_frame_finish();
}

TEST_F(Viewport, TheBarsCoverTheBordersInTheirColour) {
  struct BarCase {
    u8 borders[4];
    u8 flag;
    u64 draws;
  };
  // One draw is expected for each border above 0, and none when the flag is 0. The first case also
  // shows that the frame adds no draws of its own, so the differences count bars alone.
  for (const BarCase c : {BarCase{{0, 0, 0, 0}, 1, 0}, BarCase{{100, 0, 100, 0}, 1, 2}, BarCase{{1, 2, 3, 4}, 1, 4},
                          BarCase{{1, 2, 3, 4}, 0, 0}}) {
    rend_set_letterbox(c.borders);
    g_letterbox.bar_flag = c.flag;
    const u64 before = g_render_counters.draws;
    frame();
    EXPECT_EQ(g_render_counters.draws - before, c.draws) << int(c.borders[0]) << " flag " << int(c.flag);
  }
  // The flag is global and the TearDown above resets just the borders, so it is put back here.
  g_letterbox.bar_flag = 1;
}

// ---- Cameras ---------------------------------------------------------------------------------------

TEST_F(Viewport, TheViewCameraKeepsItsTangentsAndResetDisablesIt) {
  Mat34 m = math_mat34_identity();
  m.r[0].w = 5.0f;
  rend_camera_set_view(m, 1.0f);
  EXPECT_EQ(g_view_camera.enabled, 1);
  EXPECT_EQ(g_view_camera.camera.camera.r[0].w, 5.0f);
  EXPECT_FLOAT_EQ(g_view_camera.tan_half_fov, std::tan(0.5f));
  EXPECT_FLOAT_EQ(g_view_camera.tan_half_fov_aspect, std::tan(0.5f) * 1280.0f / 720.0f);
  EXPECT_EQ(g_view_camera.camera.params.near_distance, g_view_settings.near_near);
  rend_camera_reset_default();
  EXPECT_EQ(g_view_camera.enabled, 0);
  EXPECT_EQ(g_view_camera.camera.camera.r[0].w, 0.0f);
  EXPECT_FLOAT_EQ(g_view_camera.camera.params.field, 0.5497787f);
}

struct TestController {
  // The slot receives just the object's address and the update finds the callback through it, so
  // this member has to stay first.
  CameraControllerFn frame;
  u32 calls;
  void* seen;
};
void controller_frame(void* object) {
  auto* c = static_cast<TestController*>(object);
  ++c->calls;
  c->seen = object;
}

TEST_F(Viewport, TheFrameUpdateRunsTheControllerInTheSlot) {
  rend_camera_frame_update();  // an empty slot runs nothing
  TestController c{controller_frame, 0, nullptr};
  *rend_camera_controller_slot() = &c;
  rend_camera_frame_update();
  rend_camera_frame_update();
  EXPECT_EQ(c.calls, 2u);
  EXPECT_EQ(c.seen, &c);
}

TEST_F(Viewport, TheViewStateUpdateCopiesTheDefaultCameraIntoTheLightSubmissions) {
  // Set to a value other than 1, so that the update has something to reset.
  g_view_settings.view_scale = 3.0f;
  rend_view_state_update();
  EXPECT_EQ(g_view_settings.view_scale, 1.0f);
  const Vec4 row = g_default_camera.view_projection.r[3];
  EXPECT_EQ(g_light_submissions.view_row.z, row.z);
  EXPECT_EQ(g_light_submissions.view_row.w, row.w);
  EXPECT_EQ(g_light_submissions.planes.planes[4].z, g_default_camera.planes.planes[4].z);
  EXPECT_EQ(g_light_submissions.planes.sides[0].x, g_default_camera.planes.sides[0].x);
}

}  // namespace
