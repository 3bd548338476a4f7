#pragma once
// The effect library's presets and their template copies.
//
// A preset is a record (an EmitterDef in zero-initialised static storage,
// owned and named by the module that draws it), a row of values (below)
// and a registration node. At start-up its node runs defaults, the row's
// stores (the maker) and the compile; nothing changes the record after
// that but the few owners that say so. Rows are plain constant data kept
// beside their module's records; every module lists its rows in an
// FxPresetTable so that the key-list generator and the tests can walk the
// whole library (nothing at run time looks a preset up by name).
//
// The same rows describe the members of composite effects: fx_row_fields
// is constexpr, so a composite is built whole at compile time from the
// input defaults (fx_fields_defaults) and its members' rows.
//
// The template copies at the end are how the level modes and the credits
// make their recoloured working records from library templates.
#include <bit>
#include <cstddef>
#include <iterator>
#include <utility>

#include "engine/core/types.h"
#include "engine/fx/emit_def.h"
#include "engine/fx/fx_composite.h"
#include "engine/fx/fx_system.h"

constexpr f32 kFxPresetPi = 3.14159265f;
// Bits 11-31 every preset of the library carries in its texture word.
constexpr u32 kFxPresetTextureCarry = 0x140000d4u & ~0x7ffu;

// The further fields a row may set, each written whole from its values.
enum class FxField : u8 {
  none,
  emit_phase,         // 1 value
  fade_fraction,      // 1
  time_scale,         // 1
  packet_blocks,      // 1 (a byte)
  alpha_ref,          // 1 (an i16)
  tiles,              // 2: columns, rows (bytes)
  osc_absolute_mask,  // 1 (a byte)
  osc_period,         // 1
  stretch,            // 7
  spin,               // 7
  radius,             // 5
  box0,               // 6
  box1,               // 6
  cone,               // 2
  azimuth,            // 2
  colour_atten,       // 4
  colour_angle,       // 1
  colour_osc,         // 8
  acceleration,       // 3
  dir_scale,          // 3
  velocity_add,       // 3
  velocity_madd,      // 3
  drag,               // 1
  perturb_bias,       // 1
  osc_min,            // 1
  osc_max,            // 1
  box2,               // 6
};

struct FxFieldSet {
  FxField field;
  f32 v[8];
};

// How a row writes its colour block: not at all, the random range (8
// floats), the four keys (16, attenuation 1) or the keys and the
// attenuation (20).
enum class FxColourFill : u8 { none, range, keys, all };

constexpr u32 kFxRowFurther = 14;

struct FxPresetRow {
  const char* name;  // for the key list and the tests
  EmitterDef* def;   // the record (null: a composite's member)
  u32 render_state;
  u16 texture_slot;
  u8 style;
  u8 packet_type;
  f32 rate;
  f32 life[5];
  f32 size[7];
  f32 speed[5];
  bool rotation;  // (-pi, pi): a random initial angle
  FxColourFill fill;
  f32 colour[20];
  FxFieldSet further[kFxRowFurther];
};

// The input half's defaults as emit_def_defaults writes them over a zeroed
// record.
constexpr EmitterFields fx_fields_defaults() {
  EmitterFields f{};
  f.alpha_ref = -1;
  f.tile_columns = 1;
  f.tile_rows = 1;
  f.tile_fixed_column = 255;
  f.tile_fixed_row = 255;
  f.emit_phase = 1.0f;
  f.fade_fraction = 1.0f;
  f.time_scale = 1.0f;
  f.particle_count = 131072;
  f.osc_mode = 1;
  f.osc_max = 1.0f;
  f.life[2] = 1.0f;
  for (f32* a : {f.size, f.spin, f.stretch}) a[2] = a[3] = a[4] = 1.0f;
  f.radius[2] = 1.0f;
  f.cone[0] = -1.0f;
  f.cone[1] = 1.0f;
  f.azimuth[0] = -kFxPresetPi;
  f.azimuth[1] = kFxPresetPi;
  for (auto& key : f.colour_keys)
    for (f32& c : key) c = 1.0f;
  for (f32& c : f.colour_atten) c = 1.0f;
  f.colour_saturation = 1.0f;
  for (f32& c : f.colour_gain) c = 1.0f;
  f.gamma = 1.0f;
  for (f32& c : f.dir_scale) c = 1.0f;
  return f;
}

// The row's stores over `f` (the maker's work).
constexpr void fx_row_apply(EmitterFields& f, const FxPresetRow& r) {
  auto put = [](f32* out, const f32* in, u32 n) {
    for (u32 i = 0; i < n; ++i) out[i] = in[i];
  };
  f.render_state = r.render_state;
  f.texture_word = kFxPresetTextureCarry | r.texture_slot;
  f.style_flags = r.style;
  f.packet_type = r.packet_type;
  f.emit_rate = r.rate;
  put(f.life, r.life, 5);
  put(f.size, r.size, 7);
  put(f.speed, r.speed, 5);
  if (r.rotation) {
    f.rotation[0] = -kFxPresetPi;
    f.rotation[1] = kFxPresetPi;
  }
  // Element by element: a constant evaluation may not walk one row of a
  // two-dimensional array into the next.
  auto put_keys = [](f32(&out)[4][4], const f32* in, u32 n) {
    for (u32 i = 0; i < n; ++i) out[i / 4][i % 4] = in[i];
  };
  switch (r.fill) {
    case FxColourFill::none:
      break;
    case FxColourFill::range:
      put_keys(f.colour_keys, r.colour, 8);
      for (u32 i = 8; i < 16; ++i) f.colour_keys[i / 4][i % 4] = 1.0f;
      for (f32& c : f.colour_atten) c = 1.0f;
      break;
    case FxColourFill::keys:
      put_keys(f.colour_keys, r.colour, 16);
      for (f32& c : f.colour_atten) c = 1.0f;
      break;
    case FxColourFill::all:
      put_keys(f.colour_keys, r.colour, 16);
      put(f.colour_atten, r.colour + 16, 4);
      break;
  }
  for (const FxFieldSet& s : r.further) {
    switch (s.field) {
      case FxField::none:
        break;
      case FxField::emit_phase:
        f.emit_phase = s.v[0];
        break;
      case FxField::fade_fraction:
        f.fade_fraction = s.v[0];
        break;
      case FxField::time_scale:
        f.time_scale = s.v[0];
        break;
      case FxField::packet_blocks:
        f.packet_blocks = static_cast<u8>(s.v[0]);
        break;
      case FxField::alpha_ref:
        f.alpha_ref = static_cast<i16>(s.v[0]);
        break;
      case FxField::tiles:
        f.tile_columns = static_cast<u8>(s.v[0]);
        f.tile_rows = static_cast<u8>(s.v[1]);
        break;
      case FxField::osc_absolute_mask:
        f.osc_absolute_mask = static_cast<u8>(s.v[0]);
        break;
      case FxField::osc_period:
        f.osc_period = s.v[0];
        break;
      case FxField::stretch:
        put(f.stretch, s.v, 7);
        break;
      case FxField::spin:
        put(f.spin, s.v, 7);
        break;
      case FxField::radius:
        put(f.radius, s.v, 5);
        break;
      case FxField::box0:
        put(f.boxes[0], s.v, 6);
        break;
      case FxField::box1:
        put(f.boxes[1], s.v, 6);
        break;
      case FxField::cone:
        put(f.cone, s.v, 2);
        break;
      case FxField::azimuth:
        put(f.azimuth, s.v, 2);
        break;
      case FxField::colour_atten:
        put(f.colour_atten, s.v, 4);
        break;
      case FxField::colour_angle:
        f.colour_angle = s.v[0];
        break;
      case FxField::colour_osc:
        put(f.colour_osc[0], s.v, 4);
        put(f.colour_osc[1], s.v + 4, 4);
        break;
      case FxField::acceleration:
        put(f.acceleration, s.v, 3);
        break;
      case FxField::dir_scale:
        put(f.dir_scale, s.v, 3);
        break;
      case FxField::velocity_add:
        put(f.velocity_add, s.v, 3);
        break;
      case FxField::velocity_madd:
        put(f.velocity_madd, s.v, 3);
        break;
      case FxField::drag:
        f.drag = s.v[0];
        break;
      case FxField::perturb_bias:
        f.perturb_bias = s.v[0];
        break;
      case FxField::osc_min:
        f.osc_min = s.v[0];
        break;
      case FxField::osc_max:
        f.osc_max = s.v[0];
        break;
      case FxField::box2:
        put(f.boxes[2], s.v, 6);
        break;
    }
  }
}

// A whole definition from the defaults and a row, uncompiled (the
// composites' members).
constexpr EmitterDef fx_row_def(const FxPresetRow& r) {
  EmitterFields f = fx_fields_defaults();
  fx_row_apply(f, r);
  return std::bit_cast<EmitterDef>(f);
}

// The maker of a row: its stores over the record's input half.
void fx_preset_make(EmitterDef* def, const FxPresetRow& row);

// A module's rows, for the generator and the tests.
struct FxPresetTable {
  const char* module;
  const FxPresetRow* rows;
  u32 count;
};
struct FxCompositeEntry {
  const char* name;
  CompositeEffectDef* composite;
};
struct FxCompositeTable {
  const char* module;
  const FxCompositeEntry* entries;
  u32 count;
};

// The registration callback of row I of Rows: defaults, maker, compile.
template <const auto& Rows, u32 I>
void fx_preset_row_callback(EmitterDef* def) {
  emit_def_defaults(def);
  fx_preset_make(def, Rows[I]);
  emit_def_compile(def);
}

template <const auto& Rows, size_t... I>
void fx_register_rows_at(EffectRegistration* nodes, std::index_sequence<I...>) {
  (fx_register_preset(&nodes[I], &fx_preset_row_callback<Rows, static_cast<u32>(I)>, Rows[I].def), ...);
}

// Pushes one preset node per row (the module's static initialiser calls
// this once). Returns true.
template <const auto& Rows, size_t N>
bool fx_register_rows(EffectRegistration (&nodes)[N]) {
  static_assert(N == std::size(Rows));
  fx_register_rows_at<Rows>(nodes, std::make_index_sequence<N>{});
  return true;
}

// ---- Composites -----------------------------------------------------------------------------

// A composite's member: its row (null: unused, the input defaults with rate
// 0) and the part of the effect's time it emits in.
struct FxUnitDesc {
  const FxPresetRow* row;
  f32 start;
  f32 end;
};
// A composite in brief: its units, then the scalar fields it sets (every
// other scalar stays 0, every member starts from the input defaults).
struct FxCompositeDesc {
  FxUnitDesc origin[kFxOriginUnits];
  FxUnitDesc trail[kFxTrailUnits];
  const FxPresetRow* final_row;
  f32 final_start;
  f32 draw_age_limit;
  f32 light_duration;
  f32 light_attack;
  f32 light_colour[3];
  f32 light_peak;
  f32 light_near;
  f32 light_far;
  f32 shell_gravity[3];
  f32 shell_life[2];
  f32 shell_fade_start;
  f32 shell_speed[2];
  f32 shell_spin[2];
  f32 shell_spread;
  f32 trail_interval;
  f32 shell_life_scale;
  f32 trail_chance;
};

constexpr EmitterDef fx_unit_def(const FxPresetRow* row) {
  return row != nullptr ? fx_row_def(*row) : std::bit_cast<EmitterDef>(fx_fields_defaults());
}

// The whole record, uncompiled (its registration node compiles it).
constexpr CompositeEffectDef fx_composite_build(const FxCompositeDesc& d) {
  CompositeEffectDef c{};
  for (u32 i = 0; i < kFxOriginUnits; ++i) {
    c.origin_units[i].start = d.origin[i].start;
    c.origin_units[i].end = d.origin[i].end;
    c.origin_units[i].def = fx_unit_def(d.origin[i].row);
  }
  for (u32 i = 0; i < kFxTrailUnits; ++i) {
    c.trail_units[i].start = d.trail[i].start;
    c.trail_units[i].end = d.trail[i].end;
    c.trail_units[i].def = fx_unit_def(d.trail[i].row);
  }
  // Clouds stay packet type 0: absent.
  c.cloud_a = fx_unit_def(nullptr);
  c.cloud_b = fx_unit_def(nullptr);
  c.final_def = fx_unit_def(d.final_row);
  c.final_start = d.final_start;
  c.draw_age_limit = d.draw_age_limit;
  c.light_duration = d.light_duration;
  c.light_attack = d.light_attack;
  for (u32 i = 0; i < 3; ++i) {
    c.light_colour[i] = d.light_colour[i];
    c.shell_gravity[i] = d.shell_gravity[i];
  }
  c.light_peak = d.light_peak;
  c.light_near = d.light_near;
  c.light_far = d.light_far;
  c.shell_life_min = d.shell_life[0];
  c.shell_life_max = d.shell_life[1];
  c.shell_fade_start = d.shell_fade_start;
  c.shell_speed_min = d.shell_speed[0];
  c.shell_speed_max = d.shell_speed[1];
  c.shell_spin_min = d.shell_spin[0];
  c.shell_spin_max = d.shell_spin[1];
  c.shell_spread = d.shell_spread;
  c.trail_interval = d.trail_interval;
  c.shell_life_scale = d.shell_life_scale;
  c.trail_chance = d.trail_chance;
  return c;
}

// Pushes one composite node per entry, each with its own callback word.
template <size_t N>
bool fx_register_composites(const FxCompositeEntry (&entries)[N], EffectRegistration (&nodes)[N]) {
  for (size_t i = 0; i < N; ++i) fx_register_composite(&nodes[i], entries[i].composite);
  return true;
}

// ---- Template copies ------------------------------------------------------------------------

// Copies a whole record; `out` must be 16-aligned (the compiled half is
// read with aligned loads).
void fx_copy(EmitterDef* out, const EmitterDef& from);
// Adds `turn` radians to the colour angle, wrapped to [-pi, pi].
void fx_copy_turn(EmitterDef* def, f32 turn);
// Sets the colour angle.
void fx_copy_set_angle(EmitterDef* def, f32 angle);
// Multiplies the random colour keys (minimum and maximum) channel by
// channel by four factors.
void fx_copy_scale_keys(EmitterDef* def, const f32 factors[4]);
// Replaces the texture slot (bits 0-10 of the texture word).
void fx_copy_set_slot(EmitterDef* def, u32 slot);
// Compiles the copy again.
inline void fx_copy_compile(EmitterDef* def) { emit_def_compile(def); }
// The commonest copy: from a template, turned by `turn`, compiled.
void fx_copy_turned(EmitterDef* out, const EmitterDef& from, f32 turn);
