// The in-world HUD's frame: `hud_update` and `hud_draw` with all three rows
// lit and a message on the score row (ours), against a plain loop writing
// the same cells' colours into the same three panels (the floor: the least any
// frame that refreshes the panels' content must do). Heap allocations in
// the timed loop are counted (the goal is none); the goal is under 0.1 ms
// a frame.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>

#include "bench/render/render_world.h"
#include "engine/core/frame_globals.h"
#include "engine/gfx/draw_lists.h"
#include "game/screens/hud_world.h"

namespace {
u64 g_hud_bench_news = 0;
}  // namespace

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  ++g_hud_bench_news;
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

struct HudBenchWorld {
  renderbench::RenderWorld world{16.0f / 9.0f};

  HudBenchWorld() {
    hud_kinds_compute_dims();
    hud_led_pools_init();
  }
  static HudBenchWorld& get() {
    static HudBenchWorld w;
    return w;
  }
  void settle() {
    rand_state_fixed_start(&g_frame.random);
    hud_reset_for_tests();
    hud_camera_set(math_mat34_identity(), 0.5f, 16.0f / 9.0f);
    for (u32 r = 0; r < kHudRows; ++r) hud_row_wanted_set(r, true);
    hud_meter_set_value(0, 14);
    hud_meter_set_value(1, 20);
    for (int i = 0; i < 400; ++i) hud_update();
    hud_message_set("COMBO 75");
  }
  void frame() {
    gfx_command_arena_begin(0);
    gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
    hud_update();
    hud_draw();
  }
};

void BM_HudFrame_ours(benchmark::State& state) {
  HudBenchWorld& w = HudBenchWorld::get();
  w.settle();
  const u64 news = g_hud_bench_news;
  for (auto _ : state) {
    w.frame();
    benchmark::ClobberMemory();
  }
  u32 lit = 0;
  for (const HudMeterRow& r : g_hud.rows) lit += r.stage == kHudStageLit ? 1u : 0u;
  state.counters["heap allocations"] = static_cast<f64>(g_hud_bench_news - news);
  state.counters["rows lit"] = lit;
}
BENCHMARK(BM_HudFrame_ours)->Name("HudFrame/ours")->Unit(benchmark::kMicrosecond);

void BM_HudFrame_peer(benchmark::State& state) {
  HudBenchWorld& w = HudBenchWorld::get();
  w.settle();
  u32 colour = 0xFF102030u;
  for (auto _ : state) {
    for (u32 row = 0; row < kHudRows; ++row) {
      LedPanel* p = led_panel_lookup(&g_hud_pools[kHudRowLayout[row].kind].pool, g_hud.rows[row].handle);
      if (p == nullptr || p->cells == nullptr) continue;
      const u32 n = static_cast<u32>(p->grid->columns) * p->grid->rows;
      for (u32 i = 0; i < n; ++i) p->cells[i].colour = colour + i;
    }
    ++colour;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_HudFrame_peer)->Name("HudFrame/floor")->Unit(benchmark::kMicrosecond);

}  // namespace
