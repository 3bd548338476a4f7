#pragma once
// The procedural sky as an object: a sphere of fixed radius centred on the
// camera, turning slowly about the world y axis, with up to 128 decals
// projected on it (game/environments/procmesh.h builds the geometry). The
// seed decides everything, so the same seed gives the same sky; the
// geometry lives only in its vertex and index buffers, one pair per decal
// (a part) and one for the sphere no decal covers.
//
// A shown sky keeps a device hook: a lost device releases its buffers and
// the device's return builds them again from the seed. Its owner adds the
// hook at enter (env_procmesh_init) and removes it at leave
// (env_procmesh_leave).
//
// Main thread only; the draw callbacks run in the renderer's frame.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/render/items.h"
#include "game/environments/procmesh.h"

struct GpuBuffer;
struct GroupLayoutMasks;

struct ProcMeshParams {
  f32 radius;
  f32 spin;  // radians per second about world y
  f32 yaw_min, yaw_max;
  u32 animated_layers;  // 0: decal modes 3-5 draw as 0-2
};
// Types 131 and 120.
extern const ProcMeshParams kProcMeshParamsSpace;

// One decal's buffers and draw values (native pointers; not a file record).
struct ProcMeshPart {
  GpuBuffer* vertices;  // 20-byte vertices: position, u, v
  GpuBuffer* indices;
  u32 index_count;
  u32 vertex_count;
  f32 colour[3][3];  // the colour matrix
  u16 texture;
  u8 mode;  // 0-5: the element's mode, plus 3 with a second layer
  Vec4 sphere;      // centre, radius (sphere units)
  Vec4 box_centre;  // sphere units
  Vec4 box_half;
  f32 scroll[8];  // u scale, v scale, u offset, v offset, weight, -weight, 0, 1
  u16 second_texture;
  f32 u_speed, v_speed;
};

struct ProceduralMesh {
  f32 yaw;
  f32 time;
  const ProcMeshParams* params;
  const ProcMeshStyle* style;
  u8 element_count;
  const ProcMeshElement* elements;
  ProcMeshElementRange* ranges;  // 26 records in the arena
  u32 seed;
  GpuBuffer* sphere_vertices;  // 12-byte positions of the triangles no decal covers
  GpuBuffer* sphere_indices;
  u32 sphere_index_count;
  u32 sphere_vertex_count;
  ProcMeshPart parts[kProcMeshMaxDecals];
  u32 part_count;
  // Bookkeeping: the hook is in the device's table; the seed was given.
  u8 hooked;
  u8 seeded;
  u32 rebuilds;
  u32 recuts;
  // Null or the owner's count of draws the renderer made of this sky (its
  // decals and its sphere), and of its decals alone.
  u64* draw_counter;
  u64* decal_counter;
};

// ---- The sky of a scene type ------------------------------------------------------------------

// What the sky rows of a scene type keep beside the sky: the grid's seed
// (kept for the star grid) and the counts already given to the type.
struct SceneSky {
  ProceduralMesh mesh;
  u32 grid_seed;
  u32 rebuilds_seen;
  u32 recuts_seen;
};
struct SceneTypeCounts;
// Types 131 and 120 show a sky.
constexpr bool scene_type_has_sky(u32 type) { return type == 131 || type == 120; }
// create: the sky in the arena (part count 0, buffers null); null when the
// type shows none or the arena is full.
SceneSky* scene_sky_create(u32 type);
// enter: the sky set up with the space parameters and style 1.
void scene_sky_enter(SceneSky* sky, SceneTypeCounts* counts);
// leave: released and the hook removed.
void scene_sky_leave(SceneSky* sky, SceneTypeCounts* counts);
// start: the grid's word and the sky's seed from the global generator.
void scene_sky_start(SceneSky* sky, SceneTypeCounts* counts);
// update: the sky's time.
void scene_sky_update(SceneSky* sky, f32 time, SceneTypeCounts* counts);
// draw: queued at order 255 on the layer, around the scene camera.
void scene_sky_draw(SceneSky* sky, DrawListLayer* layer, f32 brightness);

// What every sky did over the run.
struct ProcMeshCounts {
  u32 inits;
  u32 hooks_refused;   // the device's hook table was full: the sky is not shown
  u32 rebuilds;
  u32 recuts;
  u32 build_refused;   // no room for the build's scratch
  u32 parts_built;
  u32 null_buffers;    // buffers the device refused (the part or sphere stays undrawn)
  u32 undrawn;         // queued parts or spheres skipped for a missing buffer
  u64 draws;           // part and sphere draws the renderer made
  u64 decals_drawn;    // of those, the parts (the decals)
  u32 largest_vertices;  // over the builds: sphere vertices after the cut
  u32 largest_decals;
};
extern ProcMeshCounts g_procmesh_counts;

// The "ProShade" permutations the sky draws with: 14 (the sphere, vertex
// format 8) and 15-20 (the parts' modes 0-5, vertex format 14).
constexpr u32 kProcMeshSpherePermutation = 14;
constexpr u32 kProcMeshPartPermutation = 15;
constexpr u32 kProcMeshSphereFormat = 8;
constexpr u32 kProcMeshPartFormat = 14;
constexpr u32 kProcMeshPartStride = 20;
// The order the star fields' and corridors' skies are queued at in their
// scene layer: first, drawn at the far plane writing no depth, so the
// layer's additive star points and particle bursts (which write no depth
// either) and its models come after and show over it. Queued last, the
// opaque sky covered them.
constexpr u8 kSkyFirstOrder = 0;
constexpr u32 kProcMeshParamSeedMix = 0x41fb4d7au;

// Makes sure the permutations' declaration slots exist.
void env_procmesh_register();
// Stores the records, fills the ranges (1,040 bytes of the arena's upward
// cursor) and adds the device hook. Builds nothing. False (nothing kept)
// when the arena or the hook table is full.
bool env_procmesh_init(ProceduralMesh* mesh, const ProcMeshParams* params, const ProcMeshStyle* style);
// The device hook: lost → release, back → rebuild.
void env_procmesh_device_event(u32 event, void* mesh);
// The sphere's pair, then every part's, last first; part count 0.
void env_procmesh_release(ProceduralMesh* mesh);
// Releases and removes the hook (nothing when init never added it).
void env_procmesh_leave(ProceduralMesh* mesh);
// The seed stored, the yaw drawn from it, the time stored, then rebuilt.
void env_procmesh_reseed(ProceduralMesh* mesh, f32 time, u32 seed);
// Builds the geometry from the seed and fills the buffers.
void env_procmesh_rebuild(ProceduralMesh* mesh);
// The time; every scrolling part's offsets follow it.
void env_procmesh_set_time(ProceduralMesh* mesh, f32 t);
// Queues this frame's draws: a command per part, then the sphere's packet.
void env_procmesh_draw(DrawListLayer* list, ProceduralMesh* mesh, DrawListLayer* packet_list, u8 layer,
                       const Mat34& camera_translation, f32 brightness);
// The world matrix of the frame: the turn about y by yaw + spin × time,
// scaled by the radius, then the camera translation.
Mat34 env_procmesh_world(const ProceduralMesh& mesh, const Mat34& camera_translation);
// A part's colour matrix, texture, scroll block and mode from its nine
// words (hue, saturation, brightness, scroll chance, layer weight, u and v
// speed, u and v scale) at the time given.
void env_procmesh_part_parameters(ProcMeshPart* part, const ProcMeshDecal& decal, const u32 words[9], f32 time);
// The draw mode a part is drawn with.
u32 env_procmesh_draw_mode(const ProceduralMesh& mesh, const ProcMeshPart& part);
// The two draw words of a part.
u32 env_procmesh_part_word_a(const ProcMeshStyle& style);
u32 env_procmesh_part_word_b(u32 mode, u16 texture);

// The callbacks (the renderer's).
void env_procmesh_draw_part(const ShaderPermutation* permutation, IDirect3DVertexDeclaration9** declaration, u32 a,
                            u32 b, void* user);
void env_procmesh_draw_sphere(const ShaderPermutation* permutation, const Mat34* transform, u32 a, u32 b,
                              void* user);

// Marks the style's sphere texture and its elements' textures for the level
// (-1: the main environment); returns the mask used.
u32 env_procmesh_mark_groups(u32 style, GroupLayoutMasks* masks, i32 level);
// Binds the index buffer and draws over the current vertex count.
void env_draw_indexed(GpuBuffer* indices, u32 primitive_type, u32 primitive_count);

// The mesh packet: a full render item in bin 2 of the list (node flags =
// kind, order byte = layer, depth byte 16, item flags 7: indexed from its
// own buffers), the user block its item callbacks. Null when refused.
RenderItem* scene_queue_mesh_packet(Vec4 position, DrawListLayer* list, u8 layer, u16 kind, const Mat34& matrix,
                                    const Mat34& second, u32 a, u32 b, GpuBuffer* vertices, GpuBuffer* indices,
                                    u16 index_count, Vec4 colour, const ItemCallbacks& user);
