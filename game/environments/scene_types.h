#pragma once
// Level scene types: the operations every environment type implements, the
// table the types register into at link (hook 1, in registration order,
// one pair per type), the fade latch every instance keeps, the scene clock
// the environments follow, and the callers' checked calls that count what
// each type did in the run.
#include "engine/core/types.h"
#include "game/common/display_routines.h"
#include "game/environments/cell_grid_counts.h"

struct GroupLayoutMasks;

// Operations in table order; each takes the instance first. `update`,
// `camera`, `draw` and the checkpoint pair may be empty, and callers test
// every entry before calling.
struct LevelSceneTypeOps {
  void* (*create)(u32 resource_handle);
  // Marks the groups the environment needs; level -1 for the main
  // environment, else the level index.
  void (*mark_groups)(void* instance, GroupLayoutMasks* masks, i32 level);
  // (scene clock, remaining song time); the front end passes 0 as the
  // second value.
  void (*enter)(void* instance, f32 clock, f32 remaining);
  void (*leave)(void* instance);
  void (*start)(void* instance);
  void (*update)(void* instance);
  void (*camera)(void* instance);
  void (*draw)(void* instance);
  u8 (*fade_state)(void* instance);
  void (*set_fade_mode)(void* instance, u32 mode);
  void (*save_checkpoint)(void* instance);
  void (*restore_checkpoint)(void* instance);
};

constexpr u32 kSceneTypes = 7;
// The draw-list layer every environment queues its drawing into: the
// distant-scene layer, which the renderer collects and draws with its scene
// camera (near 32, far 2048, behind everything the play view draws, light
// set 2). The environments' parts stand 100 to 1,500 units out, far past the
// play view's 64-unit far plane that the transparent layers are culled with.
constexpr u32 kSceneDrawLayer = 4;
struct SceneTypePair {
  u32 id;  // the data-type id of the type's scene resource
  const LevelSceneTypeOps* ops;
};
static_assert(sizeof(SceneTypePair) == 16);
struct SceneTypeTable {
  SceneTypePair pairs[kSceneTypes];
  u32 count;
  u32 refused;  // registrations refused: a second one of an id, an eighth type, no operations
};
extern SceneTypeTable g_scene_types;

// Appends {id, ops}; false (counted) when ops is null, the id registered
// already in this link or the table is full. The table keeps the first.
bool scene_type_register(u32 id, const LevelSceneTypeOps* ops);
// The operations of a registered id, from the first pair on; null for an
// id that never registered.
const LevelSceneTypeOps* scene_type_find(u32 id);
// The id whose pair holds these operations, 0 for none.
u32 scene_type_id_of(const LevelSceneTypeOps* ops);
// A new link: the table empties and the shared set-up may run again.
void scene_types_reset();

// ---- Fade latch ---------------------------------------------------------------------------------

// {state, level}: level 0x8000 is full brightness, 0 black; states 0 bright
// and settled, 1 dark and settled, 2 brightening, 3 darkening.
using SceneFadeLatch = ButtonLatch;
constexpr u16 kSceneFadeFull = 0x8000;

// The amount a latch moves per update: a full fade in 0.625 s at 60
// updates a second (874), set before the program's entry point.
extern u16 scene_fade_step;

inline void scene_fade_set_mode(u32 mode, SceneFadeLatch* latch) { game_button_latch_update(mode, latch); }
// The per-update move: state 2 rises to 0x8000 and settles in state 0;
// state 3 falls to 0 and settles in state 1; other states stay.
void scene_fade_update(SceneFadeLatch* latch);
inline f32 scene_fade_brightness(const SceneFadeLatch& latch) {
  return static_cast<f32>(latch.value) * (1.0f / 32768.0f);
}

// ---- Scene clock --------------------------------------------------------------------------------

// The seconds the environments follow: in the front end a random start
// advanced by the frame time, in song play max(0, song time - the visual
// offset), written before each update.
extern f32 g_scene_clock;

// ---- Checked calls and the run's counts ------------------------------------------------------------

// What each type did over the run, by type (kept across links).
struct SceneTypeCounts {
  u32 id;
  u32 instances;      // made by create
  u32 entered;        // enter calls
  u32 updates;        // update calls
  u32 draws;          // draw calls
  u64 points;         // points its shells and streams drew
  u64 particles;      // emission packets its draws queued
  u32 cursor_moves;   // updates or draws that left an arena cursor moved
  u64 scene_frames;   // frame images its scene files walked over
  u64 track_samples;  // camera-track blends its updates made
  u64 domes;          // sky domes its draws queued that the renderer drew
  // Types that show a procedural sky: its parts as last built, the draws the
  // renderer made of it, its builds and its cuts given up at a limit.
  u8 sky;
  u32 sky_parts;
  u64 sky_draws;
  u64 sky_decals;  // of the draws, the decals'
  u32 sky_rebuilds;
  u32 sky_recuts;
  // Types that own a cell grid: what it did.
  u8 grid;
  EnvGridCounts grid_counts;
};
// Kept in the order the ids first registered.
struct SceneRunCounts {
  SceneTypeCounts types[kSceneTypes];
  u32 count;
};
extern SceneRunCounts g_scene_run_counts;
// The id's record (made on first use; null past seven ids).
SceneTypeCounts* scene_type_counts(u32 id);

// The callers' update and draw: skip an empty entry, count the call, and
// count a call after which either of the arena's cursors stands elsewhere
// (every scratch of a frame is given back). Both leave the cursors as the
// type left them.
void scene_call_update(const LevelSceneTypeOps* ops, void* instance);
void scene_call_draw(const LevelSceneTypeOps* ops, void* instance);

// "zorvane: environment T: instances I, entered E, updates U, draws D,
// points P, particles K, cursor moves C, scene frames F, track samples S,
// domes M" for the i-th type of the counts, and for a type with a sky
// ", sky parts P, sky draws D, sky decals drawn X, sky rebuilds R, sky re-cuts C".
void scene_type_line(u32 i, char* out, u32 size);
