#pragma once
// Scene type 132: a procedural sky and a cell grid around the camera, the
// camera on its track (or a fixed pose without tracks), and the scattered
// field of model instances (game/environments/scatter_field.h), rolled back
// with song play's checkpoints and taken away again while time runs back.
#include "engine/core/types.h"
#include "game/environments/camera_tracks.h"
#include "game/environments/cell_grid.h"
#include "game/environments/scatter_field.h"
#include "game/environments/scene_types.h"
#include "game/environments/sky_mesh.h"

struct GroupLayoutMasks;

constexpr u64 kScene132TrackKey = 0x6aa725c130084f53ull;
// The pose without camera tracks.
extern const Mat34 kScene132Pose;
// The sky's parameters: radius 1500, spin 0.0087266 rad/s, the full yaw
// range, animated layers; style 0.
extern const ProcMeshParams kScene132Sky;

// The instance (16-byte aligned, from the arena's upward cursor at create).
struct Scene132 {
  const EnvCellGridDef* grid_def;
  EnvCellGrid grid;
  ProceduralMesh sky;
  ScatterField field;
  CameraTrackState track;
  SceneFadeLatch latch;
  u8 entered;
  u8 grid_ready;
  u8 field_ready;
  u8 written;     // the scene camera takes the pose
  Mat34 pose;     // the camera of the last update
  f32 last_clock;
  u32 rebuilds_seen;
  u32 recuts_seen;
};

// The type's parameters and their definitions (program data; compiled at
// registration).
extern ScatterFieldParams g_scene132_params;
// What the fields of the type did over the run.
extern ScatterCounts g_scene132_counts;
// Registrations whose parameters failed the check.
extern u32 g_scene132_params_refused;

const LevelSceneTypeOps* scene132_ops();
// The type's own set-up at registration: the parameters compiled (once per
// process), the sky's permutations.
void scene132_setup();
// Its first step: the parameter record's bursts made and the record
// checked and compiled (once a process).
void scene132_params_setup();

void* scene132_create(u32 resource);
void scene132_mark_groups(void* instance, GroupLayoutMasks* masks, i32 level);
void scene132_enter(void* instance, f32 clock, f32 remaining);
void scene132_leave(void* instance);
void scene132_start(void* instance);
void scene132_update(void* instance);
void scene132_draw(void* instance);
void scene132_save(void* instance);
void scene132_restore(void* instance);

// The camera at scene time t: the track at max(0, calibration offset + t)
// with tracks available, else the fixed pose.
Mat34 scene132_camera_at(Scene132* s, f32 t);

// ", instances placed P, drawn D, removed R, model draws M, burst packets
// B, trail packets T, checkpoints S/L, params refused X".
void scene132_line_append(char* out, u32 size);
