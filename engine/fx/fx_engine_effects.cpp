// The engine's own effects: a spark preset and a flash composite (one burst
// at the origin with a point light), registered before main like the
// effect library's. Nothing names this unit: the link keeps it through its
// anchor (engine/fx/CMakeLists.txt), and its nodes run at start-up.
#include "engine/fx/fx_composite.h"
#include "engine/fx/fx_pools.h"
#include "engine/fx/fx_system.h"

namespace {

// The spark: the shared strike's look (its key is in the key list).
constexpr u32 kEngineSparkState = 0x984;
constexpr u32 kEngineSparkTexture = (0x140000d4u & ~0x7ffu) | 243u;

void engine_spark_make(EmitterDef* d) {
  emit_def_set_u32(d, kEmitRenderState, kEngineSparkState);
  emit_def_set_u32(d, kEmitTextureWord, kEngineSparkTexture);
  emit_def_set_f32(d, kEmitRate, 400.0f);
  emit_def_set_f32(d, kEmitLife, 0.15f);
  emit_def_set_f32(d, kEmitLife + 4, 0.25f);
  emit_def_set_f32(d, kEmitSize, 1.0f);
  emit_def_set_f32(d, kEmitSize + 4, 2.0f);
  emit_def_set_f32(d, kEmitSpeed, 6.0f);
  emit_def_set_f32(d, kEmitSpeed + 4, 12.0f);
}

void engine_spark_callback(EmitterDef* d) {
  emit_def_defaults(d);
  engine_spark_make(d);
  emit_def_compile(d);
}

EmitterDef g_engine_spark;
CompositeEffectDef g_engine_flash;
EffectRegistration g_engine_spark_node;
EffectRegistration g_engine_flash_node;

// The flash: every member a spark (so each has a permutation), the first
// origin unit bursting for 0.1 s, a light of 0.4 s; no clouds, shells or
// trails.
bool engine_effects_register() {
  CompositeEffectDef& c = g_engine_flash;
  for (FxTimedUnit& u : c.origin_units) engine_spark_make(emit_def_defaults(&u.def));
  for (FxTimedUnit& u : c.trail_units) engine_spark_make(emit_def_defaults(&u.def));
  engine_spark_make(emit_def_defaults(&c.final_def));
  c.origin_units[0].end = 0.1f;
  c.draw_age_limit = 1.0f;
  c.light_duration = 0.4f;
  c.light_attack = 0.25f;
  c.light_colour[0] = 1.0f;
  c.light_colour[1] = 0.8f;
  c.light_colour[2] = 0.5f;
  c.light_peak = 4.0f;
  c.light_far = 1.0f;
  c.shell_life_min = c.shell_life_max = 1.0f;
  c.trail_interval = 0.05f;
  fx_register_preset(&g_engine_spark_node, engine_spark_callback, &g_engine_spark);
  fx_register_composite(&g_engine_flash_node, &g_engine_flash);
  fx_composite_preset_set(kFxEngineFlashPreset, &g_engine_flash);
  return true;
}

}  // namespace

extern const bool zv_fx_engine_effects_anchor;
const bool zv_fx_engine_effects_anchor = engine_effects_register();
