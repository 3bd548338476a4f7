// Permutation-cache lookups against the standard library: a key seen before
// (one hash probe) and the first search of a key over 192 candidates, each
// against a std::unordered_map doing the same work. Counters report
// nanoseconds per lookup.
#include <benchmark/benchmark.h>

#include <random>
#include <unordered_map>
#include <vector>

#include "engine/core/arena.h"
#include "engine/gfx/family.h"
#include "engine/gfx/perm_cache.h"

namespace {

constexpr u32 kSlot = 30;
constexpr u32 kCandidates = 192;
constexpr u32 kCapacity = 400;
constexpr u32 kBatch = 200;  // first searches between two resets

// Eight switches of four bits: a 32-bit key, each value 0-15.
const PermutationSwitch kParameters[8] = {{0, 0, 4, 0},  {0, 4, 4, 0},  {0, 8, 4, 0},  {0, 12, 4, 0},
                                     {0, 16, 4, 0}, {0, 20, 4, 0}, {0, 24, 4, 0}, {0, 28, 4, 0}};

// Made for each benchmark and let go at its end (the family slot emptied,
// the arena handed back): the first searches reset the cache, which must
// not leave the hits of a later benchmark searching afresh.
struct Setup {
  u8* mark = mem_up_mark(&g_arena);
  ShaderFamily family{};
  std::vector<ShaderPermutation> records;
  std::vector<u64> keys;
  std::vector<u8> subset;
  std::vector<RemapTriple> triples;
  std::vector<u64> seen;   // keys the cache has answered
  std::vector<u64> fresh;  // keys it has not
  PermutationCache cache{};

  Setup() : records(kCandidates), keys(kCandidates), subset(kCandidates) {
    std::mt19937_64 rng(7);
    for (u32 i = 0; i < kCandidates; ++i) {
      keys[i] = rng() & 0xFFFFFFFFu;
      records[i].family = &family;
      records[i].size_word = static_cast<u32>(rng());
      subset[i] = static_cast<u8>(i);
    }
    // Each switch lets value v + 1 serve v for the low values.
    for (u8 p = 0; p < 8; ++p) {
      for (u8 v = 1; v < 6; ++v) triples.push_back(RemapTriple{p, v, static_cast<u8>(v - 1)});
    }
    family = ShaderFamily{nullptr, static_cast<u8>(kCandidates), kSlot, 8, kParameters, records.data()};
    g_families.slots[kSlot] = &family;
    gfx_hash_build(&cache, kSlot, keys.data(), triples.data(), static_cast<u32>(triples.size()), kCapacity,
                   subset.data(), kCandidates);
    seen = keys;
    for (u32 i = 0; i < kCapacity - kCandidates; ++i) {
      const u64 k = rng() & 0xFFFFFFFFu;
      gfx_hash_find_entries(&cache, k);
      seen.push_back(k);
    }
    for (u32 i = 0; i < 4096; ++i) fresh.push_back(rng() & 0xFFFFFFFFu);
  }
  ~Setup() {
    g_families.slots[kSlot] = nullptr;
    mem_up_restore(&g_arena, mark);
  }
  Setup(const Setup&) = delete;
  Setup& operator=(const Setup&) = delete;
};


// The same search over a plain vector, for the standard-library side.
int search(const Setup& s, u64 key) {
  for (u32 c = 0; c < kCandidates; ++c) {
    const u64 have = s.cache.candidates[c].key;
    bool serves = true;
    u32 table = 0;
    for (u32 p = 0; p < 8 && serves; ++p) {
      u32 v = static_cast<u32>(have >> (4 * p)) & 15;
      const u32 w = static_cast<u32>(key >> (4 * p)) & 15;
      serves = v == w;
      for (u32 steps = 16; !serves && steps > 0; --steps) {
        const u32 next = s.cache.remap[table + v];
        if (next == v) break;
        v = next;
        serves = v == w;
      }
      table += 16;
    }
    if (serves) return s.cache.candidates[c].position;
  }
  return -1;
}

void per_lookup(benchmark::State& state) {
  state.counters["ns_per_lookup"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CacheHit(benchmark::State& state) {
  Setup s;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(gfx_hash_lookup(&s.cache, s.seen[i]));
    if (++i == s.seen.size()) i = 0;
  }
  per_lookup(state);
  // A seen key the hash does not hold is searched afresh on every lookup.
  u32 searched = 0;
  for (const u64 k : s.seen) searched += gfx_hash_find_key64(k, &s.cache.hash) == nullptr ? 1 : 0;
  state.counters["seen_keys_searched_afresh"] = searched;
}
BENCHMARK(BM_CacheHit)->Name("BM_PermCacheHit/ours");

void BM_UnorderedMapHit(benchmark::State& state) {
  Setup s;
  std::unordered_map<u64, int> map;
  map.reserve(kCapacity);
  for (u64 k : s.seen) map.emplace(k, search(s, k));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(s.seen[i]));
    if (++i == s.seen.size()) i = 0;
  }
  per_lookup(state);
}
BENCHMARK(BM_UnorderedMapHit)->Name("BM_PermCacheHit/peer");

void BM_CacheFirstSearch(benchmark::State& state) {
  Setup s;
  size_t i = 0;
  u32 in_batch = 0;
  for (auto _ : state) {
    if (in_batch == kBatch) {
      state.PauseTiming();
      gfx_hash_reset(&s.cache);
      in_batch = 0;
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(gfx_hash_lookup(&s.cache, s.fresh[i]));
    ++in_batch;
    if (++i == s.fresh.size()) i = 0;
  }
  per_lookup(state);
}
BENCHMARK(BM_CacheFirstSearch)->Name("BM_PermCacheFirstSearch/ours");

void BM_UnorderedMapFirstSearch(benchmark::State& state) {
  Setup s;
  std::unordered_map<u64, int> map;
  map.reserve(kCapacity);
  size_t i = 0;
  u32 in_batch = 0;
  for (auto _ : state) {
    if (in_batch == kBatch) {
      state.PauseTiming();
      map.clear();
      in_batch = 0;
      state.ResumeTiming();
    }
    const u64 k = s.fresh[i];
    auto it = map.find(k);
    if (it == map.end()) it = map.emplace(k, search(s, k)).first;
    benchmark::DoNotOptimize(it->second);
    ++in_batch;
    if (++i == s.fresh.size()) i = 0;
  }
  per_lookup(state);
}
BENCHMARK(BM_UnorderedMapFirstSearch)->Name("BM_PermCacheFirstSearch/peer");

}  // namespace
