#pragma once
// Event targets: lane hazards made from the chart's row-3 steps, one per set
// lane. A live target grips a ship that comes within about a lane of it and
// pulls it into its lane along a planned cubic, unless the player steers
// away, when the ship is thrown clear to the neighbouring lane. A ship still
// in the lane when the target strikes scores a failure (row 15); a target
// that passes without striking scores a success (row 16).
//
// Times are song positions in chart steps unless a value is called seconds.
// The pool is carved from the level arena; an empty pool makes every
// operation a no-op, and a fill past the pool's count is refused and
// counted.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "game/common/score_stamp.h"

struct SongPlay;
struct PlayerShip;
struct ChartSegment;

constexpr u8 kTargetRowNone = 29;
constexpr u8 kTargetRowStruck = 15;
constexpr u8 kTargetRowPassed = 16;
constexpr u32 kTargetCue = 48;
constexpr u32 kTargetLanes = 5;
constexpr f32 kTargetPassLead = 3.0f;  // steps after time + hold

struct EventTarget {
  f32 time;  // the chart step of the event
  i32 lane;
  u32 seed;
  f32 start_point[3];  // {depth ahead of the ship, lane, height}: where it comes from and flies back to
  ScoredEvent scored;
  ScoredEvent checkpoint;
};
static_assert(sizeof(EventTarget) == 48);

// x(t) = a t^3 + b t^2 + c t + d, t in steps since the path's start.
struct LaneCubic {
  f32 a, b, c, d;
};

enum LaneSteerState : i32 { kSteerIdle = 0, kSteerGripped = 1, kSteerThrown = 2, kSteerClear = 3 };

struct LaneSteer {
  EventTarget* previous;
  EventTarget* current;
  i32 state;
  LaneCubic path;
  f32 start;     // song position the path started at
  f32 duration;  // steps
};

struct LaneGlow {
  f32 value;
  f32 goal;
  f32 speed;
};

struct EventTargetPool {
  u8 backwards;
  EventTarget* targets;
  i32 count;
  LaneSteer lanes[kTargetLanes];
  f32 depth;  // -1.05 x the play view's lane width
  SongPlay* song_play;
  u32 seed;
  LaneGlow glow[kTargetLanes];
};

// {lead, arm, strike, hold} in steps, by difficulty x 2 + the timing variant.
struct TargetTiming {
  f32 lead, arm, strike, hold;
};
extern const TargetTiming kTargetTimings[12];

struct TargetCounts {
  u32 refused_fills;     // a fill past the pool's count
  u32 bad_variants;      // a timing variant other than 0 or 1, read as 0
  u32 struck;
  u32 passed;
  u32 conflicts;         // two near lanes steering at once
};
extern TargetCounts g_target_counts;

// The run's timing row (difficulty and bits 12-15 of the modifier word).
TargetTiming stdmode_target_timing();

void stdmode_targets_begin(EventTargetPool* pool, SongPlay* song_play);
// Target n: time, lane, a fresh seed, start point {depth, lane, 0}, free.
bool stdmode_target_init(EventTargetPool* pool, i32 index, f32 time, i32 lane, f32 start_depth);
void stdmode_targets_reset(EventTargetPool* pool);
void stdmode_targets_update(EventTargetPool* pool, f32 now, u8 backwards);
i32 stdmode_targets_advance_to(EventTargetPool* pool, f32 t);
void stdmode_targets_step_to(EventTargetPool* pool, f32 t);
void stdmode_targets_save(EventTargetPool* pool);
void stdmode_targets_restore(EventTargetPool* pool);
void stdmode_targets_queue_cues(EventTargetPool* pool);
// The targets' look-ahead in steps in all four lanes.
Vec4 stdmode_targets_extent();
void stdmode_targets_draw(EventTargetPool* pool, const void* view);

// The ship's forward step: true when a live target steers it this frame;
// then the ship's lane position and velocity are written and its target
// lane may be set (plan-lock cleared).
bool stdmode_targets_steer_ship(SongPlay* sp, PlayerShip* ship, f32 t, i32* steer_target);
// The lane the ship heads for when a target has just let go.
i32 ship_lane_after_steer(SongPlay* sp, u8 repeat_direction, i32 target_lane, i32 current, bool direct);

// The path from x with velocity v (lanes per step) to goal g over k steps,
// b = 0: a and c, d = x, so that x(k) = g.
LaneCubic target_path_plan(f32 x, f32 v, f32 g, f32 k);
// Halves the start velocity while the path's turning point lies within k
// and 1.5 lanes or more past the goal; at most 32 halvings, none for a = 0.
void target_path_refine(LaneCubic* path, f32 g, f32 k);
f32 target_path_at(const LaneCubic& path, f32 s);

// ---- Visuals --------------------------------------------------------------------------------

struct TargetVisuals {
  u32 trail_colours[kTargetLanes][2][8];  // the lane descriptors' colour words
  u32 model;                              // the model's item handle; 0 when the archive has none
  u8 ready;
};
extern TargetVisuals g_target_visuals;
// The fixed key of the target model (type 15 behind a type-44 link).
constexpr u64 kTargetModelKey = 0x7a76'7467'6d64'6c31ull;
void stdmode_targets_visuals_init();
