#pragma once
// Shader family 7, "LedShade": the LED panels' point sprites. Registered at
// hook 0 while the slot is empty; one row per permutation, in the family's
// order (a further permutation is a further row here and in the manifest,
// shaders/ledshade.fam). The bind callback selects permutations by masks on
// their keys. After loading, every permutation whose key's flag byte lacks
// 0x40 (the LED pass may draw it) gets 255 in its first permutation byte
// (unavailable); the others get 0.
#include "engine/core/types.h"
#include "engine/gfx/family.h"

constexpr u32 kLedShadeSlot = 7;
constexpr u8 kLedShadeDrawable = 0x40;
constexpr u8 kLedShadeUnavailable = 255;

// One permutation of the family.
struct LedShadeRow {
  u64 key;
};
// Key fields: the variant at bit 18 of the high word, the pass (9) at bits
// 2-5, the drawable flag at bit 6, the blend mode at bits 0-1.
constexpr u64 led_shade_key(u32 variant, u32 blend) {
  return (u64{variant} << 50) | kLedShadeDrawable | (9u << 2) | blend;
}
// Variants 0-3 the point draws (simple, full; draw mode 3 simple, full),
// 4 the orbs, 5 the balls.
constexpr LedShadeRow kLedShadeRows[] = {
    {led_shade_key(0, 1)}, {led_shade_key(1, 1)}, {led_shade_key(2, 1)},
    {led_shade_key(3, 1)}, {led_shade_key(4, 0)}, {led_shade_key(5, 0)},
};
constexpr u32 kLedShadePermutations = sizeof(kLedShadeRows) / sizeof(kLedShadeRows[0]);
static_assert(kLedShadePermutations == 6);
static_assert(kLedShadePermutations <= 255, "permutation numbers are bytes");

// Loads the family into slot 7 when the slot is empty, then marks its
// permutations; the family, or null (slot filled, set refused).
ShaderFamily* game_shader_family7_register();
// The family's filter callback: the permutations whose keys pass.
u32 game_shader_family7_bind(u8* list, u32 count, const ShaderFamily* family, const PermutationFilter* filter);
// First permutation byte: 0 when the key's flag byte has 0x40, else 255
// (the second byte is left as it is). Returns the permutations marked
// unavailable.
u32 game_shader_family7_mark(ShaderFamily* family, const u64* keys, u32 count);
// Whether the LED pass may draw the permutation.
bool game_shader_family7_available(const ShaderPermutation* permutation);

struct ShaderFamily7Counts {
  u32 registered;   // loads into the slot
  u32 skipped;      // calls that found the slot filled or the set refused
  u32 unavailable;  // permutations marked unavailable at the load
};
extern ShaderFamily7Counts g_shader_family7_counts;
