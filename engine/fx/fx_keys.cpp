/*
 * Turns an emitter definition into a 64-bit key of feature bits and finds the particle permutation
 * row that holds such a key. emit_key_build gathers the bits in two 32-bit words, L and H; later
 * steps read bits set by earlier ones, so their order matters. It may also swap the record's
 * texture slot for a pre-made variant. fx_key_lookup takes the two words and probes a hash table
 * that is built on first use and only read afterwards. fx_key_lookup_widened retries a miss with
 * the broader key from fx_key_fallback.
 */
#include "engine/fx/fx_keys.h"

#include <cmath>

#include "engine/gfx/slots.h"

namespace {

// An oscillation period must exceed this in magnitude; at or below it the emitter counts as not
// oscillating.
constexpr f32 kFxKeyOscFloor = 1.0f / 65536.0f;

// One ranged attribute as the key sees it.
struct FxKeyAttr {
  // False only when both ends of the range are zero and nothing oscillates.
  bool present;
  bool random;
  bool oscillates;
};

// A set mask bit switches the oscillation off. With the absolute bit, omin and omax are compared
// with the base range, so equal ranges mean no oscillation; without it they are offsets, and two
// zeros mean none. A relative attribute with range 2 to 2 and offsets 0 to 1 oscillates and counts
// as random, because omin differs from omax; with its mask bit set it is merely present.
FxKeyAttr fx_key_attr(f32 min, f32 max, f32 omin, f32 omax, u8 mask, u8 absolute, u8 bit) {
  FxKeyAttr a{};
  if ((mask & bit) == 0) {
    a.oscillates = (absolute & bit) != 0 ? !(omin == min && omax == max) : !(omin == 0.0f && omax == 0.0f);
  }
  a.present = min != 0.0f || max != 0.0f || a.oscillates;
  a.random = min != max || (a.oscillates && omin != omax);
  return a;
}

bool fx_key_any3(const f32* v) { return v[0] != 0.0f || v[1] != 0.0f || v[2] != 0.0f; }

// Bit 1 becomes L bit 10 and bit 2 becomes L bits 8 and 9, so mode 27 yields 0x300 and mode 28
// yields 0x700. Any nonzero result also stops the velocity style flags from setting
// kKeyL_Velocity.
u32 fx_key_mode_flags(u8 mode) {
  if (mode == 27) return 5;
  if (mode == 28) return 7;
  return 0;
}

// Hue degrees 0-359 of an angle in radians, rounded to the nearest degree.
u32 fx_key_hue_degrees(f32 a) {
  // Taking off the nearest whole turn leaves about -pi to pi, and negatives then move up one turn:
  // -pi/2 becomes 4.712, which is 270 degrees.
  f32 q = a - 6.2831855f * std::nearbyint(a * 0.15915494f);
  q = std::fmod(q, 6.2831855f);
  if (q < 0.0f) q += 6.2831855f;
  const i32 d = static_cast<i32>(std::nearbyint(q * 57.29578f));
  // Rounding can reach 360, as for an angle of -0.002 (359.89 degrees), and the modulo turns that
  // into 0, the value that means no hue rotation.
  return static_cast<u32>(((d % 360) + 360) % 360);
}

i32 fx_key_variant_default(u16 slot, u16 hue, u8 luma, u16* hue_out, u8* luma_out) {
  return tex_variant_slot_find(slot, hue, luma, hue_out, luma_out);
}

}  // namespace

// Returns 255, every attribute off, for mode 0 or a negligible period, so leftover oscillation
// values in the definition add no key bits.
u8 emit_osc_effective_mask(const EmitterFields& f) {
  return (f.osc_mode != 0 && std::fabs(f.osc_period) > kFxKeyOscFloor) ? f.osc_off_mask : u8{255};
}

// The record is both input and output: its texture slot and optional finder are read, and the slot
// is overwritten when a variant is found. A second call on the same record therefore starts from
// the replaced slot.
u64 emit_key_build(EmitKeyRecord* record, const EmitterDef* def) {
  const EmitterFields f = emit_def_load(def);
  // 1. Layout and the emission mode's flags.
  u32 L = static_cast<u32>(f.packet_type) << kKeyL_LayoutShift;
  u32 H = 0;
  const u32 flags = f.emission_mode == 0 ? 0u : fx_key_mode_flags(f.emission_mode);

  // 2-4. Motion model and emission direction.
  u32 motion = 0;
  // The first match wins, from drag down to added velocity. Speed alone does not count as motion;
  // it also needs a nonzero velocity_madd or dir_scale.
  if (f.drag > 0.0f) {
    motion = 3;
  } else if (fx_key_any3(f.acceleration)) {
    motion = 2;
  } else if (fx_key_any3(f.velocity_add)) {
    motion = 1;
  } else if (f.speed[0] != 0.0f || f.speed[1] != 0.0f) {
    if (fx_key_any3(f.velocity_madd) || fx_key_any3(f.dir_scale)) motion = 1;
  }
  if (motion != 0) {
    L |= motion << kKeyL_MotionShift;
    u32 dir = 0;
    // The direction field is written only with motion. A cone of 1, 1 takes precedence and gives
    // 1; otherwise a dir_scale of all ones gives 2, any other nonzero scale 3, and a zero scale
    // leaves 0.
    if (f.cone[0] == 1.0f && f.cone[1] == 1.0f) {
      dir = 1;
    } else if (fx_key_any3(f.dir_scale)) {
      dir = (f.dir_scale[0] == 1.0f && f.dir_scale[1] == 1.0f && f.dir_scale[2] == 1.0f) ? 2u : 3u;
    }
    H |= dir << kKeyH_DirShift;
  }
  // Set whatever the motion model, so an emitter with both drag and added velocity has motion 3
  // and this bit.
  if (fx_key_any3(f.velocity_add)) H |= kKeyH_VelAdd;
  if (fx_key_any3(f.velocity_madd)) H |= kKeyH_VelMadd;

  // 5. Atlas, only with more than one tile.
  if (f.tile_columns > 1 || f.tile_rows > 1) {
    // Random tiles need both the column and the row at 128 or more; one value below that selects
    // the fixed tile.
    L |= (f.tile_fixed_column >= 128 && f.tile_fixed_row >= 128) ? kKeyL_TileRandom : kKeyL_TileFixed;
    if (f.tile_frame_rate != 0.0f) L |= kKeyL_FlipBook;
  }
  // 6. Streams' phase and fade.
  if (f.emission_mode == 0) {
    if (f.emit_phase > 0.0f) L |= kKeyL_Phase;
    if (f.fade_fraction < 1.0f) L |= kKeyL_Fade;
  }
  // 7.
  if (f.perturb_bias != 0.0f) L |= kKeyL_Perturb;
  if ((flags & 2u) != 0) L |= 1u << 10;
  if ((flags & 4u) != 0) L |= 3u << 8;

  // 8. Life, size, speed, stretch.
  const u8 mask = emit_osc_effective_mask(f);
  const u8 abs = f.osc_absolute_mask;
  // In life, speed and radius, element 2 is a factor that matters when it is not 1, and 3 and 4
  // are the oscillation range. Size, stretch and spin have an animated pair in 2 and 3, the factor
  // in 4 and the oscillation in 5 and 6.
  const FxKeyAttr life = fx_key_attr(f.life[0], f.life[1], f.life[3], f.life[4], mask, abs, kEmitAttrLife);
  if (life.present) {
    if (life.random) L |= kKeyL_LifeRandom;
    if (f.life[2] != 1.0f) L |= kKeyL_LifeEnd;
    if (life.oscillates) L |= kKeyL_LifeOsc;
  }
  const FxKeyAttr size = fx_key_attr(f.size[0], f.size[1], f.size[5], f.size[6], mask, abs, kEmitAttrSize);
  if (size.present) {
    if (size.random) L |= kKeyL_SizeRandom;
    if (f.size[3] != f.size[2]) L |= kKeyL_SizeAnim;
    if (f.size[4] != 1.0f) L |= kKeyL_SizeAtten;
    if (size.oscillates) L |= kKeyL_SizeOsc;
  }
  const FxKeyAttr speed = fx_key_attr(f.speed[0], f.speed[1], f.speed[3], f.speed[4], mask, abs, kEmitAttrSpeed);
  if (speed.present) {
    // Speed, stretch and colour set either a fixed or a random bit, so with neither bit the
    // attribute is absent. Life and size have only the random bit.
    L |= speed.random ? kKeyL_SpeedRandom : kKeyL_SpeedFixed;
    if (f.speed[2] != 1.0f) L |= kKeyL_SpeedAtten;
    if (speed.oscillates) L |= kKeyL_SpeedOsc;
  }
  const FxKeyAttr stretch =
      fx_key_attr(f.stretch[0], f.stretch[1], f.stretch[5], f.stretch[6], mask, abs, kEmitAttrStretch);
  if (stretch.present) {
    H |= stretch.random ? kKeyH_StretchRandom : kKeyH_StretchFixed;
    if (f.stretch[3] != f.stretch[2]) H |= kKeyH_StretchAnim;
    if (f.stretch[4] != 1.0f) H |= kKeyH_StretchAtten;
    if (stretch.oscillates) H |= kKeyH_StretchOsc;
  }

  // 9. Colour, over four channels.
  bool colour_osc = false;
  // The rule of fx_key_attr applied per channel: one oscillating channel is enough to mark the
  // whole colour.
  if ((mask & kEmitAttrColour) == 0) {
    for (u32 i = 0; i < 4; ++i) {
      const bool empty = (abs & kEmitAttrColour) != 0
                             ? (f.colour_osc[0][i] == f.colour_keys[0][i] && f.colour_osc[1][i] == f.colour_keys[1][i])
                             : (f.colour_osc[0][i] == 0.0f && f.colour_osc[1][i] == 0.0f);
      colour_osc = colour_osc || !empty;
    }
  }
  bool all_white = true;
  for (const auto& key : f.colour_keys) {
    for (f32 v : key) all_white = all_white && v == 1.0f;
  }
  bool atten_one = true;
  for (f32 v : f.colour_atten) atten_one = atten_one && v == 1.0f;
  // Constant white without attenuation or oscillation leaves every colour bit clear.
  if (!(all_white && atten_one && !colour_osc)) {
    bool random = false, osc_random = false, anim = false;
    for (u32 i = 0; i < 4; ++i) {
      random = random || f.colour_keys[1][i] != f.colour_keys[0][i];
      osc_random = osc_random || f.colour_osc[1][i] != f.colour_osc[0][i];
      anim = anim || f.colour_keys[3][i] != f.colour_keys[2][i];
    }
    // Differing oscillation ends count as random only while the colour oscillates; otherwise the
    // unused values would widen the key.
    H |= (random || (colour_osc && osc_random)) ? kKeyH_ColourRandom : kKeyH_ColourFixed;
    if (colour_osc) H |= kKeyH_ColourOsc;
    if (anim) H |= kKeyH_ColourAnim;
    if (!atten_one) H |= kKeyH_ColourAtten;
  }

  // 10. Rotation, and spin only with a random rotation.
  if (f.rotation[0] != 0.0f || f.rotation[1] != 0.0f) {
    // Equal nonzero ends give a fixed rotation, and the spin values are then ignored.
    if (f.rotation[0] == f.rotation[1]) {
      L |= kKeyL_RotFixed;
    } else {
      L |= kKeyL_RotRandom;
      const FxKeyAttr spin = fx_key_attr(f.spin[0], f.spin[1], f.spin[5], f.spin[6], mask, abs, kEmitAttrSpin);
      if (spin.random) L |= kKeyL_SpinRandom;
      if (f.spin[3] != f.spin[2]) H |= kKeyH_SpinAnim;
      if (f.spin[4] != 1.0f) H |= kKeyH_SpinAtten;
      if (spin.oscillates) H |= kKeyH_SpinOsc;
    }
  }

  // 11. Emission radius.
  const FxKeyAttr radius = fx_key_attr(f.radius[0], f.radius[1], f.radius[3], f.radius[4], mask, abs, kEmitAttrRadius);
  if (radius.present) {
    u32 field = radius.random ? 2u : 1u;
    // Squared alone gives 3 and squared with cubed gives 4. Cubed without squared stays at 2, like
    // a plain random radius.
    if (radius.random && (f.style_flags & kEmitStyleRadiusSquared) != 0) {
      field = (f.style_flags & kEmitStyleRadiusCubed) != 0 ? 4u : 3u;
    }
    H |= field << kKeyH_RadiusShift;
    if (f.radius[2] != 1.0f) H |= kKeyH_RadiusAtten;
    if (radius.oscillates) H |= kKeyH_RadiusOsc;
  }

  // 12. Boxes.
  u32 boxes = 0;
  for (const auto& box : f.boxes) {
    bool present = false;
    for (f32 v : box) present = present || v != 0.0f;
    // Only the number of boxes with a nonzero component enters the key, not which ones they are.
    boxes += present ? 1u : 0u;
  }
  H |= boxes << kKeyH_BoxShift;

  // 13. Cone.
  const u32 dir = (H >> kKeyH_DirShift) & 3u;
  // A cone matters only with a scaled direction or a radius. 1 stands for both ends zero, 2 for
  // equal ends such as -1, -1, and 3 for a range; ends of 1, 1 leave the field at 0.
  if (((motion != 0 && (dir == 2 || dir == 3)) || radius.present) && !(f.cone[0] == 1.0f && f.cone[1] == 1.0f)) {
    u32 cone = 3;
    if (f.cone[0] == 0.0f && f.cone[1] == 0.0f) {
      cone = 1;
    } else if (f.cone[0] == f.cone[1]) {
      cone = 2;
    }
    H |= cone << kKeyH_ConeShift;
  }

  // 14. Oscillation mode, when something oscillates.
  if ((L & (kKeyL_LifeOsc | kKeyL_SizeOsc | kKeyL_SpeedOsc)) != 0 ||
      (H & (kKeyH_SpinOsc | kKeyH_StretchOsc | kKeyH_RadiusOsc | kKeyH_ColourOsc)) != 0) {
    // Mode 0 cannot get here, because its mask keeps every oscillation bit clear. Values other
    // than 1 and 2 share 3.
    const u32 mode = f.osc_mode == 1 ? 1u : (f.osc_mode == 2 ? 2u : 3u);
    L |= mode << kKeyL_OscShift;
  }

  // 15. Fog, gamma, velocity.
  if ((f.style_flags & kEmitStyleFogDistance) != 0) H |= kKeyH_FogDistance;
  if ((f.style_flags & kEmitStyleGammaEffect) != 0 || f.gamma != 1.0f) H |= kKeyH_Gamma;
  // Must follow the stretch step, whose bits it reads.
  if ((H & (kKeyH_StretchFixed | kKeyH_StretchRandom)) != 0) L |= kKeyL_Velocity;
  if (flags == 0 && (f.style_flags & (kEmitStyleVelocityA | kEmitStyleVelocityB)) != 0) L |= kKeyL_Velocity;

  // 16. Colour handling: a pre-made texture variant takes over the hue
  // rotation and the luminance alpha where it has them.
  u32 hue = fx_key_hue_degrees(f.colour_angle);
  const bool saturation = f.colour_saturation != 1.0f;
  bool luma = (f.style_flags & kEmitStyleAlphaLuma) != 0;
  if (luma || (hue != 0 && !saturation)) {
    // With a saturation change the colour matrix is needed anyway, so the hue stays with it and
    // the finder is asked for hue 0.
    const u16 asked_hue = (hue != 0 && !saturation) ? static_cast<u16>(hue) : u16{0};
    u16 hue_out = 0;
    u8 luma_out = 0;
    EmitVariantFn find = record->find_variant != nullptr ? record->find_variant : fx_key_variant_default;
    const i32 variant = find(record->texture_slot, asked_hue, luma ? u8{1} : u8{0}, &hue_out, &luma_out);
    if (variant >= 0) {
      // The slot changes even if the variant covers only part of the request; luma and hue are
      // each cleared only when the variant reports them. With hue 270 asked and 270 reported, hue
      // drops to 0 and the matrix bit stays clear.
      record->texture_slot = static_cast<u16>(variant);
      if (luma && luma_out != 0) luma = false;
      if (asked_hue != 0 && hue_out == asked_hue) hue = 0;
    }
  }
  if (luma) L |= kKeyL_AlphaLuma;
  if (hue != 0 || saturation) H |= 1u << kKeyH_MatrixShift;
  return fx_key64(L, H);
}

// ---- Lookups ----

namespace {

// Every row's key in an open-addressed table of at least four times as many
// slots, probed linearly from a multiplicative hash: a lookup (a hit or, as
// for half of the keys a draw asks for, a miss) reads one or two slots.
constexpr u32 kKeySlotBits = 10;
constexpr u32 kKeySlots = 1u << kKeySlotBits;
constexpr u8 kKeySlotEmpty = 0xFF;
// Guarantees empty slots, which end every probe, and row numbers that fit a byte without meeting
// the empty mark.
static_assert(kKeySlots >= 4 * kParticlePermutations && kParticlePermutations < kKeySlotEmpty);

struct FxKeyTable {
  u64 keys[kKeySlots];
  u8 rows[kKeySlots];  // kKeySlotEmpty ends a probe
};

// Keeps the top 10 bits of the wrapped product, where all key bits have had an influence, giving a
// slot from 0 to 1023.
u32 fx_key_slot(u64 k) { return static_cast<u32>((k * 0x9E3779B97F4A7C15ull) >> (64 - kKeySlotBits)); }

FxKeyTable fx_key_table_build() {
  FxKeyTable t{};
  // Needed because the zeroed table would read as row 0 in each slot.
  for (u32 s = 0; s < kKeySlots; ++s) t.rows[s] = kKeySlotEmpty;
  for (u32 i = 0; i < kParticlePermutations; ++i) {
    const u64 k = kParticleKeys64[i];
    u32 s = fx_key_slot(k);
    // A key held twice answers with its later row.
    while (t.rows[s] != kKeySlotEmpty && t.keys[s] != k) s = (s + 1) & (kKeySlots - 1);
    t.keys[s] = k;
    t.rows[s] = static_cast<u8>(i);
  }
  return t;
}

const FxKeyTable& fx_key_table() {
  static const FxKeyTable t = fx_key_table_build();
  return t;
}

}  // namespace

// Returns the row, or -1 when the probe meets an empty slot. The loop has no other bound and
// relies on the table being at most a quarter full.
i32 fx_key_lookup(u32 low, u32 high) {
  const FxKeyTable& t = fx_key_table();
  const u64 k = fx_key64(low, high);
  for (u32 s = fx_key_slot(k);; s = (s + 1) & (kKeySlots - 1)) {
    const u8 row = t.rows[s];
    if (row == kKeySlotEmpty) return -1;
    if (t.keys[s] == k) return row;
  }
}

// Builds one of a few broad keys. Beyond the velocity bit, the request's own bits only choose
// between the fixed patterns and are not copied. The result is not checked against the table here.
u64 fx_key_fallback(u32 low, u32 high) {
  const bool no_stretch = (high & (kKeyH_StretchFixed | kKeyH_StretchRandom)) == 0;
  const u32 keep = low & kKeyL_Velocity;
  const u32 m = (low >> kKeyL_MotionShift) & 3u;
  // Matches the bits that modes 27 and 28 set.
  const bool own_vertices = (low & 0x300u) == 0x300u || (low & 0x400u) != 0;
  if (own_vertices) {
    const u32 cone = (high >> kKeyH_ConeShift) & 3u;
    const u32 radius = (high >> kKeyH_RadiusShift) & 7u;
    const u32 dir = (high >> kKeyH_DirShift) & 3u;
    const u32 speed = (low >> 25) & 3u;
    const u32 rotation = (low >> 29) & 3u;
    const u32 stretch = (high >> 3) & 3u;
    // Collects the features that rule out the narrow pattern. Bit 10 is among them, so mode 28
    // always takes the broad one, while mode 27 can stay narrow.
    const bool broad = (cone != 0 && (radius != 0 || (m != 0 && (dir == 2 || dir == 3)))) ||
                       (low & (kKeyL_Phase | kKeyL_Fade | kKeyL_LifeRandom | kKeyL_SizeRandom)) != 0 || speed == 2 ||
                       rotation == 2 || (low & kKeyL_SpinRandom) != 0 || stretch == 2 ||
                       (radius >= 2 && radius <= 4) || ((high >> kKeyH_BoxShift) & 3u) != 0 ||
                       ((high >> 18) & 3u) == 2u || (low & 0x400u) != 0;
    if (!broad) {
      // Without drag, stretch or velocity this gives low 0x204033C8 and high 0x5F940001.
      const u32 l = keep | 0x4030C8u | 0x300u | (m == 3 ? 0x30u : 0u) | 0x20000000u;
      const u32 h = (no_stretch ? 0x5F900001u : 0x5F900029u) | (no_stretch ? 0x40000u : 0x40008u);
      return fx_key64(l, h);
    }
    const u32 l = keep | 0x4030C8u | 0x700u | (m == 3 ? 0x30u : 0x20u) | 0xC4240000u;
    const u32 h = (no_stretch ? 0x5F900001u : 0x5F900031u) | (no_stretch ? 0x9E200u : 0x9E210u);
    return fx_key64(l, h);
  }
  // The pattern for all other emitters; the motion model makes no difference. Without stretch or
  // velocity it is low 0xD57572F8 and high 0x5FDBF285.
  u32 l = keep | 0x4030C8u | 0xC4244230u | 0x11110000u;
  u32 h = (no_stretch ? 0x5F99E201u : 0x5F99E231u) | 0x421084u;
  if ((low & (kKeyL_Fade | kKeyL_LifeEnd | kKeyL_SizeAtten | kKeyL_SpeedAtten)) != 0 ||
      (high & (kKeyH_SpinAtten | kKeyH_StretchAtten | kKeyH_RadiusAtten | kKeyH_ColourAtten)) != 0) {
    // One attenuation, fade or life-end bit brings in the whole group, turning the low word above
    // into 0xDDFDF2F8.
    l |= 0x8888000u;
    h |= no_stretch ? 0x200802u : 0x200842u;
  }
  return fx_key64(l, h);
}

// Tries the exact key first, since the fallback row covers more than was asked. Still returns -1
// when the broad key has no row either.
i32 fx_key_lookup_widened(u32 low, u32 high) {
  const i32 exact = fx_key_lookup(low, high);
  if (exact >= 0) return exact;
  const u64 k = fx_key_fallback(low, high);
  return fx_key_lookup(static_cast<u32>(k), static_cast<u32>(k >> 32));
}
