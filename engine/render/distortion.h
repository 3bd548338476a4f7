#pragma once
// The distortion stage: layers 10 and 11 draw offsets into a persistent
// map the size of the depth target (neutral (0.5, 0.5, 0, 0)); while the map
// has strength the frame bends the scene through it, and every composite
// fades it back towards neutral.
//
// Main thread only, inside the render frame.
#include "engine/core/types.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/frame.h"

// The map's neutral value, 0x80 in red and green.
constexpr u32 kDistortionNeutral = 0x8080;
// Below this the map no longer bends the scene.
constexpr f32 kDistortionMinStrength = 1.0f / 128.0f;

struct DistortionStats {
  u64 plain_copies;  // composites without the noise texture of slot 4
};
extern DistortionStats g_distortion_stats;

// Takes the map (colour, A8R8G8B8) and clears it at its next draw.
void rend_distortion_target_create(u32 width, u32 height);
// The map goes when the post flag is clear, and when it lost its device
// object (then it is made again, and cleared, at the next draw).
void rend_distortion_upkeep();
// Draws the collected layer-10 and layer-11 items into the map, whose depth
// target is `depth` (the map takes its size).
void rend_distortion_pass(RenderTarget* depth, DrawItem* first10, DrawItem* end10, DrawItem* first11,
                          DrawItem* end11);
// Fills the letterbox borders of the target with the image next to them,
// mirrored across the edge, so later passes sampling outside the
// letterboxed rectangle read image content. The strips are read from a copy
// of the target.
void rend_extend_borders(RenderTarget* target);
// The source drawn over the current target through the map and the noise
// texture of named slot 4; a plain copy of the rectangle (counted) while
// that slot holds no texture.
void rend_distortion_composite(RenderTarget* source, TargetRect rect);
// Fades the map towards neutral and blurs it; the strength falls by 1/64
// in 1/256 steps.
void rend_distortion_decay();
// One strength step of the decay: 0 once below 1/128.
f32 rend_distortion_next_strength(f32 strength);
