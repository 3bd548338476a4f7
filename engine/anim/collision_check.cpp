// The one-time check of collision data as its level is instantiated:
// every reference, polygon, vertex index, slot and cluster is bounded
// inside the import, so the queries can follow addresses without checks.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/anim/collision.h"
#include "engine/assets/adb.h"
#include "engine/assets/dtype_records.h"
#include "engine/assets/level.h"

CollCheckCounts g_coll_checks;

const char* const kCollRefusalNames[kCollRefusalCount] = {"reference", "kind",    "polygon", "vertex",
                                                          "grid",      "slot",    "cluster", "number"};

u32 coll_checks_refused() {
  u32 n = 0;
  for (u32 r : g_coll_checks.refused) n += r;
  return n;
}

namespace {

constexpr f32 kCollMinScale = 1.0f / 1048576.0f;  // 2^-20

bool coll_check_finite(const f32* v, u32 n) {
  for (u32 i = 0; i < n; ++i) {
    if (!std::isfinite(v[i])) return false;
  }
  return true;
}

// The polygon records of [at, end): each holds three or more vertices, ends
// at or before `end`, and names vertices that lie inside the span.
bool coll_check_polygons(u32 at, u32 end, u32 vertices, const ArenaSpan& span, CollRefusal* why) {
  if (at > end || (at & 1) != 0 || (end & 1) != 0 || !span.contains(at, u64{end} - at)) {
    *why = kCollRefuseReference;
    return false;
  }
  while (at < end) {
    u16 head = 0;
    std::memcpy(&head, g_arena.base + at, 2);
    const u32 n = head >> 8;
    if (n < 3 || u64{at} + 2 + 2 * u64{n} > end) {
      *why = kCollRefusePolygon;
      return false;
    }
    for (u32 k = 0; k < n; ++k) {
      u16 index = 0;
      std::memcpy(&index, g_arena.base + at + 2 + 2 * k, 2);
      // No vertex count is stored: the import bounds the indices.
      if (!span.contains(u64{vertices} + 12 * u64{index}, 12)) {
        *why = kCollRefuseVertex;
        return false;
      }
    }
    at += 2 + 2 * n;
  }
  return true;
}

bool coll_check_grid(const CollMesh* m, const ArenaSpan& span, CollRefusal* why) {
  const u32 w = m->tile_mask;
  if (m->cells_x == 0 || m->cells_z == 0 || (w & (w + 1)) != 0 || m->tile_shift > 16 ||
      !std::isfinite(m->cells_per_unit) || !(m->cells_per_unit > 0.0f) || !std::isfinite(m->height_scale) ||
      !coll_check_finite(&m->grid_origin.x, 4) || !std::isfinite(m->box_bottom) || !std::isfinite(m->box_top) ||
      m->box_bottom > m->box_top) {
    *why = kCollRefuseGrid;
    return false;
  }
  const u64 slots = u64{m->cells_x} * m->cells_z;
  const u32* table = m->cells.in(span, slots + 1);
  if (table == nullptr || m->grid_vertices.in(span) == nullptr) {
    *why = kCollRefuseReference;
    return false;
  }
  for (u64 x = 0; x < m->cells_x; ++x) {
    for (u64 z = 0; z < m->cells_z; ++z) {
      if (coll_grid_slot(x, z, m->tile_shift, w) >= slots) {
        *why = kCollRefuseSlot;
        return false;
      }
    }
  }
  if (!span.contains(table[0], 0) || !span.contains(table[slots], 0)) {
    *why = kCollRefuseReference;
    return false;
  }
  for (u64 i = 0; i < slots; ++i) {
    const u32 at0 = table[i];
    const u32 end = table[i + 1];
    if (end < at0 || (at0 & 1) != 0) {
      *why = kCollRefuseSlot;
      return false;
    }
    // Every cluster, met or missed, stays inside its slot.
    for (u32 at = at0; at < end;) {
      if (u64{at} + kCollClusterHeader > end) {
        *why = kCollRefuseCluster;
        return false;
      }
      u16 head[4];
      std::memcpy(head, g_arena.base + at, sizeof head);
      const u64 polys_end = u64{at} + kCollClusterHeader + 2 * u64{head[2]};
      if (polys_end > end || polys_end + 2 * u64{head[3]} > end) {
        *why = kCollRefuseCluster;
        return false;
      }
      if (!coll_check_polygons(at + kCollClusterHeader, static_cast<u32>(polys_end), m->grid_vertices.offset, span,
                               why)) {
        return false;
      }
      at = static_cast<u32>(polys_end);
    }
  }
  return true;
}

bool coll_check_mesh_body(const CollMesh* m, const ArenaSpan& span, CollRefusal* why) {
  if (!coll_check_finite(&m->sphere.x, 4) || m->sphere.w < 0.0f) {
    *why = kCollRefuseNumber;
    return false;
  }
  if (m->kind == kCollMeshPolygons) {
    if (m->vertices.in(span) == nullptr) {
      *why = kCollRefuseReference;
      return false;
    }
    return coll_check_polygons(m->first_polygon.offset, m->end_polygons.offset, m->vertices.offset, span, why);
  }
  if (m->kind == kCollMeshGrid) return coll_check_grid(m, span, why);
  *why = kCollRefuseKind;
  return false;
}

}  // namespace

bool coll_mesh_check(CollMesh* mesh, const ArenaSpan& span) {
  // A refusal stands. A mesh marked passed is walked again: the state byte
  // is part of the loaded bytes, so a damaged archive can say "passed" of a
  // mesh no check has seen, and only a walk of the mesh itself tells.
  if (mesh->check == kCollRefused) return false;
  const bool fresh = mesh->check != kCollPassed;
  CollRefusal why = kCollRefuseReference;
  // The whole record lies in the import: a short record is refused, never read past.
  const bool ok = span.contains(arena_offset_of(mesh), sizeof(CollMesh)) && coll_check_mesh_body(mesh, span, &why);
  if (fresh || !ok) ++g_coll_checks.meshes;
  if (!ok) ++g_coll_checks.refused[why];
  mesh->check = ok ? kCollPassed : kCollRefused;
  return ok;
}

namespace {

// One walk over a list's shapes: each whole inside the import and at a
// 16-byte boundary (the cast reads a sphere and a matrix as aligned
// vectors; every shape's size is a multiple of 16, so an aligned first
// shape aligns them all), spheres and matrices finite, every instance's
// mesh checked. *end is where the shapes end; *changed is set when a mesh
// check changed a state byte (which may lie inside the shapes or another
// mesh: loaded bytes can overlap).
bool coll_shapes_walk(const CollShapeList* list, const ArenaSpan& span, u32* end, bool* changed, CollRefusal* why) {
  u32 at = list->shapes.offset;
  const u32 count = list->count;
  for (u32 i = 0; i < count; ++i) {
    if ((at & 15) != 0 || !span.contains(at, 1) || !span.contains(at, coll_shape_bytes(g_arena.base[at]))) {
      *why = kCollRefuseReference;
      return false;
    }
    u8* shape = g_arena.base + at;
    if (shape[0] == kCollSphere) {
      f32 v[4];
      std::memcpy(v, shape + 16, sizeof v);
      if (!coll_check_finite(v, 4) || v[3] < 0.0f) {
        *why = kCollRefuseNumber;
        return false;
      }
    } else if (shape[0] == kCollMeshInstance) {
      auto* inst = reinterpret_cast<CollMeshShape*>(shape);
      const Vec4 a0 = math_mat34_column(inst->world, 0);
      if (!coll_check_finite(&inst->world.r[0].x, 12) || !(std::sqrt(math_vec3_dot(a0, a0)) > kCollMinScale)) {
        *why = kCollRefuseNumber;
        return false;
      }
      if (!inst->mesh.none()) {
        // A mesh that fails is counted once and never hit; the list stays.
        // The mesh lies in this import (checked here, whatever its state
        // byte says) or in the loaded database, whose meshes were checked
        // when they were acquired.
        CollMesh* mesh = inst->mesh.in(span);
        const bool here = mesh != nullptr;
        if (mesh == nullptr) mesh = inst->mesh.in(g_adb_blob_span);
        if (mesh == nullptr || (arena_offset_of(mesh) & 15) != 0) {
          *why = kCollRefuseReference;
          return false;
        }
        if (here || mesh->check == kCollUnchecked) {
          const u8 before = mesh->check;
          coll_mesh_check(mesh, span);
          if (mesh->check != before) *changed = true;
        }
      }
    }
    at += coll_shape_bytes(shape[0]);
  }
  *end = at;
  return true;
}

}  // namespace

bool coll_shapes_check(CollShapeList* list, const ArenaSpan& span) {
  ++g_coll_checks.lists;
  CollRefusal why = kCollRefuseReference;
  const u32 self = arena_offset_of(list);
  u32 end = 0;
  // Walked again until no mesh check changes a byte: what the last walk
  // measured is what the cast will read. A list whose walks keep changing
  // is refused.
  bool ok = false;
  for (u32 pass = 0; pass < 4; ++pass) {
    bool changed = false;
    ok = coll_shapes_walk(list, span, &end, &changed, &why);
    if (!ok || !changed) break;
    ok = false;
  }
  // The list's own words (its state and the checked end) are written
  // after the walk: its shapes must not lie on them.
  if (ok && list->count != 0 && end > self && list->shapes.offset < self + sizeof(CollShapeList)) {
    ok = false;
    why = kCollRefuseReference;
  }
  if (!ok) ++g_coll_checks.refused[why];
  // A refused list is never cast: its other words stay as they were.
  if (ok) list->checked_end = end;
  list->check = ok ? kCollPassed : kCollRefused;
  return ok;
}

// ---- The loaded data's callbacks ----

namespace {

// A refused mesh or list named by its key: the link line counts it by reason.
void coll_name_refusal(const TypeTable* table, u32 item, const char* what) {
  const u32* keys = table->keys.none() ? nullptr : table->keys.get(2 * u64{table->item_count});
  const unsigned long long key =
      keys != nullptr && item < table->item_count ? (u64{keys[2 * item + 1]} << 32) | keys[2 * item] : 0;
  std::fprintf(stderr, "zorvane: link: collision %s %016llx (item %u) refused; it is never hit\n", what, key, item);
}

DtypeRange g_coll_acquire22 = nullptr;
DtypeInstantiate g_coll_instantiate23 = nullptr;

void coll_acquire22(DataTypeEntry* e, TypeTable* table, u32 first, u32 count, const u32* skip) {
  if (g_coll_acquire22 != nullptr) g_coll_acquire22(e, table, first, count, skip);
  dtype_each_record(table, first, count, skip, false, [&](u32 item, const RecordRef& a, const RecordRef&) {
    if ((a.offset() & 15) != 0) return true;  // read by the type-23 check, which refuses the reference
    // Arriving bytes: a state byte they carry is not a check of ours.
    auto* mesh = reinterpret_cast<CollMesh*>(a.data);
    if (a.span.contains(a.offset(), sizeof(CollMesh))) mesh->check = kCollUnchecked;
    const u32 before = coll_checks_refused();
    if (!coll_mesh_check(mesh, a.span) && coll_checks_refused() != before) coll_name_refusal(table, item, "mesh");
    return true;
  });
}

void coll_instantiate23(DataTypeEntry* e, AssetScope* scope, AdbHeader* h, TypeTable* table, u32 first, u32 count,
                        const u32* skip) {
  if (g_coll_instantiate23 != nullptr) g_coll_instantiate23(e, scope, h, table, first, count, skip);
  dtype_each_record(table, first, count, skip, false, [&](u32 item, const RecordRef& a, const RecordRef&) {
    if (!a.has(0, sizeof(CollShapeList))) return false;
    if (!coll_shapes_check(reinterpret_cast<CollShapeList*>(a.data), a.span)) coll_name_refusal(table, item, "shape list");
    return true;
  });
}

// The link line's collision part: lists and meshes checked, the refusals by
// reason when there are any.
void coll_link_report(char* out, u32 capacity) {
  u32 at = 0;
  auto put = [&](const char* text, u32 value, const char* unit) {
    if (at + 1 >= capacity) return;
    const int n = std::snprintf(out + at, capacity - at, "%s%u%s", text, value, unit);
    if (n > 0) at = std::min(capacity - 1, at + static_cast<u32>(n));
  };
  put("collision: ", g_coll_checks.lists, " shape lists, ");
  put("", g_coll_checks.meshes, " meshes checked, ");
  put("", coll_checks_refused(), " refused");
  bool first = true;
  for (u32 r = 0; r < kCollRefusalCount; ++r) {
    if (g_coll_checks.refused[r] == 0) continue;
    put(first ? " (" : ", ", g_coll_checks.refused[r], "");
    if (at + 1 < capacity) at += static_cast<u32>(std::snprintf(out + at, capacity - at, " %s", kCollRefusalNames[r]));
    at = std::min(at, capacity - 1);
    first = false;
  }
  if (!first && at + 1 < capacity) at += static_cast<u32>(std::snprintf(out + at, capacity - at, ")"));
}

}  // namespace

void coll_dtype_install() {
  level_link_report_add(coll_link_report);
  if (DataTypeEntry* e = dtype_entry(22); e != nullptr && e->acquire != coll_acquire22) {
    g_coll_acquire22 = e->acquire;
    e->acquire = coll_acquire22;
  }
  if (DataTypeEntry* e = dtype_entry(23); e != nullptr && e->instantiate != coll_instantiate23) {
    g_coll_instantiate23 = e->instantiate;
    e->instantiate = coll_instantiate23;
  }
}
