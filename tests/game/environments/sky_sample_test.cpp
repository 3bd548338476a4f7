// Sky colours sampled on the processor: the directions a light straight up
// samples along, the colour's scale with the setup value and its
// compression, the light states' mix (the hue the shorter way round) and
// colour matrix, and the luminance curve with its flat case.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "game/environments/scene_draw.h"
#include "game/environments/sky_sample.h"
#include "game/environments/star_shells.h"

namespace {

constexpr f32 kSkyTestPi = std::numbers::pi_v<f32>;

// A light straight up in the world is straight up in the sky's frame (the
// quarter turn lifts z), so its horizontal part falls back to (0, 1, 0):
// every sample lies in the vertical plane through (0, 1, 0) turned by the
// turn angle, on the side it points to.
TEST(SkySample, StraightUpSamplesInThePlaneOfTheTurnedFallbackAxis) {
  const SceneTurnState turn{0.25f, 40.0f};
  const Mat34 sky = scene_quarter_turn(scene_turn_scale(kSceneSkyShell.turn, turn, math_mat34_identity()));
  const Vec4 u = scene_sky_frame_direction(sky, Vec4{0.0f, 5.0f, 0.0f, 0.0f});
  EXPECT_NEAR(u.z, 1.0f, 1e-6f);
  EXPECT_NEAR(u.x * u.x + u.y * u.y, 0.0f, 1e-10f);
  for (f32 angle : {0.0f, 0.7f, -2.0f, 3.0f}) {
    Vec4 d[5];
    scene_sky_directions(u, 5, -0.5f, 0.3f, angle, d);
    const Vec4 axis{-std::sin(angle), std::cos(angle), 0.0f, 0.0f};  // (0, 1, 0) turned about z
    const Vec4 normal{std::cos(angle), std::sin(angle), 0.0f, 0.0f};
    for (u32 i = 0; i < 5; ++i) {
      const f32 c = -0.5f + 0.3f * static_cast<f32>(i);
      EXPECT_NEAR(math_vec3_dot(d[i], normal), 0.0f, 1e-5f) << angle << " " << i;
      EXPECT_NEAR(d[i].z, c, 1e-5f);
      EXPECT_NEAR(math_vec3_dot(d[i], axis), std::sqrt(1.0f - c * c), 1e-5f);
    }
  }
  // A light with a horizontal part keeps its own plane.
  Vec4 d;
  scene_sky_directions(Vec4{0.6f, 0.0f, 0.8f, 0.0f}, 1, 0.0f, 0.0f, 0.0f, &d);
  EXPECT_NEAR(std::fabs(d.x), 1.0f, 1e-5f);
}

// Uncompressed, the colour scales with the setup value (0: black);
// compressed, each channel is c / (c + 1).
TEST(SkySample, TheColourIsLinearInTheSetupValueAndCompressesToCOverCPlusOne) {
  const SceneTurnState turn{0.0f, 0.0f};
  const Mat34 id = math_mat34_identity();
  const Vec4 v{0.3f, 0.5f, 0.2f, 0.0f};
  Vec4 one[4], two[4], zero[4], squeezed[4];
  const ScatterParams& p = kSceneSkyShell.set_a;
  scene_sky_samples(kSceneSkyShell, turn, id, p, v, 1.0f, 4, 0.05f, 0.3f, 0.4f, false, one);
  scene_sky_samples(kSceneSkyShell, turn, id, p, v, 2.0f, 4, 0.05f, 0.3f, 0.4f, false, two);
  scene_sky_samples(kSceneSkyShell, turn, id, p, v, 0.0f, 4, 0.05f, 0.3f, 0.4f, false, zero);
  scene_sky_samples(kSceneSkyShell, turn, id, p, v, 1.0f, 4, 0.05f, 0.3f, 0.4f, true, squeezed);
  for (u32 i = 0; i < 4; ++i) {
    const f32 a[3] = {one[i].x, one[i].y, one[i].z};
    const f32 b[3] = {two[i].x, two[i].y, two[i].z};
    const f32 z[3] = {zero[i].x, zero[i].y, zero[i].z};
    const f32 s[3] = {squeezed[i].x, squeezed[i].y, squeezed[i].z};
    for (u32 ch = 0; ch < 3; ++ch) {
      EXPECT_GT(a[ch], 0.0f) << i << " " << ch;
      EXPECT_NEAR(b[ch], 2.0f * a[ch], 1e-5f * a[ch] + 1e-7f);
      EXPECT_EQ(z[ch], 0.0f);
      EXPECT_NEAR(s[ch], a[ch] / (a[ch] + 1.0f), 1e-6f);
    }
  }
  // The blue end of the spectrum scatters most looking up.
  EXPECT_GT(one[3].z, one[3].x);
}

TEST(SkySample, TheLightStatesMixTheHueTheShorterWayRound) {
  const SkyLightState a{1.0f, 3.0f, 0.5f, {1.0f, 2.0f, 3.0f}};
  const SkyLightState b{3.0f, -3.0f, 1.0f, {3.0f, 2.0f, 1.0f}};
  const SkyLightState half = scene_sky_light_mix(a, b, 0.5f);
  EXPECT_NEAR(std::fabs(half.hue), kSkyTestPi, 1e-4f) << "through +-pi, not through 0";
  EXPECT_NEAR(half.turn, 2.0f, 1e-6f);
  EXPECT_NEAR(half.saturation, 0.75f, 1e-6f);
  EXPECT_NEAR(half.brightness[0], 2.0f, 1e-6f);
  EXPECT_NEAR(half.brightness[2], 2.0f, 1e-6f);
  const SkyLightState quarter = scene_sky_light_mix(a, b, 0.25f);
  EXPECT_NEAR(quarter.hue, 3.0f + 0.25f * (2.0f * kSkyTestPi - 6.0f), 1e-4f);
  const SkyLightState back = scene_sky_light_mix(b, a, 0.25f);
  EXPECT_NEAR(back.hue, -3.0f - 0.25f * (2.0f * kSkyTestPi - 6.0f), 1e-4f);
}

// Hue 0, saturation 1 and brightness 1 leave the compressed sample as it
// is; a brightness scales its channel.
TEST(SkySample, ANeutralLightStateReturnsTheSampleItself) {
  const SceneTurnState turn{0.1f, 9.0f};
  const Mat34 id = math_mat34_identity();
  const Vec4 v{0.0f, 0.4f, 0.9f, 0.0f};
  const ScatterParams& p = kSceneSkyShell.set_b;
  const SkyLightState neutral{0.6f, 0.0f, 1.0f, {1.0f, 1.0f, 1.0f}};
  Vec4 sample;
  scene_sky_samples(kSceneSkyShell, turn, id, p, v, 1.5f, 1, 0.4f, 0.0f, 0.6f, true, &sample);
  f32 out[3];
  scene_sky_light(out, neutral, neutral, id, 1.5f, 0.4f, 0.3f, turn, p, v);
  EXPECT_NEAR(out[0], sample.x, 1e-6f);
  EXPECT_NEAR(out[1], sample.y, 1e-6f);
  EXPECT_NEAR(out[2], sample.z, 1e-6f);
  f32 fixed[3];
  SkyLightState red = neutral;
  red.brightness[0] = 2.0f;
  scene_sky_light_fixed(fixed, red, turn, id, kSceneSkyShell, p, v, 1.5f, 0.4f);
  EXPECT_NEAR(fixed[0], 2.0f * sample.x, 1e-6f);
  EXPECT_NEAR(fixed[1], sample.y, 1e-6f);
}

TEST(SkySample, TheLuminanceCurveAndItsFlatCase) {
  // The cubic through t^3 + 2: (1, 0, 0, 2).
  const f32 cube[4] = {2.0f, 2.0f + 1.0f / 27.0f, 2.0f + 8.0f / 27.0f, 3.0f};
  const Vec4 c = scene_cubic_from_thirds(cube);
  EXPECT_NEAR(c.x, 1.0f, 1e-4f);
  EXPECT_NEAR(c.y, 0.0f, 1e-4f);
  EXPECT_NEAR(c.z, 0.0f, 1e-4f);
  EXPECT_EQ(c.w, 2.0f);
  const f32 bad[4] = {1.0f, INFINITY, 0.0f, 0.0f};
  const Vec4 flat_fit = scene_cubic_from_thirds(bad);
  EXPECT_EQ(flat_fit.x, 0.0f);
  EXPECT_EQ(flat_fit.w, 1.0f) << "a fit that is not finite is flat";
  const SceneTurnState turn{0.0f, 5.0f};
  const Mat34 id = math_mat34_identity();
  const Vec4 v{0.2f, 0.9f, 0.1f, 0.0f};
  f32 mapped[4];
  // Bounds closer than 2^-16: every sample maps to 1, the curve is flat.
  for (f32 b : {0.25f, 0.25f + 1e-5f, 0.0f}) {
    const Vec4 flat = scene_sky_curve(turn, kSceneSkyShell, 470.0f, id, 1.0f, 0.0f, 0.25f, b, kShellDefCity,
                                      kSceneSkyShell.set_a, v, mapped);
    for (f32 m : mapped) EXPECT_EQ(m, 1.0f) << b;
    EXPECT_EQ(flat.x, 0.0f);
    EXPECT_EQ(flat.y, 0.0f);
    EXPECT_EQ(flat.z, 0.0f);
    EXPECT_EQ(flat.w, 1.0f);
  }
  // Otherwise L maps to 1 - (L - a) / (b - a) from the cut height up.
  const f32 r = 470.0f;
  const f32 m0 = kShellDefCity.cut_height / r;
  Vec4 s[4];
  scene_sky_samples(kSceneSkyShell, turn, id, kSceneSkyShell.set_a, v, 1.0f, 4, m0, (1.0f - m0) / 3.0f, 0.0f, false, s);
  scene_sky_curve(turn, kSceneSkyShell, r, id, 1.0f, 0.0f, 0.0f, 0.5f, kShellDefCity, kSceneSkyShell.set_a, v,
                  mapped);
  for (u32 i = 0; i < 4; ++i) {
    const f32 lum = 0.3f * s[i].x + 0.59f * s[i].y + 0.11f * s[i].z;
    EXPECT_NEAR(mapped[i], 1.0f - lum / 0.5f, 1e-5f) << i;
  }
  EXPECT_NE(mapped[0], mapped[3]);
}

}  // namespace
