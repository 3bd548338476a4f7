#pragma once
// The challenge map's own shader family, "MapShade" (shaders/mapshade.fam),
// in family slot 3: permutation 0 draws the path bands (format 15:
// position, texture, colour), permutation 1 the markers' point sprites
// (format 9: position, colour). Registered at hook 0 while the slot is
// empty; one key per permutation, in the family's order (a further
// permutation is a further key here and in the manifest).
//
// Registers (the manifest's): both draws take the view-projection at
// vertex c0-c3; the bands' pixel shader reads the four shading vectors at
// c33-c36 and the reveal vector at c37.
#include "engine/core/math/vec.h"
#include "engine/gfx/camera.h"
#include "engine/core/types.h"
#include "engine/gfx/family.h"

constexpr u32 kMapShadeSlot = 3;
constexpr u32 kMapShadeBands = 0;
constexpr u32 kMapShadeMarkers = 1;
constexpr u32 kMapShadeBandFormat = 15;
constexpr u32 kMapShadeMarkerFormat = 9;
constexpr u64 kMapShadeKeys[2] = {0x0D, 0x4D};
constexpr u32 kMapShadePermutations = 2;
constexpr u32 kMapShadeVectorRegister = 33;  // c33-c36, then the reveal
constexpr u32 kMapShadeRevealRegister = 37;
constexpr u32 kMapShadeVectors = 5;          // the four shading vectors and the reveal

// Loads the family into slot 3 when the slot is empty; the family, or null
// (slot filled, set refused).
ShaderFamily* chmap_shade_register();
// The family's filter callback: the permutations whose keys pass.
u32 chmap_shade_filter(u8* list, u32 count, const ShaderFamily* family, const PermutationFilter* filter);

// The draws' constants on the current device: the view-projection rows at
// vertex c0-c3; the bands' five vectors (the last the reveal) at pixel
// c33-c37; a report strip's reveal (1, front) at c37.
void chmap_shade_view(const Mat44& view_projection);
void chmap_shade_band_vectors(const Vec4 vectors[kMapShadeVectors]);
void chmap_shade_reveal(f32 front);

struct MapShadeCounts {
  u32 registered;
  u32 skipped;  // the slot was filled, or the set refused
};
extern MapShadeCounts g_map_shade_counts;
