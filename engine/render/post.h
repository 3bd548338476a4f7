#pragma once
// The bloom chain's settings and the oscillators the distortion stage
// reads. The post chain itself (rend_post_chain) and the post state are
// declared with the frame's other services in pending.h.
//
// Main thread only.
#include "engine/core/types.h"
#include "engine/render/resample.h"

constexpr u32 kBloomLevels = 5;
constexpr u32 kBloomHeightLimit = 270;

// The bloom's filter parameters and its five pyramid levels; game code
// tunes the merge strength, the colour-scale multiplier and the final blend
// here directly.
extern BlurParams g_blur_params;
extern BlurLevel g_blur_levels[kBloomLevels];
// Renderer defaults: the tables above back to their start values.
void rend_blur_defaults();

struct Oscillator {
  f32 value;
  f32 phase;
  f32 value_rate;
  f32 phase_rate;
  f32 amplitude;
};
static_assert(sizeof(Oscillator) == 20);
constexpr u32 kOscillators = 4;
extern Oscillator g_oscillators[kOscillators];
extern f32 g_distortion_tint[4];

// Level 0's size for a scene of w x h: height min(h, 270), the width kept
// in proportion.
void rend_bloom_level0_size(u32 width, u32 height, u32* level_width, u32* level_height);
