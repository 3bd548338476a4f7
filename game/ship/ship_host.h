#pragma once
// What the ship and the standard level mode read from song play, which
// lies above them: a table of operations that song play fills at start-up
// (play_ship_host_install). A null operation answers the neutral value
// noted beside it; a null lane-input step is skipped.
#include "engine/core/types.h"
#include "game/content/chart.h"

struct SongPlay;
struct PlayerShip;
struct ShipLaneTarget;
struct ShipRepeatState;
struct LevelEffectSet;

struct ShipHostOps {
  // ---- The song clock and the run (null: 0 / false) ----
  f32 (*song_position)();         // chart steps
  f32 (*previous_position)();     // the song position of the previous frame
  f32 (*effective_frame_time)();  // seconds
  f32 (*steps_per_second)();
  f32 (*seconds_per_step)();
  u32 (*lane_count)();
  bool (*backwards)();            // time went backwards this frame
  bool (*run_back)();             // the forced run-back runs
  f32 (*play_start_position)();   // the song time this play began at, in chart steps
  f32 (*flash)();                 // the global flash value
  f32 (*spectrum_band)(u32 band); // the song's spectrum band now, 0 to 1
  const PlayChart* (*chart)();
  const SegmentTable* (*segments)();
  const LevelEffectSet* (*effect_set)();  // the level's effect set (null: none)
  u8 (*lane_input_setting)();     // 255 while the autopilot plays
  bool (*direct_lane_option)();   // the player's direct-lane option
  // ---- Per song play ----
  bool (*rewinding)(const SongPlay* sp);
  u32 (*player_index)(const SongPlay* sp);
  // The lane-input step on the player's input record.
  void (*lane_input_step)(SongPlay* sp, ShipLaneTarget* target, ShipRepeatState* repeat);
  // Latest hit of the hit list and latest ring tick at or before t (-1e30 none).
  f32 (*last_hit_time)(SongPlay* sp, f32 t);
  f32 (*ring_pulse_time)(SongPlay* sp, f32 t);
  // The event targets' grip: true when a live target set the position,
  // velocity and steering target of this step.
  bool (*targets_steer_ship)(SongPlay* sp, PlayerShip* ship, f32 t, i32* steer_target);
  // The lane a target's release snaps the ship to (null: `current`).
  i32 (*lane_after_steer)(SongPlay* sp, u8 repeat_direction, i32 target_lane, i32 current, bool direct);
  // ---- The song play's lists, which a level mode's begin fills (null: nothing kept) ----
  // The next fire event of the hit list; false when refused.
  bool (*hits_add)(SongPlay* sp, i32 lane, f32 step, bool reward_carrier);
  // The next ring event; false when refused.
  bool (*rings_add)(SongPlay* sp, f32 start, f32 end, i32 lane);
  // The sound time line set up with a live list of `capacity` events, and
  // its queued events sorted.
  void (*timeline_init)(SongPlay* sp, u32 capacity);
  void (*timeline_sort)(SongPlay* sp);
};

extern ShipHostOps g_ship_host;
