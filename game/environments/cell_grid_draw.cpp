// The cell grid's queueing and its draw callback: the cull of the cells
// against the view, the four point lists as point sprites and the flares
// as two crossed quads each.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/math/elem.h"
#include "engine/fx/fx_glare.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/device.h"
#include "engine/gfx/rings.h"
#include "engine/gfx/state.h"
#include "engine/render/items.h"
#include "game/environments/cell_grid.h"
#include "game/environments/star_shells.h"

namespace {

// The sine and cosine of one angle, by which env_grid_flare_axes turns the flares in the camera's
// plane. They must change together, or the turned axes are no longer of unit length.
constexpr f32 kGridFlareSin = 0.34202015f;  // 20 degrees
constexpr f32 kGridFlareCos = 0.9396926f;
constexpr f32 kGridFlareMinW = 1.0f / 65536.0f;
// A flare is two quads of two triangles, so 12 vertices of 20 bytes: 240 bytes. env_grid_flare
// writes either all 12 or none.
constexpr u32 kGridFlareBytes = 12u * kDynGeoStride;
constexpr u8 kGridOrder = 127;

Mat34 grid_translation(Vec4 p) {
  Mat34 m = math_mat34_identity();
  m.r[0].w = p.x;
  m.r[1].w = p.y;
  m.r[2].w = p.z;
  return m;
}

// The result of one cull, shared by the point lists and the flares of a draw. cells and offsets
// are parallel arrays in arena scratch memory; sums holds each list's item total over those cells,
// which is the number of vertices or flares asked of the ring.
struct GridVisible {
  EnvCell** cells;
  f32* offsets;
  u32 count;
  u32 sums[kGridLists];
};

// The lists of the visible cells lie apart in the grid's pool, a few dozen
// items each: the lists a few cells ahead are asked for (prefetched) while
// a cell's points are written, so their reads do not wait on memory.
constexpr u32 kGridPrefetchCells = 4;

// Writes straight into the locked ring, in the cull's order, so a short grant costs the last cells
// their points. Only x needs the cell's offset; y and z are used as stored.
u32 grid_emit_points(const EnvCellGrid& g, const GridVisible& vis, u32 list, f32 size_scale, u32 room,
                     PointVertex* out) {
  u32 written = 0;
  for (u32 c = 0; c < vis.count && written < room; ++c) {
    if (c + kGridPrefetchCells < vis.count) {
      const EnvCell& ahead = *vis.cells[c + kGridPrefetchCells];
      if (const EnvCellItem* items = env_grid_list(g, ahead, list)) {
        const u32 bytes = ahead.counts[list] * static_cast<u32>(sizeof(EnvCellItem));
        for (u32 at = 0; at < bytes; at += 64) __builtin_prefetch(reinterpret_cast<const u8*>(items) + at);
      }
      // The cell record itself is fetched eight cells ahead, because four cells later its counts
      // and list are read to fetch the items.
      if (c + 2 * kGridPrefetchCells < vis.count) __builtin_prefetch(vis.cells[c + 2 * kGridPrefetchCells]);
    }
    const EnvCell& cell = *vis.cells[c];
    // The list pointer can be null; its count must then be 0, which keeps the loop below from
    // reading it.
    const EnvCellItem* items = env_grid_list(g, cell, list);
    const f32 dx = vis.offsets[c];
    for (u32 i = 0; i < cell.counts[list] && written < room; ++i) {
      const EnvCellItem& it = items[i];
      out[written++] = PointVertex{it.x + dx, it.y, it.z, it.size * g.kind_scales[it.kind] * size_scale, it.colour};
    }
  }
  return written;
}

// The flares of list 4 into `out` (room for `room` flares); the vertices
// written and the flares in *flares.
u32 grid_emit_flares(const EnvCellGrid& g, const GridVisible& vis, const RenderCamera& camera, Vec4 eye,
                     f32 size_scale, u32 room, FlareVertex* out, u32* flares) {
  const EnvGridFlareAxes axes = env_grid_flare_axes(camera);
  u32 written = 0, taken = 0;
  for (u32 c = 0; c < vis.count && taken < room; ++c) {
    const EnvCell& cell = *vis.cells[c];
    const EnvCellItem* items = env_grid_list(g, cell, 4);
    const f32 dx = vis.offsets[c];
    // `taken` rises for rejected flares too, so `room` bounds the items tried, not the flares
    // kept. With room for 10 and 3 of them rejected, 7 are written even if more items follow.
    for (u32 i = 0; i < cell.counts[4] && taken < room; ++i, ++taken) {
      const EnvCellItem& it = items[i];
      const u32 made = env_grid_flare(camera.view_projection, eye, Vec4{it.x + dx, it.y, it.z, 1.0f},
                                      it.size * size_scale, it.colour, axes, out + written);
      if (made == 0) continue;
      written += made;
      ++*flares;
    }
  }
  return written;
}

// Culls once, then walks the visible cells again for each point list and once more for the flares.
// Vertices stay relative to the camera and the world matrix adds its position back. A point list
// that gets no room or no lock is skipped alone; the later ones still draw.
void grid_draw_record(const DynGeomItem& item, EnvCellGrid& g, const RenderCamera& camera, DynGeomDrawState* ds) {
  const EnvCellGridDef& d = *env_grid_def(g);
  if (g.allocated == 0 || g.counts->rebuilds == 0) return;
  // env_grid_queue_draw put the camera position in the sphere's centre. The cull, the flare test
  // and the world matrix must share this one value, or what is drawn no longer matches what was
  // culled.
  const Vec4 eye{item.node.sphere.x, item.node.sphere.y, item.node.sphere.z, 1.0f};
  UpwardScope scope(&g_arena);
  GridVisible vis{};
  // The extra entry keeps the request above zero bytes for a grid without cells.
  vis.cells = static_cast<EnvCell**>(mem_up_try(&g_arena, sizeof(EnvCell*) * (g.cell_count + 1u), 8));
  vis.offsets = static_cast<f32*>(mem_up_try(&g_arena, sizeof(f32) * (g.cell_count + 1u), 4));
  if (vis.cells == nullptr || vis.offsets == nullptr) return;
  vis.count = env_grid_cull(g, camera, eye, vis.cells, vis.offsets, vis.sums);
  // Counted before the vertex buffer is looked at, so a record with nothing visible still counts
  // as a draw.
  ++g.counts->draws;
  const Mat34 world = grid_translation(eye);
  IDirect3DVertexBuffer9* vb = g_dynamic_rings.vb;
  if (vb == nullptr) return;
  for (u32 list = 0; list < 4; ++list) {
    if (vis.sums[list] == 0) continue;
    RingRange grant{};
    const u32 n = env_dyngeo_reserve(vis.sums[list], kDynGeoStride, &grant, &g.counts->short_grants);
    if (n == 0) continue;
    void* data = nullptr;
    // NOOVERWRITE promises Direct3D that no vertices still in use by earlier draws are touched, so
    // the lock need not wait. The writes must therefore stay inside the range just granted.
    if (!d3d_succeeded(vb->Lock(grant.offset, n * kDynGeoStride, &data, D3DLOCK_NOOVERWRITE)) || data == nullptr) {
      continue;
    }
    const u32 written = grid_emit_points(g, vis, list, item.size_scale, n, static_cast<PointVertex*>(data));
    vb->Unlock();
    // The ring advances by the bytes written, not the bytes granted, and does so before the next
    // list reserves its range.
    gfx_dynvb_advance(written * kDynGeoStride);
    if (written == 0) continue;
    ds->offset = grant.offset;
    ds->bytes = written * kDynGeoStride;
    // The texture slot is joined by OR into the low 11 bits that dyngeo_bind reads back, so
    // point_b has to leave those bits clear.
    env_dyngeo_draw_points(written, ds, d.point_a, d.point_b | d.textures[list], world, 1.0f);
    g.counts->points_drawn += written;
  }
  if (vis.sums[4] == 0) return;
  RingRange grant{};
  const u32 n = env_dyngeo_reserve(vis.sums[4], kGridFlareBytes, &grant, &g.counts->short_grants);
  // Flares are built in arena memory first because the size test may drop some; only the vertices
  // really written are handed on.
  auto* staged = n > 0 ? static_cast<FlareVertex*>(mem_up_try(&g_arena, kGridFlareBytes * n, 16)) : nullptr;
  if (staged == nullptr) return;
  u32 flares = 0;
  const u32 written = grid_emit_flares(g, vis, camera, eye, item.size_scale, n, staged, &flares);
  env_dyngeo_flare_tris(grant.offset, staged, written, ds, d.flare_a, d.flare_b, world);
  g.counts->flares += flares;
}

EnvCellGrid* grid_of(const DrawItem& item) {
  DynGeomOwner* owner = gfx_item_node<DynGeomItem>(item)->owner;
  // A grid item without a definition names no grid: nothing to draw.
  if (owner == nullptr || owner->definition == nullptr) return nullptr;
  // The cast needs the owner record to sit at the very start of the grid. The selector set by
  // env_dyngeo_prepare decides which items arrive here.
  return reinterpret_cast<EnvCellGrid*>(owner);
}

}  // namespace

// Gives the x offset of the column numbered first_column. The distance travelled picks slice h, h
// picks column c, and the ring starts half_ring columns before c. With st 1000, window 400, slice
// 20, half_window 10, slice_to_column 0.5, centring 0, half_ring 5, column 40 and window_start 0:
// h = 60, c = 25, and the result is 20 * 40 - 1000 = -200. Doubles keep the small difference of
// two growing numbers exact enough.
f64 env_grid_slot0_x(const EnvCellGrid& g) {
  const EnvCellGridDef& d = *env_grid_def(g);
  const EnvCellGridView& v = g.view;
  const f64 st = static_cast<f64>(d.speed) * g.time;
  const f64 h = std::floor((st + static_cast<f64>(v.window_length) * 0.5) / static_cast<f64>(v.slice_length));
  const f64 c = std::floor((h - static_cast<f64>(v.half_window)) * static_cast<f64>(v.slice_to_column) +
                           static_cast<f64>(v.column_centring));
  return (c - static_cast<f64>(v.half_ring)) * static_cast<f64>(v.column_length) + static_cast<f64>(v.window_start) -
         st;
}

// out and offsets are written without a bound, one entry per visible cell, so both need room for
// the whole grid.
u32 env_grid_cull(const EnvCellGrid& g, const RenderCamera& camera, Vec4 eye, EnvCell** out, f32* offsets,
                  u32 sums[kGridLists]) {
  for (u32 k = 0; k < kGridLists; ++k) sums[k] = 0;
  // The view's six planes moved to the camera's position, so that they take
  // camera-relative positions.
  constexpr u32 kCullPlanes = 6;
  Vec4 planes[kCullPlanes];
  for (u32 i = 0; i < kCullPlanes; ++i) {
    const Vec4 p = camera.planes.planes[i];
    // n.(eye + q) + w equals n.q + (w + n.eye), so only w has to change.
    planes[i] = Vec4{p.x, p.y, p.z, p.w + p.x * eye.x + p.y * eye.y + p.z * eye.z};
  }
  const f64 x0 = env_grid_slot0_x(g);
  const f64 u = g.view.column_length;
  const u32 m = env_grid_def(g)->column_ring;
  u32 n = 0;
  for (u32 r = 0; r < g.row_count; ++r) {
    const u32 cells = env_grid_row_cells(g, r);
    for (u32 j = 0; j < m; ++j) {
      EnvCell* slot = g.rows[r].slots[j];
      for (u32 l = 0; l < cells; ++l) {
        EnvCell* cell = slot + l;
        if (cell->radius == 0.0f) continue;
        // The 16-bit cast keeps the distance right when column numbers wrap: column 2 with
        // first_column 65534 gives 4.
        const u32 k = static_cast<u16>(cell->column - g.first_column);
        const f32 dx = static_cast<f32>(static_cast<f64>(k) * u + x0);
        const f32 cx = cell->centre[0] + dx, cy = cell->centre[1], cz = cell->centre[2];
        bool visible = true;
        for (u32 i = 0; i < kCullPlanes && visible; ++i) {
          // A cell stays while its sphere reaches the inner side of each plane: at distance -3 a
          // radius of 5 keeps it, at -5 it goes.
          visible = planes[i].x * cx + planes[i].y * cy + planes[i].z * cz + planes[i].w > -cell->radius;
        }
        if (!visible) continue;
        out[n] = cell;
        offsets[n] = dx;
        ++n;
        for (u32 q = 0; q < kGridLists; ++q) sums[q] += cell->counts[q];
      }
    }
  }
  return n;
}

EnvGridFlareAxes env_grid_flare_axes(const RenderCamera& camera) {
  const Vec4 x = math_mat34_column(camera.camera, 0), y = math_mat34_column(camera.camera, 1);
  return EnvGridFlareAxes{Vec4{kGridFlareCos * x.x + kGridFlareSin * y.x, kGridFlareCos * x.y + kGridFlareSin * y.y,
                               kGridFlareCos * x.z + kGridFlareSin * y.z, 0.0f},
                          Vec4{kGridFlareCos * y.x - kGridFlareSin * x.x, kGridFlareCos * y.y - kGridFlareSin * x.y,
                               kGridFlareCos * y.z - kGridFlareSin * x.z, 0.0f}};
}

// Writes two crossed quads or nothing. The half length comes from the size over the clip-space w,
// so a flare shrinks with distance and fades out before its length reaches zero.
u32 env_grid_flare(const Mat44& vp, Vec4 eye, Vec4 p, f32 s, u32 colour, const EnvGridFlareAxes& axes,
                   FlareVertex* out) {
  const Vec4 r = vp.r[3];
  const f32 w = r.x * (eye.x + p.x) + r.y * (eye.y + p.y) + r.z * (eye.z + p.z) + r.w;
  // At or behind the camera plane the length has no meaning (and a NaN
  // would pass the size test).
  if (!(w > kGridFlareMinW)) return 0;
  // For s = 1: w = 64 gives f = 3.10 and full fade; w = 137 gives f = 0.90, g = 0.48 and a half
  // length of 0.43; w = 256 gives f = 0, g = -4 and no flare. The fade runs from f = 0.8 to f = 1.
  const f32 f = (256.0f * s / w - 1.0f) / 31.0f * 32.0f;
  const f32 g = 5.0000005f * f - 4.0000005f;
  if (!(g > 0.0f)) return 0;
  const f32 fade = std::min(g, 1.0f);
  const f32 hl = f * s * fade, sw = 0.09375f * s;
  const u32 c = env_flare_colour(colour);
  u32 n = 0;
  auto at = [&](const Vec4& a, f32 sa, const Vec4& b, f32 sb, u32 uv) {
    out[n++] = FlareVertex{p.x + sa * a.x + sb * b.x, p.y + sa * a.y + sb * b.y, p.z + sa * a.z + sb * b.z, uv, c};
  };
  // The low 16 bits rise along the long side and the high 16 bits across the short side.
  constexpr u32 k00 = 0u, k10 = 32767u, k11 = 32767u | (32767u << 16), k01 = 32767u << 16;
  // Swapping the axes also reverses the winding, so the quads face opposite ways and a flare state
  // that culls one side would lose one of them.
  for (u32 quad = 0; quad < 2; ++quad) {
    const Vec4& a = quad == 0 ? axes.x : axes.y;  // the short side
    const Vec4& b = quad == 0 ? axes.y : axes.x;  // the long side
    at(a, -sw, b, -hl, k00);
    at(a, -sw, b, hl, k10);
    at(a, sw, b, hl, k11);
    at(a, sw, b, hl, k11);
    at(a, sw, b, -hl, k01);
    at(a, -sw, b, -hl, k00);
  }
  return n;
}

// The item keeps a plain pointer to the grid, which must stay alive until the draw callback has
// run. Null comes back before the type is registered, when no command memory is left or when the
// list refuses the item.
DynGeomItem* env_grid_queue_draw(DrawListLayer* layer, EnvCellGrid* g, Vec4 camera_position, f32 size_scale) {
  const u32 bin = env_dyngeo_bin();
  if (layer == nullptr || bin >= kDrawBins || g == nullptr) return nullptr;
  auto* item = static_cast<DynGeomItem*>(gfx_command_take(sizeof(DynGeomItem), kCommandAlign));
  if (item == nullptr) return nullptr;
  std::memset(static_cast<void*>(item), 0, sizeof(*item));
  item->node.head.flags = kNodeColour;
  item->node.head.order = kGridOrder;
  item->node.head.depth = kDepthByteCommon;
  item->node.sphere = Vec4{camera_position.x, camera_position.y, camera_position.z, g->view.visible_width};
  item->node.box = kUnboundedBox;
  item->owner = &g->owner;
  item->world = grid_translation(camera_position);
  item->size_scale = size_scale;
  if (!rend_list_append(bin, &item->node.head, layer)) return nullptr;
  return item;
}

// fx_kind_emit runs first, and runs even if the grid itself cannot be queued.
DynGeomItem* env_grid_queue_with_bursts(DrawListLayer* layer, EnvCellGrid* g, Vec4 camera_position, f32 scale,
                                        f64 scene_time) {
  fx_kind_emit(layer, scale, scene_time + 100.0);
  return env_grid_queue_draw(layer, g, camera_position, scale);
}

void env_grid_draw(DrawItem* first, u32 count) {
  // The run's state words are the first grid's.
  const EnvCellGrid* head = nullptr;
  for (u32 i = 0; i < count && head == nullptr; ++i) head = grid_of(first[i]);
  if (head == nullptr) {
    // A run without a single grid counts once here, whatever its length; in a mixed run each such
    // entry counts by itself.
    ++g_dyngeo_counts.empty_callbacks;
    return;
  }
  const EnvCellGridDef& d = *env_grid_def(*head);
  gfx_apply_state_word(d.point_a);
  // ds starts with the word just applied, so the first masked comparison is against the real
  // device state. The null permutation and declaration force the first draw to bind both; later
  // grids in the run then send only what differs.
  DynGeomDrawState ds{d.point_a, d.point_b, nullptr, nullptr, 0, 0};
  if (const RenderCamera* camera = gfx_camera_current()) {
    for (u32 i = 0; i < count; ++i) {
      EnvCellGrid* g = grid_of(first[i]);
      if (g == nullptr) {
        ++g_dyngeo_counts.empty_callbacks;
        continue;
      }
      grid_draw_record(*gfx_item_node<DynGeomItem>(first[i]), *g, *camera, &ds);
    }
  }
  gfx_restore_pass_state(d.point_a);
}

void env_grid_draw_callback(DrawItem* first, u32 count) { env_grid_draw(first, count); }
