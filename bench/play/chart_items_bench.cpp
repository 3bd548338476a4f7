// Timed items and event targets on a dense 5-lane chart (every step of 800
// holds an item in each lane, every fourth step a target): one frame's
// update, advance, steering and draw, forwards and while rewinding, in
// microseconds per frame with heap calls per frame (goal: under 100 us, no
// heap call); and the item search against std::lower_bound on 4,000 items.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/core/arena.h"
#include "engine/fx/fx_packets.h"
#include "engine/render/items.h"
#include "game/ship/event_targets.h"
#include "game/ship/ship.h"
#include "game/ship/ship_host.h"
#include "game/ship/timed_items.h"

namespace {

// A set-up fills the pools and points the ship host's callbacks at one global state; each timed
// pass then moves that state's song position and runs both pools over it. Steering comes first,
// then the updates, the advances when moving forwards, and last the draws, so the draws work from
// pools already brought to the new position. The callbacks read the position, ship and target pool
// from the same global, so the set-up must run before a frame. The search benchmark uses none of
// that state and builds its own items.
std::atomic<u64> g_items_bench_heap{0};

}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
extern "C" void* __libc_malloc(size_t);
// Replaces malloc for the whole program and passes the request on to glibc's own entry, so free
// still gets blocks it knows. It must not allocate itself, or it would recurse. As a strong global
// symbol it can't be linked into one program with another file that defines malloc. Relaxed order
// is enough, since the count guards no other data.
extern "C" void* malloc(size_t n) {
  g_items_bench_heap.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
#endif

namespace {

constexpr u32 kItemsBenchSteps = 800;
constexpr u32 kItemsBenchLanes = 5;
constexpr f32 kItemsBenchRate = 8.0f;
// Song steps per frame at 60 frames a second: 8 / 60 is about 0.133, so a new step is crossed
// about every 7.5 frames.
constexpr f32 kItemsBenchFrame = kItemsBenchRate / 60.0f;

struct ItemsBenchState {
  std::vector<TimedItem> items;
  std::vector<EventTarget> targets;
  TimedItemPool pool{};
  EventTargetPool target_pool{};
  std::unique_ptr<PlayerShip> ship;
  f32 t = 0.0f;
  f32 previous = 0.0f;
};
ItemsBenchState g_items_bench;

void items_bench_set_up() {
  ItemsBenchState& s = g_items_bench;
  g_ship_host = ShipHostOps{};
  // The lambdas capture nothing and read the global at each call, so a frame only has to change t
  // and previous for the host to report the new position.
  g_ship_host.song_position = [] { return g_items_bench.t; };
  g_ship_host.previous_position = [] { return g_items_bench.previous; };
  g_ship_host.visual_position = [] { return g_items_bench.t; };
  g_ship_host.steps_per_second = [] { return kItemsBenchRate; };
  g_ship_host.seconds_per_step = [] { return 1.0f / kItemsBenchRate; };
  g_ship_host.lane_count = [] { return kItemsBenchLanes; };
  g_ship_host.effective_frame_time = [] { return 1.0f / 60.0f; };
  g_ship_host.ship = [](SongPlay*) { return g_items_bench.ship.get(); };
  g_ship_host.target_pool = [](SongPlay*) { return &g_items_bench.target_pool; };
  g_ship_host.field_geometry = [] { return ShipFieldGeometry{1.0f, 24.0f, -4.0f}; };
  g_play_field_view.lanes = static_cast<i32>(kItemsBenchLanes);
  g_play_field_view.behind = 8.0f;
  g_play_field_view.ahead = 24.0f;
  g_play_field_view.scale = Vec4{20.0f, 10.0f, 20.0f, 10.0f};
  stdmode_items_visuals_init();
  s.ship = std::make_unique<PlayerShip>();
  ship_init(nullptr, s.ship.get());
  ship_restart(s.ship.get(), 2);
  s.items.assign(kItemsBenchSteps * kItemsBenchLanes, TimedItem{});
  // The pool borrows the vector's storage, so it is built after the assign; resizing items later
  // would leave its pointer dangling.
  s.pool = TimedItemPool{s.items.data(), static_cast<i32>(s.items.size()), nullptr, -1e30f};
  // With steps outside and lanes inside, the index order is also time order: step 3 in lane 2 is
  // item 17, at time 3 with 7 as its later time.
  for (u32 i = 0; i < kItemsBenchSteps; ++i)
    for (u32 l = 0; l < kItemsBenchLanes; ++l)
      stdmode_item_init(&s.pool, static_cast<i32>(i * kItemsBenchLanes + l), static_cast<f32>(i), static_cast<i32>(l),
                        static_cast<f32>(i) + 4.0f, false);
  s.targets.assign(kItemsBenchSteps / 4, EventTarget{});
  s.target_pool = EventTargetPool{};
  s.target_pool.targets = s.targets.data();
  s.target_pool.count = static_cast<i32>(s.targets.size());
  // 200 targets at steps 0 to 796, with the lanes taken in turn: target 7 stands at step 28 in
  // lane 2.
  for (i32 i = 0; i < s.target_pool.count; ++i)
    stdmode_target_init(&s.target_pool, i, static_cast<f32>(i * 4), i % static_cast<i32>(kItemsBenchLanes), 10.0f);
  stdmode_targets_reset(&s.target_pool);
}

void items_bench_frame(bool backwards) {
  ItemsBenchState& s = g_items_bench;
  s.previous = s.t;
  s.t += backwards ? -kItemsBenchFrame : kItemsBenchFrame;
  // The position stays between 20 and 780, clear of both chart ends. Forwards, passing 780 jumps
  // to 20; rewinding, falling below 20 jumps to 780.
  if (s.t > static_cast<f32>(kItemsBenchSteps) - 20.0f || s.t < 20.0f) {
    // Round again over fresh pools, so every lap does the same work.
    s.t = backwards ? static_cast<f32>(kItemsBenchSteps) - 20.0f : 20.0f;
    // Makes the jump a frame of no movement. With the old value left in place, a reader of both
    // positions would see about 760 steps crossed at once.
    s.previous = s.t;
    stdmode_items_reset(&s.pool);
    stdmode_targets_reset(&s.target_pool);
  }
  emit_packets_clear();
  // Steering gets the address of a copy, and the copy is not stored back here.
  i32 target = s.ship->target.target_lane;
  stdmode_targets_steer_ship(nullptr, s.ship.get(), s.t, &target);
  stdmode_items_update(&s.pool, s.t, kItemsBenchRate, backwards ? 1 : 0);
  stdmode_targets_update(&s.target_pool, s.t, backwards ? 1 : 0);
  // Only a forward frame advances the pools; a rewinding frame relies on the updates, which are
  // told the direction by their last argument.
  if (!backwards) {
    stdmode_items_advance_to(&s.pool, s.t);
    stdmode_targets_advance_to(&s.target_pool, s.t);
  }
  stdmode_items_draw(&s.pool, nullptr, kItemsBenchRate);
  stdmode_targets_draw(&s.target_pool, nullptr);
}

void BM_ItemsAndTargetsFrame(benchmark::State& state) {
  const bool backwards = state.range(0) != 0;
  items_bench_set_up();
  g_items_bench.t = backwards ? 700.0f : 100.0f;
  // Ten untimed frames let first-use work finish before heap calls are counted. They move the song
  // by about 1.3 steps, too little to reach a lap's end from 100 or 700.
  for (u32 i = 0; i < 10; ++i) items_bench_frame(backwards);
  const u64 probe = g_items_bench_heap.load();
  // Volatile keeps the compiler from dropping the unused malloc and free pair. The counter reads 0
  // when the replacement is not built in, which tells a real zero per frame from a count that sees
  // nothing.
  void* volatile block = std::malloc(16);
  std::free(block);
  state.counters["heap_counter_seen"] = static_cast<double>(g_items_bench_heap.load() - probe);
  // Read after the probe and its counter entry, so neither is charged to the frames.
  const u64 before = g_items_bench_heap.load();
  u64 frames = 0;
  for (auto _ : state) {
    items_bench_frame(backwards);
    ++frames;
  }
  state.counters["heap_calls_per_frame"] =
      frames > 0 ? static_cast<double>(g_items_bench_heap.load() - before) / static_cast<double>(frames) : 0.0;
  state.counters["visible_items"] = g_item_batch.collected;
  state.SetLabel(backwards ? "rewinding" : "forwards");
}
BENCHMARK(BM_ItemsAndTargetsFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The probe search against std::lower_bound on 4,000 sorted items.
void BM_ItemsFind(benchmark::State& state) {
  const bool probe = state.range(0) == 0;
  std::vector<TimedItem> items(4000);
  // The whole-number division gives five items to each time, 0 to 799, so the list is sorted with
  // runs of equal times.
  for (u32 i = 0; i < items.size(); ++i) items[i].time = static_cast<f32>(i / 5);
  TimedItemPool pool{items.data(), static_cast<i32>(items.size()), nullptr, 0.0f};
  f32 t = 0.0f;
  for (auto _ : state) {
    const TimedItem* found =
        probe ? stdmode_items_find(&pool, t)
              : &*std::lower_bound(items.begin(), items.end(), t, [](const TimedItem& a, f32 v) { return a.time < v; });
    benchmark::DoNotOptimize(found);
    // Strides of 37 spread the searches over the list: 777 goes to 814 and wraps to 24. As t stays
    // at or below 790 and the last time is 799, lower_bound finds an item and its result can be
    // dereferenced.
    t += 37.0f;
    if (t > 790.0f) t -= 790.0f;
  }
  state.SetLabel(probe ? "stdmode_items_find" : "std::lower_bound");
}
BENCHMARK(BM_ItemsFind)->Arg(0)->Arg(1);

}  // namespace
