#pragma once
// The element sets of scene types 96 and 163 inside the shared least
// bodies: the element models resolved at create (type 96 from its scene
// resource's key list, type 163 from its element table's keys), the set
// built at enter with a word of the global generator, followed and
// advanced each update, and the run's counts on each type's environment
// line.
#include "engine/assets/handles.h"
#include "engine/core/types.h"
#include "game/environments/element_set.h"

// True for the types that own an element set.
inline bool scene_has_elements(u32 type) { return type == 96 || type == 163; }

// The type's element models, resolved into an array from the upward
// cursor (null entries for missing models; null array for other types).
const ModelAsset** scene_elements_resolve(u32 type, ItemHandle resource);
// Builds the set at the clock from the seed (the entering type's first
// word of the global generator).
void scene_elements_enter(ElementSet* set, u32 type, const ModelAsset* const* models, f32 clock, u32 seed);
// Followers, then the windows to the clock.
void scene_elements_update(ElementSet* set, u32 type, f32 clock);
// The set's memory goes with the caller's arena mark.
void scene_elements_leave(ElementSet* set);

// What the sets of a type did over the run.
ElementSetCounts scene_elements_counts(u32 type);
// Appends ", cells filled C, placements P, missing models M" for types 96
// and 163.
void scene_elements_line_append(u32 type, char* out, u32 size);
