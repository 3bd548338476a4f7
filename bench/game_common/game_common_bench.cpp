// The shared game routines against their yardsticks: the chart entities'
// two pointer sorts on 10,000 records against std::sort with the same key
// (goal: at least 0.9 of its speed), and the seeded parameter draws against
// the bare seeded generator making the same words (goal: within 2x).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/core/math/random.h"
#include "game/common/entity_routines.h"
#include "game/common/random_draws.h"

namespace {

// The sorts get bare void pointers, so the key is found by its place in the record: time must stay
// at byte 4, after id.
struct TimedRecord {
  u32 id;
  f32 time;  // the key of stdmode_sort_ptrs_by_time
  u32 spare[2];
};

// Here the key needs two fields, time at byte 0 and lead at byte 8; moving either changes what the
// sort reads.
struct FlightRecord {
  f32 time;
  i32 lane;
  f32 lead;  // the key of stdmode_sort_pairs is time - lead
  f32 start_lane;
};

// base holds the address of each element of records. Moving the struct keeps them valid, since the
// vector's storage moves along; a copy's base would still point into the source's records.
template <typename R>
struct Records {
  std::vector<R> records;
  std::vector<void*> base;
};

// The fixed seed gives both sides of a comparison the same times in the same order.
Records<TimedRecord> timed(size_t n) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<f32> when(0.0f, 4000.0f);
  Records<TimedRecord> r;
  r.records.resize(n);
  for (size_t i = 0; i < n; ++i) r.records[i] = {static_cast<u32>(i), when(rng), {0, 0}};
  // Addresses are taken only after resize has fixed the storage; growing records later would leave
  // them dangling.
  for (auto& x : r.records) r.base.push_back(&x);
  return r;
}

Records<FlightRecord> flights(size_t n) {
  std::mt19937 rng(6);
  std::uniform_real_distribution<f32> when(0.0f, 4000.0f), lead(4.0f, 24.0f);
  Records<FlightRecord> r;
  r.records.resize(n);
  // The key can fall below zero: time 2 with lead 10 gives -8.
  for (size_t i = 0; i < n; ++i) r.records[i] = {when(rng), static_cast<i32>(i % 5), lead(rng), 0.0f};
  for (auto& x : r.records) r.base.push_back(&x);
  return r;
}

// Sorts a fresh copy of the same pointers each iteration.
template <typename R, typename Sort>
void pointer_sort_bench(benchmark::State& state, Records<R> (*make)(size_t), Sort sort) {
  const auto r = make(static_cast<size_t>(state.range(0)));
  std::vector<void*> v;
  for (auto _ : state) {
    // Without the fresh copy, every iteration after the first would sort already sorted pointers.
    // The copy is kept off the clock, so only the sort counts.
    state.PauseTiming();
    v = r.base;
    state.ResumeTiming();
    sort(v);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SortByTimeOurs(benchmark::State& state) {
  // The end pointer goes first and the beginning second, the reverse of std::sort.
  pointer_sort_bench(state, timed, [](std::vector<void*>& v) { stdmode_sort_ptrs_by_time(v.data() + v.size(), v.data()); });
}
BENCHMARK(BM_SortByTimeOurs)->Name("BM_PointerSortByTime/ours")->Arg(10000);

void BM_SortByTimePeer(benchmark::State& state) {
  pointer_sort_bench(state, timed, [](std::vector<void*>& v) {
    std::sort(v.begin(), v.end(), [](void* a, void* b) {
      return static_cast<const TimedRecord*>(a)->time < static_cast<const TimedRecord*>(b)->time;
    });
  });
}
BENCHMARK(BM_SortByTimePeer)->Name("BM_PointerSortByTime/peer")->Arg(10000);

void BM_SortPairsOurs(benchmark::State& state) {
  pointer_sort_bench(state, flights, [](std::vector<void*>& v) { stdmode_sort_pairs(v.data() + v.size(), v.data()); });
}
BENCHMARK(BM_SortPairsOurs)->Name("BM_PointerSortPairs/ours")->Arg(10000);

void BM_SortPairsPeer(benchmark::State& state) {
  pointer_sort_bench(state, flights, [](std::vector<void*>& v) {
    std::sort(v.begin(), v.end(), [](void* a, void* b) {
      const auto* x = static_cast<const FlightRecord*>(a);
      const auto* y = static_cast<const FlightRecord*>(b);
      // The difference is worked out anew in each comparison, so time 100 with lead 20 (80) sorts
      // before time 90 with lead 5 (85).
      return x->time - x->lead < y->time - y->lead;
    });
  });
}
BENCHMARK(BM_SortPairsPeer)->Name("BM_PointerSortPairs/peer")->Arg(10000);

// 1,024 seeds a round: each a whole seeded draw against the bare
// generator's words for the same seed.
constexpr u32 kSeeds = 1024;

void BM_SeededParamsOurs(benchmark::State& state) {
  const SeededParamsDesc desc{{0.0175f, 0.0262f}, {1.1694f, 1.1694f}};
  SeededParams out;
  u32 base = 1;
  for (auto _ : state) {
    for (u32 s = 0; s < kSeeds; ++s) {
      game_seeded_random_params(base + s, &desc, &out, 30.0f);
      benchmark::DoNotOptimize(out);
    }
    // Moves to unused seeds: round one takes 1 to 1024, round two 1025 to 2048. The unsigned sum
    // wraps after 4,194,304 rounds, and seeds then repeat.
    base += kSeeds;
  }
  // An item is one seed, not one word, so the rate compares directly with the floor's.
  state.SetItemsProcessed(state.iterations() * kSeeds);
}
BENCHMARK(BM_SeededParamsOurs)->Name("BM_SeededParams/ours");

void BM_SeededParamsPeer(benchmark::State& state) {
  u32 w[3];
  // Starts at 1 and advances as in BM_SeededParamsOurs, so both walk the same seeds.
  u32 base = 1;
  for (auto _ : state) {
    for (u32 s = 0; s < kSeeds; ++s) {
      rand_fill_u32_seeded(w, base + s, 3);
      benchmark::DoNotOptimize(w);
    }
    base += kSeeds;
  }
  state.SetItemsProcessed(state.iterations() * kSeeds);
}
BENCHMARK(BM_SeededParamsPeer)->Name("BM_SeededParams/floor");

void BM_SeededVectorsOurs(benchmark::State& state) {
  const SeededVectorsDesc desc{{0.0026f, 0.0026f, 0.0026f}, {0.0061f, 0.0061f, 0.0061f}, {3.14159f, 6.28318f, 8.37758f},
                               {6.28318f, 8.37758f, 12.56637f}};
  const f32 div[3] = {1.0f, 1.0f, 1.0f};
  SeededVectors out;
  u32 base = 1;
  for (auto _ : state) {
    for (u32 s = 0; s < kSeeds; ++s) {
      game_seeded_random_vectors(base + s, &out, div, &desc);
      benchmark::DoNotOptimize(out);
    }
    base += kSeeds;
  }
  state.SetItemsProcessed(state.iterations() * kSeeds);
}
BENCHMARK(BM_SeededVectorsOurs)->Name("BM_SeededVectors/ours");

void BM_SeededVectorsPeer(benchmark::State& state) {
  // Nine words a seed, against three for the parameter draw, so each draw has its own floor.
  u32 w[9];
  u32 base = 1;
  for (auto _ : state) {
    for (u32 s = 0; s < kSeeds; ++s) {
      rand_fill_u32_seeded(w, base + s, 9);
      benchmark::DoNotOptimize(w);
    }
    base += kSeeds;
  }
  state.SetItemsProcessed(state.iterations() * kSeeds);
}
BENCHMARK(BM_SeededVectorsPeer)->Name("BM_SeededVectors/floor");

}  // namespace
