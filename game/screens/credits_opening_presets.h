#pragma once
// The opening credits' effects: the ship's two trail streams, the rig's
// path-particle segments (sparks, glow, smoke and streaks) and the bursts
// of the spot and path groups.
#include "engine/fx/fx_preset.h"

extern EmitterDef fxdef_open_trail;
extern EmitterDef fxdef_open_sparks;
extern EmitterDef fxdef_open_glow;
extern EmitterDef fxdef_open_smoke;
extern EmitterDef fxdef_open_streaks;
extern const FxPresetTable g_open_presets;

// The groups' composites: the spot bursts near the view, the rig's pieces
// breaking off, and the path objects' bursts.
extern CompositeEffectDef fxcomp_open_spot;
extern CompositeEffectDef fxcomp_open_rig;
extern CompositeEffectDef fxcomp_open_path;
extern const FxCompositeTable g_open_composites;
