// Resample filters: kernels, colour copies, the downsample chain, the blur
// pyramid and its merge.
#include "engine/render/resample.h"

#include <cmath>

#include "engine/gfx/device.h"
#include "engine/gfx/family.h"
#include "engine/gfx/screen.h"
#include "engine/render/render.h"

// Blurs, shrinks, recolours and recombines images by drawing screen-covering triangles into the
// target on top of the render-target stack. A blur turns width, amount and sigma into tap weights,
// pairs the taps into bilinear fetches, uploads these as shader constants and draws a horizontal
// and a vertical pass through a scratch target. In a pyramid, level 0 is filled first, the levels
// are then blurred and copied downwards, and the merge folds them back up. Permutation and target
// must be set before a draw: the vertex declaration follows from the feature word, pixel-based
// coordinates from the top target entry.
ResampleStats g_resample_stats;

namespace {

constexpr u32 kWordTransform = 0x400;
constexpr u32 kWordVariant = 0x10000;
// The low five bits of this word and the next two are pass kind 2, so format_of picks the
// position-only declaration and they go with draw_position. The words without a pass kind go with
// draw_uv.
constexpr u32 kWordPixelCopy = 0x2;
constexpr u32 kWordPixelTransform = 0x402;
constexpr u32 kWordPixelMerge = 0x200402;
// Vertex formats: 4 position and texture coordinate, 1 position only.
constexpr u32 kFormatUv = 4;
constexpr u32 kFormatPosition = 1;

// The permutations drawn with a position-only triangle compute their
// texture coordinate from the pixel position: pass kinds 1, 2, 4, 12 and
// 17, the light passes (10, 11, 13-16) and source-scale field 1.
u32 format_of(u32 word) {
  // The declaration chosen here has to match the draw helper used afterwards. For example 0x402
  // has pass kind 2 and is position only, while 0x400 has pass kind 0 and source-scale field 2, so
  // it takes texture coordinates.
  const u32 pass = word & 0x1F;
  const bool position = pass == 1 || pass == 2 || pass == 4 || pass == 12 || pass == 17 || pass == 10 ||
                        pass == 11 || (pass >= 13 && pass <= 16) || ((word >> 9) & 3) == 1;
  return position ? kFormatPosition : kFormatUv;
}

// Sends the current pass's blend again after a draw that blended its own way.
void restore_pass_blend() {
  // The blend word packs two 16-bit halves, each made of fields of 6, 4 and 6 bits, handed over in
  // ascending bit order.
  const u32 w = gfx_current_pass()->blend;
  gfx_set_separate_alpha_blend(w & 63, (w >> 6) & 15, (w >> 10) & 63, (w >> 16) & 63, (w >> 22) & 15,
                               (w >> 26) & 63);
}

// Differences up to 1/512, just under half an 8-bit colour step (1/510), count as none. A NaN
// never compares as near, so it takes the transformed path.
bool near(f32 a, f32 b) { return std::fabs(a - b) <= kFilterCut; }

// Zero, negative, infinite and NaN sizes give 0, so an empty rectangle or source collapses its
// coordinates to 0 instead of spreading infinities into the constants.
f32 recip(f32 x) { return x > 0.0f && std::isfinite(x) ? 1.0f / x : 0.0f; }

// The result can be null, which the callers test. Whoever asks for a target releases it with
// gfx_target_release, unless it is handed on as a result.
RenderTarget* pool_target(u32 width, u32 height, u32 format) {
  return gfx_target_create(0, static_cast<u16>(width), static_cast<u16>(height), static_cast<D3DFORMAT>(format));
}

// The arguments are the texture coordinates of two opposite corners; 0, 0, 1, 1 covers the whole
// source. The destination must already be on the target stack, since its state is applied here.
void draw_uv(f32 s0, f32 t0, f32 s1, f32 t1) {
  gfx_apply_target_state();
  gfx_draw_fullscreen_triangle_uv(s0, t0, s1, t1);
}

void draw_position() {
  gfx_apply_target_state();
  gfx_draw_fullscreen_triangle();
}

// One separable pass: the permutation is set; the source is bound, the
// fetches laid along one axis, the triangle drawn and the stage unbound.
void filter_pass(const RenderTarget* source, u32 count, const f32* offsets, const f32* weights, bool horizontal) {
  // Clamping repeats the border texel where the kernel reaches past the edge, and the linear
  // filter is what lets one fetch stand for two taps.
  const TextureEntry binding = rend_clamped_binding(source);
  gfx_bind_texture_stage(&binding, 0);
  FetchCoord coords[kFilterFetchCapacity];
  const f32 size = horizontal ? source->width : source->height;
  for (u32 k = 0; k < count; ++k) {
    // Offsets come in texels of the source; dividing by its size along the filtered axis turns
    // them into texture coordinates.
    const f32 o = offsets[k] / size;
    coords[k] = horizontal ? FetchCoord{1.0f, 1.0f, o, 0.0f} : FetchCoord{1.0f, 1.0f, 0.0f, o};
  }
  rend_filter_set_constants(count, coords, weights);
  draw_uv(0.0f, 0.0f, 1.0f, 1.0f);
  // The blur's second pass draws into the texture the first pass read, and Direct3D 9 does not
  // allow a texture to be sampled while it is the render target.
  gfx_unbind_texture_stage(0);
}

}  // namespace

// A multiplier of 0 makes the addend the value for all levels. With rend_blur_target's numbers, a
// level width of 1 times 3 plus 0 gives 3.
BlurLevelValues rend_blur_level_values(const BlurParams& p, const BlurLevel& l) {
  BlurLevelValues v{};
  v.mode = l.mode < 0 ? p.default_mode : static_cast<u32>(l.mode);
  v.width = l.width * p.width_mul + p.width_add;
  if (v.width > kFilterMaxWidth) v.width = kFilterMaxWidth;
  v.amount = l.amount * p.amount_mul + p.amount_add;
  v.sigma = l.sigma * p.sigma_mul + p.sigma_add;
  v.colour_scale = l.colour_scale * p.scale_mul + p.scale_add;
  v.colour_offset = l.colour_offset * p.offset_mul + p.offset_add;
  return v;
}

// ---- Kernels -----------------------------------------------------------------------------------

void rend_filter_smooth_weights(f32* weights, u32 taps, f32 width, f32 sigma) {
  // Width must be above 1 here; rend_filter_taps ensures it, because widths up to 1 yield no taps.
  // The step spreads the width over -1 to 1 on either side of the centre, so width 3 gives a step
  // of 1 and width 5 a step of 0.5.
  const f32 step = 2.0f / (width - 1.0f);
  const f32 k = 1.0f / std::sqrt(2.0f * 3.14159265f * sigma * sigma);
  f32 sides = 0.0f;
  for (u32 i = 0; i <= taps; ++i) {
    const f32 x = static_cast<f32>(i) * step;
    weights[i] = k * std::exp(-(x * x) / (2.0f * sigma * sigma));
    if (i > 0) sides += weights[i];
  }
  // Each side weight counts twice because only one half of the symmetric kernel is stored. For
  // width 3 and sigma 1 the raw ratio 1 : 0.607 becomes about 0.452 in the centre and 0.274 on
  // each side.
  const f32 sum = weights[0] + 2.0f * sides;
  for (u32 i = 0; i <= taps; ++i) weights[i] /= sum;
}

u32 rend_filter_taps(f32* weights, u32 mode, f32 width, f32 amount, f32 sigma) {
  // Wider kernels would run past the tap array; the levels clamp to the
  // same width before they get here.
  if (!(width <= kFilterMaxWidth)) width = kFilterMaxWidth;
  // Rounding is to nearest even in the default mode, and the shift rounds down. Width 3 gives
  // -2.5, then -2, then 1 tap; width 4 gives -3.5, then -4, then 2 taps; width 15 gives 7, which
  // fits the tap array.
  const i32 n = static_cast<i32>(std::nearbyint(0.5f - width));
  const i32 taps = -(n >> 1);
  if (taps <= 0) return 0;
  const u32 t = static_cast<u32>(taps);
  if (mode == kFilterBox) {
    gfx_box_weights(t, weights, width);
  } else if (mode == kFilterSmooth) {
    rend_filter_smooth_weights(weights, t, width, sigma);
  }
  // The cut below is tested on scaled weights, so a small amount also shortens the kernel. An
  // amount of 0 keeps no side tap, and the blur then leaves the image as it is rather than black.
  weights[0] *= amount;
  const u32 limit = t < kFilterMaxSideTaps ? t : kFilterMaxSideTaps;
  u32 kept = 0;
  for (u32 i = 1; i <= limit; ++i) {
    const f32 w = weights[i] * amount;
    if (w < kFilterCut) break;
    weights[i] = w;
    kept = i;
  }
  return kept;
}

// Two neighbouring taps a and b at texels j and j + 1 become one bilinear fetch of weight a + b at
// j + b / (a + b). An even tap count keeps the centre as its own fetch; an odd one splits it
// between the two innermost fetches. So 1, 2 or 3 side taps give 2, 3 or 4 fetches.
u32 rend_filter_fetches(u32 mode, f32* offsets, f32* weights, f32 width, f32 amount, f32 sigma) {
  // Zeroed so that a mode with no kernel finds zero weights, keeps no tap and returns 0.
  f32 t[kFilterTapCapacity] = {};
  const u32 n = rend_filter_taps(t, mode, width, amount, sigma);
  if (n == 0) return 0;
  const u32 groups = n / 2 + 1;
  f32 pw[kFilterFetchCapacity] = {};
  f32 po[kFilterFetchCapacity] = {};
  for (u32 k = 1; k < groups; ++k) {
    // Pairs start at tap 1 when the count is even and at tap 2 when it is odd, since tap 1 is then
    // joined to the centre. With three taps the one pair is taps 2 and 3.
    const u32 j = (n % 2) + 1 + 2 * (k - 1);
    pw[k] = t[j] + t[j + 1];
    // The division is sound because kept taps weigh at least 1/512 each.
    po[k] = static_cast<f32>(j) + t[j + 1] / pw[k];
  }
  if (n % 2 == 0) {
    const u32 r = 2 * groups - 1;
    const u32 m = (r - 1) / 2;
    offsets[m] = 0.0f;
    weights[m] = t[0];
    for (u32 k = 1; k < groups; ++k) {
      offsets[m - k] = -po[k];
      offsets[m + k] = po[k];
      weights[m - k] = weights[m + k] = pw[k];
    }
    return r;
  }
  // Half the centre joins tap 1 on each side. With weights 0.452 and 0.274 this gives a weight of
  // 0.5 at 0.548 texels, mirrored to -0.548.
  pw[0] = t[0] / 2.0f + t[1];
  po[0] = t[1] / pw[0];
  const u32 r = 2 * groups;
  for (u32 k = 0; k < groups; ++k) {
    offsets[r / 2 - 1 - k] = -po[k];
    offsets[r / 2 + k] = po[k];
    weights[r / 2 - 1 - k] = weights[r / 2 + k] = pw[k];
  }
  return r;
}

void rend_filter_set_constants(u32 count, const FetchCoord* c, const f32* weights) {
  IDirect3DDevice9* d = gfx_dev();
  // Counts beyond the array capacity are refused before anything is sent, since the padded copy
  // below would overflow.
  if (d == nullptr || count == 0 || count > kFilterFetchCapacity) return;
  d->SetVertexShaderConstantF(10, &c[0].sx, 1);
  for (u32 k = 1; k < count; ++k) {
    // The vertex shader yields only fetch 0's coordinate, so the others are expressed relative to
    // it. Solving for the pixel coordinate gives the ratio of the scales and the offset less fetch
    // 0's scaled offset; with scales of 1 and offsets -a and a, the map adds 2a.
    const f32 rx = c[k].sx / c[0].sx;
    const f32 ry = c[k].sy / c[0].sy;
    rend_set_ps(3 + (k - 1), Vec4{rx, ry, c[k].ox - c[0].ox * rx, c[k].oy - c[0].oy * ry});
  }
  // Constants are sent as whole registers of four floats, so the weights are padded with zeros; 3
  // weights fill one register and 5 would take two.
  f32 w[kFilterFetchCapacity] = {};
  for (u32 k = 0; k < count; ++k) w[k] = weights[k];
  d->SetPixelShaderConstantF(19, w, (count + 3) / 4);
}

// ---- Passes ----------------------------------------------------------------------------------------

TextureEntry rend_clamped_binding(const RenderTarget* target) {
  TextureEntry e{};
  gfx_binding_from_target(target, &e);
  // Only bits 0-14 change; the rest of the word stays as the target's binding filled it in.
  e.sampler.word = (e.sampler.word & ~kClampedBilinearMask) | kClampedBilinear;
  return e;
}

TextureEntry rend_binding_with_sampler(const RenderTarget* target, u32 bits) {
  TextureEntry e = rend_clamped_binding(target);
  // The bits passed in must stay within 0-14, because higher ones would be merged into the part
  // that is kept.
  e.sampler.word = (e.sampler.word & ~kClampedBilinearMask) | bits;
  return e;
}

void rend_set_ps(u32 reg, const Vec4* v, u32 count) {
  if (IDirect3DDevice9* d = g_gfx.device) d->SetPixelShaderConstantF(reg, &v->x, count);
}

bool rend_set_resample_permutation(u32 word) {
  // On failure neither the declaration nor the shaders change, so a caller that carried on would
  // draw with whatever was bound before.
  const int index = gfx_resample_feature_index(word);
  ShaderFamily* family = gfx_family(0);
  if (index < 0 || family == nullptr || static_cast<u32>(index) >= family->permutation_count) {
    ++g_resample_stats.missing_permutations;
    return false;
  }
  const ShaderPermutation* p = &family->permutations[index];
  IDirect3DVertexDeclaration9** slot = gfx_perm_declaration(p, format_of(word));
  if (IDirect3DDevice9* d = gfx_dev()) d->SetVertexDeclaration(slot != nullptr ? *slot : nullptr);
  gfx_bind_shader_pair(p);
  return true;
}

// Each push needs one gfx_target_pop.
void rend_push_full_target(RenderTarget* t) {
  const TargetRect r{0, 0, static_cast<i16>(t->width), static_cast<i16>(t->height)};
  gfx_target_set_depth(1, &t, nullptr, r, kStandardViewMin, kStandardViewMax);
}

// The stack depth stays the same, so a run of passes over several targets needs one push and one
// pop.
void rend_replace_full_target(RenderTarget* t) {
  const TargetRect r{0, 0, static_cast<i16>(t->width), static_cast<i16>(t->height)};
  gfx_target_set_colour(1, &t, nullptr, r, kStandardViewMin, kStandardViewMax);
}

// Call it after the destination is pushed, as it reads the top entry's rectangle. A pixel index
// times x, y plus z, w is the centre of that pixel: at width 640, pixel 0 maps to 0.5/640 and
// pixel 639 to 639.5/640.
Vec4 rend_pixel_to_uv() {
  const RenderTargetEntry& e = *gfx_target_top();
  const f32 iw = recip(static_cast<f32>(e.rect.width));
  const f32 ih = recip(static_cast<f32>(e.rect.height));
  return Vec4{iw, ih, 0.5f * iw, 0.5f * ih};
}

// The rectangle is in source texels and fills the whole destination; 640 x 360 at the origin of a
// 1280 x 720 source reads coordinates 0 to 0.5. Stage 0 stays bound on return, and the callers
// here unbind it.
void rend_colour_copy(const TextureEntry& source, TargetRect rect, Vec4 scale, Vec4 offset, bool variant) {
  const bool identity = near(scale.x, 1.0f) && near(scale.y, 1.0f) && near(scale.z, 1.0f) && near(scale.w, 1.0f) &&
                        near(offset.x, 0.0f) && near(offset.y, 0.0f) && near(offset.z, 0.0f) &&
                        near(offset.w, 0.0f);
  // A transform that would change nothing is dropped from the word, and its constants are then not
  // sent.
  const u32 word = (identity ? 0u : kWordTransform) | (variant ? kWordVariant : 0u);
  if (!rend_set_resample_permutation(word)) return;
  gfx_bind_texture_stage(&source, 0);
  if (!identity) {
    rend_set_ps(0, scale);
    rend_set_ps(1, offset);
  }
  const f32 tw = recip(source.sampler.width);
  const f32 th = recip(source.sampler.height);
  draw_uv(rect.x * tw, rect.y * th, (rect.x + rect.width) * tw, (rect.y + rect.height) * th);
}

void rend_colour_copy_target(const RenderTarget* source, TargetRect rect, Vec4 scale, Vec4 offset) {
  const TextureEntry binding = rend_clamped_binding(source);
  rend_colour_copy(binding, rect, scale, offset, false);
  gfx_unbind_texture_stage(0);
}

TextureEntry rend_downsample_chain(u32 limit, const TextureEntry& source, TargetRect* result_rect,
                                   RenderTarget** result, TargetRect source_rect) {
  *result = nullptr;
  u32 w = static_cast<u32>(source_rect.width > 0 ? source_rect.width : 0);
  u32 h = static_cast<u32>(source_rect.height > 0 ? source_rect.height : 0);
  // The source comes back with its own sampler word, not the clamped one.
  if (h <= 2 * limit) {
    *result_rect = source_rect;
    return source;
  }
  constexpr u32 kMaxHalvings = 16;
  u32 sizes[kMaxHalvings][2];
  u32 count = 0;
  // Sizes round up, so a dimension never shrinks to 0. With limit 128, a height of 720 goes to 360
  // and then 180, and stops because 90 would fall to the limit or below. A limit of 0 would never
  // end the loop, hence the cap.
  while ((h + 1) / 2 > limit && count < kMaxHalvings) {
    w = (w + 1) / 2;
    h = (h + 1) / 2;
    sizes[count][0] = w;
    sizes[count][1] = h;
    ++count;
  }
  // The final target is taken before any drawing, so a refusal can still fall back to the
  // untouched source.
  RenderTarget* out = pool_target(w, h, D3DFMT_A8R8G8B8);
  if (out == nullptr) {
    *result_rect = source_rect;
    return source;
  }
  rend_set_resample_permutation(kResampleWordCopy);
  RenderTarget* steps[kMaxHalvings] = {};
  TextureEntry from = source;
  // With a linear filter, a half-size draw samples where four texels meet and so averages them
  // when the size is even.
  from.sampler.word = (from.sampler.word & ~kClampedBilinearMask) | kClampedBilinear;
  for (u32 i = 0; i < count; ++i) {
    RenderTarget* to = i + 1 == count ? out : pool_target(sizes[i][0], sizes[i][1], D3DFMT_A8R8G8B8);
    if (to == nullptr) break;
    // Only intermediates are recorded, so the release loop cannot free the final target, which
    // passes to the caller.
    if (i + 1 < count) steps[i] = to;
    gfx_bind_texture_stage(&from, 0);
    rend_push_full_target(to);
    // Only the first step reads a part of its source; the later ones read whole intermediates.
    if (i == 0) {
      const f32 tw = recip(source.sampler.width);
      const f32 th = recip(source.sampler.height);
      draw_uv(source_rect.x * tw, source_rect.y * th, (source_rect.x + source_rect.width) * tw,
              (source_rect.y + source_rect.height) * th);
    } else {
      draw_uv(0.0f, 0.0f, 1.0f, 1.0f);
    }
    // The target must leave the stack before the next step samples it.
    gfx_target_pop();
    gfx_unbind_texture_stage(0);
    from = rend_clamped_binding(to);
  }
  for (u32 i = 0; i < count; ++i) {
    if (steps[i] != nullptr) gfx_target_release(steps[i]);
  }
  *result = out;
  *result_rect = TargetRect{0, 0, static_cast<i16>(out->width), static_cast<i16>(out->height)};
  return rend_clamped_binding(out);
}

// Fills level 0 from the source and has to run before rend_blur_pyramid, which applies the colour
// scale and offset of levels 1 and up only. The level's scale multiplies the base scale but not
// the base offset.
void rend_pyramid_prepare(Vec4 base_offset, Vec4 base_scale, RenderTarget* level0, const TextureEntry& source,
                          TargetRect source_rect, const BlurParams& params, const BlurLevel* levels, bool variant) {
  const BlurLevelValues v = rend_blur_level_values(params, levels[0]);
  rend_push_full_target(level0);
  TextureEntry from = source;
  from.sampler.word = (from.sampler.word & ~kClampedBilinearMask) | kClampedBilinear;
  const Vec4 scale{base_scale.x * v.colour_scale, base_scale.y * v.colour_scale, base_scale.z * v.colour_scale,
                   base_scale.w * v.colour_scale};
  const Vec4 offset{base_offset.x + v.colour_offset, base_offset.y + v.colour_offset,
                    base_offset.z + v.colour_offset, base_offset.w + v.colour_offset};
  rend_colour_copy(from, source_rect, scale, offset, variant);
  gfx_unbind_texture_stage(0);
  gfx_target_pop();
}

// Levels are blurred in place and then copied into the next, so each level builds on the blurs
// before it. A null target ends the walk. A level with no side taps, or without a scratch target,
// is passed down unblurred.
void rend_blur_pyramid(RenderTarget* const* targets, u32 count, const BlurParams& params, const BlurLevel* levels) {
  for (u32 level = 0; level < count; ++level) {
    RenderTarget* current = targets[level];
    if (current == nullptr) return;
    const BlurLevelValues v = rend_blur_level_values(params, levels[level]);
    f32 offsets[kFilterFetchCapacity];
    f32 weights[kFilterFetchCapacity];
    const u32 r = rend_filter_fetches(v.mode, offsets, weights, v.width, v.amount, v.sigma);
    if (r > 1) {
      RenderTarget* scratch = pool_target(current->width, current->height, current->format);
      // The number of fetches beyond the first sits from bit 5 up: 2, 3 and 4 fetches give 32, 64
      // and 96. One permutation serves both directions, as only constants and textures differ.
      if (scratch != nullptr && rend_set_resample_permutation((r - 1) * 32)) {
        rend_push_full_target(scratch);
        filter_pass(current, r, offsets, weights, true);
        rend_replace_full_target(current);
        filter_pass(scratch, r, offsets, weights, false);
        gfx_target_pop();
      }
      if (scratch != nullptr) gfx_target_release(scratch);
    }
    if (level + 1 < count && targets[level + 1] != nullptr) {
      const BlurLevelValues next = rend_blur_level_values(params, levels[level + 1]);
      const f32 k1 = next.colour_scale;
      const f32 k2 = next.colour_offset;
      rend_push_full_target(targets[level + 1]);
      rend_colour_copy_target(current, TargetRect{0, 0, static_cast<i16>(current->width),
                                                  static_cast<i16>(current->height)},
                              Vec4{k1, k1, k1, k1}, Vec4{k2, k2, k2, k2});
      gfx_target_pop();
    }
  }
}

void rend_merge_weights(u32 count, MergeRecord* records, f32 b, f32 c) {
  // Testing k + 1 keeps a count of 0 from wrapping. The last level has no record, since nothing
  // below feeds it.
  for (u32 k = 0; k + 1 < count; ++k) {
    // With b = c = 1 and four levels, h is 3/4, 2/3 and 1/2 for k = 0, 1 and 2. Folding from the
    // bottom up then leaves each level with a quarter of the result.
    const f32 h = b * static_cast<f32>(count - 1 - k) / static_cast<f32>(count - k);
    records[k].scale = Vec4{h, h, h, 0.0f};
    // The scale's w of 0 makes the output alpha constant. Under the merge's inverse-source-alpha
    // blend the destination keeps c * (1 - h).
    records[k].offset = Vec4{0.0f, 0.0f, 0.0f, 1.0f - c * (1.0f - h)};
  }
}

namespace {

// True when the output alpha is so close to 1 that the destination would keep at most 1/512 of
// itself, so its content need not be drawn over.
bool replaces(const MergeRecord& t) { return t.scale.w <= kFilterCut && t.offset.w >= 511.0f / 512.0f; }

}  // namespace

void rend_merge_pyramid(const BlurParams& params, u32 count, RenderTarget* const* targets, const TextureEntry* second,
                        Vec4 map) {
  // The upper bound is the size of the record array. With fewer than two levels nothing is folded,
  // and the second texture is not merged either.
  if (count < 2 || count > kMaxPyramidLevels) return;
  MergeRecord records[kMaxPyramidLevels];
  rend_merge_weights(count, records, params.merge_strength, params.merge_alpha);
  u32 level = count - 1;
  bool pushed = false;
  while (level > 0) {
    MergeRecord t = records[level - 1];
    u32 n = level - 1;
    // While a level would be fully replaced, its draw is skipped and its transform is chained with
    // the next one up. With c = 0 and four levels, level 3 goes straight to level 0 in a single
    // draw.
    while (n > 0 && replaces(t)) {
      const MergeRecord& r = records[n - 1];
      t.offset = Vec4{t.offset.x * r.scale.x + r.offset.x, t.offset.y * r.scale.y + r.offset.y,
                      t.offset.z * r.scale.z + r.offset.z, t.offset.w * r.scale.w + r.offset.w};
      t.scale = Vec4{t.scale.x * r.scale.x, t.scale.y * r.scale.y, t.scale.z * r.scale.z, t.scale.w * r.scale.w};
      --n;
    }
    if (!replaces(t)) {
      gfx_set_blend(D3DBLEND_ONE, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD);
    } else {
      gfx_set_blend(D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD);
    }
    // Level 0 is a destination just once, in the last round, so the second texture is added once.
    const bool merge = n == 0 && second != nullptr;
    RenderTarget* destination = targets[n];
    RenderTarget* source = targets[level];
    if (destination != nullptr && source != nullptr) {
      if (pushed) {
        rend_replace_full_target(destination);
      } else {
        rend_push_full_target(destination);
        pushed = true;
      }
      if (rend_set_resample_permutation(merge ? kWordPixelMerge : kWordPixelTransform)) {
        const TextureEntry binding = rend_clamped_binding(source);
        gfx_bind_texture_stage(&binding, 0);
        if (merge) gfx_bind_texture_stage(second, 1);
        rend_set_ps(0, t.scale);
        rend_set_ps(1, t.offset);
        // Has to follow the push or replace, because it reads the top target entry, and levels may
        // differ in size.
        const Vec4 px = rend_pixel_to_uv();
        rend_set_ps(2, px);
        if (merge) {
          // Combines both steps, pixel to coordinate and coordinate through the map, into one
          // scale and offset. An identity map (1, 1, 0, 0) leaves the pixel mapping unchanged.
          rend_set_ps(18, Vec4{map.x * px.x, map.y * px.y, map.x * px.z + map.z, map.y * px.w + map.w});
        }
        draw_position();
        gfx_unbind_texture_stage(0);
        if (merge) gfx_unbind_texture_stage(1);
      }
    }
    // n is at least one lower than level, so the loop always ends.
    level = n;
  }
  if (pushed) gfx_target_pop();
  restore_pass_blend();
}

// The caller must have pushed the destination. With b = 0.5 and c = 0.25 the shader gets colour
// scale 0.5 and alpha 0.75, and the blend keeps 0.25 of the destination. When c is within 1/512 of
// 0 the pass's own blend stays in force.
void rend_colour_composite(const RenderTarget* source, f32 b, f32 c) {
  const bool blend_in = std::fabs(c) > kFilterCut;
  const bool identity = !blend_in && std::fabs(b - 1.0f) <= kFilterCut;
  if (!rend_set_resample_permutation(identity ? kWordPixelCopy : kWordPixelTransform)) return;
  if (!identity) {
    rend_set_ps(0, Vec4{b, b, b, 0.0f});
    rend_set_ps(1, Vec4{0.0f, 0.0f, 0.0f, 1.0f - c});
  }
  if (blend_in) gfx_set_blend(D3DBLEND_ONE, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD);
  const TextureEntry binding = rend_clamped_binding(source);
  gfx_bind_texture_stage(&binding, 0);
  rend_set_ps(2, rend_pixel_to_uv());
  draw_position();
  if (blend_in) restore_pass_blend();
  gfx_unbind_texture_stage(0);
}

// The numbers work out to two fetches per axis, each of weight 0.5 and 0.548 texels from the
// centre. With a single level nothing is passed down, and the target stays unchanged if no scratch
// target can be had.
void rend_blur_target(RenderTarget* target) {
  BlurParams params{};
  params.format = D3DFMT_A8R8G8B8;
  params.default_mode = kFilterSmooth;
  params.width_mul = 3.0f;
  params.amount_mul = params.sigma_mul = params.scale_mul = params.offset_mul = 1.0f;
  const BlurLevel level{-1, {}, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0};
  rend_blur_pyramid(&target, 1, params, &level);
}
