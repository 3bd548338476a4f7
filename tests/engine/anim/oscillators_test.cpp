/*
 * Checks the two oscillator kinds against closed-form values. Each test sets up an oscillator with
 * a rate, phase and amplitude, then calls transform through its ops table for a time and an axis,
 * and compares the resulting matrix with amplitude * sin(rate * t + phase) times that axis.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/anim/oscillators.h"
#include "engine/core/math/vec.h"

namespace {

constexpr f32 kOscTol = 1e-5f;

TEST(Oscillators, TranslationalMovesAlongTheAxisBySineOfTime) {
  AnimOscillator o;
  anim_oscillator_init(&o, &kAnimTranslationalOscillatorOps, 2.0f, 0.5f, 0.1f);
  // Not a unit vector, so its length must scale the travel: at t = 0.25, v = 0.1 * sin(1) =
  // 0.0841, giving y = 0.2524 and z = -0.0841.
  const f32 axis[3] = {0.0f, 3.0f, -1.0f};
  for (const f32 t : {0.0f, 0.25f, 1.7f, -2.0f}) {
    Mat34 m;
    ASSERT_TRUE(o.ops->transform(&o, t, axis, &m));
    const f32 v = 0.1f * std::sin(2.0f * t + 0.5f);
    EXPECT_NEAR(m.r[0].w, 0.0f, kOscTol);
    EXPECT_NEAR(m.r[1].w, 3.0f * v, kOscTol);
    EXPECT_NEAR(m.r[2].w, -v, kOscTol);
    // No turn.
    EXPECT_NEAR(m.r[0].x, 1.0f, kOscTol);
    EXPECT_NEAR(m.r[1].y, 1.0f, kOscTol);
    EXPECT_NEAR(m.r[0].y, 0.0f, kOscTol);
  }
}

TEST(Oscillators, AngularTurnsAboutTheAxisByItsEulerAngles) {
  AnimOscillator o;
  anim_oscillator_init(&o, &kAnimAngularOscillatorOps, 1.0f, 0.0f, 0.3f);
  const f32 t = 1.0f;
  const f32 a = 0.3f * std::sin(1.0f);
  struct Case {
    f32 axis[3];
    Vec4 in;
    Vec4 want;
  };
  // Each axis has one nonzero component, so the order in which the three turns combine cannot
  // affect these results.
  const Case cases[] = {
      // About z: x turns towards y.
      {{0, 0, 1}, {1, 0, 0, 1}, {std::cos(a), std::sin(a), 0, 1}},
      // About x: y turns towards z.
      {{1, 0, 0}, {0, 1, 0, 1}, {0, std::cos(a), std::sin(a), 1}},
      // Twice the axis length, twice the angle; no translation.
      {{0, 2, 0}, {0, 0, 1, 1}, {std::sin(2 * a), 0, std::cos(2 * a), 1}},
  };
  for (const Case& c : cases) {
    Mat34 m;
    ASSERT_TRUE(o.ops->transform(&o, t, c.axis, &m));
    const Vec4 p = math_mat34_transform_point(m, c.in);
    EXPECT_NEAR(p.x, c.want.x, kOscTol);
    EXPECT_NEAR(p.y, c.want.y, kOscTol);
    EXPECT_NEAR(p.z, c.want.z, kOscTol);
  }
  // A zero phase at t = 0 is the identity.
  Mat34 m;
  const f32 axis[3] = {1, 1, 1};
  o.ops->transform(&o, 0.0f, axis, &m);
  EXPECT_NEAR(m.r[0].x, 1.0f, kOscTol);
  EXPECT_NEAR(m.r[1].z, 0.0f, kOscTol);
}

}  // namespace
