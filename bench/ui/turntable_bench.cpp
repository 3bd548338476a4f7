// The turntable's two dot-matrix displays for one frame at a full
// spectrum: each bitmap filled (three text lines, ten full bars, the
// baseline) and its lit dots written as two triangles each into a vertex
// buffer standing in for the dynamic ring (ours), against copying the same
// vertex bytes (the floor). The goal is under 0.2 ms a frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "game/screens/turntable.h"

namespace {

struct TurntableBenchDecks {
  TurntableDeck decks[2] = {};
  DeckSong song{{1, 0, {0, 0, 0, 0}, {-1, -1, -1}, 10}, 8.0f};
  f32 bands[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  std::vector<DisplayVertex> ring = std::vector<DisplayVertex>(2 * kDisplayColumns * kDisplayRows * 6);

  TurntableBenchDecks() {
    for (TurntableDeck& d : decks) {
      d.track = 0;
      d.song = &song;
      d.speed = 1.0f;
      d.tempo = 120.0f;
    }
  }
  u32 frame() {
    u32 written = 0;
    for (const TurntableDeck& d : decks) {
      u32 bitmap[kDisplayWords];
      turntable_display_fill(bitmap, &d, bands);
      written += turntable_display_dots(bitmap, ring.data() + written, static_cast<u32>(ring.size()) - written);
    }
    return written * static_cast<u32>(sizeof(DisplayVertex));
  }
};

void BM_TurntableDisplays(benchmark::State& state) {
  TurntableBenchDecks decks;
  u32 bytes = 0;
  for (auto _ : state) {
    bytes = decks.frame();
    benchmark::DoNotOptimize(decks.ring.data());
    benchmark::ClobberMemory();
  }
  state.counters["vertex bytes"] = bytes;
}
BENCHMARK(BM_TurntableDisplays)->Name("BM_TurntableDisplays/ours")->Unit(benchmark::kMicrosecond);

void BM_TurntableDisplaysCopy(benchmark::State& state) {
  TurntableBenchDecks decks;
  const u32 bytes = decks.frame();
  std::vector<u8> a(bytes, 1);
  std::vector<u8> b(bytes);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.counters["vertex bytes"] = bytes;
}
BENCHMARK(BM_TurntableDisplaysCopy)->Name("BM_TurntableDisplays/floor")->Unit(benchmark::kMicrosecond);

}  // namespace
