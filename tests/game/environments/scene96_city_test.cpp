// Scene type 96, the planet city: the day's progress, the sky's blend from
// day to dusk, the sun's flare and radial strengths at their bounds, the
// held visible fraction of an unqueried sun, the building constants at
// their thresholds, the grading layer, what leave restores and what a
// record without textures makes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/batches/building_batch.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/core/math/rotation.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/texture.h"
#include "engine/render/colour_layers.h"
#include "engine/render/item_types.h"
#include "engine/render/pending.h"
#include "engine/render/render.h"
#include "game/environments/scene96_city.h"
#include "tests/engine/gfx/fixture.h"
#include "tests/engine/gfx/model_fixture.h"

namespace scene96_city_test {

// No colour layer, every id without a slot (as the renderer's reset).
void city_test_layers_empty() {
  rend_color_layers_reset();
  g_colour_layers = ColourLayers{};
  std::memset(g_colour_layers.id_map, kNoColourLayer, sizeof(g_colour_layers.id_map));
}

bool same_params(const ScatterParams& a, const ScatterParams& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

TEST(SceneCity, TheDayRunsFromOneToZeroOverTheSongAndCyclesInTheFrontEnd) {
  // In a level: 1 at clock 0, 0 at T.
  EXPECT_FLOAT_EQ(scene96_day_progress(0.0f, 90.0f), 1.0f);
  EXPECT_FLOAT_EQ(scene96_day_progress(90.0f, 90.0f), 0.0f);
  EXPECT_FLOAT_EQ(scene96_day_progress(45.0f, 90.0f), 0.5f);
  // In the front end (T = 0): a 240-second cycle.
  EXPECT_NEAR(scene96_day_progress(60.0f, 0.0f), 0.25f, 1e-5f);
  EXPECT_NEAR(scene96_day_progress(300.0f, 0.0f), 0.25f, 1e-4f);
  EXPECT_NEAR(scene96_day_progress(0.0f, 0.0f), 0.0f, 1e-6f);
  // Daylight from the sky's luminance.
  EXPECT_FLOAT_EQ(scene96_daylight(Vec4{0.0f, 0.0f, 0.0f, 0.0f}), 0.0f);
  EXPECT_FLOAT_EQ(scene96_daylight(Vec4{1.0f, 1.0f, 1.0f, 0.0f}), 1.0f);
  EXPECT_NEAR(scene96_daylight(Vec4{0.02f, 0.02f, 0.02f, 0.0f}), (0.02f - 0.005f) * 28.571428f, 1e-5f);
}

TEST(SceneCity, TheSkyBlendsFromDayToDuskAndTheLightTurnsFromSunToMoon) {
  EXPECT_TRUE(same_params(scene96_sky_blend(0.0f), kSceneSkyShell.set_a));
  ScatterParams dusk = scene96_sky_blend(1.0f);
  EXPECT_FLOAT_EQ(dusk.kr, kSceneSkyShell.set_b.kr);
  EXPECT_FLOAT_EQ(dusk.g, kSceneSkyShell.set_b.g);
  EXPECT_FLOAT_EQ(dusk.wavelength[2], kSceneSkyShell.set_b.wavelength[2]);
  const ScatterParams half = scene96_sky_blend(0.5f);
  EXPECT_FLOAT_EQ(half.sun, 0.5f * (25.0f + 7.0f));
  // The light: the sun's direction by full day (D = 1), the moon's by night.
  const Vec4 sun{0.0f, 0.6f, 0.8f, 0.0f};
  const Vec4 moon{0.0f, -0.6f, 0.8f, 0.0f};
  for (const f32 d : {1.0f, 0.0f}) {
    const Vec4 l = math_rotate_toward(sun, moon, 1.0f - d);
    const Vec4 want = d == 1.0f ? sun : moon;
    EXPECT_NEAR(l.y, want.y, 1e-5f) << d;
    EXPECT_NEAR(l.z, want.z, 1e-5f) << d;
  }
  // The presets' blend.
  const Scene96Preset p = scene96_preset_blend(kScene96PresetA, kScene96PresetB, 1.0f);
  EXPECT_FLOAT_EQ(p.v[12], 0.61f);
  EXPECT_FLOAT_EQ(scene96_preset_blend(kScene96PresetA, kScene96PresetC, 0.0f).v[14], 12.0f);
}

TEST(SceneCity, FlareAndRadialStrengthsAtTheirBounds) {
  const struct {
    f32 v;
    f32 flare;
  } rows[] = {{0.0f, 0.0f}, {0.25001526f, 0.0f}, {0.45f, 0.5f}, {0.6499847f, 1.0f}, {0.9f, 1.0f}};
  for (const auto& r : rows) EXPECT_NEAR(scene96_flare_strength(r.v), r.flare, 1e-5f) << r.v;
  // Radial: 0 without a visible sun or below the height ramp; full with
  // both; scaled by the running effect's remaining part.
  EXPECT_FLOAT_EQ(scene96_radial_strength(1.0f / 65536.0f, 1.0f, 0.0f), 0.0f);
  EXPECT_FLOAT_EQ(scene96_radial_strength(1.0f, 0.07f, 0.0f), 0.0f);
  EXPECT_FLOAT_EQ(scene96_radial_strength(0.1f, 0.08f, 0.0f), 1.0f);
  EXPECT_FLOAT_EQ(scene96_radial_strength(0.1f, 0.08f, 0.25f), 0.75f);
  EXPECT_NEAR(scene96_radial_strength(0.05f, 0.075f, 0.0f), 0.25f, 1e-4f);
  EXPECT_LE(scene96_radial_strength(0.0001f, 0.08f, 0.0f), 1.0f / 510.0f);
}

TEST(SceneCity, AnUnqueriedSunHoldsItsFractionThreeFramesWithoutAHistory) {
  Scene96SunState sun{0.6f, 255, VisibilityRecord{0.0f, 255, {0, 0, 0}}, 3};
  // Three frames of the held fraction, then 0; no handle is kept.
  for (u32 frame = 0; frame < 3; ++frame) EXPECT_FLOAT_EQ(scene96_sun_fraction(&sun, false, 100.0f), 0.6f) << frame;
  EXPECT_FLOAT_EQ(scene96_sun_fraction(&sun, false, 100.0f), 0.0f);
  for (const u32 h : sun.history.handles) EXPECT_EQ(h, 0u);
  // An area at or below 2^-16 reads as 0.
  EXPECT_FLOAT_EQ(scene96_sun_fraction(&sun, true, 0.0f), 0.0f);
  EXPECT_EQ(sun.hold, 3u);
}

TEST(SceneCity, BuildingConstantsAtBothThresholdsAndBetween) {
  const Scene96Preset& x = kScene96PresetA;
  const Scene96Preset& y = kScene96PresetC;
  const BuildingState& b = g_building_state;
  // No texture named: both maps are the white texture, never null.
  scene96_set_building(kScene96NoSlot, kScene96NoSlot, x, y, 0.0f, kScene96PresetB);
  EXPECT_EQ(b.reflect_map0, &g_builtin_white_entry);
  EXPECT_EQ(b.reflect_map1, nullptr);
  EXPECT_FLOAT_EQ(b.reflect_colour0.x, x.v[15]);
  EXPECT_FLOAT_EQ(b.reflect_params.x, kScene96PresetB.v[23]);
  EXPECT_FLOAT_EQ(b.reflect_params.y, kScene96PresetB.v[24] - kScene96PresetB.v[23]);
  EXPECT_FLOAT_EQ(b.reflect_params.w, kScene96PresetB.v[26] - kScene96PresetB.v[25]);
  scene96_set_building(kScene96NoSlot, kScene96NoSlot, x, y, 1.0f / 510.0f, kScene96PresetB);
  EXPECT_EQ(b.reflect_map1, nullptr);
  scene96_set_building(kScene96NoSlot, kScene96NoSlot, x, y, 1.0f, kScene96PresetB);
  EXPECT_EQ(b.reflect_map1, nullptr);
  EXPECT_FLOAT_EQ(b.reflect_colour0.x, y.v[15]);
  scene96_set_building(kScene96NoSlot, kScene96NoSlot, x, y, 0.25f, kScene96PresetB);
  EXPECT_NE(b.reflect_map1, nullptr);
  EXPECT_FLOAT_EQ(b.reflect_colour0.x, x.v[15] * 0.75f);
  EXPECT_FLOAT_EQ(b.reflect_colour1.x, y.v[15] * 0.25f);
}

TEST(SceneCity, ANeutralGradingRemovesLayerOne) {
  city_test_layers_empty();
  const ColourLook look = scene96_grading(0.5f, 1.0f);
  EXPECT_FLOAT_EQ(look.correction.saturation, 0.5f * 1.2f + 0.5f * 0.75f);
  EXPECT_NEAR(look.output_scale, 1.4f - 0.6f * 0.5f, 1e-6f);
  EXPECT_TRUE(scene96_apply_grading(look));
  EXPECT_EQ(g_colour_layers.count, 1u);
  ColourLook neutral{};
  neutral.input_scale = 1.0f;
  neutral.output_scale = 1.0f;
  neutral.correction = kColourCorrectionNeutral;
  EXPECT_FALSE(scene96_apply_grading(neutral));
  EXPECT_EQ(g_colour_layers.count, 0u);
}

TEST(SceneCity, LeaveRestoresTheRendererValuesAndTakesNothingFromTheArena) {
  city_test_layers_empty();
  u8* up = g_arena.up;
  void* instance = scene96_create(0);
  ASSERT_NE(instance, nullptr);
  auto* s = static_cast<Scene96*>(instance);
  // Without a resource: no model, no slot, no billboard words; the moon's
  // word carries the empty slot, never all ones.
  EXPECT_EQ(s->lit_model, nullptr);
  EXPECT_EQ(s->building_x, kScene96NoSlot);
  EXPECT_EQ(s->billboards.atlas.a | s->billboards.atlas.b, 0u);
  EXPECT_NE(s->moon_words[1], 0xFFFFFFFFu);
  EXPECT_EQ(s->moon_words[1] & 0xFFFFu, kScene96NoSlot);
  s->entered = 1;
  g_post_scene.bloom_flags = 0;
  g_post_scene.bloom_factor = 1.0f;
  g_post_scene.scene_byte = 7;
  EXPECT_TRUE(scene96_apply_grading(scene96_grading(1.0f, 0.0f)));
  ASSERT_GE(g_colour_layers.count, 1u);
  u8* before_leave = g_arena.up;
  scene96_leave(instance);
  EXPECT_EQ(g_post_scene.bloom_flags & 1u, 1u);
  EXPECT_FLOAT_EQ(g_post_scene.bloom_factor, 0.0f);
  EXPECT_EQ(g_post_scene.scene_byte, 0u);
  EXPECT_EQ(g_colour_layers.count, 0u);
  EXPECT_EQ(s->entered, 0u);
  EXPECT_EQ(g_arena.up, before_leave);
  mem_up_restore(&g_arena, up);
}

// A city entered at a clock and drawn into a draw-list set of the test's
// own, with a lit model of one node (the record's models are missing
// without a database).
class SceneCityDraw : public gfxtest::FormatsTest {
 protected:
  void SetUp() override {
    FormatsTest::SetUp();
    begin();
    mark_ = mem_up_mark(&g_arena);
    gfx_command_arena_init();
    tex_slots_init(kFirstDynamicSlot);
    ProjectionParams pp{1.0f, 16.0f / 9.0f, 0.5f, 2000.0f, 0, 0, 1, 1, 1, 0, 0};
    gfx_camera_set(math_mat34_identity(), &camera_, pp);
    gfx_camera_stack_begin(&camera_);
    set_.layer_count = kDrawListLayers;
    saved_ = g_renderer.current_layers;
    g_renderer.current_layers = &set_;
    city_test_layers_empty();
  }
  void TearDown() override {
    g_renderer.current_layers = saved_;
    gfx_camera_stack_end();
    gfx_command_arena_reset();
    mem_up_restore(&g_arena, mark_);
    FormatsTest::TearDown();
  }
  Scene96* enter(f32 clock) {
    rand_state_from_seed(&g_frame.random, 0x96u);
    auto* s = static_cast<Scene96*>(scene96_create(0));
    if (s == nullptr) return nullptr;
    modeltest::Desc d;
    d.meshes = {ModelMesh{0, 0, 0, -1, 0}};
    s->lit_model = modeltest::build(d);
    scene96_enter(s, clock, 0.0f);
    scene96_start(s);
    return s;
  }
  // A frame at the clock: the bins emptied, the update and the draw.
  void frame(Scene96* s, f32 clock) {
    gfx_command_arena_begin(0);
    gfx_layer_bins_clear(&set_);
    g_scene_clock = clock;
    scene96_update(s);
    scene96_draw(s);
  }
  u32 nodes(u32 layer, u32 bin) const { return set_.layers[layer].bins[bin].count; }
  // The frame's queued digest: every type-5 command's order and words in
  // the city's layer, the sky record's light and value, the building
  // constants and the exposure.
  u64 digest() const {
    u64 h = 1469598103934665603ull;
    const auto mix = [&h](const void* p, size_t n) {
      for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const u8*>(p)[i]) * 1099511628211ull;
    };
    for (u32 ref = set_.layers[kSceneDrawLayer].bins[kItemTypePassVariant].head; ref != 0;) {
      const auto* c = gfx_node_at<PassVariantNode>(ref);
      mix(&c->node.head.order, 1);
      mix(&c->a, 4);
      mix(&c->b, 4);
      if (c->node.head.order == kSceneSkyLayer) {
        const auto* r = static_cast<const SceneSkyRecord*>(c->user);
        mix(&r->vector, sizeof(r->vector));
        mix(&r->value, sizeof(r->value));
        mix(&r->colours, sizeof(r->colours));
      }
      ref = c->node.head.next;
    }
    mix(&g_building_state.sun_colour, sizeof(Vec4));
    mix(&g_building_state.reflect_params, sizeof(Vec4));
    mix(&g_post_scene.exposure, sizeof(f32));
    return h;
  }
  u8* mark_ = nullptr;
  RenderCamera camera_{};
  DrawListSet set_{};
  DrawListSet* saved_ = nullptr;
};

TEST_F(SceneCityDraw, ADarkSceneQueuesOnlyItsLayersSkyShellAndLitModel) {
  Scene96* s = enter(10.0f);
  ASSERT_NE(s, nullptr);
  scene96_set_fade_mode(s, 1);
  frame(s, 10.0f);
  // The sky shell and the lit model's node, nothing else in any layer.
  EXPECT_EQ(nodes(kSceneDrawLayer, kItemTypePassVariant), 2u);
  u32 others = 0;
  for (u32 l = 0; l < kDrawListLayers; ++l) {
    for (u32 b = 0; b < kDrawBins; ++b) others += nodes(l, b);
  }
  EXPECT_EQ(others, 2u);
  EXPECT_GE(g_colour_layers.count, 1u);
  // Bright, the ground, clouds and band follow (clouds only by day).
  scene96_set_fade_mode(s, 0);
  frame(s, 10.0f);
  EXPECT_GE(nodes(kSceneDrawLayer, kItemTypePassVariant), 4u);
  scene96_leave(s);
  EXPECT_EQ(g_colour_layers.count, 0u);
}

TEST_F(SceneCityDraw, AFramesDigestRepeatsAcrossRunsAndAfterARewind) {
  Scene96* a = enter(30.0f);
  ASSERT_NE(a, nullptr);
  frame(a, 30.0f);
  const u64 first = digest();
  frame(a, 95.0f);
  const u64 later = digest();
  EXPECT_NE(first, later);
  // Back to the first clock: the same frame.
  frame(a, 30.0f);
  EXPECT_EQ(digest(), first);
  scene96_leave(a);
  // A second run entered the same way.
  Scene96* b = enter(30.0f);
  ASSERT_NE(b, nullptr);
  frame(b, 30.0f);
  EXPECT_EQ(digest(), first);
  scene96_leave(b);
}

// Entering draws ten words of the global generator and no more: the
// element set's seed is the first, the sun's placement the sixth and the
// moon's the seventh; the same words give the same placements, others
// different ones.
TEST_F(SceneCityDraw, EnteringDrawsTenWordsOfTheGlobalGenerator) {
  RandState expected;
  rand_state_from_seed(&expected, 0x96u);
  u32 words[10];
  for (u32& w : words) w = rand_next_u32(&expected);
  rand_state_from_seed(&g_frame.random, 0x96u);
  auto* s = static_cast<Scene96*>(scene96_create(0));
  ASSERT_NE(s, nullptr);
  scene96_enter(s, 10.0f, 0.0f);
  EXPECT_EQ(g_frame.random.s1, expected.s1);
  EXPECT_EQ(g_frame.random.s2, expected.s2);
  EXPECT_EQ(g_frame.random.s3, expected.s3);
  EXPECT_EQ(s->elements.seed, words[0]);
  struct Case {
    const char* what;
    const SkySpriteDef* def;
    const SkySpritePlacement* placed;
    u32 word;
  };
  const Case cases[] = {
      {"the sun", &kSkySpriteSun, &s->sun_placement, words[5]},
      {"the moon", &kScene96MoonSprite, &s->moon_placement, words[6]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SkySpritePlacement p{};
    scene_sprite_place(c.word, *c.def, &p);
    EXPECT_EQ(std::memcmp(&p, c.placed, sizeof p), 0);
    scene_sprite_place(c.word ^ 1u, *c.def, &p);
    EXPECT_NE(std::memcmp(&p, c.placed, sizeof p), 0);
  }
  scene96_leave(s);
}

}  // namespace scene96_city_test
