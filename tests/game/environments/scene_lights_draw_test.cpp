// The scene's light colours as the uber draw routines send them: the
// setters' products reach a sun-lit run under light set 0 and leave light
// set 1's alone, the reset's reflection intensity and the rim block reach
// their registers. Read from a recording of the executor's device
// operations.
#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "engine/permdraw/permdraw.h"
#include "engine/batches/uber_kinds.h"
#include "game/environments/scene_lights.h"
#include "tests/engine/gfx/permdraw_fixture.h"

namespace {

class SceneLightsDraw : public PermDraw {
 protected:
  void SetUp() override {
    PermDraw::SetUp();
    saved_rim_ = g_rim_light_params;
    saved_saved_ = g_rim_light_saved;
    saved_frame_lights_ = *rend_get_frame_record();
    for (LightColorSet& s : g_light_color_sets) s = LightColorSet{};
    scene_light_reset();
  }
  void TearDown() override {
    g_rim_light_params = saved_rim_;
    g_rim_light_saved = saved_saved_;
    RenderFrameRecord* f = rend_get_frame_record();
    f->light_set = saved_frame_lights_.light_set;
    for (u32 i = 0; i < kLightSets; ++i) f->light_sets[i] = saved_frame_lights_.light_sets[i];
    PermDraw::TearDown();
  }
  // PS c<reg> of a run at a kind-47 position under light set `set`.
  std::vector<f32> sent(u32 position, i8 set, u32 reg, const void* block) {
    rend_get_frame_record()->light_set = set;
    const bool skinned = (permdraw_plan_of(47, position)->groups & permdraw::kGroupSkin) != 0;
    EXPECT_TRUE(run(k47, position, {{&mesh_, block, 0, 0, 0, 0, 0, skinned ? &palette_ : nullptr}}));
    const auto c = calls_of("p", reg);
    return c.size() == 1 ? c[0]->values : std::vector<f32>{};
  }
  RimLightParams saved_rim_{};
  RimLightSaved saved_saved_{};
  RenderFrameRecord saved_frame_lights_{};
  BatchMesh mesh_ = mesh(5, true);
  std::vector<Mat34> bones_ = std::vector<Mat34>(64, identity());
  PaletteEntry palette_{bones_.data(), 64};
};


TEST_F(SceneLightsDraw, SetterProductsReachSunRunsUnderLightSetZeroOnly) {
  K47MaterialBlock b = block(&tex_a_);
  std::vector<u32> sun;
  for (u32 p = 145; p < 192; ++p) {
    if ((permdraw_plan_of(47, p)->groups & permdraw::kGroupSun) != 0) sun.push_back(p);
  }
  ASSERT_EQ(sun.size(), 28u);
  std::vector<std::vector<f32>> before15, before14;
  for (u32 p : sun) before15.push_back(sent(p, 1, 15, &b)), before14.push_back(sent(p, 1, 14, &b));
  // Colour 1 of group A lands in slot 3, colour 3 in slot 1, which the
  // renderer's first ambient colour carries; B's colour 2 is the sun.
  scene_light_set_a_colours(Vec4{0.9f, 0.9f, 0.9f, 1.0f}, Vec4{0.5f, 0.5f, 0.5f, 1.0f}, Vec4{0.2f, 0.4f, 0.8f, 1.0f});
  scene_light_set_b_colours(Vec4{0.1f, 0.1f, 0.1f, 1.0f}, Vec4{1.0f, 0.5f, 0.25f, 0.5f});
  scene_light_set_a_tint(Vec4{0.5f, 1.0f, 1.0f, 1.0f});
  scene_light_set_b_intensity(2.0f);
  const std::vector<f32> want15 = {0.1f, 0.4f, 0.8f, 1.0f}, want14 = {2.0f, 1.0f, 0.5f, 1.0f};
  for (size_t i = 0; i < sun.size(); ++i) {
    SCOPED_TRACE("position " + std::to_string(sun[i]));
    const std::vector<f32> c15 = sent(sun[i], 0, 15, &b), c14 = sent(sun[i], 0, 14, &b);
    ASSERT_EQ(c15.size(), 4u);
    ASSERT_EQ(c14.size(), 4u);
    for (u32 c = 0; c < 4; ++c) {
      EXPECT_NEAR(c15[c], want15[c], 1e-6f);
      EXPECT_NEAR(c14[c], want14[c], 1e-6f);
    }
    // Light set 1 is fed by neither set: its run sends what it did.
    EXPECT_EQ(sent(sun[i], 1, 15, &b), before15[i]);
    EXPECT_EQ(sent(sun[i], 1, 14, &b), before14[i]);
  }
}

TEST_F(SceneLightsDraw, AfterTheResetReflectionRunsSendIntensityOne) {
  K47MaterialBlock b = block(&tex_a_);
  b.reflection_args[0] = 0.5f, b.reflection_args[1] = 0.25f, b.reflection_args[2] = 2.0f;
  g_permdraw_reflection = [](u32, PermDrawReflection* out) {
    *out = PermDrawReflection{{1.0f, 1.0f, 0.0f, 0.0f}, 0, 1, {0.0f, 0.0f, 0.0f}};
    return true;
  };
  for (LightSet& ls : rend_get_frame_record()->light_sets) ls.factor_a = 0.25f;
  // Position 151: the scroll-record reflection alone.
  EXPECT_EQ(sent(151, 0, 17, &b), (std::vector<f32>{0.25f, 0.25f, 0.5f, 0.0f}));
  scene_light_reset();
  for (i8 set = 0; set < 4; ++set) {
    EXPECT_EQ(sent(151, set, 17, &b), (std::vector<f32>{1.0f, 0.25f, 2.0f, 0.0f})) << int{set};
  }
}

TEST_F(SceneLightsDraw, TheFullResetsRimBlockIsSentAsPsC11AndC12) {
  K47MaterialBlock b = block(&tex_a_);
  g_rim_light_saved = RimLightSaved{{0.7f, 0.5f, 1.0f}, std::bit_cast<u32>(0.125f)};
  g_rim_light_params = RimLightParams{};
  scene_light_reset_all();
  // Kind 47 position 191 and kind 164 position 0 both send the block.
  EXPECT_EQ(sent(191, 0, 11, &b), (std::vector<f32>{0.7f, 0.5f, 1.0f, 8.0f, 1.0f, 0.6f, 0.125f, 0.0f}));
  rend_get_frame_record()->light_set = 0;
  ASSERT_TRUE(run(uber_tables::kKind164Map, 0, {{&mesh_, &b}}));
  ASSERT_EQ(calls_of("p", 11).size(), 1u);
  EXPECT_EQ(calls_of("p", 11)[0]->count, 2u);
  EXPECT_EQ(calls_of("p", 11)[0]->values, (std::vector<f32>{0.7f, 0.5f, 1.0f, 8.0f, 1.0f, 0.6f, 0.125f, 0.0f}));
}

}  // namespace
