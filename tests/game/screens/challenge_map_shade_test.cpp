// The challenge map's own shader family on the stand-in device: its
// manifest rows (shaders/mapshade.fam) declare exactly the registers the
// band and marker draws write, the family loads into its slot once, and
// the draws' constants land register by register: the view-projection at
// vertex c0-c3, the band's four shading vectors and reveal at pixel
// c33-c37, a report strip's reveal (1, front) at c37. The stand-in flags a
// declared register left unwritten, and each draw's snapshot holds the
// declared registers' values and any register written that neither shader
// declares.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/arena.h"
#include "engine/gfx/family.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/state.h"
#include "game/screens/challenge_map_shade.h"
#include "tests/engine/gfx/fixture.h"
#include "tests/support/manifest_rows.h"

namespace {

namespace shh = plat::harness;

using ShadeRow = testfam::ManifestRow;

// A permutation's float registers in the map's own family.
ShadeRow shade_row(u32 perm) { return testfam::manifest_row(std::string(ZV_SHADERS_DIR) + "/mapshade.fam", perm); }

class MapShadeStreams : public gfxtest::FormatsTest {
 protected:
  void SetUp() override {
    FormatsTest::SetUp();
    begin();
    mark_ = mem_up_mark(&g_arena);
    family_ = chmap_shade_register();
    ASSERT_NE(family_, nullptr);
    ASSERT_TRUE(gfx_dev()->CreateVertexBuffer(4 * 64, 0, 0, D3DPOOL_MANAGED, &vb_, nullptr) >= 0);
    gfx_dev()->BeginScene();
  }
  void TearDown() override {
    if (gfx_dev() != nullptr) gfx_dev()->EndScene();
    if (vb_ != nullptr) vb_->Release();
    gfx_families_clear();
    mem_up_restore(&g_arena, mark_);
    FormatsTest::TearDown();
  }
  // Binds the permutation's shaders and its format's declaration, runs the
  // constants and draws: the draw's snapshot.
  template <class F>
  shh::GfxSnapshot stream(u32 perm, u32 format, u32 stride, F constants) {
    const ShaderPermutation* p = &family_->permutations[perm];
    IDirect3DVertexDeclaration9** decl = gfx_perm_slot_get(p, format);
    EXPECT_TRUE(decl != nullptr && *decl != nullptr);
    IDirect3DDevice9* d = gfx_dev();
    if (decl != nullptr) d->SetVertexDeclaration(*decl);
    gfx_bind_shader_pair(p);
    d->SetStreamSource(0, vb_, 0, stride);
    shh::expect_violation("gfx.draw.sampler_empty");
    constants();
    d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
    const auto shots = shh::gfx_snapshot_view(0);
    return shots.empty() ? shh::GfxSnapshot{} : shots.back();
  }
  static const f32* reg(const shh::GfxSnapshot& s, bool vertex, u32 r) {
    for (const auto& c : s.constants) {
      if (c.vertex == vertex && c.first <= r && r < c.first + c.count) return &c.values[4 * (r - c.first)];
    }
    return nullptr;
  }
  static void expect_reg(const shh::GfxSnapshot& s, bool vertex, u32 r, Vec4 v) {
    const f32* got = reg(s, vertex, r);
    ASSERT_NE(got, nullptr) << (vertex ? "vs c" : "ps c") << r << " not declared";
    const f32 want[4] = {v.x, v.y, v.z, v.w};
    for (u32 k = 0; k < 4; ++k) EXPECT_EQ(got[k], want[k]) << (vertex ? "vs c" : "ps c") << r << "." << k;
  }
  static Mat44 view() {
    Mat44 m{};
    for (u32 i = 0; i < 4; ++i) m.r[i] = Vec4{1.0f + i, 2.0f + i, 3.0f + i, 4.0f + i};
    return m;
  }

  u8* mark_ = nullptr;
  ShaderFamily* family_ = nullptr;
  IDirect3DVertexBuffer9* vb_ = nullptr;
};

TEST_F(MapShadeStreams, TheRowsDeclareTheDrawsRegistersAndTheFamilyLoadsOnce) {
  const ShadeRow bands = shade_row(kMapShadeBands), markers = shade_row(kMapShadeMarkers);
  EXPECT_EQ(bands.vs, (std::set<u32>{0, 1, 2, 3}));
  EXPECT_EQ(bands.ps, (std::set<u32>{33, 34, 35, 36, 37})) << "four shading vectors, then the reveal";
  EXPECT_EQ(markers.vs, (std::set<u32>{0, 1, 2, 3}));
  EXPECT_TRUE(markers.ps.empty());
  EXPECT_EQ(family_->permutation_count, kMapShadePermutations);
  EXPECT_EQ(gfx_family(kMapShadeSlot), family_);
  const u32 skipped = g_map_shade_counts.skipped;
  EXPECT_EQ(chmap_shade_register(), nullptr) << "the slot is taken";
  EXPECT_EQ(g_map_shade_counts.skipped, skipped + 1);
  // The filter keeps the permutations by their keys: the markers' draw bit.
  u8 list[2] = {0, 1};
  const PermutationFilter markers_only{0xC0, 0x40, 0, 1};
  EXPECT_EQ(chmap_shade_filter(list, 2, family_, &markers_only), 1u);
  EXPECT_EQ(list[0], kMapShadeMarkers);
}

TEST_F(MapShadeStreams, TheBandAndItsReportStripLandOnTheirRegisters) {
  const Mat44 m = view();
  const Vec4 vectors[kMapShadeVectors] = {
      {0.25f, 0.5f, 0.75f, 0.3f}, {0.1f, 0.2f, 0.3f, 0.4f}, {0.6f, 0.7f, 0.8f, 0.9f}, {1, 1, 1, 1}, {128, 0, 0, 0}};
  const shh::GfxSnapshot main = stream(kMapShadeBands, kMapShadeBandFormat, 24, [&] {
    chmap_shade_view(m);
    chmap_shade_band_vectors(vectors);
  });
  for (u32 r = 0; r < 4; ++r) expect_reg(main, true, r, m.r[r]);
  for (u32 i = 0; i < kMapShadeVectors; ++i) expect_reg(main, false, kMapShadeVectorRegister + i, vectors[i]);
  EXPECT_TRUE(main.undeclared_vs.empty()) << main.undeclared_vs.size();
  EXPECT_TRUE(main.undeclared_ps.empty()) << main.undeclared_ps.size();
  // A report strip: only its reveal changes; the vectors stay.
  const shh::GfxSnapshot strip = stream(kMapShadeBands, kMapShadeBandFormat, 24, [] { chmap_shade_reveal(2.5f); });
  expect_reg(strip, false, kMapShadeRevealRegister, Vec4{1.0f, 2.5f, 0.0f, 0.0f});
  expect_reg(strip, false, kMapShadeVectorRegister, vectors[0]);
  EXPECT_TRUE(strip.undeclared_ps.empty());
}

TEST_F(MapShadeStreams, TheMarkersTakeTheViewAlone) {
  const Mat44 m = view();
  const shh::GfxSnapshot s = stream(kMapShadeMarkers, kMapShadeMarkerFormat, 16, [&] { chmap_shade_view(m); });
  for (u32 r = 0; r < 4; ++r) expect_reg(s, true, r, m.r[r]);
  EXPECT_TRUE(s.undeclared_vs.empty());
  EXPECT_TRUE(s.undeclared_ps.empty());
  // The band vectors written before a marker draw are registers its pixel
  // shader does not declare: the snapshot names them.
  const Vec4 vectors[kMapShadeVectors] = {};
  const shh::GfxSnapshot stale = stream(kMapShadeMarkers, kMapShadeMarkerFormat, 16, [&] {
    chmap_shade_view(m);
    chmap_shade_band_vectors(vectors);
  });
  EXPECT_EQ(stale.undeclared_ps, (std::vector<uint32_t>{33, 34, 35, 36, 37}));
}

}  // namespace
