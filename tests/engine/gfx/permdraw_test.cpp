// The uber draw executor: the per-position plans against the shader
// writer's declares, a sweep of every position of the four kinds, and the
// skeleton's, transforms', texture stages' and item colour's cases, read
// from a recording of the device operations.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "engine/batches/material_kinds.h"
#include "tests/engine/gfx/permdraw_fixture.h"

namespace {

TEST(PermDrawPlans, EveryPlanWritesExactlyWhatItsShadersDeclare) {
  const auto& declared = declared_all();
  ASSERT_EQ(declared.size(), uber_tables::kUberPermutations);
  for (u32 u = 0; u < uber_tables::kUberPermutations; ++u) {
    SCOPED_TRACE("uber " + std::to_string(u));
    const UberPlan& p = kUberPlans.plans[u];
    EXPECT_TRUE(p.vs == declared[u].vs);
    EXPECT_TRUE(p.ps == declared[u].ps);
    EXPECT_EQ(p.stages, declared[u].stages);
    EXPECT_EQ(p.cube_stages, declared[u].cubes);
  }
}

TEST(PermDrawPlans, EveryPositionOfTheKindsIsLiveAndTheMeshPassIsNot) {
  const u32 sizes[4][2] = {{47, 192}, {50, 16}, {164, 26}, {160, 8}};
  for (const auto& k : sizes) {
    for (u32 pos = 0; pos < k[1]; ++pos) {
      const UberPlan* p = permdraw_plan_of(k[0], pos);
      ASSERT_NE(p, nullptr);
      EXPECT_TRUE(p->live()) << "kind " << k[0] << " position " << pos;
    }
    EXPECT_EQ(permdraw_plan_of(k[0], k[1]), nullptr);
  }
  EXPECT_EQ(permdraw_plan_of(51, 0), nullptr);
  // The mesh pass's depth shaders are another pass's groups.
  for (u32 pos = 0; pos < 8; ++pos) EXPECT_FALSE(kUberPlans.plans[uber_tables::kMeshPassMap[pos]].live());
}

// ---- The sweep ----

TEST_F(PermDraw, SweepWritesOnlyDeclaredAndLivePositionsSetAllBeforeTheirFirstDraw) {
  const auto& declared = declared_all();
  const BatchMesh a = mesh(5, true), b = mesh(7, false);
  K47MaterialBlock x = block(&tex_a_), y = block(&tex_b_);
  x.environment_map = &tex_c_, y.environment_map = &tex_b_;
  // The fabric kind's blocks: two whose values differ.
  FabricMaterialBlock fx{}, fy{};
  fx.head.colour_map = &tex_a_, fy.head.colour_map = &tex_b_;
  fy.fabric_args[0] = 1.0f;
  std::vector<Mat34> bones(64, identity());
  const PaletteEntry p1{bones.data(), 64}, p2{bones.data(), 64};
  PermDrawReflection record{{0.5f, 0.5f, 0.0f, 0.0f}, 0, 1, {0, 0, 0}};
  static PermDrawReflection s_record;
  s_record = record;
  g_permdraw_reflection = [](u32, PermDrawReflection* out) {
    *out = s_record;
    return true;
  };
  // The later items: the fog flag on, colour mode 3, fog and ground index
  // 1 and a one-light selection (what no list publishes: zeros).
  constexpr u32 kLater = 3 | 1u << 3 | 1u << 11 | 0x21u << 19;
  struct KindMap {
    u32 kind;
    const u8* map;
    u32 positions;
  };
  for (const KindMap& k : {KindMap{47, k47, 192}, KindMap{50, k50, 16}, KindMap{164, uber_tables::kKind164Map, 26},
                           KindMap{160, uber_tables::kKind160Map, 8}}) {
    for (u32 pos = 0; pos < k.positions; ++pos) {
      SCOPED_TRACE("kind " + std::to_string(k.kind) + " position " + std::to_string(pos));
      const u32 u = k.map[pos];
      const UberPlan& plan = kUberPlans.plans[u];
      const bool skinned = (plan.groups & permdraw::kGroupSkin) != 0;
      const void* bx = k.kind == 160 ? static_cast<const void*>(&fx) : &x;
      const void* by = k.kind == 160 ? static_cast<const void*>(&fy) : &y;
      ASSERT_TRUE(run(k.map, pos,
                      {{&a, bx, 0x1234, 0, 0, 0, 2, skinned ? &p1 : nullptr},
                       {&b, by, 0x5678, 0, 0, 0, kLater, skinned ? &p2 : nullptr, identity(), identity(), 0x8000},
                       {&a, bx, 0x1234, 0, 0, 0, 2, skinned ? &p1 : nullptr, identity(), identity(), 0x8000}},
                      true));
      permdraw::RegisterSet vs, ps;
      u8 stages = 0;
      bool drawn = false;
      u32 draws = 0;
      for (const Call& c : g_calls) {
        if (c.op == "X" || c.op == "XI") {
          if (!drawn && plan.live()) {
            for (u32 r = 0; r < 256; ++r) {
              EXPECT_EQ(vs.has(r), declared[u].vs.has(r)) << "vs c" << r << " before the first draw";
              EXPECT_EQ(ps.has(r), declared[u].ps.has(r)) << "ps c" << r << " before the first draw";
            }
            EXPECT_EQ(stages, declared[u].stages);
          }
          drawn = true;
          ++draws;
        }
        if (c.op == "v") {
          for (u32 r = c.reg; r < c.reg + c.count; ++r) EXPECT_TRUE(declared[u].vs.has(r)) << "vs c" << r;
          vs.add(c.reg, c.count);
        }
        if (c.op == "p") {
          for (u32 r = c.reg; r < c.reg + c.count; ++r) EXPECT_TRUE(declared[u].ps.has(r)) << "ps c" << r;
          ps.add(c.reg, c.count);
        }
        if (c.op == "T" || c.op == "U") {
          EXPECT_NE(declared[u].stages & (1u << c.reg), 0) << "stage " << c.reg;
          stages |= static_cast<u8>(1u << c.reg);
        }
      }
      EXPECT_EQ(draws, 3u);
    }
  }
}

// ---- The skeleton ----

TEST_F(PermDraw, SkeletonCases) {
  const BatchMesh a = mesh(5, true), b = mesh(5, true), c = mesh(7, true), plain = mesh(5, false);
  const BatchMesh scaled = mesh(5, true, 2.0f, Vec4{1, 0, 0, 0});
  K47MaterialBlock x = block(&tex_a_);
  struct Case {
    const char* what;
    u32 position;
    std::vector<ItemDesc> items;
    const char* want;
  };
  const Case cases[] = {
      {"one item", 3, {{&a, &x, 0x50}}, "D VS PS S I T0 A50 v0 XI R50"},
      {"meshes A, A", 3, {{&a, &x, 0x50}, {&a, &x, 0x50}}, "D VS PS S I T0 A50 v0 XI v0 XI R50"},
      {"meshes A, B, A", 3, {{&a, &x}, {&b, &x}, {&a, &x}}, "D VS PS S I T0 v0 XI S I v0 XI S I v0 XI R0"},
      {"a format change", 3, {{&a, &x}, {&b, &x}, {&c, &x}}, "D VS PS S I T0 v0 XI S I v0 XI D S I v0 XI R0"},
      {"flags 0/2 clear the stencil bit", 3, {{&a, &x, 0x40050, 0, 0, 2}}, "D VS PS S I T0 A50 v0 XI R50"},
      {"flags 2/2 keep it", 3, {{&a, &x, 0x40050, 0, 2, 2}}, "D VS PS S I T0 A40050 v0 XI R40050"},
      {"changes outside bits 4-20", 3, {{&a, &x, 0x50}, {&a, &x, 0x200005f, 7}}, "D VS PS S I T0 A50 v0 XI v0 XI R200005f"},
      {"a masked change", 3, {{&a, &x, 0x50}, {&a, &x, 0x60}}, "D VS PS S I T0 A50 v0 XI M60/30 v0 XI R60"},
      {"(0, 0) runs", 3, {{&a, &x}, {&a, &x}}, "D VS PS S I T0 v0 XI v0 XI R0"},
      {"non-indexed after indexed", 3, {{&a, &x}, {&plain, &x}}, "D VS PS S I T0 v0 XI S v0 X R0"},
      {"fog clears bit 14", 4, {{&a, &x, 0x4050}}, "D VS PS p23 v20 S I T0 A50 v0 v12 XI R50"},
  };
  for (const Case& k : cases) {
    ASSERT_TRUE(run(k47, k.position, k.items, true)) << k.what;
    EXPECT_EQ(trace(), k.want) << k.what;
  }
  // (1, 1, 1) lands at (3, 2, 2) before the camera.
  ASSERT_TRUE(run(k47, 3, {{&scaled, &x}}));
  const auto c0 = calls_of("v", 0);
  ASSERT_EQ(c0.size(), 1u);
  const std::vector<f32>& m = c0[0]->values;
  for (u32 r = 0; r < 3; ++r) {
    EXPECT_FLOAT_EQ(m[4 * r] + m[4 * r + 1] + m[4 * r + 2] + m[4 * r + 3], r == 0 ? 3.0f : 2.0f);
  }
  // Positions 27 and 35 share a routine and differ in their permutation.
  ASSERT_TRUE(run(k47, 27, {{&a, &x}}, true));
  const void* p27 = g_calls[2].what;
  const std::string t27 = trace();
  ASSERT_TRUE(run(k47, 35, {{&a, &x}}, true));
  EXPECT_EQ(trace(), t27);
  EXPECT_NE(g_calls[2].what, p27);
  // A run waits at a position that is not live (the mesh pass's).
  EXPECT_FALSE(run(uber_tables::kMeshPassMap, 0, {{&a, &x}}));
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(PermDraw, EmptyDeclarationSlotsSkipTheirItems) {
  const BatchMesh a = mesh(5, true), c = mesh(7, true);
  K47MaterialBlock x = block(&tex_a_);
  g_empty_formats = {7};
  ASSERT_TRUE(run(k47, 3, {{&c, &x}, {&a, &x, 0x50}, {&c, &x}}));
  EXPECT_EQ(trace(), "D VS PS S I T0 A50 v0 XI R50");
  EXPECT_EQ(g_permdraw_counts.no_declaration, 2u);
  EXPECT_EQ(g_batch_counts.uber_items_skipped - saved_counts_.uber_items_skipped, 2u);
  ASSERT_TRUE(run(k47, 3, {{&c, &x}}));
  EXPECT_EQ(trace(), "");
}

// ---- Transforms and skinning ----

TEST_F(PermDraw, SkinnedPalettesMeshesAndMatrices) {
  const BatchMesh a = mesh(5, true, 3.0f, Vec4{1, 2, 3, 0}), b = mesh(5, true);
  K47MaterialBlock x = block(&tex_a_);
  std::vector<Mat34> bones(70, identity());
  const PaletteEntry pa{bones.data(), 2}, pb{bones.data(), 3}, big{bones.data(), 70};
  ItemDesc item{&a, &x};
  item.local.r[0].w = 5.0f;
  auto with = [&](const BatchMesh* m, const PaletteEntry* p) {
    ItemDesc d = item;
    d.mesh = m;
    d.palette = p;
    return d;
  };
  // Kind 50 position 5: uber 166, skinned, colour-mapped.
  ASSERT_TRUE(run(k50, 5, {with(&a, &pa), with(&a, &pa), with(&a, &pb), with(&a, &pa)}));
  EXPECT_EQ(calls_of("v", 32).size(), 3u);
  EXPECT_EQ(calls_of("v", 32)[1]->count, 9u);
  // Skinned c0-c3: the instance matrix alone.
  const std::vector<f32>& c0 = calls_of("v", 0)[0]->values;
  EXPECT_FLOAT_EQ(c0[0], 1.0f);
  EXPECT_FLOAT_EQ(c0[3], 5.0f);
  EXPECT_FLOAT_EQ(c0[7], 0.0f);
  // A mesh change resends c22-c23 and not the bones.
  ASSERT_TRUE(run(k50, 5, {with(&a, &pa), with(&b, &pa)}));
  EXPECT_EQ(trace(), "D VS PS S I v22 T0 v32 v0 XI S I v22 v0 XI R0");
  EXPECT_EQ(calls_of("v", 22)[0]->values[4], 1.0f);
  // No palette: skipped; more than 64 bones: 64 sent.
  ASSERT_TRUE(run(k50, 5, {with(&a, nullptr), with(&a, &big)}));
  EXPECT_EQ(g_permdraw_counts.no_palette, 1u);
  EXPECT_EQ(g_permdraw_counts.bones_clamped, 1u);
  EXPECT_EQ(calls_of("v", 32)[0]->count, 192u);
}

TEST_F(PermDraw, NormalAndEyeMatrices) {
  const BatchMesh a = mesh(5, true);
  K47MaterialBlock x = block(&tex_a_);
  // A rotation about z by 90 degrees with uniform scale 2: N = R / 2.
  ItemDesc item{&a, &x};
  item.local = Mat34{{{0, -2, 0, 4}, {2, 0, 0, 0}, {0, 0, 2, 0}}};
  camera_.camera.r[0].w = 4.0f;  // the eye at the item's origin
  // Position 7 (uber 19) carries the sun: world normals and eye.
  ASSERT_TRUE(run(k47, 7, {item}, true));
  const std::vector<f32>& n = calls_of("v", 4)[0]->values;
  const f32 want_n[12] = {0, -0.5f, 0, 0, 0.5f, 0, 0, 0.5f, 0, 0, 0.5f, 0};
  for (u32 i = 0; i < 12; ++i) {
    if (i % 4 != 3) {
      EXPECT_NEAR(n[i], want_n[i], 1e-6f) << i;
    }
  }
  // E applied to the local origin (which W maps onto the eye) is zero.
  const std::vector<f32>& e = calls_of("v", 12)[0]->values;
  for (u32 r = 0; r < 3; ++r) EXPECT_NEAR(e[4 * r + 3], 0.0f, 1e-6f);
  // With point lights (position 8, uber 20): view normals, then the view eye.
  ASSERT_TRUE(run(k47, 8, {item}, true));
  EXPECT_EQ(trace(), "D VS PS p15 p14 p13 S I T0 T2 p10 v0 v15 v12 p45 p43 XI R0");
  const std::vector<f32>& ve = calls_of("v", 12)[0]->values;
  for (u32 r = 0; r < 3; ++r) EXPECT_NEAR(ve[4 * r + 3], r == 0 ? -4.0f : 0.0f, 1e-6f);
  // A singular W: a zero normal matrix.
  item.local = Mat34{{{1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 0}}};
  ASSERT_TRUE(run(k47, 7, {item}, true));
  for (f32 v : calls_of("v", 4)[0]->values) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(g_permdraw_counts.singular, 1u);
  // Fog alone (kind 47 position 4, uber 15): the eye matrix only.
  EXPECT_EQ((kUberPlans.plans[k47[4]].groups & (permdraw::kGroupNormalWorld | permdraw::kGroupEyeWorld)),
            permdraw::kGroupEyeWorld);
}

TEST_F(PermDraw, DepthVelocity) {
  const BatchMesh a = mesh(5, true);
  g_depth_reciprocal = 0.001f;
  struct Case {
    f32 power;
    f32 want;
  };
  for (const Case& k : {Case{0, 0}, Case{25, 0.2490196f}, Case{50, 0.4980392f}, Case{80, 0.4980392f}}) {
    K47MaterialBlock x = block(&tex_a_);
    x.specular_power = k.power;
    ASSERT_TRUE(run(k47, 175, {{&a, &x}}));
    EXPECT_NEAR(calls_of("v", 18)[0]->values[0], k.want, 1e-6f) << k.power;
  }
  EXPECT_EQ(trace(), "D VS PS v224 S I v0 v15 v18 v7 XI R0");
  EXPECT_FLOAT_EQ(calls_of("v", 224)[0]->values[0], 0.001f);
  // Blending with alpha test is drawn opaque; a change in bits 5-15 only
  // sends nothing.
  K47MaterialBlock x = block(&tex_a_);
  ASSERT_TRUE(run(k47, 175, {{&a, &x, 0x3ffe0 | 0x8000}, {&a, &x, 0x30020}}));
  EXPECT_EQ(calls_of("A", 0x30010).size(), 1u);
  EXPECT_TRUE(calls_of("M", 0x30010).empty());
  // Position 176 binds the normal map.
  ASSERT_TRUE(run(k47, 176, {{&a, &x}}));
  EXPECT_EQ(trace(), "D VS PS v224 S I T1 v0 v15 v18 v7 XI R0");
}

// ---- Texture stages ----

TEST_F(PermDraw, BlocksAndMissingTextures) {
  const BatchMesh a = mesh(5, true);
  K47MaterialBlock x = block(&tex_a_), y = block(&tex_a_), none = block(nullptr);
  none.specular_map = nullptr;
  // Position 7 (uber 19): colour and specular maps.
  ASSERT_TRUE(run(k47, 7, {{&a, &x}, {&a, &y}, {&a, &x}, {&a, &x}}, true));
  EXPECT_EQ(calls_of("T", 0).size(), 3u);
  // A missing colour map gets the white texture; a missing specular map
  // empties stage 2 at every change to its block, even when it is empty.
  ASSERT_TRUE(run(k47, 7, {{&a, &none}, {&a, &x}, {&a, &none}, {&a, &none}}, true));
  EXPECT_EQ(calls_of("T", 0)[0]->what, &g_builtin_white_entry);
  EXPECT_EQ(calls_of("U", 2).size(), 2u);
  ASSERT_EQ(calls_of("T", 2).size(), 1u);
  EXPECT_EQ(calls_of("T", 2)[0]->what, &tex_c_);
  // A map whose texture is gone binds white: the stage is never left
  // empty under a block that names a map.
  TextureEntry gone{};
  K47MaterialBlock lost = block(&tex_a_);
  lost.specular_map = &gone;
  ASSERT_TRUE(run(k47, 7, {{&a, &lost}}, true));
  ASSERT_EQ(calls_of("T", 2).size(), 1u);
  EXPECT_EQ(calls_of("T", 2)[0]->what, &g_builtin_white_entry);
  EXPECT_TRUE(calls_of("U", 2).empty());
}

TEST_F(PermDraw, ReflectionRecordAndCacheRule) {
  const BatchMesh a = mesh(5, true);
  light_set().factor_a = 1.0f;
  static PermDrawReflection s_rec[2];
  s_rec[0] = {{0.1f, 0.2f, 0.3f, 0.4f}, 0xE0, 1, {1.0f, 0.0f, 0.75f}};
  s_rec[1] = {{0.1f, 0.2f, 0.3f, 0.4f}, 0x00, 1, {1.0f, 2.0f, 1.0f}};
  g_permdraw_reflection = [](u32 i, PermDrawReflection* out) {
    *out = s_rec[i];
    return true;
  };
  // Kind 47 position 84: uber 97, the record variant with a colour map.
  const u32 pos = 84;
  ASSERT_EQ(k47[pos], 97);
  K47MaterialBlock b1 = block(&tex_a_);
  b1.reflection_mode = 1;
  b1.reflection_record = 1;
  b1.reflection_args[0] = 0.5f, b1.reflection_args[1] = 0.25f, b1.reflection_args[2] = 2.0f;
  ASSERT_TRUE(run(k47, pos, {{&a, &b1}}, true));
  const std::vector<f32>& c17 = calls_of("p", 17)[0]->values;
  EXPECT_FLOAT_EQ(c17[0], 1.0f);
  EXPECT_FLOAT_EQ(c17[1], 0.25f);
  EXPECT_FLOAT_EQ(c17[2], 2.0f);
  EXPECT_FLOAT_EQ(calls_of("p", 18)[0]->values[0], 0.3086f);
  EXPECT_FLOAT_EQ(calls_of("p", 19)[0]->values[3], 0.4f);
  // Mask 0xE0: every argument overridden.
  K47MaterialBlock b0 = b1;
  b0.reflection_record = 0;
  ASSERT_TRUE(run(k47, pos, {{&a, &b0}}, true));
  const std::vector<f32>& o = calls_of("p", 17)[0]->values;
  EXPECT_FLOAT_EQ(o[0], 0.75f);
  EXPECT_FLOAT_EQ(o[1], 0.0f);
  EXPECT_FLOAT_EQ(o[2], 0.75f);
  // Steps of 0.003: compared with what was sent, the third block sends.
  K47MaterialBlock s1 = b1, s2 = b1, s3 = b1;
  s2.reflection_args[1] = 0.253f;
  s3.reflection_args[1] = 0.256f;
  ASSERT_TRUE(run(k47, pos, {{&a, &s1}, {&a, &s2}, {&a, &s3}}, true));
  EXPECT_EQ(calls_of("p", 17).size(), 2u);
  EXPECT_EQ(calls_of("T", 4).size(), 2u);
  // A NaN argument counts as changed.
  K47MaterialBlock nan = b1;
  nan.reflection_args[1] = std::nanf("");
  ASSERT_TRUE(run(k47, pos, {{&a, &b1}, {&a, &nan}}, true));
  EXPECT_EQ(calls_of("p", 17).size(), 2u);
  // The environment variant (position 21, uber 34): another map sends.
  ASSERT_EQ(k47[21], 34);
  K47MaterialBlock e1 = block(&tex_a_), e2 = block(&tex_a_);
  e1.reflection_mode = 0, e2.reflection_mode = 0;
  e1.environment_map = &tex_b_, e2.environment_map = &tex_c_;
  ASSERT_TRUE(run(k47, 21, {{&a, &e1}, {&a, &e2}}, true));
  EXPECT_EQ(calls_of("p", 17).size(), 2u);
  ASSERT_EQ(calls_of("T", 4).size(), 2u);
  EXPECT_EQ(calls_of("T", 4)[1]->what, &tex_c_);
  EXPECT_TRUE(calls_of("p", 18).empty());
}

TEST_F(PermDraw, LightColourMapAndSunRamp) {
  const BatchMesh a = mesh(5, true);
  K47MaterialBlock x = block(&tex_a_);
  TextureEntry map = tex_a_;
  map.sampler.width = 256;
  map.sampler.height = 128;
  g_permdraw_light_map = &map;
  // Kind 47 position 190 (uber 250): the light-colour map.
  ASSERT_EQ(k47[190], 250);
  ASSERT_TRUE(run(k47, 190, {{&a, &x}, {&a, &x}}));
  g_permdraw_light_map = nullptr;
  EXPECT_EQ(calls_of("T", 3).size(), 1u);
  const std::vector<f32>& c25 = calls_of("p", 25)[0]->values;
  EXPECT_FLOAT_EQ(c25[0], 0.00390625f);
  EXPECT_FLOAT_EQ(c25[1], 0.0078125f);
  // Kind 164's ramp: none set binds the white texture, once per run.
  g_batch_sun_ramp = nullptr;
  ASSERT_TRUE(run(uber_tables::kKind164Map, 0, {{&a, &x}, {&a, &x}}, true));
  ASSERT_EQ(calls_of("T", 5).size(), 1u);
  EXPECT_EQ(calls_of("T", 5)[0]->what, &g_builtin_white_entry);
}

// ---- Per-item colour ----

TEST_F(PermDraw, ItemColourByMode) {
  const BatchMesh a = mesh(5, true);
  K47MaterialBlock x = block(&tex_a_);
  LightSet& ls = light_set();
  ls.factor_b = 0.5f;
  ls.colours_a[0] = Vec4{0.1f, 0.2f, 0.3f, 0.4f};
  // Mode 3 loads the fog colour, not the sun's.
  ls.colours_b[0] = Vec4{0.7f, 0.8f, 0.9f, 1.0f};
  ls.desc.values[0] = std::bit_cast<u32>(0.25f);
  ls.desc.values[1] = std::bit_cast<u32>(0.375f);
  ls.desc.values[2] = std::bit_cast<u32>(0.625f);
  ls.desc.values[3] = std::bit_cast<u32>(0.875f);
  auto modes = [&](u32 position, std::vector<u32> list) {
    std::vector<ItemDesc> items;
    for (u32 m : list) items.push_back(ItemDesc{&a, &x, 0, 0, 0, 0, m});
    EXPECT_TRUE(run(k47, position, items));
    std::string s;
    for (const Call* c : calls_of("p", 20)) {
      char b[64];
      std::snprintf(b, sizeof(b), "(%g %g %g %g)", c->values[0], c->values[1], c->values[2], c->values[3]);
      s += b;
    }
    return s;
  };
  EXPECT_EQ(modes(0, {3, 3, 2, 2, 3}), "(0.25 0.375 0.625 0)(0.5 0.5 0.5 0.5)(0.25 0.375 0.625 0)");
  EXPECT_EQ(modes(5, {3, 3, 2, 2, 3}), "(0.25 0.375 0.625 0)(0.1 0.2 0.3 0.4)(0.25 0.375 0.625 0)");
  // Rows without L: mode 3 is S.
  EXPECT_EQ(modes(2, {3}), "(0.5 0.5 0.5 0.5)");
  EXPECT_EQ(modes(0, {1}), "(0 0 0 1)");
  // The first item loads, mode 0 too.
  EXPECT_EQ(modes(0, {0, 4, 0}), "(0.5 0.5 0.5 0.5)(0.5 0.5 0.5 0.5)(0.5 0.5 0.5 0.5)");
}

}  // namespace
