// The element routines' call streams on the stand-in device, register by
// register against the ProShade manifest rows their shaders come from
// (shaders/proshade.fam): the flow constants under the aurora row (13, its
// per-copy c36-c37 the ring draw's), the lit constants under the cloud dome
// row (12, its c34-c35 the ground tiles' draw's), the atmosphere light
// under the scattering row (11). Each routine runs after the caller's
// registers (c0-c3 and the draw routine's) and before one draw of the
// row's shaders: the stand-in flags any declared register left unwritten,
// and the draw's snapshot holds every declared register's value and the
// registers written that neither shader declares. The ring copies and the
// ground tiles draw a small indexed mesh themselves, after the flow and
// the lit constants: every draw is checked the same way.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/batches/perm.h"
#include "engine/core/arena.h"
#include "engine/core/math/vec.h"
#include "engine/gfx/family.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/resource.h"
#include "engine/gfx/state.h"
#include "engine/render/procedural.h"
#include "game/environments/element_draw.h"
#include "tests/engine/gfx/fixture.h"
#include "tests/support/manifest_rows.h"

namespace {

namespace shh = plat::harness;

using testfam::ManifestRow;
ManifestRow manifest_row(u32 perm) { return testfam::manifest_row(std::string(ZV_SHADERS_DIR) + "/proshade.fam", perm); }

class ElementStreams : public gfxtest::FormatsTest {
 protected:
  void SetUp() override {
    FormatsTest::SetUp();
    begin();
    mark_ = mem_up_mark(&g_arena);
    perm_register_proshade();
    ASSERT_TRUE(gfx_dev()->CreateVertexBuffer(3 * 64, 0, 0, D3DPOOL_MANAGED, &vb_, nullptr) >= 0);
    gfx_dev()->BeginScene();
  }
  void TearDown() override {
    if (gfx_dev() != nullptr) gfx_dev()->EndScene();
    if (vb_ != nullptr) vb_->Release();
    if (mesh_vb_ != nullptr) gfx_vb_release(mesh_vb_);
    if (mesh_ib_ != nullptr) gfx_ib_release(mesh_ib_);
    // The families lie above the mark: forgotten before it goes back.
    gfx_families_clear();
    mem_up_restore(&g_arena, mark_);
    FormatsTest::TearDown();
  }
  // Binds the row's shaders and a declaration of the format, writes c0-c3
  // and the `extra` vertex registers (zeros), runs the routine and draws:
  // the draw's snapshot. The rows' samplers hold no texture here.
  template <class F>
  shh::GfxSnapshot stream(u32 perm, u32 format, u32 stride, std::vector<u32> extra, F routine) {
    if (!bind_row(perm, format, extra)) return {};
    IDirect3DDevice9* d = gfx_dev();
    d->SetStreamSource(0, vb_, 0, stride);
    routine();
    d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
    const auto shots = shh::gfx_snapshot_view(0);
    return shots.empty() ? shh::GfxSnapshot{} : shots.back();
  }
  // The row's shaders and declaration bound, c0-c3 and the `extra` vertex
  // registers written (zeros).
  bool bind_row(u32 perm, u32 format, const std::vector<u32>& extra) {
    const ShaderFamily* family = gfx_family(1);
    EXPECT_NE(family, nullptr);
    if (family == nullptr || perm >= family->permutation_count) return false;
    const ShaderPermutation* p = &family->permutations[perm];
    IDirect3DVertexDeclaration9** decl = gfx_perm_slot_get(p, format);
    EXPECT_TRUE(decl != nullptr && *decl != nullptr);
    IDirect3DDevice9* d = gfx_dev();
    if (decl != nullptr) d->SetVertexDeclaration(*decl);
    gfx_bind_shader_pair(p);
    const Vec4 zero{};
    for (u32 r = 0; r < 4; ++r) gfx_set_vs_constant(r, zero);
    for (u32 r : extra) gfx_set_vs_constant(r, zero);
    shh::expect_violation("gfx.draw.sampler_empty");
    return true;
  }
  // The mesh fixture the ring and ground routines draw: one triangle of
  // 8-byte vertices (format 10: SHORT4N positions) with its three indices, both buffers named
  // by arena offset the way a geometry record names them (the stream list
  // at +12, the index buffer at +20), behind a mesh of one indexed
  // triangle.
  void make_mesh() {
    auto* vertices = static_cast<i16*>(mem_up_take(&g_arena, 24, 4));
    const i16 tri[12] = {0, 0, 0, 32767, 32767, 0, 0, 32767, 0, 32767, 0, 32767};
    std::memcpy(vertices, tri, sizeof tri);
    auto* indices = static_cast<u16*>(mem_up_take(&g_arena, 8, 4));
    const u16 idx[4] = {0, 1, 2, 0};
    std::memcpy(indices, idx, sizeof idx);
    vsrc_ = BufferCopySource{{0}, ArenaRef<u8>::of(reinterpret_cast<u8*>(vertices)), 24};
    isrc_ = BufferCopySource{{0}, ArenaRef<u8>::of(reinterpret_cast<u8*>(indices)), 6};
    mesh_vb_ = gfx_vb_create(24, gfx_restore_from_copy, &vsrc_);
    mesh_ib_ = gfx_ib_create(3, gfx_restore_from_copy, &isrc_);
    ASSERT_NE(mesh_vb_, nullptr);
    ASSERT_NE(mesh_ib_, nullptr);
    gfx_restore_from_copy(mesh_vb_, &vsrc_);
    gfx_restore_from_copy(mesh_ib_, &isrc_);
    auto* streams = static_cast<u32*>(mem_up_take(&g_arena, 20, 4));
    std::memset(streams, 0, 20);
    streams[0] = 1;
    streams[1] = static_cast<u32>(reinterpret_cast<u8*>(mesh_vb_) - g_arena.base);
    const u32 list = static_cast<u32>(reinterpret_cast<u8*>(streams) - g_arena.base);
    const u32 ib = static_cast<u32>(reinterpret_cast<u8*>(mesh_ib_) - g_arena.base);
    mesh_ = BatchMesh{};
    mesh_.primitive_count = 1;
    mesh_.primitive_type = 4;  // triangle list
    mesh_.vertex_format = 10;
    std::memcpy(mesh_.links, &list, 4);
    std::memcpy(mesh_.links + 8, &ib, 4);
  }
  // Every draw of the frame so far.
  static std::vector<shh::GfxSnapshot> draws() { return shh::gfx_snapshots(0); }
  static const f32* reg(const shh::GfxSnapshot& s, bool vertex, u32 r) {
    for (const auto& c : s.constants) {
      if (c.vertex == vertex && c.first <= r && r < c.first + c.count) return &c.values[4 * (r - c.first)];
    }
    return nullptr;
  }
  static void expect_reg(const shh::GfxSnapshot& s, bool vertex, u32 r, Vec4 v, const char* what) {
    const f32* got = reg(s, vertex, r);
    ASSERT_NE(got, nullptr) << what << (vertex ? " vs c" : " ps c") << r << " not declared";
    const f32 want[4] = {v.x, v.y, v.z, v.w};
    for (u32 k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], 1e-5f) << what << (vertex ? " vs c" : " ps c") << r << "." << k;
  }

  u8* mark_ = nullptr;
  IDirect3DVertexBuffer9* vb_ = nullptr;
  BufferCopySource vsrc_{}, isrc_{};
  GpuBuffer* mesh_vb_ = nullptr;
  GpuBuffer* mesh_ib_ = nullptr;
  BatchMesh mesh_{};
};

TEST_F(ElementStreams, TheManifestRowsDeclareWhatTheRoutinesWrite) {
  // The rows' registers from c33 (vertex) and c17 (pixel) up: the
  // routines' ranges with their draw routines' registers.
  const auto above = [](const std::set<u32>& regs, u32 first) {
    std::set<u32> out;
    for (u32 r : regs) {
      if (r >= first) out.insert(r);
    }
    return out;
  };
  const ManifestRow aurora = manifest_row(13), clouds = manifest_row(12), scatter = manifest_row(11);
  EXPECT_EQ(above(aurora.vs, 33), (std::set<u32>{33, 34, 35, 36, 37})) << "flow c33-c35, ring copies c36-c37";
  EXPECT_EQ(above(aurora.ps, 17), (std::set<u32>{17, 18, 19}));
  EXPECT_EQ(above(clouds.vs, 33), (std::set<u32>{33, 34, 35})) << "lit c33, ground tiles c34-c35";
  EXPECT_EQ(above(clouds.ps, 17), (std::set<u32>{17, 18, 19, 20, 21, 22}));
  // The atmosphere block's seven registers, c33-c39, its head register the
  // up axis.
  EXPECT_EQ(above(scatter.vs, kAtmoFirstRegister), (std::set<u32>{33, 34, 35, 36, 37, 38, 39}));
  EXPECT_EQ(above(scatter.ps, 17), (std::set<u32>{17, 18, 19}));
}

// Flow: VS c33 the sizes, c34-c35 A's scroll rows; PS c17 the scaled
// values, c18-c19 B's rows; every declared register written, nothing
// undeclared.
TEST_F(ElementStreams, FlowConstantsRegisterByRegister) {
  EnvFlowRecord r{};
  r.values[0] = 1.0f;
  r.values[1] = 2.0f;
  r.values[2] = 3.0f;
  r.values[3] = 0.75f;
  r.size_u = 4.0f;
  r.size_v = 2.0f;
  r.a = UvScroll{1.0f, 1.0f, 0.5f, 0.25f, 0.5f};
  r.b = UvScroll{2.0f, 0.5f, -0.5f, 0.0f, 0.25f};
  r.time = 2.0f;
  r.intensity = 2.0f;
  const shh::GfxSnapshot s = stream(13, 10, 16, {36, 37}, [&] { env_flow_constants(r); });
  EXPECT_TRUE(s.undeclared_vs.empty()) << s.undeclared_vs.size();
  EXPECT_TRUE(s.undeclared_ps.empty()) << s.undeclared_ps.size();
  f32 a[2][3], b[2][3];
  env_uv_scroll_rows(r.a, r.time, r.size_u, r.size_v, a);
  env_uv_scroll_rows(r.b, r.time, r.size_u, r.size_v, b);
  expect_reg(s, true, 33, Vec4{4.0f, 2.0f, 0.0f, 0.0f}, "flow");
  expect_reg(s, true, 34, Vec4{a[0][0], a[0][1], a[0][2], 0.0f}, "flow");
  expect_reg(s, true, 35, Vec4{a[1][0], a[1][1], a[1][2], 0.0f}, "flow");
  expect_reg(s, false, 17, Vec4{0.5f, 1.0f, 1.5f, 0.75f * 0.33333334f}, "flow");
  expect_reg(s, false, 18, Vec4{b[0][0], b[0][1], b[0][2], 0.0f}, "flow");
  expect_reg(s, false, 19, Vec4{b[1][0], b[1][1], b[1][2], 0.0f}, "flow");
}

// Lit: VS c33 and PS c17-c22 from the element's and definition's words.
TEST_F(ElementStreams, LitConstantsRegisterByRegister) {
  f32 e[18], d[17];
  for (u32 i = 0; i < 18; ++i) e[i] = static_cast<f32>(i) + 0.5f;
  for (u32 i = 0; i < 17; ++i) d[i] = 100.0f + static_cast<f32>(i);
  e[15] = 0.0f;  // the direction (0, 0, 2) through the identity: (0, 0, 1)
  e[16] = 0.0f;
  e[17] = 2.0f;
  u32 ew[18], dw[17];
  std::memcpy(ew, e, sizeof(e));
  std::memcpy(dw, d, sizeof(d));
  const shh::GfxSnapshot s = stream(12, 10, 16, {34, 35}, [&] { env_lit_constants(ew, dw, math_mat34_identity()); });
  EXPECT_TRUE(s.undeclared_vs.empty());
  EXPECT_TRUE(s.undeclared_ps.empty());
  expect_reg(s, true, 33, Vec4{d[8], d[2], e[14], 0.0f}, "lit");
  expect_reg(s, false, 17, Vec4{e[1], e[2], e[3], d[3]}, "lit");
  expect_reg(s, false, 18, Vec4{e[4], e[5], e[6], d[8]}, "lit");
  expect_reg(s, false, 19, Vec4{0.0f, 0.0f, d[4], 0.0f}, "lit");
  expect_reg(s, false, 20, Vec4{d[14], d[15], d[16], d[2]}, "lit");
  expect_reg(s, false, 21, Vec4{e[7], e[8], e[9], e[10]}, "lit");
  expect_reg(s, false, 22, Vec4{e[11], e[12], e[13], d[9]}, "lit");
}

// Light: VS c33-c39 the atmosphere block (c37.x replaced), PS c17 = -n,
// c18 and c19 from the definition and the light description.
TEST_F(ElementStreams, LightConstantsRegisterByRegister) {
  f32 light[16] = {0.65f, 0.57f, 0.475f, 15.0f, 0.025f, 0.25f, 0.0025f, 0.0015f, -0.85f, 1.0f,
                   0.3f,  0.4f,  0.5f,   0.6f,  0.7f,   0.5f};
  f32 d[4] = {0.0f, 0.0f, 0.0f, 3.0f};
  u32 dw[4];
  std::memcpy(dw, d, sizeof(d));
  const Vec4 dir{0.0f, 3.0f, 4.0f, 0.0f};
  const shh::GfxSnapshot s =
      stream(11, 10, 16, {}, [&] {
        const Vec4 white{1.0f, 1.0f, 1.0f, 1.0f};  // the caller's PS c2
        gfx_dev()->SetPixelShaderConstantF(2, &white.x, 1);
        env_light_constants(dw, light, dir, math_mat34_identity());
      });
  EXPECT_TRUE(s.undeclared_vs.empty()) << s.undeclared_vs.size();
  EXPECT_TRUE(s.undeclared_ps.empty());
  // The block as the routine builds it.
  AtmoDescription description{};
  std::memcpy(description.q, light, sizeof(description.q));
  const AtmoBody body{light[4], light[15]};
  const Vec4 n{0.0f, 0.6f, 0.8f, 0.0f};
  const f32 range = light[4] + 1.0f;
  Vec4 block[7] = {};
  f32 h = 0.0f;
  rend_atmo_constants(&description, &body, n, Vec4{range, range, range, range}, block, &block[0], &h);
  block[4].x = std::exp((1.0f - h) * block[4].w);
  for (u32 r = 0; r < 7; ++r) expect_reg(s, true, 33 + r, block[r], "light");
  expect_reg(s, false, 17, Vec4{-n.x, -n.y, -n.z, -n.w}, "light");
  expect_reg(s, false, 18, Vec4{3.0f, 9.0f, light[10], light[11]}, "light");
  expect_reg(s, false, 19, Vec4{light[12], light[13], light[14], 0.0f}, "light");
}

// The ring: the flow constants, then ceil(copies) indexed draws of the
// mesh, copy i with VS c36 = (1, 1, i, 0) and c37 = (-2 pi / copies,
// -(z - z0) / length, (start - 2 pi i) / copies, z / length); each draw
// holds every register the aurora row declares and nothing else.
TEST_F(ElementStreams, RingCopiesRegisterByRegister) {
  make_mesh();
  ASSERT_TRUE(bind_row(13, 10, {}));
  EnvFlowRecord flow{};
  flow.size_u = 1.0f;
  flow.size_v = 1.0f;
  flow.intensity = 1.0f;
  env_flow_constants(flow);
  g_env_draw_counts = EnvDrawCounts{};
  const EnvRing ring{2.5f, 1.0f, 3.0f, 1.0f, 4.0f};
  ASSERT_EQ(env_ring_draw(&mesh_, &mesh_, ring), 3u);
  EXPECT_EQ(g_env_draw_counts.ring_draws, 3u);
  const auto shots = draws();
  ASSERT_EQ(shots.size(), 3u);
  constexpr f32 k2pi = 2.0f * std::numbers::pi_v<f32>;
  for (u32 i = 0; i < 3; ++i) {
    const shh::GfxSnapshot& s = shots[i];
    EXPECT_TRUE(s.indexed);
    EXPECT_EQ(s.primitives, 1u);
    EXPECT_EQ(s.vertices, 3u);
    ASSERT_EQ(s.streams.size(), 1u);
    EXPECT_EQ(s.streams[0].stride, 8u);
    EXPECT_NE(s.indices, 0u);
    EXPECT_TRUE(s.undeclared_vs.empty()) << "copy " << i;
    EXPECT_TRUE(s.undeclared_ps.empty()) << "copy " << i;
    const f32 angle = 1.0f - k2pi * static_cast<f32>(i);
    expect_reg(s, true, 36, Vec4{1.0f, 1.0f, static_cast<f32>(i), 0.0f}, "ring");
    expect_reg(s, true, 37, Vec4{-k2pi / 2.5f, -0.5f, angle / 2.5f, 0.75f}, "ring");
    expect_reg(s, true, 33, Vec4{1.0f, 1.0f, 0.0f, 0.0f}, "ring: flow's c33 kept");
  }
  EXPECT_EQ(shh::violation_count("gfx.draw.constant_unwritten"), 0);
  // A ring of no copies draws nothing and is no refusal; a mesh without
  // its index buffer is refused before any register is written.
  EXPECT_EQ(env_ring_draw(&mesh_, &mesh_, EnvRing{0.0f, 0.0f, 0.0f, 0.0f, 1.0f}), 0u);
  BatchMesh no_indices = mesh_;
  std::memset(no_indices.links + 8, 0, 4);
  EXPECT_EQ(env_ring_draw(&no_indices, &no_indices, ring), 0u);
  EXPECT_EQ(g_env_draw_counts.refused, 1u);
  EXPECT_EQ(draws().size(), 3u);
}

// The ground tiles: the lit constants, then one indexed draw per tile of
// the footprint, row by row, each with VS c34 = (tile x, tile y, 1, 1) and
// c35 = its origin. Straight down from 10 above the plane with a square
// 90-degree view, tiles of 4 from the origin (1, 2): x from -11 to 13
// (columns -3 to 2) and z from -10 to 10 (rows -3 to 1), every one seen.
TEST_F(ElementStreams, GroundTilesRegisterByRegister) {
  make_mesh();
  ASSERT_TRUE(bind_row(12, 10, {}));
  f32 e[18] = {}, d[17] = {};
  e[16] = 1.0f;
  u32 ew[18], dw[17];
  std::memcpy(ew, e, sizeof(e));
  std::memcpy(dw, d, sizeof(d));
  env_lit_constants(ew, dw, math_mat34_identity());
  RenderCamera down{};
  const ProjectionParams pp{std::numbers::pi_v<f32> / 2.0f, 1.0f, 0.5f, 2000.0f, -1, -1, 1, 1, 1, 0, 0};
  gfx_camera_set(Mat34{{Vec4{1, 0, 0, 0}, Vec4{0, 0, -1, 10}, Vec4{0, 1, 0, 0}}}, &down, pp);
  const EnvGround g{4.0f, 4.0f, 1.0f, 2.0f, 100.0f, 1.0f};
  g_env_draw_counts = EnvDrawCounts{};
  ASSERT_EQ(env_ground_tiles_draw(&mesh_, &mesh_, g, math_mat34_identity(), down), 30u);
  EXPECT_EQ(g_env_draw_counts.tiles_culled, 0u);
  const auto shots = draws();
  ASSERT_EQ(shots.size(), 30u);
  u32 k = 0;
  for (i32 ty = -3; ty <= 1; ++ty) {
    for (i32 tx = -3; tx <= 2; ++tx, ++k) {
      const shh::GfxSnapshot& s = shots[k];
      EXPECT_TRUE(s.indexed);
      EXPECT_EQ(s.primitives, 1u);
      EXPECT_TRUE(s.undeclared_vs.empty()) << "tile " << tx << ", " << ty;
      EXPECT_TRUE(s.undeclared_ps.empty()) << "tile " << tx << ", " << ty;
      expect_reg(s, true, 34, Vec4{4.0f, 4.0f, 1.0f, 1.0f}, "ground");
      expect_reg(s, true, 35, Vec4{1.0f + 4.0f * static_cast<f32>(tx), 2.0f + 4.0f * static_cast<f32>(ty), 0.0f, 0.0f},
                 "ground");
    }
  }
  EXPECT_EQ(shh::violation_count("gfx.draw.constant_unwritten"), 0);
  // Tiles beyond the limit are culled, not drawn: from 10 above with a
  // limit of 11, only samples within about 4.6 of the point below count.
  const u32 near = env_ground_tiles_draw(&mesh_, &mesh_, EnvGround{4.0f, 4.0f, 1.0f, 2.0f, 11.0f, 1.0f},
                                         math_mat34_identity(), down);
  EXPECT_GT(near, 0u);
  EXPECT_GT(g_env_draw_counts.tiles_culled, 0u);
  EXPECT_EQ(draws().size(), 30u + near);
}

}  // namespace
