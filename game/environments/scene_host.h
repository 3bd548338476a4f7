#pragma once
// What the level scene types read of song play, which lies above them: a
// table of operations song play fills at start-up. Unfilled (tests,
// tools, a field song play leaves null) every read answers 0 and every
// call does nothing, so no environment reads upwards.
#include "engine/core/types.h"

struct GroupLayoutMasks;
struct KeyStepList;
struct CameraRecord;

constexpr u32 kSceneBandLevels = 5;
constexpr u32 kSceneSongValues = 10;

struct SceneHostOps {
  // ---- The song (null: 0) ----
  f32 (*remaining_time)();   // seconds of song left, the visual offset taken off
  f32 (*song_time)();        // the song clock in seconds (the visual offset not taken off)
  f32 (*song_length)();      // seconds
  f32 (*band_level)(u32 band);          // 0-4, the analysis levels (0-1)
  f32 (*song_value)(u32 n);             // 0-9, further song-driven values
  f32 (*steps_per_second)();            // the chart's steps per second
  const KeyStepList* (*key_steps)();    // the level's camera key steps; null none
  const void* (*spectrum_file)();       // the song's spectrum file; null none
  // ---- The screen (null: 0) ----
  f32 (*screen_tint)(u32 n);            // t1, t2
  f32 (*light_gain)();                  // G
  f32 (*colour_angle)(u32 n);           // 0-3
  // ---- Offsets and flags (null: 0) ----
  f32 (*visual_offset)();               // seconds
  f32 (*calibration_offset)();          // seconds
  u32 (*option_flags)();
  u32 (*play_flags)();
  u32 (*camera_flags)();                // bit 0 the scene camera, bit 1 the camera track
  // ---- Calls (null: nothing) ----
  CameraRecord* (*scene_camera)();       // the camera the renderer draws from
  void (*set_player_time_offsets)(f32 x);
  void (*mark_asset_ids)(u32 entry, GroupLayoutMasks* masks, i32 level);
};

constexpr u32 kSceneCameraFlag = 1u << 0;
constexpr u32 kSceneCameraTrackFlag = 1u << 1;

extern SceneHostOps g_scene_host;

// The reads and calls through the table.
f32 scene_host_remaining_time();
f32 scene_host_song_time();
// The song clock while song play answers it (never below 0: before the
// song's start the path and sky wait at its start), else the scene clock
// (the front end, tools and tests drive the scene clock alone).
f32 scene_host_song_clock_or_scene();
f32 scene_host_song_length();
f32 scene_host_band_level(u32 band);
f32 scene_host_song_value(u32 n);
f32 scene_host_steps_per_second();
const KeyStepList* scene_host_key_steps();
const void* scene_host_spectrum_file();
f32 scene_host_screen_tint(u32 n);
f32 scene_host_light_gain();
f32 scene_host_colour_angle(u32 n);
f32 scene_host_visual_offset();
f32 scene_host_calibration_offset();
u32 scene_host_option_flags();
u32 scene_host_play_flags();
u32 scene_host_camera_flags();
// Whether the city's and the small planet's camera tracks place the scene
// camera: the game asks for the scene's camera, or song play has camera
// tracks (a song is loaded). Otherwise the game camera, which follows the
// play field's origin from a few units away, would stand inside the field.
inline bool scene_host_tracks_place_camera() {
  return (scene_host_camera_flags() & (kSceneCameraFlag | kSceneCameraTrackFlag)) != 0;
}
CameraRecord* scene_host_scene_camera();
void scene_host_set_player_time_offsets(f32 x);
void scene_host_mark_asset_ids(u32 entry, GroupLayoutMasks* masks, i32 level);
