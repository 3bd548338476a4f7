#pragma once
// The standard level mode's effect presets: the lane templates its lanes
// copy and turn, the timed items' strike, the effect tables' four records,
// the turn template, and the event targets' break-up burst.
#include "engine/fx/fx_preset.h"

extern EmitterDef fxdef_std_lane_a;
extern EmitterDef fxdef_std_lane_b;
extern EmitterDef fxdef_std_items;
extern EmitterDef fxdef_std_lane_c;
extern EmitterDef fxdef_std_lane_d;
extern EmitterDef fxdef_std_table0;
extern EmitterDef fxdef_std_table1;
extern EmitterDef fxdef_std_table2;
extern EmitterDef fxdef_std_table3;
extern EmitterDef fxdef_std_turned;
extern EmitterDef fxdef_event_target;

extern const FxPresetTable g_stdmode_presets;

// The pool composite of the standard mode's effect entries (32 instances
// a pool), at composite index kFxCompStdPool.
extern CompositeEffectDef fxcomp_std_pool;
extern const FxCompositeTable g_stdmode_composites;
