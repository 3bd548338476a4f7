#pragma once
// The player HUD's effect presets: per kind its sparks, panel and jet, the
// small arc pair, the large arc triple with the line burst.
#include "engine/fx/fx_preset.h"

extern EmitterDef fxdef_hud_sparks_k0;
extern EmitterDef fxdef_hud_sparks_k1;
extern EmitterDef fxdef_hud_panel_k0;
extern EmitterDef fxdef_hud_panel_k1;
extern EmitterDef fxdef_hud_jet_k0;
extern EmitterDef fxdef_hud_jet_k1;
extern EmitterDef fxdef_hud_arc_small_a;
extern EmitterDef fxdef_hud_arc_small_b;
extern EmitterDef fxdef_hud_arc_large_a;
extern EmitterDef fxdef_hud_arc_large_b;
extern EmitterDef fxdef_hud_line_burst;

extern const FxPresetTable g_hud_presets;
