// The pointer over a scripted mouse and a camera at the origin looking
// along +z (extent 1 at depth 1) on a 1280 x 720 screen: which target the
// dispatch picks, what its callbacks see, visibility and the full lists.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/text/canvas.h"
#include "engine/ui/ui_pointer.h"

namespace {

struct PointerScript {
  UiPointerInput in{};
  std::vector<std::string> calls;
  std::vector<UiPickHit> hits;
};
PointerScript* g_pointer_script = nullptr;

Mat44 pointer_fixture_view_projection() {
  constexpr f32 n = 0.1f;
  constexpr f32 f = 1000.0f;
  constexpr f32 q = f / (f - n);
  return Mat44{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, q, -n * q}, {0, 0, 1, 0}}};
}

void fixture_input(UiPointerInput* out) { *out = g_pointer_script->in; }
void fixture_cameras(Mat44* scene, Mat44* ui, Mat34* camera) {
  *scene = pointer_fixture_view_projection();
  *ui = *scene;
  *camera = math_mat34_identity();
}
f32 fixture_frame_time() { return 1.0f / 60.0f; }
const UiPointerHostOps kFixtureHost = {fixture_input, fixture_cameras, fixture_frame_time, nullptr};

void rect_click(u64 user, u32 id) { g_pointer_script->calls.push_back("click r" + std::to_string(user + id)); }
void rect_hover(u64 user, u32 id, const UiRect&, bool moved) {
  g_pointer_script->calls.push_back("hover r" + std::to_string(user + id) + (moved ? " moved" : ""));
}
void box_click(u64 user, u32 id, const UiPickHit& hit) {
  g_pointer_script->calls.push_back("click b" + std::to_string(user + id));
  g_pointer_script->hits.push_back(hit);
}
void box_hover(u64 user, bool moved) {
  g_pointer_script->calls.push_back("hover b" + std::to_string(user) + (moved ? " moved" : ""));
}
void box_drag(u64 user, u32 id, const UiPickHit& hit) {
  g_pointer_script->calls.push_back("drag b" + std::to_string(user + id));
  g_pointer_script->hits.push_back(hit);
}

UiPickBoxCallbacks box_callbacks(u64 user) { return UiPickBoxCallbacks{box_click, box_hover, box_drag, user, 0}; }
UiPickCallbacks rect_callbacks(u64 user) { return UiPickCallbacks{rect_click, rect_hover, user, 0}; }

// A unit cube (half-extents 1) centred on the camera's axis at depth z.
Mat34 box_at(f32 x, f32 y, f32 z) { return math_mat34_from_translation(Vec4{x, y, z, 1}); }
constexpr Vec4 kUnitHalf{1, 1, 1, 0};

class Pointer : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_pointer_reset_for_tests();
    ui_canvas_setup(720, 0, 1280, 0, 16.0f / 9.0f);
    script_.in = UiPointerInput{640, 360, 640, 0, 0, 0.0f, 1, 1280, 720};
    g_pointer_script = &script_;
    ui_pointer_host_set(&kFixtureHost);
    ui_pointer_init();
  }
  void TearDown() override {
    ui_pointer_reset_for_tests();
    g_pointer_script = nullptr;
  }
  // One frame at pixel (x, y) with the buttons; the previous frame's
  // state is the last frame's.
  void frame(i32 x, i32 y, u32 buttons) {
    script_.in.previous_x = script_.in.x;
    script_.in.previous_buttons = script_.in.buttons;
    script_.in.x = x;
    script_.in.y = y;
    script_.in.buttons = buttons;
    ui_pointer_update();
  }
  PointerScript script_;
};

TEST_F(Pointer, RectanglesInOrderTheFirstContainingWinsEdgesInclusiveAndBoxesAreNotTested) {
  // Pixel 100 is canvas x 100 exactly; row 360 is canvas y 360.
  ui_pick_rect_add(UiRect{100, 300, 200, 400, 1, 1}, rect_callbacks(1));   // left edge on the point
  ui_pick_rect_add(UiRect{50, 300, 150, 400, 1, 1}, rect_callbacks(2));    // overlaps, registered later
  ui_pick_add(box_callbacks(9), &g_ui_pick_ui, kUnitHalf, box_at(0, 0, 5));  // on the ray
  frame(100, 360, 1);
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"hover r1 moved", "click r1"}));
  EXPECT_EQ(g_ui_pick_rects.count, 0u) << "emptied";
  EXPECT_FLOAT_EQ(g_ui_pointer.x, 100.0f);
  EXPECT_FLOAT_EQ(g_ui_pointer.y, 360.0f);
  // One unit left of the edge: the later rectangle holds the point.
  script_.calls.clear();
  ui_pick_rect_add(UiRect{100, 300, 200, 400, 1, 1}, rect_callbacks(1));
  ui_pick_rect_add(UiRect{50, 300, 150, 400, 1, 1}, rect_callbacks(2));
  frame(99, 360, 1);
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"hover r2 moved"})) << "held, not a new click";
}

TEST_F(Pointer, BoxesTheLastHitWinsWithoutDepthUiBeforeSceneAndTheHitPoint) {
  // Two boxes on the ray: the far one registered last wins.
  ui_pick_add(box_callbacks(1), &g_ui_pick_ui, kUnitHalf, box_at(0, 0, 5));
  ui_pick_add(box_callbacks(2), &g_ui_pick_ui, kUnitHalf, box_at(0, 0, 20));
  ui_pick_add(box_callbacks(3), &g_ui_pick_ui, kUnitHalf, box_at(5, 0, 5));  // off the ray
  ui_pick_add(box_callbacks(4), &g_ui_pick_scene, kUnitHalf, box_at(0, 0, 3));
  frame(640, 360, 1);
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"hover b2", "drag b2", "click b2"}));
  ASSERT_EQ(script_.hits.size(), 2u);
  // The entry face: local z -1, world point on the axis at depth 19.
  EXPECT_NEAR(script_.hits[1].local.z, -1.0f, 1e-4f);
  EXPECT_NEAR(script_.hits[1].world.z, 19.0f, 1e-3f);
  EXPECT_NEAR(script_.hits[1].world.x, 0.0f, 1e-5f);
  // No UI box hit: the scene list; a ray a quarter of the way right meets
  // the face of a box at depth 4 + 1 at x = 0.25 * 3 = 0.75 (local 0.75).
  script_.calls.clear();
  script_.hits.clear();
  ui_pick_add(box_callbacks(4), &g_ui_pick_scene, kUnitHalf, box_at(0, 0, 4));
  frame(800, 360, 0);
  ui_pick_add(box_callbacks(4), &g_ui_pick_scene, kUnitHalf, box_at(0, 0, 4));
  frame(800, 360, 1);
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"hover b4 moved", "hover b4", "drag b4", "click b4"}));
  ASSERT_EQ(script_.hits.size(), 2u);
  EXPECT_NEAR(script_.hits[1].local.x, 0.75f, 1e-4f);
  EXPECT_NEAR(script_.hits[1].local.z, -1.0f, 1e-4f);
  EXPECT_NEAR(script_.hits[1].world.x, 0.75f, 1e-4f);
  EXPECT_NEAR(script_.hits[1].world.z, 3.0f, 1e-4f);
}

TEST_F(Pointer, ClickOnTheDownEdgeDragWhileHeldAndMotionCountsXOnly) {
  const struct {
    i32 x, y;
    u32 buttons;
    std::vector<std::string> calls;
  } kCases[] = {
      {640, 360, 1, {"hover b1", "drag b1", "click b1"}},
      {640, 360, 1, {"hover b1", "drag b1"}},
      {640, 300, 1, {"hover b1", "drag b1"}},  // vertical motion only: not moved
      {641, 300, 0, {"hover b1 moved"}},
      {641, 300, 1, {"hover b1", "drag b1", "click b1"}},
  };
  for (const auto& c : kCases) {
    script_.calls.clear();
    ui_pick_add(box_callbacks(1), &g_ui_pick_ui, Vec4{2, 2, 1, 0}, box_at(0, 0, 5));
    frame(c.x, c.y, c.buttons);
    EXPECT_EQ(script_.calls, c.calls) << c.x << "," << c.y << " buttons " << c.buttons;
  }
}

TEST_F(Pointer, TheHideCountdownHidesTheCursorForItsFrames) {
  g_ui_pointer_state.hide_countdown = 3;
  for (u32 i = 0; i < 3; ++i) {
    frame(640, 360, 0);
    EXPECT_FALSE(ui_pointer_shown()) << i;
  }
  frame(640, 360, 0);
  EXPECT_TRUE(ui_pointer_shown());
  EXPECT_EQ(g_ui_pointer_counts.hidden, 3u);
  // A screen that hides it each frame before the update: hidden that frame
  // only, and a shorter ask never cuts a longer countdown.
  ui_pointer_hide(1);
  frame(640, 360, 0);
  EXPECT_FALSE(ui_pointer_shown());
  frame(640, 360, 0);
  EXPECT_TRUE(ui_pointer_shown());
  ui_pointer_hide(2);
  ui_pointer_hide(1);
  frame(640, 360, 0);
  frame(640, 360, 0);
  EXPECT_FALSE(ui_pointer_shown());
  EXPECT_EQ(g_ui_pointer_counts.hidden, 6u);
  script_.in.in_use = 0;
  frame(640, 360, 0);
  EXPECT_FALSE(ui_pointer_shown()) << "a mouse not in use";
}

TEST_F(Pointer, FullListsDropAndCountTheirExtraRegistrations) {
  const Mat34 m = box_at(0, 0, 5);
  for (u32 i = 0; i < kUiPickSceneBoxes; ++i) ASSERT_NE(ui_pick_add(box_callbacks(i), &g_ui_pick_scene, kUnitHalf, m), nullptr);
  for (u32 i = 0; i < kUiPickUiBoxes; ++i) ASSERT_NE(ui_pick_add(box_callbacks(i), &g_ui_pick_ui, kUnitHalf, m), nullptr);
  for (u32 i = 0; i < kUiPickRects; ++i) ASSERT_EQ(ui_pick_rect_add(UiRect{}, UiPickCallbacks{}), static_cast<i32>(i * 9));
  EXPECT_EQ(ui_pick_add(box_callbacks(0), &g_ui_pick_scene, kUnitHalf, m), nullptr);
  EXPECT_EQ(ui_pick_add(box_callbacks(0), &g_ui_pick_ui, kUnitHalf, m), nullptr);
  EXPECT_EQ(ui_pick_rect_add(UiRect{}, UiPickCallbacks{}), -1);
  EXPECT_EQ(g_ui_pointer_counts.dropped, 3u);
  EXPECT_EQ(g_ui_pointer_counts.boxes, kUiPickSceneBoxes + kUiPickUiBoxes);
  EXPECT_EQ(g_ui_pointer_counts.rectangles, kUiPickRects);
  char line[96];
  ui_pointer_counts_format(line, sizeof(line));
  EXPECT_STREQ(line, "picks: boxes 50, rectangles 50, dropped 3, cursor drawn 0, hidden 0");
  frame(640, 360, 0);
  EXPECT_EQ(g_ui_pick_scene.count + g_ui_pick_ui.count + g_ui_pick_rects.count, 0u);
  EXPECT_NE(ui_pick_add(box_callbacks(0), &g_ui_pick_ui, kUnitHalf, m), nullptr) << "room again next frame";
}

TEST_F(Pointer, TheRayCrossesABoxPlaneUnlessItRunsAlongIt) {
  const UiRay ray = ui_pointer_ray(pointer_fixture_view_projection(), 0.5f, 0.0f);
  EXPECT_NEAR(ray.origin.z, 0.1f, 1e-5f);
  EXPECT_NEAR(ray.length * ray.direction.z, 999.9f, 1.0f);
  Vec4 p{};
  // The plane z = 10 facing the camera: the ray meets it at x = 5.
  ASSERT_TRUE(ui_pick_ray_plane(box_at(0, 0, 10), ray, &p));
  EXPECT_NEAR(p.x, 5.0f, 1e-3f);
  EXPECT_NEAR(p.z, 0.0f, 1e-5f);
  // Turned a quarter about y, its plane holds the camera's axis.
  const Mat34 side{{{0, 0, 1, 0}, {0, 1, 0, 0}, {-1, 0, 0, 10}}};
  const UiRay straight = ui_pointer_ray(pointer_fixture_view_projection(), 0.0f, 0.0f);
  EXPECT_FALSE(ui_pick_ray_plane(side, straight, &p));
  // The anchor conversion: canvas code 1 to itself keeps the point.
  UiPoint a{};
  ui_pointer_to_anchor(1, &a, 12.0f, 34.0f);
  EXPECT_NEAR(a.x, 12.0f, 1e-3f);
  EXPECT_NEAR(a.y, 34.0f, 1e-3f);
}

}  // namespace
