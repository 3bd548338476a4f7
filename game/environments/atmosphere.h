#pragma once
// The environments' shared sky services: the twelve atmosphere presets
// (scattering settings, each with its derived shader constants and an
// optical-depth table built by the first scene type that needs them), the
// value followers that turn the song's levels into peak-hold-and-fall
// signals, the band gains of the point shells, and the scattering
// constants the sky draws read. Main thread only.
#include <cstddef>

#include "engine/core/math/vec.h"
#include "engine/core/types.h"

struct GroupLayoutMasks;

// ---- Atmosphere presets ------------------------------------------------------------------------------

constexpr u32 kAtmoPresets = 12;

// One preset as the program holds it (192 bytes).
struct AtmospherePreset {
  u16 flags;          // bits 0-3 pick the shader variant with the texture ids
  u16 textures[4];    // named texture ids, 0 none
  u8 unused10[118];
  f32 thickness;      // a: the outer radius is 1 + a (inner radius 1)
  f32 scale_depth;    // fraction of the thickness at which density falls to 1/e
  f32 mie_depth;      // the second density's scale depth, a fraction of scale_depth
  f32 lowest_cosine;  // the table's angles run from cosine 1 down to this
  u16 steps;          // integration steps per table entry
  u8 heights;         // table rows, inner to outer radius
  u8 angles;          // table columns
  f32 kr;             // Rayleigh constant
  f32 km;             // Mie constant
  f32 g;              // Mie asymmetry
  f32 wavelength[3];  // red, green, blue
  u8 samples;
  u8 unused173[3];
  f32 sun_strength;
  f32 sun_colour[3];
};
static_assert(sizeof(AtmospherePreset) == 192);
static_assert(offsetof(AtmospherePreset, textures) == 2 && offsetof(AtmospherePreset, thickness) == 128);
static_assert(offsetof(AtmospherePreset, mie_depth) == 136 && offsetof(AtmospherePreset, lowest_cosine) == 140);
static_assert(offsetof(AtmospherePreset, steps) == 144 && offsetof(AtmospherePreset, heights) == 146);
static_assert(offsetof(AtmospherePreset, kr) == 148 && offsetof(AtmospherePreset, wavelength) == 160);
static_assert(offsetof(AtmospherePreset, samples) == 172 && offsetof(AtmospherePreset, sun_strength) == 176);
static_assert(offsetof(AtmospherePreset, sun_colour) == 180);

extern const AtmospherePreset kAtmoPresetTable[kAtmoPresets];

// Each preset's texture sampling (8 bytes a row).
struct AtmoSampling {
  u8 anisotropy;
  u8 pad[3];
  f32 lod_bias;
};
static_assert(sizeof(AtmoSampling) == 8);
extern const AtmoSampling kAtmoSamplingTable[kAtmoPresets];

// An optical-depth table entry: the ray's Rayleigh and Mie depths (sums of
// the two densities over the ray to the outer sphere, in thicknesses,
// sharing one scale that makes the table's largest 0.99998474), its length
// in planet radii, and 0. Rays that meet the planet hold zeros.
struct AtmoDepthEntry {
  f32 rayleigh;
  f32 mie;
  f32 length;
  f32 unused;
};
constexpr f32 kAtmoTableTop = 0.99998474f;

// The constants derived from a preset (144 bytes).
struct AtmoConstants {
  u8 variant;     // shader variant 1-3
  u8 count;       // 24 with flags bit 0 (variant word bit 0x80), else 10
  u8 heights;     // the table's size
  u8 angles;
  f32 inv_thickness;
  f32 inv_samples;
  f32 outer;      // 1 + a
  f32 outer2;     // (1 + a)^2
  f32 kr_4pi;
  f32 km_4pi;
  f32 two_g;
  f32 g2_plus_1;
  f32 channel[3][2];      // per channel: λ^4, −4π Kr / λ^4
  f32 rayleigh_sun[3];    // sun colour × 0.75 × Kr × E / λ^4
  f32 mie_sun[3];         // sun colour × Km × E × 1.5 (1 − g^2) / (g^2 + 2)
  f32 scale_depth;        // the preset's, in thicknesses
  const AtmoDepthEntry* table;  // heights × angles entries, row by row; null until built
  f32 table_scale;        // 0.99998474 / the largest sum
  u8 unused100[44];
};
static_assert(sizeof(AtmoConstants) == 144);
static_assert(offsetof(AtmoConstants, outer) == 12 && offsetof(AtmoConstants, channel) == 36);
static_assert(offsetof(AtmoConstants, rayleigh_sun) == 60 && offsetof(AtmoConstants, table) == 88);

// The variant word of a preset's flags and ids, and its variant: 9024 → 3,
// 18752 → 2, any other 1.
u32 atmo_preset_variant_word(const AtmospherePreset& p);
u32 atmo_preset_shader_index(const AtmospherePreset& p);
// The derived constants (the table pointer left null).
void atmo_preset_constants(const AtmospherePreset& p, AtmoConstants* out);
// Builds the preset's table into entries (heights × angles of them, four
// rays a step with one four-lane exponential) and returns its scale.
f32 atmo_preset_depth_table(const AtmospherePreset& p, AtmoDepthEntry* entries);

// Takes a user; the first (no user before) makes sure of the sky
// permutation's slot and builds all twelve presets' constants and tables
// in the arena. False when the arena had no room (then no table is built
// and the user is not taken).
bool atmo_presets_acquire();
// Gives a user back; the tables are not read after the last.
void atmo_presets_release();
// The constants of a preset; null out of range or while nobody holds the
// presets.
const AtmoConstants* atmo_preset_get(u32 preset);
// Applies the anisotropy and the preset's LOD bias to its textures' slots.
void atmo_preset_set_sampling(u32 preset, u32 anisotropy);
// Marks the preset's textures for the level (-1: the main environment):
// the level database's items of their built-in names. Returns the items
// found (a texture the level does not name marks nothing).
u32 atmo_preset_mark(u32 preset, GroupLayoutMasks* masks, i32 level);

struct AtmoCounts {
  u32 users;        // now
  u32 builds;       // acquires that built the tables
  u32 tables;       // tables built over the run
  u32 refused;      // acquires refused for want of arena room
  u32 marked;       // preset textures marked for their levels (hook 3)
};
extern AtmoCounts g_atmo_counts;

// ---- Value followers and band gains ---------------------------------------------------------------------

struct ValueFollower {
  u8 hold;    // 255 after a reset
  f32 value;
  f32 speed;  // the fall speed (0 or below)
};
struct FollowerDef {
  u32 mask;   // bits 0-4 the five band levels, 5-14 the ten further values
  u8 hold_frames;
  f32 fall;   // the fall acceleration a
};
static_assert(sizeof(ValueFollower) == 12 && sizeof(FollowerDef) == 12);

constexpr ValueFollower kFollowerReset{255, 0.0f, 0.0f};

// The selected song values in mask order (bands first) into out (15
// floats at most); their count.
u32 song_values_gather(u32 mask, f32* out);
// One frame of a follower towards v.
void follower_step(ValueFollower* state, f32 v, u32 hold_frames, f32 fall);
// The largest selected value (0 with none) as v.
void follower_update(ValueFollower* state, const FollowerDef& def);
// v = 1 when the largest selected value reaches the threshold, else 0.
void follower_update_trigger(ValueFollower* state, const FollowerDef& def, f32 threshold);
// States 0 .. count - 1 step towards values; count .. row - 1 are reset.
void followers_update_direct(u32 row, u32 count, ValueFollower* states, const f32* values, u32 hold_frames, f32 fall);

// gains[i] = (1 + t1/2)((peak − 1) band_i + 1) for i below n (n at most
// 6), the rest 1 + t1/2. bands: six values, the five band levels and a
// sixth (the first further song value).
void band_gains_update(f32* gains, f32 peak, u32 n, const f32* bands, f32 t1);
// The same from the song's values and the first screen tint.
void band_gains_from_song(f32* gains, f32 peak, u32 n);

// ---- Scattering constants ---------------------------------------------------------------------------------

// Texture-scroll parameters and the two rows (three floats each) they give.
struct UvScroll {
  f32 scale_u, scale_v, rotation, direction, speed;
};
void env_uv_scroll_rows(const UvScroll& p, f32 t, f32 size_u, f32 size_v, f32 rows[2][3]);

// Kr, Km, E, g, scale, a word not read, scale depth, three wavelengths.
struct ScatterParams {
  f32 kr, km, sun, g, scale;
  u32 unused;
  f32 scale_depth;
  f32 wavelength[3];
};
// The fifteen constants of the sky's pixel shader.
void env_scatter_constants(const ScatterParams& p, f32 k, f32 out[15]);
// s · e^(−0.00287 + x(0.459 + x(3.83 + x(−6.80 + x 5.25)))), x = 1 − c, four lanes.
Vec4 env_scatter_scale(Vec4 c, f32 s);
// K / (−2g c + 1 + g^2)^1.5 per channel for the cosine of the two
// directions (the first normalised); constants as env_scatter_constants.
Vec4 env_scatter_phase(Vec4 a, Vec4 b, const f32 constants[15]);
// The in-scattered colour reaching `position` along `direction` over
// `length` (inside the shell of constants c), two samples at 0.25 and 0.75
// of the ray, × channel factors × record constant × 0.75; each channel
// c/(c + 1) when compress is set.
Vec4 env_scatter_colour(Vec4 position, Vec4 direction, f32 length, const f32 constants[15], Vec4 factors,
                        f32 record_constant, bool compress);
// The sky-shell constants from a record's words a (0), b (1), r (2), near
// (5) and far (6), stored from word 8 on.
void env_sky_constants(f32* record);
