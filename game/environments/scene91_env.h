#pragma once
// Type 91's eight background environments: program data, one record each,
// chosen by the high word of the scene resource's key (the first record
// whose key matches; none matching: the first). A record says how the
// renderer is set up while its scene shows (the view-settings block, the
// shadow settings, the grading layer, two scene lights), which point shell
// and stream it draws, how its sky turns, and which scene description its
// graph is built with.
//
// The scene-settings block is the renderer's ShadowSettings in fifteen
// values: word 0 = flags | split count << 8 | caster mode << 16, then map
// size, shadow distance, caster margin, split blend, three override
// distances, depth bias, slope bias and the five further values. The effect
// block is the first eight fields of ViewSettings (default near and far,
// scene near and far, clear colour, clear enabled, near-camera near and
// far).
#include "engine/core/types.h"
#include "engine/render/render.h"
#include "engine/render/shadows.h"
#include "game/environments/atmosphere.h"
#include "game/environments/scene_graph.h"

struct PointShellDef;
struct PointStreamDef;
struct ProcMeshStyle;
struct ProcMeshParams;

constexpr u32 kScene91Environments = 8;

// The fifteen scene-settings values.
struct SceneSettingsBlock {
  u32 word;  // flags | split count << 8 | caster mode << 16
  f32 values[14];
};
static_assert(sizeof(SceneSettingsBlock) == 60);

// The sky object: a placement (x, y, z, w unused), then the sky shell's
// turn header: scale, turn rate, and the range of the random start angle.
struct SceneSkyObject {
  f32 position[4];
  f32 scale;
  f32 rate;
  f32 angle_low, angle_high;
};
static_assert(sizeof(SceneSkyObject) == 32);

// The initial scene camera: the angles roll, pitch and yaw, the position
// x, y, z, then two values kept with the record (scene91.cpp places it).
struct SceneDefaultCamera {
  f32 values[8];
};

struct SceneEnvironment {
  u32 key;
  // 0: the settings' shadow flag; 1: given to the colour volumes; 2: the
  // second renderer light is the environment's (else the default light);
  // 3: not read.
  u8 flags[4];
  u32 grading_id;
  f32 light_scale;
  const char* name;  // folder / file of the scene
  const f32* effect;                  // 8 values
  const SceneSettingsBlock* settings; // null: the renderer's default
  const PointShellDef* shell;         // render record A
  const PointStreamDef* stream;       // render record B (null: none)
  u32 sun;                            // 1: the scene's sun drives the light matrices
  u32 mesh_preset;                    // 0-4, when there is no sky object
  f32 sky_angles[2];                  // start, end
  const SceneSkyObject* sky_object;   // null: the procedural mesh
  f32 follower_value;                 // 390 in every record
  FollowerDef follower;
  SceneListLight light;               // near and far × light scale
  const SceneDefaultCamera* camera;
  const SceneDescription* description;
  f32 player_time_offset;             // kSceneNoOffset: none
};

constexpr f32 kSceneNoOffset = -1e30f;
extern const SceneEnvironment kScene91EnvironmentTable[kScene91Environments];
// The renderer's default settings block as the records write it.
extern const SceneSettingsBlock kSceneSettingsDefault;

// The index of the first environment whose key is key_high; 0 for none.
u32 scene91_environment_of(u32 key_high);

// The block into the renderer's record; the shadow distance and caster
// margin × scale, flags bit 0 from `shadow_flag`.
void scene_settings_apply(const SceneSettingsBlock& block, f32 scale, u8 shadow_flag, ShadowSettings* out);
// The effect block into the view settings' first eight fields, the scene
// camera's near and far × scale; the clear colour as it stands, and the
// colour clear stays on whatever the block's value.
void scene_effect_apply(const f32 effect[8], f32 scale, ViewSettings* out);

// The procedural-mesh presets: 0-2 the sky styles, 3 and 4 our rows; and
// type 91's mesh parameters {1500, 0.00872665, -pi, pi, 1}.
constexpr u32 kScene91MeshPresets = 5;
const ProcMeshStyle* scene91_mesh_style(u32 preset);
// The sky style whose textures a preset draws with.
u32 scene91_mesh_style_index(u32 preset);
extern const ProcMeshParams kScene91MeshParams;
