#pragma once
// The menu signs' effect presets: the anchor pair, per kind the sparks and
// the panel.
#include "engine/fx/fx_preset.h"

extern EmitterDef fxdef_sign_anchor_a;
extern EmitterDef fxdef_sign_anchor_b;
extern EmitterDef fxdef_sign_sparks_k0;
extern EmitterDef fxdef_sign_sparks_k1;
extern EmitterDef fxdef_sign_sparks_k2;
extern EmitterDef fxdef_sign_sparks_k3;
extern EmitterDef fxdef_sign_panel_k0;
extern EmitterDef fxdef_sign_panel_k13;
extern EmitterDef fxdef_sign_panel_k2;

extern const FxPresetTable g_sign_presets;
