#pragma once
// Resample filters: the screen-space building blocks of the post chain.
// Separable blurs whose kernels are computed per call, a halving downsample
// chain, colour-transformed copies, a blur pyramid whose levels are blurred
// and passed down, and a merge that folds the pyramid back into one image.
// Every pass draws one screen-covering triangle with a permutation of family
// 0 ("Resample") named by its feature word, into targets taken from the
// colour-target cache; every function leaves the target stack balanced, the
// stages it bound unbound and its scratch targets released.
//
// Main thread only, inside the render frame.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/gfx/frame.h"
#include "engine/gfx/state.h"
#include "engine/gfx/targets.h"

// ---- Parameters -----------------------------------------------------------------------------------

// The bloom's filter parameters. A level's effective value is its own value
// times the multiplier plus the addend.
struct BlurParams {
  u32 format;          // of the targets the chain makes (21, A8R8G8B8)
  f32 merge_strength;  // b
  f32 merge_alpha;     // c
  f32 final_scale;
  f32 final_blend;
  u32 unread;
  u8 default_mode;  // the kernel of levels whose mode is -1
  u8 pad[3];
  f32 width_mul;
  f32 amount_mul;
  f32 sigma_mul;
  f32 scale_mul;
  f32 offset_mul;
  f32 width_add;
  f32 amount_add;
  f32 sigma_add;
  f32 scale_add;
  f32 offset_add;
  u32 zero[3];
};
static_assert(sizeof(BlurParams) == 80);

struct BlurLevel {
  i8 mode;  // 0 box, 1 smooth, -1 the parameters' default
  u8 pad[3];
  f32 width;
  f32 amount;
  f32 sigma;
  f32 colour_scale;
  f32 colour_offset;
  u32 unread;
};
static_assert(sizeof(BlurLevel) == 28);

// A level's values after the multipliers and addends; the width at most 15.
struct BlurLevelValues {
  u32 mode;
  f32 width;
  f32 amount;
  f32 sigma;
  f32 colour_scale;
  f32 colour_offset;
};
BlurLevelValues rend_blur_level_values(const BlurParams& params, const BlurLevel& level);

// ---- Kernels -----------------------------------------------------------------------------------

constexpr u32 kFilterBox = 0;
constexpr u32 kFilterSmooth = 1;
constexpr u32 kFilterTapCapacity = 16;
constexpr u32 kFilterFetchCapacity = 8;
constexpr f32 kFilterMaxWidth = 15.0f;
// The family's filters read 2, 3 or 4 fetches: at most three side taps are
// kept, and the taps beyond lose their weight as cut ones do.
constexpr u32 kFilterMaxSideTaps = 3;
constexpr f32 kFilterCut = 1.0f / 512.0f;

// Entries 0..taps of a Gaussian over the width, normalised so that the
// centre plus both sides sum to 1.
void rend_filter_smooth_weights(f32* weights, u32 taps, f32 width, f32 sigma);
// The kernel's centre and side taps, scaled by the amount; returns the side
// taps kept (a tap whose scaled weight falls below 1/512 ends them).
// `weights` holds kFilterTapCapacity entries.
u32 rend_filter_taps(f32* weights, u32 mode, f32 width, f32 amount, f32 sigma);
// The taps paired into bilinear fetches, left to right; returns their
// count R (0 when the kernel has no side tap). The arrays hold
// kFilterFetchCapacity entries.
u32 rend_filter_fetches(u32 mode, f32* offsets, f32* weights, f32 width, f32 amount, f32 sigma);

// Fetch k's texture coordinate is pixelUV * (sx, sy) + (ox, oy).
struct FetchCoord {
  f32 sx;
  f32 sy;
  f32 ox;
  f32 oy;
};
// VS c10 the first record, PS c3.. the map from fetch 0 to fetch k, PS c19..
// the weights.
void rend_filter_set_constants(u32 count, const FetchCoord* coords, const f32* weights);

// ---- Passes ----------------------------------------------------------------------------------------

// Bits 0-14 of the sampler word of every source these passes bind: clamp in
// U and V, linear filters, no mip filter.
constexpr u32 kClampedBilinear = 0x141B;
constexpr u32 kClampedBilinearMask = 0x7FFF;
// The target's binding with the clamped bilinear sampling.
TextureEntry rend_clamped_binding(const RenderTarget* target);
// Sampler bits 0-14: address fields (U, V) and the filter field.
constexpr u32 rend_sampler_bits(u32 address, u32 filter) { return address | address << 3 | filter << 9; }
// The target's binding with bits 0-14 of its sampler word replaced.
TextureEntry rend_binding_with_sampler(const RenderTarget* target, u32 bits);
// Pixel-shader constants from register reg on (nothing without a device).
void rend_set_ps(u32 reg, const Vec4* v, u32 count);
inline void rend_set_ps(u32 reg, Vec4 v) { rend_set_ps(reg, &v, 1); }

// Draws skipped because their feature word has no permutation in the family.
struct ResampleStats {
  u64 missing_permutations;
};
extern ResampleStats g_resample_stats;

// The feature word of the plain copy (no feature bit set).
inline constexpr u32 kResampleWordCopy = 0x0;

// Sets the permutation of a feature word with its declaration; false (and
// counted) when the family has none.
bool rend_set_resample_permutation(u32 feature_word);

// Pushes the target with its full rectangle and the standard viewport.
void rend_push_full_target(RenderTarget* target);
// Replaces the top entry with the target, full rectangle.
void rend_replace_full_target(RenderTarget* target);

void rend_colour_copy(const TextureEntry& source, TargetRect rect, Vec4 scale, Vec4 offset, bool variant);
void rend_colour_copy_target(const RenderTarget* source, TargetRect rect, Vec4 scale, Vec4 offset);

// Halves the source until its height lies in (limit, 2 limit]; the result
// target (released by the caller) and rectangle come back with the binding.
// A source no taller than twice the limit is returned itself and the result
// target is null.
TextureEntry rend_downsample_chain(u32 limit, const TextureEntry& source, TargetRect* result_rect,
                                   RenderTarget** result, TargetRect source_rect);
void rend_pyramid_prepare(Vec4 base_offset, Vec4 base_scale, RenderTarget* level0, const TextureEntry& source,
                          TargetRect source_rect, const BlurParams& params, const BlurLevel* levels, bool variant);
// levels[0] is the current target (level 0), levels[1..count-1] the others.
void rend_blur_pyramid(RenderTarget* const* targets, u32 count, const BlurParams& params, const BlurLevel* levels);

struct MergeRecord {
  Vec4 scale;
  Vec4 offset;
};
static_assert(sizeof(MergeRecord) == 32);
constexpr u32 kMaxPyramidLevels = 8;
void rend_merge_weights(u32 count, MergeRecord* records, f32 b, f32 c);
// Folds levels count-1 .. 1 back into level 0 (targets[0]); the second
// texture, when given, is merged into level 0 with its coordinate map.
void rend_merge_pyramid(const BlurParams& params, u32 count, RenderTarget* const* targets, const TextureEntry* second,
                        Vec4 second_map);
// Draws the source over the current target: b * source + c * destination.
void rend_colour_composite(const RenderTarget* source, f32 b, f32 c);
// One smooth blur of width 3 and sigma 1 in place.
void rend_blur_target(RenderTarget* target);
// (1/W, 1/H, 0.5/W, 0.5/H) of the current target.
Vec4 rend_pixel_to_uv();
