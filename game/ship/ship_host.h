#pragma once
// What the ship and the standard level mode read from song play, which
// lies above them: a table of operations that song play fills at start-up
// (play_ship_host_install). A null operation answers the neutral value
// noted beside it; a null lane-input step is skipped.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "game/content/chart.h"

struct SongPlay;
struct FlightTable;

constexpr u32 kShipNoFlight = 0xFFFFFFFFu;  // a ring entry whose run placed no flight
struct PlayerShip;
struct ShipLaneTarget;
struct ShipRepeatState;
struct LevelEffectSet;
struct ScoreStamp;
struct ScoredEvent;
struct ItemBatchItem;
struct EventTargetPool;
struct SpanEffectRecord;
struct ShipModelRecord;
struct GroupLayoutMasks;

// The play view's measures the pools read (chart steps and view units).
struct ShipFieldGeometry {
  f32 depth_scale;  // view units per chart step
  f32 view_depth;   // the lane-field depth, in steps, at which the view ends
  f32 lane_width;   // view units; negative
};

// The special event's effect as the pools draw it: strength above 0 while
// it runs; its start and end in seconds of song time.
struct ShipSpecialWindow {
  f32 strength;
  f32 start_seconds;
  f32 end_seconds;
};

// What the tutorial reaches of a song play (null fields: nothing there).
struct TutorPlayFields {
  i32* statistics;  // the score state's 25 counters
  u8* health;
  u8* maximum_health;
  u8* mode_flags;
  u8* lock_counter;
  u8* charges;
  u8* play_flags;
};
struct TutorHit {
  i32 lane;  // -1 none
  f32 step;
  bool played;
};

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
  // The display value (the carrier's depth value) of hit entry `index`.
  void (*hits_set_display)(SongPlay* sp, u32 index, f32 value);
  // The next ring event with the ship flight its first placed step fills
  // (kShipNoFlight: none); false when refused.
  bool (*rings_add)(SongPlay* sp, f32 start, f32 end, i32 lane, u32 flight);
  // The song play's ship flights, which the ring steps' placement fills.
  FlightTable* (*flights)(SongPlay* sp);
  // The sound time line set up with a live list of `capacity` events, and
  // its queued events sorted.
  void (*timeline_init)(SongPlay* sp, u32 capacity);
  void (*timeline_sort)(SongPlay* sp);
  // ---- The pools' scoring, sounds and bursts (null: nothing happens) ----
  PlayerShip* (*ship)(SongPlay* sp);
  // Applies a score row with the object's stamp as output (score and popup
  // time `time`); the caller has already written the object's time and row.
  void (*apply_score)(SongPlay* sp, ScoreStamp* stamp_out, u32 row, i32 lane, const f32* position3, f32 time);
  // Takes a scored object's stamp back and frees it (row 29, time -1e30).
  void (*retire_object)(SongPlay* sp, ScoredEvent* object);
  // A cue at once at a view position, full volume.
  void (*cue_now)(SongPlay* sp, u32 cue, const f32* position3);
  // A cue queued on the sound time line with a chosen variation; position
  // null for an unpositioned cue.
  bool (*push_cue)(SongPlay* sp, u32 cue, const f32* position3, f32 start, u8 variation);
  // A positioned cue queued to end at `end` (its start follows from its
  // length), full volume.
  bool (*push_cue_ending)(SongPlay* sp, u32 cue, const f32* position3, f32 end);
  // The play length in seconds of a cue's variation; negative when none.
  f32 (*cue_seconds)(u32 cue, u8 variation);
  void (*hit_fx_add)(SongPlay* sp, f32 lane, f32 depth, f32 time);
  // Where the ship finds its event targets (null: none).
  EventTargetPool* (*target_pool)(SongPlay* sp);
  void (*set_target_pool)(SongPlay* sp, EventTargetPool* pool);
  // ---- The run's settings (null: 0 / false) ----
  u32 (*modifier_word)();
  u32 (*difficulty)();
  u32 (*level_number)();
  u8 (*play_flags)();
  bool (*option_enabled)(u32 bit);
  f32 (*visual_position)();  // chart steps
  ShipFieldGeometry (*field_geometry)();
  ShipSpecialWindow (*special_window)();
  u32 (*lane_colour)(u32 slot, u32 lane);  // the lane's colour index for a kind of thing drawn
  bool (*lane_mirror)();
  // ---- The pools' draws (null: the pool records what it would draw) ----
  void (*draw_item_dome)(Vec4 point, f32 scale);
  void (*draw_item_fx)(Vec4 point, i32 lane, u32 seed);
  // Queues one render item of the item batch over the bounds.
  void (*queue_quad_item)(const ItemBatchItem* item, Vec4 min, Vec4 max);
  // The renderer's pass-state bytes set for the targets' draw (true) and
  // restored (false).
  void (*pass_state)(bool drawing);
  // The trails and glows stand at the lane points of the pool's player.
  void (*draw_target_trail)(u32 player, i32 lane, u32 trail, u32 seed, f32 seconds_left, f32 appear);
  void (*draw_target_model)(u32 model, Vec4 point, const u32* words, f32 spin, f32 scale);
  void (*draw_lane_glow)(u32 player, u32 lane, f32 alpha);
  // ---- The lane spans and actors (null: see each) ----
  f32 (*song_rate)();       // null: 1
  f32 (*display_aspect)();  // null: 16:9
  f32 (*layout_scale)();    // null: 1
  f32 (*aspect_factor)();   // the aspect factor of the actors' depth values (null: 1)
  // A span's beam: its frame (first axis along the beam, half widths
  // across), the colour's effect record, the time left, the span's length
  // in seconds and seconds per step (null: the call is recorded).
  void (*span_beam_draw)(const Mat34& frame, const SpanEffectRecord* record, f32 left, f32 length,
                         f32 seconds_per_step, u32 seed);
  // ---- The ship's pose and draw ----
  u32 (*players)();                         // null: 1
  const ShipModelRecord* (*ship_model)();  // the chosen ship's record (null: none)
  // ---- level mode 2 ----
  bool (*chart_mirrored)();  // the mirror nibble of the modifier word is set (null: false)
  // ---- level mode 3 ----
  f32 (*steps_per_beat)();  // the song's steps per beat (null: 4)
  // ---- level mode 1's creature ----
  // A 100-unit pick ray from the model's point along its first axis
  // against checked collision shapes; the hit's field depth (null: no hit).
  bool (*pick_field_point)(const Mat34& model, Vec4 ray_origin, f32* out, u32 player, const void* shapes);
  f32 (*song_seconds)();  // the song's length in seconds (null: not known)
  // ---- the tutorial (null: nothing happens / 0 / false) ----
  // The song play's fields the tutorial reads and sets, by address.
  TutorPlayFields (*tutor_fields)(SongPlay* sp);
  // The message countdown: a text with the continue line; whether it still shows.
  void (*tutor_countdown_start)(u32 text);
  bool (*tutor_countdown_showing)();
  // The message slot directly (no continue line, no countdown).
  void (*tutor_message_show)(u32 row);
  void (*tutor_message_clear)();
  bool (*tutor_message_showing)();
  bool (*tutor_rewind_available_now)(SongPlay* sp);
  void (*tutor_hold_clock)();  // direction flag 2: the rate returns to zero
  u8 (*tutor_direction_flags)();
  f32 (*tutor_audio_offset)();  // seconds
  // The next fire event whose window holds x (lane -1: none).
  TutorHit (*tutor_next_hit_in_window)(SongPlay* sp, f32 x);
  // Flags the earliest hit entry at or after `step` for a reward; true when
  // it was not flagged before.
  bool (*tutor_reward_entry)(SongPlay* sp, f32 step);
  // The shared reward counter: the special event's remaining starts.
  u32 (*tutor_reward_counter)();
  // A special event runs at the song position now.
  bool (*tutor_special_running)();
  // The in-world HUD panel point of kind 1-3; false while not available.
  bool (*tutor_panel_point)(u32 kind, Vec4* point);
  // The player's device is a guitar; the player's guitar flag.
  void (*tutor_guitar)(SongPlay* sp, bool* is_guitar, bool* guitar_flag);
  // A play-view point (x, y, depth) projected to the screen's normalised
  // device coordinates (y up); false when it is not on screen.
  bool (*tutor_screen_point)(const f32* point, f32* ndc);
  // ORs the group bits into the masks of every item the items reach (the
  // preload marker).
  void (*tutor_or_mask)(const u32* items, u32 n, u32 bits, GroupLayoutMasks* masks);
  // ---- level mode 2's arms (null: none) ----
  // The song play's sound time line, for the set piece's arrival cues.
  void* (*sound_timeline)(SongPlay* sp);
  // ---- the presets' packets (null: nobody is told) ----
  // Every effect packet the ship's draw and the timed items' draw queued
  // for one of their preset users (ShipPresetUser, game/ship/ship_draw.h),
  // with the command-arena bytes it took, so that the caller can count
  // which of them the particle draw drew.
  void (*packet_queued)(u32 user, const u8* from, const u8* to);
};

extern ShipHostOps g_ship_host;
