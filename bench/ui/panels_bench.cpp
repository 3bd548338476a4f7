// The panels' frame over the headless device: both layers' text boxes and
// message boxes showing a 1,000-character body (the message body too tall
// for its box until it has shrunk five 0.75 steps: more layouts than the
// three-step case a frame must afford), one update pass and
// one draw pass (ours), against the same frame with every box empty
// (the floor). Heap allocations in the timed loop are counted (the goal is
// none) and both arena cursors must be back where they were after a frame;
// the goal is under 0.5 ms a frame.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "bench/render/render_world.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/gfx/draw_lists.h"
#include "engine/render/render.h"
#include "engine/text/canvas.h"
#include "engine/ui/ui_element_draw.h"
#include "engine/text/fonts.h"
#include "game/screens/hud_panels.h"
#include "bench/common/bench_font.h"

namespace {
u64 g_panels_bench_news = 0;
}  // namespace

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  ++g_panels_bench_news;
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr u32 kPanelsBenchRef = 0x3000;

struct PanelsBenchWorld {
  renderbench::RenderWorld world{16.0f / 9.0f};
  std::vector<u8> font;
  std::string body;

  PanelsBenchWorld() {
    benchfont::build_and_bind(&font, benchfont::ascii_desc({32.0f}, false), kPanelsBenchRef, 2);
    hud_panels_init();
    g_frame.frame_time = 1.0f / 60.0f;
    // Twenty-one lines of forty-eight characters.
    while (body.size() < 1000) {
      std::string line = "Panel body text, a line of words to lay out.";
      line.resize(47, ' ');
      body += line + "\n";
    }
    body.resize(1000);
  }
  static PanelsBenchWorld& get() {
    static PanelsBenchWorld w;
    return w;
  }
  // What the requesters write every update.
  void request(bool full) {
    for (u32 layer = 0; layer < 2; ++layer) {
      if (full) {
        hud_text_box_request_text(layer, body.data(), static_cast<u32>(body.size()), false);
      } else {
        hud_text_box_request_hide(layer);
      }
    }
  }
  void post(bool full) {
    for (u32 layer = 0; layer < 2; ++layer) {
      if (full) {
        hud_message_notice(layer, 1, MessageRequest{384, 1, 0, 0}, body.data(), static_cast<u32>(body.size()));
      } else {
        hud_message_withdraw(layer, 1);
      }
    }
  }
  void frame(bool full) {
    gfx_command_arena_begin(0);
    gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
    request(full);
    hud_panels_update();
    hud_panels_draw();
  }
  // Brings the boxes to their steady state: open and shrunk, or empty.
  void settle(bool full) {
    hud_panels_reset();
    post(full);
    for (int i = 0; i < 40; ++i) frame(full);
  }
};

void panels_bench_run(benchmark::State& state, bool full) {
  PanelsBenchWorld& w = PanelsBenchWorld::get();
  w.settle(full);
  u8* const up = mem_up_mark(&g_arena);
  u8* const down = mem_scratch_mark(&g_arena);
  const u64 news = g_panels_bench_news;
  u32 moved = 0;
  for (auto _ : state) {
    w.frame(full);
    if (mem_up_mark(&g_arena) != up || mem_scratch_mark(&g_arena) != down) ++moved;
    benchmark::ClobberMemory();
  }
  state.counters["heap allocations"] = static_cast<f64>(g_panels_bench_news - news);
  state.counters["cursor moves"] = moved;
  state.counters["text scale"] = g_message_boxes[1].text_scale;
  state.counters["message draws"] = g_hud_panel_counts.message_draws;
}

void BM_PanelsFrame_ours(benchmark::State& state) { panels_bench_run(state, true); }
BENCHMARK(BM_PanelsFrame_ours)->Name("PanelsFrame/ours")->Unit(benchmark::kMicrosecond);

void BM_PanelsFrame_peer(benchmark::State& state) { panels_bench_run(state, false); }
BENCHMARK(BM_PanelsFrame_peer)->Name("PanelsFrame/floor")->Unit(benchmark::kMicrosecond);

}  // namespace
