#pragma once
// The shader families of the screen passes and the material batches:
// "Resample" (slot 0), "ProShade" (slot 1) and "Planet" (slot 2), which
// renderer start-up registers, and the uber family "PellanUber" (slot 4)
// and "BuildingShade" (slot 6), which the batch kinds register when they
// start. Each registration hands its family's descriptor (with the
// family's filter callback) to the loader only when the slot is still
// empty. The start-up three then mark their permutations for the vertex
// formats they are drawn with, whether or not they loaded the family
// (marking a marked slot changes nothing); slots 4 and 6 mark nothing
// here, the kinds that draw with them do.
//
// Also the exact-key lookup of "ProShade" permutations and the draw-list
// layer of a material.
#include "engine/batches/uber_tables.h"
#include "engine/core/name_hash.h"
#include "engine/core/types.h"
#include "engine/gfx/family.h"

// The name hash (engine/core/name_hash.h) of a NUL-terminated name.
constexpr u32 perm_name_hash(const char* text, u32 h = 0) { return core_name_hash_cstr(text, h); }

// The name hash of a permutation: its family's name, ":" and its key in 16
// upper-case hex digits ("Resample:0000000000000400").
constexpr u32 perm_key_name_hash(const char* family, u64 key) {
  u32 h = perm_name_hash(family);
  h = core_name_hash_step(h, ':');
  for (int shift = 60; shift >= 0; shift -= 4) {
    const u32 digit = static_cast<u32>(key >> shift) & 0xF;
    h = core_name_hash_step(h, static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10));
  }
  return h;
}

constexpr u32 kResamplePermutations = 64;
constexpr u32 kProShadePermutations = 68;
constexpr u32 kPlanetPermutations = 4;

// ---- The permutation keys, in permutation order ----

// "Resample": screen passes 0-22, then per number of point lights n = 0-7
// the ambient pass 23 + 5n and the directional passes 24 + 5n + s with s
// shadow splits, then colour grading (63).
struct ResampleKeyTable {
  u32 keys[kResamplePermutations];
};
constexpr ResampleKeyTable perm_resample_key_table() {
  constexpr u32 kPointLight = 0x10000000;  // bits 28-31
  constexpr u32 kShadowSplit = 0x4000000;  // bits 26-27
  ResampleKeyTable t{};
  const u32 passes[23] = {0,       1,       2,        0x200,    0x400,    0x402, 0x600, 0x200402,
                          0x10000, 0x10400, 0x400001, 0x400002, 0x20,     0x40,  0x60,  0xC0002,
                          0x800003, 0x800004, 0x103000, 0x8000, 6,        7,     0xC};
  for (u32 i = 0; i < 23; ++i) t.keys[i] = passes[i];
  for (u32 n = 0; n < 8; ++n) {
    t.keys[23 + 5 * n] = 0xB + n * kPointLight;
    for (u32 s = 0; s < 4; ++s) t.keys[24 + 5 * n + s] = 0xA + n * kPointLight + s * kShadowSplit;
  }
  t.keys[63] = 0x12;
  return t;
}
inline constexpr ResampleKeyTable kResampleKeyTable = perm_resample_key_table();
inline constexpr const u32 (&kResampleKeys)[kResamplePermutations] = kResampleKeyTable.keys;

inline constexpr u64 kProShadeKeys[kProShadePermutations] = {
    0x44,          0x20C0,        0x30020C0,     0x40020C0,     0x10020C0,     0xC0A0C0,     0x40C0,
    0x40040C0,     0x2040,        0x8040,        0x108040,      0x1C8040,      0x140,        0x4002C0,
    0x4003C0,      0x104C0,       0x105C0,       0x106C0,       0x107C0,       0x108C0,      0x109C0,
    0x33C0,        0x40036C0,     0x108000020C0, 0x8A40,        0xFC0,         0x11C0,       0x1540,
    0x8000,        0x2000,        0x2080,        0x4004080,     0x4080,        0x1002080,    0x8080,
    0x100008000,   0x200008000,   0x100008080,   0x3780,        0x3880,        0x3980,       0xB80,
    0x100000B80,   0x10C80,       0x100010C80,   0x100010D80,   0x8A80,        0x1008A80,    0x100008A00,
    0x200008A00,   0x280040C0,    0x4C0040C0,    0x6C0040C0,    0x100040C0,    0x140040C0,   0x300020C0,
    0x310020C0,    0x1208080,     0x10C00200080, 0x50000200080, 0x16C00200080, 0x96C00200080, 0x90C00200080,
    0x16C00200A80, 0x90C00200A80, 0x96C00200A80, 0x1208A80,     0x10C00200A80,
};

inline constexpr u32 kPlanetKeys[kPlanetPermutations] = {0x4, 0x3C0, 0x4940, 0x2340};

inline constexpr u32 kUberPermutations = uber_tables::kUberPermutations;
inline constexpr u32 kBuildingPermutations = uber_tables::kBuildingPermutations;
inline constexpr const u64 (&kUberKeys)[kUberPermutations] = uber_tables::kUberKeys;
inline constexpr const u32 (&kBuildingKeys)[kBuildingPermutations] = uber_tables::kBuildingKeys;

void perm_register_resample();
void perm_register_proshade();
void perm_register_planet();
// Slot 4 and slot 6: load when the slot is empty, else nothing; no marks.
void perm_register_uber();
void perm_register_building();

// ---- Permutation filters ----

// Keeps list entry i when key K = keys[list[i]] has (K & a) == b and
// (K & c) != d; one walk, kept entries compacted at the front in their
// order; returns how many were kept. An entry at or past key_count names no
// permutation and is dropped. 32-bit keys are taken with a zero high word.
u32 perm_filter_by_flags(u8* list, u32 count, const u32* keys, u32 key_count, const PermutationFilter* filter);
u32 perm_filter_by_flags2(u8* list, u32 count, const u64* keys, u32 key_count, const PermutationFilter* filter);

// The families' filter callbacks, each over its own key table.
u32 perm_filter_resample(u8* list, u32 count, const ShaderFamily* family, const PermutationFilter* filter);
u32 perm_filter_proshade(u8* list, u32 count, const ShaderFamily* family, const PermutationFilter* filter);
u32 perm_filter_planet(u8* list, u32 count, const ShaderFamily* family, const PermutationFilter* filter);
u32 perm_filter_uber(u8* list, u32 count, const ShaderFamily* family, const PermutationFilter* filter);
u32 perm_filter_building(u8* list, u32 count, const ShaderFamily* family, const PermutationFilter* filter);

// ---- "ProShade" ----

// The two permutation bytes (first in the low byte of the tag) that
// "ProShade" registration gives a permutation, from its key.
u16 perm_proshade_tag(u64 key);
// The "ProShade" permutation whose key is exactly (high << 32 | low), or
// -1: one slot of a collision-free hash of the 68 keys, then one test of
// the whole key.
i32 perm_proshade_index(u32 low, u32 high);

// ---- Material layer ----

// Material record fields the layer is chosen by: the render-state word,
// then the layer class.
constexpr u32 kMaterialStateWord = 0;   // u64 `RenderStateWord`
constexpr u32 kMaterialLayerClass = 8;  // u8, 0-4
constexpr u32 kMaterialLayerClasses = 5;

// The draw-list layer of a material: by its layer class and whether its
// blend (state bits 4-13) is opaque (1) or additive (0x11, 0x18). Layers 24
// and 25 stand for the pass-state bytes the emitters read them through. A
// class above 4 is read as class 0 and counted.
u8 batch_material_layer(const u8* material);

struct PermStats {
  u32 layer_classes_mended;  // materials whose layer class was above 4
};
extern PermStats g_perm_stats;

// The vertex formats a permutation is drawn with (at most two); the count.
u32 perm_resample_formats(u32 key, u8 formats[2]);
u32 perm_proshade_formats(u64 key, u8 formats[2]);
u32 perm_planet_formats(u32 key, u8 formats[2]);

// Renderer start-up's registration table: the three registrations above,
// in that order.
extern const FamilyRegistrations g_batch_family_registrations;
