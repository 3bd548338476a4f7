// The opening credits' scene: constant records, the rig, the lights, the
// motions and the effect groups (see credits_opening_scene.h).
#include "game/screens/credits_opening_scene.h"

#include <cmath>
#include <cstring>

#include "engine/core/math/random.h"
#include "engine/core/math/rotation.h"
#include "engine/fx/fx_pools.h"
#include "game/common/game_math.h"
#include "game/common/random_draws.h"
#include "game/content/opening_keys.h"

// Turns the scene clock into poses, light levels and bursts, mostly by closed formulas of time, so
// that little has to be carried from frame to frame. credits_open_scene_setup seeds the sways, the
// groups and the event lists from the caller's words; credits_open_groups_update then compares the
// last time with the new one and spawns what fell due between them. A group keeps one state word,
// and its loops walk the same chain of seeds from it, which is how update, draw and respawn agree
// on an entry's random choices. The rig's pose must be in rig_pose before the groups update, since
// one spot group bursts in its frame.
OpeningSceneStats g_open_scene_stats = {};

// Angles are in radians and rates in radians a second: 0.122173 is 7 degrees, and 50.26548 is 8
// times two pi.
const CameraShakeDef kOpenShakes[3] = {
    {1, 0.122173f, 50.26548f, 3.0f, 0.0f, 1.0f},   // spot entries: 8 turns a second
    {1, 0.122173f, 50.26548f, 3.0f, 0.0f, 1.0f},   // path entries
    {2, 0.0034907f, 62.83186f, 5.0f, 0.0f, 1.0f},  // the break at 11 s: 0.2 degrees, 10 turns a second
};

namespace {

// The step for group states and entry seeds, in u32 arithmetic that wraps. Changing either
// constant changes the look of every seeded burst and flight.
constexpr u32 kLcgMul = 1664525u;
constexpr u32 kLcgAdd = 1013904223u;

// The scene's own data: bursts near the view and about the rig.
constexpr OpenSpotEntry kSpot0[] = {
    {{-12.0f, 6.0f, 60.0f}, {0.3f, 0.1f, 0.0f}, 0.3f},  {{14.0f, -4.0f, 70.0f}, {-0.4f, 0.2f, 0.5f}, 0.5f},
    {{-6.0f, -8.0f, 55.0f}, {1.1f, -0.3f, 0.2f}, 0.7f}, {{9.0f, 10.0f, 65.0f}, {-1.0f, 0.4f, -0.6f}, 0.95f},
    {{0.0f, 2.0f, 80.0f}, {0.0f, 0.0f, 1.2f}, 1.2f},
};
// Times count from the group's base_time and must rise down the table, because update_spot stops
// at the first entry that is not yet due.
constexpr OpenSpotEntry kSpot1[] = {
    {{-20.0f, 12.0f, 90.0f}, {0.2f, 0.5f, 0.0f}, 1.5f},
    {{22.0f, -10.0f, 85.0f}, {-0.7f, -0.2f, 0.9f}, 1.7f},
    {{3.0f, 0.0f, 75.0f}, {1.5f, 0.1f, -0.4f}, 1.9f},
};
// Positions are in the rig's frame. The times are those at which credits_rig_part_mask adds a
// part, plus one burst at 1.0 with no part of its own, and the same eight entries also drive the
// rotation providers.
constexpr OpenSpotEntry kSpot2[] = {
    {{0.0f, 3.0f, 4.0f}, {0.0f, 0.0f, 0.0f}, 0.01f},   {{2.0f, -4.0f, 3.0f}, {0.5f, 0.0f, 0.0f}, 0.2f},
    {{-1.0f, 5.0f, -6.0f}, {1.0f, 0.2f, 0.0f}, 0.4f},  {{3.0f, -6.0f, -2.0f}, {1.5f, -0.2f, 0.3f}, 0.7f},
    {{0.0f, 2.0f, 8.0f}, {2.0f, 0.0f, -0.3f}, 0.9f},   {{-2.0f, -7.0f, 5.0f}, {2.5f, 0.3f, 0.0f}, 1.0f},
    {{1.0f, 8.0f, -3.0f}, {3.0f, -0.1f, 0.2f}, 1.2f},  {{0.0f, -3.0f, -9.0f}, {-1.0f, 0.0f, 0.0f}, 1.4f},
};
constexpr OpenSpotEntry kSpot3[] = {
    {{-16.0f, 8.0f, 70.0f}, {0.4f, 0.2f, 0.0f}, 2.3f},  {{18.0f, -6.0f, 72.0f}, {-0.6f, -0.1f, 0.3f}, 2.6f},
    {{-4.0f, -9.0f, 66.0f}, {1.2f, 0.3f, -0.2f}, 2.9f}, {{6.0f, 11.0f, 78.0f}, {-1.3f, 0.0f, 0.7f}, 3.2f},
};
constexpr OpenPathEntry kPath0[] = {
    {{15.0f, 60.0f, 10.0f}, {0.64577f, -1.2217f, 0.87266f}, 100.0f, 2.0f, 2.8f},
    {{19.0f, 44.0f, 15.0f}, {-2.50604f, -0.66232f, -0.24529f}, 110.0f, 2.9f, 3.6f},
    {{-17.0f, 42.0f, 15.0f}, {-2.03165f, -1.14361f, -2.57753f}, 95.0f, 3.8f, 4.5f},
    {{-1.0f, 78.0f, 0.0f}, {-0.44756f, -0.71457f, 1.16871f}, 80.0f, 4.6f, 5.0f},
    {{18.0f, 50.0f, 1.0f}, {0.91951f, -1.07057f, 1.08708f}, 115.0f, 5.5f, 6.2f},
    {{17.0f, 47.0f, 8.0f}, {1.7402f, -0.79847f, 2.49014f}, 130.0f, 6.4f, 6.9f},
    {{-27.0f, 44.0f, -19.0f}, {-1.98664f, -0.69603f, 2.57918f}, 135.0f, 7.3f, 7.8f},
    {{2.0f, 73.0f, 6.0f}, {2.92449f, -1.35141f, 1.88685f}, 90.0f, 8.2f, 9.0f},
    {{18.0f, 61.0f, 11.0f}, {-1.05875f, -1.0593f, 1.35598f}, 120.0f, 9.1f, 9.5f},
    {{2.0f, 69.0f, 9.0f}, {1.25712f, -0.7037f, -2.85872f}, 145.0f, 9.9f, 10.5f},
    {{20.0f, 53.0f, 11.0f}, {-1.51637f, -1.07242f, -1.73086f}, 85.0f, 10.8f, 11.3f},
    {{-4.0f, 53.0f, -3.0f}, {2.40563f, -1.22777f, -2.6407f}, 145.0f, 11.7f, 12.2f},
    {{-13.0f, 42.0f, 11.0f}, {-0.52938f, -0.51969f, -1.54036f}, 110.0f, 12.6f, 12.9f},
    {{6.0f, 67.0f, -15.0f}, {-2.7692f, -0.90113f, -0.63297f}, 80.0f, 13.5f, 13.9f},
    {{16.0f, 70.0f, -5.0f}, {-0.65388f, -0.56866f, -2.8315f}, 70.0f, 14.3f, 14.9f},
    {{30.0f, 70.0f, 1.0f}, {-0.84906f, -1.1666f, -2.04874f}, 80.0f, 15.2f, 15.7f},
    {{11.0f, 43.0f, -9.0f}, {2.61375f, -0.65267f, -2.18495f}, 85.0f, 16.1f, 16.8f},
    {{3.0f, 45.0f, -10.0f}, {-0.01207f, -1.26171f, 1.49031f}, 70.0f, 17.0f, 17.6f},
    {{-15.0f, 61.0f, 8.0f}, {-0.64212f, -0.85792f, -2.17876f}, 105.0f, 17.9f, 18.7f},
    {{-9.0f, 70.0f, 18.0f}, {-2.06144f, -1.26088f, -0.86897f}, 95.0f, 18.8f, 19.3f},
    {{23.0f, 43.0f, 0.0f}, {-0.83073f, -1.03871f, 2.11195f}, 85.0f, 19.6f, 20.3f},
    {{-17.0f, 61.0f, 15.0f}, {-2.04014f, -1.28038f, 0.2622f}, 130.0f, 20.5f, 20.9f},
    {{4.0f, 55.0f, -9.0f}, {2.30427f, -1.27296f, 1.52539f}, 75.0f, 21.4f, 22.2f},
};
constexpr OpenPathEntry kPath1[] = {
    {{8.0f, 54.0f, 15.0f}, {0.02181f, -0.71175f, 0.12575f}, 90.0f, 2.4f, 2.9f},
    {{-22.0f, 41.0f, -4.0f}, {1.96956f, -0.63061f, 1.89476f}, 95.0f, 3.5f, 4.3f},
    {{17.0f, 75.0f, 18.0f}, {2.92339f, -0.77175f, 1.98761f}, 70.0f, 4.6f, 5.2f},
    {{-12.0f, 58.0f, -19.0f}, {-0.15742f, -0.97917f, -2.1559f}, 135.0f, 5.6f, 6.3f},
    {{16.0f, 42.0f, -16.0f}, {3.09426f, -1.13875f, -2.19355f}, 125.0f, 6.7f, 7.5f},
    {{6.0f, 68.0f, -6.0f}, {0.40966f, -1.18112f, 1.06812f}, 90.0f, 7.8f, 8.1f},
    {{-26.0f, 74.0f, -1.0f}, {0.35272f, -1.36281f, -0.4957f}, 95.0f, 8.9f, 9.7f},
    {{27.0f, 60.0f, -7.0f}, {-0.5809f, -0.79787f, 2.13274f}, 90.0f, 9.9f, 10.4f},
    {{-10.0f, 74.0f, -19.0f}, {-1.44541f, -0.66791f, -2.00556f}, 105.0f, 11.0f, 11.5f},
    {{-2.0f, 60.0f, -2.0f}, {3.01312f, -0.87669f, -1.35108f}, 130.0f, 12.1f, 12.8f},
    {{11.0f, 80.0f, -18.0f}, {-2.22806f, -0.50566f, -2.99521f}, 85.0f, 13.2f, 13.8f},
    {{-22.0f, 54.0f, -19.0f}, {2.26506f, -0.97885f, -1.59855f}, 125.0f, 14.2f, 14.8f},
    {{24.0f, 40.0f, 4.0f}, {0.63804f, -0.87009f, -1.58367f}, 110.0f, 15.3f, 15.8f},
    {{-12.0f, 71.0f, 15.0f}, {-0.72587f, -0.58015f, 1.16672f}, 90.0f, 16.4f, 17.1f},
    {{-18.0f, 65.0f, -13.0f}, {-0.53774f, -0.89299f, -2.04469f}, 120.0f, 17.5f, 18.3f},
    {{-6.0f, 55.0f, 9.0f}, {-0.61615f, -0.5154f, -2.00682f}, 105.0f, 18.5f, 18.8f},
    {{16.0f, 47.0f, 16.0f}, {0.61993f, -0.817f, -2.29424f}, 130.0f, 19.6f, 19.9f},
    {{-30.0f, 40.0f, 11.0f}, {-0.07901f, -0.6083f, -2.0983f}, 135.0f, 20.9f, 21.5f},
};
// The descriptors below state these counts as plain numbers, so a change to a table must be
// carried over there.
static_assert(sizeof(kPath0) / sizeof(kPath0[0]) == 23 && sizeof(kPath1) / sizeof(kPath1[0]) == 18);

// The flying object's key; the spot groups take their bursts from the
// opening's own composites, not from effect items.
constexpr u64 kSpotEffectKey = 0;
constexpr u64 kPathObjectKey = kOpeningObjectKey;

// Lane w is 0, so the result is a direction or offset rather than a point.
Vec4 v3(const f32* p) { return Vec4{p[0], p[1], p[2], 0.0f}; }
Vec4 add(Vec4 a, Vec4 b) { return Vec4{a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
Vec4 sub(Vec4 a, Vec4 b) { return Vec4{a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
Vec4 scale(Vec4 a, f32 s) { return Vec4{a.x * s, a.y * s, a.z * s, a.w * s}; }
f32 length3(Vec4 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

// Rotation of yaw, pitch and roll (lanes 0-2) with a translation.
Mat34 euler_at(const f32* angles, Vec4 t) {
  // The fourth lanes are the sine and cosine of a zero angle.
  const Vec4 s{std::sin(angles[0]), std::sin(angles[1]), std::sin(angles[2]), 0.0f};
  const Vec4 c{std::cos(angles[0]), std::cos(angles[1]), std::cos(angles[2]), 1.0f};
  Mat34 m = math_euler_rotation(s, c);
  m.r[0].w = t.x;
  m.r[1].w = t.y;
  m.r[2].w = t.z;
  return m;
}

// A short kick of the rig for one burst. The angle 5e * exp(-30e) rises from 0, peaks at e = 1/30
// s at about 0.061 radians (3.5 degrees), and by 0.3 s is below 0.0002. The cast from Modifier
// needs base to be the provider's first member.
bool provider_matrix(const Modifier* self, f32 t, f32, Mat34* out) {
  const auto* p = reinterpret_cast<const OpenRotationProvider*>(self);
  const f32 e = t - (kOpenBreakTime + p->start);
  // No matrix is written before the burst's own moment, so false also means that out is untouched;
  // the negated test treats a NaN time the same way.
  if (!(e > 0.0f)) return false;
  *out = game_mat34_rotation(p->axis, 5.0f * e * std::exp(-30.0f * e));
  return true;
}
const ModifierOps kProviderOps = {provider_matrix};

// Swings between plus and minus amount about a fixed axis. It depends on t alone, so a jump in
// time needs no catching up.
bool wobble_turn_matrix(const Modifier* self, f32 t, f32, Mat34* out) {
  const auto* w = reinterpret_cast<const OpenWobble*>(self);
  *out = game_mat34_rotation(w->axis, w->amount * std::sin(w->rate * t + w->phase));
  return true;
}
// Here the axis may carry a length as well as a direction: setup stores the whole seeded vector in
// it and leaves amount at 1.
bool wobble_shift_matrix(const Modifier* self, f32 t, f32, Mat34* out) {
  const auto* w = reinterpret_cast<const OpenWobble*>(self);
  *out = math_mat34_from_translation(scale(w->axis, w->amount * std::sin(w->rate * t + w->phase)));
  return true;
}
const ModifierOps kWobbleTurnOps = {wobble_turn_matrix};
const ModifierOps kWobbleShiftOps = {wobble_shift_matrix};

// The rig's slow sway: three turns (radians) and three shifts (units),
// rates in turns per second.
constexpr SeededParamsDesc kTurnDescs[3] = {
    {{0.02f, 0.05f}, {0.3f, 0.6f}}, {{0.02f, 0.04f}, {0.2f, 0.5f}}, {{0.01f, 0.03f}, {0.4f, 0.7f}}};
constexpr SeededVelocityDesc kShiftDescs[3] = {
    {{1.0f, 0.0f, 0.0f}, {0.3f, 0.8f}, {0.2f, 0.4f}},
    {{0.0f, 1.0f, 0.0f}, {0.5f, 1.0f}, {0.3f, 0.5f}},
    {{0.0f, 0.0f, 1.0f}, {0.2f, 0.6f}, {0.1f, 0.3f}},
};

// Plane direction from two words (the word-table draw's form).
Vec4 plane_dir(u32 w0, u32 w1) {
  // The first word gives an angle in the first quadrant: 2.3283064e-10 is 2^-32, so the word
  // becomes a fraction of a quarter turn.
  const f32 a = static_cast<f32>(w0) * 1.5707964f * 2.3283064e-10f;
  f32 x = std::cos(a);
  f32 y = std::sin(a);
  // The second word picks the quadrant through the two signs, a quarter of its range for each. For
  // example, 0x80000000 gives h = 0, which keeps x and flips y; 0xC0000000 gives h = -0.25, which
  // flips x and keeps y.
  const f32 h = 0.5f - static_cast<f32>(w1) * 2.3283064e-10f;
  if (h < 0.0f) x = -x;
  if (std::fabs(h) < 0.25f) y = -y;
  return Vec4{x, y, 0.0f, 0.0f};
}

// Handles kept by the groups are not touched here, so callers must clear or replace them; an old
// handle would otherwise outlive its instance.
void empty_pool(EffectPool* pool) {
  // Every live instance goes at the next two ageings; a pool is emptied at
  // once by ageing it twice without re-arming.
  for (u32 i = 0; i < 2 && pool->live != 0; ++i) {
    for (u32 k = 0; k < pool->live; ++k) {
      EffectSlotHead* slot = fx_pool_slot_at(pool, k);
      if (slot != nullptr) slot->keep_alive = 0;
    }
    fx_pool_age(pool);
  }
}

// A group's bursts: the credits' composite its descriptor names (none
// for -1).
const CompositeEffectDef* group_composite(i32 effect) {
  return effect >= 0 ? fx_composite_preset(static_cast<u32>(effect)) : nullptr;
}

// Bursts one flying object where its flight ends. The flight is worked out in view space and
// carried to the world by view_inverse, both for the place and for the velocity handed to the
// spawn.
void burst_path(OpenPathGroup* g, u32 i, u32 seed, f32 t, f32 window_a, f32 window_b, const Mat34& view_inverse) {
  const OpenPathEntry& e = g->desc->entries[i];
  Vec4 v{};
  // Taken at e.end and not at the current time, so a frame that arrives late does not move the
  // burst along the path.
  const Mat34 f = credits_path_entry_transform(e, *g->desc, seed, e.end, &v);
  const Mat34 second = math_mat34_mul(view_inverse, f);
  const Vec4 offset = math_mat34_transform_vector(view_inverse, v);
  (void)t;
  g->handles[i] = fx_pool_spawn(math_mat34_identity(), offset, &g->pool, second, window_a, window_b, seed, ~0u);
  // A zero handle means that no instance was made; the entry then stays without a burst and the
  // later updates pass over it.
  if (g->handles[i] == 0) ++g_open_scene_stats.skipped;
}

}  // namespace

// The spot groups burst the credits' composites 1-4 in turn; both path
// groups the fifth.
constexpr i32 kSpotEffect0 = static_cast<i32>(kFxCompCredits0) + 1;
constexpr i32 kPathEffect = static_cast<i32>(kFxCompCredits5);
// The second number must equal the length of the table beside it. The last is base_time: kSpot0's
// 0.3 bursts at 12.3 s and kSpot2's 0.01 at 11.01 s. The order matters too, since
// credits_open_groups_update gives index 2 the rig's frame.
const OpenSpotGroupDesc kOpenSpotGroupDescs[kOpenSpotGroups] = {
    {kSpot0, 5, kSpotEffect0, 0, 0, 75, 0, &kOpenShakes[0], kOpenRumbleSpot, 12.0f},
    {kSpot1, 3, kSpotEffect0 + 1, 0, kSpotEffectKey, 75, 0, &kOpenShakes[0], kOpenRumbleSpot, 12.0f},
    {kSpot2, 8, kSpotEffect0 + 2, 0, kSpotEffectKey, 54, 1, &kOpenShakes[0], kOpenRumbleSpot, 11.0f},
    {kSpot3, 4, kSpotEffect0 + 3, 0, kSpotEffectKey, 75, 0, &kOpenShakes[0], kOpenRumbleSpot, 12.0f},
};
// The spin limits are radians a second: 30 to 90 degrees for the first group, 60 to 180 for the
// second.
const OpenPathGroupDesc kOpenPathGroupDescs[kOpenPathGroups] = {
    {kPath0, 23, kPathEffect, 0, kPathObjectKey, 0.5236f, 1.5708f, &kOpenShakes[1], kOpenRumblePath},
    {kPath1, 18, kPathEffect, 0, kPathObjectKey, 1.0472f, 3.1416f, &kOpenShakes[1], kOpenRumblePath},
};

// Entry 0 already takes one step, so this gives the value the group loops hold at entry i, as they
// step before use. Those loops carry the state along instead of calling this, which would start
// again from the beginning for every entry.
u32 credits_group_entry_seed(u32 state, u32 i) {
  u32 s = state;
  for (u32 k = 0; k <= i; ++k) s = s * kLcgMul + kLcgAdd;
  return s;
}

// The axis is the cross product of the x axis with the burst's position, so the kick turns the rig
// about a line square to both. For the position (0, 3, 4) it is (0, -4, 3) / 5 = (0, -0.8, 0.6).
void credits_rotation_provider_init(OpenRotationProvider* p, const OpenSpotEntry& e) {
  p->base.ops = &kProviderOps;
  p->start = e.time;
  const Vec4 a{0.0f, -e.position[2], e.position[1], 0.0f};
  const f32 l = length3(a);
  // A burst on the x axis itself has no such line, and x is used to avoid a division by zero.
  p->axis = l > 0.0f ? scale(a, 1.0f / l) : Vec4{1.0f, 0.0f, 0.0f, 0.0f};
}

// Writes 62 events: the break, 20 spot bursts and 41 path bursts; shake_events must have room for
// them all. They go in group by group, not in order of time, so the list has to pass through
// camera_shake_list_prepare before use.
void credits_open_list_a(OpeningScene* s) {
  u32 n = 0;
  s->shake_events[n++] = {&kOpenShakes[2], kOpenBreakTime};
  for (const OpenSpotGroupDesc& d : kOpenSpotGroupDescs) {
    for (u32 i = 0; i < d.count; ++i) s->shake_events[n++] = {d.shake, d.entries[i].time + d.base_time};
  }
  for (const OpenPathGroupDesc& d : kOpenPathGroupDescs) {
    for (u32 i = 0; i < d.count; ++i) s->shake_events[n++] = {d.shake, d.entries[i].end + kOpenPathBase};
  }
  s->shakes = CameraShakeList{s->shake_events, n, 0};
  camera_shake_list_prepare(&s->shakes);
}

// Takes the same moments as credits_open_list_a, so that rumble and shake fall together; a change
// to the timing there belongs here too.
void credits_open_list_b(OpeningScene* s) {
  u32 n = 0;
  s->rumble_events[n++] = {kOpenBreakTime, kOpenRumbleRig};
  for (const OpenSpotGroupDesc& d : kOpenSpotGroupDescs) {
    for (u32 i = 0; i < d.count; ++i) s->rumble_events[n++] = {d.entries[i].time + d.base_time, d.rumble};
  }
  for (const OpenPathGroupDesc& d : kOpenPathGroupDescs) {
    for (u32 i = 0; i < d.count; ++i) s->rumble_events[n++] = {d.entries[i].end + kOpenPathBase, d.rumble};
  }
  s->rumble = RumbleList{s->rumble_events, n, 0, 0.0f};
  play_rumble_list_prepare(&s->rumble);
}

// The entries are cleared before the pool is emptied, so no handle from an earlier run is left.
// The matrices then become identities, since credits_spot_entry_respawn reads them even for an
// entry that has not burst.
void credits_spot_group_init(OpenSpotGroup* g, const OpenSpotGroupDesc* d, u32 w) {
  g->desc = d;
  g->seed_word = w;
  g->state = w * kLcgMul + kLcgAdd;
  std::memset(static_cast<void*>(g->entries), 0, sizeof(g->entries));
  for (OpenSpotEntryState& e : g->entries) {
    e.first = math_mat34_identity();
    e.second = math_mat34_identity();
  }
  // The pool is made once, with one place for each entry. A later setup finds it in place and only
  // empties it, so the composite and word given the first time stay with it.
  if (g->pool.capacity == 0 && g->pool.slots == nullptr) {
    fx_pool_init(nullptr, d->count, &g->pool, group_composite(d->effect), w);
  }
  empty_pool(&g->pool);
}

void credits_path_group_init(OpenPathGroup* g, const OpenPathGroupDesc* d, u32 w) {
  g->desc = d;
  g->seed_word = w;
  g->state = w * kLcgMul + kLcgAdd;
  std::memset(g->handles, 0, sizeof(g->handles));
  // Setup loads no model; until one is set, credits_path_group_draw skips the objects and still
  // draws the pool.
  g->model = nullptr;
  // The draw tests flights against this time, so it must not keep a value from an earlier run
  // until update_path sets it.
  g->time = -kFar;
  if (g->pool.capacity == 0 && g->pool.slots == nullptr) {
    fx_pool_init(nullptr, d->count, &g->pool, group_composite(d->effect), w);
  }
  empty_pool(&g->pool);
}

// Reads twelve words: 0-2 for the turns, 3-5 for the shifts, 6-9 for the spot groups and 10-11 for
// the path groups. The modifier callbacks reach back into the wobbles and providers inside s, so
// the scene must stay at its address once it is set up.
void credits_open_scene_setup(OpeningScene* s, u64 track_key, const u32* words) {
  s->zoom = 80.0f;
  s->track = camera_track_load(track_key);
  game_modifier_stack_init(&s->modifiers, 0.0f, 0.0f);
  for (u32 i = 0; i < 3; ++i) {
    SeededParams p{};
    game_seeded_random_params(words[i], &kTurnDescs[i], &p, 1.0f);
    OpenWobble& w = s->wobbles[i];
    w.base.ops = &kWobbleTurnOps;
    // One turn about each of x, y and z.
    w.axis = Vec4{i == 0 ? 1.0f : 0.0f, i == 1 ? 1.0f : 0.0f, i == 2 ? 1.0f : 0.0f, 0.0f};
    // The seeded rate is in turns a second and the sine wants radians, hence the factor of two pi.
    w.rate = p.rate * 6.2831855f;
    w.phase = p.phase;
    w.amount = p.amount;
    game_modifier_stack_push(&s->modifiers, &w.base);
  }
  for (u32 i = 0; i < 3; ++i) {
    SeededVelocity v{};
    game_seeded_random_velocity(words[3 + i], &kShiftDescs[i], &v, 1.0f);
    OpenWobble& w = s->wobbles[3 + i];
    w.base.ops = &kWobbleShiftOps;
    w.axis = Vec4{v.velocity[0], v.velocity[1], v.velocity[2], 0.0f};
    w.rate = v.rate * 6.2831855f;
    w.phase = v.phase;
    // The velocity vector already holds the size of the shift, so the amount must not scale it
    // again.
    w.amount = 1.0f;
    game_modifier_stack_push(&s->modifiers, &w.base);
  }
  // One kick for each of kSpot2's eight entries, pushed last, after the sways.
  for (u32 i = 0; i < 8; ++i) {
    credits_rotation_provider_init(&s->providers[i], kSpot2[i]);
    game_modifier_stack_push(&s->modifiers, &s->providers[i].base);
  }
  for (u32 i = 0; i < kOpenSpotGroups; ++i) credits_spot_group_init(&s->spots[i], &kOpenSpotGroupDescs[i], words[6 + i]);
  for (u32 i = 0; i < kOpenPathGroups; ++i) credits_path_group_init(&s->paths[i], &kOpenPathGroupDescs[i], words[10 + i]);
  credits_open_list_a(s);
  credits_open_list_b(s);
  s->rig_pose = math_mat34_identity();
  s->rig_pose_valid = 0;
  // With no earlier pose marked valid, the draw uses the current one as both, so the first frame
  // shows no motion.
  s->rig_previous_valid = 0;
  s->captured_view = math_mat34_identity();
  s->ship_heading = Vec4{1.0f, 0.0f, 0.0f, 0.0f};
}

// Rewinds without reseeding: states, wobbles and providers stay as they are, so the second showing
// repeats the first. The handles are zeroed along with the pools, and both event cursors go back
// to the start.
void credits_open_scene_restart(OpeningScene* s) {
  for (OpenSpotGroup& g : s->spots) {
    empty_pool(&g.pool);
    for (OpenSpotEntryState& e : g.entries) e.handle = 0;
  }
  for (OpenPathGroup& g : s->paths) {
    empty_pool(&g.pool);
    std::memset(g.handles, 0, sizeof(g.handles));
    g.time = -kFar;
  }
  s->shakes.cursor = 0;
  s->rumble.cursor = 0;
  s->rig_previous_valid = 0;
}

// ---- Rig --------------------------------------------------------------------------------------

Mat34 credits_rig_base(f32 zoom, const OpenFieldView& f) {
  // The ratio r places the rig across the field: 1 puts it at centre plus half extent, 0.5 at the
  // centre, 0 at the opposite edge. With zoom equal to forward, r is 1, which is also the value
  // used for a zero denominator.
  const f32 den = f.forward + 4.0f + f.height;
  const f32 r = den != 0.0f ? (zoom + 4.0f + f.height) / den : 1.0f;
  Mat34 m;
  // A quarter turn about y: the model's z axis points along -x and its x axis along z.
  m.r[0] = Vec4{0.0f, 0.0f, -1.0f, (2.0f * r - 1.0f) * f.half_extent.x + f.centre.x};
  m.r[1] = Vec4{0.0f, 1.0f, 0.0f, f.centre.y};
  m.r[2] = Vec4{1.0f, 0.0f, 0.0f, 0.0f};
  return m;
}

Mat34 credits_modifiers_apply(const OpeningScene& s, const Mat34& base, f32 t) {
  Mat34 stack;
  game_eval_modifier_stack(&s.modifiers, t, &stack);
  // The stack stands on the right, so the sways and kicks act in the rig's own frame before the
  // base places it.
  return math_mat34_mul(base, stack);
}

Mat34 credits_rig_transform(const OpeningScene& s, const OpenFieldView& field, f32 t) {
  Mat34 m = credits_modifiers_apply(s, credits_rig_base(s.zoom, field), t);
  // Doubles the rig's size only; w is left out so that its position does not move.
  for (Vec4& r : m.r) {
    r.x *= 2.0f;
    r.y *= 2.0f;
    r.z *= 2.0f;
  }
  // After the break the rig falls with constant acceleration, 10 along -x and 12 along -y. Two
  // seconds in, k is 2 and the offset is -20 and -24.
  if (t > kOpenBreakTime) {
    const f32 k = 0.5f * (t - kOpenBreakTime) * (t - kOpenBreakTime);
    m.r[0].w += -10.0f * k;
    m.r[1].w += -12.0f * k;
  }
  return m;
}

// Bit 0 is set at all times, and bits 1 to 7 join one by one after the break and stay. Half a
// second after it, three joins have passed and the mask is 15.
u32 credits_rig_part_mask(f32 s) {
  static constexpr f32 kJoin[7] = {0.01f, 0.2f, 0.4f, 0.7f, 0.9f, 1.2f, 1.4f};
  u32 m = 1;
  const f32 e = s - kOpenBreakTime;
  if (!(e > 0.0f)) return m;
  for (u32 i = 0; i < 7; ++i) {
    if (e >= kJoin[i]) m |= 1u << (i + 1);
  }
  return m;
}

f32 credits_open_band_level(f32 s) {
  if (!(s >= 7.0f && s < 7.2f)) return 0.0f;
  // Full until 7.05 s, then a straight fall that reaches 0 at 7.2 s; at 7.125 s it is one half.
  // The clamp holds the first 0.05 s at 1.
  const f32 v = 1.0f - (s - 7.05f) * 6.6667f;
  return v < 1.0f ? (v > 0.0f ? v : 0.0f) : 1.0f;
}

// ---- Lights ----------------------------------------------------------------------------------

Vec4 credits_open_light_levels(f32 s) {
  // Lanes x, y and z are the levels of lights 0, 1 and 2.
  if (s < 4.0f) return Vec4{0.0f, 0.5f, 0.0f, 0.0f};
  if (s < 7.0f) {
    const f32 a = (s - 4.0f) / 3.0f;
    return Vec4{a, 0.5f, a, 0.0f};
  }
  if (s < kOpenBreakTime) {
    const f32 u = s - 7.0f;
    // The blinker's phase in turns. Its rate is 1 + 1.25u, so it speeds up from one blink a second
    // at 7 s to six at 11 s. The light is off in the first half of a turn and on in the second: u
    // = 0.6 gives 0.825, which is on.
    const f32 x = u + 0.625f * u * u;
    const f32 c = x - std::floor(x) <= 0.5f ? 0.0f : 1.0f;
    // The fill light swells from 0.5 to 1 between 10.55 and 10.65 s, holds, then drops from 10.9 s
    // to 0.2 at 11 s, the level used after the break, so there is no jump.
    f32 b = 0.5f;
    if (s >= 10.9f) {
      b = 1.0f - (s - 10.9f) / 0.1f * 0.8f;
    } else if (s >= 10.65f) {
      b = 1.0f;
    } else if (s >= 10.55f) {
      b = 0.5f + (s - 10.55f) / 0.1f * 0.5f;
    }
    return Vec4{0.0f, b, c, 0.0f};
  }
  return Vec4{0.0f, 0.2f, 0.0f, 0.0f};
}

// ---- Motions ---------------------------------------------------------------------------------

Vec4 credits_follow_step(Vec4 x0, Vec4 c, f32 w, f32 t) {
  const Vec4 d = sub(x0, c);
  const f32 d0 = length3(d);
  // Already at the target: returning here avoids dividing by d0 below.
  if (!(d0 > 0.0f)) return c;
  const f32 tt = t > 0.0f ? t : 0.0f;
  // A critically damped approach from rest, which closes in without overshoot. With w = 1 and t =
  // 1, 2 / e or about 0.74 of the distance remains.
  const f32 dist = (d0 + w * d0 * tt) * std::exp(-w * tt);
  // The formula never quite arrives, so the last 1/1024 unit is snapped to the target.
  if (dist <= 1.0f / 1024.0f) return c;
  return add(c, scale(d, dist / d0));
}

Vec4 credits_damped_follow(Vec4 x0, f32 t) { return credits_follow_step(x0, Vec4{0.0f, 0.0f, 0.0f, 0.0f}, 1.0f, t); }

// ---- Path flights ----------------------------------------------------------------------------

Mat34 credits_path_entry_transform(const OpenPathEntry& e, const OpenPathGroupDesc& desc, u32 seed, f32 t,
                                   Vec4* velocity) {
  // 1. Three words from the entry's seed.
  const u32 r1 = seed * kLcgMul + kLcgAdd;
  // Everything random here comes from the seed, so repeated calls for one entry give the same axis
  // and spin, and neither has to be stored.
  const u32 r2 = r1 * kLcgMul + kLcgAdd;
  RandState st{r1 + 271534211u, r2 + 437686853u, r2 * kLcgMul + 1706038883u};
  u32 w[3];
  rand_fill_u32(w, &st, 3);
  // 2.
  const Vec4 axis = plane_dir(w[0], w[1]);
  const f32 u = static_cast<f32>(w[2]) * 2.3283064e-10f;
  // 3.
  const f32 d = t - e.start;
  // 4.
  const Mat34 r = euler_at(e.angles, Vec4{0.0f, 0.0f, 0.0f, 0.0f});
  // Turns the entry's rotation a quarter turn about y by exchanging rows.
  Mat34 b;
  b.r[0] = r.r[2];
  b.r[1] = r.r[1];
  b.r[2] = scale(r.r[0], -1.0f);
  // 5.
  const f32 angle = (desc.spin_min + (desc.spin_max - desc.spin_min) * u) * d;
  // The spin is applied on the right, about an axis in the object's own frame. The flight
  // direction below comes from b and not from m, so tumbling does not bend the path.
  Mat34 m = math_mat34_mul_rotation(b, game_mat34_rotation(axis, angle));
  // 6.
  const Vec4 v = scale(Vec4{b.r[0].z, b.r[1].z, b.r[2].z, 0.0f}, e.speed);
  // e.position is where the object stands at its start time, as d is 0 there.
  const Vec4 p = add(v3(e.position), scale(v, d));
  m.r[0].w = p.x;
  m.r[1].w = p.y;
  m.r[2].w = p.z;
  if (velocity != nullptr) *velocity = v;
  return m;
}

// ---- Group updates -------------------------------------------------------------------------------

namespace {

// Spawns entries whose moment lies after old_s and not after new_s, and re-times those already
// running. An entry due at 12.3 s, seen at 12.29 and then 12.31, has ages -0.01 and 0.01 and
// spawns at age 0.01.
u32 update_spot(OpenSpotGroup* g, f32 old_s, f32 new_s, const Mat34& place) {
  const OpenSpotGroupDesc& d = *g->desc;
  u32 spawned = 0;
  u32 state = g->state;
  for (u32 i = 0; i < d.count; ++i) {
    // Stepped before any test, so entry i gets the seed that credits_group_entry_seed gives.
    state = state * kLcgMul + kLcgAdd;
    const OpenSpotEntry& en = d.entries[i];
    if (en.time + d.base_time > new_s) break;
    const f32 e = new_s - d.base_time - en.time;
    const f32 e_old = old_s - d.base_time - en.time;
    OpenSpotEntryState& es = g->entries[i];
    if (e_old < 0.0f) {
      // The place is fixed at the moment of the burst; later frames change only its age.
      const Mat34 w = math_mat34_mul(place, euler_at(en.angles, v3(en.position)));
      if (d.placement != 0) {
        // The pose may carry scale, as the rig's does. Column lengths go to the first matrix and
        // the columns divided by them to the second, so the second is free of scale; a column of
        // zero length is left as it is.
        const f32 lx = length3(Vec4{w.r[0].x, w.r[1].x, w.r[2].x, 0.0f});
        const f32 ly = length3(Vec4{w.r[0].y, w.r[1].y, w.r[2].y, 0.0f});
        const f32 lz = length3(Vec4{w.r[0].z, w.r[1].z, w.r[2].z, 0.0f});
        es.first = math_mat34_identity();
        es.first.r[0].x = lx;
        es.first.r[1].y = ly;
        es.first.r[2].z = lz;
        es.second = w;
        for (Vec4& r : es.second.r) {
          r.x = lx > 0.0f ? r.x / lx : r.x;
          r.y = ly > 0.0f ? r.y / ly : r.y;
          r.z = lz > 0.0f ? r.z / lz : r.z;
        }
      } else {
        es.first = math_mat34_identity();
        es.second = w;
      }
      es.handle = fx_pool_spawn(es.first, Vec4{0.0f, 0.0f, 0.0f, 0.0f}, &g->pool, es.second, e, e, state, ~0u);
      if (es.handle != 0) {
        ++spawned;
        ++g_open_scene_stats.spot_spawns;
      } else {
        ++g_open_scene_stats.skipped;
      }
    } else if (es.handle != 0) {
      // A refused handle is dropped, so the entry is not tried again on later frames.
      if (!rend_instance_set_params(&g->pool, es.handle, e, e_old)) es.handle = 0;
    }
  }
  return spawned;
}

u32 update_path(OpenPathGroup* g, f32 old_s, f32 new_s, const Mat34& view_inverse) {
  const OpenPathGroupDesc& d = *g->desc;
  const f32 t = new_s - kOpenPathBase;
  const f32 t0 = old_s - kOpenPathBase;
  // Set before the loop, so the draw that follows sees the flights on the same clock as the
  // bursts.
  g->time = t;
  u32 spawned = 0;
  u32 state = g->state;
  for (u32 i = 0; i < d.count; ++i) {
    state = state * kLcgMul + kLcgAdd;
    const OpenPathEntry& en = d.entries[i];
    if (en.end > t) break;
    // The flight ended between the two frames; t - en.end is how old the burst already is.
    if (t0 < en.end) {
      burst_path(g, i, state, t, t - en.end, t - en.end, view_inverse);
      if (g->handles[i] != 0) {
        ++spawned;
        ++g_open_scene_stats.path_bursts;
      }
    } else if (g->handles[i] != 0) {
      if (!rend_instance_set_params(&g->pool, g->handles[i], t - en.end, t0 - en.end)) g->handles[i] = 0;
    }
  }
  return spawned;
}

}  // namespace

u32 credits_open_groups_update(OpeningScene* s, f32 old_s, f32 new_s, const Mat34& view_inverse) {
  u32 n = 0;
  n += update_spot(&s->spots[0], old_s, new_s, view_inverse);
  n += update_spot(&s->spots[1], old_s, new_s, view_inverse);
  n += update_spot(&s->spots[3], old_s, new_s, view_inverse);
  // Index 2 hangs on the rig and the others on the view, so rig_pose must already be this frame's.
  n += update_spot(&s->spots[2], old_s, new_s, s->rig_pose);
  n += update_path(&s->paths[0], old_s, new_s, view_inverse);
  n += update_path(&s->paths[1], old_s, new_s, view_inverse);
  return n;
}

// Refills the pool with one instance for every entry at age 100, using the matrices stored at the
// burst and the seeds update_spot would use. The new handles replace those that emptying the pool
// made stale.
void credits_spot_entry_respawn(OpenSpotGroup* g) {
  empty_pool(&g->pool);
  u32 state = g->state;
  for (u32 i = 0; i < g->desc->count; ++i) {
    state = state * kLcgMul + kLcgAdd;
    OpenSpotEntryState& es = g->entries[i];
    es.handle = fx_pool_spawn(es.first, Vec4{0.0f, 0.0f, 0.0f, 0.0f}, &g->pool, es.second, 100.0f, 100.0f, state, ~0u);
    if (es.handle == 0) ++g_open_scene_stats.skipped;
  }
}

// A path group stores no matrices, so the places are worked out again from the table, with the
// view inverse given now.
void credits_path_group_respawn(OpenPathGroup* g, const Mat34& view_inverse) {
  empty_pool(&g->pool);
  u32 state = g->state;
  for (u32 i = 0; i < g->desc->count; ++i) {
    state = state * kLcgMul + kLcgAdd;
    burst_path(g, i, state, g->time, 100.0f, 100.0f, view_inverse);
  }
}

// Counts all flights under way but writes no more than capacity, so the result can exceed what out
// holds and the caller must clamp it. A null out only counts.
u32 credits_path_group_visible(const OpenPathGroup& g, Mat34* out, u32 capacity) {
  u32 n = 0;
  u32 state = g.state;
  for (u32 i = 0; i < g.desc->count; ++i) {
    state = state * kLcgMul + kLcgAdd;
    const OpenPathEntry& e = g.desc->entries[i];
    // The end is excluded, so an object is gone on the very frame update_path bursts it. The seed
    // has already been stepped, so skipping an entry does not shift those after it.
    if (!(e.start <= g.time && g.time < e.end)) continue;
    if (n < capacity && out != nullptr) out[n] = credits_path_entry_transform(e, *g.desc, state, g.time, nullptr);
    ++n;
  }
  return n;
}
