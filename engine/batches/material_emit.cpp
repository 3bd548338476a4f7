#include "engine/batches/material_emit.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <xmmintrin.h>

#include "engine/batches/material_k47.h"
#include "engine/core/arena.h"
#include "engine/core/arena_ref.h"
#include "engine/core/bits.h"
#include "engine/core/math/bounds.h"
#include "engine/gfx/draw_items.h"
#include "engine/gfx/state.h"
#include "engine/render/procedural.h"
#include "engine/render/render.h"

EmitCounts g_emit_counts;

u64 batch_emit_not_written() {
  const EmitCounts& c = g_emit_counts;
  return c.skipped + c.no_block + c.bad_layer + c.arena_full + c.no_palette;
}

u16 batch_kind_pass_mask(u32 kind_id, u32 features, u32 state_low, u32 state_high, u8 material_flags) {
  const u16 k47 = batch_k47_pass_mask(features, state_low, state_high, material_flags);
  switch (kind_id) {
    case 50:
    case 160: return static_cast<u16>(k47 & ~8u);
    case 164: {
      const u16 c = static_cast<u16>(k47 & ~8u);
      return (material_flags & 4) != 0 && (features & (1u << 12)) != 0 ? static_cast<u16>(c | 8) : c;
    }
    default: return k47;
  }
}

i32 batch_emit_layer(u32 layer) {
  // Layers 24 and 25 are the pass code's two bytes (pass-state bytes 4
  // and 5); no other byte of the record is a layer.
  const u16 code = gfx_get_pass_state()->pass_code;
  const u32 l = layer == 24 ? (code & 0xFFu) : layer == 25 ? (code >> 8) : layer;
  return l < kDrawListLayers ? static_cast<i32>(l) : -1;
}

const BatchMesh* batch_mesh_record(const u8* geometry) {
  if (geometry == nullptr || reinterpret_cast<uintptr_t>(geometry) % alignof(BatchMesh) != 0) return nullptr;
  return reinterpret_cast<const BatchMesh*>(geometry);
}

bool batch_mesh_part(const ModelAsset* model, const ModelMesh* mesh, BatchMeshPart* out) {
  *out = BatchMeshPart{};
  if (model == nullptr || mesh == nullptr || mesh->material >= model->material_count ||
      mesh->geometry >= model->geometry_count) {
    return false;
  }
  const ArenaRef<u8>* materials = model->materials.get(model->material_count);
  const ArenaRef<u8>* geometries = model->geometries.get(model->geometry_count);
  // A reference of 0 names nothing (the link writes 0 for an item that is
  // not in memory): it is never read as the arena's first bytes.
  const ArenaRef<u8> material = materials != nullptr ? materials[mesh->material] : ArenaRef<u8>{0};
  const ArenaRef<u8> geometry = geometries != nullptr ? geometries[mesh->geometry] : ArenaRef<u8>{0};
  out->material = material.none() ? nullptr : material.get(kMaterialBytes);
  out->mesh = batch_mesh_record(geometry.none() ? nullptr : geometry.get(sizeof(BatchMesh)));
  return true;
}

Mat34 batch_mesh_box(const BatchMesh& m) {
  return Mat34{{Vec4{m.box_half[0], 0.0f, 0.0f, m.box_centre[0]}, Vec4{0.0f, m.box_half[1], 0.0f, m.box_centre[1]},
                Vec4{0.0f, 0.0f, m.box_half[2], m.box_centre[2]}}};
}

namespace {

// What an item takes from its material: the record's state word, flags
// and slot, or a draw record's copies of them.
struct EmitMaterial {
  u32 state_low;
  u32 state_high;
  u8 flags;
  u8 layer;
  u8 order;
  u16 index;
  const MaterialBlock* block;
};

const MaterialBlock* emit_block(u32 ref) {
  return ref != 0 ? reinterpret_cast<const MaterialBlock*>(ArenaRef<u8>{ref}.get(sizeof(MaterialBlock))) : nullptr;
}

// The material and geometry of a model's mesh, read from the level data.
bool emit_part(const ModelAsset* model, const ModelMesh* mesh, EmitMaterial* m, const BatchMesh** gpu) {
  BatchMeshPart part{};
  if (!batch_mesh_part(model, mesh, &part) || part.material == nullptr) return false;
  const u8* material = part.material;
  const u64 state = core_load<u64>(material);
  m->state_low = static_cast<u32>(state);
  m->state_high = static_cast<u32>(state >> 32);
  m->flags = material[kMaterialFlags];
  m->layer = material[kMaterialSlotLayer];
  m->order = material[kMaterialSlotOrder];
  m->index = core_load<u16>(material + kMaterialSlotIndex);
  m->block = emit_block(core_load<u32>(material + kMaterialSlotBlock));
  *gpu = part.mesh;
  return *gpu != nullptr;
}

Vec4 emit_v4(const f32* v) { return Vec4{v[0], v[1], v[2], v[3]}; }

// The unit cube onto a box: half-extents on the diagonal, the centre the
// translation.
Mat34 emit_box_matrix(Vec4 centre, Vec4 half) {
  return Mat34{{Vec4{half.x, 0.0f, 0.0f, centre.x}, Vec4{0.0f, half.y, 0.0f, centre.y},
                Vec4{0.0f, 0.0f, half.z, centre.z}}};
}

// An item's bounds from its node matrix M in one pass over M's columns:
// the sphere M·centre with the radius scaled by M's longest column, and
// the box-to-world matrix M·B of the mesh's box B (half-extents on the
// diagonal, centre the translation). The same numbers as
// math_sphere_transform and math_mat34_mul with batch_mesh_box: B's zeros
// drop out, each column of M is scaled by its half-extent and only the
// translation takes a full product.
struct EmitShape {
  __m128 half;    // the box's half-extents, w 0
  __m128 centre;  // the box's centre
  __m128 sphere;  // the mesh's sphere centre
  f32 radius;
};

EmitShape emit_shape(const BatchMesh& mesh) {
  return EmitShape{_mm_setr_ps(mesh.box_half[0], mesh.box_half[1], mesh.box_half[2], 0.0f),
                   _mm_setr_ps(mesh.box_centre[0], mesh.box_centre[1], mesh.box_centre[2], 0.0f),
                   _mm_setr_ps(mesh.sphere[0], mesh.sphere[1], mesh.sphere[2], 0.0f), mesh.sphere[3]};
}

template <int L>
inline __m128 emit_lane(__m128 v) {
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(L, L, L, L));
}

// (X·p.x + Y·p.y) + Z·p.z + T over M's columns: M·(p, 1), each row summed
// in the order of a row-by-row product.
inline __m128 emit_point(__m128 x, __m128 y, __m128 z, __m128 t, __m128 p) {
  __m128 s = _mm_mul_ps(x, emit_lane<0>(p));
  s = _mm_add_ps(s, _mm_mul_ps(y, emit_lane<1>(p)));
  s = _mm_add_ps(s, _mm_mul_ps(z, emit_lane<2>(p)));
  return _mm_add_ps(s, t);
}

inline void emit_bounds(const Mat34& m, const EmitShape& shape, Vec4* sphere, Mat34* box) {
  __m128 x = _mm_load_ps(&m.r[0].x), y = _mm_load_ps(&m.r[1].x), z = _mm_load_ps(&m.r[2].x);
  __m128 t = _mm_setzero_ps();
  // Squared column lengths in x, y and z, summed row after row.
  const __m128 l2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z));
  _MM_TRANSPOSE4_PS(x, y, z, t);  // the rows become the columns X, Y, Z, T
  alignas(16) f32 lengths[4];
  _mm_store_ps(lengths, l2);
  _mm_store_ps(&sphere->x, emit_point(x, y, z, t, shape.sphere));
  sphere->w = shape.radius * std::sqrt(math_max_num(math_max_num(lengths[0], lengths[1]), lengths[2]));
  __m128 bx = _mm_mul_ps(x, emit_lane<0>(shape.half));
  __m128 by = _mm_mul_ps(y, emit_lane<1>(shape.half));
  __m128 bz = _mm_mul_ps(z, emit_lane<2>(shape.half));
  __m128 bt = emit_point(x, y, z, t, shape.centre);
  _MM_TRANSPOSE4_PS(bx, by, bz, bt);  // back to rows, the translation in w
  _mm_store_ps(&box->r[0].x, bx);
  _mm_store_ps(&box->r[1].x, by);
  _mm_store_ps(&box->r[2].x, bz);
}

// The common fields of an item; next, bounds and the per-instance fields
// are the caller's.
void emit_fill(MaterialRenderItem* it, const EmitMaterial& m, const BatchMesh* mesh, u32 features, u16 pass_mask) {
  std::memset(static_cast<void*>(it), 0, sizeof(*it));
  it->node.head.flags = pass_mask;
  it->node.head.order = m.order;
  it->node.head.depth = kMaterialItemTag;
  it->state_low = m.state_low;
  it->state_high = m.state_high;
  it->mesh = mesh;
  it->features = features;
  it->block = m.block;
  it->material_flags = m.flags;
  it->material_index = m.index;
}

// One call's reservation in the command arena: items are written from the
// front; what is left unwritten goes back at the end.
struct EmitReservation {
  MaterialRenderItem* items = nullptr;
  u32 capacity = 0;
  u32 used = 0;
  u8* end = nullptr;
};

bool emit_reserve(EmitReservation* r, u32 n) {
  r->items = static_cast<MaterialRenderItem*>(gfx_command_take(sizeof(MaterialRenderItem) * n, alignof(MaterialRenderItem)));
  if (r->items == nullptr) {
    g_emit_counts.arena_full += n;
    return false;
  }
  r->capacity = n;
  r->used = 0;
  r->end = reinterpret_cast<u8*>(r->items + n);
  return true;
}

// Gives back what the reservation did not use (only while nothing was
// taken after it) and splices the written items, chained in order, into
// the kind's bin of the layer.
void emit_finish(EmitReservation* r, DrawListSet* set, u32 layer, u32 bin) {
  const u32 unused = r->capacity - r->used;
  if (unused != 0 && g_command_arena.cursor == r->end) {
    g_command_arena.cursor -= sizeof(MaterialRenderItem) * unused;
  }
  batch_emit_splice(&set->layers[layer], bin, r->items, r->used);
}

// The layer and bin of a kind's items, false (counted) when either names
// nothing.
bool emit_target(const BatchKind* kind, u32 layer_byte, u32 n, i32* layer, u32* bin) {
  *layer = batch_emit_layer(layer_byte);
  *bin = kind != nullptr ? kind->item.number : kDrawBins;
  if (*layer < 0 || *bin >= kDrawBins) {
    g_emit_counts.bad_layer += n;
    return false;
  }
  return true;
}

// The box (centre, half-extents) around the mesh's box through every
// matrix of a palette entry, its matrices scaled by 255 (the palette
// stores them at 1/255). False without scratch room.
bool emit_palette_box(const BatchMesh* mesh, const PaletteEntry& entry, CentreBox* out) {
  if (entry.matrices == nullptr || entry.count == 0) return false;
  UpwardScope keep;
  const u64 bytes = 16 + sizeof(ModelBoundsEntry) * u64{entry.count} + 2 * u64{entry.count};
  auto* record = static_cast<u8*>(mem_up_try(&g_arena, bytes, 16));
  if (record == nullptr) return false;
  std::memcpy(record, &entry.count, 4);
  auto* entries = reinterpret_cast<ModelBoundsEntry*>(record + 16);
  auto* nodes = reinterpret_cast<u16*>(record + 16 + sizeof(ModelBoundsEntry) * u64{entry.count});
  for (u32 i = 0; i < entry.count; ++i) {
    entries[i].sphere = emit_v4(mesh->sphere);
    entries[i].box = CentreBox{emit_v4(mesh->box_centre), emit_v4(mesh->box_half)};
    const u16 node = static_cast<u16>(i);
    std::memcpy(nodes + i, &node, 2);
  }
  gfx_model_bounds(record, math_vec4_splat(255.0f), out, entry.matrices, entry.count);
  return true;
}

void emit_instances(BatchKind* kind, void* context, const ModelInstance* instances, u32 count, const ModelAsset* model,
                    const ModelMesh* mesh, u32 skip_mask, u32 pass_mask, const Mat34* first, const Mat34* second,
                    const void* const* palettes, bool skinned) {
  if (kind == nullptr || instances == nullptr || count == 0 || first == nullptr || second == nullptr) return;
  EmitMaterial m{};
  const BatchMesh* gpu = nullptr;
  if (!emit_part(model, mesh, &m, &gpu) || m.block == nullptr) {
    g_emit_counts.no_block += count;
    return;
  }
  i32 layer = 0;
  u32 bin = 0;
  if (!emit_target(kind, m.layer, count, &layer, &bin)) return;
  const u32 f = mesh->mesh_word;
  const u16 mask = static_cast<u16>(batch_kind_pass_mask(kind->kind_id, f, m.state_low, m.state_high, m.flags) & pass_mask);
  EmitReservation r;
  if (!emit_reserve(&r, count)) return;
  const u64 stride = gfx_model_matrix_stride(model);
  const EmitShape shape = emit_shape(*gpu);
  // What every item of the call shares, made once and copied around the
  // per-instance fields, so each item's bytes are written once.
  MaterialRenderItem shared;
  emit_fill(&shared, m, gpu, f, mask);
  shared.skin_value = f & 3;
  constexpr size_t kHeadBytes = offsetof(DrawNode, sphere);
  constexpr size_t kTailAt = offsetof(MaterialRenderItem, state_low);
  for (u32 i = 0; i < count; ++i) {
    if ((instances[i].word & skip_mask) != 0) {
      ++g_emit_counts.skipped;
      continue;
    }
    const Mat34& mi = first[stride * i];
    const PaletteEntry* palette = nullptr;
    Vec4 sphere{};
    Mat34 box{};
    if (skinned) {
      const auto* list = palettes != nullptr ? static_cast<const PaletteEntry*>(palettes[i]) : nullptr;
      CentreBox skin{};
      if (list == nullptr || mesh->instancing < 0 || static_cast<u32>(mesh->instancing) >= model->layer_count ||
          !emit_palette_box(gpu, list[mesh->instancing], &skin)) {
        ++g_emit_counts.no_palette;
        continue;
      }
      palette = &list[mesh->instancing];
      const f32 radius = std::sqrt(math_vec3_dot(skin.half, skin.half));
      sphere = math_sphere_transform(mi, Vec4{skin.centre.x, skin.centre.y, skin.centre.z, radius});
      box = math_mat34_mul(mi, emit_box_matrix(skin.centre, skin.half));
    } else {
      emit_bounds(mi, shape, &sphere, &box);
    }
    MaterialRenderItem* it = &r.items[r.used++];
    std::memcpy(static_cast<void*>(it), &shared, kHeadBytes);
    it->node.sphere = sphere;
    it->node.box = box;
    it->local = mi;
    it->previous = second[stride * i];
    std::memcpy(reinterpret_cast<u8*>(it) + kTailAt, reinterpret_cast<const u8*>(&shared) + kTailAt,
                sizeof(MaterialRenderItem) - kTailAt);
    it->skin_palette = palette;
  }
  emit_finish(&r, batch_emit_set(context), static_cast<u32>(layer), bin);
}

}  // namespace

void batch_k47_emit_items(BatchKind* kind, void* context, const ModelInstance* instances, u32 count,
                          const ModelAsset* model, const ModelMesh* mesh, u32 skip_mask, u32 pass_mask,
                          const Mat34* first, const Mat34* second) {
  emit_instances(kind, context, instances, count, model, mesh, skip_mask, pass_mask, first, second, nullptr, false);
}

void batch_k47_emit_skinned_items(BatchKind* kind, void* context, const ModelInstance* instances, u32 count,
                                  const ModelAsset* model, const ModelMesh* mesh, u32 skip_mask, u32 pass_mask,
                                  const Mat34* first, const Mat34* second, const void* const* palettes) {
  emit_instances(kind, context, instances, count, model, mesh, skip_mask, pass_mask, first, second, palettes, true);
}

const ModelRecordInstance* batch_request_instances(const void* context, ModelRecordInstance* identity, u32* count) {
  const auto* c = static_cast<const ModelDrawContext*>(context);
  if (c != nullptr && c->instances != nullptr) {
    *count = c->count;
    return c->instances;
  }
  *identity = ModelRecordInstance{};
  identity->pass_mask = 0xFF;
  identity->current = math_mat34_identity();
  identity->previous = identity->current;
  *count = 1;
  return identity;
}

void batch_k47_emit_request_items(BatchKind* kind, void* context, ModelDrawRecord* records, u32 count, u32, u32) {
  if (kind == nullptr || records == nullptr || count == 0) return;
  ModelRecordInstance identity;
  u32 n = 0;
  const ModelRecordInstance* instances = batch_request_instances(context, &identity, &n);
  if (n == 0) return;
  DrawListSet* set = batch_emit_set(context);
  for (u32 q = 0; q < count; ++q) {
    const ModelDrawRecord& rec = records[q];
    EmitMaterial m{};
    m.state_low = rec.word0;
    m.state_high = rec.word1;
    m.flags = rec.byte9;
    m.layer = rec.draw_kind;
    m.order = rec.byte13;
    m.index = rec.second;
    m.block = emit_block(rec.word4);
    const BatchMesh* gpu = batch_mesh_record(rec.geometry);
    if (m.block == nullptr || gpu == nullptr) {
      g_emit_counts.no_block += n;
      continue;
    }
    // The record's layer is already past the pass-state indirection.
    const i32 layer = rec.draw_kind < kDrawListLayers ? static_cast<i32>(rec.draw_kind) : -1;
    const u32 bin = kind->item.number;
    if (layer < 0 || bin >= kDrawBins) {
      g_emit_counts.bad_layer += n;
      continue;
    }
    const u32 f = rec.mesh_word;
    const u16 computed = batch_kind_pass_mask(kind->kind_id, f, m.state_low, m.state_high, m.flags);
    EmitReservation r;
    if (!emit_reserve(&r, n)) continue;
    const EmitShape shape = emit_shape(*gpu);
    for (u32 i = 0; i < n; ++i) {
      const ModelRecordInstance& inst = instances[i];
      MaterialRenderItem* it = &r.items[r.used++];
      emit_fill(it, m, gpu, f, static_cast<u16>(inst.pass_mask & rec.tag & computed));
      it->local = math_mat34_mul(inst.current, rec.world);
      it->previous = math_mat34_mul(inst.previous, rec.world2);
      emit_bounds(it->local, shape, &it->node.sphere, &it->node.box);
      it->node.bounds = static_cast<u8>(inst.flags_a & kItemFlagBits);
      it->node.visibility = static_cast<u8>(inst.flags_b & kItemFlagBits);
    }
    emit_finish(&r, set, static_cast<u32>(layer), bin);
  }
}

DrawListSet* batch_emit_set(void* context) {
  const auto* c = static_cast<const ModelDrawContext*>(context);
  return c != nullptr && c->set != nullptr ? c->set : &gfx_get_draw_lists()->set;
}
