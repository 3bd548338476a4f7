#pragma once
// What song play reaches of the screens, menus and HUD, with the least
// behaviour until they are built: the start tips and the attract entry. Each records its
// call (plat::calllog). Song play's start tip is a player notice in the
// play layer's message slots (game/screens/hud_panels.h).
#include "engine/core/types.h"
#include "game/screens/hud_world.h"  // the in-world HUD

extern u8 g_hud_mode;
// The game-wide paused byte.
extern u8 g_game_paused;

// The start tip for the options and the chart; -1 none.
i32 hud_tip_choose(u32 options, bool row_two_runs);
bool hud_tip_visible();
// The attract entry the front end chose: its start position (chart steps).
f32 attract_entry_start();

// ---- The main menu's demo drawing -------------------------------------------------------------

// A small fixed scene, the rigged model and the LED panel, queued each
// frame the main menu draws (over the front end's environment).
void frontend_demo_draw();
