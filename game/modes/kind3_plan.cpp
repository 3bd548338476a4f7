/*
 * Plans a set piece's actions ahead of play and leaves the results on SetPiece3. The planners
 * gather keys in index-linked scratch lists, fit idle actions into the gaps left, and copy the
 * result to the level arena before giving the scratch back. kind3_plan_throws and kind3_plan_body
 * each step sp3->seed once and draw from a salted copy, while the beat times draw from sp3->seed
 * itself, so the order of calls decides what is drawn. kind3_shot_depths poses limbs, body and
 * small parts at each fire's time, and writes a depth per hit and flinch keys for the small parts
 * struck.
 */
#include "game/modes/kind3_plan.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/anim/collision.h"
#include "engine/core/arena.h"
#include "engine/core/math/rotation.h"
#include "game/common/field_view.h"
#include "game/modes/kind3_assets.h"
#include "game/modes/kind3_figure.h"
#include "game/modes/kind3_parts.h"
#include "game/modes/posed_shapes.h"
#include "game/ship/chart_objects.h"
#include "game/ship/ship_host.h"

namespace {

// Stands for "no limit" and, negated, for "before any key". Being finite it can go through sums
// without giving infinities; a few steps added to it are lost in f32 rounding.
constexpr f32 kK3pNever = 1e30f;
constexpr f32 kK3pDeg = 3.14159265358979f / 180.0f;

// A doubly linked list of keys on the scratch stack.
template <class Key>
struct K3PlanList {
  // Three parallel arrays indexed by node; links are indices, -1 meaning none. Nodes are never
  // removed, so an index stays valid while others are inserted around it, which is what lets
  // k3p_idle_actions keep a cursor.
  Key* keys;
  i32* next;
  i32* prev;
  u32 count;
  u32 capacity;
  i32 head;
  i32 tail;
  // Inserts turned away because the list was full; k3p_list_compact adds them to the plan's
  // counts.
  u32 refused;
};

// The caller marks the scratch first and restores it on failure, as some of the three arrays may
// have been taken. The capacity is set only on success, so a list that failed here refuses each
// insert.
template <class Key>
bool k3p_list_init(K3PlanList<Key>* l, u32 capacity) {
  *l = K3PlanList<Key>{};
  l->head = l->tail = -1;
  l->keys = static_cast<Key*>(mem_scratch_try(&g_arena, sizeof(Key) * capacity, 4));
  l->next = static_cast<i32*>(mem_scratch_try(&g_arena, sizeof(i32) * capacity, 4));
  l->prev = static_cast<i32*>(mem_scratch_try(&g_arena, sizeof(i32) * capacity, 4));
  if (l->keys == nullptr || l->next == nullptr || l->prev == nullptr) return false;
  l->capacity = capacity;
  return true;
}

// Inserts after `at` (-1: at the front); the new index, or -1 when full.
template <class Key>
i32 k3p_list_insert(K3PlanList<Key>* l, i32 at, const Key& key) {
  if (l->count >= l->capacity) {
    ++l->refused;
    return -1;
  }
  const i32 n = static_cast<i32>(l->count++);
  l->keys[n] = key;
  // The old successor has to be read before the links below overwrite it. With -1 as `at`, that is
  // the old head, or -1 in an empty list, where the new node becomes both head and tail.
  const i32 after = at < 0 ? l->head : l->next[at];
  l->prev[n] = at;
  l->next[n] = after;
  if (at < 0) {
    l->head = n;
  } else {
    l->next[at] = n;
  }
  if (after < 0) {
    l->tail = n;
  } else {
    l->prev[after] = n;
  }
  return n;
}

template <class Key>
i32 k3p_list_append(K3PlanList<Key>* l, const Key& key) {
  return k3p_list_insert(l, l->tail, key);
}

// The list in order into the level arena, each key no earlier than the one
// before it.
template <class Key>
const Key* k3p_list_compact(const K3PlanList<Key>& l, u16* count, Kind3PlanCounts* counts) {
  *count = 0;
  if (l.count == 0) return nullptr;
  auto* out = static_cast<Key*>(mem_up_try(&g_arena, sizeof(Key) * l.count, 4));
  if (out == nullptr) {
    counts->refused_keys += l.count;
    return nullptr;
  }
  u32 n = 0;
  for (i32 i = l.head; i >= 0 && n < 0xFFFFu; i = l.next[i]) {
    out[n] = l.keys[i];
    // Compares with the key already written, so a raise carries forward: times 10, 8, 9 come out
    // as 10, 10, 10 and count two raised keys.
    if (n > 0 && out[n].time < out[n - 1].time) {
      out[n].time = out[n - 1].time;
      ++counts->raised_keys;
    }
    ++n;
  }
  counts->refused_keys += l.refused;
  *count = static_cast<u16>(n);
  return out;
}

// Scales a 32-bit draw to 0..1. The highest draws round up to 2^32 as f32, so 1.0 itself can come
// out and callers must cope with it.
f32 k3p_unit(u32* seed) { return static_cast<f32>(kind3_lcg(seed)) * (1.0f / 4294967296.0f); }

// View depth per unit of field depth, or 0 when the host gives no geometry. Callers must test for
// 0 before dividing by it.
f32 k3p_depth_scale() {
  return g_ship_host.field_geometry != nullptr ? g_ship_host.field_geometry().depth_scale : 0.0f;
}

const ChartObject* k3p_object(const Kind3PlanInput& in, i32 n) {
  return in.pool != nullptr && n >= 0 && n < in.pool->count ? &in.pool->objects[n] : nullptr;
}

// One stretch of a limb's script that idle must not cover. Here kind_class indexes kThrowKind (0
// brace, 1 hold, 2 follow) and is not the launch's own kind_class. The limb's key gets a1 and
// base; a2 and base are the angles it eases away from afterwards.
struct K3ThrowRecord {
  f32 start;
  f32 end;
  i32 object;
  f32 a1;
  f32 a2;
  f32 base;
  u32 kind_class;
};

// The angles are sampled at angles_at, apart from the key's own time, so a key at -1e30 can still
// carry the pose of the step where the limb appears.
Kind3LimbKey k3p_idle_key(const SetPiece3* sp3, u32 limb, u32 kind, f32 at_time, f32 angles_at) {
  Kind3LimbKey k{kind, at_time, -1, 0.0f, 0.0f};
  kind3_idle_angles(sp3, limb, angles_at, &k.a, &k.b);
  return k;
}

// Idle actions after keys of the rest kind: a drawn time 64 to 128 steps
// after the last, fitted where the action and 2 steps more end before the
// next key. Limbs have one action (kind 0, 16 steps); the body picks one of
// three (12, 16, 12 steps).
template <class Key, class Make>
void k3p_idle_actions(K3PlanList<Key>* l, u32* seed, f32 from, u32 rest_kind, bool body, Make make) {
  static constexpr f32 kBodyLengths[3] = {12.0f, 16.0f, 12.0f};
  f32 x0 = from;
  i32 cursor = l->head;
  if (cursor < 0) return;
  for (;;) {
    // One draw per candidate. The limbs share one seed, so adding or dropping a draw anywhere
    // shifts the scripts of the limbs planned later.
    f32 x = x0 + 64.0f * (1.0f + k3p_unit(seed));
    if (x >= kKind3GestureLimit) return;
    for (;;) {
      // Moves forward to a rest key whose successor is not before x, or to the tail. The cursor
      // never goes back, so x must not fall behind it; the max below also leaves 2 steps after the
      // rest key.
      while (l->next[cursor] >= 0 && (l->keys[cursor].kind != rest_kind || l->keys[l->next[cursor]].time < x))
        cursor = l->next[cursor];
      x = std::max(x, l->keys[cursor].time + 2.0f);
      u32 kind = 0;
      f32 length = 16.0f;
      if (body) {
        const f32 d = 3.0f * k3p_unit(seed);
        // A draw of exactly 1.0 gives d = 3 and still falls to kind 2, so kBodyLengths is not
        // overrun.
        kind = d <= 1.0f ? 0u : d - 1.0f <= 1.0f ? 1u : 2u;
        length = kBodyLengths[kind];
      } else {
        k3p_unit(seed);  // drawn and not used, so the sequence stays the one the scripts were tuned on
      }
      const i32 next = l->next[cursor];
      // With a rest key at 100 and the next key at 200, a limb action at 150 ends at 166 and fits,
      // as 168 <= 200. One at 190 would need 208, so the search restarts 66 to 130 steps after the
      // key at 200.
      if (next < 0 || x + length + 2.0f <= l->keys[next].time) {
        const i32 action = k3p_list_insert(l, cursor, make(kind, x));
        if (action < 0) return;
        // The action is closed by a new rest key, which becomes the cursor; the next action is
        // then drawn from its end and fitted against the same following key.
        const i32 rest = k3p_list_insert(l, action, make(rest_kind, x + length));
        if (rest < 0) return;
        cursor = rest;
        x0 = x + length;
        break;
      }
      x = l->keys[next].time + 2.0f + 64.0f * (1.0f + k3p_unit(seed));
      if (x >= kKind3GestureLimit) return;
    }
  }
}

// The throw records of one limb from the launch list, earliest first.
u32 k3p_records(const Kind3PlanInput& in, u32 limb, f32 g, f32 upper, f32 opening, K3ThrowRecord* out, u32 capacity) {
  SetPiece3* sp3 = in.sp3;
  const u32 side = limb < 2 ? 0u : 1u;
  const f32 r = sp3->limbs[limb].rest_angle;
  u32 n = 0;
  f32 h = 0.0f;
  for (u32 back = in.launch_count; back > 0; --back) {
    const Kind3Launch& l = in.launches[back - 1];
    const f32 t = l.time;
    const bool last_burst = n > 0 && out[n - 1].kind_class == 0;
    if (l.source == 2) {
      // The first record's ease key is placed 4 steps before its start, so a burst nearer than
      // that to the opening would put the ease before it.
      if (t < opening + 4.0f) continue;
      // Bursts up to 8 steps apart share one brace: at 100, 106 and 113 they give a single record
      // from 100 to 113.
      if (last_burst && t <= h + 8.0f) {
        out[n - 1].end = t;
        h = t;
      } else if (!last_burst && t - 2.0f <= h) {
        continue;  // too close after a run: not braced for
      } else if (n < capacity) {
        // The two angles sum to -15 degrees whatever the rest angle is; for a throw, a1 - r and r
        // sum to the aim.
        out[n++] = K3ThrowRecord{t, t, l.object, -r, -r, r - 15.0f * kK3pDeg, 0};
        h = t;
      }
      continue;
    }
    if (l.source != side || t < g || t >= upper) continue;
    const ChartObject* o = k3p_object(in, l.object);
    if (o == nullptr || o->part_count <= 0) continue;
    const f32 last = o->parts[o->part_count - 1].time;
    const f32 a1 = kind3_throw_aim(sp3, limb, o->parts[0].velocity, last);
    const f32 a2 = kind3_throw_aim(sp3, limb, o->parts[o->part_count - 1].velocity, last);
    const K3ThrowRecord rec{t, last, l.object, a1 - r, a2 - r, r, l.kind_class == 1 ? 1u : 2u};
    // A run starting within a step of a brace's end takes over from it. For a brace from 100 to
    // 110 and a run at 110.5, the brace is cut to end at 108.5. If the brace began at 110, 108.5
    // leaves it under 2 steps, so the run replaces it.
    if (t < h + 1.0f && last_burst) {
      if ((t - 2.0f) - out[n - 1].start < 2.0f) {
        out[n - 1] = rec;
      } else {
        out[n - 1].end = t - 2.0f;
        if (n < capacity) out[n++] = rec;
      }
    } else if (n < capacity) {
      out[n++] = rec;
    }
    h = last;
  }
  return n;
}

// Writes one limb's script in three passes: fixed keys from the records in time order, idle
// actions into the gaps, then the copy to the level arena. `seed` is the caller's and moves on
// from limb to limb.
void k3p_limb(const Kind3PlanInput& in, u32 limb, u32* seed, Kind3PlanCounts* counts) {
  SetPiece3* sp3 = in.sp3;
  const Kind3LimbRow& row = kKind3LimbTable[limb];
  const f32 g = static_cast<f32>(row.appear[sp3->difficulty]);
  // Limbs 1 and 3 throw for their side only until limb 0 or 2 appears; from that step the other
  // limb of the side has the runs to itself.
  const f32 upper = limb == 1 ? static_cast<f32>(kKind3LimbTable[0].appear[sp3->difficulty])
                    : limb == 3 ? static_cast<f32>(kKind3LimbTable[2].appear[sp3->difficulty])
                                : kK3pNever;
  f32 opening = g;
  f32 gesture = g;
  if (in.lanes == 4) {
    // The gesture starts 5 to 12 steps before the limb's appearance and lasts 16, so the opening
    // lies 4 to 11 steps after it. This draw is made with four lanes only, which shifts the later
    // draws.
    gesture = g - (5.0f + 7.0f * k3p_unit(seed));
    opening = gesture + 16.0f;
  }
  u8* mark = mem_scratch_mark(&g_arena);
  const u32 cap = in.launch_count + 1;
  auto* records = static_cast<K3ThrowRecord*>(mem_scratch_try(&g_arena, sizeof(K3ThrowRecord) * cap, 4));
  K3PlanList<Kind3LimbKey> list;
  // A record needs at most 4 keys and the fixed keys are at most 7. Idle actions use the remaining
  // room, two keys each, and start at least 80 steps apart.
  if (records == nullptr || !k3p_list_init(&list, 5 * cap + 96)) {
    mem_scratch_restore(&g_arena, mark);
    ++counts->refused_keys;
    return;
  }
  const u32 n = k3p_records(in, limb, g, upper, opening, records, cap);
  k3p_list_append(&list, k3p_idle_key(sp3, limb, kK3Idle, -kK3pNever, g));
  if (in.lanes == 4) {
    k3p_list_append(&list, k3p_idle_key(sp3, limb, kK3Gesture, gesture, g));
    k3p_list_append(&list, k3p_idle_key(sp3, limb, kK3Idle, opening, opening));
  }
  static constexpr u32 kThrowKind[3] = {kK3Brace, kK3Hold, kK3Follow};
  f32 pa = 0.0f, pb = 0.0f;
  kind3_idle_angles(sp3, limb, opening, &pa, &pb);
  // The end of the previous throw; before the first one it lies so far back that d is huge, and
  // the j == 0 case is reached.
  f32 p = -kK3pNever;
  for (u32 j = 0; j < n; ++j) {
    const K3ThrowRecord& rec = records[j];
    const f32 s = rec.start;
    const f32 d = s - p;
    auto ease = [&](f32 at) { k3p_list_append(&list, Kind3LimbKey{kK3Ease, at, -1, pa, pb}); };
    f32 at = s;
    // The gap since the last throw decides how much fits between. With that throw ending at 100, a
    // start at 105 eases at 102 and throws at 104; one at 108 eases at 102 and throws at 106; one
    // at 120 eases at 102, idles at 104, eases at 116 and throws at 118.
    if (d <= 0.0f) {
      at = s;
    } else if (j == 0) {
      ease(s - 4.0f);
      at = s - 2.0f;
    } else if (d <= 2.0f) {
      ease(p);
    } else if (d <= 4.0f) {
      ease(s - 2.0f);
    } else if (d <= 6.0f) {
      ease(p + 2.0f);
      at = p + 4.0f;
    } else if (d <= 10.0f) {
      ease(p + 2.0f);
      at = s - 2.0f;
    } else {
      ease(p + 2.0f);
      k3p_list_append(&list, k3p_idle_key(sp3, limb, kK3Idle, p + 4.0f, p + 4.0f));
      k3p_list_append(&list, k3p_idle_key(sp3, limb, kK3Ease, s - 4.0f, s - 4.0f));
      at = s - 2.0f;
    }
    k3p_list_append(&list, Kind3LimbKey{kThrowKind[rec.kind_class], at, rec.object, rec.a1, rec.base});
    p = rec.end;
    pa = rec.a2;
    pb = rec.base;
  }
  // With no records, e + 2 and e + 4 both round back to -1e30, so these two keys fall in with the
  // first idle key, or are raised to the opening by the compaction.
  const f32 e = n > 0 ? records[n - 1].end : -kK3pNever;
  k3p_list_append(&list, Kind3LimbKey{kK3Ease, e + 2.0f, -1, pa, pb});
  k3p_list_append(&list, k3p_idle_key(sp3, limb, kK3Idle, e + 4.0f, e + 4.0f));
  k3p_list_append(&list, k3p_idle_key(sp3, limb, kK3Stow, kKind3StowStep, kKind3StowStep));
  k3p_list_append(&list, Kind3LimbKey{kK3End, static_cast<f32>(row.end_step), -1, kind3_assets().measures.stowed[limb], 0.0f});
  // Has to follow the fixed keys, since it measures the gaps between them, and come before the
  // compaction, which copies the list out.
  k3p_idle_actions(&list, seed, g, kK3Idle, false,
                    [&](u32 kind, f32 x) { return k3p_idle_key(sp3, limb, kind, x, x); });
  Kind3Limb& l = sp3->limbs[limb];
  l.keys = k3p_list_compact(list, &l.count, counts);
  l.cursor = 0;
  counts->limb_keys += l.count;
  mem_scratch_restore(&g_arena, mark);
}

void k3p_beats(const Kind3PlanInput& in, Kind3PlanCounts* counts) {
  SetPiece3* sp3 = in.sp3;
  const f32 beat = std::max(1.0f, std::nearbyint(in.steps_per_beat));
  const f32 s = std::ceil(sp3->arrival_step);
  // Beats are at least two apart, which bounds the first loop; each fire can add one more time.
  const u32 capacity = static_cast<u32>(kKind3EndStep / (2.0f * beat)) + 2 + in.fire_count;
  auto* beats = static_cast<f32*>(mem_up_try(&g_arena, sizeof(f32) * capacity, 4));
  if (beats == nullptr) {
    ++counts->refused_keys;
    return;
  }
  u32 n = 0;
  // Starts on the first whole beat at or after the arrival: 16 steps per beat and an arrival at
  // 100.2 give 112. Each step on is 2 to 8 beats, drawn whether or not the beat was kept.
  for (f32 t = std::ceil(s / beat) * beat; t < kKind3EndStep && n < capacity;) {
    const u32 kind = kind3_body_kind_at(sp3, t);
    if (kind != 0 && kind != 1) beats[n++] = t;
    t += beat * static_cast<f32>(2u + kind3_lcg(&sp3->seed) % 7u);
  }
  // With a middle lane its fire events beat too, while the body rests.
  if (in.lanes % 2 == 1) {
    for (u32 i = 0; i < in.fire_count && n < capacity; ++i) {
      const Kind3Fire& f = in.fires[i];
      if (f.lane == in.lanes / 2 && f.time < kKind3EndStep && kind3_body_kind_at(sp3, f.time) == kK3Hold)
        beats[n++] = f.time;
    }
  }
  // The fire times were added behind the drawn beats, so the two runs are merged into time order
  // here; equal times both stay.
  std::sort(beats, beats + n);
  sp3->beats = beats;
  sp3->beat_count = n;
  counts->beat_times += n;
}

}  // namespace

void kind3_plan_throws(const Kind3PlanInput& in, Kind3PlanCounts* counts) {
  SetPiece3* sp3 = in.sp3;
  kind3_lcg(&sp3->seed);
  // The salted copy keeps the number of draws made for the limbs from moving sp3->seed, which
  // advances by exactly one step here.
  u32 seed = sp3->seed ^ kKind3PlanSalt;
  for (u32 limb = 0; limb < kKind3Limbs; ++limb) k3p_limb(in, limb, &seed, counts);
}

void kind3_plan_body(const Kind3PlanInput& in, Kind3PlanCounts* counts) {
  SetPiece3* sp3 = in.sp3;
  kind3_lcg(&sp3->seed);
  u32 seed = sp3->seed ^ kKind3BodySalt;
  u8* mark = mem_scratch_mark(&g_arena);
  K3PlanList<Kind3BodyKey> list;
  // A burst adds at most 4 keys and the fixed keys are 3; the rest is room for idle actions.
  if (!k3p_list_init(&list, 4 * in.launch_count + 96)) {
    mem_scratch_restore(&g_arena, mark);
    ++counts->refused_keys;
    return;
  }
  k3p_list_append(&list, Kind3BodyKey{kK3Hold, 0.0f, 0.0f});
  const f32 k = k3p_depth_scale();
  const f32 scale = kind3_scale(sp3);
  bool any = false;
  for (u32 back = in.launch_count; back > 0; --back) {
    const Kind3Launch& l = in.launches[back - 1];
    const ChartObject* o = k3p_object(in, l.object);
    if (l.source != 2 || o == nullptr || o->part_count <= 0) continue;
    any = true;
    const f32 t0 = o->parts[0].time;
    const Mat34 m = kind3_position(sp3, t0);
    const Vec4 aim = play_field_view_position(in.player, -2.0f, static_cast<f32>(o->lane));
    const Vec4 d = math_vec4(aim.x - m.r[0].w, aim.y - m.r[1].w, aim.z - m.r[2].w, 0.0f);
    const Vec4 c0 = math_mat34_column(m, 0);
    const f32 len2 = math_vec3_dot(c0, c0);
    // Dividing by the squared column length undoes the frame's uniform scale, giving the aim's
    // second and third coordinates in the body's own frame. Their atan2 is the turn about its
    // first axis that faces the lane point.
    const f32 q = len2 != 0.0f ? math_vec3_dot(d, math_mat34_column(m, 1)) / len2 : 0.0f;
    const f32 s = len2 != 0.0f ? math_vec3_dot(d, math_mat34_column(m, 2)) / len2 : 0.0f;
    const f32 phi = std::atan2(q, s);
    // Starts the throw early by the reach along the depth, converted to steps, and one step more:
    // a scaled reach of 6 with phi 0 and k 0.5 gives t0 - 13. With k at 0 only the one step is
    // taken off.
    const f32 tau = t0 - (k != 0.0f ? scale * kind3_assets().measures.body_throw * std::cos(phi) / k : 0.0f) - 1.0f;
    const Kind3BodyKey last = list.keys[list.tail];
    // After the first burst the tail is a Stow key, so Hold means nothing was thrown yet. Six
    // steps is the least gap where the return to rest keeps its order: from 100 to 106 the keys
    // are 102, 104 and 104. Under 2 steps the Follow lands before the last key and is raised by
    // the compaction.
    if (last.kind == kK3Hold || tau - last.time < 6.0f) {
      k3p_list_append(&list, Kind3BodyKey{kK3Follow, tau - 2.0f, last.value});
    } else {
      k3p_list_append(&list, Kind3BodyKey{kK3Follow, last.time + 2.0f, last.value});
      k3p_list_append(&list, Kind3BodyKey{kK3Hold, last.time + 4.0f, 0.0f});
      k3p_list_append(&list, Kind3BodyKey{kK3Follow, tau - 2.0f, 0.0f});
    }
    k3p_list_append(&list, Kind3BodyKey{kK3Stow, tau, -phi});
  }
  if (any) {
    const Kind3BodyKey last = list.keys[list.tail];
    k3p_list_append(&list, Kind3BodyKey{kK3Follow, last.time + 2.0f, last.value});
    k3p_list_append(&list, Kind3BodyKey{kK3Hold, last.time + 4.0f, 0.0f});
  }
  k3p_idle_actions(&list, &seed, sp3->arrival_step, kK3Hold, true,
                    [](u32 kind, f32 x) { return Kind3BodyKey{kind, x, 0.0f}; });
  sp3->body_keys = k3p_list_compact(list, &sp3->body_count, counts);
  sp3->body_cursor = 0;
  counts->body_keys += sp3->body_count;
  mem_scratch_restore(&g_arena, mark);
  // Comes last because the beats ask sp3 for the body's kind at a time, so the body's keys must
  // already be in place.
  k3p_beats(in, counts);
}

namespace {

// A shot from `origin` along the view's depth against a box in a frame:
// the entry distance, or false.
bool k3p_shot_box(const Mat34& frame, Vec4 centre, Vec4 half, Vec4 origin, f32* entry) {
  const Vec4 ahead = math_vec4(origin.x + 1.0f, origin.y, origin.z, 1.0f);
  const Vec4 o = math_mat34_inverse_transform_point(frame, origin);
  const Vec4 a = math_mat34_inverse_transform_point(frame, ahead);
  // Left unnormalised: one length of `dir` is one unit of view depth whatever the frame's scale,
  // so the entry can be divided by the depth scale directly.
  const Vec4 dir = math_vec4(a.x - o.x, a.y - o.y, a.z - o.z, 0.0f);
  f32 exit = 0.0f;
  return coll_ray_box_slab(centre, half, o, dir, 0.0f, entry, &exit, kK3pNever);
}

}  // namespace

// The posed shapes live in scratch, so the mark is restored only after the host's pick has read
// them. Null shapes or a host without a pick return before anything is taken.
bool kind3_shot_pick(const void* shapes, const Mat34& frame, Vec4 origin, u32 player, f32* depth) {
  if (shapes == nullptr || g_ship_host.pick_field_point == nullptr) return false;
  u8* mark = mem_scratch_mark(&g_arena);
  const CollShapeList* posed = setpiece_posed_shapes(shapes, frame);
  // The ray's frame: its first axis the view's depth, from the lane's point.
  Mat34 ray = math_mat34_identity();
  ray.r[0].w = origin.x;
  ray.r[1].w = origin.y;
  ray.r[2].w = origin.z;
  const bool hit = posed != nullptr && g_ship_host.pick_field_point(ray, math_vec4(0.0f, 0.0f, 0.0f, 1.0f), depth, player, posed);
  mem_scratch_restore(&g_arena, mark);
  return hit;
}

void kind3_shot_depths(const Kind3PlanInput& in, f32* depths, u32 depth_count, Kind3PlanCounts* counts) {
  SetPiece3* sp3 = in.sp3;
  const f32 k = k3p_depth_scale();
  const void* body_shapes = kind3_body_shapes();
  const void* part_shapes = kind3_part_shapes();
  // The small parts' flinches, gathered latest first (each push goes in
  // front), then copied into the level arena.
  u8* mark = mem_scratch_mark(&g_arena);
  const f32 rate = kKind3FlinchRate;
  KeyList flinch[2];
  for (KeyList& l : flinch) {
    auto* store = in.fire_count > 0 ? static_cast<KeyFrame*>(mem_scratch_try(&g_arena, sizeof(KeyFrame) * in.fire_count, 4))
                                    : nullptr;
    // A shot flinches at most one part, so fire_count keys are enough for either list; the u16
    // count caps it at 65535.
    game_keylist_init(&l, store, store != nullptr ? static_cast<u16>(std::min<u32>(in.fire_count, 0xFFFFu)) : 0);
  }
  for (u32 back = in.fire_count; back > 0; --back) {
    const Kind3Fire& f = in.fires[back - 1];
    if (f.hit_index >= depth_count) continue;
    // The miss value is written before the depth scale is tested, so without geometry each valid
    // entry still holds 10.
    depths[f.hit_index] = 10.0f;
    if (k == 0.0f) continue;
    const Vec4 origin = play_field_view_position(in.player, 0.0f, static_cast<f32>(f.lane));
    // The body placed at the shot's time once: the limb frame is it turned
    // by the swing about its own origin (kind3_limb_frame), built only
    // once a limb has appeared.
    const Mat34 body = kind3_position(sp3, f.time);
    Mat34 frame{};
    bool framed = false;
    f32 entry = 0.0f;
    bool hit = false;
    // The first hit in test order wins, not the nearest: limbs by index, then the body, then the
    // small parts.
    for (u32 limb = 0; limb < kKind3Limbs && !hit; ++limb) {
      const Kind3LimbRow& row = kKind3LimbTable[limb];
      if (static_cast<f32>(row.appear[sp3->difficulty]) > f.time) continue;
      if (!framed) {
        frame = math_mat34_rotate_local(body, math_mat34_from_angle(kind3_swing(sp3, f.time)));
        framed = true;
      }
      Mat34 hang, second;
      kind3_limb_pose(sp3, limb, f.time, &hang, &second);
      const Mat34 first = math_mat34_mul(frame, hang);
      const Mat34 frames[2] = {math_mat34_mul(first, second), first};
      for (u32 b = 0; b < 2 && !hit; ++b) {
        // The second box first; a box spans its corners' first coordinates
        // and their larger half widths across.
        const f32(&box)[2][3] = row.boxes[1 - b];
        // Corners at 2 and 10 along the first axis give a centre of 6 and a half extent of 4; the
        // fabs lets the corners come in either order.
        const Vec4 centre = math_vec4(0.5f * (box[0][0] + box[1][0]), 0.0f, 0.0f, 0.0f);
        const Vec4 half = math_vec4(0.5f * std::fabs(box[1][0] - box[0][0]), std::max(box[0][1], box[1][1]),
                                    std::max(box[0][2], box[1][2]), 0.0f);
        if (k3p_shot_box(frames[b], centre, half, origin, &entry)) {
          depths[f.hit_index] = entry / k;
          hit = true;
          ++counts->limb_hits;
        }
      }
    }
    if (hit) continue;
    // The body's collision model, then the small parts', each posed at the
    // shot's time.
    f32 depth = 0.0f;
    if (kind3_shot_pick(body_shapes, body, origin, in.player, &depth)) {
      // The host's pick already returns a field depth, so it is stored as it is, unlike a limb's
      // entry distance above.
      depths[f.hit_index] = depth;
      ++counts->body_hits;
      continue;
    }
    for (u32 j = 0; j < 2; ++j) {
      const Mat34 part = math_mat34_mul(body, kind3_small_part_pose(sp3, j, f.time));
      if (!kind3_shot_pick(part_shapes, part, origin, in.player, &depth)) continue;
      depths[f.hit_index] = depth;
      ++counts->part_hits;
      if (!game_keylist_push(&flinch[j], &rate, f.time, kKind3FlinchImpulse)) ++counts->refused_keys;
      break;
    }
  }
  for (u32 j = 0; j < 2; ++j) {
    KeyList& l = flinch[j];
    KeyFrame* kept = l.count > 0 ? static_cast<KeyFrame*>(mem_up_try(&g_arena, sizeof(KeyFrame) * l.count, 4)) : nullptr;
    if (kept != nullptr) std::memcpy(kept, l.keys, sizeof(KeyFrame) * l.count);
    if (kept == nullptr && l.count > 0) counts->refused_keys += l.count;
    counts->flinch_keys += kept != nullptr ? l.count : 0u;
    // Set only after the shot loop, so no small part is posed there with flinches from this same
    // pass. If the arena refuses the copy, the part gets an empty list and its keys are counted as
    // refused.
    sp3->small_poses[j].flinch = KeyList{kept, static_cast<u16>(kept != nullptr ? l.count : 0u), 0, 0};
  }
  mem_scratch_restore(&g_arena, mark);
}
