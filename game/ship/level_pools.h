#pragma once
// The pools the standard level mode owns and forwards to, and the effect
// pools it ages and draws (the chart objects are game/ship/chart_objects.h).
// None of these is built yet: each holds nothing
// beyond what the level mode itself reads and writes, and each operation
// records its call (plat::calllog) under its own name. The timed items
// answer the time search and take the level mode's settling, dropping and
// parking; the lane actors keep the fields the checkpoints copy.
#include "engine/core/types.h"
#include "engine/render/pools.h"

struct SongPlay;
struct PlayView;
struct ChartRecord;
struct StandardLevelMode;

// ---- Effect pools ------------------------------------------------------------------------

// The renderer's pool record; until the particle code is built the level
// modes' pools keep only their slot count and definition.
void fx_pool_init(const u8* definition, u32 slot_count, EffectPool* pool, u8 preset, u32 seed);
void fx_pool_age(EffectPool* pool);
void fx_pool_draw(EffectPool* pool, const PlayView* view);

// ---- Timed items ---------------------------------------------------------------------------

constexpr u8 kItemRowNone = 29;  // not scored yet
constexpr u8 kItemRowPassed = 14;

struct TimedItem {
  f32 time;  // chart steps
  f32 end;
  i32 lane;
  u8 state;  // 0 off, 1 armed
  u8 row;    // the score rule row it was scored with; 29 none
  f32 stamp_time;
  i16 points;
  i8 multiplier;
  i8 health;
};

struct TimedItemPool {
  TimedItem* items;
  i32 count;
  SongPlay* song_play;
};

// Every item armed (state 1), stamp time -1e30, row 29.
void stdmode_items_reset(TimedItemPool* pool);
void stdmode_items_update(TimedItemPool* pool, f32 t, f32 steps_per_second, u8 backwards);
void stdmode_items_advance_to(TimedItemPool* pool, f32 t);
void stdmode_items_draw(TimedItemPool* pool, const PlayView* view, f32 steps_per_second);
// The first item whose time is at or after t, or null.
TimedItem* stdmode_items_find(TimedItemPool* pool, f32 t);
// Armed items still unscored pass at time + 12 and go off.
void stdmode_items_flush(TimedItemPool* pool);
// Items at or before t - 12 go off as passed, scoring nothing.
void stdmode_items_drop_older(TimedItemPool* pool, f32 t);
// Items not off and unscored are parked: they never score.
void stdmode_items_park_pending(TimedItemPool* pool);

// ---- Lane spans ----------------------------------------------------------------------------

struct LaneSpan {
  f32 start;
  f32 end;
  i32 lane;
};

struct LaneSpanPool {
  LaneSpan* spans;
  i32 count;
  SongPlay* song_play;
};

void stdmode_spans_reset(LaneSpanPool* pool);
void stdmode_spans_effects_build(LaneSpanPool* pool);
void stdmode_spans_update(LaneSpanPool* pool, f32 t, f32 lane_position, i32 target_lane, u8 backwards);
void stdmode_spans_advance_to(LaneSpanPool* pool, f32 t);
void stdmode_spans_step_to(LaneSpanPool* pool, f32 t);
void stdmode_spans_draw(LaneSpanPool* pool, const PlayView* view);
void stdmode_spans_save(LaneSpanPool* pool);
void stdmode_spans_restore(LaneSpanPool* pool);

// ---- Event targets -------------------------------------------------------------------------

struct EventTargetBlock {
  u32 count;
  SongPlay* song_play;
};

void stdmode_targets_begin(EventTargetBlock* block, SongPlay* song_play);
void stdmode_targets_reset(EventTargetBlock* block);
void stdmode_targets_update(EventTargetBlock* block, f32 t, u8 backwards);
i32 stdmode_targets_advance_to(EventTargetBlock* block, f32 t);
void stdmode_targets_draw(EventTargetBlock* block, const PlayView* view);
void stdmode_targets_step_to(EventTargetBlock* block, f32 t);
void stdmode_targets_save(EventTargetBlock* block);
void stdmode_targets_restore(EventTargetBlock* block);

// ---- Lane actors ---------------------------------------------------------------------------

constexpr u8 kActorRetired = 7;

struct LaneActor {
  i32 lane;
  i32 sub_slot;
  u8 state;
  u8 active;
  u8 entry;  // index of its effect entry
  i32 saved_lane;
  i32 saved_sub_slot;
  u8 saved_state;
  i32 checkpoint_lane;
  u32 pulse_count;
  u32 checkpoint_pulse_count;
  u32 keyframe_index;
  u32 keyframe_count;
};

void lane_actor_forward(LaneActor* actor, f32 step);
void lane_actor_rewind(LaneActor* actor, f32 t, f32 steps_per_second);
void lane_actor_update(LaneActor* actor, f32 t, f32 steps_per_second, f32 half);
// Takes a music pulse (counted); true until the actor's script is built.
bool lane_actor_accept_pulse(LaneActor* actor);
void lane_actor_draw(LaneActor* actor, StandardLevelMode* controller);

// ---- Lane grid -----------------------------------------------------------------------------

// Lays the chart into the lanes: the actors, the timed items and their
// cues. Until it is built it lays nothing.
void lane_grid_build(SongPlay* song_play, StandardLevelMode* mode, const ChartRecord* chart);
