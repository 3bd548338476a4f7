// Drawing effect pools, read back from the draw log: the origin units'
// windows and layers, the trail's points, shells past their burn time and
// models too small to see, the same packets and models for the same seed
// and age (also after time ran back), and the pass bytes put back.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/arena.h"
#include "engine/fx/fx_composite.h"
#include "engine/fx/fx_list.h"
#include "engine/fx/fx_packets.h"
#include "tests/engine/fx/fx_test_presets.h"
#include "engine/fx/fx_pools.h"
#include "engine/gfx/model.h"
#include "engine/gfx/state.h"
#include "engine/render/render.h"
#include "engine/render/volumes.h"

namespace {

// Both ends of the life range get the same value, so the life does not vary with the seed. The
// copy is not compiled here: fx_composite_compile has to run once the member sits in its
// composite.
EmitterDef pool_draw_member(f32 life) {
  EmitterDef d = fxtest_items;
  emit_def_set_f32(&d, kEmitLife, life);
  emit_def_set_f32(&d, kEmitLife + 4, life);
  return d;
}

class FxPoolDrawTest : public testing::Test {
 protected:
  void SetUp() override {
    mark_ = mem_up_mark(&g_arena);
    gfx_item_types_clear();
    gfx_command_arena_init();
    set_ = &gfx_get_draw_lists()->set;
    set_->layer_count = kDrawListLayers;
    gfx_layer_bins_clear(set_);
    g_renderer.current_layers = set_;
    ASSERT_TRUE(fx_list_register());
    fxtest_presets_init();
    lights_saved_ = g_light_submissions;
    // The global submissions keep a raw pointer to this vector's storage, so it gets its full size
    // first and must not be resized during a test.
    points_.resize(kPointLightCapacity);
    g_light_submissions = LightSubmissions{};
    g_light_submissions.points = points_.data();
    g_light_submissions.point_capacity = kPointLightCapacity;
    g_light_submissions.view_row = Vec4{0.0f, 0.0f, 0.0f, 1.0f};  // every light at distance 1
    // Two origin units, cloud A of packet type 0, two shells with models
    // (the second one's is null), trails, a light.
    c_ = std::make_unique<CompositeEffectDef>();
    CompositeEffectDef& c = *c_;
    c.draw_age_limit = 5.0f;
    // A unit's first two numbers are its start and end in instance time. Unit 1 opens at 0.1 and
    // closes at 0.3, so age 0.05 finds one unit open and age 0.2 finds two.
    c.origin_units[0] = FxTimedUnit{0.0f, 0.5f, {}, pool_draw_member(0.25f), 0.0f, {}};
    c.origin_units[1] = FxTimedUnit{0.1f, 0.3f, {}, pool_draw_member(0.25f), 0.0f, {}};
    c.trail_units[0] = FxTimedUnit{0.0f, 0.5f, {}, pool_draw_member(0.3f), 0.0f, {}};
    c.trail_units[1] = FxTimedUnit{0.0f, 0.5f, {}, pool_draw_member(0.3f), 0.0f, {}};
    c.final_def = pool_draw_member(0.1f);
    c.final_start = 0.2f;
    c.light_duration = 1.0f;
    c.light_attack = 0.5f;
    c.light_peak = 2.0f;
    c.light_far = 1.0f;
    c.light_colour[0] = c.light_colour[1] = c.light_colour[2] = 1.0f;
    // Equal ends fix the burn time at 1 whatever the seed; the fades of 0.45 at age 0.55 and 0.05
    // at 0.95 follow from it.
    c.shell_life_min = c.shell_life_max = 1.0f;
    c.shell_speed_min = 2.0f;
    c.shell_speed_max = 4.0f;
    c.shell_spin_min = 1.0f;
    c.shell_spin_max = 3.0f;
    c.shell_spread = 0.5f;
    c.shell_gravity[1] = -1.0f;
    c.trail_interval = 0.1f;
    c.trail_chance = 1.0f;
    c.shell_life_scale = 0.5f;  // trail units end 0.5 later, the final unit at 0.7
    fx_composite_compile(&c);
    std::memset(model_, 0, sizeof(model_));
    shells_.count = 2;
    shells_.offset = Vec4{0.0f, 1.0f, 0.0f, 0.0f};
    shells_.directions[0] = Vec4{0.0f, 1.0f, 0.0f, 0.0f};
    shells_.directions[1] = Vec4{};  // a uniformly random direction
    shells_.models[0] = reinterpret_cast<const ModelAsset*>(model_);
    shells_.models[1] = reinterpret_cast<const ModelAsset*>(model_);
    fx_pool_init(reinterpret_cast<const u8*>(&shells_), 4, &pool_, c_.get(), 11);
    fx_pool_draw_log_clear();
  }
  // The submissions point into points_, so they are put back before the fixture's members go. The
  // arena is restored last, after which pool_ must not be used.
  void TearDown() override {
    g_light_submissions = lights_saved_;
    gfx_layer_bins_clear(set_);
    gfx_command_arena_reset();
    gfx_item_types_clear();
    g_renderer.current_layers = nullptr;
    mem_up_restore(&g_arena, mark_);
  }
  u32 spawn(f32 age, u32 seed = 7, f32 x = 0.0f) {
    return fx_pool_spawn_at(&pool_, math_mat34_from_translation(Vec4{x, 0, 0, 1}), age, age, seed);
  }
  // Clearing first means the records come from this one draw; returning a copy keeps them from
  // changing with the next. The min holds the copy inside recent should count exceed its size.
  std::vector<FxPoolDrawRecord> draw() {
    fx_pool_draw_log_clear();
    fx_pool_draw(&pool_, nullptr);
    const FxPoolDrawLog& log = g_fx_pool_draw_log;
    return std::vector<FxPoolDrawRecord>(log.recent, log.recent + std::min(log.count, kFxPoolDrawLog));
  }
  // The pointers lead into rs, so that vector must outlive them. A temporary will do only where
  // the result is read within the same expression, as with size().
  static std::vector<const FxPoolDrawRecord*> of(const std::vector<FxPoolDrawRecord>& rs, u8 kind) {
    std::vector<const FxPoolDrawRecord*> out;
    for (const FxPoolDrawRecord& r : rs) {
      if (r.kind == kind) out.push_back(&r);
    }
    return out;
  }

  u8* mark_ = nullptr;
  DrawListSet* set_ = nullptr;
  LightSubmissions lights_saved_{};
  std::vector<PointLightSubmission> points_;
  std::unique_ptr<CompositeEffectDef> c_;
  alignas(16) u8 model_[sizeof(ModelAsset)];
  FxShellDescriptor<2> shells_{};
  EffectPool pool_{};
};

TEST_F(FxPoolDrawTest, OriginUnitsOpenTheirWindowOnTheirLayerAndCloudATypeZeroNeverEmits) {
  spawn(0.2f);
  const auto rs = draw();
  const auto units = of(rs, kFxDrawOrigin);
  ASSERT_EQ(units.size(), 2u) << "units 2-4 are empty: never inside their window";
  EXPECT_EQ(units[0]->unit, 0u);
  EXPECT_EQ(units[0]->layer, kFxPoolLayerMain);
  // Record times count from the unit's own start: at age 0.2 unit 0 is at 0.2, and unit 1 is at
  // 0.2 - 0.1 = 0.1 with its window ending at 0.3 - 0.1 = 0.2.
  EXPECT_FLOAT_EQ(static_cast<f32>(units[0]->time), 0.2f);
  EXPECT_EQ(units[0]->switch_time, 0.0);
  EXPECT_EQ(units[0]->window_end, 0.5);
  EXPECT_EQ(units[1]->unit, 1u);
  EXPECT_EQ(units[1]->layer, kFxPoolLayerSecond) << "unit 1 draws on the second layer";
  EXPECT_FLOAT_EQ(static_cast<f32>(units[1]->time), 0.1f);
  EXPECT_FLOAT_EQ(static_cast<f32>(units[1]->window_end), 0.2f);
  EXPECT_NE(units[0]->seed, units[1]->seed);
  EXPECT_TRUE(of(rs, kFxDrawCloud).empty());
  EXPECT_EQ(g_light_submissions.point_count, 1u);
  // Before the second unit's start only the first opens.
  pool_.live = 0;
  // Zeroing live drops the old instance without returning its handle entry, which fx_pool_age
  // would do; the pool's four entries cover the few spawns made this way.
  spawn(0.05f);
  EXPECT_EQ(of(draw(), kFxDrawOrigin).size(), 1u);
}

TEST_F(FxPoolDrawTest, TrailsRunFromLToKAndShellsPastTheirBurnOrTooSmallDrawNothing) {
  // With interval 0.1, age 0.55 gives K = 5 x 0.1 = 0.5 and L = floor(2.5) x 0.1 = 0.2, hence the
  // four points 0.2, 0.3, 0.4 and 0.5. The age lies mid-interval so that rounding cannot tip
  // either floor.
  spawn(0.55f);
  const auto rs = draw();
  const auto trails = of(rs, kFxDrawTrail);
  ASSERT_EQ(trails.size(), 2u * 3) << "per shell: trail units 0 and 1 and the final unit";
  for (const FxPoolDrawRecord* t : trails) {
    EXPECT_FLOAT_EQ(static_cast<f32>(t->path_time), 0.5f) << "K = floor(c / i) i";
    EXPECT_FLOAT_EQ(t->oldest, 0.2f) << "L = floor((c - 0.3) / i) i";
    EXPECT_EQ(t->points, 4u);
    EXPECT_EQ(t->layer, t->unit == 1 || t->unit == kFxTrailUnits ? kFxPoolLayerSecond : kFxPoolLayerMain);
    EXPECT_EQ(static_cast<f32>(t->switch_time), t->unit == kFxTrailUnits ? 0.2f : 0.0f) << "switch at the unit's start";
  }
  EXPECT_EQ(of(rs, kFxDrawModel).size(), 2u) << "both shells, fade 0.45";
  // Fade 0.05 at 0.95: no model, the trail goes on; at 1.2 the shells have
  // burnt out.

  struct Case {
    f32 age;
    size_t models;
    size_t trails;
  };
  // At 0.95 the final unit has ended (0.7) while trail units 0 and 1 run to 1.0, leaving two
  // trails for each of the two shells; 1.2 is past the burn time of 1.
  for (const Case k : {Case{0.95f, 0, 2 * 2}, Case{1.2f, 0, 0}}) {
    pool_.live = 0;
    spawn(k.age);
    const auto later = draw();
    EXPECT_EQ(of(later, kFxDrawModel).size(), k.models) << "age " << k.age;
    EXPECT_EQ(of(later, kFxDrawTrail).size(), k.trails) << "age " << k.age;
  }
}

// Records are compared byte for byte, so nothing in them may depend on the pool's own seed or on
// earlier draws. This works because cloud A has packet type 0 here: a cloud's record carries a
// seed that steps with every draw.
TEST_F(FxPoolDrawTest, TheSameSeedAndAgeDrawTheSameAlsoAfterTimeRanBack) {
  const u32 h = spawn(0.4f, 7, 3.0f);
  const auto first = draw();
  ASSERT_FALSE(of(first, kFxDrawModel).empty());
  rend_instance_set_params(&pool_, h, 0.7f, 0.4f);
  const auto later = draw();
  rend_instance_set_params(&pool_, h, 0.4f, 0.4f);  // run back
  const auto again = draw();
  EffectPool other{};
  fx_pool_init(reinterpret_cast<const u8*>(&shells_), 1, &other, c_.get(), 99);
  fx_pool_spawn_at(&other, math_mat34_from_translation(Vec4{3, 0, 0, 1}), 0.4f, 0.4f, 7);
  fx_pool_draw_log_clear();
  fx_pool_draw(&other, nullptr);
  const std::vector<FxPoolDrawRecord> twin(g_fx_pool_draw_log.recent,
                                          g_fx_pool_draw_log.recent + g_fx_pool_draw_log.count);
  for (const auto* rs : {&again, &twin}) {
    ASSERT_EQ(rs->size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) {
      EXPECT_EQ(std::memcmp(&(*rs)[i], &first[i], sizeof(FxPoolDrawRecord)), 0) << "record " << i;
    }
  }
  // Shows that age does move the shells; if it had no effect, the comparisons above would hold as
  // well.
  const auto moved = of(later, kFxDrawModel);
  ASSERT_FALSE(moved.empty());
  EXPECT_NE(std::memcmp(&moved[0]->matrix, &of(first, kFxDrawModel)[0]->matrix, sizeof(Mat34)), 0);
}

TEST_F(FxPoolDrawTest, ACloudGathersTheInstancesInItsLifeWithThePoolsNextSeed) {
  CompositeEffectDef& c = *c_;
  c.cloud_a = pool_draw_member(0.5f);
  c.cloud_a.bytes[kEmitPacketType] = 3;
  c.cloud_a_time = 0.1f;
  fx_composite_compile(&c);
  ASSERT_EQ(emit_def_max_life(&c.cloud_a), 0.5f);
  // The first two instances are 0.2 and 0.4 into the cloud, below its life of 0.5, so they make
  // the two points of a single record.
  spawn(0.3f);
  spawn(0.5f, 8);
  spawn(0.9f, 9);  // 0.8 into the cloud: past its life
  // Worked out before the draw, since the draw overwrites pool_.seed; the u32 arithmetic wraps.
  const u32 seed = pool_.seed * 1664525u + 1013904223u;
  const auto drawn = draw();
  const auto clouds = of(drawn, kFxDrawCloud);
  ASSERT_EQ(clouds.size(), 1u) << "cloud B has packet type 0";
  EXPECT_EQ(clouds[0]->points, 2u);
  EXPECT_EQ(clouds[0]->seed, seed);
  EXPECT_EQ(pool_.seed, seed) << "the pool's seed steps on every draw";
}

TEST_F(FxPoolDrawTest, ThePassBytesArePutBackAndANullCompositeDrawsNothing) {
  spawn(0.3f);
  PassBytes* pass = gfx_get_pass_state();
  pass->pass_code = 0x1234;
  draw();
  EXPECT_EQ(pass->pass_code, 0x1234u);
  EffectPool bare{};
  fx_pool_init(nullptr, 2, &bare, nullptr, 1);
  fx_pool_spawn_at(&bare, math_mat34_identity(), 0.3f, 0.3f, 7);
  fx_pool_draw_log_clear();
  fx_pool_draw(&bare, nullptr);
  EXPECT_EQ(g_fx_pool_draw_log.count, 0u);
  // The instance still counts as drawn although it logged no record.
  EXPECT_EQ(bare.instances_drawn, 1u);
}

}  // namespace
