// The scene camera and the follow-and-orbit controller: the stick rates and
// limits, the follow-distance hold, heading-follow, the trail's path ring,
// its advance filter and its end, and the scene camera's operations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/anim/camera.h"
#include "engine/core/math/curves.h"
#include "engine/core/math/elem.h"
#include "engine/render/render.h"

namespace {

constexpr f32 kPi = 3.14159265f;

Mat34 pose_at(f32 turn, Vec4 position) {
  Mat34 m = math_mat34_rotation_y(std::sin(turn), std::cos(turn));
  m.r[0].w = position.x;
  m.r[1].w = position.y;
  m.r[2].w = position.z;
  return m;
}

class ControllerTest : public testing::Test {
 protected:
  void SetUp() override {
    cam_controller_init(&c_);
    cam_controller_set_pose(&c_, math_mat34_identity(), kSceneCameraFov);
  }
  void update() { cam_controller_update(&c_, &out_, &fov_); }

  CameraController c_;
  Mat34 out_;
  f32 fov_ = 0.0f;
};

// The camera starts behind the followed pose at the default distance and
// height, looking at it from above.
TEST_F(ControllerTest, NewPoseSitsBehindAtTheDefaultDistanceAndHeight) {
  update();
  EXPECT_NEAR(out_.r[0].w, 0.0f, 1e-4f);
  EXPECT_NEAR(out_.r[1].w, 1.14f, 1e-4f);
  EXPECT_NEAR(out_.r[2].w, -5.0f, 1e-4f);
  EXPECT_GT(out_.r[2].z, 0.98f);  // looking along +z
  EXPECT_LT(out_.r[1].z, 0.0f);   // and down
  EXPECT_EQ(fov_, kSceneCameraFov);
  EXPECT_EQ(c_.snapped, 1);
  update();
  EXPECT_EQ(c_.snapped, 0) << "a re-centre snaps for one frame";
}

// Full yaw stick: the velocity grows by 0.8 degrees a frame and is held at
// 5 degrees a frame from the seventh frame on.
TEST_F(ControllerTest, FullYawStickReachesItsLimitOnTheSeventhFrame) {
  update();
  const f32 expected[] = {0.013962636f, 0.027925272f, 0.041887908f, 0.055850544f,
                          0.06981318f,  0.0837758f,   0.08726647f,  0.08726647f};
  for (u32 i = 0; i < 8; ++i) {
    c_.yaw_stick = 1.0f;
    update();
    EXPECT_NEAR(c_.yaw_velocity, expected[i], 1e-6f) << "frame " << i + 1;
  }
  EXPECT_TRUE((c_.flags & kCamInputActive) != 0);
  // Released, it slows by 0.8 degrees a frame and stops at zero.
  for (u32 i = 0; i < 7; ++i) update();
  EXPECT_EQ(c_.yaw_velocity, 0.0f);
}

// Holding the pitch stick either way never passes -50 or 75 degrees, and
// comes close to the limit.
TEST_F(ControllerTest, PitchStickStopsAtItsLimits) {
  struct Case {
    f32 stick;
    f32 limit;
  };
  const Case cases[] = {{1.0f, 1.3089969f}, {-1.0f, -0.87266463f}};
  for (const Case& k : cases) {
    SetUp();
    update();
    f32 extreme = 0.0f;
    for (u32 i = 0; i < 300; ++i) {
      c_.pitch_stick = k.stick;
      update();
      const f32 p = c_.approach[kCamPitch].current;
      if (k.stick > 0.0f) {
        ASSERT_LE(p, k.limit) << "frame " << i;
      } else {
        ASSERT_GE(p, k.limit) << "frame " << i;
      }
      extreme = p;
      EXPECT_TRUE(std::isfinite(out_.r[0].w) && std::isfinite(out_.r[1].z));
    }
    EXPECT_NEAR(extreme, k.limit, 0.04f);
  }
}

// A wanted distance beyond the follow distance is held for 30 frames, then
// the follow distance springs out towards it without passing it; asked to
// come closer it comes at once.
TEST_F(ControllerTest, FollowDistanceHoldsThirtyFramesThenClosesTheGap) {
  update();
  const f32 start = c_.follow_distance;
  auto ask_far = [&] {
    c_.approach[kCamDistance].target = 8.0f;
    c_.approach[kCamDistance].mode = kCamClampStep;
    c_.approach[kCamDistance].rate = 100.0f;
  };
  for (u32 i = 0; i < 30; ++i) {
    ask_far();
    update();
    ASSERT_EQ(c_.follow_distance, start) << "frame " << i + 1;
  }
  const f32 wanted = std::sqrt(64.0f + 0.84f * 0.84f);
  f32 last = start;
  for (u32 i = 0; i < 400; ++i) {
    ask_far();
    update();
    ASSERT_GT(c_.follow_distance, last) << "frame " << 31 + i;
    ASSERT_LT(c_.follow_distance, wanted);
    last = c_.follow_distance;
  }
  EXPECT_NEAR(last, wanted, 0.01f);
  c_.approach[kCamDistance].target = 5.0f;  // nearer again: at once
  c_.approach[kCamDistance].mode = kCamClampStep;
  c_.approach[kCamDistance].rate = 100.0f;
  update();
  EXPECT_NEAR(c_.follow_distance, start, 1e-5f);
  EXPECT_EQ(c_.follow_hold, kCamFollowHold);
}

// Heading-follow: a heading less than 120 degrees from the yaw swings the
// camera behind over the frames; one further away re-centres at once.
TEST_F(ControllerTest, HeadingFollowSwingsBehindOrRecentres) {
  struct Case {
    f32 degrees;
    bool recentres;
  };
  const Case cases[] = {{119.0f, false}, {-119.0f, false}, {121.0f, true}, {-121.0f, true}};
  for (const Case& k : cases) {
    SetUp();
    c_.flags |= kCamHeadingFollow;
    update();
    const f32 turn = k.degrees * kPi / 180.0f;
    const f32 heading = math_wrap_angle(-kPi / 2 - turn);
    Vec4 p{0.0f, 0.0f, 0.0f, 0.0f};
    const Vec4 step{0.05f * std::sin(turn), 0.0f, 0.05f * std::cos(turn), 0.0f};
    auto move = [&] {
      p = Vec4{p.x + step.x, p.y, p.z + step.z, 0.0f};
      cam_controller_follow(&c_, pose_at(turn, p));
      update();
    };
    move();
    const f32 off = std::fabs(math_wrap_angle(c_.approach[kCamYaw].current - heading));
    if (k.recentres) {
      EXPECT_LT(off, 1e-5f) << k.degrees;
      EXPECT_EQ(c_.snapped, 1) << k.degrees;
    } else {
      EXPECT_GT(off, 1.5f) << k.degrees;
      EXPECT_EQ(c_.snapped, 0) << k.degrees;
    }
    for (u32 i = 0; i < 120; ++i) move();
    EXPECT_LT(std::fabs(math_wrap_angle(c_.approach[kCamYaw].current - heading)), 0.01f) << k.degrees;
  }
}

// At a follow distance equal to the near threshold the height factor is
// 0/0 as it stands; it stays 1 and the camera stays finite.
TEST_F(ControllerTest, NearThresholdDistanceKeepsTheCameraFinite) {
  update();
  for (u32 i = 0; i < 3; ++i) {
    c_.approach[kCamDistance].target = 1.2f;
    c_.approach[kCamHeight].target = 0.3f;
    c_.approach[kCamDistance].mode = kCamJump;
    update();
    EXPECT_FLOAT_EQ(c_.follow_distance, 1.2f);
    for (const Vec4& row : out_.r) {
      EXPECT_TRUE(std::isfinite(row.x) && std::isfinite(row.y) && std::isfinite(row.z) && std::isfinite(row.w));
    }
  }
  EXPECT_NEAR(out_.r[1].w, 0.3f, 1e-4f);
  EXPECT_NEAR(out_.r[2].w, -1.2f, 1e-4f);
}

// ---- The trail -----------------------------------------------------------------------------

// The exact 1/60 s step of x'' = -1600 x - sqrt(7300) x', integrated apart
// with small Runge-Kutta steps in double precision.
void exact_step(double x, double v, double* x_out, double* v_out) {
  const double c = std::sqrt(7300.0);
  const int n = 20000;
  const double h = static_cast<double>(1.0f / 60.0f) / n;
  auto acc = [c](double px, double pv) { return -1600.0 * px - c * pv; };
  for (int i = 0; i < n; ++i) {
    const double k1x = v, k1v = acc(x, v);
    const double k2x = v + 0.5 * h * k1v, k2v = acc(x + 0.5 * h * k1x, v + 0.5 * h * k1v);
    const double k3x = v + 0.5 * h * k2v, k3v = acc(x + 0.5 * h * k2x, v + 0.5 * h * k2v);
    const double k4x = v + h * k3v, k4v = acc(x + h * k3x, v + h * k3v);
    x += h / 6.0 * (k1x + 2 * k2x + 2 * k3x + k4x);
    v += h / 6.0 * (k1v + 2 * k2v + 2 * k3v + k4v);
  }
  *x_out = x;
  *v_out = v;
}

TEST(CameraTrail, AdvanceFilterIsTheSpringsExactStep) {
  math_spring_coeffs_60hz();
  struct Case {
    f32 r;
    f32 s;
  };
  const Case cases[] = {{1.0f, 0.0f}, {0.0f, 1.0f}, {3.5f, -2.0f}, {12.0f, 40.0f}};
  for (const Case& k : cases) {
    double x, v;
    exact_step(k.r, k.s, &x, &v);
    f32 f, s;
    cam_advance_filter(k.r, k.s, &f, &s);
    EXPECT_NEAR(f, x, 1e-6 * (1.0 + std::fabs(x))) << k.r << " " << k.s;
    EXPECT_NEAR(s, v, 1e-6 * (1.0 + std::fabs(v))) << k.r << " " << k.s;
  }
  // The four coefficients: the step from a unit length and a unit velocity.
  double g0, g1, g2, g3;
  exact_step(1.0, 0.0, &g0, &g2);
  exact_step(0.0, 1.0, &g1, &g3);
  const Vec4 g = g_spring_coeffs_60hz;
  EXPECT_NEAR(g.x, g0, 1e-6);
  EXPECT_NEAR(g.y, g1, 1e-6);
  EXPECT_NEAR(g.z, g2, 1e-6 * std::fabs(g2));
  EXPECT_NEAR(g.w, g3, 1e-6);
  EXPECT_NEAR(g.x, 0.85907674, 1e-6);
  EXPECT_NEAR(g.z, -13.221034, 1e-5);
  // A negative filtered length is none, with no velocity.
  f32 f, s;
  cam_advance_filter(0.0f, -5.0f, &f, &s);
  EXPECT_EQ(f, 0.0f);
  EXPECT_EQ(s, 0.0f);
}

// n = floor(L·k) + 1 with k = 5.128314 / (0.25 r); r is floored at 1e-3 and
// n capped at 4096, so a vanishing wanted distance cannot run away.
TEST(CameraTrail, StretchStepCounts) {
  struct Case {
    f32 length;
    f32 r;
    u32 steps;
  };
  const Case cases[] = {
      {1.0f, 5.128314f, 5},  {0.74f, 5.128314f, 3}, {0.0f, 5.0f, 1},       {0.2f, 5.128314f, 1},
      {10.0f, 0.0f, 4096},   {1e-4f, 0.0f, 3},      {1e6f, 5.0f, 4096},    {1.0f, -1.0f, 4096},
  };
  for (const Case& k : cases) EXPECT_EQ(cam_trail_steps(k.length, k.r), k.steps) << k.length << " " << k.r;
}

// A turn of 0.1·i about a tilted axis.
Quat turned(u32 i) {
  const f32 h = 0.05f * static_cast<f32>(i);
  const f32 s = std::sin(h);
  return Quat{0.6f * s, 0.8f * s, 0.0f, std::cos(h)};
}

CamPathEntry entry(f32 x, f32 yaw) {
  CamPathEntry e;
  e.orientation = Quat{0.0f, 0.0f, 0.0f, 1.0f};
  e.look_at = Vec4{x, 0.0f, 0.0f, 0.0f};
  e.yaw = yaw;
  e.pitch = x * 0.1f;
  e.distance = 5.0f + x;
  return e;
}

// One pass over a ring that runs across the end of the buffer: the oldest
// two and the newest entry stay; each smoothed entry takes its previous
// neighbour as it was before that neighbour was smoothed; yaw goes through
// wrapped differences.
TEST(CameraTrail, SmoothingOnAHandWorkedRing) {
  CameraController c;
  cam_controller_init(&c);
  c.cursor = kCamPathEntries - 2;
  c.count = 0;
  const f32 xs[5] = {0.0f, 4.0f, 8.0f, 0.0f, 4.0f};
  const f32 yaws[5] = {3.0f, 3.0f, -3.0f, 3.0f, 3.0f};
  for (u32 i = 0; i < 5; ++i) cam_path_push(&c, entry(xs[i], yaws[i]));
  cam_path_smooth(&c);
  const f32 want_x[5] = {0.0f, 4.0f, 5.0f, 3.0f, 4.0f};
  const f32 want_distance[5] = {5.0f, 9.0f, 10.0f, 8.0f, 9.0f};
  for (u32 i = 0; i < 5; ++i) {
    const CamPathEntry& e = c.path[(c.cursor + i) % kCamPathEntries];
    EXPECT_FLOAT_EQ(e.look_at.x, want_x[i]) << i;
    EXPECT_FLOAT_EQ(e.distance, want_distance[i]) << i;
    EXPECT_FLOAT_EQ(e.pitch, want_x[i] * 0.1f) << i;
  }
  // Entry 2: -3 + 2·¼·wrap(6) = -3 - (2π - 6)/2, the far side of ±π.
  const f32 y2 = c.path[(c.cursor + 2) % kCamPathEntries].yaw;
  EXPECT_NEAR(std::fabs(y2), 3.0f + (2.0f * kPi - 6.0f) / 2.0f - 0.0f, 1e-5f);
  // Entry 3: 3 + ¼·wrap(-6) + 0 (its previous neighbour unsmoothed, -3).
  EXPECT_NEAR(c.path[(c.cursor + 3) % kCamPathEntries].yaw, 3.0f + 0.25f * (2.0f * kPi - 6.0f) - 0.0f, 1e-5f);
  // Three entries are not smoothed at all.
  CameraController d;
  cam_controller_init(&d);
  for (u32 i = 0; i < 3; ++i) cam_path_push(&d, entry(xs[i], 0.0f));
  cam_path_smooth(&d);
  EXPECT_EQ(d.path[2].look_at.x, 8.0f);
}

// Left to run without new entries, the trail walks up the recorded path,
// never backwards, and stops exactly on the newest entry.
TEST(CameraTrail, TrailEndsExactlyOnTheNewestEntry) {
  CameraController c;
  cam_controller_init(&c);
  c.count = 0;
  c.cursor = 0;
  for (u32 i = 0; i < 9; ++i) {
    const f32 t = static_cast<f32>(i);
    CamPathEntry e = entry(0.37f * t, 0.3f * std::sin(t));
    e.look_at = Vec4{0.1f + 0.37f * t, 0.013f * t * t, -0.7f * t - 1000.0f, 0.0f};
    e.orientation = turned(i);
    cam_path_push(&c, e);
  }
  const CamPathEntry newest = c.path[8];
  f32 last_remaining = 1e30f;
  u32 frames = 0;
  while (c.count > 1 && frames < 1000) {
    const f32 remaining = cam_trail_advance(&c, 5.0f);
    EXPECT_LE(remaining, last_remaining + 1e-4f);
    last_remaining = remaining;
    ++frames;
  }
  ASSERT_EQ(c.count, 1u);
  EXPECT_EQ(std::memcmp(&c.trail, &newest, sizeof(newest)), 0);
  // Standing on the newest entry it stays there, with no changes.
  cam_trail_advance(&c, 5.0f);
  EXPECT_EQ(std::memcmp(&c.trail, &newest, sizeof(newest)), 0);
  EXPECT_EQ(c.trail_yaw_change, 0.0f);
}

// ---- The scene camera -------------------------------------------------------------------------

// A provider that counts its slot calls and gives a fixed view.
struct CountingProvider {
  CameraProvider base;
  int notified = 0;
  int posed = 0;
  f32 posed_fov = 0.0f;
};

void counting_notify(CameraProvider* p) { ++reinterpret_cast<CountingProvider*>(p)->notified; }
void counting_pose(CameraProvider* p, const Mat34&, f32 fov) {
  CountingProvider* c = reinterpret_cast<CountingProvider*>(p);
  ++c->posed;
  c->posed_fov = fov;
}
void counting_view(CameraProvider*, Mat34* m, f32* fov, u8* snap, Mat34* previous) {
  *m = math_mat34_from_translation(Vec4{1.0f, 2.0f, 3.0f, 0.0f});
  *previous = math_mat34_from_translation(Vec4{0.5f, 2.0f, 3.0f, 0.0f});
  *fov = 0.6f;
  *snap = 0;
}
const CameraProviderOps kCountingOps = {cam_provider_destroy,  counting_pose,               counting_notify,
                                        cam_provider_activate, cam_provider_set_pose_again, counting_view};

// Attaching notifies the previous provider and every listener (the list
// empties), poses the new one with the camera's field of view and links
// both ways; the frame's start brings the default provider back.
TEST(SceneCamera, AttachNotifiesAndTheFrameStartRestoresTheDefault) {
  CameraRecord camera;
  cam_scene_camera_init(&camera, math_mat34_identity());
  CountingProvider first{{&kCountingOps, nullptr}};
  CountingProvider second{{&kCountingOps, nullptr}};
  CountingProvider listener{{&kCountingOps, nullptr}};
  cam_attach_controller(&camera, &first.base);
  EXPECT_EQ(first.posed, 1);
  EXPECT_EQ(first.posed_fov, kSceneCameraFov);
  EXPECT_EQ(first.base.camera, &camera);
  camera.default_provider = &first.base;
  ASSERT_TRUE(cam_add_listener(&camera, &listener.base));
  cam_attach_controller(&camera, &second.base);
  EXPECT_EQ(first.notified, 1);
  EXPECT_EQ(first.base.camera, nullptr);
  EXPECT_EQ(listener.notified, 1);
  EXPECT_EQ(camera.listener_count, 0u);
  EXPECT_EQ(camera.provider, &second.base);
  cam_frame_begin(&camera);
  EXPECT_EQ(camera.provider, &first.base);
  EXPECT_EQ(second.notified, 1);
  cam_frame_begin(&camera);  // already the default: not posed again
  EXPECT_EQ(first.posed, 2);
}

// The pull stores the provider's view and previous matrix; a one-shot
// override adjusts only the next pull.
void raise_fov(void* user, Mat34*, f32* fov, u8* snap) {
  ++*static_cast<int*>(user);
  *fov = 1.0f;
  *snap = 1;
}

TEST(SceneCamera, PullStoresTheViewAndTheOverrideActsOnce) {
  CameraRecord camera;
  cam_scene_camera_init(&camera, math_mat34_identity());
  CountingProvider p{{&kCountingOps, nullptr}};
  cam_attach_controller(&camera, &p.base);
  int overrides = 0;
  cam_set_override(&camera, raise_fov, &overrides);
  cam_scene_camera_pull(&camera);
  EXPECT_EQ(camera.fov, 1.0f);
  EXPECT_EQ(camera.snap, 1);
  EXPECT_EQ(camera.world.r[0].w, 1.0f);
  EXPECT_EQ(camera.previous.world.r[0].w, 0.5f);
  EXPECT_EQ(camera.view.r[0].w, -1.0f);
  cam_scene_camera_pull(&camera);
  EXPECT_EQ(overrides, 1);
  EXPECT_EQ(camera.fov, 0.6f);
  EXPECT_EQ(camera.snap, 0);
  // A fixed view always snaps, with its stored previous matrix.
  FixedViewProvider fixed;
  cam_fixed_view_init(&fixed, math_mat34_from_translation(Vec4{9.0f, 0.0f, 0.0f, 0.0f}), 0.7f);
  cam_attach_controller(&camera, &fixed.base);
  EXPECT_EQ(p.notified, 1);
  cam_scene_camera_pull(&camera);
  EXPECT_EQ(camera.world.r[0].w, 9.0f);
  EXPECT_EQ(camera.previous.world.r[0].w, 9.0f);
  EXPECT_EQ(camera.fov, 0.7f);
  EXPECT_EQ(camera.snap, 1);
}

// The eye offset's length follows the 1/12 spring from rest and becomes
// zero, with zero velocity, once at most 1/1024 would remain.
TEST(SceneCamera, EyeOffsetSpringsBackAndSettles) {
  CameraRecord camera;
  cam_scene_camera_init(&camera, math_mat34_identity());
  cam_set_position(&camera, Vec4{0.0f, 0.6f, 0.8f, 0.0f});
  EXPECT_NEAR(camera.view.r[2].w, -0.8f, 1e-6f);
  f32 x = 1.0f, v = 0.0f;
  u32 frames = 0;
  while (camera.eye_offset.y != 0.0f || camera.eye_offset.z != 0.0f) {
    cam_frame_begin(&camera);
    ++frames;
    math_spring_step(&x, &v, x, v, 0.0f, 1.0f / 12.0f, 1.0f);
    if (x > 1.0f / 1024.0f) {
      ASSERT_NEAR(camera.eye_offset.z, 0.8f * x, 1e-5f) << frames;
      ASSERT_NEAR(camera.eye_offset.y / camera.eye_offset.z, 0.75f, 1e-5f);
    }
    ASSERT_LT(frames, 400u);
  }
  EXPECT_LE(x, 1.0f / 1024.0f);
  EXPECT_EQ(camera.eye_velocity, 0.0f);
  EXPECT_EQ(camera.view.r[2].w, 0.0f);
}

// The renderer's default camera gets the scene camera's world and field of
// view from the controller object; without a snap the applied copy keeps
// the previous frame.
TEST(SceneCamera, ControllerFrameCopiesIntoTheDefaultCamera) {
  CameraRecord camera;
  CameraController controller;
  cam_game_camera_create(&camera, &controller, 1.5f);
  EXPECT_EQ(controller.aspect, 1.5f);
  EXPECT_EQ(camera.default_provider, &controller.provider);
  CameraRendererLink link;
  cam_renderer_link_install(&link, &camera);
  EXPECT_EQ(*rend_camera_controller_slot(), &link);
  cam_set_world(&camera, math_mat34_from_translation(Vec4{4.0f, 0.0f, 0.0f, 0.0f}), false, camera.world);
  g_default_camera.camera = math_mat34_identity();
  cam_controller_frame(&link);
  EXPECT_EQ(g_default_camera.camera.r[0].w, 4.0f);
  EXPECT_EQ(g_default_camera.params.field, kSceneCameraFov);
  EXPECT_EQ(g_default_camera.applied_camera.r[0].w, 0.0f);
  cam_set_world(&camera, math_mat34_from_translation(Vec4{7.0f, 0.0f, 0.0f, 0.0f}), true, camera.world);
  cam_controller_frame(&link);
  EXPECT_EQ(g_default_camera.applied_camera.r[0].w, 7.0f) << "a snap has no previous frame";
  // The game camera pulled once a frame follows its controller.
  cam_frame_begin(&camera);
  cam_controller_follow(&controller, math_mat34_from_translation(Vec4{0.0f, 0.0f, 0.0f, 0.0f}));
  cam_scene_camera_pull(&camera);
  EXPECT_NEAR(camera.world.r[2].w, -5.0f, 1e-4f);
  *rend_camera_controller_slot() = nullptr;
}

}  // namespace
