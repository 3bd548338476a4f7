#pragma once
// Beat objects: the lane catches made from runs of chart steps of types 40
// to 47 (the low three bits are the lane). To catch one the ship keeps to
// the object's lane while the run passes with fire held; an object that
// starts a chain (a head) also wants a fire press inside its opening
// window. A caught object scores the hit row at its end, a missed one the
// miss row and the strike cue. While fire is held on a beat object a cue
// sounds whose variation follows the song's melody. Every song play owns
// one pool, sized at play start from the chart and carved from the level
// arena; times are song positions in chart steps.
#include "engine/core/types.h"
#include "game/common/score_stamp.h"

struct SongPlay;

constexpr u8 kBeatHead = 1u << 0;     // does not continue an object ending at its start
constexpr u8 kBeatTail = 1u << 1;     // no run continues right after it
constexpr u8 kBeatDecided = 1u << 2;  // the catch is settled
constexpr u8 kBeatSeen = 1u << 3;     // the ship was in the lane in time
constexpr u8 kBeatRowHit = 12;
constexpr u8 kBeatRowMiss = 11;
constexpr u8 kBeatRowFree = 29;
constexpr u32 kBeatCueRow = 76;
constexpr u32 kBeatMissCueRow = 53;
constexpr u8 kBeatReversedFlag = 4;
// Beyond this many steps before a caught object's end a rewind withdraws it.
constexpr f32 kBeatRewindKeep = 3.0f;

struct BeatObject {
  u16 from;  // first step of the run
  u16 to;    // the step after the run
  u8 lane;
  u8 flags;
  f32 lead;  // how far ahead of the visual position its ribbon is drawn
  f32 hold;  // the song position the head was fired on; +1e30 while not
  ScoredEvent scored;
};

struct BeatObjectPool {
  SongPlay* song_play;
  BeatObject* objects;
  i32 count;     // filled
  i32 capacity;  // carved
  u32 seed;
  i32 chain_counter;
  u8 rewind;
  u32 voice;
  u32 player;
  u32 refused;  // runs beyond the capacity
};

// The beat windows in steps: w, w1 = 1.1 w, w2 = 1.25 w, reach max(w1, w2).
struct BeatWindows {
  f32 w, w1, w2, r;
};
BeatWindows stdmode_beat_windows(u32 difficulty, f32 steps_per_second, f32 game_speed);

// `capacity` objects from the level arena, none filled.
void stdmode_beat_objects_init(BeatObjectPool* pool, SongPlay* song_play, u32 capacity);
// The next run in chart order: head and tail, unless it continues the
// previous one (then the previous loses its tail and it has no head).
// False when the pool is full (counted).
bool stdmode_beat_objects_add(BeatObjectPool* pool, u16 from, u16 to, u8 lane, f32 lead);
void stdmode_beat_objects_reset(BeatObjectPool* pool);
void stdmode_beat_objects_step(BeatObjectPool* pool, f32 t);
// Returns whether a fire press of this step is still unspent; the input
// unchanged for an empty pool.
bool stdmode_beat_objects_update(bool press_unspent, BeatObjectPool* pool, f32 t, f32 lane_position,
                                 i32 target_lane, bool fire_held, bool backwards);
void stdmode_beat_objects_draw(BeatObjectPool* pool);
// The beat cue's variation for a melody value n at a step of a level.
u8 stdmode_beat_variation(i32 n, u32 level, u32 step);
// Objects scored with the hit row and with the miss row.
void stdmode_beat_objects_tally(const BeatObjectPool* pool, u32* caught, u32* missed);
