#pragma once
// The hit markers' and span beams' drawing that stands on its own: the glow
// segment, a camera-facing quad between two points that the marker's flash
// draws along its frame.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"

struct DrawCommand;

// Puts {a, b, width, colour} into the frame's command arena and queues it
// with the glow-segment draw callback at order 127 on the effect pool
// slot's layer, with the two draw parameters as its key and state words;
// bounding sphere: the midpoint, half the distance plus the width. Null
// when the arena or the layer refuses.
DrawCommand* game_glow_segment_queue(u32 colour, Vec4 a, Vec4 b, f32 width, u32 slot, u32 key, u32 state);

struct GlowSegmentCounts {
  u32 queued;
  u32 refused;
};
extern GlowSegmentCounts g_glow_segment_counts;
