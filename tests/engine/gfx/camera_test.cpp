// Cameras and projections: the worked examples of the builders, planes and
// corners, mirroring, depth-range copies, the box matrix and the stack.
#include "engine/gfx/camera.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/math/vec.h"
#include "engine/gfx/state.h"

namespace {

// Checks the camera builders against results worked out by hand: projection matrices, world-space
// planes, frustum corners, and the separate applied copy of a camera's placement and projection.
// Most camera tests start from one perspective setup under an identity placement, so view space
// and world space coincide and the expected numbers stay small. The stack tests work on global
// state: a begin call installs the frame's camera, pushes and pops happen above it, and an end
// call clears everything. Each stack test ends what it began, because another one expects to find
// no current camera.
constexpr f32 kTol = 1e-4f;
constexpr f32 kHalfPi = 1.5707963267948966f;

// The tolerance is absolute for each component. Pass with_w as false for points whose w carries no
// meaning to the test, such as frustum corners; the zero in the expected value is then ignored.
void expect_vec(Vec4 got, Vec4 want, const char* what, bool with_w = true) {
  EXPECT_NEAR(got.x, want.x, kTol) << what;
  EXPECT_NEAR(got.y, want.y, kTol) << what;
  EXPECT_NEAR(got.z, want.z, kTol) << what;
  if (with_w) {
    EXPECT_NEAR(got.w, want.w, kTol) << what;
  }
}

void expect_mat(const Mat44& got, const Mat44& want) {
  for (int i = 0; i < 4; ++i) expect_vec(got.r[i], want.r[i], "row");
}

ProjectionParams persp_params() {
  // A right angle puts the side planes at slope tan(45°) = 1, so the half width equals the depth:
  // 1 at the near distance 1 and 3 at the far distance 3.
  return ProjectionParams{kHalfPi, 1.0f, 1.0f, 3.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f};
}

RenderCamera make_persp(const ProjectionParams& p) {
  RenderCamera c{};
  gfx_camera_set(math_mat34_identity(), &c, p);
  return c;
}

TEST(Camera, PerspectiveWorkedExample) {
  const RenderCamera c = make_persp(persp_params());
  EXPECT_EQ(c.kind, kCameraPerspective);
  // Row 0 is negative, so world +x lands on the left of clip space. Depth is (1.5z - 1.5) / z,
  // because row 3 copies z into w: z = 1 gives 0 and z = 3 gives (4.5 - 1.5) / 3 = 1.
  expect_mat(c.projection, Mat44{{{-1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1.5f, -1.5f}, {0, 0, 1, 0}}});
  const f32 s = 0.70710678f;
  // The normals point inward, so a point inside gives a positive value for each plane: (0, 0, 2)
  // gives 2 - 1 = 1 for near and 3 - 2 = 1 for far. Left holds points with z - x > 0, so its edge
  // lies at x = +z.
  const Vec4 planes[6] = {{-s, 0, s, 0}, {s, 0, s, 0}, {0, s, s, 0}, {0, -s, s, 0}, {0, 0, 1, -1}, {0, 0, -1, 3}};
  const char* names[6] = {"left", "right", "bottom", "top", "near", "far"};
  for (int i = 0; i < 6; ++i) expect_vec(c.planes.planes[i], planes[i], names[i]);
  // The negated groups carry the same planes in their lanes.
  expect_vec(c.planes.sides[0], Vec4{s, -s, 0, 0}, "side a lanes");
  // One vector holds the same coefficient of left, right, bottom and top, negated. All four planes
  // have c = s, hence four times -s.
  expect_vec(c.planes.sides[2], Vec4{-s, -s, -s, -s}, "side c lanes");
  expect_vec(c.planes.near_far[2], Vec4{-1, 1, 1, -3}, "near/far c, d lanes");
  expect_vec(c.planes.near_far[3], Vec4{1, -3, -1, 1}, "near/far d, c lanes");

  Vec4 corners[8];
  gfx_frustum_corners(c.planes.planes, corners);
  // In the index, bit 0 flips x, bit 1 flips y and bit 2 picks the far plane.
  const Vec4 want[8] = {{1, 1, 1, 0}, {-1, 1, 1, 0}, {1, -1, 1, 0}, {-1, -1, 1, 0},
                        {3, 3, 3, 0}, {-3, 3, 3, 0}, {3, -3, 3, 0}, {-3, -3, 3, 0}};
  for (int i = 0; i < 8; ++i) expect_vec(corners[i], want[i], "corner", false);
  Vec4 split[4];
  gfx_frustum_corners_split(c.planes.planes, split);
  // These are corners 0, 3, 5 and 6 of the full set: one diagonal of the near face and the
  // opposite diagonal of the far face.
  const Vec4 want_split[4] = {{1, 1, 1, 0}, {-1, -1, 1, 0}, {-3, 3, 3, 0}, {3, -3, 3, 0}};
  for (int i = 0; i < 4; ++i) expect_vec(split[i], want_split[i], "split corner", false);
}

TEST(Camera, WindowAndOffsetMoveTheFirstTwoRows) {
  struct Case {
    const char* name;
    f32 x0, y0, x1, y1, ox;
    Vec4 row0, row1;
  };
  // The scale is 2 / (x1 - x0), negated for x, so swapping x0 and x1 turns -1 into 1. The window
  // 0..1 gives scale 2 and a shift of -(0 + 1) / (1 - 0) = -1. Shifts sit in the z column, so they
  // become constant after the divide by w = z.
  const Case cases[] = {
      {"whole window", -1, -1, 1, 1, 0, {-1, 0, 0, 0}, {0, 1, 0, 0}},
      {"mirrored", 1, -1, -1, 1, 0, {1, 0, 0, 0}, {0, 1, 0, 0}},
      {"offset x 0.5", -1, -1, 1, 1, 0.5f, {-1, 0, 0.5f, 0}, {0, 1, 0, 0}},
      {"window 0..1", 0, 0, 1, 1, 0, {-2, 0, -1, 0}, {0, 2, -1, 0}},
  };
  for (const Case& k : cases) {
    ProjectionParams p = persp_params();
    p.window_x0 = k.x0;
    p.window_y0 = k.y0;
    p.window_x1 = k.x1;
    p.window_y1 = k.y1;
    p.offset_x = k.ox;
    const Mat44 m = gfx_projection_perspective(p);
    expect_vec(m.r[0], k.row0, k.name);
    expect_vec(m.r[1], k.row1, k.name);
  }
}

TEST(Camera, OrthographicWorkedExample) {
  RenderCamera c{};
  const ProjectionParams p{2.0f, 2.0f, 0.0f, 10.0f, -1, -1, 1, 1, 1.0f, 0, 0};
  gfx_camera_set_ortho_with_applied(math_mat34_identity(), &c, p, math_mat34_identity(), p);
  EXPECT_EQ(c.kind, kCameraOrthographic);
  // The planes below bound x at 4 and y at 2, giving scales of 1/4 and 1/2. Depth is z / 10 with
  // no shift because near is 0, and the last row keeps w at 1.
  expect_mat(c.projection, Mat44{{{-0.25f, 0, 0, 0}, {0, 0.5f, 0, 0}, {0, 0, 0.1f, 0}, {0, 0, 0, 1}}});
  const Vec4 planes[6] = {{-1, 0, 0, 4}, {1, 0, 0, 4}, {0, 1, 0, 2}, {0, -1, 0, 2}, {0, 0, 1, 0}, {0, 0, -1, 10}};
  for (int i = 0; i < 6; ++i) expect_vec(c.planes.planes[i], planes[i], "ortho plane");
  expect_mat(c.applied_projection, c.projection);
}

TEST(Camera, PlanesFollowTheCameraIntoTheWorld) {
  ProjectionParams p = persp_params();
  RenderCamera c{};
  // Moved 10 along world x: the near plane passes through z = 1 still, the
  // left plane through the camera's position.
  gfx_camera_set(math_mat34_from_translation(Vec4{10, 0, 0, 0}), &c, p);
  // Planes left at the origin would reject this point: left would give (2 - 10) * s, which is
  // negative. With the planes moved, left gives 2s, about 1.41.
  const Vec4 at = Vec4{10, 0, 2, 1};  // on the axis, inside
  for (int i = 0; i < 6; ++i) {
    const Vec4 pl = c.planes.planes[i];
    EXPECT_GT(pl.x * at.x + pl.y * at.y + pl.z * at.z + pl.w, 0.0f) << "plane " << i;
  }
  const Vec4 left = c.planes.planes[0];
  EXPECT_NEAR(left.x * 10 + left.w, 0.0f, kTol);
}

TEST(Camera, MirroringTwiceGivesBackTheSameMatrices) {
  RenderCamera c = make_persp(persp_params());
  // A copy by value, since the mirror call changes the camera in place.
  const RenderCamera before = c;
  gfx_camera_mirror(&c);
  EXPECT_TRUE(gfx_camera_mirrored(&c));
  EXPECT_NEAR(c.projection.r[0].x, 1.0f, kTol);
  EXPECT_NEAR(c.applied_projection.r[0].x, 1.0f, kTol);
  gfx_camera_mirror(&c);
  EXPECT_FALSE(gfx_camera_mirrored(&c));
  expect_mat(c.projection, before.projection);
  expect_mat(c.view_projection, before.view_projection);
  expect_mat(c.applied_projection, before.applied_projection);
  expect_mat(c.applied_view_projection, before.applied_view_projection);
  for (int i = 0; i < 6; ++i) expect_vec(c.planes.planes[i], before.planes.planes[i], "plane");
}

TEST(Camera, SetMakesPerspectiveAndDepthRangeCopiesKeepKindAndAppliedPlacement) {
  RenderCamera ortho{};
  const ProjectionParams op{2.0f, 2.0f, 0.0f, 10.0f, -1, -1, 1, 1, 1.0f, 0, 0};
  const Mat34 committed = math_mat34_from_translation(Vec4{0, 0, -5, 0});
  gfx_camera_set_ortho_with_applied(math_mat34_identity(), &ortho, op, committed, op);
  // The camera moved after its commit: the applied copy keeps the old place.
  ortho.camera = math_mat34_from_translation(Vec4{3, 0, 0, 0});
  gfx_camera_update_matrices(&ortho);

  // Starts zeroed, so the kind, both placements and both parameter sets checked below must come
  // from the depth-range call.
  RenderCamera slice{};
  gfx_camera_set_depth_range(&ortho, &slice, 2.0f, 4.0f);
  EXPECT_EQ(slice.kind, kCameraOrthographic);
  EXPECT_EQ(slice.params.near_distance, 2.0f);
  EXPECT_EQ(slice.applied_params.far_distance, 4.0f);
  EXPECT_EQ(slice.camera.r[0].w, 3.0f);
  EXPECT_EQ(slice.applied_camera.r[2].w, -5.0f) << "the source's applied matrix, not its current one";
  // The planes follow the current placement, which moved only along x, so near stays at z = 2.
  // Built from the applied placement at z = -5, it would lie at z = -3, with w = 3.
  expect_vec(slice.planes.planes[4], Vec4{0, 0, 1, -2}, "near plane at 2");

  // Starts as an orthographic copy, so the kind has to be overwritten, not merely left alone.
  RenderCamera c = ortho;
  gfx_camera_set(math_mat34_identity(), &c, persp_params());
  EXPECT_EQ(c.kind, kCameraPerspective);
}

TEST(Camera, BoxMatrixWorkedExample) {
  Mat34 m;
  // Row 2 maps depth 0..1 onto the box's z range: the scale is 0.9375 - 0.125 = 0.8125 and the
  // shift is 0.125.
  gfx_box_matrix(Vec4{-1, -1, 0.125f, 0}, Vec4{1, 1, 0.9375f, 0}, &m);
  expect_vec(m.r[0], Vec4{0.5f, 0, 0, 0}, "row 0");
  expect_vec(m.r[1], Vec4{0, -0.5f, 0, 0}, "row 1");
  expect_vec(m.r[2], Vec4{0, 0, 0.8125f, 0.125f}, "row 2");
}

TEST(CameraStack, PushAndPopAroundTheFrameCameraWithinSixteen) {
  RenderCamera frame_camera = make_persp(persp_params());
  RenderCamera other = make_persp(persp_params());
  EXPECT_EQ(gfx_camera_current(), nullptr);
  EXPECT_FALSE(gfx_camera_push(&other)) << "no frame";
  gfx_camera_stack_begin(&frame_camera);
  EXPECT_EQ(gfx_camera_current(), &frame_camera);
  EXPECT_TRUE(gfx_camera_push(&other));
  EXPECT_EQ(gfx_camera_current(), &other);
  EXPECT_TRUE(gfx_camera_pop());
  EXPECT_EQ(gfx_camera_current(), &frame_camera);
  // Counts from 1 because the frame's camera already takes one of the sixteen places. The same
  // camera may be pushed repeatedly.
  for (u32 i = 1; i < kCameraStackDepth; ++i) EXPECT_TRUE(gfx_camera_push(&other));
  EXPECT_FALSE(gfx_camera_push(&frame_camera)) << "a seventeenth camera is refused";
  // The top is a count, not the index of the last entry, and the refused push leaves it unchanged.
  EXPECT_EQ(g_camera_stack.top, kCameraStackDepth);
  EXPECT_EQ(gfx_camera_current(), &other);
  EXPECT_EQ(gfx_camera_frame(), &frame_camera) << "the frame's camera under every push";
  // Ending needs no matching pops: fifteen pushed cameras are still on the stack here.
  gfx_camera_stack_end();
  EXPECT_EQ(gfx_camera_current(), nullptr);
  EXPECT_EQ(gfx_camera_frame(), nullptr);
  EXPECT_FALSE(gfx_camera_pop());
}

TEST(CameraStack, TheCullFlipFollowsTheMirroredTopCamera) {
  RenderCamera plain = make_persp(persp_params());
  RenderCamera mirrored = make_persp(persp_params());
  gfx_camera_mirror(&mirrored);
  gfx_camera_stack_begin(&plain);
  // Runs again after each push or pop, before the flip is read.
  gfx_cull_flip_follow_top();
  EXPECT_EQ(g_cull_flip, 0);
  gfx_camera_push(&mirrored);
  gfx_cull_flip_follow_top();
  EXPECT_EQ(g_cull_flip, 1);
  gfx_camera_pop();
  gfx_cull_flip_follow_top();
  // Back to 0 with the plain camera on top: the flip is derived from the top camera, not toggled
  // by each call.
  EXPECT_EQ(g_cull_flip, 0);
  gfx_camera_stack_end();
}

}  // namespace
