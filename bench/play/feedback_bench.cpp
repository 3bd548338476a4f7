// The hit markers' bursts and the span beams of one frame: 64 marker bursts
// (game_hit_effect_draw) at spread times, and 8 beams of 4 ribbons of 64
// points each (game_span_beam_draw), into the command arena, the packet
// list and the dynamic vertex buffer's cursor (no device: the copy into the
// buffer itself is the floor's). Each floor copies as many bytes as its draw
// writes (packets, commands and vertices). Reported per marker and per
// ribbon point beside the floor; goal: both together under 0.2 ms a frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "engine/core/arena.h"
#include "engine/fx/fx_packets.h"
#include "engine/gfx/rings.h"
#include "engine/render/render.h"
#include "game/play/hit_markers.h"
#include "game/play/span_beams.h"
#include "game/ship/lane_spans.h"

namespace {

// A shared set-up prepares the hit effects and one widened beam record, then two frame functions
// draw either the markers or the beams. Each frame function rewinds the outputs first and returns
// the bytes it produced, so the same function serves as the timed work and as the size probe for
// its copy floor. Outputs go through global cursors and the renderer's layer pointer, which is why
// each run is bracketed by set-up and tear-down.
constexpr u32 kBenchMarkers = 64;
constexpr u32 kBenchBeams = 8;
constexpr u32 kBenchRibbons = 4;
constexpr i32 kBenchPoints = 64;

u8* g_feedback_bench_mark = nullptr;
SpanEffectRecord g_feedback_bench_record;
SpanRibbon g_feedback_bench_ribbons[kBenchRibbons];
// The ribbons hold a pointer to this table, so it has to outlive the set-up.
const SpanWave kFeedbackBenchWaves[2] = {{{1.5f, 2.5f}, {0.3f, 0.5f}, {0.5f, 1.0f}},
                                         {{5.0f, 7.0f}, {0.05f, 0.1f}, {1.0f, 2.0f}}};

void feedback_bench_set_up() {
  if (g_feedback_bench_mark == nullptr) g_feedback_bench_mark = mem_up_mark(&g_arena);
  mem_up_restore(&g_arena, g_feedback_bench_mark);
  gfx_command_arena_init();
  DrawListSet* set = &gfx_get_draw_lists()->set;
  set->layer_count = kDrawListLayers;
  gfx_layer_bins_clear(set);
  g_renderer.current_layers = set;
  game_hit_effects_init();
  LaneSpanPool pool{};
  stdmode_spans_effects_build(&pool);
  // A copy, so the changes below leave the built effect table as it was. Taking it anew at each
  // set-up also brings back the built ribbon pointer that the loop reads.
  g_feedback_bench_record = g_span_effects.records[2];
  for (SpanRibbon& r : g_feedback_bench_ribbons) {
    // Each ribbon starts from the built record's first one, then gets two waves and 64 points, so
    // the point count per beam is known: 4 x 64 = 256.
    r = g_feedback_bench_record.ribbons[0];
    r.waves = kFeedbackBenchWaves;
    r.wave_count = 2;
    r.points = kBenchPoints;
  }
  // Must follow the loop: pointed here earlier, the record would have the ribbons copied from this
  // same array instead of the built one.
  g_feedback_bench_record.ribbons = g_feedback_bench_ribbons;
  g_feedback_bench_record.ribbon_count = kBenchRibbons;
}

Mat34 feedback_bench_frame(u32 i) {
  Mat34 m;
  // The fourth component of each row holds the translation, giving a grid 8 wide: index 19 lands
  // at x 3, y 2.
  m.r[0] = Vec4{1.0f, 0.0f, 0.0f, static_cast<f32>(i % 8)};
  m.r[1] = Vec4{0.0f, 1.0f, 0.0f, static_cast<f32>(i / 8)};
  m.r[2] = Vec4{0.0f, 0.0f, 1.0f, 0.0f};
  return m;
}

void feedback_bench_begin() {
  gfx_command_arena_begin(0);
  gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
  emit_packets_clear();
  g_dynamic_rings.vb_cursor = 0;
}

u32 feedback_bench_bytes() {
  // Sums the three outputs that feedback_bench_begin rewinds. The result is one frame's bytes only
  // if that call came before the draws.
  return static_cast<u32>(g_command_arena.cursor - g_command_arena.start) + g_dynamic_rings.vb_cursor +
         g_emit_packets.count * static_cast<u32>(sizeof(EmitPacket));
}

// The markers at times across their sets' lives.
u32 feedback_bench_markers() {
  feedback_bench_begin();
  for (u32 i = 0; i < kBenchMarkers; ++i) {
    // Times run from 0 to 0.62 in steps of 0.02, and the 64 markers go through them twice, so one
    // frame mixes early and late stages of the bursts.
    const f32 t = 0.02f * static_cast<f32>(i % 32);
    game_hit_effect_draw(i * 2654435761u, 1, 0.3f, Vec4{t, t, t, t}, &g_hit_effect_sets[i % kHitColours],
                         feedback_bench_frame(i), 1.0f, (i & 1) != 0, 0.5f);
  }
  return feedback_bench_bytes();
}

u32 feedback_bench_beams() {
  feedback_bench_begin();
  for (u32 i = 0; i < kBenchBeams; ++i) {
    Mat34 m = feedback_bench_frame(i);
    // Stretches the x axis to ten units while the other two keep length one; the translation in
    // the same row stays.
    m.r[0].x = 10.0f;
    // The third argument runs from 1.0 for the first beam to 2.75 for the eighth, so the beams are
    // not drawn at one shared value.
    game_span_beam_draw(m, &g_feedback_bench_record, 1.0f + 0.25f * static_cast<f32>(i), 4.0f, 0.25f,
                        i * 40503u + 7u);
  }
  return feedback_bench_bytes();
}

void feedback_bench_tear_down() {
  gfx_command_arena_reset();
  g_renderer.current_layers = nullptr;
  // Leaves no packets behind for the benchmark that runs next.
  emit_packets_clear();
}

void BM_Markers(benchmark::State& state) {
  feedback_bench_set_up();
  u32 bytes = 0;
  for (auto _ : state) {
    bytes = feedback_bench_markers();
    benchmark::DoNotOptimize(g_command_arena.cursor);
  }
  state.counters["bytes"] = bytes;
  // The flags multiply 64 by the iterations, divide by the time and invert, which gives seconds
  // per marker. A frame of 6.4 us comes out as 1e-7, shown by the console as 100n.
  state.counters["ns_per_marker"] =
      benchmark::Counter(static_cast<double>(kBenchMarkers), benchmark::Counter::kIsIterationInvariantRate |
                                                                  benchmark::Counter::kInvert);
  feedback_bench_tear_down();
}

void BM_Beams(benchmark::State& state) {
  feedback_bench_set_up();
  u32 bytes = 0;
  for (auto _ : state) {
    bytes = feedback_bench_beams();
    benchmark::DoNotOptimize(g_command_arena.cursor);
  }
  state.counters["bytes"] = bytes;
  // The same sum over 8 x 4 x 64 = 2048 points: a frame of 204.8 us gives 100 ns a point.
  state.counters["ns_per_point"] = benchmark::Counter(static_cast<double>(kBenchBeams * kBenchRibbons * kBenchPoints),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
  feedback_bench_tear_down();
}

// The floor: memcpy of the bytes the draw wrote.
void feedback_bench_copy(benchmark::State& state, u32 (*draw)()) {
  feedback_bench_set_up();
  // One untimed draw fixes the size. It needs the set-up before it, and the buffers below are
  // separate memory, so the copy touches none of the draw's output.
  const u32 n = draw();
  std::vector<u8> from(n, 1);
  std::vector<u8> to(n, 0);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), n);
    benchmark::DoNotOptimize(to.data());
  }
  state.counters["bytes"] = n;
  feedback_bench_tear_down();
}

void BM_MarkersCopy(benchmark::State& state) { feedback_bench_copy(state, feedback_bench_markers); }
void BM_BeamsCopy(benchmark::State& state) { feedback_bench_copy(state, feedback_bench_beams); }

}  // namespace

// Each draw is registered next to its floor under a common name, so the two results can be read as
// a pair.
BENCHMARK(BM_Markers)->Name("BM_HitMarkers64/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MarkersCopy)->Name("BM_HitMarkers64/floor")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Beams)->Name("BM_SpanBeams8x4x64/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BeamsCopy)->Name("BM_SpanBeams8x4x64/floor")->Unit(benchmark::kMicrosecond);
