// The ship flights' draw of 96 visible flights with a warm path cache,
// against the same draw with the cache undone (an ablation): every path
// built again each frame. Time per frame and the ratio.
#include <benchmark/benchmark.h>

#include "engine/core/arena.h"
#include "game/ship/ship_flights.h"
#include "game/ship/ship_host.h"

namespace {

// Depth along x (2 units a step), lanes 3 units apart.
Vec4 flightb_point(u32, f32 depth, f32 lane) { return Vec4{2.0f * depth, 3.0f * lane, 0.0f, 1.0f}; }

// 96 flights, all in the air at 4.5 s (36 steps): arrivals 40 to 43.5,
// leads of 10 steps.
void flightb_begin(FlightTable* t) {
  g_ship_host = ShipHostOps{};
  g_ship_host.steps_per_second = [] { return 8.0f; };
  g_ship_host.visual_position = [] { return 36.0f; };
  stdmode_flights_visuals_init();
  stdmode_flights_begin(t, nullptr, kFlightPaths);
  t->point = flightb_point;
  for (u32 i = 0; i < t->count; ++i) {
    t->flights[i] = ShipFlight{40.0f + 0.5f * static_cast<f32>(i % 8), static_cast<i32>(i % 5), 10.0f,
                               static_cast<f32>((i + 2) % 5), 0, nullptr};
  }
}

void flightb_run(benchmark::State& state, bool warm) {
  u8* up = mem_up_mark(&g_arena);
  FlightTable t{};
  flightb_begin(&t);
  if (t.count != kFlightPaths || t.paths == nullptr) {
    state.SkipWithError("the arena had no room for the flights");
    return;
  }
  stdmode_flights_draw(&t, nullptr);
  for (auto _ : state) {
    if (!warm) {
      for (u32 i = 0; i < t.count; ++i) t.flights[i].path = nullptr;
    }
    stdmode_flights_draw(&t, nullptr);
    benchmark::DoNotOptimize(g_flight_draws.model_count);
  }
  state.counters["paths_built"] = static_cast<double>(t.counts.paths_built);
  g_ship_host = ShipHostOps{};
  mem_up_restore(&g_arena, up);
}

void BM_FlightsWarm(benchmark::State& state) { flightb_run(state, true); }
void BM_FlightsRebuilt(benchmark::State& state) { flightb_run(state, false); }

}  // namespace

BENCHMARK(BM_FlightsWarm)->Name("BM_FlightsDraw/96/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FlightsRebuilt)->Name("BM_FlightsDraw/96/ablation")->Unit(benchmark::kMicrosecond);
