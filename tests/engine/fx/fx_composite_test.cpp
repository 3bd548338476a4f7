// Composite effects: what the compile leaves alone, the derived fields, the
// light envelope's shapes and the point lights' culling, threshold and
// full list.
#include "engine/fx/fx_composite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/fx/fx_packets.h"
#include "tests/engine/fx/fx_test_presets.h"
#include "engine/render/volumes.h"

namespace {

// The envelope is the lower of two lines over u, one rising to the peak and one falling from it.
f32 composite_radius(const FxLightCurve& k, f32 u) { return std::fmin(k.k1 * u + k.o1, k.k2 * u + k.o2); }

// Sets both ends of the life range, so the longest life is exactly the value passed.
EmitterDef composite_member(f32 life) {
  EmitterDef d = fxtest_items;
  emit_def_set_f32(&d, kEmitLife, life);
  emit_def_set_f32(&d, kEmitLife + 4, life);
  return d;
}

class FxCompositeTest : public testing::Test {
 protected:
  void SetUp() override {
    // Has to run before a test copies fxtest_items.
    fxtest_presets_init();
    c_ = std::make_unique<CompositeEffectDef>();
  }
  std::unique_ptr<CompositeEffectDef> c_;
};

TEST_F(FxCompositeTest, ACloudOfPacketTypeZeroStaysUncompiledAndOthersBecomePointClouds) {
  CompositeEffectDef& c = *c_;
  c.cloud_b = fxtest_items;
  // A packet type other than 0 marks the cloud as present, so this one is compiled.
  c.cloud_b.bytes[kEmitPacketType] = 3;
  fx_composite_compile(&c);
  const EmitterDef untouched{};
  EXPECT_EQ(std::memcmp(&c.cloud_a, &untouched, sizeof(EmitterDef)), 0) << "cloud A is absent";
  EXPECT_EQ(c.cloud_b.bytes[kEmitMode], 27);
  EXPECT_GT(emit_def_max_life(&c.cloud_b), 0.0f);
}

TEST_F(FxCompositeTest, SpansDurationAndThresholdAsWorkedByHand) {
  CompositeEffectDef& c = *c_;
  c.origin_units[2].start = 0.25f;
  c.origin_units[2].end = 1.0f;
  c.trail_units[0].def = composite_member(0.5f);
  c.trail_units[0].end = 1.5f;
  c.trail_units[3].def = composite_member(0.75f);
  c.trail_units[3].end = 0.5f;
  c.final_def = composite_member(0.25f);
  c.final_start = 1.0f;
  c.shell_life_min = 2.0f;
  c.shell_life_max = 1.0f;  // the larger end counts, whichever it is
  c.shell_life_scale = 0.5f;
  c.trail_interval = 0.125f;
  c.trail_chance = 0.25f;
  c.shell_spread = 3.14159265f;  // cos = -1: the step is -2 x 2^-31
  fx_composite_compile(&c);
  // End minus start: 1.0 - 0.25.
  EXPECT_EQ(c.origin_units[2].span, 0.75f);
  EXPECT_EQ(emit_def_max_life(&c.trail_units[3].def), 0.75f);
  // c = max(1.5, 0.5, final 1.0) = 1.5; l = 0.75; 0.75 + 1.5 + 0.5 x 2.
  EXPECT_FLOAT_EQ(c.duration, 3.25f);
  EXPECT_EQ(c.trail_max_life, 0.75f);
  EXPECT_EQ(c.trail_rate, 8.0f);
  // The chance scaled to 31 random bits: 0.25 x 2^31.
  EXPECT_EQ(c.trail_threshold, 536870912.0f);
  // Maximum minus minimum over 2^31, here (1 - 2) / 2^31. The sign is kept, so a reversed range
  // steps downwards.
  EXPECT_FLOAT_EQ(c.shell_life_step, -1.0f / 2147483648.0f);
  EXPECT_FLOAT_EQ(c.shell_spread_step, -2.0f / 2147483648.0f);
  c.final_start = 4.0f;  // now the final unit ends last
  fx_composite_compile(&c);
  // The longest life, the latest end, and the larger shell life of 2 times its scale of 0.5.
  EXPECT_FLOAT_EQ(c.duration, 0.75f + 4.0f + 1.0f);
}

TEST_F(FxCompositeTest, AttackZeroOnlyFallsAttackOneOnlyRisesAndNoDurationNoLight) {
  struct Case {
    f32 attack;
    bool rises;
  };
  // At these two attacks one of the lines has no length, which is where a division by that length
  // would fail.
  for (const Case k : {Case{0.0f, false}, Case{1.0f, true}}) {
    CompositeEffectDef& c = *c_;
    c.light_start = 1.0f;
    c.light_duration = 2.0f;
    c.light_attack = k.attack;
    c.light_peak = 3.0f;
    c.light_near = 1.0f;
    c.light_far = 5.0f;
    FxLightCurve curve{};
    fx_light_envelope(&c, &curve);
    // u = a x t + b maps the light's time to 0 to 1: it starts at t = 1 and ends at t = 1 + 2 = 3.
    EXPECT_NEAR(curve.a, 0.5f, 1e-6f);
    EXPECT_NEAR(curve.b, -0.5f, 1e-6f);
    // The same form for near and far: 1 / (5 - 1) = 0.25 and -1 / (5 - 1) = -0.25.
    EXPECT_EQ(curve.c, 0.25f);
    EXPECT_EQ(curve.d, -0.25f);
    f32 last = composite_radius(curve, 0.0f);
    // The dark end of the envelope is a radius of 1/64, not 0.
    EXPECT_NEAR(last, k.rises ? 1.0f / 64 : 3.0f, 1e-5f);
    // Eighths are exact in binary, so the loop does reach u = 1.
    for (f32 u = 0.125f; u <= 1.0f; u += 0.125f) {
      const f32 r = composite_radius(curve, u);
      EXPECT_TRUE(k.rises ? r > last : r < last) << "attack " << k.attack << " at u " << u;
      last = r;
    }
    EXPECT_NEAR(last, k.rises ? 3.0f : 1.0f / 64, 1e-5f);
  }
  CompositeEffectDef& c = *c_;
  c.light_duration = 0.0f;
  FxLightCurve off{};
  fx_light_envelope(&c, &off);
  EXPECT_EQ(off.a, 0.0f);
  EXPECT_EQ(off.b, 1e30f) << "u is never inside [0, 1]";
}

class FxLightTest : public testing::Test {
 protected:
  void SetUp() override {
    points_.resize(kPointLightCapacity);
    list_.points = points_.data();
    list_.point_capacity = kPointLightCapacity;
    list_.view_row = Vec4{0.0f, 0.0f, 1.0f, 0.0f};  // the distance to the eye's plane is z
    // The counts are global and run on between tests, so tests compare differences from this copy.
    counts_ = g_fx_light_counts;
    threshold_ = g_fx_light_threshold;
  }
  // The threshold is global too, and a changed one would leak into later tests.
  void TearDown() override { g_fx_light_threshold = threshold_; }
  bool add(Vec4 colour, f32 z = 10.0f, f32 radius = 10.0f) {
    // The size is radius over distance, clamped to 1. The default 10 / 10 leaves the colour as it
    // is.
    return fx_light_add(&list_, Vec4{0.0f, 0.0f, z, radius}, colour, 1.0f, 0.0f, 2, -1);
  }
  std::vector<PointLightSubmission> points_;
  LightSubmissions list_{};
  FxLightCounts counts_{};
  f32 threshold_ = 0;
};

TEST_F(FxLightTest, AttenuatedLuminanceAtOrBelowTheThresholdIsNotAdded) {
  g_fx_light_threshold = 0.3086f;
  // Pure red has a luminance equal to its weight, 0.3086, so this pins the comparison: equal is
  // still too dim.
  EXPECT_FALSE(add(Vec4{1.0f, 0.0f, 0.0f, 0.0f})) << "luminance exactly the threshold";
  EXPECT_FALSE(add(Vec4{1.0f, 1.0f, 1.0f, 0.0f}, 40.0f)) << "a quarter of the size: luminance 0.25";
  EXPECT_TRUE(add(Vec4{1.0f, 1.0f, 1.0f, 0.0f}, 20.0f)) << "half the size: 0.5";
  ASSERT_EQ(list_.point_count, 1u);
  const PointLightSubmission& p = points_[0];
  // The colour is stored already attenuated: 1 x 10 / 20.
  EXPECT_EQ(p.r, 0.5f);
  EXPECT_EQ(p.radius, 10.0f);
  EXPECT_EQ(p.mask, 2u);
  // The id -1 is stored as 16 bits.
  EXPECT_EQ(p.id, 0xFFFFu);
  EXPECT_EQ(g_fx_light_counts.dim - counts_.dim, 2u);
}

TEST_F(FxLightTest, OutsideTheViewPlanesOrPastAFullListNothingIsAdded) {
  list_.planes.sides[3] = Vec4{20.0f, 0.0f, 0.0f, 0.0f};  // 20 outside the left plane
  // The radius of 10 falls short of the 20, so the whole sphere is outside.
  EXPECT_FALSE(add(Vec4{1, 1, 1, 0}));
  EXPECT_TRUE(add(Vec4{1, 1, 1, 0}, 10.0f, 25.0f)) << "a sphere that reaches inside";
  // All-zero planes cull nothing, so the fill below is stopped only by the capacity.
  list_.planes = FrustumPlanes{};
  while (list_.point_count < kPointLightCapacity) ASSERT_TRUE(add(Vec4{1, 1, 1, 0}));
  EXPECT_FALSE(add(Vec4{1, 1, 1, 0})) << "the 513th";
  EXPECT_EQ(list_.point_count, kPointLightCapacity);
  EXPECT_EQ(g_fx_light_counts.dropped - counts_.dropped, 1u);
  EXPECT_EQ(g_fx_light_counts.culled - counts_.culled, 1u);
}

TEST_F(FxLightTest, ASampleOutsideTheEnvelopeAddsNothingAndInsideFadesTheColour) {
  CompositeEffectDef c{};
  c.light_duration = 1.0f;
  c.light_attack = 0.5f;
  c.light_peak = 10.0f;
  // Near stays 0, so the distance mapping is 1 and 0 and leaves the size unchanged.
  c.light_far = 1.0f;
  c.light_colour[0] = c.light_colour[1] = c.light_colour[2] = 2.0f;
  fx_light_envelope(&c, &c.light_curve);
  const Vec4 at{0.0f, 0.0f, 5.0f, 1.0f};
  // Start 0 and duration 1 make u equal to the time passed in.
  EXPECT_FALSE(fx_light_sample(&c.light_curve, &c, &list_, at, -0.01f));
  EXPECT_FALSE(fx_light_sample(&c.light_curve, &c, &list_, at, 1.01f));
  ASSERT_TRUE(fx_light_sample(&c.light_curve, &c, &list_, at, 0.5f));
  EXPECT_NEAR(points_[0].radius, 10.0f, 1e-4f) << "the peak at the attack";
  // The size is 10 / 5 = 2 before the clamp, and u = 0.5 gives 1 - 0.25 = 0.75.
  EXPECT_NEAR(points_[0].g, 2.0f * 0.75f, 1e-5f) << "colour x (1 - u^2), size 2 clamped to 1";
}

}  // namespace
