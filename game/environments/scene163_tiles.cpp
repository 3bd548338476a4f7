// The small planet's surface tiles: the tile groups resolved at create,
// their first models' node records at enter, and the pass that paves the
// visible surface with rows of tiles every frame.
//
// Geometry (ours): the sphere's own coordinates are those of the element
// pass's placements (centre at the origin, the turning axis along Z,
// latitude from the XY plane), turning with the clock at the set's angular
// speed. Column m covers longitudes [m c, (m + 1) c), so a tile stays on its
// patch of the turning surface; row i covers polar angles π/2 + [i r,
// (i + 1) r) below the pole, that is latitudes [-(i + 1) r, -i r]. The
// visible columns are those of the set's wrapped limits around the
// longitude under the top (the window's angle 0 in the element pass); the
// visible rows those of its polar limits, kept within [-g, g - 1] for g
// usable groups so that row -1 - i mirrors row i.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/math/rotation.h"
#include "engine/core/math/vec.h"
#include "engine/gfx/camera.h"
#include "game/environments/scene163.h"

TilePassCounts g_scene163_tile_totals = {};

// The five tile model keys of the demo content ("TILE" 1-5).
const TileWeight kScene163TileWeightTable[kScene163TileWeights] = {
    {0x54494C4500000001ull, 10}, {0x54494C4500000002ull, 10}, {0x54494C4500000003ull, 10},
    {0x54494C4500000004ull, 10}, {0x54494C4500000005ull, 10},
};

namespace {

constexpr f32 kTilePi = 3.14159265358979f;
constexpr f32 kTileTwoPi = 6.28318530717959f;
constexpr f32 kTileMinAngle = 1.0f / 65536.0f;

// floor(x) as round(2x - 0.5) >> 1, kept in range.
i32 tile_floor(f32 x) {
  const f32 t = std::clamp(2.0f * x - 0.5f, -2147483520.0f, 2147483520.0f);
  return static_cast<i32>(std::nearbyint(t)) >> 1;
}

u32 tile_node_group(u16 kind) {
  switch (kind) {
    case 158: return kNodesBuilding;
    case 166: return kNodes166;
    case 165: return kNodes165;
    default: return kNodesOther;
  }
}

// The element pass's turn from the set's frame to the sphere's own
// coordinates: own Z onto the frame's Y (the turning axis).
Mat34 tile_own_turn() {
  Mat34 k{};
  k.r[0] = Vec4{0.0f, -1.0f, 0.0f, 0.0f};
  k.r[1] = Vec4{0.0f, 0.0f, 1.0f, 0.0f};
  k.r[2] = Vec4{-1.0f, 0.0f, 0.0f, 0.0f};
  return k;
}

f32 tile_wrap(f32 a) {
  a = std::fmod(a + kTilePi, kTileTwoPi);
  if (a < 0.0f) a += kTileTwoPi;
  return a - kTilePi;
}

bool tile_angle_ok(f32 a) { return std::isfinite(a) && a > kTileMinAngle; }

const ModelAsset* tile_resolve_default(u64 key) { return elemset_resolve_model(key); }

}  // namespace

u8 scene163_tile_weight(u64 key) {
  for (const TileWeight& w : kScene163TileWeightTable) {
    if (w.key == key) return w.weight;
  }
  return kScene163TileDefaultWeight;
}

void scene163_tiles_resolve(TileGroups* tiles, const u64* const* keys, const u8* counts, f32 row_angle,
                            f32 column_angle, f32 third) {
  scene163_tiles_resolve_with(tiles, keys, counts, row_angle, column_angle, third, tile_resolve_default);
}

void scene163_tiles_resolve_with(TileGroups* tiles, const u64* const* keys, const u8* counts, f32 row_angle,
                                 f32 column_angle, f32 third, TileModelResolver resolve) {
  *tiles = TileGroups{};
  tiles->usable = kScene163TileGroups;
  for (u32 g = 0; g < kScene163TileGroups; ++g) {
    TileGroup& group = tiles->groups[g];
    u8* mark = mem_up_mark(&g_arena);
    const u32 n = keys != nullptr && keys[g] != nullptr && counts != nullptr ? counts[g] : 0;
    for (u32 k = 0; k < n; ++k) {
      const ModelAsset* model = resolve != nullptr ? resolve(keys[g][k]) : nullptr;
      if (model == nullptr) continue;
      auto* pair = static_cast<TilePair*>(mem_up_try(&g_arena, sizeof(TilePair), alignof(TilePair)));
      if (pair == nullptr) break;
      const u8 weight = scene163_tile_weight(keys[g][k]);
      *pair = TilePair{weight, model};
      if (group.pairs == nullptr) group.pairs = pair;
      ++group.count;
      group.weight_sum = static_cast<u16>(group.weight_sum + weight);
    }
    if (group.count == 0) {
      mem_up_restore(&g_arena, mark);
      group = TileGroup{};
      if (tiles->usable == kScene163TileGroups) tiles->usable = static_cast<u8>(g);
    }
  }
  tiles->row_angle = row_angle;
  tiles->column_angle = column_angle;
  tiles->third = third;
}

bool scene163_tile_nodes_prepare(const TileGroups& tiles, u8 node_layer, u8 node_flags,
                                 TileNodes nodes[kScene163TileGroups]) {
  bool ok = true;
  for (u32 g = 0; g < kScene163TileGroups; ++g) {
    nodes[g] = TileNodes{};
    if (g >= tiles.usable || tiles.groups[g].pairs == nullptr) continue;
    const ModelAsset* model = tiles.groups[g].pairs[0].model;
    const u32 meshes = model != nullptr ? gfx_model_part_meshes(model, 0) : 0;
    if (meshes == 0) continue;
    ScratchScope scratch_scope(&g_arena);
    auto* scratch =
        static_cast<ModelDrawRecord*>(mem_scratch_try(&g_arena, size_t{meshes} * sizeof(ModelDrawRecord), 16));
    if (scratch == nullptr) {
      ok = false;
      continue;
    }
    const u32 n = gfx_model_emit_nodes(model, 0, scratch, math_mat34_identity(), nullptr, 0);
    auto* out = n != 0 ? static_cast<ModelDrawRecord*>(mem_up_try(&g_arena, size_t{n} * sizeof(ModelDrawRecord), 16))
                       : nullptr;
    if (n != 0 && out == nullptr) {
      ok = false;
      continue;
    }
    u32 at = 0;
    for (u32 k = 0; k < kElementNodeGroups; ++k) {
      nodes[g].groups[k] = out != nullptr ? out + at : nullptr;
      for (u32 i = 0; i < n; ++i) {
        if (tile_node_group(scratch[i].kind) != k) continue;
        ModelDrawRecord r = scratch[i];
        r.draw_kind = node_layer;
        r.tag = node_flags;
        out[at++] = r;
        ++nodes[g].counts[k];
      }
    }
  }
  return ok;
}

Mat34 scene163_turning_frame(const ElementSet& set, const Mat34& parent, f32 clock) {
  const Mat34 world = math_mat34_mul(parent, set.derived.frame);
  f32 a = std::fmod(clock * set.derived.angular_speed + kTilePi, kTileTwoPi);
  if (a < 0.0f) a += kTileTwoPi;
  a -= kTilePi;
  return math_mat34_mul(math_mat34_rotate_y(world, std::sin(a), std::cos(a)), tile_own_turn());
}

namespace {

// The longitude (own coordinates at the clock) under the top: the frame's
// -Z, the element pass's window angle 0.
f32 tile_top_at(const ElementSet& set, f32 clock) {
  const Mat34 turn = scene163_turning_frame(set, math_mat34_identity(), clock);
  const Vec4 x = math_mat34_column(turn, 0), y = math_mat34_column(turn, 1);
  const Vec4 frame_z = math_mat34_column(set.derived.frame, 2);
  const f32 lx = -(x.x * frame_z.x + x.y * frame_z.y + x.z * frame_z.z);
  const f32 ly = -(y.x * frame_z.x + y.y * frame_z.y + y.z * frame_z.z);
  return std::atan2(ly, lx);
}

}  // namespace

bool scene163_tile_grid(const ElementSet& set, const TileGroups& tiles, f32 clock, TileGrid* out) {
  *out = TileGrid{};
  const f32 c = tiles.column_angle, r = tiles.row_angle;
  if (!tile_angle_ok(c) || !tile_angle_ok(r) || tiles.usable == 0 || set.derived.band_count == 0) return false;
  // The top's longitude, unwrapped: it runs over the turning surface at the
  // set's angular speed, one way or the other, from where it stands at
  // clock 0 (a wrapped longitude would jump by 2π, which is no whole
  // number of columns).
  const f32 top0 = tile_top_at(set, 0.0f);
  const f32 w = set.derived.angular_speed;
  const f32 run = tile_wrap(tile_top_at(set, 1.0f) - top0);
  out->top = top0 + (run * w < 0.0f ? -w : w) * clock;
  out->first_column = tile_floor((out->top + set.derived.wrapped[0]) / c);
  out->last_column = tile_floor((out->top + set.derived.wrapped[1]) / c);
  const i32 g = tiles.usable;
  out->first_row = std::max(tile_floor((set.derived.polar[0] - 0.5f * kTilePi) / r), -g);
  out->last_row = std::min(tile_floor((set.derived.polar[1] - 0.5f * kTilePi) / r), g - 1);
  out->column_offset = c * static_cast<f32>(out->first_column) - out->top;
  return out->first_column <= out->last_column && out->first_row <= out->last_row;
}

Mat34 scene163_tile_local(const ElementSet& set, const TileGroups& tiles, i32 row, i32 column) {
  const f32 c = tiles.column_angle, r = tiles.row_angle;
  const f32 radius = set.def != nullptr ? set.def->radius : 1.0f;
  Vec4 s{}, k{};
  elemset_sincos(Vec4{(static_cast<f32>(column) + 0.5f) * c, -(static_cast<f32>(row) + 0.5f) * r, 0.0f, 0.0f}, &s,
                 &k);
  const f32 sp = s.x, cp = k.x, sl = s.y, cl = k.y;
  const f32 n[3] = {cl * cp, cl * sp, sl};
  const f32 t[3] = {-sp, cp, 0.0f};
  const f32 b[3] = {-sl * cp, -sl * sp, cl};
  // The patch's extent: its width along the column at its latitude, its
  // height across the rows, the smaller of the two along the normal.
  const f32 along = c * radius * cl, across = r * radius;
  const f32 up = std::min(along, across);
  Mat34 local{};
  for (u32 i = 0; i < 3; ++i) local.r[i] = Vec4{t[i] * along, n[i] * up, b[i] * across, n[i] * radius};
  return local;
}

Mat34 scene163_tile_matrix(const ElementSet& set, const TileGroups& tiles, const Mat34& parent, i32 row, i32 column,
                           f32 clock) {
  return math_mat34_mul(scene163_turning_frame(set, parent, clock), scene163_tile_local(set, tiles, row, column));
}

TilePassCounts scene163_tiles_pass(const ElementSet& set, const TileGroups& tiles, const TileNodes* nodes,
                                   const Mat34& parent, const ElementPassView& view, const u8 layers[2]) {
  TilePassCounts counts{};
  TileGrid grid{};
  const bool angles_ok = tile_angle_ok(tiles.column_angle) && tile_angle_ok(tiles.row_angle);
  if (!angles_ok) ++counts.refusals;
  if (!angles_ok || set.ready == 0 || nodes == nullptr || !scene163_tile_grid(set, tiles, set.clock, &grid)) {
    g_scene163_tile_totals.rows += counts.rows;
    g_scene163_tile_totals.refusals += counts.refusals;
    return counts;
  }
  // The turning frame at both clocks, once a pass: a tile's matrix is its
  // fixed patch under it.
  const Mat34 frame = scene163_turning_frame(set, parent, set.clock);
  const Mat34 previous_frame = scene163_turning_frame(set, parent, set.previous_clock);
  const Vec4 centre{frame.r[0].w, frame.r[1].w, frame.r[2].w, 1.0f};
  // The sphere test: from an eye outside the sphere a tile shows unless it
  // lies beyond the horizon by more than its own height reaches and its
  // half size (angles from the centre); from an eye on or inside the
  // sphere every tile shows.
  f32 cos_limit = -2.0f;
  Vec4 to_eye{};
  if (set.def != nullptr && set.def->tile_test != 0 && view.camera != nullptr) {
    const Vec4 eye{view.camera->camera.r[0].w, view.camera->camera.r[1].w, view.camera->camera.r[2].w, 1.0f};
    const Vec4 axis = math_mat34_column(frame, 0);
    const f32 scale = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    const f32 radius = set.def->radius * scale;
    to_eye = Vec4{eye.x - centre.x, eye.y - centre.y, eye.z - centre.z, 0.0f};
    const f32 d = std::sqrt(to_eye.x * to_eye.x + to_eye.y * to_eye.y + to_eye.z * to_eye.z);
    if (d > radius && radius > 0.0f) {
      const f32 size = std::max(tiles.column_angle, tiles.row_angle);
      const f32 rise = radius / (radius + size * radius);
      const f32 limit = std::acos(radius / d) + std::acos(rise) + size;
      cos_limit = limit < kTilePi ? std::cos(limit) : -2.0f;
      to_eye = Vec4{to_eye.x / d, to_eye.y / d, to_eye.z / d, 0.0f};
    }
  }
  const u32 columns = static_cast<u32>(grid.last_column - grid.first_column + 1);
  const u8 order = set.def != nullptr ? set.def->node_flags : 0;
  DrawListSet* lists = view.set;
  for (i32 row = grid.first_row; row <= grid.last_row; ++row) {
    const TileNodes& tn = nodes[scene163_tile_group_of_row(row)];
    if (tn.counts[kNodes166] + tn.counts[kNodes165] + tn.counts[kNodesOther] == 0) continue;
    ScratchScope scratch_scope(&g_arena);
    auto* records = static_cast<ModelRecordInstance*>(
        mem_scratch_try(&g_arena, size_t{columns} * sizeof(ModelRecordInstance), 16));
    if (records == nullptr) {
      ++counts.refusals;
      continue;
    }
    u32 n = 0;
    for (i32 col = grid.first_column; col <= grid.last_column; ++col) {
      const Mat34 local = scene163_tile_local(set, tiles, row, col);
      const Mat34 m = math_mat34_mul(frame, local);
      if (cos_limit > -1.0f) {
        const Vec4 p{m.r[0].w - centre.x, m.r[1].w - centre.y, m.r[2].w - centre.z, 0.0f};
        const f32 len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        const f32 c = len > 0.0f ? (p.x * to_eye.x + p.y * to_eye.y + p.z * to_eye.z) / len : 1.0f;
        if (c < cos_limit) {
          ++counts.facing_away;
          continue;
        }
      }
      ModelRecordInstance& inst = records[n++];
      inst = ModelRecordInstance{};
      inst.pass_mask = 255;
      inst.current = m;
      inst.previous = math_mat34_mul(previous_frame, local);
    }
    if (n == 0) continue;
    const i32 lit[2] = {layers[0], layers[1]};
    bool submitted = false;
    for (u32 k = 0; k < 2; ++k) {
      // Kind 165 at the first layer byte, 166 at the second.
      const u32 group = k == 0 ? kNodes165 : kNodes166;
      if (tn.counts[group] == 0) continue;
      if (lists == nullptr || lit[k] >= static_cast<i32>(lists->layer_count)) continue;
      g_elemset_pass_sinks.instance_runs(tn.groups[group], tn.counts[group], &lists->layers[lit[k]], order, records, n,
                                         static_cast<u8>(kElementLightFirst));
      submitted = true;
    }
    if (tn.counts[kNodesOther] != 0) {
      ModelDrawContext context{lists, records, n};
      g_elemset_pass_sinks.dispatch(tn.counts[kNodesOther], tn.groups[kNodesOther], n, &context, 0);
      submitted = true;
    }
    if (!submitted) continue;
    ++counts.rows;
    counts.tiles += n;
  }
  g_scene163_tile_totals.rows += counts.rows;
  g_scene163_tile_totals.tiles += counts.tiles;
  g_scene163_tile_totals.facing_away += counts.facing_away;
  g_scene163_tile_totals.refusals += counts.refusals;
  return counts;
}
