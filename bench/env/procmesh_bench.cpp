// The procedural sky's build.
// - env_procmesh_build over 1,000 seeds of each style (decals placed, the
//   sphere cut by each and freed of T-junctions; the goal: at most 20 ms,
//   run at start and after a device reset only) against the floor: the
//   plain sphere built alone. Counters: mean and worst ms of each, the
//   ratio of the means, the worst seed, the largest vertex count.
#include <benchmark/benchmark.h>

#include <chrono>

#include "engine/core/arena.h"
#include "game/environments/procmesh.h"

namespace {

using MeshClock = std::chrono::steady_clock;

void procmesh_bench_style(benchmark::State& state, u32 style) {
  ProcMeshElementRange ranges[kProcMeshElements];
  env_procmesh_fill_ranges(kProcMeshElementTable, kProcMeshElements, ranges);
  u8* mark = mem_up_mark(&g_arena);
  ProcMeshBuild* b = env_procmesh_build_take();
  if (b == nullptr) {
    state.SkipWithError("no arena room");
    return;
  }
  const ProcMeshStyle& s = kProcMeshStyleTable[style];
  double build_sum = 0.0, build_worst = 0.0, sphere_sum = 0.0, sphere_worst = 0.0;
  u32 worst_seed = 0, largest = 0, runs = 0;
  for (auto _ : state) {
    for (u32 seed = 0; seed < 1000; ++seed) {
      const u32 w = seed * 2654435761u + 17;
      const auto t0 = MeshClock::now();
      benchmark::DoNotOptimize(env_procmesh_build(b, ranges, kProcMeshElementTable, s, w));
      const auto t1 = MeshClock::now();
      if (b->vertex_count > largest) largest = b->vertex_count;
      benchmark::DoNotOptimize(env_procmesh_build_sphere(b, s.rings, s.segments));
      const auto t2 = MeshClock::now();
      const double bm = std::chrono::duration<double, std::milli>(t1 - t0).count();
      const double sm = std::chrono::duration<double, std::milli>(t2 - t1).count();
      build_sum += bm;
      sphere_sum += sm;
      if (bm > build_worst) {
        build_worst = bm;
        worst_seed = w;
      }
      if (sm > sphere_worst) sphere_worst = sm;
      ++runs;
    }
  }
  mem_up_restore(&g_arena, mark);
  const double n = runs > 0 ? runs : 1;
  state.counters["build_mean_ms"] = build_sum / n;
  state.counters["build_worst_ms"] = build_worst;
  state.counters["sphere_mean_ms"] = sphere_sum / n;
  state.counters["sphere_worst_ms"] = sphere_worst;
  state.counters["build_over_sphere"] = sphere_sum > 0 ? build_sum / sphere_sum : 0;
  state.counters["worst_seed"] = worst_seed;
  state.counters["largest_vertices"] = largest;
}

void BM_SkyBuildStyle0BesideTheSphere(benchmark::State& state) { procmesh_bench_style(state, 0); }
void BM_SkyBuildStyle1BesideTheSphere(benchmark::State& state) { procmesh_bench_style(state, 1); }
void BM_SkyBuildStyle2BesideTheSphere(benchmark::State& state) { procmesh_bench_style(state, 2); }
BENCHMARK(BM_SkyBuildStyle0BesideTheSphere)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SkyBuildStyle1BesideTheSphere)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SkyBuildStyle2BesideTheSphere)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
