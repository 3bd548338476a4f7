/*
 * Plans how a small group of movers meets the lane events, then turns the plan into curves that
 * pose a carrier. kind1_schedule_lanes merges the time-sorted lane lists and hands each event to
 * kind1_schedule_event, which may add a mover or pick one and append lateral, yaw and height keys.
 * Keys and spans live in fixed arrays given to kind1_scheduler_init and are linked by index;
 * running out is counted and the work goes on. kind1_carriers_from_movers copies the lists into
 * arena arrays, which kind1_carrier_frame evaluates. Init zeroes the span angles, so they have to
 * be set between it and scheduling.
 */
#include "game/modes/kind1_carriers.h"

#include <cmath>
#include <cstring>

#include "engine/core/arena.h"
#include "game/ship/timed_items.h"

namespace {

constexpr f32 kK1CarrierPi = 3.14159265358979f;
constexpr f32 kK1CarrierNever = -1e30f;
constexpr f32 kK1CarrierGap = 0.1f;  // between a key's end and its time, and after a busy time

bool k1carrier_same(f32 a, f32 b) { return std::fabs(a - b) <= kKind1SameTime; }
f32 k1carrier_sign(f32 x) { return x < 0.0f ? -1.0f : 1.0f; }

void k1carrier_list_empty(Kind1KeyList* l) { *l = Kind1KeyList{-1, -1, 0, kK1CarrierNever, 0.0f}; }

// A refused key leaves the list and its target as they were, so later moves still start from the
// last stored position.
bool k1carrier_append(Kind1Scheduler* s, Kind1KeyList* l, const Curve16Key& key) {
  if (s->key_count >= s->key_capacity) {
    ++s->counts.refused_keys;
    return false;
  }
  const i32 n = static_cast<i32>(s->key_count++);
  s->keys[n] = Kind1KeyNode{key, -1};
  if (l->tail >= 0) {
    s->keys[l->tail].next = n;
  } else {
    l->head = n;
  }
  l->tail = n;
  ++l->count;
  l->target = key.to;
  return true;
}

u32 k1carrier_edge_distance(u32 lane, u32 lanes) {
  const u32 other = lanes - 1 - lane;
  return lane < other ? lane : other;
}

// Copies a list's keys into an array from the upward cursor.
bool k1carrier_copy_curve(const Kind1Scheduler* s, const Kind1KeyList* l, Curve16* out) {
  *out = Curve16{nullptr, 0, 0};
  if (l->count == 0) return true;
  auto* keys = static_cast<Curve16Key*>(mem_up_try(&g_arena, sizeof(Curve16Key) * l->count, 4));
  if (keys == nullptr) return false;
  u32 n = 0;
  for (i32 i = l->head; i >= 0 && n < l->count; i = s->keys[i].next) keys[n++] = s->keys[i].key;
  *out = Curve16{keys, static_cast<u16>(n), 0};
  return true;
}

}  // namespace

// Keeps the list sorted by start, with equal starts in order of arrival: a new 3 put into 1, 3, 5
// goes after the old 3. The caller's node itself is linked in, so it has to outlive the
// scheduling.
void kind1_lane_list_insert(Kind1LaneList* list, Kind1LaneNode* node) {
  node->next = nullptr;
  ++list->count;
  if (list->head == nullptr) {
    list->head = list->tail = node;
    return;
  }
  // Most events arrive in chart order: the tail is the usual place.
  if (!(node->event.start < list->tail->event.start)) {
    list->tail->next = node;
    list->tail = node;
    return;
  }
  if (node->event.start < list->head->event.start) {
    node->next = list->head;
    list->head = node;
    return;
  }
  Kind1LaneNode* at = list->head;
  while (at->next != nullptr && !(node->event.start < at->next->event.start)) at = at->next;
  node->next = at->next;
  at->next = node;
}

void kind1_scheduler_init(Kind1Scheduler* s, Kind1LaneList* lists, u32 lanes, Kind1KeyNode* keys, u32 key_capacity,
                          Kind1SpanNode* spans, u32 span_capacity) {
  std::memset(static_cast<void*>(s), 0, sizeof(*s));
  s->lists = lists;
  s->lanes = lanes < kKind1Lanes ? lanes : kKind1Lanes;
  s->keys = keys;
  s->key_capacity = keys != nullptr ? key_capacity : 0;
  s->spans = spans;
  s->span_capacity = spans != nullptr ? span_capacity : 0;
  for (u32 l = 0; l < kKind1Lanes; ++l) {
    s->blocked_until[l] = kK1CarrierNever;
    s->span_angles[l] = 0.0f;
  }
}

const Curve16Key* kind1_key_at(const Kind1Scheduler* s, const Kind1KeyList* list, u32 i) {
  i32 n = list->head;
  for (u32 k = 0; n >= 0 && k < i; ++k) n = s->keys[n].next;
  return n >= 0 ? &s->keys[n].key : nullptr;
}

// Aims to finish the move 0.1 s before t, starting `lead` earlier, but not within 0.1 s of the
// last busy time or before the last key ends. With t 10, lead 0.5 and nothing in the way, the key
// runs from 9.4 to 9.9. False means no key was added, because the curve is already at v or the
// array is full; `busy` is stored either way.
bool kind1_curve_add_move(Kind1Scheduler* s, Kind1KeyList* c, f32 t, f32 v, f32 lead, f32 min_duration, f32 busy) {
  bool added = false;
  if (!k1carrier_same(c->target, v)) {
    f32 end = t - kK1CarrierGap;
    f32 start = end - lead;
    const f32 floor = c->busy + kK1CarrierGap;
    f32 pad = 0.0f;
    if (start < floor) {
      start = floor;
      pad = kK1CarrierGap;
    }
    bool check = pad != 0.0f;
    if (c->tail >= 0 && s->keys[c->tail].key.end > start) {
      start = s->keys[c->tail].key.end;
      check = true;
    }
    if (check && end - start < min_duration) {
      // Take back the pad before the key and the gap after it, as much as
      // the minimum duration needs.
      const f32 w = pad + kK1CarrierGap + (end - start);
      // Busy until 9.6, with t 10 and a minimum of 0.25: the start moves to 9.7, leaving 0.2, and
      // w is 0.1 + 0.1 + 0.2 = 0.4. Then f is 0.15 / 0.2 = 0.75, so three quarters of each margin
      // stays and the key runs from 9.675 to 9.925. If w itself is under the minimum, both margins
      // are given up.
      if (w < min_duration) {
        start = start - pad;
        end = t;
      } else {
        const f32 f = (w - min_duration) / (pad + kK1CarrierGap);
        start = f * pad + (start - pad);
        end = t - f * kK1CarrierGap;
      }
    }
    added = k1carrier_append(s, c, Curve16Key{start, end, c->target, v});
  }
  c->busy = busy;
  return added;
}

void kind1_mover_goto_lane(Kind1Scheduler* s, Kind1Mover* m, u32 lane, f32 t, f32 busy) {
  const f32 target = static_cast<f32>(lane);
  const f32 n = std::fabs(m->lateral.target - target);
  // Asks for half a second per lane crossed and accepts a quarter: two lanes want 1 s and at least
  // 0.5 s. When no lateral key is added, the height is left alone.
  if (!kind1_curve_add_move(s, &m->lateral, t, target, 0.5f * n, 0.25f * n, busy)) return;
  const f32 start = s->keys[m->lateral.tail].key.start;
  if (start < m->height.busy) {
    m->height.busy = start;
    if (lane < kKind1Lanes && start < s->blocked_until[lane]) {
      // A level mover entering a lane still blocked by a pass shot is sent to height -3. For one
      // already off level the call repeats its target, which adds no key and just sets its busy
      // time to t.
      const f32 h = m->height.target != 0.0f ? m->height.target : -3.0f;
      kind1_curve_add_move(s, &m->height, t, h, 0.5f, 0.1f, t);
    }
  }
}

// Sends up to two movers in the lane, `spare` excepted, to height a or -a. A lone mover goes
// opposite to a spare that is off level, else keeps its own side, else takes -a. With a = 6, two
// level movers go to 6 and -6.
void kind1_clear_lane(Kind1Scheduler* s, u32 lane, f32 t, f32 a, const Kind1Mover* spare) {
  Kind1Mover* found[2] = {nullptr, nullptr};
  u32 n = 0;
  for (u32 i = 0; i < s->mover_count && n < 2; ++i) {
    Kind1Mover* m = &s->movers[i];
    if (m == spare || !k1carrier_same(m->lateral.target, static_cast<f32>(lane))) continue;
    found[n++] = m;
  }
  if (n == 0) return;
  Kind1Mover* m1 = found[0];
  const f32 h1 = m1->height.target;
  if (n == 1) {
    f32 v;
    if (spare != nullptr && spare->height.target != 0.0f) {
      v = -a * k1carrier_sign(spare->height.target);
    } else if (h1 == 0.0f) {
      v = -a;
    } else {
      v = k1carrier_sign(h1) * a;
    }
    kind1_curve_add_move(s, &m1->height, t, v, 0.5f, 0.1f, t);
    return;
  }
  // Two in the lane split up and down.
  Kind1Mover* m2 = found[1];
  const f32 v1 = h1 == 0.0f ? a : k1carrier_sign(h1) * a;
  const f32 h2 = m2->height.target;
  const f32 v2 = h2 == 0.0f ? -v1 : k1carrier_sign(h2) * a;
  kind1_curve_add_move(s, &m2->height, t, v2, 0.5f, 0.1f, t);
  kind1_curve_add_move(s, &m1->height, t, v1, 0.5f, 0.1f, t);
}

// Skips movers still busy at t or held at another yaw past it, then takes the smallest lane
// distance. Ties outside the lane go to the one free longest; inside it, one already off level
// wins even over a level one that has been free longer. Null when no mover qualifies.
Kind1Mover* kind1_pick_nearest_mover(Kind1Scheduler* s, u32 lane, f32 t, f32 yaw) {
  Kind1Mover* best = nullptr;
  f32 best_distance = 1e30f;
  f32 best_free = 0.0f;
  for (u32 i = 0; i < s->mover_count; ++i) {
    Kind1Mover* m = &s->movers[i];
    const f32 free_for = t - m->lateral.busy;
    if (!(free_for > 0.0f)) continue;
    if (!k1carrier_same(m->yaw.target, yaw) && m->yaw.busy > t) continue;
    const f32 distance = std::fabs(m->lateral.target - static_cast<f32>(lane));
    bool take = false;
    if (distance < best_distance) {
      take = true;
    } else if (distance == best_distance && distance > 0.0f) {
      take = free_for > best_free;
    } else if (distance == best_distance) {
      // Both in the lane already: prefer one sent up or down.
      take = m->height.target != 0.0f && (free_for > best_free || best->height.target == 0.0f);
    }
    if (take) {
      best = m;
      best_distance = distance;
      best_free = free_for;
    }
  }
  return best;
}

// Among free movers already in the lane the first level one wins, then the smallest height, then
// the positive side: heights 6, -3 and 3 give 3. With no such mover, the nearest one from another
// lane is tried.
Kind1Mover* kind1_pick_mover_for_item(Kind1Scheduler* s, u32 lane, f32 t) {
  Kind1Mover* chosen = nullptr;
  u32 candidates = 0;
  Kind1Mover* level = nullptr;
  for (u32 i = 0; i < s->mover_count; ++i) {
    Kind1Mover* m = &s->movers[i];
    if (!(t - m->lateral.busy > 0.0f) || m->lateral.target != static_cast<f32>(lane)) continue;
    if (!k1carrier_same(m->yaw.target, kK1CarrierPi) && m->yaw.busy > t) continue;
    ++candidates;
    if (level == nullptr && m->height.target == 0.0f) level = m;
    const f32 h = m->height.target;
    if (chosen == nullptr) {
      chosen = m;
    } else {
      const f32 best = std::fabs(chosen->height.target);
      if (std::fabs(h) < best || (std::fabs(h) == best && h > chosen->height.target)) chosen = m;
    }
  }
  if (candidates == 0) return kind1_pick_nearest_mover(s, lane, t, kK1CarrierPi);
  return level != nullptr ? level : chosen;
}

Kind1Mover* kind1_pick_mover_for_span(Kind1Scheduler* s, u32 lane, f32 t) {
  return kind1_pick_nearest_mover(s, lane, t, 0.0f);
}

void kind1_schedule_event(Kind1Scheduler* s, u32 lane, const Kind1LaneEvent& e) {
  switch (e.type) {
    case kKind1Shot: {
      kind1_clear_lane(s, lane, e.start, 6.0f, nullptr);
      if (s->mover_count >= kKind1Movers) {
        ++s->counts.refused_movers;
        return;
      }
      Kind1Mover* m = &s->movers[s->mover_count++];
      k1carrier_list_empty(&m->lateral);
      k1carrier_list_empty(&m->yaw);
      k1carrier_list_empty(&m->height);
      m->spans_head = m->spans_tail = -1;
      m->span_count = 0;
      const f32 l = static_cast<f32>(lane);
      // Appended directly because kind1_curve_add_move would drop a key that does not change the
      // target, as with yaw 0. These keys have no length; the lateral one's start later becomes
      // the carrier's first time.
      k1carrier_append(s, &m->lateral, Curve16Key{e.end, e.end, l, l});
      k1carrier_append(s, &m->yaw, Curve16Key{e.end, e.end, 0.0f, 0.0f});
      k1carrier_append(s, &m->height, Curve16Key{e.end, e.end, 0.0f, 0.0f});
      return;
    }
    case kKind1Item: {
      Kind1Mover* m = kind1_pick_mover_for_item(s, lane, e.start);
      if (m == nullptr) {
        ++s->counts.uncarried_items;
        return;
      }
      kind1_mover_goto_lane(s, m, lane, e.start, e.end);
      kind1_curve_add_move(s, &m->yaw, e.start, kK1CarrierPi, 0.5f, 0.25f, e.end);
      // Has to come before the height move below: it reads m's current height to send another
      // mover to the opposite side, and that move sets the target to 0.
      kind1_clear_lane(s, lane, e.start, 6.0f, m);
      kind1_curve_add_move(s, &m->height, e.start, 0.0f, 0.5f, 0.1f, e.end);
      return;
    }
    case kKind1Span: {
      Kind1Mover* m = kind1_pick_mover_for_span(s, lane, e.start);
      if (m == nullptr) {
        ++s->counts.uncarried_spans;
        return;
      }
      kind1_mover_goto_lane(s, m, lane, e.start, e.end);
      kind1_curve_add_move(s, &m->yaw, e.start, s->span_angles[lane < kKind1Lanes ? lane : 0], 0.5f, 0.25f, e.end);
      // With the array full the mover still travels to the lane; what is lost is the record of the
      // span it carries, counted with the refused keys.
      if (s->span_count >= s->span_capacity) {
        ++s->counts.refused_keys;
        return;
      }
      const i32 n = static_cast<i32>(s->span_count++);
      s->spans[n] = Kind1SpanNode{Kind1CarriedSpan{e.start, e.end, e.index}, -1};
      if (m->spans_tail >= 0) {
        s->spans[m->spans_tail].next = n;
      } else {
        m->spans_head = n;
      }
      m->spans_tail = n;
      ++m->span_count;
      return;
    }
    case kKind1PassShot:
      kind1_clear_lane(s, lane, e.start, 3.0f, nullptr);
      if (lane < kKind1Lanes) s->blocked_until[lane] = e.end;
      return;
    default:
      return;
  }
}

void kind1_schedule_lanes(Kind1Scheduler* s) {
  s->mover_count = 0;
  for (u32 l = 0; l < s->lanes; ++l) {
    s->current[l] = s->lists != nullptr ? s->lists[l].head : nullptr;
    s->blocked_until[l] = kK1CarrierNever;
  }
  for (;;) {
    bool any = false;
    f32 smallest = 0.0f;
    for (u32 l = 0; l < s->lanes; ++l) {
      if (s->current[l] == nullptr) continue;
      if (!any || s->current[l]->event.start < smallest) smallest = s->current[l]->event.start;
      any = true;
    }
    if (!any) return;
    u32 order[kKind1Lanes];
    u32 n = 0;
    // The lane holding the smallest start matches itself, so each pass uses up at least one event
    // and the loop ends. A lane gives one event per pass; its next one waits even if it starts at
    // the same time.
    for (u32 l = 0; l < s->lanes; ++l) {
      if (s->current[l] != nullptr && std::fabs(s->current[l]->event.start - smallest) <= kKind1SameTime) order[n++] = l;
    }
    // Edge lanes first, stably.
    for (u32 i = 1; i < n; ++i) {
      const u32 lane = order[i];
      u32 j = i;
      // With six lanes due at once the order becomes 0, 5, 1, 4, 2, 3.
      while (j > 0 && k1carrier_edge_distance(order[j - 1], s->lanes) > k1carrier_edge_distance(lane, s->lanes)) {
        order[j] = order[j - 1];
        --j;
      }
      order[j] = lane;
    }
    for (u32 i = 0; i < n; ++i) {
      const u32 lane = order[i];
      kind1_schedule_event(s, lane, s->current[lane]->event);
      s->current[lane] = s->current[lane]->next;
    }
  }
}

bool kind1_carriers_from_movers(Kind1Scheduler* s, Kind1Carrier* carriers, u32 count, f32 k) {
  bool ok = true;
  for (u32 c = 0; c < count; ++c) {
    Kind1Carrier* out = &carriers[c];
    out->lateral = out->yaw = out->height = Curve16{nullptr, 0, 0};
    out->spans = nullptr;
    out->span_count = 0;
    out->first_seconds = 1e30f;
    out->first_steps = 1e30f;
    if (c >= s->mover_count) {
      ++s->counts.empty_carriers;
      game_modifier_stack_init(&out->stack, 1e30f, k * 0.25f);
      out->trigger.time = 1e30f;
      continue;
    }
    const Kind1Mover* m = &s->movers[c];
    ok = k1carrier_copy_curve(s, &m->lateral, &out->lateral) && ok;
    ok = k1carrier_copy_curve(s, &m->yaw, &out->yaw) && ok;
    ok = k1carrier_copy_curve(s, &m->height, &out->height) && ok;
    if (m->span_count > 0) {
      auto* spans = static_cast<Kind1CarriedSpan*>(mem_up_try(&g_arena, sizeof(Kind1CarriedSpan) * m->span_count, 4));
      if (spans != nullptr) {
        u32 n = 0;
        for (i32 i = m->spans_head; i >= 0 && n < m->span_count; i = s->spans[i].next) spans[n++] = s->spans[i].span;
        out->spans = spans;
        out->span_count = n;
      } else {
        ok = false;
      }
    }
    if (out->lateral.count > 0) {
      out->first_seconds = out->lateral.keys[0].start;
      // Seconds times k gives steps: at k = 8 a first time of 3 s is step 24, and the
      // quarter-second ramp below is 2 steps.
      out->first_steps = out->first_seconds * k;
    }
    // The stack keeps the modifiers the set piece added; it starts at the
    // carrier's first time and ramps in over a quarter second.
    out->stack.start = out->first_steps;
    out->stack.duration = k * 0.25f;
    out->trigger.time = out->first_seconds;
  }
  return ok;
}

// The yaw that points the body's z axis from the carrier's place to the same lane's point at depth
// -2. kind1_carrier_frame sends that axis to (-cos, 0, sin), hence the negated x: a point straight
// towards -x gives 0 and one towards +z gives pi / 2.
f32 kind1_span_angle(u32 player, u32 lane) {
  const Vec4 p = stdmode_layout_point(player, kKind1CarrierDepth, static_cast<f32>(lane));
  const Vec4 q = stdmode_layout_point(player, -2.0f, static_cast<f32>(lane));
  return std::atan2(q.z - p.z, -(q.x - p.x));
}

Mat34 kind1_carrier_frame(Kind1Carrier* c, f32 t, u32 player, f32 k, Vec4 wide) {
  const f32 lateral = curve16_value(&c->lateral, t);
  const f32 yaw = curve16_value(&c->yaw, t);
  const f32 height = curve16_value(&c->height, t);
  // The body's axes (rows (0, 0, -1), (0, 1, 0), (1, 0, 0)) turned about
  // the up axis by the yaw; both turn about y, so the order does not matter.
  const f32 cs = std::cos(yaw);
  const f32 sn = std::sin(yaw);
  Mat34 f{};
  f.r[0] = Vec4{sn, 0.0f, -cs, 0.0f};
  f.r[1] = Vec4{0.0f, 1.0f, 0.0f, 0.0f};
  f.r[2] = Vec4{cs, 0.0f, sn, 0.0f};
  const Vec4 at = stdmode_layout_point(player, kKind1CarrierDepth, lateral);
  f.r[0].w = at.x;
  f.r[1].w = at.y;
  // The height replaces the layout point's z instead of adding to it, so a level carrier sits at z
  // = 0 before the modifiers act.
  f.r[2].w = height;
  Mat34 stack{};
  game_eval_modifier_stack(&c->stack, t * k, &stack);
  Mat34 out = math_mat34_mul(f, stack);
  const f32 scale[3] = {kKind1CarrierScale * wide.x, kKind1CarrierScale * wide.y, kKind1CarrierScale * wide.z};
  for (u32 r = 0; r < 3; ++r) {
    out.r[r].x *= scale[0];
    out.r[r].y *= scale[1];
    out.r[r].z *= scale[2];
  }
  return out;
}
