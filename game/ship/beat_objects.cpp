/*
 * Judges whether the ship catches each run of steps in its lane as the song position moves, and
 * withdraws those results when the clock runs backwards. The pool must be initialised, then filled
 * in chart order, because the scans stop early on that order. An update takes either the forward
 * path, which opens heads, checks lane and fire and scores, or the rewind path. Both work on the
 * same flags, hold position and score record, and share the pool's single cue voice. Host
 * functions are tested for null before each call.
 */
#include "game/ship/beat_objects.h"

#include <cmath>
#include <cstring>

#include "engine/audio/cue_pools.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "game/common/field_view.h"
#include "game/ship/object_host.h"
#include "game/ship/ship_host.h"
#include "platform/common/calllog.h"

namespace {

constexpr f32 kBeatFar = 1e30f;
// The beat window by difficulty, seconds.
constexpr f32 kBeatWindowSeconds[6] = {0.2f, 0.2f, 0.18f, 0.18f, 0.15f, 0.15f};
// Every level's beat volume.
constexpr f32 kBeatLevelVolume = 1.0f;
// The grace after a turn of the clock, steps.
constexpr f32 kBeatGrace = 3.0f;

void beat_layout_point(const BeatObjectPool* pool, f32 lane, f32* out) {
  const Vec4 v = play_field_view_position(pool->player, 0.0f, lane);
  out[0] = v.x;
  out[1] = v.y;
  out[2] = 0.0f;
}

void beat_score(BeatObjectPool* pool, BeatObject& o, u8 row, f32 time) {
  f32 at[3];
  beat_layout_point(pool, static_cast<f32>(o.lane), at);
  if (g_object_host.score_object_event != nullptr) {
    g_object_host.score_object_event(pool->song_play, &o.scored, row, time, o.lane, at);
  }
  o.scored.time = time;
  o.scored.row = row;
}

void beat_miss(BeatObjectPool* pool, BeatObject& o, f32 t) {
  beat_score(pool, o, kBeatRowMiss, t);
  f32 at[3];
  beat_layout_point(pool, static_cast<f32>(o.lane), at);
  if (g_ship_host.cue_now != nullptr) g_ship_host.cue_now(pool->song_play, kBeatMissCueRow, at);
  if (g_object_host.beat_missed != nullptr) g_object_host.beat_missed(pool->song_play, o.from);
}

void beat_feedback(BeatObjectPool* pool) {
  if (g_object_host.beat_success_feedback != nullptr) g_object_host.beat_success_feedback(pool->song_play);
}

void beat_voice_stop(BeatObjectPool* pool) {
  if (pool->voice != 0) cue_stop_handle(pool->voice);
  pool->voice = 0;
}

// Clearing the handle first leaves the pool silent when there are no bindings. The variation is
// picked only here, so a voice kept alive into the next run keeps the one it started with.
void beat_voice_start(BeatObjectPool* pool, const BeatObject& o, u8 flags) {
  pool->voice = 0;
  if (g_cues.bindings == nullptr) return;
  const CueBinding& b = g_cues.bindings[kBeatCueRow];
  const u32 level = g_object_host.level_index != nullptr ? g_object_host.level_index() : 0;
  const i32 n = g_object_host.melody_note != nullptr ? g_object_host.melody_note(o.from) : 0;
  const u8 variation = stdmode_beat_variation(n, level, o.from);
  pool->voice = cue_play(CueParams{flags, variation, 0.0f, 0}, b.cue, &b.params);
  if (pool->voice != 0) cue_set_row_volume(pool->voice, kBeatCueRow, kBeatLevelVolume);
}

// Keeps the voice for a sounding object, or starts one.
void beat_sound(BeatObjectPool* pool, const BeatObject* sounding, u8 flags) {
  if (sounding == nullptr) {
    beat_voice_stop(pool);
    return;
  }
  if (pool->voice != 0 && cue_instance(pool->voice) != nullptr) {
    cue_set_row_volume(pool->voice, kBeatCueRow, kBeatLevelVolume);
    cue_keep_alive(pool->voice);
  } else {
    beat_voice_start(pool, *sounding, flags);
  }
}

// Says whether lane v still counts for object i. Besides an exact match, a head accepts any lane
// until w1 after its start, and a continued run accepts the previous object's lane until w2 after
// its start, which leaves time to change lanes. Past w2 a continued run needs the exact lane,
// since w does not exceed w2.
bool beat_in_reach(const BeatObjectPool* pool, i32 i, u32 v, f32 t, const BeatWindows& bw) {
  const BeatObject& o = pool->objects[i];
  if (o.lane == v) return true;
  const f32 m = (o.flags & kBeatHead) != 0 ? bw.w1 : bw.w;
  if ((o.flags & kBeatHead) != 0 || t >= static_cast<f32>(o.from) + bw.w2) return t < static_cast<f32>(o.from) + m;
  return i > 0 && pool->objects[i - 1].lane == v;
}

BeatWindows beat_windows_now() {
  const u32 d = g_ship_host.difficulty != nullptr ? g_ship_host.difficulty() : 0;
  const f32 sps = g_ship_host.steps_per_second != nullptr ? g_ship_host.steps_per_second() : 0.0f;
  const f32 k = g_object_host.game_speed != nullptr ? g_object_host.game_speed() : 1.0f;
  return stdmode_beat_windows(d, sps, k);
}

bool beat_forward(BeatObjectPool* pool, bool unspent_in, f32 t, f32 x, i32 c, bool held) {
  bool unspent = unspent_in;
  if (pool->rewind != 0) {
    beat_voice_stop(pool);
    pool->rewind = 0;
  }
  const f32 turn = g_object_host.last_turn_position != nullptr ? g_object_host.last_turn_position() : -kBeatFar;
  const bool grace = t < turn + kBeatGrace;
  // Rounds toward the target, so a moving ship counts as in the next lane as soon as it leaves the
  // last: x 1.2 with target 3 gives 2, and so does x 2.8 with target 1.
  const u32 v = x < static_cast<f32>(c) ? static_cast<u32>(std::ceil(x)) : static_cast<u32>(x > 0.0f ? x : 0.0f);
  const BeatWindows bw = beat_windows_now();
  const BeatObject* sounding = nullptr;
  for (i32 i = 0; i < pool->count; ++i) {
    BeatObject& o = pool->objects[i];
    const f32 from = o.from;
    const f32 to = o.to;
    const bool head = (o.flags & kBeatHead) != 0;
    // Closes a passed run whose row is still free. The score time is the run's end and not t, so a
    // late update scores at the same position.
    if (t >= to && t < o.scored.time && o.scored.row == kBeatRowFree) {
      if ((o.flags & kBeatDecided) != 0) {
        beat_score(pool, o, kBeatRowHit, to);
      } else {
        beat_score(pool, o, kBeatRowMiss, to);
        if (g_object_host.hit_fx_add != nullptr) g_object_host.hit_fx_add(pool->song_play, static_cast<f32>(o.lane), 0.0f, to);
      }
    }
    // Runs are in chart order and r is the widest window, so no later run can be open either.
    if (t < from - bw.r) break;
    const f32 m = head ? bw.w1 : bw.w;
    const f32 j = (o.flags & kBeatTail) != 0 ? bw.w : bw.w2;
    if (t < from - m) continue;
    const bool before = t < o.scored.time;
    const bool hold_reached = !head || o.hold <= t;
    if (before) {
      if (head && o.hold > t) {
        if (t > from + bw.w1 && o.scored.row == kBeatRowFree) {
          beat_miss(pool, o, t);
          continue;
        }
        // One press serves one head; clearing unspent keeps a second head in the same update from
        // using it. With w1 at 1.98, a head at step 16 takes presses from 14.02 to 17.98.
        if (unspent && t >= from - bw.w1) {
          unspent = false;
          if (o.lane != v) {
            if (o.scored.row == kBeatRowFree) beat_miss(pool, o, t);
          } else {
            o.hold = t;
            beat_feedback(pool);
          }
          continue;
        }
      } else if (t <= to) {
        sounding = &o;
      }
    } else if ((o.flags & kBeatDecided) != 0 && t <= to) {
      sounding = &o;
    }
    // In the body of the run fire must be held, except in the grace, and the lane kept. It ends w
    // before a tail's end, or w2 before the end of a run that continues: to = 24 and w = 1.8 give
    // 22.2.
    if (t < to - j) {
      if (before) {
        if (!held && !grace && hold_reached && o.scored.row == kBeatRowFree) {
          beat_miss(pool, o, t);
        } else if (beat_in_reach(pool, i, v, t, bw) || o.scored.row != kBeatRowFree) {
          unspent = false;
          if (o.lane == v) {
            o.flags |= kBeatSeen;
            if (!head) beat_feedback(pool);
          }
        } else {
          beat_miss(pool, o, t);
        }
      } else if (beat_in_reach(pool, i, v, t, bw)) {
        unspent = false;
      }
    } else if (before && (o.flags & kBeatDecided) == 0 && hold_reached && o.scored.row == kBeatRowFree) {
      if (o.lane == v) o.flags |= kBeatSeen;
      if ((o.flags & kBeatSeen) != 0) o.flags |= kBeatDecided;
    }
  }
  beat_sound(pool, held ? sounding : nullptr, 0);
  return unspent_in && unspent;
}

void beat_rewind(BeatObjectPool* pool, f32 t) {
  // Only the first backward update stops the voice, so the forward cue gives way to one started
  // with the reversed flag, which later updates keep going.
  if (pool->rewind == 0) beat_voice_stop(pool);
  pool->rewind = 1;
  const bool frozen = g_ship_host.run_back != nullptr && g_ship_host.run_back();
  const BeatObject* candidate = nullptr;
  if (pool->count > 0 && !(static_cast<f32>(pool->objects[pool->count - 1].to) < t)) {
    for (i32 i = pool->count - 1; i >= 0; --i) {
      BeatObject& o = pool->objects[i];
      if (i < pool->count - 1 && t > static_cast<f32>(o.to)) break;
      // The walk runs from last to first, so the earlier of two runs meeting at t decides. A head
      // counts only from the position it was fired on.
      if (t >= static_cast<f32>(o.from) && o.scored.row != kBeatRowMiss) {
        candidate = (o.flags & kBeatHead) == 0 || t >= o.hold ? &o : nullptr;
      }
      if (frozen) continue;
      // A miss is withdrawn once the clock is back at its time, a hit only more than 3 steps
      // before its end: a hit at 24 stands until t drops below 21.
      const bool retire = (o.scored.row == kBeatRowMiss && t <= o.scored.time) ||
                          (o.scored.row == kBeatRowHit && t < o.scored.time - kBeatRewindKeep);
      if (retire) {
        if (g_ship_host.retire_object != nullptr) g_ship_host.retire_object(pool->song_play, &o.scored);
        o.flags &= static_cast<u8>(~(kBeatDecided | kBeatSeen));
        o.scored.row = kBeatRowFree;
        o.scored.time = kBeatFar;
      }
      // A press at 16 is forgotten once t is below 13, and the head must then be fired again.
      if (o.hold > t + kBeatRewindKeep) o.hold = kBeatFar;
    }
  }
  beat_sound(pool, candidate, kBeatReversedFlag);
}

}  // namespace

// Converts the window from seconds to steps; difficulties above 5 use the last entry. Difficulty 2
// at 10 steps per second and speed 1 gives w 1.8, w1 1.98 and w2 2.25.
BeatWindows stdmode_beat_windows(u32 difficulty, f32 steps_per_second, f32 game_speed) {
  const f32 w = kBeatWindowSeconds[difficulty < 6 ? difficulty : 5] * steps_per_second * game_speed;
  const f32 w1 = 1.1f * w;
  const f32 w2 = 1.25f * w;
  return BeatWindows{w, w1, w2, w1 > w2 ? w1 : w2};
}

void stdmode_beat_objects_init(BeatObjectPool* pool, SongPlay* song_play, u32 capacity) {
  std::memset(static_cast<void*>(pool), 0, sizeof(*pool));
  pool->song_play = song_play;
  if (capacity == 0) return;
  pool->objects = static_cast<BeatObject*>(mem_up_try(&g_arena, sizeof(BeatObject) * capacity, 4));
  if (pool->objects == nullptr) {
    pool->refused = capacity;
    return;
  }
  std::memset(static_cast<void*>(pool->objects), 0, sizeof(BeatObject) * capacity);
  pool->capacity = static_cast<i32>(capacity);
}

bool stdmode_beat_objects_add(BeatObjectPool* pool, u16 from, u16 to, u8 lane, f32 lead) {
  if (pool->count >= pool->capacity) {
    ++pool->refused;
    return false;
  }
  BeatObject& o = pool->objects[pool->count];
  o = BeatObject{from, to, lane, static_cast<u8>(kBeatHead | kBeatTail), lead, kBeatFar,
                 ScoredEvent{kBeatFar, kFreeStamp, kBeatRowFree}};
  // Runs 16 to 20 and 20 to 24 form a chain whatever their lanes, so one press on the first head
  // serves both.
  if (pool->count > 0 && pool->objects[pool->count - 1].to == from) {
    o.flags = static_cast<u8>(o.flags & ~kBeatHead);
    pool->objects[pool->count - 1].flags = static_cast<u8>(pool->objects[pool->count - 1].flags & ~kBeatTail);
  }
  ++pool->count;
  return true;
}

void stdmode_beat_objects_reset(BeatObjectPool* pool) {
  pool->seed = rand_next_u32(&g_frame.random);
  pool->chain_counter = 0;
  pool->rewind = 0;
  beat_voice_stop(pool);
  for (i32 i = 0; i < pool->count; ++i) {
    BeatObject& o = pool->objects[i];
    o.hold = kBeatFar;
    o.scored.time = kBeatFar;
    o.scored.row = kBeatRowFree;
    o.scored.stamp = kFreeStamp;
    o.flags = static_cast<u8>(o.flags & ~(kBeatDecided | kBeatSeen));
  }
}

// Marks the runs ended by t as caught without calling the host or sounding a cue.
void stdmode_beat_objects_step(BeatObjectPool* pool, f32 t) {
  for (i32 i = 0; i < pool->count; ++i) {
    BeatObject& o = pool->objects[i];
    if (t < static_cast<f32>(o.to)) break;
    o.flags |= kBeatDecided;
    o.scored = ScoredEvent{static_cast<f32>(o.to), ScoreStamp{0, 1, 0}, kBeatRowHit};
  }
}

bool stdmode_beat_objects_update(bool press_unspent, BeatObjectPool* pool, f32 t, f32 lane_position,
                                 i32 target_lane, bool fire_held, bool backwards) {
  plat::calllog_record("beat_objects_update");
  if (pool->count <= 0) return press_unspent;
  if (backwards) {
    beat_rewind(pool, t);
    return press_unspent;
  }
  return beat_forward(pool, press_unspent, t, lane_position, target_lane, fire_held);
}

void stdmode_beat_objects_draw(BeatObjectPool* pool) {
  plat::calllog_record("beat_objects_draw");
  if (g_object_host.draw_beats != nullptr) g_object_host.draw_beats(pool);
}

u8 stdmode_beat_variation(i32 n, u32 level, u32 step) {
  if (level == 1) {
    if (n == 13) return 14;
    if (n == 16) return 13;
    if (n == 20 && !(step >= 540 && step <= 600)) return 12;
  }
  // The second modulo brings negative values into 0 to 11: n = -9 gives -2, then 10.
  return static_cast<u8>(((n + 7) % 12 + 12) % 12);
}

// Runs whose row is still free count in neither total.
void stdmode_beat_objects_tally(const BeatObjectPool* pool, u32* caught, u32* missed) {
  *caught = 0;
  *missed = 0;
  for (i32 i = 0; i < pool->count; ++i) {
    if (pool->objects[i].scored.row == kBeatRowHit) ++*caught;
    if (pool->objects[i].scored.row == kBeatRowMiss) ++*missed;
  }
}
