/*
 * Gives other units access to the background scene's emitter definitions, singly by name or
 * together through one constant table. Only the count is defined here; the definitions and the
 * table are declarations whose storage lives elsewhere. The definitions are not const, as preset
 * registration hands a writable EmitterDef to its callback. That callback compiles the definition
 * when the registration list runs, so code that copies one before the effect system has started
 * calls fx_presets_init first.
 */
#pragma once
// The background scene's 61 particle presets (engine/fx/fx_scene_presets.cpp),
// placed by the scene particle handlers (engine/fx/fx_scene_handlers.h).
#include "engine/fx/fx_preset.h"

// Equals the number of EmitterDef declarations below, so adding or removing one changes this value
// too.
constexpr u32 kFxScenePresets = 61;

// The numbers have gaps and the letters vary (el93 has a and b, el105 only a, el119 a to c), so a
// name cannot be worked out from a row index.
extern EmitterDef fxdef_el93_a;
extern EmitterDef fxdef_el93_b;
extern EmitterDef fxdef_el102_a;
extern EmitterDef fxdef_el102_b;
extern EmitterDef fxdef_el104_a;
extern EmitterDef fxdef_el104_b;
extern EmitterDef fxdef_el105_a;
extern EmitterDef fxdef_el106_a;
extern EmitterDef fxdef_el107_a;
extern EmitterDef fxdef_el108_a;
extern EmitterDef fxdef_el109_a;
extern EmitterDef fxdef_el114_a;
extern EmitterDef fxdef_el114_b;
extern EmitterDef fxdef_el118_a;
extern EmitterDef fxdef_el118_b;
extern EmitterDef fxdef_el119_a;
extern EmitterDef fxdef_el119_b;
extern EmitterDef fxdef_el119_c;
extern EmitterDef fxdef_el123_a;
extern EmitterDef fxdef_el123_b;
extern EmitterDef fxdef_el124_a;
extern EmitterDef fxdef_el124_b;
extern EmitterDef fxdef_el126_a;
extern EmitterDef fxdef_el127_a;
extern EmitterDef fxdef_el127_b;
extern EmitterDef fxdef_el128_a;
extern EmitterDef fxdef_el129_a;
extern EmitterDef fxdef_el129_b;
extern EmitterDef fxdef_el130_a;
extern EmitterDef fxdef_el134_a;
extern EmitterDef fxdef_el134_b;
extern EmitterDef fxdef_el135_a;
extern EmitterDef fxdef_el135_b;
extern EmitterDef fxdef_el136_a;
extern EmitterDef fxdef_el137_a;
extern EmitterDef fxdef_el137_b;
extern EmitterDef fxdef_el138_a;
extern EmitterDef fxdef_el139_a;
extern EmitterDef fxdef_el139_b;
extern EmitterDef fxdef_el140_a;
extern EmitterDef fxdef_el141_a;
extern EmitterDef fxdef_el142_a;
extern EmitterDef fxdef_el142_b;
extern EmitterDef fxdef_el143_a;
extern EmitterDef fxdef_el143_b;
extern EmitterDef fxdef_el144_a;
extern EmitterDef fxdef_el145_a;
extern EmitterDef fxdef_el145_b;
extern EmitterDef fxdef_el148_a;
extern EmitterDef fxdef_el149_a;
extern EmitterDef fxdef_el149_b;
extern EmitterDef fxdef_el150_a;
extern EmitterDef fxdef_el151_a;
extern EmitterDef fxdef_el151_b;
extern EmitterDef fxdef_el152_a;
extern EmitterDef fxdef_el152_b;
extern EmitterDef fxdef_el153_a;
extern EmitterDef fxdef_el154_a;
extern EmitterDef fxdef_el154_b;
extern EmitterDef fxdef_el155_a;
extern EmitterDef fxdef_el155_b;

// The rows in list order (the order their registrations are pushed).
extern const FxPresetTable g_scene_presets;
