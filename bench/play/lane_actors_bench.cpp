// 1,024 lane actors updated and drawn every frame over a script of enter,
// jolt, lane changes and leave, forwards and in a full rewind, against a
// loop that only evaluates each actor's position at the frame's time (the
// floor: the least a frame that places every actor can cost). Time per frame and
// heap calls per frame (none allowed).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "engine/core/arena.h"
#include "engine/fx/fx_packets.h"
#include "engine/render/items.h"
#include "game/content/chart.h"
#include "game/ship/ship_host.h"
#include "game/ship/standard_mode.h"

namespace {

// Goes up by one on each call to the malloc below. Its constant initialiser means it is already
// valid for allocations made before main runs.
std::atomic<u64> g_actb_heap_calls{0};

}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
extern "C" void* __libc_malloc(size_t);
// Replaces the C library's malloc for the whole program and forwards to glibc's own entry point,
// since calling malloc here would recurse. Only malloc is counted, not calloc or realloc. With the
// address sanitizer this is left out, so the count stays 0.
extern "C" void* malloc(size_t n) {
  g_actb_heap_calls.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
#endif

namespace {

constexpr u32 kActbActors = 1024;
constexpr u32 kActbKeys = 6;
constexpr f32 kActbSps = 8.0f;
// Chart steps per frame at 60 frames a second: 8 / 60 is about 0.133, so a pass from 0 to kActbEnd
// takes about 1,500 frames.
constexpr f32 kActbStep = kActbSps / 60.0f;
// Must lie past the last script's leave key: the latest start is 10 + 63 = 73, and its leave comes
// at 173.
constexpr f32 kActbEnd = 200.0f;

// The host callbacks read this clock, so a frame must write it before it steps the actors.
struct ActbClock {
  f32 now = 0.0f;
  f32 previous = 0.0f;
} g_actb_clock;

u8 g_actb_offsets[3] = {6, 10, 14};
ChartSegment g_actb_segment = {0.0f, 3, g_actb_offsets};
SegmentTable g_actb_table = {&g_actb_segment, 1};
LevelEffectSet g_actb_set = {};
StandardLevelMode* g_actb_mode = nullptr;
// Six consecutive keys per actor. It is sized once, before any slice's address is handed out,
// because a later resize could move them all.
std::vector<LaneKeyframe> g_actb_keys;
LaneSpan g_actb_span = {};

void actb_set_up() {
  // The mode and its actors are built once and shared by all four benchmarks.
  if (g_actb_mode != nullptr) return;
  g_ship_host = ShipHostOps{};
  g_ship_host.song_position = [] { return g_actb_clock.now; };
  g_ship_host.previous_position = [] { return g_actb_clock.previous; };
  g_ship_host.steps_per_second = [] { return kActbSps; };
  g_ship_host.lane_count = [] { return 5u; };
  g_ship_host.segments = [] { return static_cast<const SegmentTable*>(&g_actb_table); };
  g_ship_host.effect_set = [] { return static_cast<const LevelEffectSet*>(&g_actb_set); };
  g_play_field_view.lanes = 5;
  g_play_field_view.behind = 8.0f;
  g_play_field_view.ahead = 24.0f;
  g_play_field_view.scale = Vec4{1.0f, 1.0f, 1.0f, 1.0f};
  fx_presets_init();
  g_actb_set.count = 1;
  g_actb_set.entries[0].flags = kEntryList04;
  g_actb_set.entries[0].point_count = 2;
  g_actb_set.entries[0].model_item = 1;
  LevelMode* lm = stdmode_create();
  lm->ops->begin(lm, nullptr, nullptr);
  // The cast relies on the LevelMode sitting at the very start of the StandardLevelMode.
  g_actb_mode = reinterpret_cast<StandardLevelMode*>(lm);
  g_actb_mode->spans.spans = &g_actb_span;
  g_actb_mode->spans.count = 1;
  g_actb_keys.resize(kActbActors * kActbKeys);
  for (u32 i = 0; i < kActbActors; ++i) {
    LaneActor* a = lane_actor_alloc(g_actb_mode, static_cast<u8>(1 + i % 3), static_cast<u8>(i % 3), kActorBefore);
    // Starts are staggered over steps 10 to 73, with 16 actors on each. Actor 70 starts at 10 + 6
    // = 16 and leaves at 116.
    const i16 s = static_cast<i16>(10 + i % 64);
    const LaneKeyframe nodes[kActbKeys] = {{s, kKeyEnter, 0},
                                           {static_cast<i16>(s + 20), kKeyFollowFirst, 0},
                                           {static_cast<i16>(s + 30), kKeyRight, 0},
                                           {static_cast<i16>(s + 50), kKeyLeft, 0},
                                           {static_cast<i16>(s + 70), kKeyFollowFirst, 0},
                                           {static_cast<i16>(s + 100), kKeyLeave, 0}};
    lane_actor_set_keyframes(nodes, kActbKeys, a, &g_actb_keys[i * kActbKeys]);
    lane_actor_pick_entry(g_actb_mode, a);
  }
}

// One frame of every actor as the mode steps and draws them.
void actb_frame(f32 x, bool backwards) {
  // The old time has to be saved before now is overwritten.
  g_actb_clock.previous = g_actb_clock.now;
  g_actb_clock.now = x;
  stdmode_actor_time_step(g_actb_mode, g_actb_clock.previous, x, backwards);
  StandardLevelMode* m = g_actb_mode;
  for (i32 i = 0; i < m->actor_count; ++i) lane_actor_update(&m->actors[i], x, kActbSps, kActbSps * 0.5f, m);
  for (i32 i = 0; i < m->actor_count; ++i) lane_actor_draw(&m->actors[i], m);
  emit_packets_clear();
}

u64 actb_heap_probe(benchmark::State& state) {
  const u64 probe = g_actb_heap_calls.load();
  // The volatile pointer keeps the compiler from dropping the unused malloc and free pair.
  void* volatile block = std::malloc(16);
  std::free(block);
  state.counters["heap_counter_seen"] = static_cast<double>(g_actb_heap_calls.load() - probe);
  // Read again after the probe, so that neither its block nor the counter entry's own allocation
  // enters the baseline.
  return g_actb_heap_calls.load();
}

void actors_bench(benchmark::State& state, bool backwards) {
  actb_set_up();
  f32 x = 0.0f;
  g_actb_clock = ActbClock{};
  // A rewind starts from the end of every script.
  if (backwards) {
    for (f32 t = 0.0f; t < kActbEnd; t += 1.0f) actb_frame(t, false);
    x = kActbEnd;
    // The loop above stops at 199, so this frame lands exactly on the end.
    actb_frame(x, false);
  }
  u64 frames = 0;
  const u64 heap_before = actb_heap_probe(state);
  for (auto _ : state) {
    x += backwards ? -kActbStep : kActbStep;
    if (x < 0.0f || x > kActbEnd) {
      // Wrap without timing the jump back to the other end.
      state.PauseTiming();
      x = backwards ? kActbEnd : 0.0f;
      // Back to unplayed scripts; a rewind then has to play them forwards again before it can run
      // back.
      for (i32 i = 0; i < g_actb_mode->actor_count; ++i) lane_actor_reset(&g_actb_mode->actors[i]);
      g_actb_clock = ActbClock{};
      if (backwards) {
        for (f32 t = 0.0f; t < kActbEnd; t += 1.0f) actb_frame(t, false);
        actb_frame(x, false);
      }
      state.ResumeTiming();
    }
    // After a wrap the clock already stands at x, so this frame covers no time.
    actb_frame(x, backwards);
    // Frames of an untimed replay are not counted here.
    ++frames;
  }
  state.counters["heap_calls_per_frame"] =
      static_cast<double>(g_actb_heap_calls.load() - heap_before) / static_cast<double>(frames ? frames : 1);
  state.counters["actors"] = kActbActors;
}

// Each actor's position at the frame's time, summed.
void actors_floor(benchmark::State& state, bool backwards) {
  actb_set_up();
  f32 x = backwards ? kActbEnd : 0.0f;
  for (auto _ : state) {
    x += backwards ? -kActbStep : kActbStep;
    if (x < 0.0f || x > kActbEnd) x = backwards ? kActbEnd : 0.0f;
    f32 sum = 0.0f;
    for (i32 i = 0; i < g_actb_mode->actor_count; ++i) {
      const Vec4 p = lane_actor_position(&g_actb_mode->actors[i], x);
      sum += p.x + p.y;
    }
    // Keeps the sum, and so the position calls, from being optimised away.
    benchmark::DoNotOptimize(sum);
  }
  state.counters["actors"] = kActbActors;
}

void BM_ActorsForwards(benchmark::State& state) { actors_bench(state, false); }
void BM_ActorsBackwards(benchmark::State& state) { actors_bench(state, true); }
void BM_ActorsForwardsFloor(benchmark::State& state) { actors_floor(state, false); }
void BM_ActorsBackwardsFloor(benchmark::State& state) { actors_floor(state, true); }

}  // namespace

BENCHMARK(BM_ActorsForwards)->Name("BM_LaneActors/forwards/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ActorsForwardsFloor)->Name("BM_LaneActors/forwards/floor")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ActorsBackwards)->Name("BM_LaneActors/rewind/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ActorsBackwardsFloor)->Name("BM_LaneActors/rewind/floor")->Unit(benchmark::kMicrosecond);
