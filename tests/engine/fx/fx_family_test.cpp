// The particle shader family: loaded into slot 5 once, with every
// permutation named by its key.
#include <gtest/gtest.h>

#include "engine/batches/perm.h"
#include "engine/fx/fx_family.h"
#include "engine/fx/fx_keys.h"
#include "tests/engine/gfx/fixture.h"

namespace {

using plat::harness::GfxCall;

class ParticleFamilyLoad : public gfxtest::FormatsTest {};

TEST_F(ParticleFamilyLoad, FillsSlotFiveOnce) {
  begin();
  // The counts are global and carry over from earlier loads, so the checks below compare with this
  // snapshot instead of fixed numbers.
  const FxFamilyCounts before = g_fx_family_counts;
  ShaderFamily* family = fx_family_register();
  ASSERT_NE(family, nullptr) << "the committed set loads";
  EXPECT_EQ(gfx_family(kParticleFamilySlot), family);
  EXPECT_EQ(family->permutation_count, kParticlePermutations);
  EXPECT_EQ(family->filter, fx_family_bind);
  // Read after the first load, so that an equal count later proves the repeat made no vertex
  // shader.
  const u32 made = plat::harness::gfx_count(GfxCall::CreateVertexShader);
  // Null here means that nothing was loaded, not that the family is missing: it stays in its slot.
  EXPECT_EQ(fx_family_register(), nullptr);
  EXPECT_EQ(gfx_family(kParticleFamilySlot), family);
  EXPECT_EQ(plat::harness::gfx_count(GfxCall::CreateVertexShader), made) << "a second call loads nothing";
  EXPECT_EQ(g_fx_family_counts.registered, before.registered + 1);
  EXPECT_EQ(g_fx_family_counts.skipped, before.skipped + 1);
  for (u32 i = 0; i < kParticlePermutations; ++i) {
    // The pixel shader names the first permutation that shares it.
    const auto ps = plat::harness::gfx_shader(family->permutations[i].shaders.ps);
    // The search ends at i at the latest. If permutations 0 and 3 share a pixel shader, both
    // expect the key of row 0.
    u32 first = 0;
    while (family->permutations[first].shaders.ps != family->permutations[i].shaders.ps) ++first;
    EXPECT_EQ(ps.key, kParticleKeys64[first]) << i;
  }
}

}  // namespace
