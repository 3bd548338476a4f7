#pragma once
// Song play's level environment: the environment of the level being
// played (its `LevelRecord` number picks the root object), entered when the
// song loads and left when it ends, with the arena's upward cursor saved
// before `enter` and put back after `leave`; between them start, fade
// modes, the scene clock and update each frame, camera while paused, draw
// and the rewind checkpoints. An entry without operations (a level whose
// scene type did not register) is skipped, and nothing is left that was not
// entered.
#include "engine/core/types.h"
#include "game/environments/camera_tracks.h"

struct LevelSceneTypeOps;

struct PlaySceneState {
  const LevelSceneTypeOps* ops;  // null: none entered
  void* instance;
  u8* arena_mark;  // the upward cursor before enter
  u32 level;
  u32 entered;     // over the process
  u32 left;
  u32 skipped;     // songs whose level has no environment with operations
};
extern PlaySceneState g_play_scene;

// The song loaded: the level's environment becomes current and is entered
// with (scene clock, remaining song time).
void play_scene_enter(u32 level_number, f32 clock, f32 remaining);
// A (re)start: `start`, then `set_fade_mode` 1 when asked.
void play_scene_start(bool from_dark);
// The frame: the scene clock is max(0, song time - the visual offset),
// then the environment updates.
void play_scene_update(f32 song_time);
void play_scene_camera();
void play_scene_draw();
void play_scene_set_fade_mode(u32 mode);
void play_scene_checkpoint_save();
void play_scene_checkpoint_restore();
// The song's end: `leave`, then the cursor back at its mark.
void play_scene_leave();

// The level's camera key steps, at which the scene cameras' tracks kick:
// the chart's steps whose typed event is a ring event (type kind 2), in
// step order, built at song load from the chart song play reads. A chart
// with more than the capacity keeps the first and counts the rest.
constexpr u32 kKeyStepTypeKind = 2;
constexpr u32 kPlayKeyStepsMax = 1024;
struct PlayKeySteps {
  u16 steps[kPlayKeyStepsMax];
  KeyStepList list;
  u32 refused;
};
extern PlayKeySteps g_play_key_steps;
void play_key_steps_build(const u32* words, u32 step_count);

// Fills the table of what the environments read of song play.
void play_scene_host_install();
