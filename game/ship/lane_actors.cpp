/*
 * Moves lane actors along scripted keyframes, then wobbles and draws them. Keyframes and song
 * position are both measured in steps. Going forward applies each keyframe that has come due and
 * sets the state and motion slots; the update turns those into a transform, and the draw adds the
 * wobble and submits the model and packets. Rewinding undoes keyframes from the newest back,
 * rebuilding a motion if the new time falls inside it. The motion slots are shared: their meaning
 * depends on the state, so each state change has to refill the ones it reads.
 */
#include "game/ship/lane_actors.h"

#include <cmath>
#include <cstring>

#include "engine/batches/mesh_parts.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/core/math/rotation.h"
#include "engine/fx/fx_packets.h"
#include "game/ship/stdmode_presets.h"
#include "engine/render/items.h"
#include "game/common/field_view.h"
#include "game/common/game_math.h"
#include "game/content/chart_queries.h"
#include "game/ship/ship_host.h"
#include "game/ship/standard_mode.h"
#include "platform/common/calllog.h"

// Tallies only: no decision in this code reads them back.
LaneActorCounts g_actor_counts = {};

namespace {

constexpr f32 kActorPi = 3.14159265f;
constexpr f32 kActorTwoPi = 6.28318531f;
constexpr f32 kActorLaneMoveRate = 0.5f;  // a lane change takes two steps
constexpr f32 kActorPathSteps = 8.0f;     // entering and leaving take eight steps
constexpr f32 kActorLeaveEarly = 0.01f;
constexpr f32 kActorJoltReach = 3.0f;  // seconds: a jolt further ahead adds nothing visible
constexpr u32 kActorLcgMul = 1664525u;
constexpr u32 kActorLcgAdd = 1013904223u;

// The base frame: the actor's local axes in the view.
constexpr Mat34 kActorBaseFrame = {{Vec4{0.0f, 0.0f, -1.0f, 0.0f}, Vec4{0.0f, 1.0f, 0.0f, 1.0f},
                                    Vec4{1.0f, 0.0f, 0.0f, 0.0f}}};
// The base frame's rotation as a quaternion, -90 degrees about y, so a leaving actor starts
// turning from the attitude it had while following.
constexpr Quat kActorLeaveOrientation = {0.0f, -0.70710677f, 0.0f, 0.70710677f};

// Frequencies are per second here; the wobble build divides them by the steps per second, because
// the oscillators are evaluated at a time in steps.
struct ActorAngularRow {
  f32 amp_min, amp_max, freq_min, freq_max;
};
struct ActorTranslationRow {
  f32 dir[3];
  f32 amp_min, amp_max, rate_min, rate_max;
};
constexpr ActorAngularRow kActorAngularRows[3] = {
    {0.08726646f, 0.17453292f, 1.5707964f, 3.1415927f},
    {0.08726646f, 0.17453292f, 3.1415927f, 6.2831855f},
    {0.05235988f, 0.08726646f, 6.2831855f, 6.981317f},
};
constexpr ActorTranslationRow kActorTranslationRows[3] = {
    {{0.0f, 1.0f, 0.0f}, 0.05f, 0.15f, 1.7453293f, 6.981317f},
    {{1.0f, 0.0f, 0.0f}, 0.05f, 0.15f, 1.7453293f, 6.981317f},
    {{0.0f, 0.0f, 1.0f}, 0.05f, 0.15f, 1.7453293f, 6.981317f},
};

// A missing callback or a rate of zero or less gives 1, so callers can divide by the result
// without a check.
f32 actor_sps() {
  const f32 s = g_ship_host.steps_per_second != nullptr ? g_ship_host.steps_per_second() : 0.0f;
  return s > 0.0f ? s : 1.0f;
}

f32 actor_song_position() { return g_ship_host.song_position != nullptr ? g_ship_host.song_position() : 0.0f; }

// 5 x the display aspect ratio x the layout scale.
f32 actor_field_margin() {
  const f32 aspect = g_ship_host.display_aspect != nullptr ? g_ship_host.display_aspect() : 16.0f / 9.0f;
  const f32 scale = g_ship_host.layout_scale != nullptr ? g_ship_host.layout_scale() : 1.0f;
  return 5.0f * aspect * scale;
}

// The view's depth coordinate of (behind + d + 4) / (behind + ahead + 4).
f32 actor_depth_coordinate(f32 d) {
  const PlayFieldView& v = g_play_field_view;
  const f32 span = v.behind + v.ahead + 4.0f;
  return game_field_x_to_view(0, span != 0.0f ? (v.behind + d + 4.0f) / span : 0.0f);
}

// While an actor is warning, the first motion slot holds the raw bits of an effect handle, not a
// number. It is copied bytewise because a conversion to float would change the handle; 0 means no
// effect.
u32 actor_handle(const LaneActor* a) {
  u32 h;
  std::memcpy(&h, &a->motion[0], sizeof h);
  return h;
}
void actor_set_handle(LaneActor* a, u32 h) { std::memcpy(&a->motion[0], &h, sizeof h); }

// The base frame turned by an angle about the view's third axis (each row's
// first two components rotated) and placed at p.
Mat34 actor_frame(f32 angle, Vec4 p) {
  // Each row's first two components are mixed, so the third column stays as in the base frame and
  // the actor rolls about its own third axis. At 0 and at a full turn the frame is the same, which
  // lets a spin end without a jump into plain following.
  const f32 s = std::sin(angle), c = std::cos(angle);
  Mat34 m = kActorBaseFrame;
  for (Vec4& r : m.r) {
    const f32 x = r.x, y = r.y;
    r.x = x * c - y * s;
    r.y = x * s + y * c;
  }
  m.r[0].w = p.x;
  m.r[1].w = p.y;
  m.r[2].w = p.z;
  return m;
}

// The axis must have unit length: the quaternion takes half the angle and is not normalised.
Mat34 actor_rotation_about(Vec4 axis, f32 angle) {
  const f32 h = 0.5f * angle;
  const f32 s = std::sin(h);
  return math_quat_to_mat34(Quat{axis.x * s, axis.y * s, axis.z * s, std::cos(h)});
}

const LevelEffectEntry* actor_entry(const StandardLevelMode* m, const LaneActor* a) {
  return m != nullptr && a->entry < kLevelEffectEntries ? m->entries[a->entry] : nullptr;
}

// ---- Moves ----------------------------------------------------------------------------------

void actor_start_lane_change(LaneActor* a, f32 k, i32 direction) {
  // The lane field switches to the destination at once, while the slots keep the starting x and y
  // and the y still to cover. Both ends use the depth at the keyframe step k, so x stays fixed
  // during the move. Code that reads the lane mid-move sees the new one.
  const f32 depth = lane_actor_depth(a, k);
  const Vec4 from = play_field_view_position(0, depth, static_cast<f32>(a->lane));
  a->lane = static_cast<u8>(a->lane + direction);
  const Vec4 to = play_field_view_position(0, depth, static_cast<f32>(a->lane));
  a->state = kActorChangingLane;
  a->motion[0] = from.x;
  a->motion[1] = from.y;
  a->motion[2] = to.y - from.y;
  a->motion[3] = k;
  a->motion[4] = static_cast<f32>(direction);
}

void actor_start_entering(LaneActor* a, f32 k) {
  a->state = kActorEntering;
  // The path ends where following will place the actor eight steps after k, so the handover does
  // not jump. The start lies 64 depth units plus the margin further along x, and the second slot
  // holds the signed distance back to the end.
  const Vec4 end = lane_actor_position(a, k + kActorPathSteps);
  const f32 view64 = actor_depth_coordinate(64.0f) - actor_depth_coordinate(0.0f);
  const f32 start = end.x + view64 + actor_field_margin();
  a->motion[0] = start;
  a->motion[1] = end.x - start;
  a->motion[2] = end.y;
  a->motion[3] = k;
}

void actor_start_leaving(LaneActor* a, f32 k) {
  a->state = kActorLeaving;
  // Sampled just before the keyframe, at 99.99 for a k of 100, so the path starts from the row
  // layout in force before that step even if a new segment begins on it.
  const f32 c = lane_actor_depth(a, k - kActorLeaveEarly);
  const f32 r = actor_depth_coordinate(c);
  a->motion[0] = r;
  a->motion[1] = actor_depth_coordinate(c + 64.0f) + actor_field_margin() - r;
  a->motion[2] = lane_actor_position(a, k - kActorLeaveEarly).y;
  a->motion[3] = k;
}

i32 actor_direction(u8 kind) { return kind == kKeyLeft ? -1 : 1; }

// ---- The wobble set's members ---------------------------------------------------------------

bool actor_oscillator_matrix(const Modifier* self, f32 t, f32 ramp, Mat34* out) {
  // The cast needs the modifier base to be the member's first field. Scaling the axis by the ramp
  // is what fades the oscillation in.
  const auto* m = reinterpret_cast<const ActorWobbleMember*>(self);
  const f32 axis[3] = {m->axis[0] * ramp, m->axis[1] * ramp, m->axis[2] * ramp};
  return m->oscillator.ops->transform(&m->oscillator, t, axis, out);
}

// The jolt of every kind-2 keyframe still ahead: a turn about a seeded axis
// by -40 a d e^(-10 d), d the seconds left.
bool actor_jolt_matrix(const Modifier* self, f32 t, f32, Mat34* out) {
  const auto* p = reinterpret_cast<const ActorTransformProvider*>(self);
  const LaneActor* a = p->actor;
  if (a == nullptr || a->keyframes == nullptr) return false;
  const f32 sps = actor_sps();
  bool any = false;
  Mat34 m = math_mat34_identity();
  // Starts at the first keyframe not yet applied and stops at the first one too far ahead, so the
  // steps must be in rising order.
  for (i32 i = a->keyframe_index; i < a->keyframe_count; ++i) {
    const LaneKeyframe& kf = a->keyframes[i];
    const f32 d = (static_cast<f32>(kf.step) - t) / sps;
    if (d > kActorJoltReach) break;
    if (kf.kind != kKeyFollowFirst || d <= 0.0f) continue;
    f32 r[3];
    // Seeding from the step gives one keyframe the same axis and strength on every frame and after
    // a rewind; a running generator would make the jolt flicker.
    rand_fill_seeded(p->seed ^ static_cast<u32>(static_cast<i32>(kf.step)), r, 3);
    const f32 amount = 0.2f + 0.1f * r[0];
    const f32 z = 2.0f * r[1] - 1.0f;
    // Height and angle together pick a unit vector on the sphere. The clamp keeps rounding from
    // handing the square root a negative value.
    const f32 ring = std::sqrt(1.0f - z * z > 0.0f ? 1.0f - z * z : 0.0f);
    const f32 phi = kActorTwoPi * r[2];
    const Vec4 axis{ring * std::cos(phi), ring * std::sin(phi), z, 0.0f};
    // The turn grows until 0.1 seconds remain, then falls to zero at the keyframe, so it ends
    // without a snap. With an amount of 0.25 the peak is -40 * 0.25 * 0.1 * e^-1, about -0.37
    // radians.
    m = math_mat34_mul(actor_rotation_about(axis, -40.0f * amount * d * std::exp(-10.0f * d)), m);
    any = true;
  }
  *out = m;
  return any;
}

constexpr ModifierOps kActorOscillatorOps = {actor_oscillator_matrix};
constexpr ModifierOps kActorJoltOps = {actor_jolt_matrix};

// The largest 32-bit values round up to 2^32 as floats, so the upper bound itself can come back.
f32 actor_uniform(RandState* r, f32 lo, f32 hi) {
  return lo + (hi - lo) * static_cast<f32>(rand_next_u32(r)) * (1.0f / 4294967296.0f);
}
// Uniform in (-pi, pi].
f32 actor_phase(RandState* r) {
  return kActorPi - kActorTwoPi * static_cast<f32>(rand_next_u32(r)) * (1.0f / 4294967296.0f);
}

void actor_wobble_build(LaneActor* a, f32 start, f32 duration) {
  ActorWobbleSet& w = a->wobble;
  const f32 sps = actor_sps();
  RandState r;
  // All draws come from the actor's own seed in a fixed order: amplitude, rate, phase, angular
  // rows first. Adding or reordering a draw changes the wobble of every later member.
  rand_state_from_seed(&r, w.provider.seed);
  game_modifier_stack_init(&w.stack, start, duration);
  w.provider.base.ops = &kActorJoltOps;
  // The provider points back at its own actor, so an actor must not be copied or moved after this
  // without building the wobble again.
  w.provider.actor = a;
  game_modifier_stack_push(&w.stack, &w.provider.base);
  for (u32 i = 0; i < 3; ++i) {
    const ActorAngularRow& row = kActorAngularRows[i];
    ActorWobbleMember& m = w.angular[i];
    const f32 amp = actor_uniform(&r, row.amp_min, row.amp_max);
    const f32 freq = actor_uniform(&r, row.freq_min, row.freq_max) / sps;
    anim_oscillator_init(&m.oscillator, &kAnimAngularOscillatorOps, freq, actor_phase(&r), amp);
    m.base.ops = &kActorOscillatorOps;
    m.axis[0] = i == 0 ? 1.0f : 0.0f;
    m.axis[1] = i == 1 ? 1.0f : 0.0f;
    m.axis[2] = i == 2 ? 1.0f : 0.0f;
    game_modifier_stack_push(&w.stack, &m.base);
  }
  for (u32 i = 0; i < 3; ++i) {
    const ActorTranslationRow& row = kActorTranslationRows[i];
    ActorWobbleMember& m = w.translational[i];
    const f32 amp = actor_uniform(&r, row.amp_min, row.amp_max);
    const f32 rate = actor_uniform(&r, row.rate_min, row.rate_max) / sps;
    anim_oscillator_init(&m.oscillator, &kAnimTranslationalOscillatorOps, rate, actor_phase(&r), amp);
    m.base.ops = &kActorOscillatorOps;
    std::memcpy(m.axis, row.dir, sizeof m.axis);
    game_modifier_stack_push(&w.stack, &m.base);
  }
}

// The effect pool of the actor's entry, or null.
EffectPool* actor_pool(StandardLevelMode* m, const LaneActor* a) {
  return actor_entry(m, a) != nullptr ? &m->effect_pools[a->entry] : nullptr;
}

const EmitterDef* actor_preset_def(u8 preset) {
  const EmitterDef* defs[] = {&fxdef_std_lane_a, &fxdef_std_lane_b, &fxdef_std_lane_c,
                              &fxdef_std_lane_d, &fxdef_std_items,  &fxdef_event_target};
  // Presets past the table wrap round: 7 picks entry 1.
  return defs[preset % (sizeof defs / sizeof defs[0])];
}

}  // namespace

// Two parabolas meeting at 0.5: 0.25 gives 0.125 and 0.75 gives 0.875. Nothing is clamped, and an
// x of 2 gives -1, so callers must keep x within 0 to 1.
f32 lane_actor_ease(f32 x) { return x < 0.5f ? 2.0f * x * x : 1.0f - 2.0f * (1.0f - x) * (1.0f - x); }

// Takes the spare actor first, leaving the actor count alone, and otherwise grows the contiguous
// array at the arena's top. Returns null when that fails. Draws compute an actor's index by
// pointer subtraction, so the array may not have gaps.
LaneActor* lane_actor_alloc(StandardLevelMode* m, u8 lane, u8 sub_slot, u8 state) {
  LaneActor* a = m->spare_actor;
  if (a != nullptr) {
    m->spare_actor = nullptr;
  } else {
    // Each actor lands right after the previous one; anything carved in
    // between would break the array.
    if (m->actors != nullptr && mem_up_mark(&g_arena) != reinterpret_cast<u8*>(m->actors + m->actor_count)) {
      ++g_actor_counts.refused_allocs;
      return nullptr;
    }
    a = static_cast<LaneActor*>(mem_up_try(&g_arena, sizeof(LaneActor), 16));
    if (a == nullptr || (m->actors != nullptr && a != m->actors + m->actor_count)) {
      ++g_actor_counts.refused_allocs;
      return nullptr;
    }
    if (m->actors == nullptr) m->actors = a;
    ++m->actor_count;
  }
  std::memset(static_cast<void*>(a), 0, sizeof(LaneActor));
  a->lane = a->saved_lane = a->checkpoint_lane = lane;
  a->sub_slot = a->saved_sub_slot = sub_slot;
  a->state = a->saved_state = state;
  a->entry = kActorNoEntry;
  // Two seeds: the provider's stays fixed and shapes the wobble and jolts, while the second one
  // advances with each packet drawn.
  a->wobble.provider.seed = rand_next_u32(&g_frame.random);
  a->wobble.seed = a->wobble.provider.seed * kActorLcgMul + kActorLcgAdd;
  a->wobble.stack.start = -kFar;
  a->transform = a->previous = kActorBaseFrame;
  ++g_actor_counts.allocated;
  return a;
}

// Copies the script into storage the caller supplies, which needs room for the kept keyframes and
// must outlive their use by the actor. Enter keyframes are moved earlier by the lead and nothing
// is sorted again, so they must still come in order after the shift. With no usable script the
// wobble starts far in the past.
void lane_actor_set_keyframes(const LaneKeyframe* nodes, i32 count, LaneActor* a, LaneKeyframe* storage) {
  // The keyframe index is a byte: a script holds at most 255 keyframes.
  const i32 n = count < 255 ? count : 255;
  a->keyframe_count = n > 0 && nodes != nullptr && storage != nullptr ? n : 0;
  a->keyframes = a->keyframe_count > 0 ? storage : nullptr;
  for (i32 i = 0; i < a->keyframe_count; ++i) {
    storage[i] = nodes[i];
    if (nodes[i].kind == kKeyEnter) storage[i].step = static_cast<i16>(nodes[i].step - kActorEnterLead);
  }
  const f32 start = a->keyframe_count > 0 ? static_cast<f32>(storage[0].step) : -kFar;
  actor_wobble_build(a, start, 0.25f * actor_sps());
}

// The first pick sticks, so the flags read here must be set before the call. Spans outrank
// objects, objects outrank targets, and the half row comes last.
void lane_actor_pick_entry(StandardLevelMode* m, LaneActor* a) {
  if (a->entry != kActorNoEntry) return;
  EffectList list = kListGeneral;
  if (a->lays_spans != 0 && m->list_counts[kList04] > 0) {
    list = kList04;
  } else if (a->carries_objects != 0 && m->list_counts[kList08] > 0) {
    list = kList08;
  } else if (a->carries_targets != 0 && m->list_counts[kList10] > 0) {
    list = kList10;
  } else if (a->half_row != 0) {
    list = kList01;
  }
  // An empty list falls back to the general one, then to the first list
  // that holds anything.
  if (m->list_counts[list] == 0) list = kListGeneral;
  // Each pass tests the list chosen by the pass before. If the general list and the first one are
  // empty but the second is not, the third pass stops on the second; if all are empty, the count
  // below is zero.
  for (const EffectList l : {kList01, kList04, kList08, kList10}) {
    if (m->list_counts[list] != 0) break;
    list = l;
  }
  const u32 n = m->list_counts[list];
  if (n == 0) {
    ++g_actor_counts.without_entry;
    return;
  }
  a->entry = m->lists[list][rand_next_u32(&g_frame.random) % n];
}

f32 lane_actor_depth(const LaneActor* a, f32 t) {
  const SegmentTable* table = g_ship_host.segments != nullptr ? g_ship_host.segments() : nullptr;
  if (table == nullptr || table->count == 0 || table->segments == nullptr) return 0.0f;
  const ChartSegment& s = table->segments[chart_segment_find(table, t)];
  if (s.sub_slots == 0 || s.offsets == nullptr) return 0.0f;
  // A sub-slot beyond the segment's rows uses the last row, since segments may have fewer rows
  // than the actor was given.
  const u32 slot = a->sub_slot < s.sub_slots ? a->sub_slot : s.sub_slots - 1;
  i32 d = s.offsets[slot];
  // A half-row actor sits half the first row spacing lower: offsets 0 and 8 put slot 0 at -4.
  // Integer division drops the remainder, so a spacing of 5 moves it by 2.
  if (a->half_row != 0 && s.sub_slots > 1) d -= (static_cast<i32>(s.offsets[1]) - static_cast<i32>(s.offsets[0])) / 2;
  return static_cast<f32>(d);
}

Vec4 lane_actor_position(const LaneActor* a, f32 t) {
  return play_field_view_position(0, lane_actor_depth(a, t), static_cast<f32>(a->lane));
}

f32 lane_actor_depth_value(const LaneActor* a, const LevelEffectEntry* e, f32 t, f32 factor) {
  const f32 d = lane_actor_depth(a, t);
  if (e == nullptr) return d;
  const f32 aspect = g_ship_host.aspect_factor != nullptr ? g_ship_host.aspect_factor() : 1.0f;
  const ShipFieldGeometry g =
      g_ship_host.field_geometry != nullptr ? g_ship_host.field_geometry() : ShipFieldGeometry{1.0f, 0.0f, -1.0f};
  const f32 scale = g.depth_scale != 0.0f ? g.depth_scale : 1.0f;
  // With an aspect factor, depth scale, entry scale and factor of 1, this takes 1.2 * 1.2 = 1.44
  // off the depth. A larger depth scale shrinks the offset.
  return d - (0.3f * aspect + 0.9f) * e->scale * factor * 1.2f / scale;
}

Mat34 lane_actor_transform_at(const LaneActor* a, f32 t) { return actor_frame(0.0f, lane_actor_position(a, t)); }

void lane_actor_forward(LaneActor* a, f32 n) {
  plat::calllog_record("lane_actor_forward");
  if (a->keyframes == nullptr) return;
  // Applies every due keyframe in one call, so a long frame skips none. Moves are timed from the
  // keyframe's own step, not from n: reaching 12.5 with a lane change at 12 leaves it a quarter
  // done.
  while (a->keyframe_index < a->keyframe_count && static_cast<f32>(a->keyframes[a->keyframe_index].step) <= n) {
    const LaneKeyframe& kf = a->keyframes[a->keyframe_index++];
    const f32 k = static_cast<f32>(kf.step);
    switch (kf.kind) {
      case kKeyShow:
        a->active = 1;
        a->state = kActorFollowing;
        break;
      case kKeyLeft:
      case kKeyRight: actor_start_lane_change(a, k, actor_direction(kf.kind)); break;
      case kKeyLeave: actor_start_leaving(a, k); break;
      case kKeyEnter:
        a->active = 1;
        actor_start_entering(a, k);
        break;
      default:
        if (kf.kind >= kKeyFollowFirst && kf.kind <= kKeyFollowLast) a->state = kActorFollowing;
        break;
    }
  }
}

// The inverse of the forward pass: the keyframe index counts applied keyframes, so the one before
// it is the newest to undo. Each case stops once t is no longer before its step.
void lane_actor_rewind(LaneActor* a, f32 t, f32 sps) {
  plat::calllog_record("lane_actor_rewind");
  if (a->pulse_count > kActorPulses) a->pulse_count = kActorPulses;
  while (a->pulse_count > 0 && a->pulses[a->pulse_count] > t) --a->pulse_count;
  if (a->keyframes == nullptr) return;
  while (a->keyframe_index > 0) {
    const LaneKeyframe& kf = a->keyframes[a->keyframe_index - 1];
    const f32 k = static_cast<f32>(kf.step);
    switch (kf.kind) {
      case kKeyShow:
        if (!(t < k)) return;
        a->active = 0;
        --a->keyframe_index;
        a->state = kActorWarning;
        // The slot may still hold a coordinate from a move. Zeroing it makes the warning spawn a
        // new effect instead of looking up those bits as a handle.
        actor_set_handle(a, 0);
        continue;
      case kKeyLeft:
      case kKeyRight: {
        const i32 d = actor_direction(kf.kind);
        // Landing inside a finished change rebuilds it: the lane goes back to its source so that
        // the start function can step it forward again. For a right move from lane 3 at step 10
        // and t of 11, the lane goes 4, 3, 4 and the walk stops.
        if (a->state != kActorChangingLane && t - k < 2.0f) {
          a->lane = static_cast<u8>(a->lane - d);
          actor_start_lane_change(a, k, d);
        }
        if (!(t < k)) return;
        a->lane = static_cast<u8>(a->lane - d);
        --a->keyframe_index;
        // Following also lets the next older keyframe see that its own motion is not running, and
        // rebuild it if t falls inside.
        a->state = kActorFollowing;
        continue;
      }
      case kKeyLeave:
        // Retiring cleared the active flag, so a rewind into the eight-step path has to set it
        // again before the actor can be drawn.
        if (a->state != kActorLeaving && t < k + kActorPathSteps) {
          a->active = 1;
          actor_start_leaving(a, k);
        }
        if (!(t < k)) return;
        --a->keyframe_index;
        a->state = kActorFollowing;
        continue;
      case kKeyEnter:
        if (a->state != kActorEntering) actor_start_entering(a, k);
        if (t < k) {
          --a->keyframe_index;
          a->active = 0;
          a->state = kActorBefore;
        }
        // An enter keyframe ends the walk whether or not it was undone, so keyframes before it are
        // not undone by this call.
        return;
      default:
        if (!(t < k)) return;
        --a->keyframe_index;
        a->state = kActorFollowing;
        continue;
    }
  }
  // Every keyframe undone: a waiting actor's warning goes when more than
  // two seconds lie before its first keyframe again.
  if (a->keyframe_count > 0 && a->saved_state == kActorWaiting && a->state == kActorWarning &&
      (static_cast<f32>(a->keyframes[0].step) - t) / sps > kActorWarnSeconds) {
    a->active = 0;
    a->state = kActorWaiting;
  }
}

// Evaluates the current state at t without applying keyframes, so the forward or rewind pass
// should run first. Here s is steps per second and must not be zero.
void lane_actor_update(LaneActor* a, f32 t, f32 s, f32 half, StandardLevelMode* controller) {
  plat::calllog_record("lane_actor_update");
  switch (a->state) {
    case kActorFollowing: {
      f32 spin = 0.0f;
      if (a->pulse_count > 0) {
        // The newest pulse sits at the index equal to the count, because accepting one raises the
        // count before storing.
        const f32 p = a->pulses[a->pulse_count];
        if (t >= p && t < p + kActorPulseSteps) spin = kActorTwoPi * lane_actor_ease((t - p) * 0.25f);
      }
      a->transform = actor_frame(spin, lane_actor_position(a, t));
      break;
    }
    case kActorWaiting:
      // Uses at-or-below where the rewind uses above for the same limit, so an actor exactly on it
      // does not flip between the two states.
      if (a->keyframes != nullptr && a->keyframe_count > 0 &&
          (static_cast<f32>(a->keyframes[0].step) - t) / s <= kActorWarnSeconds) {
        a->state = kActorWarning;
        actor_set_handle(a, 0);
      }
      break;
    case kActorWarning: {
      EffectPool* pool = actor_pool(controller, a);
      if (pool == nullptr || a->keyframes == nullptr || a->keyframe_count == 0) break;
      const f32 k = static_cast<f32>(a->keyframes[0].step);
      u32 h = actor_handle(a);
      // Spawns again when the pool no longer knows the handle, so a warning effect that has gone
      // is replaced while the wait lasts.
      if (h == 0 || fx_pool_slot(pool, h) == nullptr) {
        h = fx_pool_spawn_at(pool, lane_actor_transform_at(a, k), 1000.0f, 1000.0f, rand_next_u32(&g_frame.random));
        actor_set_handle(a, h);
        if (h != 0) ++g_actor_counts.warnings;
      }
      const f32 previous = g_ship_host.previous_position != nullptr ? g_ship_host.previous_position() : t;
      // Passes the time left to the first keyframe, now and at the previous position, in units of
      // half: k of 40, t of 36 and half of 8 give 0.5.
      if (h != 0 && half != 0.0f) rend_instance_set_params(pool, h, (k - t) / half, (k - previous) / half);
      break;
    }
    case kActorChangingLane: {
      // One step after the keyframe this is 0.5: midway between lanes and half a turn round. The
      // last update still writes the full turn at the new lane before the state returns to
      // following.
      f32 d = (t - a->motion[3]) * kActorLaneMoveRate;
      const bool done = d >= 1.0f;
      if (done) d = 1.0f;
      if (d < 0.0f) d = 0.0f;
      const f32 e = lane_actor_ease(d);
      a->transform = actor_frame(kActorTwoPi * e, Vec4{a->motion[0], a->motion[1] + a->motion[2] * e, 0.0f, 1.0f});
      if (done) a->state = kActorFollowing;
      break;
    }
    case kActorLeaving: {
      const f32 k = a->motion[3];
      const f32 x = (t - k) / kActorPathSteps;
      if (x >= 1.0f) {
        a->active = 0;
        a->state = kActorRetired;
        ++g_actor_counts.retired;
        break;
      }
      const f32 r = a->motion[0], len = a->motion[1], y0 = a->motion[2];
      // Distance grows with the square of x while height falls evenly by 5, so halfway through the
      // actor has covered a quarter of the length and dropped 2.5.
      const Vec4 p{r + len * x * x, y0 - 5.0f * x, 0.0f, 1.0f};
      // Looking back along the path: the negated direction of motion.
      Mat34 m = math_mat34_look_along(Vec4{-2.0f * len * x, 5.0f, 0.0f, 0.0f}, Vec4{0.0f, 1.0f, 0.0f, 0.0f});
      // Over the first two steps the attitude blends from the following one to the path's, which
      // would otherwise snap at the keyframe.
      if (t - k < 2.0f) {
        const Quat q = math_quat_slerp(kActorLeaveOrientation, math_mat34_to_quat(m),
                                       lane_actor_ease((t - k) * 0.5f > 0.0f ? (t - k) * 0.5f : 0.0f));
        m = math_quat_to_mat34(q);
      }
      // Written after the blend, because converting from the quaternion replaces the whole matrix.
      m.r[0].w = p.x;
      m.r[1].w = p.y;
      m.r[2].w = p.z;
      a->transform = m;
      break;
    }
    case kActorEntering: {
      f32 e = (t - a->motion[3]) / kActorPathSteps;
      if (e > 1.0f) e = 1.0f;
      if (e < 0.0f) e = 0.0f;
      // Stays 0 for the first half of the path, then rises to 1. Six steps in, e is 0.75 and f is
      // 0.5: the actor is 1.5 above its row, at -2.5 on z, turned by -1.25 pi. At the end the
      // angle is -2 pi, which matches following.
      const f32 f = e >= 0.5f ? (e - 0.5f) * 2.0f : 0.0f;
      const Vec4 p{a->motion[0] + e * a->motion[1], a->motion[2] + 3.0f * (1.0f - f), -5.0f * (1.0f - f), 1.0f};
      a->transform = actor_frame(-0.5f * kActorPi - f * 1.5f * kActorPi, p);
      if (e >= 1.0f) a->state = kActorFollowing;
      break;
    }
    default: break;
  }
}

// Takes a pulse at the current song position only if the actor is following and the whole spin
// fits before the next keyframe, which could otherwise change the state mid-spin. Pulses must also
// be a set gap apart. Playing forward does not lower the count here, so the limit covers past
// pulses too.
bool lane_actor_accept_pulse(LaneActor* a) {
  plat::calllog_record("lane_actor_accept_pulse");
  const f32 t = actor_song_position();
  const bool room = a->state == kActorFollowing && a->pulse_count < kActorPulses;
  const bool before_next = a->keyframes == nullptr || a->keyframe_index >= a->keyframe_count ||
                           t + kActorPulseSteps <= static_cast<f32>(a->keyframes[a->keyframe_index].step);
  if (!room || !before_next || (a->pulse_count > 0 && t < a->pulses[a->pulse_count] + kActorPulseGap)) {
    ++g_actor_counts.refused_pulses;
    return false;
  }
  a->pulses[++a->pulse_count] = t;
  ++g_actor_counts.pulses;
  return true;
}

// Returns to the state saved at allocation with no keyframe applied, so the next forward pass
// replays the script. The entry, seeds and wobble are kept, so the actor looks the same on the
// next run.
void lane_actor_reset(LaneActor* a) {
  a->lane = a->saved_lane;
  a->sub_slot = a->saved_sub_slot;
  a->state = a->saved_state;
  a->active = 0;
  a->keyframe_index = 0;
  a->pulse_count = 0;
  a->previous_valid = 0;
}

Mat34 lane_actor_wobbled(const LaneActor* a, f32 t) {
  Mat34 w;
  game_eval_modifier_stack(&a->wobble.stack, t, &w);
  // Multiplied on the right, the wobble acts in the actor's own axes. The stored transform stays
  // unwobbled, so nothing accumulates from frame to frame.
  return math_mat34_mul(a->transform, w);
}

void lane_actor_draw(LaneActor* a, StandardLevelMode* m) {
  plat::calllog_record("lane_actor_draw");
  if (a->active == 0) return;
  const f32 t = actor_song_position();
  const Mat34 drawn = lane_actor_wobbled(a, t);
  // On the first draw after a reset the previous pose equals the current one, so the model shows
  // no motion from its old place.
  const Mat34 previous = a->previous_valid != 0 ? a->previous : drawn;
  ++g_actor_counts.draws;
  const LevelEffectEntry* e = actor_entry(m, a);
  if (e != nullptr) {
    if (e->model_item != 0) {
      const MeshPartsDraw draw{nullptr, static_cast<u32>(a->lane) + 1u, 1, kActorModelLayer, drawn, previous, 0};
      batch_emit_mesh_parts(e->model_item, 0, &draw);
    }
    const f32 when = t / actor_sps() + kActorPacketSeconds;
    const EmitterDef* def = actor_preset_def(e->preset);
    for (u32 i = 0; i < e->point_count && i < 4; ++i) {
      const Vec4 p = math_mat34_transform_point(drawn, Vec4{e->points[i][0], e->points[i][1], e->points[i][2], 1.0f});
      // Stepped before the packet is requested, so a refused packet still uses up a seed and later
      // ones keep theirs.
      a->wobble.seed = a->wobble.seed * kActorLcgMul + kActorLcgAdd;
      EmitPacket* k = emit_packet_begin(p, def, a->wobble.seed, when);
      if (k == nullptr) continue;
      emit_packet_submit(k, -1);
      ++g_actor_counts.packets;
    }
  }
  a->previous = drawn;
  a->previous_valid = 1;
  // Passes the drawn position and the third local axis, wobble included, to the spans. Entering
  // actors are left out, being still off their row.
  if (e != nullptr && (e->flags & kEntryList04) != 0 && a->state != kActorEntering && m != nullptr) {
    const i16 index = static_cast<i16>(a - m->actors);
    stdmode_span_follow_actor(&m->spans, Vec4{drawn.r[0].w, drawn.r[1].w, drawn.r[2].w, 1.0f},
                              Vec4{drawn.r[0].z, drawn.r[1].z, drawn.r[2].z, 0.0f}, index);
  }
}
