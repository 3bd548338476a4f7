/*
 * Applies a preset row to an emitter record and edits copies of library records. The copy edits
 * change single fields in place, so fx_copy_compile has to follow the last of them, as
 * fx_copy_turned shows.
 */
#include "engine/fx/fx_preset.h"

#include <cassert>
#include <cstdint>

void fx_preset_make(EmitterDef* def, const FxPresetRow& row) {
  EmitterFields f = emit_def_load(def);
  fx_row_apply(f, row);
  emit_def_store(def, f);
}

void fx_copy(EmitterDef* out, const EmitterDef& from) {
  assert(reinterpret_cast<uintptr_t>(out) % 16 == 0);
  *out = from;
}

void fx_copy_turn(EmitterDef* def, f32 turn) {
  // Turning 1.0 by 3.0 gives 4.0, which the first loop below brings to about -2.283.
  f32 a = emit_def_f32(def, kEmitColourAngle) + turn;
  while (a > kFxPresetPi) a -= 2.0f * kFxPresetPi;
  while (a < -kFxPresetPi) a += 2.0f * kFxPresetPi;
  emit_def_set_f32(def, kEmitColourAngle, a);
}

void fx_copy_set_angle(EmitterDef* def, f32 angle) { emit_def_set_f32(def, kEmitColourAngle, angle); }

void fx_copy_scale_keys(EmitterDef* def, const f32 factors[4]) {
  for (u32 k = 0; k < 2; ++k) {
    for (u32 c = 0; c < 4; ++c) {
      const u32 at = kEmitColourKeys + 16 * k + 4 * c;
      emit_def_set_f32(def, at, emit_def_f32(def, at) * factors[c]);
    }
  }
}

void fx_copy_set_slot(EmitterDef* def, u32 slot) {
  const u32 word = emit_def_u32(def, kEmitTextureWord);
  // Bits 11 and up keep the copy's own value.
  emit_def_set_u32(def, kEmitTextureWord, (word & ~0x7ffu) | (slot & 0x7ffu));
}

void fx_copy_turned(EmitterDef* out, const EmitterDef& from, f32 turn) {
  fx_copy(out, from);
  fx_copy_turn(out, turn);
  fx_copy_compile(out);
}
