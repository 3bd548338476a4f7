/*
 * Turns the fixed sky presets into shader constants and optical depth tables, and holds the
 * arithmetic for song-driven values, texture scrolling and scattering. The first
 * atmo_presets_acquire builds all presets into one arena block; later ones only raise the user
 * count, which atmo_preset_get checks before handing out constants and atmo_presets_release
 * lowers. Followers keep their state with the caller, who steps them once per update. The env_
 * functions work only on their arguments, but env_scatter_phase and env_scatter_colour depend on
 * the array order that env_scatter_constants writes.
 */
#include "game/environments/atmosphere.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "engine/assets/handles.h"
#include "engine/core/arena.h"
#include "engine/core/math/elem.h"
#include "engine/gfx/family.h"
#include "engine/gfx/slots.h"
#include "game/environments/scene_bodies.h"
#include "game/environments/scene_host.h"

AtmoCounts g_atmo_counts;

// ---- The presets -----------------------------------------------------------------------------------

namespace {

// Preset 0's sky and eleven more in its manner: a thin shell over the
// planet, Rayleigh scattering stronger than Mie, a backward-leaning Mie
// lobe. They differ by thickness, density fall-off, the two constants,
// the wavelengths (which tint the sky) and the sun. All twelve draw with
// the sky's texture pair, the built-in names of ids 295 and 296
// (env/atmosphere/sky_a and sky_b): a level shows one sky, whose sampling
// the pair takes. Ids 560-599 are never bound, so no preset names them.
constexpr AtmospherePreset atmo_row(u16 flags, u16 t0, u16 t1, u16 t2, u16 t3, f32 thickness, f32 scale_depth,
                                    f32 kr, f32 km, f32 g, f32 red, f32 green, f32 blue, f32 sun, f32 sr, f32 sg,
                                    f32 sb) {
  AtmospherePreset p{};
  p.flags = flags;
  p.textures[0] = t0;
  p.textures[1] = t1;
  p.textures[2] = t2;
  p.textures[3] = t3;
  p.thickness = thickness;
  p.scale_depth = scale_depth;
  // From here to the angle count the values are common to all rows. A table thus has 16 x 32 = 512
  // entries, and its rays run from straight up (cosine 1) to straight down (cosine -1).
  p.mie_depth = 0.4f;
  p.lowest_cosine = -1.0f;
  p.steps = 50;
  p.heights = 16;
  p.angles = 32;
  p.kr = kr;
  p.km = km;
  p.g = g;
  p.wavelength[0] = red;
  p.wavelength[1] = green;
  p.wavelength[2] = blue;
  p.samples = 4;
  p.sun_strength = sun;
  p.sun_colour[0] = sr;
  p.sun_colour[1] = sg;
  p.sun_colour[2] = sb;
  return p;
}

}  // namespace

const AtmospherePreset kAtmoPresetTable[kAtmoPresets] = {
    //       flags  textures              a       depth  Kr       Km       g       red    green  blue    sun   colour
    atmo_row(1, 295, 296, 0, 0, 0.025f, 0.25f, 0.0025f, 0.0015f, -0.85f, 0.65f, 0.57f, 0.475f, 15.0f, 1.0f, 1.0f, 1.0f),
    atmo_row(1, 295, 296, 0, 0, 0.030f, 0.25f, 0.0030f, 0.0010f, -0.80f, 0.62f, 0.55f, 0.470f, 14.0f, 1.0f, 0.95f, 0.9f),
    atmo_row(1, 295, 296, 0, 0, 0.020f, 0.20f, 0.0020f, 0.0020f, -0.90f, 0.68f, 0.58f, 0.490f, 16.0f, 1.0f, 0.9f, 0.8f),
    atmo_row(1, 295, 296, 0, 0, 0.040f, 0.30f, 0.0035f, 0.0012f, -0.75f, 0.60f, 0.56f, 0.460f, 12.0f, 0.9f, 0.95f, 1.0f),
    atmo_row(1, 295, 296, 0, 0, 0.025f, 0.25f, 0.0025f, 0.0030f, -0.95f, 0.70f, 0.52f, 0.450f, 18.0f, 1.0f, 0.8f, 0.6f),
    atmo_row(1, 295, 296, 0, 0, 0.015f, 0.18f, 0.0018f, 0.0008f, -0.85f, 0.65f, 0.60f, 0.500f, 15.0f, 0.8f, 0.9f, 1.0f),
    atmo_row(1, 295, 296, 0, 0, 0.035f, 0.28f, 0.0040f, 0.0015f, -0.70f, 0.58f, 0.57f, 0.520f, 13.0f, 0.7f, 1.0f, 0.8f),
    atmo_row(1, 295, 296, 0, 0, 0.025f, 0.22f, 0.0028f, 0.0018f, -0.88f, 0.66f, 0.50f, 0.480f, 17.0f, 1.0f, 0.7f, 0.9f),
    atmo_row(1, 295, 296, 0, 0, 0.050f, 0.35f, 0.0022f, 0.0025f, -0.82f, 0.64f, 0.59f, 0.440f, 20.0f, 1.0f, 1.0f, 0.85f),
    atmo_row(1, 295, 296, 0, 0, 0.018f, 0.24f, 0.0032f, 0.0009f, -0.92f, 0.61f, 0.54f, 0.475f, 11.0f, 0.85f, 0.85f, 1.0f),
    atmo_row(1, 295, 296, 0, 0, 0.028f, 0.26f, 0.0026f, 0.0014f, -0.78f, 0.72f, 0.57f, 0.465f, 14.5f, 1.0f, 0.6f, 0.5f),
    atmo_row(1, 295, 296, 0, 0, 0.022f, 0.25f, 0.0024f, 0.0016f, -0.86f, 0.63f, 0.58f, 0.455f, 15.5f, 0.9f, 1.0f, 1.0f),
};

// Indexed like kAtmoPresetTable, so the two must keep the same order.
const AtmoSampling kAtmoSamplingTable[kAtmoPresets] = {
    {2, {}, -1.5f}, {2, {}, -1.5f}, {2, {}, -1.5f}, {2, {}, -1.5f}, {2, {}, -1.5f}, {2, {}, -1.0f},
    {2, {}, -1.0f}, {2, {}, -1.0f}, {2, {}, -1.0f}, {2, {}, -1.0f}, {2, {}, -1.0f}, {2, {}, -1.0f},
};

u32 atmo_preset_variant_word(const AtmospherePreset& p) {
  const u16* id = p.textures;
  u32 w = 0;
  if (id[0] != 0 || id[1] != 0 || id[2] != 0 || id[3] != 0) w = 64;
  if ((p.flags & 1) != 0) w |= 0x80;
  if (id[0] != 0) w |= 0x100;
  if (id[1] != 0) {
    // The 0x400 bit stands only for a first texture without a second, so it never appears together
    // with 0x200.
    w |= 0x200;
  } else if (id[0] != 0 && (p.flags & 2) != 0) {
    w |= 0x400;
  }
  if (id[2] != 0) w |= 0x800;
  if (id[3] != 0) w |= 0x1000;
  if ((p.flags & 4) != 0) w |= 0x2000;
  if ((p.flags & 8) != 0) w |= 0x4000;
  return w;
}

u32 atmo_preset_shader_index(const AtmospherePreset& p) {
  const u32 w = atmo_preset_variant_word(p);
  // The match is exact, so one extra bit falls back to 1. 9024 is 0x2340: flag 4 with textures 0
  // and 1. 18752 is 0x4940: flag 8 with textures 0 and 2. The table's own rows give 0x3C0 and so
  // take 1.
  return w == 9024 ? 3u : w == 18752 ? 2u : 1u;
}

// Thickness, sample count and wavelengths are divisors here and must not be zero. The whole struct
// is reset first, so the table pointer and its scale have to be filled in after this call.
void atmo_preset_constants(const AtmospherePreset& p, AtmoConstants* out) {
  constexpr f32 k4pi = 4.0f * std::numbers::pi_v<f32>;
  *out = AtmoConstants{};
  out->variant = static_cast<u8>(atmo_preset_shader_index(p));
  out->count = (atmo_preset_variant_word(p) & 0x80) != 0 ? 24 : 10;
  out->heights = p.heights;
  out->angles = p.angles;
  out->inv_thickness = 1.0f / p.thickness;
  out->inv_samples = 1.0f / static_cast<f32>(p.samples);
  out->outer = 1.0f + p.thickness;
  out->outer2 = out->outer * out->outer;
  out->kr_4pi = k4pi * p.kr;
  out->km_4pi = k4pi * p.km;
  out->two_g = 2.0f * p.g;
  out->g2_plus_1 = p.g * p.g + 1.0f;
  // The part of the Mie phase function that does not depend on the view angle, times strength.
  // With g = -0.85 the phase factor is 1.5 x 0.2775 / 2.7225, about 0.153.
  const f32 mie = p.km * p.sun_strength * 1.5f * (1.0f - p.g * p.g) / (p.g * p.g + 2.0f);
  for (u32 c = 0; c < 3; ++c) {
    const f32 l2 = p.wavelength[c] * p.wavelength[c];
    const f32 l4 = l2 * l2;
    out->channel[c][0] = l4;
    // Rayleigh scattering goes with the inverse fourth power of the wavelength: in preset 0 blue
    // (0.475) scatters about 3.5 times as strongly as red (0.65). The minus sign makes this ready
    // for use as an exponent.
    out->channel[c][1] = -k4pi * p.kr / l4;
    out->rayleigh_sun[c] = p.sun_colour[c] * 0.75f * p.kr * p.sun_strength / l4;
    out->mie_sun[c] = p.sun_colour[c] * mie;
  }
  out->scale_depth = p.scale_depth;
}

// Integrates air density along a ray for each height (rows, ground to shell top) and angle
// (columns). `entries` needs room for heights x angles. The returned factor has already been
// applied to both depths, so dividing by it recovers the raw values.
f32 atmo_preset_depth_table(const AtmospherePreset& p, AtmoDepthEntry* entries) {
  const u32 rows = p.heights;
  const u32 cols = p.angles;
  const u32 steps = p.steps != 0 ? p.steps : 1u;
  const f32 a = p.thickness;
  const f32 outer2 = (1.0f + a) * (1.0f + a);
  // Densities fall by e over these heights (planet radii).
  const f32 inv_r = -1.0f / (p.scale_depth * a);
  const f32 inv_m = inv_r / p.mie_depth;
  const f32 inv_steps = 1.0f / static_cast<f32>(steps);
  f32 largest = 0.0f;
  for (u32 i = 0; i < rows; ++i) {
    const f32 h = 1.0f + a * (rows > 1 ? static_cast<f32>(i) / static_cast<f32>(rows - 1) : 0.0f);
    // Two rays a pass: lanes (Rayleigh, Mie) of ray j, then of ray j + 1.
    for (u32 j = 0; j < cols; j += 2) {
      f32 cosine[2], length[2], dt[2];
      bool live[2];
      for (u32 k = 0; k < 2; ++k) {
        // With an odd column count the second lane repeats the last column to stay in range; the
        // store loop below drops it.
        const u32 col = std::min(j + k, cols - 1);
        cosine[k] = 1.0f - (1.0f - p.lowest_cosine) * (cols > 1 ? static_cast<f32>(col) / static_cast<f32>(cols - 1) : 0.0f);
        const f32 hc = h * cosine[k];
        // A downward ray meets the planet when the inner sphere's quadratic
        // has a root: (h c)^2 - (h^2 - 1) >= 0.
        live[k] = !(cosine[k] < 0.0f && hc * hc - (h * h - 1.0f) >= 0.0f);
        // Distance to the outer sphere, the far root of the ray's quadratic. From the ground with
        // thickness 0.025 it is 0.025 straight up and 0.225 along the horizon. The clamp absorbs a
        // slightly negative rounding result at the shell's top.
        length[k] = -hc + std::sqrt(std::max(0.0f, hc * hc - h * h + outer2));
        dt[k] = length[k] * inv_steps;
      }
      Vec4 sum{};
      for (u32 s = 0; s < steps; ++s) {
        const f32 m = static_cast<f32>(s) + 0.5f;
        f32 above[2];
        for (u32 k = 0; k < 2; ++k) {
          const f32 t = m * dt[k];
          above[k] = std::sqrt(h * h + 2.0f * h * cosine[k] * t + t * t) - 1.0f;
        }
        // Blocked rays pass through here too, and their below-ground heights can make the
        // exponentials overflow. That does no harm, because those sums are never stored.
        const Vec4 d = math_exp4(Vec4{above[0] * inv_r, above[0] * inv_m, above[1] * inv_r, above[1] * inv_m});
        sum.x += d.x;
        sum.y += d.y;
        sum.z += d.z;
        sum.w += d.w;
      }
      const f32 sums[2][2] = {{sum.x, sum.y}, {sum.z, sum.w}};
      for (u32 k = 0; k < 2 && j + k < cols; ++k) {
        AtmoDepthEntry& e = entries[i * cols + j + k];
        // A ray that hits the planet is stored as zeros and stays out of the maximum. At the
        // ground every downward ray is blocked; at height 1.025 only cosines below about -0.22
        // are.
        if (!live[k]) {
          e = AtmoDepthEntry{};
          continue;
        }
        // Sums over midpoints × the step, in thicknesses.
        const f32 w = dt[k] / a;
        e = AtmoDepthEntry{sums[k][0] * w, sums[k][1] * w, length[k], 0.0f};
        largest = std::max(largest, std::max(e.rayleigh, e.mie));
      }
    }
  }
  // One factor for both columns keeps the ratio of Rayleigh to Mie depth and brings the largest
  // entry to kAtmoTableTop.
  const f32 scale = largest > 0.0f ? kAtmoTableTop / largest : 0.0f;
  for (u32 n = 0; n < rows * cols; ++n) {
    entries[n].rayleigh *= scale;
    entries[n].mie *= scale;
  }
  return scale;
}

namespace {

AtmoConstants g_atmo_constants[kAtmoPresets];

// The sky's permutation: family slot 1, permutation 8, vertex format 11.
constexpr u32 kAtmoFamilySlot = 1;
constexpr u32 kAtmoPermutation = 8;
constexpr u32 kAtmoVertexFormat = 11;

}  // namespace

bool atmo_presets_acquire() {
  if (g_atmo_counts.users == 0) {
    u64 entries = 0;
    for (const AtmospherePreset& p : kAtmoPresetTable) entries += u64{p.heights} * p.angles;
    auto* room = static_cast<AtmoDepthEntry*>(mem_up_try(&g_arena, sizeof(AtmoDepthEntry) * entries, 16));
    if (room == nullptr) {
      // Failing before the user count rises means a refused caller has nothing to release, and the
      // next acquire tries the build again.
      ++g_atmo_counts.refused;
      return false;
    }
    if (ShaderFamily* family = gfx_family(kAtmoFamilySlot);
        family != nullptr && kAtmoPermutation < family->permutation_count) {
      gfx_perm_slot_get(&family->permutations[kAtmoPermutation], kAtmoVertexFormat);
    }
    for (u32 i = 0; i < kAtmoPresets; ++i) {
      const AtmospherePreset& p = kAtmoPresetTable[i];
      atmo_preset_constants(p, &g_atmo_constants[i]);
      g_atmo_constants[i].table_scale = atmo_preset_depth_table(p, room);
      g_atmo_constants[i].table = room;
      // The tables lie back to back in the one block, so each step must match the size summed
      // above.
      room += u64{p.heights} * p.angles;
    }
    ++g_atmo_counts.builds;
    g_atmo_counts.tables += kAtmoPresets;
  }
  ++g_atmo_counts.users;
  return true;
}

void atmo_presets_release() {
  if (g_atmo_counts.users == 0) return;
  if (--g_atmo_counts.users == 0) {
    // Only the pointers are dropped; the arena room is not handed back here, and a later first
    // acquire takes new room. Pointers from atmo_preset_get must not be used for their tables
    // after this.
    for (AtmoConstants& c : g_atmo_constants) c.table = nullptr;
  }
}

const AtmoConstants* atmo_preset_get(u32 preset) {
  return preset < kAtmoPresets && g_atmo_counts.users != 0 ? &g_atmo_constants[preset] : nullptr;
}

void atmo_preset_set_sampling(u32 preset, u32 anisotropy) {
  if (preset >= kAtmoPresets) return;
  for (u16 id : kAtmoPresetTable[preset].textures) {
    if (id == 0) continue;
    tex_slot_set_anisotropy(id, anisotropy);
    // The setting belongs to the texture id, not the preset. As all presets name the same pair,
    // the last call decides the bias for both textures.
    tex_slot_set_lod_bias(id, kAtmoSamplingTable[preset].lod_bias);
  }
}

u32 atmo_preset_mark(u32 preset, GroupLayoutMasks* masks, i32 level) {
  if (preset >= kAtmoPresets) return 0;
  u32 marked = 0;
  for (u16 id : kAtmoPresetTable[preset].textures) {
    // Ids from 207 on index the built-in names, so 295 and 296 read entries 88 and 89. The lower
    // bound also skips an unused id of 0.
    if (id < 207 || id >= 207 + kBuiltinNamesB) continue;
    const u64 key = kTexNamesB[id - 207];
    if (key == 0) continue;
    const AssetHashNode* node = asset_hash_find(key, g_level_scope.hash, &g_level_scope);
    if (node == nullptr) continue;
    scene_mark_item(node->handle, masks, level);
    ++marked;
  }
  g_atmo_counts.marked += marked;
  return marked;
}

// ---- Followers and gains -------------------------------------------------------------------------------

u32 song_values_gather(u32 mask, f32* out) {
  // Chosen values are packed without gaps, band levels first: a mask with bits 0 and
  // kSceneBandLevels set gives band 0 in out[0] and song value 0 in out[1]. `out` needs one place
  // per chosen value.
  u32 n = 0;
  for (u32 i = 0; i < kSceneBandLevels; ++i) {
    if ((mask & (1u << i)) != 0) out[n++] = scene_host_band_level(i);
  }
  for (u32 i = 0; i < kSceneSongValues; ++i) {
    if ((mask & (1u << (kSceneBandLevels + i))) != 0) out[n++] = scene_host_song_value(i);
  }
  return n;
}

void follower_step(ValueFollower* s, f32 v, u32 hold_frames, f32 fall) {
  if (v >= s->value) {
    s->value = v;
    s->speed = 0.0f;
    s->hold = 0;
    return;
  }
  if (u32{s->hold} + 1 < hold_frames) {
    ++s->hold;
    return;
  }
  s->value = std::max(0.0f, s->value + s->speed - fall * 0.5f);
  s->speed -= fall;
}

namespace {
f32 atmo_gathered_max(u32 mask) {
  f32 values[kSceneBandLevels + kSceneSongValues];
  const u32 n = song_values_gather(mask, values);
  f32 v = 0.0f;
  // Starting from the first value lets a wholly negative set keep its true maximum; an empty mask
  // gives 0.
  for (u32 i = 0; i < n; ++i) v = i == 0 ? values[0] : std::max(v, values[i]);
  return v;
}
}  // namespace

void follower_update(ValueFollower* state, const FollowerDef& def) {
  follower_step(state, atmo_gathered_max(def.mask), def.hold_frames, def.fall);
}

void follower_update_trigger(ValueFollower* state, const FollowerDef& def, f32 threshold) {
  follower_step(state, atmo_gathered_max(def.mask) >= threshold ? 1.0f : 0.0f, def.hold_frames, def.fall);
}

void followers_update_direct(u32 row, u32 count, ValueFollower* states, const f32* values, u32 hold_frames,
                             f32 fall) {
  // `row` is the size of `states`, and `values` is read only below `count`. States past the count
  // are reset on every call, so nothing lingers when the count shrinks.
  for (u32 i = 0; i < row; ++i) {
    if (i < count) {
      follower_step(&states[i], values[i], hold_frames, fall);
    } else {
      states[i] = kFollowerReset;
    }
  }
}

void band_gains_update(f32* gains, f32 peak, u32 n, const f32* bands, f32 t1) {
  const f32 tint = 1.0f + 0.5f * t1;
  const u32 used = std::min(n, 6u);
  // Each band moves its gain from 1 towards `peak`, then the tint scales it. Peak 2, band 0.5 and
  // t1 0.4 give 1.2 x 1.5 = 1.8. Gains without a band get the tint alone.
  for (u32 i = 0; i < 6; ++i) gains[i] = i < used ? tint * ((peak - 1.0f) * bands[i] + 1.0f) : tint;
}

void band_gains_from_song(f32* gains, f32 peak, u32 n) {
  f32 bands[6];
  for (u32 i = 0; i < kSceneBandLevels; ++i) bands[i] = scene_host_band_level(i);
  bands[5] = scene_host_song_value(0);
  band_gains_update(gains, peak, n, bands, scene_host_screen_tint(0));
}

// ---- Scattering constants ------------------------------------------------------------------------------

namespace {

// sqrt(1 - c^2) with the angle's sign.
f32 atmo_signed_sine(f32 angle, f32 c) { return std::copysign(std::sqrt(std::max(0.0f, 1.0f - c * c)), angle); }
// A size near zero yields 0, which flattens that axis instead of dividing by almost nothing.
f32 atmo_reciprocal(f32 size) { return std::fabs(size) <= 1.5258789e-05f ? 0.0f : 1.0f / size; }

}  // namespace

void env_uv_scroll_rows(const UvScroll& p, f32 t, f32 size_u, f32 size_v, f32 rows[2][3]) {
  const f32 iu = atmo_reciprocal(size_u);
  const f32 iv = atmo_reciprocal(size_v);
  const f32 cr = std::cos(p.rotation);
  // Taking the sign from the angle is right for angles from -pi to pi, the range to keep rotation
  // and direction in.
  const f32 sr = atmo_signed_sine(p.rotation, cr);
  const f32 cd = std::cos(p.direction);
  const f32 sd = atmo_signed_sine(p.direction, cd);
  rows[0][0] = cr * p.scale_u * iu;
  rows[0][1] = -(sr * p.scale_v * iv);
  // Whole repeats of a tiling texture look alike, so only the fraction is kept and the offset
  // stays small as t grows: speed 0.3 along u for t = 5 gives 0.5, not 1.5.
  rows[0][2] = math_fractf(p.speed * cd * t);
  rows[1][0] = sr * p.scale_u * iu;
  rows[1][1] = cr * p.scale_v * iv;
  rows[1][2] = math_fractf(p.speed * sd * t);
}

// The slots are a fixed layout: 0-2 inverse fourth powers, 3-5 shell scales, 8-9 extinction, 10-14
// phase terms. Wavelengths, scale, scale_depth and kr must be nonzero.
void env_scatter_constants(const ScatterParams& p, f32 k, f32 out[15]) {
  constexpr f32 k4pi = 12.566371f;
  f32 inv_l4[3];
  for (u32 c = 0; c < 3; ++c) {
    const f32 l2 = p.wavelength[c] * p.wavelength[c];
    inv_l4[c] = 1.0f / (l2 * l2);
    out[c] = inv_l4[c];
  }
  out[3] = 1.0f / p.scale;
  out[4] = p.scale_depth;
  out[5] = out[3] / p.scale_depth;
  out[6] = p.kr * p.sun * k;
  out[7] = p.km * p.sun * k;
  out[8] = p.kr * k4pi;
  out[9] = p.km * k4pi;
  out[10] = -2.0f * p.g;
  out[11] = 1.0f + p.g * p.g;
  const f32 phase = 1.5f * (1.0f - p.g * p.g) / (2.0f + p.g * p.g);
  // Multiplied by a colour that already carries the Rayleigh factor 0.75 kr / wavelength^4, this
  // cancels it and leaves km times the phase factor.
  for (u32 c = 0; c < 3; ++c) out[12 + c] = (p.km / (0.75f * p.kr)) / inv_l4[c] * phase;
}

Vec4 env_scatter_scale(Vec4 c, f32 s) {
  const Vec4 x{1.0f - c.x, 1.0f - c.y, 1.0f - c.z, 1.0f - c.w};
  // A polynomial in 1 - cosine stands in for integrating the path to the shell's top. Straight up
  // gives a factor of about 0.997, the horizon about 15.4.
  auto poly = [](f32 v) { return -0.00287f + v * (0.459f + v * (3.83f + v * (-6.80f + v * 5.25f))); };
  const Vec4 e = math_exp4(Vec4{poly(x.x), poly(x.y), poly(x.z), poly(x.w)});
  return Vec4{s * e.x, s * e.y, s * e.z, s * e.w};
}

Vec4 env_scatter_phase(Vec4 a, Vec4 b, const f32 constants[15]) {
  const f32 len = std::sqrt(math_vec3_dot(a, a));
  const f32 c = len > 0.0f ? math_vec3_dot(a, b) / len : 0.0f;
  const f32 base = constants[10] * c + constants[11];
  // This is base to the power -1.5. With g = -0.85 a cosine of 1 gives about 0.16 and -1 about
  // 296. `a` is normalised above but `b` is not, so it must come in as a unit vector.
  const f32 f = base > 0.0f ? 1.0f / (base * std::sqrt(base)) : 0.0f;
  return Vec4{constants[12] * f, constants[13] * f, constants[14] * f, f};
}

Vec4 env_scatter_colour(Vec4 position, Vec4 direction, f32 length, const f32 constants[15], Vec4 factors,
                        f32 record_constant, bool compress) {
  const f32 inv_scale = constants[3];
  const f32 scale_depth = constants[4];
  const f32 over_depth = constants[5];
  const f32 dl = std::sqrt(math_vec3_dot(direction, direction));
  // Written as negated tests so that NaN is turned away along with zero and negative lengths.
  if (!(dl > 0.0f) || !(length > 0.0f) || !std::isfinite(length)) return Vec4{};
  const Vec4 d{direction.x / dl, direction.y / dl, direction.z / dl, 0.0f};
  const f32 step = length * 0.5f;
  Vec4 sum{};
  // Two samples at the middles of the halves: a length of 0.2 is sampled at 0.05 and 0.15, each
  // standing for 0.1.
  for (f32 at : {0.25f, 0.75f}) {
    const Vec4 s{position.x + d.x * length * at, position.y + d.y * length * at, position.z + d.z * length * at, 0.0f};
    const f32 h = std::sqrt(math_vec3_dot(s, s));
    const f32 depth = h > 0.0f ? std::exp(over_depth * (1.0f - h)) : 0.0f;
    const f32 cosine = h > 0.0f ? math_vec3_dot(d, s) / h : 1.0f;
    const f32 scale = env_scatter_scale(Vec4{cosine, cosine, cosine, cosine}, scale_depth).x;
    // The depth towards the top of the shell from the sample: its density
    // times the scale function of its angle to the vertical.
    const f32 path = depth * scale;
    // The colour lanes lose light to Rayleigh and Mie scattering, the fourth lane to Mie alone.
    const Vec4 att = math_exp4(Vec4{-path * (constants[0] * constants[8] + constants[9]),
                                    -path * (constants[1] * constants[8] + constants[9]),
                                    -path * (constants[2] * constants[8] + constants[9]), -path * constants[9]});
    const f32 w = depth * step * inv_scale;
    sum.x += att.x * w;
    sum.y += att.y * w;
    sum.z += att.z * w;
    sum.w += att.w * w;
  }
  const f32 k = record_constant * 0.75f;
  Vec4 out{sum.x * factors.x * k, sum.y * factors.y * k, sum.z * factors.z * k, sum.w * factors.w * k};
  if (compress) {
    // Maps 1 to 0.5 and 3 to 0.75, staying below 1 for inputs that are not negative.
    out.x = out.x / (out.x + 1.0f);
    out.y = out.y / (out.y + 1.0f);
    out.z = out.z / (out.z + 1.0f);
    out.w = out.w / (out.w + 1.0f);
  }
  return out;
}

// Reads slots 0-2, 5 and 6 and fills 8-17 of the same record, which must hold at least 18 floats.
// The inputs stay unchanged, so it can be run again after they are edited.
void env_sky_constants(f32* record) {
  const f32 a = record[0];
  const f32 b = record[1];
  const f32 r = record[2];
  const f32 near = record[5];
  const f32 far = record[6];
  const f32 r2 = r * r - 1.0f;
  // A shell radius at or inside the unit sphere has no horizon: its terms are 0.
  const f32 k = r2 > 0.0f ? 1.0f / std::sqrt(r2) : 0.0f;
  const f32 range = far - near;
  const bool ramp = std::fabs(range) >= 1.5258789e-05f;
  record[8] = r2;
  record[9] = k;
  record[10] = a * k;
  record[11] = b * k;
  record[12] = a * k != 0.0f ? 1.0f / (a * k) : 0.0f;
  record[13] = b * k != 0.0f ? 1.0f / (b * k) : 0.0f;
  record[14] = 0.0f;
  // Slots 15 and 16 are the slope and offset of a ramp from 0 at near to 1 at far: 10 and 50 give
  // 0.025 and -0.25, so 30 maps to 0.5. When both distances coincide the ramp is 0 throughout.
  record[15] = ramp ? 1.0f / range : 0.0f;
  record[16] = ramp ? -near / range : 0.0f;
}
