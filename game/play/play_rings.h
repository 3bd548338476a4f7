#pragma once
// The event rings: one ring per ring event of the chart (type kind 2), a
// stretch of song in one lane during which the player keeps firing. Each
// step of the stretch the player covers becomes a scored tick record; a
// ring that ends with fewer ticks than expected scores one failure. The
// records live in two fixed pools (even rings in pool 0, odd ones in pool
// 1), so that time running back withdraws them from the pool's end. A
// record that does not fit is not scored (counted); the content's ring
// rule keeps generated charts inside the pools.
#include "engine/core/types.h"
#include "game/common/score_stamp.h"

struct SongPlay;
struct PlayView;

constexpr u32 kRingRecords = 1024;
constexpr u32 kRingNone = 0xFFFFFFFFu;

// Ring states.
constexpr i32 kRingIdle = 0;
constexpr i32 kRingActive = 1;
constexpr i32 kRingDone = 2;

// A scored object like any other (its row 7, 8 or 9 a tick, 10 the
// failure), with the ring's lane.
struct TickRecord {
  ScoredEvent scored;
  u8 lane;
};

struct RingEntry {
  i32 state;
  f32 start;  // chart steps
  f32 end;
  i32 lane;
  u32 flight;        // the ship flight of the run's first step (kRingNone: none)
  u32 first;         // the ring's records in its pool: [first, records_end)
  u32 records_end;
  i32 presses;       // presses in the ring's lane
  i32 credits;       // held presses, 0 to 2
  i32 saved_state;
  u32 saved_records_end;
};

struct EventRings {
  TickRecord pools[2][kRingRecords];
  u32 pool_counts[2];
  RingEntry* entries;
  u32 count;
  u32 capacity;
  i32 draw_cursor;  // -1 at every reset
  f32 draw_values[2];
  SongPlay* back;
  u8 ring_nearby;   // a ring lay near the ship this step (read by the bad-shot judge)
  u32 saved_pool_counts[2];
  u32 refused_records;  // ticks and failures a full pool could not take
  u32 refused_rings;    // rings past the room play_start gave
  u32 drawn;            // rings the last draw showed
  u32 last_grey;        // the colour word of the last ring drawn
};

// Tick rate (ticks per chart step) by difficulty.
extern const f32 kRingTickRate[6];

void play_rings_init(EventRings* rings, u32 capacity);
// The next ring, in chart order; false when the room is used up (counted).
bool play_rings_add(EventRings* rings, f32 start, f32 end, i32 lane, u32 flight);
void play_rings_reset(EventRings* rings);
// Ticks a ring expects: floor((end − start) × the tick rate).
u32 play_ring_expected(const RingEntry* ring);
u32 play_ring_records(const RingEntry* ring);
// One step with the press the hit list left; returns it, or false when a
// ring took it.
bool play_rings_update(EventRings* rings, f32 x, f32 lane_position, i32 target_lane, bool b, bool fire);
// Forward to x: every ring ending at or before x done with one tick.
void play_rings_seek(EventRings* rings, f32 x);
void play_rings_checkpoint_save(EventRings* rings);
void play_rings_checkpoint_restore(EventRings* rings);
// Latest tick time (rows 7 to 9) not after t over both pools; -1e30 none.
f32 play_rings_last_tick_time(const EventRings* rings, f32 t);
void play_rings_draw(EventRings* rings, const PlayView* view);
// The lane of the ring that covers a whole chart step; -1 none.
i32 play_rings_lane_at(const EventRings* rings, i32 step);

struct RingCounts {
  u32 ticks;  // rows 7 to 9
  u32 fails;  // row 10
};
RingCounts play_rings_counts(const EventRings* rings);
