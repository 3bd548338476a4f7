// The radial blur: a first pass that cuts the region around the point out
// of the source, then iterations that each widen it by four taps.
#include "engine/render/radial.h"

#include <cmath>

#include "engine/gfx/camera.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/screen.h"
#include "engine/render/pending.h"
#include "engine/render/render.h"
#include "engine/render/resample.h"
#include "platform/common/calllog.h"

// Turns a stored request into a blurred picture and a mapping that places it over the source.
// rend_set_radial_effect fills g_radial and raises the flag in g_post; rend_radial_pass is handed
// a request, projects its point, turns the extent into a pixel rectangle and feeds each target
// into the next, wider one. The same centre and extent serve the whole chain, and each iteration
// measures its rectangle afresh from them. The caller owns the target it gets back.
RadialRequest g_radial;
RadialStats g_radial_stats;

namespace {

constexpr f32 kMinStrength = 1.0f / 510.0f;
constexpr f32 kStopWeight = 1.0f / 256.0f;
constexpr f32 kBehind = 1.0f / 1024.0f;
constexpr f32 kMinExtent = 1.0f / 65536.0f;
// Bounds are clamped in float before they become integers.
constexpr f32 kBoundLimit = 32767.0f;

// A float outside the integer's range has no defined conversion, and the rectangle stores i16,
// whose largest value is this limit.
f32 clamp_bound(f32 v) { return std::fmin(std::fmax(v, -kBoundLimit), kBoundLimit); }

// Maps clip space onto the letterbox rectangle: the scale is the rectangle's share of the back
// buffer, the offset its centre. A 1280x540 rectangle at y 90 in a 1280x720 buffer gives a y scale
// of 0.75 and an offset of -(0.25 - 1 + 0.75) = 0. The y offset is negated because pixel rows grow
// downwards.
Mat34 letterbox_transform() {
  const f32 bw = static_cast<f32>(g_back_buffer_target.width);
  const f32 bh = static_cast<f32>(g_back_buffer_target.height);
  const TargetRect r = rend_letterbox_rect(g_back_buffer_target.width, g_back_buffer_target.height);
  Mat34 m = math_mat34_identity();
  if (bw <= 0.0f || bh <= 0.0f) return m;
  m.r[0].x = r.width / bw;
  m.r[1].y = r.height / bh;
  m.r[0].w = 2.0f * r.x / bw - 1.0f + r.width / bw;
  m.r[1].w = -(2.0f * r.y / bh - 1.0f + r.height / bh);
  return m;
}

RenderTarget* make_target(const TargetRect& r) {
  return gfx_target_create(1, static_cast<u16>(r.width), static_cast<u16>(r.height), D3DFMT_A8R8G8B8);
}

}  // namespace

// Keeps the params pointer, not a copy, so the block must live until the pass has run. A second
// call before then replaces the first.
void rend_set_radial_effect(const RadialParams* params, i32 camera, Vec4 position, f32 a, f32 b, f32 c) {
  g_radial = RadialRequest{params, camera, position, a, b, c};
  g_post.radial_request = 1;
}

bool rend_radial_project(const RadialRequest& r, const Mat44& m, f32* x, f32* y, f32* a, f32* b) {
  const Vec4 p = math_mat44_transform_point(m, Vec4{r.position.x, r.position.y, r.position.z, 1.0f});
  // Written as a negated comparison so that a NaN w is refused along with points behind the
  // camera; it also keeps the divide below away from zero.
  if (!(p.w >= kBehind)) return false;
  const f32 i = 1.0f / p.w;
  *x = p.x * i;
  *y = p.y * i;
  *a = std::fmax(r.strength_a * i, kMinExtent);
  *b = std::fmax(r.strength_b * i, *a + kMinExtent);
  return true;
}

bool rend_radial_bounds(f32 x, f32 y, f32 ex, f32 ey, u32 width, u32 height, TargetRect* out) {
  const f32 w = static_cast<f32>(width);
  const f32 h = static_cast<f32>(height);
  // Rounds outwards so that partly covered pixels count. With x = 0, ex = 0.5 and a width of 640
  // the edges are 160 and 480, both included, so the rectangle is 321 wide.
  const f32 fx0 = std::floor((x - ex + 1.0f) * 0.5f * w);
  const f32 fy0 = std::floor((0.5f - (y + ey) * 0.5f) * h);
  const f32 fx1 = std::ceil((x + ex + 1.0f) * 0.5f * w);
  const f32 fy1 = std::ceil((0.5f - (y - ey) * 0.5f) * h);
  if (!std::isfinite(fx0) || !std::isfinite(fy0) || !std::isfinite(fx1) || !std::isfinite(fy1)) {
    ++g_radial_stats.refused_bounds;
    return false;
  }
  const i32 x0 = static_cast<i32>(std::fmax(clamp_bound(fx0), 0.0f));
  const i32 y0 = static_cast<i32>(std::fmax(clamp_bound(fy0), 0.0f));
  const i32 x1 = static_cast<i32>(std::fmin(clamp_bound(fx1), w - 1.0f));
  const i32 y1 = static_cast<i32>(std::fmin(clamp_bound(fy1), h - 1.0f));
  const i32 rw = x1 - x0 + 1;
  const i32 rh = y1 - y0 + 1;
  // A region wholly off one side ends here: clamping only the near edge to 0 and the far edge to
  // the last pixel leaves the far edge before the near one.
  if (rw <= 0 || rh <= 0) return false;
  *out = TargetRect{static_cast<i16>(x0), static_cast<i16>(y0), static_cast<i16>(rw), static_cast<i16>(rh)};
  return true;
}

RenderTarget* rend_radial_pass(Vec4* mapping, const RadialRequest& r, const TextureEntry& source) {
  plat::calllog_record("rend_radial_pass");
  if (r.params == nullptr) return nullptr;
  f32 s = r.strength_c;
  if (s >= 1.0f) s = 1.0f;
  // The negated test also turns away a NaN strength, before any target is made.
  if (!(s >= kMinStrength)) return nullptr;
  const RenderCamera* camera = r.camera >= 0 && r.camera < 2 ? &gfx_get_draw_lists()->cameras[r.camera]
                                                             : gfx_camera_current();
  if (camera == nullptr) return nullptr;
  const Mat44 m = math_mat44_mul_mat34(math_mat34_mul_mat44(letterbox_transform(), camera->projection), camera->view);
  const f32 sx = std::fabs(m.r[0].x);
  const f32 sy = std::fabs(m.r[1].y);
  const u32 ws = source.sampler.width;
  const u32 hs = source.sampler.height;
  f32 cx = 0.0f;
  f32 cy = 0.0f;
  f32 ea = 0.0f;
  f32 eb = 0.0f;
  if (!rend_radial_project(r, m, &cx, &cy, &ea, &eb)) return nullptr;
  const f32 extent = eb;
  const f32 px = (cx + 1.0f) * 0.5f * static_cast<f32>(ws);
  const f32 py = (0.5f - cy * 0.5f) * static_cast<f32>(hs);
  TargetRect b{};
  if (!rend_radial_bounds(cx, cy, extent * sx, extent * sy, ws, hs, &b)) return nullptr;

  RenderTarget* current = make_target(b);
  if (current == nullptr) return nullptr;
  const TargetRect full{0, 0, b.width, b.height};
  gfx_target_set_depth(1, &current, nullptr, full, Vec4{-1.0f, -1.0f, 0.0f, 0.0f}, Vec4{1.0f, 1.0f, 1.0f, 0.0f});
  gfx_apply_target_state();
  IDirect3DDevice9* d = g_gfx.device;
  if (rend_set_resample_permutation(0x103000) && d != nullptr) {
    const f32 w = b.width;
    const f32 h = b.height;
    // Scale and offset take source pixel b.x to 0 and b.x + b.width to 2, and the same for y.
    const Vec4 c14{2.0f / w, 2.0f / h, -2.0f * b.x / w, -2.0f * b.y / h};
    const Vec4 c15 = gfx_cubic_weights(r.params->shape, -1.0f, s, s);
    d->SetPixelShaderConstantF(14, &c14.x, 1);
    d->SetPixelShaderConstantF(15, &c15.x, 1);
    // The sampler word is changed on a copy, so the caller's entry keeps its own filter and
    // addressing bits.
    TextureEntry from = source;
    from.sampler.word = (from.sampler.word & ~kClampedBilinearMask) | kClampedBilinear;
    gfx_bind_texture_stage(&from, 0);
    const i32 record[10] = {static_cast<i32>(ws), static_cast<i32>(hs), b.x, b.y, b.width, b.height,
                            0, 0, b.width, b.height};
    gfx_draw_rect_pixels(record);
    gfx_unbind_texture_stage(0);
  }

  f32 weight = 1.0f;
  f32 decay = 1.0f - r.params->decay;
  f32 scale = 1.0f;
  f32 k = r.params->spread;
  for (u32 it = 0; it < r.params->limit; ++it) {
    // With a spread of 0.1 the scale becomes 1.196, then 1.196 * 1.784 = 2.134 once k has grown to
    // 0.4. The fourfold step makes tap j of one iteration and tap i of the next combine to about 1
    // + (j + 4i)k, sixteen nearly even steps from two draws of four taps.
    scale *= 1.0f + 4.0f * 0.49f * k;
    const f32 t = k;
    k *= 4.0f;
    TargetRect nb{};
    // Either break leaves current and b describing the last finished step, so the result stays
    // usable, only less wide.
    if (!rend_radial_bounds(cx, cy, scale * extent * sx, scale * extent * sy, ws, hs, &nb)) break;
    RenderTarget* next = make_target(nb);
    if (next == nullptr) break;
    gfx_target_set_colour(1, &next, nullptr, TargetRect{0, 0, nb.width, nb.height}, Vec4{-1.0f, -1.0f, 0.0f, 0.0f},
                          Vec4{1.0f, 1.0f, 1.0f, 0.0f});
    gfx_apply_target_state();
    FetchCoord coords[4];
    f32 weights[4];
    f32 sum = 0.0f;
    for (u32 j = 0; j < 4; ++j) {
      const f32 f = 1.0f + static_cast<f32>(j) * t;
      // Scales the current rectangle about the centre by f and expresses its edges in the next
      // target's 0 to 1 range; coords then holds the inverse, which takes ul to 0 and ur to 1.
      const f32 ul = (f * (b.x - px) + px - nb.x) / nb.width;
      const f32 ur = (f * (b.x + b.width - px) + px - nb.x) / nb.width;
      const f32 vt = (f * (b.y - py) + py - nb.y) / nb.height;
      const f32 vb = (f * (b.y + b.height - py) + py - nb.y) / nb.height;
      coords[j] = FetchCoord{1.0f / (ur - ul), 1.0f / (vb - vt), -ul / (ur - ul), -vt / (vb - vt)};
      if (j == 0) {
        weights[j] = weight;
      } else {
        // weight and decay carry on across iterations. With decay 0.5 and slope 0.4 the first four
        // weights are 1, 0.45, 0.2 and 0.0875, and the next iteration starts from weight 0.6 and
        // decay 0.0625.
        weights[j] = decay * weight;
        decay *= 1.0f - r.params->decay;
      }
      weight = std::fmax(weight - 0.25f * r.params->slope, 0.0f);
      sum += weights[j];
    }
    for (f32& w : weights) w = sum > 0.0f ? w / sum : 0.0f;
    if (rend_set_resample_permutation(0x60)) {
      const TextureEntry from = rend_clamped_binding(current);
      gfx_bind_texture_stage(&from, 0);
      rend_filter_set_constants(4, coords, weights);
      gfx_draw_fullscreen_triangle_uv(0.0f, 0.0f, 1.0f, 1.0f);
      gfx_unbind_texture_stage(0);
    }
    // The old target was this draw's texture, so it is released only after the draw and the
    // unbind.
    gfx_target_release(current);
    current = next;
    b = nb;
    if (decay * weight < kStopWeight) break;
  }
  // One pop serves the first pass and however many iterations ran. The mapping below uses the
  // final b: in a 640 wide source with b.x = 160, u = 0.25 lands on 0.
  gfx_target_pop();
  *mapping = Vec4{static_cast<f32>(ws) / b.width, static_cast<f32>(hs) / b.height, -static_cast<f32>(b.x) / b.width,
                  -static_cast<f32>(b.y) / b.height};
  ++g_radial_stats.passes;
  return current;
}
