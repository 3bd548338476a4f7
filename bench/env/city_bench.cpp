// A frame of scene type 96, the planet city (its update and draw: the sky
// samples and lights, the emitters' commands, the sprites, the shells, the
// element-set pass), µs a frame, against the element-set pass alone on the
// same set (the frame's largest part). The set's seven models carry one
// node of each group, as the element pass's benchmark gives them; the
// draws go to a draw-list set of the benchmark's own, and the lit runs
// and item runs to sinks that only count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/batches/building_batch.h"
#include "engine/core/arena.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/model.h"
#include "engine/render/render.h"
#include "game/environments/scene_types.h"
#include "game/environments/element_pass.h"
#include "game/environments/scene96_city.h"

namespace {

alignas(16) const ModelAsset kCityBenchModel{};
u64 g_city_bench_instances = 0;

void city_bench_runs(const ModelDrawRecord*, u32, DrawListLayer*, u8, const ModelRecordInstance*, u32 n, u8) {
  g_city_bench_instances += n;
}
void city_bench_dispatch(u32, ModelDrawRecord*, u32 a, void*, u32) { g_city_bench_instances += a; }

struct CityBench {
  u8* mark = nullptr;
  Scene96* city = nullptr;
  const ModelAsset* models[kElementCount96];
  std::vector<ModelDrawRecord> records;
  BatchMesh mesh{};
  DrawListSet lists{};
  DrawListSet* saved_layers = nullptr;
  u16 saved_bin = 0;
  CityBench() {
    mark = mem_up_mark(&g_arena);
    gfx_command_arena_init();
    saved_bin = g_kind158.item.number;
    g_kind158.item.number = 9;
    g_elemset_pass_sinks = {city_bench_runs, city_bench_dispatch};
    lists.layer_count = kDrawListLayers;
    saved_layers = g_renderer.current_layers;
    g_renderer.current_layers = &lists;
    city = static_cast<Scene96*>(scene96_create(0));
    if (city == nullptr) return;
    for (auto& m : models) m = &kCityBenchModel;
    city->element_models = models;
    scene96_enter(city, 50.0f, 120.0f);
    ElementSet& set = city->elements;
    if (set.ready == 0) return;
    mesh.sphere[3] = 1.0f;
    auto* block = static_cast<BuildingBlock*>(mem_up_try(&g_arena, sizeof(BuildingBlock), 16));
    const u32 block_ref = block != nullptr ? static_cast<u32>(reinterpret_cast<u8*>(block) - g_arena.base) : 0;
    records.resize(size_t{set.element_count} * kElementNodeGroups);
    for (u32 e = 0; e < set.element_count; ++e) {
      for (u32 g = 0; g < kElementNodeGroups; ++g) {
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
    scene96_start(city);
  }
  ~CityBench() {
    if (city != nullptr) scene96_leave(city);
    g_renderer.current_layers = saved_layers;
    elemset_pass_sinks_reset();
    g_kind158.item.number = saved_bin;
    gfx_command_arena_reset();
    mem_up_restore(&g_arena, mark);
  }
  bool ready() const { return city != nullptr && city->elements.ready != 0; }
  void begin() {
    gfx_command_arena_begin(0);
    gfx_layer_bins_clear(&lists);
  }
};

// The element pass's work a frame, so both sides can be seen to do the same.
void city_bench_pass_counters(benchmark::State& state, const ElementPassCounts& before) {
  const ElementPassCounts& now = g_elemset_pass_totals;
  const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["cells"] = static_cast<double>(now.cells_drawn - before.cells_drawn) / n;
  state.counters["culled"] = static_cast<double>(now.cells_culled - before.cells_culled) / n;
  state.counters["buildings"] = static_cast<double>(now.building_items - before.building_items) / n;
  state.counters["lit_runs"] = static_cast<double>(now.lit_runs - before.lit_runs) / n;
}

void BM_CityFrame(benchmark::State& state) {
  CityBench b;
  if (!b.ready()) {
    state.SkipWithError("no city");
    return;
  }
  g_scene_clock = 60.0f;
  const ElementPassCounts before = g_elemset_pass_totals;
  for (auto _ : state) {
    b.begin();
    g_scene_clock += 1.0f / 60.0f;
    scene96_update(b.city);
    scene96_draw(b.city);
    benchmark::ClobberMemory();
  }
  state.counters["daylight"] = static_cast<double>(b.city->daylight);
  city_bench_pass_counters(state, before);
}

void BM_CityPassAlone(benchmark::State& state) {
  CityBench b;
  if (!b.ready()) {
    state.SkipWithError("no city");
    return;
  }
  Mat34 parent = math_mat34_identity();
  for (u32 r = 0; r < 3; ++r) (&parent.r[r].x)[r] = 4.0f;
  const ElementPassCounts before = g_elemset_pass_totals;
  for (auto _ : state) {
    b.begin();
    const ElementPassCounts c = elemset_pass(&b.city->elements, 1.0f, parent, ElementPassView{&b.lists, nullptr}, 1.0f,
                                             false);
    benchmark::DoNotOptimize(c);
  }
  city_bench_pass_counters(state, before);
}

BENCHMARK(BM_CityFrame)->Name("BM_CityFrame_vs_pass/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CityPassAlone)->Name("BM_CityFrame_vs_pass/floor")->Unit(benchmark::kMicrosecond);

}  // namespace
