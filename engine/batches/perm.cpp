// Registration of the shader families of the screen passes and the
// material batches, their filters, the vertex formats the start-up
// families' permutations are drawn with, and the "ProShade" key lookup.
#include "engine/batches/perm.h"

#include "engine/core/bits.h"
#include "engine/gfx/vertex_format.h"
#include "shaders/sets.h"

namespace {

// Marks go to the built-in formats 1-24.
constexpr u32 kMarkedFormats = kBuiltinVertexFormats + 1;

// Which vertex formats a permutation is drawn with, from its key.
constexpr u32 resample_formats(u32 key, u8 formats[2]) {
  const u32 pass = key & 0x1F;
  const u32 source = (key >> 9) & 3;
  const u32 splits = (key >> 26) & 3;
  const u32 points = (key >> 28) & 15;
  const bool lights = splits != 0 || points != 0 || pass == 10 || pass == 11 || pass == 13 || pass == 14 ||
                      pass == 15 || pass == 16;
  const bool mesh = lights || source == 1 || pass == 1 || pass == 2 || pass == 4 || pass == 12 || pass == 17;
  formats[0] = mesh ? 1 : 4;
  if (!lights) return 1;
  formats[1] = 21;
  return 2;
}

// Only effect 0 marks formats here; the effects are drawn by their owners.
constexpr u32 proshade_formats(u64 key, u8 formats[2]) {
  const u32 pass = static_cast<u32>(key >> 2) & 15;
  const bool bit6 = ((key >> 6) & 1) != 0;
  const bool bit7 = ((key >> 7) & 1) != 0;
  const u32 effect = static_cast<u32>(key >> 8) & 31;
  const u32 stream = static_cast<u32>(key >> 13) & 3;
  const bool bit21 = ((key >> 21) & 1) != 0;
  const u32 shape = static_cast<u32>(key >> 27) & 3;
  if (effect != 0) return 0;
  const bool main = pass == 0 || pass == 6;
  const bool drawn = main || pass == 3;
  const bool coloured = drawn && bit7;
  // Bit 21 (screen space) keeps a permutation unlit whatever bit 6 says:
  // the signed-distance text permutations 57-62 are drawn with formats 1
  // and 21.
  const bool lit = coloured && shape != 2 && !(main && (effect == 2 || effect == 3)) && !bit21;
  const bool streamed = drawn && stream != 0;
  auto two = [&](u8 a, u8 b) {
    formats[0] = a;
    formats[1] = b;
    return 2u;
  };
  if (bit6) {
    if (lit && streamed && shape == 1) return two(19, 20);
    if (lit && streamed) return two(15, 16);
    if (lit) return two(14, 12);
    if (streamed) return two(9, 11);
    return two(8, 10);
  }
  if (lit && streamed) return two(5, 6);
  if (lit) {
    formats[0] = 4;
    return 1;
  }
  if (streamed) {
    formats[0] = 3;
    return 1;
  }
  return two(1, 21);
}

// Bit 7 (the glow pass) draws with format 24, the others with 10.
constexpr u32 planet_formats(u32 key, u8 formats[2]) {
  formats[0] = (key & 0x80) != 0 ? 24 : 10;
  return 1;
}

// The name hashes the loader finds each permutation's shaders by.
template <u32 N, class Key>
struct NameHashes {
  u32 hashes[N];
};
template <u32 N, class Key>
constexpr NameHashes<N, Key> name_hashes(const char* family, const Key (&keys)[N]) {
  NameHashes<N, Key> t{};
  for (u32 i = 0; i < N; ++i) t.hashes[i] = perm_key_name_hash(family, keys[i]);
  return t;
}
constexpr auto kResampleHashes = name_hashes<kResamplePermutations, u32>("Resample", kResampleKeys);
constexpr auto kProShadeHashes = name_hashes<kProShadePermutations, u64>("ProShade", kProShadeKeys);
constexpr auto kPlanetHashes = name_hashes<kPlanetPermutations, u32>("Planet", kPlanetKeys);
constexpr auto kUberHashes = name_hashes<kUberPermutations, u64>("PellanUber", kUberKeys);
constexpr auto kBuildingHashes = name_hashes<kBuildingPermutations, u32>("BuildingShade", kBuildingKeys);

constexpr PermutationSwitch sw(const char* name, u8 shift, u8 bits) { return PermutationSwitch{perm_name_hash(name), shift, bits, 0}; }

// The switches tile each key from bit 0; switches 0 and 1 have the same
// names in every family but "Resample".
constexpr PermutationSwitch kResampleSwitches[16] = {
    sw("passKind", 0, 5),      sw("filterWidth", 5, 4),   sw("sourceScale", 9, 2),    sw("radialCentre", 11, 1),
    sw("radialMode", 12, 1),   sw("radialSigmoid", 13, 1), sw("posterMode", 14, 2),    sw("mergeSource", 16, 1),
    sw("distortSource", 17, 1), sw("distortMix", 18, 1),   sw("distortMode", 19, 2),   sw("mergeMode", 21, 2),
    sw("depthMode", 23, 2),    sw("gradeMode", 25, 1),    sw("shadowSplits", 26, 2),  sw("pointLights", 28, 4),
};
constexpr PermutationSwitch kProShadeSwitches[24] = {
    sw("blendMode", 0, 2),    sw("pass", 2, 4),         sw("transform", 6, 1),   sw("coloured", 7, 1),
    sw("effect", 8, 5),       sw("stream", 13, 2),      sw("spriteMode", 15, 1), sw("uvMode", 16, 2),
    sw("fog", 18, 1),         sw("atmosphere", 19, 1),  sw("cubeMode", 20, 1),   sw("screenSpace", 21, 1),
    sw("depthBias", 22, 2),   sw("sideMode", 24, 3),    sw("shapeKind", 27, 2),  sw("holoMode", 29, 2),
    sw("bevelInner", 31, 1),  sw("bevelEdge", 32, 1),   sw("bevelSecond", 33, 1), sw("sdShadow", 34, 2),
    sw("sdBorder", 36, 2),    sw("sdHalo", 38, 1),      sw("sdThreshold", 39, 2), sw("sdScale", 41, 3),
};
constexpr PermutationSwitch kPlanetSwitches[10] = {
    sw("blendMode", 0, 2), sw("pass", 2, 4),     sw("transform", 6, 1), sw("glow", 7, 1),     sw("ground", 8, 1),
    sw("clouds", 9, 1),    sw("rim", 10, 1),     sw("bump", 11, 1),     sw("specular", 12, 1), sw("lightModel", 13, 2),
};

// The uber family's switches are the fields of its key; the first two
// carry the names every family but "Resample" gives its first two.
constexpr PermutationSwitch kUberSwitches[19] = {
    sw("blendMode", 0, 2),     sw("pass", 2, 4),          sw("rendererFlag", 6, 1),  sw("colourMap", 7, 1),
    sw("colourFeature", 8, 3), sw("fabric", 11, 1),       sw("lighting", 12, 2),     sw("normalMap", 14, 1),
    sw("fog", 15, 1),          sw("vertexColour", 16, 2), sw("shadow", 18, 3),       sw("ambientMap", 21, 1),
    sw("specular", 22, 2),     sw("specularMap", 24, 1),  sw("rim", 25, 1),          sw("colourMapAlpha", 26, 1),
    sw("sunRamp", 27, 1),      sw("ground", 28, 2),       sw("pointLights", 30, 3),
};
constexpr PermutationSwitch kBuildingSwitches[5] = {
    sw("blendMode", 0, 2), sw("pass", 2, 4), sw("windows", 6, 1), sw("bodyMode", 7, 2), sw("reflections", 9, 2),
};

constexpr u32 switch_bits(const PermutationSwitch* table, u32 count) {
  u32 bits = 0;
  for (u32 i = 0; i < count; ++i) {
    if (table[i].shift != bits) return 0;
    bits += table[i].bits;
  }
  return bits;
}
static_assert(switch_bits(kResampleSwitches, 16) == 32);
static_assert(switch_bits(kProShadeSwitches, 24) == 44);
static_assert(switch_bits(kPlanetSwitches, 10) == 15);
static_assert(switch_bits(kUberSwitches, 19) == 33);
static_assert(switch_bits(kBuildingSwitches, 5) == 11);
static_assert(kUberSwitches[0].name_hash == kProShadeSwitches[0].name_hash &&
              kUberSwitches[1].name_hash == kPlanetSwitches[1].name_hash &&
              kBuildingSwitches[1].name_hash == kProShadeSwitches[1].name_hash);

// A filter that requires nothing: (K & 0) == 0, and (K & 0) is never 1.
constexpr PermutationFilter kEveryPermutation = {0, 0, 0, 1};

// Marks each permutation for its formats: one list per format, in format order.
template <class Key>
void mark_formats(u32 slot, const Key* keys, u32 count, u32 (*formats_of)(Key, u8*)) {
  ShaderFamily* family = gfx_family(slot);
  if (family == nullptr) return;
  u8 lists[kMarkedFormats][256];
  u32 lengths[kMarkedFormats] = {};
  for (u32 i = 0; i < count && i < family->permutation_count; ++i) {
    u8 f[2] = {};
    const u32 n = formats_of(keys[i], f);
    for (u32 k = 0; k < n; ++k) lists[f[k]][lengths[f[k]]++] = static_cast<u8>(i);
  }
  for (u32 format = 0; format < kMarkedFormats; ++format) {
    if (lengths[format] != 0) gfx_perm_ensure_list(family, lengths[format], format, lists[format], &kEveryPermutation);
  }
}

// Distinct formats a family marks (for the arena it takes).
template <class Key>
constexpr u32 formats_marked(const Key* keys, u32 count, u32 (*formats_of)(Key, u8*)) {
  bool seen[kMarkedFormats] = {};
  u32 n = 0;
  for (u32 i = 0; i < count; ++i) {
    u8 f[2] = {};
    const u32 m = formats_of(keys[i], f);
    for (u32 k = 0; k < m; ++k) {
      if (!seen[f[k]]) {
        seen[f[k]] = true;
        ++n;
      }
    }
  }
  return n;
}

constexpr u32 resample_formats_fn(u32 key, u8* f) { return resample_formats(key, f); }
constexpr u32 proshade_formats_fn(u64 key, u8* f) { return proshade_formats(key, f); }
constexpr u32 planet_formats_fn(u32 key, u8* f) { return planet_formats(key, f); }

constexpr u64 family_bytes(u32 permutations, u32 formats) {
  return gfx_family_arena_bytes(permutations) + formats * gfx_perm_slot_array_bytes(permutations);
}

constexpr u64 kStartupFamilyBytes =
    family_bytes(kResamplePermutations,
                 formats_marked<u32>(kResampleKeys, kResamplePermutations, resample_formats_fn)) +
    family_bytes(kProShadePermutations,
                 formats_marked<u64>(kProShadeKeys, kProShadePermutations, proshade_formats_fn)) +
    family_bytes(kPlanetPermutations, formats_marked<u32>(kPlanetKeys, kPlanetPermutations, planet_formats_fn));

const FamilyRegisterFn kStartupFamilies[3] = {perm_register_resample, perm_register_proshade, perm_register_planet};

// The loaded family, or null when the slot was filled already or the set
// was refused.
ShaderFamily* load_when_empty(u32 slot, PermFilterFn filter, const char* name, const u8* set, u16 tag,
                              const PermutationSwitch* switches, u8 switch_count, const u32* hashes, u8 count) {
  if (gfx_family(slot) != nullptr) return nullptr;
  const ShaderFamilyDesc desc{filter, perm_name_hash(name), set, tag, switch_count, count, switches, hashes};
  return gfx_load_shader_family(slot, &desc);
}

// One filter walk over keys of either width.
template <class Key>
u32 filter_by_keys(u8* list, u32 count, const Key* keys, u32 key_count, const PermutationFilter* f) {
  u32 kept = 0;
  for (u32 i = 0; i < count; ++i) {
    const u8 index = list[i];
    // A number past the table names no permutation: its key is not read.
    if (index >= key_count) continue;
    const u64 k = keys[index];
    if ((k & f->a) == f->b && (k & f->c) != f->d) list[kept++] = index;
  }
  return kept;
}

// "ProShade"'s keys by a multiplicative hash that puts each of the 68 keys
// in a slot of its own (the multiplier was searched for once): a lookup is
// one multiply, one table byte and one test of the whole 64-bit key, with
// no chain of dependent loads.
constexpr u64 kProShadeHashMultiplier = 0x91280cbd2d972a51ull;
constexpr u32 kProShadeHashSlots = 256;
constexpr u8 kProShadeNoSlot = 0xFF;
constexpr u32 proshade_hash_slot(u64 key) { return static_cast<u32>((key * kProShadeHashMultiplier) >> 56); }
struct ProShadeHashTable {
  u8 index[kProShadeHashSlots];
  bool distinct;
};
constexpr ProShadeHashTable proshade_hash_table() {
  ProShadeHashTable t{};
  t.distinct = true;
  for (u8& i : t.index) i = kProShadeNoSlot;
  for (u32 i = 0; i < kProShadePermutations; ++i) {
    u8& at = t.index[proshade_hash_slot(kProShadeKeys[i])];
    if (at != kProShadeNoSlot) t.distinct = false;
    at = static_cast<u8>(i);
  }
  return t;
}
constexpr ProShadeHashTable kProShadeHash = proshade_hash_table();
static_assert(kProShadeHash.distinct, "two ProShade keys share a hash slot: search for another multiplier");

constexpr u16 proshade_tag(u64 key) {
  const u32 pass = static_cast<u32>(key >> 2) & 15;
  const bool bit7 = ((key >> 7) & 1) != 0;
  const u32 effect = static_cast<u32>(key >> 8) & 31;
  const bool main = pass == 0 || pass == 6;
  const bool drawn = main || pass == 3;
  const bool coloured = drawn && bit7;
  // The first byte keeps the descriptor's 0 for coloured and main
  // effect-1 permutations, except the pass-0 effects 11-13 and main effect 3.
  const bool first_zero = (coloured || (main && effect == 1)) && !(pass == 0 && effect >= 11 && effect <= 13) &&
                          !(main && effect == 3);
  const bool second_one = (main && effect >= 3 && effect <= 9) || effect == 23 || effect == 24;
  return static_cast<u16>((first_zero ? 0u : 0xFFu) | (second_one ? 0x100u : 0xFF00u));
}

// Every permutation of a freshly loaded "ProShade" gets its bytes.
void proshade_write_tags(ShaderFamily* family) {
  for (u32 i = 0; i < family->permutation_count && i < kProShadePermutations; ++i) {
    family->permutations[i].tag = proshade_tag(kProShadeKeys[i]);
  }
}

}  // namespace

u32 perm_resample_formats(u32 key, u8 formats[2]) { return resample_formats(key, formats); }
u32 perm_proshade_formats(u64 key, u8 formats[2]) { return proshade_formats(key, formats); }
u32 perm_planet_formats(u32 key, u8 formats[2]) { return planet_formats(key, formats); }

void perm_register_resample() {
  load_when_empty(0, perm_filter_resample, "Resample", kShaderSetResample, 0xFFFF, kResampleSwitches, 16,
                  kResampleHashes.hashes, kResamplePermutations);
  mark_formats<u32>(0, kResampleKeys, kResamplePermutations, resample_formats_fn);
}

void perm_register_proshade() {
  // First permutation byte 0, second 255, until the keys say otherwise.
  if (ShaderFamily* loaded = load_when_empty(1, perm_filter_proshade, "ProShade", kShaderSetProShade, 0xFF00,
                                             kProShadeSwitches, 24, kProShadeHashes.hashes, kProShadePermutations)) {
    proshade_write_tags(loaded);
  }
  mark_formats<u64>(1, kProShadeKeys, kProShadePermutations, proshade_formats_fn);
}

void perm_register_planet() {
  load_when_empty(2, perm_filter_planet, "Planet", kShaderSetPlanet, 0xFFFF, kPlanetSwitches, 10,
                  kPlanetHashes.hashes, kPlanetPermutations);
  // The glow pass (bit 7) draws with format 24, the others with 10.
  ShaderFamily* family = gfx_family(2);
  const PermutationFilter glow{0x80, 0x80, 0, 1};
  const PermutationFilter other{0x80, 0, 0, 1};
  gfx_perm_ensure_range(family, 24, &glow);
  gfx_perm_ensure_range(family, 10, &other);
}

void perm_register_uber() {
  load_when_empty(4, perm_filter_uber, "PellanUber", kShaderSetPellanUber, 0xFFFF, kUberSwitches, 19,
                  kUberHashes.hashes, kUberPermutations);
}

void perm_register_building() {
  load_when_empty(6, perm_filter_building, "BuildingShade", kShaderSetBuildingShade, 0xFFFF, kBuildingSwitches, 5,
                  kBuildingHashes.hashes, kBuildingPermutations);
}

u32 perm_filter_by_flags(u8* list, u32 count, const u32* keys, u32 key_count, const PermutationFilter* filter) {
  return filter_by_keys(list, count, keys, key_count, filter);
}

u32 perm_filter_by_flags2(u8* list, u32 count, const u64* keys, u32 key_count, const PermutationFilter* filter) {
  return filter_by_keys(list, count, keys, key_count, filter);
}

u32 perm_filter_resample(u8* list, u32 count, const ShaderFamily*, const PermutationFilter* filter) {
  return perm_filter_by_flags(list, count, kResampleKeys, kResamplePermutations, filter);
}
u32 perm_filter_proshade(u8* list, u32 count, const ShaderFamily*, const PermutationFilter* filter) {
  return perm_filter_by_flags2(list, count, kProShadeKeys, kProShadePermutations, filter);
}
u32 perm_filter_planet(u8* list, u32 count, const ShaderFamily*, const PermutationFilter* filter) {
  return perm_filter_by_flags(list, count, kPlanetKeys, kPlanetPermutations, filter);
}
u32 perm_filter_uber(u8* list, u32 count, const ShaderFamily*, const PermutationFilter* filter) {
  return perm_filter_by_flags2(list, count, kUberKeys, kUberPermutations, filter);
}
u32 perm_filter_building(u8* list, u32 count, const ShaderFamily*, const PermutationFilter* filter) {
  return perm_filter_by_flags(list, count, kBuildingKeys, kBuildingPermutations, filter);
}

u16 perm_proshade_tag(u64 key) { return proshade_tag(key); }

i32 perm_proshade_index(u32 low, u32 high) {
  const u64 key = u64{high} << 32 | low;
  const u8 index = kProShadeHash.index[proshade_hash_slot(key)];
  // Every bit must match, the high word included.
  return index != kProShadeNoSlot && kProShadeKeys[index] == key ? index : -1;
}

PermStats g_perm_stats;

u8 batch_material_layer(const u8* material) {
  const u32 state = core_load<u32>(material + kMaterialStateWord);
  u32 layer_class = material[kMaterialLayerClass];
  if (layer_class >= kMaterialLayerClasses) {
    // Archive data past the known classes: drawn as class 0, never lit.
    ++g_perm_stats.layer_classes_mended;
    layer_class = 0;
  }
  const u32 blend = (state >> 4) & 0x3FF;
  const bool opaque = blend == 0x1;
  const bool additive = blend == 0x11 || blend == 0x18;
  switch (layer_class) {
    case 1:
      return opaque ? 24 : 7;
    case 2:
      return 25;
    case 3:
      return opaque ? 24 : (additive ? 9 : 8);
    case 4:
      return opaque ? 1 : 20;
    default:
      return 4;
  }
}

const FamilyRegistrations g_batch_family_registrations = {kStartupFamilies, 3, kStartupFamilyBytes};
