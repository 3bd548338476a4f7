#pragma once
// The UI elements' edge presets: the glitter line, dots and streaks the
// element styles point to.
#include "engine/fx/fx_preset.h"

extern EmitterDef fxdef_ui_glitter_line;
extern EmitterDef fxdef_ui_glitter_dots;
extern EmitterDef fxdef_ui_glitter_streaks;

extern const FxPresetTable g_ui_presets;
