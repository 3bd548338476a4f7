/*
 * Registers the map's shader family in its slot and uploads the constants its draws read. The
 * switch and hash tables are built at compile time; registration passes them to the loader with
 * the filter callback, which tests candidates against the same key array, so keys, hashes and
 * permutation numbers share one order. The pixel constant uploads do nothing while there is no
 * device.
 */
#include "game/screens/challenge_map_shade.h"

#include "engine/batches/perm.h"
#include "engine/gfx/device.h"
#include "engine/gfx/state.h"
#include "platform/common/calllog.h"
#include "shaders/sets.h"

MapShadeCounts g_map_shade_counts = {};

namespace {

constexpr PermutationSwitch map_shade_switch(const char* name, u8 shift, u8 bits) {
  return PermutationSwitch{perm_name_hash(name), shift, bits, 0};
}

// The key's fields from bit 0, as the manifest names them.
constexpr PermutationSwitch kMapShadeSwitches[] = {
    map_shade_switch("blendMode", 0, 2),
    map_shade_switch("pass", 2, 4),
    map_shade_switch("draw", 6, 2),
    map_shade_switch("unused", 8, 24),
};
constexpr u32 kMapShadeSwitchCount = sizeof(kMapShadeSwitches) / sizeof(kMapShadeSwitches[0]);

struct MapShadeHashes {
  u32 hashes[kMapShadePermutations];
};
// Hash i is made from key i, so the two arrays cannot drift apart. By the switch fields, key 0x0D
// is blendMode 1, pass 3, draw 0, and 0x4D differs only in draw 1.
constexpr MapShadeHashes map_shade_hashes() {
  MapShadeHashes t{};
  for (u32 i = 0; i < kMapShadePermutations; ++i) t.hashes[i] = perm_key_name_hash("MapShade", kMapShadeKeys[i]);
  return t;
}
constexpr MapShadeHashes kMapShadeHashes = map_shade_hashes();

}  // namespace

ShaderFamily* chmap_shade_register() {
  plat::calllog_record("chmap_shade_register");
  if (gfx_family(kMapShadeSlot) != nullptr) {
    ++g_map_shade_counts.skipped;
    return nullptr;
  }
  // Both permutation bytes as the procedural family's default: the map's
  // draws read neither.
  const ShaderFamilyDesc desc{chmap_shade_filter,
                              perm_name_hash("MapShade"),
                              kShaderSetMapShade,
                              0xFF00,
                              static_cast<u8>(kMapShadeSwitchCount),
                              static_cast<u8>(kMapShadePermutations),
                              kMapShadeSwitches,
                              kMapShadeHashes.hashes};
  ShaderFamily* family = gfx_load_shader_family(kMapShadeSlot, &desc);
  if (family == nullptr) {
    ++g_map_shade_counts.skipped;
    return nullptr;
  }
  ++g_map_shade_counts.registered;
  return family;
}

u32 chmap_shade_filter(u8* list, u32 count, const ShaderFamily*, const PermutationFilter* filter) {
  return perm_filter_by_flags2(list, count, kMapShadeKeys, kMapShadePermutations, filter);
}

void chmap_shade_view(const Mat44& view_projection) {
  for (u32 i = 0; i < 4; ++i) gfx_set_vs_constant(i, view_projection.r[i]);
}

// Writes c33 to c37 in one call, so it also replaces the reveal. A strip with its own front must
// call chmap_shade_reveal after this, not before.
void chmap_shade_band_vectors(const Vec4 vectors[kMapShadeVectors]) {
  if (IDirect3DDevice9* d = gfx_dev()) d->SetPixelShaderConstantF(kMapShadeVectorRegister, &vectors[0].x, kMapShadeVectors);
}

void chmap_shade_reveal(f32 front) {
  const Vec4 reveal{1.0f, front, 0.0f, 0.0f};
  if (IDirect3DDevice9* d = gfx_dev()) d->SetPixelShaderConstantF(kMapShadeRevealRegister, &reveal.x, 1);
}
