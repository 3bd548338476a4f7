#pragma once
// The material kinds' render-item emitters: every frame, the models' draws
// turn a mesh part and its instances (or a run of draw records and the
// context's instances) into MaterialRenderItems written in place into one
// command-arena reservation, chained and spliced into the kind's bin of the
// material's draw-list layer in one step.
//
// Kinds 47, 50, 164 and 160 share the emitters; only the pass mask differs
// by kind (batch_kind_pass_mask). A material the link refused (no block),
// a layer that names none of the 24 draw-list layers after the pass-state
// indirection, a kind without an item type, a skinned part without its
// palette, and a full command arena write nothing for the instances
// concerned; each is counted. Main thread only.
#include "engine/batches/batch_kinds.h"
#include "engine/batches/material_item.h"
#include "engine/core/types.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/model.h"

// A model's mesh part as the level data holds it: the material's bytes
// (kMaterialBytes of them) and the geometry record, each reached through
// its bounds-checked reference. Either is null when its reference fails or
// (the geometry) is not on a 4-byte boundary.
struct BatchMeshPart {
  const u8* material;
  const BatchMesh* mesh;
};
// The part of model's mesh; false (and both null) when the mesh's material
// or geometry index lies outside the model's tables.
bool batch_mesh_part(const ModelAsset* model, const ModelMesh* mesh, BatchMeshPart* out);
// The mesh a geometry record is; null when absent or not on a 4-byte
// boundary.
const BatchMesh* batch_mesh_record(const u8* geometry);
// The unit cube onto the mesh's box: half-extents on the diagonal, the
// centre the translation.
Mat34 batch_mesh_box(const BatchMesh& mesh);

// The pass mask of a kind's item from the part's feature bits, the
// material's state word and flags: kind 47's (batch_k47_pass_mask); kinds
// 50 and 160 without the receiver bit 3; kind 164 with bit 3 for a
// receiving material (flag bit 2) whose part is lit (bit 12).
u16 batch_kind_pass_mask(u32 kind_id, u32 features, u32 state_low, u32 state_high, u8 material_flags);

// The draw-list layer a material layer byte names: 0-23 as they are, 24 and
// 25 through pass-state bytes 4 and 5 (the pass code's low and high byte,
// 3 and 5 at reset). -1 when the result names no draw-list layer.
i32 batch_emit_layer(u32 layer);

// Slot 4: one item per instance of an unskinned mesh part whose visibility
// word shares no bit with skip_mask; pass mask = the kind's & pass_mask.
// first and second: instance 0's node matrices of the part (current and
// previous); instance i's lie gfx_model_matrix_stride(model) matrices on.
void batch_k47_emit_items(BatchKind* kind, void* context, const ModelInstance* instances, u32 count,
                          const ModelAsset* model, const ModelMesh* mesh, u32 skip_mask, u32 pass_mask,
                          const Mat34* first, const Mat34* second);
// Slot 5: the same for a skinned part: each instance's palette list (its
// layer result, a const PaletteEntry* with one entry per skin of the
// model) gives the item entry [the mesh's skin index]; the item is bounded
// by the mesh's box through every matrix of that entry.
void batch_k47_emit_skinned_items(BatchKind* kind, void* context, const ModelInstance* instances, u32 count,
                                  const ModelAsset* model, const ModelMesh* mesh, u32 skip_mask, u32 pass_mask,
                                  const Mat34* first, const Mat34* second, const void* const* palettes);
// Slot 6: for each record of the run and each of the context's instances
// one item at instance x record matrices; pass mask = instance byte &
// record tag & the kind's; one chain per record, into the record's layer.
void batch_k47_emit_request_items(BatchKind* kind, void* context, ModelDrawRecord* records, u32 count, u32 b, u32 a);

// The instances a run of draw records is drawn for: the context's, or one
// identity instance (pass-mask byte 255, written into *identity) when the
// context names none. *count receives their number.
const ModelRecordInstance* batch_request_instances(const void* context, ModelRecordInstance* identity, u32* count);

struct EmitCounts {
  u64 emitted;
  u64 skipped;           // instances whose visibility met the skip mask
  u64 no_block;          // parts and records whose material the link refused
  u64 bad_layer;         // layers naming no draw-list layer, kinds without an item type
  u64 arena_full;        // items the command arena had no room for
  u64 no_palette;        // skinned instances without a palette list or entry
  u64 chains;            // chains spliced into a bin
};
extern EmitCounts g_emit_counts;
// Every instance an emitter was asked for and wrote no item for.
u64 batch_emit_not_written();

// The draw-list set an emitter writes into: the context's, else the
// frame's own.
DrawListSet* batch_emit_set(void* context);

// n items from the command arena (null, counted, when it has no room).
template <typename Item>
Item* batch_emit_take(u32 n) {
  auto* items = static_cast<Item*>(gfx_command_take(sizeof(Item) * n, 16));
  if (items == nullptr) g_emit_counts.arena_full += n;
  return items;
}

// Chains n written items in order and splices them into the bin of the
// layer, counting them emitted, or refused when the bin takes nothing.
template <typename Item>
bool batch_emit_splice(DrawListLayer* layer, u32 bin, Item* items, u32 n) {
  if (n == 0) return true;
  for (u32 i = 0; i + 1 < n; ++i) items[i].node.head.next = gfx_node_ref(&items[i + 1], sizeof(Item));
  if (!gfx_bin_append_chain(layer, bin, &items[0].node.head, &items[n - 1].node.head, n)) {
    g_emit_counts.bad_layer += n;
    return false;
  }
  g_emit_counts.emitted += n;
  ++g_emit_counts.chains;
  return true;
}
