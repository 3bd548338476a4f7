/*
 * Builds colour transforms as matrices and packs or scales 8-bit colours. Contrast, saturation and
 * hue each have a small builder, and correction() multiplies them into one matrix for both public
 * variants, with the rightmost factor acting first on the colour. Blending works on the
 * parameters, not on finished matrices, so a blended record still has to be turned into a matrix.
 */
#include "engine/core/math/colour.h"

#include <xmmintrin.h>

#include <cmath>

#include "engine/core/math/elem.h"
#include "engine/core/math/vec_ops.h"

using namespace math_detail;

namespace {

// The weights sum to 1, which is why greys pass unchanged through the saturation and hue matrices.
constexpr Vec4 kLuma = {0.3086f, 0.6094f, 0.0820f, 0.0f};

// The sine part of the hue rotation. It comes from turning the grey axis
// onto Z (rotations by 45° and by atan √2), shearing so that luminance is
// constant along Z, rotating about Z and undoing the shear and the
// rotations; with L the matrix of three luminance rows,
// H(θ) = L + (I − L)·cos θ + C·sin θ. Rows of C sum to 0 (greys stay grey)
// and weights·C = 0 (luminance is kept).
constexpr Vec4 kHueSin[3] = {{0.304495f, 0.446523f, -0.751017f, 0.0f},
                             {-0.272856f, -0.130828f, 0.403683f, 0.0f},
                             {0.881845f, -0.708178f, -0.173667f, 0.0f}};

constexpr Vec4 kUnit[3] = {{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}};

// NaN fails the comparison, so a record holding one does not count as neutral.
inline bool near(f32 v, f32 want) { return std::fabs(v - want) <= 1.0f / 1024.0f; }

}  // namespace

u32 math_pack_rgba8(Vec4 c) {
  u32 word = 0;
  for (int j = 0; j < 4; ++j) {
    f32 v = lane(c, j);
    v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;  // NaN gives 0
    // Rounds by the current SSE mode, by default to nearest even: 0.5 gives 127.5 and then 128.
    // The clamp above keeps the result within one byte.
    const u32 b = static_cast<u32>(_mm_cvt_ss2si(_mm_set_ss(v * 255.0f)));
    word |= b << (8 * j);
  }
  return word;
}

Mat34 math_colour_contrast(f32 k) {
  // The shift makes 0.5 the fixed point: with k = 2, t is −0.5, so 0.5 stays 0.5 and 0.75 becomes
  // 1.
  const f32 t = 0.5f - 0.5f * k;
  Mat34 m;
  for (int i = 0; i < 3; ++i) {
    m.r[i] = scale(kUnit[i], k);
    m.r[i].w = t;
  }
  return m;
}

Mat34 math_colour_saturation(f32 s) {
  Mat34 m;
  // At s = 0 all three rows are the weights and the output is grey; at s = 1 the matrix is the
  // identity.
  for (int i = 0; i < 3; ++i) m.r[i] = add(scale(kLuma, 1.0f - s), scale(kUnit[i], s));
  return m;
}

Mat34 math_colour_matrix(f32 s, f32 c) {
  Mat34 m;
  for (int i = 0; i < 3; ++i) {
    // s and c must belong to the same angle; s = 0, c = 1 reduces the row to the unit row.
    m.r[i] = add(add(kLuma, scale(sub(kUnit[i], kLuma), c)), scale(kHueSin[i], s));
  }
  return m;
}

// Multiplying a matrix by (1, 0, 0) picks out its first column, translation aside.
Vec4 math_colour_hue_of_red(f32 s, f32 c) { return column(math_colour_matrix(s, c), 0); }

void math_colour_hue_fill(Vec4* out, const u32* words, u32 n, f32 scale_v, f32 offset) {
  const auto angle = [&](u32 w) {
    // The word converted as its high half times 65536 plus its low half.
    const f32 wf = static_cast<f32>(w >> 16) * 65536.0f + static_cast<f32>(w & 0xFFFFu);
    return wf * scale_v + offset;
  };
  const auto emit = [](f32 s, f32 c) {
    const Vec4 red = math_colour_hue_of_red(s, c);
    // The rotation keeps red's luminance near 0.3086 at any angle, so the divisor stays well away
    // from zero. At angle 0 the result is about (3.24, 0, 0).
    return scale(red, 1.0f / dot3(red, kLuma));
  };
  u32 i = 0;
  for (; i + 4 <= n; i += 4) {
    Vec4 s, c;
    math_sincos4({angle(words[i]), angle(words[i + 1]), angle(words[i + 2]), angle(words[i + 3])},
                 &s, &c);
    for (u32 k = 0; k < 4; ++k) out[i + k] = emit(lane(s, static_cast<int>(k)), lane(c, static_cast<int>(k)));
  }
  for (; i < n; ++i) {
    Vec4 s, c;
    math_sincos4(math_vec4_splat(angle(words[i])), &s, &c);
    out[i] = emit(s.x, c.x);
  }
}

Mat34 math_colour_hue_sat_tint(f32 s, f32 c, f32 sat, Vec4 tint) {
  Mat34 m = math_mat34_mul_rotation(math_colour_saturation(sat), math_colour_matrix(s, c));
  // Scaling rows multiplies output channels, so the tint acts after hue and saturation.
  for (int i = 0; i < 3; ++i) m.r[i] = scale(m.r[i], lane(tint, i));
  return m;
}

namespace {

// K_out(T·S·H·[P]·K_in(x) + offset); P's translation drops out because the
// product with K_in uses only the rotation part of its left factor.
void correction(const ColourCorrection& p, const Mat34* extra, Mat34* out) {
  Vec4 s, c;
  math_sincos4(math_vec4_splat(p.hue), &s, &c);
  Mat34 left = math_colour_hue_sat_tint(s.x, c.x, p.saturation, {p.tint[0], p.tint[1], p.tint[2], 1.0f});
  // Multiplied on the right, so the extra matrix acts on the colour before the hue rotation.
  if (extra != nullptr) left = math_mat34_mul_rotation(left, *extra);
  Mat34 m1 = math_mat34_mul_rotation(left, math_colour_contrast(p.contrast_in));
  // Added, not assigned, because the column already carries the first contrast's shift.
  for (int i = 0; i < 3; ++i) m1.r[i].w += p.offset[i];
  *out = math_mat34_mul(math_colour_contrast(p.contrast_out), m1);
}

}  // namespace

void math_colour_correction_matrix(const ColourCorrection& params, Mat34* out) {
  correction(params, nullptr, out);
}

void math_colour_correction_matrix_full(const ColourCorrection& params, Mat34* out) {
  correction(params, &params.matrix, out);
}

bool math_colour_correction_is_neutral(const ColourCorrection& p) {
  if (!near(p.hue, 0.0f) || !near(p.saturation, 1.0f) || !near(p.contrast_in, 1.0f) ||
      !near(p.contrast_out, 1.0f)) {
    return false;
  }
  for (int i = 0; i < 3; ++i) {
    if (!near(p.tint[i], 1.0f) || !near(p.offset[i], 0.0f)) return false;
    for (int j = 0; j < 3; ++j) {
      if (!near(lane(p.matrix.r[i], j), i == j ? 1.0f : 0.0f)) return false;
    }
  }
  return true;
}

void math_colour_correction_blend(const ColourCorrection& a, const ColourCorrection& b, f32 t,
                                  ColourCorrection* out) {
  const f32 u = 1.0f - t;
  // t is the weight of a, so t = 1 gives a and t = 0 gives b. Hue is mixed as a plain number: 3
  // and −3 at t = 0.5 give 0.
  const auto mix = [t, u](f32 x, f32 y) { return x * t + y * u; };
  // Filled locally and stored at the end, so out may be a or b.
  ColourCorrection r;
  r.hue = mix(a.hue, b.hue);
  r.saturation = mix(a.saturation, b.saturation);
  r.contrast_in = mix(a.contrast_in, b.contrast_in);
  r.contrast_out = mix(a.contrast_out, b.contrast_out);
  for (int i = 0; i < 3; ++i) {
    r.tint[i] = mix(a.tint[i], b.tint[i]);
    r.offset[i] = mix(a.offset[i], b.offset[i]);
    r.matrix.r[i] = add(scale(a.matrix.r[i], t), scale(b.matrix.r[i], u));
  }
  *out = r;
}

void math_colour_correction_fade(const ColourCorrection& a, f32 t, ColourCorrection* out) {
  math_colour_correction_blend(a, kColourCorrectionNeutral, t, out);
}

namespace {
u32 colour_scale_channel(u32 byte, f32 factor) {
  const f32 v = static_cast<f32>(byte) * factor;
  // Written negated so that NaN also gives 0.
  if (!(v > 0.0f)) return 0;
  // Tested before the cast to keep huge and infinite products out of it.
  if (v >= 254.5f) return 255;
  // Halves go up here, unlike in math_pack_rgba8: 5 × 0.5 = 2.5 gives 3.
  return static_cast<u32>(v + 0.5f);
}
}  // namespace

u32 hud_color_scale(u32 colour, f32 factor) {
  const f32 f[4] = {factor, factor, factor, factor};
  return hud_color_scale4(colour, f);
}

u32 hud_color_scale4(u32 colour, const f32 factors[4]) {
  u32 out = 0;
  for (u32 i = 0; i < 4; ++i) out |= colour_scale_channel(colour >> (8 * i) & 0xFFu, factors[i]) << (8 * i);
  return out;
}
