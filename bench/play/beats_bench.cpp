// One song-play frame of the beat objects: the forward pass over a long
// chain of runs with fire held, then the draw of every chain in view (the
// ribbons' three box items, the trail, glow and head packets, the catch
// effect at the ship), into the command arena and the dynamic buffer's
// cursor without a device. Time per frame and heap calls per frame (none
// allowed).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "engine/core/arena.h"
#include "engine/fx/fx_packets.h"
#include "engine/gfx/rings.h"
#include "engine/render/render.h"
#include "game/common/field_view.h"
#include "game/play/play_beat_draw.h"
#include "game/play/song_play.h"
#include "game/ship/beat_objects.h"
#include "game/ship/object_host.h"
#include "game/ship/object_visuals.h"
#include "game/ship/ship_host.h"

namespace {

std::atomic<u64> g_beatb_heap_calls{0};

}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
extern "C" void* __libc_malloc(size_t);
extern "C" void* malloc(size_t n) {
  g_beatb_heap_calls.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
#endif

namespace {

constexpr u32 kBeatbRuns = 2000;
constexpr f32 kBeatbStep = 8.0f / 60.0f;
constexpr f32 kBeatbLead = 16.0f;

u8* g_beatb_mark = nullptr;
std::vector<BeatObject> g_beatb_objects;
BeatObjectPool g_beatb_pool;

void beatb_set_up() {
  if (g_beatb_mark == nullptr) g_beatb_mark = mem_up_mark(&g_arena);
  mem_up_restore(&g_arena, g_beatb_mark);
  gfx_command_arena_init();
  DrawListSet* set = &gfx_get_draw_lists()->set;
  set->layer_count = kDrawListLayers;
  gfx_layer_bins_clear(set);
  g_renderer.current_layers = set;
  g_ship_host = ShipHostOps{};
  g_ship_host.steps_per_second = [] { return 8.0f; };
  g_ship_host.seconds_per_step = [] { return 0.125f; };
  g_ship_host.lane_count = [] { return 5u; };
  g_object_host = ObjectHostOps{};
  g_play.steps_per_second = 8.0f;
  g_play.seconds_per_step = 0.125f;
  g_play.players = 1;
  g_play_field_view.lanes = 5;
  g_play_field_view.behind = 8.0f;
  g_play_field_view.ahead = 24.0f;
  g_play_field_view.scale = Vec4{18.0f, 12.0f, 18.0f, 12.0f};
  stdmode_beat_visuals_init();
  // Runs of 4 steps in lane 1, every third one continuing the run before it.
  g_beatb_objects.assign(kBeatbRuns, BeatObject{});
  g_beatb_pool = BeatObjectPool{};
  g_beatb_pool.objects = g_beatb_objects.data();
  g_beatb_pool.capacity = kBeatbRuns;
  u16 from = 8;
  for (u32 i = 0; i < kBeatbRuns; ++i) {
    const u16 gap = i % 3 == 2 ? 0 : 2;
    stdmode_beat_objects_add(&g_beatb_pool, from, static_cast<u16>(from + 4), static_cast<u8>(1 + i % 2), kBeatbLead);
    from = static_cast<u16>(from + 4 + gap);
  }
  stdmode_beat_objects_reset(&g_beatb_pool);
}

void BM_BeatFrame(benchmark::State& state) {
  beatb_set_up();
  const f32 end = static_cast<f32>(g_beatb_objects.back().to);
  f32 x = 0.0f;
  u64 frames = 0;
  const u64 probe = g_beatb_heap_calls.load();
  void* volatile block = std::malloc(16);
  std::free(block);
  state.counters["heap_counter_seen"] = static_cast<double>(g_beatb_heap_calls.load() - probe);
  const u64 heap_before = g_beatb_heap_calls.load();
  g_beat_draw_counts = {};
  for (auto _ : state) {
    x += kBeatbStep;
    if (x > end) {
      x = 0.0f;
      stdmode_beat_objects_reset(&g_beatb_pool);
    }
    gfx_command_arena_begin(0);
    gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
    g_dynamic_rings.vb_cursor = 0;
    emit_packets_clear();
    g_play.clock.position = x;
    benchmark::DoNotOptimize(stdmode_beat_objects_update(true, &g_beatb_pool, x, 1.0f, 1, true, false));
    play_beat_objects_draw(&g_beatb_pool);
    benchmark::DoNotOptimize(g_command_arena.cursor);
    ++frames;
  }
  const f64 n = static_cast<f64>(frames ? frames : 1);
  state.counters["heap_calls_per_frame"] = static_cast<f64>(g_beatb_heap_calls.load() - heap_before) / n;
  state.counters["items_per_frame"] = static_cast<f64>(g_beat_draw_counts.items) / n;
  state.counters["packets_per_frame"] = static_cast<f64>(g_beat_draw_counts.packets) / n;
  state.counters["catches_per_frame"] = static_cast<f64>(g_beat_draw_counts.catches) / n;
  gfx_command_arena_reset();
  g_renderer.current_layers = nullptr;
}

}  // namespace

BENCHMARK(BM_BeatFrame)->Name("BM_BeatObjects/update_and_draw")->Unit(benchmark::kMicrosecond);
