#pragma once
// The star-field environments, scene types 131 and 120: the procedural sky
// and the cell grid and nothing else. Type 131 places the scene camera once
// at enter, in two poses; type 120 flies it along a curve its scene
// resource names, sampled at enter over the whole song (15 samples a
// second) and followed by the scene clock at every update.
//
// Their sky and grid are the rows of game/environments/sky_mesh.h and
// cell_grid.h, kept as they are; this file gives the instances, the
// cameras, the path, the light reset and the fade latch. Every byte comes
// from the arena's upward cursor: the instance at create, the path's
// samples at enter (given back by the owner's reset after leave). Main
// thread only.
#include <cstddef>

#include "engine/assets/handles.h"
#include "engine/core/math/curves.h"
#include "engine/core/math/rotation.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "game/environments/cell_grid.h"
#include "game/environments/scene_types.h"
#include "game/environments/sky_mesh.h"

struct LevelSceneTypeOps;

// Type 131's second pose: the camera's local pose after the first.
Mat34 scene131_second_pose();
// Type 120's camera offset from a path frame.
Mat34 scene120_camera_offset();

// ---- Instances (16-byte aligned from the arena's upward cursor) ----------------------------

struct Scene131 {
  SceneSky sky;  // its ProceduralMesh first
  const EnvCellGridDef* grid_def;
  SceneGrid grid;
  u8 active;  // 1 from enter to leave
  SceneFadeLatch latch;
  // Ours: the resource, and the local pose the camera was given.
  ItemHandle resource;
  Mat34 local_pose;
};

// A path sample: the frame's position and orientation.
struct ScenePathSample {
  f32 position[3];
  f32 q[4];  // x, y, z, w
};
static_assert(sizeof(ScenePathSample) == 28);

struct Scene120 {
  Mat34 base;  // the base transform: the curve's frame
  SceneSky sky;
  const EnvCellGridDef* grid_def;
  SceneGrid grid;
  SplineTrack curve;  // count 0: none
  ScenePathSample* samples;
  u32 sample_count;
  u8 active;
  SceneFadeLatch latch;
  // Ours: the resource, the one sample a refused array falls back on, and
  // where the last update placed the camera.
  ItemHandle resource;
  ScenePathSample fallback;
  f32 last_place[3];
  u8 placed;
};

// ---- The path (type 120) -------------------------------------------------------------------

constexpr f32 kScenePathRate = 15.0f;  // samples a second of song
// A song longer than this many samples (about 19 hours) is refused.
constexpr u32 kScenePathMaxSamples = 1u << 20;

// The key interval of t among the key times [times[0], times[end]]: from
// the hint back to the last key below t when t lies below the hint's key,
// else forward while the next key is not above t, never past interval
// end - 1. End 0 answers 0.
u32 env_curve_find_key(const f32* times, u32 hint, f32 t, u32 end);
// The sample count of a song of `length` seconds: ceil(15 L + 1); 1 for a
// length not above 0 or not finite; 0 past kScenePathMaxSamples.
u32 scene120_sample_count(f32 length);
// Fills `count` samples over u in [0, 1] (u = i / (15 L), at most 1) from
// the curve in the base frame: the position, and the frame whose axis
// follows the derivative. A null or empty curve holds the base's position
// and axis in every sample.
void scene120_path_fill(ScenePathSample* out, u32 count, f32 length, const Mat34& base, const SplineTrack* curve);
// Builds the instance's samples for the song length (the array from the
// arena's upward cursor; a refusal keeps one sample, counted).
void scene120_path_build(Scene120* s, f32 length);
// The camera's world matrix at scene time t: the samples either side of
// 15 t blended (the last from the last index on, the first below 0), the
// frame times the camera offset.
Mat34 scene120_path_camera(const ScenePathSample* samples, u32 count, f32 t);

// ---- Operations and the run's counts -------------------------------------------------------

// The operations of type 131 or 120; null for another id.
const LevelSceneTypeOps* scene_starfield_ops(u32 id);

struct SceneStarfieldCounts {
  u32 path_samples;   // of the last path built
  u64 camera_frames;  // updates that placed the scene camera on the path
  u64 camera_moves;   // of those, the ones that moved it from where the last one placed it
  u32 path_refusals;  // sample arrays the arena refused (one sample kept)
  u32 missing_curves; // paths built without a curve
  u64 light_resets;   // type 131's draws that cleared light slots 0 and 1
};
extern SceneStarfieldCounts g_scene_starfield_counts;

// ", path samples N, camera frames F, camera moves M, path refusals R" for
// type 120,
// ", light resets R" for type 131; nothing for other types or for a type
// whose instances never came from these tables.
void scene_starfield_line_append(u32 type, char* out, u32 size);
