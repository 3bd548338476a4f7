/*
 * Checks how the light setters and resets turn two stored colour sets into the light sets of the
 * frame record. A setter changes g_light_color_sets, a group rebuild applies tint and intensity to
 * the stored colours, and for set 0 the products go on to entries 0 and 2 of the record, while set
 * 1 stays in store. The tests compare the stored sets, the frame record and g_scene_light_counts,
 * which are all globals, so the fixture has to bring them to a known state before a test body
 * runs.
 */
#include "game/environments/scene_lights.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "engine/permdraw/permdraw.h"
#include "engine/batches/uber_kinds.h"
#include "engine/gfx/slots.h"
#include "engine/render/colour_layers.h"
#include "engine/render/render.h"
#include "game/common/display_routines.h"

namespace {

class SceneLights : public ::testing::Test {
 protected:
  // The starting state is made through the setters themselves: the reset gives plain tints and
  // intensities, then the colours are zeroed. SetterTable also calls this directly, once for each
  // row.
  void SetUp() override {
    *rend_get_frame_record() = RenderFrameRecord{};
    for (LightColorSet& s : g_light_color_sets) s = LightColorSet{};
    scene_lights_counts_reset();
    // Plain tints and intensities, flag off, every colour zero.
    scene_light_reset();
    scene_light_set_a_colours(Vec4{}, Vec4{}, Vec4{});
    scene_light_set_b_colours(Vec4{}, Vec4{});
    // The calls above count their own rebuilds and writes and fill light sets, so counters and
    // record are cleared a second time; the exact counts in the tests would otherwise start too
    // high.
    scene_lights_counts_reset();
    *rend_get_frame_record() = RenderFrameRecord{};
  }
  static const LightSet& entry(u32 e) { return rend_get_frame_record()->light_sets[e]; }
};

void expect_vec(const Vec4& v, f32 x, f32 y, f32 z, f32 w) {
  EXPECT_NEAR(v.x, x, 1e-5f);
  EXPECT_NEAR(v.y, y, 1e-5f);
  EXPECT_NEAR(v.z, z, 1e-5f);
  EXPECT_NEAR(v.w, w, 1e-5f);
}

TEST_F(SceneLights, ColoursLandInReverseSlotOrderInTheLightSetsOfSetZeroOnly) {
  // Each colour has a channel of its own, which shows where it lands: blue c3 comes out in slot 0
  // and red c1 in slot 2, and group B's pair is swapped.
  const Vec4 c1{0.1f, 0.0f, 0.0f, 1.0f}, c2{0.0f, 0.2f, 0.0f, 1.0f}, c3{0.0f, 0.0f, 0.3f, 1.0f};
  scene_light_set_a_colours(c1, c2, c3);
  scene_light_set_b_colours(c1, c2);
  for (u32 e : {0u, 2u}) {
    expect_vec(entry(e).colours_a[0], 0.0f, 0.0f, 0.3f, 1.0f);
    expect_vec(entry(e).colours_a[1], 0.0f, 0.2f, 0.0f, 1.0f);
    expect_vec(entry(e).colours_a[2], 0.1f, 0.0f, 0.0f, 1.0f);
    expect_vec(entry(e).colours_b[0], 0.0f, 0.2f, 0.0f, 1.0f);
    expect_vec(entry(e).colours_b[1], 0.1f, 0.0f, 0.0f, 1.0f);
  }
  // Both sets hold the colours; only set 0 reaches the renderer.
  for (const LightColorSet& s : g_light_color_sets) EXPECT_FLOAT_EQ(s.a_colours[0][2], 0.3f);
  for (u32 e : {1u, 3u}) expect_vec(entry(e).colours_a[0], 0.0f, 0.0f, 0.0f, 0.0f);
  // Four group rebuilds (A and B in both sets), two light sets written each time by set 0.
  EXPECT_EQ(g_scene_light_counts.group_rebuilds, 4u);
  EXPECT_EQ(g_scene_light_counts.light_set_writes, 4u);
}

TEST_F(SceneLights, SetterTable) {
  // Each row clears the counters just before the call it is about, so set0_writes leaves out the
  // writes made while storing the colours.
  struct Case {
    const char* what;
    void (*apply)();
    u32 set0_writes;  // light-set writes expected
    Vec4 a_slot1;     // light set 0's group A slot 1 afterwards
    Vec4 a_slot1_set1_store;  // what set 1 holds in its A slot 1 (before tint/intensity)
  };
  // Static, so the lambdas can use it without a capture; a capturing lambda would not convert to
  // the plain function pointer in apply.
  static const Vec4 kRed{1.0f, 0.0f, 0.0f, 1.0f};
  const Case cases[] = {
      {"intensity touches set 0 only",
       [] {
         scene_light_set_a_colours(kRed, kRed, kRed);
         scene_lights_counts_reset();
         // Intensity scales all four components, so alpha falls to 0.5 with the red; the tint of
         // the next row leaves alpha at 1 because its own w is 1.
         scene_light_set_a_intensity(0.5f);
       },
       2, Vec4{0.5f, 0.0f, 0.0f, 0.5f}, kRed},
      {"tint touches set 0 only",
       [] {
         scene_light_set_a_colours(kRed, kRed, kRed);
         scene_lights_counts_reset();
         scene_light_set_a_tint(Vec4{0.25f, 1.0f, 1.0f, 1.0f});
       },
       2, Vec4{0.25f, 0.0f, 0.0f, 1.0f}, kRed},
      {"a rebuild of set 1 writes no light set",
       [] {
         scene_light_set_a_colours(kRed, kRed, kRed);
         scene_lights_counts_reset();
         // The argument is a mask of sets: 1 is set 0, 2 is set 1 and 3 is both.
         scene_light_rebuild_a(2);
         scene_light_rebuild_b(2);
       },
       0, kRed, kRed},
      {"red under a grey luma tint",
       [] {
         scene_light_set_a_colours(kRed, kRed, kRed);
         scene_lights_counts_reset();
         // Groups A and B are both rebuilt into two entries, hence four writes. Under a grey tint
         // just the luma of the red survives, so the three channels come out equal.
         scene_light_set_luma_tints(Vec4{0.5f, 0.5f, 0.5f, 1.0f}, Vec4{0.5f, 0.5f, 0.5f, 1.0f}, 1);
       },
       4, Vec4{0.1543f, 0.1543f, 0.1543f, 1.0f}, kRed},
      {"clear after luma tints gives the plain products back",
       [] {
         scene_light_set_a_colours(kRed, kRed, kRed);
         scene_light_set_luma_tints(Vec4{0.5f, 0.5f, 0.5f, 1.0f}, Vec4{0.5f, 0.5f, 0.5f, 1.0f}, 3);
         scene_lights_counts_reset();
         scene_light_clear();
       },
       4, kRed, kRed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops what the previous row stored; the framework runs SetUp just once for the whole table.
    SetUp();
    c.apply();
    EXPECT_EQ(g_scene_light_counts.light_set_writes, c.set0_writes);
    const Vec4& got = entry(0).colours_a[0];
    expect_vec(got, c.a_slot1.x, c.a_slot1.y, c.a_slot1.z, c.a_slot1.w);
    expect_vec(entry(2).colours_a[0], c.a_slot1.x, c.a_slot1.y, c.a_slot1.z, c.a_slot1.w);
    const f32* s1 = g_light_color_sets[1].a_colours[0];
    expect_vec(Vec4{s1[0], s1[1], s1[2], s1[3]}, c.a_slot1_set1_store.x, c.a_slot1_set1_store.y,
               c.a_slot1_set1_store.z, c.a_slot1_set1_store.w);
    EXPECT_FLOAT_EQ(g_light_color_sets[1].a_intensity, 1.0f);
    EXPECT_FLOAT_EQ(g_light_color_sets[1].a_tint[0], 1.0f);
  }
}

TEST_F(SceneLights, ABlackTintColourGivesAFiniteVector) {
  // Black has luma 0, so scaling the vector to a luma of one half has nothing to divide by. The
  // flag must still go up, and the vector must hold no infinity or NaN.
  scene_light_set_luma_tints(Vec4{0.0f, 0.0f, 0.0f, 1.0f}, Vec4{0.0f, 0.0f, 0.0f, 1.0f}, 3);
  for (const LightColorSet& s : g_light_color_sets) {
    EXPECT_EQ(s.luma_tint, 1);
    for (f32 v : s.a_luma_vector) EXPECT_TRUE(std::isfinite(v));
    for (f32 v : s.b_luma_vector) EXPECT_TRUE(std::isfinite(v));
  }
  // A tint with colour: the vector's own luma is one half.
  scene_light_set_luma_tints(Vec4{0.2f, 0.4f, 0.8f, 1.0f}, Vec4{1.0f, 0.0f, 0.0f, 1.0f}, 2);
  EXPECT_NEAR(scene_light_luma(g_light_color_sets[1].a_luma_vector), 0.5f, 1e-6f);
  EXPECT_NEAR(scene_light_luma(g_light_color_sets[1].b_luma_vector), 0.5f, 1e-6f);
  EXPECT_FLOAT_EQ(g_light_color_sets[0].a_luma_vector[0], 0.0f);  // set 0 kept the black tint's
}

TEST_F(SceneLights, ResetPutsTheDefaultSunAndFillAndTheRimBlock) {
  // Leftovers of a scene: tints, intensities, luma tints, reflection factors.
  scene_light_set_a_tint(Vec4{0.1f, 0.2f, 0.3f, 0.4f});
  scene_light_set_b_intensity(3.0f);
  scene_light_set_luma_tints(Vec4{1.0f, 0.0f, 0.0f, 1.0f}, Vec4{0.0f, 1.0f, 0.0f, 1.0f}, 3);
  for (LightSet& ls : rend_get_frame_record()->light_sets) ls.factor_a = 0.25f;
  g_material_scroll[0].derived[0] = 9.0f;
  g_rim_light_saved = RimLightSaved{{0.7f, 0.5f, 1.0f}, 0x12345678u};
  g_rim_light_params = RimLightParams{};
  TextureEntry ramp{};
  // The reset takes the sun ramp from slot 222, so a local entry is lent to that slot for the call
  // and the real one is put back right after.
  TextureEntry* const kept = g_texture_slots.slots[222].entry;
  g_texture_slots.slots[222].entry = &ramp;
  g_batch_sun_ramp = nullptr;

  scene_light_reset_all();
  g_texture_slots.slots[222].entry = kept;

  for (u32 e = 0; e < 3; ++e) {
    const Mat34& b = entry(e).basis;
    // The third column is the sun's axis.
    EXPECT_NEAR(b.r[0].z, 0.45785f, 1e-4f);
    EXPECT_NEAR(b.r[1].z, -0.83139f, 1e-4f);
    EXPECT_NEAR(b.r[2].z, -0.3149f, 1e-4f);
  }
  for (u32 e : {0u, 2u}) {
    for (const Vec4& c : entry(e).colours_a) expect_vec(c, 0.2f, 0.2f, 0.2f, 1.0f);
    for (const Vec4& c : entry(e).colours_b) expect_vec(c, 0.9f, 0.9f, 0.9f, 0.4f);
  }
  for (const Vec4& c : entry(3).colours_a) expect_vec(c, 0.1f, 0.1f, 0.1f, 1.0f);
  for (const Vec4& c : entry(3).colours_b) expect_vec(c, 0.5f, 0.5f, 0.5f, 0.4f);
  // The fill's axis is (-0.4, y, 1) normalised, with 0.25 as the square of y: n is the root of
  // 1.41, about 1.187, giving about -0.337 and 0.842.
  const f32 n = std::sqrt(0.16f + 0.25f + 1.0f);
  EXPECT_NEAR(entry(3).basis.r[0].z, -0.4f / n, 1e-5f);
  EXPECT_NEAR(entry(3).basis.r[2].z, 1.0f / n, 1e-5f);
  for (const LightSet& ls : rend_get_frame_record()->light_sets) EXPECT_FLOAT_EQ(ls.factor_a, 1.0f);
  for (const LightColorSet& s : g_light_color_sets) {
    EXPECT_EQ(s.luma_tint, 0);
    EXPECT_FLOAT_EQ(s.a_intensity, 1.0f);
    EXPECT_FLOAT_EQ(s.b_intensity, 1.0f);
    for (f32 t : s.a_tint) EXPECT_FLOAT_EQ(t, 1.0f);
  }
  // The reflection records are back at their defaults.
  EXPECT_FLOAT_EQ(g_material_scroll[0].derived[0], kMaterialScrollDefaults[0].base_u);
  // The rim block: saved values, then 8, 1, 0.6 and the saved word.
  expect_vec(g_rim_light_params.first, 0.7f, 0.5f, 1.0f, 8.0f);
  EXPECT_FLOAT_EQ(g_rim_light_params.second.x, 1.0f);
  EXPECT_FLOAT_EQ(g_rim_light_params.second.y, 0.6f);
  // Compared as bits, since the saved word must pass through the float field unconverted.
  EXPECT_EQ(std::bit_cast<u32>(g_rim_light_params.second.z), 0x12345678u);
  EXPECT_EQ(g_batch_sun_ramp, &ramp);
  EXPECT_EQ(g_scene_light_counts.full_resets, 1u);

  char line[200];
  // These counters belong to other modules and SetUp leaves them alone, so they are zeroed here
  // for the exact text below.
  g_permdraw_counts.sun_ramp_binds = 0;
  g_colour_layer_state.lookups_read = 0;
  g_colour_layer_state.lookups_refused = 0;
  scene_lights_line(line, sizeof(line));
  // The twelve writes are 2 for the tint, 2 for the intensity, 4 for the luma tints and 4 for the
  // reset; the ten rebuilds are 1, 1, 4 and 4.
  EXPECT_STREQ(line,
               "zorvane: scene lights: 1 resets (1 with the rim block), 10 group rebuilds, 12 light-set writes; sun ramp "
               "draws 0; grading looks read 0 (0 refused)");
  // The ramp entry is a local, so the global must not keep pointing at it after the test.
  g_batch_sun_ramp = nullptr;
}

}  // namespace
