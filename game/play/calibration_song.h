#pragma once
// Song play's side of the video calibration screen: the calibration song's
// one-player context (no stems, 4 chart steps a second, 3 lanes), the game
// camera at a fixed pose, and the calibration ship, a stored ship in the
// middle lane that records its pose (at most every 1/16 s) and is posed
// from that record for any time, without input. Its beat markers approach
// down its lane as hit markers (their trails), the start marker lies
// across the lanes as a glow line twice as wide as a beat's, and every beat
// that reaches the ship becomes a history entry drawn as a hit marker in its
// hit state. The screens reach it through the calibration entries of
// SongScreenOps. Main thread only.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "game/play/song_tables.h"
#include "game/ship/ship_draw.h"

// The calibration song and the camera's pose (song tables' data).
extern const SongRecord kCalibrationSong;
extern const Mat34 kCalibrationCameraPose;

// The song context the screen runs: lane reciprocal, forward extent (the
// speed value), height and lanes, and the times set from t.
struct CalibrationContext {
  const SongRecord* song;
  f32 lane_reciprocal;  // 0.25
  f32 forward;          // 24
  f32 height;           // 8
  u32 lanes;            // 3
  f32 song_time;
  f32 remaining;
  f32 position;  // chart steps
  u8 active;
};
extern CalibrationContext g_calibration_context;

// A recorded pose: the stored ship's state at a time and the seconds since
// the beat before it.
struct CalibrationPose {
  f32 position;  // lane position
  f32 velocity;
  f32 target;    // target lane
  f32 time;
  f32 since_beat;
  f32 spare;
};
static_assert(sizeof(CalibrationPose) == 24);
// A beat that reached the ship: when, in which lane, its seed, and the
// strength its burst draws with.
struct CalibrationBeat {
  f32 time;
  i32 lane;
  u32 seed;
  f32 strength;
};
static_assert(sizeof(CalibrationBeat) == 16);

constexpr u32 kCalibrationPoses = 3;
constexpr u32 kCalibrationBeats = 3;

// The ship record inside the screen's scratch: the stored ship, its two
// small histories (the last three poses and beats, newest last) and its
// random parameters (the markers' seed), drawn anew at every reset.
struct CalibrationShip {
  StoredShip ship;
  CalibrationPose poses[kCalibrationPoses];
  CalibrationBeat beats[kCalibrationBeats];
  u32 pose_count;
  u32 beat_count;
  u32 seed;
  f32 posed_at;
};

struct CalibrationDrawCounts {
  u32 setups;
  u32 poses;
  u32 draws;
  u32 markers;        // markers that queued anything
  u32 start_markers;  // of them, start glow lines
  u32 trails;         // beat markers drawn as approaching hit markers
  u32 recorded;       // poses recorded
  u32 beats;          // beats that reached the ship (history entries)
  u32 bursts;         // history entries drawn as hit markers in their hit state
};
extern CalibrationDrawCounts g_calibration_draw_counts;
// The marker positions of the last draw (forward distance, start first).
extern f32 g_calibration_marker_z[16];
extern u32 g_calibration_marker_count;

f32 play_calibration_setup(void* ship, u32 size);
void play_calibration_ship_reset(void* ship);
void play_calibration_pose(void* ship, f32 t);
void play_calibration_draw(void* ship, const void* markers, u32 count);
void play_calibration_leave(void* ship);
