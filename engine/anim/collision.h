#pragma once
// Collision queries: rays against the level's shape lists, read in place
// from loaded data (type 23 the shape list, type 22 the mesh).
//
// A ray is an origin whose fourth component is the maximum distance and a
// unit direction. Shape lists and meshes are checked once, when their level
// is instantiated (coll_shapes_check, coll_mesh_check); only a list and a
// mesh that passed are ever cast against, so no walk leaves its data.
//
// Layouts (byte-exact; fields marked "ours" are this engine's own and the
// database writer documents them):
//   shape list (type 23): +0 ArenaRef first shape, +4 u16 shape count,
//     +6 u8 check state (ours), +8 ArenaRef names, +12 the checked
//     shapes' end (ours).
//   shapes, back to back, each starting with its u8 kind, a byte and a u16
//     slot mask: kind 0 sphere (32 bytes, {x, y, z, r} at +16); kinds 1 and
//     3 (48) and 2 (80) are stepped over; kind 4 mesh instance (64: +4
//     ArenaRef mesh, +16 the 3x4 world matrix of uniform scale); any other
//     kind is stepped over as 48 bytes.
//   mesh (type 22, CollMesh below): bounding sphere, kind (0 polygon list,
//     1 grid) and the fields of its kind.
//   polygon: u16 words {u8 layer, u8 vertex count n} then n u16 vertex
//     indices (convex, consistent winding); vertices are 12-byte {x, y, z}.
//   grid cluster: u16 lower and upper height (quantised), u16 polygon words
//     that follow the 8-byte header, u16 further words (nested clusters)
//     skipped when its box is missed.
//
// Layer query: u32 {u16 wanted value (low half), u16 mask (high half)}; a
// polygon of layer L takes part when (1 << (L mod 32)) AND mask equals the
// wanted value. Layers that the slot relocation turned into slot numbers
// (62 up) land on bits above 15 and so pass only queries wanting 0.
//
// Main thread and workers alike: queries only read.
#include <cstddef>

#include "engine/anim/collision_grid.h"
#include "engine/core/arena_ref.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"

enum : u8 {
  kCollSphere = 0,
  kCollMeshInstance = 4,
};
enum : u8 {
  kCollMeshPolygons = 0,
  kCollMeshGrid = 1,
};
// The check state of a list or mesh.
enum : u8 {
  kCollUnchecked = 0,
  kCollPassed = 1,
  kCollRefused = 2,
};

struct CollShapeList {
  ArenaRef<u8> shapes;  // +0
  u16 count;            // +4
  u8 check;             // +6 ours
  u8 zero;              // +7
  ArenaRef<u32> names;  // +8
  u32 checked_end;      // +12 ours: where the checked shapes end (the cast reads no further)
};
static_assert(sizeof(CollShapeList) == 16);

struct CollSphereShape {
  u8 kind;
  u8 zero;
  u16 mask;
  u32 unused[3];
  Vec4 sphere;  // +16 {x, y, z, r}
};
static_assert(sizeof(CollSphereShape) == 32 && offsetof(CollSphereShape, sphere) == 16);

struct CollMesh;
struct CollMeshShape {
  u8 kind;
  u8 zero;
  u16 mask;
  ArenaRef<CollMesh> mesh;  // +4
  u32 unused[2];
  Mat34 world;  // +16: rotation times a uniform scale, translation in w
};
static_assert(sizeof(CollMeshShape) == 64 && offsetof(CollMeshShape, world) == 16);

struct CollMesh {
  Vec4 sphere;                   // +0 bounding sphere {centre, radius}
  u8 kind;                       // +16 kCollMeshPolygons, kCollMeshGrid
  u8 check;                      // +17 ours
  u16 unused18;                  // +18
  u16 mask_any;                  // +20 OR of the names' slot masks
  u16 mask_all;                  // +22 AND of them
  ArenaRef<u32> names;           // +24
  u32 name_count;                // +28
  ArenaRef<u16> first_polygon;   // +32 polygon list
  ArenaRef<u16> end_polygons;    // +36
  ArenaRef<f32> vertices;        // +40
  u16 polygon_count;             // +44
  u16 unused46;                  // +46
  Vec4 grid_origin;              // +48 grid: the lower corner
  f32 cells_per_unit;            // +64
  f32 height_scale;              // +68 box quantisation: height = value x scale above the origin
  u8 tile_shift;                 // +72 s
  u8 tile_mask;                  // +73 w (tile size w + 1, a power of two)
  u16 unused74;                  // +74
  f32 box_bottom;                // +76 ours: the grid box's height range above the origin
  f32 box_top;                   // +80 ours
  u32 unused84;                  // +84
  ArenaRef<u32> cells;           // +88 r x c + 1 cluster addresses, by slot
  u16 cells_x;                   // +92 c
  u16 cells_z;                   // +94 r
  u32 unused96[2];               // +96
  ArenaRef<f32> grid_vertices;   // +104
  u32 unused108;                 // +108
};
static_assert(sizeof(CollMesh) == 112);
static_assert(offsetof(CollMesh, kind) == 16 && offsetof(CollMesh, names) == 24 && offsetof(CollMesh, first_polygon) == 32);
static_assert(offsetof(CollMesh, polygon_count) == 44 && offsetof(CollMesh, grid_origin) == 48);
static_assert(offsetof(CollMesh, cells) == 88 && offsetof(CollMesh, cells_x) == 92 && offsetof(CollMesh, cells_z) == 94);
static_assert(offsetof(CollMesh, grid_vertices) == 104);

constexpr u32 kCollClusterHeader = 8;
// Bytes of a shape of a kind; unknown kinds are 48.
inline u32 coll_shape_bytes(u8 kind) { return kind == 0 ? 32 : kind == 2 ? 80 : kind == 4 ? 64 : 48; }


// ---- Queries -------------------------------------------------------------------------------------

// Work of the last queries, for tests and the bench: cells walked,
// clusters whose box was met or skipped, polygons tested.
struct CollWalkCounts {
  u64 cells;
  u64 clusters;
  u64 clusters_skipped;
  u64 polygons;
};
extern thread_local CollWalkCounts g_coll_walk;

// The nearest shape of a checked list that the ray meets within origin.w
// (spheres and mesh instances; other kinds are stepped over), or null; the
// distance splatted over out_distance's four lanes and the unit normal.
const u8* coll_ray_cast_shapes(const CollShapeList* list, Vec4 origin, Vec4 direction, Vec4* out_distance,
                               Vec4* out_normal, u32 layer_query = 0);
// Ray against a checked mesh in its own frame: true with *t lowered to the
// hit's distance and its normal, when a hit lies within [0, *t].
bool coll_ray_mesh(const CollMesh* mesh, Vec4 origin, Vec4 direction, f32* t, Vec4* normal, u32 layer_query = 0);
// Slab test against the box (centre, half extents): entry = max over the
// axes and entry_limit, exit = min over them and exit_limit; a hit when the
// entry is not beyond the exit. Axes with |d| <= 1/1024 are parallel.
bool coll_ray_box_slab(Vec4 centre, Vec4 half, Vec4 origin, Vec4 direction, f32 entry_limit, f32* out_entry,
                       f32* out_exit, f32 exit_limit);
// The point in the matrix's frame: translation removed, projected on the
// three axes (an orthonormal matrix's inverse).
Vec4 coll_point_to_local(const Mat34& m, Vec4 point);
// Unit normal (P1 - P0) x (P2 - P1) of a polygon's first three vertices;
// zero when they are degenerate.
Vec4 coll_triangle_normal(const u16* polygon, const f32* vertices);

// ---- Checks --------------------------------------------------------------------------------------

enum CollRefusal : u32 {
  kCollRefuseReference,   // a reference leaves the import
  kCollRefuseKind,        // a mesh of no known kind
  kCollRefusePolygon,     // fewer than three vertices, or past the range's end
  kCollRefuseVertex,      // a vertex index outside the data
  kCollRefuseGrid,        // cell counts, tile shift or mask
  kCollRefuseSlot,        // a slot outside the cell table, or offsets descending
  kCollRefuseCluster,     // a cluster runs outside its slot
  kCollRefuseNumber,      // a sphere, box or matrix not finite, or a scale at or below 2^-20
  kCollRefusalCount
};
extern const char* const kCollRefusalNames[kCollRefusalCount];

struct CollCheckCounts {
  u32 lists;   // shape lists checked
  u32 meshes;  // meshes checked
  u32 refused[kCollRefusalCount];
};
extern CollCheckCounts g_coll_checks;
u32 coll_checks_refused();

// Checks a mesh inside the import span once and marks it passed or refused
// (counted by reason); a mesh already checked keeps its state.
bool coll_mesh_check(CollMesh* mesh, const ArenaSpan& span);
// Checks a shape list: its shapes inside the span, spheres and matrices
// finite, scales above 2^-20, each instance's mesh checked (a mesh that
// fails is never hit; its list stays). Marks the list passed or refused.
bool coll_shapes_check(CollShapeList* list, const ArenaSpan& span);
// Chains the checks behind the loaded data's type-22 acquire and type-23
// instantiate callbacks (the animation install step calls it).
void coll_dtype_install();
