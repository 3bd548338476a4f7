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

// The standard mode's effect table: four records, each its preset and the
// five recoloured copies made of it at a level's set-up, one per lane
// colour: the colour angle the copy takes and the four factors its random
// colour keys are multiplied by. Records 0 and 1 are the lane spans' lead
// emitters, 2 and 3 their beam emitters.
constexpr u32 kStdEffectRecords = 4;
constexpr u32 kStdEffectCopies = 5;
struct StdEffectCopy {
  f32 angle;  // radians
  f32 factors[4];
};
struct StdEffectTableRecord {
  const EmitterDef* preset;
  StdEffectCopy copies[kStdEffectCopies];
  u32 reserved;
};
static_assert(sizeof(StdEffectTableRecord) == 112);
extern const StdEffectTableRecord kStdEffectTable[kStdEffectRecords];
// Copy `copy` of a record into `out` (16-aligned): the whole preset, its
// colour angle set, its random colour keys scaled, compiled again.
void stdmode_effect_copy(EmitterDef* out, const StdEffectTableRecord& record, u32 copy);

// The turn template's copies: one per entry of the mode's five-entry table
// of angles in degrees (the lanes' hue offsets), each turned by its angle.
constexpr u32 kStdTurnedCopies = 5;
void stdmode_turned_copy(EmitterDef* out, u32 copy);

// The pool composite of the standard mode's effect entries (32 instances
// a pool), at composite index kFxCompStdPool.
extern CompositeEffectDef fxcomp_std_pool;
extern const FxCompositeTable g_stdmode_composites;
