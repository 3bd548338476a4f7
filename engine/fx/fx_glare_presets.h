#pragma once
// The level-scene glare's two presets, rewritten by each glare burst.
#include "engine/fx/fx_preset.h"

extern EmitterDef fxdef_scene_glare_a;
extern EmitterDef fxdef_scene_glare_b;

extern const FxPresetTable g_glare_presets;
