// The post chain over a 1920 x 1080 scene target on the headless device:
// CPU time of one rend_post_chain (the bloom's 480 x 270 level 0 down to
// 30 x 17, its blurs, merges and composite), with the device frame around
// it left out of the timing. The stand-in checks and records every call, so
// its share is included; the second run clears the device pointer during
// the chain to show the engine's own share. The counter gives the chain's
// draws.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "engine/assets/files.h"
#include "engine/batches/perm.h"
#include "engine/core/window.h"
#include "engine/gfx/counters.h"
#include "engine/gfx/device.h"
#include "engine/gfx/frame.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/targets.h"
#include "engine/render/pending.h"
#include "engine/render/post.h"
#include "engine/render/render.h"

namespace {

struct PostRenderer {
  RenderCamera camera{};
  PostRenderer() {
    setenv("ZORVANE_CLOCK", "virtual", 1);
    core_platform_init();
    vfs_init();
    gfx_set_family_registrations(&g_batch_family_registrations);
    gfx_set_item_type_registration(rend_register_item_types);
    gfx_renderer_init(&g_render_client);
    rend_init();
    camera.kind = kCameraPerspective;
    gfx_camera_set(math_mat34_identity(), &camera,
                   ProjectionParams{1.0f, 16.0f / 9.0f, 1.0f, 200.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f});
  }
  ~PostRenderer() {
    rend_shutdown();
    gfx_renderer_shutdown();
    vfs_teardown();
  }
};

// without_device: the chain runs with the device pointer cleared (the
// targets come from the pool the first frame filled), so the stand-in's
// share is the difference.
void post_chain(benchmark::State& state, bool without_device) {
  PostRenderer r;
  u64 draws = 0;
  u64 frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    gfx_device_frame_check();
    gfx_frame_begin(&r.camera);
    RenderTarget* scene = gfx_target_create(0, 1920, 1080, D3DFMT_A8R8G8B8);
    if (scene == nullptr) {
      state.SkipWithError("the device refused the scene target");
      gfx_frame_end();
      break;
    }
    const TargetRect full{0, 0, 1920, 1080};
    gfx_target_set_depth(1, &scene, nullptr, full, kStandardViewMin, kStandardViewMax);
    gfx_apply_target_state();
    const u64 before = g_render_counters.draws;
    IDirect3DDevice9* device = g_gfx.device;
    if (without_device && frames > 0) g_gfx.device = nullptr;
    state.ResumeTiming();
    rend_post_chain(scene);
    state.PauseTiming();
    g_gfx.device = device;
    draws += g_render_counters.draws - before;
    ++frames;
    gfx_target_pop();
    gfx_target_release(scene);
    gfx_frame_end();
    state.ResumeTiming();
  }
  state.counters["draws"] = frames > 0 ? static_cast<double>(draws) / static_cast<double>(frames) : 0.0;
}
void PostChain1080p(benchmark::State& state) { post_chain(state, false); }
void PostChain1080pNoDevice(benchmark::State& state) { post_chain(state, true); }
BENCHMARK(PostChain1080p)->Unit(benchmark::kMicrosecond);
BENCHMARK(PostChain1080pNoDevice)->Unit(benchmark::kMicrosecond);

}  // namespace
