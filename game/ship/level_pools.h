#pragma once
// The pools the standard level mode owns and forwards to. The timed items,
// event targets and chart objects are built (timed_items.h,
// event_targets.h, chart_objects.h); the others
// hold nothing beyond what the level mode itself reads and writes, and each
// of their operations records its call (plat::calllog) under its own name.
// The lane actors keep the fields the checkpoints copy.
#include "engine/core/types.h"
#include "engine/fx/fx_packets.h"
#include "engine/render/pools.h"
#include "game/ship/event_targets.h"
#include "game/ship/timed_items.h"

struct SongPlay;
struct PlayView;
struct ChartRecord;
struct StandardLevelMode;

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
