/*
 * Turns held buttons into menu steps: a repeating list step, a two-way step and a slider that
 * speeds up while held. All three read their buttons and frame time through menu_input() and swap
 * the two directions when it says so. The step functions only return -1, 0 or 1 and leave the
 * index to the caller, while the slider changes its own value and plays its cues. Timers,
 * directions and nudges live in the state passed in, so each control needs its own state and one
 * call per frame.
 */
#include "engine/ui/menu_steppers.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/audio/cue_pools.h"

const MenuInputOps* g_menu_input_ops = nullptr;
const MenuSoundOps* g_menu_sound_ops = nullptr;
u32 g_menu_cue_plays[kMenuCueCounted] = {};

namespace {

bool steppers_none_pressed(u32) { return false; }
bool steppers_no_swap() { return false; }
f32 steppers_frame_time() { return 1.0f / 60.0f; }
constexpr MenuInputOps kSteppersNoInput = {steppers_none_pressed, steppers_none_pressed, steppers_no_swap,
                                           steppers_frame_time};
const MenuInputOps* g_steppers_host = nullptr;

u32 steppers_cue_play(u32 row) { return cue_play_row(CueParams{}, row); }
constexpr MenuSoundOps kSteppersCues = {steppers_cue_play, cue_keep_alive, cue_stop_handle};
// Looked up on each use, so a replaced table takes effect at once. A slider's loop handle must go
// back to the table that gave it.
const MenuSoundOps& steppers_sound() { return g_menu_sound_ops != nullptr ? *g_menu_sound_ops : kSteppersCues; }

constexpr f32 kTwoWayFirst = 0.25f;
constexpr f32 kTwoWayPeriod = 0.1f;

}  // namespace

void menu_input_host_set(const MenuInputOps* ops) { g_steppers_host = ops; }

// The override wins over the host, and without either no button is ever down, so callers need no
// null check.
const MenuInputOps& menu_input() {
  if (g_menu_input_ops != nullptr) return *g_menu_input_ops;
  return g_steppers_host != nullptr ? *g_steppers_host : kSteppersNoInput;
}

u32 menu_cue(u32 row) {
  if (row < kMenuCueCounted) ++g_menu_cue_plays[row];
  return steppers_sound().play(row);
}

// Returns the step for this frame. A fresh press steps even at the ends of the list, so the caller
// must clamp or wrap the index; only the repeats stop there.
i32 menu_repeat_step(u32 increase, MenuRepeatState* s, i32 index, i32 count, u32 decrease, f32 first_delay,
                     f32 period) {
  const MenuInputOps& in = menu_input();
  if (in.swap()) std::swap(increase, decrease);
  const bool p = in.pressed(increase);
  bool q = in.pressed(decrease);
  const i32 n = s->nudge;
  // A nudge lasts one call. If it differs from the last direction it acts as a press, and if it
  // equals it, as a held button, so nudges should be -1, 0 or 1.
  s->nudge = 0;
  const f32 t = first_delay + 1.0f / 60.0f;
  if (n != s->last) {
    if (n > 0) {
      s->last = 1;
      s->timer = t;
      return 1;
    }
    if (n < 0) q = true;
  }
  if (p) {
    s->last = 1;
    s->timer = t;
    return 1;
  }
  if (q) {
    s->last = -1;
    s->timer = t;
    return -1;
  }
  const bool held_up = in.held(increase) || n > 0;
  const bool held_down = in.held(decrease) || n < 0;
  if (held_up) {
    if (s->last == 1 && index + 1 != count) {
      s->timer -= in.frame_time();
      if (s->timer > 0.0f) return 0;
      // Adding the period keeps the overshoot, so the average rate holds: a timer at -0.01 with a
      // period of 0.1 goes to 0.09. A long frame still gives only one step.
      s->timer += period;
      return 1;
    }
    // Reached when the hold is new or the index is at the end. Rearming on every such frame means
    // a list that grows later waits the whole first delay.
    s->last = 1;
    s->timer = first_delay;
    return 0;
  }
  if (held_down) {
    if (s->last == -1 && index != 0) {
      s->timer -= in.frame_time();
      if (s->timer > 0.0f) return 0;
      s->timer += period;
      return -1;
    }
    s->last = -1;
    s->timer = first_delay;
    return 0;
  }
  s->last = 0;
  return 0;
}

i32 menu_two_way_step(u32 increase, MenuTwoWayState* s, u32 decrease) {
  const MenuInputOps& in = menu_input();
  if (in.swap()) std::swap(increase, decrease);
  if (in.pressed(increase)) return 1;
  if (in.pressed(decrease)) return -1;
  const bool up = in.held(increase);
  if (up || in.held(decrease)) {
    // The state is 1 for increase, 0 for decrease and -1 for neither. A press steps at once
    // without touching it, so the next held frame arms the 0.25 s delay and later steps follow
    // every 0.1 s.
    const i32 want = up ? 1 : 0;
    if (s->state != want) {
      s->state = want;
      s->timer = kTwoWayFirst;
      return 0;
    }
    s->timer -= in.frame_time();
    if (s->timer > 0.0f) return 0;
    s->timer += kTwoWayPeriod;
    return up ? 1 : -1;
  }
  s->state = -1;
  return 0;
}

void menu_slider_update(MenuSlider* s, i32 minimum, i32 maximum) {
  const MenuInputOps& in = menu_input();
  u32 decrease = s->desc->decrease;
  u32 increase = s->desc->increase;
  if (in.swap()) std::swap(increase, decrease);
  const bool d = in.held(decrease) || s->nudge < 0;
  const bool i = in.held(increase) || s->nudge > 0;
  s->nudge = 0;
  // A movement in progress goes on only while its own direction is held. Anything else stops it,
  // and the other direction starts on the next call.
  if (s->direction != 0) {
    if (s->direction < 0 && d) {
      menu_slider_accelerate(s, -s->desc->acceleration, minimum, maximum);
    } else if (s->direction > 0 && i) {
      menu_slider_accelerate(s, s->desc->acceleration, minimum, maximum);
    } else {
      menu_slider_stop(s);
      s->direction = 0;
    }
    return;
  }
  if (d) {
    menu_cue(kMenuCueMove);
    if (s->value - 1 < minimum) {
      menu_cue(kMenuCueRefused);
    } else {
      s->value -= 1;
    }
    // Set even when the step was refused, so holding the button at the bound does not repeat the
    // refusal every frame.
    s->direction = -1;
  } else if (i) {
    if (s->value + 1 > maximum) {
      menu_cue(kMenuCueRefused);
    } else {
      menu_cue(kMenuCueMove);
      s->value += 1;
    }
    s->direction = 1;
  } else {
    return;
  }
  // The position restarts from the whole value, so the acceleration begins at rest from what is
  // shown.
  s->position = static_cast<f32>(s->value);
  s->velocity = 0.0f;
}

void menu_slider_accelerate(MenuSlider* s, f32 a, i32 minimum, i32 maximum) {
  const MenuSliderDesc& desc = *s->desc;
  const f32 dt = menu_input().frame_time();
  s->velocity = std::clamp(s->velocity + dt * a, -desc.max_speed, desc.max_speed);
  s->position += dt * s->velocity;
  // At a bound the loop stops with its one tick; without a loop the value's
  // change ticks once below. A loop is never started at a bound (it would
  // play on after the stop).
  bool at_bound = false;
  bool ticked = false;
  if (s->position >= static_cast<f32>(maximum) || s->position <= static_cast<f32>(minimum)) {
    // Must be read before the stop clears the cue, since stopping a loop already plays the tick
    // for this change.
    ticked = s->cue != 0;
    menu_slider_stop(s);
    s->position = static_cast<f32>(s->position >= static_cast<f32>(maximum) ? maximum : minimum);
    at_bound = true;
  }
  const i32 before = s->value;
  if (s->direction >= 1) {
    // Integer division drops the odd half. For positions from 0 up, going up 3.9 gives 7.3, 7 and
    // then 3, so the value waits for 4.0. Going down, 3.6 gives -7.7, -8 and then 4, while 3.4
    // gives 3, so it changes at the half.
    s->value = static_cast<i32>(std::lround(2.0f * s->position - 0.5f)) / 2;
  } else {
    s->value = -(static_cast<i32>(std::lround(-0.5f - 2.0f * s->position)) / 2);
  }
  if (desc.sounds != 0 && s->value != before) {
    if (at_bound) {
      if (!ticked) menu_cue(kMenuCueMove);
    } else if (std::fabs(s->velocity) < desc.fast) {
      menu_cue(kMenuCueMove);
    } else if (s->cue == 0) {
      s->cue = menu_cue(kMenuCueSlide);
    }
  }
  // A running loop is renewed on every call, also when the value did not change.
  if (s->cue != 0) steppers_sound().keep(s->cue);
}

// Does nothing without a loop, so it can be called twice and still tick only once.
void menu_slider_stop(MenuSlider* s) {
  if (s->cue == 0) return;
  steppers_sound().stop(s->cue);
  s->cue = 0;
  menu_cue(kMenuCueMove);
}
