#pragma once
// The environments' effect presets: scene type 132's emitters and layers,
// the drift of type 96 and of type 91's settings.
#include "engine/fx/fx_preset.h"

extern EmitterDef fxdef_env132_emitter_a;
extern EmitterDef fxdef_env132_emitter_b;
extern EmitterDef fxdef_env132_layer0_a;
extern EmitterDef fxdef_env132_layer0_b;
extern EmitterDef fxdef_env132_layer1_a;
extern EmitterDef fxdef_env132_layer1_b;
extern EmitterDef fxdef_env96_drift;
extern EmitterDef fxdef_env91_drift;

extern const FxPresetTable g_env_presets;
