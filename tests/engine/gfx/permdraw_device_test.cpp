// The uber draw executor through the graphics stand-in's device: a run of
// kind 47 position 3 (a colour map over positions and texture coordinates)
// draws each item with the stand-in's checks passed, every register and
// sampler the shaders declare set, nothing undeclared written, and c0-c3
// the camera's view-projection times the item's placement.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "engine/batches/material_item.h"
#include "engine/batches/material_k47.h"
#include "engine/batches/perm.h"
#include "engine/permdraw/permdraw.h"
#include "engine/batches/uber_tables.h"
#include "engine/core/arena.h"
#include "engine/gfx/family.h"
#include "engine/gfx/resource.h"
#include "engine/gfx/texture.h"
#include "platform/gfx/harness.h"
#include "tests/engine/gfx/shader_programs.h"
#include "tests/engine/gfx/render_fixture.h"

namespace {

class PermDrawDevice : public gfxtest::FramePassTest {
 protected:
  void SetUp() override {
    FramePassTest::SetUp();
    mark_ = mem_up_mark(&g_arena);
    saved_ops_ = g_permdraw_ops;
    g_permdraw_ops = kPermDrawDeviceOps;
    g_permdraw_counts = PermDrawCounts{};
  }
  void TearDown() override {
    if (vb_ != nullptr) gfx_vb_release(vb_);
    g_permdraw_ops = saved_ops_;
    mem_up_restore(&g_arena, mark_);
    FramePassTest::TearDown();
  }
  // A triangle of 20-byte vertices (position, texture coordinates) in a
  // vertex buffer, behind a mesh of format 14.
  BatchMesh triangle_mesh() {
    auto* vertices = static_cast<f32*>(mem_up_take(&g_arena, 60, 4));
    const f32 tri[15] = {0, 1, 0, 0.5f, 0, -1, -1, 0, 0, 1, 1, -1, 0, 1, 1};
    std::memcpy(vertices, tri, sizeof tri);
    source_ = BufferCopySource{{0}, ArenaRef<u8>::of(reinterpret_cast<u8*>(vertices)), 60};
    vb_ = gfx_vb_create(60, gfx_restore_from_copy, &source_);
    EXPECT_NE(vb_, nullptr);
    gfx_restore_from_copy(vb_, &source_);
    auto* streams = static_cast<u32*>(mem_up_take(&g_arena, 20, 4));
    std::memset(streams, 0, 20);
    streams[0] = 1;
    streams[1] = static_cast<u32>(reinterpret_cast<u8*>(vb_) - g_arena.base);
    const u32 list = static_cast<u32>(reinterpret_cast<u8*>(streams) - g_arena.base);
    BatchMesh m{};
    m.primitive_count = 1;
    m.primitive_type = 4;
    m.vertex_format = 14;
    for (f32& s : m.scale) s = 1.0f;
    std::memcpy(m.links, &list, 4);
    return m;
  }

  u8* mark_ = nullptr;
  PermDrawOps saved_ops_{};
  BufferCopySource source_{};
  GpuBuffer* vb_ = nullptr;
};

TEST_F(PermDrawDevice, ARunDrawsThroughTheDeviceWithEveryDeclaredValueAndNothingElse) {
  // The uber family, as kind 47's start loads it.
  perm_register_uber();
  ShaderFamily* family = gfx_family(4);
  ASSERT_NE(family, nullptr);
  constexpr u32 kPosition = 3;
  const u32 u = uber_tables::kKind47Map[kPosition];
  ASSERT_LT(u, family->permutation_count);
  ASSERT_NE(gfx_perm_slot_get(&family->permutations[u], 14), nullptr);
  const BatchMesh mesh = triangle_mesh();
  K47MaterialBlock block{};
  block.head.colour_map = &g_builtin_white_entry;
  block.reflection_mode = -1;
  // Two items two units apart; mesh scale 2 and offset (0, 1, 0) on the
  // second mesh copy.
  BatchMesh scaled = mesh;
  for (u32 c = 0; c < 3; ++c) scaled.scale[c] = 2.0f;
  scaled.offset[1] = 1.0f;
  const BatchMesh* meshes[2] = {&mesh, &scaled};
  DrawItem draw[2]{};
  for (u32 i = 0; i < 2; ++i) {
    auto* it = static_cast<MaterialRenderItem*>(mem_up_take(&g_arena, sizeof(MaterialRenderItem), 16));
    std::memset(static_cast<void*>(it), 0, sizeof(*it));
    it->mesh = meshes[i];
    it->block = &block.head;
    it->state_low = 0x00010010u;
    it->local = math_mat34_identity();
    it->local.r[0].w = 2.0f * static_cast<f32>(i);
    it->local.r[2].w = 10.0f;
    draw[i].node = static_cast<u32>(reinterpret_cast<u8*>(it) - g_arena.base);
  }
  plat::harness::violations_reset();
  ASSERT_TRUE(permdraw_execute(family, uber_tables::kKind47Map, kPosition, draw, 2));
  EXPECT_EQ(g_permdraw_counts.items, 2u);
  EXPECT_EQ(g_permdraw_counts.skipped, 0u);
  EXPECT_EQ(plat::harness::violation_total(), 0) << "every declared register and sampler set, every check passed";

  char name[40];
  std::snprintf(name, sizeof name, "PellanUber:%016llx",
                static_cast<unsigned long long>(uber_tables::kUberKeys[u]));
  const auto shots = shadertest::snapshots_of(name, 0);
  ASSERT_EQ(shots.size(), 2u) << name;
  const Mat44& vp = camera_.view_projection;
  for (u32 i = 0; i < 2; ++i) {
    SCOPED_TRACE("item " + std::to_string(i));
    const auto& shot = shots[i];
    EXPECT_TRUE(shot.undeclared_vs.empty());
    EXPECT_TRUE(shot.undeclared_ps.empty());
    EXPECT_EQ(shot.primitives, 1u);
    ASSERT_FALSE(shot.samplers.empty());
    for (const auto& s : shot.samplers) EXPECT_NE(s.texture, 0u) << s.name;
    // W: the placement, moved to the mesh offset, its columns scaled.
    const f32 s = meshes[i]->scale[0];
    const Mat34 w{{{s, 0, 0, 2.0f * static_cast<f32>(i)},
                   {0, s, 0, meshes[i]->offset[1]},
                   {0, 0, s, 10.0f}}};
    const Mat44 want = math_mat44_mul_mat34(vp, w);
    bool found = false;
    for (const auto& c : shot.constants) {
      if (!c.vertex || c.first != 0) continue;
      found = true;
      ASSERT_GE(c.values.size(), 16u);
      for (u32 r = 0; r < 4; ++r) {
        const f32 row[4] = {want.r[r].x, want.r[r].y, want.r[r].z, want.r[r].w};
        for (u32 k = 0; k < 4; ++k) EXPECT_NEAR(c.values[4 * r + k], row[k], 1e-4f) << "c" << r << "." << k;
      }
    }
    EXPECT_TRUE(found) << "c0-c3 declared";
  }
}

}  // namespace
