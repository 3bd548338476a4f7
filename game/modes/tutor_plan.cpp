/*
 * Plans which lane to stand in at the steps of a chart, steering round blocked lanes towards the
 * lane each typed step names. The walk in tutor_build_lane_plan asks the lane search for one piece
 * at a time, and a piece's lane, last step and earliest next end feed the next question. The
 * search is a recursion run as a state machine on frames the caller supplies: a frame waits in its
 * phase until the search it asked answers. When a piece fails, the pair search retries from a
 * saved start, and steps still out of reach get kTutorNoPlan.
 */
#include "game/modes/tutor_plan.h"

#include <cstring>

#include "engine/core/arena.h"
#include "game/content/chart.h"
#include "game/content/chart_word.h"

constexpr i32 kPlanNone = 0x7FFFFFFF;  // a lane not yet seen blocked

// Where a pending search resumes once the search it asked answers.
enum : u8 { kPlanStart, kPlanAfterCloser, kPlanScan, kPlanSideNext, kPlanSideGot, kPlanContinueGot };

// One suspended search. It starts in lane c and wants lane e at step t; s is where its open-lane
// check is anchored, s2 the step it may act from, and m0 the earliest end of the current hold. q
// is the later of s2 and m0, and i is the scan position, which stays on the blocking step while
// sides are tried.
struct TutorSearchFrame {
  i32 s, s2, c, t, e, m0;
  i32 q;
  i32 i;
  // The first blocked step noted for each lane, kPlanNone until one is found. Each frame keeps its
  // own, so a nested search does not disturb its parent's.
  i32 fb[kTutorMaxLanes];
  TutorLaneAnswer side;  // the side's answer while its lane is continued
  i8 sides[2];
  u8 side_count;
  u8 side_index;
  u8 phase;
};

u32 tutor_search_frame_bytes() { return sizeof(TutorSearchFrame); }

namespace {

constexpr TutorLaneAnswer kPlanFail = {-1, 0, 0, 0};

// Steps and lanes outside the chart count as open, so callers may look past its ends. Lane edges
// need their own test wherever a lane is to be entered.
bool plan_blocked(const TutorChartView& v, i32 lane, i32 step) {
  if (step < 0 || step >= v.steps || lane < 0 || lane >= v.lanes) return false;
  return (chart_word_lanes(v.words[step], 0) >> lane & 1u) != 0;
}

// Keeps the first hit for a lane and ignores later ones. The search feeds steps in rising order,
// so that hit is the lowest step noted.
void plan_note(const TutorChartView& v, TutorSearchFrame* f, i32 step) {
  for (i32 l = 0; l < v.lanes; ++l) {
    if (f->fb[l] == kPlanNone && plan_blocked(v, l, step)) f->fb[l] = step;
  }
}

i32 plan_min(i32 a, i32 b) { return a < b ? a : b; }
i32 plan_max(i32 a, i32 b) { return a > b ? a : b; }

void plan_frame_init(TutorSearchFrame* f, i32 s, i32 s2, i32 c, i32 t, i32 e, i32 m0) {
  f->s = s;
  f->s2 = s2;
  f->c = c;
  f->t = t;
  f->e = e;
  f->m0 = m0;
  f->q = 0;
  f->i = 0;
  for (i32& b : f->fb) b = kPlanNone;
  f->side = kPlanFail;
  f->side_count = 0;
  f->side_index = 0;
  f->phase = kPlanStart;
}

// A neighbour is open for a side step unless its first blocked step lies
// within [i - 4, q + 2g].
bool plan_side_open(const TutorSearchFrame* f, i32 lane) {
  const i32 b = f->fb[lane];
  return b == kPlanNone || b < f->i - 4 || b > f->q + 2 * kTutorSpacing;
}

// The open sides at the blocking step, in the order they are tried.
void plan_side_order(const TutorChartView& v, TutorSearchFrame* f) {
  // With one side open there is nothing to order. With both open, a side free at step i goes
  // first, the right one winning a tie.
  const i32 c = f->c;
  const i32 i = f->i;
  const bool left = c > 0 && plan_side_open(f, c - 1);
  const bool right = c < v.lanes - 1 && plan_side_open(f, c + 1);
  f->side_count = 0;
  f->side_index = 0;
  if (left != right) {
    f->sides[0] = left ? -1 : 1;
    f->side_count = 1;
    return;
  }
  if (!left) return;
  bool right_first;
  if (!plan_blocked(v, c + 1, i)) {
    right_first = true;
  } else if (!plan_blocked(v, c - 1, i)) {
    right_first = false;
  } else {
    // Look outwards for the side with room.
    right_first = true;
    // Both neighbours are blocked, so look further out in pairs. With 5 lanes and c = 1, n = 2
    // leaves the chart on the left and picks the right; with c = 3 it leaves on the right and
    // picks the left. Running off an edge ends the loop.
    for (i32 n = 2;; ++n) {
      if (c - n < 0) {
        right_first = true;
        break;
      }
      if (c + n >= v.lanes) {
        right_first = false;
        break;
      }
      if (!plan_blocked(v, c - n, i)) {
        right_first = false;
        break;
      }
      if (!plan_blocked(v, c + n, i)) {
        right_first = true;
        break;
      }
    }
  }
  f->sides[0] = right_first ? 1 : -1;
  f->sides[1] = right_first ? -1 : 1;
  f->side_count = 2;
}

// No side gave an answer: hold the lane until q when a free lane lies far
// enough away to be reached later, else fail.
TutorLaneAnswer plan_no_side(const TutorChartView& v, const TutorSearchFrame* f) {
  if (f->i == f->q) return kPlanFail;
  // Each lane crossed is charged kTutorSpacing + 1 steps. A free lane two lanes away counts as
  // reachable when m0 + 2 * (kTutorSpacing + 1) is at most i. On each side just the nearest free
  // lane is tested. The 64-bit sum avoids overflow.
  const i64 spacing = kTutorSpacing + 1;
  for (i32 n = 1; f->c - n >= 0; ++n) {
    if (plan_blocked(v, f->c - n, f->i)) continue;
    if (i64{f->m0} + n * spacing <= f->i) return {f->c, f->q, f->m0, 0};
    break;
  }
  for (i32 n = 1; f->c + n < v.lanes; ++n) {
    if (plan_blocked(v, f->c + n, f->i)) continue;
    if (i64{f->m0} + n * spacing <= f->i) return {f->c, f->q, f->m0, 0};
    break;
  }
  return kPlanFail;
}

}  // namespace

// A search reports by setting answer and returned; the loop then pops its frame, and the parent
// reads answer in the phase it set before asking. Running out of frames abandons the whole search
// with a failure and counts it in st->full, whatever the parents could still have tried.
TutorLaneAnswer tutor_lane_search(const TutorChartView& v, TutorSearchStack* st, i32 s, i32 s2, i32 c, i32 t, i32 e,
                                  i32 m0) {
  constexpr i32 g = kTutorSpacing;
  constexpr i32 d = kTutorLookAhead;
  if (st->capacity == 0) {
    ++st->full;
    return kPlanFail;
  }
  u32 depth = 1;
  plan_frame_init(&st->frames[0], s, s2, c, t, e, m0);
  ++st->searches;
  if (st->peak < 1) st->peak = 1;
  TutorLaneAnswer answer = kPlanFail;  // the answer of the search that returned last
  // Pushes a search; false when the stack is full.
  auto ask = [&](i32 as, i32 as2, i32 ac, i32 at, i32 ae, i32 am0) {
    if (depth == st->capacity) return false;
    plan_frame_init(&st->frames[depth], as, as2, ac, at, ae, am0);
    ++depth;
    ++st->searches;
    if (depth > st->peak) st->peak = depth;
    return true;
  };
  bool returned = false;
  for (;;) {
    if (returned) {
      --depth;
      if (depth == 0) return answer;
      returned = false;
    }
    TutorSearchFrame* f = &st->frames[depth - 1];
    switch (f->phase) {
      case kPlanStart: {
        // 1. The lane must stay open up to the earliest end.
        const i32 end = plan_min(f->m0, f->t);
        bool failed = false;
        for (i32 j = plan_max(f->s - d, 0); j < end; ++j) {
          if (plan_blocked(v, f->c, j)) {
            failed = true;
            break;
          }
          // The check may begin earlier than s2 - d, but blocked neighbours matter to this search
          // only from there on.
          if (j >= f->s2 - d) plan_note(v, f, j);
        }
        if (failed) {
          answer = kPlanFail;
          returned = true;
          break;
        }
        // 2.
        f->q = plan_max(f->s2, f->m0);
        // 3. One lane closer to the target.
        if (f->e != f->c) {
          // The phase must be set before the push, because the next turn of the loop works on the
          // new frame. The nested search starts one lane nearer and may not end before q + g.
          f->phase = kPlanAfterCloser;
          if (!ask(f->s, f->q, f->c + (f->e > f->c ? 1 : -1), f->t, f->e, f->q + g)) {
            ++st->full;
            return kPlanFail;
          }
          break;
        }
        f->i = f->q;
        f->phase = kPlanScan;
        break;
      }
      case kPlanAfterCloser:
        if (answer.lane == -1) {
          // No nearer lane worked, so stay in this one through s2 if it is open there. A
          // successful answer from nearer lanes passes up unchanged.
          answer = plan_blocked(v, f->c, f->s2) ? kPlanFail : TutorLaneAnswer{f->c, f->s2, f->m0, 0};
        }
        returned = true;
        break;
      case kPlanScan: {
        // 4. In the target lane up to the target step.
        const i32 lane = f->c;
        const i32 last = v.lanes - 1;
        bool done = false;
        // The scan does not resume after a block: the frame moves on to the sides with i still at
        // the blocking step.
        for (; f->i <= f->t; ++f->i) {
          plan_note(v, f, f->i);
          if (plan_blocked(v, lane, f->i)) {
            plan_side_order(v, f);
            f->phase = kPlanSideNext;
            done = true;
            break;
          }
          i32 a = kPlanNone;
          i32 b = 0;
          if (lane == 0 && last >= 1 && f->fb[1] != kPlanNone) {
            a = f->fb[1] + d;
            b = plan_max(a, f->m0);
          } else if (lane == last && lane >= 1 && f->fb[lane - 1] != kPlanNone) {
            a = f->fb[lane - 1] + d;
            b = plan_max(a, f->m0);
          } else if (lane > 0 && lane < last && f->fb[lane - 1] != kPlanNone && f->fb[lane + 1] != kPlanNone) {
            const i32 l = f->fb[lane - 1];
            const i32 r = f->fb[lane + 1];
            // Between two neighbours blocked close together the piece ends early. With first
            // blocks at 10 and 12 and d above 1, the hold runs to 10 + d and the next end is at
            // least 11 + d. In an edge lane the single neighbour decides.
            if ((l > r ? l - r : r - l) < 2 * d) {
              a = plan_min(l, r) + d;
              b = plan_max(a + 1, f->m0);
            }
          }
          if (a != kPlanNone) {
            answer = {lane, a, b, 1};
            returned = true;
            done = true;
            break;
          }
        }
        if (!done) {
          // 5.
          answer = {lane, f->t, f->m0, 0};
          returned = true;
        }
        break;
      }
      case kPlanSideNext:
        if (f->side_index < f->side_count) {
          f->phase = kPlanSideGot;
          // Asks for the side lane by the blocking step i, not by t. The nested search starts in
          // this same lane, so an answer naming lane c means the side step failed and the next
          // side is tried.
          if (!ask(f->s, f->s2, f->c, f->i, f->c + f->sides[f->side_index], f->q)) {
            ++st->full;
            return kPlanFail;
          }
        } else {
          answer = plan_no_side(v, f);
          returned = true;
        }
        break;
      case kPlanSideGot:
        if (answer.lane == -1 || answer.lane == f->c) {
          ++f->side_index;
          f->phase = kPlanSideNext;
        } else if (answer.early == 0) {
          // Continue in the side's lane: the move after the side step.
          f->side = answer;
          f->phase = kPlanContinueGot;
          if (!ask(f->s, answer.next_end, answer.lane, f->t, answer.lane, answer.next_end)) {
            ++st->full;
            return kPlanFail;
          }
        } else {
          returned = true;
        }
        break;
      case kPlanContinueGot:
        // The side step is already a usable answer, so a failed continuation, or one leading back
        // to the blocked lane, falls back to it.
        if (answer.lane == -1 || answer.lane == f->c) answer = f->side;
        returned = true;
        break;
      default:
        return kPlanFail;
    }
  }
}

// First searches again from the saved start. If that gives a full answer, a second search runs
// from just after the previous typed step towards the lane found, and wins only if it ends in a
// different lane. The previous step and lane move only on an early answer.
TutorLaneAnswer tutor_lane_search_pair(const TutorChartView& v, TutorSearchStack* st, i32 c0, i32 p0, i32 m0,
                                       i32* prev_step, i32* prev_lane, i32 i) {
  const TutorLaneAnswer first = tutor_lane_search(v, st, p0, p0, c0, i, c0, m0);
  if (first.lane == -1) return kPlanFail;
  if (first.early != 0) {
    *prev_step = first.hold;
    *prev_lane = first.lane;
    return first;
  }
  const TutorLaneAnswer second = tutor_lane_search(v, st, *prev_step + 1, *prev_step + 1, *prev_lane, i, first.lane, m0);
  if (second.lane != -1 && second.lane != first.lane) {
    if (second.early != 0) {
      *prev_step = second.hold;
      *prev_lane = second.lane;
    }
    return second;
  }
  return first;
}

void tutor_build_lane_plan(const PlayChart* chart, u8* plan, TutorSearchStack* st, TutorPlanCounts* counts) {
  *counts = TutorPlanCounts{};
  if (chart == nullptr || plan == nullptr || chart->words == nullptr || chart->step_count == 0) return;
  // The clamp keeps real step numbers below kPlanNone and leaves room for small additions. Lanes
  // are held between 1 and kTutorMaxLanes, the length of the fb array.
  const i32 steps = chart->step_count > 0x7FFFFFF0u ? 0x7FFFFFF0 : static_cast<i32>(chart->step_count);
  const i32 lanes = chart->lane_count > kTutorMaxLanes ? static_cast<i32>(kTutorMaxLanes)
                                                         : static_cast<i32>(chart->lane_count < 1 ? 1 : chart->lane_count);
  const TutorChartView v{chart->words, steps, lanes};
  std::memset(plan, kTutorNoPlan, static_cast<size_t>(steps));
  i32 current = lanes / 2;
  i32 fill = 0;
  i32 earliest = 1;
  i32 prev_step = 0;
  i32 prev_lane = lanes / 2;
  auto write = [&](i32 from, i32 through, u8 value) {
    for (i32 j = from < 0 ? 0 : from; j <= through && j < steps; ++j) plan[j] = value;
  };
  for (i32 i = 0; i < steps; ++i) {
    const u32 w = chart->words[i];
    const u32 kind = chart_word_type_kind(w);
    if (kind == 0) continue;
    // A type lane past the chart's lanes plans its nearest lane.
    const i32 e = plan_min(static_cast<i32>(chart_word_type_lane(w)), lanes - 1);
    if (kind == 3 || kind == 4) {
      // Kinds 3 and 4 fix their own step without a search. Skipped steps before it keep
      // kTutorNoPlan, and current and earliest are left as they were.
      plan[i] = static_cast<u8>(0xF0u | static_cast<u32>(e));
      fill = i + 1;
    } else {
      // The place a retry starts from. It moves forward only after a retry succeeds, to just past
      // the piece that retry held.
      i32 saved_lane = current;
      i32 saved_fill = fill;
      i32 saved_end = earliest;
      const i32 began = fill;
      while (fill <= i) {
        TutorLaneAnswer a = tutor_lane_search(v, st, fill, fill, current, i, e, earliest);
        if (a.lane == -1) {
          fill = saved_fill;
          ++counts->fallbacks;
          a = tutor_lane_search_pair(v, st, saved_lane, saved_fill, saved_end, &prev_step, &prev_lane, i);
          if (a.lane == -1) {
            // Nothing reaches this step: no plan up to it, and the walk goes on.
            const i32 from = fill < 0 ? 0 : fill;
            if (i >= from) counts->unplanned_steps += static_cast<u32>(i - from + 1);
            // Clears bytes an abandoned attempt may have left between fill and i.
            write(fill, i, kTutorNoPlan);
            fill = i + 1;
            break;
          }
          saved_lane = a.lane;
          saved_fill = a.hold + 1;
          saved_end = a.next_end;
        }
        // A re-plan from an earlier step may hold less far than the fill:
        // the walk still moves on by at least one step.
        if (a.hold < fill) a.hold = fill;
        // The low four bits hold the lane. The high four are 0xF, except at the run's first step,
        // where they hold current: going from lane 2 to lane 3 writes 0x23, then 0xF3.
        for (i32 j = fill; j <= a.hold && j < steps; ++j) {
          plan[j] = static_cast<u8>(j == began ? (static_cast<u32>(a.lane) | static_cast<u32>(current) << 4)
                                               : (0xF0u | static_cast<u32>(a.lane)));
        }
        fill = a.hold + 1;
        earliest = a.next_end;
        current = a.lane;
      }
    }
    prev_step = i;
    prev_lane = e;
  }
  if (fill < steps) write(fill, steps - 1, kTutorNoPlan);
  counts->peak_depth = st->peak;
  counts->stack_full = st->full;
  counts->searches = st->searches;
}

// The scope must open before the frames are taken, so that they go back to the arena on return.
// False means just that there was no room for them, and the plan is then filled with kTutorNoPlan.
// A search that ran out of frames still returns true and shows in counts->stack_full.
bool tutor_build_lane_plan_arena(const PlayChart* chart, u8* plan, TutorPlanCounts* counts) {
  ScratchScope scratch(&g_arena);
  TutorSearchStack st{};
  st.frames = static_cast<TutorSearchFrame*>(
      mem_scratch_try(&g_arena, sizeof(TutorSearchFrame) * u64{kTutorStackFrames}, alignof(TutorSearchFrame)));
  if (st.frames == nullptr) {
    *counts = TutorPlanCounts{};
    if (chart != nullptr && plan != nullptr) std::memset(plan, kTutorNoPlan, chart->step_count);
    return false;
  }
  st.capacity = kTutorStackFrames;
  tutor_build_lane_plan(chart, plan, &st, counts);
  return true;
}
