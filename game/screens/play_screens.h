#pragma once
// What song play reaches of the screens, menus and HUD: the start tip
// (game/screens/advice.h: `tip_chart_scan` at the song load, `tip_pick`
// for the tip's text row), attract play (game/screens/attract.h: the
// entry's start, the intro and the fade). Song play's start tip is a
// player notice in the play layer's message slots
// (game/screens/hud_panels.h).
#include "engine/core/types.h"
#include "game/screens/advice.h"
#include "game/screens/attract.h"
#include "game/screens/hud_world.h"  // the in-world HUD

extern u8 g_hud_mode;
// The game-wide paused byte.
extern u8 g_game_paused;

// A player notice (the start tip) shows in the play layer's first slot.
bool hud_tip_visible();

// ---- The main menu's demo drawing -------------------------------------------------------------

// A small fixed scene, the rigged model and the LED panel, queued each
// frame the main menu draws (over the front end's environment).
void frontend_demo_draw();
