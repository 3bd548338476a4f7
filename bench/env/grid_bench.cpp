// The environment cell grid of type 131 (fitted to its first pose):
// - a full rebuild of the window (W = 11 slices, about 28,000 points)
//   against rand_fill_u32 of the words it draws (the generation floor);
// - one slice of scroll (the leaving slice removed, the entering one
//   built) and an update with no change;
// - the draw of a full view (the four point lists and the flares into the
//   dynamic vertex ring) against memcpy of the vertex bytes it writes (the
//   emission floor).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "bench/render/render_world.h"
#include "engine/core/arena.h"
#include "engine/core/math/random.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/device.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/rings.h"
#include "game/environments/cell_grid.h"
#include "game/environments/dyngeo.h"
#include "game/environments/scene_starfield.h"
#include "game/environments/star_shells.h"

namespace {

constexpr u32 kGridBenchSeed = 0x5eed0131u;

EnvGridCamera grid_bench_camera() {
  return EnvGridCamera{kScene131FirstPose, 16.0f / 9.0f, std::tan(0.4f)};
}

// The grid on the arena, given back at the end.
struct GridBench {
  u8* mark = mem_up_mark(&g_arena);
  EnvCellGrid grid{};
  bool ready = env_grid_init(&grid, &kEnvCellGridDefs[0], grid_bench_camera(), 100.0, kGridBenchSeed);
  ~GridBench() { mem_up_restore(&g_arena, mark); }
};

// The words a rebuild draws: 13 a point, 3 a cluster for the 13 slices of
// clusters each slice reads.
u32 grid_bench_words(const EnvCellGrid& g) {
  const u32 h = static_cast<u32>(std::ceil(g.view.slice_length > 0.0f ? 600.0f / g.view.slice_length : 0.0f));
  return g.window_slices * (13u * g.view.points_per_slice + 3u * g.view.clusters_per_slice * (2u * h + 1u));
}

void BM_GridRebuild(benchmark::State& state) {
  GridBench b;
  if (!b.ready) {
    state.SkipWithError("no grid");
    return;
  }
  for (auto _ : state) env_grid_rebuild(&b.grid);
  state.counters["points"] = static_cast<double>(env_grid_stored(b.grid));
}
BENCHMARK(BM_GridRebuild)->Name("BM_GridRebuild_vs_words/ours")->Unit(benchmark::kMillisecond);

void BM_GridWords(benchmark::State& state) {
  GridBench b;
  std::vector<u32> words(grid_bench_words(b.grid) + 1u);
  for (auto _ : state) {
    RandState rs{};
    rand_state_from_seed(&rs, kGridBenchSeed);
    rand_fill_u32(words.data(), &rs, static_cast<u32>(words.size()));
    benchmark::DoNotOptimize(words.data());
  }
  state.counters["words"] = static_cast<double>(words.size());
}
BENCHMARK(BM_GridWords)->Name("BM_GridRebuild_vs_words/floor")->Unit(benchmark::kMillisecond);

// One slice forward, then one back: each update removes a slice and builds
// one.
void BM_GridScroll(benchmark::State& state) {
  GridBench b;
  const f64 slice_time = b.grid.view.slice_length / kEnvCellGridDefs[0].speed;
  const f64 t0 = b.grid.time;
  u32 n = 0;
  for (auto _ : state) {
    b.grid.time = (n++ & 1u) != 0 ? t0 : t0 + slice_time;
    env_grid_update(&b.grid);
  }
  state.counters["rebuilds"] = static_cast<double>(b.grid.counts->rebuilds);
}
BENCHMARK(BM_GridScroll)->Unit(benchmark::kMillisecond);

void BM_GridQuietUpdate(benchmark::State& state) {
  GridBench b;
  for (auto _ : state) {
    b.grid.time += 1e-6;
    env_grid_update(&b.grid);
  }
}
BENCHMARK(BM_GridQuietUpdate)->Unit(benchmark::kMicrosecond);

// The grid drawn from its first pose, as the renderer hands its entry over.
struct GridDrawBench {
  renderbench::RenderWorld world{16.0f / 9.0f};
  GridBench b;
  DrawItem item{};
  bool ready = false;
  GridDrawBench() {
    gfx_camera_set(kScene131FirstPose, &world.camera,
                   ProjectionParams{0.8f, 16.0f / 9.0f, 1.0f, 2000.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f});
    gfx_camera_stack_begin(&world.camera);
    static DrawListSet set;
    set.layer_count = 8;
    gfx_layer_bins_clear(&set);
    gfx_command_arena_begin(0);
    if (!b.ready || !env_dyngeo_register()) return;
    const Vec4 eye{kScene131FirstPose.r[0].w, kScene131FirstPose.r[1].w, kScene131FirstPose.r[2].w, 1.0f};
    DynGeomItem* node = env_grid_queue_draw(&set.layers[7], &b.grid, eye, 1.0f);
    if (node == nullptr) return;
    item = DrawItem{gfx_node_ref(node), env_dyngeo_bin() << kCommandTypeShift, 0, 0, 0, 0};
    if (env_dyngeo_prepare(env_dyngeo_bin(), &item, 1) != 1) return;
    gfx_dev()->BeginScene();
    gfx_dynamic_rings_discard();
    ready = true;
  }
  ~GridDrawBench() {
    if (gfx_dev() != nullptr) gfx_dev()->EndScene();
    gfx_camera_stack_end();
    gfx_command_arena_begin(0);
    env_dyngeo_forget();
  }
  u64 bytes() const {
    return b.grid.counts->points_drawn * sizeof(PointVertex) + b.grid.counts->flares * 12u * sizeof(FlareVertex);
  }
};

// The bytes one draw writes.
u64 grid_bench_draw_bytes() {
  GridDrawBench v;
  if (!v.ready) return 0;
  env_grid_draw(&v.item, 1);
  return v.bytes();
}

void BM_GridDraw(benchmark::State& state) {
  GridDrawBench v;
  if (!v.ready) {
    state.SkipWithError("no grid");
    return;
  }
  // A warm ring: the stand-in's fresh pages are its cost, not the draw's.
  env_grid_draw(&v.item, 1);
  const EnvGridCounts before = *v.b.grid.counts;
  for (auto _ : state) {
    // A new frame's ring once half of it is written: the frame's own
    // discard, untimed, so no draw overwrites what the device still reads.
    if (g_dynamic_rings.vb_cursor > kDynamicVertexBytes / 2) {
      state.PauseTiming();
      gfx_dynamic_rings_discard();
      state.ResumeTiming();
    }
    env_grid_draw(&v.item, 1);
  }
  const double draws = static_cast<double>(v.b.grid.counts->draws - before.draws);
  state.counters["points"] = static_cast<double>(v.b.grid.counts->points_drawn - before.points_drawn) / draws;
  state.counters["flares"] = static_cast<double>(v.b.grid.counts->flares - before.flares) / draws;
}
BENCHMARK(BM_GridDraw)->Name("BM_GridDraw_vs_memcpy/ours")->Unit(benchmark::kMicrosecond);

void BM_GridDrawCopy(benchmark::State& state) {
  const u64 bytes = grid_bench_draw_bytes();
  std::vector<u8> from(bytes + 1, 7), to(bytes + 1);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GridDrawCopy)->Name("BM_GridDraw_vs_memcpy/floor")->Unit(benchmark::kMicrosecond);

}  // namespace

// Type 120's flight path for a 10-minute song (9,001 samples: the key
// search, the curve's value and derivative, the frame and its quaternion)
// against the curve's evaluation alone at the same parameters (the
// evaluation floor).
namespace {

struct PathBenchCurve {
  alignas(4) u8 bytes[512] = {};
  SplineTrack track{};
  PathBenchCurve() {
    std::vector<f32> f;
    const u8 head[4] = {3, 2, 8, 0};
    std::memcpy(bytes, head, 4);
    for (u32 i = 0; i < 8; ++i) {
      const f32 a = 1.5707964f * static_cast<f32>(i);
      f.insert(f.end(), {12.0f * std::cos(a), 12.0f * std::sin(a), 60.0f * static_cast<f32>(i)});
    }
    for (u32 i = 0; i < 6; ++i) f.push_back(0.0f);
    for (f32 k : {0.0f, 0.0f, 0.0f, 0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f, 1.0f, 1.0f, 1.0f}) f.push_back(k);
    std::memcpy(bytes + 12, f.data(), f.size() * 4);
    math_spline_track_view(&track, bytes, 12 + f.size() * 4);
  }
};

constexpr f32 kPathBenchLength = 600.0f;

void BM_PathBuild(benchmark::State& state) {
  const PathBenchCurve c;
  const u32 n = scene120_sample_count(kPathBenchLength);
  std::vector<ScenePathSample> out(n);
  for (auto _ : state) {
    scene120_path_fill(out.data(), n, kPathBenchLength, math_mat34_identity(), &c.track);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["samples"] = n;
}
BENCHMARK(BM_PathBuild)->Name("BM_PathBuild_vs_eval/ours")->Unit(benchmark::kMillisecond);

void BM_PathEval(benchmark::State& state) {
  const PathBenchCurve c;
  const u32 n = scene120_sample_count(kPathBenchLength);
  for (auto _ : state) {
    u32 s = 0;
    Vec4 sum{};
    for (u32 i = 0; i < n; ++i) {
      const f32 u = std::min(static_cast<f32>(static_cast<f64>(i) / (15.0 * kPathBenchLength)), 1.0f);
      while (s + 1 < c.track.segments && c.track.knots[s + 4] <= u) ++s;
      Vec4 d;
      const Vec4 v = math_curve_eval(u, 1.0f, c.track.knots, s, c.track.kind, c.track.points, c.track.dims, &d);
      sum.x += v.x + d.x;
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_PathEval)->Name("BM_PathBuild_vs_eval/floor")->Unit(benchmark::kMillisecond);

}  // namespace
