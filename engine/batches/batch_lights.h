#pragma once
// The light sources game code sets every frame for the lit batch, and the
// pixel-shader constant setter it drives. batch_light_set_source turns a
// source into the lit batch's light table (engine/batches/lit_batch.h) and
// keeps what its caller passed (colour matrix, record, level, scale) in
// g_batch_lights, which the callers' tests read; the setter keeps the last
// four components per register (nothing reads them yet). Nothing
// allocates.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"

constexpr u32 kLightSources = 24;
constexpr u32 kPsConstants = 32;

// One light record: colours A, B, C, D; the ramp start t0 and width t1;
// the ramp scale s; the flag (non-zero: its items test fog and ground
// volumes).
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

// Sets source i (0-23): the colour at level w between A and B (B alone
// when t0 < 1/1024), turned by the matrix's 3x3 part, as its flat colour;
// at w >= 1/1024 the ramp record and the active bit, else the active bit
// cleared; the flagged bit. Bits exist for sources 0-15. Returns 1 << i;
// an index of 24 or more writes nothing and returns 0 (counted).
u32 batch_light_set_source(u32 index, const Mat34& matrix, const LightSource& source, f32 level, Vec4 scale);
// Four components to one pixel-shader constant register (0-31).
void batch_set_ps_constant4(u32 reg, Vec4 value);
// Both tables back to zero (tests).
void batch_lights_clear();
