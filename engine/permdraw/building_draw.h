#pragma once
// The draw routines of the building batch (kind 158, "BuildingShade"
// permutation = level) and the holo panel batch (kind 161, "ProShade"
// permutation 24), over the executor's device operations
// (g_permdraw_ops).
//
// Building, per run: the declaration of (format, permutation), again on a
// format change; at the first mesh the shaders and the run constants (VS
// c23, PS c10, c11, c12, VS c29-c31, VS c25, PS c14, VS c26); level 1 PS
// c19, levels 2-3 the reflection maps on stages 2 (and 3). Per block
// change stage 0 at levels 1-3 (white for a block without texture) and VS
// c27-c28; the state word with bit 14; per item c0-c3, c4-c6, c20-c22,
// c24; levels 2-3 the reflection fade (PS c16-c19) when faded or when that
// changed.
//
// Holo, per item: c0-c3, VS c30 (the eye in the panel's frame), PS c2, VS
// c33, PS c19-c30 in one call, the style's noise texture on stage 1.
#include "engine/core/types.h"
#include "engine/gfx/draw_lists.h"

struct ShaderFamily;

// One run of a building level or of the holo routine; false (nothing
// sent) without a family, permutation, camera or items.
bool permdraw_building_execute(const ShaderFamily* family, u32 level, DrawItem* first, u32 count);
bool permdraw_holo_execute(const ShaderFamily* family, DrawItem* first, u32 count);
