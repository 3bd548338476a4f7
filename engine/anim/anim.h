#pragma once
// Animation, cameras and collision: the presence-mask counts, the
// animation sets' data-type callbacks and layer blending; curve clips and
// streams are in engine/anim/curves.h, pose clips and bone matrices in
// engine/anim/pose.h, the scene camera in engine/anim/camera.h.
#include "engine/core/math/curves.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/render/procedural.h"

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
// Stores the checks of skeletons (16), pose clips (17) and clip slot
// tables (19) as their instantiate callbacks and adds the animation part
// to the link line; anim_dtype_install calls it.
void anim_pose_dtype_install();

// ---- Layer blending ------------------------------------------------------------------------------

// A layer's matrix callback (its second callback word): writes every node's
// model-space bone matrix for the layer at `time`.
using AnimMatrixFn = void (*)(Mat34* bones, const void* skeleton, const AnimLayer* layer, f32 time, u32 context);

// One model-space bone matrix per skeleton bone (the u16 at the skeleton's
// start; the layout is in engine/anim/pose.h). Each call's layer time is
// its time scale x the call's time + its time offset. One call: through the
// layer's matrix callback when it has one, else its pose callback and the
// build. Several: the first call's pose is blended towards each further
// call's pose by that call's weight, then built; the two pose arrays (48
// bytes a bone each) come from the upward cursor, which is restored.
// Installed into the renderer at start-up.
void anim_blend_layers(Mat34* bones, const void* skeleton, const AnimLayerEntry* entries, u32 count, u32 context);
