// Emitter definitions and particle keys.
// - emit_def_compile over 400 definitions (the goal: under 5 ms for all)
//   against copying their 1184-byte records, the least a start-up can do
//   with them; counter: microseconds per 400.
// - fx_key_lookup (a binary search over the sorted rows) against a
//   std::unordered_map<u64, int> over the same 152 keys; the probes mix
//   table keys and near misses (one bit changed). Counter: ns per lookup.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>

#include "engine/fx/emit_def.h"
#include "engine/fx/fx_keys.h"

namespace {

constexpr u32 kFxBenchDefs = 400;

std::vector<EmitterDef> fx_bench_defs() {
  std::vector<EmitterDef> defs(kFxBenchDefs);
  // The fixed seed gives both benchmarks the same definitions, so compile and copy work on equal
  // input.
  std::mt19937 rng(97);
  std::uniform_real_distribution<f32> u(0.0f, 1.0f);
  for (EmitterDef& d : defs) {
    // Defaults go in first and are loaded into f, so fields not set below keep their default when
    // f is stored back.
    emit_def_defaults(&d);
    EmitterFields f = emit_def_load(&d);
    f.emit_rate = 10.0f + 500.0f * u(rng);
    f.life[0] = 0.1f + u(rng);
    // Adding to life[0] keeps the upper life from falling below the lower: draws of 0.3 and 0.5
    // give 0.4 and 0.9.
    f.life[1] = f.life[0] + u(rng);
    f.size[1] = 2.0f * u(rng);
    f.speed[0] = 5.0f * u(rng);
    f.speed[1] = 20.0f * u(rng);
    f.rotation[0] = -3.14159265f;
    f.rotation[1] = 3.14159265f;
    f.acceleration[1] = -10.0f * u(rng);
    f.drag = u(rng) < 0.5f ? 2.0f : 0.0f;
    f.colour_keys[1][0] = u(rng);
    f.colour_angle = u(rng) < 0.5f ? u(rng) : 0.0f;
    emit_def_store(&d, f);
  }
  return defs;
}

void fx_bench_per_400(benchmark::State& state) {
  // One iteration handles all 400 definitions. The rate is iterations / 1e6 per second and the
  // inversion turns it into microseconds: 2000 iterations in 4 s give 0.0005, inverted 2000 us.
  state.counters["us_per_400"] = benchmark::Counter(static_cast<double>(state.iterations()) / 1e6,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_EmitDefCompile(benchmark::State& state) {
  std::vector<EmitterDef> defs = fx_bench_defs();
  for (auto _ : state) {
    // Compiles in place, so from the second iteration on the input is a definition that has been
    // compiled before.
    for (EmitterDef& d : defs) emit_def_compile(&d);
    benchmark::ClobberMemory();
  }
  fx_bench_per_400(state);
}
BENCHMARK(BM_EmitDefCompile)->Name("BM_EmitDefCompile_vs_memcpy/ours");

void BM_EmitDefCopy(benchmark::State& state) {
  const std::vector<EmitterDef> defs = fx_bench_defs();
  std::vector<EmitterDef> out(kFxBenchDefs);
  for (auto _ : state) {
    for (u32 i = 0; i < kFxBenchDefs; ++i) std::memcpy(&out[i], &defs[i], sizeof(EmitterDef));
    benchmark::ClobberMemory();
  }
  fx_bench_per_400(state);
}
BENCHMARK(BM_EmitDefCopy)->Name("BM_EmitDefCompile_vs_memcpy/floor");

std::vector<u64> fx_bench_probes() {
  std::vector<u64> probes;
  std::mt19937_64 rng(152);
  for (u32 i = 0; i < 1024; ++i) {
    u64 k = kParticleKeys64[rng() % kParticlePermutations];
    // Odd probes get one of their 64 bits flipped, even ones stay table keys, so at least half of
    // the lookups hit.
    if ((i & 1) != 0) k ^= u64{1} << (rng() % 64);
    probes.push_back(k);
  }
  return probes;
}

void fx_bench_per_lookup(benchmark::State& state) {
  // The inverted rate is in seconds: 50 million lookups in 1 s give 2e-8, which the console prints
  // as 20n.
  state.counters["ns_per_lookup"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FxKeyLookup(benchmark::State& state) {
  const std::vector<u64> probes = fx_bench_probes();
  size_t i = 0;
  for (auto _ : state) {
    const u64 k = probes[i];
    benchmark::DoNotOptimize(fx_key_lookup(static_cast<u32>(k), static_cast<u32>(k >> 32)));
    // The mask wraps the index without a division. It relies on fx_bench_probes returning exactly
    // 1024 entries, a power of two; change both together.
    i = (i + 1) & 1023;
  }
  fx_bench_per_lookup(state);
}
BENCHMARK(BM_FxKeyLookup)->Name("BM_FxKeyLookup_vs_map/ours");

void BM_FxKeyMap(benchmark::State& state) {
  const std::vector<u64> probes = fx_bench_probes();
  std::unordered_map<u64, int> map;
  // The value is the key's row, and a miss below yields -1, so the map answers with an index too.
  for (u32 i = 0; i < kParticlePermutations; ++i) map.emplace(kParticleKeys64[i], static_cast<int>(i));
  size_t i = 0;
  for (auto _ : state) {
    const auto found = map.find(probes[i]);
    benchmark::DoNotOptimize(found == map.end() ? -1 : found->second);
    i = (i + 1) & 1023;
  }
  fx_bench_per_lookup(state);
}
BENCHMARK(BM_FxKeyMap)->Name("BM_FxKeyLookup_vs_map/peer");

}  // namespace
