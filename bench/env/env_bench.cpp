// Point shells.
// - env_shell_generate of the built-in shell (15,080 points; the goal: at
//   most 5 ms) against std::sort of as many u32 keys, the sort its buckets
//   need at the least. Counter: the points stored.
// - one pass of the built-in shell over a full view (a camera of a wide
//   field inside the shell, every cell in view; the goal: at most 0.5 ms)
//   against memcpy of the bytes the pass writes into the vertex ring
//   (warm on both sides).
//   Counters: points and flares drawn per pass, bytes written.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/render/render_world.h"
#include "engine/core/arena.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/device.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/rings.h"
#include "tools/scene/scene_writer.h"
#include "game/environments/dyngeo.h"
#include "game/environments/scene_files.h"
#include "game/environments/star_shells.h"

namespace {

void BM_ShellGenerate(benchmark::State& state) {
  u8* mark = mem_up_mark(&g_arena);
  PointShell s;
  if (!env_shell_init(&s, 0, &kShellDefSmallPlanet)) {
    state.SkipWithError("no arena room");
    return;
  }
  for (auto _ : state) {
    s.generated = 0;
    benchmark::DoNotOptimize(env_shell_generate(&s));
  }
  state.counters["points"] = static_cast<double>(s.generated);
  mem_up_restore(&g_arena, mark);
}
BENCHMARK(BM_ShellGenerate)->Name("BM_ShellGenerate_vs_std_sort/ours");

void BM_ShellKeysSort(benchmark::State& state) {
  std::mt19937 rng(15080);
  std::vector<u32> keys(15080);
  for (u32& k : keys) k = rng();
  std::vector<u32> work(keys.size());
  for (auto _ : state) {
    work = keys;
    std::sort(work.begin(), work.end());
    benchmark::DoNotOptimize(work.data());
  }
}
BENCHMARK(BM_ShellKeysSort)->Name("BM_ShellGenerate_vs_std_sort/floor");

// The built-in shell queued around a camera at its centre with a field of
// 2.6 radians, and its one entry as the renderer hands it over.
struct EnvBenchView {
  renderbench::RenderWorld world{16.0f / 9.0f};
  u8* mark = nullptr;
  PointShell shell{};
  DrawItem item{};
  bool ready = false;
  u64 bytes = 0;  // written into the ring by one pass
  EnvBenchView() {
    mark = mem_up_mark(&g_arena);
    gfx_camera_set(math_mat34_identity(), &world.camera,
                   ProjectionParams{2.6f, 16.0f / 9.0f, 1.0f, 2000.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f});
    gfx_camera_stack_begin(&world.camera);
    static DrawListSet set;
    set.layer_count = 8;
    gfx_layer_bins_clear(&set);
    gfx_command_arena_begin(0);
    if (!env_dyngeo_register() || !env_shell_init(&shell, 0x5747A11u, &kShellDefSmallPlanet)) return;
    DynGeomItem* node = env_shell_queue(math_mat34_identity(), Vec4{0.0f, 1.0f, 0.0f, 0.0f},
                                        Vec4{0.0f, 0.0f, 0.0f, 1.0f}, &shell, &set.layers[7], 251, 0.5f, 1.0f);
    if (node == nullptr) return;
    item = DrawItem{gfx_node_ref(node), env_dyngeo_bin() << kCommandTypeShift, 0, 0, 0, 0};
    if (env_dyngeo_prepare(env_dyngeo_bin(), &item, 1) != 1) return;
    gfx_dev()->BeginScene();
    const ShellCounts before = g_shell_counts;
    gfx_dynamic_rings_discard();
    env_shell_pass(&item, 1);
    bytes = (g_shell_counts.points_drawn - before.points_drawn) * sizeof(PointVertex) +
            (g_shell_counts.flares - before.flares) * 12u * sizeof(FlareVertex);
    ready = bytes != 0;
  }
  ~EnvBenchView() {
    if (gfx_dev() != nullptr) gfx_dev()->EndScene();
    gfx_camera_stack_end();
    gfx_command_arena_begin(0);
    env_dyngeo_forget();
    mem_up_restore(&g_arena, mark);
  }
};

void BM_ShellPass(benchmark::State& state) {
  EnvBenchView v;
  if (!v.ready) {
    state.SkipWithError("the view drew nothing");
    return;
  }
  const ShellCounts before = g_shell_counts;
  // Each pass starts a frame's ring: the frame check's discard, then the
  // range the pass writes touched once, both outside the timing (the
  // stand-in device gives a discarded buffer fresh pages, and their first
  // touch is the stand-in's cost, not the pass's).
  const u32 touched = static_cast<u32>(v.bytes + (1u << 16));
  for (auto _ : state) {
    state.PauseTiming();
    gfx_dynamic_rings_discard();
    void* data = nullptr;
    if (d3d_succeeded(g_dynamic_rings.vb->Lock(0, touched, &data, D3DLOCK_NOOVERWRITE)) && data != nullptr) {
      std::memset(data, 0, touched);
      g_dynamic_rings.vb->Unlock();
    }
    state.ResumeTiming();
    env_shell_pass(&v.item, 1);
  }
  const double passes = static_cast<double>(g_shell_counts.draws - before.draws);
  state.counters["points"] = static_cast<double>(g_shell_counts.points_drawn - before.points_drawn) / passes;
  state.counters["flares"] = static_cast<double>(g_shell_counts.flares - before.flares) / passes;
  state.counters["bytes"] = static_cast<double>(v.bytes);
}
BENCHMARK(BM_ShellPass)->Name("BM_ShellPass_vs_memcpy/ours");

void BM_ShellPassCopy(benchmark::State& state) {
  u64 bytes = 0;
  {
    EnvBenchView v;
    bytes = v.bytes;
  }
  std::vector<u8> from(bytes + 1, 7), to(bytes + 1);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ShellPassCopy)->Name("BM_ShellPass_vs_memcpy/floor");

// ---- Scene files -------------------------------------------------------------------------------
// A 15 fps, four-minute file of 4 KiB images: a whole-file seek (first to
// last frame and back) and the load's checking walk, in MB/s of stream,
// beside a memcpy of all N images (what a file of whole images would
// cost to step through).

constexpr uint32_t kBenchSceneFrames = 15 * 240;
constexpr uint32_t kBenchSceneImage = 4096;

struct BenchSceneFile {
  std::vector<uint8_t> file;
  uint64_t stream_bytes = 0;
  BenchSceneFile() {
    std::string error;
    zvtool::write_scene_file(15.0f, zvtool::scene_demo_images(0xBE7C4u, kBenchSceneFrames, kBenchSceneImage), false,
                             &file, &error);
    stream_bytes = file.size() - (kSceneFileImages + 2 * kBenchSceneImage);
  }
};
const BenchSceneFile& bench_scene_file() {
  static const BenchSceneFile f;
  return f;
}

void BM_SceneSeek(benchmark::State& state) {
  std::vector<uint8_t> file = bench_scene_file().file;
  u8* mark = mem_up_mark(&g_arena);
  SceneFrames frames{};
  if (!scene_frames_open(&frames, file.data(), static_cast<u32>(file.size()), kBenchSceneImage, 240.0f)) {
    state.SkipWithError("the file does not open");
    return;
  }
  scene_frames_reset(&frames, 0.0f);
  for (auto _ : state) {
    scene_frames_seek_time(&frames, 240.0f);
    scene_frames_seek_time(&frames, 0.0f);
    benchmark::DoNotOptimize(frames.state);
  }
  mem_up_restore(&g_arena, mark);
  state.SetBytesProcessed(static_cast<i64>(state.iterations()) * 2 * static_cast<i64>(bench_scene_file().stream_bytes));
}
BENCHMARK(BM_SceneSeek)->Name("BM_SceneSeekBothWays_vs_memcpy/ours");

void BM_SceneLoadWalk(benchmark::State& state) {
  const std::vector<uint8_t>& file = bench_scene_file().file;
  std::vector<uint8_t> scratch(sizeof(SceneFrameState) + kBenchSceneImage);
  auto* s = reinterpret_cast<SceneFrameState*>(scratch.data());
  for (auto _ : state) {
    benchmark::DoNotOptimize(scene_file_check(file.data(), static_cast<u32>(file.size()), kBenchSceneImage, s));
  }
  state.SetBytesProcessed(static_cast<i64>(state.iterations()) * static_cast<i64>(bench_scene_file().stream_bytes));
}
BENCHMARK(BM_SceneLoadWalk)->Name("BM_SceneLoadWalk_vs_memcpy/ours");

// Both floors copy N images of W bytes (once for the load walk, twice for
// the seek's two directions), reported against the same stream bytes.
template <int Passes>
void BM_SceneImagesCopy(benchmark::State& state) {
  std::vector<uint8_t> images(static_cast<size_t>(kBenchSceneFrames) * kBenchSceneImage, 1);
  std::vector<uint8_t> image(kBenchSceneImage);
  (void)bench_scene_file();
  for (auto _ : state) {
    for (int p = 0; p < Passes; ++p) {
      for (uint32_t f = 0; f < kBenchSceneFrames; ++f) {
        std::memcpy(image.data(), images.data() + static_cast<size_t>(f) * kBenchSceneImage, kBenchSceneImage);
        benchmark::ClobberMemory();
      }
    }
    benchmark::DoNotOptimize(image.data());
  }
  state.SetBytesProcessed(static_cast<i64>(state.iterations()) * Passes *
                          static_cast<i64>(bench_scene_file().stream_bytes));
}
BENCHMARK(BM_SceneImagesCopy<2>)->Name("BM_SceneSeekBothWays_vs_memcpy/floor");
BENCHMARK(BM_SceneImagesCopy<1>)->Name("BM_SceneLoadWalk_vs_memcpy/floor");

}  // namespace
