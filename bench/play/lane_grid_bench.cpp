// The lane grid's build through the standard mode's begin, over the
// largest generated chart and over a dense synthetic 5-lane chart, against
// its floor: one pass that decodes every word of the same chart. Time per
// build, heap calls per build (none allowed) and the ratio to the floor.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "engine/core/arena.h"
#include "game/content/chart_word.h"
#include "game/content/charts_generated.h"
#include "game/ship/lane_grid.h"
#include "game/ship/ship_host.h"
#include "game/ship/standard_mode.h"

namespace {

std::atomic<u64> g_gridb_heap_calls{0};

}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
extern "C" void* __libc_malloc(size_t);
extern "C" void* malloc(size_t n) {
  g_gridb_heap_calls.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
#endif

namespace {

u8 g_gridb_offsets[3] = {12, 18, 24};
ChartSegment g_gridb_segment = {0.0f, 3, g_gridb_offsets};
SegmentTable g_gridb_table = {&g_gridb_segment, 1};
PlayChart g_gridb_chart = {};
std::vector<u32> g_gridb_dense;

void gridb_host() {
  g_ship_host = ShipHostOps{};
  g_ship_host.steps_per_second = [] { return 8.0f; };
  g_ship_host.lane_count = [] { return g_gridb_chart.lane_count; };
  g_ship_host.segments = [] { return static_cast<const SegmentTable*>(&g_gridb_table); };
  g_ship_host.chart = [] { return static_cast<const PlayChart*>(&g_gridb_chart); };
}

void gridb_use_largest() {
  const GeneratedChart* best = &kGeneratedCharts[0];
  for (const GeneratedChart& c : kGeneratedCharts) {
    if (c.step_count > best->step_count) best = &c;
  }
  g_gridb_chart = PlayChart{best->words, best->step_count, best->lanes, 1};
}

// Every fourth step a fire event in a turning lane, items and targets in
// two lanes every fourth step, a span run and a beat run every 64 steps.
void gridb_use_dense() {
  const u32 steps = 2048;
  g_gridb_dense.assign(steps, 0);
  for (u32 i = 0; i < steps; ++i) {
    ChartWordFields f{};
    if (i % 4 == 0) {
      f.lanes[0] = static_cast<u8>(0b00101u << (i / 4 % 3));
      f.rows[0] = i % 8 == 0 ? 1 : 3;
    } else if (i % 64 >= 40 && i % 64 < 48) {
      f.lanes[0] = 0b10000;
      f.rows[0] = 2;
    }
    if (i % 4 == 2) {
      f.type_kind = 1;
      f.type_lane = static_cast<u8>(i / 4 % 5);
    } else if (i % 64 >= 17 && i % 64 < 25) {
      f.type_kind = 5;
      f.type_lane = 2;
    }
    g_gridb_dense[i] = chart_word_pack(f);
  }
  g_gridb_chart = PlayChart{g_gridb_dense.data(), steps, 5, 1};
}

void gridb_build(benchmark::State& state) {
  gridb_host();
  u8* up = mem_up_mark(&g_arena);
  const u64 heap0 = g_gridb_heap_calls.load();
  u32 actors = 0;
  for (auto _ : state) {
    LevelMode* lm = stdmode_create();
    lm->ops->begin(lm, nullptr, nullptr);
    actors = static_cast<u32>(reinterpret_cast<StandardLevelMode*>(lm)->actor_count);
    mem_up_restore(&g_arena, up);
  }
  state.counters["heap_calls_per_build"] =
      static_cast<double>(g_gridb_heap_calls.load() - heap0) / static_cast<double>(state.iterations());
  state.counters["actors"] = actors;
  state.counters["steps"] = g_gridb_chart.step_count;
}

void gridb_floor(benchmark::State& state) {
  for (auto _ : state) {
    u32 sum = 0;
    for (u32 i = 0; i < g_gridb_chart.step_count; ++i) {
      const ChartWordFields f = chart_word_unpack(g_gridb_chart.words[i]);
      sum += f.lanes[0] + f.rows[0] + f.type_kind + f.type_lane;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["steps"] = g_gridb_chart.step_count;
}

void BM_LaneGridBuildLargest(benchmark::State& s) {
  gridb_use_largest();
  gridb_build(s);
}
void BM_DecodeFloorLargest(benchmark::State& s) {
  gridb_use_largest();
  gridb_floor(s);
}
void BM_LaneGridBuildDense(benchmark::State& s) {
  gridb_use_dense();
  gridb_build(s);
}
void BM_DecodeFloorDense(benchmark::State& s) {
  gridb_use_dense();
  gridb_floor(s);
}

BENCHMARK(BM_LaneGridBuildLargest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFloorLargest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LaneGridBuildDense)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFloorDense)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
