/*
 * Turns an emitter's authored fields into derived numbers, a packet layout and permutation
 * indices, all kept in the same EmitterDef bytes. A caller starts from emit_def_defaults, sets its
 * own values through the colour helpers and setters, then runs emit_def_compile. That loads the
 * bytes into an EmitterFields copy, runs numbered steps whose later ones read results of earlier
 * ones, and stores the copy back. Ranged attributes become an offset and a scale, plus oscillation
 * deltas that are added to both. emit_def_recompile_life redoes only life, colour and bounds, so
 * it needs an earlier full compile.
 */
#include "engine/fx/emit_def.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "engine/core/math/colour.h"
#include "engine/core/math/elem.h"
#include "engine/fx/fx_keys.h"
#include "engine/fx/fx_packets.h"

EmitDefCounts g_emit_def_counts = {};

namespace {

// Lower limit for divisors and for the drag threshold; an oscillation period shorter than this
// counts as none.
constexpr f32 kEmitDefFloor = 1.0f / 65536.0f;  // 2^-16
constexpr f32 kEmitDefPi = 3.14159265f;
constexpr f32 kEmitDefInf = std::numeric_limits<f32>::infinity();

template <u32 N>
void emit_def_fill(f32 (&out)[N], std::initializer_list<f32> values) {
  // The list must not be longer than the array. A shorter one leaves the remaining elements as
  // they were.
  u32 i = 0;
  for (f32 v : values) out[i++] = v;
}

// One ranged attribute's ends: base min and max, oscillation ends as given.
struct EmitRange {
  f32 min, max, omin, omax;
};

// Oscillates when its effective-mask bit is clear and its oscillation range
// is not empty (absolute: the ends differ from the base; relative: an end
// is non-zero).
bool emit_range_oscillates(const EmitRange& r, u8 mask, u8 absolute, u8 bit) {
  if ((mask & bit) != 0) return false;
  if ((absolute & bit) != 0) return !(r.omin == r.min && r.omax == r.max);
  return !(r.omin == 0.0f && r.omax == 0.0f);
}

// The oscillation ends in the attribute's own units.
void emit_range_ends(const EmitRange& r, u8 absolute, u8 bit, f32* lo, f32* hi) {
  // For a base of 2 to 4 with ends -1 and 1, the absolute form gives -1 to 1 and the relative form
  // gives 1 to 5.
  if ((absolute & bit) != 0) {
    *lo = r.omin;
    *hi = r.omax;
  } else {
    *lo = r.min + r.omin;
    *hi = r.max + r.omax;
  }
}

f32 emit_def_abs_max(f32 a, f32 b) { return std::fmax(std::fabs(a), std::fabs(b)); }

// Step 3: the longest life in packet time.
void emit_compile_max_life(EmitterFields& f, u8 mask) {
  f32 m = std::fmax(f.life[0], f.life[1]);
  // An empty oscillation range needs no test here, because its ends equal the base and cannot
  // raise the maximum.
  if ((mask & kEmitAttrLife) == 0) {
    f32 lo, hi;
    emit_range_ends({f.life[0], f.life[1], f.life[3], f.life[4]}, f.osc_absolute_mask, kEmitAttrLife, &lo, &hi);
    m = std::fmax(m, std::fmax(lo, hi));
  }
  // The multiplier counts only when it lengthens life. With a life of 1 to 3, relative ends 0 and
  // 1, a multiplier of 2 and a time scale of 0.5: max(3, 4) = 4, times 2 is 8, times 0.5 is 4.
  if (f.life[2] > 1.0f) m *= f.life[2];
  f.max_life = m * f.time_scale;
}

// Step 8: slot 11 and the life slot, kept as reciprocals with a floor so a
// zero life gives a large finite rate rather than an infinity.
void emit_compile_life_slot(EmitterFields& f, u8 mask, f32 c) {
  f.attr_offset[11] = 0.0f;
  f.attr_scale[11] = 1.0f;
  // The offset is the value at the minimum end, and offset plus scale is the value at the maximum
  // end. With c = 1, a life of 2 to 4 gives offset 0.5 and scale -0.25; a life of 0 gives 65536.
  const f32 inv_min = c / std::fmax(f.life[0], kEmitDefFloor);
  const f32 inv_max = c / std::fmax(f.life[1], kEmitDefFloor);
  f.attr_offset[0] = inv_min;
  f.attr_scale[0] = inv_max - inv_min;
  const EmitRange r{f.life[0], f.life[1], f.life[3], f.life[4]};
  if (emit_range_oscillates(r, mask, f.osc_absolute_mask, kEmitAttrLife)) {
    f32 lo_end, hi_end;
    emit_range_ends(r, f.osc_absolute_mask, kEmitAttrLife, &lo_end, &hi_end);
    const f32 lo = c / std::fmax(lo_end, kEmitDefFloor);
    const f32 hi = c / std::fmax(hi_end, kEmitDefFloor);
    // Stored as differences from the base pair, so adding them to offset and scale yields the
    // oscillated range. Continuing with a base of 2 to 4 and oscillated ends of 1 and 8: lo is 1,
    // hi is 0.125, the offset delta is 0.5 and the scale delta is -0.875 + 0.25 = -0.625.
    f.osc_offset[0] = lo - inv_min;
    f.osc_scale[0] = (hi - lo) - f.attr_scale[0];
  } else {
    f.osc_offset[0] = 0.0f;
    f.osc_scale[0] = 0.0f;
  }
  // Inverted because this slot holds rates: a life multiplier of 2 halves the rate and gives -0.5,
  // while 1 gives 0.
  f.atten_minus_one[0] = 1.0f / f.life[2] - 1.0f;
}

// Step 9 for one slot: k scales the values (c for speed and spin), power
// raises them (2 or 3 for radius); osc_slot < 0 has no oscillation entries.
void emit_compile_slot(EmitterFields& f, u32 slot, i32 osc_slot, const EmitRange& r, u8 mask, u8 bit, f32 k,
                       u32 power) {
  // Scaling comes before the power, so k is raised along with the value.
  auto unit = [&](f32 v) {
    f32 x = v * k;
    if (power == 2) x = x * x;
    if (power == 3) x = x * x * x;
    return x;
  };
  const f32 lo_base = unit(r.min);
  const f32 hi_base = unit(r.max);
  f.attr_offset[slot] = lo_base;
  f.attr_scale[slot] = hi_base - lo_base;
  if (osc_slot < 0) return;
  if (emit_range_oscillates(r, mask, f.osc_absolute_mask, bit)) {
    f32 lo_end, hi_end;
    emit_range_ends(r, f.osc_absolute_mask, bit, &lo_end, &hi_end);
    const f32 lo = unit(lo_end);
    const f32 hi = unit(hi_end);
    // The ends are raised to the power after the relative offset has been added. For a radius of 1
    // to 2, power 2 and relative ends 0 and 1: the base is 1 to 4 (offset 1, scale 3), the
    // oscillated range is 1 to 9, and the deltas are 0 and 8 - 3 = 5.
    f.osc_offset[osc_slot] = lo - lo_base;
    f.osc_scale[osc_slot] = (hi - lo) - (hi_base - lo_base);
  } else {
    f.osc_offset[osc_slot] = 0.0f;
    f.osc_scale[osc_slot] = 0.0f;
  }
}

// The largest magnitude of an attribute, with its oscillation ends when it
// oscillates (as the longest life takes them).
f32 emit_range_largest(const EmitRange& r, u8 mask, u8 absolute, u8 bit) {
  // Magnitudes are used because the results feed a radius, where a negative end reaches as far as
  // a positive one.
  f32 m = emit_def_abs_max(r.min, r.max);
  if ((mask & bit) == 0) {
    f32 lo, hi;
    emit_range_ends(r, absolute, bit, &lo, &hi);
    m = std::fmax(m, emit_def_abs_max(lo, hi));
  }
  return m;
}

f32 emit_length3(f32 x, f32 y, f32 z) { return std::sqrt(x * x + y * y + z * z); }

// Step 12: the culling sphere.
void emit_compile_bounds(EmitterFields& f, u8 mask, f32 c) {
  // A positive authored radius wins: the sphere is copied unchanged and nothing is estimated.
  if (f.bounds[3] > 0.0f) {
    for (u32 i = 0; i < 4; ++i) f.bounds_out[i] = f.bounds[i];
    return;
  }
  const u8 absolute = f.osc_absolute_mask;
  // Attenuation below 1 is taken as 1, so it cannot shrink the sphere.
  auto atten = [](f32 a) { return a > 1.0f ? a : 1.0f; };
  const f32 radius = emit_range_largest({f.radius[0], f.radius[1], f.radius[3], f.radius[4]}, mask, absolute,
                                        kEmitAttrRadius) *
                     atten(f.radius[2]);
  const f32 size = emit_range_largest({f.size[0], f.size[1], f.size[5], f.size[6]}, mask, absolute, kEmitAttrSize) *
                   emit_def_abs_max(f.size[2], f.size[3]) * atten(f.size[4]);
  const f32 stretch = emit_range_largest({f.stretch[0], f.stretch[1], f.stretch[5], f.stretch[6]}, mask, absolute,
                                         kEmitAttrStretch) *
                      emit_def_abs_max(f.stretch[2], f.stretch[3]) * atten(f.stretch[4]);
  const f32 speed = emit_range_largest({f.speed[0], f.speed[1], f.speed[3], f.speed[4]}, mask, absolute,
                                       kEmitAttrSpeed) *
                    atten(f.speed[2]) * c;
  // The fastest particle is assumed to leave along the acceleration, where both motions add up.
  // When the squared acceleration is under 2^-20 (a length of 2^-10), the direction stays +y,
  // which also avoids dividing by a length near zero.
  f32 dir[3] = {0.0f, 1.0f, 0.0f};
  const f32* a = f.acceleration;
  const f32 a2 = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
  if (a2 >= 1.0f / 1048576.0f) {
    const f32 len = std::sqrt(a2);
    for (u32 i = 0; i < 3; ++i) dir[i] = a[i] / len;
  }
  // From here on the estimate uses max_life and the acceleration and drag terms, so steps 3 and 5
  // must have filled them.
  const f32 t = f.max_life;
  f32 p[3], v[3];
  // Without drag, position is q*t + (a/2)*t*t and velocity q + a*t. With speed 5, an acceleration
  // of -10 along y and t = 2, q is -5, the position is -10 - 20 = -30 and the velocity is -25.
  if (f.drag_exp == 0.0f) {
    for (u32 i = 0; i < 3; ++i) {
      const f32 q = dir[i] * speed;
      p[i] = q * t + f.accel_half[i] * t * t;
      v[i] = q + 2.0f * f.accel_half[i] * t;
    }
  } else {
    // With drag d this is e^(-d*t), the share of the starting velocity left at the end of life;
    // the velocity tends towards accel_drag, which holds a/d.
    const f32 w = std::exp2(f.drag_exp * t);
    for (u32 i = 0; i < 3; ++i) {
      const f32 q = dir[i] * speed;
      p[i] = f.drag_recip * (q - f.accel_drag[i]) * (1.0f - w) + t * f.accel_drag[i];
      v[i] = w * q + (1.0f - w) * f.accel_drag[i];
    }
  }
  // The reaches are simply added, and stretch is multiplied by the end velocity because it
  // lengthens a particle along its motion.
  f32 rho = radius + size + emit_length3(p[0], p[1], p[2]) + emit_length3(v[0], v[1], v[2]) * stretch;
  for (const auto& b : f.boxes) {
    // Each box adds the longer of its two corner vectors; an all-zero box adds 0.
    rho += std::fmax(emit_length3(b[0], b[1], b[2]), emit_length3(b[3], b[4], b[5]));
  }
  f.bounds_out[0] = 0.0f;
  f.bounds_out[1] = 0.0f;
  f.bounds_out[2] = 0.0f;
  f.bounds_out[3] = rho;
}

// The colour transform (3x3; alpha unchanged) of one RGBA key.
void emit_colour_apply(const Mat34& m, const f32* in, f32* out) {
  const f32 r = in[0], g = in[1], b = in[2];
  // The w column takes no part here, though emit_store_matrix stores it.
  for (u32 i = 0; i < 3; ++i) out[i] = m.r[i].x * r + m.r[i].y * g + m.r[i].z * b;
  out[3] = in[3];
}

Mat34 emit_colour_matrix(const EmitterFields& f) {
  // Returns exact ones and zeros, free of the rounding a computed sine and cosine could bring.
  if (f.colour_angle == 0.0f && f.colour_saturation == 1.0f) {
    return Mat34{{{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}}};
  }
  Vec4 s, c;
  math_sincos4(math_vec4_splat(f.colour_angle), &s, &c);
  return math_colour_hue_sat_tint(s.x, c.x, f.colour_saturation,
                                  Vec4{f.colour_gain[0], f.colour_gain[1], f.colour_gain[2], 1.0f});
}

bool emit_colour_oscillates(const EmitterFields& f, u8 mask) {
  if ((mask & kEmitAttrColour) != 0) return false;
  const bool absolute = (f.osc_absolute_mask & kEmitAttrColour) != 0;
  // One channel with a non-empty range is enough, because the deltas are then computed for all
  // four.
  for (u32 i = 0; i < 4; ++i) {
    const bool empty = absolute ? (f.colour_osc[0][i] == f.colour_keys[0][i] && f.colour_osc[1][i] == f.colour_keys[1][i])
                                : (f.colour_osc[0][i] == 0.0f && f.colour_osc[1][i] == 0.0f);
    if (!empty) return true;
  }
  return false;
}

// Step 14: the colour block through the colour transform; returns the matrix.
Mat34 emit_compile_colour(EmitterFields& f, u8 mask) {
  const Mat34 m = emit_colour_matrix(f);
  f32 k[4][4];
  for (u32 i = 0; i < 4; ++i) emit_colour_apply(m, f.colour_keys[i], k[i]);
  // Keys 0 and 1 are the ends of a range, kept as offset and scale. Keys 2 and 3 are the start and
  // end of a ramp, kept as slope first and start second.
  for (u32 i = 0; i < 4; ++i) {
    f.colour_offset[i] = k[0][i];
    f.colour_scale_out[i] = k[1][i] - k[0][i];
    f.colour_anim[i] = k[3][i] - k[2][i];
    f.colour_anim[4 + i] = k[2][i];
    f.colour_atten_minus_one[i] = f.colour_atten[i] - 1.0f;
  }
  if (emit_colour_oscillates(f, mask)) {
    const bool absolute = (f.osc_absolute_mask & kEmitAttrColour) != 0;
    f32 lo[4], hi[4];
    for (u32 i = 0; i < 4; ++i) {
      lo[i] = absolute ? f.colour_osc[0][i] : f.colour_keys[0][i] + f.colour_osc[0][i];
      hi[i] = absolute ? f.colour_osc[1][i] : f.colour_keys[1][i] + f.colour_osc[1][i];
    }
    f32 lo_t[4], hi_t[4];
    emit_colour_apply(m, lo, lo_t);
    emit_colour_apply(m, hi, hi_t);
    for (u32 i = 0; i < 4; ++i) {
      // Same delta form as the scalar slots. For alpha keys 0.2 and 0.6 with relative ends 0.1 and
      // 0.2, the range becomes 0.3 to 0.8, so the deltas are 0.1 and 0.5 - 0.4 = 0.1.
      f.colour_osc_offset[i] = lo_t[i] - f.colour_offset[i];
      f.colour_osc_scale[i] = (hi_t[i] - lo_t[i]) - f.colour_scale_out[i];
    }
  } else {
    for (u32 i = 0; i < 4; ++i) f.colour_osc_offset[i] = f.colour_osc_scale[i] = 0.0f;
  }
  return m;
}

// Stored row by row, four floats to a row, so the diagonal sits at indices 0, 5 and 10. The
// identity test in emit_def_recompile_life depends on this layout.
void emit_store_matrix(EmitterFields& f, const Mat34& m) {
  for (u32 i = 0; i < 3; ++i) {
    f.colour_matrix[4 * i + 0] = m.r[i].x;
    f.colour_matrix[4 * i + 1] = m.r[i].y;
    f.colour_matrix[4 * i + 2] = m.r[i].z;
    f.colour_matrix[4 * i + 3] = m.r[i].w;
  }
}

void emit_store_identity(EmitterFields& f) {
  for (u32 i = 0; i < 12; ++i) f.colour_matrix[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// Rounds up to a multiple of 4: 21 becomes 24 and 24 stays 24. The result has to fit in 16 bits.
u16 emit_align4(u32 v) { return static_cast<u16>((v + 3u) & ~3u); }

// A negative index means that the lookup found nothing. Other indices must fit in a byte and
// differ from kEmitNoPermutation.
u8 emit_perm_byte(i32 index) { return index < 0 ? kEmitNoPermutation : static_cast<u8>(index); }

}  // namespace

// Copying the bytes avoids any demand on their alignment or type. The result is a separate copy,
// so changes reach the definition only through emit_def_store.
EmitterFields emit_def_load(const EmitterDef* def) {
  EmitterFields f;
  std::memcpy(&f, def->bytes, sizeof f);
  return f;
}

void emit_def_store(EmitterDef* def, const EmitterFields& fields) { std::memcpy(def->bytes, &fields, sizeof fields); }

// The offset is in bytes and need not be a multiple of 4, since memcpy does the access.
f32 emit_def_f32(const EmitterDef* def, u32 offset) {
  f32 v;
  std::memcpy(&v, def->bytes + offset, 4);
  return v;
}
void emit_def_set_f32(EmitterDef* def, u32 offset, f32 value) { std::memcpy(def->bytes + offset, &value, 4); }
u32 emit_def_u32(const EmitterDef* def, u32 offset) {
  u32 v;
  std::memcpy(&v, def->bytes + offset, 4);
  return v;
}
void emit_def_set_u32(EmitterDef* def, u32 offset, u32 value) { std::memcpy(def->bytes + offset, &value, 4); }

// Resets the authored part only: just kEmitInputBytes are copied back, so the compiled results
// behind it stay as they were until the next compile.
EmitterDef* emit_def_defaults(EmitterDef* def) {
  EmitterFields f = emit_def_load(def);
  const u8 keep_14[2] = {f.unused_14[0], f.unused_14[1]};
  const u8 keep_47 = f.unused_47;
  // Every input field from offset 0 to 515 is written; the unused bytes
  // among them are put back.
  std::memset(&f, 0, kEmitInputBytes);
  f.unused_14[0] = keep_14[0];
  f.unused_14[1] = keep_14[1];
  f.unused_47 = keep_47;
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
  emit_def_fill(f.life, {0.0f, 0.0f, 1.0f, 0.0f, 0.0f});
  emit_def_fill(f.size, {0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f});
  // Speed attenuation stays 0: a preset that wants constant speed sets 1.
  emit_def_fill(f.spin, {0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f});
  emit_def_fill(f.stretch, {0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f});
  emit_def_fill(f.radius, {0.0f, 0.0f, 1.0f, 0.0f, 0.0f});
  // The cone bounds are cosines, so -1 to 1 with a full turn of azimuth covers every direction.
  emit_def_fill(f.cone, {-1.0f, 1.0f});
  emit_def_fill(f.azimuth, {-kEmitDefPi, kEmitDefPi});
  for (auto& key : f.colour_keys) emit_def_fill(key, {1.0f, 1.0f, 1.0f, 1.0f});
  emit_def_fill(f.colour_atten, {1.0f, 1.0f, 1.0f, 1.0f});
  f.colour_saturation = 1.0f;
  emit_def_fill(f.colour_gain, {1.0f, 1.0f, 1.0f});
  f.gamma = 1.0f;
  emit_def_fill(f.dir_scale, {1.0f, 1.0f, 1.0f});
  std::memcpy(def->bytes, &f, kEmitInputBytes);
  return def;
}

// Fills the four RGBA keys and the four attenuation values in one copy, which requires the
// attenuation to follow the keys directly in the layout.
void emit_colour_keys_all(EmitterDef* def, const f32 values[20]) {
  std::memcpy(def->bytes + kEmitColourKeys, values, 20 * sizeof(f32));
}

void emit_colour_keys(EmitterDef* def, const f32 values[16]) {
  std::memcpy(def->bytes + kEmitColourKeys, values, 16 * sizeof(f32));
  for (u32 i = 0; i < 4; ++i) emit_def_set_f32(def, kEmitColourAtten + 4 * i, 1.0f);
}

void emit_colour_range(EmitterDef* def, const f32 values[8]) {
  std::memcpy(def->bytes + kEmitColourKeys, values, 8 * sizeof(f32));
  // Floats 8 to 15 are keys 2 and 3 and floats 16 to 19 are the attenuation; at 1 they leave the
  // given range without a ramp or attenuation.
  for (u32 i = 8; i < 20; ++i) emit_def_set_f32(def, kEmitColourKeys + 4 * i, 1.0f);
}

// Derives all outputs from the inputs. The working copy is stored twice: once so that the key
// builder can read the results so far, and once at the end with what depends on the key.
void emit_def_compile(EmitterDef* def) {
  EmitterFields f = emit_def_load(def);
  ++g_emit_def_counts.compiled;
  const f32 T = f.time_scale;
  // Converts to packet time: rates and speeds are multiplied by c, accelerations by c twice, and
  // durations by T.
  const f32 c = 1.0f / T;

  // 1. The packet layout starts at the base size of the packet type.
  const bool known_type = f.packet_type < kEmitPacketTypes;
  u32 size = known_type ? kEmitPacketBaseBytes[f.packet_type] : 0u;
  // An offset of 0 marks an absent block. The optional blocks are appended in the order phase,
  // rate, boxes, each moving size forward.
  f.rate_block_at = f.boxes_at = f.osc_at = f.packet_size = 0;

  // 2-3.
  const u8 mask = emit_osc_effective_mask(f);
  emit_compile_max_life(f, mask);

  // 4. Budget: the largest power of two not above 1.5 times the count.
  const u64 n = u64{f.particle_count} + f.particle_count / 2;
  // 64-bit, so that 1.5 times a large count cannot overflow. A count of 1000 gives n = 1500 and a
  // budget of 1024; 131072 gives 196608 and a budget of 131072.
  u64 budget = 0;
  if (n != 0) {
    budget = 1;
    while (budget * 2 <= n) budget *= 2;
  }
  f.budget = static_cast<f32>(budget);
  f.budget_recip = 1.0f / f.budget;

  // 5. Acceleration and drag: a drag within the acceleration's bound
  // compiles as drag-free.
  f32 a[3];
  for (u32 i = 0; i < 3; ++i) a[i] = f.acceleration[i] * c * c;
  // Treating small drags as none keeps the quotient a/d bounded: with a time scale of 1 it stays
  // below 128. For an acceleration of -10 the threshold is 0.078125, so a drag of 0.05 is dropped,
  // while a drag of 2 gives an accel_drag of -5.
  f32 h = std::fmax(std::fabs(a[0]), std::fmax(std::fabs(a[1]), std::fabs(a[2]))) / 128.0f;
  h = std::fmax(h, kEmitDefFloor);
  if (f.drag <= h) {
    for (u32 i = 0; i < 3; ++i) f.accel_drag[i] = a[i] / 2.0f;
    f.drag_exp = 0.0f;
    f.drag_recip = 0.0f;
  } else {
    const f32 d = std::fmax(h, f.drag) * c;
    for (u32 i = 0; i < 3; ++i) f.accel_drag[i] = a[i] / d;
    // The factor is -1/ln 2, so exp2(drag_exp * t) equals e^(-d*t).
    f.drag_exp = -1.442695f * d;
    f.drag_recip = 1.0f / d;
  }
  for (u32 i = 0; i < 3; ++i) f.accel_half[i] = a[i] / 2.0f;

  // 6. Oscillation.
  const f32 period = f.osc_period;
  // A period this close to zero clears the wave terms instead of dividing by it.
  if (std::fabs(period) < kEmitDefFloor) {
    f.osc_args[0] = f.osc_args[1] = f.osc_args[2] = 0.0f;
  } else if (f.osc_mode <= 1) {
    // Angular frequency, half the span and the midpoint: a period of 2 with ends 0 and 1 gives
    // 3.14159, 0.5 and 0.5.
    f.osc_args[0] = 6.2831855f / period;
    f.osc_args[1] = (f.osc_max - f.osc_min) / 2.0f;
    f.osc_args[2] = (f.osc_max + f.osc_min) / 2.0f;
  } else if (f.osc_mode == 2) {
    // Cycles per unit of time, the full span and the lower end: the same inputs give 0.5, 1 and 0.
    f.osc_args[0] = 1.0f / period;
    f.osc_args[1] = f.osc_max - f.osc_min;
    f.osc_args[2] = f.osc_min;
  } else {
    // Phase only: the wave terms are cleared so a recompile gives the same bits.
    f.osc_args[0] = 1.0f / period;
    f.osc_args[1] = f.osc_args[2] = 0.0f;
  }
  if (f.osc_mode != 0 && (f.packet_blocks & kEmitBlockPhase) != 0) {
    f.osc_at = emit_align4(size);
    size = f.osc_at + 4u;
  }

  // 7. Rate block (streams only). A zero rate emits nothing: its block is
  // zero rather than the quotients of zero; so does a rate that is not a
  // number or not finite (a time scale of 0 gives one).
  if (f.emission_mode == 0) {
    const f32 r = f.emit_rate * c;
    // Together with the shift below this rounds rate times life up to a whole count. For 10.5, x
    // is -21.5, k is -22 and alive is 11; for exactly 10, x is -20.5, which rounds to the even -20
    // and gives 10. It relies on the default round-to-even mode and on the shift rounding down.
    const f32 x = -0.5f - 2.0f * r * f.max_life;
    // Rounded as the processor's conversion rounds: a value outside the
    // 32-bit range, or not a number, gives the lowest integer.
    const i32 k = x >= -2147483648.0f && x < 2147483648.0f ? static_cast<i32>(std::nearbyint(x)) : INT32_MIN;
    const i32 alive = -(k >> 1);
    if (r != 0.0f && std::isfinite(r)) {
      f.rate[0] = r;
      // The time needed to emit alive particles: 11 at a rate of 5 take 2.2.
      f.rate[1] = static_cast<f32>(alive) / r;
      f.rate[2] = 1.0f / r;
      f.rate[3] = -f.emit_phase / r;
    } else {
      f.rate[0] = f.rate[1] = f.rate[2] = f.rate[3] = 0.0f;
    }
    // A fade fraction of 0.75 gives 4. At 1 or above, infinity replaces a division by zero or a
    // negative slope.
    f.rate[4] = f.fade_fraction >= 1.0f ? kEmitDefInf : 1.0f / (1.0f - f.fade_fraction);
    if ((f.packet_blocks & kEmitBlockRate) != 0) {
      f.rate_block_at = emit_align4(size);
      size = f.rate_block_at + 20u;
    }
  }

  // 8-9. Attribute slots.
  emit_compile_life_slot(f, mask, c);
  const u8 style = f.style_flags;
  // The cubed bit counts only together with the squared bit; on its own it leaves the power at 1.
  const u32 radius_power =
      (style & kEmitStyleRadiusSquared) == 0 ? 1u : ((style & kEmitStyleRadiusCubed) != 0 ? 3u : 2u);
  emit_compile_slot(f, 1, 1, {f.speed[0], f.speed[1], f.speed[3], f.speed[4]}, mask, kEmitAttrSpeed, c, 1);
  emit_compile_slot(f, 2, 2, {f.size[0], f.size[1], f.size[5], f.size[6]}, mask, kEmitAttrSize, 1.0f, 1);
  emit_compile_slot(f, 3, 3, {f.radius[0], f.radius[1], f.radius[3], f.radius[4]}, mask, kEmitAttrRadius, 1.0f,
                    radius_power);
  emit_compile_slot(f, 4, 4, {f.spin[0], f.spin[1], f.spin[5], f.spin[6]}, mask, kEmitAttrSpin, c, 1);
  emit_compile_slot(f, 6, 6, {f.stretch[0], f.stretch[1], f.stretch[5], f.stretch[6]}, mask, kEmitAttrStretch, 1.0f,
                    1);
  // Rotation does not oscillate: the slot index of -1 returns before the bit and the zero ends are
  // used.
  emit_compile_slot(f, 7, -1, {f.rotation[0], f.rotation[1], 0.0f, 0.0f}, mask, 0, 1.0f, 1);
  if ((style & kEmitStyleSlot8Random) != 0) {
    // Random gives a range from -0.5 to 0.5; otherwise the slot is a constant 1.
    f.attr_offset[8] = -0.5f;
    f.attr_scale[8] = 1.0f;
  } else {
    f.attr_offset[8] = 1.0f;
    f.attr_scale[8] = 0.0f;
  }
  // Each pair is slope, then start: a size ramp from 1 to 3 is stored as 2, 1.
  emit_def_fill(f.anim_pairs, {f.size[3] - f.size[2], f.size[2], f.spin[3] - f.spin[2], f.spin[2],
                               f.stretch[3] - f.stretch[2], f.stretch[2]});
  f.atten_minus_one[1] = f.speed[2] - 1.0f;
  f.atten_minus_one[2] = f.size[4] - 1.0f;
  f.atten_minus_one[3] = f.radius[2] - 1.0f;
  f.atten_minus_one[4] = f.spin[4] - 1.0f;
  f.atten_minus_one[5] = f.stretch[4] - 1.0f;
  for (u32 i = 0; i < 3; ++i) f.velocity_add_out[i] = f.velocity_add[i] * c;

  // 10. Boxes.
  f.box_count = 0;
  f.box_mask = 0;
  for (f32& v : f.box_ranges) v = 0.0f;
  for (u32 b = 0; b < 3; ++b) {
    const f32* box = f.boxes[b];
    bool present = false;
    for (u32 i = 0; i < 6; ++i) present = present || box[i] != 0.0f;
    if (!present) continue;
    // Boxes in use are packed without gaps, and the mask records which ones they were. With boxes
    // 0 and 2 in use, the mask is 5, the count is 2 and box 2 is written at floats 8 to 15.
    f32* out = f.box_ranges + 8 * f.box_count;
    out[0] = box[3] - box[0];
    out[1] = box[4] - box[1];
    out[2] = box[5] - box[2];
    out[3] = 0.0f;
    out[4] = box[0];
    out[5] = box[1];
    out[6] = box[2];
    out[7] = 0.0f;
    f.box_mask = static_cast<u8>(f.box_mask | (1u << b));
    ++f.box_count;
  }
  if ((f.packet_blocks & kEmitBlockBoxes) != 0 && f.box_count != 0) {
    f.boxes_at = emit_align4(size);
    size = f.boxes_at + 32u * f.box_count;
  }

  // 11. Cone and azimuth.
  f.cone_args[0] = f.cone[0];
  // The sine that belongs to the cosine: 0.6 gives 0.8. The clamp avoids the root of a negative
  // number when the cosine lies slightly beyond 1.
  f.cone_args[1] = std::sqrt(std::fmax(0.0f, 1.0f - f.cone[0] * f.cone[0]));
  f.cone_args[2] = f.perturb_bias;
  emit_compile_slot(f, 5, 5, {f.cone[0], f.cone[1], f.cone_osc[0], f.cone_osc[1]}, mask, kEmitAttrCone, 1.0f, 1);
  emit_compile_slot(f, 9, -1, {f.azimuth[0], f.azimuth[1], 0.0f, 0.0f}, mask, 0, 1.0f, 1);

  // 12. Bounds.
  emit_compile_bounds(f, mask, c);

  // 13. Atlas; a zero count of columns or rows reads as one.
  const u32 cols = f.tile_columns == 0 ? 1u : f.tile_columns;
  const u32 rows = f.tile_rows == 0 ? 1u : f.tile_rows;
  const f32 C = static_cast<f32>(cols);
  const f32 R = static_cast<f32>(rows);
  const f32 N = C * R;
  f32 fixed_index = 0.0f, fixed_col = 0.0f, fixed_row = 0.0f;
  // A column of 255 means no fixed tile, and the row is then ignored. With 4 columns, column 1 and
  // row 2 give index 1 + 4 * 2 = 9.
  if (f.tile_fixed_column != 255) {
    fixed_index = static_cast<f32>(f.tile_fixed_column + cols * f.tile_fixed_row);
    fixed_col = static_cast<f32>(f.tile_fixed_column) / C;
    fixed_row = static_cast<f32>(f.tile_fixed_row) / R;
    f.attr_offset[10] = fixed_index;
    f.attr_scale[10] = 0.0f;
  } else {
    f.attr_offset[10] = 0.0f;
    // Slightly under N, so that even a random value of 1 stays below N: 16 tiles give about
    // 15.999998, whose whole part is 15.
    f.attr_scale[10] = N * 0.99999988f;
  }
  emit_def_fill(f.tile_args, {1.0f / C, 1.0f / R, C, f.tile_frame_rate * c, N, 1.0f / N, fixed_index, fixed_col,
                              fixed_row, 1.0f / C, 1.0f / R, 0.5f / C, 0.5f / R});

  // 14. Colour.
  const Mat34 matrix = emit_compile_colour(f, mask);

  // 15. Velocity need, luminance alpha, the key, the state words.
  f.needs_velocity = static_cast<u8>(
      f.emission_mode == 0 &&
      (f.stretch[0] != 0.0f || f.stretch[1] != 0.0f || (style & (kEmitStyleVelocityA | kEmitStyleVelocityB)) != 0));
  EmitKeyRecord record{static_cast<u16>(f.texture_word & 0x7FFu), nullptr};
  // emit_key_build reads the definition, not the working copy, so the results so far have to be
  // stored before the call.
  emit_def_store(def, f);
  const u64 key = emit_key_build(&record, def);
  const u32 low = static_cast<u32>(key);
  const u32 high = static_cast<u32>(key >> 32);
  f.alpha_luma = static_cast<u8>((style & kEmitStyleAlphaLuma) != 0 && (low & kKeyL_AlphaLuma) != 0);
  f.state_word = f.render_state;
  // The low 11 bits come from the record after the key was built; the remaining bits of the
  // texture word are kept.
  f.texture_out = (f.texture_word & ~0x7FFu) | (record.texture_slot & 0x7FFu);
  // The matrix is stored only when the key's matrix field is 1. Otherwise an identity goes in,
  // which emit_def_recompile_life later reads as "not applied".
  if (((high >> kKeyH_MatrixShift) & 3u) == 1u) {
    emit_store_matrix(f, matrix);
  } else {
    emit_store_identity(f);
  }

  // 16. Permutations and the final packet size.
  if (known_type) {
    const u32 rlow = low & kKeyReduceLow;
    const u32 rhigh = high & kKeyReduceHigh;
    // The base permutation is looked up with the reduced key. The full key needs its own lookup
    // only for streams, and only when the reduction dropped some bits.
    f.perm_base = emit_perm_byte(fx_key_lookup_widened(rlow, rhigh));
    f.perm_full = (rlow == low && rhigh == high) || f.emission_mode != 0 ? f.perm_base
                                                                          : emit_perm_byte(fx_key_lookup_widened(low, high));
    f.packet_size = static_cast<u16>(size);
  } else {
    // An unknown packet type gets no permutation and a size of 0, so it counts both as refused and
    // as unpermuted.
    f.perm_base = f.perm_full = kEmitNoPermutation;
    f.packet_size = 0;
    ++g_emit_def_counts.refused_types;
  }
  if (f.perm_base == kEmitNoPermutation || f.perm_full == kEmitNoPermutation) ++g_emit_def_counts.unpermuted;
  // Cleared so that equal inputs leave equal bytes here.
  f.pad_570[0] = f.pad_570[1] = 0;
  emit_def_store(def, f);
}

// A cheaper pass for changes to life or colour. The bounds reuse the acceleration and drag terms
// of the last full compile, so changes to those inputs need emit_def_compile.
void emit_def_recompile_life(EmitterDef* def) {
  EmitterFields f = emit_def_load(def);
  const f32 c = 1.0f / f.time_scale;
  const u8 mask = emit_osc_effective_mask(f);
  emit_compile_max_life(f, mask);
  emit_compile_life_slot(f, mask, c);
  const Mat34 matrix = emit_compile_colour(f, mask);
  // The key is not built again, so its colour-matrix field is read from
  // what the last compile stored: an identity matrix means the pixel shader
  // does not apply it (a transform that yields exactly the identity sets no
  // field), anything else means it does and follows the new transform.
  const bool identity = f.colour_matrix[0] == 1.0f && f.colour_matrix[1] == 0.0f && f.colour_matrix[2] == 0.0f &&
                        f.colour_matrix[3] == 0.0f && f.colour_matrix[4] == 0.0f && f.colour_matrix[5] == 1.0f &&
                        f.colour_matrix[6] == 0.0f && f.colour_matrix[7] == 0.0f && f.colour_matrix[8] == 0.0f &&
                        f.colour_matrix[9] == 0.0f && f.colour_matrix[10] == 1.0f && f.colour_matrix[11] == 0.0f;
  if (!identity) emit_store_matrix(f, matrix);
  emit_compile_bounds(f, mask, c);
  emit_def_store(def, f);
}
