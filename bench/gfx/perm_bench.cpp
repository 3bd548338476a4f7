// The exact "ProShade" key lookup (one slot of a collision-free hash)
// against its peer, a std::unordered_map<u64, int> from key to
// index. The probe keys mix table
// keys and near misses (one bit changed), so both answers are timed.
// Counters report nanoseconds per lookup.
#include <benchmark/benchmark.h>

#include <random>
#include <unordered_map>
#include <vector>

#include "engine/batches/perm.h"

namespace {

std::vector<u64> proshade_probes() {
  std::vector<u64> probes;
  std::mt19937_64 rng(11);
  for (u32 i = 0; i < 1024; ++i) {
    u64 k = kProShadeKeys[rng() % kProShadePermutations];
    if ((i & 1) != 0) k ^= u64{1} << (rng() % 44);
    probes.push_back(k);
  }
  return probes;
}

void perm_per_lookup(benchmark::State& state) {
  state.counters["ns_per_lookup"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ProShadeIndex(benchmark::State& state) {
  const std::vector<u64> probes = proshade_probes();
  size_t i = 0;
  for (auto _ : state) {
    const u64 k = probes[i];
    benchmark::DoNotOptimize(perm_proshade_index(static_cast<u32>(k), static_cast<u32>(k >> 32)));
    i = (i + 1) & 1023;
  }
  perm_per_lookup(state);
}
BENCHMARK(BM_ProShadeIndex)->Name("BM_ProShadeIndex_vs_map/ours");

void BM_ProShadeMap(benchmark::State& state) {
  const std::vector<u64> probes = proshade_probes();
  std::unordered_map<u64, int> map;
  for (u32 i = 0; i < kProShadePermutations; ++i) map.emplace(kProShadeKeys[i], static_cast<int>(i));
  size_t i = 0;
  for (auto _ : state) {
    const auto found = map.find(probes[i]);
    benchmark::DoNotOptimize(found == map.end() ? -1 : found->second);
    i = (i + 1) & 1023;
  }
  perm_per_lookup(state);
}
BENCHMARK(BM_ProShadeMap)->Name("BM_ProShadeIndex_vs_map/peer");

}  // namespace
