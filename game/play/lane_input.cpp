#include "game/play/lane_input.h"

#include "engine/input/input.h"
#include "game/progress/play_progress.h"
#include "game/screens/attract.h"

bool play_autopilot_playing() { return g_lane_input_setting == kPlayKindNone; }

bool play_action_pressed(PlayInputRecord* in, u32 action) {
  return input_action_value(&in->reader, g_input_menu.root_claim, action, in->pad) > 0;
}

bool play_action_held(PlayInputRecord* in, u32 action) {
  return input_action_pressed(action, &in->reader, g_input_menu.root_claim, in->pad);
}

namespace {

constexpr u32 kActionLaneDown = 17;  // towards lane 0
constexpr u32 kActionLaneUp = 18;
constexpr u32 kActionFirstLane = 23;  // 23..27: lanes 0..4
constexpr u32 kDirectLanes = 5;
constexpr f32 kRepeatFirst = 0.5f;
constexpr f32 kRepeatNext = 0.2f;

i32 top_lane() { return static_cast<i32>(g_play.lane_count) - 1; }

void set_target(ShipLaneTarget* target, i32 lane) {
  target->target_lane = lane;
  target->plan_lock = 1;
}

// The lane after one step from `lane`; a hold on this lane towards the
// step's side takes the step instead and ends.
i32 step_from(ShipLaneTarget* target, i32 lane, bool up) {
  const bool room = up ? lane < top_lane() : lane > 0;
  if (!room) return lane;
  if (target->hold_active != 0 && target->hold_lane == lane && (up ? target->hold_side > 0 : target->hold_side < 0)) {
    target->hold_active = 0;
    return lane;
  }
  return up ? lane + 1 : lane - 1;
}

}  // namespace

void game_lane_input_step(PlayInputRecord* in, ShipLaneTarget* target, ShipRepeatState* repeat) {
  if (play_autopilot_playing()) {
    const i32 lane = static_cast<i32>(game_autopilot_lane());
    set_target(target, lane);
    repeat->direction = static_cast<u8>(lane);
    return;
  }
  // A player's lane input counts for nothing during an attract entry's
  // intro (the autopilot plays attract entries).
  if (attract_intro_active()) return;
  if (save_direct_lane(in->pad)) {
    game_lane_input_direct(in, target, repeat);
  } else {
    game_lane_input_repeat(in, target, repeat);
  }
}

void game_lane_input_direct(PlayInputRecord* in, ShipLaneTarget* target, ShipRepeatState* repeat) {
  // Every lane action is asked for each step, so that none loses its
  // input to the claim tree while a higher one is held.
  bool lane_held[kDirectLanes];
  for (u32 i = 0; i < kDirectLanes; ++i) lane_held[i] = play_action_held(in, kActionFirstLane + i);
  for (u32 i = kDirectLanes; i-- > 0;) {
    if (!lane_held[i]) continue;
    i32 lane = static_cast<i32>(i);
    if (lane > top_lane()) lane = top_lane();
    repeat->direction = static_cast<u8>(lane);
    set_target(target, lane);
    return;
  }
  repeat->direction = kRepeatIdle;
}

void game_lane_input_repeat(PlayInputRecord* in, ShipLaneTarget* target, ShipRepeatState* repeat) {
  repeat->timer -= g_play.clock.effective_frame_time;
  const bool up_held = play_action_held(in, kActionLaneUp);
  const bool up_pressed = play_action_pressed(in, kActionLaneUp);
  const bool down_held = play_action_held(in, kActionLaneDown);
  const bool down_pressed = play_action_pressed(in, kActionLaneDown);
  const bool any_pressed = up_pressed || down_pressed;
  if (any_pressed) game_count_step_press(in, up_pressed);
  // A repeat ends when its action is let go or the other one is held.
  const i32 top = top_lane();
  if ((up_held && repeat->direction == 0) || (down_held && repeat->direction == static_cast<u8>(top)) ||
      (!up_held && !down_held)) {
    repeat->direction = kRepeatIdle;
  }
  if (repeat->timer > 0.0f && !any_pressed) return;
  bool up = false;
  if (up_held && (up_pressed || !down_pressed)) {
    up = true;
  } else if (!(down_held && (down_pressed || !up_pressed))) {
    return;
  }
  const i32 lane = target->target_lane;
  const i32 next = step_from(target, lane, up);
  // At the edge lane the timer restarts although the lane cannot change.
  if (repeat->direction == kRepeatIdle) {
    repeat->timer = kRepeatFirst;
    repeat->direction = static_cast<u8>(up ? top : 0);
  } else {
    repeat->timer = kRepeatNext;
  }
  if (next == lane) return;
  set_target(target, next);
  if (any_pressed) {
    ++in->pressed_steps;
  } else {
    ++in->repeat_steps;
  }
}

void game_count_step_press(PlayInputRecord* in, bool up) {
  if (play_autopilot_playing() || in->pad > 2) return;
  const PlayerDevices& player = g_input_players[in->pad];
  const u32 slot = player.count != 0 ? player.slots[0] : kSlotKeyboard;
  if (slot >= kPadSlots) return;
  // Stepping up (towards the top lane) is the pad's down button, as the
  // lanes lie down the screen.
  const u32 bit = up ? 1u << kPadDown : 1u << kPadUp;
  const PadSlot& pad = g_pad_slots[slot];
  if ((pad.current.buttons & bit) != 0 && (pad.previous.buttons & bit) == 0) {
    ++in->pad_presses;
  } else {
    ++in->other_presses;
  }
}
