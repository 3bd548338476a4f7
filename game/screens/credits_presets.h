#pragma once
// The credits screen's effect presets: the layer table's eight and the two
// streaks the screen recolours each frame.
#include "engine/fx/fx_preset.h"

extern EmitterDef fxdef_credits_layer1;
extern EmitterDef fxdef_credits_layer2;
extern EmitterDef fxdef_credits_layer3;
extern EmitterDef fxdef_credits_layer4;
extern EmitterDef fxdef_credits_layer5;
extern EmitterDef fxdef_credits_layer6;
extern EmitterDef fxdef_credits_layer7;
extern EmitterDef fxdef_credits_layer8;
extern EmitterDef fxdef_credits_streaks_a;
extern EmitterDef fxdef_credits_streaks_b;

extern const FxPresetTable g_credits_presets;

// The credits' composites: item 0 (registered and compiled, named by no
// item), items 1-4 of the item table and the second table's item 5.
extern CompositeEffectDef fxcomp_credits_0;
extern CompositeEffectDef fxcomp_credits_1;
extern CompositeEffectDef fxcomp_credits_2;
extern CompositeEffectDef fxcomp_credits_3;
extern CompositeEffectDef fxcomp_credits_4;
extern CompositeEffectDef fxcomp_credits_5;
extern const FxCompositeTable g_credits_composites;
