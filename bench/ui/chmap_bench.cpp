// The challenge map's path bands for one frame: both sides of the shipped
// map (every link open, so every band is built) with a running unlock wave
// of ten links, each in a strip of its own (ours), against copying the
// same vertex bytes (the floor). Heap allocations in the timed loop are counted
// (the goal is none); the goal is under 0.5 ms a frame.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "engine/core/arena.h"
#include "game/progress/save_image.h"
#include "game/screens/challenge_map_state.h"

namespace {
u64 g_chmap_bench_news = 0;
}  // namespace

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  ++g_chmap_bench_news;
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

struct ChmapBenchMap {
  u8* mark = nullptr;
  std::vector<MapPathVertex> out = std::vector<MapPathVertex>(kMapPathMaxVertices);
  std::vector<MapReportStrip> strips = std::vector<MapReportStrip>(kMapReportEntries);
  u32 vertices = 0;

  ChmapBenchMap() {
    mark = mem_up_mark(&g_arena);
    auto* cells = static_cast<MapCell*>(mem_up_take(&g_arena, sizeof(MapCell) * kMapCellsMax, alignof(MapCell)));
    g_chmap.cells = cells;
    g_chmap.cell_count = chmap_build(cells, g_map_links, kMapLinks);
    static SaveImage save{};
    std::memset(save.challenge_progress, 0xCC, sizeof(save.challenge_progress));
    chmap_reach(0, &save, nullptr);
    chmap_state_reset();
    g_chmap_state.distance = 35.0f;
    g_chmap_state.camera_x = 200.0f;
    // A wave running over ten of the links.
    MapUnlockReport& r = g_chmap_report;
    r = MapUnlockReport{};
    u32 n = 0;
    for (u32 i = 0; i < g_chmap.cell_count && n < kMapReportEntries; i += 7) {
      const MapCell& c = g_chmap.cells[i];
      if (c.id >> 8 == kMapGroupEntrance || c.forward[1] == nullptr) continue;
      r.entries[n] = MapReportEntry{static_cast<u16>(i), static_cast<u16>(c.forward[1] - g_chmap.cells),
                                    static_cast<i32>(n)};
      ++n;
    }
    r.count = n;
    r.state = 2;
    r.wave_position = 3.5f;
  }
  ~ChmapBenchMap() {
    g_chmap.cells = nullptr;
    g_chmap.cell_count = 0;
    g_chmap_report = MapUnlockReport{};
    mem_up_restore(&g_arena, mark);
  }
  u32 frame() {
    u32 bytes = 0;
    for (const bool far : {true, false}) {
      MapPathBuild b{out.data(), kMapPathMaxVertices, 0, 0, strips.data(), 0};
      chmap_build_paths(far, Vec4{0.0f, 1.0f, 0.0f, 0.0f}, &b);
      bytes += b.count * sizeof(MapPathVertex);
      for (u32 s = 0; s < b.strip_count; ++s) bytes += static_cast<u32>(strips[s].count) * sizeof(MapPathVertex);
    }
    return bytes;
  }
};

void BM_ChmapPaths(benchmark::State& state) {
  ChmapBenchMap map;
  const u64 news = g_chmap_bench_news;
  u32 bytes = 0;
  for (auto _ : state) {
    bytes = map.frame();
    benchmark::DoNotOptimize(map.out.data());
    benchmark::ClobberMemory();
  }
  state.counters["heap allocations"] = static_cast<f64>(g_chmap_bench_news - news);
  state.counters["vertex bytes"] = bytes;
  state.counters["wave strips"] = g_chmap_report.count;
}
BENCHMARK(BM_ChmapPaths)->Name("BM_ChmapPaths/ours")->Unit(benchmark::kMicrosecond);

void BM_ChmapPathsCopy(benchmark::State& state) {
  u32 bytes = 0;
  {
    ChmapBenchMap map;
    bytes = map.frame();
  }
  std::vector<u8> a(bytes, 1);
  std::vector<u8> b(bytes);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.counters["vertex bytes"] = bytes;
}
BENCHMARK(BM_ChmapPathsCopy)->Name("BM_ChmapPaths/floor")->Unit(benchmark::kMicrosecond);

}  // namespace
