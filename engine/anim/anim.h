#pragma once
// Animation, cameras and collision: the presence-mask counts and the
// animation sets' data-type callbacks; the scene camera and its controller
// are in engine/anim/camera.h.
#include "engine/core/types.h"

// The counts of a presence mask: a = set bits among bits 1, 3, ..., 23,
// b = set bits among bits 0, 2, ..., 22, c = set bits among bits 24, 26,
// 28, 30.
struct MaskFieldCounts {
  u32 a;
  u32 b;
  u32 c;
};
MaskFieldCounts anim_mask_field_counts(u32 mask);

// The byte length of an animation set's list-3 entry: ((((flags AND 1) + a)
// x 2 + 11) rounded down to a multiple of 4) + 4b + 12c.
u32 anim_list3_entry_bytes(u32 mask, u8 flags);

// Stores the bind and instantiate callbacks of animation sets (type 3)
// into the registry's entry, once the registry is built.
void anim_dtype_install();
