// One song-play frame (update and draw) with one player whose bad-shot list
// holds 512 shots and whose damage-marker list holds 1024 markers, forwards
// and while rewinding: time per frame and heap calls per frame (the frame
// must make none). The song has no music here, so the clock runs on the
// frame time alone.
//
// The frame's hot part is the step ticks along the field's edge (one test
// per step in view: the lane lookups, else a float remainder to find the
// whole beats; then the tick's weight and colour). The peer is the same
// frames with the ticks left to a plain loop written here: the same
// lookups, whole beats by an integer step count, the same weight and
// colour, the same ticks queued (checked equal to ours's before timing).
// The same frames with empty lists are measured beside, to show what the
// lists cost.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "engine/core/frame_globals.h"
#include "engine/core/timer.h"
#include "game/play/play_frame.h"
#include "game/play/play_frame_parts.h"
#include "game/play/play_services.h"
#include "game/play/song_play.h"
#include "game/screens/play_screens.h"

namespace {

std::atomic<u64> g_heap_calls{0};

}  // namespace

// Every heap call reaches malloc (operator new too). The address sanitizer
// owns malloc and calls it before the process is set up, so under it the
// heap calls go uncounted (heap_counter_seen reads 0).
#if !defined(__SANITIZE_ADDRESS__)
extern "C" void* __libc_malloc(size_t);
extern "C" void* malloc(size_t n) {
  g_heap_calls.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
#endif

namespace {

SongPlay g_player;
f32 g_markers[kDamageMarkers];
bool g_hold_rewind = false;

void bench_tilt(SongPlay* sp) {
  sp->input.rewind_held = g_hold_rewind ? 1 : 0;
  if (!g_hold_rewind) sp->input.rewind_latch = 0;
}

// A loaded song: one active player on lane 1, full lists, the clock at
// `seconds`.
void set_up(f32 seconds, bool rewind, bool full) {
  play_state_reset();
  SongPlayState& p = g_play;
  g_player = SongPlay{};
  p.players = 1;
  p.song_plays = &g_player;
  p.steps_per_second = 8.0f;
  p.steps_per_beat = 4.0f;
  p.seconds_per_step = 1.0f / 8.0f;
  p.song_length = 10000.0f;
  p.direction_flags = kDirLoaded;
  p.damage_markers = g_markers;
  SongPlay& sp = g_player;
  sp.mode_flags = kModeActive;
  sp.charges = kRewindCharges;
  sp.score.health = 20;
  sp.score.maximum_health = 20;
  sp.score.multiplier = 1;
  sp.bad_shots.back = &sp;
  sp.bad_shots.count = full ? kBadShots : 0;
  for (u32 i = 0; i < kBadShots; ++i) sp.bad_shots.entries[i] = BadShotEntry{static_cast<f32>(i) / 128.0f, {100, 1, 0}};
  g_markers[0] = -kFar;
  for (u32 i = 1; i < kDamageMarkers; ++i) g_markers[i] = static_cast<f32>(i) / 256.0f;
  g_rumble.damage_count = full ? kDamageMarkers : 1;
  sp.marker_count = g_rumble.damage_count;
  p.clock.song_time = seconds;
  p.clock.position = seconds * p.steps_per_second;
  p.clock.rate = rewind ? -1.0f : 1.0f;
  p.clock.ramp_value = p.clock.rate;
  g_hold_rewind = rewind;
  if (rewind) {
    sp.rewind_flags = kRewindOn;
    p.play_flags = kPlayRewindActive;
  }
  g_play_frame_leaves.tilt_update = bench_tilt;
  g_hud_mode = 1;
  g_frame_timer.filtered = 1.0f / 60.0f;
}

// The ticks of one player as the draw lays them, the plain way: the steps
// in view ahead and behind, each asked the same lane lookups as the draw
// asks, a lane's tick where one answers, else a tick on each whole beat,
// found by counting steps to the next beat (steps per beat is whole here);
// then the two fixed ticks.
u32 plain_ticks(StepTick* ticks) {
  SongPlay* sp = &g_player;
  const f32 v = play_visual_song_position();
  const f32 spb = g_play.steps_per_beat > 0.0f ? g_play.steps_per_beat : 1.0f;
  const auto beat = static_cast<i32>(spb);
  u32 n = 0;
  auto add = [&](f32 distance, u32 colour) {
    if (n < kStepTicks) ticks[n++] = StepTick{distance, play_tick_colour(colour, play_tick_weight(distance))};
  };
  const i32 first = static_cast<i32>(std::ceil(v));
  const i32 last = static_cast<i32>(std::floor(v + g_play_view.view_limit + 4.0f));
  // The first whole beat at or after `first`, then every beat-th step.
  i32 next = first + ((beat - first % beat) % beat);
  for (i32 s = first; s <= last; ++s) {
    i32 lane = play_hits_lane_at(&sp->hits, s);
    if (lane < 0) lane = play_rings_lane_at(&sp->rings, s);
    const bool on_beat = s == next;
    if (on_beat) next += beat;
    if (lane >= 0 && lane < 5) {
      add(static_cast<f32>(s) - v, kLaneTickColour[lane]);
    } else if (on_beat) {
      add(static_cast<f32>(s) - v, kTickBeatAhead);
    }
  }
  const i32 back_last = static_cast<i32>(std::ceil(v - g_play_view.view_depth - 4.0f));
  i32 prev = (first - 1) - (((first - 1) % beat) + beat) % beat;
  for (i32 s = first - 1; s >= back_last; --s) {
    const i32 lane = sp->level_mode != nullptr && sp->level_mode->ops->event_index_at != nullptr
                         ? sp->level_mode->ops->event_index_at(sp->level_mode, static_cast<f32>(s))
                         : -1;
    const bool on_beat = s == prev;
    if (on_beat) prev -= beat;
    if (lane >= 0 && lane < 5) {
      add(static_cast<f32>(s) - v, kLaneTickColour[lane]);
    } else if (on_beat) {
      add(static_cast<f32>(s) - v, kTickBeatBehind);
    }
  }
  add(0.0f, kTickFixed);
  add(-4.0f, kTickFixed);
  play_queue_step_ticks(sp->player, ticks, n);
  return n;
}

// One frame; plain: the draw leaves the ticks (the HUD mode that shows
// none) and the plain loop lays them. The ticks laid.
u32 frame(bool plain, StepTick* ticks) {
  play_frame_update();
  if (!plain) {
    play_draw();
    return g_play_frame.tick_count;
  }
  g_hud_mode = 0;
  play_draw();
  g_hud_mode = 1;
  return plain_ticks(ticks);
}

// Ours's ticks and the plain loop's, for one frame from the same state.
bool same_ticks(bool rewind) {
  static StepTick plain[kStepTicks];
  set_up(rewind ? 5000.0f : 100.0f, rewind, true);
  const u32 count = frame(false, plain);
  std::vector<StepTick> ours(g_play_frame.ticks, g_play_frame.ticks + count);
  set_up(rewind ? 5000.0f : 100.0f, rewind, true);
  const u32 n = frame(true, plain);
  if (n != count || count == 0) return false;
  for (u32 i = 0; i < n; ++i) {
    if (plain[i].distance != ours[i].distance || plain[i].colour != ours[i].colour) return false;
  }
  return true;
}

void frame_bench(benchmark::State& state, bool rewind, bool full = true, bool plain = false) {
  if (plain && !same_ticks(rewind)) {
    state.SkipWithError("the plain ticks differ from ours's");
    return;
  }
  static StepTick ticks[kStepTicks];
  set_up(rewind ? 5000.0f : 100.0f, rewind, full);
  u64 frames = 0;
  // The counter sees a heap call (it would read 0 if malloc were not ours).
  const u64 probe = g_heap_calls.load();
  void* volatile block = std::malloc(16);
  std::free(block);
  state.counters["heap_counter_seen"] = static_cast<double>(g_heap_calls.load() - probe);
  const u64 heap_before = g_heap_calls.load();
  for (auto _ : state) {
    frame(plain, ticks);
    ++frames;
    // Keep the run in its direction and range; rewinding costs charges.
    SongClock& c = g_play.clock;
    if (rewind) {
      g_player.charges = kRewindCharges;
      if (c.song_time < 200.0f) {
        c.song_time = 5000.0f;
        c.position = c.song_time * g_play.steps_per_second;
      }
    } else if (c.song_time > 5000.0f) {
      c.song_time = 100.0f;
      c.position = c.song_time * g_play.steps_per_second;
    }
  }
  const u64 heap = g_heap_calls.load() - heap_before;
  state.counters["heap_calls_per_frame"] = static_cast<double>(heap) / static_cast<double>(frames ? frames : 1);
  state.counters["rate"] = g_play.clock.rate;
  state.counters["bad_shots"] = g_player.bad_shots.count;
}

void BM_SongFrameForwards(benchmark::State& state) { frame_bench(state, false); }
void BM_SongFrameRewinding(benchmark::State& state) { frame_bench(state, true); }
void BM_SongFrameForwardsPlainTicks(benchmark::State& state) { frame_bench(state, false, true, true); }
void BM_SongFrameRewindingPlainTicks(benchmark::State& state) { frame_bench(state, true, true, true); }
// The same frames with empty lists, to compare with.
void BM_SongFrameForwardsEmptyLists(benchmark::State& state) { frame_bench(state, false, false); }
void BM_SongFrameRewindingEmptyLists(benchmark::State& state) { frame_bench(state, true, false); }

}  // namespace

BENCHMARK(BM_SongFrameForwards)->Name("BM_SongFrameForwards/ours");
BENCHMARK(BM_SongFrameForwardsPlainTicks)->Name("BM_SongFrameForwards/peer");
BENCHMARK(BM_SongFrameRewinding)->Name("BM_SongFrameRewinding/ours");
BENCHMARK(BM_SongFrameRewindingPlainTicks)->Name("BM_SongFrameRewinding/peer");
BENCHMARK(BM_SongFrameForwardsEmptyLists);
BENCHMARK(BM_SongFrameRewindingEmptyLists);
