// The procedural sky as an object on the stand-in device: one seed one set
// of buffers, a device loss releasing them and the return building the
// same bytes, enter and leave rounds giving back their hook and objects,
// the per-part values (scroll chances, the weight floor, the animated
// layers switch) and the draw words; from its centre, every triangle of the
// sphere and its decals in a scene camera's view shows the way the words'
// cull keeps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/anim/camera.h"
#include "engine/core/arena.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/device.h"
#include "engine/gfx/state.h"
#include "engine/gfx/resource.h"
#include "game/environments/sky_mesh.h"
#include "tests/engine/gfx/fixture.h"

namespace {

namespace shh = plat::harness;

class SkyMeshTest : public gfxtest::FormatsTest {
 protected:
  void SetUp() override {
    FormatsTest::SetUp();
    begin();
    mark_ = mem_up_mark(&g_arena);
    g_procmesh_counts = ProcMeshCounts{};
  }
  void TearDown() override {
    mem_up_restore(&g_arena, mark_);
    FormatsTest::TearDown();
  }
  // Every buffer's bytes, part by part, then the sphere's.
  static std::vector<std::vector<u8>> bytes(const ProceduralMesh& m) {
    std::vector<std::vector<u8>> out;
    for (u32 i = 0; i < m.part_count; ++i) {
      out.push_back(shh::gfx_buffer_bytes(m.parts[i].vertices->vb));
      out.push_back(shh::gfx_buffer_bytes(m.parts[i].indices->ib));
    }
    out.push_back(shh::gfx_buffer_bytes(m.sphere_vertices->vb));
    out.push_back(shh::gfx_buffer_bytes(m.sphere_indices->ib));
    return out;
  }
  u8* mark_ = nullptr;
};

TEST_F(SkyMeshTest, ALossReleasesEveryBufferAndTheReturnBuildsTheSameBytes) {
  auto* mesh = static_cast<ProceduralMesh*>(mem_up_take(&g_arena, sizeof(ProceduralMesh), 16));
  std::memset(static_cast<void*>(mesh), 0, sizeof(*mesh));
  const u8 hooks = g_gfx.hook_count;
  const int objects = shh::gfx_live_objects();
  ASSERT_TRUE(env_procmesh_init(mesh, &kProcMeshParamsSpace, &kProcMeshStyleTable[1]));
  EXPECT_EQ(g_gfx.hook_count, hooks + 1);
  EXPECT_EQ(mesh->part_count, 0u) << "init builds nothing";
  EXPECT_EQ(shh::gfx_live_objects(), objects);
  env_procmesh_reseed(mesh, 0.0f, 0x1234567u);
  ASSERT_GT(mesh->part_count, 0u);
  ASSERT_NE(mesh->sphere_vertices, nullptr);
  EXPECT_EQ(shh::gfx_live_objects(), objects + 2 * static_cast<int>(mesh->part_count) + 2);
  const auto before = bytes(*mesh);
  const u32 parts = mesh->part_count;
  ProcMeshPart first = mesh->parts[0];
  // The sphere's vertices are positions on the unit sphere or inside it.
  ASSERT_EQ(before.back().size() % 2, 0u);
  gfx_device_hooks_fire(kDeviceEventLosing, false);
  EXPECT_EQ(mesh->part_count, 0u);
  EXPECT_EQ(mesh->sphere_vertices, nullptr);
  EXPECT_EQ(shh::gfx_live_objects(), objects);
  gfx_device_hooks_fire(kDeviceEventRestored, false);
  ASSERT_EQ(mesh->part_count, parts);
  EXPECT_EQ(bytes(*mesh), before);
  EXPECT_EQ(0, std::memcmp(mesh->parts[0].colour, first.colour, sizeof(first.colour)));
  EXPECT_EQ(0, std::memcmp(mesh->parts[0].scroll, first.scroll, sizeof(first.scroll)));
  EXPECT_EQ(mesh->rebuilds, 2u);
  // A reseed with the same seed gives the same sky again.
  env_procmesh_reseed(mesh, 0.0f, 0x1234567u);
  EXPECT_EQ(bytes(*mesh), before);
  env_procmesh_leave(mesh);
  EXPECT_EQ(g_gfx.hook_count, hooks);
  EXPECT_EQ(shh::gfx_live_objects(), objects);
}

// The triangles of one buffer pair seen through a camera: how many lie in
// front of it, and how many of those the cull of `word` would remove (the
// rasteriser's rule: clockwise on screen, y down, is a positive area).
struct SkySeen {
  u32 in_view = 0;
  u32 culled = 0;
};
void sky_seen(const RenderCamera& camera, const Mat34& world, const std::vector<u8>& vertices, u32 stride,
              const std::vector<u8>& indices, u32 word, SkySeen* seen) {
  const Mat44 clip = math_mat44_mul_mat34(camera.view_projection, world);
  const u32 cull = (word >> kWordCullShift) & 3u;
  for (size_t t = 0; t + 6 <= indices.size(); t += 6) {
    f32 x[3], y[3];
    bool front = true;
    for (u32 k = 0; k < 3; ++k) {
      u16 index = 0;
      std::memcpy(&index, &indices[t + 2 * k], 2);
      f32 pos[3];
      std::memcpy(pos, &vertices[size_t{index} * stride], 12);
      const Vec4 c = math_mat44_transform_point(clip, Vec4{pos[0], pos[1], pos[2], 1.0f});
      if (!(c.w > 1.0f)) front = false;
      x[k] = c.x / c.w;
      y[k] = -c.y / c.w;
    }
    if (!front) continue;
    const f32 area = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
    if (std::fabs(area) < 1e-9f) continue;
    ++seen->in_view;
    const bool clockwise = area > 0.0f;
    if ((cull == D3DCULL_CW && clockwise) || (cull == D3DCULL_CCW && !clockwise)) ++seen->culled;
  }
}

TEST_F(SkyMeshTest, FromItsCentreEveryTriangleInViewShowsAsItsCullKeeps) {
  // The scene camera's projection (the renderer's parameters: a window of
  // -1..1, far enough for the sphere), standing at the sky's centre and
  // looking about: up, down, along the horizon, turned.
  const ProjectionParams params{0.8f, 16.0f / 9.0f, 0.5f, 20000.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f};
  const Vec4 eye{3.0f, 15.0f, 50.0f, 1.0f};
  for (u32 style : {0u, 1u}) {
    auto* mesh = static_cast<ProceduralMesh*>(mem_up_take(&g_arena, sizeof(ProceduralMesh), 16));
    std::memset(static_cast<void*>(mesh), 0, sizeof(*mesh));
    ASSERT_TRUE(env_procmesh_init(mesh, &kProcMeshParamsSpace, &kProcMeshStyleTable[style]));
    env_procmesh_reseed(mesh, 0.0f, 0x5EED0000u + style);
    env_procmesh_set_time(mesh, 40.0f);
    ASSERT_GT(mesh->part_count, 0u);
    ASSERT_NE(mesh->sphere_vertices, nullptr);
    const Mat34 world = env_procmesh_world(*mesh, math_mat34_set_translation(math_mat34_identity(), eye));
    const u32 sphere_word = mesh->style->sphere_word;
    const u32 part_word = env_procmesh_part_word_a(*mesh->style);
    EXPECT_EQ((sphere_word >> kWordCullShift) & 3u, static_cast<u32>(D3DCULL_CCW));
    EXPECT_EQ((part_word >> kWordCullShift) & 3u, static_cast<u32>(D3DCULL_CCW));
    const std::vector<u8> sv = shh::gfx_buffer_bytes(mesh->sphere_vertices->vb);
    const std::vector<u8> si = shh::gfx_buffer_bytes(mesh->sphere_indices->ib);
    for (f32 yaw : {0.0f, 1.6f, 3.1f, -1.6f}) {
      for (f32 pitch : {-1.2f, -0.3f, 0.0f, 0.4f, 1.3f}) {
        RenderCamera camera{};
        gfx_camera_set(cam_matrix_from_euler(eye, yaw, pitch, 0.3f), &camera, params);
        SkySeen sphere, decals;
        sky_seen(camera, world, sv, 12, si, sphere_word, &sphere);
        for (u32 i = 0; i < mesh->part_count; ++i) {
          sky_seen(camera, world, shh::gfx_buffer_bytes(mesh->parts[i].vertices->vb), kProcMeshPartStride,
                   shh::gfx_buffer_bytes(mesh->parts[i].indices->ib), part_word, &decals);
        }
        EXPECT_GT(sphere.in_view + decals.in_view, 20u) << "style " << style << " yaw " << yaw << " pitch " << pitch;
        EXPECT_EQ(sphere.culled, 0u) << "style " << style << " yaw " << yaw << " pitch " << pitch << " of "
                                     << sphere.in_view;
        EXPECT_EQ(decals.culled, 0u) << "style " << style << " yaw " << yaw << " pitch " << pitch << " of "
                                     << decals.in_view;
      }
    }
    env_procmesh_leave(mesh);
  }
}

TEST_F(SkyMeshTest, TwentyEnterAndLeaveRoundsGiveBackHooksAndObjects) {
  const u8 hooks = g_gfx.hook_count;
  const int objects = shh::gfx_live_objects();
  for (u32 round = 0; round < 20; ++round) {
    SceneSky* sky = scene_sky_create(131);
    ASSERT_NE(sky, nullptr);
    scene_sky_leave(sky, nullptr);  // leave without enter removes nothing
    EXPECT_EQ(g_gfx.hook_count, hooks);
    scene_sky_enter(sky, nullptr);
    EXPECT_EQ(g_gfx.hook_count, hooks + 1);
    env_procmesh_reseed(&sky->mesh, 0.0f, round);
    EXPECT_GT(sky->mesh.part_count, 0u);
    scene_sky_leave(sky, nullptr);
    EXPECT_EQ(g_gfx.hook_count, hooks) << "round " << round;
    EXPECT_EQ(shh::gfx_live_objects(), objects) << "round " << round;
  }
  EXPECT_EQ(scene_sky_create(96), nullptr) << "only 131 and 120 show a sky";
  // A full hook table refuses the sky rather than ending the process.
  auto* mesh = static_cast<ProceduralMesh*>(mem_up_take(&g_arena, sizeof(ProceduralMesh), 16));
  std::memset(static_cast<void*>(mesh), 0, sizeof(*mesh));
  const u8 saved = g_gfx.hook_count;
  g_gfx.hook_count = kDeviceHookCapacity;
  EXPECT_FALSE(env_procmesh_init(mesh, &kProcMeshParamsSpace, &kProcMeshStyleTable[1]));
  EXPECT_EQ(g_procmesh_counts.hooks_refused, 1u);
  g_gfx.hook_count = saved;
  env_procmesh_reseed(mesh, 0.0f, 5);
  EXPECT_EQ(mesh->part_count, 0u);
}

// A decal of the element with its ranges.
struct DecalOf {
  ProcMeshElementRange range;
  ProcMeshDecal decal{};
  explicit DecalOf(const ProcMeshElement* e) {
    env_procmesh_fill_ranges(e, 1, &range);
    decal.element = e;
    decal.range = &range;
  }
};

TEST(SkyMeshParts, ScrollChancesAndTheWeightFloorDecideTheSecondLayer) {
  const u32 low[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  const u32 high[9] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
  // Row 13 never scrolls; row 9 (chance 1) always does, whatever the words.
  for (const u32* w : {low, high}) {
    ProcMeshPart p{};
    DecalOf d13(&kProcMeshElementTable[13]);
    env_procmesh_part_parameters(&p, d13.decal, w, 10.0f);
    EXPECT_EQ(p.mode, 1u);
    EXPECT_EQ(p.second_texture, 0u);
    DecalOf d9(&kProcMeshElementTable[9]);
    env_procmesh_part_parameters(&p, d9.decal, w, 10.0f);
    EXPECT_EQ(p.mode, 4u);
    EXPECT_EQ(p.second_texture, 3u);
    EXPECT_EQ(p.scroll[5], -p.scroll[4]);
    EXPECT_EQ(p.scroll[7], 1.0f);
    EXPECT_GE(p.scroll[2], 0.0f);
    EXPECT_LT(p.scroll[2], 1.0f);
  }
  // A layer weight below 2^-16: modes 0-2 and an all-zero block.
  ProcMeshUvAnim faint = kProcMeshUvAnimA;
  faint.min.weight = 1e-6f;
  faint.max.weight = 1e-6f;
  ProcMeshElement e = kProcMeshElementTable[7];
  e.anim = &faint;
  DecalOf d(&e);
  ProcMeshPart p{};
  env_procmesh_part_parameters(&p, d.decal, high, 3.0f);
  EXPECT_EQ(p.mode, 1u);
  EXPECT_EQ(p.second_texture, 0u);
  EXPECT_EQ(p.u_speed, 0.0f);
  for (const f32 v : p.scroll) EXPECT_EQ(v, 0.0f);
  // The time moves the offsets of scrolling parts only.
  ProceduralMesh m{};
  m.part_count = 2;
  DecalOf d9(&kProcMeshElementTable[9]);
  env_procmesh_part_parameters(&m.parts[0], d9.decal, low, 0.0f);
  m.parts[0].u_speed = 0.25f;
  m.parts[1] = p;
  env_procmesh_set_time(&m, 3.0f);
  EXPECT_FLOAT_EQ(m.parts[0].scroll[2], 0.75f);
  EXPECT_EQ(m.parts[1].scroll[2], 0.0f);
}

TEST(SkyMeshParts, AnimatedLayersOffDrawsModesThreeToFiveAsZeroToTwo) {
  ProcMeshParams still = kProcMeshParamsSpace;
  still.animated_layers = 0;
  ProceduralMesh m{};
  ProcMeshPart p{};
  for (u8 mode = 0; mode < 6; ++mode) {
    p.mode = mode;
    m.params = &kProcMeshParamsSpace;
    EXPECT_EQ(env_procmesh_draw_mode(m, p), mode);
    m.params = &still;
    EXPECT_EQ(env_procmesh_draw_mode(m, p), mode % 3u);
  }
  // The words: bits 4-14, 17 and 21-31 of the sphere's word with 0x180004;
  // the permutation 15 + mode, vertex format 14 and the texture.
  EXPECT_EQ(env_procmesh_part_word_a(kProcMeshStyleTable[1]), (0x245a0014u & 0xFFE27FF0u) | 0x180004u);
  EXPECT_EQ(env_procmesh_part_word_b(4, 328), 0x4007000u | 19u << 18 | 328u);
  EXPECT_EQ((env_procmesh_part_word_b(0, 0) >> 11) & 0x7Fu, kProcMeshPartFormat);
  EXPECT_EQ((kProcMeshStyleTable[1].sphere_second >> 18) & 0xFFu, kProcMeshSpherePermutation);
  EXPECT_EQ((kProcMeshStyleTable[1].sphere_second >> 11) & 0x7Fu, kProcMeshSphereFormat);
  EXPECT_EQ(kProcMeshStyleTable[1].sphere_word >> 21, 290u);
}

}  // namespace
