#include "engine/batches/batch_lights.h"

BatchLightTable g_batch_lights = {};

u32 batch_light_set_source(u32 index, const Mat34& matrix, const LightSource& source, f32 level, Vec4 scale) {
  if (index >= kLightSources) return 0;
  g_batch_lights.matrix[index] = matrix;
  g_batch_lights.source[index] = source;
  g_batch_lights.level[index] = level;
  g_batch_lights.scale[index] = scale;
  g_batch_lights.set_mask |= 1u << index;
  return 1u << index;
}

void batch_set_ps_constant4(u32 reg, Vec4 value) {
  if (reg >= kPsConstants) return;
  g_batch_lights.ps_constants[reg] = value;
  g_batch_lights.ps_set_mask |= 1u << reg;
}

void batch_lights_clear() { g_batch_lights = BatchLightTable{}; }
