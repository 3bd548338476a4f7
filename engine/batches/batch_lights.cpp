/*
 * Records the last pixel-shader constant per register with a mask of registers written, and zeroes
 * both light tables together.
 */
#include "engine/batches/batch_lights.h"

#include "engine/batches/lit_batch.h"

BatchLightTable g_batch_lights = {};

void batch_set_ps_constant4(u32 reg, Vec4 value) {
  if (reg >= kPsConstants) return;
  g_batch_lights.ps_constants[reg] = value;
  g_batch_lights.ps_set_mask |= 1u << reg;
}

void batch_lights_clear() {
  g_batch_lights = BatchLightTable{};
  g_lit_lights = LitLightTable{};
}
