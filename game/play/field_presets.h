#pragma once
// The play field's glow preset.
#include "engine/fx/fx_preset.h"

extern EmitterDef fxdef_field_glow;

extern const FxPresetTable g_field_presets;
