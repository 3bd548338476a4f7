#pragma once
// Type 91's scene graph from the level database: the scene's items in the
// key space of its resource (the resource key's high word), read into a
// SceneGraphSource and built at enter, updated at the scene clock, drawn
// at the latch's brightness and released at leave. A resource whose key
// space holds no node table has no scene: type 91 then keeps its other
// bodies without a graph.
//
// The scene's items (all little-endian, read within each item's bytes):
//   node table   the named hierarchy table of the key space (the engine's
//                hierarchy layout: g, skeleton ranges, 1-based parents,
//                node words, names, 16-aligned rest matrices)
//   clip (48)    low word 0xa3d4a76b: u64 0; u32 records, u32 record bytes,
//                u32 curve bytes, f32 length, u32 paths, u32 path bytes;
//                the channel records, the curve clip, then per path u32
//                curve, u32 track bytes and the stored B-spline track
//   camera (39)  u64 0; i32 node, i32 target
//   links (86)   u64 the model link's key (type 44); i8 variant, u8
//                element type, u16 n; n u16 nodes
//   lights (31)  SceneLightSource (48 bytes)
//   beams (67, 69) SceneBeamSource (32 bytes; 69 blended)
//   quads (65)   SceneQuadSource (8 bytes)
//   elements (53-168) u16 node, u16 0, then the handler's parameters
#include "engine/assets/adb.h"
#include "engine/assets/dtype_records.h"
#include "engine/assets/handles.h"
#include "engine/assets/level.h"
#include "engine/core/types.h"
#include "game/environments/scene_graph.h"

constexpr u32 kSceneClipKeyLow = 0xa3d4a76bu;
constexpr u32 kSceneCameraType = 39;
constexpr u32 kSceneClipType = 48;
constexpr u32 kSceneLinkType = 86;
constexpr u32 kSceneLightType = 31;
constexpr u32 kSceneQuadType = 65;
constexpr u32 kSceneBeamType = 67;
constexpr u32 kSceneBeamBlendType = 69;
constexpr u32 kSceneElementFirstType = 53;
constexpr u32 kSceneElementLastType = 168;
// Capacities of what one scene may hold; more is refused and counted.
constexpr u32 kSceneMaxNodes = 4096;
constexpr u32 kSceneMaxLinks = 64;
constexpr u32 kSceneMaxLights = 64;
constexpr u32 kSceneMaxBeams = 32;
constexpr u32 kSceneMaxQuads = 32;
constexpr u32 kSceneMaxElements = 128;
constexpr u32 kSceneMaxPaths = 16;

struct Scene91Graph {
  SceneGraph graph;
  SceneDescription description;
  SceneGraphSource source;
  SceneClipSource clip;
};

// True when the resource's key space holds a node table.
bool scene91_has_graph(ItemHandle resource);
// Reads the scene and builds the graph in the arena's upward cursor with
// the description (null: no light list, track or mask) and the camera-cut
// bit count; null when there is no scene (or no room, counted).
Scene91Graph* scene91_graph_enter(ItemHandle resource, const char* name, const SceneDescription* description = nullptr,
                                  u32 cut_count = 1);
void scene91_graph_start(Scene91Graph* g, f32 clock);
void scene91_graph_update(Scene91Graph* g, f32 clock);
void scene91_graph_draw(Scene91Graph* g, f32 brightness);
void scene91_graph_leave(Scene91Graph* g);

// Calls f(record, key low) for every item of the linked level database's
// tables of the type in the key space (the key's high word).
template <class F>
void level_each_item(u32 type, u32 space, F f) {
  const AdbHeader* db = g_level_database;
  const TypeTable* tables = db != nullptr ? db->tables.get(db->table_count) : nullptr;
  if (tables == nullptr) return;
  for (u32 t = 0; t < db->table_count; ++t) {
    const TypeTable& table = tables[t];
    if (table.type_id != type) continue;
    const u32* keys = table.keys.get(2 * u64{table.item_count});
    for (u32 k = 0; keys != nullptr && k < table.item_count; ++k) {
      if (keys[2 * k + 1] != space) continue;
      RecordRef r;
      if (dtype_record(&table, 0, k, &r)) f(r, keys[2 * k]);
    }
  }
}

// Reads a scene's items of the key space into a source (the arrays in the
// arena's upward cursor). False when the space has no node table.
bool scene_graph_read_level(u32 space, Scene91Graph* out);
