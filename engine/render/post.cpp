// The post chain: the bloom over the scene target, its settings and the
// oscillators of the distortion stage.
#include "engine/render/post.h"

#include "engine/core/math/elem.h"
#include "engine/gfx/frame.h"
#include "engine/render/pending.h"
#include "engine/render/radial.h"
#include "platform/common/calllog.h"

namespace {

// Both the start value of g_blur_params and what rend_blur_defaults restores. The fields are
// filled by position, so a change to the order in BlurParams must be repeated here.
constexpr BlurParams kBlurDefaults = {D3DFMT_A8R8G8B8, 1.0f, 1.0f, 1.0f, 1.0f, 40, 1, {}, 3.0f, 1.35f, 0.8f,
                                      1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, {}};
constexpr BlurLevel kLevelDefault = {-1, {}, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0};

constexpr Oscillator kOscillatorDefaults[kOscillators] = {{1.0f, 0.0f, 0.0f, 0.059923f, 0.05f},
                                                          {1.0f, 0.0f, 0.0f, 0.174533f, 0.1f},
                                                          {0.0f, 0.0f, 0.0f, 0.0f, 1.0f},
                                                          {0.0f, 0.0f, 0.02f, 0.399971f, 0.001f}};

}  // namespace

BlurParams g_blur_params = kBlurDefaults;
BlurLevel g_blur_levels[kBloomLevels] = {{-1, {}, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0}, kLevelDefault, kLevelDefault,
                                         kLevelDefault, kLevelDefault};
Oscillator g_oscillators[kOscillators];
f32 g_distortion_tint[4];

// Overwrites whatever game code has tuned. Level 0's colour scale and offset also go back, but
// only until the next rend_post_chain writes them from the threshold.
void rend_blur_defaults() {
  g_blur_params = kBlurDefaults;
  for (BlurLevel& l : g_blur_levels) l = kLevelDefault;
  g_blur_levels[0].width = 0.0f;  // level 0 is not blurred
}

// Also sets the run flag, so oscillators that were stopped move again after a reset. Until the
// first call the array is all zeros, and advancing it changes nothing.
void rend_reset_oscillators() {
  plat::calllog_record("rend_reset_oscillators");
  for (u32 i = 0; i < kOscillators; ++i) g_oscillators[i] = kOscillatorDefaults[i];
  for (f32& t : g_distortion_tint) t = 1.0f;
  g_post.oscillators_run = 1;
}

// Steps by call, not by elapsed time: the first oscillator's phase gains 0.059923 a call, so a
// full turn takes about 105 calls. The value grows without a limit; only the phase is wrapped.
void rend_advance_oscillators() {
  plat::calllog_record("rend_advance_oscillators");
  if (g_post.oscillators_run == 0) return;
  for (Oscillator& o : g_oscillators) {
    o.value += o.value_rate;
    o.phase = math_wrap_angle(o.phase + o.phase_rate);
  }
}

// Integer arithmetic, rounded down: 1920 x 1080 gives 480 x 270, and 1280 x 200 stays as it is. A
// very narrow scene can reach width 0, which rend_post_chain treats as nothing to do.
void rend_bloom_level0_size(u32 width, u32 height, u32* lw, u32* lh) {
  const u32 m = height < kBloomHeightLimit ? height : kBloomHeightLimit;
  *lh = m;
  *lw = height > 0 ? width * m / height : 0;
}

void rend_post_chain(RenderTarget* scene) {
  plat::calllog_record("rend_post_chain");
  const PostState& post = g_post;
  if (post.chain_mode == 0 || scene == nullptr) return;
  const BlurParams& params = g_blur_params;
  const TextureEntry scene_binding = rend_clamped_binding(scene);

  // Mode 2 keeps only what lies above the threshold: c (v - t) = c v + (1 - c).
  f32 c = 1.0f;
  // A threshold of 1 or more would divide by zero or turn the sign, so c then stays 1 and the
  // offset 0. With 0.75, c is 4 and the offset -3: 0.75 maps to 0 and 1 stays 1.
  if (post.chain_mode == 2 && post.bloom_threshold < 1.0f) c = 1.0f / (1.0f - post.bloom_threshold);
  g_blur_levels[0].colour_scale = c;
  g_blur_levels[0].colour_offset = 1.0f - c;

  u32 w0 = 0;
  u32 h0 = 0;
  rend_bloom_level0_size(scene->width, scene->height, &w0, &h0);
  if (w0 == 0 || h0 == 0) return;
  RenderTarget* levels[kBloomLevels] = {};
  levels[0] = gfx_target_create(0, static_cast<u16>(w0), static_cast<u16>(h0), static_cast<D3DFORMAT>(params.format));
  if (levels[0] == nullptr) return;

  TargetRect reduced_rect{};
  RenderTarget* reduced = nullptr;
  const TextureEntry reduced_binding =
      rend_downsample_chain(h0, scene_binding, &reduced_rect, &reduced,
                            TargetRect{0, 0, static_cast<i16>(scene->width), static_cast<i16>(scene->height)});
  rend_pyramid_prepare(Vec4{0.0f, 0.0f, 0.0f, post.base_alpha[1]}, Vec4{1.0f, 1.0f, 1.0f, post.base_alpha[0]},
                       levels[0], reduced_binding, reduced_rect, params, g_blur_levels, post.chain_mode == 1);
  // Only the prepare pass reads the reduced copy, so it is given back before the pyramid asks for
  // more targets.
  if (reduced != nullptr) gfx_target_unbind_release(reduced);

  RenderTarget* radial = nullptr;
  Vec4 radial_map{0.0f, 0.0f, 0.0f, 0.0f};
  if (post.radial_request != 0) {
    const TextureEntry level0 = rend_clamped_binding(levels[0]);
    radial = rend_radial_pass(&radial_map, g_radial, level0);
    gfx_unbind_texture_stage(0);
  }

  u32 count = 1;
  for (u32 i = 1; i < kBloomLevels; ++i) {
    const RenderTarget* above = levels[i - 1];
    // Halves round up, so no side reaches 0: 480 x 270, 240 x 135, 120 x 68, 60 x 34, 30 x 17.
    levels[i] = gfx_target_create(0, static_cast<u16>((above->width + 1) / 2), static_cast<u16>((above->height + 1) / 2),
                                  static_cast<D3DFORMAT>(params.format));
    // A failed level ends the pyramid but not the bloom: blur, merge and release all work on
    // count, which covers only the levels made.
    if (levels[i] == nullptr) break;
    ++count;
  }
  rend_blur_pyramid(levels, count, params, g_blur_levels);
  if (radial != nullptr) {
    const TextureEntry second = rend_clamped_binding(radial);
    rend_merge_pyramid(params, count, levels, &second, radial_map);
    gfx_unbind_texture_stage(1);
  } else {
    rend_merge_pyramid(params, count, levels, nullptr, radial_map);
  }

  gfx_apply_target_state();
  rend_colour_composite(levels[0], params.final_scale, params.final_blend);

  // Runs from count - 1 down to 1; level 0 is left for last because the composite has just drawn
  // from it.
  for (u32 i = count; i-- > 1;) gfx_target_release(levels[i]);
  if (radial != nullptr) gfx_target_release(radial);
  gfx_target_release(levels[0]);
  gfx_unbind_texture_stage(0);
}
