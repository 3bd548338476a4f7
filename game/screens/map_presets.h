#pragma once
// The level-select map's marker and warp presets.
#include "engine/fx/fx_preset.h"

extern EmitterDef fxdef_map_marker;
extern EmitterDef fxdef_map_warp;

extern const FxPresetTable g_map_presets;
