// The element-set pass, a frame of type 96's set (seven models: a building
// node, a ramp-lit, a flat-lit and a main-kind node each, culling on,
// every cell in view) and of type 163's (seventeen models without the
// building node, culling off), µs a frame, against copying the instance
// records and building items the frame writes with memcpy (the floor of
// any pass). The lit runs and item runs go to sinks that only count, so
// the figures are the pass's own work. Counters: items, instances and the
// peak scratch in bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "engine/batches/building_batch.h"
#include "engine/core/arena.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/model.h"
#include "game/environments/element_pass.h"
#include "game/environments/element_set.h"

namespace {

alignas(16) const ModelAsset kPassBenchModel{};
u64 g_pass_bench_instances = 0;

void pass_bench_runs(const ModelDrawRecord*, u32, DrawListLayer*, u8, const ModelRecordInstance*, u32 n, u8) {
  g_pass_bench_instances += n;
}
void pass_bench_dispatch(u32, ModelDrawRecord*, u32 a, void*, u32) { g_pass_bench_instances += a; }

struct PassBenchSet {
  u8* mark = nullptr;
  ElementSet set{};
  const ModelAsset* models[kElementCount163];
  std::vector<ModelDrawRecord> records;
  BatchMesh mesh{};
  DrawListSet lists{};
  RenderCamera camera{};
  u16 saved_bin = 0;
  bool ready = false;
  bool city = false;
  explicit PassBenchSet(bool is_city) : city(is_city) {
    mark = mem_up_mark(&g_arena);
    gfx_command_arena_init();
    saved_bin = g_kind158.item.number;
    g_kind158.item.number = 9;
    g_elemset_pass_sinks = {pass_bench_runs, pass_bench_dispatch};
    lists.layer_count = kDrawListLayers;
    for (auto& m : models) m = &kPassBenchModel;
    ready = city ? elemset_init(&set, &kElementSet96, models, kElements96, kElementCount96, 0x1234u, 50.0f)
                 : elemset_init(&set, &kElementSet163, models, kElements163, kElementCount163, 0x1234u, 50.0f);
    mesh.sphere[3] = 1.0f;
    auto* block = static_cast<BuildingBlock*>(mem_up_try(&g_arena, sizeof(BuildingBlock), 16));
    const u32 block_ref = block != nullptr ? static_cast<u32>(reinterpret_cast<u8*>(block) - g_arena.base) : 0;
    records.resize(size_t{set.element_count} * kElementNodeGroups);
    for (u32 e = 0; e < set.element_count && ready; ++e) {
      for (u32 g = city ? 0 : 1; g < kElementNodeGroups; ++g) {
        ModelDrawRecord& r = records[e * kElementNodeGroups + g];
        r.geometry = reinterpret_cast<u8*>(&mesh);
        r.draw_kind = set.def->node_layer;
        r.word4 = block_ref;
        r.world = math_mat34_identity();
        r.world2 = r.world;
        set.records[e].counts[g] = 1;
        set.records[e].groups[g] = &r;
      }
    }
    // A camera whose planes keep everything: every cell in view.
    camera.camera = math_mat34_identity();
    for (Vec4& p : camera.planes.planes) p = Vec4{0.0f, 0.0f, 0.0f, 1e6f};
  }
  ~PassBenchSet() {
    elemset_pass_sinks_reset();
    g_kind158.item.number = saved_bin;
    gfx_command_arena_reset();
    mem_up_restore(&g_arena, mark);
  }
  ElementPassCounts frame() {
    gfx_command_arena_begin(0);
    gfx_layer_bins_clear(&lists);
    Mat34 parent = math_mat34_identity();
    for (u32 r = 0; r < 3; ++r) (&parent.r[r].x)[r] = 4.0f;
    const ElementPassView view{&lists, &camera};
    return elemset_pass(&set, city ? 1.0f : 0.0f, parent, view, 1.0f, !city);
  }
};

void pass_ours(benchmark::State& state, bool city) {
  PassBenchSet s(city);
  if (!s.ready) {
    state.SkipWithError("no set");
    return;
  }
  ElementPassCounts last{};
  g_pass_bench_instances = 0;
  for (auto _ : state) {
    last = s.frame();
    benchmark::DoNotOptimize(last);
  }
  state.counters["items"] = static_cast<double>(last.building_items);
  state.counters["instances"] =
      benchmark::Counter(static_cast<double>(g_pass_bench_instances), benchmark::Counter::kAvgIterations);
  state.counters["scratch"] = static_cast<double>(last.peak_scratch);
}

void pass_peer(benchmark::State& state, bool city) {
  u64 items = 0, instances = 0;
  {
    PassBenchSet s(city);
    g_pass_bench_instances = 0;
    items = s.frame().building_items;
    instances = g_pass_bench_instances;
  }
  std::vector<BuildingRenderItem> from_items(items + 1), to_items(items + 1);
  std::vector<ModelRecordInstance> from(instances + 1), to(instances + 1);
  for (auto _ : state) {
    std::memcpy(static_cast<void*>(to_items.data()), from_items.data(), sizeof(BuildingRenderItem) * items);
    std::memcpy(static_cast<void*>(to.data()), from.data(), sizeof(ModelRecordInstance) * instances);
    benchmark::DoNotOptimize(to_items.data());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.counters["items"] = static_cast<double>(items);
  state.counters["instances"] = static_cast<double>(instances);
}

void BM_Pass96(benchmark::State& state) { pass_ours(state, true); }
void BM_Pass96Copy(benchmark::State& state) { pass_peer(state, true); }
void BM_Pass163(benchmark::State& state) { pass_ours(state, false); }
void BM_Pass163Copy(benchmark::State& state) { pass_peer(state, false); }
BENCHMARK(BM_Pass96)->Name("BM_ElementPass96_vs_copy/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pass96Copy)->Name("BM_ElementPass96_vs_copy/floor")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pass163)->Name("BM_ElementPass163_vs_copy/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pass163Copy)->Name("BM_ElementPass163_vs_copy/floor")->Unit(benchmark::kMicrosecond);

}  // namespace
