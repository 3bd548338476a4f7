#pragma once
// Song play's side of the opening credits: the first level's first run in
// the campaign installs the opening as its override at song load.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"

// The run kind that asks for the opening (the front end's "opening" run).
constexpr u32 kOpeningRunKind = 4;

// What song play keeps of the opening for its readers and the song line.
struct OpeningPlayRecord {
  f32 field_forward;  // the eased field (forward extent and height) last set
  f32 field_height;
  u32 field_sets;     // updates that moved song play's field
  f32 camera_offset;  // clock x -9.666667
  f32 start_position; // the player's start once the opening ended (steps)
  f32 rumble;         // the opening's rumble level of the frame
  i32 flash_result;   // the screen-flash record: result, point, time
  Vec4 flash_point;
  f32 flash_time;
  u32 intro_state;    // 0 while the opening runs, 2 after it
  u32 installs;
  u32 music_starts;
  u32 repositions;
  u32 start_positions;
  u32 seen_saves;
  u8 wanted;  // the selected run asked for the opening
  // What the scene found and drew: content bits (1 rig, 2 its shape, 4 the
  // path object), camera sets, pose-history steps, the stand-alone ship's
  // draws and shots (hits on the rig), the spectrum feed, the texts.
  u32 content;
  u32 camera_sets;
  u32 pose_updates;
  u32 ship_draws;
  u32 shots;
  u32 shot_hits;
  f32 spectrum[5];
  u8 spectrum_valid;
  u32 spectrum_feeds;
  u32 title_row;
  u32 title_draws;
  f32 joke_top;
  u8 joke_forced;
  u32 joke_tokens;
  u32 joke_draws;
  u32 joke_lines;  // the block's laid-out lines at its last draw
};
extern OpeningPlayRecord g_opening_play;

struct GroupLayoutMasks;

// Fills the opening's host table, sets the opening up (scene, time line)
// and installs its override.
void play_opening_install();
// Fills the opening's host table alone (the install's first step).
void play_opening_host_fill();
// The rumble level while the opening runs (0 otherwise).
f32 play_opening_rumble();
// Content-load hook: the rig, its shape, the path object, the camera
// track and the intro's spectrum, marked for loading.
void play_opening_mark(GroupLayoutMasks* masks);
// A camera-frame point to the screen ([-1, 1], x/w and y/w) through the
// projection the renderer's camera draws the scene with (before it has
// one, the same projection from the scene camera's field of view and the
// back buffer's aspect); false behind the camera. The opening's flash
// point goes through it.
bool play_opening_project(Vec4 camera_point, f32* x, f32* y);
