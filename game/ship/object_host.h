#pragma once
// What the chart objects and the beat objects call in song play, which
// lies above them, beyond the ship's host table (which gives them the clock,
// scoring's stamps and retires, the cues started at once, the difficulty):
// scoring of an event, the sound time line's load list, the hit bursts, the
// play view's conversions and a few facts of the run. Song play fills the table
// at start-up (play_object_host_install); a null operation does nothing or
// answers the neutral value noted beside it, so that the pools run in tests
// with only the operations a test watches.
#include "engine/core/types.h"
#include "game/common/score_stamp.h"

struct SongPlay;
struct BeatObjectPool;
struct ChartObjectPool;

struct ObjectHostOps {
  // Stores time and row in the event and applies the row (null: the event
  // keeps them, nothing is applied).
  void (*score_object_event)(SongPlay* sp, ScoredEvent* event, u32 row, f32 time, i32 lane, const f32* position3);
  // A hit burst at (lane, depth) of the song position `time`.
  void (*hit_fx_add)(SongPlay* sp, f32 lane, f32 depth, f32 time);
  // A positioned cue for the sound time line's load list; false when refused.
  bool (*push_cue_at_pos)(SongPlay* sp, u32 cue_row, const f32* position3, f32 start);
  // The success's music toggle of a caught beat run: no score.
  void (*beat_success_feedback)(SongPlay* sp);
  // The song play's last missed beat.
  void (*beat_missed)(SongPlay* sp, f32 from);
  // The ship's lane position (null: 0).
  f32 (*ship_lane_position)(const SongPlay* sp);
  // View coordinates to the field (null: unchanged).
  f32 (*view_to_field)(u32 player, f32 x);
  f32 (*view_to_lane)(u32 player, f32 y);
  // The play view: the depth at which it ends, its scales (view units per
  // field unit) and the field's edge values, far and near (null: 0; scales 1).
  f32 (*view_depth)();
  f32 (*depth_scale)();
  f32 (*lane_scale)();
  f32 (*far_extent)();
  f32 (*near_extent)();
  // The song clock's last turning position (null: -1e30).
  f32 (*last_turn_position)();
  // The run: level index and game-speed factor (null: 0, 1).
  u32 (*level_index)();
  f32 (*game_speed)();
  // The melody note at a step plus the melody's transposition (null or no
  // melody: 0).
  i32 (*melody_note)(u32 step);
  // The song play's beat-object pool (null: none).
  BeatObjectPool* (*beat_pool)(SongPlay* sp);
  // Song play's draw of the chart objects' parts (null: nothing drawn).
  void (*draw_chart_objects)(ChartObjectPool* pool);
  // Song play's draw of the beat objects' ribbons (null: nothing drawn).
  void (*draw_beats)(BeatObjectPool* pool);
};

extern ObjectHostOps g_object_host;
