// Colour matrices, colour correction records and RGBA8 packing.
#include "engine/core/math/colour.h"

#include <gtest/gtest.h>

#include <cmath>

#include "math_test_util.h"

namespace {

using mtest::mat_near;
using mtest::vec3_near;
using mtest::vec_near;

// The weights add up to 1, so a grey of value g has luminance g. The last component is 0 and takes
// no part in the sums.
constexpr Vec4 kLuma = {0.3086f, 0.6094f, 0.0820f, 0};

Vec4 apply(const Mat34& m, Vec4 c) { return math_mat34_transform_point(m, c); }
// The matrix builder takes the sine first and the cosine second; t is in radians.
Mat34 hue(f32 t) { return math_colour_matrix(std::sin(t), std::cos(t)); }

TEST(Colour, PackRgba8) {
  EXPECT_EQ(math_pack_rgba8({1.0f, 0.5f, 0.0f, 2.0f}), 0xFF0080FFu);  // 127.5 rounds to 128
  // Below zero and NaN both pack as 0. 0.1 becomes 25.5 of 255 and goes up to 26, which is 0x1A in
  // the third byte.
  EXPECT_EQ(math_pack_rgba8({-1.0f, NAN, 0.1f, 1.0f}), 0xFF1A0000u);
}

TEST(Colour, HueRotation) {
  EXPECT_TRUE(mat_near(hue(0.0f), math_mat34_identity(), 2e-6f));
  // With the extra turn of 0.4 below, 3.1 becomes 3.5, so the sum of two turns is also checked
  // past π.
  for (f32 t : {0.3f, -1.2f, 2.5f, 3.1f}) {
    SCOPED_TRACE(t);
    const Mat34 h = hue(t);
    // Greys stay grey.
    EXPECT_TRUE(vec3_near(apply(h, {0.5f, 0.5f, 0.5f, 0}), {0.5f, 0.5f, 0.5f, 0}, 1e-6f));
    // Luminance is kept: weights·H = weights.
    for (int j = 0; j < 3; ++j) {
      // This is column j of the matrix weighted by the luminance of its rows, which must give
      // weight j back.
      const f32 w = kLuma.x * mtest::lane(h.r[0], j) + kLuma.y * mtest::lane(h.r[1], j) + kLuma.z * mtest::lane(h.r[2], j);
      EXPECT_NEAR(w, mtest::lane(kLuma, j), 1e-6f);
    }
    // It is a rotation by the angle: turns add.
    EXPECT_TRUE(mat_near(math_mat34_mul(h, hue(0.4f)), hue(t + 0.4f), 2e-5f));
    // Turning pure red picks out the first column of the matrix, so the shortcut must agree with
    // the full transform.
    EXPECT_TRUE(vec3_near(math_colour_hue_of_red(std::sin(t), std::cos(t)), apply(h, {1, 0, 0, 0}), 1e-6f));
  }
}

TEST(Colour, HueFill) {
  const u32 words[6] = {0, 1, 70000, 0xFFFFFFFF, 5, 6};  // four at a time, then one by one
  Vec4 out[6];
  // With step and phase both 0, each word gives angle 0, even 0xFFFFFFFF. Red then stays red and
  // is divided by its luminance: 1 / 0.3086, about 3.24.
  math_colour_hue_fill(out, words, 6, 0.0f, 0.0f);
  for (const Vec4& v : out) EXPECT_TRUE(vec3_near(v, {1.0f / 0.3086f, 0, 0, 0}, 1e-5f));
  // Angles within the four-lane sine's accurate range.
  const u32 moderate[6] = {0, 1, 70000, 4000000, 5, 6};
  // The angle is word · 0.001 + 0.5, so 70000 gives 70.5 radians and 4000000 gives 4000.5.
  math_colour_hue_fill(out, moderate, 6, 0.001f, 0.5f);
  for (int i = 0; i < 6; ++i) {
    const f32 t = static_cast<f32>(moderate[i]) * 0.001f + 0.5f;
    const Vec4 red = math_colour_hue_of_red(std::sin(t), std::cos(t));
    const f32 lum = red.x * kLuma.x + red.y * kLuma.y + red.z * kLuma.z;
    // The fill returns the turned red scaled to luminance 1, hence the division by lum.
    EXPECT_TRUE(vec3_near(out[i], {red.x / lum, red.y / lum, red.z / lum, 0}, 2e-4f)) << i;
  }
}

TEST(Colour, ContrastSaturationTint) {
  EXPECT_TRUE(vec3_near(apply(math_colour_saturation(0.0f), {1, 0, 0, 0}), {0.3086f, 0.3086f, 0.3086f, 0}, 1e-7f));
  // Contrast scales the distance from 0.5: 0.5 + 2 · (0.75 − 0.5) = 1, and 0.25 goes to 0 in the
  // same way.
  EXPECT_TRUE(vec3_near(apply(math_colour_contrast(2.0f), {0.75f, 0.25f, 0.5f, 0}), {1.0f, 0.0f, 0.5f, 0}, 1e-7f));
  // diag(tint)·S·H.
  const f32 t = 0.9f;
  const Vec4 tint = {0.5f, 2.0f, 1.5f, 0};
  const Mat34 m = math_colour_hue_sat_tint(std::sin(t), std::cos(t), 0.7f, tint);
  const Vec4 c = {0.2f, 0.6f, 0.9f, 0};
  // The order matters: hue acts first, then saturation, then the tint multiplies the channels.
  const Vec4 want = math_vec4_mul(apply(math_colour_saturation(0.7f), apply(hue(t), c)), tint);
  EXPECT_TRUE(vec3_near(apply(m, c), want, 1e-6f));
}

ColourCorrection sample_record() {
  ColourCorrection p = kColourCorrectionNeutral;
  p.hue = 0.6f;
  p.saturation = 0.8f;
  p.contrast_in = 1.3f;
  p.contrast_out = 0.9f;
  p.tint[0] = 1.1f;
  p.tint[2] = 0.7f;
  p.offset[1] = 0.05f;
  p.matrix = math_colour_saturation(1.4f);
  p.matrix.r[0].w = 3.0f;  // the translation column has no effect
  return p;
}

// x' = K_out(T·S·H·[P]·K_in(x) + offset), one stage at a time.
Vec4 pipeline(const ColourCorrection& p, Vec4 x, bool with_matrix) {
  Vec4 c = apply(math_colour_contrast(p.contrast_in), x);
  // The vector transform leaves out the translation column, so the 3.0 that sample_record puts
  // there must not show in the result.
  if (with_matrix) c = math_mat34_transform_vector(p.matrix, c);
  c = apply(hue(p.hue), c);
  c = apply(math_colour_saturation(p.saturation), c);
  c = math_vec4_mul(c, {p.tint[0], p.tint[1], p.tint[2], 0});
  c = math_vec4_add(c, {p.offset[0], p.offset[1], p.offset[2], 0});
  // The offset is already in c here, so the output contrast scales it too: 0.05 with contrast 0.9
  // adds 0.045.
  return apply(math_colour_contrast(p.contrast_out), c);
}

TEST(Colour, CorrectionMatrices) {
  Mat34 m;
  math_colour_correction_matrix(kColourCorrectionNeutral, &m);
  EXPECT_TRUE(mat_near(m, math_mat34_identity(), 2e-6f));
  ColourCorrection k = kColourCorrectionNeutral;
  k.contrast_in = 2.0f;
  math_colour_correction_matrix(k, &m);
  EXPECT_TRUE(vec3_near(apply(m, {0.75f, 0.25f, 0.5f, 0}), {1.0f, 0.0f, 0.5f, 0}, 1e-6f));

  const ColourCorrection p = sample_record();
  Mat34 plain, full;
  // The plain form leaves p.matrix out and the full form includes it, which the with_matrix
  // argument of pipeline mirrors below.
  math_colour_correction_matrix(p, &plain);
  math_colour_correction_matrix_full(p, &full);
  mtest::Inputs in(1);
  for (int i = 0; i < 20; ++i) {
    const Vec4 x = in.vec3(0, 1);
    EXPECT_TRUE(vec3_near(apply(plain, x), pipeline(p, x, false), 1e-5f));
    EXPECT_TRUE(vec3_near(apply(full, x), pipeline(p, x, true), 1e-5f));
  }
}

TEST(Colour, NeutralBlendAndFade) {
  EXPECT_TRUE(math_colour_correction_is_neutral(kColourCorrectionNeutral));
  ColourCorrection p = kColourCorrectionNeutral;
  p.matrix.r[1].w = 5.0f;  // translation column not examined
  p.hue = 0.0009f;         // within 1/1024
  EXPECT_TRUE(math_colour_correction_is_neutral(p));
  struct Edit {
    const char* name;
    void (*apply)(ColourCorrection&);
  };
  // Each edit moves one field off neutral by 0.01 or more, well past the 1/1024 tolerance, so a
  // field the check forgets is reported by name.
  const Edit edits[] = {
      {"hue", [](ColourCorrection& c) { c.hue = 0.01f; }},
      {"saturation", [](ColourCorrection& c) { c.saturation = 0.99f; }},
      {"contrast_out", [](ColourCorrection& c) { c.contrast_out = 1.01f; }},
      {"tint", [](ColourCorrection& c) { c.tint[2] = 0.9f; }},
      {"offset", [](ColourCorrection& c) { c.offset[0] = -0.01f; }},
      {"matrix", [](ColourCorrection& c) { c.matrix.r[2].x = 0.01f; }},
  };
  for (const Edit& e : edits) {
    ColourCorrection c = kColourCorrectionNeutral;
    e.apply(c);
    EXPECT_FALSE(math_colour_correction_is_neutral(c)) << e.name;
  }

  const ColourCorrection a = sample_record();
  ColourCorrection out;
  math_colour_correction_fade(a, 0.0f, &out);
  EXPECT_TRUE(math_colour_correction_is_neutral(out));
  // The source holds 3.0 in this slot, so a fade of 0 must replace the translation column as well.
  EXPECT_EQ(out.matrix.r[0].w, 0.0f);
  math_colour_correction_fade(a, 1.0f, &out);
  EXPECT_EQ(out.hue, a.hue);
  EXPECT_TRUE(mat_near(out.matrix, a.matrix, 0));
  ColourCorrection b = kColourCorrectionNeutral;
  b.saturation = 0.0f;
  b.offset[1] = 1.0f;
  // The amount is the share of a, and b gets the rest. Saturation is 0.25 · 0.8 + 0.75 · 0 = 0.2.
  math_colour_correction_blend(a, b, 0.25f, &out);
  EXPECT_FLOAT_EQ(out.saturation, 0.25f * 0.8f);
  EXPECT_FLOAT_EQ(out.offset[1], 0.25f * 0.05f + 0.75f);
  // The translation column is blended like the other entries although it has no effect on colours:
  // 0.25 · 3 + 0.75 · 0 = 0.75.
  EXPECT_FLOAT_EQ(out.matrix.r[0].w, 0.75f);
}

}  // namespace
