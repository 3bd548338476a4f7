/*
 * Turns checked model records into draw calls along two paths. Both start with model_view, which
 * resolves the tables into a ModelView, and part_groups, which picks the mesh groups;
 * node_matrices then places the skeleton in the world. The single-model path writes one record per
 * usable mesh and hands runs of records to the batch kinds, while the instanced path calls the
 * kinds directly, mesh by mesh, with matrices for all instances. Matrices and records are scratch
 * under an UpwardScope, so a batch kind must not keep pointers to them after its call. The
 * operation table has to be installed before drawing, or the work is only counted as unknown.
 */
#include "engine/gfx/model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/bits.h"
#include "engine/gfx/state.h"

const ModelKindOps* g_model_kind_ops = nullptr;
ModelLayersFn g_model_layers_fn = nullptr;
ModelCounts g_model_counts = {};

namespace {

// What a reference names; null for 0 (nothing) as well as for a range
// outside the arena.
template <class T>
T* named(ArenaRef<T> ref, u64 count = 1) {
  return ref.none() ? nullptr : ref.get(count);
}

// What emission reads of a model, every table checked once.
struct ModelView {
  const ModelAsset* m = nullptr;
  const u8* bounds = nullptr;          // part_count + 1
  const ModelGroup* groups = nullptr;  // group_count
  const ModelMesh* meshes = nullptr;   // mesh_count
  const ArenaRef<u8>* geometries = nullptr;
  const ArenaRef<u8>* materials = nullptr;
  // The skeleton: nodes [first, first + n), their parents and poses.
  u32 first = 0;
  u32 n = 0;
  const u16* parents = nullptr;  // of node first
  const Mat34* poses = nullptr;  // stored poses of node first (null: none stored)
};

// The skeleton range of the hierarchy table, its parent links checked (each
// parent is a root or an earlier node of the same range). False for a range
// or a link outside the table.
bool skeleton_view(const ModelAsset* m, ModelView* v) {
  // No hierarchy is a valid model: n stays 0 and the root is the only matrix.
  if (m->hierarchy.none()) return true;
  // The table gives its own size, so it is resolved in three steps: two words to read g, then the
  // g + 2 head words to read the node count, then the parents. Each count is in hand before the
  // range that depends on it is requested.
  const u16* h = named(m->hierarchy, 2);
  if (h == nullptr) return false;
  const u32 g = h[0];
  const u16* head = named(m->hierarchy, u64{g} + 2);
  // With g = 3 the last head word is v[4], so s + 2 may reach 4 and skeletons 0 to 2 are accepted.
  if (head == nullptr || m->skeleton + 2u > g + 1) return false;
  const u32 l = head[g + 1];
  const u32 first = head[m->skeleton + 1];
  const u32 end = head[m->skeleton + 2];
  if (first > end || end > l) return false;
  const u64 parents_at = u64{g} + 2;
  const u16* all = named(m->hierarchy, parents_at + l);
  if (all == nullptr) return false;
  const u16* parents = all + parents_at + first;
  const u32 n = end - first;
  for (u32 i = 0; i < n; ++i) {
    const u32 p = parents[i];
    // Links count from 1 over the whole table, so first + 1 is taken off to get a local index.
    // With first = 4 and i = 2, the links 0, 5 and 6 pass, while 7 would be the node itself and is
    // refused. Parents therefore precede their children and no cycle can form.
    if (p != 0 && (p < first + 1 || p - (first + 1) >= i)) return false;
  }
  v->first = first;
  v->n = n;
  v->parents = parents;
  // The stored poses follow the node words and skeleton names.
  const u64 words = core_align_up<u64>(u64{m->hierarchy.offset} + 2 * (parents_at + l), 4);
  // Alignment applies to the arena offset, not to the distance from the table's start. With offset
  // 256, g = 2 and l = 3, the parents end at 270, the words start at 272, and 12 + 4 bytes later
  // the poses start at 288. The test on g keeps g - 1 from wrapping at zero.
  const u64 poses = core_align_up<u64>(words + 4 * u64{l} + 4 * u64{g > 0 ? g - 1 : 0}, 16);
  // An ArenaRef offset is built from 32 bits, so the end is tested in 64 bits before the cast.
  // Poses that do not fit leave the pointer null but do not fail the skeleton.
  if (poses + 48 * u64{l} <= 0xFFFFFFFFu) {
    // The whole table of l matrices is checked first; only then does the pointer move to this
    // skeleton's first node.
    v->poses = ArenaRef<Mat34>{static_cast<u32>(poses)}.get(l);
    if (v->poses != nullptr) v->poses += first;
  }
  return true;
}

bool model_view(const ModelAsset* m, ModelView* v) {
  v->m = m;
  v->bounds = named(m->parts, u64{m->part_count} + 1);
  if (v->bounds == nullptr) return false;
  // Five parts have six bound bytes, so their groups start 8 bytes in.
  const u32 groups_at = core_align_up<u32>(m->part_count + 1u, 4);
  v->groups = ArenaRef<ModelGroup>{m->parts.offset + groups_at}.get(m->group_count);
  v->meshes = named(m->meshes, m->mesh_count);
  v->geometries = named(m->geometries, m->geometry_count);
  v->materials = named(m->materials, m->material_count);
  // A null table is accepted only when its count is zero, so later code may index any table below
  // its count.
  if ((m->group_count > 0 && v->groups == nullptr) || (m->mesh_count > 0 && v->meshes == nullptr) ||
      (m->geometry_count > 0 && v->geometries == nullptr) || (m->material_count > 0 && v->materials == nullptr)) {
    return false;
  }
  return skeleton_view(m, v);
}

// The groups [g0, g1) of a part and their mesh count; false for a part
// beyond the parts or groups, or groups whose meshes leave the mesh array.
bool part_groups(const ModelView& v, u32 part, u32* g0, u32* g1, u32* meshes) {
  const ModelAsset* m = v.m;
  if (part >= m->part_count) return false;
  *g0 = v.bounds[part];
  *g1 = v.bounds[part + 1];
  // Equal bounds are a valid empty part: the loop does not run and the mesh count is 0. This
  // differs from a refusal, which returns false.
  if (*g0 > *g1 || *g1 > m->group_count) return false;
  u32 total = 0;
  for (u32 g = *g0; g < *g1; ++g) {
    const u32 begin = v.groups[g].first_mesh;
    const u32 end = g + 1 < m->group_count ? v.groups[g + 1].first_mesh : m->mesh_count;
    // Each group ends where the next begins, so passing this for the whole part also proves that
    // its mesh indices ascend from group to group.
    if (begin > end || end > m->mesh_count) return false;
    total += end - begin;
  }
  *meshes = total;
  return true;
}

u32 group_end(const ModelView& v, u32 g) {
  // Must follow the same rule as the check in part_groups, since the mesh loops rely on that check
  // for their range.
  return g + 1 < v.m->group_count ? v.groups[g + 1].first_mesh : v.m->mesh_count;
}

// Capped at 31 because shifting a 32-bit value by 32 or more is undefined. A switch bit of 40
// tests bit 31.
bool group_hidden(u32 switch_bit, u32 mask) { return ((mask >> (switch_bit < 31 ? switch_bit : 31)) & 1) != 0; }
u32 group_bit(u32 switch_bit) { return 1u << (switch_bit < 31 ? switch_bit : 31); }

// The skeleton's world matrices: out[0] the root, out[1..n] the nodes.
void node_matrices(const ModelView& v, const Mat34& root, const Mat34* pose, Mat34* out) {
  // The root takes slot 0, so a mesh's node value indexes the result directly and out needs n + 1
  // entries.
  out[0] = root;
  if (v.n == 0) return;
  // Without poses each node takes the root matrix, so meshes still draw, all placed at the root.
  if (pose == nullptr) {
    for (u32 i = 1; i <= v.n; ++i) out[i] = root;
    return;
  }
  // The first node's number goes along because the parent links count from the start of the whole
  // table, while pose and out start at this skeleton.
  math_bones_to_world_offset(v.first, pose, out + 1, v.parents, v.n, root);
}

// A mesh's material and geometry, checked; false skips the mesh.
bool mesh_items(const ModelView& v, const ModelMesh& mesh, const u8** material, u8** geometry) {
  // A node equal to n is valid, as there are n + 1 matrices; material and geometry must lie below
  // their counts.
  if (mesh.node > v.n || mesh.material >= v.m->material_count || mesh.geometry >= v.m->geometry_count) return false;
  *material = named(v.materials[mesh.material], kModelMaterialBytes);
  *geometry = named(v.geometries[mesh.geometry]);
  return *material != nullptr && *geometry != nullptr;
}

u8 draw_kind_of(const u8* material) {
  const u8 kind = material[kModelMaterialDrawKind];
  if (kind <= 23) return kind;
  // Indirect kinds name a byte of the renderer's pass-state record; an
  // index beyond the record reads as kind 0.
  const u32 index = kind - 20u;
  // Kind 24 reads byte 4 of the record. The stored byte can give an index up to 235, hence the
  // size test.
  return index < sizeof(PassBytes) ? reinterpret_cast<const u8*>(gfx_get_pass_state())[index] : 0;
}

u32 emit(const ModelAsset* model, u32 part, ModelDrawRecord* out, const Mat34& root, const Mat34* pose, u8 tag,
         u32 mask) {
  ModelView v;
  u32 g0 = 0;
  u32 g1 = 0;
  u32 meshes = 0;
  // The order matters: part_groups reads the tables that model_view has just resolved. A null
  // model counts as a refused part.
  if (model == nullptr || !model_view(model, &v) || !part_groups(v, part, &g0, &g1, &meshes)) {
    ++g_model_counts.parts_refused;
    return 0;
  }
  if (meshes == 0) return 0;
  UpwardScope keep;
  auto* matrices = static_cast<Mat34*>(mem_up_try(&g_arena, sizeof(Mat34) * (u64{v.n} + 1), 16));
  if (matrices == nullptr) {
    ++g_model_counts.scratch_refused;
    return 0;
  }
  node_matrices(v, root, pose, matrices);
  u32 count = 0;
  for (u32 g = g0; g < g1; ++g) {
    const ModelGroup& group = v.groups[g];
    // Hidden groups and skipped meshes write no record, so the returned count can be lower than
    // the part's mesh count.
    if (group_hidden(group.switch_bit, mask)) continue;
    for (u32 i = group.first_mesh; i < group_end(v, g); ++i) {
      const ModelMesh& mesh = v.meshes[i];
      const u8* material = nullptr;
      u8* geometry = nullptr;
      if (!mesh_items(v, mesh, &material, &geometry)) {
        ++g_model_counts.meshes_skipped;
        continue;
      }
      ModelDrawRecord& r = out[count++];
      r.geometry = geometry;
      r.mesh_word = mesh.mesh_word;
      r.switch_bit = static_cast<u8>(group.switch_bit);
      // Only the low byte is kept, so mesh 300 is stored, and sorted below, as 44.
      r.mesh_index = static_cast<u8>(i);
      r.instancing = mesh.instancing;
      r.draw_kind = draw_kind_of(material);
      r.byte13 = material[kModelMaterialByte13];
      r.byte9 = material[kModelMaterialByte9];
      r.tag = tag;
      r.word0 = core_load<u32>(material);
      r.word1 = core_load<u32>(material + 4);
      r.kind = core_load<u16>(material + kModelMaterialKind);
      r.second = core_load<u16>(material + kModelMaterialSecond);
      r.word4 = core_load<u32>(material + kModelMaterialWord4);
      r.world = matrices[mesh.node];
      r.world2 = matrices[mesh.node];
    }
  }
  // Stable insertion sort by mesh index.
  for (u32 i = 1; i < count; ++i) {
    // Meshes are visited in ascending order, so records with indices up to 255 already stand in
    // order and pass with one comparison, sparing copies of 144 bytes.
    if (out[i - 1].mesh_index <= out[i].mesh_index) continue;
    const ModelDrawRecord moving = out[i];
    u32 j = i;
    // The strict comparison leaves records with equal indices in their emission order.
    while (j > 0 && out[j - 1].mesh_index > moving.mesh_index) {
      out[j] = out[j - 1];
      --j;
    }
    out[j] = moving;
  }
  return count;
}

}  // namespace

u32 gfx_model_matrix_stride(const ModelAsset* model) {
  ModelView v;
  return model != nullptr && model_view(model, &v) ? v.n + 1 : 1;
}

u32 gfx_model_part_meshes(const ModelAsset* model, u32 part) {
  ModelView v;
  u32 g0 = 0;
  u32 g1 = 0;
  u32 meshes = 0;
  return model != nullptr && model_view(model, &v) && part_groups(v, part, &g0, &g1, &meshes) ? meshes : 0;
}

const Mat34* gfx_model_poses(const ModelAsset* model, u32* count) {
  ModelView v;
  const bool ok = model != nullptr && model_view(model, &v) && v.poses != nullptr;
  // The count pointer is optional here, whereas gfx_model_parents writes through both of its
  // pointers.
  if (count != nullptr) *count = ok ? v.n : 0;
  return ok ? v.poses : nullptr;
}

const u16* gfx_model_parents(const ModelAsset* model, u32* first, u32* count) {
  ModelView v;
  const bool ok = model != nullptr && model_view(model, &v) && v.parents != nullptr && v.n != 0;
  *first = ok ? v.first : 0;
  *count = ok ? v.n : 0;
  return ok ? v.parents : nullptr;
}

u32 gfx_model_mesh_node(const ModelAsset* model, u32 mesh_index) {
  ModelView v;
  // The result 0 also means the root, so a caller cannot tell a refused index from a mesh on the
  // root.
  if (model == nullptr || !model_view(model, &v) || mesh_index >= model->mesh_count || v.meshes == nullptr) return 0;
  return v.meshes[mesh_index].node;
}

u32 gfx_model_emit_nodes(const ModelAsset* model, u32 part, ModelDrawRecord* out, const Mat34& root,
                         const Mat34* pose, u8 tag) {
  // Mask 0 hides no group.
  return emit(model, part, out, root, pose, tag, 0);
}

u32 gfx_model_emit_nodes_masked(const ModelAsset* model, u32 part, ModelDrawRecord* out, const Mat34& root,
                                const Mat34* pose, u8 tag, u32 mask) {
  return emit(model, part, out, root, pose, tag, mask);
}

// Joins only neighbouring records of equal kind and does not reorder: kinds 3, 3, 7, 3 give three
// calls, of 2, 1 and 1 records.
void gfx_dispatch_item_runs(u32 count, ModelDrawRecord* records, u32 a, void* context, u32 b) {
  const ModelKindOps* ops = g_model_kind_ops;
  u32 start = 0;
  while (start < count) {
    u32 end = start + 1;
    while (end < count && records[end].kind == records[start].kind) ++end;
    BatchKind* kind = ops != nullptr && ops->find != nullptr ? ops->find(records[start].kind) : nullptr;
    if (kind != nullptr && ops->draw_records != nullptr) {
      ops->draw_records(kind, context, records + start, end - start, b, a);
    } else {
      // Counts once per run, however many records it holds.
      ++g_model_counts.runs_unknown;
    }
    start = end;
  }
}

u32 gfx_model_draw(void* context, const ModelAsset* model, u32 part, u32 a, u32 b, u8 tag) {
  return gfx_model_draw_at(context, model, part, math_mat34_identity(), a, b, tag);
}

u32 gfx_model_draw_at(void* context, const ModelAsset* model, u32 part, const Mat34& root, u32 a, u32 b, u8 tag) {
  // The mesh count is the upper limit of what emission writes, so it sizes the record buffer.
  const u32 meshes = gfx_model_part_meshes(model, part);
  if (meshes == 0) return 0;
  UpwardScope keep;
  // Taken before emission, so the records lie below the matrices that emit takes in its own nested
  // scope and outlast them.
  auto* records = static_cast<ModelDrawRecord*>(mem_up_try(&g_arena, sizeof(ModelDrawRecord) * u64{meshes}, 16));
  if (records == nullptr) {
    ++g_model_counts.scratch_refused;
    return 0;
  }
  ModelView v;
  // The result needs no test: a nonzero mesh count above means the same check has already passed.
  // The view is wanted here only for the stored poses.
  model_view(model, &v);
  const u32 count = gfx_model_emit_nodes(model, part, records, root, v.poses, tag);
  gfx_dispatch_item_runs(count, records, a, context, b);
  // Counts emitted records, including those in runs that found no batch kind.
  return count;
}

void gfx_model_draw_instances(const ModelAsset* model, u32 part, const ModelInstance* instances, u32 count,
                              void* context, u32 a) {
  ModelView v;
  u32 g0 = 0;
  u32 g1 = 0;
  u32 meshes = 0;
  if (model == nullptr || !model_view(model, &v) || !part_groups(v, part, &g0, &g1, &meshes)) {
    ++g_model_counts.parts_refused;
    return;
  }
  if (meshes == 0 || count == 0) return;
  const u64 stride = u64{v.n} + 1;
  UpwardScope keep;
  auto* first = static_cast<Mat34*>(mem_up_try(&g_arena, sizeof(Mat34) * stride * count, 16));
  // Each request is made only if the one before it succeeded, so the single null test on results
  // covers all three buffers.
  auto* second = first != nullptr ? static_cast<Mat34*>(mem_up_try(&g_arena, sizeof(Mat34) * stride * count, 16)) : nullptr;
  const bool animated = model->layer_count > 0;
  // Every instanced mesh gets its layer results: null for a model without
  // animation layers.
  auto* results = second != nullptr
                      ? static_cast<const void**>(mem_up_try(&g_arena, sizeof(const void*) * u64{count}, alignof(const void*)))
                      : nullptr;
  if (results == nullptr) {
    ++g_model_counts.scratch_refused;
    return;
  }
  for (u32 i = 0; i < count; ++i) {
    // Matrices are grouped by instance. With three nodes the stride is 4, so node 1 of instance 2
    // is at index 9.
    node_matrices(v, instances[i].root, instances[i].pose, first + stride * i);
    // Both sets use the same pose and differ only in their root.
    node_matrices(v, instances[i].root2, instances[i].pose, second + stride * i);
  }
  // Scratch is not assumed to be zeroed; a model without layers passes these nulls on.
  for (u32 i = 0; i < count; ++i) results[i] = nullptr;
  if (animated) {
    const ArenaRef<u8>* clips = named(model->clips, model->layer_count);
    const u8* layers = named(model->layers);
    for (u32 i = 0; i < count; ++i) {
      // Evaluated once per instance, ahead of the mesh loop, so all meshes of the part share the
      // results.
      results[i] = g_model_layers_fn != nullptr
                       ? g_model_layers_fn(instances[i].layer_state, instances[i].layer_context, layers, clips,
                                           model->layer_count, math_vec4_splat(1.0f / 255.0f))
                       : nullptr;
    }
  }
  const ModelKindOps* ops = g_model_kind_ops;
  for (u32 g = g0; g < g1; ++g) {
    const ModelGroup& group = v.groups[g];
    for (u32 m = group.first_mesh; m < group_end(v, g); ++m) {
      const ModelMesh& mesh = v.meshes[m];
      const u8* material = nullptr;
      u8* geometry = nullptr;
      if (!mesh_items(v, mesh, &material, &geometry)) {
        ++g_model_counts.meshes_skipped;
        continue;
      }
      // A kind that is found implies that ops is not null, so the calls below test only their own
      // operation pointer.
      BatchKind* kind = ops != nullptr && ops->find != nullptr ? ops->find(core_load<u16>(material + kModelMaterialKind)) : nullptr;
      if (kind == nullptr) {
        ++g_model_counts.runs_unknown;
        continue;
      }
      // Groups are not filtered on this path; the bit goes to the batch kind along with the
      // instances.
      const u32 bit = group_bit(group.switch_bit);
      if (mesh.instancing < 0) {
        if (ops->draw_plain != nullptr) {
          // Both matrix pointers address the mesh's node in instance 0; the kind reaches the other
          // instances by stepping gfx_model_matrix_stride matrices.
          ops->draw_plain(kind, context, instances, count, model, &mesh, bit, a, first + mesh.node, second + mesh.node);
        }
      } else if (ops->draw_animated != nullptr) {
        ops->draw_animated(kind, context, instances, count, model, &mesh, bit, a, first + mesh.node, second + mesh.node,
                           results);
      }
    }
  }
}

CentreBox* gfx_model_bounds(const u8* record, Vec4 scale, CentreBox* out, const Mat34* nodes, u32 node_count) {
  const u32 c = core_load<u32>(record);
  const auto* entries = reinterpret_cast<const ModelBoundsEntry*>(record + 16);
  // The indices follow the last entry: with c = 2 they start at byte 112.
  const u8* indices = record + 16 + 48 * u64{c};
  // Starts inside out, so the first accepted part replaces all six limits through min and max.
  f32 lo[3] = {1.0e30f, 1.0e30f, 1.0e30f};
  f32 hi[3] = {-1.0e30f, -1.0e30f, -1.0e30f};
  auto volume = [](const f32* a, const f32* b) { return (b[0] - a[0]) * (b[1] - a[1]) * (b[2] - a[2]); };
  for (u32 i = 0; i < c; ++i) {
    const u16 node = core_load<u16>(indices + 2 * i);
    if (node >= node_count) {
      ++g_model_counts.parts_refused;
      continue;
    }
    Mat34 m = nodes[node];
    // Scales the three axis columns and leaves the w column, working on a copy so the caller's
    // node matrices stay unchanged.
    for (Vec4& row : m.r) row = Vec4{row.x * scale.x, row.y * scale.y, row.z * scale.z, row.w};
    const ModelBoundsEntry& e = entries[i];
    // A: the sphere, its radius by the longest axis column.
    f32 longest = 0.0f;
    for (u32 col = 0; col < 3; ++col) {
      const f32 x = (&m.r[0].x)[col];
      const f32 y = (&m.r[1].x)[col];
      const f32 z = (&m.r[2].x)[col];
      const f32 len = std::sqrt(x * x + y * y + z * z);
      if (len > longest) longest = len;
    }
    const Vec4 centre = math_mat34_transform_point(m, e.sphere);
    // Column lengths 1, 2 and 1 turn a radius of 3 into 6, the largest stretch being applied in
    // all directions.
    const f32 r = e.sphere.w * longest;
    f32 a_lo[3];
    f32 a_hi[3];
    // B: the box through the matrix.
    CentreBox box;
    gfx_aabb_transform(m, &box, e.box);
    f32 b_lo[3];
    f32 b_hi[3];
    const f32 c3[3] = {centre.x, centre.y, centre.z};
    const f32 bc[3] = {box.centre.x, box.centre.y, box.centre.z};
    const f32 bh[3] = {box.half.x, box.half.y, box.half.z};
    for (u32 k = 0; k < 3; ++k) {
      // Both candidates are the running box already grown by the part, not the part's own extent,
      // so the volumes compare the totals.
      a_lo[k] = std::min(lo[k], c3[k] - r);
      a_hi[k] = std::max(hi[k], c3[k] + r);
      b_lo[k] = std::min(lo[k], bc[k] - bh[k]);
      b_hi[k] = std::max(hi[k], bc[k] + bh[k]);
    }
    // A tie takes the sphere. For a first part, a sphere of radius 1 gives volume 8 and a box with
    // halves 1, 1 and 0.5 gives 4, so the box wins. The choice is made part by part, so the order
    // of the parts can affect the result.
    const bool take_box = volume(b_lo, b_hi) < volume(a_lo, a_hi);
    for (u32 k = 0; k < 3; ++k) {
      lo[k] = take_box ? b_lo[k] : a_lo[k];
      hi[k] = take_box ? b_hi[k] : a_hi[k];
    }
  }
  // If every part was skipped, the limits are still inside out and the result equals that of an
  // empty record.
  const Vec4 centre{(lo[0] + hi[0]) * 0.5f, (lo[1] + hi[1]) * 0.5f, (lo[2] + hi[2]) * 0.5f, 0.0f};
  out->centre = centre;
  out->half = Vec4{centre.x - lo[0], centre.y - lo[1], centre.z - lo[2], 0.0f};
  return out;
}
