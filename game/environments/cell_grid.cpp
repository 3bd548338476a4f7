/*
 * Keeps a moving window of pseudo-random points filed in a lattice of cells, changing just the
 * part that enters or leaves as time passes. Fitting turns a camera and a definition into slice,
 * column, lane and row sizes; allocation then takes the cells and a pool of power-of-two blocks
 * from the arena. Points are made slice by slice from a seed and the slice number, pulled towards
 * clusters and filed in a ring of columns. An update scrolls the ring, removes departed slices and
 * builds new ones, or rebuilds everything after a large jump. Fitting, allocation and a first
 * rebuild must precede updates.
 */
#include "game/environments/cell_grid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/bits.h"
#include "engine/core/math/bounds.h"
#include "engine/core/math/random.h"
#include "engine/render/blocks.h"
#include "game/common/colours.h"
#include "game/environments/atmosphere.h"

namespace {

constexpr f32 kGridWordScale = 2.3283064e-10f;  // 2^-32
constexpr f64 kGridWordScaleD = 1.0 / 4294967296.0;

// Holds what the four definitions share; the parameters are the values in which they may differ.
constexpr EnvCellGridDef grid_def(f32 size_max, u32 kinds, f32 kind_threshold, u32 n, u32 points, u32 clusters,
                                  f32 radius, u32 rows, f32 storage, f32 speed, f32 near_depth, f32 far_depth,
                                  f32 generation, f32 overlap) {
  EnvCellGridDef d{};
  d.point_a = 0x00024111u;
  d.point_b = 0x04d4b000u;
  d.flare_a = 0x00020184u;
  d.flare_b = 0x041880d5u;
  d.textures[0] = 286;
  d.textures[1] = 287;
  d.textures[2] = 288;
  d.textures[3] = 289;
  d.size_min = 0.7f;
  d.size_max = size_max;
  d.brightness_min = 0.6f;
  d.brightness_max = 1.0f;
  d.alpha[0] = 100;
  d.alpha[1] = 255;
  d.hue_split = 0.75f;
  d.flare_threshold = 1.3f;
  d.hue_spread = 180;
  d.cluster_kinds = kinds;
  d.kind_gain = 1.3f;
  d.kind_threshold = kind_threshold;
  d.window_slices = n;
  d.points_per_window = points;
  d.clusters_per_window = clusters;
  d.cluster_radius = radius;
  d.cluster_falloff = 6e-05f;
  d.pull_min = 0.75f;
  d.pull_max = 1.0f;
  d.column_ring = 14;
  d.lanes = 8;
  d.rows = rows;
  d.storage_widening = storage;
  d.speed = speed;
  d.near_depth = near_depth;
  d.far_depth = far_depth;
  d.size_depth_gain = 0.15f;
  d.generation_widening = generation;
  d.overlap = overlap;
  return d;
}

// ---- The pool's blocks ----

u32 grid_block_offset(u32 ref) { return (ref - 1u) << kGridBlockShift; }
// Counting from 1 leaves 0 free to mean that a list has no block, which is what zeroed cells rely
// on.
u32 grid_block_ref(u32 offset) { return (offset >> kGridBlockShift) + 1u; }
u32 grid_capacity(u32 shift) { return (1u << shift) / static_cast<u32>(sizeof(EnvCellItem)); }
// Each level up the pool doubles the block: the smallest blocks sit at level pool.n and blocks
// twice as large at pool.n - 1.
u32 grid_level(const BitPool& pool, u32 shift) { return pool.n - (shift - kGridBlockShift); }

// The caller must name the block's real size, since the reference holds the start alone. Cells
// store no sizes either: they are worked out from the item count by env_grid_block_shift, so count
// and block must agree whenever a list is freed.
void grid_block_free(EnvCellGrid* g, u32 ref, u32 shift) {
  const u32 offset = grid_block_offset(ref);
  rend_block_bits_clear(&g->pool, grid_level(g->pool, shift), offset >> shift);
}

// The block keeps its start and its first half's items.
void grid_block_shrink(EnvCellGrid* g, u32 ref, u32 from, u32 to) {
  const u32 offset = grid_block_offset(ref);
  const u32 level = grid_level(g->pool, from);
  const u32 node = offset >> from;
  // The whole block is cleared first, then its first part is set again at the level of the smaller
  // size, which frees the rest.
  rend_block_bits_clear(&g->pool, level, node);
  rend_block_bits_set(&g->pool, level, node, grid_level(g->pool, to));
}

void grid_cell_reset(EnvCellGrid* g, EnvCell* cell, u16 column, bool free_blocks) {
  // The blocks are freed from the counts, so this has to come before the memset. A rebuild passes
  // false because it has already cleared the whole pool.
  if (free_blocks) {
    for (u32 k = 0; k < kGridLists; ++k) {
      if (cell->lists[k] != 0) grid_block_free(g, cell->lists[k], env_grid_block_shift(cell->counts[k]));
    }
  }
  std::memset(static_cast<void*>(cell), 0, sizeof(*cell));
  cell->column = column;
}

u16 grid_wrap(f64 v) {
  // Beyond this bound the cast to i64 could overflow, so such values give 0. Callers pass whole
  // numbers, and negative ones wrap: -1 becomes 65535.
  if (!std::isfinite(v) || std::fabs(v) > 9.0e15) return 0;
  return static_cast<u16>(static_cast<i64>(v) & 0xFFFF);
}

f32 grid_floor_index(f32 v) { return std::floor(v); }

}  // namespace

// The order matters, as env_grid_def_of picks by index. The first two differ in their near depth
// alone, 100 against 300.
const EnvCellGridDef kEnvCellGridDefs[kEnvGridDefs] = {
    grid_def(4.4f, 0, 100.0f, 9, 23000, 15, 600.0f, 7, 0.0f, 2.0f, 100.0f, 700.0f, 0.4f, 0.0f),
    grid_def(4.4f, 0, 100.0f, 9, 23000, 15, 600.0f, 7, 0.0f, 2.0f, 300.0f, 700.0f, 0.4f, 0.0f),
    grid_def(3.4f, 5, 1.0f, 7, 14300, 60, 500.0f, 5, 0.6f, 3.0f, 103.0f, 463.0f, 0.9f, 0.4f),
    grid_def(3.4f, 5, 1.0f, 7, 10000, 37, 500.0f, 5, 0.5f, 3.0f, 103.0f, 463.0f, 0.7f, 0.0f),
};

const EnvCellGridDef* env_grid_def_of(u32 type) {
  switch (type) {
    case 131: return &kEnvCellGridDefs[0];
    case 120: return &kEnvCellGridDefs[1];
    case 115: return &kEnvCellGridDefs[2];
    case 132: return &kEnvCellGridDefs[3];
    default: return nullptr;
  }
}

// ---- Set-up ---------------------------------------------------------------------------------------

EnvEdges env_edge_lines(f32 centre_n, f32 half_n, f32 zn, f32 centre_f, f32 half_f, f32 zf, f32 g) {
  // Each edge becomes a line y = slope * z + intercept. Half-widths 50 at z = -100 and 350 at z =
  // -700, centred on 0 with g = 0.4, widen to 70 and 490, so the upper slope is 420 / -600 = -0.7
  // and its intercept 0.
  const f32 un = centre_n + (1.0f + g) * half_n, uf = centre_f + (1.0f + g) * half_f;
  const f32 ln = centre_n - (1.0f + g) * half_n, lf = centre_f - (1.0f + g) * half_f;
  const f32 dz = zf - zn;
  EnvEdges e{};
  e.upper_slope = (uf - un) / dz;
  e.upper_icpt = un - e.upper_slope * zn;
  e.lower_slope = (lf - ln) / dz;
  e.lower_icpt = ln - e.lower_slope * zn;
  return e;
}

u32 env_quadratic_roots(f32 a, f32 b, f32 c, f32 roots[2]) {
  if (a == 0.0f) {
    // Parallel edges: the area grows linearly with depth.
    if (b == 0.0f) return 0;
    // Both entries are filled although one root is reported, so a reader of either gets the same
    // value.
    roots[0] = roots[1] = -c / b;
    return 1;
  }
  // Roots come out in rising order, which env_grid_sample_point relies on when it takes the first.
  // For 1, -3, 2 the discriminant is 1 and q is 2, giving 2 / 1 = 2 and 2 / 2 = 1, which are then
  // swapped.
  const f64 ad = a, bd = b, cd = c;
  const f64 disc = bd * bd - 4.0 * ad * cd;
  if (disc < 0.0) return 0;
  // The form that keeps its precision when b^2 dwarfs 4ac.
  const f64 q = -0.5 * (bd + std::copysign(std::sqrt(disc), bd));
  f64 r0 = q / ad;
  f64 r1 = q != 0.0 ? cd / q : r0;
  if (r1 < r0) std::swap(r0, r1);
  roots[0] = static_cast<f32>(r0);
  roots[1] = static_cast<f32>(r1);
  return 2;
}

bool env_grid_fit_view(EnvCellGridView* v, const EnvCellGridDef& d, const EnvGridCamera& cam) {
  *v = EnvCellGridView{};
  // Four corner rays of the camera are cut with the far plane to find how wide the window must be
  // along x, and their slopes in y over z give the lateral edges.
  const f32 at = cam.aspect * cam.tan_half_fov, t = cam.tan_half_fov;
  // Corners in the order (+AT, +T), (+AT, -T), (-AT, +T), (-AT, -T).
  const f32 sx[4] = {at, at, -at, -at}, sy[4] = {t, -t, t, -t};
  Vec4 dir[4];
  const f32 zf = -d.far_depth, zn = -d.near_depth;
  f32 x[4];
  for (u32 i = 0; i < 4; ++i) {
    const f32 inv = 1.0f / std::sqrt(sx[i] * sx[i] + sy[i] * sy[i] + 1.0f);
    const f32 lx = sx[i] * inv, ly = sy[i] * inv, lz = inv;
    const Mat34& m = cam.matrix;
    dir[i] = Vec4{m.r[0].x * lx + m.r[0].y * ly + m.r[0].z * lz, m.r[1].x * lx + m.r[1].y * ly + m.r[1].z * lz,
                  m.r[2].x * lx + m.r[2].y * ly + m.r[2].z * lz, 0.0f};
    // A ray that runs along the planes of constant z does not meet the far plane, so the fit is
    // given up before the division.
    if (!(std::fabs(dir[i].z) > 1e-6f)) return false;
    x[i] = (zf / dir[i].z) * dir[i].x;
  }
  const f32 raw_lo = std::min(x[0], x[1]), raw_hi = std::max(x[2], x[3]);
  // The margin of the largest base size keeps a point in the window while its centre is just
  // outside the view.
  const f32 x_lo = raw_lo - d.size_max, x_hi = raw_hi + d.size_max;
  v->visible_width = x_hi - x_lo;
  // The lateral edges come from the side whose corners reach further.
  const bool minus_side = -raw_lo < raw_hi;
  const Vec4 up = dir[minus_side ? 2 : 0], down = dir[minus_side ? 3 : 1];
  const f32 su = up.y / up.z, sl = down.y / down.z;
  const f32 n = static_cast<f32>(d.window_slices);
  v->window_length = (1.0f + d.overlap) * v->visible_width;
  v->slice_length = v->window_length / n;
  // The overlap is split evenly, half of it before the visible range and half after.
  v->window_start = x_lo - d.overlap * v->visible_width * 0.5f;
  const f32 cn = (su + sl) * 0.5f * zn, hn = (su - sl) * 0.5f * zn;
  const f32 cf = (su + sl) * 0.5f * zf, hf = (su - sl) * 0.5f * zf;
  v->narrow = env_edge_lines(cn, hn, zn, cf, hf, zf, d.storage_widening);
  v->wide = env_edge_lines(cn, hn, zn, cf, hf, zf, d.generation_widening);
  // a, b and c make a z^2 + b z + c the area between the wide edges from the far plane to z. With
  // the edges -0.7 z and 0.7 z and planes at -100 and -700, a = -0.7, b = 0 and c = 343000, so the
  // area up to the near plane is 336000. The scale spreads that area over the 32-bit random range.
  v->a = (v->wide.upper_slope - v->wide.lower_slope) * 0.5f;
  v->b = v->wide.upper_icpt - v->wide.lower_icpt;
  v->c = -(v->a * zf * zf + v->b * zf);
  v->area_scale = (v->a * zn * zn + v->b * zn + v->c) * kGridWordScale;
  const u32 ns = d.window_slices;
  // Rounded to nearest: 23000 points over 9 slices give 23004 / 9 = 2556 a slice.
  v->points_per_slice = ns != 0 ? (d.points_per_window + ns / 2) / ns : 0;
  v->clusters_per_slice = ns != 0 ? (d.clusters_per_window + ns / 2) / ns : 0;
  // Two slices more than the definition's window are kept. They are spread over two columns fewer
  // than the ring has: with 9 slices and a ring of 14, 11 slices cover 12 columns.
  const u32 w = ns + 2;
  const f32 m = static_cast<f32>(d.column_ring);
  v->half_window = static_cast<f32>(w / 2);
  v->half_ring = static_cast<f32>(d.column_ring / 2);
  v->inverse_slice_length = 1.0f / v->slice_length;
  v->column_length = static_cast<f32>(w) * v->slice_length / (m - 2.0f);
  v->slice_to_column = v->slice_length / v->column_length;
  v->column_centring = (static_cast<f32>(w) * 0.5f) * v->slice_length / v->column_length;
  v->pull_base = d.pull_min;
  v->pull_step = (d.pull_max - d.pull_min) * kGridWordScale;
  v->travel_step = v->slice_length * kGridWordScale;
  // Lanes divide the narrow edges' span at the far plane, and rows are counted from the far plane
  // towards the camera. Points are generated between the wide edges, so some fall outside the
  // lattice and are not filed.
  v->lane_width = (env_edge_upper(v->narrow, zf) - env_edge_lower(v->narrow, zf)) / static_cast<f32>(d.lanes);
  v->row_depth = (d.far_depth - d.near_depth) / static_cast<f32>(d.rows);
  v->lattice_floor = env_edge_lower(v->narrow, zf);
  v->far_plane = zf;
  // What the lattice and the sampling need to be usable: a camera looking
  // across the far plane gives none of it.
  const bool usable = ns != 0 && d.column_ring > 2 && d.lanes != 0 && d.rows != 0 && d.hue_spread != 0 &&
                      std::isfinite(v->visible_width) && v->visible_width > 0.0f && std::isfinite(v->slice_length) &&
                      v->slice_length > 0.0f && std::isfinite(v->lane_width) && v->lane_width > 0.0f &&
                      v->row_depth > 0.0f && std::isfinite(v->area_scale) && v->area_scale > 0.0f &&
                      d.far_depth > d.near_depth && d.near_depth > 0.0f;
  return usable;
}

void env_grid_setup(EnvCellGrid* g, const EnvCellGridDef* d, const EnvGridCamera& camera) {
  g->owner.definition = d;
  g->brightness_base = d->brightness_min;
  g->brightness_step = (d->brightness_max - d->brightness_min) * kGridWordScale;
  const u32 a0 = d->alpha[0], a1 = d->alpha[1];
  g->alpha_min = static_cast<u16>(std::min(a0, a1));
  // Both ends are included: 100 and 255 give a count of 156, and 100 + 155 reaches 255.
  g->alpha_count = static_cast<u16>(std::max(a0, a1) - std::min(a0, a1) + 1);
  g->fitted = env_grid_fit_view(&g->view, *d, camera) ? 1 : 0;
}

u32 env_grid_pool_bytes(const EnvCellGrid& g) {
  // One unit for every ten points of the stored window and five for each cell. With 2556 points a
  // slice, 11 slices and 500 cells that is 2811 + 2500 = 5311 units, or 1699520 bytes, rounded up
  // to 2097152. A pool above 2^30 bytes gives 0, which the allocation refuses.
  const u64 units = (static_cast<u64>(g.window_slices) * g.view.points_per_slice) / 10u + 5u * u64{g.cell_count};
  const u64 bytes = 320u * units;  // ceil(1.25 x 256 x units), exactly
  u64 p = 1u << kGridBlockShift;
  while (p < bytes) p <<= 1;
  return p > (u64{1} << 30) ? 0u : static_cast<u32>(p);
}

bool env_grid_alloc(EnvCellGrid* g) {
  g->allocated = 0;
  const EnvCellGridDef* d = env_grid_def(*g);
  if (d == nullptr || g->fitted == 0) return false;
  const EnvCellGridView& v = g->view;
  const u32 rows = d->rows, m = d->column_ring;
  i32 first[64], end[64];
  if (rows > 64) return false;
  u32 cells = 0;
  for (u32 i = 0; i < rows; ++i) {
    // Each row gets the lanes its far edge crosses. With a far half-width of 350, 8 lanes of 87.5
    // and row 3 at z = -442.9, the half-width there is 221.4: floor(1.47) = 1 and ceil(6.53) = 7,
    // so lanes 1 to 6 exist. The clamps also catch a rounding step past the last lane.
    const f32 e = v.far_plane + static_cast<f32>(i) * v.row_depth;
    const f32 lo = std::floor((env_edge_lower(v.narrow, e) - v.lattice_floor) / v.lane_width);
    const f32 hi = std::ceil((env_edge_upper(v.narrow, e) - v.lattice_floor) / v.lane_width);
    first[i] = static_cast<i32>(std::clamp(lo, 0.0f, static_cast<f32>(d->lanes)));
    end[i] = static_cast<i32>(std::clamp(hi, static_cast<f32>(first[i]), static_cast<f32>(d->lanes)));
    cells += m * static_cast<u32>(end[i] - first[i]);
  }
  g->row_count = static_cast<u16>(rows);
  g->cell_count = cells;
  g->pool_bytes = env_grid_pool_bytes(*g);
  if (g->pool_bytes == 0) return false;
  // The five pieces are taken together or not at all: if one fails, the mark gives back the others
  // and the pointers are cleared.
  u8* mark = mem_up_mark(&g_arena);
  g->rows = static_cast<EnvCellRow*>(mem_up_try(&g_arena, sizeof(EnvCellRow) * rows, 8));
  auto* slots = static_cast<EnvCell**>(mem_up_try(&g_arena, sizeof(EnvCell*) * rows * m, 8));
  g->cells = static_cast<EnvCell*>(mem_up_try(&g_arena, sizeof(EnvCell) * (cells != 0 ? cells : 1u), 16));
  void* levels = mem_up_try(&g_arena, mem_bitpool_create(g->pool_bytes), 8);
  g->pool_base = static_cast<u8*>(mem_up_try(&g_arena, g->pool_bytes, 256));
  if (g->rows == nullptr || slots == nullptr || g->cells == nullptr || levels == nullptr || g->pool_base == nullptr) {
    mem_up_restore(&g_arena, mark);
    g->rows = nullptr;
    g->cells = nullptr;
    g->pool_base = nullptr;
    return false;
  }
  mem_bitpool_init(levels, g->pool_bytes, &g->pool, 0, 0);
  // Zeroed counts and block references mark each cell as empty, so a later reset has nothing to
  // free by mistake.
  std::memset(static_cast<void*>(g->cells), 0, sizeof(EnvCell) * cells);
  EnvCell* next = g->cells;
  for (u32 i = 0; i < rows; ++i) {
    g->rows[i] = EnvCellRow{slots + i * m, first[i], end[i]};
    for (u32 j = 0; j < m; ++j) {
      // Each slot points at a run of cells, one for each lane of its row. Scrolling turns these
      // pointers and leaves the cells where they are.
      slots[i * m + j] = next;
      next += end[i] - first[i];
    }
  }
  g->first_column = 0;
  g->first_slice = 0;
  g->first_slice_index = 0.0;
  g->allocated = 1;
  return true;
}

bool env_grid_init(EnvCellGrid* g, const EnvCellGridDef* d, const EnvGridCamera& camera, f64 time, u32 seed) {
  *g = EnvCellGrid{};
  // This points into the grid itself, so a copied or moved grid would still count into the old
  // one.
  g->counts = &g->own;
  g->owner.seed = seed;
  g->owner.selector = kDynGeoCellGrid;
  for (f32& s : g->kind_scales) s = 1.0f;
  env_grid_setup(g, d, camera);
  // The pool size is worked out from this count, so it has to be set before the allocation.
  g->window_slices = static_cast<u16>(d->window_slices + 2);
  const bool ok = env_grid_alloc(g);
  g->time = time;
  // Without a seed the grid is allocated but stays empty. The time is set just before because the
  // rebuild places its window by it.
  if (ok && seed != 0) env_grid_rebuild(g);
  return ok;
}

// ---- The window ---------------------------------------------------------------------------------

f64 env_grid_column_at(const EnvCellGridView& v, f64 first_slice) {
  // With 9 slices and a ring of 14, first slice 1 gives floor(1.09 + 6) - 7 = 0. The ring then
  // holds columns 0 to 13, and the stored slices 1 to 11 span 1.09 to 13.09.
  return std::floor(first_slice * static_cast<f64>(v.slice_to_column) + static_cast<f64>(v.column_centring)) -
         static_cast<f64>(v.half_ring);
}

EnvGridCoords env_grid_coords_at(const EnvCellGrid& g, f64 t) {
  const EnvCellGridDef& d = *env_grid_def(g);
  const EnvCellGridView& v = g.view;
  const f64 q = v.slice_length;
  // At t = 0 with 9 slices and no overlap this is floor(4.5) - 5 = -1, so the 11 stored slices run
  // from -1 to 9, one spare on each side. Doubles keep the slice number exact as the time grows.
  const f64 f = std::floor((static_cast<f64>(d.speed) * t + static_cast<f64>(v.window_length) * 0.5) / q) -
                static_cast<f64>(v.half_window);
  const f64 c = env_grid_column_at(v, f);
  return EnvGridCoords{f, c, grid_wrap(f), grid_wrap(c)};
}

i32 env_grid_wrap_delta(u16 from, u16 to) {
  // Going from 65535 to 2 gives 3, and from 2 to 65535 gives 65533 - 65536 = -3. A difference of
  // exactly 32768 counts as forward.
  const u32 forward = static_cast<u16>(to - from);
  // The backward distance 65536 - forward wins only when strictly shorter.
  return forward > 32768u ? static_cast<i32>(forward) - 65536 : static_cast<i32>(forward);
}

u32 env_grid_block_shift(u32 n) {
  // The smallest block that holds n items, and the one place where a list's block size comes from.
  // An empty count still gives the smallest block.
  u32 shift = kGridBlockShift;
  while (grid_capacity(shift) < n && shift < 31) ++shift;
  return shift;
}

EnvCellItem* env_grid_list(const EnvCellGrid& g, const EnvCell& cell, u32 k) {
  // The pointer holds until the next reserve on this list, which may move the items to another
  // block.
  if (cell.lists[k] == 0) return nullptr;
  return reinterpret_cast<EnvCellItem*>(g.pool_base + grid_block_offset(cell.lists[k]));
}

bool env_grid_list_reserve(EnvCellGrid* g, EnvCell* cell, u32 k) {
  // Makes room for one more item. After a full list has been doubled, its block is larger than its
  // count implies until the caller stores the item or calls env_grid_list_settle. A failure leaves
  // the list as it was.
  const u32 count = cell->counts[k];
  if (cell->lists[k] == 0) {
    const u32 offset = rend_block_find_free_offset(&g->pool, kGridBlockShift);
    if (offset == kBlockNoOffset) return false;
    cell->lists[k] = grid_block_ref(offset);
    return true;
  }
  const u32 shift = env_grid_block_shift(count);
  if (count < grid_capacity(shift)) return true;
  // Full: twice the block, past which no list grows.
  if (shift >= kGridMaxBlockShift || shift >= g->pool.size_shift) return false;
  const u32 offset = grid_block_offset(cell->lists[k]);
  const u32 level = grid_level(g->pool, shift);
  // When this test passes, the list grows where it stands and its reference stays valid.
  if (rend_block_is_free(&g->pool, level - 1, offset >> shift, level)) return true;
  const u32 moved = rend_block_find_free_offset(&g->pool, shift + 1);
  if (moved == kBlockNoOffset) return false;
  // The old block is released after the copy, and the items keep their order.
  std::memcpy(g->pool_base + moved, g->pool_base + offset, count * sizeof(EnvCellItem));
  rend_block_bits_clear(&g->pool, level, offset >> shift);
  cell->lists[k] = grid_block_ref(moved);
  return true;
}

void env_grid_list_settle(EnvCellGrid* g, EnvCell* cell, u32 k) {
  // Takes back a successful reserve whose item was not stored. It must not follow a reserve that
  // failed: a full list would then be shrunk from a size it does not have.
  const u32 count = cell->counts[k];
  if (cell->lists[k] == 0) return;
  if (count == 0) {
    grid_block_free(g, cell->lists[k], kGridBlockShift);
    cell->lists[k] = 0;
    return;
  }
  // A reservation that went through grew a full list by one step.
  const u32 shift = env_grid_block_shift(count);
  if (count == grid_capacity(shift)) grid_block_shrink(g, cell->lists[k], shift + 1, shift);
}

bool env_grid_cell_remove_slices(EnvCellGrid* g, EnvCell* cell, u16 first, u32 n) {
  bool empty = true;
  for (u32 k = 0; k < kGridLists; ++k) {
    const u32 count = cell->counts[k];
    if (count == 0) continue;
    EnvCellItem* items = env_grid_list(*g, *cell, k);
    u32 kept = 0;
    for (u32 i = 0; i < count; ++i) {
      // The subtraction wraps in 16 bits, so a range may cross the end of the numbering: first
      // 65534 with n = 4 takes out 65534, 65535, 0 and 1.
      if (static_cast<u16>(items[i].slice - first) < n) continue;
      if (kept != i) items[kept] = items[i];
      ++kept;
    }
    if (kept != count) {
      // The old block size must be read from the old count, so the count is stored after the block
      // has been freed or shrunk.
      const u32 had = env_grid_block_shift(count);
      if (kept == 0) {
        grid_block_free(g, cell->lists[k], had);
        cell->lists[k] = 0;
      } else if (const u32 now = env_grid_block_shift(kept); now < had) {
        grid_block_shrink(g, cell->lists[k], had, now);
      }
      cell->counts[k] = static_cast<u16>(kept);
    }
    if (kept != 0) empty = false;
  }
  return empty;
}

u64 env_grid_stored(const EnvCellGrid& g) {
  u64 n = 0;
  for (u32 i = 0; i < g.cell_count; ++i) {
    // List 4 is left out because its items are second copies of items in the first four lists.
    for (u32 k = 0; k < 4; ++k) n += g.cells[i].counts[k];
  }
  return n;
}

Vec4 env_grid_sample_point(const EnvCellGridView& v, u32 r_travel, u32 r_depth, u32 r_lateral) {
  const f32 x = static_cast<f32>(r_travel) * v.travel_step;
  f32 roots[2] = {v.far_plane, v.far_plane};
  // Depth is picked by area, so the wide far end gets more points. With the edges -0.7 z and 0.7 z
  // between -700 and -100, a word of 2^31 asks for 168000 of the 336000, which gives z^2 = 250000;
  // the lower root is -500.
  const u32 found = env_quadratic_roots(v.a, v.b, v.c - static_cast<f32>(r_depth) * v.area_scale, roots);
  // No real root only by rounding at the apex of the area function.
  f32 z = found != 0 ? roots[0] : (v.a != 0.0f ? -v.b / (2.0f * v.a) : v.far_plane);
  const f32 lo = env_edge_lower(v.wide, z), hi = env_edge_upper(v.wide, z);
  // An even spread between the edges at the chosen depth completes an even spread over the whole
  // area.
  const f32 y = lo + (hi - lo) * (static_cast<f32>(r_lateral) * kGridWordScale);
  return Vec4{x, y, z, 0.0f};
}

void env_grid_make_clusters(RandState* rs, const EnvCellGrid& g, u32 count, f32 offset, EnvCluster* out) {
  const u32 kinds = env_grid_def(g)->cluster_kinds;
  for (u32 i = 0; i < count; ++i) {
    u32 w[4] = {0, 0, 0, 0};
    // The number of words drawn depends on the definition alone, so a slice's generator reaches
    // its first point after the same number of words each time.
    rand_fill_u32(w, rs, kinds != 0 ? 4u : 3u);
    const Vec4 p = env_grid_sample_point(g.view, w[0], w[1], w[2]);
    std::memset(static_cast<void*>(&out[i]), 0, sizeof(EnvCluster));
    out[i].x = p.x + offset;
    out[i].y = p.y;
    out[i].z = p.z;
    out[i].kind = static_cast<u8>(kinds != 0 ? w[3] % kinds : 5u);
  }
}

// Large u spreads the hue evenly around 0; otherwise the mean of four draws is cubed, which crowds
// hues near 0. With a spread of 180 and a mean of 90, v = -90 and v^3 / 180^2 is cut to -22, so
// the hue is 338. The spread must not be 0, which env_grid_fit_view checks.
i32 env_grid_hue(u32 r4, u32 r5, u32 r6, u32 r7, f32 u, f32 split, u32 spread) {
  const i32 l = static_cast<i32>(spread);
  const u32 window = 2u * spread;
  i32 hue;
  if (u > split) {
    hue = static_cast<i32>(r4 % window) + 360 - l;
  } else {
    // Reducing each word before the sum keeps the sum from overflowing 32 bits.
    const i32 mean = static_cast<i32>((r4 % window + r5 % window + r6 % window + r7 % window) / 4u);
    const i32 v = ((mean + 540 - l) % 360) - 180;
    hue = v * v * v / (l * l) + 360;
  }
  return ((hue % 360) + 360) % 360;
}

namespace {

// Working memory for one run of slices: the cells that got a point, each listed once, and the
// clusters around the slice being built.
struct GridBuild {
  EnvCell** touched;
  u32 touched_count;
  EnvCluster* clusters;
};

// Files one point; false when it was dropped for want of a block.
void grid_file(EnvCellGrid* g, const EnvCellItem& item, u32 list, bool flare, EnvCell* cell, GridBuild* b) {
  if (cell->counts[list] >= kGridMaxListItems || (flare && cell->counts[4] >= kGridMaxListItems) ||
      !env_grid_list_reserve(g, cell, list)) {
    ++g->counts->dropped;
    return;
  }
  // A flare goes into both lists or neither. If the second reserve fails, the first is settled so
  // that its block matches its count again.
  if (flare && !env_grid_list_reserve(g, cell, 4)) {
    env_grid_list_settle(g, cell, list);
    ++g->counts->dropped;
    return;
  }
  env_grid_list(*g, *cell, list)[cell->counts[list]++] = item;
  if (flare) env_grid_list(*g, *cell, 4)[cell->counts[4]++] = item;
  ++g->counts->points;
  // Radius -1 marks a cell already listed in this run. That keeps the touched array within one
  // entry for each cell, and it makes the sphere be worked out again.
  if (cell->radius != -1.0f) {
    cell->radius = -1.0f;
    b->touched[b->touched_count++] = cell;
  }
}

void grid_build_slice(EnvCellGrid* g, u16 s, f64 index, GridBuild* b) {
  const EnvCellGridDef& d = *env_grid_def(*g);
  const EnvCellGridView& v = g->view;
  const u32 seed = g->owner.seed;
  // Clusters pull points up to one radius away, so the slices within that reach on both sides
  // count too.
  const i32 h = static_cast<i32>(std::ceil(d.cluster_radius / v.slice_length));
  const u32 per = v.clusters_per_slice;
  RandState own{};
  // A slice's clusters are the first words of its own generator, seeded by slice number and grid
  // seed. A neighbour can therefore repeat them exactly, which makes the pull match across slice
  // borders. Drawing anything before the clusters would break this.
  rand_state_from_seed(&own, static_cast<u32>(s) ^ seed);
  u32 clusters = 0;
  for (i32 k = -h; k <= h; ++k) {
    const f32 offset = static_cast<f32>(k) * v.slice_length;
    if (k == 0) {
      env_grid_make_clusters(&own, *g, per, offset, b->clusters + clusters);
    } else {
      RandState other{};
      rand_state_from_seed(&other, static_cast<u32>(static_cast<u16>(s + k)) ^ seed);
      env_grid_make_clusters(&other, *g, per, offset, b->clusters + clusters);
    }
    clusters += per;
  }
  const f32 r = d.cluster_radius, r2 = r * r, inv_r = 1.0f / r;
  const f64 q = v.slice_length, u = v.column_length;
  const u32 m = d.column_ring;
  // The columns the ring holds in every window this slice is part of:
  // from the ring of the window it starts to the end of the ring of the
  // window it ends. A point outside them would be kept or not depending on
  // where the window was when the slice was built.
  const f64 held_first = env_grid_column_at(v, index);
  // With 9 slices and a ring of 14, slice 20 starts a window whose ring begins at column 20 and
  // ends one whose ring is columns 9 to 22, so its points are kept in columns 20 to 22.
  const f64 held_end = env_grid_column_at(v, index - static_cast<f64>(g->window_slices - 1u)) + static_cast<f64>(m);
  for (u32 p = 0; p < v.points_per_slice; ++p) {
    u32 w[13];
    rand_fill_u32(w, &own, 13);
    const f32 brightness = g->brightness_base + static_cast<f32>(w[0]) * g->brightness_step;
    const u32 alpha = g->alpha_min + w[1] % g->alpha_count;
    // The sum of two words makes t most likely near 0, and the sixth power flattens it further, so
    // large points are rare. With sizes 0.7 to 4.4, t = 0.5 gives 0.76 and t = 0.9 gives 2.67.
    const f32 t = static_cast<f32>((static_cast<f64>(w[2]) + static_cast<f64>(w[3])) * kGridWordScaleD) - 1.0f;
    const f32 t2 = t * t;
    const f32 shape = t2 * t2 * t2;
    const f32 size0 = d.size_min + shape * (d.size_max - d.size_min);
    const i32 hue = env_grid_hue(w[4], w[5], w[6], w[7], shape, d.hue_split, d.hue_spread);
    const u32 colour = game_palette_colour(hue, static_cast<u8>(alpha), brightness);
    const u32 list = w[8] & 3u;
    Vec4 pt = env_grid_sample_point(v, w[9], w[10], w[11]);
    f32 sx = 0.0f, sy = 0.0f, sz = 0.0f, nearest = 1e30f;
    u32 kind = 5;
    // All pulls are summed from the point's first position and applied afterwards, so the order of
    // the clusters does not change which of them reach it. The weight falls from 1 at a cluster to
    // 0 at the radius, and the nearest one gives the kind; 5 means none was in reach.
    for (u32 c = 0; c < clusters; ++c) {
      const EnvCluster& cl = b->clusters[c];
      const f32 dx = cl.x - pt.x, dy = cl.y - pt.y, dz = cl.z - pt.z;
      const f32 dd = dx * dx + dy * dy + dz * dz;
      if (!(dd < r2)) continue;
      const f32 weight = (1.0f - std::sqrt(dd) * inv_r) / (1.0f + d.cluster_falloff * dd);
      sx += dx * weight;
      sy += dy * weight;
      sz += dz * weight;
      if (dd < nearest) {
        nearest = dd;
        kind = cl.kind;
      }
    }
    const f32 strength = v.pull_base + static_cast<f32>(w[12]) * v.pull_step;
    pt.x += sx * strength;
    pt.y += sy * strength;
    pt.z += sz * strength;
    // Filing: the travel coordinate in double, the column ring in 16 bits.
    const f64 travel = static_cast<f64>(pt.x) + index * q;
    const f64 column = std::floor(travel / u);
    if (!(column >= held_first && column < held_end)) continue;
    // The slot is counted from the grid's first column, so that must already be the new window's
    // before any slice is built.
    const u32 slot = static_cast<u16>(static_cast<u32>(grid_wrap(column)) - g->first_column);
    const f32 lane_f = grid_floor_index((pt.y - v.lattice_floor) / v.lane_width);
    const f32 row_f = grid_floor_index((pt.z - v.far_plane) / v.row_depth);
    if (slot >= m || !(lane_f >= 0.0f && lane_f < static_cast<f32>(d.lanes)) ||
        !(row_f >= 0.0f && row_f < static_cast<f32>(g->row_count))) {
      continue;
    }
    const i32 lane = static_cast<i32>(lane_f);
    const EnvCellRow& row = g->rows[static_cast<u32>(row_f)];
    if (lane < row.first_lane || lane >= row.end_lane) continue;
    EnvCellItem item;
    std::memset(&item, 0, sizeof(item));
    // Stored relative to its column's start, x stays small and keeps its float precision however
    // far the window has travelled.
    item.x = static_cast<f32>(travel - column * u);
    item.y = pt.y;
    item.z = pt.z;
    // The size grows with depth from a factor of 1 at the near plane: with near 100, gain 0.15 and
    // z = -700 the factor is 1 + 0.15 * 600 / 100 = 1.9. The thresholds below use the size before
    // this.
    item.size = (1.0f + d.size_depth_gain * (-pt.z - d.near_depth) / d.near_depth) * size0;
    item.colour = colour;
    item.slice = s;
    // With a threshold of 100 and sizes up to 4.4, as in the first two definitions, each item gets
    // kind 5.
    item.kind = static_cast<u8>(size0 < d.kind_threshold ? 5u : kind);
    grid_file(g, item, list, size0 >= d.flare_threshold, row.slots[slot] + (lane - row.first_lane), b);
  }
}

// The sphere of the items of lists 0-3, or radius 0 for none.
void grid_cell_sphere(const EnvCellGrid& g, EnvCell* cell, f32* scratch) {
  u32 n = 0;
  for (u32 k = 0; k < 4; ++k) {
    const EnvCellItem* items = env_grid_list(g, *cell, k);
    for (u32 i = 0; i < cell->counts[k]; ++i) {
      scratch[3 * n] = items[i].x;
      scratch[3 * n + 1] = items[i].y;
      scratch[3 * n + 2] = items[i].z;
      ++n;
    }
  }
  if (n == 0) {
    cell->centre[0] = cell->centre[1] = cell->centre[2] = 0.0f;
    cell->radius = 0.0f;
    return;
  }
  const Vec4 s = math_bounding_sphere(scratch, 3 * sizeof(f32), n);
  cell->centre[0] = s.x;
  cell->centre[1] = s.y;
  cell->centre[2] = s.z;
  // The sphere found covers the item centres, and the margin also keeps the radius of a filled
  // cell above 0, the value that stands for an empty one.
  cell->radius = s.w + env_grid_def(g)->size_max;
}

void grid_scroll_row(EnvCellGrid* g, EnvCellRow* row, u16 old_column, i32 dc) {
  const i32 m = static_cast<i32>(env_grid_def(*g)->column_ring);
  const u32 cells = static_cast<u32>(row->end_lane - row->first_lane);
  auto reset = [&](i32 slot, u16 column) {
    for (u32 l = 0; l < cells; ++l) grid_cell_reset(g, row->slots[slot] + l, column, true);
  };
  if (dc > 0) {
    // Slots that leave are emptied, relabelled and turned to the other end. With a ring of 14,
    // first column 10 and dc = 2, the slots of columns 10 and 11 become 24 and 25; with dc = -2
    // those of 22 and 23 become 8 and 9. The caller keeps the step shorter than the ring.
    for (i32 i = 0; i < dc; ++i) reset(i, static_cast<u16>(old_column + m + i));
    std::rotate(row->slots, row->slots + dc, row->slots + m);
  } else {
    for (i32 i = m + dc; i < m; ++i) reset(i, static_cast<u16>(old_column + i - m));
    std::rotate(row->slots, row->slots + m + dc, row->slots + m);
  }
}

}  // namespace

void env_grid_build_slices(u16 first, EnvCellGrid* g, u32 end, f64 first_index) {
  const EnvCellGridView& v = g->view;
  const u32 count = end > first ? end - first : 0u;
  if (count == 0 || g->allocated == 0) return;
  UpwardScope scope(&g_arena);
  const i32 h = static_cast<i32>(std::ceil(env_grid_def(*g)->cluster_radius / v.slice_length));
  GridBuild b{};
  b.touched = static_cast<EnvCell**>(mem_up_try(&g_arena, sizeof(EnvCell*) * (g->cell_count + 1u), 8));
  b.clusters = static_cast<EnvCluster*>(
      mem_up_try(&g_arena, sizeof(EnvCluster) * (2u * static_cast<u32>(h) + 1u) * (v.clusters_per_slice + 1u), 16));
  if (b.touched == nullptr || b.clusters == nullptr) return;
  f64 index = first_index;
  // The end may pass 65535, so the loop counts in 32 bits and cuts each number back to 16, while
  // the double index goes on without wrapping.
  for (u32 i = first; i < end; ++i, index += 1.0) grid_build_slice(g, static_cast<u16>(i), index, &b);
  // Every touched cell gets its sphere before the run returns: -1 never
  // outlives it.
  u32 largest = 0;
  for (u32 i = 0; i < b.touched_count; ++i) {
    u32 n = 0;
    for (u32 k = 0; k < 4; ++k) n += b.touched[i]->counts[k];
    largest = std::max(largest, n);
  }
  auto* scratch = static_cast<f32*>(mem_up_try(&g_arena, sizeof(f32) * 3u * (largest + 1u), 16));
  for (u32 i = 0; i < b.touched_count; ++i) {
    if (scratch != nullptr) {
      grid_cell_sphere(*g, b.touched[i], scratch);
    } else {
      b.touched[i]->radius = 1e30f;  // no room to bound it: never culled
    }
  }
}

void env_grid_rebuild(EnvCellGrid* g) {
  if (g->allocated == 0 || g->owner.seed == 0) return;
  const EnvGridCoords at = env_grid_coords_at(*g, g->time);
  g->first_column = at.first_column;
  // Clearing the pool frees all lists at once, so the cells below are reset without freeing their
  // blocks one by one.
  mem_bitpool_clear(&g->pool);
  const u32 m = env_grid_def(*g)->column_ring;
  for (u32 r = 0; r < g->row_count; ++r) {
    const u32 cells = env_grid_row_cells(*g, r);
    for (u32 j = 0; j < m; ++j) {
      for (u32 l = 0; l < cells; ++l) grid_cell_reset(g, g->rows[r].slots[j] + l, static_cast<u16>(at.first_column + j), false);
    }
  }
  g->first_slice_index = at.first_slice_index;
  g->first_slice = at.first_slice;
  // env_grid_update does nothing while this count is 0.
  ++g->counts->rebuilds;
  env_grid_build_slices(at.first_slice, g, static_cast<u32>(at.first_slice) + g->window_slices, at.first_slice_index);
}

void env_grid_update(EnvCellGrid* g) {
  // Nothing is kept before the first rebuild (a grid still without seed).
  if (g->allocated == 0 || g->owner.seed == 0 || g->counts->rebuilds == 0) return;
  const EnvCellGridDef& d = *env_grid_def(*g);
  const EnvGridCoords at = env_grid_coords_at(*g, g->time);
  const i32 dc = env_grid_wrap_delta(g->first_column, at.first_column);
  const i32 ds = env_grid_wrap_delta(g->first_slice, at.first_slice);
  const i32 w = g->window_slices;
  // After a step this long no column or no slice of the old window would remain, so scrolling has
  // nothing to save.
  if (std::abs(dc) >= static_cast<i32>(d.column_ring) || std::abs(ds) >= w) {
    env_grid_rebuild(g);
    return;
  }
  if (dc != 0) {
    // Emptying the departing columns costs no slice that stays any of its points, because
    // grid_build_slice files points just in columns held by each window the slice belongs to.
    for (u32 r = 0; r < g->row_count; ++r) grid_scroll_row(g, &g->rows[r], g->first_column, dc);
    g->first_column = at.first_column;
  }
  if (ds == 0) return;
  const u16 old = g->first_slice;
  const f64 old_index = g->first_slice_index;
  // With 11 stored slices from 100, ds = 2 removes 100 and 101 and builds 111 and 112; ds = -2
  // removes 109 and 110 and builds 98 and 99. Removal comes first, so that the freed blocks can
  // serve the new points.
  const u16 leave_first = ds > 0 ? old : static_cast<u16>(old + w + ds);
  const u32 leaving = static_cast<u32>(std::abs(ds));
  for (u32 i = 0; i < g->cell_count; ++i) {
    EnvCell* cell = &g->cells[i];
    if (cell->radius == 0.0f) continue;
    // A cell that keeps some items keeps its old sphere, which still encloses them. It is worked
    // out again once a new point is filed there.
    if (env_grid_cell_remove_slices(g, cell, leave_first, leaving)) cell->radius = 0.0f;
  }
  g->first_slice_index = at.first_slice_index;
  g->first_slice = at.first_slice;
  if (ds > 0) {
    const u16 from = static_cast<u16>(old + w);
    env_grid_build_slices(from, g, static_cast<u32>(from) + leaving, old_index + w);
  } else {
    const u16 from = static_cast<u16>(old + ds);
    env_grid_build_slices(from, g, static_cast<u32>(from) + leaving, old_index + ds);
  }
}

void env_grid_kind_scales(EnvCellGrid* g) {
  const EnvCellGridDef* d = env_grid_def(*g);
  // Without a definition the scales stay as they were, which is 1 after env_grid_init.
  if (d != nullptr) band_gains_from_song(g->kind_scales, d->kind_gain, d->cluster_kinds);
}
