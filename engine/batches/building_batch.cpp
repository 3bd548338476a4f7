// The building batch: its state, registration, link operations, emitters
// and prepare step.
#include "engine/batches/building_batch.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "engine/batches/material_emit.h"
#include "engine/batches/material_k47.h"
#include "engine/batches/perm.h"
#include "engine/batches/uber_kinds.h"
#include "engine/batches/uber_prepare.h"
#include "engine/core/arena.h"
#include "engine/core/arena_ref.h"
#include "engine/core/bits.h"
#include "engine/core/math/bounds.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/family.h"
#include "engine/gfx/state.h"
#include "engine/render/render.h"

BuildingState g_building_state = {};
BuildingCounts g_building_counts = {};
// Starts zeroed, so its item number is 0 and not 0xFF until batch_building_register runs; a number
// in range is therefore no proof that the kind is registered.
BatchKind g_kind158 = {};
// Indexed by the level that batch_building_prepare puts into an item's command. The item type
// keeps a pointer to this table, so it must outlive the registration.
ItemDrawFn g_kind158_draw[4] = {};

namespace {

constexpr u32 kBuildingSlot = 6;
// Written into each material whose block is built; the emitters later turn it into a draw-list
// layer through batch_emit_layer.
constexpr u8 kBuildingLayer = 3;

Vec4 bld_mul(Vec4 a, Vec4 b) { return Vec4{a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w}; }
Vec4 bld_scale(Vec4 a, f32 k) { return Vec4{a.x * k, a.y * k, a.z * k, a.w * k}; }
Vec4 bld_add(Vec4 a, Vec4 b) { return Vec4{a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
f32 bld_length3(f32 x, f32 y, f32 z) { return std::sqrt(x * x + y * y + z * z); }

// The routines of the four levels: the executor's, counted by level when
// it drew the run.
template <u32 Level>
void bld_level_run(u32 type, u32, DrawItem* first, u32 count) {
  // Without an executor, or when the executor returns false, the run is dropped silently and its
  // level's count stays as it was.
  if (g_batch_pass_executor != nullptr && g_batch_pass_executor(kBatchBuildingPass, type, Level, first, count)) {
    ++g_building_counts.runs[Level];
  }
}

}  // namespace

// ---- State --------------------------------------------------------------------------------------

void batch_building_set_point_fog(Vec4 colour, Vec4 centre, f32 near_distance, f32 far_distance) {
  // Stores the fog as a line over distance, d * scale + bias, which is 1 at the near distance and
  // 0 at the far one. With 100 and 110 the span is 10, the scale -0.1 and the bias 11, so a
  // distance of 105 gives 0.5. A zero or non-finite span would spoil both divisions, so it is
  // counted and the earlier fog stays whole.
  const f32 span = far_distance - near_distance;
  if (span == 0.0f || !std::isfinite(span)) {
    ++g_building_counts.point_fog_refused;
    return;
  }
  BuildingState& s = g_building_state;
  s.point_fog_colour = colour;
  s.point_fog_centre = Vec4{centre.x, centre.y, centre.z, 0.0f};
  s.point_fog_scale = -1.0f / span;
  s.point_fog_bias = far_distance / span;
}

// Blends two reflection maps by b. Near either end only one map is kept, at full colour and in
// slot 0, with slot 1 null; batch_building_top_level reads these two pointers to choose the
// highest level.
void scene96_building_constants(const TextureEntry* map_a, Vec4 colour_a, Vec4 factor_a, const TextureEntry* map_b,
                                Vec4 colour_b, Vec4 factor_b, f32 b, f32 p0, f32 p1, f32 q0, f32 q1) {
  BuildingState& s = g_building_state;
  if (b <= 1.0f / 510.0f) {
    s.reflect_map0 = map_a;
    s.reflect_map1 = nullptr;
    s.reflect_colour0 = colour_a;
    s.reflect_colour1 = Vec4{};
    s.reflect_offset_colour = bld_mul(colour_a, factor_a);
  } else if (b >= 509.0f / 510.0f) {
    s.reflect_map0 = map_b;
    s.reflect_map1 = nullptr;
    s.reflect_colour0 = colour_b;
    s.reflect_colour1 = Vec4{};
    s.reflect_offset_colour = bld_mul(colour_b, factor_b);
  } else {
    s.reflect_map0 = map_a;
    s.reflect_map1 = map_b;
    // At b = 0.25 map A's colour is weighted by 0.75 and map B's by 0.25. Both weighted colours
    // must be stored before the offset colour, which is summed from them.
    s.reflect_colour0 = bld_scale(colour_a, 1.0f - b);
    s.reflect_colour1 = bld_scale(colour_b, b);
    s.reflect_offset_colour = bld_add(bld_mul(s.reflect_colour1, factor_b), bld_mul(s.reflect_colour0, factor_a));
  }
  // Each pair is kept as a start and a width, so p0 = 2 and p1 = 5 are stored as 2 and 3.
  s.reflect_params = Vec4{p0, p1 - p0, q0, q1 - q0};
}

void batch_building_defaults() {
  BuildingState& s = g_building_state;
  s = BuildingState{};
  s.window_threshold = 0.5f;
  s.sun_colour = Vec4{0.8f, 0.9f, 1.0f, 0.0f};
  s.neg_sun_direction = Vec4{-0.45785487f, 0.83138996f, 0.31489635f, 0.0f};
  s.ambient_colour = Vec4{0.0f, 0.05f, 0.1f, 0.0f};
  s.extra_pixel_args = Vec4{1.0f, 1.0f, 1.0f, 20.0f};
  s.rim_colour = Vec4{0.7f, 0.5f, 1.0f, 0.6f};
  s.rim_power = 8.0f;
  s.reflect_start = 0.5f;
  s.reflect_band = 0.1f;
  s.fade_lod_base = 10.0f;
  batch_building_set_point_fog(Vec4{0.0f, 1.0f, 0.0f, 0.0f}, Vec4{}, 100.0f, 110.0f);
  // Null maps with b = 0 leave both map slots empty, so the top level is 1 until a scene supplies
  // a map.
  scene96_building_constants(nullptr, Vec4{}, Vec4{}, nullptr, Vec4{}, Vec4{}, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
}

// ---- Start-up -----------------------------------------------------------------------------------

bool batch_building_register() {
  BatchKind* k = &g_kind158;
  // A repeated call changes nothing once this very record is registered. The pointer comparison is
  // needed because the number alone may belong to another type, as the zeroed record's 0 can.
  if (k->item.number < kRenderItemTypes && gfx_item_type_at(k->item.number) == &k->item) return true;
  k->ops = BatchKindOps{};
  k->ops.mesh_word = batch_building_part_features;
  k->ops.mesh_link = batch_building_mark_permutations;
  k->ops.material_fill = batch_building_material_block;
  k->ops.draw_plain = batch_building_emit_items;
  k->ops.draw_animated = nullptr;
  k->ops.draw_records = batch_building_emit_request_items;
  k->kind_id = 158;
  k->zero = 0;
  k->material_count = 1;
  g_kind158_draw[0] = bld_level_run<0>;
  g_kind158_draw[1] = bld_level_run<1>;
  g_kind158_draw[2] = bld_level_run<2>;
  g_kind158_draw[3] = bld_level_run<3>;
  // The number stays 0xFF until the type is appended; the 4 matches the length of the draw table
  // filled just above.
  k->item = RenderItemType{batch_building_prepare, 0xFF, 4, g_kind158_draw};
  k->family = gfx_family(kBuildingSlot);
  if (gfx_item_type_register(&k->item) < 0) {
    // Puts the number back to its unregistered value, on which the emitters test before they queue
    // any item.
    k->item.number = 0xFF;
    ++g_batch_counts.refused;
    return false;
  }
  batch_kind_type_note(k);
  return true;
}

// Only the low byte of the flag counts, so 0x100 does nothing. This must run after
// batch_dtype_install, which empties the kind table and would drop the entry made here. A second
// start puts the entry back, because registration succeeds again for a type already in place.
void batch_building_start(TypeHandler*, u32 flag) {
  if ((flag & 0xFF) == 0) return;
  perm_register_building();
  batch_mesh_pass_register();
  batch_building_defaults();
  // The descriptor goes into the table only after a successful registration; otherwise
  // batch_kind_find(158) gives null and the link passes skip the kind's materials and meshes.
  if (batch_building_register()) g_batch_kinds[158] = &g_kind158;
}

void batch_building_bind(TypeHandler* handler) { handler->start = batch_building_start; }

// ---- Link ---------------------------------------------------------------------------------------

u32 batch_building_part_features(u8*, u32, u8, u32, u8* material) {
  if (material != nullptr) {
    const u32 low = core_load<u32>(material) & ~kStateStencil;
    std::memcpy(material, &low, 4);
  }
  return kBuildingFeatures;
}

// Asks for the permutations that a geometry's vertex formats need, at link time. The formats
// pointer is the geometry's second word: byte 0 selects the building family's format and byte 1
// the one used by the depth passes. A missing uber family skips only the depth part.
void batch_building_mark_permutations(BatchKind* kind, u32, u8* formats, u8*, u32, u8, u32, u8*) {
  if (formats == nullptr) return;
  // The depth passes draw building items through the mesh pass.
  if (ShaderFamily* uber = gfx_family(4)) {
    const PermutationFilter all{0, 0, 0, 1};
    const u8 depth[2] = {0, 226};
    gfx_perm_ensure_list(uber, 2, formats[1], depth, &all);
  }
  // Registration may have stored a null family, in which case the slot is looked up again here.
  ShaderFamily* family = kind != nullptr && kind->family != nullptr ? const_cast<ShaderFamily*>(kind->family)
                                                                     : gfx_family(kBuildingSlot);
  if (family == nullptr) return;
  const PermutationFilter windows{0x3C, 0, 0x180, 0x100};
  const PermutationFilter plain{0x1BC, 0x100, 0, 1};
  gfx_perm_ensure_range(family, formats[0], &windows);
  gfx_perm_ensure_range(family, formats[0], &plain);
}

// Builds the material's block in the arena and stores its offset in the body. The body is cleared
// first, so a short source or a full arena leaves a block reference of 0, which the emitters take
// as no block and count instead of drawing.
u32 batch_building_material_block(u8* body, BatchKind* kind, u8* material, const u8* source, u32 source_bytes,
                                  AssetScope* scope) {
  std::memset(body, 0, kMaterialBytes - kMaterialBody);
  void* room = nullptr;
  if (source == nullptr || source_bytes < kBuildingSourceBytes) {
    ++g_building_counts.short_sources;
  } else {
    room = mem_up_try(&g_arena, sizeof(BuildingBlock), 4);
  }
  if (room == nullptr) {
    ++g_material_counts.blocks_refused;
    return kind->material_count;
  }
  auto* block = new (room) BuildingBlock{};
  block->texture = g_batch_texture_resolver != nullptr ? material_map(scope, source, kBuildingSrcTexture) : nullptr;
  if (block->texture == nullptr) ++g_building_counts.white_textures;
  const u32 rgba = material_u32(source + kBuildingSrcColour);
  // The lowest byte is component 0: 0x80FF0000 gives 0, 0, 1 and about 0.502.
  for (u32 c = 0; c < 4; ++c) block->colour[c] = static_cast<f32>((rgba >> (8 * c)) & 0xFF) * (1.0f / 255.0f);
  // The count starts at 1 and is raised before it is stored, so the first block built gets index
  // 2. A refused block uses up no index.
  kind->material_count = static_cast<u16>(kind->material_count + 1);
  (void)material;
  body[kMaterialSlotLayer - kMaterialBody] = kBuildingLayer;
  body[kMaterialSlotOrder - kMaterialBody] = 0x7F;
  // The slot constants are offsets from the start of the material, while body already points
  // kMaterialBody bytes in, hence the subtraction.
  std::memcpy(body + (kMaterialSlotIndex - kMaterialBody), &kind->material_count, 2);
  const u32 ref = arena_offset_of(block);
  std::memcpy(body + (kMaterialSlotBlock - kMaterialBody), &ref, 4);
  ++g_material_counts.blocks_built;
  return kind->material_count;
}

// ---- Emitters -----------------------------------------------------------------------------------

namespace {

Vec4 bld_v4(const f32* v) { return Vec4{v[0], v[1], v[2], v[3]}; }
const BuildingBlock* bld_block(u32 ref) {
  return ref != 0 ? reinterpret_cast<const BuildingBlock*>(ArenaRef<u8>{ref}.get(sizeof(BuildingBlock))) : nullptr;
}
// Bit 2 is set in either case and bit 1 only when the material writes depth; the emitters then
// narrow this with the masks they are given.
u16 bld_pass_mask(u32 state_low) { return (state_low & kStateDepthWrite) != 0 ? 6 : 4; }

// Zeroes the whole item before filling it, so any field a caller sets itself, such as bounds and
// visibility, must be written after this call. The sphere and box are derived from the current
// matrix, not from the previous one.
void bld_fill(BuildingRenderItem* it, const Mat34& local, const Mat34& previous, const BatchMesh* mesh, u32 low,
              u32 high, const BuildingBlock* block, u16 pass_mask, u8 order) {
  std::memset(static_cast<void*>(it), 0, sizeof(*it));
  it->node.head.flags = pass_mask;
  it->node.head.order = order;
  it->node.head.depth = kMaterialItemTag;
  it->local = local;
  it->previous = previous;
  it->node.sphere = math_sphere_transform(local, bld_v4(mesh->sphere));
  it->node.box = math_mat34_mul(local, batch_mesh_box(*mesh));
  it->state_low = low;
  it->state_high = high;
  it->mesh = mesh;
  it->features = kBuildingFeatures;
  it->block = block;
}

}  // namespace

// Queues one item per instance that skip_mask does not exclude. All checks that hold for the whole
// mesh come before the allocation, and a failed material or layer check counts every instance at
// once.
void batch_building_emit_items(BatchKind* kind, void* context, const ModelInstance* instances, u32 count,
                               const ModelAsset* model, const ModelMesh* mesh, u32 skip_mask, u32 pass_mask,
                               const Mat34* first, const Mat34* second) {
  BatchMeshPart part{};
  if (kind == nullptr || instances == nullptr || count == 0 || first == nullptr || second == nullptr ||
      !batch_mesh_part(model, mesh, &part)) {
    return;
  }
  const u8* material = part.material;
  const BatchMesh* gpu = part.mesh;
  const BuildingBlock* block = material != nullptr ? bld_block(core_load<u32>(material + kMaterialSlotBlock)) : nullptr;
  if (material == nullptr || gpu == nullptr || block == nullptr) {
    g_emit_counts.no_block += count;
    return;
  }
  const i32 layer = batch_emit_layer(material[kMaterialSlotLayer]);
  if (layer < 0 || g_kind158.item.number >= kRenderItemTypes) {
    g_emit_counts.bad_layer += count;
    return;
  }
  const u64 state = core_load<u64>(material);
  const u32 low = static_cast<u32>(state);
  const u16 mask = static_cast<u16>(bld_pass_mask(low) & pass_mask);
  BuildingRenderItem* items = batch_emit_take<BuildingRenderItem>(count);
  if (items == nullptr) return;
  const u64 stride = gfx_model_matrix_stride(model);
  u32 used = 0;
  // Matrices are indexed by i and items by used: a skipped instance still occupies its stride of
  // matrices, while the items stay packed without gaps.
  for (u32 i = 0; i < count; ++i) {
    if ((instances[i].word & skip_mask) != 0) {
      ++g_emit_counts.skipped;
      continue;
    }
    bld_fill(&items[used++], first[stride * i], second[stride * i], gpu, low, static_cast<u32>(state >> 32), block,
             mask, material[kMaterialSlotOrder]);
  }
  u8* end = reinterpret_cast<u8*>(items + count);
  // Returns the unused tail: with 5 taken and 2 skipped the cursor drops by two items. This is
  // done only while the items still end the arena, since lowering the cursor past a later
  // allocation would hand out its memory twice.
  if (used < count && g_command_arena.cursor == end) g_command_arena.cursor -= sizeof(BuildingRenderItem) * (count - used);
  batch_emit_splice(&batch_emit_set(context)->layers[layer], g_kind158.item.number, items, used);
}

// Queues every record once for each of the n request instances, multiplying the instance matrix by
// the record's own. A record without geometry, block or layer is counted and passed over, and the
// following records still go through.
void batch_building_emit_request_items(BatchKind* kind, void* context, ModelDrawRecord* records, u32 count, u32,
                                       u32) {
  if (kind == nullptr || records == nullptr || count == 0) return;
  ModelRecordInstance identity;
  u32 n = 0;
  const ModelRecordInstance* instances = batch_request_instances(context, &identity, &n);
  if (n == 0) return;
  DrawListSet* set = batch_emit_set(context);
  for (u32 q = 0; q < count; ++q) {
    const ModelDrawRecord& rec = records[q];
    const BatchMesh* gpu = batch_mesh_record(rec.geometry);
    const BuildingBlock* block = bld_block(rec.word4);
    if (gpu == nullptr || block == nullptr) {
      g_emit_counts.no_block += n;
      continue;
    }
    const i32 layer = batch_emit_layer(rec.draw_kind);
    if (layer < 0 || g_kind158.item.number >= kRenderItemTypes) {
      g_emit_counts.bad_layer += n;
      continue;
    }
    const u16 computed = bld_pass_mask(rec.word0);
    BuildingRenderItem* items = batch_emit_take<BuildingRenderItem>(n);
    if (items == nullptr) continue;
    for (u32 i = 0; i < n; ++i) {
      const ModelRecordInstance& inst = instances[i];
      BuildingRenderItem* it = &items[i];
      // An item enters only the passes that the instance, the record and the material state all
      // allow: masks 7, 5 and 6 leave 4.
      bld_fill(it, math_mat34_mul(inst.current, rec.world), math_mat34_mul(inst.previous, rec.world2), gpu, rec.word0,
               rec.word1, block, static_cast<u16>(inst.pass_mask & rec.tag & computed), rec.byte13);
      it->node.bounds = static_cast<u8>(inst.flags_a & kItemFlagBits);
      it->node.visibility = static_cast<u8>(inst.flags_b & kItemFlagBits);
    }
    batch_emit_splice(&set->layers[layer], g_kind158.item.number, items, n);
  }
}

// ---- Distance levels ----------------------------------------------------------------------------

Vec4 batch_point_to_local(const Mat34& m, Vec4 p) {
  const f32 d[3] = {p.x - m.r[0].w, p.y - m.r[1].w, p.z - m.r[2].w};
  f32 out[3];
  const f32 axis[3][3] = {{m.r[0].x, m.r[1].x, m.r[2].x}, {m.r[0].y, m.r[1].y, m.r[2].y}, {m.r[0].z, m.r[1].z, m.r[2].z}};
  for (u32 j = 0; j < 3; ++j) {
    const f32* a = axis[j];
    const f32 len2 = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
    out[j] = len2 > 0.0f ? (d[0] * a[0] + d[1] * a[1] + d[2] * a[2]) / len2 : 0.0f;
  }
  return Vec4{out[0], out[1], out[2], 1.0f};
}

Mat34 batch_building_world(const Mat34& instance, const BatchMesh& mesh) {
  Mat34 w = math_mat34_translate_local(instance, Vec4{mesh.offset[0], mesh.offset[1], mesh.offset[2], 1.0f});
  // Scales the columns, that is the local axes, and leaves the translation in w alone, so that the
  // cube from -1 to 1 maps onto the mesh's box.
  for (Vec4& r : w.r) r = Vec4{r.x * mesh.scale[0], r.y * mesh.scale[1], r.z * mesh.scale[2], r.w};
  return w;
}

// Takes the larger of the distances to the sphere and to the box. For the box, the eye is clamped
// to the unit cube in local space and carried back: at local 3 on an axis of length 2 it clamps to
// 1, leaving a distance of 4. An eye inside the box gives a box distance of 0, so the result is
// not negative.
f32 batch_building_distance(const Vec4& sphere, const Mat34& w, Vec4 eye) {
  const f32 to_sphere = bld_length3(sphere.x - eye.x, sphere.y - eye.y, sphere.z - eye.z) - sphere.w;
  Vec4 l = batch_point_to_local(w, eye);
  auto clamp1 = [](f32 v) { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); };
  l = Vec4{clamp1(l.x), clamp1(l.y), clamp1(l.z), 1.0f};
  const Vec4 q = math_mat34_transform_point(w, l);
  const f32 to_box = bld_length3(q.x - eye.x, q.y - eye.y, q.z - eye.z);
  return to_sphere > to_box ? to_sphere : to_box;
}

f32 batch_building_band_end(f32 near_distance, f32 far_distance) {
  const BuildingState& s = g_building_state;
  // With the default start 0.5 and band 0.1, distances of 100 and 300 put the end at 220.
  return near_distance + (far_distance - near_distance) * (s.reflect_start + s.reflect_band);
}

u32 batch_building_top_level() {
  const BuildingState& s = g_building_state;
  return s.reflect_map0 == nullptr ? 1 : s.reflect_map1 == nullptr ? 2 : 3;
}

u32 batch_building_level(f32 d, f32 far_distance, f32 b, u32 top) {
  // The far test comes first, so it wins even where b lies beyond the far distance. With far 300,
  // b 220 and top 3, distances of 350, 250 and 100 give levels 0, 1 and 3.
  if (d >= far_distance) return 0;
  if (d >= b) return 1;
  return top;
}

// In depth passes the items go to the mesh pass and get no level here. Otherwise each item
// receives its sort key, its block key and the level that selects its draw routine.
u32 batch_building_prepare(u32, DrawItem* first, u32 count) {
  const u8 pass_kind = gfx_get_pass_state()->pass_kind;
  if (pass_kind != 0) {
    const u8 position = pass_kind == 1 ? 0 : pass_kind == 2 ? 4 : 8;
    return batch_route_depth_pass_fixed(first, count, position);
  }
  const RenderCamera* camera = gfx_camera_current();
  const Vec4 eye = camera != nullptr ? Vec4{camera->camera.r[0].w, camera->camera.r[1].w, camera->camera.r[2].w, 1.0f}
                                     : Vec4{0.0f, 0.0f, 0.0f, 1.0f};
  const RenderFrameRecord* frame = rend_get_frame_record();
  const i8 set = frame != nullptr ? frame->light_set : kNoLightSet;
  const LightSet* ls = set >= 0 && static_cast<u32>(set) < kLightSets ? &frame->light_sets[set] : nullptr;
  // Without a valid light set both distances are 0; as no item is nearer than 0, all of them then
  // fall to level 0.
  const f32 near_distance = ls != nullptr ? ls->desc.inner : 0.0f;
  const f32 far_distance = ls != nullptr ? ls->desc.outer : 0.0f;
  const f32 b = batch_building_band_end(near_distance, far_distance);
  const u32 top = batch_building_top_level();
  for (u32 i = 0; i < count; ++i) {
    DrawItem& item = first[i];
    const auto* r = gfx_item_node<BuildingRenderItem>(item);
    const BatchMesh* mesh = r->mesh;
    item.state_key =
        batch_sort_key(r->state_low, mesh != nullptr ? mesh->vertex_format : 0, mesh != nullptr ? mesh->id : 0);
    // Items that share a material block get the same key; 0 stands for no block.
    item.hash_key = r->block != nullptr ? arena_offset_of(r->block) : 0;
    u32 level = 0;
    if (mesh != nullptr) {
      const f32 d = batch_building_distance(r->node.sphere, batch_building_world(r->local, *mesh), eye);
      level = batch_building_level(d, far_distance, b, top);
      if (level == top && top < 3) ++g_building_counts.level_mended;
    }
    // The level is merged with OR, so the command's level bits must still be clear when the item
    // arrives here.
    item.command |= level;
  }
  g_batch_counts.prepared += count;
  return count;
}
