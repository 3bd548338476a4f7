/*
 * Draws the elements placed in bands of cells on a turning sphere. elemset_pass counts the
 * placements in the bands' windows, takes scratch memory for them, sets the lights, then steps
 * through the cells, drops those out of view and handles the rest placement by placement. Building
 * and lit nodes go out at once, as do a moving element's other nodes; those of still elements are
 * gathered and dispatched together after the walk. The scratch is given back at the end, so a sink
 * must not keep pointers into it. The scene functions choose lists and camera and keep counts by
 * type.
 */
#include "game/environments/element_pass.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/anim/camera.h"
#include "engine/batches/building_batch.h"
#include "engine/batches/lit_batch.h"
#include "engine/batches/material_emit.h"
#include "engine/batches/material_item.h"
#include "engine/core/arena.h"
#include "engine/core/arena_ref.h"
#include "engine/core/math/bounds.h"
#include "engine/core/math/colour.h"
#include "engine/core/math/elem.h"
#include "engine/core/math/rotation.h"
#include "engine/core/math/vec_inline.h"
#include "engine/gfx/camera.h"
#include "engine/render/render.h"
#include "game/environments/scene_host.h"

// Lit runs and dispatches go out through these two functions, so both can be swapped; building
// items are spliced into the lists directly and do not pass here.
ElementPassSinks g_elemset_pass_sinks = {batch_emit_instance_runs, gfx_dispatch_item_runs};
ElementPassCounts g_elemset_pass_totals = {};

namespace {

constexpr f32 kPassTwoPi = 6.28318530717959f;
// A swing's full angle, reached at a spring position of 1.
constexpr f32 kPassSwingAngle = 0.785398163f;
constexpr u32 kPassMaxNodes = 256;

ElementPassCounts g_pass_type_counts[2] = {};

// Only types 96 and 163 have counts. The scene functions take a null result as an unknown type and
// draw or print nothing for it.
ElementPassCounts* pass_type_counts(u32 type) {
  return type == 96 ? &g_pass_type_counts[0] : type == 163 ? &g_pass_type_counts[1] : nullptr;
}

// The cell frame's turn to the placements' own coordinates at angle 0: a
// quarter turn back about X (the frame's Y, the turning axis, onto Z) and
// a quarter turn about Z, so that angle 0 of the window lies at the
// sphere's top (the point opposite its axis).
Mat34 pass_cell_turn() {
  // As the matrix multiplies column vectors, X goes to −Z, Y to −X and Z to Y. A point at angle 0
  // and latitude 0, (r, 0, 0), therefore lands on (0, 0, −r).
  Mat34 k{};
  k.r[0] = Vec4{0.0f, -1.0f, 0.0f, 0.0f};
  k.r[1] = Vec4{0.0f, 0.0f, 1.0f, 0.0f};
  k.r[2] = Vec4{-1.0f, 0.0f, 0.0f, 0.0f};
  return k;
}

// Rz(-c): back from cell j's own angle.
Mat34 pass_unturn_z(f32 c) {
  const f32 s = std::sin(c), k = std::cos(c);
  Mat34 m{};
  m.r[0] = Vec4{k, s, 0.0f, 0.0f};
  m.r[1] = Vec4{-s, k, 0.0f, 0.0f};
  m.r[2] = Vec4{0.0f, 0.0f, 1.0f, 0.0f};
  return m;
}

Mat34 pass_scale_y(const Mat34& m, f32 k) {
  Mat34 o = m;
  // Scales the matrix's second column and leaves the translation in w alone, so the element grows
  // along its own Y from its origin.
  for (Vec4& r : o.r) r.y *= k;
  return o;
}

f32 pass_length3(Vec4 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// The largest extent of any element (model box times its largest size),
// local units: what a cell's box grows by.
f32 pass_element_margin(const ElementSet& set) {
  f32 m = 0.0f;
  for (u32 e = 0; e < set.element_count; ++e) {
    const ElementRecord& rec = set.records[e];
    const ElementDef& def = set.elements[e];
    if (rec.missing != 0 || !(rec.box.half.x >= 0.0f)) continue;
    const f32* c = &rec.box.centre.x;
    const f32* h = &rec.box.half.x;
    for (u32 a = 0; a < 3; ++a) {
      // The larger magnitude of the two sizes counts, whichever field holds it. A box centred on
      // its origin with a half-height of 0.5 and a size of 28 gives 14.
      const f32 size = std::max(std::fabs(def.size_high[a]), std::fabs(def.size_low[a]));
      // The element's axes turn about the normal: any axis can lie along any other.
      m = std::max(m, size * (std::fabs(c[a]) + h[a]));
    }
  }
  return m;
}

const BuildingBlock* pass_block(u32 ref) {
  return ref != 0 ? reinterpret_cast<const BuildingBlock*>(ArenaRef<u8>{ref}.get(sizeof(BuildingBlock))) : nullptr;
}

// What the pass keeps per element while it runs (scratch).
struct PassElement {
  u32 placements;                 // in the windows (the counting walk)
  u32 instances;                  // appended so far
  ModelRecordInstance* array;     // still elements with other nodes
  ModelDrawRecord* records;       // motion elements with nodes: their records at the animated nodes
  Mat34* nodes;                   // ... and their node world matrices
  ModelDrawRecord* groups[kElementNodeGroups];
};

// The state the helpers share during one pass. The placement, its instance and the element number
// are overwritten for each placement, and instance points at a local of pass_placement, so it is
// valid only inside that call.
struct PassFrame {
  ElementSet* set;
  const ElementPassView* view;
  f32 brightness;
  ElementPassCounts* counts;
  PassElement* elements;
  const ModelRecordInstance* instance;  // the placement's
  u32 element;
  const ElementPlacement* placement;
  u32 band;
};

bool pass_is_motion(const ElementRecord& rec) { return rec.motion_kind >= 0 && rec.motion_kind <= 3; }

// Kind 158: one building item per node at the placement.
void pass_buildings(PassFrame& f, ModelDrawRecord* records, u32 n) {
  if (n == 0) return;
  ElementPassCounts& counts = *f.counts;
  const ElementSetDef& def = *f.set->def;
  f32 window_a = kElementDefaultBright;
  if (def.level != nullptr && f.set->channel_followers != nullptr) {
    const f32 low = def.level->bright_low, high = def.level->bright_high;
    const f32 v = f.set->channel_followers[f.placement->channel % kElementChannelFollowers].value;
    // The follower moves the level from bright_high towards the pass's brightness, then the
    // placement's offset is added and the result clamped. With a range of 0.6 to 1.0, a brightness
    // of 0.6, a follower at 0.5 and an offset of 0.05 it is 1.0 − 0.2 + 0.05 = 0.85.
    window_a = std::clamp(high + (f.brightness - high) * v + f.placement->brightness, low, high);
  } else {
    counts.unlit_buildings += n;
  }
  f32 words[kPassMaxNodes];
  // Seeded by the placement's own number, so a node gets the same window_b word every frame while
  // the placement lasts.
  rand_fill_seeded(f.placement->random, words, std::min(n, kPassMaxNodes));
  if (f.view->set == nullptr || g_kind158.item.number >= kDrawBins) {
    counts.skipped_nodes += n;
    return;
  }
  BuildingRenderItem* items = batch_emit_take<BuildingRenderItem>(n);
  if (items == nullptr) {
    counts.skipped_nodes += n;
    return;
  }
  const ModelRecordInstance& inst = *f.instance;
  u32 used = 0;
  i32 layer = -1;
  for (u32 q = 0; q < n && q < kPassMaxNodes; ++q) {
    const ModelDrawRecord& r = records[q];
    const BatchMesh* mesh = batch_mesh_record(r.geometry);
    const BuildingBlock* block = pass_block(r.word4);
    const i32 l = batch_emit_layer(r.draw_kind);
    // A splice goes to one layer, so the first usable node fixes it and nodes of another layer are
    // skipped and counted.
    if (mesh == nullptr || block == nullptr || l < 0 || (layer >= 0 && l != layer)) {
      ++counts.skipped_nodes;
      continue;
    }
    layer = l;
    BuildingRenderItem* it = &items[used++];
    std::memset(static_cast<void*>(it), 0, sizeof(*it));
    it->node.head.flags = static_cast<u16>(((r.word0 >> 16) & 1) != 0 ? 6 : 4);
    it->node.head.order = def.node_flags;
    it->node.head.depth = kMaterialItemTag;
    // The placement's matrix comes first and the record's node matrix second, so the node is
    // placed within the element. The sphere and box below are computed from local, which must be
    // set before them.
    it->local = math_mat34_mul(inst.current, r.world);
    it->previous = math_mat34_mul(inst.previous, r.world2);
    const Vec4 sphere{mesh->sphere[0], mesh->sphere[1], mesh->sphere[2], mesh->sphere[3]};
    it->node.sphere = math_sphere_transform(it->local, sphere);
    it->node.box = math_mat34_mul(it->local, batch_mesh_box(*mesh));
    it->state_low = r.word0;
    it->state_high = r.word1;
    it->mesh = mesh;
    it->features = kBuildingFeatures;
    it->block = block;
    it->window_a = window_a;
    it->window_b = words[q];
  }
  if (used == 0) return;
  if (batch_emit_splice(&f.view->set->layers[layer], g_kind158.item.number, items, used)) counts.building_items += used;
}

// Kinds 166 and 165: a one-instance run at the band's layer byte + 6.
void pass_lit(PassFrame& f, const ModelDrawRecord* records, u32 n, i32 layer_byte) {
  if (n == 0) return;
  const i32 layer = layer_byte + kElementLitLayerBase;
  DrawListSet* set = f.view->set;
  if (set == nullptr || layer < 0 || layer >= static_cast<i32>(kDrawListLayers) ||
      static_cast<u32>(layer) >= set->layer_count) {
    ++f.counts->bad_layers;
    return;
  }
  const ElementLightList* lights = f.set->def->lights;
  const u32 count = lights != nullptr && lights->count != 0 ? std::min<u32>(lights->count, kElementLightsMax) : 0;
  // With a light list the element's number picks the light, so element 9 with 4 lights uses the
  // second one (9 % 4 = 1). Without one the placement's channel picks it.
  const u32 light = kElementLightFirst + (count != 0 ? f.element % count : f.placement->channel % kElementLightsMax);
  g_elemset_pass_sinks.instance_runs(records, n, &set->layers[layer], f.set->def->node_flags, f.instance, 1,
                                     static_cast<u8>(light));
  ++f.counts->lit_runs;
}

void pass_dispatch(PassFrame& f, ModelDrawRecord* records, u32 n, const ModelRecordInstance* instances, u32 count) {
  // The context and, for moving elements, the instance live on the stack, so a dispatch sink must
  // finish with them before it returns.
  ModelDrawContext context{f.view->set, instances, count};
  g_elemset_pass_sinks.dispatch(n, records, count, &context, 0);
  ++f.counts->dispatches;
}

// A motion element's node records at its animated nodes (its own copy of
// the node matrices, through the skeleton), or its records as they are
// for a model without nodes.
void pass_motion_nodes(PassFrame& f, const ElementRecord& rec, PassElement& pe) {
  // Starts from the element's own records, which stay in use when there is no scratch or the
  // model's node count doesn't match.
  for (u32 g = 0; g < kElementNodeGroups; ++g) pe.groups[g] = rec.groups[g];
  if (pe.records == nullptr || pe.nodes == nullptr) return;
  u32 first = 0, n = 0;
  const u16* parents = gfx_model_parents(rec.model, &first, &n);
  if (parents == nullptr || n != rec.node_count) return;
  math_bones_to_world_base(first, rec.node_matrices, pe.nodes, parents, n);
  u32 at = 0;
  for (u32 g = 0; g < kElementNodeGroups; ++g) {
    // The groups are laid end to end in one block, sized by pass_take_scratch from the sum of the
    // four counts. The block is refilled for each placement, which is why a moving element is
    // dispatched before the next one is handled.
    pe.groups[g] = pe.records + at;
    for (u32 q = 0; q < rec.counts[g]; ++q) {
      ModelDrawRecord r = rec.groups[g][q];
      const u32 node = gfx_model_mesh_node(rec.model, r.mesh_index);
      // Node numbers start at 1 and 0 means no node, so the matrix index is node − 1; a mesh with
      // no valid node gets the identity.
      r.world = node != 0 && node <= n ? pe.nodes[node - 1] : math_mat34_identity();
      // The previous pose is set to the current one, so motion between frames comes from the
      // instance matrices and not from the nodes.
      r.world2 = r.world;
      pe.records[at++] = r;
    }
  }
  (void)f;
}

// Kinds 0 and 1 turn the whole element about its surface normal (its Y);
// kind 1 also rises along it with its spring; kinds 2 and 3 swing their
// named bones with their spring.
void pass_motion(PassFrame& f, ElementRecord& rec, Mat34* current, Mat34* previous) {
  const ElementPlacement& pl = *f.placement;
  const ElementSet& set = *f.set;
  if (rec.motion_kind == 0 || rec.motion_kind == 1) {
    // Rate times clock plus phase, wrapped so the sine is taken of a small angle. The previous
    // clock gives the earlier angle, so the current and previous matrices differ by the turn made
    // between the two clocks.
    const f32 a = elemset_wrap_round(pl.motion.y * set.clock + pl.motion.x);
    const f32 ap = elemset_wrap_round(pl.motion.y * set.previous_clock + pl.motion.x);
    Vec4 s{}, c{};
    elemset_sincos(Vec4{a, ap, 0.0f, 0.0f}, &s, &c);
    *current = math_mat34_rotate_y(*current, s.x, c.x);
    *previous = math_mat34_rotate_y(*previous, s.y, c.y);
    if (rec.motion_kind == 1) {
      // A spring below 0 doesn't shrink the part. With the spring at 0.2, a motion.z of 1 gives a
      // rise of 1.2 and a motion.z of 0 gives 1.1.
      const f32 rise = 1.0f + std::max(rec.x, 0.0f) * (0.5f + 0.5f * pl.motion.z);
      *current = pass_scale_y(*current, rise);
      *previous = pass_scale_y(*previous, rise);
    }
    return;
  }
  if (rec.node_matrices == nullptr) return;
  u32 rest_count = 0;
  const Mat34* rest = gfx_model_poses(rec.model, &rest_count);
  if (rest == nullptr || rest_count != rec.node_count) return;
  // The clamp holds the swing within 45 degrees either way, however far the spring overshoots. At
  // 0.5 the angle is 22.5 degrees.
  const f32 angle = std::clamp(rec.x, -1.0f, 1.0f) * kPassSwingAngle;
  const f32 s = std::sin(angle), c = std::cos(angle);
  if (rec.motion_kind == 2) {
    elemset_bone_swing2(rec.node_matrices, rec.node_count, rec.bones, rest, s, c);
  } else {
    elemset_bone_swing4(rec.node_matrices, rec.node_count, rec.bones, rest, s, c);
  }
}

void pass_placement(PassFrame& f, const Mat34& cell, const Mat34& cell_previous) {
  const ElementPlacement& pl = *f.placement;
  ElementSet& set = *f.set;
  if (pl.element >= set.element_count) return;
  ElementRecord& rec = set.records[pl.element];
  PassElement& pe = f.elements[pl.element];
  ModelRecordInstance inst{};
  inst.pass_mask = 255;
  inst.current = math_mat34_mul_inline(cell, pl.matrix);
  inst.previous = math_mat34_mul_inline(cell_previous, pl.matrix);
  f.element = pl.element;
  const bool motion = pass_is_motion(rec);
  ModelDrawRecord* const* groups = rec.groups;
  if (motion) {
    // pass_motion must run first: for kinds 2 and 3 it writes the swung bones into
    // rec.node_matrices, and pass_motion_nodes then builds the node records from them.
    pass_motion(f, rec, &inst.current, &inst.previous);
    pass_motion_nodes(f, rec, pe);
    groups = pe.groups;
  }
  f.instance = &inst;
  const ElementBand& band = set.derived.bands[f.band];
  pass_buildings(f, groups[kNodesBuilding], rec.counts[kNodesBuilding]);
  pass_lit(f, groups[kNodes166], rec.counts[kNodes166], band.layers[1]);
  pass_lit(f, groups[kNodes165], rec.counts[kNodes165], band.layers[0]);
  const u32 other = rec.counts[kNodesOther];
  if (other == 0) return;
  if (motion) {
    pass_dispatch(f, groups[kNodesOther], other, &inst, 1);
  } else if (pe.array != nullptr && pe.instances < pe.placements) {
    // Still elements share one set of records, so their instances are collected here and
    // dispatched together after the walk. The count taken beforehand covers culled cells too, so
    // the array has room for every placement drawn.
    pe.array[pe.instances++] = inst;
  }
}

// The counting walk and the scratch it sizes; false (scratch given back
// by the caller) when a request does not fit.
bool pass_take_scratch(ElementSet& set, PassElement** out, u64* bytes) {
  const u32 ne = set.element_count;
  // Scratch is taken downwards from this mark, so the bytes used are this start minus the mark
  // afterwards.
  u8* start = mem_scratch_mark(&g_arena);
  auto* elements = static_cast<PassElement*>(mem_scratch_try(&g_arena, size_t{ne} * sizeof(PassElement), 16));
  if (elements == nullptr) return false;
  std::memset(static_cast<void*>(elements), 0, size_t{ne} * sizeof(PassElement));
  for (u32 bi = 0; bi < set.derived.band_count; ++bi) {
    const ElementWindow& win = set.windows[bi];
    for (u32 i = 0; i < win.cells; ++i) {
      const SegmentSlot* slot = env_segring_slot(win.ring, win.last_first + static_cast<i32>(i));
      if (slot == nullptr) continue;
      const auto* pl = reinterpret_cast<const ElementPlacement*>(slot->items);
      for (u32 p = 0; p < slot->count; ++p) {
        if (pl[p].element < ne) ++elements[pl[p].element].placements;
      }
    }
  }
  for (u32 e = 0; e < ne; ++e) {
    const ElementRecord& rec = set.records[e];
    PassElement& pe = elements[e];
    if (pe.placements == 0) continue;
    if (pass_is_motion(rec)) {
      u32 first = 0, n = 0;
      if (rec.node_matrices == nullptr || gfx_model_parents(rec.model, &first, &n) == nullptr) continue;
      const u32 total = rec.counts[0] + rec.counts[1] + rec.counts[2] + rec.counts[3];
      pe.records =
          static_cast<ModelDrawRecord*>(mem_scratch_try(&g_arena, size_t{total} * sizeof(ModelDrawRecord), 16));
      pe.nodes = static_cast<Mat34*>(mem_scratch_try(&g_arena, size_t{rec.node_count} * sizeof(Mat34), 16));
      if ((total != 0 && pe.records == nullptr) || pe.nodes == nullptr) return false;
    } else if (rec.counts[kNodesOther] != 0) {
      pe.array = static_cast<ModelRecordInstance*>(
          mem_scratch_try(&g_arena, size_t{pe.placements} * sizeof(ModelRecordInstance), 16));
      if (pe.array == nullptr) return false;
    }
  }
  *out = elements;
  *bytes = static_cast<u64>(start - mem_scratch_mark(&g_arena));
  return true;
}

}  // namespace

void elemset_pass_sinks_reset() { g_elemset_pass_sinks = {batch_emit_instance_runs, gfx_dispatch_item_runs}; }

void elemset_pass_counts_add(ElementPassCounts* to, const ElementPassCounts& c) {
  to->building_items += c.building_items;
  to->lit_runs += c.lit_runs;
  to->dispatches += c.dispatches;
  to->cells_drawn += c.cells_drawn;
  to->cells_culled += c.cells_culled;
  to->refusals += c.refusals;
  to->lights_set += c.lights_set;
  to->lights_ignored += c.lights_ignored;
  to->unlit_buildings += c.unlit_buildings;
  to->bad_layers += c.bad_layers;
  to->skipped_nodes += c.skipped_nodes;
  to->peak_scratch = std::max(to->peak_scratch, c.peak_scratch);
}

// ---- Matrix builders ----------------------------------------------------------------------------

Mat34 elemset_quarter_scale(const Mat34& m, Vec4 s) {
  // A scale followed by a quarter turn about X: Y goes to Z and Z to −Y. With s = (2, 3, 4) the
  // point (1, 1, 1) becomes (2, −4, 3) before m is applied.
  Mat34 q{};
  q.r[0] = Vec4{s.x, 0.0f, 0.0f, 0.0f};
  q.r[1] = Vec4{0.0f, 0.0f, -s.z, 0.0f};
  q.r[2] = Vec4{0.0f, s.y, 0.0f, 0.0f};
  return math_mat34_mul(m, q);
}

Mat34 elemset_quarter_scale_mul(const Mat34& m, Vec4 s, const Mat34& b) {
  return math_mat34_mul(elemset_quarter_scale(m, s), b);
}

namespace {

u32 pass_swing(Mat34* bones, u32 bone_count, const u8* list, u32 n, const Mat34* rest, f32 s, f32 c) {
  u32 written = 0;
  for (u32 i = 0; i < n; ++i) {
    const u32 b = list[i];
    if (b >= bone_count) continue;
    const Vec4 offset{rest[b].r[0].w, rest[b].r[1].w, rest[b].r[2].w, 1.0f};
    // Each bone is rebuilt from its rest pose, so swings don't build up from frame to frame. The
    // rest rotation is applied first, then the turn about X, and the rest offset is put back so
    // the joint stays in place.
    bones[b] = math_mat34_mul(math_mat34_rotation_x_offset(s, c, offset),
                              math_mat34_set_translation(rest[b], Vec4{0.0f, 0.0f, 0.0f, 1.0f}));
    ++written;
  }
  return written;
}

}  // namespace

u32 elemset_bone_swing2(Mat34* bones, u32 bone_count, const u8* list, const Mat34* rest, f32 s, f32 c) {
  return pass_swing(bones, bone_count, list, 2, rest, s, c);
}

u32 elemset_bone_swing4(Mat34* bones, u32 bone_count, const u8* list, const Mat34* rest, f32 s, f32 c) {
  return pass_swing(bones, bone_count, list, 4, rest, s, c);
}

void elemset_sincos(Vec4 angles, Vec4* s, Vec4* c) { math_sincos4(angles, s, c); }

Mat34 elemset_rotate_z(const Mat34& m, f32 s, f32 c) {
  Mat34 o = m;
  // Mixes the first two rows but keeps their w, so the matrix turns about Z while its position
  // stays put. With s = 1 and c = 0 row 0 becomes −b and row 1 becomes a.
  const Vec4 a = m.r[0], b = m.r[1];
  o.r[0] = Vec4{a.x * c - b.x * s, a.y * c - b.y * s, a.z * c - b.z * s, a.w};
  o.r[1] = Vec4{a.x * s + b.x * c, a.y * s + b.y * c, a.z * s + b.z * c, b.w};
  return o;
}

Mat34 elemset_rotate_rows(const Mat34& m, f32 t) {
  Mat34 o = m;
  const Vec4 a = m.r[1], b = m.r[2];
  // A turn about X without a sine or cosine: the two rows are turned by the angle whose cotangent
  // is t and lengthened by √(1 + t²). At t = 1 that is 45 degrees and a factor of √2; at t = 0 it
  // is a plain quarter turn.
  o.r[1] = Vec4{a.x * t - b.x, a.y * t - b.y, a.z * t - b.z, a.w};
  o.r[2] = Vec4{a.x + b.x * t, a.y + b.y * t, a.z + b.z * t, b.w};
  return o;
}

// ---- Steps --------------------------------------------------------------------------------------

f32 elemset_wrap_round(f32 a) { return a - kPassTwoPi * std::round(a / kPassTwoPi); }

f32 elemset_sine_of(f32 angle, f32 c) {
  // The angle must already be wrapped to [−π, π], since its sign alone gives the sine's sign. The
  // maximum guards the root when rounding puts c * c just above 1.
  const f32 s = std::sqrt(std::max(0.0f, 1.0f - c * c));
  return angle < 0.0f ? -s : s;
}

u32 elemset_pass_lights(const ElementSet& set, f32 s, ElementPassCounts* counts) {
  const ElementLightList* list = set.def != nullptr ? set.def->lights : nullptr;
  if (list == nullptr || list->count == 0 || list->lights == nullptr || set.light_followers == nullptr) return 0;
  const u32 n = std::min<u32>(list->count, kElementLightsMax);
  counts->lights_ignored += list->count - n;
  const f32 g = scene_host_light_gain();
  // A gain of 0 leaves both factors at 1 and a gain of 1 gives the list's values. With gains of
  // 1.5 and 0.8, a g of 0.5 gives 1.25 and 0.9.
  const f32 g1 = g * (list->gains[0] - 1.0f) + 1.0f;
  const f32 g2 = g * (list->gains[1] - 1.0f) + 1.0f;
  for (u32 i = 0; i < n; ++i) {
    const ElementLightDef& light = list->lights[i];
    const f32 angle = elemset_wrap_round(scene_host_colour_angle(i) + light.phase);
    Mat34 m = math_colour_matrix(std::sin(angle), std::cos(angle));
    const f32 k[3] = {light.red * s, light.green * s, light.blue * s};
    for (u32 r = 0; r < 3; ++r) {
      m.r[r] = Vec4{m.r[r].x * k[r], m.r[r].y * k[r], m.r[r].z * k[r], m.r[r].w * k[r]};
    }
    batch_light_set_source(kElementLightFirst + i, m, list->source, set.light_followers[i].value, Vec4{g1, g1, g1, g2});
  }
  counts->lights_set += n;
  return n;
}

f32 elemset_band_angle(const ElementSet& set, u32 band, f32 clock) {
  const ElementBand& b = set.derived.bands[band];
  // last_first is the number of the window's first cell. Subtracting that many cell angles keeps a
  // cell at the same place on the sphere when the window moves on.
  const f32 m = static_cast<f32>(set.windows[band].last_first);
  return elemset_wrap_round(set.derived.angular_speed * clock - m * b.cell_angle - b.start_term);
}

Mat34 elemset_cell_frame(const ElementSet& set, const Mat34& world, u32 band, u32 i, f32 clock) {
  const f32 a = elemset_wrap_round(elemset_band_angle(set, band, clock) -
                                   static_cast<f32>(i) * set.derived.bands[band].cell_angle);
  const f32 c = std::cos(a);
  return math_mat34_rotate_y(world, elemset_sine_of(a, c), c);
}

Mat34 elemset_cell_placement_frame(const ElementSet& set, const Mat34& cell_frame, u32 band, i32 j) {
  const ElementBand& b = set.derived.bands[band];
  const i64 n = b.cells_around != 0 ? b.cells_around : 1;
  // Cells repeat after a full turn, so j is reduced to the range 0 to n − 1, negative numbers
  // included: with n = 40, j = −1 gives 39. The placement matrices hold this angle already, and it
  // is taken out here so that it isn't applied on top of the cell frame's own turn.
  const f32 own = static_cast<f32>(((static_cast<i64>(j) % n) + n) % n) * b.cell_angle;
  return math_mat34_mul(math_mat34_mul(cell_frame, pass_cell_turn()), pass_unturn_z(own));
}

ElementViewBlock elemset_view_block(const ElementSet& set, const Mat34& world, const RenderCamera& camera) {
  ElementViewBlock v{};
  v.eye = Vec4{camera.camera.r[0].w, camera.camera.r[1].w, camera.camera.r[2].w, 1.0f};
  const Vec4 centre{world.r[0].w, world.r[1].w, world.r[2].w, 1.0f};
  const Vec4 d{v.eye.x - centre.x, v.eye.y - centre.y, v.eye.z - centre.z, 0.0f};
  v.distance = pass_length3(d);
  const f32 scale = pass_length3(math_mat34_column(world, 0));
  v.radius = set.def->radius * scale;
  Vec4 local = batch_point_to_local(world, v.eye);
  local.w = 0.0f;
  const f32 ll = pass_length3(local);
  v.direction = ll > 0.0f ? Vec4{local.x / ll, local.y / ll, local.z / ll, 0.0f} : Vec4{0.0f, 0.0f, 0.0f, 0.0f};
  const f32 r = v.radius;
  // The length of the tangent from the eye to the sphere: at distance 5 with radius 3 it is 4.
  // Inside the sphere there is no horizon, so it is 0.
  v.horizon = v.distance > r ? std::sqrt(v.distance * v.distance - r * r) : 0.0f;
  // An element beyond the horizon still shows if its top reaches over it. With r = 4 and a top at
  // 5, that is up to 3 past the tangent point.
  const f32 top = r + pass_element_margin(set) * scale;
  v.reach = std::sqrt(std::max(0.0f, top * top - r * r));
  return v;
}

Mat34 elemset_cell_box(const ElementSet& set, u32 band) {
  const ElementBand& b = set.derived.bands[band];
  const f32 w = b.cell_angle;
  const f32 inv_r = set.derived.inv_radius;
  // The wobble is a length, so it is divided by the radius to widen the latitude range as an
  // angle.
  const f32 wobble = std::fabs(b.fill[kFillCrossWobble]) * inv_r;
  const f32 lat0 = b.centre_angle - b.half_angle - wobble;
  const f32 lat1 = b.centre_angle + b.half_angle + wobble;
  const f32 r0 = set.def->radius + std::min(b.fill[kFillLiftLow], b.fill[kFillLiftHigh]);
  const f32 r1 = set.def->radius + std::max(b.fill[kFillLiftLow], b.fill[kFillLiftHigh]);
  // The middle sample is halfway between the other two (−0.25 and 1 average to 0.375), so the
  // arc's bulge is sampled as well as its ends.
  const f32 along[3] = {-0.25f * w, 0.375f * w, w};
  // The circle of latitude is widest nearest latitude 0. A range of −0.1 to 0.2 adds a sample at
  // 0; one of 0.1 to 0.3 just repeats 0.1.
  const f32 lats[3] = {lat0, lat1, std::clamp(0.0f, lat0, lat1)};
  const f32 radii[2] = {r0, r1};
  f32 lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
  for (f32 a : along) {
    for (f32 l : lats) {
      for (f32 r : radii) {
        const f32 p[3] = {r * std::cos(l) * std::cos(a), r * std::cos(l) * std::sin(a), r * std::sin(l)};
        for (u32 k = 0; k < 3; ++k) {
          lo[k] = std::min(lo[k], p[k]);
          hi[k] = std::max(hi[k], p[k]);
        }
      }
    }
  }
  const f32 m = pass_element_margin(set);
  Mat34 box{};
  for (u32 k = 0; k < 3; ++k) {
    Vec4& row = box.r[k];
    f32* lane = &row.x;
    lane[k] = 0.5f * (hi[k] - lo[k]) + m;
    row.w = 0.5f * (hi[k] + lo[k]);
  }
  return box;
}

u64 elemset_pass_scratch_bytes(const ElementSet& set) {
  if (set.ready == 0) return 0;
  u8* mark = mem_scratch_mark(&g_arena);
  PassElement* elements = nullptr;
  u64 bytes = 0;
  pass_take_scratch(const_cast<ElementSet&>(set), &elements, &bytes);
  mem_scratch_restore(&g_arena, mark);
  return bytes;
}

ElementPassCounts elemset_pass(ElementSet* set, f32 brightness, const Mat34& parent, const ElementPassView& view, f32 s,
                               bool no_cull) {
  ElementPassCounts counts{};
  if (set == nullptr || set->ready == 0 || set->records == nullptr) return counts;
  // 1. The counting walk and the scratch it sizes.
  u8* mark = mem_scratch_mark(&g_arena);
  PassElement* elements = nullptr;
  u64 bytes = 0;
  // All the memory is taken before anything is emitted, so a pass that doesn't fit draws nothing
  // at all and not half a set.
  if (!pass_take_scratch(*set, &elements, &bytes)) {
    mem_scratch_restore(&g_arena, mark);
    ++counts.refusals;
    elemset_pass_counts_add(&g_elemset_pass_totals, counts);
    return counts;
  }
  counts.peak_scratch = bytes;
  // 2. Lights.
  elemset_pass_lights(*set, s, &counts);
  // 3. The frame and the view block.
  const Mat34 world = math_mat34_mul(parent, set->derived.frame);
  const bool cull = !no_cull && view.camera != nullptr;
  ElementViewBlock vb{};
  if (cull) vb = elemset_view_block(*set, world, *view.camera);
  const Mat34 turn = pass_cell_turn();
  PassFrame f{set, &view, brightness, &counts, elements, nullptr, 0, nullptr, 0};
  // 4-6. Bands, cells, placements.
  for (u32 bi = 0; bi < set->derived.band_count; ++bi) {
    const ElementBand& band = set->derived.bands[bi];
    const ElementWindow& win = set->windows[bi];
    f.band = bi;
    const f32 a = elemset_band_angle(*set, bi, set->clock);
    const f32 ap = elemset_band_angle(*set, bi, set->previous_clock);
    Vec4 sn{}, cs{};
    elemset_sincos(Vec4{band.cell_angle, 0.0f, 0.0f, 0.0f}, &sn, &cs);
    const f32 sw = sn.x, cw = cs.x;
    f32 c = std::cos(a), sv = elemset_sine_of(a, c);
    f32 cp = std::cos(ap), spv = elemset_sine_of(ap, cp);
    const Mat34 box_local = elemset_cell_box(*set, bi);
    // A negative value turns the distance test off, as is needed without culling or with the eye
    // inside the sphere.
    f32 limit2 = -1.0f;
    if (cull && vb.distance > vb.radius) {
      // The cell box's reach in world units: its half-extents through the frame.
      const Mat34 probe = math_mat34_mul(world, box_local);
      // The sum of the three half-axes' lengths is at least the distance from the box's centre to
      // a corner, so the limit covers the whole box.
      const f32 rho = pass_length3(math_mat34_column(probe, 0)) + pass_length3(math_mat34_column(probe, 1)) +
                      pass_length3(math_mat34_column(probe, 2));
      const f32 limit = vb.horizon + vb.reach + rho;
      limit2 = limit * limit;
    }
    for (u32 i = 0; i < win.cells; ++i) {
      // The step comes before the skips below, so an empty or culled cell still moves the angle on
      // for the next.
      if (i != 0) {
        // Each next cell a further w: the angle falls by w.
        const f32 s2 = sv * cw - c * sw, c2 = c * cw + sv * sw;
        sv = s2, c = c2;
        const f32 sp2 = spv * cw - cp * sw, cp2 = cp * cw + spv * sw;
        spv = sp2, cp = cp2;
      }
      const i32 j = win.last_first + static_cast<i32>(i);
      const SegmentSlot* slot = env_segring_slot(win.ring, j);
      if (slot == nullptr || slot->count == 0) continue;
      const Mat34 cell = math_mat34_rotate_y(world, sv, c);
      if (cull) {
        // The box was built for a cell at angle 0, so one box serves the whole band once moved by
        // the cell's turn.
        const Mat34 box = math_mat34_mul(math_mat34_mul(cell, turn), box_local);
        const Vec4 centre{box.r[0].w, box.r[1].w, box.r[2].w, 1.0f};
        const f32 radius = pass_length3(math_mat34_column(box, 0)) + pass_length3(math_mat34_column(box, 1)) +
                           pass_length3(math_mat34_column(box, 2));
        const Vec4 to{centre.x - vb.eye.x, centre.y - vb.eye.y, centre.z - vb.eye.z, 0.0f};
        const bool beyond = limit2 >= 0.0f && math_vec3_dot(to, to) > limit2;
        if (beyond || !gfx_box_in_frustum(box, Vec4{centre.x, centre.y, centre.z, radius}, view.camera->planes)) {
          ++counts.cells_culled;
          continue;
        }
      }
      ++counts.cells_drawn;
      const Mat34 cell_previous = math_mat34_rotate_y(world, spv, cp);
      const Mat34 at = elemset_cell_placement_frame(*set, cell, bi, j);
      const Mat34 at_previous = elemset_cell_placement_frame(*set, cell_previous, bi, j);
      const auto* pl = reinterpret_cast<const ElementPlacement*>(slot->items);
      for (u32 p = 0; p < slot->count; ++p) {
        f.placement = &pl[p];
        pass_placement(f, at, at_previous);
      }
    }
  }
  // 7. Each still element with instances, once.
  for (u32 e = 0; e < set->element_count; ++e) {
    const PassElement& pe = elements[e];
    const ElementRecord& rec = set->records[e];
    if (pe.array == nullptr || pe.instances == 0) continue;
    f.element = e;
    pass_dispatch(f, rec.groups[kNodesOther], rec.counts[kNodesOther], pe.array, pe.instances);
  }
  // 8.
  mem_scratch_restore(&g_arena, mark);
  elemset_pass_counts_add(&g_elemset_pass_totals, counts);
  return counts;
}

// ---- The scene types' use -----------------------------------------------------------------------

void scene_elements_draw(ElementSet* set, u32 type, f32 latch_level) {
  ElementPassCounts* total = pass_type_counts(type);
  if (total == nullptr || set == nullptr || set->ready == 0) return;
  Mat34 parent = math_mat34_identity();
  for (u32 r = 0; r < 3; ++r) (&parent.r[r].x)[r] = 4.0f;
  DrawLists* draw_lists = gfx_get_draw_lists();
  DrawListSet* lists = g_renderer.current_layers != nullptr ? g_renderer.current_layers : &draw_lists->set;
  // The scene camera as it stands now, with the projection the renderer
  // last drew the scene with (no frame drawn yet: nothing culled).
  RenderCamera cull{};
  const RenderCamera* camera = nullptr;
  const CameraRecord* scene = scene_host_scene_camera();
  const ProjectionParams& last = draw_lists->cameras[0].params;
  if (scene != nullptr && last.far_distance > last.near_distance && last.near_distance > 0.0f) {
    ProjectionParams p = last;
    if (scene->fov > 0.0f) p.field = scene->fov;
    // An all-zero first row can't belong to a rotation, so it is taken as a view that was not
    // filled in, and the camera's world matrix is used then.
    const bool has_view = scene->view.r[0].x != 0.0f || scene->view.r[0].y != 0.0f || scene->view.r[0].z != 0.0f;
    gfx_camera_set(has_view ? math_mat34_invert_ortho(scene->view) : scene->world, &cull, p);
    camera = &cull;
  } else if (last.far_distance > last.near_distance && last.near_distance > 0.0f) {
    // No scene camera through the host (the front end): the scene camera
    // the renderer drew the last frame with.
    camera = &draw_lists->cameras[0];
  }
  const ElementPassView view{lists, camera};
  const bool city = type == 96;
  // A brightness of 1.0 equals the city's bright_high, so the follower term in pass_buildings is
  // zero and windows keep 1.0 plus their offset, clamped. The small planet is drawn without
  // culling.
  elemset_pass_counts_add(total, elemset_pass(set, city ? 1.0f : 0.0f, parent, view, latch_level, !city));
}

ElementPassCounts scene_elements_pass_counts(u32 type) {
  const ElementPassCounts* c = pass_type_counts(type);
  return c != nullptr ? *c : ElementPassCounts{};
}

void scene_elements_pass_line_append(u32 type, char* out, u32 size) {
  const ElementPassCounts* c = pass_type_counts(type);
  if (c == nullptr || size == 0) return;
  const size_t used = std::strlen(out);
  // out must already hold a terminated string, and size is that of the whole buffer. Text that
  // doesn't fit is cut off.
  if (used + 1 >= size) return;
  std::snprintf(out + used, size - used,
                ", building items %" PRIu64 ", lit runs %" PRIu64 ", element dispatches %" PRIu64
                ", cells culled %" PRIu64 ", pass refusals %" PRIu64,
                c->building_items, c->lit_runs, c->dispatches, c->cells_culled, c->refusals);
}

void scene_elements_draw_city(ElementSet* set, f32 brightness, f32 s) {
  ElementPassCounts* total = pass_type_counts(96);
  if (total == nullptr || set == nullptr || set->ready == 0) return;
  const Mat34 parent = math_mat34_scale_translate(4.0f, Vec4{});
  DrawLists* draw_lists = gfx_get_draw_lists();
  DrawListSet* lists = g_renderer.current_layers != nullptr ? g_renderer.current_layers : &draw_lists->set;
  // Culled as the least bodies' pass: the scene camera with the last
  // scene projection, else the renderer's last scene camera.
  RenderCamera cull{};
  const RenderCamera* camera = nullptr;
  const CameraRecord* scene = scene_host_scene_camera();
  const ProjectionParams& last = draw_lists->cameras[0].params;
  if (scene != nullptr && last.far_distance > last.near_distance && last.near_distance > 0.0f) {
    ProjectionParams p = last;
    if (scene->fov > 0.0f) p.field = scene->fov;
    const bool has_view = scene->view.r[0].x != 0.0f || scene->view.r[0].y != 0.0f || scene->view.r[0].z != 0.0f;
    gfx_camera_set(has_view ? math_mat34_invert_ortho(scene->view) : scene->world, &cull, p);
    camera = &cull;
  } else if (last.far_distance > last.near_distance && last.near_distance > 0.0f) {
    camera = &draw_lists->cameras[0];
  }
  // Unlike in scene_elements_draw, the caller gives the brightness, so with a value below
  // bright_high the window level moves with the channel followers.
  elemset_pass_counts_add(total, elemset_pass(set, brightness, parent, ElementPassView{lists, camera}, s, false));
}
