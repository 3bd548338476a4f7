/*
 * Runs streams of points that travel along arcs over a spherical shell. An element depends only on
 * the stream's setup, its seed and its index, so a ring stores just the window of indices that can
 * be alive and makes any other again when needed. env_stream_init derives the constants and takes
 * the ring from the arena. After that, each change of the driving value needs env_stream_advance
 * before queueing or drawing, because both walk the window it leaves in the stream.
 * env_stream_queue adds the draw item and the trail packets, and env_stream_pass later turns the
 * living elements into sprites and flares.
 */
#include "game/environments/point_streams.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/math/bounds.h"
#include "engine/core/math/elem.h"
#include "engine/core/math/random.h"
#include "engine/core/math/rotation.h"
#include "engine/core/math/util.h"
#include "engine/fx/fx_packets.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/device.h"
#include "engine/gfx/rings.h"
#include "engine/gfx/state.h"
#include "engine/render/items.h"
#include "game/common/colours.h"

// Totals over all streams; the fields of the same kind in a PointStream count for that stream
// alone.
StreamCounts g_stream_counts{};

namespace {

constexpr f32 kStreamPi = 3.14159265f;
constexpr f32 kStreamTwoPi = 6.28318531f;
// Maps a random word onto 0 to 1. Words near the top round up to 2^32 when converted to float, so
// exactly 1 can come out.
constexpr f32 kStreamWordScale = 2.3283064e-10f;  // 2^-32
constexpr f32 kStreamTrailEpsilon = 1.0f / 65536.0f;
// Mixed into the index that seeds a trail packet, so the packet is not seeded with the bare index.
constexpr u32 kStreamTrailSalt = 0x72a479f2u;
constexpr u32 kStreamTrailMaxPoints = 32;
// Indices stay well inside i32 whatever the driving value.
constexpr f32 kStreamIndexLimit = 1073741824.0f;  // 2^30

constexpr PointStreamDef stream_city_def() {
  PointStreamDef d{};
  d.point_a = 0x00024111u;
  d.point_b = 0x04d4b000u;
  d.flare_a = 0x00020184u;
  d.flare_b = 0x041880d5u;
  d.bucket_slots[0] = 286;
  d.bucket_slots[1] = 287;
  d.bucket_slots[2] = 288;
  d.bucket_slots[3] = 289;
  d.size_min = 0.00357f;
  d.size_max = 0.01786f;
  d.saturation[0] = 0.6f;
  d.saturation[1] = 1.0f;
  d.alpha[0] = 0;
  d.alpha[1] = 255;
  d.hue_threshold = 0.85f;
  d.flare_size = 2.2f;
  d.hue_half_window = 180;
  d.band_count = 5;
  d.gain = 1.5f;
  d.multiplier_size = 3.0f;
  d.radius[0] = 470.0f;
  d.radius[1] = 500.0f;
  d.latitude[0] = -1.0f;
  d.latitude[1] = 1.0f;
  d.cut_height = 34.0f;
  d.axis[0] = 0.0f;
  d.axis[1] = 1.0f;
  d.axis[2] = 0.0f;
  d.axis_w = 0.5f;
  d.unused_6c = 1.0f;
  d.births = 8.0f;
  d.size_slope = -0.5f;
  d.arc[0] = 0.5236f;
  d.arc[1] = 2.3562f;
  d.speed[0] = 0.4363f;
  d.speed[1] = 0.9599f;
  d.jitter[0] = -0.00071f;
  d.jitter[1] = 0.00071f;
  d.drift[0] = 0.0f;
  d.drift[1] = 0.0f;
  d.trail_step = 0.2618f;
  d.trail_brightness = 1.0f;
  return d;
}

// NaN, infinity, zero and negative values all fail.
bool stream_positive(f32 x) { return std::isfinite(x) && x > 0.0f; }

// The ring's capacity for a definition: the smallest power of two not
// below ceil(longest life × births); 0 past the limit.
u32 stream_capacity(f32 longest_life, f32 births) {
  // For the city definition the longest life is 2.3562 / 0.4363 = 5.4 and the births are 8, so
  // 43.2 elements are wanted, rounded up to 44, and the capacity is 64.
  const f32 want = longest_life * births;
  // Tested before the conversion, since a float outside the integer's range must not be converted.
  // NaN fails here too.
  if (!(want <= static_cast<f32>(kStreamMaxCapacity))) return 0;
  u32 n = static_cast<u32>(math_ceil_to_int(want));
  // Zero would wrap in the next step and come out as 0, the value that means refused.
  if (n == 0) n = 1;
  // Taking one off first keeps an exact power of two as it is. For 44, 43 is smeared to 63 and the
  // result is 64; for 64, 63 stays 63 and gives 64 again.
  n -= 1;
  n |= n >> 1;
  n |= n >> 2;
  n |= n >> 4;
  n |= n >> 8;
  n |= n >> 16;
  return n + 1;
}

f32 stream_longest_life(const PointStreamDef& d) {
  // The longest arc at the slowest speed bounds every element's life, since arc and speed are
  // drawn independently.
  return std::fmax(d.arc[0], d.arc[1]) / std::fmin(d.speed[0], d.speed[1]);
}

i32 stream_floor_index(f32 x) {
  // NaN fails this comparison and lands on the low limit, so the conversion at the end gets only
  // values that fit.
  if (!(x > -kStreamIndexLimit)) return -static_cast<i32>(kStreamIndexLimit);
  if (!(x < kStreamIndexLimit)) return static_cast<i32>(kStreamIndexLimit);
  return math_floor_to_int(x);
}

// Fills k slots from `slot` with the elements from `index`; one range, or
// two where it passes the ring's last slot.
void stream_fill(PointStream* s, u32 slot, i32 index, u32 k) {
  if (k == 0) return;
  const u32 capacity = s->ring.mask + 1;
  // The mask carries the slot past the ring's end while the index keeps counting up.
  for (u32 j = 0; j < k; ++j) s->ring.slots[(slot + j) & s->ring.mask] = env_stream_generate(*s, index + static_cast<i32>(j));
  // With 64 slots, 8 elements from slot 60 reach 68 and count as two ranges.
  s->ranges += (slot & s->ring.mask) + k > capacity ? 2u : 1u;
  s->generated += k;
  g_stream_counts.generated += k;
}

// NaN (a cut height at the minimum radius) counts as 0.
f32 stream_clamp01(f32 x) { return !(x > 0.0f) ? 0.0f : x > 1.0f ? 1.0f : x; }

Vec4 stream_cross(Vec4 a, Vec4 b) {
  return Vec4{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}

f32 stream_sinf(f32 x) { return math_sin4_pi(math_vec4_splat(x)).x; }

// A cubic in s with its highest coefficient first, clamped to 0 to 1. A fade of (0, 0, 1, 0)
// simply returns s.
f32 stream_fade(Vec4 fade, f32 s) { return stream_clamp01(((fade.x * s + fade.y) * s + fade.z) * s + fade.w); }

f32 stream_plane_distance(Vec4 plane, Vec4 p) { return plane.x * p.x + plane.y * p.y + plane.z * p.z + plane.w; }

f32 stream_axis_length(const Mat34& m) {
  const Vec4 x = math_mat34_column(m, 0);
  // The length of the x column stands for the scale of the whole matrix, so sizes presume a
  // uniform scale.
  return math_sqrtf(math_vec3_dot(x, x));
}

}  // namespace

const PointStreamDef kStreamDefCity = stream_city_def();

StreamCheck env_stream_check(const PointStreamDef& d) {
  // The first failure found is returned. The capacity test comes last because it divides by the
  // speeds, which must be known to be positive by then. env_stream_init does not repeat these
  // tests, so a definition has to pass them before it gets there.
  if (d.hue_half_window == 0 || d.hue_half_window > 360) return kStreamCheckHueWindow;
  if (!stream_positive(d.births)) return kStreamCheckBirths;
  if (!stream_positive(d.arc[0]) || !stream_positive(d.arc[1])) return kStreamCheckArcs;
  if (!stream_positive(d.speed[0]) || !stream_positive(d.speed[1])) return kStreamCheckSpeeds;
  if (!stream_positive(d.radius[0]) || !stream_positive(d.radius[1])) return kStreamCheckRadii;
  if (stream_capacity(stream_longest_life(d), d.births) == 0) return kStreamCheckCapacity;
  return kStreamCheckPassed;
}

bool env_stream_init(PointStream* s, u32 seed, const PointStreamDef* d, const EmitterDef* trail, f32 driving) {
  *s = PointStream{};
  // 1.
  s->owner = DynGeomOwner{d, seed, kDynGeoStream};
  for (f32& m : s->multipliers) m = 1.0f;
  s->saturation_base = d->saturation[0];
  // The word scale is folded into each range here, so env_stream_generate needs one multiplication
  // and one addition for a value.
  s->saturation_scale = (d->saturation[1] - d->saturation[0]) * kStreamWordScale;
  const u32 a0 = d->alpha[0], a1 = d->alpha[1];
  s->alpha_first = static_cast<u16>(a0 < a1 ? a0 : a1);
  // Both ends are included: 0 and 255 give 256 values, which is why the count needs more than 8
  // bits.
  s->alpha_count = static_cast<u16>((a0 > a1 ? a0 - a1 : a1 - a0) + 1);
  s->trail = trail;
  env_band_setup(d->radius, d->latitude, d->axis, &s->band);
  s->longest_life = stream_longest_life(*d);
  // The step of the driving value between two births, 0.125 at 8 births.
  s->spacing = 1.0f / d->births;
  // Has to follow env_band_setup, which supplies the largest radius. The margin lets sprites reach
  // past the shell without leaving the bound.
  s->band.bound_radius = std::fmax(d->size_min, d->size_max) * 32.0f + s->band.max_radius;
  s->arc_base = d->arc[0];
  s->arc_scale = (d->arc[1] - d->arc[0]) * kStreamWordScale;
  s->speed_base = d->speed[0];
  s->speed_scale = (d->speed[1] - d->speed[0]) * kStreamWordScale;
  const f32 first_radius = d->radius[0];
  // Jitter, like the element sizes, is given as a fraction of the first radius: 0.00071 of 470 is
  // about 0.33 units.
  s->band.jitter_base = d->jitter[0] * first_radius;
  s->band.jitter_scale = (d->jitter[1] - d->jitter[0]) * first_radius * kStreamWordScale;
  s->drift_base = d->drift[0];
  s->drift_scale = (d->drift[1] - d->drift[0]) * kStreamWordScale;
  // 2.
  const u32 capacity = stream_capacity(s->longest_life, d->births);
  auto* slots = capacity != 0 ? static_cast<StreamElement*>(mem_up_try(&g_arena, sizeof(StreamElement) * capacity, 4))
                              : nullptr;
  // A stream whose ring does not fit is put back to its default state, so nothing half set up
  // remains.
  if (slots == nullptr) {
    *s = PointStream{};
    ++g_stream_counts.refused;
    return false;
  }
  s->ring = StreamRing{0, 0, capacity - 1, slots, 0};
  // Must be set before the advance below, which works out its window from it.
  s->driving = driving;
  ++g_stream_counts.streams;
  // 3.
  if (seed != 0) env_stream_advance(s);
  return true;
}

// The ring is brought to hold exactly the window [first, first + count):
// the part it shares with the window stays, the rest is dropped, and the
// elements the window gains are generated at its front or its back (one
// slot range each, or two across the ring's end). A window that shares
// nothing with the ring starts it again at slot 0.
void env_stream_advance(PointStream* s) {
  const PointStreamDef& d = *env_stream_def(*s);
  StreamRing& r = s->ring;
  const u32 capacity = r.mask + 1;
  // The window runs from the oldest index that could still be alive to the newest one born. With
  // driving 10, life 5.4 and 8 births that is 36 to 80, or 45 elements.
  const i32 first = stream_floor_index((s->driving - s->longest_life) * d.births);
  const i32 last = stream_floor_index(s->driving * d.births);
  const i64 wanted = static_cast<i64>(last) - first + 1;
  // A window can span one index more than life times births, for example 65 when the product is
  // exactly 64. The cut to the capacity leaves off the newest index and keeps the ring from
  // overwriting its own head.
  const u32 count = wanted <= 0 ? 0u : wanted > capacity ? capacity : static_cast<u32>(wanted);
  const i64 end = static_cast<i64>(first) + count;
  const i64 live_end = static_cast<i64>(r.head_index) + r.live;
  // Also taken by an empty ring, which has no range to compare; only a ring that held elements
  // counts as restarted.
  if (r.live == 0 || end <= r.head_index || first >= live_end) {
    // Nothing in common: start again.
    if (r.live != 0) ++s->restarts;
    r.head = 0;
    r.head_index = first;
    r.live = count;
    stream_fill(s, 0, first, count);
  } else {
    // Drop what lies past the window's end, then before its start.
    if (live_end > end) r.live = static_cast<u32>(end - r.head_index);
    // Both drops come before any filling, so the slots of dropped elements are free when the
    // window gains new ones.
    if (first > r.head_index) {
      const u32 k = static_cast<u32>(static_cast<i64>(first) - r.head_index);
      r.head = (r.head + k) & r.mask;
      r.head_index = first;
      r.live -= k;
    }
    // Backwards: the elements before the head.
    if (first < r.head_index) {
      // Reached when the driving value has moved backwards. The subtraction below may wrap, and
      // the mask puts it right: head 2 less 5 is slot 61 of 64.
      const u32 k = static_cast<u32>(static_cast<i64>(r.head_index) - first);
      r.head = (r.head - k) & r.mask;
      r.head_index = first;
      r.live += k;
      stream_fill(s, r.head, first, k);
    }
    // Forwards: the elements after the live range.
    const i64 now_end = static_cast<i64>(r.head_index) + r.live;
    if (now_end < end) {
      const u32 k = static_cast<u32>(end - now_end);
      // The first free slot is found from the old live count, so the count may grow only after the
      // fill.
      stream_fill(s, (r.head + r.live) & r.mask, static_cast<i32>(now_end), k);
      r.live += k;
    }
  }
  s->first = first;
  s->count = count;
}

StreamElement env_stream_generate(const PointStream& s, i32 index) {
  const PointStreamDef& d = *env_stream_def(s);
  const ShellBand& b = s.band;
  u32 w[16];
  // Every property has its fixed word, so an element that leaves the ring and returns is
  // identical. Giving a word another use changes every element of every seed.
  rand_fill_u32_seeded(w, s.owner.seed ^ static_cast<u32>(index), 16);
  StreamElement e{};
  const f32 sat = s.saturation_base + static_cast<f32>(w[0]) * s.saturation_scale;
  const u32 alpha = s.alpha_first + w[1] % s.alpha_count;
  e.start_radius = b.radius_base + static_cast<f32>(w[2]) * b.radius_scale;
  const f32 z = b.latitude_base + static_cast<f32>(w[3]) * b.latitude_scale;
  const f32 azimuth = -kStreamPi + static_cast<f32>(w[4]) * kStreamTwoPi * kStreamWordScale;
  const Vec4 start = env_shell_direction(z, azimuth);
  const f32 arc = s.arc_base + static_cast<f32>(w[5]) * s.arc_scale;
  const f32 speed = s.speed_base + static_cast<f32>(w[6]) * s.speed_scale;
  // The life is arc / speed; its inverse is stored, and the trails invert it again to get the
  // duration.
  e.inv_duration = speed / arc;
  e.angular_speed = speed;
  e.drift = e.start_radius * (s.drift_base + static_cast<f32>(w[7]) * s.drift_scale);
  // The travel direction in the plane across the start direction.
  const f32 phi = -kStreamPi + static_cast<f32>(w[8]) * kStreamTwoPi * kStreamWordScale;
  const Vec4 up{0.0f, 0.0f, 1.0f, 0.0f}, alt{1.0f, 0.0f, 0.0f, 0.0f};
  Vec4 side1, side2;
  // The cross product with z vanishes when the start points along z, so a second candidate built
  // from x is passed as well.
  math_mat34_orientation(start, stream_cross(start, up), stream_cross(alt, start), &side1, &side2);
  const f32 c = math_cosf(phi), sn = stream_sinf(phi);
  const Vec4 travel{c * side1.x + sn * side2.x, c * side1.y + sn * side2.y, c * side1.z + sn * side2.z, 0.0f};
  // The sum of two uniform words less 1 peaks at 0 and reaches -1 and 1 only rarely.
  const f32 t = (static_cast<f32>(w[9]) + static_cast<f32>(w[10])) * kStreamWordScale - 1.0f;
  const f32 t2 = t * t;
  const f32 t6 = t2 * t2 * t2;
  const f32 first_radius = d.radius[0];
  const f32 smallest = d.size_min * first_radius, largest = d.size_max * first_radius;
  // The sixth power keeps most elements near the smallest size. For t = 0.5 it is 1/64, so a city
  // element gets 1.68 + 6.72 / 64, about 1.78. The hue choice takes the same t6 and is thereby
  // tied to the size.
  e.size = smallest + (largest - smallest) * t6;
  const u32 hue = env_shell_hue(w[11], w[12], w[13], w[14], t6, d.hue_threshold, d.hue_half_window);
  e.colour = game_palette_colour(static_cast<i32>(hue), static_cast<u8>(alpha), sat);
  // Picks one of the definition's four bucket slots, by which the sprites are later grouped into
  // draws.
  e.bucket = static_cast<u8>(w[15] & 3u);
  e.start[0] = start.x;
  e.start[1] = start.y;
  e.start[2] = start.z;
  e.travel[0] = travel.x;
  e.travel[1] = travel.y;
  e.travel[2] = travel.z;
  return e;
}

// Element i is born when the driving value reaches i times the spacing. At driving 5.5 and spacing
// 0.125, index 40 has age 0.5; an index not yet reached has a negative age.
f32 env_stream_age(const PointStream& s, i32 index) { return s.driving - static_cast<f32>(index) * s.spacing; }

// True for phases from 0 to 1, both ends included, and false for NaN.
bool env_stream_alive(f32 phase) { return std::fabs(phase - 0.5f) <= 0.5f; }

Vec4 env_stream_position(const StreamElement& e, f32 age) {
  f32 angle = e.angular_speed * age;
  // The sine routine works on -pi to pi, so larger angles are wrapped first; the usual small ones
  // skip the call.
  if (!(std::fabs(angle) <= kStreamPi)) angle = math_wrap_angle(angle);
  const f32 c = math_cosf(angle), sn = stream_sinf(angle);
  const f32 r = e.start_radius + e.drift * age;
  // Start and travel directions are perpendicular, so the point follows a great circle, and only
  // the drift changes its distance from the centre.
  return Vec4{r * (c * e.start[0] + sn * e.travel[0]), r * (c * e.start[1] + sn * e.travel[1]),
              r * (c * e.start[2] + sn * e.travel[2]), 0.0f};
}

const StreamElement* env_stream_slot(const PointStream& s, i32 index) {
  const StreamRing& r = s.ring;
  // Gives null for any index outside the live range. The sum is made in 64 bits so that it cannot
  // overflow near the index limit.
  if (r.slots == nullptr || index < r.head_index || static_cast<i64>(index) >= static_cast<i64>(r.head_index) + r.live) {
    return nullptr;
  }
  return &r.slots[(static_cast<u32>(index - r.head_index) + r.head) & r.mask];
}

DynGeomItem* env_stream_queue(const Mat34& world, Vec4 cut_plane, Vec4 fade, PointStream* s, DrawListLayer* layer,
                              u8 parameter) {
  const u32 bin = env_dyngeo_bin();
  // Tested before any command memory is taken.
  if (layer == nullptr || bin >= kDrawBins) return nullptr;
  auto* item = static_cast<DynGeomItem*>(gfx_command_take(sizeof(DynGeomItem), kCommandAlign));
  if (item == nullptr) return nullptr;
  std::memset(item, 0, sizeof(*item));
  item->world = math_mat34_rotate_local(world, s->band.orientation);
  item->node.head.flags = kNodeColour;
  item->node.head.order = parameter;
  item->node.head.depth = kDepthByteCommon;
  // The largest scale of the matrix is used so that the sphere still encloses the shell when the
  // axes are scaled unevenly.
  const f32 radius = s->band.bound_radius * math_mat34_max_scale(item->world);
  item->node.sphere = Vec4{item->world.r[0].w, item->world.r[1].w, item->world.r[2].w, radius};
  item->node.box = kUnboundedBox;
  // The item points into the stream, which must therefore stay in place until the lists have been
  // drawn.
  item->owner = &s->owner;
  item->cut_plane = cut_plane;
  item->fade = fade;
  // Trails are queued only once the item itself is in the list.
  if (!rend_list_append(bin, &item->node.head, layer)) return nullptr;
  env_stream_trails(*item, s, layer, parameter);
  return item;
}

u32 env_stream_trail_points(f32 length, f32 step_angle, f32 angular_speed) {
  // The step angle over the angular speed is the age covered by one step. At speed 0.9599 that is
  // 0.2618 / 0.9599 = 0.273, so a length of 1 needs 3.67 steps and gets 4 points.
  const f32 steps = length / (step_angle / angular_speed);
  // Two is the least, because the caller divides by the count less one. NaN ends here too.
  if (!(steps > 2.0f)) return 2;
  if (!(steps < static_cast<f32>(kStreamTrailMaxPoints))) return kStreamTrailMaxPoints;
  const i32 n = math_ceil_to_int(steps);
  return n < 2 ? 2u : n > 32 ? 32u : static_cast<u32>(n);
}

u32 env_stream_trails(const DynGeomItem& item, PointStream* s, DrawListLayer* layer, u8 parameter) {
  const PointStreamDef& d = *env_stream_def(*s);
  if (s->trail == nullptr) return 0;
  const f32 life = emit_def_max_life(s->trail);
  const f32 axis = stream_axis_length(item.world);
  const f32 cut_span = s->band.min_radius - d.cut_height;
  u32 queued = 0;
  for (u32 j = 0; j < s->count; ++j) {
    const i32 index = s->first + static_cast<i32>(j);
    const StreamElement* e = env_stream_slot(*s, index);
    if (e == nullptr) continue;
    const f32 a = env_stream_age(*s, index);
    const f32 duration = 1.0f / e->inv_duration;
    const f32 h = (duration + life - kStreamTrailEpsilon) * 0.5f;
    // Passes ages from the epsilon up to duration plus particle life, so a trail outlasts its
    // element while older particles can still be fading.
    if (!(std::fabs(a - kStreamTrailEpsilon - h) <= h)) continue;
    // 1. Its length and points.
    const f32 length = std::fmin(life, a);
    if (!(length >= kStreamTrailEpsilon)) {
      ++g_stream_counts.trails_skipped;
      continue;
    }
    const u32 n = env_stream_trail_points(length, d.trail_step, e->angular_speed);
    const f32 step = length / static_cast<f32>(n - 1);
    // 2.
    u8* mark = g_command_arena.cursor;
    // The cursor is noted just before this, so the points can be handed back if the trail proves
    // to be hidden.
    auto* points = static_cast<Vec4*>(gfx_command_take(n * sizeof(Vec4), 16));
    if (points == nullptr) {
      ++g_stream_counts.trails_skipped;
      continue;
    }
    for (u32 k = 0; k < n; ++k) {
      // Runs from the oldest point to the element's present place, so the last point has age a.
      const Vec4 p = env_stream_position(*e, a - length + static_cast<f32>(k) * step);
      points[k] = Vec4{p.x, p.y, p.z, 0.0f};
    }
    // 3. Below the cut: nothing.
    const Vec4 w1 = math_mat34_transform_point(item.world, Vec4{points[0].x, points[0].y, points[0].z, 1.0f});
    const Vec4 w2 =
        math_mat34_transform_point(item.world, Vec4{points[n - 1].x, points[n - 1].y, points[n - 1].z, 1.0f});
    const f32 d1 = stream_plane_distance(item.cut_plane, w1), d2 = stream_plane_distance(item.cut_plane, w2);
    if (!(std::fmax(d1, d2) > -e->size)) {
      // Both ends lie below the cut by at least the element's size. Rewinding is possible because
      // nothing else has been taken from the command arena since the mark.
      g_command_arena.cursor = mark;
      ++g_stream_counts.trails_skipped;
      continue;
    }
    // 4.
    const f32 f = stream_fade(item.fade, stream_clamp01(((d1 + d2) * 0.5f) / cut_span));
    // 5.
    EmitPacketNode* p = emit_packet_begin_xform(s->trail, static_cast<u32>(index) ^ kStreamTrailSalt, points,
                                                static_cast<u8>(n), step, a, a, item.world, Vec4{});
    if (p == nullptr) {
      ++g_stream_counts.trails_skipped;
      continue;
    }
    p->switch_time = 0.0;
    p->window_end = static_cast<f64>(duration);
    p->node.head.order = parameter;
    // The fade is taken at the mean plane distance of the trail's two ends, so one scale serves
    // its whole length.
    p->scale = f * e->size * axis * d.trail_brightness;
    if (emit_packet_submit(p, layer) != 0) {
      ++queued;
    } else {
      ++g_stream_counts.trails_skipped;
    }
  }
  s->trail_packets += queued;
  g_stream_counts.trail_packets += queued;
  return queued;
}

void env_stream_draw(DrawItem* first, u32 count) { env_stream_pass(first, count); }

namespace {

// The window's living elements in view as sprite vertices, bucket by
// bucket (each bucket has room for the window's count); the counts.
u32 stream_build(const PointStream& s, const DynGeomItem& item, const RenderCamera& camera, PointVertex* buckets,
                 u32 counts[4]) {
  const PointStreamDef& d = *env_stream_def(s);
  const ShellBand& b = s.band;
  u32 bits = 0;
  std::memcpy(&bits, &s.driving, 4);
  RandState rs{};
  // Seeding from the bits of the driving value changes the size jitter as the stream moves, yet
  // drawing the same value again gives the same picture.
  rand_state_from_seed(&rs, s.owner.seed ^ bits);
  const f32 axis = stream_axis_length(item.world);
  const f32 cut_span = b.min_radius - d.cut_height;
  u32 total = 0;
  for (u32 j = 0; j < s.count; ++j) {
    const i32 index = s.first + static_cast<i32>(j);
    const StreamElement* e = env_stream_slot(s, index);
    if (e == nullptr) continue;
    const f32 a = env_stream_age(s, index);
    const f32 phase = env_stream_phase(*e, a);
    if (!env_stream_alive(phase)) continue;
    // Drawn before the view test, so turning the camera does not shift the random words of the
    // elements that follow.
    const u32 w = rand_next_u32(&rs);
    const Vec4 local = env_stream_position(*e, a);
    const Vec4 p = math_mat34_transform_point(item.world, Vec4{local.x, local.y, local.z, 1.0f});
    bool in = true;
    // Treats the element as a sphere of its own size, so it is dropped only when wholly outside
    // one of the side planes.
    for (u32 i = 0; i < 4 && in; ++i) in = stream_plane_distance(camera.planes.planes[i], p) >= -e->size;
    if (!in) continue;
    const f32 f = stream_fade(item.fade, stream_clamp01(stream_plane_distance(item.cut_plane, p) / cut_span));
    // The slope shrinks or grows an element over its life: with -0.5 it ends at half its size.
    const f32 size = f * (1.0f + phase * d.size_slope) * axis * (b.jitter_base + static_cast<f32>(w) * b.jitter_scale + e->size);
    // Each bucket owns a stretch of s.count vertices, so even a window that falls wholly into one
    // bucket cannot run into the next.
    buckets[e->bucket * s.count + counts[e->bucket]++] = PointVertex{p.x, p.y, p.z, size, e->colour};
    ++total;
  }
  return total;
}

void stream_pass_entry(const DynGeomItem& item, PointStream& s, const FlareFrame& f, DynGeomDrawState* ds) {
  const PointStreamDef& d = *env_stream_def(s);
  if (s.count == 0) return;
  // Everything taken from the arena below is scratch memory, given back by the restore at the end.
  // The early return after the mark happens only when nothing was taken.
  u8* mark = mem_up_mark(&g_arena);
  auto* buckets = static_cast<PointVertex*>(mem_up_try(&g_arena, sizeof(PointVertex) * 4u * s.count, 16));
  if (buckets == nullptr) return;
  u32 counts[4] = {};
  const u32 total = stream_build(s, item, *f.camera, buckets, counts);
  ++s.draws;
  ++g_stream_counts.draws;
  const Mat34 identity = math_mat34_identity();
  IDirect3DVertexBuffer9* vb = g_dynamic_rings.vb;
  for (u32 bucket = 0; bucket < 4 && vb != nullptr; ++bucket) {
    if (counts[bucket] == 0) continue;
    RingRange grant{};
    // The ring may grant fewer vertices than asked; the rest of the bucket is then left out this
    // time.
    const u32 n = env_dyngeo_reserve(counts[bucket], kDynGeoStride, &grant, &g_stream_counts.short_grants);
    if (n == 0) continue;
    env_dyngeo_upload(grant.offset, buckets + bucket * s.count, n * kDynGeoStride);
    // Moves the ring on past the uploaded vertices, so the next bucket gets a range of its own.
    gfx_dynvb_advance(n * kDynGeoStride);
    ds->offset = grant.offset;
    ds->bytes = n * kDynGeoStride;
    // Each bucket needs its own draw because its slot is part of the second state word. The slot
    // is merged with OR, so the low bits of point_b must be clear: 0x04d4b000 with slot 286 gives
    // 0x04d4b11e.
    env_dyngeo_draw_points(n, ds, d.point_a, d.point_b | d.bucket_slots[bucket], identity, 1.0f);
    s.points_drawn += n;
    g_stream_counts.points_drawn += n;
  }
  // The flares of every vertex written, bucket by bucket.
  if (total > 0 && vb != nullptr) {
    const u32 per_point = 12u * kDynGeoStride;
    RingRange grant{};
    // Space is reserved for 12 vertices for every point, though a point may produce none.
    const u32 n = env_dyngeo_reserve(total, per_point, &grant, &g_stream_counts.short_grants);
    auto* staged = n > 0 ? static_cast<FlareVertex*>(mem_up_try(&g_arena, per_point * n, 16)) : nullptr;
    if (staged != nullptr) {
      u32 written = 0, flares = 0, taken = 0;
      for (u32 bucket = 0; bucket < 4 && taken < n; ++bucket) {
        for (u32 i = 0; i < counts[bucket] && taken < n; ++i, ++taken) {
          const PointVertex& v = buckets[bucket * s.count + i];
          // The result is the number of vertices written, with 0 for no flare. Advancing by it
          // packs the flares without gaps, so only the written part is drawn.
          const u32 made = env_flare_write(Vec4{v.x, v.y, v.z, 1.0f}, v.size, v.colour, f, staged + written);
          written += made;
          flares += made != 0 ? 1u : 0u;
        }
      }
      env_dyngeo_flare_tris(grant.offset, staged, written, ds, d.flare_a, d.flare_b, identity);
      s.flares_drawn += flares;
      g_stream_counts.flares += flares;
    }
  }
  mem_up_restore(&g_arena, mark);
}

}  // namespace

void env_stream_pass(DrawItem* first, u32 count) {
  // The first item is read below to choose the opening state, so an empty run has to stop here.
  if (count == 0) return;
  const auto* head = gfx_item_node<DynGeomItem>(first[0]);
  // The cast from the owner back to the stream relies on the owner lying at the very start of
  // PointStream. Only the opening state comes from this first stream; each entry then draws with
  // the states of its own definition.
  const PointStreamDef& head_def = *env_stream_def(*reinterpret_cast<const PointStream*>(head->owner));
  env_dyngeo_pass(first, count, head_def.point_a, head_def.point_b,
                  [](const DynGeomItem& item, void* owner, const FlareFrame& f, DynGeomDrawState* ds) {
                    stream_pass_entry(item, *static_cast<PointStream*>(owner), f, ds);
                  });
}

void env_streams_line(char* out, u32 size) {
  const StreamCounts& c = g_stream_counts;
  // A line longer than the buffer is cut short and still terminated, provided the size is not 0.
  std::snprintf(out, size, "streams %u (%llu generated), %llu draws, %llu points drawn, %llu flares, %llu trail packets",
                c.streams, static_cast<unsigned long long>(c.generated), static_cast<unsigned long long>(c.draws),
                static_cast<unsigned long long>(c.points_drawn), static_cast<unsigned long long>(c.flares),
                static_cast<unsigned long long>(c.trail_packets));
}
