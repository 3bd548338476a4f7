// One controller update with a full path ring (128 recorded entries, so the
// trail measures the whole recorded path), per update. Each iteration
// starts from the same prepared controller; the copy alone is measured
// beside it so it can be taken away, and a natural peer beside both: one
// plain critically damped spring step per ring entry (128 steps of one
// float), the least work a per-entry smoother could do.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

#include "engine/anim/camera.h"
#include "engine/core/math/curves.h"

namespace {

CameraController& prepared() {
  static CameraController c;
  static bool made = false;
  if (made) return c;
  made = true;
  cam_controller_init(&c);
  cam_controller_set_pose(&c, math_mat34_identity(), kSceneCameraFov);
  Mat34 out;
  f32 fov;
  cam_controller_update(&c, &out, &fov);
  // A winding path behind the target, one entry per frame of travel.
  c.cursor = 0;
  c.count = 0;
  for (u32 i = 0; i < kCamPathEntries; ++i) {
    const f32 t = static_cast<f32>(i);
    CamPathEntry e;
    const f32 h = 0.01f * t;
    e.orientation = Quat{0.0f, std::sin(h), 0.0f, std::cos(h)};
    e.look_at = Vec4{std::sin(0.05f * t) * 3.0f, 0.3f, 0.25f * t - 32.0f, 0.0f};
    e.yaw = -1.5707964f + 0.2f * std::sin(0.03f * t);
    e.pitch = -0.17f;
    e.distance = 5.07f;
    cam_path_push(&c, e);
  }
  c.stretch_ready = 0;
  cam_controller_follow(&c, math_mat34_from_translation(Vec4{0.0f, 0.0f, 0.25f, 0.0f}));
  return c;
}

void BM_CamControllerUpdateFullRing(benchmark::State& state) {
  const CameraController& ready = prepared();
  static CameraController work;
  Mat34 out;
  f32 fov;
  for (auto _ : state) {
    std::memcpy(&work, &ready, sizeof(work));
    cam_controller_update(&work, &out, &fov);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CamControllerUpdateFullRing);

void BM_CamControllerCopyOnly(benchmark::State& state) {
  const CameraController& ready = prepared();
  static CameraController work;
  for (auto _ : state) {
    std::memcpy(&work, &ready, sizeof(work));
    benchmark::DoNotOptimize(work.count);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CamControllerCopyOnly);

void BM_PlainSpringStepsPerRingEntry(benchmark::State& state) {
  f32 x[kCamPathEntries];
  f32 v[kCamPathEntries];
  for (u32 i = 0; i < kCamPathEntries; ++i) {
    x[i] = static_cast<f32>(i) * 0.01f;
    v[i] = 0.0f;
  }
  for (auto _ : state) {
    for (u32 i = 0; i < kCamPathEntries; ++i) math_spring_step(&x[i], &v[i], x[i], v[i], 1.0f, 0.25f, 1.0f);
    benchmark::DoNotOptimize(x);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainSpringStepsPerRingEntry);

}  // namespace
