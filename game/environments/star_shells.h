#pragma once
// Point shells: a few thousand stars scattered over a latitude band of a
// sphere around the camera's world, generated once from a seed and kept
// sorted by bucket and cell. Each frame the cells the camera can see are
// picked, their points written to the dynamic vertex ring as point sprites
// with a per-frame size jitter (the twinkle), and the largest points also
// get a flare of two crossed camera-facing quads.
//
// The shell's frame: the band axis is the local y axis (the orientation
// comes from the axis as a forward direction); a direction with axial
// component z and azimuth a is (sqrt(1 - z^2) cos a, -z, sqrt(1 - z^2) sin a).
// Latitude is atan2(y, the horizontal length), longitude atan2(z, x). The
// frustum's four side planes are the current camera's world planes moved
// into the shell's frame through the item's world matrix and normalised; a
// cell's centre lies on the minimum radius at its ring's centre latitude
// and its cell's longitude (2 pi k / cells).
//
// Main thread only.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/rings.h"
#include "game/environments/dyngeo.h"

struct DrawListLayer;

// The definition (144 bytes, little-endian; program data of the planet
// scenes, a level-data item of the background scene).
struct PointShellDef {
  u32 point_a;            // 0x00 state word A of the point sprites
  u32 point_b;            // 0x04 word B: permutation in bits 18-25, ORed with the bucket's texture slot
  u32 flare_a;            // 0x08
  u32 flare_b;            // 0x0c permutation 6, texture slot in bits 0-10
  u16 bucket_slots[4];    // 0x10 texture slots of point buckets 0-3
  f32 size_min;           // 0x18 fraction of the first radius value
  f32 size_max;           // 0x1c
  f32 saturation[2];      // 0x20 lower, upper
  u8 alpha[2];            // 0x28 either order
  u8 pad_2a[2];
  f32 hue_threshold;      // 0x2c
  f32 flare_size;         // 0x30 size from which a point also gets a flare
  u32 hue_half_window;    // 0x34 degrees
  u16 cluster_kinds;      // 0x38 0: every cluster has kind 5
  u8 pad_3a[2];
  f32 gain;               // 0x3c read by the scene types' multipliers
  f32 multiplier_size;    // 0x40 below it a point uses multiplier 5
  f32 unused_44;          // 0x44
  f32 radius[2];          // 0x48 either order
  f32 latitude[2];        // 0x50 either order: the axial component's range
  f32 cut_height;         // 0x58 above minus the largest radius: the world path
  f32 axis[3];            // 0x5c
  f32 axis_w;             // 0x68 not read
  f32 unused_6c;          // 0x6c
  f32 density;            // 0x70 points per unit of band area
  f32 jitter[2];          // 0x74 per-frame size jitter, fractions of the first radius value
  u32 points_per_cell;    // 0x7c
  u8 clusters;            // 0x80
  u8 pad_81[3];
  f32 falloff;            // 0x84 cluster attraction falloff
  f32 attraction[2];      // 0x88 lower, upper strength
};
static_assert(sizeof(PointShellDef) == 144);
static_assert(offsetof(PointShellDef, hue_threshold) == 0x2c && offsetof(PointShellDef, cluster_kinds) == 0x38 &&
              offsetof(PointShellDef, radius) == 0x48 && offsetof(PointShellDef, cut_height) == 0x58 &&
              offsetof(PointShellDef, density) == 0x70 && offsetof(PointShellDef, points_per_cell) == 0x7c &&
              offsetof(PointShellDef, clusters) == 0x80 && offsetof(PointShellDef, attraction) == 0x88);

// The built-in definitions: the planet city's (cut 34, the world path) and
// the small planet's (cut -1e30, the local path).
extern const PointShellDef kShellDefCity;
extern const PointShellDef kShellDefSmallPlanet;

constexpr u32 kShellRingsMax = 32;
constexpr u32 kShellBuckets = 5;  // four point buckets, then the flares
constexpr u32 kShellMultipliers = 6;
constexpr u32 kShellMaxPoints = 65535;
constexpr u32 kShellMaxCells = 65535;

struct ShellBand {
  Mat34 orientation;
  f32 min_radius;
  f32 max_radius;
  f32 area;
  f32 low;   // sin of the smaller latitude value
  f32 high;  // sin of the larger
  f32 radius_base;
  f32 radius_scale;
  f32 latitude_base;
  f32 latitude_scale;
  f32 azimuth_base;
  f32 azimuth_scale;
  f32 bound_radius;
  u16 point_count;
  f32 jitter_base;
  f32 jitter_scale;
  f32 attraction_base;
  f32 attraction_scale;
  u16 cell_count;
  u8 ring_count;
  f32 first_ring_centre;
  f32 ring_height;
  u8 cells_per_ring[kShellRingsMax];
};

struct ShellPoint {
  f32 x, y, z;  // in the shell's frame, radius included
  f32 size;
  u32 colour;  // ARGB
  u8 multiplier;
};
static_assert(sizeof(ShellPoint) == 24);

struct PointVertex {
  f32 x, y, z;
  f32 size;
  u32 colour;
};
struct FlareVertex {
  f32 x, y, z;
  u32 texture;  // two 16-bit values, low half first
  u32 colour;
};
static_assert(sizeof(PointVertex) == 20 && sizeof(FlareVertex) == 20);

// The runtime record a scene instance embeds. The cell table has
// cell_count + 1 rows of five u16, the first index of buckets 0-4 of the
// cell in the point array; the last row closes the ranges.
struct PointShell {
  DynGeomOwner owner;  // definition, seed, selector 1
  f32 multipliers[kShellMultipliers];
  f32 saturation_base;
  f32 saturation_scale;
  u16 alpha_first;
  u16 alpha_count;
  u16 cell_count;
  u16* cells;
  u32 generated;  // points stored (0: not generated yet)
  u32 capacity;   // room of the point array
  ShellPoint* points;
  ShellBand band;
  // Ours: what the shell drew.
  u32 draws;
  u32 points_drawn;
  u32 flares_drawn;
};

inline const PointShellDef* env_shell_def(const PointShell& s) {
  return static_cast<const PointShellDef*>(s.owner.definition);
}

// The checks a definition from level data passes before env_shell_init;
// the first that fails, or kShellCheckPassed.
enum ShellCheck : u32 {
  kShellCheckPassed = 0,
  kShellCheckHueWindow,     // 0 (an integer division by zero) or above 360
  kShellCheckClusterKinds,  // above the six multipliers
  kShellCheckPointsPerCell, // 0
  kShellCheckRadii,         // not finite, or not above 0
  kShellCheckLatitudes,     // not finite
  kShellCheckDensity,       // not finite, or not above 0
  kShellCheckCells,         // more than 65535 cells
  kShellCheckAxis,          // not finite, or of no length (the band's frame is no number)
  kShellCheckFloats,        // a size, saturation, hue threshold, flare or multiplier size, jitter, falloff or
                            // attraction value not finite or past +-1e6: the points' directions and cells
                            // made from them would be no numbers
};
ShellCheck env_shell_check(const PointShellDef& def);

struct ShellCounts {
  u32 shells;              // shells set up
  u32 refused;             // definitions refused by the checks, or shells without arena room
  u64 points_generated;
  u64 draws;               // shell entries drawn
  u64 points_drawn;        // point-sprite vertices written
  u64 flares;              // flares written
  u64 local_passes;        // entries drawn by the local path
  u64 world_passes;        // by the world path
  u64 short_grants;        // buckets cut short by the vertex ring's grant
};
extern ShellCounts g_shell_counts;

// Sets the shell up: the band, the layout, the cell table and the point
// array from the arena's upward cursor (refusing: false, no shell, counted).
// A non-zero seed generates now and gives back the unused rest; a zero seed
// leaves generation to the first draw.
bool env_shell_init(PointShell* shell, u32 seed, const PointShellDef* def);
// Generates the points into the shell's array; the number stored.
u32 env_shell_generate(PointShell* shell);

// Queues the shell's item at the tail of the layer's dynamic-geometry bin:
// world matrix = the caller's turned by the band, the bounding sphere from
// its translation. Null when refused (no room, no type, no layer).
DynGeomItem* env_shell_queue(const Mat34& world, Vec4 cut_plane, Vec4 fade, PointShell* shell, DrawListLayer* layer,
                             u8 parameter, f32 twinkle, f32 size_scale);
// The renderer's call for a run of shell entries.
void env_shell_draw(DrawItem* first, u32 count);
void env_shell_pass(DrawItem* first, u32 count);

// The frame's limit of dynamic vertex bytes a shell bucket may ask for.
constexpr u32 kShellFrameVertexLimit = 20u << 20;
// The limit in force (tests lower it to see a short grant).
extern u32 g_shell_vertex_limit;

// ---- What the point streams share with the shells ----

// The band's geometry from a definition's radius and latitude ranges and
// axis: orientation, radii, area, limits, the random bases and scales.
void env_band_setup(const f32 radius[2], const f32 latitude[2], const f32 axis[3], ShellBand* b);
// The direction of axial value z and azimuth a in the band's frame.
Vec4 env_shell_direction(f32 z, f32 a);
// The band and its cells from the ranges, the axis, the density (the
// count = round(density x area), held to 1..65535) and the points per cell
// (0 counts as 1): rings held to 1..32, each ring's cells to 1..255. The
// cell count, or more than 65535 when a ring or the table would hold more
// than it can (for the checks). Leaves the bound radius, jitter and
// attraction to the caller.
u32 env_shell_layout(const f32 radius[2], const f32 latitude[2], const f32 axis[3], f32 density, u32 points_per_cell,
                     ShellBand* b);
// The first cell index of each ring, and the total after the last.
void env_shell_ring_starts(const ShellBand& b, u32 starts[kShellRingsMax + 1]);
// The cells whose centre (on the minimum radius) lies within the cell
// radius (ring height x minimum radius x 0.70710677) of the inside of the
// four planes (in the band's frame), in cell order into `list`; their
// number.
u32 env_shell_visible_cells(const ShellBand& b, const Vec4 planes[4], u16* list);
// Cluster centres: `count` draws of three words (axial value, azimuth,
// kind), at most ceil(count / 8) kept per octant; kind = word % kinds, 5
// when kinds is 0. The number kept.
struct ShellCluster {
  Vec4 direction;
  u32 kind;
};
struct RandState;
u32 env_shell_clusters(RandState* rs, u32 count, u32 kinds, ShellCluster* out);
// A direction pulled towards the clusters (weight 1 / (1 + distance x
// falloff) x (1 - sqrt(distance) / 4), times the strength), normalised;
// *kind = the nearest cluster's kind.
Vec4 env_shell_attract(Vec4 dir, const ShellCluster* clusters, u32 kept, f32 falloff, f32 strength, u32* kind);
// The ring and cell of a unit direction in the band's frame; false when
// its latitude lies outside the band.
bool env_shell_cell_of(const ShellBand& b, Vec4 dir, u32* ring, u32* cell);
// The hue rule: above the threshold on t^6 a plain window, otherwise the
// mean of four draws bent towards the window's centre.
u32 env_shell_hue(u32 w7, u32 w8, u32 w9, u32 w10, f32 t6, f32 threshold, u32 half_window);

struct RenderCamera;
// The camera's axes and eye the flares face.
struct FlareFrame {
  const RenderCamera* camera;
  Vec4 right, up, eye, forward;
};
FlareFrame env_flare_frame(const RenderCamera* camera);
// Each colour channel halved plus 0x41, alpha 0xff.
u32 env_flare_colour(u32 argb);
// The two crossed quads of a flare of world position q and size (12
// vertices), or 0 when the point is too small or behind the eye.
u32 env_flare_write(Vec4 q, f32 size, u32 argb, const FlareFrame& f, FlareVertex* out);
// Copies staged bytes into the dynamic vertex ring at `offset` (NOOVERWRITE).
void env_dyngeo_upload(u32 offset, const void* bytes, u32 size);
// One pass over a run of dynamic-geometry items of one owner kind: the
// point state words (the run's first item's) applied, each item's owner
// drawn by `entry` under the current camera's flare frame, the pass state
// restored.
using DynGeomPassEntry = void (*)(const DynGeomItem& item, void* owner, const FlareFrame& f, DynGeomDrawState* ds);
void env_dyngeo_pass(DrawItem* first, u32 count, u32 point_a, u32 point_b, DynGeomPassEntry entry);
// A grant of the dynamic vertex ring (at most the shells' vertex limit) for
// n records of `per` bytes: the records it holds, fewer when the grant is
// short (counted in *short_grants).
u32 env_dyngeo_reserve(u32 n, u32 per, RingRange* grant, u64* short_grants);
// The flare vertices written into the ring at `offset` (staged), then drawn
// as triangles with state words a and b; nothing is drawn for none.
void env_dyngeo_flare_tris(u32 offset, const void* staged, u32 written, DynGeomDrawState* ds, u32 a, u32 b,
                           const Mat34& world);

// "zorvane: environments: shells S (P points generated), D draws, V points
// drawn, F flares, atmosphere users U, tables T, streams ..." (the point
// streams' part: env_streams_line).
void env_shells_line(char* out, u32 size);
