// The chart objects' update with 4,000 parts in flight, forwards and while
// time runs back, against a floor loop that only evaluates each part's place
// at the frame's position: the least an update that looks at every part
// can cost. The beat objects' forward pass over a long chain of runs with
// fire held. Time per frame and heap calls per frame (none allowed).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "game/ship/beat_objects.h"
#include "game/ship/chart_objects.h"
#include "game/ship/object_host.h"
#include "game/ship/ship_host.h"

namespace {

std::atomic<u64> g_objb_heap_calls{0};

}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
extern "C" void* __libc_malloc(size_t);
extern "C" void* malloc(size_t n) {
  g_objb_heap_calls.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
#endif

namespace {

constexpr u32 kObjbObjects = 200;
constexpr u32 kObjbParts = 20;  // 4,000 in all
constexpr f32 kObjbEnd = 100.0f;
constexpr f32 kObjbStep = 8.0f / 60.0f;

struct ObjbClock {
  f32 now = 0.0f;
  f32 previous = 0.0f;
  bool backwards = false;
} g_objb_clock;

std::vector<ChartObject> g_objb_objects;
std::vector<ChartObjectPart> g_objb_parts;
ChartObjectPool g_objb_pool;

void objb_hosts() {
  g_ship_host = ShipHostOps{};
  g_ship_host.song_position = [] { return g_objb_clock.now; };
  g_ship_host.previous_position = [] { return g_objb_clock.previous; };
  g_ship_host.steps_per_second = [] { return 8.0f; };
  g_ship_host.seconds_per_step = [] { return 0.125f; };
  g_ship_host.lane_count = [] { return 5u; };
  g_ship_host.backwards = [] { return g_objb_clock.backwards; };
  g_object_host = ObjectHostOps{};
  g_object_host.ship_lane_position = [](const SongPlay*) { return 0.0f; };
  // Every part in view from the start.
  g_object_host.view_depth = [] { return 400.0f; };
}

// Kind-5 runs in lanes 2 to 4 flying past the ship, which keeps to lane 0:
// every part is tested every frame and none strikes.
void objb_set_up() {
  objb_hosts();
  g_objb_objects.assign(kObjbObjects, ChartObject{});
  g_objb_parts.assign(kObjbObjects * kObjbParts, ChartObjectPart{});
  for (u32 i = 0; i < kObjbObjects; ++i) {
    ChartObject& o = g_objb_objects[i];
    o.parts = &g_objb_parts[i * kObjbParts];
    o.part_count = kObjbParts;
    o.kind = 5;
    o.lane = static_cast<u8>(2 + i % 3);
    o.pass_time = 1000.0f;
    o.scored = ScoredEvent{-1e30f, ScoreStamp{0, 1, 0}, kObjectRowFree};
    for (u32 n = 0; n < kObjbParts; ++n) {
      const f32 p[3] = {-2.0f, static_cast<f32>(o.lane), 0.0f};
      const f32 v[3] = {-1.0f, 0.01f, 0.0f};
      stdmode_part_init(&o, static_cast<i32>(n), p, v, 150.0f + 0.5f * static_cast<f32>(n) + 0.01f * static_cast<f32>(i),
                        o.lane);
    }
  }
  g_objb_pool = ChartObjectPool{};
  g_objb_pool.objects = g_objb_objects.data();
  g_objb_pool.count = kObjbObjects;
}

void objb_frame(f32 x, bool backwards) {
  g_objb_clock.previous = g_objb_clock.now;
  g_objb_clock.now = x;
  g_objb_clock.backwards = backwards;
  stdmode_chart_objects_update(&g_objb_pool);
}

u64 objb_heap_probe(benchmark::State& state) {
  const u64 probe = g_objb_heap_calls.load();
  void* volatile block = std::malloc(16);
  std::free(block);
  state.counters["heap_counter_seen"] = static_cast<double>(g_objb_heap_calls.load() - probe);
  return g_objb_heap_calls.load();
}

void objects_bench(benchmark::State& state, bool backwards) {
  objb_set_up();
  f32 x = backwards ? kObjbEnd : 0.0f;
  g_objb_clock = ObjbClock{x, x, false};
  u64 frames = 0;
  const u64 heap_before = objb_heap_probe(state);
  for (auto _ : state) {
    x += backwards ? -kObjbStep : kObjbStep;
    if (x < 0.0f || x > kObjbEnd) {
      x = backwards ? kObjbEnd : 0.0f;
      g_objb_clock = ObjbClock{x, x, false};
    }
    objb_frame(x, backwards);
    ++frames;
  }
  state.counters["heap_calls_per_frame"] =
      static_cast<double>(g_objb_heap_calls.load() - heap_before) / static_cast<double>(frames ? frames : 1);
  state.counters["parts"] = kObjbObjects * kObjbParts;
}

// Each part's place at the frame's position, summed.
void objects_peer(benchmark::State& state, bool backwards) {
  objb_set_up();
  f32 x = backwards ? kObjbEnd : 0.0f;
  for (auto _ : state) {
    x += backwards ? -kObjbStep : kObjbStep;
    if (x < 0.0f || x > kObjbEnd) x = backwards ? kObjbEnd : 0.0f;
    f32 sum = 0.0f;
    for (const ChartObjectPart& p : g_objb_parts) {
      const f32 dt = p.time - x;
      sum += p.position[0] + dt * p.velocity[0] + p.position[1] + dt * p.velocity[1];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["parts"] = kObjbObjects * kObjbParts;
}

// Beat runs of 4 steps, every third one continuing the run before it; the
// ship keeps to each run's lane with fire held.
std::vector<BeatObject> g_objb_beats;
BeatObjectPool g_objb_beat_pool;

void beats_bench(benchmark::State& state) {
  objb_hosts();
  g_objb_beats.assign(2000, BeatObject{});
  g_objb_beat_pool = BeatObjectPool{};
  g_objb_beat_pool.objects = g_objb_beats.data();
  g_objb_beat_pool.capacity = 2000;
  u16 from = 8;
  for (u32 i = 0; i < 2000; ++i) {
    const u16 gap = i % 3 == 2 ? 0 : 2;
    stdmode_beat_objects_add(&g_objb_beat_pool, from, static_cast<u16>(from + 4), 1, 0.0f);
    from = static_cast<u16>(from + 4 + gap);
  }
  stdmode_beat_objects_reset(&g_objb_beat_pool);
  const f32 end = static_cast<f32>(from);
  f32 x = 0.0f;
  u64 frames = 0;
  const u64 heap_before = objb_heap_probe(state);
  for (auto _ : state) {
    x += kObjbStep;
    if (x > end) {
      x = 0.0f;
      stdmode_beat_objects_reset(&g_objb_beat_pool);
    }
    benchmark::DoNotOptimize(stdmode_beat_objects_update(true, &g_objb_beat_pool, x, 1.0f, 1, true, false));
    ++frames;
  }
  state.counters["heap_calls_per_frame"] =
      static_cast<double>(g_objb_heap_calls.load() - heap_before) / static_cast<double>(frames ? frames : 1);
}

void BM_ObjectsForwards(benchmark::State& state) { objects_bench(state, false); }
void BM_ObjectsBackwards(benchmark::State& state) { objects_bench(state, true); }
void BM_ObjectsForwardsPeer(benchmark::State& state) { objects_peer(state, false); }
void BM_ObjectsBackwardsPeer(benchmark::State& state) { objects_peer(state, true); }
void BM_Beats(benchmark::State& state) { beats_bench(state); }

}  // namespace

BENCHMARK(BM_ObjectsForwards)->Name("BM_ChartObjects/forwards/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ObjectsForwardsPeer)->Name("BM_ChartObjects/forwards/floor")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ObjectsBackwards)->Name("BM_ChartObjects/backwards/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ObjectsBackwardsPeer)->Name("BM_ChartObjects/backwards/floor")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Beats)->Name("BM_BeatObjects/forwards")->Unit(benchmark::kMicrosecond);
