#pragma once
// The lit batch's light sources and the pixel-shader constant setter that
// game code drives every frame, with the least behaviour until the lit
// batch draws: a source keeps its colour matrix, light record, level and
// scale, and the setter keeps the last four components per register.
// Nothing allocates.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"

constexpr u32 kLightSources = 24;
constexpr u32 kPsConstants = 32;

// One light record: its four colours, the ramp's two thresholds, the ramp
// width and the fog flag.
struct LightSource {
  Vec4 colour[4];
  f32 t0;
  f32 t1;
  f32 width;
  u8 flag;
};

struct BatchLightTable {
  Mat34 matrix[kLightSources];
  LightSource source[kLightSources];
  f32 level[kLightSources];
  Vec4 scale[kLightSources];
  u32 set_mask;  // bit i: source i was set since the last clear
  Vec4 ps_constants[kPsConstants];
  u32 ps_set_mask;
};
extern BatchLightTable g_batch_lights;

// Sets source i (0-23; others are ignored); returns 1 << i.
u32 batch_light_set_source(u32 index, const Mat34& matrix, const LightSource& source, f32 level, Vec4 scale);
// Four components to one pixel-shader constant register (0-31).
void batch_set_ps_constant4(u32 reg, Vec4 value);
void batch_lights_clear();
