/*
 * Declares the player ship's emitter definitions and the constant preset table that goes with
 * them, so that other code can take a definition by address. Styles 0, 1, 5 and 7 have a jet, a
 * haze and streaks; 2, 6, 8 and 10 have haze and streaks but no jet of their own; 3, 4 and 9 use
 * tiles. The definitions are shared and not const, so a change made through one of these names
 * reaches every user of it.
 */
#pragma once
// The player ship's effect presets: three streams per style (style 0 for any
// number outside 1-10), the pose's three and the draw's three.
#include "engine/fx/fx_preset.h"

extern EmitterDef fxdef_ship_s0_jet;
extern EmitterDef fxdef_ship_s0_haze;
extern EmitterDef fxdef_ship_s0_streaks;
extern EmitterDef fxdef_ship_s1_jet;
extern EmitterDef fxdef_ship_s1_haze;
extern EmitterDef fxdef_ship_s1_streaks;
extern EmitterDef fxdef_ship_s2_haze;
extern EmitterDef fxdef_ship_s2_streaks;
extern EmitterDef fxdef_ship_s3_tiles;
extern EmitterDef fxdef_ship_s3_streaks;
extern EmitterDef fxdef_ship_s4_tiles;
extern EmitterDef fxdef_ship_s4_tiles_osc;
extern EmitterDef fxdef_ship_s5_jet;
extern EmitterDef fxdef_ship_s5_haze;
extern EmitterDef fxdef_ship_s5_streaks;
extern EmitterDef fxdef_ship_s6_haze;
extern EmitterDef fxdef_ship_s6_streaks;
extern EmitterDef fxdef_ship_s7_jet;
extern EmitterDef fxdef_ship_s7_haze;
extern EmitterDef fxdef_ship_s7_streaks;
extern EmitterDef fxdef_ship_s8_haze;
extern EmitterDef fxdef_ship_s8_streaks;
extern EmitterDef fxdef_ship_s9_tiles;
extern EmitterDef fxdef_ship_s9_tiles_osc;
extern EmitterDef fxdef_ship_s10_haze;
extern EmitterDef fxdef_ship_s10_streaks;
extern EmitterDef fxdef_ship_pose_a;
extern EmitterDef fxdef_ship_pose_b;
extern EmitterDef fxdef_ship_pose_c;
extern EmitterDef fxdef_ship_draw_a;
extern EmitterDef fxdef_ship_draw_b;
extern EmitterDef fxdef_ship_draw_c;

extern const FxPresetTable g_ship_presets;
