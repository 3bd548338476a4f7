// One frame of chart-object draws: 200 item flares (8 rays of 4 glows) and
// 200 beat objects with their sprites and strands, into the command arena
// and the dynamic vertex buffer's cursor (no device: the copy into the
// buffer itself is the floor's). The floor copies as many bytes as the frame
// writes to the dynamic buffer. Goal: under 1 ms a frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "engine/core/arena.h"
#include "engine/gfx/rings.h"
#include "engine/render/render.h"
#include "game/play/chart_renders.h"
#include "game/play/song_play.h"

namespace {

// The set-up prepares one flare, one beat draw set and a grid of beat objects, all kept in
// globals, and sets the layer bins as the renderer's target. A frame first rewinds the outputs,
// then draws the flares and the beats, and returns how far the vertex cursor moved. The draw
// benchmark times that frame; the copy benchmark runs it once, untimed, to learn how many bytes to
// copy. Both drop the renderer's layer pointer when they finish.
constexpr u32 kBenchFlares = 200;
constexpr u32 kBenchBeats = 200;

u8* g_chart_bench_mark = nullptr;
FlareDef g_chart_bench_def;
ItemFlare g_chart_bench_flare;
BeatDrawSet g_chart_bench_set;
std::vector<BeatDrawObject> g_chart_bench_beats;

void chart_bench_set_up() {
  // The mark is taken once and restored on each later set-up. The benchmark library may call a
  // benchmark function several times while it settles the iteration count, and without the restore
  // the arena use would add up.
  if (g_chart_bench_mark == nullptr) g_chart_bench_mark = mem_up_mark(&g_arena);
  mem_up_restore(&g_arena, g_chart_bench_mark);
  gfx_command_arena_init();
  DrawListSet* set = &gfx_get_draw_lists()->set;
  set->layer_count = kDrawListLayers;
  gfx_layer_bins_clear(set);
  g_renderer.current_layers = set;
  g_play.steps_per_second = 8.0f;
  // The clock stands still, so each iteration draws from the same inputs and the last byte count
  // can stand for the run.
  g_play.clock.position = 40.0f;
  FlareDef& d = g_chart_bench_def;
  d = FlareDef{};
  d.rays = 8;
  d.glows_per_ray = 4;
  d.ribbon_segments = 8;
  d.colour_slot = 5;
  d.ribbon_radius = {0.5f, 0.25f};
  d.spin = {1.0f, 1.0f};
  d.phase = {-3.0f, 6.0f};
  d.arc[0] = {1.0f, 1.0f};
  d.arc[1] = {0.2f, 0.1f};
  d.arc[2] = {0.1f, 0.0f};
  d.glow_width = {0.3f, 0.2f};
  d.glow_spin = {2.0f, 1.0f};
  d.glow_brightness = {0.5f, 0.5f};
  d.ray_length = {1.0f, 0.5f};
  game_item_fx_prepare(&g_chart_bench_flare, &d);
  game_beat_draw_set_init(&g_chart_bench_set);
  g_chart_bench_beats.assign(kBenchBeats, BeatDrawObject{});
  for (u32 i = 0; i < kBenchBeats; ++i) {
    // Places the beats in 10 rows of 20: beat 47 lands at x 7, y 2. The last field differs for
    // each beat.
    g_chart_bench_beats[i] = BeatDrawObject{Vec4{static_cast<f32>(i % 20), static_cast<f32>(i / 20), 10.0f, 1.0f},
                                            Vec4{0, 0, 1, 0}, Vec4{2, 2, 2, 2}, 1.0f, 0.0f, 4.0f, i * 7919u};
  }
}

// Returns the dynamic-buffer bytes the frame wrote.
u32 chart_bench_frame() {
  gfx_command_arena_begin(0);
  gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
  // Rewinding the cursor makes the returned value this frame's bytes alone, and keeps repeated
  // frames from running through the buffer.
  g_dynamic_rings.vb_cursor = 0;
  for (u32 i = 0; i < kBenchFlares; ++i) {
    // The unsigned product wraps by definition, and as the multiplier is odd, no two flares get
    // the same value.
    game_item_fx_draw(Vec4{static_cast<f32>(i % 20), 0.0f, static_cast<f32>(i / 20), 1.0f}, rend_layer(5),
                      &g_chart_bench_flare, i * 2654435761u, 1.0f, i % 5);
  }
  game_beat_objects_draw(g_chart_bench_beats.data(), kBenchBeats, &g_chart_bench_set, 5.0f, 1.0f,
                         Vec4{0.3f, 1.0f, 0.2f, 0.0f}, 1.0f, rend_layer(4));
  return g_dynamic_rings.vb_cursor;
}

void BM_ChartFrame(benchmark::State& state) {
  chart_bench_set_up();
  u32 bytes = 0;
  for (auto _ : state) {
    bytes = chart_bench_frame();
    benchmark::DoNotOptimize(g_command_arena.cursor);
  }
  state.counters["dynamic_bytes"] = bytes;
  // Taken before the arena reset below, while the cursor still marks the end of the last frame's
  // commands.
  state.counters["command_bytes"] = static_cast<double>(g_command_arena.cursor - g_command_arena.start);
  // A total of three counts, not divided by the frames. It belongs beside the time, because
  // refused work would make a frame look cheaper.
  state.counters["refused"] = static_cast<double>(g_chart_render_counts.items_refused +
                                                  g_chart_render_counts.ring_refused +
                                                  g_chart_render_counts.arena_refused);
  gfx_command_arena_reset();
  g_renderer.current_layers = nullptr;
}

void BM_ChartFrameCopy(benchmark::State& state) {
  chart_bench_set_up();
  const u32 n = chart_bench_frame();
  // Filling both buffers touches their memory before timing, so the loop measures the copy and not
  // first-use page faults. The size covers the vertex bytes only, not the commands.
  std::vector<u8> from(n, 1);
  std::vector<u8> to(n, 0);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), n);
    benchmark::DoNotOptimize(to.data());
  }
  state.counters["dynamic_bytes"] = n;
  gfx_command_arena_reset();
  g_renderer.current_layers = nullptr;
}

}  // namespace

BENCHMARK(BM_ChartFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChartFrameCopy)->Unit(benchmark::kMicrosecond);
