// The song play's lists in one player step (the sound time line, the hit
// list and the event rings, in the step's order) on the densest generated
// difficulty-5 chart, forwards with a press on every fire event and while
// rewinding back over what was scored: time per step and heap calls per
// step (the step must make none). The peer is one plain pass over every
// hit entry and ring, reading what the step reads of each: the least a step
// that looks at every entry can cost.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>

#include "engine/core/arena.h"
#include "game/content/chart_word.h"
#include "game/play/song_play.h"
#include "game/play/song_tables.h"

namespace {

std::atomic<u64> g_heap_calls{0};

}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
extern "C" void* __libc_malloc(size_t);
extern "C" void* malloc(size_t n) {
  g_heap_calls.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
#endif

namespace {

SongPlay g_player;
u8* g_mark = nullptr;
f32 g_end = 0.0f;
f32 g_dx = 0.0f;

// The difficulty-5 chart with the most fire and ring events.
const ChartRecord* densest() {
  const ChartRecord* best = nullptr;
  u32 most = 0;
  for (u32 l = 0; l < kLevels; ++l) {
    const ChartRecord* c = kLevelTable[l]->charts[5];
    u32 n = 0;
    for (u32 i = 0; i < c->chart->step_count; ++i) {
      const u32 kind = chart_word_type_kind(c->chart->words[i]);
      n += kind == 1 || kind == 2 ? 1u : 0u;
    }
    if (n > most) {
      most = n;
      best = c;
    }
  }
  return best;
}

void set_up() {
  play_state_reset();
  if (g_mark == nullptr) g_mark = mem_up_mark(&g_arena);
  mem_up_restore(&g_arena, g_mark);
  const ChartRecord* record = densest();
  SongPlayState& p = g_play;
  p.chart_record = record;
  p.difficulty = 5;
  p.steps_per_second = record->song->steps_per_second;
  p.seconds_per_step = 1.0f / p.steps_per_second;
  p.lane_count = record->chart->lane_count;
  p.lane_fraction = 1.0f / static_cast<f32>(p.lane_count + 1);
  p.players = 1;
  p.song_plays = &g_player;
  g_player = SongPlay{};
  SongPlay& sp = g_player;
  sp.hits.back = sp.rings.back = sp.bad_shots.back = &sp;
  sp.score.health = sp.score.maximum_health = 20;
  sp.score.multiplier = 1;
  const u32 steps = record->chart->step_count;
  const u32* words = record->chart->words;
  u32 fires = 0;
  u32 rings = 0;
  for (u32 i = 0; i < steps; ++i) {
    fires += chart_word_type_kind(words[i]) == 1 ? 1u : 0u;
    rings += chart_word_type_kind(words[i]) == 2 ? 1u : 0u;
  }
  play_hits_init(&sp.hits, fires);
  play_rings_init(&sp.rings, rings);
  play_timeline_init(&sp.timeline, 0, p.steps_per_second, kTimelineLiveEvents);
  for (u32 i = 0; i < steps; ++i) {
    const u32 kind = chart_word_type_kind(words[i]);
    const i32 lane = static_cast<i32>(chart_word_type_lane(words[i]));
    if (kind == 1) play_hits_add(&sp.hits, lane, static_cast<f32>(i), false);
    if (kind == 2) {
      u32 e = i + 1;
      while (e < steps && chart_word_type_kind(words[e]) != 4) ++e;
      play_rings_add(&sp.rings, static_cast<f32>(i), static_cast<f32>(e), lane, kRingNone);
    }
  }
  play_timeline_sort(&sp.timeline);
  g_end = static_cast<f32>(steps);
  g_dx = p.steps_per_second / 60.0f;
}

// One step at x: a press in the lane of the fire event whose step this
// frame reaches.
void step(f32 x, bool b) {
  SongPlay& sp = g_player;
  g_play.clock.last_position = g_play.clock.position;
  g_play.clock.position = x;
  if (b) g_play.clock.last_backward_position = x;
  const i32 lane = play_hits_lane_at(&sp.hits, static_cast<i32>(x));
  const bool fire = !b && lane >= 0;
  const i32 l = lane >= 0 ? lane : 0;
  play_timeline_update(&sp.timeline, b, x);
  const bool left = play_hits_update(&sp.hits, nullptr, x, static_cast<f32>(l), l, fire, b);
  play_rings_update(&sp.rings, x, static_cast<f32>(l), l, b, left);
}

// The chart played again from its start, as a new song would be: the
// score popups start empty too (else laps of the chart would fill their
// list, and every spawn would move the whole of it to drop the oldest).
void restart() {
  g_player.popups.count = 0;
  play_hits_reset(&g_player.hits);
  play_rings_reset(&g_player.rings);
  play_timeline_clear(&g_player.timeline);
}

void lists_bench(benchmark::State& state, bool rewind) {
  set_up();
  f32 x = 0.0f;
  if (rewind) {
    for (x = 0.0f; x < g_end; x += g_dx) step(x, false);
  }
  u64 steps = 0;
  // The counter sees a heap call (it would read 0 if malloc were not ours).
  const u64 probe = g_heap_calls.load();
  void* volatile block = std::malloc(16);
  std::free(block);
  state.counters["heap_counter_seen"] = static_cast<double>(g_heap_calls.load() - probe);
  const u64 heap_before = g_heap_calls.load();
  for (auto _ : state) {
    if (!rewind) {
      step(x, false);
      x += g_dx;
      if (x >= g_end) {
        restart();
        x = 0.0f;
      }
    } else {
      step(x, true);
      x -= g_dx;
      if (x < 0.0f) {
        state.PauseTiming();
        restart();
        for (x = 0.0f; x < g_end; x += g_dx) step(x, false);
        state.ResumeTiming();
      }
    }
    ++steps;
  }
  const u64 heap = g_heap_calls.load() - heap_before;
  state.counters["heap_calls_per_step"] = static_cast<double>(heap) / static_cast<double>(steps ? steps : 1);
  state.counters["entries"] = g_player.hits.count;
  state.counters["rings"] = g_player.rings.count;
}

// Every hit entry's position and state and every ring's ends and state,
// read once per step.
void plain_pass(benchmark::State& state, bool) {
  set_up();
  f32 x = 0.0f;
  for (auto _ : state) {
    const HitList& h = g_player.hits;
    i32 sum = 0;
    for (u32 i = 0; i < h.count; ++i) sum += h.entries[i].position <= x ? h.entries[i].state : 1;
    const EventRings& r = g_player.rings;
    for (u32 i = 0; i < r.count; ++i) sum += r.entries[i].start <= x && x <= r.entries[i].end ? r.entries[i].state : 1;
    benchmark::DoNotOptimize(sum);
    x += g_dx;
    if (x >= g_end) x = 0.0f;
  }
  state.counters["entries"] = g_player.hits.count;
}

void BM_ListsForwards(benchmark::State& state) { lists_bench(state, false); }
void BM_ListsRewinding(benchmark::State& state) { lists_bench(state, true); }
void BM_ListsForwardsPlain(benchmark::State& state) { plain_pass(state, false); }
void BM_ListsRewindingPlain(benchmark::State& state) { plain_pass(state, true); }

}  // namespace

BENCHMARK(BM_ListsForwards)->Name("BM_ListsStep/forwards/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListsForwardsPlain)->Name("BM_ListsStep/forwards/peer")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListsRewinding)->Name("BM_ListsStep/rewinding/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListsRewindingPlain)->Name("BM_ListsStep/rewinding/peer")->Unit(benchmark::kMicrosecond);
