/*
 * Describes the particle shaders to the graphics layer and loads them into their family slot.
 * Registration hands over a switch table, which splits a 64-bit key into named bit fields, and one
 * name hash per permutation, built from the same key table the bind callback filters by. Row order
 * ties these together: key i, hash i and permutation i must stay the same shader.
 */
#include "engine/fx/fx_family.h"

#include "engine/batches/perm.h"
#include "engine/fx/fx_keys.h"
#include "shaders/sets.h"

FxFamilyCounts g_fx_family_counts = {};

namespace {

// Evaluated at compile time, so the table holds finished hashes. In it, a field's shift is the
// previous shift plus the previous width (speed at 25 with 2 bits puts speedAtten at 27), so
// widening one field moves every later one.
constexpr PermutationSwitch fx_family_sw(const char* name, u8 shift, u8 bits) {
  return PermutationSwitch{perm_name_hash(name), shift, bits, 0};
}

// The key's fields from bit 0, as the family's manifest names them.
constexpr PermutationSwitch kFxFamilySwitches[kParticleFamilySwitches] = {
    fx_family_sw("reserved", 0, 2),        fx_family_sw("velocity", 2, 1),      fx_family_sw("fallback", 3, 1),
    fx_family_sw("motion", 4, 2),          fx_family_sw("alphaLuma", 6, 1),     fx_family_sw("perturb", 7, 1),
    fx_family_sw("layout", 8, 3),          fx_family_sw("tileFixed", 11, 1),    fx_family_sw("tileRandom", 12, 1),
    fx_family_sw("flipBook", 13, 1),       fx_family_sw("phase", 14, 1),        fx_family_sw("fade", 15, 1),
    fx_family_sw("oscMode", 16, 2),        fx_family_sw("lifeRandom", 18, 1),   fx_family_sw("lifeEnd", 19, 1),
    fx_family_sw("lifeOsc", 20, 1),        fx_family_sw("sizeRandom", 21, 1),   fx_family_sw("sizeAnim", 22, 1),
    fx_family_sw("sizeAtten", 23, 1),      fx_family_sw("sizeOsc", 24, 1),      fx_family_sw("speed", 25, 2),
    fx_family_sw("speedAtten", 27, 1),     fx_family_sw("speedOsc", 28, 1),     fx_family_sw("rotation", 29, 2),
    fx_family_sw("spinRandom", 31, 1),     fx_family_sw("spinAnim", 32, 1),     fx_family_sw("spinAtten", 33, 1),
    fx_family_sw("spinOsc", 34, 1),        fx_family_sw("stretch", 35, 2),      fx_family_sw("stretchAnim", 37, 1),
    fx_family_sw("stretchAtten", 38, 1),   fx_family_sw("stretchOsc", 39, 1),   fx_family_sw("radius", 40, 3),
    fx_family_sw("radiusAtten", 43, 1),    fx_family_sw("radiusOsc", 44, 1),    fx_family_sw("boxes", 45, 2),
    fx_family_sw("cone", 47, 2),           fx_family_sw("unusedH17", 49, 1),    fx_family_sw("colour", 50, 2),
    fx_family_sw("colourAnim", 52, 1),     fx_family_sw("colourAtten", 53, 1),  fx_family_sw("colourOsc", 54, 1),
    fx_family_sw("direction", 55, 2),      fx_family_sw("velAdd", 57, 1),       fx_family_sw("velMadd", 58, 1),
    fx_family_sw("fogDistance", 59, 1),    fx_family_sw("colourMatrix", 60, 2), fx_family_sw("gamma", 62, 1),
    fx_family_sw("unusedH31", 63, 1),
};

// Wraps the array so that a function can return it by value.
struct FxFamilyHashes {
  u32 hashes[kParticlePermutations];
};

FxFamilyHashes fx_family_hashes() {
  FxFamilyHashes h{};
  for (u32 i = 0; i < kParticlePermutations; ++i) h.hashes[i] = perm_key_name_hash("VSPar", kParticleKeys64[i]);
  return h;
}

}  // namespace

// The header spells the hash as a literal; this stops the build if the literal and the name drift
// apart.
static_assert(perm_name_hash("VSPar") == kParticleFamilyNameHash);

ShaderFamily* fx_family_register() {
  if (gfx_family(kParticleFamilySlot) != nullptr) {
    ++g_fx_family_counts.skipped;
    return nullptr;
  }
  // Built on the first call that finds the slot empty, then kept: static storage keeps the
  // descriptor's hash pointer valid after this function returns.
  static const FxFamilyHashes hashes = fx_family_hashes();
  const ShaderFamilyDesc desc{fx_family_bind,
                              kParticleFamilyNameHash,
                              kShaderSetVSPar,
                              0xFFFF,
                              static_cast<u8>(kParticleFamilySwitches),
                              static_cast<u8>(kParticlePermutations),
                              kFxFamilySwitches,
                              hashes.hashes};
  ShaderFamily* family = gfx_load_shader_family(kParticleFamilySlot, &desc);
  // A refused load returns null and raises neither counter.
  if (family != nullptr) ++g_fx_family_counts.registered;
  return family;
}

u32 fx_family_bind(u8* list, u32 count, const ShaderFamily*, const PermutationFilter* filter) {
  return perm_filter_by_flags2(list, count, kParticleKeys64, kParticlePermutations, filter);
}
