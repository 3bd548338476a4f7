// Heap, sort and checksum speed against the C library, the standard library
// and zlib.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "engine/core/arena.h"
#include "engine/core/sort.h"

namespace {

// A mixed workload of small blocks: allocate a window of 64, free in a
// shuffled order, repeat.
std::vector<size_t> sizes() {
  std::mt19937 rng(1);
  std::vector<size_t> s(64);
  for (auto& n : s) n = 8 + rng() % 500;
  return s;
}

std::vector<size_t> free_order() {
  std::vector<size_t> o(64);
  for (size_t i = 0; i < o.size(); ++i) o[i] = i;
  std::shuffle(o.begin(), o.end(), std::mt19937(2));
  return o;
}

void BM_TlsfAllocFree(benchmark::State& state) {
  static std::vector<u8> pool_memory(kHeapPoolSize + 16);
  auto* pool = reinterpret_cast<u8*>((reinterpret_cast<uintptr_t>(pool_memory.data()) + 15) & ~uintptr_t{15});
  TlsfHeap heap;
  mem_tlsf_init(&heap, pool, kHeapPoolSize);
  const auto s = sizes();
  const auto order = free_order();
  void* blocks[64];
  for (auto _ : state) {
    for (size_t i = 0; i < 64; ++i) blocks[i] = mem_tlsf_alloc(&heap, s[i]);
    benchmark::DoNotOptimize(blocks);
    for (size_t i : order) mem_tlsf_free(blocks[i], &heap);
  }
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_TlsfAllocFree)->Name("BM_TlsfAllocFree64/ours");

void BM_MallocFree(benchmark::State& state) {
  const auto s = sizes();
  const auto order = free_order();
  void* blocks[64];
  for (auto _ : state) {
    for (size_t i = 0; i < 64; ++i) blocks[i] = std::malloc(s[i]);
    benchmark::DoNotOptimize(blocks);
    for (size_t i : order) std::free(blocks[i]);
  }
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_MallocFree)->Name("BM_TlsfAllocFree64/peer");

// The same workload through the locked heap of the program's arena: every
// allocation and release enters and leaves the heap's critical section.
void BM_HeapAllocFreeLocked(benchmark::State& state) {
  const auto s = sizes();
  const auto order = free_order();
  void* blocks[64];
  for (auto _ : state) {
    for (size_t i = 0; i < 64; ++i) blocks[i] = mem_heap_alloc(s[i]);
    benchmark::DoNotOptimize(blocks);
    for (size_t i : order) mem_heap_free(blocks[i]);
  }
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_HeapAllocFreeLocked)->Name("BM_HeapAllocFree64/ours");
BENCHMARK(BM_MallocFree)->Name("BM_HeapAllocFree64/peer");

// One block taken and given back, the shortest round trip of each.
void BM_HeapAllocFreeLockedOne(benchmark::State& state) {
  for (auto _ : state) {
    void* p = mem_heap_alloc(64);
    benchmark::DoNotOptimize(p);
    mem_heap_free(p);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HeapAllocFreeLockedOne)->Name("BM_HeapAllocFreeOne/ours");

void BM_MallocFreeOne(benchmark::State& state) {
  for (auto _ : state) {
    void* p = std::malloc(64);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MallocFreeOne)->Name("BM_HeapAllocFreeOne/peer");

// The lock's share of the locked heap: the same round trips through the
// heap alone (the lock undone, an ablation), and through the heap behind a
// plain std::mutex, the least a heap that several threads share must pay
// (a floor).
struct LoneHeap {
  std::vector<u8> memory = std::vector<u8>(kHeapPoolSize + 16);
  TlsfHeap heap{};
  std::mutex mutex;
  LoneHeap() {
    auto* pool = reinterpret_cast<u8*>((reinterpret_cast<uintptr_t>(memory.data()) + 15) & ~uintptr_t{15});
    mem_tlsf_init(&heap, pool, kHeapPoolSize);
  }
};

void BM_TlsfAllocFreeOne(benchmark::State& state) {
  LoneHeap h;
  for (auto _ : state) {
    void* p = mem_tlsf_alloc(&h.heap, 64);
    benchmark::DoNotOptimize(p);
    mem_tlsf_free(p, &h.heap);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HeapAllocFreeLockedOne)->Name("BM_HeapAllocFreeOneUnlocked/ours");
BENCHMARK(BM_TlsfAllocFreeOne)->Name("BM_HeapAllocFreeOneUnlocked/ablation");

void BM_TlsfMutexAllocFreeOne(benchmark::State& state) {
  LoneHeap h;
  for (auto _ : state) {
    void* p;
    {
      std::lock_guard<std::mutex> held(h.mutex);
      p = mem_tlsf_alloc(&h.heap, 64);
    }
    benchmark::DoNotOptimize(p);
    std::lock_guard<std::mutex> held(h.mutex);
    mem_tlsf_free(p, &h.heap);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HeapAllocFreeLockedOne)->Name("BM_HeapAllocFreeOneStdMutex/ours");
BENCHMARK(BM_TlsfMutexAllocFreeOne)->Name("BM_HeapAllocFreeOneStdMutex/floor");

void BM_TlsfMutexAllocFree64(benchmark::State& state) {
  LoneHeap h;
  const auto s = sizes();
  const auto order = free_order();
  void* blocks[64];
  for (auto _ : state) {
    for (size_t i = 0; i < 64; ++i) {
      std::lock_guard<std::mutex> held(h.mutex);
      blocks[i] = mem_tlsf_alloc(&h.heap, s[i]);
    }
    benchmark::DoNotOptimize(blocks);
    for (size_t i : order) {
      std::lock_guard<std::mutex> held(h.mutex);
      mem_tlsf_free(blocks[i], &h.heap);
    }
  }
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_HeapAllocFreeLocked)->Name("BM_HeapAllocFree64StdMutex/ours");
BENCHMARK(BM_TlsfMutexAllocFree64)->Name("BM_HeapAllocFree64StdMutex/floor");

std::vector<u32> keys(size_t n) {
  std::mt19937 rng(3);
  std::vector<u32> k(n);
  for (auto& x : k) x = rng();
  return k;
}

struct Rec24 {
  u32 key;
  u32 rest[5];
};
static_assert(sizeof(Rec24) == 24);

std::vector<Rec24> records(size_t n) {
  std::mt19937 rng(4);
  std::vector<Rec24> r(n);
  for (auto& x : r) {
    x.key = rng();
    for (auto& w : x.rest) w = rng();
  }
  return r;
}

struct Rec16 {
  u64 key;
  u64 tag;
};

std::vector<Rec16> records16(size_t n) {
  std::mt19937 rng(7);
  std::vector<Rec16> r(n);
  for (size_t i = 0; i < n; ++i) r[i] = {(u64{rng()} << 32) | rng(), i};
  return r;
}

// Sorts a fresh copy of the same input each iteration. Sorting one array
// over and over lets the processor's branch predictor learn much of it, so
// the short arrays are also sorted in batches: 64 different arrays a round,
// each sorted once per round.
template <typename T, typename Sort>
void sort_bench(benchmark::State& state, std::vector<T> (*make)(size_t), Sort sort) {
  const auto base = make(static_cast<size_t>(state.range(0)));
  std::vector<T> v;
  for (auto _ : state) {
    state.PauseTiming();
    v = base;
    state.ResumeTiming();
    sort(v);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

constexpr size_t kBatch = 64;

template <typename T, typename Sort>
void sort_batch_bench(benchmark::State& state, std::vector<T> (*make)(size_t), Sort sort) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto base = make(n * kBatch);
  std::vector<std::vector<T>> v(kBatch);
  for (auto _ : state) {
    state.PauseTiming();
    for (size_t b = 0; b < kBatch; ++b) {
      v[b].assign(base.begin() + static_cast<long>(b * n), base.begin() + static_cast<long>((b + 1) * n));
    }
    state.ResumeTiming();
    for (auto& copy : v) sort(copy);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n * kBatch));
}

void BM_IntrosortU32(benchmark::State& state) {
  sort_bench(state, keys, [](std::vector<u32>& v) { sort_u32_layout(v.data() + v.size(), v.data()); });
}
// Sorted again and again, one short array lets the predictor learn the
// branches of std::sort's partition and insertion steps, which ours makes
// without branches: the pair at 1,000 is the batched one below, and the
// single short array is timed apart, unpaired.
BENCHMARK(BM_IntrosortU32)->Name("BM_SortU32/ours")->Arg(100000);
BENCHMARK(BM_IntrosortU32)->Name("BM_SortU32OneArray/ours_alone")->Arg(1000);

void BM_StdSortU32(benchmark::State& state) {
  sort_bench(state, keys, [](std::vector<u32>& v) { std::sort(v.begin(), v.end()); });
}
BENCHMARK(BM_StdSortU32)->Name("BM_SortU32/peer")->Arg(100000);
BENCHMARK(BM_StdSortU32)->Name("BM_SortU32OneArray/std_sort_alone")->Arg(1000);

void BM_IntrosortRec24(benchmark::State& state) {
  sort_bench(state, records, [](std::vector<Rec24>& v) {
    sort_u32_link(v.data() + v.size(), v.data(), sizeof(Rec24), 0);
  });
}
BENCHMARK(BM_IntrosortRec24)->Name("BM_SortRec24/ours")->Arg(100000);
BENCHMARK(BM_IntrosortRec24)->Name("BM_SortRec24OneArray/ours_alone")->Arg(1000);

void BM_StdSortRec24(benchmark::State& state) {
  sort_bench(state, records, [](std::vector<Rec24>& v) {
    std::sort(v.begin(), v.end(), [](const Rec24& a, const Rec24& b) { return a.key < b.key; });
  });
}
BENCHMARK(BM_StdSortRec24)->Name("BM_SortRec24/peer")->Arg(100000);
BENCHMARK(BM_StdSortRec24)->Name("BM_SortRec24OneArray/std_sort_alone")->Arg(1000);

void sort_u32(std::vector<u32>& v) { sort_u32_layout(v.data() + v.size(), v.data()); }
void std_sort_u32(std::vector<u32>& v) { std::sort(v.begin(), v.end()); }
void sort_rec24(std::vector<Rec24>& v) { sort_u32_link(v.data() + v.size(), v.data(), sizeof(Rec24), 0); }
void std_sort_rec24(std::vector<Rec24>& v) {
  std::sort(v.begin(), v.end(), [](const Rec24& a, const Rec24& b) { return a.key < b.key; });
}
void BM_IntrosortU32Batch(benchmark::State& state) { sort_batch_bench(state, keys, sort_u32); }
void BM_StdSortU32Batch(benchmark::State& state) { sort_batch_bench(state, keys, std_sort_u32); }
void BM_IntrosortRec24Batch(benchmark::State& state) { sort_batch_bench(state, records, sort_rec24); }
void BM_StdSortRec24Batch(benchmark::State& state) { sort_batch_bench(state, records, std_sort_rec24); }
BENCHMARK(BM_IntrosortU32Batch)->Name("BM_SortU32Batch/ours")->Arg(1000);
BENCHMARK(BM_StdSortU32Batch)->Name("BM_SortU32Batch/peer")->Arg(1000);
BENCHMARK(BM_IntrosortRec24Batch)->Name("BM_SortRec24Batch/ours")->Arg(1000);
BENCHMARK(BM_StdSortRec24Batch)->Name("BM_SortRec24Batch/peer")->Arg(1000);

// Elements whose size is not a multiple of four are moved byte-wise: a
// small one (6 bytes) and one larger than the on-stack scratch element
// (102 bytes).
template <size_t N>
struct Bytes {
  u8 b[N];
};

template <size_t N>
std::vector<Bytes<N>> byte_records(size_t n) {
  std::mt19937 rng(5);
  std::vector<Bytes<N>> r(n);
  for (auto& x : r) {
    for (auto& c : x.b) c = static_cast<u8>(rng());
  }
  return r;
}

int compare_first_u16(const void* a, const void* b, void*) {
  u16 x, y;
  std::memcpy(&x, a, 2);
  std::memcpy(&y, b, 2);
  return (x > y) - (x < y);
}

template <size_t N>
void BM_IntrosortBytes(benchmark::State& state) {
  sort_bench(state, byte_records<N>, [](std::vector<Bytes<N>>& v) {
    sort_generic_bytes(v.data() + v.size(), v.data(), N, compare_first_u16, nullptr);
  });
}
BENCHMARK(BM_IntrosortBytes<6>)->Arg(1000)->Arg(100000);
BENCHMARK(BM_IntrosortBytes<102>)->Arg(1000)->Arg(100000);

// A word-moved record larger than the scratch element.
struct Rec96 {
  u32 key;
  u32 rest[23];
};
static_assert(sizeof(Rec96) == 96);

std::vector<Rec96> records96(size_t n) {
  std::mt19937 rng(6);
  std::vector<Rec96> r(n);
  for (auto& x : r) {
    x.key = rng();
    for (auto& w : x.rest) w = rng();
  }
  return r;
}

void BM_IntrosortRec96(benchmark::State& state) {
  sort_bench(state, records96, [](std::vector<Rec96>& v) {
    sort_u32_link(v.data() + v.size(), v.data(), sizeof(Rec96), 0);
  });
}
BENCHMARK(BM_IntrosortRec96)->Arg(1000)->Arg(100000);

void BM_IntrosortRec16(benchmark::State& state) {
  sort_bench(state, records16, [](std::vector<Rec16>& v) { sort_rec16(v.data() + v.size(), v.data(), 0); });
}
BENCHMARK(BM_IntrosortRec16)->Arg(1000)->Arg(100000);

// CRC-32 over 64 MiB: ours (MSB-first, polynomial 0x04C11DB7) against
// zlib's reflected CRC-32 of the same bytes. The two give different values;
// the figure is the rate.
constexpr size_t kCrcBytes = size_t{64} << 20;

const std::vector<u8>& crc_input() {
  static const std::vector<u8> data = [] {
    std::vector<u8> d(kCrcBytes);
    std::mt19937_64 rng(9);
    for (size_t i = 0; i < d.size(); i += 8) {
      const u64 v = rng();
      std::memcpy(&d[i], &v, 8);
    }
    return d;
  }();
  return data;
}

void BM_Crc32(benchmark::State& state) {
  const auto& data = crc_input();
  for (auto _ : state) {
    u32 crc = core_crc32_update(0xFFFFFFFFu, data.data(), data.size());
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kCrcBytes));
}
BENCHMARK(BM_Crc32)->Name("BM_Crc32/ours")->Unit(benchmark::kMillisecond);

void BM_ZlibCrc32(benchmark::State& state) {
  const auto& data = crc_input();
  for (auto _ : state) {
    uLong crc = crc32_z(0, data.data(), data.size());
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kCrcBytes));
}
BENCHMARK(BM_ZlibCrc32)->Name("BM_Crc32/peer")->Unit(benchmark::kMillisecond);

}  // namespace
