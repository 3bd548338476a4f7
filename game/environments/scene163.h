#pragma once
// Scene type 163, the small planet: an element set of seventeen models in
// six bands around a sphere of radius 150 whose visible surface is also
// paved with rows of model tiles, under the procedural sky mesh, a point
// shell of stars and a sky dome, lit by the light-colour sets and one
// light direction that sinks with the song's progress. While it is shown
// it owns the renderer's shadow settings, colour layer 0, the bloom flag
// and factor and the dome-effect pointer; `leave` puts every one back.
//
// Main thread only. The instance lives from the arena's upward cursor at
// create; what `enter` takes goes with the caller's mark after `leave`.
#include <cstddef>

#include "engine/assets/handles.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/model.h"
#include "engine/render/shadows.h"
#include "game/environments/atmosphere.h"
#include "game/environments/camera_tracks.h"
#include "game/environments/element_pass.h"
#include "game/environments/element_set.h"
#include "game/environments/scene_props.h"
#include "game/environments/scene_types.h"
#include "game/environments/sky_mesh.h"
#include "game/environments/star_shells.h"

struct GroupLayoutMasks;
struct RenderCamera;

// ---- The scene resource (data type 163) ----------------------------------------------------------

constexpr u32 kScene163TileGroups = 5;

// The fields read: the property resource's key, the tile block's three
// floats (row angle, column angle, a third value), then each tile group's
// list of model keys: the five addresses first, then the five counts.
struct Scene163Record {
  u64 property_key;
  f32 row_angle;
  f32 column_angle;
  f32 third;
  u32 group_keys[kScene163TileGroups];  // ArenaRef<u64>
  u8 group_counts[kScene163TileGroups];
  u8 pad[3];
};
static_assert(sizeof(Scene163Record) == 48 && offsetof(Scene163Record, group_keys) == 20 &&
              offsetof(Scene163Record, group_counts) == 40);

// ---- Tile groups --------------------------------------------------------------------------------

struct TilePair {
  u8 weight;
  const ModelAsset* model;
};
struct TileGroup {
  u8 count;
  u16 weight_sum;
  TilePair* pairs;  // contiguous in the arena; null for an empty group
};
struct TileGroups {
  u8 usable;  // the index of the first empty group (5: none empty)
  f32 row_angle;
  f32 column_angle;
  f32 third;
  TileGroup groups[kScene163TileGroups];
};

// The weight table: five tile model keys, each of weight 10, and the
// weight of every other key.
struct TileWeight {
  u64 key;
  u8 weight;
};
constexpr u32 kScene163TileWeights = 5;
extern const TileWeight kScene163TileWeightTable[kScene163TileWeights];
constexpr u8 kScene163TileDefaultWeight = 10;
u8 scene163_tile_weight(u64 key);

// Resolves the models of each group's keys (alias, hash, link 44 to model
// 15): a missing model is skipped; the others' weights are summed and their
// {weight, model} pairs laid out contiguously from the upward cursor. A
// group without models gives its space back and ends the usable groups.
// keys[i] null or counts[i] 0: group i is empty.
void scene163_tiles_resolve(TileGroups* tiles, const u64* const* keys, const u8* counts, f32 row_angle,
                            f32 column_angle, f32 third);
// The same with a resolver of its own (the tests').
using TileModelResolver = const ModelAsset* (*)(u64 key);
void scene163_tiles_resolve_with(TileGroups* tiles, const u64* const* keys, const u8* counts, f32 row_angle,
                                 f32 column_angle, f32 third, TileModelResolver resolve);

// A group's first model's node records, by node group (building nodes,
// kinds 166 and 165, the others); from the upward cursor at enter.
struct TileNodes {
  ModelDrawRecord* groups[kElementNodeGroups];
  u8 counts[kElementNodeGroups];
};
// Fills the node records of every usable group's first model; false when
// the arena refused (the group draws nothing).
bool scene163_tile_nodes_prepare(const TileGroups& tiles, u8 node_layer, u8 node_flags,
                                 TileNodes nodes[kScene163TileGroups]);

// ---- The tile pass ------------------------------------------------------------------------------

// Lit tile nodes go to these draw-list layers: kind 165 the first, 166 the
// second.
constexpr u8 kScene163TileLayers[2] = {6, 7};

// The grid the pass cuts the visible surface into.
struct TileGrid {
  i32 first_column, last_column;
  i32 first_row, last_row;
  f32 column_offset;  // the first column's angle from the top of the turning sphere
  f32 top;            // the longitude (sphere coordinates) under the top at the clock
};
// False (nothing drawn) when an angle is not above 2^-16 or not finite,
// when no group is usable, or when the grid has no column or no row.
// Rows lie in [-g, g - 1] for g usable groups.
bool scene163_tile_grid(const ElementSet& set, const TileGroups& tiles, f32 clock, TileGrid* out);
// The group a row draws: i for i >= 0, -1 - i below.
inline u32 scene163_tile_group_of_row(i32 row) { return static_cast<u32>(row >= 0 ? row : -1 - row); }
// The sphere frame turning with the clock: the set's frame (under the
// parent) turned about its axis by clock × angular speed, in the sphere's
// own coordinates (centre at the origin, the turning axis along Z).
Mat34 scene163_turning_frame(const ElementSet& set, const Mat34& parent, f32 clock);
// Tile (row, column)'s world matrix at the clock: at the centre of its
// patch of the surface, X along the column, Y the surface normal, Z across,
// scaled by the patch's extent.
Mat34 scene163_tile_matrix(const ElementSet& set, const TileGroups& tiles, const Mat34& parent, i32 row,
                           i32 column, f32 clock);
// The same tile in the turning frame (the clock does not move it there):
// the tile's matrix is the turning frame × this.
Mat34 scene163_tile_local(const ElementSet& set, const TileGroups& tiles, i32 row, i32 column);

struct TilePassCounts {
  u64 rows;      // rows submitted
  u64 tiles;     // tile instances submitted
  u64 facing_away;  // tiles beyond the camera's horizon (the sphere test)
  u64 refusals;  // passes refused for bad angles, rows without scratch room
};
extern TilePassCounts g_scene163_tile_totals;

// Queues the tiles of every row and column of the grid: one instance record
// per tile in scratch (given back before return), one submission per row
// with its group's first model's nodes (kind 166 at the second layer byte,
// 165 at the first, through the element pass's sinks; others as item
// runs). With the set's tile flag, a tile that lies beyond the camera's
// horizon by more than its height and half size is skipped (none from an
// eye on or inside the sphere). camera null: none skipped.
TilePassCounts scene163_tiles_pass(const ElementSet& set, const TileGroups& tiles, const TileNodes* nodes,
                                   const Mat34& parent, const ElementPassView& view, const u8 layers[2]);

// ---- The instance -------------------------------------------------------------------------------

struct Scene163 {
  ElementSet elements;
  TileGroups tiles;
  ProceduralMesh sky;
  PointShell shell;
  u8 entered;
  f32 remaining;  // T, the song time left at enter
  const ModelAsset** element_models;
  CameraTrackState track;
  ValueFollower dome_follower;
  f32 dome_start;
  ScenePropertyPair props;
  SceneFadeLatch latch;
  ItemHandle resource;
  // Ours: the groups' node records, what was set up at enter, the counts
  // already given to the type's line.
  TileNodes tile_nodes[kScene163TileGroups];
  u8 shell_ready;
  u8 sky_ready;
  u64 points_seen;
  u32 rebuilds_seen;
  u32 recuts_seen;
};

// ---- Static data --------------------------------------------------------------------------------

// The type's renderer block: shadows on (bit 0, by the game value), three
// splits, casters of layer 2 too, a 1024 map over 288 units.
extern const ShadowSettings kScene163Shadows;
// The game value below which the block keeps its shadows on.
constexpr f32 kScene163ShadowValueLimit = 6.0f;
// The game value: the global light gain G in tenths (a flash of the
// screen's light takes the shadows away while it lasts).
f32 scene163_shadow_value();
extern const FollowerDef kScene163DomeFollower;
// The dome effect record the renderer's frame points at while shown.
extern const f32 kScene163DomeEffect[5];
extern const ProcMeshParams kScene163SkyParams;
constexpr u32 kScene163SkyStyle = 0;
extern const Mat34 kScene163CameraMatrix;
extern const CameraTrackParams kScene163TrackParams;
constexpr u32 kScene163GradingEntry = 341;
constexpr u8 kScene163SkyOrder = 250;
constexpr u8 kScene163ShellOrder = 251;

// Day progress m = 1 - t / T for T > 0, else fract(t / 240).
f32 scene163_day_progress(f32 t, f32 remaining);
// The day angle 0.2617994 - 1.6580627 m, wrapped to [-π, π].
f32 scene163_day_angle(f32 m);
// The frame the lights turn with: the set's base orientation turned about
// its Z by 15°, times the sky frame, re-orthonormalised.
Mat34 scene163_light_frame(const ElementSet& set, const Mat34& sky_frame);
// The renderer's light direction: the fixed direction's frame turned by the
// light frame.
Mat34 scene163_light_matrix(const Mat34& light_frame);

// ---- Operations ----------------------------------------------------------------------------------

const LevelSceneTypeOps* scene163_ops();
void* scene163_create(u32 resource);
void scene163_mark_groups(void* instance, GroupLayoutMasks* masks, i32 level);
void scene163_enter(void* instance, f32 clock, f32 remaining);
void scene163_leave(void* instance);
void scene163_start(void* instance);
void scene163_update(void* instance);
void scene163_draw(void* instance);
u8 scene163_fade_state(void* instance);
void scene163_set_fade_mode(void* instance, u32 mode);

// What the type did over the run beyond the shared counts.
struct Scene163Counts {
  u32 camera_fixed;   // enters that placed the fixed camera
  u32 camera_tracks;  // enters that loaded the track
  u32 link_items;     // element link items listed at marking
  u32 marked;         // type-18 items marked
  u32 gradings;       // grading entries given to the asset-id marking
  u64 blocks;         // draws that set the renderer block
};
extern Scene163Counts g_scene163_counts;

// Appends ", tile rows R, tiles T, tile refusals X".
void scene163_line_append(char* out, u32 size);
