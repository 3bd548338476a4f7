#pragma once
// Plain stand-in presets for the engine's particle tests: the library's
// presets live with the game modules that draw them, so tests below them
// make their own. Rate, life, size and speed only (the engine's earlier
// lane and strike templates).
#include "engine/fx/emit_def.h"

struct FxTestPresetRow {
  EmitterDef* def;
  u32 render_state;
  u8 style;
  u8 packet_type;
  u16 texture_slot;
  f32 rate;
  f32 life_min, life_max;
  f32 size_min, size_max;
  f32 speed_min, speed_max;
};

inline EmitterDef fxtest_lane_a{};
inline EmitterDef fxtest_lane_b{};
inline EmitterDef fxtest_lane_c{};
inline EmitterDef fxtest_lane_d{};
inline EmitterDef fxtest_items{};
inline EmitterDef fxtest_target{};

inline void fxtest_presets_init() {
  const FxTestPresetRow rows[] = {
      {&fxtest_lane_a, 0x24114, 2, 1, 219, 40.0f, 1.8f, 2.0f, 0.6667f, 0.8f, -1.0f, -2.0f},
      {&fxtest_lane_b, 0x24114, 2, 0, 227, 600.0f, 0.3f, 0.35f, 0.4f, 0.6f, 7.0f, 15.0f},
      {&fxtest_items, 0x984, 0, 0, 243, 1200.0f, 0.15f, 0.2f, 2.0f, 3.0f, 10.0f, 15.0f},
      {&fxtest_lane_c, 0x24114, 2, 0, 216, 500.0f, 0.25f, 0.35f, 2.0f, 2.5f, 7.0f, 10.0f},
      {&fxtest_lane_d, 0x24114, 2, 0, 248, 2000.0f, 0.2f, 0.3f, 0.1f, 0.2f, 15.0f, 20.0f},
      {&fxtest_target, 0x20984, 1, 0, 247, 150.0f, 0.3f, 0.5f, 2.0f, 3.5f, 10.0f, 15.0f},
  };
  for (const FxTestPresetRow& r : rows) {
    EmitterDef* d = r.def;
    emit_def_defaults(d);
    emit_def_set_u32(d, kEmitRenderState, r.render_state);
    emit_def_set_u32(d, kEmitTextureWord, (0x140000d4u & ~0x7ffu) | r.texture_slot);
    d->bytes[kEmitStyleFlags] = r.style;
    d->bytes[kEmitPacketType] = r.packet_type;
    emit_def_set_f32(d, kEmitRate, r.rate);
    emit_def_set_f32(d, kEmitLife, r.life_min);
    emit_def_set_f32(d, kEmitLife + 4, r.life_max);
    emit_def_set_f32(d, kEmitSize, r.size_min);
    emit_def_set_f32(d, kEmitSize + 4, r.size_max);
    emit_def_set_f32(d, kEmitSpeed, r.speed_min);
    emit_def_set_f32(d, kEmitSpeed + 4, r.speed_max);
    emit_def_compile(d);
  }
}
