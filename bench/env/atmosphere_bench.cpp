// Atmosphere presets and sky domes.
// - The twelve presets' optical-depth tables (the goal: at most 5 ms)
//   against a scalar std::exp loop over the same samples (12 presets ×
//   16 × 32 rays × 50 steps × 2 densities: the exponents the tables take,
//   made once beforehand). Counters: ms per build of each, their ratio.
// - One dome's vertex colours (24 segments a unit of ring radius, 8 rings)
//   in ns per vertex, against the same scalar loop's ns per sample (as
//   many samples as vertices).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <vector>

#include "game/environments/atmosphere.h"
#include "game/environments/sky_domes.h"

namespace {

// The thread's processor time: the machine the benchmarks share is often
// busy, and wall time would count the waits.
struct ThreadClock {
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<ThreadClock, duration>;
  static time_point now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return time_point(duration(i64{t.tv_sec} * 1000000000 + t.tv_nsec));
  }
};
using AtmosphereClock = ThreadClock;

// The exponents the twelve tables take, in the tables' order: per preset,
// height row and ray, the two densities at each step's midpoint (rays that
// meet the planet included: the tables take their samples too).
std::vector<f32> atmo_bench_table_exponents() {
  std::vector<f32> out;
  for (const AtmospherePreset& p : kAtmoPresetTable) {
    const u32 rows = p.heights, cols = p.angles, steps = p.steps != 0 ? p.steps : 1u;
    const f32 a = p.thickness;
    const f32 outer2 = (1.0f + a) * (1.0f + a);
    const f32 inv_r = -1.0f / (p.scale_depth * a);
    const f32 inv_m = inv_r / p.mie_depth;
    for (u32 i = 0; i < rows; ++i) {
      const f32 h = 1.0f + a * (rows > 1 ? static_cast<f32>(i) / static_cast<f32>(rows - 1) : 0.0f);
      for (u32 j = 0; j < cols; ++j) {
        const f32 cosine =
            1.0f - (1.0f - p.lowest_cosine) * (cols > 1 ? static_cast<f32>(j) / static_cast<f32>(cols - 1) : 0.0f);
        const f32 hc = h * cosine;
        const f32 dt = (-hc + std::sqrt(std::max(0.0f, hc * hc - h * h + outer2))) / static_cast<f32>(steps);
        for (u32 k = 0; k < steps; ++k) {
          const f32 t = (static_cast<f32>(k) + 0.5f) * dt;
          const f32 above = std::sqrt(h * h + 2.0f * h * cosine * t + t * t) - 1.0f;
          out.push_back(above * inv_r);
          out.push_back(above * inv_m);
        }
      }
    }
  }
  return out;
}

// The same samples, each through std::exp: the peer.
f32 atmo_bench_scalar_exps(const std::vector<f32>& exponents, u32 samples) {
  f32 sum = 0.0f;
  for (u32 i = 0; i < samples; ++i) sum += std::exp(exponents[i]);
  return sum;
}

void BM_DepthTablesBesideScalarExp(benchmark::State& state) {
  std::vector<AtmoDepthEntry> entries(16 * 32);
  const std::vector<f32> exponents = atmo_bench_table_exponents();
  const u32 samples = static_cast<u32>(exponents.size());
  AtmosphereClock::duration tables{}, scalar{};
  for (auto _ : state) {
    const auto t0 = AtmosphereClock::now();
    for (const AtmospherePreset& p : kAtmoPresetTable) benchmark::DoNotOptimize(atmo_preset_depth_table(p, entries.data()));
    const auto t1 = AtmosphereClock::now();
    benchmark::DoNotOptimize(atmo_bench_scalar_exps(exponents, samples));
    const auto t2 = AtmosphereClock::now();
    tables += t1 - t0;
    scalar += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  const double tm = std::chrono::duration<double, std::milli>(tables).count() / n;
  const double sm = std::chrono::duration<double, std::milli>(scalar).count() / n;
  state.counters["tables_ms"] = tm;
  state.counters["scalar_exp_ms"] = sm;
  state.counters["tables_over_scalar"] = sm > 0 ? tm / sm : 0;
  state.counters["samples"] = samples;
}
BENCHMARK(BM_DepthTablesBesideScalarExp)->Unit(benchmark::kMillisecond);

constexpr u32 kDomeRounds = 50;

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
  const std::vector<f32> exponents = atmo_bench_table_exponents();
  if (exponents.size() < wv) {
    state.SkipWithError("too few samples");
    return;
  }
  AtmosphereClock::duration dome{}, scalar{};
  for (auto _ : state) {
    // A dome takes microseconds: each side runs kDomeRounds times between
    // two readings of the clock, whose own cost would weigh otherwise.
    const auto t0 = AtmosphereClock::now();
    for (u32 r = 0; r < kDomeRounds; ++r) {
      sky_dome_vertices(k, Vec4{0.0f, 1.0025f, 0.0f, 0.0f}, Vec4{0.3f, 0.8f, 0.2f, 0.0f}, Vec4{1, 1, 1, 1},
                        directions.data(), wv, vertices.data());
      benchmark::DoNotOptimize(vertices.data());
    }
    const auto t1 = AtmosphereClock::now();
    for (u32 r = 0; r < kDomeRounds; ++r) benchmark::DoNotOptimize(atmo_bench_scalar_exps(exponents, wv));
    const auto t2 = AtmosphereClock::now();
    dome += t1 - t0;
    scalar += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations()) * kDomeRounds * wv;
  const double dv = std::chrono::duration<double, std::nano>(dome).count() / n;
  const double sv = std::chrono::duration<double, std::nano>(scalar).count() / n;
  state.counters["vertices"] = wv;
  state.counters["dome_ns_per_vertex"] = dv;
  state.counters["scalar_exp_ns"] = sv;
  state.counters["dome_over_scalar"] = sv > 0 ? dv / sv : 0;
}
BENCHMARK(BM_DomeVerticesBesideScalarExp)->Unit(benchmark::kMicrosecond);

}  // namespace
