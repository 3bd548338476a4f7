// The building batch (distance levels, the reflection setter, the four
// level routines) and the holo panel batch (panel constants, prepare and
// its routine), read from a recording of the device operations; what the
// routines send that the shaders leave unread is checked against the
// families' manifests.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "engine/batches/building_batch.h"
#include "engine/batches/holo_batch.h"
#include "engine/batches/material_k47.h"
#include "engine/batches/perm.h"
#include "engine/core/arena_ref.h"
#include "engine/permdraw/building_draw.h"
#include "engine/batches/uber_prepare.h"
#include "engine/text/seed_pair.h"
#include "tests/engine/gfx/fixture.h"
#include "tests/engine/gfx/permdraw_fixture.h"

namespace {

// Runs the building and holo batch code against fixed inputs and compares the results with
// hand-computed numbers. Tests that need no device call the setters, the block builder, the
// permutation filters and the panel constants directly. The others use the BuildingHolo fixture,
// which places render items in the arena, hands them to a prepare or execute routine and reads the
// calls left in g_calls, either as a trace string or by register. Building levels, fade and fog
// depend on g_building_state, the light set and the pass kind, so these must be set before a
// routine runs. The last test compares the registers sent with those the shader manifests declare
// as read.
Vec4 bh_v(f32 x, f32 y, f32 z, f32 w = 0.0f) { return Vec4{x, y, z, w}; }
void bh_expect_v4(const Vec4& got, const Vec4& want, const char* what) {
  EXPECT_FLOAT_EQ(got.x, want.x) << what;
  EXPECT_FLOAT_EQ(got.y, want.y) << what;
  EXPECT_FLOAT_EQ(got.z, want.z) << what;
  EXPECT_FLOAT_EQ(got.w, want.w) << what;
}
// Values are packed four floats to a register, and reg counts from the call's first register, not
// from c0: for a call at c27, reg 1 is c28. There is no bounds check, so reg must be below
// c->count.
Vec4 bh_vals(const Call* c, u32 reg = 0) {
  const f32* v = c->values.data() + 4 * reg;
  return Vec4{v[0], v[1], v[2], v[3]};
}

// ---- batch_point_to_local and the state setters ----

TEST(BuildingState, PointToLocal) {
  // Axes of lengths 3, 2 and 0 (orthogonal), translation t.
  const Mat34 m{{{0.0f, -2.0f, 0.0f, 5.0f}, {3.0f, 0.0f, 0.0f, 6.0f}, {0.0f, 0.0f, 0.0f, 7.0f}}};
  // The axes are the matrix columns, so a0 = (0, 3, 0), a1 = (-2, 0, 0) and t is the last column.
  const Vec4 t = bh_v(5, 6, 7, 1);
  const Vec4 at_t = batch_point_to_local(m, t);
  EXPECT_EQ(at_t.x, 0.0f);
  EXPECT_EQ(at_t.y, 0.0f);
  EXPECT_EQ(at_t.z, 0.0f);
  // A local coordinate is the offset's dot product with the axis over the axis length squared.
  // Here the offset is (0, 3, 0), giving 9 / 9 = 1; for the a1 point below it is (-1, 0, 0),
  // giving 2 / 4 = 0.5. The zero axis would divide by zero, hence its own expectation.
  const Vec4 a0 = batch_point_to_local(m, bh_v(5, 9, 7, 1));  // t + a0, |a0| = 3
  EXPECT_FLOAT_EQ(a0.x, 1.0f);
  EXPECT_FLOAT_EQ(a0.y, 0.0f);
  EXPECT_EQ(a0.z, 0.0f) << "a zero axis gives 0";
  const Vec4 a1 = batch_point_to_local(m, bh_v(4, 6, 7, 1));  // t + a1 / 2
  EXPECT_FLOAT_EQ(a1.y, 0.5f);
}

TEST(BuildingState, ReflectionSetterAndDefaults) {
  TextureEntry a{}, b{};
  const Vec4 ca = bh_v(0.2f, 0.4f, 0.6f, 1.0f), fa = bh_v(0.5f, 0.5f, 0.5f, 0.5f);
  const Vec4 cb = bh_v(1.0f, 0.8f, 0.4f, 1.0f), fb = bh_v(0.25f, 0.25f, 0.25f, 0.25f);
  struct Case {
    f32 blend;
    const TextureEntry* map0;
    const TextureEntry* map1;
    f32 k0, k1;  // the colours' weights
  };
  // The values 1/510 and 509/510 lie half a 1/255 step from the ends. They must snap to a single
  // map at full weight, and at the upper end the second map moves into slot 0, so a null map1
  // always means one map in slot 0.
  const Case cases[] = {
      {0.0f, &a, nullptr, 1.0f, 0.0f},          {1.0f / 510.0f, &a, nullptr, 1.0f, 0.0f},
      {0.5f, &a, &b, 0.5f, 0.5f},               {509.0f / 510.0f, &b, nullptr, 0.0f, 1.0f},
      {1.0f, &b, nullptr, 0.0f, 1.0f},
  };
  BuildingState& s = g_building_state;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blend);
    scene96_building_constants(&a, ca, fa, &b, cb, fb, c.blend, 1.0f, 3.0f, 2.0f, 7.0f);
    EXPECT_EQ(s.reflect_map0, c.map0);
    EXPECT_EQ(s.reflect_map1, c.map1);
    if (c.map1 == nullptr) {
      const Vec4 col = c.k0 == 1.0f ? ca : cb;
      const Vec4 f = c.k0 == 1.0f ? fa : fb;
      bh_expect_v4(s.reflect_colour0, col, "colour 0: the one map's colour");
      bh_expect_v4(s.reflect_colour1, Vec4{}, "colour 1");
      bh_expect_v4(s.reflect_offset_colour, bh_v(col.x * f.x, col.y * f.y, col.z * f.z, col.w * f.w), "offset");
    } else {
      // The stored colours are already weighted: 0.5 x ca = (0.1, 0.2, 0.3, 0.5) and 0.5 x cb =
      // (0.5, 0.4, 0.2, 0.5).
      bh_expect_v4(s.reflect_colour0, bh_v(0.1f, 0.2f, 0.3f, 0.5f), "colour 0 x (1 - b)");
      bh_expect_v4(s.reflect_colour1, bh_v(0.5f, 0.4f, 0.2f, 0.5f), "colour 1 x b");
      // The offset is built from the weighted colours, so the blend must not be applied to it
      // again. In x this is 0.125 + 0.05 = 0.175.
      bh_expect_v4(s.reflect_offset_colour, bh_v(0.5f * 0.25f + 0.1f * 0.5f, 0.4f * 0.25f + 0.2f * 0.5f,
                                                 0.2f * 0.25f + 0.3f * 0.5f, 0.5f * 0.25f + 0.5f * 0.5f),
                   "offset: colour 1 x B + colour 0 x A");
    }
    // The ranges 1 to 3 and 2 to 7 are stored as start and extent, so a reader gets the end by
    // adding: 1 + 2 = 3 and 2 + 5 = 7.
    bh_expect_v4(s.reflect_params, bh_v(1.0f, 2.0f, 2.0f, 5.0f), "(p0, p1 - p0, q0, q1 - q0)");
  }
  batch_building_defaults();
  // Taken as scale x distance + bias, this pair gives 1 at distance 100 and 0 at 110.
  EXPECT_FLOAT_EQ(s.point_fog_scale, -0.1f);
  EXPECT_FLOAT_EQ(s.point_fog_bias, 11.0f);
  EXPECT_EQ(s.reflect_map0, nullptr);
  bh_expect_v4(s.reflect_params, bh_v(0, 1, 0, 0), "default params");
  EXPECT_EQ(s.reflect_start, 0.5f);
  // Equal near and far leave the point fog as it was.
  const u64 refused = g_building_counts.point_fog_refused;
  // A zero-width range has no finite scale, so the call is counted as refused and the previous
  // pair stays in force.
  batch_building_set_point_fog(bh_v(1, 1, 1, 1), bh_v(1, 2, 3), 50.0f, 50.0f);
  EXPECT_FLOAT_EQ(s.point_fog_scale, -0.1f);
  EXPECT_EQ(g_building_counts.point_fog_refused, refused + 1);
}

// A building material's block from its source: the colour bytes / 255,
// layer 3, order 0x7F, the next index; a source shorter than 12 bytes is
// refused (an empty slot, counted), and a reference naming no texture
// keeps the block (counted: levels 1-3 bind white).
TEST(BuildingLink, BlocksFromSourcesAndTheShortOne) {
  // Blocks are allocated from the global arena and named by 32-bit references. Restoring this mark
  // at the end releases them, so no reference taken in this test may be used afterwards.
  u8* const arena_mark = mem_up_mark(&g_arena);
  const BatchTextureResolver saved = g_batch_texture_resolver;
  g_batch_texture_resolver = [](const AssetScope*, u64) -> const TextureEntry* { return nullptr; };
  // The counters are global and may not start at zero, so the checks below compare against this
  // copy and it is written back at the end.
  const BuildingCounts counts = g_building_counts;
  BatchKind kind{};
  kind.kind_id = 158;
  kind.material_count = 1;
  alignas(16) u8 material[kMaterialBytes] = {};
  // The colour occupies bytes 8 to 11, which is why 12 bytes is the shortest source that works.
  // 0x80 gives 128 / 255 and 0x33 gives 51 / 255 = 0.2.
  const u8 source[16] = {1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x80, 0x00, 0x33, 0, 0, 0, 0};
  EXPECT_EQ(batch_building_material_block(material + kMaterialBody, &kind, material, source, 16, nullptr), 2u);
  EXPECT_EQ(material[kMaterialSlotLayer], 3);
  EXPECT_EQ(material[kMaterialSlotOrder], 0x7F);
  u32 ref = 0;
  std::memcpy(&ref, material + kMaterialSlotBlock, 4);
  const BuildingBlock* b = ArenaRef<BuildingBlock>{ref}.get();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->texture, nullptr);
  EXPECT_FLOAT_EQ(b->colour[0], 1.0f);
  EXPECT_FLOAT_EQ(b->colour[1], 128.0f / 255.0f);
  EXPECT_FLOAT_EQ(b->colour[2], 0.0f);
  EXPECT_FLOAT_EQ(b->colour[3], 0.2f);
  EXPECT_EQ(g_building_counts.white_textures, counts.white_textures + 1);
  // Eleven bytes cut off the last colour byte. The return value is still 2, so a caller cannot
  // detect the refusal from it; the signs are a slot reference of 0, a cleared layer and the
  // counter. The block from the previous call is dropped from the slot.
  EXPECT_EQ(batch_building_material_block(material + kMaterialBody, &kind, material, source, 11, nullptr), 2u);
  std::memcpy(&ref, material + kMaterialSlotBlock, 4);
  EXPECT_EQ(ref, 0u);
  EXPECT_EQ(material[kMaterialSlotLayer], 0);
  EXPECT_EQ(g_building_counts.short_sources, counts.short_sources + 1);
  // The part's features clear the stencil bit and are 0x40.
  const u32 stencilled = 0x40010;
  std::memcpy(material, &stencilled, 4);
  // The call also writes to the material: its first word goes from 0x40010 to 0x10, losing bit 18
  // and keeping bit 4.
  EXPECT_EQ(batch_building_part_features(nullptr, 0, 3, 0, material), 0x40u);
  u32 low = 0;
  std::memcpy(&low, material, 4);
  EXPECT_EQ(low, 0x10u);
  g_building_counts = counts;
  g_batch_texture_resolver = saved;
  mem_up_restore(&g_arena, arena_mark);
}

// Both filters together mark every "BuildingShade" permutation, and each
// of them a part only.
TEST(BuildingMarks, TheTwoFiltersCoverAllFour) {
  const PermutationFilter windows{0x3C, 0, 0x180, 0x100};
  const PermutationFilter plain{0x1BC, 0x100, 0, 1};
  u8 list[4] = {0, 1, 2, 3};
  // The filter compacts the list in place: the survivors move to the front in their old order and
  // the return value says how many entries are valid.
  EXPECT_EQ(perm_filter_by_flags(list, 4, kBuildingKeys, kBuildingPermutations, &windows), 3u);
  EXPECT_EQ(std::vector<u8>(list, list + 3), (std::vector<u8>{1, 2, 3}));
  u8 list2[4] = {0, 1, 2, 3};
  // A fresh list is needed because the first filter has overwritten its own. Index 0 is exactly
  // what that filter left out, so the two results do not overlap.
  EXPECT_EQ(perm_filter_by_flags(list2, 4, kBuildingKeys, kBuildingPermutations, &plain), 1u);
  EXPECT_EQ(list2[0], 0);
}

// ---- The fixture: building and holo items over the recording ----

struct BldDesc {
  // Items keep these two pointers as they are, so the mesh and the block must outlive the run.
  const BatchMesh* mesh;
  const BuildingBlock* block;
  u32 low = 0x10010;
  Mat34 local = identity();
  f32 wa = 0.0f, wb = 0.0f;
  // Used unscaled as the item's sphere radius. A matrix or mesh that enlarges the box needs a
  // matching radius set here.
  f32 radius = 1.0f;
};

// Saves the global building state, both counter sets and the pass kind around each test, so a test
// may change them freely. Setup of the base class comes first and its teardown last, which keeps
// the recording device in place while this class works.
class BuildingHolo : public PermDraw {
 protected:
  void SetUp() override {
    PermDraw::SetUp();
    saved_state_ = g_building_state;
    saved_counts_b_ = g_building_counts;
    saved_holo_ = g_holo_counts;
    saved_pass_kind_ = gfx_get_pass_state()->pass_kind;
    // Starting from the defaults matters for the expected numbers: the tests rely on a reflection
    // start of 0.5 and a point-fog pair of -0.1 and 11.
    batch_building_defaults();
    LightSet& ls = light_set();
    // The inner and outer distances give a span of 100, so a fraction of 0.6 lands at distance 70.
    // The falloff pair reappears as the first half of c25.
    ls.desc.inner = 10.0f;
    ls.desc.outer = 110.0f;
    ls.falloff_scale = 0.5f;
    ls.falloff_bias = 0.25f;
    gfx_get_pass_state()->pass_kind = 0;
    camera_.params.aspect = 1.0f;
  }
  void TearDown() override {
    g_building_state = saved_state_;
    g_building_counts = saved_counts_b_;
    g_holo_counts = saved_holo_;
    gfx_get_pass_state()->pass_kind = saved_pass_kind_;
    PermDraw::TearDown();
  }
  // Items whose sphere is the mesh's at their matrix (radius 0).
  std::vector<DrawItem> bld_items(const std::vector<BldDesc>& descs) {
    std::vector<DrawItem> draw(descs.size());
    for (size_t i = 0; i < descs.size(); ++i) {
      auto* it = static_cast<BuildingRenderItem*>(mem_up_try(&g_arena, sizeof(BuildingRenderItem), 16));
      EXPECT_NE(it, nullptr);
      // Zeroing first gives the fields not filled in below a known value.
      std::memset(static_cast<void*>(it), 0, sizeof(*it));
      const BldDesc& d = descs[i];
      it->mesh = d.mesh;
      it->block = d.block;
      it->state_low = d.low;
      it->local = d.local;
      // The centre is the translation column of the matrix, so moving an item through its matrix
      // moves the sphere with it.
      it->node.sphere = bh_v(d.local.r[0].w, d.local.r[1].w, d.local.r[2].w, d.radius);
      it->features = kBuildingFeatures;
      it->window_a = d.wa;
      it->window_b = d.wb;
      // Draw items refer to their render item by byte offset from the arena base, not by pointer,
      // so the item has to be allocated in g_arena.
      draw[i].node = static_cast<u32>(reinterpret_cast<u8*>(it) - g_arena.base);
    }
    return draw;
  }
  bool bld_run(u32 level, const std::vector<BldDesc>& descs) {
    std::vector<DrawItem> d = bld_items(descs);
    // The log is emptied just before the call, so trace() and calls_of() show this run alone.
    // Prepare is bypassed: the level comes from the caller and not from the distance.
    g_calls.clear();
    return permdraw_building_execute(&family_, level, d.data(), static_cast<u32>(d.size()));
  }
  // The n items share one panel, colour and matrix. Panel and colour are stored as pointers and
  // must stay alive until the routine has run.
  std::vector<DrawItem> holo_items(const HoloPanelRecord* panel, const Vec4* colour, const Mat34& local, u32 n = 1) {
    std::vector<DrawItem> draw(n);
    for (u32 i = 0; i < n; ++i) {
      auto* it = static_cast<HoloPanelItem*>(mem_up_try(&g_arena, sizeof(HoloPanelItem), 16));
      std::memset(static_cast<void*>(it), 0, sizeof(*it));
      it->mesh = &plain_;
      it->panel = panel;
      it->colour = colour;
      it->local = local;
      it->state_low = 0x10;
      draw[i].node = static_cast<u32>(reinterpret_cast<u8*>(it) - g_arena.base);
    }
    return draw;
  }
  static Mat34 at(f32 z) { return Mat34{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, z}}}; }

  BatchMesh plain_ = mesh(5, true);
  BuildingState saved_state_{};
  BuildingCounts saved_counts_b_{};
  HoloCounts saved_holo_{};
  u8 saved_pass_kind_ = 0;
};

// ---- Distance levels ----

TEST_F(BuildingHolo, LevelsByDistanceMapsAndRouting) {
  TextureEntry map0{}, map1{};
  // Fog 10 to 110; b = 10 + 100 x 0.6 = 70. Unit boxes centred on the z
  // axis: D = z - 1 from the eye at the origin.
  struct Case {
    const char* what;
    f32 z;
    const TextureEntry* m0;
    const TextureEntry* m1;
    u32 level;
  };
  // The limits are exclusive on the near side: D = 110 is still level 0 and D = 70 is still level
  // 1. Closer than that the maps decide, and a missing first map gives level 1 even when a second
  // is set. With the camera inside the box, which spans z = -0.5 to 1.5, the nearest level
  // applies.
  const Case cases[] = {
      {"D = far", 111.0f, &map0, &map1, 0},       {"just inside far", 110.99f, &map0, &map1, 1},
      {"D = b", 71.0f, &map0, &map1, 1},          {"nearer than b, two maps", 30.0f, &map0, &map1, 3},
      {"one map", 30.0f, &map0, nullptr, 2},      {"no first map", 30.0f, nullptr, &map1, 1},
      {"camera inside the box", 0.5f, &map0, &map1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_building_state.reflect_map0 = c.m0;
    g_building_state.reflect_map1 = c.m1;
    std::vector<DrawItem> d = bld_items({{&plain_, nullptr, 0x10010, at(c.z)}});
    // Bits set in advance show that prepare puts the level in the low bits and keeps the rest of
    // the command.
    d[0].command = 0x1200;
    EXPECT_EQ(batch_building_prepare(0, d.data(), 1), 1u);
    EXPECT_EQ(d[0].command, 0x1200u | c.level);
    EXPECT_EQ(d[0].state_key, batch_sort_key(0x10010, plain_.vertex_format, plain_.id));
  }
  // The box's distance where it is the larger: a box stretched along z
  // (scale 40) about z = 100 reaches to 60 < b, its sphere (radius 41) to 59.
  BatchMesh tall = mesh(5, true);
  // The box now spans z = 60 to 140. Its distance of 60 is below b = 70, and with one map that
  // means level 2.
  tall.scale[2] = 40.0f;
  g_building_state.reflect_map0 = &map0;
  g_building_state.reflect_map1 = nullptr;
  BldDesc stretched{&tall, nullptr, 0x10010, at(100.0f)};
  stretched.radius = 41.0f;
  std::vector<DrawItem> d = bld_items({stretched});
  batch_building_prepare(0, d.data(), 1);
  EXPECT_EQ(d[0].command & 7, 2u);
  // Depth passes route to the mesh pass at 0, 4 and 8.
  const u8 saved_registered = g_mesh_pass_registered;
  const u8 saved_number = g_mesh_pass.item.number;
  // Registers the mesh pass by hand with number 9, so the type field of a routed command can be
  // recognised. Both globals are put back after the loop.
  g_mesh_pass_registered = 1;
  g_mesh_pass.item.number = 9;
  for (u8 kind : {1, 2, 3}) {
    gfx_get_pass_state()->pass_kind = kind;
    std::vector<DrawItem> r = bld_items({{&plain_, nullptr}});
    EXPECT_EQ(batch_building_prepare(0, r.data(), 1), 1u);
    // The low byte is (kind - 1) x 4, leaving four slots between the depth kinds.
    EXPECT_EQ(r[0].command & 0xFF, kind == 1 ? 0u : kind == 2 ? 4u : 8u);
    EXPECT_EQ((r[0].command >> kCommandTypeShift) & 0x7F, 9u);
  }
  g_mesh_pass_registered = saved_registered;
  g_mesh_pass.item.number = saved_number;
}

// ---- The level routines ----

TEST_F(BuildingHolo, RunOrderBlocksAndStateWords) {
  TextureEntry tex{};
  const BuildingBlock red{&tex, {1.0f, 0.0f, 0.0f, 1.0f}};
  const BuildingBlock blue{nullptr, {0.0f, 0.0f, 1.0f, 1.0f}};
  // Level 1: run constants once at the first mesh, then c27-c28 once per
  // block change (two items of one block), the word with bit 14 set.
  ASSERT_TRUE(bld_run(1, {{&plain_, &red, 0x10010}, {&plain_, &red, 0x10010}, {&plain_, &blue, 0x10010}}));
  // A letter and number name a call and its first register or stage; A and R carry the state word,
  // here 0x10010 with 0x4000 added, and each item ends in XI. The second item repeats neither T0
  // nor v27 because its block is unchanged. The third sends both again but no new A, since its
  // word is the same.
  EXPECT_EQ(trace(),
            "D VS PS v23 p10 p11 p12 v29 v30 v31 v25 p14 v26 p19 S I T0 v27 A14010 v0 v4 v20 v24 XI "
            "v0 v4 v20 v24 XI T0 v27 v0 v4 v20 v24 XI R14010");
  // Three items but two blocks, hence two calls, each covering c27 and c28.
  const std::vector<const Call*> body = calls_of("v", 27);
  ASSERT_EQ(body.size(), 2u);
  EXPECT_EQ(body[0]->count, 2u);
  bh_expect_v4(bh_vals(body[0], 1), bh_v(0.8f, 0.0f, 0.0f, 0.0f), "c28 = sun x block colour");
  // The first half is the falloff pair from SetUp, the second the default point-fog pair.
  bh_expect_v4(bh_vals(calls_of("v", 25)[0]), bh_v(0.5f, 0.25f, -0.1f, 11.0f), "fog pair, point-fog pair");
  // The second block has no texture: the white texture on stage 0.
  const std::vector<const Call*> stages = calls_of("T", 0);
  EXPECT_EQ(stages[0]->what, &tex);
  EXPECT_EQ(stages[1]->what, &g_builtin_white_entry);
  // Level 0: no stage 0, no c19; the window values reach c24.
  BldDesc windowed{&plain_, &red, 0x20};
  windowed.wa = 0.75f;
  windowed.wb = 0.5f;
  ASSERT_TRUE(bld_run(0, {windowed}));
  EXPECT_EQ(trace(), "D VS PS v23 p10 p11 p12 v29 v30 v31 v25 p14 v26 S I v27 A4020 v0 v4 v20 v24 XI R4020");
  bh_expect_v4(bh_vals(calls_of("v", 24)[0]), bh_v(0.75f, 0.5f, 0, 0), "c24");
  // Levels run from 0 to 3; anything past them is reported as a failure.
  EXPECT_FALSE(bld_run(4, {windowed}));
}

// The fade runs from f = 0 at distance b to f = 1 at distance a. At D = 64 that is (70 - 64) / (70
// - 60) = 0.6, while the items at D = 19 are nearer than a and have f = 1. The reflection
// constants are sent again only when needed, so items sharing f = 1 after the first one send
// nothing.
TEST_F(BuildingHolo, ReflectionFadeAndLevelThree) {
  TextureEntry map0{}, map1{};
  const BuildingBlock block{nullptr, {1, 1, 1, 1}};
  // White inputs at blend 0.5 give two colours of 0.5 and an offset of 0.5 + 0.5 = 1. The ranges 0
  // to 2 and 1 to 3 are stored as (0, 2, 1, 2).
  scene96_building_constants(&map0, bh_v(1, 1, 1, 1), bh_v(1, 1, 1, 1), &map1, bh_v(1, 1, 1, 1), bh_v(1, 1, 1, 1), 0.5f,
                             0.0f, 2.0f, 1.0f, 3.0f);
  // a = 10 + 100 x 0.5 = 60, b = 70: an item at D = 64 fades to f = 0.6.
  ASSERT_TRUE(bld_run(3, {{&plain_, &block, 0x10, at(65.0f)}, {&plain_, &block, 0x10, at(20.0f)},
                          {&plain_, &block, 0x10, at(20.0f)}}));
  EXPECT_EQ(trace(),
            "D VS PS v23 p10 p11 p12 v29 v30 v31 v25 p14 v26 T2 T3 S I T0 v27 A4010 v0 v4 v20 v24 p16 XI "
            "v0 v4 v20 v24 p16 XI v0 v4 v20 v24 XI R4010")
      << "faded, then the flag's change, then nothing";
  const std::vector<const Call*> fade = calls_of("p", 16);
  ASSERT_EQ(fade[0]->count, 4u) << "level 3: c16-c19 with c18";
  // The extent of the first range, 2, is scaled by f to 1.2.
  EXPECT_FLOAT_EQ(fade[0]->values[1], 2.0f * 0.6f);
  // The start of the second range, 1, is raised by log2(4.6), about 2.2. At f = 1 the logarithm is
  // 0 and the start is left as it is.
  EXPECT_FLOAT_EQ(fade[0]->values[2], 1.0f + std::log2(0.6f + 10.0f * 0.4f));
  // The call starts at c16, so index 8 is c18.x and index 12 is c19.x.
  EXPECT_FLOAT_EQ(fade[0]->values[8], 0.5f * 0.6f) << "c18 = colour 1 x f";
  EXPECT_FLOAT_EQ(fade[0]->values[12], 1.0f * 0.4f) << "c19 = offset x (1 - f)";
  // At f = 1 the offset vanishes, so the second item shows the reflection without it.
  EXPECT_FLOAT_EQ(fade[1]->values[12], 0.0f);
  // reflectBand 0: the band is empty, f = 1 for every item, and the
  // constants go only with the first item's flag.
  g_building_state.reflect_band = 0.0f;
  ASSERT_TRUE(bld_run(2, {{&plain_, &block, 0x10, at(30.0f)}, {&plain_, &block, 0x10, at(60.0f)}}));
  // Level 2 binds one map, T2 without T3, and leaves out c18. That splits the constants into two
  // calls, p16 and p19.
  EXPECT_EQ(trace(), "D VS PS v23 p10 p11 p12 v29 v30 v31 v25 p14 v26 T2 S I T0 v27 A4010 v0 v4 v20 v24 p16 p19 XI "
                     "v0 v4 v20 v24 XI R4010");
  EXPECT_EQ(calls_of("p", 16)[0]->count, 2u) << "level 2: c16-c17, then c19";
  EXPECT_FLOAT_EQ(calls_of("p", 16)[0]->values[1], 2.0f);
}

// ---- Holo panels ----

HoloStyle bh_style(f32 s0) {
  HoloStyle s{};
  s.shape[0] = s0;
  // Shape entries equal their own index, so a packed register reveals which entries it came from.
  for (u32 i = 1; i < 9; ++i) s.shape[i] = static_cast<f32>(i);
  for (u32 i = 0; i < 26; ++i) s.bands[i] = 0.1f * static_cast<f32>(i + 1);
  for (u32 i = 0; i < 10; ++i) s.anim[i] = 0.37f * static_cast<f32>(i + 1);
  return s;
}

TEST(HoloConstantsTest, ShapeAndTheMirroredRectangle) {
  HoloStyle s = bh_style(10.0f);
  HoloPanelRecord p{&s, 0.0, 7, {0.0f, 0.0f, 4.0f, 1.0f}};
  HoloConstants k;
  ASSERT_TRUE(batch_holo_constants(p, 1.0f, 0.25f, 0.5f, &k));
  // The radius is capped at half the shorter side: the panel is 4 by 1, so 10 becomes 0.5. The
  // half sizes are measured in radii, 2 / 0.5 = 4 and 0.5 / 0.5 = 1. With a radius of 0.25 below
  // they double to 8 and 2.
  EXPECT_FLOAT_EQ(k.radius, 0.5f);
  EXPECT_FLOAT_EQ(k.half[0], 4.0f);
  EXPECT_FLOAT_EQ(k.half[1], 1.0f);
  // Entry i of ps goes to register c19 + i, so ps[10] is c29.
  bh_expect_v4(k.ps[0], bh_v(3, 0, 3, 0), "c19");
  EXPECT_FLOAT_EQ(k.ps[1].x, 0.25f);
  EXPECT_FLOAT_EQ(k.ps[1].y, 1.0f);
  bh_expect_v4(k.ps[10], bh_v(1, 2, 3, 4), "c29 = s1-s4");
  s.shape[0] = 0.25f;
  ASSERT_TRUE(batch_holo_constants(p, 1.0f, 0.25f, 0.5f, &k));
  EXPECT_FLOAT_EQ(k.radius, 0.25f);
  EXPECT_FLOAT_EQ(k.half[0], 8.0f);
  EXPECT_FLOAT_EQ(k.half[1], 2.0f);
  // x1 < x0: g.x negative, and x0 still maps to -half.
  HoloPanelRecord m{&s, 0.0, 7, {4.0f, 0.0f, 0.0f, 1.0f}};
  ASSERT_TRUE(batch_holo_constants(m, 1.0f, 0.0f, 0.0f, &k));
  EXPECT_LT(k.vs_args.x, 0.0f);
  // The mapping is x times g.x plus g.z. With a half size of 8, g.x is -4 and g.z is 8: x = 4
  // gives -8 and x = 0 gives 8.
  EXPECT_FLOAT_EQ(k.vs_args.x * 4.0f + k.vs_args.z, -k.half[0]);
  EXPECT_FLOAT_EQ(k.vs_args.x * 0.0f + k.vs_args.z, k.half[0]);
  // A zero side draws nothing.
  HoloPanelRecord flat{&s, 0.0, 7, {0.0f, 1.0f, 4.0f, 1.0f}};
  // Equal y values leave a height of 0 and with it a radius of 0, by which the half sizes could
  // not be divided. The caller has to test the result before using k.
  EXPECT_FALSE(batch_holo_constants(flat, 1.0f, 0.0f, 0.0f, &k));
}

TEST(HoloConstantsTest, AnimationAtZeroAndAtAMillionSeconds) {
  const HoloStyle s = bh_style(10.0f);
  HoloPanelRecord p{&s, 0.0, 7, {0.0f, 0.0f, 4.0f, 1.0f}};
  HoloConstants k;
  ASSERT_TRUE(batch_holo_constants(p, 1.0f, 0.25f, 0.5f, &k));
  // At time 0 the products with the clock vanish and the seeds r0 and r1 remain, so these values
  // can be compared exactly.
  EXPECT_EQ(k.ps[1].w, 0.0f) << "2 pi e0";
  EXPECT_EQ(k.ps[8].z, 0.0f);
  EXPECT_EQ(k.ps[8].w, 0.0f);
  EXPECT_EQ(k.ps[9].z, 0.25f) << "e1 = r0";
  EXPECT_EQ(k.ps[9].w, 0.5f) << "e2 = r1";
  // Far along the panel's clock the products with T keep double
  // precision: the fractions match a double reference.
  p.time = 1.0e6;
  ASSERT_TRUE(batch_holo_constants(p, 1.0f, 0.25f, 0.5f, &k));
  const double t = 1.0e6;
  const double e0 = static_cast<double>(s.bands[0]) * static_cast<double>(s.bands[1]) * t;
  // The rate is about 3.33, so the product is near 3.33 million, where neighbouring floats are
  // 0.25 apart. In single precision the fraction would be lost; the multiplication and the floor
  // both have to happen in double.
  const double e1 = static_cast<double>(s.anim[8]) * t + 0.25;
  const double e2 = static_cast<double>(s.anim[9]) * t + 0.5;
  EXPECT_NEAR(k.ps[1].w, static_cast<float>(2.0 * std::numbers::pi * (e0 - std::floor(e0))), 1e-5);
  EXPECT_NEAR(k.ps[9].z, static_cast<float>(e1 - std::floor(e1)), 1e-6);
  EXPECT_NEAR(k.ps[9].w, static_cast<float>(e2 - std::floor(e2)), 1e-6);
  const double a0 = static_cast<double>(s.anim[4]) * t;
  // Subtracts the nearest whole number of turns, which brings the angle to within pi of zero
  // before the sine is taken.
  const double ang0 = a0 - 2.0 * std::numbers::pi * std::floor(a0 / (2.0 * std::numbers::pi) + 0.5);
  const double ux = std::sin(ang0) * s.anim[2];
  // The scaled sine can be negative; subtracting its floor still gives a fraction from 0 up to 1.
  EXPECT_NEAR(k.ps[8].z, static_cast<float>(ux - std::floor(ux)), 1e-4);
}

TEST_F(BuildingHolo, HoloRoutineEyeColourAndDepthPasses) {
  const HoloStyle s = bh_style(10.0f);
  const HoloPanelRecord p{&s, 0.0, 0x1234, {0.0f, 0.0f, 4.0f, 1.0f}};
  const Vec4 colour = bh_v(0.1f, 0.2f, 0.3f, 0.4f);
  // The eye at W p: VS c30 = p.
  const Mat34 w{{{2, 0, 0, 1}, {0, 0, -3, 2}, {0, 1, 0, 3}}};
  const Vec4 local = bh_v(0.5f, -1.0f, 2.0f, 1.0f);
  // The matrix rotates and scales its axes by 2, 1 and 3, so a transposed rotation alone would not
  // undo it. The eye comes out at (2, -4, 2), and the routine has to return it to (0.5, -1, 2).
  const Vec4 eye = math_mat34_transform_point(w, local);
  camera_.camera.r[0].w = eye.x;
  camera_.camera.r[1].w = eye.y;
  camera_.camera.r[2].w = eye.z;
  // In pass kind 2 prepare leaves the item to this routine.
  gfx_get_pass_state()->pass_kind = 2;
  std::vector<DrawItem> d = holo_items(&p, &colour, w);
  // A marker value: prepare counts the item but must leave its command unchanged in this pass.
  d[0].command = 0x1234;
  EXPECT_EQ(batch_holo_prepare(0, d.data(), 1), 1u);
  EXPECT_EQ(d[0].command, 0x1234u);
  g_calls.clear();
  ASSERT_TRUE(permdraw_holo_execute(&family_, d.data(), 1));
  // The state word goes out as 0x10, without the 0x4000 that the building routines add.
  EXPECT_EQ(trace(), "D VS PS S I A10 v0 v30 p2 v33 p19 T1 XI R10");
  const Vec4 got = bh_vals(calls_of("v", 30)[0]);
  EXPECT_NEAR(got.x, local.x, 1e-5f);
  EXPECT_NEAR(got.y, local.y, 1e-5f);
  EXPECT_NEAR(got.z, local.z, 1e-5f);
  bh_expect_v4(bh_vals(calls_of("p", 2)[0]), colour, "the item's colour");
  const Call* ps = calls_of("p", 19)[0];
  EXPECT_EQ(ps->count, 12u) << "c19-c30 in one call";
  f32 seeds[2];
  // The seeds are derived from the panel's own number, so calling the function again here yields
  // the values the routine used.
  ui_seed_pair(0x1234, seeds);
  // Register 9 of a call starting at c19 is c28, and the 2 selects its z.
  EXPECT_EQ(ps->values[4 * 9 + 2], seeds[0]) << "e1 = r0 at T = 0";
  EXPECT_EQ(calls_of("T", 1)[0]->what, &g_builtin_white_entry) << "an empty noise slot";
  // A singular matrix skips the item.
  const u64 skipped = g_holo_counts.skipped;
  // An all-zero matrix has no inverse, so the eye cannot be brought into panel space. The item is
  // dropped and counted.
  std::vector<DrawItem> bad = holo_items(&p, &colour, Mat34{});
  g_calls.clear();
  permdraw_holo_execute(&family_, bad.data(), 1);
  EXPECT_EQ(g_holo_counts.skipped, skipped + 1);
  // Pass kind 0: kind 47's sort key, draw word 0.
  gfx_get_pass_state()->pass_kind = 0;
  std::vector<DrawItem> c = holo_items(&p, &colour, w);
  // A nonzero marker, so the check for 0 shows that prepare writes the field.
  c[0].hash_key = 99;
  batch_holo_prepare(0, c.data(), 1);
  EXPECT_EQ(c[0].hash_key, 0u);
  EXPECT_EQ(c[0].state_key, batch_sort_key(0x10, plain_.vertex_format, plain_.id));
}

// ---- What the routines send that the shaders leave unread ----

struct BhDeclared {
  // Register numbers per stage. The same type holds what a shader declares as read and, below,
  // what was sent without being read.
  std::set<u32> vs, ps;
};
// Turns the constant names a permutation reads into register numbers. A read count of 0 stands for
// the whole constant; otherwise only that many registers from its first one are included, so a
// count of 2 at c16 gives 16 and 17. Names containing "_vsu_" go to the vertex set and the rest to
// the pixel set.
BhDeclared bh_declared(const char* file, u32 permutation) {
  fsfgw::Bytes text;
  EXPECT_TRUE(fsfgw::read_file(std::string(ZV_SHADERS_DIR) + "/" + file, &text));
  fsfgw::Manifest m;
  std::string error;
  EXPECT_TRUE(fsfgw::parse_manifest(std::string(text.begin(), text.end()), &m, &error)) << error;
  BhDeclared out;
  const fsfgw::Permutation& p = m.permutations.at(permutation);
  for (size_t i = 0; i < p.reads.size(); ++i) {
    for (const fsfgw::Constant& c : m.constants) {
      if (c.name != p.reads[i]) continue;
      const u32 n = p.read_counts[i] != 0 ? p.read_counts[i] : c.count;
      for (u32 r = c.first; r < c.first + n; ++r) (c.name.find("_vsu_") != std::string::npos ? out.vs : out.ps).insert(r);
    }
  }
  return out;
}
// Spreads each constant call over the registers it covers, so a call at c27 with count 2 is
// checked as 27 and 28. Other operations in the log are passed over.
BhDeclared bh_sent_unread(const BhDeclared& declared) {
  BhDeclared out;
  for (const Call& c : g_calls) {
    if (c.op != "v" && c.op != "p") continue;
    for (u32 r = c.reg; r < c.reg + c.count; ++r) {
      const bool vs = c.op == "v";
      if ((vs ? declared.vs : declared.ps).count(r) == 0) (vs ? out.vs : out.ps).insert(r);
    }
  }
  return out;
}

// The sets are compared exactly, so the test fails both when a routine starts or stops sending a
// register and when a shader's manifest changes what it reads.
TEST_F(BuildingHolo, SentButUnreadIsExactlyThePinnedSet) {
  TextureEntry map0{}, map1{};
  const BuildingBlock block{nullptr, {1, 1, 1, 1}};
  scene96_building_constants(&map0, bh_v(1, 1, 1, 1), bh_v(1, 1, 1, 1), &map1, bh_v(1, 1, 1, 1), bh_v(1, 1, 1, 1), 0.5f,
                             0.0f, 1.0f, 0.0f, 1.0f);
  for (u32 level = 0; level < 4; ++level) {
    SCOPED_TRACE(level);
    // One item lies inside the fade band and one nearer than it, so both forms of the reflection
    // constants are recorded. The level also serves as the permutation index in the manifest.
    ASSERT_TRUE(bld_run(level, {{&plain_, &block, 0x10, at(65.0f)}, {&plain_, &block, 0x10, at(20.0f)}}));
    const BhDeclared unread = bh_sent_unread(bh_declared("buildingshade.fam", level));
    if (level == 0) {
      EXPECT_EQ(unread.vs, (std::set<u32>{4, 5, 6, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}));
      EXPECT_EQ(unread.ps, (std::set<u32>{10, 11, 14}));
    } else {
      EXPECT_TRUE(unread.vs.empty());
      EXPECT_EQ(unread.ps, std::set<u32>{11});
    }
  }
  const HoloStyle s = bh_style(1.0f);
  const HoloPanelRecord p{&s, 3.0, 1, {0.0f, 0.0f, 2.0f, 1.0f}};
  const Vec4 colour = bh_v(1, 1, 1, 1);
  std::vector<DrawItem> d = holo_items(&p, &colour, identity());
  g_calls.clear();
  ASSERT_TRUE(permdraw_holo_execute(&family_, d.data(), 1));
  const BhDeclared unread = bh_sent_unread(bh_declared("proshade.fam", 24));
  EXPECT_TRUE(unread.vs.empty());
  // These are the last two registers of the single c19-c30 call; c29 carries shape entries 1 to 4.
  EXPECT_EQ(unread.ps, (std::set<u32>{29, 30}));
}

}  // namespace
