#pragma once
// The menus' input steppers: the repeat stepper of lists (a press steps at
// once, a hold repeats after a first delay and stops at the ends), the
// plain two-way stepper and the accelerating slider of value items.
//
// With a guitar owning menu input and the guitar page's toggle set (bit 4,
// 0x10, of the options' flag word; never while the save loads) the two
// actions of every stepper are exchanged. The one-time notice byte's bit 4,
// which the failure screen sets, is a different byte and turns nothing.
//
// The actions, the swap and the frame time come through MenuInputOps,
// which the game installs; the sounds through MenuSoundOps (by default the
// cue pools' rows). Main thread only.
#include "engine/core/types.h"

struct MenuInputOps {
  bool (*pressed)(u32 action);  // went down this frame
  bool (*held)(u32 action);
  bool (*swap)();
  f32 (*frame_time)();
};
// Tests' own table (null: the installed one, else nothing is pressed).
extern const MenuInputOps* g_menu_input_ops;
void menu_input_host_set(const MenuInputOps* ops);
const MenuInputOps& menu_input();

struct MenuSoundOps {
  u32 (*play)(u32 row);      // a cue row: its instance's handle (0 none)
  void (*keep)(u32 handle);  // a looping instance re-armed for this frame
  void (*stop)(u32 handle);
};
// Null: the cue pools.
extern const MenuSoundOps* g_menu_sound_ops;
// Rows of the menus' sounds.
constexpr u32 kMenuCueMove = 27;
constexpr u32 kMenuCueBack = 28;
constexpr u32 kMenuCueRefused = 29;
constexpr u32 kMenuCueSlide = 30;
// Plays a cue row, counted by row.
u32 menu_cue(u32 row);
constexpr u32 kMenuCueCounted = 32;
extern u32 g_menu_cue_plays[kMenuCueCounted];

// ---- The repeat stepper ---------------------------------------------------------------------------

struct MenuRepeatState {
  f32 timer;
  i32 last;   // last direction
  i32 nudge;  // a step asked for by the pointer, cleared when read
};
// -1, 0 or +1: a press (or a nudge) steps at once; a hold repeats after the
// first delay every period, stopping at the last item going up and the
// first going down.
i32 menu_repeat_step(u32 increase, MenuRepeatState* state, i32 index, i32 count, u32 decrease, f32 first_delay,
                     f32 period);

// ---- The two-way stepper ---------------------------------------------------------------------------

struct MenuTwoWayState {
  f32 timer;
  i32 state;  // 1 increase held, 0 decrease held, -1 neither
};
// -1, 0 or +1 with fixed delays (0.25 s, then every 0.1 s) and no bounds.
i32 menu_two_way_step(u32 increase, MenuTwoWayState* state, u32 decrease);

// ---- The slider -------------------------------------------------------------------------------------

struct MenuSliderDesc {
  f32 max_speed;
  f32 acceleration;
  u16 decrease, increase;  // actions
  f32 fast;                // speeds from here on slide with the loop, not ticks
  u8 sounds;
};
struct MenuSlider {
  f32 velocity;
  f32 position;
  i32 value;
  i8 direction;
  i8 nudge;
  u32 cue;  // the slide loop's handle, 0 none
  const MenuSliderDesc* desc;
};
void menu_slider_update(MenuSlider* slider, i32 minimum, i32 maximum);
void menu_slider_accelerate(MenuSlider* slider, f32 acceleration, i32 minimum, i32 maximum);
// The loop stopped with one tick (nothing without a loop).
void menu_slider_stop(MenuSlider* slider);
