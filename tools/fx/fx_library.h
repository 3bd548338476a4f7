#pragma once
// The effect library as the key-list generator and the tests walk it:
// every module's preset table and every module's composites.
#include "engine/fx/fx_preset.h"

struct FxLibrary {
  const FxPresetTable* const* presets;
  u32 preset_tables;
  const FxCompositeTable* const* composites;
  u32 composite_tables;
};
const FxLibrary& fx_library();
