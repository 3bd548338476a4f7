#pragma once
// Colour matrices and colour packing.
//
// A colour transform is a Mat34 applied to (r, g, b, 1): output channel
// i = row_i·(r, g, b, 1). Luminance weights are (0.3086, 0.6094, 0.0820);
// the hue rotation turns colours about the grey axis and keeps luminance.
//
// All functions are pure and safe on any thread.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"

// Human-sized colour correction parameters, turned into one transform
// x' = K_out(T·S·H·[P]·K_in(x) + offset).
struct alignas(16) ColourCorrection {
  f32 hue;           // rotation angle, radians (neutral 0)
  f32 saturation;    // neutral 1
  f32 contrast_in;   // applied first (neutral 1)
  f32 contrast_out;  // applied last (neutral 1)
  f32 tint[3];       // per-channel multipliers (neutral 1)
  f32 offset[3];     // added after the tint (neutral 0)
  Mat34 matrix;      // extra 3x3 colour matrix; translation column unused
};
static_assert(sizeof(ColourCorrection) == 96 && alignof(ColourCorrection) == 16);

inline constexpr ColourCorrection kColourCorrectionNeutral = {
    0.0f,
    1.0f,
    1.0f,
    1.0f,
    {1.0f, 1.0f, 1.0f},
    {0.0f, 0.0f, 0.0f},
    {{{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}}}};

// Each channel clamped to [0, 1] (NaN to 0), times 255, rounded to nearest
// (ties to even); bytes in memory R, G, B, A.
u32 math_pack_rgba8(Vec4 c);

// x' = k·x + 0.5·(1 − k) per channel.
Mat34 math_colour_contrast(f32 k);
// Rows (1 − s)·weights + s·e_i.
Mat34 math_colour_saturation(f32 s);
// The hue rotation H(θ) from sin θ and cos θ.
Mat34 math_colour_matrix(f32 s, f32 c);
// H(θ)·(1, 0, 0): pure red turned by the hue angle.
Vec4 math_colour_hue_of_red(f32 s, f32 c);
// For each word w: θ = w·scale + offset; out = hue_of_red(θ) divided by its
// luminance (so every output has luminance 1). Fourth components are 0.
void math_colour_hue_fill(Vec4* out, const u32* words, u32 n, f32 scale, f32 offset);
// diag(tint)·S(sat)·H(θ).
Mat34 math_colour_hue_sat_tint(f32 s, f32 c, f32 sat, Vec4 tint);

// The transform of a record without / with its matrix field (the matrix
// enters between the hue and the first contrast; its translation has no
// effect).
void math_colour_correction_matrix(const ColourCorrection& params, Mat34* out);
void math_colour_correction_matrix_full(const ColourCorrection& params, Mat34* out);
// Every field (the matrix's 3x3 part; not its translation) within 1/1024 of
// neutral.
bool math_colour_correction_is_neutral(const ColourCorrection& params);
// Every field of a weighted by t plus the same field of b weighted by 1 − t
// (all twelve matrix elements).
void math_colour_correction_blend(const ColourCorrection& a, const ColourCorrection& b, f32 t,
                                  ColourCorrection* out);
// The same blend of a with the neutral record.
void math_colour_correction_fade(const ColourCorrection& a, f32 t, ColourCorrection* out);

// A packed 8-bit colour's four channels each times `factor`, to the
// nearest whole value (halves up), held in [0, 255] (NaN gives 0); the
// channels keep their places.
u32 hud_color_scale(u32 colour, f32 factor);
// The same with one factor per channel, in byte order (lowest byte first).
u32 hud_color_scale4(u32 colour, const f32 factors[4]);
