#pragma once
// The procedural sky's geometry: a seed, a style and the decal element
// table turned into a unit sphere of flat triangles with up to 128 decals
// projected on it, the sphere cut along every decal's four side planes so
// that each triangle lies wholly inside one decal (which owns it) or
// outside all of them, without cracks or T-junctions.
//
// Everything here works on a build record of scratch memory the caller
// takes (env_procmesh_build_take) and gives back; the same seed and style
// give the same vertices, triangles and decals, byte for byte.
//
// Points a plane cuts from an edge are shared through the edge's record:
// every triangle side lies on one edge record and both its corners are
// split points of that record, so two triangles that share a side share
// every point later cuts put on it.
#include <cstddef>

#include "engine/core/math/vec.h"
#include "engine/core/types.h"

// ---- Program data -------------------------------------------------------------------------------

// Six minimum values, then six maximum values.
struct ProcMeshUvAnimValues {
  f32 u_scale, v_scale;
  f32 u_speed, v_speed;
  f32 weight;
  u32 texture;  // the second texture's id
};
struct ProcMeshUvAnim {
  ProcMeshUvAnimValues min, max;
};
static_assert(sizeof(ProcMeshUvAnim) == 48);

struct ProcMeshElement {
  u16 texture;
  u8 group;  // 1: placed in pairs of opposite octants; 0: placed by count per octant
  u8 mode;   // draw mode 0-2
  u32 weight;
  f32 aspect_centre, aspect_spread;
  f32 size_min, size_max;  // times the style's angular scale: the sine of the half angle
  f32 hue_min, hue_max;    // radians
  f32 saturation_centre, saturation_spread;
  f32 brightness_min, brightness_max;
  f32 scroll_chance;
  const ProcMeshUvAnim* anim;
};

// An element's ranges, prepared once: each a base and a step per word
// (c ± s: c - s and s × 2^-31; a-b: a and (b - a) × 2^-32).
struct ProcMeshElementRange {
  f32 aspect_base, aspect_step;
  f32 size_base, size_step;
  f32 hue_base, hue_step;
  f32 saturation_base, saturation_step;
  f32 brightness_base, brightness_step;
};
static_assert(sizeof(ProcMeshElementRange) == 40);

struct ProcMeshStyle {
  u8 rings;
  u8 segments;
  u8 element_count;
  const u8* elements;  // indices into the element table; top bit set: skipped
  u8 count_centre, count_spread;
  f32 angular_scale;
  u32 sphere_word;    // the sphere's state word; bits 21-31 its texture
  u32 sphere_second;  // the sphere's second word
  Vec4 tint;
  Vec4 shade;
  f32 luminance[3];
  f32 low, high;
};

constexpr u32 kProcMeshElements = 26;
constexpr u32 kProcMeshStyles = 3;
extern const ProcMeshElement kProcMeshElementTable[kProcMeshElements];
extern const ProcMeshStyle kProcMeshStyleTable[kProcMeshStyles];
extern const ProcMeshUvAnim kProcMeshUvAnimA;
extern const ProcMeshUvAnim kProcMeshUvAnimB;

// The 26 ranges of the element table (or any table of n elements).
void env_procmesh_fill_ranges(const ProcMeshElement* elements, u32 n, ProcMeshElementRange* out);

// ---- Limits -------------------------------------------------------------------------------------------

constexpr u32 kProcMeshMaxDecals = 128;
constexpr u32 kProcMeshMaxVertices = 2400;
constexpr u32 kProcMeshEdgeSplits = 32;
// Edge and triangle records: a closed mesh of 2,400 vertices has at most
// 7,194 edges and 4,796 triangles, and every record stays a side or a
// triangle of the result, so these never bind below the vertex limit.
constexpr u32 kProcMeshMaxEdges = 8192;
constexpr u32 kProcMeshMaxTriangles = 8192;
constexpr u16 kProcMeshNoOwner = 0xFFFF;
constexpr u32 kProcMeshPlaceTries = 50;
constexpr u32 kProcMeshOctantList = 32;

// The tolerances of the cut.
constexpr f32 kProcMeshPlaneTolerance = 9.5e-6f;  // on a side's parameter: the plane passes through the corner
constexpr f32 kProcMeshReuseTolerance = 1.5e-4f;  // an edge's split point this near is used again

// ---- Records -----------------------------------------------------------------------------------------

struct alignas(16) ProcMeshDecal {
  Mat44 projector;      // sphere point to clip space (texture coordinates)
  Vec4 planes[4];       // side planes through the centre, normals inward
  f32 corners[4][3];    // corner directions at unit distance, in order round the quad
  Vec4 box_centre;
  Vec4 box_half;
  const ProcMeshElement* element;
  const ProcMeshElementRange* range;
};
static_assert(sizeof(ProcMeshDecal) == 224);

struct ProcMeshSplit {
  f32 t;  // along the edge from its first to its last point
  u16 vertex;
  u8 flag;
  u8 unused;
};
static_assert(sizeof(ProcMeshSplit) == 8);

struct ProcMeshEdge {
  ProcMeshSplit splits[kProcMeshEdgeSplits];  // in t order; the ends first and last
  u32 count;
  u32 link;
};
static_assert(sizeof(ProcMeshEdge) == 264);

// A triangle: its box, corners, the edge record each side (corner i to
// corner i + 1) lies on, and the decal that owns it.
struct alignas(16) ProcMeshTriangle {
  Vec4 box_centre;
  Vec4 box_half;
  u16 v[3];
  u16 e[3];
  u16 owner;  // decal index, or kProcMeshNoOwner
  u16 unused;
};
static_assert(sizeof(ProcMeshTriangle) == 48);

// Why a build stopped short of its decals.
enum ProcMeshFailure : u8 {
  kProcMeshFailNone = 0,
  kProcMeshFailVertices = 1,
  kProcMeshFailSplits = 2,
  kProcMeshFailEdges = 3,
  kProcMeshFailTriangles = 4,
  kProcMeshFailRecord = 5,  // a corner missing from its side's record (never expected)
};

// The build record (scratch).
struct ProcMeshBuild {
  f32 (*vertices)[3];
  u32 vertex_count;
  ProcMeshTriangle* triangles;
  u32 triangle_count;
  ProcMeshEdge* edges;
  u32 edge_count;
  ProcMeshDecal* decals;
  u32 decal_count;
  u32 placed;  // decals placing gave before any re-cut
  u32 recuts;  // cuts given up at a limit: the sphere cut again with fewer decals
  u32 welded;  // triangles of no area dropped where cuts met at one point
  u8 failure;
  // The limits (the constants above; tests lower them).
  u32 max_vertices;
  u32 max_edges;
  u32 max_triangles;
  u32 max_splits;
};

// The build record and its arrays from the arena's upward cursor (null when
// it does not fit); the caller gives the memory back.
ProcMeshBuild* env_procmesh_build_take();

// ---- Random draws -------------------------------------------------------------------------------

// Octant o's signs: x negative with bit 2, y with bit 1, z with bit 0.
Vec4 env_octant_signs(u32 octant);
// (|cos a|, |sin a|, 0, 0) for a = word × π/2 × 2^-32.
Vec4 env_rand_quarter_dir(u32 word);
// A direction spread uniformly over the octant: z = w0 × 2^-32, (x, y) the
// quarter direction of w1 × sqrt(1 - z²), times the signs.
Vec4 env_rand_octant_dir(u32 w0, u32 w1, Vec4 signs);
// The frame along the octant direction of w0, w1, turned about its own z
// axis by the random angle of w2.
Mat34 env_rand_decal_frame(u32 w0, u32 w1, u32 w2, Vec4 signs);

// ---- Decals -------------------------------------------------------------------------------------

// The projector, side planes, corner directions and box of a decal along
// the frame's z axis, ±aspect × tan θ across and ±tan θ up.
void env_decal_volume(ProcMeshDecal* decal, const Mat34& frame, f32 aspect, f32 tan_theta);
// Boxes overlapping on every axis and the candidate's corner quad, clipped
// by the placed decal's side planes, leaving an area.
bool env_decal_overlap(const ProcMeshDecal& candidate, const ProcMeshDecal& placed);

struct ProcMeshPlaceCounts {
  u32 group1_assigned;      // group-1 list entries dealt
  u32 group0_assigned;      // group-0 list entries dealt
  u32 tries;                // candidates drawn
  u32 abandoned;            // octant lists given up after 50 tries
  u32 octant_counts[8];     // group-0 counts drawn per octant
  u8 lists[2][8][kProcMeshOctantList];  // [group 1, group 0][octant]: element indices dealt
  u8 list_lengths[2][8];
  u32 list_refused;         // entries past an octant list's room
};

// Places the decals of the style into build->decals (count in
// build->decal_count) from the stream seeded with the seed. counts: null
// or a record of what placing did.
u32 env_procmesh_place_decals(ProcMeshBuild* build, const ProcMeshElement* elements,
                              const ProcMeshElementRange* ranges, const ProcMeshStyle& style, u32 seed,
                              ProcMeshPlaceCounts* counts);

// ---- The sphere and its cuts ---------------------------------------------------------------------

// The unit sphere of R rings (the poles among them) and S segments: false
// when it passes a limit (or R < 3, S < 3).
bool env_procmesh_build_sphere(ProcMeshBuild* build, u32 rings, u32 segments);
// Cuts every unowned triangle whose box meets the decal's along its side
// planes; pieces inside all four get the decal as owner. False (the
// failure set) when a limit would be passed; the mesh is then unusable.
bool env_procmesh_cut_by_decal(ProcMeshBuild* build, u32 decal);
// Splits every triangle whose side skips a split point of its record, until
// every record, the added ones too, was visited. False at a limit.
bool env_procmesh_fix_tjunctions(ProcMeshBuild* build);

// Cuts of nearly parallel sides can put two vertices at one position: the
// later ones become the first, and the triangles that collapse (no area)
// are dropped, their neighbours meeting across them. Returns the dropped.
u32 env_procmesh_weld(ProcMeshBuild* build);

// The whole build: decals placed, then the sphere built and cut by each in
// placement order and freed of T-junctions. When a cut would pass a limit,
// the plain sphere is cut again with the decals before it and the build
// stops there (counted in recuts), so the result stays a function of the
// seed. Vertices at one position are welded last. Returns the decal count.
u32 env_procmesh_build(ProcMeshBuild* build, const ProcMeshElementRange* ranges, const ProcMeshElement* elements,
                       const ProcMeshStyle& style, u32 seed);
