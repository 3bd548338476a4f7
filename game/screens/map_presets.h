#pragma once
// The level-select map's marker preset.
#include "engine/fx/fx_preset.h"

extern EmitterDef fxdef_map_marker;

extern const FxPresetTable g_map_presets;
