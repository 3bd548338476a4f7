// The lit batch: the light table, kinds 165-167, their emitters and the
// prepare step.
#include "engine/batches/lit_batch.h"

#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "engine/batches/material_emit.h"
#include "engine/batches/material_k47.h"
#include "engine/batches/perm.h"
#include "engine/batches/uber_kinds.h"
#include "engine/batches/uber_prepare.h"
#include "engine/core/arena.h"
#include "engine/core/bits.h"
#include "engine/core/math/bounds.h"
#include "engine/core/math/vec_inline.h"
#include "engine/gfx/family.h"
#include "engine/gfx/state.h"
#include "engine/render/lights.h"
#include "engine/render/render.h"
#include "engine/render/volumes.h"

// Keeps the table of light sources for the lit materials, emits the items of kinds 165-167 and
// picks each item's draw position. batch_light_set_source turns a source's colours and level into
// a flat colour, a ramp and two mask bits. The three kinds differ in the mode packed into a
// material's block word, and their emitters put items on the one item type of g_lit_batch.
// batch_lit_prepare then combines mode, light index and the mask bits, so sources must be set
// before it runs to affect the positions it chooses.
LitLightTable g_lit_lights = {};
LitCounts g_lit_counts = {};
BatchKind g_kind165 = {};
BatchKind g_kind166 = {};
BatchKind g_kind167 = {};

namespace {

// Serves as the smallest ramp threshold t0, the smallest level that makes a source active, and the
// smallest size of a ramp width.
constexpr f32 kLitMinimum = 1.0f / 1024.0f;

Vec4 lit_scale(Vec4 c, Vec4 k) { return Vec4{c.x * k.x, c.y * k.y, c.z * k.z, c.w * k.w}; }
// The colour matrix's 3x3 part on the colour's rgb; alpha kept.
Vec4 lit_turn(const Mat34& m, Vec4 c) {
  const Vec4 v = math_mat34_transform_vector(m, Vec4{c.x, c.y, c.z, 0.0f});
  return Vec4{v.x, v.y, v.z, c.w};
}

}  // namespace

// ---- The light table ----------------------------------------------------------------------------

u32 batch_light_set_source(u32 i, const Mat34& m, const LightSource& s, f32 w, Vec4 k) {
  // Returns 0 for an index out of range, otherwise the source's bit, which is the one set in
  // set_mask.
  if (i >= kLightSources) {
    ++g_lit_counts.refused_sources;
    return 0;
  }
  // What the caller set, as it set it.
  g_batch_lights.matrix[i] = m;
  g_batch_lights.source[i] = s;
  g_batch_lights.level[i] = w;
  g_batch_lights.scale[i] = k;
  g_batch_lights.set_mask |= 1u << i;

  // 1-2. The colour at the level: the ramp from A (at t0 (1 - t1) and
  // below) to B (at t0 and above); B alone without a ramp. A ramp of no
  // width steps at t0.
  const Vec4 a = lit_scale(s.colour[0], k);
  const Vec4 b = lit_scale(s.colour[1], k);
  Vec4 colour = b;
  const f32 t0 = s.t0;
  if (t0 >= kLitMinimum) {
    const f32 span = t0 * s.t1;
    f32 f = 0.0f;
    if (span != 0.0f && std::isfinite(span)) {
      // With t0 = 0.8 and t1 = 0.5 the span is 0.4, so level 0.6 gives 1 - 0.2 / 0.4 = 0.5,
      // halfway from A to B.
      f = 1.0f + (w - t0) / span;
    } else {
      f = w >= t0 ? 1.0f : 0.0f;
    }
    f = f > 0.0f ? (f < 1.0f ? f : 1.0f) : 0.0f;  // a NaN clamps to 0
    colour = Vec4{a.x + f * (b.x - a.x), a.y + f * (b.y - a.y), a.z + f * (b.z - a.z), a.w + f * (b.w - a.w)};
  }
  // 3.
  g_lit_lights.flat[i] = lit_turn(m, colour);
  // 4. The ramp scale counts as at least 1/1024 in size, keeping its sign.
  const bool bits = i < kLitBitSources;
  // Sources from kLitBitSources up get bit 0, which leaves both masks unchanged below.
  const u16 bit = static_cast<u16>(bits ? 1u << i : 0u);
  // Negated so that a NaN level also turns the source off. The ramp entry then keeps its old
  // values; prepare does not choose a ramp position while the active bit is clear.
  if (!(w >= kLitMinimum)) {
    g_lit_lights.active_sources = static_cast<u16>(g_lit_lights.active_sources & ~bit);
  } else {
    f32 sc = s.width;
    // Keeps the division below finite: a width of 0 or NaN becomes 1/1024 in size, so a width of 0
    // gives a scale of 1024.
    if (!(std::fabs(sc) >= kLitMinimum)) sc = std::signbit(sc) ? -kLitMinimum : kLitMinimum;
    LitRamp& r = g_lit_lights.ramp[i];
    // Scale and offset give (x - w) / sc: 0 at x = w and 1 at x = w + sc. With w = 0.5 and sc =
    // 0.25 they are 4 and -2. The same pair fills both halves of the vector.
    r.scale_offset = Vec4{1.0f / sc, -w / sc, 1.0f / sc, -w / sc};
    r.colours[0] = lit_turn(m, a);
    r.colours[1] = lit_turn(m, lit_scale(s.colour[2], k));
    r.colours[2] = lit_turn(m, lit_scale(s.colour[3], k));
    g_lit_lights.active_sources = static_cast<u16>(g_lit_lights.active_sources | bit);
  }
  // 5.
  if (s.flag != 0) {
    g_lit_lights.flagged_sources = static_cast<u16>(g_lit_lights.flagged_sources | bit);
  } else {
    g_lit_lights.flagged_sources = static_cast<u16>(g_lit_lights.flagged_sources & ~bit);
  }
  return 1u << i;
}

// Leaves the ramp entries alone: with the active bits cleared prepare passes them over, and
// batch_light_set_source rewrites an entry before it sets the bit again.
void batch_lit_reset_sources() {
  g_lit_lights.active_sources = 0;
  g_lit_lights.flagged_sources = 0;
  for (Vec4& c : g_lit_lights.flat) c = Vec4{};
  for (LitTextured& t : g_lit_lights.textured) t = LitTextured{};
}

void batch_lit_set_textured_ramp(f32 w) {
  // A steep ramp, 100 (x - w): for w = 0.5 it is 0 at x = 0.5 and reaches 1 at x = 0.51.
  g_lit_lights.textured[1] = LitTextured{Vec4{100.0f, -w * 100.0f, 100.0f, -w * 100.0f}, Vec4{}};
}

// A depth-writing material with material flag 1 gives 6 | 0x10 = 0x16. The emitters AND the result
// with their callers' masks, so a caller can take passes away but not add any.
u16 batch_lit_pass_mask(u32 state_low, u8 material_flags) {
  u16 p = (state_low & kStateDepthWrite) != 0 ? 6 : 4;
  if ((material_flags & 3) != 0) p = static_cast<u16>(p | 0x10);
  return p;
}

// ---- Kinds 165-167 ------------------------------------------------------------------------------

u32 batch_lit_part_features(u8*, u32 block_word, u8, u32, u8* material) {
  if (material != nullptr) {
    const u32 low = core_load<u32>(material) & ~kStateStencil;
    std::memcpy(material, &low, 4);
  }
  // The block word must already hold the mode that batch_lit_material_block packed into it.
  return lit_block_mode(block_word);
}

// Marks what prepare can choose for the mode. A family held by the kind comes first, family slot 4
// is the fallback, and without a family or formats nothing is marked.
void batch_lit_mark_permutations(BatchKind* kind, u32 mode, u8* formats, u8*, u32, u8, u32, u8*) {
  ShaderFamily* family = kind != nullptr ? const_cast<ShaderFamily*>(kind->family) : nullptr;
  if (family == nullptr) family = gfx_family(4);
  if (family == nullptr || formats == nullptr) return;
  const PermutationFilter all{0, 0, 0, 1};
  const u8 depth[3] = {0, 4, 226};
  gfx_perm_ensure_list(family, 3, formats[1], depth, &all);
  // Positions 0-2 draw over the depth format, so modes 1 and 2 mark uber
  // 9, 11 and 12 for it too.
  const u8 flat[3] = {9, 11, 12};
  const u8 ramp[3] = {222, 223, 224};
  const u8 textured[1] = {225};
  switch (mode) {
    case 1:
      gfx_perm_ensure_list(family, 3, formats[0], flat, &all);
      gfx_perm_ensure_list(family, 3, formats[1], flat, &all);
      break;
    case 2:
      // Mode 2 needs both sets: prepare sends an item to positions 3-5 while its source is active
      // and back to 0-2 when it is not.
      gfx_perm_ensure_list(family, 3, formats[1], flat, &all);
      gfx_perm_ensure_list(family, 3, formats[0], ramp, &all);
      break;
    // Mode 3 lands here, and so does any other value.
    default: gfx_perm_ensure_list(family, 1, formats[0], textured, &all); break;
  }
}

// The mode comes from the kind's id. Kinds 165 and 166 ignore the source; the remaining kind reads
// a texture reference from its first 8 bytes and keeps slot 0 if the source is too short or no
// resolver is installed.
u32 batch_lit_material_block(u8* body, BatchKind* kind, u8* material, const u8* source, u32 source_bytes,
                             AssetScope* scope) {
  u32 mode = 3;
  u32 slot = 0;
  if (kind->kind_id == 165) {
    mode = 1;
  } else if (kind->kind_id == 166) {
    mode = 2;
  } else if (source != nullptr && source_bytes >= 8 && g_batch_texture_resolver != nullptr) {
    // A reference naming no texture in a slot gives slot 0 (never bound:
    // the routine binds the white texture).
    const TextureEntry* e = material_map(scope, source, 0);
    slot = e != nullptr && e->slot != kNoSlot ? (e->slot & 0x7FFu) : 0;
  }
  // Counted up before use, so after the 1 set in lit_kind_start the first material gets index 2.
  kind->material_count = static_cast<u16>(kind->material_count + 1);
  body[kMaterialSlotLayer - kMaterialBody] = batch_material_layer(material);
  body[kMaterialSlotOrder - kMaterialBody] = 0x7F;
  std::memcpy(body + (kMaterialSlotIndex - kMaterialBody), &kind->material_count, 2);
  // Slot in the high half, mode in the low: slot 5 with mode 3 gives 0x50003. The slot was cut to
  // 11 bits, the width lit_fill_material has for it in state_high.
  const u32 word = slot << 16 | mode;
  std::memcpy(body + (kMaterialSlotBlock - kMaterialBody), &word, 4);
  ++g_material_counts.blocks_built;
  return word;
}

namespace {

Vec4 lit_v4(const f32* v) { return Vec4{v[0], v[1], v[2], v[3]}; }

// The item cleared with aligned stores: for one item a string store's
// start-up costs more than the clearing.
void lit_zero(MaterialRenderItem* it) {
  static_assert(sizeof(MaterialRenderItem) % 16 == 0 && alignof(MaterialRenderItem) == 16);
  auto* p = reinterpret_cast<f32*>(it);
  const __m128 z = _mm_setzero_ps();
  // Expands to one store per 16 bytes with no loop. The assertion on the size makes the last store
  // end exactly at the item's end; the stores fault if the item is not 16-byte aligned.
  [&]<u64... k>(std::integer_sequence<u64, k...>) {
    (_mm_store_ps(p + 4 * k, z), ...);
  }(std::make_integer_sequence<u64, sizeof(MaterialRenderItem) / 16>{});
}

// A lit item's fields that do not depend on where it is: everything but
// next, its matrices and its bounds (left zero).
void lit_fill_material(MaterialRenderItem* it, const BatchMesh* mesh, u32 low, u32 high, u32 block_word, u32 light,
                       u16 pass_mask, u8 order, u8 material_flags) {
  lit_zero(it);
  it->node.head.flags = pass_mask;
  it->node.head.order = order;
  it->node.head.depth = kMaterialItemTag;
  it->state_low = low;
  // The low 11 bits of the high state word are replaced by the texture slot: high 0x12345 with
  // slot 5 becomes 0x12005.
  it->state_high = (high & ~0x7FFu) | (lit_block_slot(block_word) & 0x7FFu);
  it->mesh = mesh;
  it->features = lit_item_features(lit_block_mode(block_word), light);
  it->material_flags = material_flags;
}

// One lit item's fields but next.
void lit_fill(MaterialRenderItem* it, const Mat34& local, const Mat34& previous, const BatchMesh* mesh, u32 low,
              u32 high, u32 block_word, u32 light, u16 pass_mask, u8 order, u8 material_flags) {
  lit_fill_material(it, mesh, low, high, block_word, light, pass_mask, order, material_flags);
  it->local = local;
  it->previous = previous;
  it->node.sphere = math_sphere_transform(local, lit_v4(mesh->sphere));
  it->node.box = math_mat34_mul(local, batch_mesh_box(*mesh));
}

}  // namespace

// Writes one item per instance that skip_mask does not exclude, with the material's state, mask
// and slot read once for all of them. A missing material or mesh, or a layer out of range, drops
// the whole call and counts all its instances.
void batch_lit_emit_items(BatchKind* kind, void* context, const ModelInstance* instances, u32 count,
                          const ModelAsset* model, const ModelMesh* mesh, u32 skip_mask, u32 pass_mask,
                          const Mat34* first, const Mat34* second) {
  BatchMeshPart part{};
  if (kind == nullptr || instances == nullptr || count == 0 || first == nullptr || second == nullptr ||
      !batch_mesh_part(model, mesh, &part)) {
    return;
  }
  const u8* material = part.material;
  const BatchMesh* gpu = part.mesh;
  const i32 layer = material != nullptr ? batch_emit_layer(material[kMaterialSlotLayer]) : -1;
  if (material == nullptr || gpu == nullptr) {
    g_emit_counts.no_block += count;
    return;
  }
  if (layer < 0 || g_lit_batch_registered == 0) {
    g_emit_counts.bad_layer += count;
    return;
  }
  const u64 state = core_load<u64>(material);
  const u32 low = static_cast<u32>(state);
  const u32 high = static_cast<u32>(state >> 32);
  const u8 flags = material[kMaterialFlags];
  const u32 word = core_load<u32>(material + kMaterialSlotBlock);
  // A pass is kept only if both the material and the caller allow it.
  const u16 mask = static_cast<u16>(batch_lit_pass_mask(low, flags) & pass_mask);
  // Room is taken for all instances before it is known how many will be skipped; used packs the
  // written items at the front.
  MaterialRenderItem* items = batch_emit_take<MaterialRenderItem>(count);
  if (items == nullptr) return;
  const u64 stride = gfx_model_matrix_stride(model);
  u32 used = 0;
  for (u32 i = 0; i < count; ++i) {
    if ((instances[i].word & skip_mask) != 0) {
      ++g_emit_counts.skipped;
      continue;
    }
    lit_fill(&items[used++], first[stride * i], second[stride * i], gpu, low, high, word, lit_block_light(word), mask,
             material[kMaterialSlotOrder], flags);
  }
  u8* end = reinterpret_cast<u8*>(items + count);
  // Gives the unused tail back, but only while the cursor still stands at the end of this block;
  // otherwise moving it would release memory taken later. With 10 instances and 3 skipped the
  // cursor goes back by 3 items.
  if (used < count && g_command_arena.cursor == end) g_command_arena.cursor -= sizeof(MaterialRenderItem) * (count - used);
  batch_emit_splice(&batch_emit_set(context)->layers[layer], g_lit_batch.item.number, items, used);
}

// Emits one item for each pair of record and instance. A record without a mesh, with a layer out
// of range or without arena room is passed over, and the ones after it are still tried.
void batch_lit_emit_request_items(BatchKind* kind, void* context, ModelDrawRecord* records, u32 count, u32, u32) {
  if (kind == nullptr || records == nullptr || count == 0) return;
  ModelRecordInstance identity;
  u32 n = 0;
  const ModelRecordInstance* instances = batch_request_instances(context, &identity, &n);
  if (n == 0) return;
  DrawListSet* set = batch_emit_set(context);
  for (u32 q = 0; q < count; ++q) {
    const ModelDrawRecord& rec = records[q];
    const BatchMesh* gpu = batch_mesh_record(rec.geometry);
    if (gpu == nullptr) {
      g_emit_counts.no_block += n;
      continue;
    }
    // draw_kind indexes the set's layers below, so it is checked first.
    if (rec.draw_kind >= kDrawListLayers || g_lit_batch_registered == 0) {
      g_emit_counts.bad_layer += n;
      continue;
    }
    const u16 computed = batch_lit_pass_mask(rec.word0, rec.byte9);
    MaterialRenderItem* items = batch_emit_take<MaterialRenderItem>(n);
    if (items == nullptr) continue;
    for (u32 i = 0; i < n; ++i) {
      const ModelRecordInstance& inst = instances[i];
      MaterialRenderItem* it = &items[i];
      // The instance matrix is applied after the record's own, for the current and the previous
      // frame alike. The pass mask is what instance, record tag and material have in common.
      lit_fill(it, math_mat34_mul(inst.current, rec.world), math_mat34_mul(inst.previous, rec.world2), gpu, rec.word0,
               rec.word1, rec.word4, lit_block_light(rec.word4), static_cast<u16>(inst.pass_mask & rec.tag & computed),
               rec.byte13, rec.byte9);
      it->node.bounds = static_cast<u8>(inst.flags_a & kItemFlagBits);
      it->node.visibility = static_cast<u8>(inst.flags_b & kItemFlagBits);
    }
    batch_emit_splice(&set->layers[rec.draw_kind], g_lit_batch.item.number, items, n);
  }
}

// Unlike the request emitter, takes the layer, order and light from the caller instead of from the
// records, so one model can be drawn with a light chosen per call. The fast path writes what the
// items share once and then only the fields that vary.
void batch_emit_instance_runs(const ModelDrawRecord* requests, u32 request_count, DrawListLayer* layer, u8 order,
                              const ModelRecordInstance* instances, u32 instance_count, u8 light) {
  if (requests == nullptr || request_count == 0 || instances == nullptr || instance_count == 0 || layer == nullptr) {
    ++g_lit_counts.bad_requests;
    return;
  }
  // The requests are checked before the first item is written, so one bad request refuses the call
  // without leaving part of it on the layer.
  for (u32 q = 0; q < request_count; ++q) {
    if (requests[q].kind < 165 || requests[q].kind > 167 || batch_mesh_record(requests[q].geometry) == nullptr) {
      ++g_lit_counts.bad_requests;
      return;
    }
  }
  if (g_lit_batch_registered == 0) {
    ++g_lit_counts.bad_requests;
    return;
  }
  for (u32 q = 0; q < request_count; ++q) {
    const ModelDrawRecord& rec = requests[q];
    const u16 p = static_cast<u16>(batch_lit_pass_mask(rec.word0, rec.byte9) & rec.tag);
    MaterialRenderItem* items = batch_emit_take<MaterialRenderItem>(instance_count);
    // Running out of room ends the call here; requests spliced in earlier rounds stay on the
    // layer.
    if (items == nullptr) {
      ++g_lit_counts.bad_requests;
      return;
    }
    const BatchMesh* gpu = batch_mesh_record(rec.geometry);
    // What the request's items share is written once into the first item;
    // the others copy it before it gets its own matrices. Each item then
    // writes its matrices, bounds, mask and flags.
    lit_fill_material(items, gpu, rec.word0, rec.word1, rec.word4, light, 0, order, rec.byte9);
    for (u32 i = 1; i < instance_count; ++i) std::memcpy(static_cast<void*>(&items[i]), items, sizeof(*items));
    // The rows of the mesh's box as batch_mesh_box gives it, kept in
    // registers.
    const __m128 box0 = _mm_setr_ps(gpu->box_half[0], 0.0f, 0.0f, gpu->box_centre[0]);
    const __m128 box1 = _mm_setr_ps(0.0f, gpu->box_half[1], 0.0f, gpu->box_centre[1]);
    const __m128 box2 = _mm_setr_ps(0.0f, 0.0f, gpu->box_half[2], gpu->box_centre[2]);
    const Vec4 sphere = lit_v4(gpu->sphere);
    for (u32 i = 0; i < instance_count; ++i) {
      const ModelRecordInstance& inst = instances[i];
      MaterialRenderItem* it = &items[i];
      it->local = math_mat34_mul_inline(inst.current, rec.world);
      it->previous = math_mat34_mul_inline(inst.previous, rec.world2);
      // Needs the local matrix written just above; the box does too.
      it->node.sphere = math_sphere_transform(it->local, sphere);
      it->node.box = math_mat34_mul_rows(it->local, box0, box1, box2);
      it->node.head.flags = static_cast<u16>(inst.pass_mask & p);
      it->node.bounds = static_cast<u8>(inst.flags_a & kItemFlagBits);
      it->node.visibility = static_cast<u8>(inst.flags_b & kItemFlagBits);
    }
    batch_emit_splice(layer, g_lit_batch.item.number, items, instance_count);
  }
}

namespace {

// Without the presence byte the kind stays as it was and is not entered in g_batch_kinds.
// Otherwise the shared batch is registered first, since the emitters drop their items while
// g_lit_batch_registered is 0.
void lit_kind_start(BatchKind* kind, u16 id, u32 flag) {
  if ((flag & 0xFF) == 0) return;
  batch_lit_register();
  kind->ops = BatchKindOps{};
  kind->ops.mesh_word = batch_lit_part_features;
  kind->ops.mesh_link = batch_lit_mark_permutations;
  kind->ops.material_fill = batch_lit_material_block;
  kind->ops.draw_plain = batch_lit_emit_items;
  kind->ops.draw_animated = nullptr;
  kind->ops.draw_records = batch_lit_emit_request_items;
  kind->kind_id = id;
  kind->zero = 0;
  kind->material_count = 1;
  // The kind's own item type stays empty, with no routines: its items go to g_lit_batch's item
  // number.
  kind->item = RenderItemType{nullptr, 0xFF, 0, nullptr};
  kind->family = gfx_family(4);
  g_batch_kinds[id] = kind;
  // Runs for each kind that starts, so source colours and bits set before the last start are lost
  // and must be set again.
  batch_lit_reset_sources();
}

}  // namespace

void batch_k165_start(TypeHandler*, u32 flag) { lit_kind_start(&g_kind165, 165, flag); }
void batch_k166_start(TypeHandler*, u32 flag) { lit_kind_start(&g_kind166, 166, flag); }
void batch_k167_start(TypeHandler*, u32 flag) { lit_kind_start(&g_kind167, 167, flag); }
// Binding only stores the start routine; registration waits until that routine runs with the
// presence byte.
void batch_k165_bind(TypeHandler* handler) { handler->start = batch_k165_start; }
void batch_k166_bind(TypeHandler* handler) { handler->start = batch_k166_start; }
void batch_k167_bind(TypeHandler* handler) { handler->start = batch_k167_start; }

// ---- Prepare ------------------------------------------------------------------------------------

u32 batch_lit_prepare(u32, DrawItem* first, u32 count) {
  const u8 pass_kind = gfx_get_pass_state()->pass_kind;
  if (pass_kind != 0) {
    const u8 position = pass_kind == 1 ? 0 : pass_kind == 2 ? 4 : 8;
    return batch_route_depth_pass_fixed(first, count, position);
  }
  const u16 flagged = g_lit_lights.flagged_sources;
  const u16 active = g_lit_lights.active_sources;
  const GroundList* grounds = g_light_lists.published_a;
  // Fade volumes only where the selected light set has fog.
  const RenderFrameRecord* frame = rend_get_frame_record();
  const i8 set = frame != nullptr ? frame->light_set : kNoLightSet;
  // A missing frame record gives kNoLightSet, which has to fail the range test, because frame is
  // dereferenced right after it.
  const bool fog = set >= 0 && static_cast<u32>(set) < kLightSets && frame->light_sets[set].desc.type != 0;
  const FadeList* fades = fog ? g_light_lists.published_b : nullptr;
  for (u32 i = 0; i < count; ++i) {
    DrawItem& item = first[i];
    const auto* m = gfx_item_node<MaterialRenderItem>(item);
    const u32 mode = lit_item_mode(*m);
    const u32 l = lit_item_light(*m);
    u32 g = 0;
    u32 v = 0;
    // Position 6 is kept by mode 3, which ignores the source bits and volumes.
    u32 position = 6;
    if (mode != 3) {
      // A light index past the masks counts as neither flagged nor active, so such an item lands
      // on position 0.
      const bool flag = l < kLitBitSources && ((flagged >> l) & 1) != 0;
      if (flag) {
        if (grounds != nullptr) {
          u8 ground_fog = 0;
          g = rend_ground_volume_at(grounds, m->node.sphere, &ground_fog, m->node.box);
          // A ground volume without fog counts as none, so the item falls back to the position for
          // a flagged source.
          if (ground_fog == 0) g = 0;
        }
        if (fades != nullptr) v = rend_fade_volume_at(fades, m->node.sphere, m->node.box);
      }
      const bool on = l < kLitBitSources && ((active >> l) & 1) != 0;
      if (mode == 2 && on) {
        // Positions 3-5 mirror 0-2 for an active ramp: plain, flagged source, and flagged source
        // inside a fogged ground volume. The volume wins, and g can only be nonzero when the flag
        // is set.
        position = g != 0 ? 5 : flag ? 4 : 3;
      } else {
        position = g != 0 ? 2 : flag ? 1 : 0;
      }
    }
    // Combined with OR, so the command's position bits must be clear when the item arrives; a
    // second prepare would mix two positions.
    item.command |= position;
    const BatchMesh* mesh = m->mesh;
    item.state_key = batch_sort_key(m->state_low, mesh != nullptr ? mesh->vertex_format : 0, mesh != nullptr ? mesh->id : 0);
    // Light 3, ground volume 2 and fade volume 1 give 0x30201. Each volume index must fit in 8
    // bits or it would spill into its neighbour.
    item.hash_key = l << 16 | g << 8 | v;
  }
  g_batch_counts.prepared += count;
  return count;
}
