// The ship's lane choice when song time stops running backwards: keep the
// lane the recorded path was heading to, unless the plan or the next block
// says otherwise, and hold the choice through a step the player would
// otherwise undo.
#include <cmath>
#include <cstdlib>

#include "game/content/chart_word.h"
#include "game/ship/lane_plan.h"
#include "game/ship/ship.h"

namespace {

constexpr f32 kChoiceOnLane = 0.01f;  // lanes: closer than this counts as on the lane
constexpr i32 kChoiceNear = 4;        // steps: a typed step this close is near

void choice_plain(PlayerShip* ship, i32 g, i32 b) {
  ship->target.plan_lock = 0;
  if (g < b) {
    ship->target.target_lane = g + 1;
    ship->target.hold_side = 1;
  } else {
    ship->target.target_lane = g;
    ship->target.hold_side = -1;
  }
}

void choice_hold(PlayerShip* ship, i32 g, i32 b, i32 until, f32 position) {
  choice_plain(ship, g, b);
  ship->target.hold_lane = b;
  ship->target.hold_active = 1;
  const f32 c = static_cast<f32>(until);
  ship->target.hold_end = position + 4.0f < c ? position + 4.0f : c;
}

void choice_lane(PlayerShip* ship, i32 lane) {
  ship->target.target_lane = lane;
  ship->target.plan_lock = 0;
}

}  // namespace

void lane_choice_on_resume(PlayerShip* ship, const LaneChoiceInput& in) {
  ship->target.hold_active = 0;
  ship->last_steering = 0;
  const f32 x = ship->lane_position;
  const i32 lanes = static_cast<i32>(in.lanes);
  if (x <= 0.0f) return choice_lane(ship, 0);
  if (x >= static_cast<f32>(lanes - 1)) return choice_lane(ship, lanes - 1);
  const f32 f_lane = std::nearbyint(x);  // halves to the even lane
  const i32 f = static_cast<i32>(f_lane);
  // The lane the recorded path heads to.
  i32 g = -1;
  if (std::fabs(x - f_lane) > kChoiceOnLane) {
    g = static_cast<i32>(std::floor(x));
  } else {
    const f32 until = in.position + 0.5f * in.steps_per_second;
    const i32 last = ship->direction_change_count < static_cast<i32>(kShipPathSamples)
                         ? ship->direction_change_count
                         : static_cast<i32>(kShipPathSamples);
    for (i32 i = ship->sample_count; i < last; ++i) {
      const PathSample& s = ship->samples[i];
      if (s.t > until) break;
      if (std::fabs(s.position - f_lane) > kChoiceOnLane) {
        g = static_cast<i32>(std::floor(s.position));
        break;
      }
    }
  }
  if (g < 0) return choice_lane(ship, f);
  // The next typed step.
  const i32 s0 = static_cast<i32>(std::ceil(in.position));
  i32 i = -1;
  i32 a = -1;
  for (i32 j = s0 > 0 ? s0 : 0; j < static_cast<i32>(in.chart->step_count); ++j) {
    const u32 w = in.chart->words[j];
    if ((w >> 18 & 0x3Fu) != 0) {
      i = j;
      a = static_cast<i32>(chart_word_type_lane(w));
      break;
    }
  }
  const bool near = i - s0 <= kChoiceNear;
  const i32 p = in.plan_lane;
  if (p == g) {
    if (a == g && near) return choice_hold(ship, g, g, i, in.position);
    ship->target.target_lane = g;
    ship->target.plan_lock = 0;
    ship->target.hold_side = -1;
    return;
  }
  if (p == g + 1) {
    if (a == g + 1 && near) return choice_hold(ship, g, g + 1, i, in.position);
    ship->target.target_lane = g + 1;
    ship->target.plan_lock = 0;
    ship->target.hold_side = 1;
    return;
  }
  const FirstBlock fb = lane_first_block_after(in.chart, in.lanes, static_cast<u32>(g), s0);
  if ((i < 0 || fb.step < i) && fb.free_mask != 0) {
    if ((fb.free_mask & (fb.free_mask - 1)) == 0) {
      i32 b = 0;
      while ((fb.free_mask >> b & 1u) == 0) ++b;
      if (fb.step - s0 <= kChoiceNear) return choice_hold(ship, g, b, fb.step, in.position);
      return choice_plain(ship, g, b);
    }
    i32 best = -1;
    for (i32 b = 0; b < lanes; ++b) {
      if ((fb.free_mask >> b & 1u) == 0) continue;
      if (best < 0 || std::abs(b - f) < std::abs(best - f)) best = b;
    }
    return choice_plain(ship, g, best);
  }
  if (a >= 0) {
    if (near) return choice_hold(ship, g, a, i, in.position);
    return choice_plain(ship, g, a);
  }
  choice_lane(ship, f);
}
