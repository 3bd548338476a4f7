#pragma once
// The shared back sign: a kind-2 menu sign low at the right that the
// pointer can click. Menu screens keep its counter up; while it runs the
// sign is shown and its pick box joins the UI list, and once it reaches 0
// a shown sign is sent away. A click sets the back flag, which
// input_back_pressed reports at the next frame's screen update; the sign's
// update clears the flag (after the screens' update, before the pointer's
// dispatch).
#include "engine/core/types.h"
#include "engine/ui/menu_sign.h"

struct BackSign {
  u32 handle;        // the sign's handle, 0 none
  f32 params[4];     // {x 0.7, z 25.0, text id 0, LED image 3}
  f32 idle;          // y -0.85
  u32 variant;       // leave pattern 2-4, drawn at each send-away
  u8 shown;
  u32 shows;         // times shown since the reset
  MenuSignDesc desc;
  u32 clicks;        // clicks seen since the reset
};
extern BackSign g_back_sign;
// Set by menu screens: frames the sign stays up.
extern u8 g_back_sign_countdown;

void game_back_sign_reset();
// Once per frame (hook 9): clears the back flag; shows the sign while the
// countdown runs and registers its pick box, sends it away once it ends.
void game_back_sign_update();
// The sign's click: sets the back flag (g_input_back_request).
void game_back_flag_set();
void game_back_flag_clear();
// The menus' hold: the sign stays up this many frames.
void game_back_sign_keep(u8 frames);
