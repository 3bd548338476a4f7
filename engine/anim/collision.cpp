// Collision queries: spheres, mesh instances, polygon lists and the grid
// walk. Everything here reads data that coll_mesh_check and
// coll_shapes_check have bounded, so the walks follow addresses directly.
#include "engine/anim/collision.h"

#include <cmath>
#include <cstring>

thread_local CollWalkCounts g_coll_walk;

namespace {

constexpr f32 kCollParallel = 1.0f / 1024.0f;
constexpr f32 kCollEdgeSlack = 1.0f / 512.0f;
constexpr f32 kCollTinySquare = 1.0f / 1048576.0f;  // 2^-20

struct CollV3 {
  f32 x, y, z;
};
inline CollV3 coll_sub(CollV3 a, CollV3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline f32 coll_dot(CollV3 a, CollV3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline CollV3 coll_cross(CollV3 a, CollV3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline CollV3 coll_v3(Vec4 v) { return {v.x, v.y, v.z}; }
inline Vec4 coll_v4(CollV3 v) { return Vec4{v.x, v.y, v.z, 0.0f}; }

inline u8* coll_at(u32 offset) { return g_arena.base + offset; }

inline CollV3 coll_vertex(const f32* vertices, u32 index) {
  const f32* p = vertices + 3 * static_cast<size_t>(index);
  return {p[0], p[1], p[2]};
}

// One polygon against the ray: true with *best lowered and *normal set
// when the plane hit lies in [0, *best] and inside every edge.
bool coll_ray_polygon(const u16* poly, const f32* vertices, CollV3 o, CollV3 d, f32* best, CollV3* normal) {
  ++g_coll_walk.polygons;
  const u32 n = poly[0] >> 8;
  const u16* idx = poly + 1;
  const CollV3 p0 = coll_vertex(vertices, idx[0]);
  const CollV3 p1 = coll_vertex(vertices, idx[1]);
  const CollV3 p2 = coll_vertex(vertices, idx[2]);
  CollV3 nn = coll_cross(coll_sub(p1, p0), coll_sub(p2, p1));
  const f32 len2 = coll_dot(nn, nn);
  if (!(len2 > 0.0f)) return false;  // degenerate: never hit
  const f32 inv = 1.0f / std::sqrt(len2);
  nn = {nn.x * inv, nn.y * inv, nn.z * inv};
  const f32 nd = coll_dot(nn, d);
  if (std::fabs(nd) <= kCollParallel) return false;
  const f32 t = -(coll_dot(nn, o) - coll_dot(nn, p0)) / nd;
  if (!(t >= 0.0f && t <= *best)) return false;
  const CollV3 q{o.x + d.x * t, o.y + d.y * t, o.z + d.z * t};
  CollV3 a = p0;
  for (u32 k = 0; k < n; ++k) {
    const CollV3 b = coll_vertex(vertices, idx[k + 1 == n ? 0 : k + 1]);
    const CollV3 edge = coll_sub(b, a);
    // The outward edge normal has the edge's length: compare against the
    // slack scaled by it.
    const CollV3 out = coll_cross(edge, nn);
    const f32 elen = std::sqrt(coll_dot(edge, edge));
    if (coll_dot(out, coll_sub(q, a)) > kCollEdgeSlack * elen) return false;
    a = b;
  }
  *best = t;
  *normal = nn;
  return true;
}

inline bool coll_layer_passes(u8 layer, u32 query) {
  const u32 bit = 1u << (layer % 32);
  return (bit & (query >> 16)) == (query & 0xFFFFu);
}

// The polygon records of [at, end) (checked to hold together).
bool coll_ray_polygons(const u16* at, const u16* end, const f32* vertices, CollV3 o, CollV3 d, f32* best,
                       CollV3* normal, u32 query) {
  bool hit = false;
  while (at < end) {
    const u32 n = at[0] >> 8;
    if (coll_layer_passes(static_cast<u8>(at[0] & 0xFF), query) &&
        coll_ray_polygon(at, vertices, o, d, best, normal)) {
      hit = true;
    }
    at += 1 + n;
  }
  return hit;
}

bool coll_ray_sphere(Vec4 s, CollV3 o, CollV3 d, f32* best, CollV3* normal) {
  const CollV3 c{s.x, s.y, s.z};
  const CollV3 dd = coll_sub(o, c);
  const f32 h = coll_dot(dd, d);
  const f32 e = coll_dot(dd, dd) - s.w * s.w - h * h;
  if (e > 0.0f) return false;
  const f32 root = std::sqrt(std::fabs(e));
  if (h > root) return false;  // the sphere lies behind the origin
  f32 t = -h - root;
  if (t > *best) return false;
  if (t < 0.0f) t = 0.0f;  // the origin is inside
  const CollV3 rel{o.x + d.x * t - c.x, o.y + d.y * t - c.y, o.z + d.z * t - c.z};
  const f32 l2 = coll_dot(rel, rel);
  if (l2 < kCollTinySquare) {
    *normal = d;
  } else {
    const f32 inv = 1.0f / std::sqrt(l2);
    *normal = {rel.x * inv, rel.y * inv, rel.z * inv};
  }
  *best = t;
  return true;
}

// ---- The grid walk ----

// The clusters of one cell against the ray: boxes from the cell's extents
// and the quantised heights; a missed box skips its nested clusters.
bool coll_grid_cell(const CollMesh* m, const f32* vertices, u64 cx, u64 cz, CollV3 o, CollV3 d, f32* best,
                    CollV3* normal, u32 query) {
  const u32* table = reinterpret_cast<const u32*>(coll_at(m->cells.offset));
  const u64 slot = coll_grid_slot(cx, cz, m->tile_shift, m->tile_mask);
  u32 at = table[slot];
  const u32 end = table[slot + 1];
  const f32 cell = 1.0f / m->cells_per_unit;
  const f32 x0 = m->grid_origin.x + static_cast<f32>(cx) * cell;
  const f32 z0 = m->grid_origin.z + static_cast<f32>(cz) * cell;
  bool hit = false;
  while (at < end) {
    const u8* c = coll_at(at);
    u16 head[4];
    std::memcpy(head, c, sizeof head);
    const f32 y0 = m->grid_origin.y + static_cast<f32>(head[0]) * m->height_scale;
    const f32 y1 = m->grid_origin.y + static_cast<f32>(head[1]) * m->height_scale;
    const Vec4 centre{x0 + 0.5f * cell, 0.5f * (y0 + y1), z0 + 0.5f * cell, 0.0f};
    const Vec4 half{0.5f * cell, 0.5f * (y1 - y0), 0.5f * cell, 0.0f};
    f32 in = 0.0f;
    f32 out = 0.0f;
    const u32 polys = at + kCollClusterHeader;
    const u32 polys_end = polys + 2 * u32{head[2]};
    if (coll_ray_box_slab(centre, half, coll_v4(o), coll_v4(d), 0.0f, &in, &out, *best)) {
      ++g_coll_walk.clusters;
      hit |= coll_ray_polygons(reinterpret_cast<const u16*>(coll_at(polys)),
                               reinterpret_cast<const u16*>(coll_at(polys_end)), vertices, o, d, best, normal, query);
      at = polys_end;
    } else {
      ++g_coll_walk.clusters_skipped;
      at = polys_end + 2 * u32{head[3]};
    }
  }
  return hit;
}

bool coll_ray_grid(const CollMesh* m, CollV3 o, CollV3 d, f32* best, CollV3* normal, u32 query) {
  const f32 cell = 1.0f / m->cells_per_unit;
  const f32 wx = static_cast<f32>(m->cells_x) * cell;
  const f32 wz = static_cast<f32>(m->cells_z) * cell;
  const Vec4 centre{m->grid_origin.x + 0.5f * wx, m->grid_origin.y + 0.5f * (m->box_bottom + m->box_top),
                    m->grid_origin.z + 0.5f * wz, 0.0f};
  const Vec4 half{0.5f * wx, 0.5f * (m->box_top - m->box_bottom), 0.5f * wz, 0.0f};
  f32 t_in = 0.0f;
  f32 t_out = 0.0f;
  if (!coll_ray_box_slab(centre, half, coll_v4(o), coll_v4(d), 0.0f, &t_in, &t_out, *best)) return false;
  const f32* vertices = reinterpret_cast<const f32*>(coll_at(m->grid_vertices.offset));
  const i64 nx = m->cells_x;
  const i64 nz = m->cells_z;
  // Cell coordinates of the entry and exit points in 16.16 fixed point,
  // 64-bit so that no ray can overflow them; both cells clamped to the grid.
  const f32 scale = m->cells_per_unit * 65536.0f;
  auto fixed = [&](f32 v) {
    const f64 f = std::floor(static_cast<f64>(v) * scale);
    return f < -4.0e15 ? static_cast<i64>(-4.0e15) : f > 4.0e15 ? static_cast<i64>(4.0e15) : static_cast<i64>(f);
  };
  auto clamp = [](i64 v, i64 n) { return v < 0 ? 0 : v >= n ? n - 1 : v; };
  const i64 fx = fixed(o.x + d.x * t_in - m->grid_origin.x);
  const i64 fz = fixed(o.z + d.z * t_in - m->grid_origin.z);
  i64 cx = clamp(fx >> 16, nx);
  i64 cz = clamp(fz >> 16, nz);
  const i64 lx = clamp(fixed(o.x + d.x * t_out - m->grid_origin.x) >> 16, nx);
  const i64 lz = clamp(fixed(o.z + d.z * t_out - m->grid_origin.z) >> 16, nz);
  const i64 sx = lx > cx ? 1 : lx < cx ? -1 : 0;
  const i64 sz = lz > cz ? 1 : lz < cz ? -1 : 0;
  // Distance along the ray per fixed unit and per cell on each axis, and
  // to the first boundary of each stepping axis.
  const f32 ax = std::fabs(d.x);
  const f32 az = std::fabs(d.z);
  const f32 per_x = sx != 0 ? 1.0f / (ax * scale) : 0.0f;
  const f32 per_z = sz != 0 ? 1.0f / (az * scale) : 0.0f;
  const f32 step_x = 65536.0f * per_x;
  const f32 step_z = 65536.0f * per_z;
  f32 next_x = INFINITY;
  f32 next_z = INFINITY;
  if (sx != 0) {
    const i64 bound = (sx > 0 ? cx + 1 : cx) * 65536;
    next_x = t_in + static_cast<f32>(sx > 0 ? bound - fx : fx - bound) * per_x;
  }
  if (sz != 0) {
    const i64 bound = (sz > 0 ? cz + 1 : cz) * 65536;
    next_z = t_in + static_cast<f32>(sz > 0 ? bound - fz : fz - bound) * per_z;
  }
  bool hit = false;
  // At most one visit per cell of the path: no walk leaves the grid.
  for (i64 steps = std::llabs(lx - cx) + std::llabs(lz - cz); steps >= 0; --steps) {
    ++g_coll_walk.cells;
    hit |= coll_grid_cell(m, vertices, static_cast<u64>(cx), static_cast<u64>(cz), o, d, best, normal, query);
    const f32 boundary = next_x < next_z ? next_x : next_z;
    if (hit && *best <= boundary) break;  // the hit lies inside this cell
    if (cx == lx && cz == lz) break;
    // Step the axis whose boundary comes first; an axis that has reached
    // its last cell steps no further.
    const bool take_x = cz == lz || (cx != lx && next_x <= next_z);
    if (take_x) {
      cx += sx;
      next_x += step_x;
    } else {
      cz += sz;
      next_z += step_z;
    }
  }
  return hit;
}

}  // namespace

bool coll_ray_box_slab(Vec4 centre, Vec4 half, Vec4 origin, Vec4 direction, f32 entry_limit, f32* out_entry,
                       f32* out_exit, f32 exit_limit) {
  const f32 c[3] = {centre.x, centre.y, centre.z};
  const f32 h[3] = {half.x, half.y, half.z};
  const f32 o[3] = {origin.x, origin.y, origin.z};
  const f32 d[3] = {direction.x, direction.y, direction.z};
  f32 entry = entry_limit;
  f32 exit = exit_limit;
  for (u32 a = 0; a < 3; ++a) {
    const f32 lo = c[a] - h[a];
    const f32 hi = c[a] + h[a];
    if (std::fabs(d[a]) <= kCollParallel) {
      if (o[a] < lo || o[a] > hi) {
        entry = INFINITY;
        exit = -INFINITY;
      }
      continue;
    }
    // An exact reciprocal: replays must give the same walk on every processor.
    const f32 r = 1.0f / d[a];
    f32 t0 = (lo - o[a]) * r;
    f32 t1 = (hi - o[a]) * r;
    if (t0 > t1) {
      const f32 s = t0;
      t0 = t1;
      t1 = s;
    }
    entry = t0 > entry ? t0 : entry;
    exit = t1 < exit ? t1 : exit;
  }
  *out_entry = entry;
  *out_exit = exit;
  return entry <= exit;
}

Vec4 coll_point_to_local(const Mat34& m, Vec4 point) {
  const Vec4 rel{point.x - m.r[0].w, point.y - m.r[1].w, point.z - m.r[2].w, 0.0f};
  const Vec4 a0 = math_mat34_column(m, 0);
  const Vec4 a1 = math_mat34_column(m, 1);
  const Vec4 a2 = math_mat34_column(m, 2);
  return Vec4{math_vec3_dot(a0, rel), math_vec3_dot(a1, rel), math_vec3_dot(a2, rel), 1.0f};
}

Vec4 coll_triangle_normal(const u16* polygon, const f32* vertices) {
  const CollV3 p0 = coll_vertex(vertices, polygon[1]);
  const CollV3 p1 = coll_vertex(vertices, polygon[2]);
  const CollV3 p2 = coll_vertex(vertices, polygon[3]);
  const CollV3 n = coll_cross(coll_sub(p1, p0), coll_sub(p2, p1));
  const f32 l2 = coll_dot(n, n);
  if (!(l2 > 0.0f)) return Vec4{};
  const f32 inv = 1.0f / std::sqrt(l2);
  return Vec4{n.x * inv, n.y * inv, n.z * inv, 0.0f};
}

bool coll_ray_mesh(const CollMesh* mesh, Vec4 origin, Vec4 direction, f32* t, Vec4* normal, u32 layer_query) {
  if (mesh == nullptr || mesh->check != kCollPassed) return false;
  const CollV3 o = coll_v3(origin);
  const CollV3 d = coll_v3(direction);
  CollV3 n{};
  bool hit = false;
  if (mesh->kind == kCollMeshPolygons) {
    f32 bound = *t;
    CollV3 unused{};
    if (!coll_ray_sphere(mesh->sphere, o, d, &bound, &unused)) return false;
    hit = coll_ray_polygons(reinterpret_cast<const u16*>(coll_at(mesh->first_polygon.offset)),
                            reinterpret_cast<const u16*>(coll_at(mesh->end_polygons.offset)),
                            reinterpret_cast<const f32*>(coll_at(mesh->vertices.offset)), o, d, t, &n, layer_query);
  } else if (mesh->kind == kCollMeshGrid) {
    hit = coll_ray_grid(mesh, o, d, t, &n, layer_query);
  }
  if (hit) *normal = coll_v4(n);
  return hit;
}

const u8* coll_ray_cast_shapes(const CollShapeList* list, Vec4 origin, Vec4 direction, Vec4* out_distance,
                               Vec4* out_normal, u32 layer_query) {
  if (list == nullptr || list->check != kCollPassed) return nullptr;
  f32 best = origin.w;
  const CollV3 o = coll_v3(origin);
  const CollV3 d = coll_v3(direction);
  const u8* result = nullptr;
  CollV3 normal{};
  u32 at = list->shapes.offset;
  for (u32 i = 0; i < list->count; ++i) {
    // No shape past what the check walked, whatever a byte says now.
    if ((at & 15) != 0 || u64{at} + 1 > list->checked_end ||
        u64{at} + coll_shape_bytes(g_arena.base[at]) > list->checked_end) {
      break;
    }
    const u8* shape = coll_at(at);
    if (shape[0] == kCollSphere) {
      const auto* s = reinterpret_cast<const CollSphereShape*>(shape);
      if (coll_ray_sphere(s->sphere, o, d, &best, &normal)) result = shape;
    } else if (shape[0] == kCollMeshInstance) {
      const auto* inst = reinterpret_cast<const CollMeshShape*>(shape);
      const Mat34& w = inst->world;
      // The ray in the instance's unscaled frame: the direction stays unit,
      // the origin's offset and the maximum are divided by the scale and the
      // distance is multiplied back.
      const Vec4 a0 = math_mat34_column(w, 0);
      const f32 s = std::sqrt(math_vec3_dot(a0, a0));
      const f32 inv = 1.0f / s;
      const Vec4 lo = coll_point_to_local(w, origin);
      const Vec4 local_o{lo.x * inv * inv, lo.y * inv * inv, lo.z * inv * inv, 1.0f};
      const Vec4 local_d{math_vec3_dot(math_mat34_column(w, 0), direction) * inv,
                         math_vec3_dot(math_mat34_column(w, 1), direction) * inv,
                         math_vec3_dot(math_mat34_column(w, 2), direction) * inv, 0.0f};
      f32 local_best = best * inv;
      Vec4 n{};
      const CollMesh* mesh = reinterpret_cast<const CollMesh*>(coll_at(inst->mesh.offset));
      if (!inst->mesh.none() && coll_ray_mesh(mesh, local_o, local_d, &local_best, &n, layer_query)) {
        best = local_best * s;
        const Vec4 wn = math_mat34_transform_vector(w, n);
        normal = {wn.x * inv, wn.y * inv, wn.z * inv};
        result = shape;
      }
    }
    at += coll_shape_bytes(shape[0]);
  }
  if (result != nullptr) {
    *out_distance = math_vec4_splat(best);
    *out_normal = coll_v4(normal);
  }
  return result;
}
