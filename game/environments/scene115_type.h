#pragma once
// Scene type 115: the ring corridor (game/environments/scene115_corridor.h)
// inside the procedural sky and the cell grid of definition 115. The
// camera is a fixed pose and the corridor flows past it; in song play's
// camera-track mode it follows the camera track the resource names.
#include "engine/assets/handles.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "game/environments/camera_tracks.h"
#include "game/environments/cell_grid.h"
#include "game/environments/scene115_corridor.h"
#include "game/environments/scene_types.h"
#include "game/environments/sky_mesh.h"

// The instance (16-byte aligned from the arena's upward cursor at create).
struct Scene115Instance {
  RingCorridor corridor;
  const EnvCellGridDef* grid_def;
  EnvCellGrid grid;
  ProceduralMesh sky;
  u8 active;
  f32 enter_clock;
  const ModelAsset** models;  // kRingModels entries, null: missing
  CameraTrackState track;
  u64 track_key;  // the resource's first word (0: the default track)
  SceneFadeLatch latch;
  // Ours: the grid was set up; what was already added to the run's counts.
  u8 grid_ready;
  u32 sky_rebuilds_seen;
  u32 sky_recuts_seen;
  RingCounts counts_seen;
};

// The resource (type 115): u64 track key at +0; the address of the model
// keys at +8, their count (u8) at +12.
constexpr u32 kScene115TrackKey = 0;
constexpr u32 kScene115KeyList = 8;
constexpr u32 kScene115KeyCount = 12;

// The fixed camera pose.
extern const Mat34 kScene115Pose;
// The sky's parameters: radius 1500, a turn of 0.5 degrees a second, any
// start yaw, animated layers.
extern const ProcMeshParams kScene115SkyParams;
// The light record of slots 0 and 1: linear falloff from 50 to 250 in a
// dim amber.
constexpr f32 kScene115LightColour[3] = {0.094f, 0.071f, 0.035f};
constexpr f32 kScene115LightNear = 50.0f;
constexpr f32 kScene115LightFar = 250.0f;
// Seeds of the enter word's users and the offset start gives the players.
constexpr u32 kScene115GridSeedMix = 0xa70e05u;
constexpr f32 kScene115PlayerOffset = 32.0f;
constexpr u32 kScene115ProShadeSlot = 1;
constexpr u32 kScene115Permutation = 10;
constexpr u32 kScene115PermutationFormat = 10;

// The operations in slot order.
const LevelSceneTypeOps* scene115_ops();
// Registration's extras (before the shared set-up): permutation 10's slot
// and the particle code's skip-once flag.
void scene115_register_extras();

// The camera of Algorithms 1 at the time of the call: the track's matrix
// in camera-track mode, else the fixed pose.
Mat34 scene115_camera_matrix(Scene115Instance* s);
// The resource's model items, kRingModels of them (null: missing), and its
// track key; the keys that named no model are counted.
const ModelAsset** scene115_resolve_models(ItemHandle resource, u64* track_key);

// What type 115 did over the run.
struct Scene115Counts {
  u64 segments_built;
  u64 instances_drawn;
  u64 model_draws;
  u32 missing_models;  // resource keys that named no model, over the creates
};
extern Scene115Counts g_scene115_counts;
// Appends ", segments built S, instances drawn I, model draws M, missing
// models X".
void scene115_line_append(char* out, u32 size);
