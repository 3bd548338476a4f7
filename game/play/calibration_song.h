#pragma once
// Song play's side of the video calibration screen: the calibration song's
// one-player context (no stems, 4 chart steps a second, 3 lanes), the game
// camera at a fixed pose, and the calibration ship, a stored ship that sits
// in the middle lane, takes its pose without input and flashes on every
// whole second; the beat markers fly down the lanes at it as glow lines
// (the start marker twice as wide). The screens reach it through the
// calibration entries of SongScreenOps. Main thread only.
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

// The ship record inside the screen's scratch; the two small input
// histories keep the old record's size.
struct CalibrationShip {
  StoredShip ship;
  u8 history_a[3][24];
  u8 history_b[3][16];
  f32 posed_at;
};

struct CalibrationDrawCounts {
  u32 setups;
  u32 poses;
  u32 draws;
  u32 markers;  // glow lines queued
  u32 start_markers;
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
