// One follow-and-orbit controller update with a full path ring (128
// recorded entries, so the trail measures the whole recorded path), per
// update: the engine's controller (ours) beside the reference controller
// the tests replay it against (the ablation, tests/engine/anim/
// camera_reference.*: ours without what it keeps between updates, every
// camera place and trail step measured afresh on each update, bit for bit
// the same output). Each iteration starts from
// the same prepared controller, made the same way by each side's own
// functions; the copy alone is measured beside them so it can be taken
// away from both.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

#include "engine/anim/camera.h"
#include "tests/engine/anim/camera_reference.h"

namespace {

// The operations one side prepares a controller with.
struct Side {
  void (*init)(CameraController*);
  void (*set_pose)(CameraController*, const Mat34&, f32);
  void (*update)(CameraController*, Mat34*, f32*);
  void (*push)(CameraController*, const CamPathEntry&);
  void (*follow)(CameraController*, const Mat34&);
};

const Side kOurs = {cam_controller_init, cam_controller_set_pose, cam_controller_update, cam_path_push,
                    cam_controller_follow};
const Side kReference = {cam_reference::ref_cam_controller_init, cam_reference::ref_cam_controller_set_pose,
                         cam_reference::ref_cam_controller_update, cam_reference::ref_cam_path_push,
                         cam_reference::ref_cam_controller_follow};

void prepare(const Side& side, CameraController* c) {
  side.init(c);
  side.set_pose(c, math_mat34_identity(), kSceneCameraFov);
  Mat34 out;
  f32 fov;
  side.update(c, &out, &fov);
  // A winding path behind the target, one entry per frame of travel.
  c->cursor = 0;
  c->count = 0;
  for (u32 i = 0; i < kCamPathEntries; ++i) {
    const f32 t = static_cast<f32>(i);
    CamPathEntry e;
    const f32 h = 0.01f * t;
    e.orientation = Quat{0.0f, std::sin(h), 0.0f, std::cos(h)};
    e.look_at = Vec4{std::sin(0.05f * t) * 3.0f, 0.3f, 0.25f * t - 32.0f, 0.0f};
    e.yaw = -1.5707964f + 0.2f * std::sin(0.03f * t);
    e.pitch = -0.17f;
    e.distance = 5.07f;
    side.push(c, e);
  }
  c->stretch_ready = 0;
  side.follow(c, math_mat34_from_translation(Vec4{0.0f, 0.0f, 0.25f, 0.0f}));
}

void update(benchmark::State& state, const Side& side) {
  static CameraController ready;
  static CameraController work;
  prepare(side, &ready);
  Mat34 out;
  f32 fov;
  for (auto _ : state) {
    std::memcpy(&work, &ready, sizeof(work));
    side.update(&work, &out, &fov);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_CamControllerUpdateFullRing(benchmark::State& state) { update(state, kOurs); }
void BM_CamControllerUpdateFullRingReference(benchmark::State& state) { update(state, kReference); }
BENCHMARK(BM_CamControllerUpdateFullRing)->Name("BM_CamControllerUpdateFullRing/ours");
BENCHMARK(BM_CamControllerUpdateFullRingReference)->Name("BM_CamControllerUpdateFullRing/ablation");

void BM_CamControllerCopyOnly(benchmark::State& state) {
  static CameraController ready;
  static CameraController work;
  prepare(kOurs, &ready);
  for (auto _ : state) {
    std::memcpy(&work, &ready, sizeof(work));
    benchmark::DoNotOptimize(work.count);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CamControllerCopyOnly);

}  // namespace
