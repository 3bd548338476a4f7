/*
 * Lists the fields as named byte ranges and compares a definition with a freshly made default
 * record, range by range. Tests can then check the set of names that differ against the names
 * written in a text.
 */
#pragma once
// An emitter definition's named fields as the tests compare them: which
// fields a definition changes from the defaults, and a text's words as a set.
#include <cstddef>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include "engine/core/types.h"
#include "engine/fx/emit_def.h"

namespace testfx {

// The offsets count from the start of EmitterFields but are applied to EmitterDef::bytes, so both
// must share one layout.
struct FieldSpan {
  const char* name;
  u32 at;
  u32 size;
};
#define ZV_FIELD(n) \
  { #n, offsetof(EmitterFields, n), sizeof(EmitterFields::n) }
// A field missing here goes unnoticed by the comparison. The three boxes are listed apart, 24
// bytes each at +0, +24 and +48, so a change names its box.
inline const FieldSpan kFields[] = {
    ZV_FIELD(render_state),
    ZV_FIELD(texture_word),
    ZV_FIELD(style_flags),
    ZV_FIELD(packet_type),
    ZV_FIELD(emission_mode),
    ZV_FIELD(packet_blocks),
    ZV_FIELD(alpha_ref),
    ZV_FIELD(tile_columns),
    ZV_FIELD(tile_rows),
    ZV_FIELD(tile_fixed_column),
    ZV_FIELD(tile_fixed_row),
    ZV_FIELD(tile_frame_rate),
    {"emit_rate", offsetof(EmitterFields, emit_rate), 4},
    ZV_FIELD(emit_phase),
    ZV_FIELD(fade_fraction),
    ZV_FIELD(time_scale),
    ZV_FIELD(particle_count),
    ZV_FIELD(osc_mode),
    ZV_FIELD(osc_off_mask),
    ZV_FIELD(osc_absolute_mask),
    ZV_FIELD(osc_period),
    ZV_FIELD(osc_min),
    ZV_FIELD(osc_max),
    ZV_FIELD(life),
    ZV_FIELD(size),
    ZV_FIELD(speed),
    ZV_FIELD(rotation),
    ZV_FIELD(spin),
    ZV_FIELD(stretch),
    ZV_FIELD(radius),
    {"box0", offsetof(EmitterFields, boxes), 24},
    {"box1", offsetof(EmitterFields, boxes) + 24, 24},
    {"box2", offsetof(EmitterFields, boxes) + 48, 24},
    ZV_FIELD(cone),
    ZV_FIELD(azimuth),
    ZV_FIELD(cone_osc),
    ZV_FIELD(colour_keys),
    ZV_FIELD(colour_atten),
    ZV_FIELD(colour_osc),
    ZV_FIELD(colour_angle),
    ZV_FIELD(colour_saturation),
    ZV_FIELD(colour_gain),
    ZV_FIELD(gamma),
    ZV_FIELD(acceleration),
    ZV_FIELD(dir_scale),
    ZV_FIELD(velocity_add),
    ZV_FIELD(velocity_madd),
    ZV_FIELD(drag),
    ZV_FIELD(perturb_bias),
    ZV_FIELD(bounds),
};
#undef ZV_FIELD

inline EmitterDef defaults_record() {
  EmitterDef d{};
  emit_def_defaults(&d);
  return d;
}

inline std::set<std::string> changed_fields(const EmitterDef& def) {
  const EmitterDef base = defaults_record();
  std::set<std::string> out;
  for (const FieldSpan& f : kFields) {
    // Compares raw bytes, so two floats that are equal but stored differently, such as 0.0 and
    // -0.0, count as changed.
    if (std::memcmp(def.bytes + f.at, base.bytes + f.at, f.size) != 0) out.insert(f.name);
  }
  return out;
}

// Splits at white space; order and repeats are lost, so "b a b" gives a and b.
inline std::set<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::set<std::string> out;
  for (std::string w; in >> w;) out.insert(w);
  return out;
}

}  // namespace testfx
