// Atmosphere presets and sky domes.
// - The twelve presets' optical-depth tables (the goal: at most 5 ms)
//   against a scalar std::exp loop over the same samples (12 presets ×
//   16 × 32 rays × 50 steps × 2 densities). Counters: ms per build of
//   each, their ratio.
// - One dome's vertex colours (24 segments a unit of ring radius, 8 rings)
//   in ns per vertex, against the same scalar loop's ns per sample.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "game/environments/atmosphere.h"
#include "game/environments/sky_domes.h"

namespace {

using Clock = std::chrono::steady_clock;

// The samples the tables take, each through std::exp: the peer.
f32 atmo_bench_scalar_exps(u32 samples) {
  f32 sum = 0.0f;
  for (u32 i = 0; i < samples; ++i) sum += std::exp(-static_cast<f32>(i & 1023) * 0.004f);
  return sum;
}

constexpr u32 kTableSamples = 12 * 16 * 32 * 50 * 2;

void BM_DepthTablesBesideScalarExp(benchmark::State& state) {
  std::vector<AtmoDepthEntry> entries(16 * 32);
  Clock::duration tables{}, scalar{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (const AtmospherePreset& p : kAtmoPresetTable) benchmark::DoNotOptimize(atmo_preset_depth_table(p, entries.data()));
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(atmo_bench_scalar_exps(kTableSamples));
    const auto t2 = Clock::now();
    tables += t1 - t0;
    scalar += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  const double tm = std::chrono::duration<double, std::milli>(tables).count() / n;
  const double sm = std::chrono::duration<double, std::milli>(scalar).count() / n;
  state.counters["tables_ms"] = tm;
  state.counters["scalar_exp_ms"] = sm;
  state.counters["tables_over_scalar"] = sm > 0 ? tm / sm : 0;
}
BENCHMARK(BM_DepthTablesBesideScalarExp)->Unit(benchmark::kMillisecond);

void BM_DomeVerticesBesideScalarExp(benchmark::State& state) {
  AtmoConstants k;
  atmo_preset_constants(kAtmoPresetTable[0], &k);
  SkyDomeShape shape;
  if (!sky_dome_shape(Vec4{24.0f, 8.0f, 0.0f, 0.0f}, 0, &shape)) {
    state.SkipWithError("no shape");
    return;
  }
  u32 nv = 0, ni = 0;
  sky_dome_counts(shape, &nv, &ni);
  std::vector<Vec4> directions(nv);
  std::vector<u16> indices(ni);
  std::vector<SkyDomeVertex> vertices(nv);
  u32 wv = 0, wi = 0;
  sky_dome_tessellate(shape, directions.data(), nv, indices.data(), ni, &wv, &wi);
  Clock::duration dome{}, scalar{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    sky_dome_vertices(k, Vec4{0.0f, 1.0025f, 0.0f, 0.0f}, Vec4{0.3f, 0.8f, 0.2f, 0.0f}, Vec4{1, 1, 1, 1},
                      directions.data(), wv, vertices.data());
    benchmark::DoNotOptimize(vertices.data());
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(atmo_bench_scalar_exps(wv));
    const auto t2 = Clock::now();
    dome += t1 - t0;
    scalar += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations()) * wv;
  const double dv = std::chrono::duration<double, std::nano>(dome).count() / n;
  const double sv = std::chrono::duration<double, std::nano>(scalar).count() / n;
  state.counters["vertices"] = wv;
  state.counters["dome_ns_per_vertex"] = dv;
  state.counters["scalar_exp_ns"] = sv;
  state.counters["dome_over_scalar"] = sv > 0 ? dv / sv : 0;
}
BENCHMARK(BM_DomeVerticesBesideScalarExp)->Unit(benchmark::kMicrosecond);

}  // namespace
