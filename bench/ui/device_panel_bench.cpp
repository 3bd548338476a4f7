// The device diagram panel's worst frame over the headless device: every
// button mask of the shown profile full, on each layout (the pad's and the
// guitar's), its picture as large as the panel allows; one update and one
// draw, the fit loop shrinking the labels until they fit (ours), against
// one measuring pass over the same labels (the floor). Heap allocations in the
// timed loop are counted (the goal is none); the goal is under 1 ms a
// frame.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "bench/common/bench_font.h"
#include "bench/render/render_world.h"
#include "engine/core/frame_globals.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/state.h"
#include "engine/input/input.h"
#include "engine/render/render.h"
#include "engine/text/canvas.h"
#include "game/screens/hud_device_panel.h"
#include "game/screens/hud_panels.h"

namespace {
u64 g_device_bench_news = 0;
}  // namespace

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  ++g_device_bench_news;
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr u32 kDeviceBenchRef = 0x3400;

struct DeviceBenchWorld {
  renderbench::RenderWorld world{16.0f / 9.0f};
  std::vector<u8> font;
  TextureEntry pictures[2]{};

  DeviceBenchWorld() {
    benchfont::build_and_bind(&font, benchfont::ascii_desc({32.0f}, false), kDeviceBenchRef, 2);
    hud_panels_init();
    g_frame.frame_time = 1.0f / 60.0f;
    // Pictures wider than the panel's share: the picture and the labels
    // are scaled to 0.21 of the panel.
    for (u32 i = 0; i < 2; ++i) {
      pictures[i].marker = 0xFFFF;
      pictures[i].slot = kNoSlot;
      pictures[i].sampler.width = 2048;
      pictures[i].sampler.height = 1024;
      tex_slot_bind(static_cast<u16>(12 + i), &pictures[i], 0, 0);
    }
    for (u32 c = 0; c < kInputControls; ++c) g_input_key_bindings.profiles[0].masks[c] = 0xFFFFFFFFu;
  }
  ~DeviceBenchWorld() {
    tex_slot_clear(12);
    tex_slot_clear(13);
  }
  static DeviceBenchWorld& get() {
    static DeviceBenchWorld w;
    return w;
  }
  void open(u8 diagram) {
    hud_device_panel_reset();
    hud_device_panel_target(diagram, 0, diagram == kDiagramGuitar ? 5 : 4);
    for (int i = 0; i < 40; ++i) frame();
  }
  void frame() {
    gfx_command_arena_begin(0);
    gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
    hud_device_panel_update();
    hud_device_panel_draw();
  }
};

void device_bench_run(benchmark::State& state, u8 diagram, bool peer) {
  DeviceBenchWorld& w = DeviceBenchWorld::get();
  w.open(diagram);
  const DeviceDiagram& d = kDeviceDiagrams[diagram];
  const UiPoint centre = hud_rect_centre(g_device_panel.rect);
  const f32* half = g_device_panel_counts.last_half;
  TextStyle style = hud_text_style;
  style.size = UiLength{g_device_panel_counts.last_size, 0, 0};
  const UiRect clip{0.0f, 0.0f, 1280.0f, 720.0f, 0, 0};
  const u32* masks = g_input_key_bindings.profiles[0].masks;
  const u64 news = g_device_bench_news;
  const u32 layouts = g_device_panel_counts.layouts;
  for (auto _ : state) {
    if (peer) {
      benchmark::DoNotOptimize(
          hud_device_labels(style, d, masks, g_device_panel.shown[2], centre, half[0], half[1], 0, nullptr, clip, true));
    } else {
      w.frame();
    }
    benchmark::ClobberMemory();
  }
  const f64 n = static_cast<f64>(state.iterations());
  state.counters["heap allocations"] = static_cast<f64>(g_device_bench_news - news);
  state.counters["layouts per frame"] = n > 0 ? (g_device_panel_counts.layouts - layouts) / n : 0.0;
  state.counters["label size"] = g_device_panel_counts.last_size;
}

void BM_DevicePanelPad_ours(benchmark::State& state) { device_bench_run(state, kDiagramGamepad, false); }
BENCHMARK(BM_DevicePanelPad_ours)->Name("DevicePanelPad/ours")->Unit(benchmark::kMicrosecond);
void BM_DevicePanelPad_peer(benchmark::State& state) { device_bench_run(state, kDiagramGamepad, true); }
BENCHMARK(BM_DevicePanelPad_peer)->Name("DevicePanelPad/floor")->Unit(benchmark::kMicrosecond);
void BM_DevicePanelGuitar_ours(benchmark::State& state) { device_bench_run(state, kDiagramGuitar, false); }
BENCHMARK(BM_DevicePanelGuitar_ours)->Name("DevicePanelGuitar/ours")->Unit(benchmark::kMicrosecond);
void BM_DevicePanelGuitar_peer(benchmark::State& state) { device_bench_run(state, kDiagramGuitar, true); }
BENCHMARK(BM_DevicePanelGuitar_peer)->Name("DevicePanelGuitar/floor")->Unit(benchmark::kMicrosecond);

}  // namespace
