#pragma once
// The environment cell grid: a field of star-like points between a near
// and a far depth in front of the scene camera that streams along the
// world x axis at a fixed speed while the scene time runs, either way.
//
// Nothing is kept between levels: the travel axis is cut into slices, and
// every slice is generated from its own random stream, seeded with its
// 16-bit slice coordinate XOR the grid's seed, so a slice that leaves the
// window and comes back is the same slice. Points are pulled towards
// cluster points, coloured from the 360-entry palette and filed into cells:
// rows by depth (from the far plane towards the camera), lanes across the
// view and a ring of columns along the travel axis. Slice and column
// coordinates are 16-bit and wrap; they are compared as the shorter signed
// distance modulo 65536 (a tie counts forward).
//
// Positions are relative to the scene camera, and x relative to the start
// of its column, so floats stay small however far the field has gone; only
// a slice's travel coordinate is a double.
//
// Each cell keeps five item lists (four texture lists, and the flares'
// copies), each one block of a power-of-two buddy pool that doubles when
// full (in place when the buddy is free) and shrinks in place as items
// leave; a point whose block cannot be had is dropped from every list.
//
// Every byte comes from the arena's upward cursor: the grid's storage at
// env_grid_alloc (the owner gets it back by resetting the cursor after its
// leave), and the scratch of each build, update and draw, given back before
// the call returns. Main thread only.
#include <cstddef>

#include "engine/core/bitpool.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/gfx/draw_lists.h"
#include "game/environments/cell_grid_counts.h"
#include "game/environments/dyngeo.h"

struct DrawListLayer;
struct RandState;
struct RenderCamera;
struct FlareVertex;

// Static definition of a grid (program data).
struct EnvCellGridDef {
  u32 point_a;             // state word of the point-sprite draws
  u32 point_b;             // second word; a list's texture id is ORed into its low 16 bits
  u32 flare_a;
  u32 flare_b;
  u16 textures[4];         // texture ids of point lists 0-3
  f32 size_min;
  f32 size_max;            // also the margin around the window and on every cell radius
  f32 brightness_min;
  f32 brightness_max;
  u8 alpha[2];             // either order
  f32 hue_split;           // size-shape value above which the hue is uniform
  f32 flare_threshold;     // size from which a point also gets a flare
  u8 hue_spread;           // l, degrees
  u32 cluster_kinds;       // 0: every cluster is kind 5
  f32 kind_gain;
  f32 kind_threshold;      // points smaller than this keep kind 5
  u32 window_slices;       // n
  u32 points_per_window;
  u32 clusters_per_window;
  f32 cluster_radius;      // R
  f32 cluster_falloff;     // k
  f32 pull_min, pull_max;
  u32 column_ring;         // m
  u32 lanes;
  u32 rows;
  f32 storage_widening;
  f32 speed;               // travel per second of scene time
  f32 near_depth;
  f32 far_depth;
  f32 size_depth_gain;
  f32 generation_widening;
  f32 overlap;
};

// The four definitions, in this order: types 131, 120, 115, 132.
constexpr u32 kEnvGridDefs = 4;
extern const EnvCellGridDef kEnvCellGridDefs[kEnvGridDefs];
// The definition of a scene type; null for a type without a grid.
const EnvCellGridDef* env_grid_def_of(u32 type);

constexpr u32 kGridLists = 5;  // four point lists, then the flares
constexpr u32 kGridKinds = 6;
constexpr u32 kGridBlockShift = 8;     // the smallest block: 256 bytes
constexpr u32 kGridMaxBlockShift = 15;  // the largest: 32 KiB
// Items of a list of the largest block.
constexpr u32 kGridMaxListItems = (1u << kGridMaxBlockShift) / 24u;

struct EnvCellItem {
  f32 x;  // relative to its column's start
  f32 y;
  f32 z;
  f32 size;
  u32 colour;  // ARGB
  u16 slice;   // slice coordinate
  u8 kind;     // 0-5
  u8 unused;
};
static_assert(sizeof(EnvCellItem) == 24);

struct EnvCluster {
  f32 x, y, z, w;
  u8 kind;
  u8 unused[15];
};
static_assert(sizeof(EnvCluster) == 32);

// A cell's lists are pool blocks named by (byte offset / 256) + 1; 0 is a
// list never used or emptied.
struct EnvCell {
  u16 column;
  u16 counts[kGridLists];
  u32 lists[kGridLists];
  f32 centre[3];  // x relative to the column's start
  f32 radius;     // bounding radius + size maximum; 0 empty; -1 touched by the build in progress
};
static_assert(sizeof(EnvCell) == 48);

struct EnvCellRow {
  EnvCell** slots;  // m slot pointers, each to (end - first) cells
  i32 first_lane;
  i32 end_lane;
};

// A trapezoid's edges over depth z: upper = upper_slope z + upper_icpt.
struct EnvEdges {
  f32 upper_slope, upper_icpt, lower_slope, lower_icpt;
};
inline f32 env_edge_upper(const EnvEdges& e, f32 z) { return e.upper_slope * z + e.upper_icpt; }
inline f32 env_edge_lower(const EnvEdges& e, f32 z) { return e.lower_slope * z + e.lower_icpt; }

struct EnvCellGridView {
  f32 visible_width;
  EnvEdges wide;           // the generation trapezoid
  f32 a, b, c;             // its area function
  f32 slice_length;        // Q
  f32 window_start;
  f32 window_length;       // L
  u32 points_per_slice;
  u32 clusters_per_slice;
  f32 half_window;         // floor(W / 2)
  f32 half_ring;           // floor(m / 2)
  f32 inverse_slice_length;
  f32 slice_to_column;     // Q / U
  f32 column_centring;     // (W / 2) Q / U
  f32 area_scale;
  f32 pull_base, pull_step;
  f32 travel_step;         // Q 2^-32
  f32 column_length;       // U
  f32 lane_width;
  f32 row_depth;
  f32 lattice_floor;
  f32 far_plane;           // zf = -far
  EnvEdges narrow;         // the storage trapezoid
};

struct EnvCellGrid {
  DynGeomOwner owner;  // definition, seed, draw selector 0
  f32 brightness_base, brightness_step;
  u16 alpha_min, alpha_count;
  f32 kind_scales[kGridKinds];
  BitPool pool;
  u8* pool_base;
  u32 pool_bytes;
  f64 time;
  u16 window_slices;  // W = n + 2
  u16 row_count;
  EnvCellRow* rows;
  EnvCell* cells;
  u32 cell_count;
  EnvCellGridView view;
  u16 first_column;
  u16 first_slice;
  f64 first_slice_index;
  // Ours: the view fitted to usable values and the storage had.
  u8 fitted;
  u8 allocated;
  EnvGridCounts own;
  EnvGridCounts* counts;  // &own, or the owner's
};

inline const EnvCellGridDef* env_grid_def(const EnvCellGrid& g) {
  return static_cast<const EnvCellGridDef*>(g.owner.definition);
}

// ---- Set-up ---------------------------------------------------------------------------------------

// The camera the view is fitted to: a matrix (only its rotation is read),
// the screen's width / height and the tangent of half the vertical field
// of view.
struct EnvGridCamera {
  Mat34 matrix;
  f32 aspect;
  f32 tan_half_fov;
};

// Seed stored, selector 0, scales 1, set up, W = n + 2, allocated, time
// stored, and rebuilt when the seed is not 0. False when the view cannot be
// fitted or the arena has no room (nothing is ever built or drawn then).
bool env_grid_init(EnvCellGrid* grid, const EnvCellGridDef* def, const EnvGridCamera& camera, f64 time, u32 seed);
// Definition, brightness and alpha ranges, and the view fitted.
void env_grid_setup(EnvCellGrid* grid, const EnvCellGridDef* def, const EnvGridCamera& camera);
// The view from the camera; false when the camera gives no usable view (a
// corner ray parallel to the far plane, edges that cross, an empty lattice).
bool env_grid_fit_view(EnvCellGridView* view, const EnvCellGridDef& def, const EnvGridCamera& camera);
// The two lines through (zn, centre_n ± (1+g) half_n) and (zf, centre_f ±
// (1+g) half_f).
EnvEdges env_edge_lines(f32 centre_n, f32 half_n, f32 zn, f32 centre_f, f32 half_f, f32 zf, f32 g);
// The real roots of a z^2 + b z + c, smaller first; a = 0 takes the linear
// root. Their number (0, 1 or 2; a double root counts two).
u32 env_quadratic_roots(f32 a, f32 b, f32 c, f32 roots[2]);
// Next power of two of ceil(1.25 x 256 x ((W x points per slice) / 10 + 5 x
// cells)).
u32 env_grid_pool_bytes(const EnvCellGrid& grid);
// Rows, slots, cells and the pool from the arena's upward cursor; false
// (nothing kept) when the arena has no room or the view was not fitted.
bool env_grid_alloc(EnvCellGrid* grid);

// ---- The window ---------------------------------------------------------------------------------

struct EnvGridCoords {
  f64 first_slice_index;  // unwrapped
  f64 first_column_index;
  u16 first_slice;
  u16 first_column;
};
EnvGridCoords env_grid_coords_at(const EnvCellGrid& grid, f64 time);
// The first column (unwrapped) of the ring of the window that starts at
// slice index f.
f64 env_grid_column_at(const EnvCellGridView& view, f64 first_slice);
// The shorter signed distance from a to b modulo 65536 (32768 counts forward).
i32 env_grid_wrap_delta(u16 from, u16 to);
// Keeps the window at the grid's time: rebuilt whole, or scrolled.
void env_grid_rebuild(EnvCellGrid* grid);
void env_grid_update(EnvCellGrid* grid);
// Builds the slices [first, end) (coordinates modulo 65536) from index
// `first_index` on, then gives each touched cell its sphere.
void env_grid_build_slices(u16 first, EnvCellGrid* grid, u32 end, f64 first_index);
// The point of words (travel, depth, lateral) in the wide trapezoid.
Vec4 env_grid_sample_point(const EnvCellGridView& view, u32 r_travel, u32 r_depth, u32 r_lateral);
// `count` clusters from the stream at travel offset `offset`.
void env_grid_make_clusters(RandState* rs, const EnvCellGrid& grid, u32 count, f32 offset, EnvCluster* out);
// The integer hue rule.
i32 env_grid_hue(u32 r4, u32 r5, u32 r6, u32 r7, f32 u, f32 split, u32 spread);
// The items of list k of a cell (null when empty).
EnvCellItem* env_grid_list(const EnvCellGrid& grid, const EnvCell& cell, u32 k);
// Ring slot j of row r.
inline EnvCell* env_grid_slot(const EnvCellGrid& grid, u32 row, u32 j) { return grid.rows[row].slots[j]; }
inline u32 env_grid_row_cells(const EnvCellGrid& grid, u32 row) {
  return static_cast<u32>(grid.rows[row].end_lane - grid.rows[row].first_lane);
}
// Points stored now in lists 0-3 over every cell.
u64 env_grid_stored(const EnvCellGrid& grid);

// ---- The lists' blocks (exposed for tests) ------------------------------------------------------------

// The block shift that holds n items (at least 8).
u32 env_grid_block_shift(u32 n);
// Room for one more item in list k of the cell: a first block, or the block
// doubled (in place when the buddy is free, else moved). False when no block
// can be had or the list would pass the largest block.
bool env_grid_list_reserve(EnvCellGrid* grid, EnvCell* cell, u32 k);
// Back to the block its count needs (the list grew for an item that was
// then dropped); freed when empty.
void env_grid_list_settle(EnvCellGrid* grid, EnvCell* cell, u32 k);
// Removes from every list of the cell the items whose slice lies in [first,
// first + n) (modulo 65536), keeping the order; emptied lists are freed and
// others shrink in place to the block their count needs. True when the cell
// is empty afterwards.
bool env_grid_cell_remove_slices(EnvCellGrid* grid, EnvCell* cell, u16 first, u32 n);

// ---- Drawing ------------------------------------------------------------------------------------

// The six scales of the kinds from the song's levels and the first tint.
void env_grid_kind_scales(EnvCellGrid* grid);
// A 192-byte dynamic-geometry record at the tail of the layer's bin: order
// 127, depth byte 16, the camera position with the visible width as the
// sphere, the unbounded box, the grid and the size scale. Null when refused.
DynGeomItem* env_grid_queue_draw(DrawListLayer* layer, EnvCellGrid* grid, Vec4 camera_position, f32 size_scale);
// The scene bursts at scene time + 100 s, then env_grid_queue_draw.
DynGeomItem* env_grid_queue_with_bursts(DrawListLayer* layer, EnvCellGrid* grid, Vec4 camera_position, f32 scale,
                                        f64 scene_time);
// Draw callback 0 of the dynamic-geometry item type: env_grid_draw over
// the run.
void env_grid_draw_callback(DrawItem* first, u32 count);
void env_grid_draw(DrawItem* first, u32 count);

// The cull of one record: visible cells into `out` (room for the cell
// count), their column offsets (j U + X0) into `offsets`, the summed counts
// of the five lists. The number visible.
u32 env_grid_cull(const EnvCellGrid& grid, const RenderCamera& camera, Vec4 camera_position, EnvCell** out,
                  f32* offsets, u32 sums[kGridLists]);
// X0: ring slot 0's x relative to the camera at the grid's time.
f64 env_grid_slot0_x(const EnvCellGrid& grid);

// The flare frame: the camera's first two axes turned 20 degrees about its z.
struct EnvGridFlareAxes {
  Vec4 x, y;
};
EnvGridFlareAxes env_grid_flare_axes(const RenderCamera& camera);
// The twelve vertices of the flare of item position p (camera-relative) of
// size s; 0 when skipped (at or behind the camera plane, or too small).
u32 env_grid_flare(const Mat44& view_projection, Vec4 camera_position, Vec4 p, f32 s, u32 colour,
                   const EnvGridFlareAxes& axes, FlareVertex* out);

// ---- The grid of a scene type (types 131 and 120) ----------------------------------------------------

struct SceneTypeCounts;
struct SceneGrid {
  EnvCellGrid grid;
  u8 ready;  // entered with its storage
};
constexpr bool scene_type_has_grid(u32 type) { return type == 131 || type == 120; }
// Type 131's first camera pose, the one its grid is fitted to.
extern const Mat34 kScene131FirstPose;
// create: the record in the arena (null for a type without a grid or a
// full arena).
SceneGrid* scene_grid_create(u32 type);
// enter: set up without building (seed 0, selector 0, scales 1), fitted to
// the type's camera, W = n + 2, allocated, time = the clock; counted in the
// type's run counts.
void scene_grid_enter(SceneGrid* grid, u32 type, f32 clock);
// The same, fitted to the camera matrix given.
void scene_grid_enter_at(SceneGrid* grid, u32 type, const Mat34& camera, f32 clock);
// start: the seed the sky kept, and rebuilt.
void scene_grid_start(SceneGrid* grid, u32 seed);
// update: the kind scales from the song, the time, the window kept.
void scene_grid_update(SceneGrid* grid, f32 scene_time);
// draw: at a brightness of at least 2^-16, the bursts and the grid queued
// around the scene camera with the brightness as size scale.
void scene_grid_draw(SceneGrid* grid, DrawListLayer* layer, f32 brightness, f32 scene_time);
void scene_grid_leave(SceneGrid* grid);
// ", grid points P, grid draws D, grid flares F, grid rebuilds R, points
// dropped X" for a type that owns a grid.
void scene_grid_line_append(const SceneTypeCounts& counts, char* out, u32 size);
