// Scene type 132's field with a full ring (3,200 instances shown):
// - scatter_draw (collect, sort, sphere test, transforms and batches; the
//   models are empty, so the device does nothing), with the key sort's
//   share of it (the engine's sort of the same keys alone);
// - the key sort alone (the engine's introspective sort) against std::sort;
// - scatter_advance for one frame of 1/60 s with the columns' update.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "engine/core/arena.h"
#include "engine/core/sort.h"
#include "engine/fx/emit_def.h"
#include "engine/gfx/model.h"
#include "game/environments/scatter_field.h"

namespace {

struct ScatterBench {
  ScatterModelEntry entries[3] = {};
  ModelAsset models[3] = {};
  const ModelAsset* resolved[3] = {};
  ScatterFieldParams params{};
  ScatterField field{};
  u8* mark = mem_up_mark(&g_arena);
  bool ready = false;

  ScatterBench() {
    for (u32 i = 0; i < 3; ++i) {
      entries[i].key = i + 1;
      entries[i].weight = 1.0f;
      entries[i].scale = 1.0f;
      entries[i].lod_size[0] = 0.2f;
      entries[i].lod_size[1] = 0.1f;
      models[i].part_count = 3;
      models[i].sphere = Vec4{0.0f, 0.0f, 0.0f, 1.0f};
      resolved[i] = &models[i];
    }
    params.lead = 80.0f;
    params.spacing = 0.025f;
    params.column_count = 8;
    params.lookahead_divisor = 4.0f;
    params.entry_count = 3;
    params.entries = entries;
    params.lod_factor[0] = params.lod_factor[1] = 1.0f;
    params.scale_min = 1.0f;
    params.scale_max = 3.0f;
    params.offset_max[2] = 20.0f;
    params.speed = 2.0f;
    params.column_height = 10.0f;
    emit_def_defaults(&params.bursts[0]);
    emit_def_defaults(&params.bursts[1]);
    scatter_compile(&params);
    ScatterView view{};
    view.frame = math_mat34_identity();
    view.camera = math_mat34_identity();
    view.tan_half_h = 0.9f;
    view.tan_half_v = 0.5f;
    ready = scatter_init_models(&field, &params, resolved, 0.0f, view, 7, 0.0f);
  }
  ~ScatterBench() { mem_up_restore(&g_arena, mark); }
};

void BM_ScatterDraw(benchmark::State& state) {
  ScatterBench b;
  if (!b.ready) {
    state.SkipWithError("no field");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(scatter_draw(&b.field, 0.0f, nullptr));
  state.counters["instances"] = static_cast<double>(b.field.placed);
  state.counters["drawn"] = static_cast<double>(b.field.own.drawn) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ScatterDraw)->Name("BM_ScatterDraw/ours")->Unit(benchmark::kMicrosecond);

// The keys of successive frames a quarter of a second apart, each in its
// collection order (newest first, unsorted). Each sort takes the next
// frame's keys, as the draw does from frame to frame: one array sorted
// again and again would let the processor's branch predictor learn its
// order, which no frame of the game repeats.
constexpr u32 kScatterFrames = 32;

std::vector<std::vector<u32>> scatter_bench_frames() {
  ScatterBench b;
  std::vector<std::vector<u32>> frames;
  std::vector<u32> keys(b.field.capacity);
  std::vector<u64> index(b.field.capacity);
  for (u32 f = 0; f < kScatterFrames && b.ready; ++f) {
    const f32 t = 0.25f * static_cast<f32>(f);
    scatter_columns_update(&b.field, nullptr, t, 0.0f);
    scatter_advance(&b.field, t);
    const u32 n = scatter_collect(b.field, t, keys.data(), index.data(), b.field.capacity);
    std::vector<u32> frame(keys.begin(), keys.begin() + n);
    std::sort(frame.begin(), frame.end(), [](u32 x, u32 y) { return (x & 0xFFFF) < (y & 0xFFFF); });
    frames.push_back(std::move(frame));
  }
  return frames;
}

template <typename Sort>
void scatter_sort_bench(benchmark::State& state, Sort sort) {
  const std::vector<std::vector<u32>> frames = scatter_bench_frames();
  if (frames.empty()) {
    state.SkipWithError("no field");
    return;
  }
  std::vector<u32> work;
  u64 keys = 0;
  size_t f = 0;
  for (auto _ : state) {
    work = frames[f];
    sort(&work);
    benchmark::DoNotOptimize(work.data());
    keys += work.size();
    f = f + 1 == frames.size() ? 0 : f + 1;
  }
  state.counters["keys"] = static_cast<double>(keys) / static_cast<double>(state.iterations());
}

void BM_ScatterStdSort(benchmark::State& state) {
  scatter_sort_bench(state, [](std::vector<u32>* w) { std::sort(w->begin(), w->end()); });
}

void BM_ScatterSort(benchmark::State& state) {
  scatter_sort_bench(state, [](std::vector<u32>* w) { sort_u32_link(w->data() + w->size(), w->data(), 4, 0); });
}
BENCHMARK(BM_ScatterSort)->Name("BM_ScatterSort/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScatterSort)->Name("BM_ScatterDraw/share")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScatterStdSort)->Name("BM_ScatterSort/peer")->Unit(benchmark::kMicrosecond);

void BM_ScatterAdvance(benchmark::State& state) {
  ScatterBench b;
  if (!b.ready) {
    state.SkipWithError("no field");
    return;
  }
  f32 t = 0.0f;
  for (auto _ : state) {
    t += 1.0f / 60.0f;
    scatter_columns_update(&b.field, nullptr, t, 0.0f);
    scatter_advance(&b.field, t);
  }
}
BENCHMARK(BM_ScatterAdvance)->Name("BM_ScatterAdvanceFrame")->Unit(benchmark::kMicrosecond);

}  // namespace
