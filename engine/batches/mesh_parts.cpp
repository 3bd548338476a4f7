/*
 * Queues a model's parts for drawing along two routes. On the first, a level handle is resolved to
 * its model, and the handle and model forms meet in one helper that builds draw records in
 * scratch, drops, relights and poses them in place, then dispatches what is left. On the second,
 * finished draw records become linked mesh-pass items in command memory, and the prepare step
 * later gives their draw items a command position and sort key. Global counters keep the requests
 * and refusals.
 */
#include "engine/batches/mesh_parts.h"

#include <cstdint>
#include <cstring>

#include "engine/batches/material_emit.h"
#include "engine/batches/material_item.h"
#include "engine/batches/uber_kinds.h"
#include "engine/batches/uber_prepare.h"
#include "engine/assets/dtype_records.h"
#include "engine/assets/handles.h"
#include "engine/core/arena.h"
#include "engine/core/math/bounds.h"
#include "engine/gfx/model.h"
#include "engine/gfx/state.h"

MeshPartsRecord g_mesh_parts{};

namespace {

// A negative layer leaves each record's own layer and order alone.
u32 mesh_parts_emit(const ModelAsset* model, u32 range, void* context, u8 tag, const Mat34* pose, u32 light_bytes,
                    u32 skip_mask, i32 layer, const Mat34* parts = nullptr, u32 part_count = 0) {
  const u32 k = gfx_model_part_meshes(model, range);
  if (k == 0) return 0;
  UpwardScope keep;
  auto* records = static_cast<ModelDrawRecord*>(mem_up_try(&g_arena, sizeof(ModelDrawRecord) * u64{k}, 16));
  if (records == nullptr) {
    ++g_model_counts.scratch_refused;
    return 0;
  }
  const u32 built = gfx_model_emit_nodes(model, range, records, math_mat34_identity(), pose, tag);
  const ModelMesh* meshes = model->meshes.get(model->mesh_count);
  u32 n = 0;
  for (u32 i = 0; i < built; ++i) {
    ModelDrawRecord& r = records[i];
    // A record whose mesh cannot be looked up counts as node 0, so bit 0 of the skip mask drops it
    // too.
    const u32 node = meshes != nullptr && r.mesh_index < model->mesh_count ? meshes[r.mesh_index].node : 0;
    // The clamp keeps the shift below 32; nodes 31 and up therefore share a bit, and mask
    // 0x80000000 drops nodes 31 and 40 alike.
    if (((skip_mask >> (node < 31 ? node : 31)) & 1) != 0) continue;
    if (layer >= 0) {
      r.draw_kind = static_cast<u8>(layer);
      r.byte13 = 248;
    }
    if (r.kind >= 165 && r.kind <= 167) {
      const u32 mode = r.word4 & 0xFF;
      if (mode >= 1 && mode <= 3) {
        // Mode 2 with light_bytes 0x030201 shifts by 8 and takes light 2 into bits 8-15 of the
        // word. Modes outside 1-3 have no byte here and keep their word.
        const u32 light = (light_bytes >> (8 * (mode - 1))) & 0xFF;
        r.word4 = (r.word4 & ~0xFF00u) | light << 8;
      }
    }
    // A posed part turns about its rest place: its own turn applied first.
    if (parts != nullptr && i < part_count) {
      // The index is the built position, skipped records included, so a drop does not shift the
      // matrices of later parts.
      r.world = math_mat34_mul(r.world, parts[i]);
      r.world2 = r.world;
    }
    // Compacts in place: n never passes i, so no unread record is overwritten.
    if (n != i) records[n] = r;
    ++n;
  }
  gfx_dispatch_item_runs(n, records, 0, context, 0);
  return n;
}

}  // namespace

namespace {

// A model item of the level scope (type 15), null for anything else.
const ModelAsset* mesh_parts_model(u32 handle) {
  TypeTable* table = asset_handle_type_table(&g_level_scope, handle);
  if (table == nullptr || table->type_id != kMeshPartsModelType) return nullptr;
  RecordRef r;
  if (!dtype_handle_record(&g_level_scope, handle, 0, &r) || !r.has(0, sizeof(ModelAsset))) return nullptr;
  return reinterpret_cast<const ModelAsset*>(r.data);
}

}  // namespace

u32 batch_emit_mesh_parts(u32 model, u32 detail, const MeshPartsDraw* draw) {
  if (model == 0 || draw == nullptr) return 0;
  MeshPartsRecord& rec = g_mesh_parts;
  // Counted before the handle is resolved; each counted call then ends as exactly one of
  // unresolved, drawn or empty.
  ++rec.calls;
  rec.last_model = model;
  rec.last_detail = detail;
  rec.last = *draw;
  const u32 n = draw->parts != nullptr ? draw->part_count : 0;
  rec.last_part_count = n;
  // Six parts leave four matrices here but a last_part_count of 6.
  for (u32 i = 0; i < n && i < kMeshPartsKept; ++i) rec.last_parts[i] = draw->parts[i];
  rec.last.parts = nullptr;  // the caller's array does not outlive the call
  if (n > 0) ++rec.posed;
  const ModelAsset* asset = mesh_parts_model(model);
  if (asset == nullptr) {
    ++rec.unresolved;
    return 0;
  }
  // A layer word above the light range is the pass-mask byte (247: every
  // pass but the fourth); a small one names the light that colours the
  // lit parts, and the colour variant does when the layer does not.
  const bool mask_given = draw->layer > kMeshPartsLightLimit;
  // Layer 3 gives light 3; layer 247 with draw state 5 gives light 5, and with draw state 40 light
  // 0.
  const u32 light = !mask_given ? draw->layer : (draw->draw_state <= kMeshPartsLightLimit ? draw->draw_state : 0);
  ModelRecordInstance instance{};
  // Just the low byte survives the cast, so a layer word of 256 gives mask 0.
  instance.pass_mask = mask_given ? static_cast<u8>(draw->layer) : u8{0xFF};
  instance.flags_a = static_cast<u8>(draw->flags);
  instance.current = draw->current;
  instance.previous = draw->previous;
  ModelDrawContext context{nullptr, &instance, 1};
  // The light is repeated in all three bytes so that lit modes 1-3 pick the same one: light 5 is
  // passed as 0x050505.
  const u32 queued = mesh_parts_emit(asset, detail, &context, 0xFF, gfx_model_poses(asset, nullptr),
                                     light | light << 8 | light << 16, 0, -1, draw->parts, n);
  if (queued > 0) {
    ++rec.drawn;
    rec.records += queued;
  } else {
    ++rec.empty;
  }
  return queued;
}

u32 batch_emit_mesh_parts(const ModelAsset* model, u32 range, void* context, u8 pass_mask, const Mat34* pose,
                          u32 light_bytes, u32 skip_mask) {
  return mesh_parts_emit(model, range, context, pass_mask, pose, light_bytes, skip_mask, -1);
}

u32 batch_emit_model_layer(const ModelAsset* model, void* context, u8 layer, const Mat34* pose, u32 light_bytes) {
  return mesh_parts_emit(model, 0, context, 0xFF, pose, light_bytes, 0, layer);
}

MeshPassNodeRecord g_mesh_pass_nodes{};

u32 batch_mesh_pass_node_items(u32 count, const ModelDrawRecord* records, DrawListLayer* layer, u8 order) {
  if (count == 0 || records == nullptr) return 0;
  // Counts what was asked for, before the emit below can refuse it.
  ++g_mesh_pass_nodes.calls;
  g_mesh_pass_nodes.nodes += count;
  g_mesh_pass_nodes.last_layer = layer;
  g_mesh_pass_nodes.last_order = order;
  return batch_mesh_pass_emit(count, records, layer, order);
}

namespace {
constexpr u32 kMeshPassLowKept = 0xF;
constexpr u32 kMeshPassLowForced = 0x130010;  // source factor 1, depth write and test, cull 2
constexpr u32 kMeshPassHighKept = 0x03FFF800;  // bits 11-25
constexpr u32 kMeshPassHighForced = 1u << 28;
}  // namespace

u32 batch_mesh_pass_emit(u32 count, const ModelDrawRecord* requests, DrawListLayer* layer, u8 order) {
  if (count == 0 || requests == nullptr || layer == nullptr) return 0;
  // The registered pass supplies the bin number used for the append, so this test must come first.
  if (g_mesh_pass_registered == 0) {
    g_emit_counts.bad_layer += count;
    return 0;
  }
  // One request without a mesh refuses the whole batch before command memory is taken; the fill
  // loop relies on this and uses each mesh untested.
  for (u32 i = 0; i < count; ++i) {
    if (batch_mesh_record(requests[i].geometry) == nullptr) {
      g_emit_counts.no_block += count;
      return 0;
    }
  }
  auto* items = static_cast<MaterialRenderItem*>(gfx_command_take(sizeof(MaterialRenderItem) * count, 16));
  if (items == nullptr) {
    g_emit_counts.arena_full += count;
    return 0;
  }
  for (u32 i = 0; i < count; ++i) {
    const ModelDrawRecord& r = requests[i];
    const BatchMesh* mesh = batch_mesh_record(r.geometry);
    MaterialRenderItem* it = &items[i];
    // Fields not set below must read as zero, among them the skinning value and the last item's
    // link.
    std::memset(static_cast<void*>(it), 0, sizeof(*it));
    it->node.head.flags = 6;
    it->node.head.order = order;
    it->node.head.depth = kMaterialItemTag;
    it->local = r.world;
    it->previous = r.world2;
    const Mat34 box = batch_mesh_box(*mesh);
    it->node.box = math_mat34_mul(r.world, box);
    it->node.sphere = math_sphere_transform(r.world, Vec4{mesh->sphere[0], mesh->sphere[1], mesh->sphere[2], mesh->sphere[3]});
    // Kept and forced bits do not overlap: word0 0x2F7 becomes 0x130017.
    it->state_low = (r.word0 & kMeshPassLowKept) | kMeshPassLowForced;
    it->state_high = (r.word1 & kMeshPassHighKept) | kMeshPassHighForced;
    it->mesh = mesh;
    if (i + 1 < count) it->node.head.next = gfx_node_ref(&items[i + 1], sizeof(MaterialRenderItem));
  }
  if (!gfx_bin_append_chain(layer, g_mesh_pass.item.number, &items[0].node.head, &items[count - 1].node.head, count)) {
    g_emit_counts.bad_layer += count;
    return 0;
  }
  g_emit_counts.emitted += count;
  ++g_emit_counts.chains;
  return count;
}

u32 batch_mesh_pass_prepare(u32, DrawItem* first, u32 count) {
  const bool depth = gfx_get_pass_state()->pass_kind == 1;
  for (u32 i = 0; i < count; ++i) {
    const auto* m = gfx_item_node<MaterialRenderItem>(first[i]);
    // Skinning value 2 gives position 2 in pass kind 1 and 10 otherwise. The value is ORed in, so
    // bits already set in the command stay set.
    first[i].command |= (m->skin_value & 3) + (depth ? 0u : 8u);
    const BatchMesh* mesh = m->mesh;
    first[i].state_key = batch_depth_sort_key(m->state_low, mesh != nullptr ? mesh->depth_vertex_format : 0,
                                              mesh != nullptr ? mesh->id : 0);
    first[i].hash_key = 0;
  }
  return count;
}
