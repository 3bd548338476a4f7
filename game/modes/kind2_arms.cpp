/*
 * Turns timed hazards in lanes into timed action keys for eight arms. Callers set up the buffers
 * with kind2_windows_create, file windows per lane through the kind2_add functions, and then
 * kind2_assign_windows empties the lanes into per-arm lists. kind2_arm_keys walks one arm's list
 * and has kind2_plan fit the travel between windows, steering some moves clear of nearby sweeps.
 * kind2_lane_in_reach reads keys back at a given time. Full lists turn entries away and raise a
 * refused count, while windows that find no arm raise a dropped count.
 */
#include "game/modes/kind2_arms.h"

#include <cmath>
#include <cstring>

#include "engine/core/arena.h"

const u16 kKind2ArmAppearance[kKind2Arms][6] = {
    {508, 412, 350, 442, 634, 572}, {188, 284, 186, 282, 282, 156}, {380, 348, 446, 474, 378, 444},
    {252, 220, 218, 218, 218, 316}, {444, 540, 410, 378, 442, 378}, {316, 252, 286, 250, 250, 250},
    {60, 156, 126, 58, 58, 58},     {124, 188, 154, 30, 30, 28},
};

// Travel times, with the row as the state left and columns 0 to 6 as the state entered. The last
// two columns are not states: kind2_plan reads column 7 as how early the row's state is taken up
// before it is needed, and column 8 as how long the row's state is held after its window.
const i8 kKind2Transitions[7][9] = {
    {4, 4, 4, -1, -1, -1, -1, 4, 4},     {4, -1, 4, -1, 3, -1, -1, 0, 0},   {-1, -1, -1, -1, -1, -1, -1, 0, 0},
    {4, 4, 2, -1, -1, -1, -1, 0, 0},     {-1, -1, -1, -1, -1, -1, -1, 0, 0}, {-1, -1, -1, -1, -1, -1, -1, 0, 0},
    {-1, 3, -1, -1, 1, -1, -1, 0, 0},
};

namespace {

constexpr f32 kArmsSameTime = 1.0f / 65536.0f;
constexpr f32 kArmsFar = 1e30f;
constexpr f32 kArmsMergeGap = 8.0f;
constexpr f32 kArmsSweepZone = 4.0f;

f32 arms_t(u32 from, u32 column) {
  return from < 7 && column < 9 ? static_cast<f32>(kKind2Transitions[from][column]) : 0.0f;
}

// Takes zeroed scratch memory. Nothing here gives it back, so it lasts until the scratch arena is
// restored to an earlier mark.
template <class T>
T* arms_take(u32 count) {
  // A count of 0 still takes one element, so null means only that the arena had no room.
  if (count == 0) count = 1;
  auto* p = static_cast<T*>(mem_scratch_try(&g_arena, sizeof(T) * u64{count}, alignof(T) < 4 ? 4 : alignof(T)));
  if (p != nullptr) std::memset(static_cast<void*>(p), 0, sizeof(T) * count);
  return p;
}

// Inserts after the windows of an equal or earlier start.
void arms_insert_window(Kind2Windows* w, u32 lane, const ArmWindow& win) {
  if (lane >= kKind2Lanes) return;
  u32& n = w->lane_counts[lane];
  if (n >= w->capacity) {
    ++w->refused;
    return;
  }
  ArmWindow* list = w->lanes[lane];
  u32 at = n;
  // The strict comparison puts equal starts in order of arrival. kind2_assign_windows needs each
  // lane sorted, as it looks only at the next window of a lane.
  while (at > 0 && list[at - 1].start > win.start) {
    list[at] = list[at - 1];
    --at;
  }
  list[at] = win;
  ++n;
  ++w->windows;
}

void arms_add_marker(HazardMarker* list, u32* count, u32 capacity, f32 time, u32 lane, u32* refused) {
  if (*count >= capacity) {
    ++*refused;
    return;
  }
  u32 at = *count;
  while (at > 0 && list[at - 1].time > time) {
    list[at] = list[at - 1];
    --at;
  }
  list[at] = HazardMarker{time, static_cast<u8>(lane)};
  ++*count;
}

void arms_append(Kind2Windows* w, u32 arm, const ArmWindow& win) {
  if (w->arm_counts[arm] >= w->capacity) {
    ++w->refused;
    return;
  }
  w->arms[arm][w->arm_counts[arm]++] = win;
}

// Item window to the first free candidate; a candidate whose last window is
// an item in the same lane ending at most 8 before this start takes it in.
void arms_hand_item(Kind2Windows* w, const ArmWindow& win, u32 n, const f32* appearance) {
  static const u8 kFourOne[] = {0, 4, 5, 1};
  static const u8 kFourTwo[] = {2, 4, 5, 3};
  static const u8 kMiddle[] = {4, 0, 5, 1, 2, 3};
  static const u8 kLow[] = {0, 1, 4, 5};
  static const u8 kHigh[] = {2, 3, 4, 5};
  const u32 a = win.lane;
  const u8* c = kHigh;
  u32 count = 4;
  if (n == 4 && a == 1) {
    c = kFourOne;
  } else if (n == 4 && a == 2) {
    c = kFourTwo;
  } else if (n % 2 == 1 && a == n / 2) {
    c = kMiddle;
    count = 6;
  } else if (a < n / 2) {
    c = kLow;
  }
  i32 chosen = -1;
  for (u32 k = 0; k < count; ++k) {
    const u32 arm = c[k];
    if (appearance[arm] > win.start) continue;
    const u32 have = w->arm_counts[arm];
    if (have == 0) {
      // The search goes on after a free arm is found, because a later candidate that can merge the
      // window is preferred to it.
      if (chosen < 0) chosen = static_cast<i32>(arm);
      continue;
    }
    ArmWindow& last = w->arms[arm][have - 1];
    // For example, items added at 20 and 30 in one lane give windows 32 to 36 and 42 to 46. As 42
    // is within 36 + 8, the arm keeps one window from 32 to 46, still with the first item's time
    // of 34.
    if (win.start <= last.end + kArmsMergeGap && last.kind == kArmWindowItem && last.lane == win.lane) {
      last.end = win.end;
      ++w->merged;
      return;
    }
    if (chosen < 0 && win.start >= last.end) chosen = static_cast<i32>(arm);
  }
  if (chosen < 0) {
    ++w->dropped;
    return;
  }
  arms_append(w, static_cast<u32>(chosen), win);
}

// Grabs go to arms 1, 3 and 5 only and never merge. These arms also serve items, so the test
// against the arm's last window keeps both kinds from overlapping.
void arms_hand_grab(Kind2Windows* w, const ArmWindow& win, u32 n, const f32* appearance) {
  static const u8 kMiddle[] = {5, 1, 3};
  static const u8 kFourTwo[] = {5, 3, 1};
  static const u8 kLow[] = {1, 5, 3};
  static const u8 kHigh[] = {3, 5, 1};
  const u32 a = win.lane;
  const u8* c = n % 2 == 1 && a == n / 2 ? kMiddle : n == 4 && a == 2 ? kFourTwo : a < n / 2 ? kLow : kHigh;
  for (u32 k = 0; k < 3; ++k) {
    const u32 arm = c[k];
    if (appearance[arm] > win.start) continue;
    const u32 have = w->arm_counts[arm];
    if (have == 0 || w->arms[arm][have - 1].end <= win.start) {
      arms_append(w, arm, win);
      return;
    }
  }
  ++w->dropped;
}

// The index of the sweep nearest to b, searched from (and left in) the
// list's cursor; -1 without sweeps.
i32 arms_nearest_sweep(HazardList* sweeps, f32 b) {
  // The records must be in time order. The walk starts at the stored cursor, so queries that move
  // little cost few steps, and any cursor value gives the same result.
  if (sweeps == nullptr || sweeps->count == 0) return -1;
  u32 c = sweeps->cursor < sweeps->count ? sweeps->cursor : sweeps->count - 1u;
  const HazardRecord* r = sweeps->records;
  while (c > 0 && r[c].time > b) --c;
  while (c + 1 < sweeps->count && r[c + 1].time <= b) ++c;
  // Here c is the last sweep at or before b, if there is one. The next sweep wins only when
  // strictly nearer, so a tie keeps the earlier one.
  if (r[c].time <= b && c + 1 < sweeps->count && r[c + 1].time - b < b - r[c].time) ++c;
  sweeps->cursor = static_cast<u16>(c);
  return static_cast<i32>(c);
}

}  // namespace

// The mirrored order swaps 0 with 2, 1 with 3 and 6 with 7, so applying it twice gives the plain
// order back.
void kind2_arm_rows(bool mirrored, u8 rows[kKind2Arms]) {
  static const u8 kPlain[kKind2Arms] = {0, 1, 2, 3, 4, 5, 6, 7};
  static const u8 kMirrored[kKind2Arms] = {2, 3, 0, 1, 4, 5, 7, 6};
  std::memcpy(rows, mirrored ? kMirrored : kPlain, kKind2Arms);
}

// The capacity holds for each lane, each arm and each marker list separately. On false, the
// buffers already taken stay in scratch.
bool kind2_windows_create(Kind2Windows* w, u32 capacity) {
  *w = Kind2Windows{};
  w->capacity = capacity;
  for (ArmWindow*& l : w->lanes) {
    l = arms_take<ArmWindow>(capacity);
    if (l == nullptr) return false;
  }
  for (ArmWindow*& l : w->arms) {
    l = arms_take<ArmWindow>(capacity);
    if (l == nullptr) return false;
  }
  w->grabs = arms_take<HazardMarker>(capacity);
  w->sweeps = arms_take<HazardMarker>(capacity);
  w->target_times = arms_take<f32>(capacity);
  return w->grabs != nullptr && w->sweeps != nullptr && w->target_times != nullptr;
}

void kind2_add_item_window(Kind2Windows* w, f32 i, u32 lane) {
  arms_insert_window(w, lane, ArmWindow{kArmWindowItem, static_cast<u8>(lane), i + 12.0f, i + 16.0f, i + 14.0f});
}

// The window opens 2 before the reach key that kind2_arm_keys places at i - b0 - b1, and closes 2
// after the arm counts as free again at i + 2.
void kind2_add_grab_window(Kind2Windows* w, f32 i, u32 lane, const Kind2Timing& timing) {
  arms_insert_window(w, lane,
                     ArmWindow{kArmWindowGrab, static_cast<u8>(lane), i - (timing.b0 + timing.b1 + 2.0f), i + 4.0f, i});
  arms_add_marker(w->grabs, &w->grab_count, w->capacity, i, lane, &w->refused);
}

void kind2_add_sweep_window(Kind2Windows* w, f32 i, u32 lane, const Kind2Timing& timing) {
  arms_insert_window(w, lane,
                     ArmWindow{kArmWindowSweep, static_cast<u8>(lane), i - (timing.a0 + timing.a1), i + 3.0f, i});
  arms_add_marker(w->sweeps, &w->sweep_count, w->capacity, i, lane, &w->refused);
}

void kind2_add_target_time(Kind2Windows* w, f32 t) {
  for (u32 k = 0; k < w->target_time_count; ++k) {
    if (std::fabs(w->target_times[k] - t) <= kArmsSameTime) return;
  }
  if (w->target_time_count >= w->capacity) {
    ++w->refused;
    return;
  }
  u32 at = w->target_time_count++;
  while (at > 0 && w->target_times[at - 1] > t) {
    w->target_times[at] = w->target_times[at - 1];
    --at;
  }
  w->target_times[at] = t;
}

// Each round takes a group of windows that start before the earliest one ends, and hands them out
// with outer lanes first. The arm lists are appended to, not cleared, so a further call continues
// from their last windows.
void kind2_assign_windows(Kind2Windows* w, u32 lane_count, const f32 appearance[kKind2Arms]) {
  const u32 n = lane_count < kKind2Lanes ? lane_count : kKind2Lanes;
  u32 head[kKind2Lanes] = {};
  for (;;) {
    // 1. The first window of every lane against the limit.
    struct Member {
      u8 lane;
      u32 index;
    };
    Member group[kKind2Lanes * 64];
    constexpr u32 kGroupMax = kKind2Lanes * 64;
    u32 size = 0;
    u32 taken[kKind2Lanes] = {};
    f32 limit = kArmsFar;
    f32 smallest = kArmsFar;
    bool any = false;
    for (u32 l = 0; l < n; ++l) {
      if (head[l] >= w->lane_counts[l]) continue;
      const ArmWindow& first = w->lanes[l][head[l]];
      if (first.start > limit) continue;
      // An earlier start replaces the limit and may push out members gathered so far. With lane 0
      // at 10 to 14 and lane 1 at 5 to 9, lane 0 joins first, then lane 1 lowers the limit to 9
      // and lane 0 waits for a later round.
      if (!any || first.start < smallest) {
        smallest = first.start;
        limit = first.end;
        u32 kept = 0;
        for (u32 g = 0; g < size; ++g) {
          if (w->lanes[group[g].lane][group[g].index].start > limit) {
            // The count must drop along with the member, since head advances by taken at the end
            // of the round and would otherwise skip this window.
            --taken[group[g].lane];
          } else {
            group[kept++] = group[g];
          }
        }
        size = kept;
      }
      any = true;
      group[size++] = Member{static_cast<u8>(l), head[l]};
      ++taken[l];
    }
    // 2.
    if (size == 0) break;
    // 3. Growth: the next window of a member's lane joins while it starts
    // within the limit.
    for (bool grew = true; grew;) {
      grew = false;
      for (u32 l = 0; l < n; ++l) {
        if (taken[l] == 0) continue;
        const u32 next = head[l] + taken[l];
        // The limit stays fixed while the group grows. Windows that do not fit in the group are
        // not lost, because head moves only past those taken.
        if (next < w->lane_counts[l] && w->lanes[l][next].start <= limit && size < kGroupMax) {
          group[size++] = Member{static_cast<u8>(l), next};
          ++taken[l];
          grew = true;
        }
      }
    }
    // 4. Stable sort by edge distance, then start.
    auto edge = [n](u32 lane) { return lane < n - 1 - lane ? lane : n - 1 - lane; };
    for (u32 i = 1; i < size; ++i) {
      const Member m = group[i];
      const ArmWindow& mw = w->lanes[m.lane][m.index];
      u32 j = i;
      while (j > 0) {
        const Member& p = group[j - 1];
        const ArmWindow& pw = w->lanes[p.lane][p.index];
        const bool after = edge(p.lane) > edge(m.lane) || (edge(p.lane) == edge(m.lane) && pw.start > mw.start);
        if (!after) break;
        group[j] = group[j - 1];
        --j;
      }
      group[j] = m;
    }
    // 5. Hand-out.
    for (u32 g = 0; g < size; ++g) {
      const ArmWindow win = w->lanes[group[g].lane][group[g].index];
      if (win.kind == kArmWindowItem) {
        arms_hand_item(w, win, n, appearance);
      } else if (win.kind == kArmWindowGrab) {
        arms_hand_grab(w, win, n, appearance);
      } else {
        // Arms 6 and 7 both receive every sweep, with no test for overlap or appearance time.
        arms_append(w, 6, win);
        arms_append(w, 7, win);
      }
    }
    for (u32 l = 0; l < n; ++l) head[l] += taken[l];
  }
  // Emptied so that the lanes can be filled again for another call.
  for (u32& c : w->lane_counts) c = 0;
}

// Moves a planned time p, at or before b, out of the zone of 4 either side of the sweep nearest to
// b. It moves later but never past b: with b 20 and p 16, a sweep at 13 gives 17 and one at 18
// gives 20.
f32 kind2_avoid_end(HazardList* sweeps, f32 p, f32 b) {
  if (std::fabs(p - b) <= kArmsSameTime) return p;
  const i32 k = arms_nearest_sweep(sweeps, b);
  if (k < 0) return p;
  const f32 s = sweeps->records[k].time;
  if (p < s - kArmsSweepZone || p > s + kArmsSweepZone) return p;
  return b < s + kArmsSweepZone ? b : s + kArmsSweepZone;
}

// The counterpart for a p at or after b, which moves earlier but not before b. With b 10 and p 14,
// a sweep at 16 has its zone from 12, so the result is 12.
f32 kind2_avoid_start(HazardList* sweeps, f32 p, f32 b) {
  if (std::fabs(p - b) <= kArmsSameTime) return p;
  const i32 k = arms_nearest_sweep(sweeps, b);
  if (k < 0) return p;
  const f32 s = sweeps->records[k].time;
  if (p < s - kArmsSweepZone || p > s + kArmsSweepZone) return p;
  return b < s - kArmsSweepZone ? s - kArmsSweepZone : b;
}

// Keys stay in the order of the calls. The cursor walk in kind2_lane_in_reach needs them in time
// order, so add them that way.
void kind2_key_add(Kind2KeyBuilder* b, f32 time, u8 state, u8 lane) {
  if (b->count >= b->capacity) {
    ++b->refused;
    return;
  }
  b->keys[b->count++] = ActionKey{time, state, lane};
}

// Adds the keys that bring the arm from its last key's state, free from c on, to the window's
// first state, needed by b. The shorter the gap, the more is given up: first the stop at rest,
// then the holds at both ends, and last the full travel time.
void kind2_plan(Kind2KeyBuilder* k, const ArmWindow& window, f32 b, f32 c) {
  const u8 d = window.kind == kArmWindowItem ? kArmThrow : window.kind == kArmWindowGrab ? kArmGrabReach : kArmSweepReach;
  const u8 a = k->count > 0 ? k->keys[k->count - 1].state : static_cast<u8>(kArmRest);
  const f32 big_l = arms_t(d, 7);
  const f32 big_m = arms_t(kArmRest, d);
  const f32 diff = b - c;
  if (a == kArmRest) {
    f32 e = b;
    f32 f = c;
    // With a lead of 4, a travel of 4, c 10 and b 30, the arm starts moving at 22 and arrives at
    // 26. A shorter gap drops the lead, and one below the travel time starts at c and arrives at
    // b.
    if (diff >= big_l + big_m) {
      e = kind2_avoid_end(k->sweeps, b - big_l, b);
      f = e - big_m;
    } else if (diff >= big_m) {
      f = b - big_m;
    }
    kind2_key_add(k, f, kArmMoving, 0);
    kind2_key_add(k, e, d, window.lane);
    return;
  }
  const f32 t = arms_t(a, 8);
  const f32 r = arms_t(a, 1);
  const f32 o = arms_t(a, d);
  // Room for a full return to rest in between. The sweep adjustments can only pull the departure
  // earlier and push the arrival later, so the rest key still comes no later than the next
  // departure.
  if (diff >= big_l + big_m + t + r) {
    const f32 v = kind2_avoid_start(k->sweeps, c + t, c);
    const f32 w = kind2_avoid_end(k->sweeps, b - big_l, b);
    kind2_key_add(k, v, kArmMoving, 0);
    kind2_key_add(k, v + r, kArmRest, 0);
    kind2_key_add(k, w - big_m, kArmMoving, 0);
    kind2_key_add(k, w, d, window.lane);
    return;
  }
  f32 u = c;
  f32 m = b;
  if (diff >= big_l + t + o) {
    m = b - big_l;
    u = c + t;
  } else if (diff >= o && big_l + t > 0.0f) {
    // The time left over after the travel is shared between the two holds in proportion to their
    // full lengths. With both holds 4, travel 4, c 10 and b 18, the spare 4 splits evenly: leave
    // at 12, arrive at 16.
    const f32 q = t / (big_l + t);
    u = c + (diff - o) * q;
    m = b - (diff - o) * (1.0f - q);
  }
  kind2_key_add(k, u, kArmMoving, 0);
  kind2_key_add(k, m, d, window.lane);
}

void kind2_arm_keys(Kind2KeyBuilder* k, const ArmWindow* windows, u32 count, const Kind2Timing& timing) {
  k->count = 0;
  kind2_key_add(k, 0.0f, kArmRest, 0);
  // The time from which the arm is free of the previous window.
  f32 pe = 0.0f;
  for (u32 i = 0; i < count; ++i) {
    const ArmWindow& w = windows[i];
    if (w.kind == kArmWindowItem) {
      kind2_plan(k, w, w.time, pe);
      // For a single item this equals its own time, as the window ends 2 after it. For a merged
      // window it is the time of the last item taken in, so one throw key covers the whole run.
      pe = w.end - 2.0f;
    } else if (w.kind == kArmWindowGrab) {
      const f32 t = w.time - timing.b0;
      kind2_plan(k, w, t - timing.b1, pe);
      kind2_key_add(k, t, kArmGrabStrike, w.lane);
      pe = w.time + 2.0f;
    } else {
      const f32 t = w.time - timing.a0;
      kind2_plan(k, w, t - timing.a1, pe);
      kind2_key_add(k, t, kArmMoving, 0);
      kind2_key_add(k, w.time, kArmSweepThrough, w.lane);
      // Shares its time with the sweep key and must come after it: at that moment a cursor settles
      // on the last of equal keys, so the sweep stops being current at once.
      kind2_key_add(k, w.time, kArmMoving, 0);
      kind2_key_add(k, w.time + 3.0f, kArmSweepEnd, w.lane);
      pe = w.time + 3.0f;
    }
  }
  // With a window handled, the arm is usually left in a working state, so it is sent back to rest
  // after its hold and travel times. With no windows the opening rest key stands alone.
  const u8 s = k->count > 0 ? k->keys[k->count - 1].state : static_cast<u8>(kArmRest);
  if (s != kArmRest) {
    kind2_key_add(k, pe + arms_t(s, 8), kArmMoving, 0);
    kind2_key_add(k, pe + arms_t(s, 8) + arms_t(s, 1), kArmRest, 0);
  }
}

u8 kind2_lane_in_reach(ArmKeys* keys, f32 v, const Kind2Timing& timing) {
  if (keys->count == 0) return kKind2NoLane;
  u32 c = keys->cursor < keys->count ? keys->cursor : keys->count - 1u;
  while (c > 0 && keys->keys[c].time > v) --c;
  while (c + 1 < keys->count && keys->keys[c + 1].time <= v) ++c;
  keys->cursor = static_cast<u16>(c);
  const f32 reach = timing.a0 + timing.a2;
  // Starts at the current key, not the next one, so a grab strike goes on reporting its lane after
  // its time until another key takes over.
  for (u32 k = c; k < keys->count; ++k) {
    const ActionKey& key = keys->keys[k];
    const f32 ahead = key.time - v;
    if (ahead > reach) break;
    // With a0 1 and a2 3, a sweep reports its lane when less than 4 ahead, but a grab strike only
    // when less than 3 ahead. The first match in key order wins.
    if (key.state == kArmSweepThrough && ahead < reach) return key.lane;
    if (key.state == kArmGrabStrike && ahead < timing.a2) return key.lane;
  }
  return kKind2NoLane;
}
