#pragma once
// The level-select map's preset: the warp effect its far warps emit (its
// longest life is the span of the warp ring).
#include "engine/fx/fx_preset.h"

extern EmitterDef fxdef_map_marker;

extern const FxPresetTable g_map_presets;
