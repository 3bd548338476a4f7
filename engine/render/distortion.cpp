// The distortion stage: the map's life, its draw, the composite that bends
// the scene through it and the decay that fades it.
#include "engine/render/distortion.h"

#include <cmath>

#include "engine/gfx/draw_items.h"
#include "engine/gfx/screen.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/state.h"
#include "engine/gfx/targets.h"
#include "engine/render/pending.h"
#include "engine/render/post.h"
#include "engine/render/render.h"
#include "engine/render/resample.h"
#include "platform/common/calllog.h"

namespace {

constexpr u32 kWordComposite = 0xC0002;
constexpr u32 kWordFade = 0x600;
// The noise texture's named slot.
constexpr u32 kNoiseSlot = 4;
// The noise's displacement in the scene's texture coordinates.
constexpr f32 kNoiseStrength = 0.075f;
// The byte 0x80 read back from an 8-bit channel is 128/255, about 0.50196, not 0.5. Taking 0.5 as
// the centre would shift an undisturbed scene by about 0.002 of the rectangle.
constexpr f32 kNeutral = 128.0f / 255.0f;
constexpr u32 kMirroredBilinear = rend_sampler_bits(2, 10);
constexpr u32 kClampedPoint = rend_sampler_bits(3, 5);

// Clears the pointer as well, so a second call does nothing and rend_distortion_pass sees that it
// has to make a new map.
void release_map() {
  if (g_post.distortion_map != nullptr) gfx_target_release(g_post.distortion_map);
  g_post.distortion_map = nullptr;
}

f32 fract(f32 x) { return x - std::floor(x); }

}  // namespace

DistortionStats g_distortion_stats;

// Overwrites the map pointer without releasing what it held, so release_map has to come first when
// there is a map. The clear is just requested here; rend_distortion_pass carries it out.
void rend_distortion_target_create(u32 width, u32 height) {
  g_post.distortion_map = gfx_target_create(0, static_cast<u16>(width), static_cast<u16>(height), D3DFMT_A8R8G8B8);
  g_post.distortion_clear = 1;
}

void rend_distortion_upkeep() {
  plat::calllog_record("rend_distortion_upkeep");
  PostState& p = g_post;
  if (p.post_flag == 0) {
    p.distortion_drawn = 0;
    release_map();
  } else if (p.distortion_map != nullptr && p.distortion_map->entry == nullptr) {
    // The content went with the device object, so nothing is left to composite. Releasing the
    // handle makes the next rend_distortion_pass create the map anew.
    p.distortion_drawn = 0;
    p.distortion_clear = 1;
    release_map();
  }
}

void rend_distortion_pass(RenderTarget* depth, DrawItem* first10, DrawItem* end10, DrawItem* first11,
                          DrawItem* end11) {
  plat::calllog_record("rend_distortion_pass");
  PostState& p = g_post;
  // Upkeep runs before the size check, so a map that lost its device object is dropped and made
  // again within this same call.
  rend_distortion_upkeep();
  const RenderTargetEntry* top = gfx_target_top();
  const RenderTarget* sized = depth != nullptr ? depth : top->colour[0];
  if (sized == nullptr) return;
  // The map is drawn together with the depth target, so a changed size means a new map; the
  // offsets still fading in the old one are lost.
  if (p.distortion_map != nullptr &&
      (p.distortion_map->width != sized->width || p.distortion_map->height != sized->height)) {
    release_map();
  }
  if (p.distortion_map == nullptr) rend_distortion_target_create(sized->width, sized->height);
  RenderTarget* map = p.distortion_map;
  if (map == nullptr) return;

  const TargetRect full{0, 0, static_cast<i16>(map->width), static_cast<i16>(map->height)};
  gfx_target_set_depth(1, &map, depth, full, kStandardViewMin, kStandardViewMax);
  gfx_apply_target_state();
  // Cleared after creation and not at each draw: in between, the map keeps its fading offsets and
  // new items are drawn over them.
  if (p.distortion_clear != 0) {
    gfx_clear(kDistortionNeutral, D3DCLEAR_TARGET);
    --p.distortion_clear;
  }
  if (first10 != end10) {
    rend_push_pass_state();
    gfx_reset_pass_state();
    PassState* s = gfx_current_pass();
    // Depth is tested but not written: an item behind nearer geometry leaves no offset, and the
    // depth target stays as it was for later passes.
    gfx_pass_set_depth(s, D3DCMP_LESSEQUAL, false);
    gfx_set_depth_state(D3DCMP_LESSEQUAL, false);
    gfx_pass_send_blend(s, 0x18451845u);
    gfx_pass_set_alpha_func(s, D3DCMP_GREATER, 0);
    gfx_dispatch_draw_items(first10, end10);
    rend_pop_pass_state();
  }
  if (first11 != end11) {
    rend_push_pass_state();
    PassState* s = gfx_current_pass();
    gfx_pass_send_cull(s, D3DCULL_NONE);
    gfx_pass_send_blend(s, 0x4420442u);
    gfx_dispatch_draw_items(first11, end11);
    rend_pop_pass_state();
  }
  gfx_target_pop();
  // A draw sets the strength back to full, so rend_distortion_decay starts over from 1 however far
  // it had got.
  p.distortion_strength = 1.0f;
  p.distortion_drawn = 1;
}

// Draws into the current target but takes the sizes from t, so t must be the target on top of the
// stack when this is called.
void rend_extend_borders(RenderTarget* t) {
  plat::calllog_record("rend_extend_borders");
  if (t == nullptr) return;
  // A zero back-buffer size becomes 1 to keep the divisions below defined. Borders are scaled from
  // back-buffer pixels to the target's, rounding down: 120 pixels of a width of 1920 become 80 on
  // a target 1280 wide.
  const u64 bw = g_back_buffer_target.width > 0 ? g_back_buffer_target.width : 1;
  const u64 bh = g_back_buffer_target.height > 0 ? g_back_buffer_target.height : 1;
  const i32 W = t->width;
  const i32 H = t->height;
  const i32 L = static_cast<i32>(W * g_letterbox.borders[0] / bw);
  const i32 T = static_cast<i32>(H * g_letterbox.borders[1] / bh);
  const i32 R = static_cast<i32>(W * g_letterbox.borders[2] / bw);
  const i32 B = static_cast<i32>(H * g_letterbox.borders[3] / bh);
  if (L == 0 && T == 0 && R == 0 && B == 0) return;
  const RenderTargetEntry* top = gfx_target_top();
  // The view is opened to the whole target, since the strips lie outside the letterboxed
  // rectangle; the depth range is carried over.
  gfx_target_set_view(TargetRect{0, 0, static_cast<i16>(W), static_cast<i16>(H)},
                      Vec4{top->minimum[0], top->minimum[1], top->minimum[2], 0.0f},
                      Vec4{top->maximum[0], top->maximum[1], top->maximum[2], 0.0f});
  gfx_apply_target_state();
  // The strips are read from a copy: a target cannot be sampled while it
  // is drawn into.
  RenderTarget* copy = gfx_target_snapshot(t);
  if (copy == nullptr) return;
  if (rend_set_resample_permutation(kResampleWordCopy)) {
    const TextureEntry source = rend_binding_with_sampler(copy, kClampedPoint);
    gfx_bind_texture_stage(&source, 0);
    const i32 h = H - T - B;
    const i32 w = W - L - R;
    // Takes a source and a destination rectangle; a negative source size reads backwards, which
    // makes the mirror. With L = 80 the left strip reads from x = 160 down to 80, so pixel 79 gets
    // pixel 80 and pixel 0 gets pixel 159.
    const auto strip = [&](bool on, i32 sx, i32 sy, i32 sw, i32 sh, i32 dx, i32 dy, i32 dw, i32 dh) {
      if (!on) return;
      const i32 record[10] = {W, H, sx, sy, sw, sh, dx, dy, dw, dh};
      gfx_draw_rect_pixels(record);
    };
    strip(L != 0, 2 * L, T, -L, h, 0, T, L, h);
    strip(R != 0, W - R, T, -R, h, W - R, T, R, h);
    strip(T != 0, L, 2 * T, w, -T, L, 0, w, T);
    strip(B != 0, L, H - B, w, -B, L, H - B, w, B);
    // The corners are mirrored in both axes straight from the image, because the copy was taken
    // before the side strips were filled.
    strip(L != 0 && T != 0, 2 * L, 2 * T, -L, -T, 0, 0, L, T);
    strip(L != 0 && B != 0, 2 * L, H - B, -L, -B, 0, H - B, L, B);
    strip(R != 0 && T != 0, W - R, 2 * T, -R, -T, W - R, 0, R, T);
    strip(R != 0 && B != 0, W - R, H - B, -R, -B, W - R, H - B, R, B);
    gfx_unbind_texture_stage(0);
  }
  gfx_target_release(copy);
}

void rend_distortion_composite(RenderTarget* source, TargetRect rect) {
  plat::calllog_record("rend_distortion_composite");
  const PostState& p = g_post;
  const RenderTargetEntry* top = gfx_target_top();
  const RenderTarget* into = top->colour[0];
  if (source == nullptr || p.distortion_map == nullptr || into == nullptr) return;
  gfx_apply_target_state();
  const TextureEntry* noise = tex_slot_entry(kNoiseSlot);
  if (noise == nullptr || gfx_entry_texture(*noise) == nullptr) {
    // Without the noise texture the scene is carried over unbent.
    ++g_distortion_stats.plain_copies;
    rend_colour_copy_target(source, rect, Vec4{1.0f, 1.0f, 1.0f, 1.0f}, Vec4{0.0f, 0.0f, 0.0f, 0.0f});
    return;
  }
  if (!rend_set_resample_permutation(kWordComposite)) return;
  const TextureEntry scene = rend_binding_with_sampler(source, kMirroredBilinear);
  const TextureEntry map = rend_clamped_binding(p.distortion_map);
  gfx_bind_texture_stage(&scene, 0);
  gfx_bind_texture_stage(&map, 1);
  gfx_bind_texture_stage(noise, 2);

  const f32 W = into->width;
  const f32 H = into->height;
  const f32 a = W / H;
  // Pixel to texture coordinate of the whole target.
  rend_set_ps(2, Vec4{1.0f / W, 1.0f / H, 0.5f / W, 0.5f / H});
  // A map value v moves the scene's coordinate by (v - 128/255) of the
  // letterboxed rectangle.
  const f32 rx = rect.width / W;
  const f32 ry = rect.height / H;
  rend_set_ps(4, Vec4{rx, ry, -kNeutral * rx, -kNeutral * ry});
  // The target's coordinate onto the letterboxed rectangle.
  rend_set_ps(5, Vec4{rx, ry, rect.x / W, rect.y / H});
  const Oscillator* o = g_oscillators;
  // The factor a cancels against the division in kx, so the first two lanes of constant 6 do not
  // depend on the aspect ratio. The x offset below is wrapped after its factor a, so there the two
  // do not cancel.
  const f32 nx = (std::sin(o[0].phase) * o[0].amplitude + o[0].value) * a;
  const f32 ny = std::sin(o[1].phase) * o[1].amplitude + o[1].value;
  // The fraction is positive for negative input too (-0.25 gives 0.75). With the half subtracted
  // below, the y offset ends within 0.0375 either side of zero and the x offset within 0.0375 / a.
  const f32 ox = fract(a * (std::sin(o[2].phase) * o[2].amplitude + o[2].value));
  const f32 oy = fract(std::sin(o[3].phase) * o[3].amplitude + o[3].value);
  const f32 kx = kNoiseStrength / a;
  const f32 ky = kNoiseStrength;
  rend_set_ps(6, Vec4{nx * kx, ny * ky, ox * kx - 0.5f * kx, oy * ky - 0.5f * ky});
  rend_set_ps(7, Vec4{g_distortion_tint[0], g_distortion_tint[1], g_distortion_tint[2], g_distortion_tint[3]});
  gfx_draw_fullscreen_triangle();
  // The source and the map are render targets; left bound as textures they would get in the way of
  // a later pass that draws into them.
  for (u32 s = 0; s < 3; ++s) gfx_unbind_texture_stage(s);
}

// Works in whole 1/256 steps: k becomes trunc(63 k / 64), so 256 goes to 252 and then to 248. The
// truncation takes at least one step off, so the strength reaches 0 instead of creeping towards
// it; 3/256 goes to 2/256, which is still kept, and the next call gives 0.
f32 rend_distortion_next_strength(f32 strength) {
  const f32 next = std::trunc(0.984375f * strength * 256.0f) / 256.0f;
  return next < kDistortionMinStrength ? 0.0f : next;
}

// The map cannot be sampled while it is drawn into, so the fade goes through a half-size target
// that is blurred and then drawn back. The strength falls even when there is no map or no
// half-size target, so the effect still comes to an end.
void rend_distortion_decay() {
  plat::calllog_record("rend_distortion_decay");
  PostState& p = g_post;
  RenderTarget* map = p.distortion_map;
  if (map != nullptr) {
    // Rounded up, so a side of one pixel stays 1 instead of becoming 0.
    RenderTarget* half = gfx_target_create(0, static_cast<u16>((map->width + 1) / 2),
                                           static_cast<u16>((map->height + 1) / 2), D3DFMT_A8R8G8B8);
    if (half != nullptr) {
      rend_push_full_target(half);
      gfx_apply_target_state();
      if (rend_set_resample_permutation(kWordFade)) {
        const TextureEntry from = rend_clamped_binding(map);
        gfx_bind_texture_stage(&from, 0);
        // 251.015625 is 255 times 0.984375, the factor of the strength step, and 191.25 is 255
        // times 0.75. The 0.50196081 in the next constant is the neutral 128/255.
        rend_set_ps(0, Vec4{251.015625f, 251.015625f, 191.25f, 191.25f});
        rend_set_ps(1, Vec4{0.50196081f, 0.50196081f, 0.0f, 0.0f});
        gfx_draw_fullscreen_triangle_uv(0.0f, 0.0f, 1.0f, 1.0f);
        gfx_unbind_texture_stage(0);
      }
      gfx_target_pop();
      rend_blur_target(half);
      rend_push_full_target(map);
      gfx_apply_target_state();
      rend_colour_composite(half, 1.0f, 0.0f);
      gfx_target_pop();
      gfx_target_release(half);
    }
  }
  p.distortion_strength = rend_distortion_next_strength(p.distortion_strength);
  // The exact comparison works because rend_distortion_next_strength returns a plain 0 below its
  // limit. The map itself is kept for the next draw.
  if (p.distortion_strength == 0.0f) p.distortion_drawn = 0;
}
