/*
 * Builds and draws a corridor of spinning models that slides along one axis at constant speed.
 * Init compiles the layer records, draws the strand templates, prepares the models and allocates a
 * segment ring per layer. An update turns the time into the first segment number of each layer's
 * window and builds the segments the ring reports as new. A build walks each strand, bends it by
 * nearby cluster points and stores instances and bounds in the segment's slot. The draw places
 * those slots at the time of the last update, culls them and batches the survivors by model.
 * Segment contents come from streams seeded by the corridor's seed and segment numbers, not by
 * time, so a segment built again after a jump has the same layout.
 */
#include "game/environments/scene115_corridor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/batches/material_emit.h"
#include "engine/batches/material_item.h"
#include "engine/core/arena.h"
#include "engine/core/math/rotation.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/draw_items.h"
#include "game/common/game_math.h"
#include "game/common/random_draws.h"

// clang-format off
const RingCorridorParams kRingCorridorParams = {
    {0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f},
    -90.0f, 2.0f, 0.7853982f,
    1, 4,
    0.0f, 20.0f,
    15.0f, 30.0f,
    1.0f, 0.75f,
    {1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f},
    0.0f, 6.0f,
    20.0f, 50.0f,
    0.5235988f, 1.5707964f,
    0.5235988f, 1.5707964f,
    15.0f, 30.0f,
    60.0f,
    700.0f,
    1.25f,
    0.5f,
    {1.0f, 1.0f, 1.0f},
    {0.2f, 0.2f, 0.2f},
    -10.0f, 2.0f,
    {{5, 0.0f, -1.0f, {0.0f, 0.0f, 0.0f}, 1.0f, -1.0f, {1.0f, 1.0f, 1.0f}, {-1.0f, -1.0f, -1.0f}, 0.0f, 0.0f},
     {}, {}, {}},
};

// The keys are the content's model links ("CR15" and the model's number).
#define ZV_RING_MODEL(n, spacing) \
  {0x4352313500000000ull | (n), spacing, 10.0f, 1.0f, 0.0f, {1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}}
// An entry's position is its model index: the caller's asset array runs parallel to it, and
// instances and cluster points store that index. Only the key and the spacing differ between
// entries. The spacing times an instance's size is half the length it takes up on its strand.
const RingModel kRingModelTable[kRingModels] = {
    ZV_RING_MODEL(1, 3.5f),  ZV_RING_MODEL(2, 3.0f),   ZV_RING_MODEL(3, 3.0f),   ZV_RING_MODEL(4, 5.0f),
    ZV_RING_MODEL(5, 4.0f),  ZV_RING_MODEL(6, 2.5f),   ZV_RING_MODEL(7, 3.0f),   ZV_RING_MODEL(8, 2.0f),
    ZV_RING_MODEL(9, 1.5f),  ZV_RING_MODEL(10, 3.0f),  ZV_RING_MODEL(11, 1.25f), ZV_RING_MODEL(12, 1.75f),
    ZV_RING_MODEL(13, 3.5f), ZV_RING_MODEL(14, 3.5f),
};
#undef ZV_RING_MODEL
// clang-format on

namespace {

constexpr f32 kRingPi = 3.14159265358979f;
constexpr f32 kRingTwoPi = 6.28318530717959f;
constexpr f32 kRingLengthFloor = 1.0f / 65536.0f;
constexpr f32 kRingTwoPow33Inv = 1.0f / 8589934592.0f;
// Starting value of an inverted box (low end +1e30, high end -1e30), so the first real box
// replaces both ends and an untouched box shows as low above high.
constexpr f32 kRingBoxEmpty = 1e30f;
constexpr u32 kRingLayerDraw = 255;
// An instance count a slot can hold (u16 in the slot's record).
constexpr u32 kRingCapacityMax = 0xFFFF;

// A zero or NaN length gives the zero vector, which callers can test for; w is dropped.
Vec4 ring_normalised(Vec4 v) {
  const f32 len = std::sqrt(math_vec3_dot(v, v));
  return len > 0.0f ? Vec4{v.x / len, v.y / len, v.z / len, 0.0f} : Vec4{};
}

// Keeps the sign while crowding values in [-1, 1] towards 0: 0.5 gives 0.25 and -0.5 gives -0.25.
f32 ring_signed_square(f32 v) { return v * std::fabs(v); }

// The frame moved by dx along its first axis.
Mat34 ring_translated_x(const Mat34& frame, f64 dx) {
  Mat34 m = frame;
  for (u32 i = 0; i < 3; ++i) m.r[i].w = static_cast<f32>(static_cast<f64>(frame.r[i].w) + dx * frame.r[i].x);
  return m;
}

// The slot's owner bytes carry a RingSlotBounds, written and read by memcpy, so the slot type
// needs to know nothing of it. The owner storage must hold at least sizeof(RingSlotBounds).
void ring_store_bounds(SegmentSlot* slot, const RingSlotBounds& b) { std::memcpy(slot->owner, &b, sizeof(b)); }

// A radius of -1 marks a slot without bounds; the draw skips any slot whose radius is not at least
// 0.
RingSlotBounds ring_empty_bounds() {
  RingSlotBounds b{};
  b.sphere = Vec4{0.0f, 0.0f, 0.0f, -1.0f};
  return b;
}

// Negative segment numbers wrap to defined seed bits: -1 becomes 0xFFFFFFFF.
u32 ring_mix(i32 v) { return static_cast<u32>(v); }

}  // namespace

// ---- Set-up -------------------------------------------------------------------------------------

Mat34 env_frame_from_axis(Vec4 axis, Vec4 origin) {
  Vec4 d = ring_normalised(axis);
  // A zero or NaN axis falls back to +x, so the frame still has a direction to travel along.
  if (math_vec3_dot(d, d) == 0.0f) d = Vec4{1.0f, 0.0f, 0.0f, 0.0f};
  Vec4 first{}, second{};
  // An axis along z makes the hint (-d.y, d.x, 0) zero; the other hint is then (-d.z, 0, d.x),
  // which does not vanish there.
  math_basis_from_vector(d, Vec4{-d.z, 0.0f, d.x, 0.0f}, Vec4{-d.y, d.x, 0.0f, 0.0f}, &first, &second);
  // Usable hint: second = n, first = d × n. Otherwise first = m, second =
  // m × d (below 2^-20). Either way the columns are d, second, first.
  Mat34 m{};
  m.r[0] = Vec4{d.x, second.x, first.x, origin.x};
  m.r[1] = Vec4{d.y, second.y, first.y, origin.y};
  m.r[2] = Vec4{d.z, second.z, first.z, origin.z};
  return m;
}

void env_rings_prepare_models(const RingModel* models, const ModelAsset* const* items, u32 count,
                              RingPreparedModel* out) {
  for (u32 i = 0; i < count; ++i) {
    const RingModel& m = models[i];
    RingPreparedModel& p = out[i];
    p.model = items != nullptr ? items[i] : nullptr;
    // Base and step turn a raw 32-bit word into centre ± spread with one multiply and one add,
    // since word × 2^-31 runs from 0 to 2. A centre of 1 and a spread of 0.25 give 0.75 to 1.25.
    p.scale_base = m.scale_centre - m.scale_spread;
    p.scale_step = m.scale_spread * kRingTwoPow31Inv;
    for (u32 a = 0; a < 3; ++a) {
      p.axis_base[a] = m.axis_centre[a] - m.axis_spread[a];
      p.axis_step[a] = m.axis_spread[a] * kRingTwoPow31Inv;
    }
  }
}

void env_rings_setup_layers(RingCorridor* rc) {
  const RingCorridorParams& p = *rc->params;
  rc->frame = env_frame_from_axis(Vec4{p.axis[0], p.axis[1], p.axis[2], 0.0f},
                                  Vec4{p.origin[0], p.origin[1], p.origin[2], 1.0f});
  // The first record with no strands ends the list, so records behind it are ignored even if they
  // are filled in.
  u8 count = 0;
  while (count < kRingLayersMax && p.layers[count].strands != 0) ++count;
  rc->layer_count = count;
  const f32 radius_reach = std::max(p.cluster_radius_min, p.cluster_radius_max);
  const u32 count_max = std::max(p.cluster_count_min, p.cluster_count_max);
  const f32 min_step = p.min_step > kRingLengthFloor ? p.min_step : kRingLengthFloor;
  for (u32 k = 0; k < count; ++k) {
    const RingLayerRecord& r = p.layers[k];
    RingLayer& l = rc->layers[k];
    l = RingLayer{};
    l.strands = r.strands;
    // A record's length at or below 2^-16 means "use the default"; for the extent and the spreads
    // below, a negative value does, so that 0 stays a usable setting there.
    l.length = r.length > kRingLengthFloor ? r.length : p.default_length;
    l.extent = r.extent < 0.0f ? p.default_extent : r.extent;
    // Enough segments to cover the extent on both sides of the origin: an extent of 20 and a
    // length of 15 give ceil(40 / 15) = 3. At least one segment is kept.
    const f32 window = std::ceil(2.0f * l.extent / l.length);
    l.window = window >= 1.0f ? static_cast<u32>(std::min(window, 65536.0f)) : 1u;
    // Estimates the instances of one segment from the least advance: length 15, 5 strands and a
    // least step of 0.5 give 150. The strand builder also stops at this number, so it is the hard
    // limit of a slot's item array.
    const f32 capacity = std::ceil(l.length * static_cast<f32>(l.strands) / min_step);
    l.capacity = capacity >= 1.0f ? static_cast<u32>(std::min(capacity, static_cast<f32>(kRingCapacityMax))) : 1u;
    // Places segments so that the window's first one starts at extent - 1.5 lengths along the axis
    // and has slid to extent - 0.5 lengths when the next number takes over. With extent 20 and
    // length 15 the origin is 2.5 and that start moves from -2.5 to 12.5.
    l.origin = 1.5f * l.length - l.extent;
    l.scale = r.scale * p.scale_base;
    l.scale_spread = (r.scale_spread < 0.0f ? p.default_scale_spread : r.scale_spread) * l.scale;
    for (u32 a = 0; a < 3; ++a) {
      l.axis[a] = r.axis[a] * p.axis_base[a];
      l.axis_spread[a] = (r.axis_spread[a] < 0.0f ? p.default_axis_spread[a] : r.axis_spread[a]) * l.scale;
    }
    l.gap_centre = r.gap_centre + p.gap_centre_base;
    l.gap_spread = r.gap_spread + p.gap_spread_base;
    // How many segments to each side are searched for cluster points, the largest radius in whole
    // segments: radius 30 at length 15 gives 2, so five segments are searched and the capacity is
    // five times the largest count.
    l.reach = static_cast<u32>(std::max(0.0f, std::ceil(radius_reach / l.length)));
    l.cluster_capacity = (2 * l.reach + 1) * count_max;
  }
  rc->cluster_count_min = std::min(p.cluster_count_min, p.cluster_count_max);
  // Taken from the ordered pair, so swapped limits still work, and the + 1 makes the largest count
  // reachable and keeps the later modulo from dividing by zero for ordinary counts.
  rc->cluster_count_range = count_max - rc->cluster_count_min + 1;
  rc->cluster_distance_min = p.cluster_distance_min;
  rc->cluster_distance_span = p.cluster_distance_max - p.cluster_distance_min;
  rc->cluster_radius_min = p.cluster_radius_min;
  rc->cluster_radius_span = p.cluster_radius_max - p.cluster_radius_min;
  rc->cluster_gap_base = p.cluster_gap_centre - p.cluster_gap_spread;
  rc->cluster_gap_step = p.cluster_gap_spread * kRingTwoPow31Inv;
  rc->cluster_boost_min = p.cluster_boost_min;
  rc->cluster_boost_span = p.cluster_boost_max - p.cluster_boost_min;
}

// A Fisher-Yates shuffle: position i swaps with a random one from i to n - 1. Records must be
// exactly 64 bytes apart. With n of 0 or 1 nothing is drawn from the stream; otherwise n - 1 words
// are, which shifts whatever the stream yields next.
void env_shuffle64(void* records, u32 n, RandState* stream) {
  auto* r = static_cast<u8*>(records);
  for (u32 i = 0; i + 1 < n; ++i) {
    const u32 j = i + rand_next_u32(stream) % (n - i);
    if (j == i) continue;
    u8 t[64];
    std::memcpy(t, r + 64 * size_t{i}, 64);
    std::memcpy(r + 64 * size_t{i}, r + 64 * size_t{j}, 64);
    std::memcpy(r + 64 * size_t{j}, t, 64);
  }
}

void env_rings_make_templates(RingCorridor* rc) {
  const RingCorridorParams& p = *rc->params;
  // One stream runs through all layers, so changing a layer's strand count also changes the
  // templates of the layers after it.
  RandState st = ring_stream(rc->seed ^ kRingTemplateSeedMix);
  for (u32 k = 0; k < rc->layer_count; ++k) {
    RingLayer& l = rc->layers[k];
    if (l.templates == nullptr) continue;
    for (u32 g = 0; g < l.strands; ++g) {
      RingStrand& t = l.templates[g];
      t = RingStrand{};
      // Starts strands at staggered places within a quarter length of the segment's start: the
      // word × 2^-33 lies between 0 and 0.5. The same offset serves a strand in all segments,
      // which is what lets its pieces join.
      t.offset = -0.25f * l.length + static_cast<f32>(rand_next_u32(&st)) * l.length * kRingTwoPow33Inv;
      for (u32 lane = 0; lane < 4; ++lane) {
        u32 w[5];
        rand_fill_u32(w, &st, 5);
        const f32 sign_a = w[0] < 0x80000000u ? -1.0f : 1.0f;
        const f32 sign_b = w[1] < 0x80000000u ? -1.0f : 1.0f;
        t.rate_a[lane] = sign_a * ring_range(p.rate_a_min, p.rate_a_max, w[2]);
        t.rate_b[lane] = sign_b * ring_range(p.rate_b_min, p.rate_b_max, w[3]);
        t.radius[lane] = ring_range(p.radius_min, p.radius_max, w[4]);
      }
    }
    env_shuffle64(l.templates, l.strands, &st);
  }
}

bool env_rings_init(RingCorridor* rc, const RingCorridorParams* params, const RingModel* models,
                    const ModelAsset* const* items, u32 seed, f32 time) {
  *rc = RingCorridor{};
  if (params == nullptr || models == nullptr) return false;
  // From here a failure rewinds the arena to this mark and clears the record, so a refused init
  // holds no storage. After success the storage stays allocated.
  u8* mark = mem_up_mark(&g_arena);
  const auto fail = [&] {
    mem_up_restore(&g_arena, mark);
    *rc = RingCorridor{};
    return false;
  };
  rc->params = params;
  rc->models = models;
  rc->seed = seed;
  rc->model_count = static_cast<u8>(kRingModels);
  rc->prepared =
      static_cast<RingPreparedModel*>(mem_up_try(&g_arena, sizeof(RingPreparedModel) * kRingModels, 16));
  if (rc->prepared == nullptr) return fail();
  // Must come before the allocations below, which are sized by the strand counts, windows and
  // capacities it derives.
  env_rings_setup_layers(rc);
  for (u32 k = 0; k < rc->layer_count; ++k) {
    RingLayer& l = rc->layers[k];
    l.templates = static_cast<RingStrand*>(mem_up_try(&g_arena, sizeof(RingStrand) * u64{l.strands}, 16));
    if (l.templates == nullptr) return fail();
  }
  env_rings_make_templates(rc);
  env_rings_prepare_models(models, items, kRingModels, rc->prepared);
  for (u32 k = 0; k < rc->layer_count; ++k) {
    RingLayer& l = rc->layers[k];
    if (!env_segring_init(&l.ring, l.window, l.capacity)) return fail();
  }
  // Set before the update, which returns at once while the corridor is not ready. Everything a
  // segment build reads (templates, prepared models, rings) has to exist by now.
  rc->ready = 1;
  env_rings_update(rc, time);
  return true;
}

// ---- The window -----------------------------------------------------------------------------------

u32 env_rings_layer_word(const RingCorridor& rc, u32 k) {
  RandState st = ring_stream(rc.seed ^ kRingUpdateSeedMix);
  u32 h = 0;
  // Replays the update's stream up to layer k, so the result equals the word the update hands to
  // that layer's builds. Both must keep drawing one word per layer in the same order.
  for (u32 i = 0; i <= k; ++i) h = rand_next_u32(&st);
  return h;
}

void env_rings_update(RingCorridor* rc, f32 t) {
  if (rc->ready == 0) return;
  rc->time = t;
  RandState st = ring_stream(rc->seed ^ kRingUpdateSeedMix);
  for (u32 k = 0; k < rc->layer_count; ++k) {
    RingLayer& l = rc->layers[k];
    // Drawn before the range check, so a layer that is skipped does not shift the words of the
    // layers after it.
    const u32 h = rand_next_u32(&st);
    // A time no segment number reaches keeps the window where it stands.
    const f64 f = std::floor(static_cast<f64>(t) * rc->params->speed / l.length);
    // Written as a negated comparison so that NaN is caught as well. The 2^30 limit leaves room in
    // an i32 for the cast and for adding the window to it.
    if (!(std::fabs(f) < 1073741824.0)) continue;
    const i32 first = static_cast<i32>(f);
    const u32 count = std::min(l.window, l.ring.capacity);
    // Only the segments in the returned runs are built; the others in the window keep the contents
    // of their slots.
    SegmentRun runs[kSegmentRunsMax];
    const u32 n = env_segring_advance(&l.ring, runs, first, count);
    for (u32 r = 0; r < n; ++r) env_rings_build_segments(rc, k, runs[r], h);
    l.first = first;
    l.count = count;
  }
}

void env_rings_build_segments(RingCorridor* rc, u32 layer, const SegmentRun& run, u32 h) {
  for (u32 i = 0; i < run.count; ++i) env_rings_build_segment(rc, layer, run.slot + i, run.first + static_cast<i32>(i), h);
}

u32 env_rings_cluster_points(const RingCorridor& rc, const RingLayer& layer, i32 s, u32 h, ClusterPoint* out) {
  const RingCorridorParams& p = *rc.params;
  u32 n_total = 0;
  const i64 reach = layer.reach;
  // Runs in 64 bits so that s ± reach cannot overflow near the ends of the i32 range.
  for (i64 c = i64{s} - reach; c <= i64{s} + reach; ++c) {
    // The seed holds the cluster segment's own number c, not s, so neighbouring segments derive
    // the same points and feel the same pull on both sides of their border.
    RandState st = ring_stream(ring_mix(static_cast<i32>(c)) ^ h ^ kRingClusterSeedMix);
    const u32 n = rc.cluster_count_min + rand_next_u32(&st) % rc.cluster_count_range;
    for (u32 i = 0; i < n; ++i) {
      u32 w[kRingClusterWords];
      rand_fill_u32(w, &st, kRingClusterWords);
      // Also covers a null output with a capacity of 0: nothing is written then. Counts never
      // exceed the largest count, so the full capacity is otherwise enough.
      if (n_total >= layer.cluster_capacity) continue;
      ClusterPoint& cp = out[n_total++];
      cp = ClusterPoint{};
      // Positions are relative to segment s: a point of segment s + 1 lies between one and two
      // lengths along x.
      cp.x = static_cast<f32>(c - s) * layer.length + ring_unit(w[0]) * layer.length;
      const f32 d = rc.cluster_distance_min + static_cast<f32>(w[1]) * rc.cluster_distance_span * kRingTwoPow32Inv;
      const Vec4 dir = game_random_plane_dir_of(w[2], w[3]);
      cp.y = d * dir.x;
      cp.z = d * dir.y;
      const f32 r = rc.cluster_radius_min + static_cast<f32>(w[4]) * rc.cluster_radius_span * kRingTwoPow32Inv;
      cp.inverse_r2 = 1.0f / (r * r);
      const f32 k = p.cluster_scale_centre + ring_signed_square(ring_signed(w[5])) * p.cluster_scale_spread;
      for (u32 a = 0; a < 3; ++a) {
        cp.factor[a] =
            (p.cluster_axis_centre[a] + ring_signed_square(ring_signed(w[6 + a])) * p.cluster_axis_spread[a]) * k;
      }
      cp.gap = rc.cluster_gap_base + static_cast<f32>(w[9]) * rc.cluster_gap_step;
      cp.boost = rc.cluster_boost_min + static_cast<f32>(w[10]) * rc.cluster_boost_span * kRingTwoPow32Inv;
      cp.model = static_cast<u8>(w[12] % rc.model_count);
    }
  }
  return n_total;
}

RingStrandResult env_rings_build_strand(const RingCorridor& rc, const RingLayer& layer, u32 j, i32 s, u32 h,
                                        const ClusterPoint* points, u32 point_count, RingInstance* items, u32 at) {
  const RingCorridorParams& p = *rc.params;
  const RingStrand& tpl = layer.templates[j];
  // Each strand of each segment has its own seed, so the number of instances one strand takes does
  // not alter the draws of the next.
  RandState st = ring_stream((j << 16) ^ ring_mix(s) ^ h ^ kRingStrandSeedMix);
  RingStrandResult res{};
  res.first = at;
  f32 x = tpl.offset;
  // A strand covers exactly one length, so its end in segment s + 1 meets its start in segment s.
  // With length 15 and offset 2, x = 17 in segment 3 and x = 2 in segment 2 both lie at 28 plus
  // the origin, have the same pass time and so the same sideways offset.
  const f32 end = tpl.offset + layer.length;
  res.end = end;
  const f64 segment_start = static_cast<f64>(s) * layer.length + layer.origin;
  u32 count = 0;
  // The capacity test also bounds the loop when the least step is 0 and x never moves on.
  while (at + count < layer.capacity) {
    u32 w[kRingInstanceWords];
    rand_fill_u32(w, &st, kRingInstanceWords);
    // 1. The pass time; 2. the strand's offset at it.
    const f32 tau = static_cast<f32>((segment_start - x) / p.speed);
    f32 sigma = 0.0f;
    for (u32 k = 0; k < 4; ++k) sigma += tpl.radius[k] * std::cos(tau * tpl.rate_b[k]);
    f32 x0 = std::sin(tau * tpl.rate_a[0]);
    f32 x1 = std::cos(tau * tpl.rate_a[0]);
    for (u32 k = 1; k < 4; ++k) {
      const f32 sp = std::sin(tau * tpl.rate_a[k]);
      const f32 cp = std::cos(tau * tpl.rate_a[k]);
      // Both new values need the old x0 and x1, so they are stored only after both are computed.
      const f32 n0 = sp * x0 - cp * x1;
      const f32 n1 = sp * x1 - cp * x0;
      x0 = n0;
      x1 = n1;
    }
    const Vec4 pos{x, x0 * sigma, x1 * sigma, 0.0f};
    // 3. The cluster points' pull.
    f32 weights[kRingModels];
    for (f32& wt : weights) wt = 1.0f;
    f32 product[3] = {1.0f, 1.0f, 1.0f};
    f32 gap_sum = 0.0f;
    for (u32 i = 0; i < point_count; ++i) {
      const ClusterPoint& cp = points[i];
      const f32 dx = pos.x - cp.x, dy = pos.y - cp.y, dz = pos.z - cp.z;
      // 0 at the point's centre, 1 at its radius and beyond. At half the radius f is 0.25, so a
      // factor of 2 scales by 0.75 × 2 + 0.25 = 1.75. Beyond the radius the scale and the model
      // weights stay as they are, while gap_sum still takes 1 per point.
      const f32 f = std::clamp((dx * dx + dy * dy + dz * dz) * cp.inverse_r2, 0.0f, 1.0f);
      for (u32 a = 0; a < 3; ++a) product[a] *= (1.0f - f) * cp.factor[a] + f;
      gap_sum += (1.0f - f) * cp.gap + f;
      weights[cp.model % kRingModels] += (1.0f - f) * cp.boost;
    }
    // 4. The model by weight.
    f32 total = 0.0f;
    for (u32 m = 0; m < rc.model_count; ++m) {
      weights[m] *= rc.models[m].weight;
      total += weights[m];
    }
    // Walks the weights until the target is used up: weights 1 and 3 with a unit draw of 0.5 give
    // a target of 2, then 1, then -2, so model 1. The last model stands in when rounding leaves a
    // remainder. Missing assets are not looked at, so the layout does not depend on which models
    // are present.
    f32 target = total * ring_unit(w[0]);
    u32 model = rc.model_count - 1u;
    for (u32 m = 0; m < rc.model_count; ++m) {
      target -= weights[m];
      if (target <= 0.0f) {
        model = m;
        break;
      }
    }
    const RingPreparedModel& pm = rc.prepared[model];
    // 5. The scale.
    const f32 m1 = ring_range(layer.scale - layer.scale_spread, layer.scale + layer.scale_spread, w[1]);
    const f32 sigma_s = pm.scale_base + static_cast<f32>(w[6]) * pm.scale_step;
    f32 scale[3];
    for (u32 a = 0; a < 3; ++a) {
      const f32 factor = ring_range(layer.axis[a] - layer.axis_spread[a], layer.axis[a] + layer.axis_spread[a], w[2 + a]);
      const f32 axis = pm.axis_base[a] + static_cast<f32>(w[7 + a]) * pm.axis_step[a];
      scale[a] = factor * m1 * product[a] * sigma_s * axis;
    }
    // One size for the three scales: 1, 1, 1 gives about 1.73. Extent, gap and spin rate all use
    // it.
    const f32 size = std::sqrt(scale[0] * scale[0] + scale[1] * scale[1] + scale[2] * scale[2]);
    // 6. Extent and gap.
    const f32 extent = rc.models[model].spacing * size;
    const f32 gap =
        (layer.gap_centre - layer.gap_spread + static_cast<f32>(w[5]) * layer.gap_spread * kRingTwoPow31Inv) +
        size * gap_sum;
    // 7. Rotation and spin.
    const Mat34 rot = game_random_rotation_of(&w[10]);
    const Vec4 axis = game_random_sphere_dir_of(&w[14]);
    const f32 u = ring_unit(w[17]);
    // Bigger instances turn more slowly. With u from 0 to 1 the factor runs from -1 to 1, and u =
    // 0.5 gives -0.5, so negative rates are the more frequent. Size 0 gets no spin instead of a
    // division by zero.
    const f32 rate = size > 0.0f ? (2.0f * u * u - 1.0f) * p.spin_limit / size : 0.0f;
    // 8. The instance.
    RingInstance& inst = items[at + count];
    inst = RingInstance{};
    inst.model = static_cast<u8>(model);
    inst.tau = tau;
    inst.spin_axis[0] = axis.x;
    inst.spin_axis[1] = axis.y;
    inst.spin_axis[2] = axis.z;
    inst.spin_rate = rate;
    const f32 t3[3] = {pos.x, pos.y, pos.z};
    for (u32 i = 0; i < 3; ++i) {
      // Each row of the rotation is multiplied by its scale, so the stretch acts after the
      // rotation, along the segment's axes and not the model's.
      inst.base.r[i] = Vec4{rot.r[i].x * scale[i], rot.r[i].y * scale[i], rot.r[i].z * scale[i], t3[i]};
    }
    // 9. The advance (a NaN takes the least).
    const f32 step = 2.0f * extent + gap;
    const f32 advance = step > p.min_step ? step : p.min_step;
    x += advance;
    res.last_advance = advance;
    ++count;
    if (x > end) break;
  }
  res.count = count;
  res.x = x;
  // Spreads the overshoot over the strand so that it ends exactly at its end: end 17, x 19 and 4
  // instances give -0.5, moving them by 0, -0.5, -1 and -1.5. If the capacity stopped the strand
  // early, delta is not negative and stretches it instead. Only the x position moves; the pass
  // time and sideways offset keep their values.
  res.delta = count != 0 ? (end - x) / static_cast<f32>(count) : 0.0f;
  for (u32 i = 1; i < count; ++i) items[at + i].base.r[0].w += static_cast<f32>(i) * res.delta;
  return res;
}

void env_rings_build_segment(RingCorridor* rc, u32 layer, SegmentSlot* slot, i32 s, u32 h) {
  RingLayer& l = rc->layers[layer];
  // The slot is made empty first, so each early return below leaves one the draw skips rather than
  // the previous segment's contents.
  slot->count = 0;
  slot->segment = s;
  ring_store_bounds(slot, ring_empty_bounds());
  auto* items = reinterpret_cast<RingInstance*>(slot->items);
  if (items == nullptr || l.templates == nullptr) return;
  // Gives the cluster points and the node records back to the arena when the build returns.
  UpwardScope keep;
  auto* points = static_cast<ClusterPoint*>(mem_up_try(&g_arena, sizeof(ClusterPoint) * u64{l.cluster_capacity}, 16));
  if (points == nullptr && l.cluster_capacity != 0) {
    ++rc->counts.refused;
    return;
  }
  const u32 np = env_rings_cluster_points(*rc, l, s, h, points);
  u32 at = 0;
  for (u32 j = 0; j < l.strands && at < l.capacity; ++j) {
    at += env_rings_build_strand(*rc, l, j, s, h, points, np, items, at).count;
  }
  slot->count = at;
  ++rc->counts.segments_built;
  rc->counts.instances_built += at;
  // The node boxes of every instance whose model is there.
  u32 room = 0;
  // One buffer, sized for the model with the most meshes, serves all instances in turn.
  for (u32 m = 0; m < rc->model_count; ++m) room = std::max(room, gfx_model_part_meshes(rc->prepared[m].model, 0));
  auto* nodes = room != 0 ? static_cast<ModelDrawRecord*>(mem_up_try(&g_arena, sizeof(ModelDrawRecord) * room, 16))
                          : nullptr;
  if (room != 0 && nodes == nullptr) ++rc->counts.refused;
  f32 lo[3] = {kRingBoxEmpty, kRingBoxEmpty, kRingBoxEmpty};
  f32 hi[3] = {-kRingBoxEmpty, -kRingBoxEmpty, -kRingBoxEmpty};
  for (u32 i = 0; i < at; ++i) {
    const RingInstance& inst = items[i];
    const ModelAsset* model = rc->prepared[inst.model].model;
    if (model == nullptr) {
      ++rc->counts.missing;
      continue;
    }
    // Without the buffer the loop goes on only to count missing models; the bounds stay empty and
    // the slot is not drawn.
    if (nodes == nullptr) continue;
    u32 pose_count = 0;
    const Mat34* poses = gfx_model_poses(model, &pose_count);
    const u32 n = gfx_model_emit_nodes(model, 0, nodes, inst.base, poses, 0);
    for (u32 r = 0; r < n; ++r) {
      const BatchMesh* mesh = batch_mesh_record(nodes[r].geometry);
      if (mesh == nullptr) continue;
      const CentreBox local{{mesh->box_centre[0], mesh->box_centre[1], mesh->box_centre[2], 0.0f},
                            {mesh->box_half[0], mesh->box_half[1], mesh->box_half[2], 0.0f}};
      CentreBox moved{};
      gfx_aabb_transform(nodes[r].world, &moved, local);
      const f32* c = &moved.centre.x;
      const f32* e = &moved.half.x;
      for (u32 a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], c[a] - e[a]);
        hi[a] = std::max(hi[a], c[a] + e[a]);
      }
    }
  }
  // No box was gathered, or a value was NaN: the empty bounds stored at the start stay.
  if (!(lo[0] <= hi[0] && lo[1] <= hi[1] && lo[2] <= hi[2])) return;
  RingSlotBounds b{};
  f32 c[3], e[3];
  for (u32 a = 0; a < 3; ++a) {
    c[a] = 0.5f * (lo[a] + hi[a]);
    e[a] = 0.5f * (hi[a] - lo[a]);
  }
  // Bounds are kept in the segment's frame and moved with it by the draw. The radius is the box's
  // half diagonal: halves of 3, 4 and 12 give 13.
  b.sphere = Vec4{c[0], c[1], c[2], std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2])};
  b.box.r[0] = Vec4{e[0], 0.0f, 0.0f, c[0]};
  b.box.r[1] = Vec4{0.0f, e[1], 0.0f, c[1]};
  b.box.r[2] = Vec4{0.0f, 0.0f, e[2], c[2]};
  ring_store_bounds(slot, b);
}

// ---- Frames and the draw ----------------------------------------------------------------------------

RingSlotBounds env_rings_slot_bounds(const SegmentSlot& slot) {
  RingSlotBounds b;
  std::memcpy(&b, slot.owner, sizeof(b));
  return b;
}

Mat34 env_rings_segment_frame(const RingCorridor& rc, const RingLayer& layer, i32 s, f32 t) {
  // Both terms grow with time while their difference stays near the window, so the subtraction is
  // done in 64 bits to keep the motion smooth at large times.
  const f64 dx = static_cast<f64>(t) * rc.params->speed - (static_cast<f64>(s) * layer.length + layer.origin);
  return ring_translated_x(rc.frame, dx);
}

f32 env_rings_wrap_angle(f32 a) {
  // An infinite or NaN angle, such as one from a pass time divided by speed 0, becomes no turn.
  if (!std::isfinite(a)) return 0.0f;
  // Brings the angle into [-π, π): 7 becomes 7 - 2π, about 0.717. The two tests after it catch
  // results that rounding pushed over an end.
  f32 w = a - kRingTwoPi * std::floor((a + kRingPi) / kRingTwoPi);
  if (w >= kRingPi) w -= kRingTwoPi;
  if (w < -kRingPi) w = -kRingPi;
  return w;
}

Mat34 env_rings_instance_world(const Mat34& segment_frame, const RingInstance& inst, f32 t) {
  // The angle is 0 at the pass time, so the instance shows its base rotation just then.
  const f32 angle = env_rings_wrap_angle((t - inst.tau) * inst.spin_rate);
  const Mat34 spin = game_mat34_from_axis_angle(Vec4{inst.spin_axis[0], inst.spin_axis[1], inst.spin_axis[2], 0.0f},
                                                std::sin(angle), std::cos(angle));
  // The spin is the innermost factor: it turns the model about an axis in its own space, before
  // the base matrix rotates, scales and places it.
  return math_mat34_mul(math_mat34_mul(segment_frame, inst.base), spin);
}

u32 env_rings_draw(RingCorridor* rc, const FrustumPlanes* planes) {
  if (rc == nullptr || rc->ready == 0) return 0;
  ++rc->counts.draws;
  if (planes == nullptr) {
    const RenderCamera* camera = gfx_camera_current();
    if (camera == nullptr) return 0;
    planes = &camera->planes;
  }
  ScratchScope keep;
  // First the visible slots and each model's instances in them, then the
  // lists, each as long as what it holds.
  u32 slots = 0;
  for (u32 k = 0; k < rc->layer_count; ++k) slots += rc->layers[k].ring.used;
  // One byte more than the slots, so the request is not empty when no slot is in use.
  auto* visible = static_cast<u8*>(mem_scratch_try(&g_arena, slots + 1u, 16));
  if (visible == nullptr) {
    ++rc->counts.refused;
    return 0;
  }
  u32 per_model[kRingModels] = {};
  u32 v = 0;
  for (u32 k = 0; k < rc->layer_count; ++k) {
    const RingLayer& l = rc->layers[k];
    // v advances in the loop header, so skipped slots keep their place; the second pass must walk
    // layers and slots in the same order to read the right flag.
    for (u32 i = 0; i < l.ring.used; ++i, ++v) {
      visible[v] = 0;
      // Slot i of the window lies i places after the ring's start, wrapping at the capacity, and
      // holds segment first + i.
      const SegmentSlot& slot = l.ring.slots[(l.ring.start + i) % l.ring.capacity];
      const RingSlotBounds b = env_rings_slot_bounds(slot);
      if (slot.count == 0 || !(b.sphere.w >= 0.0f)) continue;
      const Mat34 frame = env_rings_segment_frame(*rc, l, l.ring.first + static_cast<i32>(i), rc->time);
      const Mat34 box = math_mat34_mul(frame, b.box);
      const Vec4 centre = math_mat34_transform_point(frame, Vec4{b.sphere.x, b.sphere.y, b.sphere.z, 1.0f});
      // The radius goes in unchanged, which relies on the segment frame only rotating and moving.
      if (!gfx_box_in_frustum(box, Vec4{centre.x, centre.y, centre.z, b.sphere.w}, *planes)) {
        ++rc->counts.slots_culled;
        continue;
      }
      visible[v] = 1;
      const auto* items = reinterpret_cast<const RingInstance*>(slot.items);
      for (u32 n = 0; n < slot.count; ++n) {
        if (rc->prepared[items[n].model].model != nullptr) ++per_model[items[n].model];
      }
    }
  }
  ModelRecordInstance* lists[kRingModels] = {};
  for (u32 m = 0; m < rc->model_count; ++m) {
    if (per_model[m] == 0) continue;
    lists[m] = static_cast<ModelRecordInstance*>(
        mem_scratch_try(&g_arena, sizeof(ModelRecordInstance) * u64{per_model[m]}, 16));
    // Nothing has been drawn yet, so a full arena drops the whole frame's corridor and not just
    // some of its models.
    if (lists[m] == nullptr) {
      ++rc->counts.refused;
      return 0;
    }
  }
  u32 filled[kRingModels] = {};
  v = 0;
  for (u32 k = 0; k < rc->layer_count; ++k) {
    const RingLayer& l = rc->layers[k];
    for (u32 i = 0; i < l.ring.used; ++i, ++v) {
      if (visible[v] == 0) continue;
      const SegmentSlot& slot = l.ring.slots[(l.ring.start + i) % l.ring.capacity];
      const Mat34 frame = env_rings_segment_frame(*rc, l, l.ring.first + static_cast<i32>(i), rc->time);
      const auto* items = reinterpret_cast<const RingInstance*>(slot.items);
      for (u32 n = 0; n < slot.count; ++n) {
        const RingInstance& inst = items[n];
        // Models without an asset were not counted and have no list. The others fill exactly the
        // number counted, because both passes see the same slots and items.
        if (lists[inst.model] == nullptr) continue;
        ModelRecordInstance& r = lists[inst.model][filled[inst.model]++];
        r = ModelRecordInstance{};
        r.pass_mask = 255;
        r.current = env_rings_instance_world(frame, inst, rc->time);
        // Previous equals current, so the instances carry no motion of their own between frames.
        r.previous = r.current;
      }
    }
  }
  u32 draws = 0;
  for (u32 m = 0; m < rc->model_count; ++m) {
    if (filled[m] == 0) continue;
    ModelDrawContext context{nullptr, lists[m], filled[m]};
    gfx_model_draw(&context, rc->prepared[m].model, 0, kRingLayerDraw, 0, 0);
    ++draws;
    rc->counts.instances_drawn += filled[m];
  }
  rc->counts.model_draws += draws;
  return draws;
}
