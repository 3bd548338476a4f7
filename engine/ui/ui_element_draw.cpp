/*
 * Draws the pieces of a UI element from its draw state: the frame's centre and ring, edge sparks,
 * textured shapes, pulses and boxes. The work has two stages. The draw functions drop what is too
 * faint, fill records in the command arena and push calls onto the draw layers; the callbacks
 * later build shader constants from those records and send vertices through the dynamic buffer.
 * The records point at the draw state, which must therefore last until the layers are drawn. The
 * start-up function registers the shader permutations and the mesh type.
 */
#include "engine/ui/ui_element_draw.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "engine/batches/perm.h"
#include "engine/batches/uber_kinds.h"
#include "engine/core/math/colour.h"
#include "engine/core/math/elem.h"
#include "engine/core/math/random.h"
#include "engine/fx/emit_def.h"
#include "engine/fx/fx_packets.h"
#include "engine/gfx/device.h"
#include "engine/gfx/family.h"
#include "engine/gfx/rings.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/state.h"
#include "engine/gfx/texture.h"
#include "engine/render/items.h"
#include "engine/render/quads.h"
#include "engine/render/render.h"
#include "engine/ui/menu_list.h"
#include "engine/ui/menu_sign.h"
#include "engine/ui/ui_pointer.h"
#include "engine/text/canvas.h"
#include "engine/ui/ui_element_text.h"
#include "engine/ui/ui_model.h"

UiDrawCounts g_ui_draw_counts{};

const UiLook kHudPanelLook = {1, {0, 0, 0}, 0.0f, 0.3f, {0.15f, 0.2f, 0.36f}, {0.15f, 0.15f, 0.15f}, 2, 0,
                              {2.0f, 0.0f, 0.1f, -0.25f}};
const UiLook kUiLooks[3] = {
    {1, {0, 0, 0}, 0.0f, 0.6f, {0.3f, 0.3f, 0.3f}, {0, 0, 0}, 2, 0, {1.0f, 0.0f, 0.05f, -0.05f}},
    {1, {0, 0, 0}, 0.0f, 0.6f, {0.3f, 0.3f, 0.3f}, {0, 0, 0}, 2, 0, {1.0f, 0.0f, 0.05f, -0.05f}},
    {1, {0, 0, 0}, 0.0f, 0.6f, {0.3f, 0.3f, 0.3f}, {0, 0, 0}, 2, 0, {1.0f, 0.0f, 0.05f, -0.05f}},
};
const UiBoxStyle kUiTextBoxStyle = {0.02f, 0.1f, 0.007f, {1, 1, 1, 1}, {0, 0, 0, 0}};

namespace {

// Half of one 8-bit step: anything fainter is not drawn.
constexpr f32 kElementFaint = 1.0f / 510.0f;

// Formats: 1 {x, y}; 4 {x, y, s, t}; 14 {x, y, z, s, t}.
constexpr u32 kElementFormatPlain = 1;
constexpr u32 kElementFormatTextured = 4;
constexpr u32 kElementFormatShape = 14;

// Passes.
constexpr u32 kPassFramePlainCentre = 41;
constexpr u32 kPassFramePlainRing = 42;
constexpr u32 kPassFrameCentre = 43;
constexpr u32 kPassFrameRing = 44;
constexpr u32 kPassFrameExtraRing = 45;
constexpr u32 kPassBoxSquare = 48;
constexpr u32 kPassBoxRounded = 49;

// State words.
constexpr u32 kStateOpaque = 0x914;
constexpr u32 kStateLookOpaque = 0x4014;
constexpr u32 kStateLookTranslucent = 0x984;
constexpr u32 kStateLookBit = 0x4000;
constexpr u32 kStateCallerBit17 = 1u << 17;
constexpr u32 kStatePulse = 0x504;

// Each order word carries its pass in bits 18-25: the two glow words give 30, the two shadow words
// 33, the square word 35 and the rounded word 36. The low 11 bits are left for the caller's.
constexpr u32 kOrderGlow = 0x4787800;
constexpr u32 kOrderShadow = 0x4847800;
constexpr u32 kOrderGlowCorners = 0x4782800;
constexpr u32 kOrderShadowCorners = 0x4842800;
constexpr u32 kOrderSquare = 0x48C0800;
constexpr u32 kOrderRounded = 0x4900800;
constexpr u32 kOrderCallerBits = 0x7FF;
constexpr u32 kOrderBoxSquarePass = 0xC00000;
constexpr u32 kOrderBoxRoundedPass = 0xC40000;

constexpr u16 kElementAlphaOnly = 8;  // target 0: alpha alone

constexpr u32 kSparkSeedXor = 0x6FC15133u;
constexpr f32 kSparkPlane = 15.0f;
constexpr f64 kSparkAhead = 10.0;

// For example 0x48C0800 shifted right by 18 is 0x123, and the low byte 0x23 is pass 35.
constexpr u32 element_pass_of(u32 b) { return (b >> 18) & 0xFF; }

// An index with no definition falls back to the accent style, so callers can use the reference
// without a check.
const UiElement& element_def_of(const UiDrawState* s) {
  const UiElement* d = ui_element_def(s->def);
  return d != nullptr ? *d : kUiElementAccent;
}

template <class R>
R* element_take(u32 align = 8) {
  auto* r = static_cast<R*>(gfx_command_take(sizeof(R), align));
  if (r == nullptr) ++g_ui_draw_counts.refused;
  return r;
}

f32 element_aspect() {
  const UiCanvas& c = g_ui_canvas;
  // Before the canvas has a view height, 16:9 stands in and the division by zero is avoided.
  return c.view_height > 0 ? static_cast<f32>(c.view_width) / static_cast<f32>(c.view_height) : 16.0f / 9.0f;
}

// Clamping first keeps a flashed colour inside a byte. A value of 0.5 becomes 127.5 and rounds to
// 128.
u8 element_channel(f32 v) { return static_cast<u8>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }
u32 element_pack(const f32 c[4]) {
  return u32{element_channel(c[0])} | u32{element_channel(c[1])} << 8 | u32{element_channel(c[2])} << 16 |
         u32{element_channel(c[3])} << 24;
}
void element_unpack(u32 colour, f32 factor, f32 out[4]) {
  for (u32 i = 0; i < 4; ++i) out[i] = static_cast<f32>((colour >> (8 * i)) & 0xFF) / 255.0f * factor;
}

// Vertices into their own range of the dynamic buffer, drawn as a
// triangle list; false when the buffer refuses them.
bool element_draw_vertices(const void* vertices, u32 count, u32 stride) {
  if (count == 0) return false;
  const u32 bytes = count * stride;
  const RingRange r = gfx_dynvb_reserve(bytes);
  IDirect3DVertexBuffer9* vb = g_dynamic_rings.vb;
  if (r.offset == kRingRefused || vb == nullptr || r.bytes < bytes) return false;
  void* data = nullptr;
  // D3DLOCK_NOOVERWRITE promises the driver that vertices used by earlier draws are left alone.
  // That holds only while the write stays inside the range just reserved, hence the check that the
  // range is large enough.
  if (!d3d_succeeded(vb->Lock(r.offset, bytes, &data, D3DLOCK_NOOVERWRITE)) || data == nullptr) return false;
  std::memcpy(data, vertices, bytes);
  vb->Unlock();
  gfx_bind_dynamic_vb(r.offset, stride);
  g_gfx_vertex_count_word = count;
  gfx_draw_primitive(D3DPT_TRIANGLELIST, 0, count / 3);
  ++g_ui_draw_counts.callbacks;
  g_ui_draw_counts.vertices += count;
  return true;
}

void element_bind_slot(u32 slot, u32 stage) {
  const TextureEntry* e = tex_slot_entry(slot);
  // An empty slot binds the built-in white texture, so the stage does not keep whatever an earlier
  // draw left there.
  gfx_bind_texture_stage(e != nullptr ? e : &g_builtin_white_entry, stage);
}

// The pattern on stage 1, counted by whether its slot held a texture.
void element_bind_pattern(u32 slot) {
  const TextureEntry* e = tex_slot_entry(slot);
  if (e != nullptr && gfx_entry_texture(*e) != nullptr) {
    ++g_ui_draw_counts.patterns;
  } else {
    ++g_ui_draw_counts.patterns_white;
  }
  element_bind_slot(slot, 1);
}

void element_set_ps(u32 reg, const f32* v, u32 count) {
  if (IDirect3DDevice9* d = gfx_dev()) d->SetPixelShaderConstantF(reg, v, count);
}
void element_set_vs(u32 reg, const f32* v, u32 count) {
  if (IDirect3DDevice9* d = gfx_dev()) d->SetVertexShaderConstantF(reg, v, count);
}

// The block with the spring's flash added to both colour vectors.
void element_flashed_block(const UiElement& def, f32 spring, f32 out[kUiShaderFloats]) {
  // Works on a copy, since the definition's block is constant and shared. Floats 0 and 1 drive the
  // phase and stay as they are; the flash goes to floats 2-5 and 6-9. A spring of 0.5 with a flash
  // of 3 adds 1.5.
  std::memcpy(out, def.shape->shader, sizeof(f32) * kUiShaderFloats);
  for (u32 i = 0; i < 4; ++i) {
    out[2 + i] += spring * def.spring->shape_flash[i];
    out[6 + i] += spring * def.spring->shape_flash[i];
  }
}

// The glow colour: (r, g, b, 1) x fade, times (grey + spring x glow flash).
u32 element_glow_colour(const UiElement& def, f32 spring, const f32 colour[4], f32 fade) {
  f32 c[4] = {colour[0] * fade, colour[1] * fade, colour[2] * fade, fade};
  // At rest the colour is just scaled by the grey. With grey 0.3 and a glow flash of 5, a spring
  // of 0.1 raises the factor to 0.8. Negative results, such as an alpha flash of -5 over a grey of
  // 0, are clamped to 0 when packed.
  for (u32 i = 0; i < 4; ++i) c[i] *= def.grey[i] + spring * def.spring->glow_flash[i];
  return element_pack(c);
}

}  // namespace

// ---- Layers and colours -----------------------------------------------------------------------

i32 ui_layers_for(i32 position, DrawListLayer** main, DrawListLayer** second, bool* screen) {
  u32 a = 20, b = 22;
  i32 r = position;
  if (position < 0) {
    a = b = position == -1 ? 18u : 23u;
    r = 0;
  }
  if (main != nullptr) *main = rend_layer(a);
  if (second != nullptr) *second = rend_layer(b);
  if (screen != nullptr) *screen = position >= 0;
  return r;
}

void ui_colour_scale(f32 out[4], const f32 colour[4], f32 factor) {
  for (u32 i = 0; i < 4; ++i) out[i] = colour[i] * factor;
}

u32 ui_colour_scale_packed(u32 colour, f32 factor) {
  const f32 f[4] = {factor, factor, factor, factor};
  return ui_colour_mul_packed(f, colour);
}

u32 ui_colour_mul_packed(const f32 factors[4], u32 colour) {
  u32 out = 0;
  for (u32 i = 0; i < 4; ++i) {
    const f32 v = static_cast<f32>((colour >> (8 * i)) & 0xFF) * factors[i];
    // A NaN would survive the clamp, and converting it to an integer is undefined, so non-finite
    // products become 0. A channel of 200 times 0.5 gives 100; times 2 it stops at 255.
    const f32 c = std::isfinite(v) ? std::clamp(std::nearbyint(v), 0.0f, 255.0f) : 0.0f;
    out |= static_cast<u32>(c) << (8 * i);
  }
  return out;
}

u32 ui_prim_count(u32 primitive, u32 vertices) {
  switch (primitive) {
    case D3DPT_POINTLIST: return vertices;
    case D3DPT_LINELIST: return vertices / 2;
    case D3DPT_LINESTRIP: return vertices > 0 ? vertices - 1 : 0;
    case D3DPT_TRIANGLELIST: return vertices / 3;
    // Strips and fans: each vertex after the second adds a triangle, so 4 vertices give 2. The
    // guard keeps the unsigned subtraction from wrapping for fewer than 3.
    default: return vertices > 2 ? vertices - 2 : 0;
  }
}

// Treats the block from float 2 on as six 4-vectors and moves each toward a target: the first two
// toward b, the next two toward c, the last two toward 1. A weight of 1 keeps the value and 0
// gives the target, so 0.8 with weight 0.25 and target 0 becomes 0.2.
void text_style_blend(f32 block[kUiShaderFloats], const f32 t[4], const f32 b[4], const f32 c[4]) {
  for (u32 k = 0; k < 6; ++k) {
    f32* v = block + 2 + 4 * k;
    for (u32 i = 0; i < 4; ++i) {
      const f32 target = k < 2 ? b[i] : k < 4 ? c[i] : 1.0f;
      v[i] = v[i] * t[i] + (1.0f - t[i]) * target;
    }
  }
}


void ui_points4_transform(const Mat34& m, Vec4 points[4]) {
  for (u32 k = 0; k < 4; ++k) {
    // The point is copied first because the result overwrites it and each output row needs all
    // three old coordinates. The translation is added whatever w holds, and w passes through
    // unchanged.
    const Vec4 p = points[k];
    Vec4 o{};
    o.x = m.r[0].x * p.x + m.r[0].y * p.y + m.r[0].z * p.z + m.r[0].w;
    o.y = m.r[1].x * p.x + m.r[1].y * p.y + m.r[1].z * p.z + m.r[1].w;
    o.z = m.r[2].x * p.x + m.r[2].y * p.y + m.r[2].z * p.z + m.r[2].w;
    o.w = p.w;
    points[k] = o;
  }
}

// ---- Frame geometry ---------------------------------------------------------------------------

namespace {

struct FrameRects {
  f32 x0, y0, x1, y1;  // outer
  f32 ix0, iy0, ix1, iy1;  // inner
  f32 su, tv;
  bool whole;  // the ring does not fit
};

FrameRects frame_rects(const UiFrameRecord& f, bool ring) {
  const UiElement& def = element_def_of(f.state);
  const f32* n = f.state->ndc;
  FrameRects r{n[0], n[1], n[2], n[3], 0, 0, 0, 0, 0, 0, true};
  const f32 b = def.frame_border[0];
  // The border is measured in height units, so its horizontal size is divided by the aspect to
  // look equally thick: 0.04 at 16:9 becomes 0.0225.
  const f32 bx = b / element_aspect();
  const f32 w = n[2] - n[0];
  const f32 h = n[1] - n[3];
  // The ring fits only when the border is under half of both sides; otherwise the inner rectangle
  // would vanish or turn inside out. The negated tests also send NaN sizes to the whole rectangle.
  if (!ring || !(bx < w * 0.5f) || !(b < h * 0.5f)) return r;
  r.whole = false;
  r.ix0 = n[0] + bx;
  r.ix1 = n[2] - bx;
  r.iy0 = n[1] - b;
  r.iy1 = n[3] + b;
  // The texture coordinates of the inner edges. A width of 0.9 with bx = 0.0225 gives 0.025, so
  // the ring and the centre sample one continuous image.
  r.su = bx / w;
  r.tv = b / h;
  return r;
}

// One quad's six vertices (two triangles) with its texture corners.
template <class Put>
void frame_quad(f32 x0, f32 y0, f32 x1, f32 y1, f32 s0, f32 t0, f32 s1, f32 t1, Put put) {
  put(x0, y0, s0, t0);
  put(x1, y0, s1, t0);
  put(x0, y1, s0, t1);
  put(x0, y1, s0, t1);
  put(x1, y0, s1, t0);
  put(x1, y1, s1, t1);
}

template <class Put>
u32 frame_geometry(const UiFrameRecord& f, bool ring, bool centre_only, Put put) {
  const FrameRects r = frame_rects(f, ring);
  if (r.whole) {
    // When a ring is wanted but does not fit, the ring pass draws the whole rectangle, so the
    // centre pass has to draw nothing or the area would be covered twice.
    if (centre_only && ring) return 0;
    frame_quad(r.x0, r.y0, r.x1, r.y1, 0, 0, 1, 1, put);
    return 6;
  }
  if (centre_only) {
    frame_quad(r.ix0, r.iy0, r.ix1, r.iy1, r.su, r.tv, 1 - r.su, 1 - r.tv, put);
    return 6;
  }
  // The left and right quads own the corners, and the top and bottom ones run between them. No
  // area is drawn twice, which matters for the translucent ring. The four quads make 24 vertices,
  // the size of the callers' arrays.
  frame_quad(r.x0, r.y0, r.ix0, r.y1, 0, 0, r.su, 1, put);  // left, full height
  frame_quad(r.ix1, r.y0, r.x1, r.y1, 1 - r.su, 0, 1, 1, put);  // right, full height
  frame_quad(r.ix0, r.y0, r.ix1, r.iy0, r.su, 0, 1 - r.su, r.tv, put);  // top
  frame_quad(r.ix0, r.iy1, r.ix1, r.y1, r.su, 1 - r.tv, 1 - r.su, 1, put);  // bottom
  return 24;
}

}  // namespace

u32 ui_frame_geometry(const UiFrameRecord& frame, bool ring, UiFrameVertex out[24], bool centre_only) {
  u32 n = 0;
  return frame_geometry(frame, ring, centre_only,
                        [&](f32 x, f32 y, f32 s, f32 t) { out[n++] = UiFrameVertex{x, y, s, t}; });
}

u32 ui_frame_geometry_plain(const UiFrameRecord& frame, bool ring, f32 out[24][2], bool centre_only) {
  u32 n = 0;
  return frame_geometry(frame, ring, centre_only, [&](f32 x, f32 y, f32, f32) {
    out[n][0] = x;
    out[n][1] = y;
    ++n;
  });
}

// ---- Frame passes -----------------------------------------------------------------------------

void ui_frame_look_prepare(const UiFrameRecord& frame, const f32 a[4], const f32 d[4], f32 e,
                           UiFrameDescriptor* out) {
  const UiDrawState* s = frame.state;
  const UiElement& def = element_def_of(s);
  std::memcpy(out->border, def.frame_border, sizeof(out->border));
  // The fifth border value moves from e (when d[3] is 0) to the definition's own value (when d[3]
  // is 1).
  out->border[4] = e + d[3] * (out->border[4] - e);
  std::memcpy(out->block, def.frame_shader, sizeof(out->block));
  // Colours follow the weights in a, while alpha follows d[3]. The targets differ by group: the
  // first two vectors go to black with alpha e, the next two to white with alpha 0, and the last
  // two to 1.
  const f32 t[4] = {a[0], a[1], a[2], d[3]};
  const f32 b[4] = {0, 0, 0, e};
  const f32 c[4] = {1, 1, 1, 0};
  text_style_blend(out->block, t, b, c);
  out->pattern = def.frame_pattern;
  out->weight = a[0];
  out->clock = s->clock;
  std::memcpy(out->ndc, s->ndc, sizeof(out->ndc));
  ui_seed_pair(s->seed, out->seeds);
}

void ui_look_colour_matrix(const UiLook& look, f32 c0, Vec4 rows[3]) {
  // c0 weighs the look against a neutral one. At c0 = 0 the hue and offsets are 0 and the
  // saturation and scales 1; a saturation of 0.3 at c0 = 0.5 gives 0.15 + 0.5 = 0.65.
  const f32 h = look.hue * c0;
  const f32 sat = look.saturation * c0 + (1.0f - c0);
  const Vec4 k{look.scales[0] * c0 + (1.0f - c0), look.scales[1] * c0 + (1.0f - c0),
               look.scales[2] * c0 + (1.0f - c0), 0.0f};
  const Vec4 o{look.offsets[0] * c0, look.offsets[1] * c0, look.offsets[2] * c0, 0.0f};
  const Mat34 m = math_colour_hue_sat_tint(std::sin(h), std::cos(h), sat, k);
  const Mat34 t = math_mat34_rotated_offset(m, o);
  for (u32 i = 0; i < 3; ++i) rows[i] = t.r[i];
}

bool ui_local_mapping(const f32 ndc[4], f32 border, Vec4* out) {
  const f32 w = ndc[2] - ndc[0];
  const f32 h = ndc[3] - ndc[1];  // negative: y up
  const f32 ex = std::fabs(w) * element_aspect();
  const f32 ey = std::fabs(h);
  // Capping the unit at half the smaller side keeps gx and gy at 1 or more, so borders on opposite
  // sides never overlap on a thin rectangle.
  const f32 c = std::min(border, std::min(ex, ey) * 0.5f);
  if (!(c > 0.0f) || w == 0.0f || h == 0.0f) return false;
  const f32 gx = ex / (2.0f * c);
  const f32 gy = ey / (2.0f * c);
  // The mapping runs from -gx at the left edge to +gx at the right, with one unit equal to one
  // border. An extent of 0.4 with c = 0.04 gives gx = 5, so coordinates go from -5 to 5. h is
  // negative, which makes sy negative and puts -gy at the top edge.
  const f32 sx = ex / (c * w);
  const f32 sy = ey / (c * h);
  *out = Vec4{sx, sy, -(sx * ndc[0] + gx), -(sy * ndc[1] + gy)};
  return true;
}

namespace {

// PS c19 on: the phases, the six colours, the pattern's vectors.
void element_pixel_block(const f32 block[kUiShaderFloats], const UiPatternRecord& p, f64 clock, const f32 seeds[2],
                         f32 out[12][4]) {
  // Pattern words count from the slot as word 0: word k is values[k - 1].
  const auto w = [&p](u32 k) { return p.values[k - 1]; };
  const auto words = [&p](u32 k) { return &p.values[k - 1]; };
  const f32 t = static_cast<f32>(clock);
  // The product is formed in double and reduced to its fraction before it narrows to a float, so
  // the phase stays smooth when the clock is large. The angles and scroll offsets below are
  // reduced too, which keeps the shader's inputs small.
  const f32 phase = math_fractf(static_cast<f32>(f64{block[0]} * block[1] * clock));
  const f32 a5 = math_wrap_angle(w(5) * t);
  const f32 a6 = math_wrap_angle(w(6) * t);
  const f32 f9 = math_fractf(w(9) * t + seeds[0]);
  const f32 f10 = math_fractf(w(10) * t + seeds[1]);
  const f32 c19[4] = {phase, a5, a6, f9};
  const f32 c20[4] = {f10, w(7), w(8), w(11)};
  std::memcpy(out[0], c19, sizeof(c19));
  std::memcpy(out[1], c20, sizeof(c20));
  // Copies 24 floats across rows 2 to 7, relying on the rows being contiguous. The twelve rows go
  // to the pixel registers from c19 on, so their order here has to match what the shader reads.
  std::memcpy(out[2], block + 2, sizeof(f32) * 24);
  std::memcpy(out[8], words(1), sizeof(f32) * 4);
  std::memcpy(out[9], words(12), sizeof(f32) * 4);
  std::memcpy(out[10], words(16), sizeof(f32) * 4);
  std::memcpy(out[11], words(24), sizeof(f32) * 4);
}

}  // namespace

// Sets the local mapping, the pixel constants and the pattern texture shared by the element's
// pieces. On false it has set nothing, because the rectangle or border has no size, and the caller
// must skip its draw.
bool ui_element_shading(const f32 block[kUiShaderFloats], const UiPatternRecord& pattern, f64 clock,
                        const f32 ndc[4], const f32 seeds[2], f32 border) {
  Vec4 map{};
  if (!ui_local_mapping(ndc, border, &map)) return false;
  element_set_vs(33, &map.x, 1);
  f32 ps[12][4];
  element_pixel_block(block, pattern, clock, seeds, ps);
  element_set_ps(19, ps[0], 12);
  element_bind_pattern(pattern.texture_slot);
  return true;
}

void ui_frame_front_cb(const ShaderPermutation*, IDirect3DVertexDeclaration9**, u32 a, u32 b, void* user) {
  const auto* f = static_cast<const UiFrameRecord*>(user);
  if (f == nullptr || f->state == nullptr || f->look == nullptr) return;
  const UiDrawState* s = f->state;
  const UiElement& def = element_def_of(s);
  const u32 pass = element_pass_of(b);
  UiFrameVertex v[24];
  const u32 n = ui_frame_geometry(*f, f->ring != 0, v, pass == kPassFrameCentre);
  if (n == 0) return;
  // With an extra ring queued, the ordinary ring pass only writes alpha, since the translucent
  // extra ring already supplies the colour.
  const bool alpha_only = pass == kPassFrameRing && f->extra_ring != 0;
  const f32 c0 = s->c[0];
  const f32 aw[4] = {c0, c0, c0, c0};
  // The alpha-only pass is queued with the look bit in its state word too, so it is excluded here
  // and takes its alpha target from c4 instead of 0.
  const bool look_word = (a & kStateLookBit) != 0 && !alpha_only;
  const f32 dw[4] = {look_word ? c0 : 0, look_word ? c0 : 0, look_word ? c0 : 0, look_word ? c0 : 0};
  UiFrameDescriptor desc{};
  ui_frame_look_prepare(*f, aw, dw, look_word ? 0.0f : s->c[4], &desc);
  // VS c33-c34: the element's local coordinates, the screen mapping.
  Vec4 map[2]{};
  if (!ui_local_mapping(desc.ndc, desc.border[0], &map[0])) return;
  const f32* r = desc.ndc;
  // For texture slot 2 this turns the quad's own coordinates into positions on the screen: a frame
  // from x = -0.5 to 0.5 gets scale 0.5 and offset 0.25, so s runs from 0.25 to 0.75. Other
  // textures keep the quad's coordinates as they are.
  map[1] = f->look->texture_slot == 2
               ? Vec4{(r[2] - r[0]) * 0.5f, (r[1] - r[3]) * 0.5f, (r[0] + 1.0f) * 0.5f, 0.5f - r[1] * 0.5f}
               : Vec4{1, 1, 0, 0};
  element_set_vs(33, &map[0].x, 2);
  Vec4 m[3];
  ui_look_colour_matrix(*f->look, c0, m);
  element_set_ps(12, &m[0].x, 3);
  f32 ps[13][4];
  element_pixel_block(desc.block, *desc.pattern, desc.clock, desc.seeds, ps);
  // The thirteenth row follows the shared twelve: the look's colour with the spring's flash added,
  // all faded by c1.
  for (u32 i = 0; i < 4; ++i) ps[12][i] = (f->look->colour[i] + s->spring * def.spring->look_flash[i]) * s->c[1];
  element_set_ps(19, ps[0], 13);
  element_bind_pattern(desc.pattern->texture_slot);
  element_bind_slot(f->look->texture_slot, 2);
  if (alpha_only) gfx_set_colour_write(kElementAlphaOnly);
  element_draw_vertices(v, n, sizeof(UiFrameVertex));
  // The write mask is device state and would leak into later draws, so it goes back to the current
  // pass's mask, or to all four channels when there is no pass.
  if (alpha_only) gfx_set_colour_write(gfx_current_pass() != nullptr ? gfx_current_pass()->colour_write : 0xF);
}

void ui_frame_back_cb(const ShaderPermutation*, IDirect3DVertexDeclaration9**, u32, u32 b, void* user) {
  const auto* f = static_cast<const UiFrameRecord*>(user);
  if (f == nullptr || f->state == nullptr) return;
  f32 v[24][2];
  const u32 n = ui_frame_geometry_plain(*f, f->ring != 0, v, element_pass_of(b) == kPassFramePlainCentre);
  if (n == 0) return;
  const f32 c0 = f->state->c[0];
  const f32 aw[4] = {c0, c0, c0, c0};
  const f32 zero[4] = {0, 0, 0, 0};
  UiFrameDescriptor desc{};
  ui_frame_look_prepare(*f, aw, aw, 0.0f, &desc);
  // Weights c0 toward 0 for every colour pair.
  std::memcpy(desc.block, element_def_of(f->state).frame_shader, sizeof(desc.block));
  // The block was copied afresh from the definition because the prepare step had already blended
  // it; blending that result again would apply c0 twice.
  text_style_blend(desc.block, aw, zero, zero);
  if (!ui_element_shading(desc.block, *desc.pattern, desc.clock, desc.ndc, desc.seeds, desc.border[0])) return;
  element_draw_vertices(v, n, sizeof(v[0]));
}

// ---- Frame queueing and sparks ----------------------------------------------------------------

namespace {

void frame_sparks(const UiDrawState* s, const UiElement& def, DrawListLayer* layer, i32 r) {
  if (layer == nullptr) return;
  if (def.emitters[0] == nullptr && def.emitters[1] == nullptr && def.emitters[2] == nullptr) return;
  const RenderCamera& cam = g_view_camera.camera;
  const f32 th = g_view_camera.tan_half_fov_aspect;
  const f32 tv = g_view_camera.tan_half_fov;
  const f32* n = s->ndc;
  // Places the rectangle's corners on a plane 15 units in front of the camera by undoing the
  // projection: with a half-angle tangent of 1, an NDC x of 0.5 lands at 7.5. The corners go round
  // the rectangle, so neighbours in the array share an edge.
  Vec4 p[4] = {{n[0] * th * kSparkPlane, n[1] * tv * kSparkPlane, kSparkPlane, 1.0f},
               {n[2] * th * kSparkPlane, n[1] * tv * kSparkPlane, kSparkPlane, 1.0f},
               {n[2] * th * kSparkPlane, n[3] * tv * kSparkPlane, kSparkPlane, 1.0f},
               {n[0] * th * kSparkPlane, n[3] * tv * kSparkPlane, kSparkPlane, 1.0f}};
  ui_points4_transform(cam.camera, p);
  RandState rs{};
  rand_state_from_seed(&rs, s->seed ^ kSparkSeedXor);
  const Vec4 axis_z{cam.camera.r[0].z, cam.camera.r[1].z, cam.camera.r[2].z, 0.0f};
  const Vec4 axis_x{cam.camera.r[0].x, cam.camera.r[1].x, cam.camera.r[2].x, 0.0f};
  const auto normalise = [](Vec4 v, Vec4 fallback) {
    const f32 l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // Vectors too short to normalise use the fallback, so a zero-length edge still yields a usable
    // frame. The negated test catches NaN lengths too.
    if (!(l >= 1.0f / 1048576.0f)) return fallback;
    return Vec4{v.x / l, v.y / l, v.z / l, 0.0f};
  };
  const auto cross = [](Vec4 a, Vec4 b) {
    return Vec4{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
  };
  const f64 time = s->clock + kSparkAhead;
  const u8 order = ui_order(r, -125);
  for (u32 e = 0; e < 4; ++e) {
    const Vec4 a = p[e];
    const Vec4 b = p[(e + 1) % 4];
    const Vec4 edge{b.x - a.x, b.y - a.y, b.z - a.z, 0.0f};
    const f32 length = std::sqrt(edge.x * edge.x + edge.y * edge.y + edge.z * edge.z);
    // The edge's length in the emitter frame's units, as the frame below is scaled by 15: an edge
    // 30 units long gives m = 2.
    const f32 m = length / kSparkPlane;
    const Vec4 dir = normalise(edge, normalise(cross(axis_z, axis_x), Vec4{1, 0, 0, 0}));
    const Vec4 side = normalise(cross(axis_z, dir), normalise(cross(dir, axis_x), Vec4{0, 1, 0, 0}));
    const Vec4 up = cross(dir, side);
    Mat34 frame{};
    // The columns are the edge direction, the side and the up vector, with the corner as the
    // origin. Along local x the edge therefore runs from 0 to m.
    frame.r[0] = Vec4{dir.x * kSparkPlane, side.x * kSparkPlane, up.x * kSparkPlane, a.x};
    frame.r[1] = Vec4{dir.y * kSparkPlane, side.y * kSparkPlane, up.y * kSparkPlane, a.y};
    frame.r[2] = Vec4{dir.z * kSparkPlane, side.z * kSparkPlane, up.z * kSparkPlane, a.z};
    for (u32 k = 0; k < 3; ++k) {
      // The seed is drawn before any skip, so each edge uses up three numbers and a missing
      // emitter or short edge does not change the sparks of the others.
      const u32 seed = rand_next_u32(&rs);
      const EmitterDef* d = def.emitters[k];
      if (d == nullptr) continue;
      if (k == 0 && !(m > 1.0f / 1024.0f)) continue;
      EmitPacketNode* packet = emit_packet_begin(frame, d, seed, time);
      if (packet == nullptr) continue;
      // Scaling the first emitter's rate by the edge length keeps its sparks equally dense on
      // short and long edges. The other two keep their own rate, whatever the length.
      if (k == 0) emit_packet_set_rate(packet, emit_def_f32(d, offsetof(EmitterFields, emit_rate)) * m);
      packet->node.head.order = order;
      if (emit_packet_submit(packet, layer) > 0) ++g_ui_draw_counts.spark_packets;
    }
  }
}

}  // namespace

void ui_frame_draw(const UiDrawState* s, i32 position, const UiLook* look, bool force_extra_ring) {
  if (s == nullptr) return;
  const UiElement& def = element_def_of(s);
  DrawListLayer* second = nullptr;
  const i32 r = ui_layers_for(position, nullptr, &second, nullptr);
  const u8 o = ui_order(r, 127);
  if (s->c[4] > kElementFaint) {
    if (look != nullptr && look->enable == 0) look = nullptr;
    // From 254.5 / 255 up, the fade rounds to a full byte and the frame is drawn with the opaque
    // state.
    const bool translucent = s->c[4] < 254.5f / 255.0f;
    const bool extra = look != nullptr && (force_extra_ring || translucent);
    const bool ring = s->c[0] > kElementFaint;
    if (auto* f = element_take<UiFrameRecord>()) {
      *f = UiFrameRecord{s, look, static_cast<u8>(extra), static_cast<u8>(ring)};
      const u16 kind = look != nullptr && look->texture_slot == 2 ? kUiCallKindScreen : kUiCallKind;
      const DrawCommandFn cb = look != nullptr ? ui_frame_front_cb : ui_frame_back_cb;
      const u32 format = look != nullptr ? kElementFormatTextured : kElementFormatPlain;
      u32 centre_state = kStateOpaque, centre_pass = kPassFramePlainCentre;
      if (look != nullptr) {
        centre_state = translucent ? kStateLookTranslucent : kStateLookOpaque;
        centre_pass = kPassFrameCentre;
      }
      // The passes share one record, and the callbacks tell them apart by the pass number in the
      // order word. A refused push is counted and the remaining passes still go in.
      const auto push = [&](u8 order, u32 state, u32 pass) {
        if (ui_draw_call_push(second, order, kind, state, ui_order_word(pass, format), cb, f) != nullptr) {
          ++g_ui_draw_counts.frames;
        } else {
          ++g_ui_draw_counts.refused;
        }
      };
      push(o, centre_state, centre_pass);
      if (ring) {
        // The extra ring sits one order step from the ordinary ring, which then only adds alpha.
        // Without a look there is no extra ring.
        if (extra) push(static_cast<u8>(o - 1), kStateLookTranslucent, kPassFrameExtraRing);
        if (look != nullptr) {
          push(o, kStateLookOpaque, kPassFrameRing);
        } else {
          push(o, kStateOpaque, kPassFramePlainRing);
        }
      }
    }
  }
  // Outside the visibility test, so sparks are queued even when the frame itself has faded out.
  frame_sparks(s, def, second, r);
}

// ---- Shapes -----------------------------------------------------------------------------------

bool ui_quad_clip(const f32 clip[4], f32 uv[4], f32 corners[4], f32 x, f32 y, f32 w, f32 h, f32 s0, f32 s1) {
  f32 x0 = x, x1 = x + w, y0 = y, y1 = y + h;
  f32 t0 = 0.0f, t1 = 1.0f;
  const f32 ds = s1 - s0;
  if (w != 0.0f) {
    // The unclipped ends are kept because the second cut must measure against the original width
    // after x0 may have moved. A zero width skips the block, which would divide by it.
    const f32 l = x0, rr = x1;
    if (x0 < clip[0]) {
      s0 += ds * (clip[0] - l) / (rr - l);
      x0 = clip[0];
    }
    if (x1 > clip[2]) {
      s1 -= ds * (rr - clip[2]) / (rr - l);
      x1 = clip[2];
    }
  }
  if (h != 0.0f) {
    const f32 top = y0, bottom = y1;
    if (y0 > clip[1]) {
      t0 = (top - clip[1]) / (top - bottom);
      y0 = clip[1];
    }
    if (y1 < clip[3]) {
      t1 = (top - clip[3]) / (top - bottom);
      y1 = clip[3];
    }
  }
  uv[0] = s0;
  uv[1] = t0;
  uv[2] = s1;
  uv[3] = t1;
  corners[0] = x0;
  corners[1] = y0;
  corners[2] = x1;
  corners[3] = y1;
  return x1 > x0 && y0 > y1;
}

namespace {

void shape_queue(const UiDrawState* s, const TextStyle* style, i32 position, u32 a, u32 b, const f32 corners[8],
                 const f32 uv[8], f32 depth, const f32 colour[4], bool quad, const f32 rect[4]) {
  const UiElement& def = element_def_of(s);
  DrawListLayer* main = nullptr;
  DrawListLayer* second = nullptr;
  bool screen = false;
  const i32 r = ui_layers_for(position, &main, &second, &screen);
  auto* rec = element_take<UiShapeRecord>();
  // Taken before anything is queued, so a full arena drops the glow and shadow together with the
  // shape.
  if (rec == nullptr) return;
  rec->state = s;
  std::memcpy(rec->corners, corners, sizeof(rec->corners));
  rec->depth = depth;
  std::memcpy(rec->uv, uv, sizeof(rec->uv));
  std::memcpy(rec->colour, colour, sizeof(rec->colour));
  // Bit 17 of the caller's state word and the low 11 bits of its order word carry over to the glow
  // and shadow; their other bits are fixed.
  const u32 caller17 = a & kStateCallerBit17;
  const u32 caller_bits = b & kOrderCallerBits;
  // Glow: accent style on screen layers.
  if (screen && def.style_flag != 0) {
    const u32 glow = element_glow_colour(def, s->spring, colour, s->c[3]);
    const CompactCommand* c =
        quad ? ui_draw_depth_quad_cmd(glow, main, static_cast<u8>(r + 1), kStateOpaque | caller17,
                                      kOrderGlow | caller_bits, rect[0], rect[1], rect[2] - rect[0],
                                      rect[3] - rect[1], depth, uv[0], uv[1], uv[4], uv[5])
             : ui_draw_corner_quad_cmd(glow, main, static_cast<u8>(r + 1), kStateOpaque | caller17,
                                       kOrderGlowCorners | caller_bits, corners, uv);
    if (c != nullptr) {
      ++g_ui_draw_counts.glows;
    } else {
      ++g_ui_draw_counts.refused;
    }
  }
  if (ui_draw_call_push(second, ui_order(r, -126), kUiCallKind, a, b, ui_quad_draw_cb, rec) != nullptr) {
    ++g_ui_draw_counts.shapes;
  } else {
    ++g_ui_draw_counts.refused;
  }
  if (style == nullptr || (style->params.flags & kTextParamShadow) == 0) return;
  const f32 size = ui_length_y(style->size);
  const f32 w = g_ui_canvas.virtual_width > 0 ? g_ui_canvas.virtual_width : 1280.0f;
  // Shadow offsets are fractions of the text size, turned into NDC. A size of 24 with shadow_x 0.1
  // on a canvas 1280 wide moves it by 2.4 * 2 / 1280 = 0.00375. Vertically the factor is 2 / 720,
  // negated because y points up.
  const f32 dx = size * style->params.shadow_x * 2.0f / w;
  const f32 dy = size * style->params.shadow_y * (-1.0f / 360.0f);
  const u32 shadow = ui_colour_scale_packed(style->params.shadow_colour, s->c[3]);
  const CompactCommand* c = nullptr;
  if (quad) {
    f32 suv[4], sc[4];
    if (!ui_quad_clip(s->ndc, suv, sc, rect[0] + dx, rect[1] + dy, rect[2] - rect[0], rect[3] - rect[1], uv[0],
                      uv[4])) {
      return;
    }
    c = ui_draw_depth_quad_cmd(shadow, second, ui_order(r, -127), kStateOpaque | caller17,
                               kOrderShadow | caller_bits, sc[0], sc[1], sc[2] - sc[0], sc[3] - sc[1], depth, suv[0],
                               suv[1], suv[2], suv[3]);
  } else {
    f32 moved[8];
    for (u32 k = 0; k < 4; ++k) {
      moved[2 * k] = corners[2 * k] + dx;
      moved[2 * k + 1] = corners[2 * k + 1] + dy;
    }
    c = ui_draw_corner_quad_cmd(shadow, second, ui_order(r, -127), kStateOpaque | caller17,
                                kOrderShadowCorners | caller_bits, moved, uv);
  }
  if (c != nullptr) {
    ++g_ui_draw_counts.shadows;
  } else {
    ++g_ui_draw_counts.refused;
  }
}

}  // namespace

void ui_shape_draw(const UiDrawState* s, const TextStyle* style, i32 position, u32 a, u32 b, f32 x, f32 y, f32 w,
                   f32 h, f32 depth, const f32 colour[4], f32 s0, f32 s1) {
  if (s == nullptr || s->c[3] < kElementFaint) return;
  f32 uv4[4], c4[4];
  ui_quad_clip(s->ndc, uv4, c4, x, y, w, h, s0, s1);
  // Corners top-left, bottom-left, bottom-right, top-right.
  const f32 corners[8] = {c4[0], c4[1], c4[0], c4[3], c4[2], c4[3], c4[2], c4[1]};
  const f32 uv[8] = {uv4[0], uv4[1], uv4[0], uv4[3], uv4[2], uv4[3], uv4[2], uv4[1]};
  const f32 rect[4] = {x, y, x + w, y + h};
  // The glow keeps the clipped rectangle; the shadow moves the unclipped
  // quad and clips again.
  const f32 glow_rect[4] = {c4[0], c4[1], c4[2], c4[3]};
  (void)rect;
  shape_queue(s, style, position, a, b, corners, uv, depth, colour, true, glow_rect);
}

void ui_shape_draw_corners(const UiDrawState* s, const TextStyle* style, i32 position, u32 a, u32 b,
                           const f32 corners[8], const f32 uv[8], const f32 colour[4]) {
  if (s == nullptr || s->c[3] < kElementFaint) return;
  const f32 none[4] = {0, 0, 0, 0};
  shape_queue(s, style, position, a, b, corners, uv, 0.0f, colour, false, none);
}

void ui_quad_draw_cb(const ShaderPermutation*, IDirect3DVertexDeclaration9**, u32, u32, void* user) {
  const auto* q = static_cast<const UiShapeRecord*>(user);
  if (q == nullptr || q->state == nullptr) return;
  const f32* c = q->corners;
  // Wholly clipped away: nothing.
  if (!(c[4] > c[0]) || !(c[1] > c[3])) return;
  const UiDrawState* s = q->state;
  const UiElement& def = element_def_of(s);
  f32 block[kUiShaderFloats];
  element_flashed_block(def, s->spring, block);
  const f32 t[4] = {s->c[3], s->c[3], s->c[3], s->c[3]};
  // The first two colour vectors fade toward -1 with alpha 0, the middle two toward 0 and the last
  // two toward 1 as c3 falls.
  const f32 b[4] = {-1, -1, -1, 0};
  const f32 zero[4] = {0, 0, 0, 0};
  text_style_blend(block, t, b, zero);
  f32 seeds[2];
  ui_seed_pair(s->seed, seeds);
  element_set_ps(2, q->colour, 1);
  if (!ui_element_shading(block, *def.shape->pattern, s->clock, s->ndc, seeds, def.shape->border[0])) return;
  struct V {
    f32 x, y, z, s, t;
  };
  const auto v = [&](u32 k) { return V{c[2 * k], c[2 * k + 1], q->depth, q->uv[2 * k], q->uv[2 * k + 1]}; };
  // The corners go round the quad, so the two triangles share the diagonal from corner 0 to corner
  // 2.
  const V six[6] = {v(0), v(1), v(2), v(2), v(3), v(0)};
  element_draw_vertices(six, 6, sizeof(V));
}

// ---- Pulses and boxes -------------------------------------------------------------------------

namespace {

struct PulseRecord {
  const UiDrawState* state;
  // Kept by address, so the pulse definition must outlive the queued call. The same goes for the
  // box style in the box head.
  const UiPulseDef* pulse;
  f32 colour[4];
  f32 ndc[4];
};
static_assert(sizeof(PulseRecord) == 48);

struct BoxHead {
  const UiDrawState* state;
  const UiBoxStyle* box;
  f32 ndc[4];
};
struct BoxPass {
  const BoxHead* head;
  f32 colour[4];
  f32 offset[2];  // the shadow pass's
};

// VS c32 and PS c15-c17 (c18 rounded) of a box; false when the corner
// size is 0.
bool box_constants(const UiBoxStyle& box, const f32 ndc[4], bool rounded) {
  const f32 w = ndc[2] - ndc[0];
  const f32 h = ndc[3] - ndc[1];
  const f32 ex = std::fabs(w) * element_aspect();
  const f32 ey = std::fabs(h);
  const f32 c = std::min(box.size_a, std::min(ex, ey) * 0.5f);
  if (!(c > 0.0f) || w == 0.0f || h == 0.0f) return false;
  const f32 gx = ex / (2.0f * c), gy = ey / (2.0f * c);
  const f32 sx = ex / (c * w), sy = ey / (c * h);
  const f32 map[4] = {sx, sy, -(sx * ndc[0] + gx), -(sy * ndc[1] + gy)};
  element_set_vs(32, map, 1);
  const f32 hv = static_cast<f32>(g_ui_canvas.view_height);
  // The inner half extents in corner units: one unit in from each edge is where the corner band
  // begins.
  f32 ps[4][4] = {{gx - 1.0f, gy - 1.0f, 0, 0}};
  if (!rounded) {
    // The gain grows with the view's height, so the edge stays about as sharp in pixels at any
    // resolution, and never drops below 1. A view 1080 high with size_b 0.1 and c = 0.02 gives
    // 2.16.
    const f32 s = std::max(1.0f, hv * box.size_b * c);
    for (u32 i = 0; i < 4; ++i) {
      ps[1][i] = (box.colour_b[i] - box.colour_a[i]) * s;
      ps[2][i] = box.colour_a[i] * s;
    }
    element_set_ps(15, ps[0], 3);
    return true;
  }
  // The radius as a share of the corner size, at most 1. The divisions below need it above 0,
  // which holds because the rounded passes are chosen only for a positive radius.
  const f32 m = std::min(1.0f, box.radius / c);
  for (u32 i = 0; i < 4; ++i) {
    const f32 q = std::max(1.0f, hv * box.size_b * box.radius) * (box.colour_b[i] - box.colour_a[i]) * 4.0f;
    const f32 n = q / (m * m);
    ps[1][i] = n;
    ps[2][i] = n - q / m;
    ps[3][i] = box.colour_b[i] + q / m - 2.0f * n;
  }
  element_set_ps(15, ps[0], 4);
  return true;
}

bool box_rect(const f32 in[4], const f32 clip[4], f32 out[4]) { return ui_ndc_rect_clip(out, in, clip); }

void box_draw_rect(const f32 r[4]) {
  const f32 v[6][2] = {{r[0], r[1]}, {r[2], r[1]}, {r[0], r[3]}, {r[0], r[3]}, {r[2], r[1]}, {r[2], r[3]}};
  element_draw_vertices(v, 6, sizeof(v[0]));
}

void pulse_cb(const ShaderPermutation*, IDirect3DVertexDeclaration9**, u32, u32, void* user) {
  const auto* p = static_cast<const PulseRecord*>(user);
  if (p == nullptr) return;
  f32 r[4];
  if (!box_rect(p->ndc, p->state->ndc, r)) return;
  element_set_ps(2, p->colour, 1);
  // The constants come from the unclipped rectangle while the clipped one is drawn, so clipping
  // cuts the box off and does not squeeze its border inward.
  if (!box_constants(p->pulse->box, p->ndc, false)) return;
  box_draw_rect(r);
}

// Glow and shadow (passes 35 and 36): the colour and the box's constants.
void box_plain_cb(const ShaderPermutation*, IDirect3DVertexDeclaration9**, u32, u32 b, void* user) {
  const auto* p = static_cast<const BoxPass*>(user);
  if (p == nullptr) return;
  const BoxHead& h = *p->head;
  // The box moves first and is clipped to the element afterwards, so a shadow cannot spill over
  // the element's edge.
  const f32 box[4] = {h.ndc[0] + p->offset[0], h.ndc[1] + p->offset[1], h.ndc[2] + p->offset[0],
                      h.ndc[3] + p->offset[1]};
  f32 r[4];
  if (!box_rect(box, h.state->ndc, r)) return;
  element_set_ps(2, p->colour, 1);
  // The square and rounded words share bits, so the whole rounded pattern has to match; a plain
  // non-zero test would be true for both.
  if (!box_constants(*h.box, box, (b & kOrderRounded) == kOrderRounded)) return;
  box_draw_rect(r);
}

// The box pass (48 and 49): the box's constants and the element shading.
void box_main_cb(const ShaderPermutation*, IDirect3DVertexDeclaration9**, u32, u32 b, void* user) {
  const auto* p = static_cast<const BoxPass*>(user);
  if (p == nullptr) return;
  const BoxHead& h = *p->head;
  f32 r[4];
  if (!box_rect(h.ndc, h.state->ndc, r)) return;
  element_set_ps(2, p->colour, 1);
  if (!box_constants(*h.box, h.ndc, element_pass_of(b) == kPassBoxRounded)) return;
  const UiDrawState* s = h.state;
  const UiElement& def = element_def_of(s);
  f32 block[kUiShaderFloats];
  element_flashed_block(def, s->spring, block);
  const f32 t[4] = {s->c[3], s->c[3], s->c[3], s->c[3]};
  const f32 zero[4] = {0, 0, 0, 0};
  const f32 one[4] = {1, 1, 1, 0};
  text_style_blend(block, t, zero, one);
  f32 seeds[2];
  ui_seed_pair(s->seed, seeds);
  // The element's rectangle and seeds are used here, not the box's, so the pattern runs on
  // unbroken across the pieces of one element.
  if (!ui_element_shading(block, *def.shape->pattern, s->clock, s->ndc, seeds, def.shape->border[0])) return;
  box_draw_rect(r);
}

}  // namespace

void ui_pulse_draw(const UiDrawState* s, const UiPulseDef& pulse, i32 position, const f32 ndc[4]) {
  if (s == nullptr || s->c[3] < kElementFaint) return;
  DrawListLayer* second = nullptr;
  const i32 r = ui_layers_for(position, nullptr, &second, nullptr);
  const f32 angle = math_wrap_angle(static_cast<f32>(pulse.rate * s->clock));
  // The strength swings between c3 and c3 * (1 - depth). With a depth of 0.4 and c3 = 1 it runs
  // from 1, where the sine is -1, down to 0.6, where it is 1.
  const f32 f = (1.0f - (std::sin(angle) + 1.0f) * 0.5f * pulse.depth) * s->c[3];
  if (!(f >= kElementFaint)) return;
  auto* rec = element_take<PulseRecord>(16);
  if (rec == nullptr) return;
  rec->state = s;
  rec->pulse = &pulse;
  for (u32 i = 0; i < 4; ++i) rec->colour[i] = pulse.colour_a[i] * (1.0f - f) + pulse.colour_b[i] * f;
  std::memcpy(rec->ndc, ndc, sizeof(rec->ndc));
  if (ui_draw_call_push(second, ui_order(r, -128), kUiCallKind, kStatePulse, kOrderSquare, pulse_cb, rec) !=
      nullptr) {
    ++g_ui_draw_counts.pulses;
  } else {
    ++g_ui_draw_counts.refused;
  }
}

f32 ui_panel_box_draw(const UiBoxStyle& box, const f32 ndc[4], const f32 shadow_offset[2], const UiDrawState* s,
                      i32 position, u32 a, u32 b, const f32 colour[4], u32 shadow_colour) {
  // Every return path gives back this vertical offset, even when nothing was drawn, and it is 0
  // for a null offset.
  const f32 oy = shadow_offset != nullptr ? shadow_offset[1] : 0.0f;
  if (s == nullptr || s->c[3] < kElementFaint) return oy;
  const UiElement& def = element_def_of(s);
  DrawListLayer* main = nullptr;
  DrawListLayer* second = nullptr;
  bool screen = false;
  const i32 r = ui_layers_for(position, &main, &second, &screen);
  const bool rounded = box.radius > 0.0f;
  const u32 order_word = rounded ? kOrderRounded : kOrderSquare;
  auto* head = element_take<BoxHead>(16);
  if (head == nullptr) return oy;
  *head = BoxHead{s, &box, {ndc[0], ndc[1], ndc[2], ndc[3]}};
  // Each pass gets its own record for colour and offset but points at the one head. A pass that
  // finds the arena or the layer full is dropped alone.
  const auto pass = [&](DrawListLayer* layer, u8 order, u32 state, u32 word, DrawCommandFn cb, const f32 c[4],
                        f32 dx, f32 dy, u32* counter) {
    auto* p = element_take<BoxPass>();
    if (p == nullptr) return;
    *p = BoxPass{head, {c[0], c[1], c[2], c[3]}, {dx, dy}};
    if (ui_draw_call_push(layer, order, kUiCallKind, state, word, cb, p) != nullptr) {
      ++*counter;
    } else {
      ++g_ui_draw_counts.refused;
    }
  };
  if (screen && def.style_flag != 0) {
    f32 glow[4];
    // Packing and unpacking clamps the glow to 0..1 in byte steps, the same limits the shape glow
    // has.
    element_unpack(element_glow_colour(def, s->spring, colour, s->c[3]), 1.0f, glow);
    pass(main, static_cast<u8>(r + 1), kStateOpaque, order_word, box_plain_cb, glow, 0, 0, &g_ui_draw_counts.glows);
  }
  // The pass bits are ORed in, so b must leave them clear. The text box's 0x4000800 becomes
  // 0x4C00800, which is pass 48.
  pass(second, ui_order(r, -126), a, b | (rounded ? kOrderBoxRoundedPass : kOrderBoxSquarePass), box_main_cb, colour,
       0, 0, &g_ui_draw_counts.boxes);
  if (shadow_colour != 0) {
    f32 sc[4];
    element_unpack(shadow_colour, s->c[3], sc);
    pass(second, ui_order(r, -127), kStateOpaque, order_word, box_plain_cb, sc,
         shadow_offset != nullptr ? shadow_offset[0] : 0.0f, oy, &g_ui_draw_counts.shadows);
  }
  return oy;
}

void ui_panel_draw(const TextStyle& style, const UiDrawState* s, i32 position, const UiBoxStyle& box, u32 a, u32 b,
                   const f32 colour[4], const UiRect& rect) {
  f32 ndc[4];
  ui_rect_to_ndc(rect, ndc);
  const f32 size = ui_length_y(style.size);
  const f32 w = g_ui_canvas.virtual_width > 0 ? g_ui_canvas.virtual_width : 1280.0f;
  const f32 offset[2] = {size * style.params.shadow_x * 2.0f / w, size * style.params.shadow_y * (-1.0f / 360.0f)};
  // A shadow colour of 0 is how the box function is told to draw no shadow.
  const u32 shadow = (style.params.flags & kTextParamShadow) != 0 ? style.params.shadow_colour : 0u;
  ui_panel_box_draw(box, ndc, offset, s, position, a, b, colour, shadow);
}

void ui_panel_draw_text_box(const TextStyle& style, const UiDrawState* s, i32 position, const UiRect& rect) {
  static constexpr f32 kWhite[4] = {1, 1, 1, 1};
  ui_panel_draw(style, s, position, kUiTextBoxStyle, 0x4914, 0x4000800, kWhite, rect);
}

// ---- Overlay start-up -------------------------------------------------------------------------

namespace {

// The UI's 3-D models' render-item type (its draw: ui_model.h).
const ItemDrawFn kUiMeshDraw[1] = {ui_mesh_draw};
RenderItemType g_ui_mesh_type{ui_mesh_prepare, 0xFF, 1, kUiMeshDraw};

// The UI's permutation records: a family, a vertex format and the
// permutations drawn with it.
struct OverlayRecord {
  u8 family;
  u8 format;
  u8 count;
  u8 perms[8];
};
constexpr OverlayRecord kOverlayRecords[13] = {
    {15, 1, 0, {}}, {15, 4, 0, {}}, {14, 1, 0, {}}, {14, 4, 0, {}},
    // The UI mesh type's flat-colour permutation in the models' formats.
    {4, 1, 1, {kUiMeshPermutation}}, {4, 4, 1, {kUiMeshPermutation}}, {4, 14, 1, {kUiMeshPermutation}},
    {4, 15, 1, {kUiMeshPermutation}}, {4, 5, 1, {kUiMeshPermutation}},
    {1, kElementFormatPlain, 7, {28, 35, 36, 41, 42, kPassBoxSquare, kPassBoxRounded}},
    {1, kElementFormatTextured, 3, {43, 44, 45}},
    {1, kElementFormatShape, 2, {46, 47}},
    {1, 15, 2, {30, 33}},
};

}  // namespace

void ui_overlay_init() {
  ++g_ui_draw_counts.overlay_inits;
  // The mesh pass comes first (once a renderer start), so its pass slot and
  // item type number come before the UI mesh type's and every batch kind's,
  // whichever of them starts first.
  batch_mesh_pass_register();
  // Once a renderer start: the uber set (loaded when its slot is empty)
  // and the mesh type, entered at the next free type number.
  if (gfx_item_type_at(g_ui_mesh_type.number) != &g_ui_mesh_type) {
    perm_register_uber();
    // Setting the record afresh clears the number left by an earlier renderer start before the
    // type is registered again.
    g_ui_mesh_type = RenderItemType{ui_mesh_prepare, 0xFF, 1, kUiMeshDraw};
    gfx_item_type_register(&g_ui_mesh_type);
  }
  const PermutationFilter keep_all{0, 0, 0, 1};
  for (const OverlayRecord& r : kOverlayRecords) {
    ShaderFamily* family = gfx_family(r.family);
    if (family == nullptr) {
      ++g_ui_draw_counts.families_missing;
      // A missing family is only counted, and the remaining records still get their permutations.
      continue;
    }
    if (r.count > 0) gfx_perm_ensure_list(family, r.count, r.format, r.perms, &keep_all);
  }
}

const RenderItemType* ui_mesh_type() {
  // The number alone proves nothing, since another type may hold it, so the entry must be this
  // very object. Null means the type is not registered.
  return gfx_item_type_at(g_ui_mesh_type.number) == &g_ui_mesh_type ? &g_ui_mesh_type : nullptr;
}

void ui_draw_print_summary() {
  // Prints nothing when the overlay was never started.
  if (g_ui_draw_counts.overlay_inits == 0) return;
  const UiDrawCounts& c = g_ui_draw_counts;
  char signs[256];
  ui_sign_counts_format(signs, sizeof signs);
  std::fprintf(stderr,
               "zorvane: ui: elements %u, frame passes %u, shapes %u, pulses %u, boxes %u, text passes %u, "
               "models %u, model items drawn %llu, patterns bound %u (%u white), spark packets %u, pieces refused %u, %s\n",
               g_ui_element_counts.begun, c.frames, c.shapes, c.pulses, c.boxes,
               g_ui_text_counts.glow_passes + g_ui_text_counts.main_passes, g_ui_model_counts.draws,
               static_cast<unsigned long long>(g_ui_mesh_counts.drawn), c.patterns, c.patterns_white,
               c.spark_packets,
               c.refused + g_ui_element_counts.refused + g_ui_text_counts.refused + g_ui_model_counts.refused, signs);
  // The menus and the pointer.
  char menus[128];
  char picks[128];
  ui_list_counts_format(menus, sizeof menus);
  ui_pointer_counts_format(picks, sizeof picks);
  std::fprintf(stderr, "zorvane: %s; %s\n", menus, picks);
}
