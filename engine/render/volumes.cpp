// Light volumes, the frame light list's light sets and the per-item tests.
#include "engine/render/volumes.h"

#include <cmath>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/gfx/draw_items.h"

// Collects light volumes, turns them into lists and answers which volume or point lights affect an
// item. Submissions are culled against the planes in the submissions record, then the build
// functions precompute an inverse matrix for each kept volume so that the per-item tests work in
// the volume's own unit box. Point lights take another path: rend_light_cull_build sorts a filled
// light list into slabs, rend_point_lights_touching narrows and tests the candidates, and
// rend_point_light_set stores the result as a shared set named by one byte. The light tables must
// be cleared and the cull rebuilt whenever the light list changes.
LightSubmissions g_light_submissions;

namespace {

// A NaN fails both comparisons and comes back unchanged.
f32 clamp1(f32 v) { return v < -1.0f ? -1.0f : v > 1.0f ? 1.0f : v; }
bool finite(const Mat34& m) {
  for (const Vec4& r : m.r) {
    if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.z) || !std::isfinite(r.w)) return false;
  }
  return true;
}

// A radius that holds the whole box, whatever its axes.
f32 box_radius(const Mat34& box) {
  const Vec4 x = math_mat34_column(box, 0), y = math_mat34_column(box, 1), z = math_mat34_column(box, 2);
  return std::sqrt(math_vec3_dot(x, x)) + std::sqrt(math_vec3_dot(y, y)) + std::sqrt(math_vec3_dot(z, z));
}

bool volume_in_view(const LightSubmissions* s, const Mat34& box) {
  const Vec4 c = math_mat34_column(box, 3);
  const Vec4 sphere{c.x, c.y, c.z, box_radius(box)};
  return rend_sphere_box_in_planes(sphere, c, math_mat34_column(box, 0), math_mat34_column(box, 1), math_mat34_column(box, 2), &s->planes, 1);
}

// The inverse and, for box volumes, its row lengths, else the box itself.
void inverse_and_extra(const Mat34& box, bool is_box, Mat34* inverse, Mat34* extra) {
  *inverse = math_mat34_inverse(box);
  // A row length of the inverse tells how far a sphere of radius 1 reaches along that axis in
  // unit-box space. A half-axis of 4 at right angles to the others gives 0.25, so a sphere of
  // radius 2 reaches 0.5. Other volumes keep the box itself, because holds() must map a point back
  // to world space.
  if (is_box) {
    *extra = Mat34{};
    Vec4 l{};
    f32* out = &l.x;
    for (u32 i = 0; i < 3; ++i) {
      const Vec4 r = inverse->r[i];
      out[i] = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
    }
    l.w = l.z;
    extra->r[0] = l;
  } else {
    *extra = box;
  }
}

// Whether the volume (inverse, flags, extra) holds the item.
bool holds(const Mat34& inverse, u8 flags, const Mat34& extra, Vec4 sphere, const Mat34& item_box) {
  const Mat34 m = math_mat34_mul(inverse, item_box);
  const Vec4 c = math_mat34_transform_point(inverse, Vec4{sphere.x, sphere.y, sphere.z, 1.0f});
  const f32 r = sphere.w;
  const f32* cv = &c.x;
  if ((flags & kVolumeBox) != 0) {
    if (rend_box_in_unit_box(m)) return true;
    if ((flags & kVolumeWhole) != 0) return false;
    const f32* len = &extra.r[0].x;
    for (u32 i = 0; i < 3; ++i) {
      // With a centre at 0.7 and a reach of 2 * 0.25 = 0.5 the sum is 1.2, so the sphere sticks
      // out on this axis.
      if (std::fabs(cv[i]) + r * len[i] > 1.0f) return false;
    }
    return true;
  }
  for (u32 i = 0; i < 3; ++i) {
    const Vec4 row = m.r[i];
    // On each of the volume's axes the item's box spans its centre plus or minus the sum of its
    // absolute terms. A centre at 1.8 with a half-extent of 0.5 is apart, as 1.8 > 1.5. The item's
    // own axes are not tried, so the sphere test below has to reject further cases.
    if (std::fabs(row.w) > 1.0f + std::fabs(row.x) + std::fabs(row.y) + std::fabs(row.z)) return false;
  }
  const Vec4 q{clamp1(c.x), clamp1(c.y), clamp1(c.z), 1.0f};
  // Clamping in unit-box space and mapping back gives a point of the volume close to the sphere's
  // centre, the nearest one when the axes are at right angles. The distance is then measured in
  // world units, where the radius applies.
  const Vec4 p = math_mat34_transform_point(extra, q);
  const Vec4 d = math_vec3_sub(Vec4{sphere.x, sphere.y, sphere.z, 0.0f}, p);
  return math_vec3_dot(d, d) <= r * r;
}

}  // namespace

// ---- Submissions ------------------------------------------------------------------------------------

bool rend_light_submissions_init(LightSubmissions* s) {
  auto* block = static_cast<u8*>(mem_up_try(&g_arena, kSubmissionBlockBytes, 16));
  *s = LightSubmissions{};
  s->small_scale = 1.0f / 128.0f;
  s->large_scale = 128.0f;
  // The header has been reset by now, so after a failure the pointers are null and the capacities
  // 0, and the submit functions return at their null check.
  if (block == nullptr) return false;
  s->points = reinterpret_cast<PointLightSubmission*>(block);
  // The three arrays sit back to back at offsets 0, 16384 and 17664. All are multiples of 16, so
  // the aligned ground and fade records keep the alignment of the block.
  s->grounds = reinterpret_cast<GroundSubmission*>(block + kPointLightCapacity * sizeof(PointLightSubmission));
  s->fades = reinterpret_cast<FadeSubmission*>(block + kPointLightCapacity * sizeof(PointLightSubmission) +
                                               kGroundCapacity * sizeof(GroundSubmission));
  s->point_capacity = kPointLightCapacity;
  s->ground_capacity = kGroundCapacity;
  s->fade_capacity = kFadeCapacity;
  return true;
}

void rend_submit_ground_volume(const u32 light[3], LightSubmissions* s, const Mat34& box, const u8 colour[4],
                               f32 height_fraction, u8 flags, i8 priority) {
  // The cheap checks come before the plane test, and the count grows only once the volume is
  // accepted, so a rejected volume uses no slot.
  if (s->grounds == nullptr || s->ground_count >= s->ground_capacity || !volume_in_view(s, box)) return;
  GroundSubmission& g = s->grounds[s->ground_count++];
  g = GroundSubmission{};
  g.flags = flags;
  g.priority = priority;
  g.marker = 0xFFFF;
  for (u32 i = 0; i < 3; ++i) g.light[i] = light[i];
  for (u32 i = 0; i < 4; ++i) g.colour[i] = colour[i];
  g.height_fraction = height_fraction;
  g.box = box;
}

void rend_submit_fade_volume(const Mat34& box, LightSubmissions* s, u8 flags, i8 priority) {
  // Same order of checks as for ground volumes, against the same planes.
  if (s->fades == nullptr || s->fade_count >= s->fade_capacity || !volume_in_view(s, box)) return;
  FadeSubmission& f = s->fades[s->fade_count++];
  f = FadeSubmission{};
  f.flags = flags;
  f.priority = priority;
  f.box = box;
}

// ---- Volume lists -----------------------------------------------------------------------------------

void rend_build_ground_list(GroundList* list, const GroundSubmission* submissions, u32 count) {
  const u32 start = list->count;
  for (u32 k = 0; k < count && start + k < list->capacity && start + k < kGroundCapacity; ++k) {
    const GroundSubmission& s = submissions[k];
    GroundVolume& v = list->entries[start + k];
    v = GroundVolume{};
    // The id is the slot number plus one, which leaves 0 free for none: the first entry added to a
    // list of 3 gets id 4.
    v.id = (s.flags & kGroundNoId) != 0 ? 0 : static_cast<u8>(start + k + 1);
    v.flags = s.flags;
    v.priority = s.priority;
    for (u32 i = 0; i < 3; ++i) v.light[i] = s.light[i];
    if ((s.flags & kGroundFog) != 0) {
      const Vec4 w{s.colour[0] / 255.0f, s.colour[1] / 255.0f, s.colour[2] / 255.0f, s.colour[3] / 255.0f};
      const f32 alpha = (s.flags & kGroundNoFogAlpha) != 0 ? 0.0f : 1.0f;
      // The colour is multiplied by its alpha here. An alpha byte of 51 is 0.2, so a full red
      // becomes 0.2. kGroundNoFogAlpha clears only the fourth component and leaves the scaled
      // colour.
      v.fog_colour = Vec4{w.w * w.x, w.w * w.y, w.w * w.z, w.w * alpha};
    }
    const Vec4 y = math_mat34_column(s.box, 1);
    const Vec4 c = math_mat34_column(s.box, 3);
    const f32 h = s.height_fraction;
    // o points from the chosen height down to the box's bottom face, and b is the point at that
    // height. The plane is scaled to give 0 at b and 1 at the bottom. With the centre at the
    // origin, y = (0, 2, 0) and h = 0.5, o is (0, -2, 0), b is the origin and the plane is (0,
    // -0.5, 0, 0), which gives 1 at height -2.
    const Vec4 o{-2.0f * h * y.x, -2.0f * h * y.y, -2.0f * h * y.z, 0.0f};
    const Vec4 b = math_vec3_sub(math_vec3_sub(c, y), o);
    const f32 oo = math_vec3_dot(o, o);
    // A height fraction of 0 or a zero axis makes o zero; the plane then stays all zero instead of
    // being divided by 0.
    if (oo > 0.0f) v.ground_plane = Vec4{o.x / oo, o.y / oo, o.z / oo, -math_vec3_dot(b, o) / oo};
    inverse_and_extra(s.box, (s.flags & kVolumeBox) != 0, &v.inverse, &v.extra);
  }
  const u32 total = start + count;
  // With 14 entries, 5 submissions and a capacity of 16, two are written and the count stops at
  // 16.
  list->count = static_cast<u16>(total < list->capacity ? total : list->capacity);
}

void rend_build_fade_list(FadeList* list, Vec4 camera_position, f32 fade_scale, f32 fade_bias,
                          const FadeSubmission* submissions, u32 count) {
  const u32 start = list->count;
  for (u32 k = 0; k < count && start + k < list->capacity && start + k < kFadeCapacity; ++k) {
    const FadeSubmission& s = submissions[k];
    FadeVolume& v = list->entries[start + k];
    v = FadeVolume{};
    // The same bit as kGroundNoId but with the opposite sense: a fade volume has an id only if the
    // flag is set.
    v.id = (s.flags & kFadeHasId) != 0 ? static_cast<u8>(start + k + 1) : 0;
    v.flags = s.flags;
    v.priority = s.priority;
    const Vec4 d = math_vec3_sub(camera_position, math_mat34_column(s.box, 3));
    const f32 fade = std::sqrt(math_vec3_dot(d, d)) * fade_scale + fade_bias;
    // The fade is linear in the camera's distance from the box centre and held to 0..1. At a
    // distance of 50, a scale of 0.02 and a bias of -0.5 give 0.5.
    v.distance_fade = fade < 0.0f ? 0.0f : fade > 1.0f ? 1.0f : fade;
    inverse_and_extra(s.box, (s.flags & kVolumeBox) != 0, &v.inverse, &v.extra);
  }
  const u32 total = start + count;
  list->count = static_cast<u16>(total < list->capacity ? total : list->capacity);
}

u8 rend_ground_volume_at(const GroundList* list, Vec4 sphere, u8* fog, const Mat34& box) {
  // Below the lowest i8 priority of -128, so the first volume that holds the item is accepted
  // whatever its priority.
  int best = -256;
  const GroundVolume* found = nullptr;
  for (u32 i = 0; i < list->count && i < kGroundCapacity; ++i) {
    const GroundVolume& v = list->entries[i];
    // Checked before holds() to save the matrix work. Equal priorities are skipped too, which
    // keeps the earlier entry.
    if (v.priority <= best) continue;
    if (!holds(v.inverse, v.flags, v.extra, sphere, box)) continue;
    best = v.priority;
    found = &v;
  }
  // A volume without an id can still win: it hides lower priorities, returns 0 and reports no fog,
  // so it works as a hole in a larger volume.
  if (fog != nullptr) *fog = found != nullptr && found->id != 0 && (found->flags & kGroundFog) != 0 ? 1 : 0;
  return found != nullptr ? found->id : 0;
}

u8 rend_fade_volume_at(const FadeList* list, Vec4 sphere, const Mat34& box) {
  int best = -256;
  const FadeVolume* found = nullptr;
  for (u32 i = 0; i < list->count && i < kFadeCapacity; ++i) {
    const FadeVolume& v = list->entries[i];
    if (v.priority <= best) continue;
    if (!holds(v.inverse, v.flags, v.extra, sphere, box)) continue;
    best = v.priority;
    found = &v;
  }
  // Here too a winner without an id returns 0 and hides the volumes of lower priority.
  return found != nullptr ? found->id : 0;
}

bool rend_box_in_unit_box(const Mat34& m) {
  for (const Vec4& r : m.r) {
    // The three absolute terms are the half-extent along this axis and w is the centre. Terms of
    // 0.3, 0.2 and 0 with a centre of 0.4 reach 0.9 and fit; a centre of 0.6 reaches 1.1 and does
    // not. Touching the face exactly counts as inside.
    if (std::fabs(r.x) + std::fabs(r.y) + std::fabs(r.z) + std::fabs(r.w) > 1.0f) return false;
  }
  return true;
}

// ---- Frame light list and light sets ------------------------------------------------------------------

bool rend_light_list_init(FrameLightList* list) {
  *list = FrameLightList{};
  list->capacity = kPointLightCapacity;
  list->lights = static_cast<FrameLight*>(mem_up_try(&g_arena, kPointLightCapacity * sizeof(FrameLight), 16));
  if (list->lights == nullptr) {
    list->capacity = 0;
    return false;
  }
  u32 bytes = 0;
  // The sum over n from 0 to 7 of 1 + 32 * n is 904 bytes. The tables hold plain bytes, so an
  // alignment of 1 is enough.
  for (u32 n = 0; n <= kMaxSetLights; ++n) bytes += rend_light_table_bytes(n);
  u8* tables = static_cast<u8*>(mem_up_try(&g_arena, bytes, 1));
  if (tables == nullptr) {
    // The light array stays allocated, but the table pointers are null, so rend_point_light_set
    // returns 0.
    list->capacity = 0;
    return false;
  }
  for (u32 n = 0; n <= kMaxSetLights; ++n) {
    list->tables[n] = tables;
    tables[0] = 0;
    tables += rend_light_table_bytes(n);
  }
  return true;
}

// Only the count bytes need clearing, since sets past the count are not read. Set bytes returned
// before this call no longer name the same lights afterwards and must not be kept.
void rend_light_tables_clear(FrameLightList* list) {
  for (u8* t : list->tables) {
    if (t != nullptr) t[0] = 0;
  }
}

namespace {

// The lights' test: the farther of the item's sphere and its box (when
// the box has an inverse) is nearer the light than its radius.
struct LightProbe {
  Vec4 sphere;
  Vec4 centre;
  // Points at the caller's matrix, which must outlive the probe.
  const Mat34* box;
  Mat34 inverse;
  bool boxed;
  bool ready;  // the inverse is made at the first light tested
};

bool light_touches(LightProbe* probe, const FrameLight& l) {
  // The inverse is left until a light actually has to be tested, so an item whose candidates were
  // all culled does not pay for it.
  if (!probe->ready) {
    probe->inverse = math_mat34_inverse(*probe->box);
    probe->boxed = finite(probe->inverse);
    probe->ready = true;
  }
  const Vec4 lc{l.x, l.y, l.z, 1.0f};
  Vec4 p = probe->centre;
  if (probe->boxed) {
    const Vec4 q = math_mat34_transform_point(probe->inverse, lc);
    p = math_mat34_transform_point(*probe->box, Vec4{clamp1(q.x), clamp1(q.y), clamp1(q.z), 1.0f});
  }
  const Vec4 dc = math_vec3_sub(lc, probe->centre);
  f32 out = std::sqrt(math_vec3_dot(dc, dc)) - probe->sphere.w;
  if (out < 0.0f) out = 0.0f;
  const Vec4 dp = math_vec3_sub(lc, p);
  // Both shapes must be in reach, so the larger distance decides. A light 10 from the centre of a
  // radius 3 sphere is 7 away from it, or 49 squared. If the nearest box point is 8 away, 64 is
  // used, and a squared radius of 60 does not touch. Without a finite inverse p stays the centre,
  // and the light has to reach that.
  const f32 near_sq = out * out > math_vec3_dot(dp, dp) ? out * out : math_vec3_dot(dp, dp);
  return near_sq < l.radius_squared;
}

// Set tables hold light indices as bytes: a light past index 255 cannot be
// named, so it is never put in a set.
u32 nameable_lights(const FrameLightList* list) { return list->count < 256 ? list->count : 256; }

// Slab of a coordinate, clamped to the cut; monotone in v, so bounds that
// overlap land in slab ranges that overlap.
u32 cull_slab(const LightCull* cull, u32 axis, f32 v) {
  const f32 f = (v - cull->low[axis]) * cull->scale[axis];
  // Written as a negation so that NaN also lands in slab 0. Both limits come before the cast,
  // because converting a float outside the u32 range is undefined.
  if (!(f >= 0.0f)) return 0;
  if (f >= static_cast<f32>(kLightCullSlabs)) return kLightCullSlabs - 1;
  return static_cast<u32>(f);
}

// Room for the rounding of the lights' test: its distances are made
// within a few float steps of the values a reach is measured with here.
f32 cull_margin(f32 at, f32 reach) { return (std::fabs(at) + reach) * (1.0f / 65536.0f); }

}  // namespace

// Works in two passes, because the slab width is known only once the bounds of all usable lights
// are. A missing list leaves a count of 0, which makes the lookup walk the list whenever it has
// lights.
void rend_light_cull_build(LightCull* cull, const FrameLightList* list) {
  std::memset(cull, 0, sizeof(*cull));
  if (list == nullptr || list->lights == nullptr) return;
  cull->count = nameable_lights(list);
  f32 low[3] = {0, 0, 0}, high[3] = {0, 0, 0};
  bool any = false;
  // First the bounds of the lights that can touch something.
  for (u32 i = 0; i < cull->count; ++i) {
    const FrameLight& l = list->lights[i];
    const f32 at[3] = {l.x, l.y, l.z};
    if (!std::isfinite(l.x) || !std::isfinite(l.y) || !std::isfinite(l.z) || !std::isfinite(l.radius_squared)) {
      // Such a light has no usable bounds and would spoil those of the others, so it goes into the
      // mask that is added for every item. Light 70 is bit 6 of word 1.
      cull->always[i >> 6] |= u64{1} << (i & 63);
      continue;
    }
    if (!(l.radius_squared > 0.0f)) continue;  // touches nothing
    const f32 r = std::sqrt(l.radius_squared);
    for (u32 a = 0; a < 3; ++a) {
      const f32 m = cull_margin(at[a], r);
      const f32 lo = at[a] - r - m, hi = at[a] + r + m;
      // The first usable light replaces the starting zeros; otherwise the origin would be drawn
      // into the bounds and widen the slabs.
      low[a] = any && low[a] < lo ? low[a] : lo;
      high[a] = any && high[a] > hi ? high[a] : hi;
    }
    any = true;
  }
  for (u32 a = 0; a < 3; ++a) {
    cull->low[a] = low[a];
    const f32 scale = static_cast<f32>(kLightCullSlabs) / (high[a] - low[a]);
    // With no usable lights the extent is 0 and the quotient infinite. A scale of 0 puts
    // everything in slab 0, where the cull still finds every light it should.
    cull->scale[a] = std::isfinite(scale) ? scale : 0.0f;
  }
  for (u32 i = 0; i < cull->count; ++i) {
    const FrameLight& l = list->lights[i];
    if ((cull->always[i >> 6] >> (i & 63) & 1) != 0 || !(l.radius_squared > 0.0f)) continue;
    const f32 r = std::sqrt(l.radius_squared);
    const f32 at[3] = {l.x, l.y, l.z};
    for (u32 a = 0; a < 3; ++a) {
      const f32 m = cull_margin(at[a], r);
      // The bounds use the same expressions as the first pass, so the outermost lights fall within
      // the cut. A light is entered in each slab from its low to its high bound.
      const u32 last = cull_slab(cull, a, at[a] + r + m);
      for (u32 s = cull_slab(cull, a, at[a] - r - m); s <= last; ++s) cull->slabs[a][s][i >> 6] |= u64{1} << (i & 63);
    }
  }
}

u32 rend_point_lights_touching(Vec4 sphere, const FrameLightList* list, const Mat34& box, const LightCull* cull,
                               u8 found[kMaxSetLights]) {
  if (list == nullptr || list->lights == nullptr) return 0;
  LightProbe probe{};
  probe.sphere = sphere;
  probe.centre = Vec4{sphere.x, sphere.y, sphere.z, 0.0f};
  probe.box = &box;
  u32 n = 0;
  const u32 count = nameable_lights(list);
  const bool bounded = std::isfinite(sphere.x) && std::isfinite(sphere.y) && std::isfinite(sphere.z) && std::isfinite(sphere.w);
  // The count comparison catches a cull that covers a different number of lights, not one whose
  // lights have moved. A sphere that is not finite has no slab range to look up, so it takes the
  // full walk too.
  if (cull == nullptr || cull->count != count || !bounded) {
    for (u32 i = 0; i < count && n < kMaxSetLights; ++i) {
      if (light_touches(&probe, list->lights[i])) found[n++] = static_cast<u8>(i);
    }
    return n;
  }
  // A light reaches the item only within its radius of the sphere, so
  // only lights whose slabs meet the sphere's bounds on every axis can.
  const f32 reach = sphere.w > 0.0f ? sphere.w : 0.0f;
  // Slabs are joined along one axis, as a light in any of them may reach the item, then the axes
  // are intersected, as it must overlap on all three. The result is a list of candidates;
  // light_touches still decides.
  const f32 at[3] = {sphere.x, sphere.y, sphere.z};
  const u32 words = (count + 63) / 64;
  u64 mask[kLightCullWords] = {~u64{0}, ~u64{0}, ~u64{0}, ~u64{0}};
  for (u32 a = 0; a < 3; ++a) {
    const f32 m = cull_margin(at[a], reach);
    const u32 last = cull_slab(cull, a, at[a] + reach + m);
    u64 axis[kLightCullWords] = {0, 0, 0, 0};
    for (u32 s = cull_slab(cull, a, at[a] - reach - m); s <= last; ++s) {
      for (u32 w = 0; w < words; ++w) axis[w] |= cull->slabs[a][s][w];
    }
    for (u32 w = 0; w < words; ++w) mask[w] &= axis[w];
  }
  for (u32 w = 0; w < words && n < kMaxSetLights; ++w) {
    // The lights in `always` are added after the intersection, which would otherwise drop them.
    // Taking the lowest set bit each time keeps index order, so when more than seven lights touch,
    // the same seven are kept as in the full walk.
    for (u64 bits = mask[w] | cull->always[w]; bits != 0 && n < kMaxSetLights; bits &= bits - 1) {
      const u32 i = w * 64 + static_cast<u32>(__builtin_ctzll(bits));
      if (light_touches(&probe, list->lights[i])) found[n++] = static_cast<u8>(i);
    }
  }
  return n;
}

// The count goes in the top three bits and the set's slot in the lower five: 3 lights in slot 5
// give 3 * 32 + 5 = 101. As the count is at least 1 here, a real set cannot be mistaken for 0.
u8 rend_point_light_set(Vec4 sphere, FrameLightList* list, const Mat34& box, const LightCull* cull) {
  u8 found[kMaxSetLights];
  const u32 n = rend_point_lights_touching(sphere, list, box, cull, found);
  if (n == 0) return 0;
  u8* table = list->tables[n];
  if (table == nullptr) return 0;
  const u32 sets = table[0] < kSetsPerTable ? table[0] : kSetsPerTable;
  for (u32 j = 0; j < sets; ++j) {
    // The indices are in ascending order, so equal sets have equal bytes and a plain compare finds
    // them.
    if (std::memcmp(table + 1 + j * n, found, n) == 0) return static_cast<u8>((n << 5) | j);
  }
  // When all 32 slots for this number of lights are taken, a new combination gets 0 and the item
  // is treated as having no point lights.
  if (sets >= kSetsPerTable) return 0;
  std::memcpy(table + 1 + sets * n, found, n);
  table[0] = static_cast<u8>(sets + 1);
  return static_cast<u8>((n << 5) | sets);
}

bool rend_sphere_box_in_planes(Vec4 sphere, Vec4 centre, Vec4 axis_x, Vec4 axis_y, Vec4 axis_z,
                               const FrustumPlanes* groups, u32 group_count) {
  Mat34 box{};
  // The axes and the centre become the columns of the matrix, so each row gathers one coordinate
  // from all four.
  box.r[0] = Vec4{axis_x.x, axis_y.x, axis_z.x, centre.x};
  box.r[1] = Vec4{axis_x.y, axis_y.y, axis_z.y, centre.y};
  box.r[2] = Vec4{axis_x.z, axis_y.z, axis_z.z, centre.z};
  for (u32 g = 0; g < group_count; ++g) {
    // One group that culls the box is enough to reject it.
    if (!gfx_box_in_frustum(box, sphere, groups[g])) return false;
  }
  return true;
}
