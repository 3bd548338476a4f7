// The holo panel batch: registration, link operations, the UI's queueing,
// prepare and the panel constants.
#include "engine/batches/holo_batch.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "engine/batches/material_emit.h"
#include "engine/batches/material_k47.h"
#include "engine/batches/mesh_parts.h"
#include "engine/batches/uber_kinds.h"
#include "engine/batches/uber_prepare.h"
#include "engine/core/arena.h"
#include "engine/core/bits.h"
#include "engine/core/math/bounds.h"
#include "engine/core/math/elem.h"
#include "engine/gfx/family.h"
#include "engine/gfx/state.h"

// Queues flat UI panels as items of kind 161, gives them sort keys and computes the shader
// constants for their shape and animation. Registration fills g_kind161 and obtains its item
// number; batch_holo_queue refuses calls while that number is out of range. At link time a
// material gets its slot and the one permutation is marked. At run time the queue turns a model's
// holo parts into a chain on a layer, prepare sets the keys, and holo_run hands the run to the
// pass executor.
BatchKind g_kind161 = {};
ItemDrawFn g_kind161_draw[1] = {};
HoloCounts g_holo_counts = {};

namespace {

constexpr u32 kProShadeSlot = 1;
constexpr u8 kHoloPermutation = 24;
constexpr u8 kHoloLayer = 22;

// Without an installed executor the run is dropped uncounted; runs goes up only when the executor
// returns true.
void holo_run(u32 type, u32, DrawItem* first, u32 count) {
  if (g_batch_pass_executor != nullptr && g_batch_pass_executor(kBatchHoloPass, type, 0, first, count)) {
    ++g_holo_counts.runs;
  }
}

}  // namespace

// ---- Start-up and link --------------------------------------------------------------------------

bool batch_holo_register() {
  BatchKind* k = &g_kind161;
  // A zeroed kind reads item number 0, which is in range, so the table must also hold this very
  // item. Returning here on a repeated call also keeps material_count from restarting at 1 and
  // handing out used indices again.
  if (k->item.number < kRenderItemTypes && gfx_item_type_at(k->item.number) == &k->item) return true;
  k->ops = BatchKindOps{};
  k->ops.mesh_word = batch_holo_part_features;
  k->ops.mesh_link = batch_holo_mark_permutations;
  k->ops.material_fill = batch_holo_material_block;
  k->kind_id = 161;
  k->zero = 0;
  k->material_count = 1;
  g_kind161_draw[0] = holo_run;
  k->item = RenderItemType{batch_holo_prepare, 0xFF, 1, g_kind161_draw};
  k->family = gfx_family(kProShadeSlot);
  if (gfx_item_type_register(&k->item) < 0) {
    // 0xFF marks the kind as unregistered, so that batch_holo_queue turns panels away.
    k->item.number = 0xFF;
    ++g_batch_counts.refused;
    return false;
  }
  batch_kind_type_note(k);
  return true;
}

void batch_holo_start(TypeHandler*, u32 flag) {
  if ((flag & 0xFF) == 0) return;
  // A refused registration leaves entry 161 as it was.
  if (batch_holo_register()) g_batch_kinds[161] = &g_kind161;
}

void batch_holo_bind(TypeHandler* handler) { handler->start = batch_holo_start; }

u32 batch_holo_part_features(u8*, u32, u8, u32, u8* material) {
  if (material != nullptr) {
    // Only the low 32 bits of the material's state are rewritten; the high half stays.
    const u32 low = core_load<u32>(material) & ~kStateStencil;
    std::memcpy(material, &low, 4);
  }
  return 0;
}

void batch_holo_mark_permutations(BatchKind* kind, u32, u8* formats, u8*, u32, u8, u32, u8*) {
  ShaderFamily* family = kind != nullptr && kind->family != nullptr ? const_cast<ShaderFamily*>(kind->family)
                                                                     : gfx_family(kProShadeSlot);
  if (family == nullptr || formats == nullptr) return;
  const PermutationFilter all{0, 0, 0, 1};
  const u8 list[1] = {kHoloPermutation};
  gfx_perm_ensure_list(family, 1, formats[0], list, &all);
}

u32 batch_holo_material_block(u8* body, BatchKind* kind, u8*, const u8*, u32, AssetScope*) {
  // body starts kMaterialBody bytes into the material, so the offsets below are taken less that
  // amount. The clear has to come first: it zeroes what the next lines do not set.
  std::memset(body, 0, kMaterialBytes - kMaterialBody);
  // Counted up before it is stored, so from the 1 set at registration the first material gets
  // index 2.
  kind->material_count = static_cast<u16>(kind->material_count + 1);
  body[kMaterialSlotLayer - kMaterialBody] = kHoloLayer;
  body[kMaterialSlotOrder - kMaterialBody] = 0x7F;
  std::memcpy(body + (kMaterialSlotIndex - kMaterialBody), &kind->material_count, 2);
  return kind->material_count;
}

// ---- Queueing -----------------------------------------------------------------------------------

namespace {

// Negative sides pass, since a reversed rectangle still has an area. A NaN side compares unequal
// to zero, so only the isfinite tests catch it.
bool holo_side_ok(const HoloPanelRecord& p) {
  const f32 w = p.rect[2] - p.rect[0];
  const f32 h = p.rect[3] - p.rect[1];
  return w != 0.0f && h != 0.0f && std::isfinite(w) && std::isfinite(h);
}

}  // namespace

u32 batch_holo_queue(const ModelAsset* model, const HoloPanelRecord* panel, const Vec4* colour, const Mat34& root,
                     DrawListLayer* layer, u8 order) {
  if (model == nullptr || panel == nullptr || colour == nullptr || layer == nullptr || panel->style == nullptr ||
      !holo_side_ok(*panel) || g_kind161.item.number >= kRenderItemTypes) {
    ++g_holo_counts.refused;
    return 0;
  }
  const u32 k = gfx_model_part_meshes(model, 0);
  if (k == 0) {
    ++g_holo_counts.refused;
    return 0;
  }
  UpwardScope keep;
  auto* records = static_cast<ModelDrawRecord*>(mem_up_try(&g_arena, sizeof(ModelDrawRecord) * u64{k}, 16));
  if (records == nullptr) {
    ++g_holo_counts.refused;
    return 0;
  }
  u32 pose_count = 0;
  const Mat34* poses = gfx_model_poses(model, &pose_count);
  const u32 built = gfx_model_emit_nodes(model, 0, records, root, poses, 4);
  // The holo parts only, each with a mesh.
  u32 n = 0;
  // Compacts the records in place. n never passes i, so a kept record is only moved down over one
  // already examined, and the mesh pass later reads the same first n records.
  for (u32 i = 0; i < built; ++i) {
    const u8* g = records[i].geometry;
    if (records[i].kind != 161 || batch_mesh_record(g) == nullptr) continue;
    if (n != i) records[n] = records[i];
    ++n;
  }
  if (n == 0) {
    ++g_holo_counts.refused;
    return 0;
  }
  auto* items = static_cast<HoloPanelItem*>(gfx_command_take(sizeof(HoloPanelItem) * n, 16));
  if (items == nullptr) {
    // arena_full counts the items lost, refused counts the call.
    g_emit_counts.arena_full += n;
    ++g_holo_counts.refused;
    return 0;
  }
  for (u32 i = 0; i < n; ++i) {
    const ModelDrawRecord& r = records[i];
    const BatchMesh* mesh = batch_mesh_record(r.geometry);
    HoloPanelItem* it = &items[i];
    std::memset(static_cast<void*>(it), 0, sizeof(*it));
    it->node.head.flags = 4;
    it->node.head.order = order;
    it->node.head.depth = kMaterialItemTag;
    it->local = r.world;
    it->previous = r.world2;
    const Vec4 sphere{mesh->sphere[0], mesh->sphere[1], mesh->sphere[2], mesh->sphere[3]};
    it->node.sphere = math_sphere_transform(r.world, sphere);
    const Mat34 box = batch_mesh_box(*mesh);
    it->node.box = math_mat34_mul(r.world, box);
    it->state_low = r.word0;
    it->state_high = r.word1;
    it->mesh = mesh;
    // The item keeps both pointers rather than copies, so the caller's panel record and colour
    // must stay alive and in place until the items have been drawn.
    it->panel = panel;
    it->colour = colour;
    // The last item's next stays zero from the memset; the append below receives both ends of the
    // chain and its length.
    if (i + 1 < n) it->node.head.next = gfx_node_ref(&items[i + 1], sizeof(HoloPanelItem));
  }
  if (!gfx_bin_append_chain(layer, g_kind161.item.number, &items[0].node.head, &items[n - 1].node.head, n)) {
    ++g_holo_counts.refused;
    return 0;
  }
  g_holo_counts.queued += n;
  // Comes after the panel chain was accepted, so a refused append adds nothing to the depth passes
  // either.
  batch_mesh_pass_emit(n, records, layer, order);
  return n;
}

// ---- Prepare and constants ----------------------------------------------------------------------

u32 batch_holo_prepare(u32, DrawItem* first, u32 count) {
  const u8 pass_kind = gfx_get_pass_state()->pass_kind;
  if (pass_kind == 1) return batch_route_depth_pass_fixed(first, count, 0);
  if (pass_kind != 0) return count;
  for (u32 i = 0; i < count; ++i) {
    DrawItem& item = first[i];
    const auto* h = gfx_item_node<HoloPanelItem>(item);
    const BatchMesh* mesh = h->mesh;
    // An item without a mesh still gets a key, with vertex format and id 0.
    item.state_key =
        batch_sort_key(h->state_low, mesh != nullptr ? mesh->vertex_format : 0, mesh != nullptr ? mesh->id : 0);
    item.hash_key = 0;
  }
  g_batch_counts.prepared += count;
  return count;
}

namespace {

// frac of a single-precision value: 0 beyond 2^23, where no fraction is left.
f32 holo_frac(f32 x) { return std::fabs(x) > 8388608.0f ? 0.0f : x - std::floor(x); }
f64 holo_frac_d(f64 x) { return x - std::floor(x); }
// Brings an angle into -pi to pi by taking off whole turns. For a = 7, 7 / 6.283 + 0.5 is 1.61, so
// one turn goes and 0.717 is left.
f64 holo_wrap(f64 a) {
  constexpr f64 kTwoPi = 2.0 * std::numbers::pi;
  return a - kTwoPi * std::floor(a / kTwoPi + 0.5);
}

}  // namespace

// Works in units of the corner radius. With rect (0, 0, 4, 2), aspect 1 and shape[0] 0.5, rho is
// 0.5, the half sizes are 4 and 2, and vs_args is (2, 2, -4, -2), which maps x 0 to -4 and x 4 to
// 4.
bool batch_holo_constants(const HoloPanelRecord& panel, f32 aspect, f32 r0, f32 r1, HoloConstants* out) {
  if (panel.style == nullptr || !holo_side_ok(panel)) return false;
  const HoloStyle& s = *panel.style;
  const f32 x0 = panel.rect[0], y0 = panel.rect[1];
  const f32 w = panel.rect[2] - x0;
  const f32 h = panel.rect[3] - y0;
  const f32 fx = aspect * std::fabs(w);
  const f32 fy = std::fabs(h);
  const f32 smaller = 0.5f * (fx < fy ? fx : fy);
  // Limits the radius to half the shorter side, so the half sizes in radius units do not fall
  // below 1 and c[0] does not go negative, rounding aside.
  const f32 rho = s.shape[0] < smaller ? s.shape[0] : smaller;
  // Written as a negation so that a NaN fails too. A style with radius 0 is also refused, which
  // keeps the divisions below from dividing by zero; out is still untouched here.
  if (!(rho > 0.0f) || !std::isfinite(rho)) return false;
  const f32 hx = 0.5f * fx / rho;
  const f32 hy = 0.5f * fy / rho;
  // Divides by the signed side, so for a reversed rectangle the scale is negative and x0 still
  // maps to -hx and x1 to hx.
  const f32 gx = fx / (rho * w);
  const f32 gy = fy / (rho * h);
  out->radius = rho;
  out->half[0] = hx;
  out->half[1] = hy;
  out->vs_args = Vec4{gx, gy, -(gx * x0 + hx), -(gy * y0 + hy)};

  const f32* a = s.anim;  // a1 at 0
  const f32* b = s.bands;
  const f64 t = panel.time;
  // The phases are reduced in double precision before they are narrowed to f32. Narrowing a large
  // time first would lose the small steps between frames and make the motion jerk.
  const f64 ang0 = holo_wrap(static_cast<f64>(a[4]) * t);
  const f64 ang1 = holo_wrap(static_cast<f64>(a[5]) * t);
  const f64 e0 = holo_frac_d(static_cast<f64>(b[0]) * static_cast<f64>(b[1]) * t);
  const f64 e1 = holo_frac_d(static_cast<f64>(a[8]) * t + static_cast<f64>(r0));
  const f64 e2 = holo_frac_d(static_cast<f64>(a[9]) * t + static_cast<f64>(r1));
  const Vec4 sines = math_sin4(Vec4{static_cast<f32>(ang0), static_cast<f32>(ang1), 0.0f, 0.0f});
  const f32 ux = sines.x * a[2];
  const f32 uy = sines.y * a[3];
  constexpr f32 kPi = std::numbers::pi_v<f32>;

  Vec4* c = out->ps;
  c[0] = Vec4{hx - 1.0f, hy - 1.0f, hx - 1.0f, hy - 1.0f};
  c[1] = Vec4{1.0f / hx, 1.0f / hy, kPi * b[0] * rho, 2.0f * kPi * static_cast<f32>(e0)};
  // Half the difference between two band values, whose starting value goes in c[3]. With b[2] = 1
  // and b[6] = 3 both get 1, and start plus twice the half gives 3 again. c[4] and c[5] pair up
  // alike, while c[6] holds the full difference.
  c[2] = Vec4{0.5f * (b[6] - b[2]), 0.5f * (b[7] - b[3]), 0.5f * (b[8] - b[4]), 0.5f * (b[9] - b[5])};
  c[3] = Vec4{b[2], b[3], b[4], b[5]};
  c[4] = Vec4{0.5f * (b[14] - b[10]), 0.5f * (b[15] - b[11]), 0.5f * (b[16] - b[12]), 0.5f * (b[17] - b[13])};
  c[5] = Vec4{b[10], b[11], b[12], b[13]};
  c[6] = Vec4{b[22] - b[18], b[23] - b[19], b[24] - b[20], b[25] - b[21]};
  c[7] = Vec4{b[18], b[19], b[20], b[21]};
  c[8] = Vec4{a[0] * rho, a[1] * rho, holo_frac(ux), holo_frac(uy)};
  c[9] = Vec4{a[6] * rho, a[7] * rho, static_cast<f32>(e1), static_cast<f32>(e2)};
  c[10] = Vec4{s.shape[1], s.shape[2], s.shape[3], s.shape[4]};
  c[11] = Vec4{s.shape[5], s.shape[6], s.shape[7], s.shape[8]};
  return true;
}
