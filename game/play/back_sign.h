#pragma once
// The on-screen back sign that the pointer can click. Menu screens set the
// countdown; while it runs the sign is shown, and once it reaches 0 a shown
// sign is dismissed. A click sets the back flag, which input_back_pressed
// reports until the end of the frame.
#include "engine/core/types.h"

struct BackSign {
  u32 handle;        // the UI sign's handle, 0 none
  f32 params[4];     // display parameters {0.7, 25.0, 0, 3}
  f32 idle;          // -0.85
  u32 variant;       // display variant 2-4, drawn at each dismissal
  u8 shown;
  u32 shows;         // times shown since the reset
};
extern BackSign g_back_sign;
// Set by menu screens: frames the sign stays up.
extern u8 g_back_sign_countdown;

void game_back_sign_reset();
// Once per frame (hook 9): shows the sign while the countdown runs,
// dismisses it once it ends.
void game_back_sign_update();
// The sign's click: sets the back flag (g_input_back_request).
void game_back_flag_set();
// The end of every frame's update: the back flag is cleared.
void game_back_flag_clear();
