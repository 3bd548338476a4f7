// One song-play frame (update and draw) with one player whose bad-shot list
// holds 512 shots and whose damage-marker list holds 1024 markers, forwards
// and while rewinding, beside the same frames with empty lists: time per
// frame and heap calls per frame (the frame must make none). The song has
// no music here, so the clock runs on the frame time alone.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>

#include "engine/core/frame_globals.h"
#include "engine/core/timer.h"
#include "game/play/play_frame.h"
#include "game/play/play_frame_parts.h"
#include "game/screens/play_screens.h"

namespace {

std::atomic<u64> g_heap_calls{0};

}  // namespace

// Every heap call reaches malloc (operator new too).
extern "C" void* __libc_malloc(size_t);
extern "C" void* malloc(size_t n) {
  g_heap_calls.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}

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

void frame_bench(benchmark::State& state, bool rewind, bool full = true) {
  set_up(rewind ? 5000.0f : 100.0f, rewind, full);
  u64 frames = 0;
  // The counter sees a heap call (it would read 0 if malloc were not ours).
  const u64 probe = g_heap_calls.load();
  void* volatile block = std::malloc(16);
  std::free(block);
  state.counters["heap_counter_seen"] = static_cast<double>(g_heap_calls.load() - probe);
  const u64 heap_before = g_heap_calls.load();
  for (auto _ : state) {
    play_frame_update();
    play_draw();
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
// The same frames with empty lists, to compare with.
void BM_SongFrameForwardsEmptyLists(benchmark::State& state) { frame_bench(state, false, false); }
void BM_SongFrameRewindingEmptyLists(benchmark::State& state) { frame_bench(state, true, false); }

}  // namespace

BENCHMARK(BM_SongFrameForwards);
BENCHMARK(BM_SongFrameRewinding);
BENCHMARK(BM_SongFrameForwardsEmptyLists);
BENCHMARK(BM_SongFrameRewindingEmptyLists);
