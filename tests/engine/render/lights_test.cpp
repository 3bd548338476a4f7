// Light lists: the point-light cull into the frame light list and the
// volume lists built at frame set-up, over the renderer started as the
// program starts it.
#include "engine/render/lights.h"

#include <gtest/gtest.h>

#include "engine/core/math/vec.h"
#include "tests/engine/render/render_fixture.h"

namespace {

static_assert(sizeof(LightSet) == 176, "the light-constant entries the material routines read");

class Lights : public rendertest::RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    // The renderer must be running before the camera is set and the frame light list is touched.
    start_renderer();
    // A camera at (0, 0, -10) looking along +z, 90 degrees, depth 1 to 50.
    gfx_camera_set(math_mat34_from_translation(Vec4{0, 0, -10, 0}), &camera_,
                   ProjectionParams{1.5707963f, 1.0f, 1.0f, 50.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f});
    g_frame_lights.count = 0;
  }
  RenderCamera camera_{};
};

// Builds a submission with a fixed colour whose three channels differ, so a swapped channel would
// show.
PointLightSubmission light(f32 x, f32 y, f32 z, f32 r, u8 mask) {
  return PointLightSubmission{x, y, z, r, 0.25f, 0.5f, 0.75f, mask, 0, 7};
}

TEST_F(Lights, VisibleLightsOfTheMaskAreListedInViewSpace) {
  // Depth is world z + 10, and at 90 degrees the left plane lies at x = -depth. At depth 15, x =
  // -16.5 is 1.5 / sqrt(2) = 1.06 outside, less than the radius of 2, so the light is kept; x =
  // -20 is 3.54 outside and is dropped. At the far plane of 50, a light at depth 55 reaches back
  // only to 53, but one at 51 reaches 49.
  const struct {
    const char* name;
    PointLightSubmission light;
    bool listed;
  } cases[] = {
      {"in view", light(1, 2, 5, 2, 1), true},
      {"mask bit 1", light(0, 0, 5, 1, 2), true},
      {"mask without bits 0 and 1", light(0, 0, 5, 1, 0xFC), false},
      {"straddling the left plane", light(-16.5f, 0, 5, 2, 1), true},
      {"wholly outside the left plane", light(-20, 0, 5, 2, 1), false},
      {"behind the camera", light(0, 0, -15, 2, 1), false},
      {"beyond the far plane", light(0, 0, 45, 2, 1), false},
      {"reaching back over the far plane", light(0, 0, 41, 2, 1), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_frame_lights.count = 0;
    // A light is a candidate when its mask shares a bit with the 3 passed here: 2 & 3 is 2, but
    // 0xFC & 3 is 0.
    rend_cull_point_lights(1, &c.light, &camera_, 3);
    ASSERT_EQ(g_frame_lights.count, c.listed ? 1 : 0);
  }
  g_frame_lights.count = 0;
  const PointLightSubmission l = light(1, 2, 5, 2, 1);
  rend_cull_point_lights(1, &l, &camera_, 3);
  const FrameLight& f = g_frame_lights.lights[0];
  EXPECT_FLOAT_EQ(f.x, 1.0f);
  EXPECT_FLOAT_EQ(f.y, 2.0f);
  // The camera stands at z = -10, so a light at world z = 5 is 15 in front of it.
  EXPECT_FLOAT_EQ(f.z, 15.0f) << "view space";
  EXPECT_FLOAT_EQ(f.inverse_radius, 0.5f);
  EXPECT_FLOAT_EQ(f.radius_squared, 4.0f);
  EXPECT_EQ(f.b, 0.75f);
}

TEST_F(Lights, TheFiveHundredAndThirteenthVisibleLightIsDropped) {
  std::vector<PointLightSubmission> lights;
  // Depths run from 10 to 39 on the view axis, so all 600 lights are visible and only the list's
  // size can drop one.
  for (u32 k = 0; k < 600; ++k) lights.push_back(light(0, 0, static_cast<f32>(k % 30), 1, 1));
  // Lights 511 and 512 are moved sideways to tell them apart. Finding 0.5 in the last entry shows
  // that lights are kept in submission order and that the later one is left out.
  lights[511].x = 0.5f;
  lights[512].x = 0.75f;
  rend_cull_point_lights(static_cast<u32>(lights.size()), lights.data(), &camera_, 3);
  EXPECT_EQ(g_frame_lights.count, 512);
  EXPECT_FLOAT_EQ(g_frame_lights.lights[511].x, 0.5f);
}

TEST_F(Lights, FrameSetUpBuildsTheVolumeListsAndPublishesListBWhenItHoldsOne) {
  LightSubmissions& s = g_light_submissions;
  ASSERT_NE(g_light_lists.list_a, nullptr);
  ASSERT_NE(g_light_lists.list_b, nullptr);
  EXPECT_EQ(g_light_lists.list_a->capacity, 16);
  EXPECT_EQ(g_light_lists.list_b->capacity, 8);
  // Light set 0 fades over 2..10; the fade volume is 6 from the default
  // camera.
  LightDesc d{};
  d.type = 3;
  d.inner = 2.0f;
  d.outer = 10.0f;
  rend_expand_light_params(&d, 1);
  // The camera stands at (0, 1, 0) and the fade volume at (6, 1, 0), a distance of 6. Over the
  // range 2 to 10 the fade is (10 - 6) / (10 - 2) = 0.5.
  g_default_camera.camera = math_mat34_from_translation(Vec4{0, 1, 0, 0});
  gfx_camera_update_matrices(&g_default_camera);
  s.fades[0] = FadeSubmission{};
  s.fades[0].flags = kFadeHasId;
  s.fades[0].box = Mat34{{Vec4{1, 0, 0, 6}, Vec4{0, 1, 0, 1}, Vec4{0, 0, 1, 0}}};
  s.fade_count = 1;
  s.grounds[0] = GroundSubmission{};
  s.grounds[0].box = math_mat34_identity();
  s.ground_count = 1;
  // A stale count, which the build has to clear.
  g_frame_lights.count = 9;
  rend_build_light_lists();
  EXPECT_EQ(g_frame_lights.count, 0);
  // The view matrix is the inverse of the camera's, so a camera at y = 1 gives a translation of
  // -1.
  EXPECT_EQ(g_frame_lights.view.r[1].w, -1.0f) << "the default camera's view matrix";
  EXPECT_EQ(g_light_lists.list_a->count, 1);
  EXPECT_EQ(g_light_lists.list_b->count, 1);
  EXPECT_FLOAT_EQ(g_light_lists.list_b->entries[0].distance_fade, 0.5f);
  EXPECT_EQ(g_light_lists.published_b, g_light_lists.list_b);
  EXPECT_EQ(g_light_lists.published_frame, nullptr);

  s.fade_count = 0;
  s.ground_count = 0;
  rend_build_light_lists();
  EXPECT_EQ(g_light_lists.list_a->count, 0) << "built afresh each frame";
  EXPECT_EQ(g_light_lists.published_b, nullptr);
  // The default camera is shared and was moved above, so it is set up again.
  rend_camera_setup_default(true);
}

// The frame culls the submitted point lights with the frame's camera and
// publishes the list only around the opaque layers.
TEST_F(Lights, AFrameListsItsSubmittedLights) {
  frame([] {
    LightSubmissions& s = g_light_submissions;
    // Only the first light is listed: the second has mask 4, which the frame's cull does not
    // select, and the third is behind the camera.
    s.points[0] = light(0, 0, 20, 1, 1);
    s.points[1] = light(0, 0, 20, 1, 4);
    s.points[2] = light(0, 0, -20, 1, 1);
    s.point_count = 3;
  });
  EXPECT_EQ(g_frame_lights.count, 1);
  EXPECT_EQ(g_light_lists.published_frame, nullptr);
}

}  // namespace
