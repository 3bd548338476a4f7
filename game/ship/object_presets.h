#pragma once
// The chart objects' and per-lane beat objects' effect presets: the hue
// template and object tables they copy per kind and lane, and the shared
// break emitter.
#include "engine/fx/fx_preset.h"

extern EmitterDef fxdef_chart_template;
extern EmitterDef fxdef_chart_obj0;
extern EmitterDef fxdef_chart_obj1;
extern EmitterDef fxdef_chart_obj2;
extern EmitterDef fxdef_chart_obj3;
extern EmitterDef fxdef_chart_obj4;
extern EmitterDef fxdef_chart_obj5;
extern EmitterDef fxdef_lane_obj;
extern EmitterDef fxdef_lane_obj0;
extern EmitterDef fxdef_lane_obj1;
extern EmitterDef fxdef_lane_obj2;
extern EmitterDef fxdef_lane_obj3;

extern const FxPresetTable g_object_presets;
