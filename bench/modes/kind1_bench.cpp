// Level mode 1 at load and per frame.
//
// Begin: kind1_begin on level 3's chart at difficulty 5 (carriers planned
// and baked), beside the chart scan alone (the same walk reading every
// word's fields and counting what it would make), in ms.
// Curves: a forward sweep of lookups with the cursor, beside a fresh
// bisection per lookup, over Curve16 and Curve12 arrays of 4096 keys.
// The creature: the swarm bake of a 240 s song with all 72 members
// released from 120 s on, in ms (it calls the C library's float acos,
// atan2, sin and cos itself, so it has no pair); the creature's update and
// draw per frame with every part in play, in microseconds.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "game/modes/kind1_creature.h"
#include "game/content/chart_queries.h"
#include "game/content/chart_word.h"
#include "game/content/charts_generated.h"
#include "engine/batches/mesh_parts.h"
#include "game/modes/kind1_curves.h"
#include "game/modes/kind1_mode.h"
#include "game/ship/ship_host.h"

namespace {

PlayChart g_k1b_chart{};
u32 g_k1b_song_play = 0;

const GeneratedChart* k1b_level3() {
  for (const GeneratedChart& c : kGeneratedCharts) {
    if (c.level == 3 && c.difficulty == 5 && c.alternate == 0) return &c;
  }
  return nullptr;
}

bool k1b_set_up() {
  const GeneratedChart* gc = k1b_level3();
  if (gc == nullptr) return false;
  g_k1b_chart = PlayChart{gc->words, gc->step_count, gc->lanes, 0};
  g_ship_host = ShipHostOps{};
  g_ship_host.steps_per_second = [] { return 8.0f; };
  g_ship_host.seconds_per_step = [] { return 0.125f; };
  g_ship_host.lane_count = [] { return g_k1b_chart.lane_count; };
  g_ship_host.difficulty = [] { return 5u; };
  g_ship_host.chart = [] { return static_cast<const PlayChart*>(&g_k1b_chart); };
  g_ship_host.hits_add = [](SongPlay*, i32, f32, bool) { return true; };
  g_ship_host.field_geometry = [] { return ShipFieldGeometry{2.0f, 24.0f, -1.0f}; };
  return true;
}

void BM_Kind1Begin(benchmark::State& state) {
  if (!k1b_set_up()) {
    state.SkipWithError("no level-3 chart at difficulty 5");
    return;
  }
  u8* mark = mem_up_mark(&g_arena);
  for (auto _ : state) {
    LevelMode* lm = kind1_create();
    kind1_begin(lm, reinterpret_cast<SongPlay*>(&g_k1b_song_play), nullptr);
    benchmark::DoNotOptimize(lm);
    mem_up_restore(&g_arena, mark);
  }
  state.counters["carriers"] = g_kind1_counts.carriers;
  state.counters["keys"] = g_kind1_counts.keys;
}

void BM_Kind1ChartScan(benchmark::State& state) {
  if (!k1b_set_up()) {
    state.SkipWithError("no level-3 chart at difficulty 5");
    return;
  }
  for (auto _ : state) {
    u32 made = chart_count_row2_runs(&g_k1b_chart);
    made += chart_count_lanes_of_row(1, g_k1b_chart.step_count, g_k1b_chart.words);
    made += chart_count_kind1_range(g_k1b_chart.step_count, &g_k1b_chart, 0);
    i32 lane_end[5] = {-1, -1, -1, -1, -1};
    for (u32 s = 0; s < g_k1b_chart.step_count; ++s) {
      const u32 w = g_k1b_chart.words[s];
      made += chart_word_type_kind(w) + chart_word_type_lane(w) + chart_word_aux_mode(w);
      const u32 row = chart_word_row(w, 0);
      const u32 bits = chart_word_lanes(w, 0);
      for (u32 i = 0; i < g_k1b_chart.lane_count && i < 5; ++i) {
        if ((bits >> i & 1u) == 0) continue;
        if (row == 2 && lane_end[i] < static_cast<i32>(s)) {
          lane_end[i] = static_cast<i32>(stdmode_span_run_end(&g_k1b_chart, s, 1u << i));
        }
        made += row;
      }
    }
    benchmark::DoNotOptimize(made);
  }
}

constexpr u32 kK1bKeys = 4096;
constexpr u32 kK1bLookups = 65536;

std::vector<Curve16Key> k1b_keys16() {
  std::vector<Curve16Key> k(kK1bKeys);
  for (u32 i = 0; i < kK1bKeys; ++i) k[i] = Curve16Key{i * 1.0f, i * 1.0f + 0.6f, i * 0.5f, i * 0.5f + 1.0f};
  return k;
}

std::vector<Curve12Key> k1b_keys12() {
  std::vector<Curve12Key> k(kK1bKeys);
  for (u32 i = 0; i < kK1bKeys; ++i) k[i] = Curve12Key{i * 1.0f, (i % 7) * 0.3f, (i % 5) * 0.1f - 0.2f};
  return k;
}

// Lookups sweep the whole curve forwards, 16 per key, as frames do.
f32 k1b_time(u32 i) { return static_cast<f32>(i) * (static_cast<f32>(kK1bKeys) / kK1bLookups); }

void BM_Curve16Cursor(benchmark::State& state) {
  const std::vector<Curve16Key> keys = k1b_keys16();
  Curve16 c{keys.data(), static_cast<u16>(kK1bKeys), 0};
  for (auto _ : state) {
    f32 sum = 0.0f;
    for (u32 i = 0; i < kK1bLookups; ++i) sum += curve16_value(&c, k1b_time(i));
    benchmark::DoNotOptimize(sum);
  }
}

void BM_Curve16Fresh(benchmark::State& state) {
  const std::vector<Curve16Key> keys = k1b_keys16();
  const Curve16 c{keys.data(), static_cast<u16>(kK1bKeys), 0};
  for (auto _ : state) {
    f32 sum = 0.0f;
    for (u32 i = 0; i < kK1bLookups; ++i) sum += curve16_value_fresh(&c, k1b_time(i));
    benchmark::DoNotOptimize(sum);
  }
}

void BM_Curve12Cursor(benchmark::State& state) {
  const std::vector<Curve12Key> keys = k1b_keys12();
  Curve12 c{keys.data(), static_cast<u16>(kK1bKeys), 0};
  for (auto _ : state) {
    f32 sum = 0.0f;
    for (u32 i = 0; i < kK1bLookups; ++i) sum += curve12_value(&c, k1b_time(i));
    benchmark::DoNotOptimize(sum);
  }
}

void BM_Curve12Fresh(benchmark::State& state) {
  const std::vector<Curve12Key> keys = k1b_keys12();
  const Curve12 c{keys.data(), static_cast<u16>(kK1bKeys), 0};
  for (auto _ : state) {
    f32 sum = 0.0f;
    for (u32 i = 0; i < kK1bLookups; ++i) sum += curve12_value_fresh(&c, k1b_time(i));
    benchmark::DoNotOptimize(sum);
  }
}

f32 g_k1b_position = 0.0f;

Kind1SetPiece* k1b_creature(u32 released) {
  g_ship_host.song_seconds = [] { return 240.0f; };
  g_ship_host.display_aspect = [] { return 16.0f / 9.0f; };
  g_ship_host.song_position = [] { return g_k1b_position; };
  g_ship_host.visual_position = [] { return g_k1b_position; };
  g_ship_host.previous_position = [] { return g_k1b_position - 0.133f; };
  rand_state_fixed_start(&g_frame.random);
  auto* p = static_cast<Kind1SetPiece*>(mem_up_try(&g_arena, sizeof(Kind1SetPiece), 16));
  auto* aux = static_cast<Kind1Aux*>(mem_up_try(&g_arena, sizeof(Kind1Aux), 16));
  if (p == nullptr || aux == nullptr) return nullptr;
  kind1_setpiece_init(p, nullptr, 0, nullptr, 5);
  *aux = Kind1Aux{};
  p->aux = aux;
  for (u32 i = 0; i < released; ++i) {
    p->members[i].trigger.time = 120.0f + 0.25f * static_cast<f32>(i);
    aux->swarm_aim[i][0] = 10.0f + static_cast<f32>(i % 5);
    aux->swarm_aim[i][1] = static_cast<f32>(i % 3) - 1.0f;
    aux->swarm_aim[i][2] = static_cast<f32>(i % 7) * 0.5f;
  }
  return p;
}

void BM_Kind1SwarmBake(benchmark::State& state) {
  if (!k1b_set_up()) return;
  u8* mark = mem_up_mark(&g_arena);
  for (auto _ : state) {
    state.PauseTiming();
    Kind1SetPiece* p = k1b_creature(kKind1Members);
    state.ResumeTiming();
    if (p == nullptr) break;
    kind1_bake_swarm(p);
    benchmark::DoNotOptimize(p->counts.poses);
    mem_up_restore(&g_arena, mark);
  }
}

u32 k1b_emit(u32, u32, const MeshPartsDraw*) { return 0; }

void BM_Kind1Frame(benchmark::State& state) {
  if (!k1b_set_up()) return;
  u8* mark = mem_up_mark(&g_arena);
  Kind1SetPiece* p = k1b_creature(kKind1Members);
  if (p == nullptr) return;
  kind1_bake_swarm(p);
  p->body_trigger.time = 5.0f;
  for (u32 i = 1; i < kKind1Turrets; ++i) p->turrets[i].trigger.time = 8.0f + static_cast<f32>(i);
  for (u32 i = 0; i < kKind1Segments; ++i) p->segments[i].trigger.time = 112.0f + static_cast<f32>(i);
  kind1_build_spin_keys(p, 0.0f, 0.0f);
  p->aux = nullptr;
  g_kind1_emit = k1b_emit;
  // Late in the song, every part in play; the frame steps forward.
  g_k1b_position = 8.0f * 200.0f;
  for (auto _ : state) {
    g_k1b_position += 0.133f;
    kind1_setpiece_update(p);
    kind1_setpiece_draw(p, nullptr);
  }
  g_kind1_emit = batch_emit_mesh_parts;
  mem_up_restore(&g_arena, mark);
}

}  // namespace

BENCHMARK(BM_Kind1SwarmBake)->Name("BM_Kind1SwarmBake240s")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kind1Frame)->Name("BM_Kind1UpdateAndDraw")->Unit(benchmark::kMicrosecond);

// The scan alone is the floor (begin reads every word at least once); the
// sweeps' other side is ours with the cursor switched off.
BENCHMARK(BM_Kind1Begin)->Name("BM_Kind1BeginLevel3/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kind1ChartScan)->Name("BM_Kind1BeginLevel3/floor")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Curve16Cursor)->Name("BM_Curve16Sweep/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Curve16Fresh)->Name("BM_Curve16Sweep/ablation")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Curve12Cursor)->Name("BM_Curve12Sweep/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Curve12Fresh)->Name("BM_Curve12Sweep/ablation")->Unit(benchmark::kMicrosecond);
