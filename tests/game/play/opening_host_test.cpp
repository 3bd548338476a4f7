// Song play's side of the opening credits: the flash point's screen
// position through the renderer camera's projection.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/gfx/camera.h"
#include "engine/render/render.h"
#include "game/play/opening_host.h"

namespace {

struct OpeningHost : testing::Test {
  void SetUp() override { kept_ = g_default_camera; }
  void TearDown() override { g_default_camera = kept_; }
  void camera(const ProjectionParams& p) {
    g_default_camera.kind = kCameraPerspective;
    g_default_camera.params = p;
    g_default_camera.projection = gfx_projection_perspective(p);
  }
  RenderCamera kept_{};
};

constexpr Vec4 kFlash = {0.98f, 6.5f, 30.0f, 1.0f};

TEST_F(OpeningHost, TheFlashPointGoesThroughTheProjectionTheSceneDrawsWith) {
  const f32 aspect = 16.0f / 9.0f;
  ProjectionParams p{0.8f, aspect, 1.0f, 1000.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f};
  camera(p);
  f32 x = 0.0f, y = 0.0f;
  ASSERT_TRUE(play_opening_project(kFlash, &x, &y));
  const f32 t = std::tan(0.4f);
  EXPECT_NEAR(x, -0.98f / (30.0f * t * aspect), 1e-4f) << "camera x runs towards the screen's left";
  EXPECT_NEAR(y, 6.5f / (30.0f * t), 1e-4f);
  // The renderer's own window and offset move it with the picture.
  p.offset_x = 0.25f;
  p.aspect = 4.0f / 3.0f;
  camera(p);
  f32 x2 = 0.0f, y2 = 0.0f;
  ASSERT_TRUE(play_opening_project(kFlash, &x2, &y2));
  EXPECT_NEAR(x2, -0.98f / (30.0f * t * 4.0f / 3.0f) + 0.25f, 1e-4f);
  EXPECT_NEAR(y2, y, 1e-6f);
  // Behind the camera there is no screen position.
  EXPECT_FALSE(play_opening_project(Vec4{0.98f, 6.5f, -30.0f, 1.0f}, &x, &y));
}

}  // namespace
