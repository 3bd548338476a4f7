/*
 * Turns an element-set definition into seeded, repeatable placements on a turning sphere, and
 * keeps a moving window of filled cells per band. Initialisation prepares the element records,
 * derives the angular band values, seeds the lanes, creates the rings and fills the first windows.
 * After that, advancing by the clock fills the cells the ring hands back, while a separate follow
 * step drives the lights, channels and element springs. Random words come from streams seeded by
 * the set, band, cell and lane, so a cell filled again gets the same content. Lasting storage
 * comes from the arena's upward cursor and working tables from its scratch side, and a failed
 * initialisation rolls the upward cursor back.
 */
#include "game/environments/element_set.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "engine/assets/dtype.h"
#include "engine/assets/dtype_records.h"
#include "engine/assets/handles.h"
#include "engine/batches/material_item.h"
#include "engine/core/arena.h"
#include "engine/core/math/rotation.h"
#include "engine/gfx/model.h"
#include "engine/render/procedural.h"

// Sums over all sets, raised beside a set's own counts in elemset_init and elemset_advance.
ElementSetCounts g_elemset_totals = {};

namespace {

constexpr f32 kElemPi = 3.14159265358979f;
constexpr f32 kElemTwoPi = 6.28318530717959f;
// Folded into the spans below, so a raw word u maps into a range as low + u × span with one
// multiply: low 1, high 3 and u = 0x80000000 give 2.
constexpr f32 kElemWordScale = 2.3283064e-10f;  // 2^-32
// The lane and band constants are mixed into the set's seed, the zone and step constants into a
// band's seed. Different constants keep streams that share a seed from repeating each other.
// Changing one rearranges the placements of existing seeds.
constexpr u32 kLaneSeedXor = 0x0642706fu;
constexpr u32 kBandSeedXor = 0x246e5d8au;
constexpr u32 kZoneSeedXor = 0x2629409fu;
constexpr u32 kStepSeedXor = 0x07383994u;
constexpr u8 kBoneMissing = 255;

// A zone of the cell filling (48 bytes of scratch): its coordinate d of a
// point p is p × inv + off in each direction.
struct ElementZone {
  // Storing the inverse size and offset saves a division for each zone at each step of a lane's
  // walk.
  f32 inv_along, off_along, inv_across, off_across;
  f32 scale[4];  // sizes x, y, z and the gap
  f32 element_bonus, channel_bonus, bright_bonus;
  u8 element, channel;
  u8 unused[2];
};
static_assert(sizeof(ElementZone) == 48);

// Maps 0x80000000 to 0.5. Words close to 2^32 round up when converted to f32, so the result can be
// exactly 1.
f32 elem_word_unit(u32 w) { return static_cast<f32>(w) * kElemWordScale; }

// floor(x) as the set computes it: round(2x - 0.5) >> 1, kept in range.
i32 elemset_floor(f32 x) {
  // Doubling before rounding puts whole numbers on a tie that round-to-even settles upwards: x = 3
  // gives 5.5, then 6, then 3, and x = -0.25 gives -1, whose arithmetic shift stays -1. This
  // relies on the default rounding mode. The clamp bounds are the largest f32 magnitudes below
  // 2^31, so the cast cannot overflow.
  const f32 t = std::clamp(2.0f * x - 0.5f, -2147483520.0f, 2147483520.0f);
  return static_cast<i32>(std::nearbyint(t)) >> 1;
}

// Shifts by π, reduces and shifts back. fmod keeps the sign of its input, hence the correction:
// -3.5π becomes -2.5π, then -0.5π, then 1.5π, and comes out as 0.5π.
f32 elem_wrap_angle(f32 a) {
  a = std::fmod(a + kElemPi, kElemTwoPi);
  if (a < 0.0f) a += kElemTwoPi;
  return a - kElemPi;
}

// The box of the union of two boxes.
CentreBox elem_box_merge(const CentreBox& a, const CentreBox& b) {
  // The boxes hold centres and half-extents, so the union goes through each axis's low and high
  // ends. The loop covers x, y and z; w stays zero.
  CentreBox out{};
  const f32* ac = &a.centre.x;
  const f32* ah = &a.half.x;
  const f32* bc = &b.centre.x;
  const f32* bh = &b.half.x;
  f32* oc = &out.centre.x;
  f32* oh = &out.half.x;
  for (u32 i = 0; i < 3; ++i) {
    const f32 lo = std::min(ac[i] - ah[i], bc[i] - bh[i]);
    const f32 hi = std::max(ac[i] + ah[i], bc[i] + bh[i]);
    oc[i] = 0.5f * (lo + hi);
    oh[i] = 0.5f * (hi - lo);
  }
  return out;
}

// Gives the group index under which elemset_prepare_element counts and stores a node. The counting
// and the copying must both use it, or the group starts and lengths would disagree.
u32 elem_node_group(u16 kind) {
  switch (kind) {
    case 158: return kNodesBuilding;
    case 166: return kNodes166;
    case 165: return kNodes165;
    default: return kNodesOther;
  }
}

// The element's nodes, groups and box from its model; its ranges and motion.
bool elemset_prepare_element(ElementSet* set, u32 e, const ModelAsset* model) {
  // Returns false when memory runs out, and leaves its upward allocations for elemset_init to roll
  // back. A null model is not a failure: the record is marked missing and elemset_fill_cell gives
  // it no weight.
  ElementRecord& rec = set->records[e];
  const ElementDef& def = set->elements[e];
  rec = ElementRecord{};
  rec.model = model;
  rec.missing = model == nullptr ? 1 : 0;
  rec.motion_kind = def.motion_kind;
  for (u32 a = 0; a < 3; ++a) {
    rec.size_low[a] = def.size_low[a];
    rec.size_span[a] = (def.size_high[a] - def.size_low[a]) * kElemWordScale;
  }
  rec.turn_low = def.turn_low;
  rec.turn_span = (def.turn_high - def.turn_low) * kElemWordScale;
  rec.follower = kFollowerReset;
  // An inside-out box, its low ends above its high ends, stands for no geometry. It stays when no
  // node has a mesh, and the first mesh found replaces it.
  rec.box = CentreBox{{0.0f, 0.0f, 0.0f, 0.0f}, {-1e30f, -1e30f, -1e30f, 0.0f}};
  // Bones start as missing, so a key that is not found below needs no further handling.
  for (u8& b : rec.bones) b = kBoneMissing;
  if (model != nullptr) {
    const u32 meshes = gfx_model_part_meshes(model, 0);
    if (meshes != 0) {
      u8* scratch_mark = mem_scratch_mark(&g_arena);
      // The nodes are emitted into scratch first, sized by the mesh count, because the number
      // really emitted is known only afterwards. The lasting array is then allocated at exactly
      // that size.
      auto* scratch =
          static_cast<ModelDrawRecord*>(mem_scratch_try(&g_arena, size_t{meshes} * sizeof(ModelDrawRecord), 16));
      if (scratch == nullptr) return false;
      const u32 n = gfx_model_emit_nodes(model, 0, scratch, math_mat34_identity(), nullptr, 0);
      bool first_box = true;
      for (u32 i = 0; i < n; ++i) {
        ModelDrawRecord& r = scratch[i];
        // The set's layer and flags go into the scratch records, so the lasting copies made below
        // already carry them.
        r.draw_kind = set->def->node_layer;
        r.tag = set->def->node_flags;
        const auto* mesh = reinterpret_cast<const BatchMesh*>(r.geometry);
        if (mesh != nullptr) {
          const CentreBox local{{mesh->box_centre[0], mesh->box_centre[1], mesh->box_centre[2], 0.0f},
                                {mesh->box_half[0], mesh->box_half[1], mesh->box_half[2], 0.0f}};
          CentreBox moved{};
          // The mesh box is moved by the node's own matrix before merging, so the result is in the
          // element's space and covers all its nodes.
          gfx_aabb_transform(r.world, &moved, local);
          rec.box = first_box ? moved : elem_box_merge(rec.box, moved);
          first_box = false;
        }
        ++rec.counts[elem_node_group(r.kind)];
      }
      auto* nodes = n != 0 ? static_cast<ModelDrawRecord*>(mem_up_try(&g_arena, size_t{n} * sizeof(ModelDrawRecord), 16))
                           : nullptr;
      if (n != 0 && nodes == nullptr) {
        mem_scratch_restore(&g_arena, scratch_mark);
        return false;
      }
      u32 at = 0;
      // One sweep per group packs the nodes into a single array, group after group, keeping their
      // order within a group. An empty group's pointer equals the next group's start, so readers
      // must go by counts and not by the pointer.
      for (u32 g = 0; g < kElementNodeGroups; ++g) {
        rec.groups[g] = nodes != nullptr ? nodes + at : nullptr;
        for (u32 i = 0; i < n; ++i) {
          if (elem_node_group(scratch[i].kind) == g) nodes[at++] = scratch[i];
        }
      }
      mem_scratch_restore(&g_arena, scratch_mark);
    }
  }
  const ElementMotionDef* motion = def.motion;
  // An unknown motion kind, or a known one without a motion definition, is stored as -1. Such an
  // element keeps no copy of the node matrices, and elemset_follow passes over it.
  if (def.motion_kind < 0 || def.motion_kind > 3 || motion == nullptr) {
    rec.motion_kind = -1;
    return true;
  }
  const u32 slot = def.motion_kind == 3 ? 1 : 0;
  // Kind 3 reads the second rate slot and the other kinds the first; elemset_follow picks the
  // follower and threshold slots by the same rule. The decay e^-k is computed once here because
  // the spring step needs it on each call.
  rec.k = motion->rate[slot];
  rec.decay = std::exp(-rec.k);
  if (def.motion_kind == 0) {
    rec.rate_low = motion->turn_low;
    rec.rate_span = (motion->turn_high - motion->turn_low) * kElemWordScale;
    rec.angle_start = -kElemPi;
    rec.angle_step = kElemTwoPi * kElemWordScale;
  }
  // Kind 2 names two bones and kind 3 four. A key that is not found is counted and leaves its
  // entry at 255; the element itself is still accepted.
  if (def.motion_kind >= 2) {
    const u32 keys = def.motion_kind == 2 ? 2 : 4;
    for (u32 i = 0; i < keys; ++i) {
      const AssetHashNode* node = g_level_scope.hash != nullptr
                                      ? asset_hash_find(motion->node_keys[i], g_level_scope.hash, &g_level_scope)
                                      : nullptr;
      if (node == nullptr) {
        ++set->counts.bones_missing;
        continue;
      }
      rec.bones[i] = static_cast<u8>(asset_handle_aux(&g_level_scope, node->handle));
    }
  }
  // The pass animates a copy of the model's node matrices.
  u32 node_count = 0;
  const Mat34* poses = model != nullptr ? gfx_model_poses(model, &node_count) : nullptr;
  if (poses != nullptr && node_count != 0) {
    // The element needs matrices of its own because animation writes to them, and the model's
    // poses must stay as the rest pose.
    rec.node_matrices = static_cast<Mat34*>(mem_up_try(&g_arena, size_t{node_count} * sizeof(Mat34), 16));
    rec.node_bones = static_cast<u8*>(mem_up_try(&g_arena, node_count, 1));
    if (rec.node_matrices == nullptr || rec.node_bones == nullptr) return false;
    std::memcpy(static_cast<void*>(rec.node_matrices), poses, size_t{node_count} * sizeof(Mat34));
    // Nodes start mapped to their own index. The values stop at 254, so none of them equals the
    // 255 that marks a missing bone.
    for (u32 i = 0; i < node_count; ++i) rec.node_bones[i] = static_cast<u8>(std::min<u32>(i, 254));
    rec.node_count = node_count;
  }
  return true;
}

// Lane offsets before the shuffle: one lane at the centre; k lanes from
// c + h down to c - h in equal steps.
void elem_band_lane_offsets(ElementLane* lanes, u32 k, f32 c, f32 h) {
  // One lane must be handled apart, since the step below divides by k - 1.
  if (k == 1) {
    lanes[0].cross = c;
    return;
  }
  const f32 step = 2.0f * h / static_cast<f32>(k - 1);
  // The last lane is set to c - h directly, so rounding in the step cannot move the band's edge.
  // With k = 3, c = 0 and h = 0.2 the lanes sit at 0.2, 0 and -0.2.
  for (u32 i = 0; i < k; ++i) lanes[i].cross = i + 1 == k ? c - h : c + h - step * static_cast<f32>(i);
}

}  // namespace

// A Fisher-Yates shuffle: position i swaps with itself or a later one. It moves whole lanes,
// jitter included, and draws k - 1 words even when nothing moves, so the stream's position
// afterwards depends only on k.
void elemset_shuffle_pairs(ElementLane* lanes, u32 k, RandState* stream) {
  for (u32 i = 0; i + 1 < k; ++i) {
    const u32 j = i + rand_next_u32(stream) % (k - i);
    if (j != i) std::swap(lanes[i], lanes[j]);
  }
}

// Maps a random word to a lane's starting offset between -w/4 and w/4: u = 0 gives -w/4 and u =
// 0x80000000 gives 0. A negative result lets the lane begin slightly before its cell.
f32 elemset_lane_jitter(u32 u, f32 w) {
  const f32 j = static_cast<f32>(u) * (w * 1.16415322e-10f) - 0.25f * w;  // u × w × 2^-33 − w/4
  // A word near 2^32 rounds onto w/4: keep the range half-open.
  return j < 0.25f * w ? j : std::nextafter(0.25f * w, 0.0f);
}

// Needs the angles from elemset_derive and the allocated lane arrays. The offsets are rewritten
// before the shuffle, so calling it again with the same seed gives the same lanes. One stream
// serves the bands in turn, so changing one band's lane count also changes the lanes of the bands
// after it.
void elemset_band_steps(ElementSet* set) {
  RandState stream;
  rand_state_from_seed(&stream, set->seed ^ kLaneSeedXor);
  for (u32 bi = 0; bi < set->derived.band_count; ++bi) {
    ElementBand& band = set->derived.bands[bi];
    if (band.lanes == nullptr) continue;
    const u32 k = band.lane_count;
    elem_band_lane_offsets(band.lanes, k, band.centre_angle, band.half_angle);
    const f32 w = band.cell_angle;
    for (u32 i = 0; i < k; ++i) {
      band.lanes[i].jitter = elemset_lane_jitter(rand_next_u32(&stream), w);
    }
    elemset_shuffle_pairs(band.lanes, k, &stream);
  }
}

void elemset_derive(ElementSet* set) {
  const ElementSetDef& def = *set->def;
  ElementDerived& d = set->derived;
  // The lane arrays are allocated after the first derivation, so their pointers are saved across
  // the reset and put back per band. Without this a second call would lose them.
  ElementLane* lanes[kElementBands];
  for (u32 i = 0; i < kElementBands; ++i) lanes[i] = d.bands[i].lanes;
  d = ElementDerived{};
  // The band list ends at the first entry without lanes; entries after such a gap are ignored.
  u32 count = 0;
  while (count < kElementBands && def.bands[count].lanes != 0) ++count;
  d.band_count = static_cast<u8>(count);
  // The sphere frame: the orientation from the direction opposite to the
  // axis, a quarter turn about its own X, at centre + R × axis.
  Vec4 axis{def.axis[0], def.axis[1], def.axis[2], 0.0f};
  const f32 len2 = axis.x * axis.x + axis.y * axis.y + axis.z * axis.z;
  f32 inv = len2 > 0.0f ? 1.0f / std::sqrt(len2) : 0.0f;
  // Refines the reciprocal square root y as y × (1.5 - 0.5 × len2 × y²). An axis of zero length
  // skips this and becomes +Y below.
  if (len2 > 0.0f) inv = inv * (1.5f - 0.5f * len2 * inv * inv);  // one Newton step
  axis = Vec4{axis.x * inv, axis.y * inv, axis.z * inv, 0.0f};
  if (len2 <= 0.0f) axis = Vec4{0.0f, 1.0f, 0.0f, 0.0f};
  // A radius that is not positive is replaced by 1 here, which keeps the divisions in this
  // function finite.
  const f32 r = def.radius > 0.0f ? def.radius : 1.0f;
  d.base = math_mat34_from_forward(Vec4{-axis.x, -axis.y, -axis.z, 0.0f});
  d.frame = math_mat34_rotate_x(d.base, 1.0f, 0.0f);
  d.frame.r[0].w = def.centre[0] + r * axis.x;
  d.frame.r[1].w = def.centre[1] + r * axis.y;
  d.frame.r[2].w = def.centre[2] + r * axis.z;
  d.inv_radius = 1.0f / r;
  d.angular_speed = def.surface_speed / r;
  // The pair maps x to x × scale + offset, taking map_a to 0 and map_b to 1. With 10 and 30 the
  // scale is 0.05 and the offset -0.5, so 20 lands on 0.5. Equal ends give a scale of 0 instead of
  // a division by zero.
  const f32 map_span = def.map_b - def.map_a;
  d.map_scale = map_span != 0.0f ? 1.0f / map_span : 0.0f;
  d.map_offset = -def.map_a * d.map_scale;
  d.channels = 1;
  if (def.level != nullptr) {
    // One channel per set bit among the mask's low fifteen, so a mask of 0x13 gives three. The
    // minimum of 1 matters because elemset_fill_cell takes a remainder by this count.
    d.channels = static_cast<u8>(std::max(1, std::popcount(def.level->mask & 0x7FFFu)));
    d.offset_low = def.level->offset_low;
    d.offset_span = (def.level->offset_high - def.level->offset_low) * kElemWordScale;
  }
  // The two limits may come in either order. The span counts both ends: {5, 2} gives a first value
  // of 2 and a span of 4, so a word's remainder yields 2 to 5 items.
  const u8 i0 = std::min(def.items_per_cell[0], def.items_per_cell[1]);
  const u8 i1 = std::max(def.items_per_cell[0], def.items_per_cell[1]);
  d.items_first = i0;
  d.items_span = static_cast<u8>(i1 - i0 + 1);
  // Multiplying by the inverse radius turns surface lengths into angles, the unit in which the
  // cells are filled.
  d.along_low = def.zone_sizes[0] * d.inv_radius;
  d.along_span = (def.zone_sizes[2] - def.zone_sizes[0]) * d.inv_radius * kElemWordScale;
  d.across_low = def.zone_sizes[1] * d.inv_radius;
  d.across_span = (def.zone_sizes[3] - def.zone_sizes[1]) * d.inv_radius * kElemWordScale;
  const f32 c = kElemTwoPi * r;
  const f32 along_max = std::max(def.zone_sizes[0], def.zone_sizes[2]);
  // The limits start inside out, so the first band sets them.
  f32 lat_low = kElemPi, lat_high = -kElemPi, widest = 0.0f;
  for (u32 bi = 0; bi < count; ++bi) {
    const ElementBandDef& bd = def.bands[bi];
    ElementBand& band = d.bands[bi];
    band.lanes = lanes[bi];
    const f32 l = bd.cell_length > 1.0f / 65536.0f ? bd.cell_length : def.default_cell_length;
    // The cell count is rounded to a whole number and the length recomputed from it, so the cells
    // close around the sphere without a gap. With radius 100 and a wanted length of 50, 628.32 /
    // 50 rounds to 13 cells of about 48.33.
    const u32 n = std::max<u32>(1, static_cast<u32>(std::nearbyint(c / std::max(l, 1.0f / 65536.0f))));
    const f32 cell = c / static_cast<f32>(n);
    band.cells_around = n;
    band.cell_length = cell;
    band.cell_angle = kElemTwoPi / static_cast<f32>(n);
    // Cells passed per unit of clock. elemset_advance multiplies the clock by it to find the
    // window's first cell.
    band.speed = static_cast<f32>(n) * def.surface_speed / c;
    band.inv_speed = band.speed != 0.0f ? 1.0f / band.speed : 0.0f;
    const f32 v = bd.visible_half >= 0.0f ? bd.visible_half : def.default_visible_half;
    // The rounding of elemset_floor applied to -2v / cell; negated, it is 2v / cell rounded up.
    // With v = 100 and cells of 48.33, -8.78 rounds to -9, shifts to -5 and gives 5 window cells.
    // A zero v still leaves one cell.
    const i32 half_cells = static_cast<i32>(std::nearbyint(-0.5f - 4.0f * v / cell)) >> 1;
    band.window_cells = static_cast<u16>(std::clamp<i32>(-half_cells, 1, 65535));
    // Sized from the minimum spacing because the walk never advances by less. Three lanes over a
    // cell of 48.33 with a spacing of 4 give 36.25, so 37 placements.
    band.item_capacity =
        static_cast<u16>(std::clamp<f32>(std::ceil(cell * static_cast<f32>(bd.lanes) / def.min_spacing), 1.0f, 65535.0f));
    // How many neighbour cells on each side can hold a zone that extends into this one. A longest
    // zone size of 60 over cells of 48.33 gives 2, so five cells are searched, and the candidate
    // table has room for the largest item count in each of them.
    band.reach = static_cast<u8>(std::clamp<f32>(std::ceil(along_max / cell), 0.0f, 255.0f));
    band.candidate_capacity = static_cast<u16>(i1 * (2u * band.reach + 1u));
    // A negative layer in the band means the set's default; the jitter base and half-width below
    // use the same convention.
    band.layers[0] = bd.layers[0] >= 0 ? bd.layers[0] : def.layer_defaults[0];
    band.layers[1] = bd.layers[1] >= 0 ? bd.layers[1] : def.layer_defaults[1];
    band.start_term = (1.5f * cell - v) * d.inv_radius;
    const f32 j = bd.jitter_base >= 0.0f ? bd.jitter_base : def.default_jitter_base;
    band.neg_jitter = -j;
    band.jitter_scale = j * 4.656613e-10f;  // 2^-31
    // Here exactly -1 asks for the set's default. Other negative numbers are real values, since a
    // gap or a lift may be below zero.
    for (u32 i = 0; i < kElementFillValues; ++i) band.fill[i] = bd.fill[i] != -1.0f ? bd.fill[i] : def.fill[i];
    band.centre_angle = bd.centre_offset * d.inv_radius;
    band.half_angle = (bd.half_width >= 0.0f ? bd.half_width : def.default_half_width) * d.inv_radius;
    band.lane_count = bd.lanes;
    lat_low = std::min(lat_low, band.centre_angle - band.half_angle);
    lat_high = std::max(lat_high, band.centre_angle + band.half_angle);
    widest = std::max(widest, v * d.inv_radius);
  }
  // Polar angles count from the pole (latitude π/2) down.
  if (count != 0) {
    // The highest latitude has the smallest polar angle, so lat_high fills the first bound and
    // lat_low the second: a latitude of 0.3 becomes about 1.27.
    d.polar[0] = std::clamp(0.5f * kElemPi - lat_high + def.widen[0], 0.0f, kElemPi);
    d.polar[1] = std::clamp(0.5f * kElemPi - lat_low + def.widen[1], 0.0f, kElemPi);
    const f32 reach = std::clamp(widest + def.extra_reach, 0.0f, kElemPi);
    d.wrapped[0] = -reach;
    d.wrapped[1] = reach;
    // Takes the sphere frame built above, so that must be complete, translation included, before
    // this call.
    rend_arc_bounds(d.frame, &d.visible, d.polar[0], d.polar[1], d.wrapped[0], d.wrapped[1]);
  }
}

// The out array needs room for band_count words. Nothing is stored in the set; starting from the
// set's seed each time gives a band the same value in each call, which keeps its cells repeatable.
void elemset_band_seeds(const ElementSet& set, u32* out) {
  RandState stream;
  rand_state_from_seed(&stream, set.seed ^ kBandSeedXor);
  for (u32 i = 0; i < set.derived.band_count; ++i) out[i] = rand_next_u32(&stream);
}

// Picks an index with a chance proportional to its weight, or -1 when no weight is positive. With
// weights {1, 0, 3} and u = 0x80000000 the rest starts at 2, drops to 1, skips the zero and ends
// below zero at index 2.
i32 elemset_choose(const f32* weights, u32 count, u32 u) {
  f32 total = 0.0f;
  i32 last = -1;
  for (u32 i = 0; i < count; ++i) {
    if (weights[i] > 0.0f) {
      total += weights[i];
      last = static_cast<i32>(i);
    }
  }
  if (last < 0 || !(total > 0.0f)) return -1;
  f32 rest = static_cast<f32>(u) * kElemWordScale * total;
  for (u32 i = 0; i < count; ++i) {
    if (!(weights[i] > 0.0f)) continue;
    rest -= weights[i];
    if (rest <= 0.0f) return static_cast<i32>(i);
  }
  // Rounding can leave a small remainder after the last subtraction, so the last positive weight
  // takes it. A zero weight is thus never returned.
  return last;
}

// The exact solution of a critically damped spring over one unit of time, with a = e^-k supplied
// by the caller, so it stays stable for a large k. From x = 0 and v = 0 towards y = 1 with k = 1,
// x becomes about 0.264 and v about 0.368.
void elemset_spring_step(f32* x, f32* v, f32 y, f32 k, f32 a) {
  const f32 d = *x - y;
  const f32 g = a * (k * d + *v);
  const f32 h = a * d + g;
  *v = g - k * h;
  *x = y + h;
}

namespace {

// The placement's matrix in the sphere's own coordinates: centre at the
// origin, the turning axis along Z (the cell index grows with the angle
// about it), latitude from the XY plane; the element's X along the band
// turned by psi about the surface normal, its Y the normal, scaled by its
// size.
Mat34 elem_placement_matrix(f32 along, f32 lat, f32 psi, f32 radius, const f32* size) {
  // With all three angles zero the normal is +X, the element's X points along +Y, its Z along -Z,
  // and it sits at (radius, 0, 0).
  const f32 sp = std::sin(along), cp = std::cos(along);
  const f32 st = std::sin(lat), ct = std::cos(lat);
  const f32 ss = std::sin(psi), cs = std::cos(psi);
  const f32 n[3] = {ct * cp, ct * sp, st};
  const f32 t[3] = {-sp, cp, 0.0f};
  const f32 b[3] = {-st * cp, -st * sp, ct};  // n × t
  f32 x[3], z[3];
  for (u32 i = 0; i < 3; ++i) x[i] = t[i] * cs + b[i] * ss;
  // z = x × n
  z[0] = x[1] * n[2] - x[2] * n[1];
  // Taking the cross product in this order keeps the three axes right-handed, so a model is not
  // mirrored.
  z[1] = x[2] * n[0] - x[0] * n[2];
  z[2] = x[0] * n[1] - x[1] * n[0];
  Mat34 m{};
  for (u32 i = 0; i < 3; ++i) {
    // The axes go into the matrix columns and the position into w. Size scales the columns alone,
    // so a larger element keeps its anchor on the surface.
    m.r[i] = Vec4{x[i] * size[0], n[i] * size[1], z[i] * size[2], n[i] * radius};
  }
  return m;
}

}  // namespace

// Which word feeds which value (each word u maps into [low, high) as
// low + u × (high − low) × 2^-32):
//   zone words  0 centre along (cells i − j plus a fraction), 1 centre across
//               (± zone spread × half-width about the band's centre), 2 size
//               along, 3 size across, 4-7 the four scale factors, 8 element
//               bonus, 9 channel bonus, 10 brightness bonus, 11 element
//               (modulo the element count), 12 channel (modulo the channel
//               count), 13 unused;
//   step words  0 element choice, 1-3 size x, y, z, 4 channel choice, 5
//               brightness offset, 6 the placement's random word, 7 turn
//               about the normal, 8 phase (bit 12 mirrors it), 9 rate, 10
//               the third motion value, 11 gap, 12 cross wobble, 13 lift,
//               14-15 unused.
// The gap after an element is its gap range times the gap scale factor,
// and the walk always moves at least the minimum spacing.
u32 elemset_fill_cell(const ElementSet& set, u32 band_index, u32 b, i32 j, ElementPlacement* out, u32 capacity) {
  // Writes at most capacity placements and returns their number. The result depends on the set, b
  // and j but not on earlier calls, so a cell leaving and re-entering the window looks the same. A
  // band out of range, absent records or a lack of scratch gives 0.
  const ElementDerived& d = set.derived;
  if (band_index >= d.band_count || set.records == nullptr) return 0;
  const ElementBand& band = d.bands[band_index];
  const u32 ne = set.element_count;
  const u32 nc = d.channels;
  const f32* fill = band.fill;
  const f32 w = band.cell_angle;
  // Zones of the cells j − r … j + r.
  u8* mark = mem_scratch_mark(&g_arena);
  const u32 zone_cap = band.candidate_capacity;
  auto* zones = static_cast<ElementZone*>(mem_scratch_try(&g_arena, size_t{zone_cap} * sizeof(ElementZone) + 16, 16));
  if (zones == nullptr) return 0;
  u32 zone_count = 0;
  const f32 scale_span = (fill[kFillZoneScaleHigh] - fill[kFillZoneScaleLow]) * kElemWordScale;
  // The 64-bit index keeps j ± reach from overflowing at the ends of the i32 range.
  for (i64 i = static_cast<i64>(j) - band.reach; i <= static_cast<i64>(j) + band.reach; ++i) {
    RandState st;
    // Seeded by the zone's own cell i and not by the cell being filled. Neighbouring cells
    // therefore see the same zones, and their influence carries on across the cell border.
    rand_state_from_seed(&st, b ^ static_cast<u32>(i) ^ kZoneSeedXor);
    const u32 items = d.items_first + rand_next_u32(&st) % d.items_span;
    for (u32 z = 0; z < items; ++z) {
      u32 u[kElementZoneWords];
      rand_fill_u32(u, &st, kElementZoneWords);
      if (zone_count == zone_cap) continue;
      ElementZone& zone = zones[zone_count++];
      // Measured from the start of cell j, like the walk's p: a zone halfway through the next cell
      // has its centre at 1.5 w.
      const f32 ca = (static_cast<f32>(i - j) + elem_word_unit(u[0])) * w;
      const f32 cc = band.centre_angle + (elem_word_unit(u[1]) * 2.0f - 1.0f) * fill[kFillZoneSpread] * band.half_angle;
      const f32 sa = d.along_low + static_cast<f32>(u[2]) * d.along_span;
      const f32 sc = d.across_low + static_cast<f32>(u[3]) * d.across_span;
      // A size of zero gives a zero inverse and offset, so the distance in that direction is 0 and
      // the zone has no limit there.
      zone.inv_along = sa > 0.0f ? 1.0f / sa : 0.0f;
      zone.off_along = -ca * zone.inv_along;
      zone.inv_across = sc > 0.0f ? 1.0f / sc : 0.0f;
      zone.off_across = -cc * zone.inv_across;
      for (u32 s = 0; s < 4; ++s) zone.scale[s] = fill[kFillZoneScaleLow] + static_cast<f32>(u[4 + s]) * scale_span;
      zone.element_bonus = elem_word_unit(u[8]) * fill[kFillElementBonus];
      zone.channel_bonus = elem_word_unit(u[9]) * fill[kFillChannelBonus];
      zone.bright_bonus = (elem_word_unit(u[10]) * 2.0f - 1.0f) * fill[kFillBrightBonus];
      zone.element = static_cast<u8>(ne != 0 ? u[11] % ne : 0);
      zone.channel = static_cast<u8>(u[12] % nc);
    }
  }
  // The lanes' walks.
  const f32 inv_r = d.inv_radius;
  const f32 radius = set.def->radius;
  // The spacing as an angle, since the walk runs in angles.
  const f32 min_step = set.def->min_spacing * inv_r;
  const f32 gap_span = (fill[kFillGapHigh] - fill[kFillGapLow]) * kElemWordScale;
  const f32 lift_span = (fill[kFillLiftHigh] - fill[kFillLiftLow]) * kElemWordScale;
  const i64 n = band.cells_around;
  // The doubled remainder brings negative cells into 0 to n - 1, as C++ remainders keep the sign:
  // with n = 13, j = -1 becomes 12. Without the wrap the angle would lose precision as the cell
  // index grows.
  const f32 cell_base = static_cast<f32>(((static_cast<i64>(j) % n) + n) % n) * w;
  f32 band_weight[256];
  for (u32 e = 0; e < ne; ++e) {
    // Missing models get a weight of zero, which no zone bonus can raise because the two are
    // multiplied.
    band_weight[e] = set.records[e].missing != 0 ? 0.0f : static_cast<f32>(set.elements[e].weights[band_index]);
  }
  u32 written = 0;
  bool full = false;
  for (u32 k = 0; k < band.lane_count && !full; ++k) {
    const ElementLane lane = band.lanes[k];
    RandState st;
    // Each lane has its own stream, so the length of one lane's walk does not alter the words
    // another receives.
    rand_state_from_seed(&st, (k << 16) ^ static_cast<u32>(j) ^ b ^ kStepSeedXor);
    f32 p = lane.jitter;
    for (;;) {
      if (written == capacity) {
        full = true;
        break;
      }
      f32 ew[256];
      f32 cw[kElementChannelFollowers];
      f32 scale[4] = {1.0f, 1.0f, 1.0f, 1.0f};
      f32 bright = 0.0f;
      for (u32 e = 0; e < ne; ++e) ew[e] = 1.0f;
      for (u32 c = 0; c < nc; ++c) cw[c] = 1.0f;
      for (u32 z = 0; z < zone_count; ++z) {
        const ElementZone& zone = zones[z];
        const f32 da = p * zone.inv_along + zone.off_along;
        const f32 dc = lane.cross * zone.inv_across + zone.off_across;
        // The influence falls with the squared distance, from 1 at the zone's centre to 0 at its
        // edge. Halfway along its length and centred across, it is 0.75.
        const f32 f = 1.0f - std::clamp(da * da + dc * dc, 0.0f, 1.0f);
        if (!(f > 0.0f)) continue;
        ew[zone.element] += f * zone.element_bonus;
        cw[zone.channel] += f * zone.channel_bonus;
        bright += f * zone.bright_bonus;
        // Blends from 1 towards the zone's factor by f: a factor of 2 at f = 0.75 gives 1.75.
        // Overlapping zones multiply.
        for (u32 s = 0; s < 4; ++s) scale[s] *= zone.scale[s] * f + (1.0f - f);
      }
      u32 u[kElementStepWords];
      // The whole block is drawn before any choice, so a step uses the same number of words
      // whichever element wins, and each word keeps its role.
      rand_fill_u32(u, &st, kElementStepWords);
      for (u32 e = 0; e < ne; ++e) ew[e] *= band_weight[e];
      const i32 e = elemset_choose(ew, ne, u[0]);
      // No element of this band can be chosen, so the lane ends here.
      if (e < 0) break;
      const ElementRecord& rec = set.records[e];
      const ElementDef& def = set.elements[e];
      f32 size[3];
      for (u32 a = 0; a < 3; ++a) size[a] = (rec.size_low[a] + static_cast<f32>(u[1 + a]) * rec.size_span[a]) * scale[a];
      const f32 half = 0.5f * def.footprint * size[0] * inv_r;
      // Here p is the element's near edge, and an element that would pass the cell's far edge ends
      // the lane instead of being replaced by a smaller one. The test comes before the placement
      // is counted, so nothing half-written is left.
      if (p + 2.0f * half > w) break;
      const i32 c = elemset_choose(cw, nc, u[4]);
      ElementPlacement& pl = out[written++];
      pl = ElementPlacement{};
      pl.element = static_cast<u8>(e);
      // A negative channel bonus can push all the weights to zero or below; channel 0 is then
      // used.
      pl.channel = static_cast<u8>(c < 0 ? 0 : c);
      pl.brightness = bright + d.offset_low + static_cast<f32>(u[5]) * d.offset_span;
      pl.random = u[6];
      const f32 psi = rec.turn_low + static_cast<f32>(u[7]) * rec.turn_span;
      const f32 wobble = (elem_word_unit(u[12]) * 2.0f - 1.0f) * fill[kFillCrossWobble] * inv_r;
      const f32 lift = fill[kFillLiftLow] + static_cast<f32>(u[13]) * lift_span;
      pl.matrix = elem_placement_matrix(cell_base + p + half, lane.cross + wobble, psi, radius + lift, size);
      // Kinds 0 and 1 vary per placement and take phase and rate from the step's words. For the
      // other kinds the motion vector stays zero.
      if (rec.motion_kind == 0 || rec.motion_kind == 1) {
        f32 phase = -kElemPi + static_cast<f32>(u[8]) * (kElemTwoPi * kElemWordScale);
        if ((u[8] & 0x1000u) != 0) phase = -phase;
        // Kind 0 takes its rate from the defined range, kind 1 a plain fraction between 0 and 1.
        const f32 rate = rec.motion_kind == 0 ? rec.rate_low + static_cast<f32>(u[9]) * rec.rate_span : elem_word_unit(u[9]);
        pl.motion = Vec4{phase, rate, elem_word_unit(u[10]), 0.0f};
      }
      const f32 gap = (fill[kFillGapLow] + static_cast<f32>(u[11]) * gap_span) * scale[3] * inv_r;
      // A gap may be negative and let elements overlap, but the walk must still move forward. A
      // width of 10 with a gap of -8 would advance 2; a minimum spacing of 4 makes it 4. Otherwise
      // a lane could stall until the output was full.
      p += std::max(2.0f * half + gap, min_step);
    }
  }
  mem_scratch_restore(&g_arena, mark);
  return written;
}

// Moves each band's window to the clock and fills the slots returned by the ring. The reset flag
// affects only previous_clock, which it sets equal to clock so that no time appears to have
// passed.
void elemset_advance(ElementSet* set, f32 clock, bool reset) {
  if (set->ready == 0) return;
  set->previous_clock = reset ? clock : set->clock;
  set->clock = clock;
  u32 seeds[kElementBands];
  elemset_band_seeds(*set, seeds);
  for (u32 bi = 0; bi < set->derived.band_count; ++bi) {
    const ElementBand& band = set->derived.bands[bi];
    ElementWindow& win = set->windows[bi];
    // Rounding down, not towards zero, keeps the cells evenly spaced when the clock or the speed
    // is negative.
    const i32 first = elemset_floor(clock * band.speed);
    const u32 count = std::min<u32>(band.window_cells, win.ring.capacity);
    SegmentRun runs[kSegmentRunsMax];
    const u32 nr = env_segring_advance(&win.ring, runs, first, count);
    for (u32 r = 0; r < nr; ++r) {
      for (u32 s = 0; s < runs[r].count; ++s) {
        SegmentSlot& slot = runs[r].slot[s];
        const i32 cell = runs[r].first + static_cast<i32>(s);
        slot.segment = cell;
        // A band whose usable elements have no weight skips the fill. The capacity passed must be
        // the one the ring was created with, as it bounds the writes into the slot's items.
        slot.count = win.weight_sum != 0 ? elemset_fill_cell(*set, bi, seeds[bi], cell,
                                                             reinterpret_cast<ElementPlacement*>(slot.items),
                                                             band.item_capacity)
                                         : 0;
        // A full slot means the walk may have been cut short; a cell that fits exactly is counted
        // too.
        if (slot.count == band.item_capacity) {
          ++set->counts.cells_full;
          ++g_elemset_totals.cells_full;
        }
        ++set->counts.cells_filled;
        ++g_elemset_totals.cells_filled;
        set->counts.placements += slot.count;
        g_elemset_totals.placements += slot.count;
      }
    }
    win.last_first = first;
    win.cells = static_cast<u16>(count);
  }
}

// The follower arrays are raw arena memory until this runs, so elemset_init calls it before the
// set becomes ready.
void elemset_reset_followers(ElementSet* set) {
  if (set->channel_followers != nullptr) {
    for (u32 i = 0; i < kElementChannelFollowers; ++i) set->channel_followers[i] = kFollowerReset;
  }
  if (set->light_followers != nullptr && set->def->lights != nullptr) {
    for (u32 i = 0; i < set->def->lights->count; ++i) set->light_followers[i] = kFollowerReset;
  }
}

// Moves the followers and springs by one step per call and takes no clock, so a second call in the
// same frame would make them run twice as fast.
void elemset_follow(ElementSet* set) {
  if (set->ready == 0) return;
  const ElementSetDef& def = *set->def;
  if (def.level != nullptr && set->channel_followers != nullptr) {
    f32 values[kElementChannelFollowers] = {};
    const u32 n = song_values_gather(def.level->mask, values);
    followers_update_direct(kElementChannelFollowers, n, set->channel_followers, values, def.level->hold_frames,
                            def.level->fall);
  }
  if (def.lights != nullptr && set->light_followers != nullptr) {
    for (u32 i = 0; i < def.lights->count; ++i) follower_update(&set->light_followers[i], def.lights->lights[i].follower);
  }
  for (u32 e = 0; e < set->element_count; ++e) {
    ElementRecord& rec = set->records[e];
    const ElementMotionDef* m = set->elements[e].motion;
    // Kind 0 turns by its own rate and has no follower to update, and kind -1 has no motion.
    if (m == nullptr || rec.motion_kind < 1) continue;
    if (rec.motion_kind == 1) {
      follower_update(&rec.follower, m->follower[0]);
    } else {
      const u32 s = rec.motion_kind == 3 ? 1 : 0;
      follower_update_trigger(&rec.follower, m->follower[s], m->threshold[s]);
    }
    // The spring chases the follower's new value, so it must come after the update.
    elemset_spring_step(&rec.x, &rec.v, rec.follower.value, rec.k, rec.decay);
  }
}

void elemset_frame_at_clock(const ElementSet& set, Mat34* out) {
  // Starts from base and not from frame, so the quarter turn and the centre offset written into
  // frame are not part of the result.
  const f32 a = elem_wrap_angle(set.clock * set.derived.angular_speed);
  *out = math_mat34_rotate_z(set.derived.base, std::sin(a), std::cos(a));
}

// Builds the set in dependency order and returns false with an empty set if something does not
// fit. The definition and the element array are kept by pointer, so they must outlive the set.
bool elemset_init(ElementSet* set, const ElementSetDef* def, const ModelAsset* const* models,
                  const ElementDef* elements, u32 count, u32 seed, f32 clock) {
  const ElementSetCounts kept = set->counts;
  *set = ElementSet{};
  // The counts survive the clearing, so they run on over repeated initialisations of the same set.
  set->counts = kept;
  // The limit of 255 fits the u8 element index in a placement and the 256-entry weight tables in
  // elemset_fill_cell. Bad arguments leave the set empty but are not counted as a refusal.
  if (def == nullptr || elements == nullptr || count == 0 || count > 255) return false;
  set->def = def;
  set->elements = elements;
  set->seed = seed;
  set->element_count = static_cast<u8>(count);
  u8* mark = mem_up_mark(&g_arena);
  // Shared way out once allocation has begun: it gives back the arena memory, then clears the set
  // so no pointer into that memory remains.
  const auto refuse = [&] {
    mem_up_restore(&g_arena, mark);
    *set = ElementSet{};
    set->counts = kept;
    ++set->counts.refused;
    ++g_elemset_totals.refused;
    return false;
  };
  set->records = static_cast<ElementRecord*>(mem_up_try(&g_arena, size_t{count} * sizeof(ElementRecord), 16));
  if (set->records == nullptr) return refuse();
  if (def->level != nullptr) {
    set->channel_followers =
        static_cast<ValueFollower*>(mem_up_try(&g_arena, kElementChannelFollowers * sizeof(ValueFollower), 4));
    if (set->channel_followers == nullptr) return refuse();
  }
  if (def->lights != nullptr && def->lights->count != 0) {
    set->light_followers =
        static_cast<ValueFollower*>(mem_up_try(&g_arena, size_t{def->lights->count} * sizeof(ValueFollower), 4));
    if (set->light_followers == nullptr) return refuse();
  }
  for (u32 e = 0; e < count; ++e) {
    // Without a models array all elements count as missing, and initialisation still goes on.
    if (!elemset_prepare_element(set, e, models != nullptr ? models[e] : nullptr)) return refuse();
    if (set->records[e].missing != 0) {
      ++set->counts.missing_models;
      ++g_elemset_totals.missing_models;
    }
  }
  elemset_derive(set);
  for (u32 bi = 0; bi < set->derived.band_count; ++bi) {
    ElementBand& band = set->derived.bands[bi];
    // Possible only after elemset_derive, which supplies the lane count; elemset_band_steps then
    // fills the array.
    band.lanes = static_cast<ElementLane*>(mem_up_try(&g_arena, size_t{band.lane_count} * sizeof(ElementLane), 4));
    if (band.lanes == nullptr) return refuse();
  }
  elemset_band_steps(set);
  for (u32 bi = 0; bi < set->derived.band_count; ++bi) {
    ElementWindow& win = set->windows[bi];
    const ElementBand& band = set->derived.bands[bi];
    if (!env_segring_init(&win.ring, band.window_cells, band.item_capacity)) return refuse();
    u32 sum = 0;
    for (u32 e = 0; e < count; ++e) {
      // Missing models are left out, so a band whose models are all missing gets a sum of 0 and
      // elemset_advance skips its fills.
      if (set->records[e].missing == 0) sum += elements[e].weights[bi];
    }
    win.weight_sum = static_cast<u16>(std::min<u32>(sum, 65535));
  }
  elemset_reset_followers(set);
  // Must be set before the call below, because elemset_advance returns at once for a set that is
  // not ready.
  set->ready = 1;
  elemset_advance(set, clock, true);
  return true;
}

// Returns null unless the key leads to a type 15 record in the level scope that is large enough
// and aligned for a ModelAsset. The pointer refers to the record's own data, so it is valid only
// while that data stays loaded. elemset_init accepts a null and marks the element as missing.
const ModelAsset* elemset_resolve_model(u64 key) {
  const ItemHandle h = asset_find_linked_type15(key);
  const TypeTable* t = h != 0 ? asset_handle_type_table(&g_level_scope, h) : nullptr;
  RecordRef r;
  if (t == nullptr || t->type_id != 15 || !dtype_handle_record(&g_level_scope, h, 0, &r) ||
      !r.has(0, sizeof(ModelAsset)) || reinterpret_cast<uintptr_t>(r.data) % alignof(ModelAsset) != 0) {
    return nullptr;
  }
  return reinterpret_cast<const ModelAsset*>(r.data);
}
