#pragma once
// The shader families that renderer start-up registers for the screen
// passes and the material batches: "Resample" (slot 0), "ProShade" (slot 1)
// and "Planet" (slot 2). Each registration hands its family's descriptor to
// the loader only when the slot is still empty, then marks every
// permutation for the vertex formats it is drawn with, whether or not it
// loaded the family (marking a marked slot changes nothing).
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

void perm_register_resample();
void perm_register_proshade();
void perm_register_planet();

// The vertex formats a permutation is drawn with (at most two); the count.
u32 perm_resample_formats(u32 key, u8 formats[2]);
u32 perm_proshade_formats(u64 key, u8 formats[2]);
u32 perm_planet_formats(u32 key, u8 formats[2]);

// Renderer start-up's registration table: the three registrations above,
// in that order.
extern const FamilyRegistrations g_batch_family_registrations;
