#pragma once
// The pose history of the stand-alone ship: the credits and scene
// sequences steer a ship of their own along a song without a full song
// play, and its path must replay when that sequence's time runs backwards.
// The history records the ship's pose at most every 1/16 s and the lane
// markers the player sets, restores the pose for any earlier time and
// draws the markers.
//
// Both arrays hold one pass of the sequence (length x 16.8 entries, from
// the arena's upward cursor). After a restore, the first forward update
// drops the samples and markers later than the restored time, so a replay
// writes its own path over the old one; a full array stops appending
// (counted).
#include "engine/core/types.h"
#include "game/ship/ship_draw.h"

struct PoseSample {
  f32 x;     // lane position
  f32 y;     // velocity
  f32 z;     // target lane
  f32 time;
};

struct PoseMarker {
  f32 time;
  f32 value;
  i32 lane;
};

// What the history's owner gives it: the display value of a marker for a
// lane (negative: the view limit + 8), and the hit marker's drawing in its
// hit state with its lane colour's effect set (lead: start delay + flash
// time; life: total life).
struct PoseHistoryOps {
  f32 (*value)(void* arg, i32 lane);
  void* arg;
  f32 (*lead)(u32 lane_colour);
  f32 (*life)(u32 lane_colour);
  void (*draw_marker)(f32 effect_time, f32 value, f32 distance, u32 lane_colour, u32 seed);
};

struct PoseHistoryConfig {
  f32 seconds;  // the sequence's length
  PoseHistoryOps ops;
  u8 second_input;  // fire held also sets markers
  u32 seed;         // the markers' seed until the first reset draws one
};

struct RewindHistory {
  StoredShip ship;
  PoseSample* samples;
  u32 sample_count;
  PoseMarker* markers;
  u32 marker_count;
  u32 marker_cursor;  // markers in force at the last time
  u32 capacity;       // of both arrays
  f32 last_time;
  u32 seed;
  PoseHistoryOps ops;
  u8 second_input;
  u8 restored;  // the next forward update drops what lies after the restored time
  f32 restored_time;
  u32 refused;  // samples and markers a full array did not take
};
extern RewindHistory g_rewind_history;

constexpr f32 kPoseSampleSeconds = 0.0625f;  // 1/16 s
constexpr f32 kPoseEntriesPerSecond = 16.8f;
constexpr f32 kPoseMarkerDelay = 0.1625f;  // 0.0625 + 0.1

// What one update reads besides the time.
struct PoseHistoryInput {
  bool fire_pressed;
  bool fire_held;
  f32 speed;        // the game-speed factor k
  f32 view_limit;   // of the play view
  u32 lanes;
  f32 seconds_since_hit;
};

// Sizes the arrays from the arena; false (nothing held) when they do not fit.
bool game_pose_history_init(const PoseHistoryConfig& config);
void game_pose_history_reset(i32 lane);
void game_pose_history_update(f32 t, bool no_input, bool backwards, const PoseHistoryInput& in);
void game_pose_history_restore(f32 t, u32 lanes);
// The stored ship, then the markers; the number of markers drawn.
u32 game_pose_history_draw_markers(const ShipDrawInputs& in, f32 steps_per_second);
// The lane of a marker set with the ship at `position` heading for `target`.
i32 game_pose_marker_lane(f32 position, i32 target);
