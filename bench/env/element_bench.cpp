// Element sets.
// - filling one entering cell (type 96 band 0, type 163 band 5) against
//   drawing the same random words with rand_fill_u32 alone, the floor of
//   any fill (µs a cell; counters: placements and words a cell);
// - elemset_init at a clock, every band's window filled (ms).
// The element models are present and have no nodes, so the fill does all
// its work and preparing costs nothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "engine/core/arena.h"
#include "engine/core/math/random.h"
#include "engine/gfx/model.h"
#include "game/environments/element_set.h"

namespace {

alignas(16) const ModelAsset kBenchModel{};

struct ElementBenchSet {
  u8* mark = nullptr;
  ElementSet set{};
  const ModelAsset* models[kElementCount163];
  std::vector<ElementPlacement> out;
  u32 seeds[kElementBands] = {};
  bool ready = false;
  explicit ElementBenchSet(bool city) {
    mark = mem_up_mark(&g_arena);
    for (auto& m : models) m = &kBenchModel;
    ready = city ? elemset_init(&set, &kElementSet96, models, kElements96, kElementCount96, 0x1234u, 0.0f)
                 : elemset_init(&set, &kElementSet163, models, kElements163, kElementCount163, 0x1234u, 0.0f);
    elemset_band_seeds(set, seeds);
    out.resize(1024);
  }
  ~ElementBenchSet() { mem_up_restore(&g_arena, mark); }
  // The words a fill of the cell draws: each zone stream's count word and
  // 14 a zone, 16 a lane step (each placement and each lane's last step).
  u32 words(u32 band, i32 cell) {
    const ElementBand& b = set.derived.bands[band];
    u32 n = 0;
    for (i32 i = cell - b.reach; i <= cell + b.reach; ++i) {
      RandState st;
      rand_state_from_seed(&st, seeds[band] ^ static_cast<u32>(i) ^ 0x2629409fu);
      n += 1 + 14 * (set.derived.items_first + rand_next_u32(&st) % set.derived.items_span);
    }
    const u32 placed = elemset_fill_cell(set, band, seeds[band], cell, out.data(), b.item_capacity);
    return n + 16 * (placed + b.lane_count);
  }
};

void fill_ours(benchmark::State& state, bool city, u32 band) {
  ElementBenchSet s(city);
  if (!s.ready) {
    state.SkipWithError("no set");
    return;
  }
  i32 cell = 0;
  u64 placed = 0;
  for (auto _ : state) {
    placed += elemset_fill_cell(s.set, band, s.seeds[band], cell++ & 1023, s.out.data(),
                                s.set.derived.bands[band].item_capacity);
    benchmark::DoNotOptimize(s.out.data());
  }
  state.counters["placements"] = benchmark::Counter(static_cast<double>(placed), benchmark::Counter::kAvgIterations);
}

void fill_peer(benchmark::State& state, bool city, u32 band) {
  ElementBenchSet s(city);
  std::vector<u32> per_cell(1024);
  for (i32 c = 0; c < 1024; ++c) per_cell[c] = s.words(band, c);
  std::vector<u32> words(8192);
  i32 cell = 0;
  u64 drawn = 0;
  for (auto _ : state) {
    const u32 n = std::min<u32>(per_cell[cell++ & 1023], 8192);
    RandState st;
    rand_state_from_seed(&st, static_cast<u32>(cell));
    rand_fill_u32(words.data(), &st, n);
    drawn += n;
    benchmark::DoNotOptimize(words.data());
  }
  state.counters["words"] = benchmark::Counter(static_cast<double>(drawn), benchmark::Counter::kAvgIterations);
}

void BM_Fill96(benchmark::State& state) { fill_ours(state, true, 0); }
void BM_Fill96Words(benchmark::State& state) { fill_peer(state, true, 0); }
void BM_Fill163(benchmark::State& state) { fill_ours(state, false, 5); }
void BM_Fill163Words(benchmark::State& state) { fill_peer(state, false, 5); }
BENCHMARK(BM_Fill96)->Name("BM_ElementFill96_vs_words/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fill96Words)->Name("BM_ElementFill96_vs_words/floor")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fill163)->Name("BM_ElementFill163_vs_words/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fill163Words)->Name("BM_ElementFill163_vs_words/floor")->Unit(benchmark::kMicrosecond);

void BM_ElementInit(benchmark::State& state) {
  const ModelAsset* models[kElementCount163];
  for (auto& m : models) m = &kBenchModel;
  ElementSet set{};
  for (auto _ : state) {
    u8* mark = mem_up_mark(&g_arena);
    const bool ok = elemset_init(&set, &kElementSet96, models, kElements96, kElementCount96, 0x1234u, 100.0f);
    benchmark::DoNotOptimize(ok);
    mem_up_restore(&g_arena, mark);
  }
}
BENCHMARK(BM_ElementInit)->Unit(benchmark::kMillisecond);

}  // namespace
