#pragma once
// The particle shader family "VSPar" in family slot 5: 152 permutations,
// row i of the particle key table being the key of permutation i. Registered
// once, only while the slot is empty; its bind callback filters the
// family's permutations by their keys.
#include "engine/core/types.h"
#include "engine/gfx/family.h"

constexpr u32 kParticleFamilySlot = 5;
constexpr u32 kParticleFamilyNameHash = 0x0643200Cu;  // "VSPar"
constexpr u32 kParticleFamilySwitches = 49;

// Loads the family into slot 5 when the slot is empty; the family, or null
// when the slot was filled already or the set was refused.
ShaderFamily* fx_family_register();
// The family's filter callback: the permutations whose keys pass the filter.
u32 fx_family_bind(u8* list, u32 count, const ShaderFamily* family, const PermutationFilter* filter);

struct FxFamilyCounts {
  u32 registered;  // loads into the slot
  u32 skipped;     // calls that found the slot filled
};
extern FxFamilyCounts g_fx_family_counts;
