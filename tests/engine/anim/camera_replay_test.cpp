// The controller's update replayed beside a plain reference computation
// (camera_reference.cpp) over a long scripted run: stick input, a moving and
// turning followed pose on tilted ground, heading swings both ways, lead and
// keep-in-view, path shifts, re-centres, new poses, path resets, a teleport
// that makes long trail stretches, standing still, and a full ring of
// recorded entries. Every frame's output and the controller's state must be
// the same bits.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>

#include "engine/anim/camera.h"
#include "engine/core/math/elem.h"
#include "tests/engine/anim/camera_reference.h"

namespace {

using namespace cam_reference;

// A difference between the two runs, named for the failure message.
struct Mismatch {
  const char* field = nullptr;
  u32 index = 0;
};

struct Compare {
  Mismatch first;
  void f(const char* name, f32 a, f32 b, u32 index = 0) {
    if (first.field == nullptr && std::bit_cast<u32>(a) != std::bit_cast<u32>(b)) first = Mismatch{name, index};
  }
  void u(const char* name, u32 a, u32 b, u32 index = 0) {
    if (first.field == nullptr && a != b) first = Mismatch{name, index};
  }
  void v(const char* name, Vec4 a, Vec4 b, u32 index = 0) {
    f(name, a.x, b.x, index);
    f(name, a.y, b.y, index);
    f(name, a.z, b.z, index);
    f(name, a.w, b.w, index);
  }
  void q(const char* name, Quat a, Quat b, u32 index = 0) {
    f(name, a.x, b.x, index);
    f(name, a.y, b.y, index);
    f(name, a.z, b.z, index);
    f(name, a.w, b.w, index);
  }
  void m(const char* name, const Mat34& a, const Mat34& b) {
    for (u32 i = 0; i < 3; ++i) v(name, a.r[i], b.r[i], i);
  }
  void entry(const char* name, const CamPathEntry& a, const CamPathEntry& b, u32 index = 0) {
    q(name, a.orientation, b.orientation, index);
    v(name, a.look_at, b.look_at, index);
    f(name, a.yaw, b.yaw, index);
    f(name, a.pitch, b.pitch, index);
    f(name, a.distance, b.distance, index);
  }
  void spring(const char* name, const CamSpring& a, const CamSpring& b, u32 index = 0) {
    f(name, a.value, b.value, index);
    f(name, a.target, b.target, index);
    f(name, a.velocity, b.velocity, index);
  }
};

// Everything the update reads or writes, apart from the per-entry camera
// places (a working store that the update fills before it reads it).
Mismatch compare(const CameraController& a, const CameraController& b) {
  Compare k;
  k.m("out", a.out, b.out);
  k.m("previous", a.previous, b.previous);
  k.m("pose", a.pose, b.pose);
  k.f("fov", a.fov, b.fov);
  k.u("snapped", a.snapped, b.snapped);
  k.u("flags", a.flags, b.flags);
  for (u32 i = 0; i < kCamApproaches; ++i) {
    k.f("approach.current", a.approach[i].current, b.approach[i].current, i);
    k.f("approach.target", a.approach[i].target, b.approach[i].target, i);
    k.f("approach.rate", a.approach[i].rate, b.approach[i].rate, i);
    k.f("approach.velocity", a.approach[i].velocity, b.approach[i].velocity, i);
    k.u("approach.mode", a.approach[i].mode, b.approach[i].mode, i);
  }
  k.f("follow_distance", a.follow_distance, b.follow_distance);
  k.f("follow_velocity", a.follow_velocity, b.follow_velocity);
  k.u("follow_hold", a.follow_hold, b.follow_hold);
  k.f("lead_yaw", a.lead_yaw, b.lead_yaw);
  k.f("lead_yaw_velocity", a.lead_yaw_velocity, b.lead_yaw_velocity);
  k.f("lead_angle", a.lead_angle, b.lead_angle);
  k.f("lead_angle_velocity", a.lead_angle_velocity, b.lead_angle_velocity);
  k.f("follow_yaw_velocity", a.follow_yaw_velocity, b.follow_yaw_velocity);
  k.f("pitch_return_velocity", a.pitch_return_velocity, b.pitch_return_velocity);
  k.f("yaw_velocity", a.yaw_velocity, b.yaw_velocity);
  k.f("pitch_velocity", a.pitch_velocity, b.pitch_velocity);
  k.f("frame_yaw_change", a.frame_yaw_change, b.frame_yaw_change);
  k.f("frame_pitch_change", a.frame_pitch_change, b.frame_pitch_change);
  k.f("yaw_input_sq", a.yaw_input_sq, b.yaw_input_sq);
  k.f("pitch_input_sq", a.pitch_input_sq, b.pitch_input_sq);
  k.u("cursor", a.cursor, b.cursor);
  k.u("count", a.count, b.count);
  for (u32 i = 0; i < a.count && i < kCamPathEntries; ++i) {
    const u32 slot = (a.cursor + i) % kCamPathEntries;
    k.entry("path", a.path[slot], b.path[slot], i);
  }
  k.u("stretch_ready", a.stretch_ready, b.stretch_ready);
  k.u("stretch_steps", a.stretch_steps, b.stretch_steps);
  k.u("stretch_step", a.stretch_step, b.stretch_step);
  k.f("stretch_fraction", a.stretch_fraction, b.stretch_fraction);
  k.f("last_step_length", a.last_step_length, b.last_step_length);
  k.f("advance_velocity", a.advance_velocity, b.advance_velocity);
  k.entry("trail", a.trail, b.trail);
  k.v("trail_position", a.trail_position, b.trail_position);
  k.v("trail_point_change", a.trail_point_change, b.trail_point_change);
  k.f("trail_yaw_change", a.trail_yaw_change, b.trail_yaw_change);
  k.f("trail_pitch_change", a.trail_pitch_change, b.trail_pitch_change);
  k.f("trail_distance_change", a.trail_distance_change, b.trail_distance_change);
  for (u32 i = 0; i < 2; ++i) {
    k.q("orbit.orientation", a.orbit[i].orientation, b.orbit[i].orientation, i);
    k.v("orbit.point", a.orbit[i].point, b.orbit[i].point, i);
    k.v("orbit.point_velocity", a.orbit[i].point_velocity, b.orbit[i].point_velocity, i);
    k.spring("orbit.yaw", a.orbit[i].yaw, b.orbit[i].yaw, i);
    k.spring("orbit.pitch", a.orbit[i].pitch, b.orbit[i].pitch, i);
    k.spring("orbit.distance", a.orbit[i].distance, b.orbit[i].distance, i);
  }
  k.spring("look_height", a.look_height, b.look_height);
  k.spring("side_offset", a.side_offset, b.side_offset);
  k.spring("depth_offset", a.depth_offset, b.depth_offset);
  k.spring("aim_blend", a.aim_blend, b.aim_blend);
  k.v("aim_point", a.aim_point, b.aim_point);
  k.v("aim_velocity", a.aim_velocity, b.aim_velocity);
  k.v("followed", a.followed, b.followed);
  k.f("blend", a.blend, b.blend);
  k.f("blend_rate", a.blend_rate, b.blend_rate);
  k.v("motion", a.motion, b.motion);
  k.f("motion_across", a.motion_across, b.motion_across);
  return k.first;
}

// The followed pose: turned by `heading_turn` about the up axis, on ground
// tilted by `tilt` about a horizontal axis at 0.6 rad from x (so the level
// frame, and with it every recorded orientation, has all three parts), at
// `position`.
Mat34 pose(f32 heading_turn, f32 tilt, Vec4 position) {
  constexpr f32 kLean = 0.6f;
  const Mat34 lean = math_mat34_rotation_y(std::sin(kLean), std::cos(kLean));
  const Mat34 unlean = math_mat34_rotation_y(-std::sin(kLean), std::cos(kLean));
  const Mat34 ground = math_mat34_mul(math_mat34_mul(lean, math_mat34_rotation_x(std::sin(tilt), std::cos(tilt))), unlean);
  Mat34 m = math_mat34_mul(ground, math_mat34_rotation_y(std::sin(heading_turn), std::cos(heading_turn)));
  m.r[0].w = position.x;
  m.r[1].w = position.y;
  m.r[2].w = position.z;
  return m;
}

class Replay {
 public:
  Replay() {
    cam_controller_init(&a_);
    ref_cam_controller_init(&b_);
    a_.provider.ops = nullptr;
    cam_controller_set_pose(&a_, math_mat34_identity(), kSceneCameraFov);
    ref_cam_controller_set_pose(&b_, math_mat34_identity(), kSceneCameraFov);
  }

  // Both controllers get the same change.
  template <class Fn>
  void both(Fn fn) {
    fn(a_);
    fn(b_);
  }
  void follow(const Mat34& m) {
    cam_controller_follow(&a_, m);
    ref_cam_controller_follow(&b_, m);
  }
  void set_pose(const Mat34& m) {
    cam_controller_set_pose(&a_, m, kSceneCameraFov);
    ref_cam_controller_set_pose(&b_, m, kSceneCameraFov);
  }
  void recentre() {
    cam_controller_recentre(&a_);
    ref_cam_controller_recentre(&b_);
  }
  void reset() {
    cam_controller_reset(&a_);
    ref_cam_controller_reset(&b_);
  }
  void push(const CamPathEntry& e) {
    cam_path_push(&a_, e);
    ref_cam_path_push(&b_, e);
  }

  // One frame on both; false (with the failure recorded) at the first
  // difference.
  bool update(u32 frame) {
    max_count_ = a_.count > max_count_ ? a_.count : max_count_;  // the ring each update starts from
    Mat34 out_a, out_b;
    f32 fov_a = 0.0f, fov_b = 0.0f;
    cam_controller_update(&a_, &out_a, &fov_a);
    ref_cam_controller_update(&b_, &out_b, &fov_b);
    Compare k;
    k.m("returned matrix", out_a, out_b);
    k.f("returned fov", fov_a, fov_b);
    Mismatch m = k.first.field != nullptr ? k.first : compare(a_, b_);
    if (m.field != nullptr) {
      ADD_FAILURE() << "frame " << frame << ": " << m.field << " [" << m.index << "] differs";
      return false;
    }
    ++frames_;
    max_steps_ = a_.stretch_steps > max_steps_ ? a_.stretch_steps : max_steps_;
    return true;
  }

  const CameraController& engine() const { return a_; }
  u32 frames() const { return frames_; }
  u32 max_count() const { return max_count_; }
  u32 max_steps() const { return max_steps_; }

 private:
  CameraController a_;
  CameraController b_;
  u32 frames_ = 0;
  u32 max_count_ = 0;
  u32 max_steps_ = 0;
};

TEST(CameraReplay, LongScriptedRunMatchesTheReferenceBitForBit) {
  const std::unique_ptr<Replay> held = std::make_unique<Replay>();  // two large records
  Replay& r = *held;
  Vec4 p{0.0f, 0.0f, 0.0f, 0.0f};
  f32 turn = 0.0f;
  f32 tilt = 0.0f;
  u32 frame = 0;
  auto run = [&](u32 frames, f32 speed, f32 turn_rate, f32 climb, auto&& input) {
    for (u32 i = 0; i < frames; ++i, ++frame) {
      turn = math_wrap_angle(turn + turn_rate);
      p = Vec4{p.x + speed * std::sin(turn), p.y + climb, p.z + speed * std::cos(turn), 0.0f};
      r.follow(pose(turn, tilt, p));
      input(i);
      if (!r.update(frame)) return false;
    }
    return true;
  };
  auto none = [](u32) {};

  // Standing, then driving straight and turning with the stick held.
  ASSERT_TRUE(run(40, 0.0f, 0.0f, 0.0f, none));
  ASSERT_TRUE(run(120, 0.21f, 0.0f, 0.0f, [&](u32 i) {
    r.both([&](CameraController& c) {
      c.yaw_stick = i < 60 ? 1.0f : -0.4f;
      c.pitch_stick = i < 30 ? 1.0f : (i < 90 ? -1.0f : 0.0f);
    });
  }));
  // Curving on tilted, climbing ground with auto-follow and keep-in-view.
  r.both([](CameraController& c) { c.flags |= kCamAutoFollow | kCamKeepInView; });
  tilt = 0.3f;
  ASSERT_TRUE(run(150, 0.18f, 0.021f, 0.01f, [&](u32 i) {
    tilt = 0.3f * std::cos(0.02f * static_cast<f32>(i));
    r.both([&](CameraController& c) {
      c.side_offset.target = i % 50 < 25 ? 1.0f : 0.0f;
      c.depth_offset.target = 0.5f;
      c.approach[kCamDistance].target = 7.0f;
      c.approach[kCamDistance].mode = kCamClampStep;
      c.approach[kCamDistance].rate = 0.05f;
    });
  }));
  // Heading-follow: a swing within 120 degrees, then a re-centring one.
  r.both([](CameraController& c) { c.flags |= kCamHeadingFollow; });
  turn = math_wrap_angle(turn + 2.0769418f);  // 119 degrees
  ASSERT_TRUE(run(60, 0.12f, 0.0f, 0.0f, none));
  turn = math_wrap_angle(turn - 2.1118484f);  // 121 degrees
  ASSERT_TRUE(run(60, 0.12f, -0.01f, 0.0f, none));
  r.both([](CameraController& c) { c.flags &= ~(kCamHeadingFollow | kCamAutoFollow); });
  // Lead, aim blend and path shifts while moving; a request re-centre.
  r.both([](CameraController& c) { c.flags |= kCamLeadEnabled | kCamLeadActive; });
  ASSERT_TRUE(run(90, 0.15f, 0.015f, -0.005f, [&](u32 i) {
    r.both([&](CameraController& c) {
      c.path_shift = Vec4{0.0f, i % 20 == 0 ? 0.4f : 0.0f, 0.0f, 0.0f};
      c.yaw_stick = i % 40 < 10 ? 0.7f : 0.0f;
    });
    if (i == 45) r.recentre();
  }));
  r.both([](CameraController& c) { c.flags &= ~(kCamLeadEnabled | kCamLeadActive); });
  // A new pose, a path reset, a reset of the requests mid-run.
  r.set_pose(pose(1.0f, 0.1f, p));
  ASSERT_TRUE(run(50, 0.1f, 0.0f, 0.0f, [&](u32 i) {
    if (i == 20) r.both([](CameraController& c) { c.flags |= kCamPathReset; });
    if (i == 30) r.reset();
    if (i == 35) {
      r.both([](CameraController& c) {
        c.approach[kCamPitch].target = 0.5f;
        c.approach[kCamPitch].mode = kCamProportional;
        c.approach[kCamPitch].rate = 0.2f;
      });
    }
  }));
  // A teleport: a long stretch of many blend steps, then standing still
  // until the trail reaches the newest entry.
  p = Vec4{p.x + 240.0f, p.y + 3.0f, p.z - 165.0f, 0.0f};
  ASSERT_TRUE(run(3, 0.0f, 0.0f, 0.0f, none));
  ASSERT_TRUE(run(200, 0.0f, 0.0f, 0.0f, none));
  // The blend to a far target over frames; a snap.
  r.both([](CameraController& c) {
    c.blend = 0.0f;
    c.blend_rate = 0.02f;
  });
  p = Vec4{p.x - 10.0f, p.y, p.z + 10.0f, 0.0f};
  ASSERT_TRUE(run(60, 0.0f, 0.0f, 0.0f, [&](u32 i) {
    if (i == 50) r.both([](CameraController& c) { c.flags |= kCamSnap; });
  }));
  // A full ring of recorded entries along a winding, turning path, then
  // driving on.
  r.both([](CameraController& c) {
    c.cursor = 0;
    c.count = 0;
    c.stretch_ready = 0;
  });
  for (u32 i = 0; i < kCamPathEntries; ++i) {
    const f32 t = static_cast<f32>(i);
    CamPathEntry e;
    const f32 h = 0.01f * t;
    e.orientation = Quat{0.2f * std::sin(3.0f * h), std::sin(h), 0.1f * std::cos(h), std::cos(h)};
    e.look_at = Vec4{p.x + std::sin(0.05f * t) * 3.0f, p.y + 0.3f, p.z + 0.25f * t - 32.0f, 0.0f};
    e.yaw = -1.5707964f + 0.2f * std::sin(0.03f * t);
    e.pitch = -0.17f;
    e.distance = 5.07f;
    r.push(e);
  }
  ASSERT_TRUE(run(200, 0.25f, 0.01f, 0.0f, [&](u32 i) {
    r.both([&](CameraController& c) { c.yaw_stick = i % 60 < 20 ? -1.0f : 0.0f; });
  }));

  // The run covered what it set out to: a full ring and long stretches.
  EXPECT_EQ(r.frames(), frame);
  EXPECT_EQ(r.max_count(), kCamPathEntries);
  EXPECT_GT(r.max_steps(), 600u);  // longer than the places one update keeps for its walk
}

}  // namespace
