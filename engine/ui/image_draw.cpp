/*
 * Draws images placed in text as textured quads with an optional shadow. text_image_draw_default
 * checks the texture, has text_image_quads write the vertices into the dynamic vertex ring, takes
 * colours from command memory and passes both to text_image_records_push, which queues one record
 * per usable range. The callbacks stored in those records set the pixel constants later, when the
 * records are drawn. A quad that is culled, refused or left without a colour is marked by a
 * kRingRefused offset and skipped from then on. ui_draw_install hands the entry points to the text
 * layer.
 */
#include "engine/ui/image_draw.h"

#include <cmath>
#include <cstring>

#include "engine/gfx/device.h"
#include "engine/gfx/slots.h"
#include "engine/text/anchors.h"
#include "engine/text/canvas.h"
#include "engine/ui/text_glyph.h"
#include "engine/ui/ui_element_text.h"
#include "engine/text/text.h"

namespace {

// Measured in quarter turns, not radians.
constexpr f32 kImageDrawQuarterSlack = 1.0f / 65536.0f;
// Turns radians into quarter turns: pi / 2 becomes 1.
constexpr f32 kImageDrawTwoOverPi = 0.63661977236758134f;

// Four floats = bytes / 255 times the factor, in the command arena.
f32* image_draw_colour(u32 colour, f32 factor) {
  // Command memory, because a draw callback reads the colour after this call has returned.
  f32* c = static_cast<f32*>(gfx_command_take(4 * sizeof(f32), 16));
  if (c == nullptr) return nullptr;
  // The lowest byte comes first: 0xFF000080 at factor 0.5 gives about 0.25, 0, 0 and 0.5.
  for (u32 i = 0; i < 4; ++i) c[i] = static_cast<f32>((colour >> (8 * i)) & 0xFFu) / 255.0f * factor;
  return c;
}

// The texture coordinates at a point of the quad given as fractions of its
// width (from the left) and height (from the top).
void image_draw_texel_at(const f32 corners[4][2], f32 fx, f32 fy, f32* u, f32* v) {
  // Bilinear weights in corner order, adding up to 1: a quarter across the top edge gives 0.75,
  // 0.25, 0 and 0.
  const f32 w[4] = {(1.0f - fx) * (1.0f - fy), fx * (1.0f - fy), fx * fy, (1.0f - fx) * fy};
  *u = *v = 0.0f;
  for (u32 i = 0; i < 4; ++i) {
    *u += w[i] * corners[i][0];
    *v += w[i] * corners[i][1];
  }
}

i32 image_draw_slot_by_key(u64 key) {
  // The key's low half is passed first, then its high half.
  return tex_slot_find(static_cast<u32>(key), static_cast<u32>(key >> 32));
}

bool image_draw_texture_size(u32 slot, u32* width, u32* height) {
  const TextureEntry* e = tex_slot_entry(slot);
  // The outputs stay untouched when there is no entry.
  if (e == nullptr) return false;
  tex_slot_size(width, height, e);
  return true;
}

}  // namespace

void text_image_vertices(const ImageParams& p, TextImageVertex out[kTextImageVertices], const f32 clip[4], f32 left,
                         f32 top, f32 right, f32 bottom) {
  // Corners in the order top-left, top-right, bottom-right, bottom-left.
  f32 x[4] = {left, right, right, left};
  f32 y[4] = {top, top, bottom, bottom};
  const f32 tex[4][2] = {
      {p.rect[0], p.rect[1]}, {p.rect[2], p.rect[1]}, {p.rect[2], p.rect[3]}, {p.rect[0], p.rect[3]}};
  f32 uv[4][2];
  const f32 turns = p.rotation * kImageDrawTwoOverPi;
  const f32 k = std::nearbyint(turns);
  // The finite test has to come before the cast to an integer below; an angle that is not finite
  // takes the other branch.
  if (std::isfinite(turns) && std::fabs(k - turns) <= kImageDrawQuarterSlack) {
    // A quarter-turn multiple: the texture rectangle's corners move round
    // the quad's, one corner per quarter turn (clockwise on the screen).
    const u32 q = static_cast<u32>(static_cast<i64>(k) & 3);
    f32 turned[4][2];
    for (u32 i = 0; i < 4; ++i) {
      // With q = 1, corner 1 takes tex[0], so the texture's top-left shows at the quad's
      // top-right.
      turned[i][0] = tex[(i + 4 - q) & 3][0];
      turned[i][1] = tex[(i + 4 - q) & 3][1];
    }
    // Clip holds left, top, right, bottom with y up, so the top is the larger value and is cut
    // from above.
    const f32 cl = left < clip[0] ? clip[0] : left;
    const f32 cr = right > clip[2] ? clip[2] : right;
    const f32 ct = top > clip[1] ? clip[1] : top;
    const f32 cb = bottom < clip[3] ? clip[3] : bottom;
    const f32 w = right - left;
    const f32 h = top - bottom;
    // The cut edges as fractions of the full quad, so the texture is cropped and not squeezed.
    // Left -1.2 and right 0.8 against a clip at -1 give fl = 0.1. A side of zero length keeps 0
    // and 1 instead of dividing by 0.
    const f32 fl = w != 0.0f ? (cl - left) / w : 0.0f;
    const f32 fr = w != 0.0f ? (cr - left) / w : 1.0f;
    const f32 ft = h != 0.0f ? (top - ct) / h : 0.0f;
    const f32 fb = h != 0.0f ? (top - cb) / h : 1.0f;
    const f32 fx[4] = {fl, fr, fr, fl};
    const f32 fy[4] = {ft, ft, fb, fb};
    for (u32 i = 0; i < 4; ++i) image_draw_texel_at(turned, fx[i], fy[i], &uv[i][0], &uv[i][1]);
    x[0] = x[3] = cl;
    x[1] = x[2] = cr;
    y[0] = y[1] = ct;
    y[2] = y[3] = cb;
  } else {
    // Any other angle: the corners turn about the centre on the canvas
    // (y down, so a positive angle turns clockwise), uncut.
    std::memcpy(uv, tex, sizeof(uv));
    const UiCanvas& c = g_ui_canvas;
    // Clip space scales its two axes differently, so turning there would skew the image unless the
    // canvas were square. Offsets from the centre go to canvas units, turn, and come back; as they
    // are offsets, the scales alone are enough.
    const f32 sx = c.from_ndc[kUiSpaceCanvas][kUiAxisX];
    const f32 sy = c.from_ndc[kUiSpaceCanvas][kUiAxisY];
    const f32 ix = c.to_ndc[kUiSpaceCanvas][kUiAxisX];
    const f32 iy = c.to_ndc[kUiSpaceCanvas][kUiAxisY];
    const f32 mx = (left + right) * 0.5f;
    const f32 my = (top + bottom) * 0.5f;
    const f32 cs = std::cos(p.rotation);
    const f32 sn = std::sin(p.rotation);
    for (u32 i = 0; i < 4; ++i) {
      const f32 dx = (x[i] - mx) * sx;
      const f32 dy = (y[i] - my) * sy;
      x[i] = mx + (dx * cs - dy * sn) * ix;
      y[i] = my + (dx * sn + dy * cs) * iy;
    }
  }
  // Two triangles that share the diagonal from top-right to bottom-left.
  static constexpr u32 kOrder[kTextImageVertices] = {0, 1, 3, 3, 1, 2};
  for (u32 i = 0; i < kTextImageVertices; ++i) {
    const u32 n = kOrder[i];
    out[i] = TextImageVertex{x[n], y[n], uv[n][0], uv[n][1]};
  }
}

RingRange text_image_quad(const f32 extents[2], const ImageParams& p, const f32 clip[4], f32 x, f32 y) {
  const RingRange none{kRingRefused, 0};
  const f32 hx = extents[0];
  const f32 vx = extents[1];
  // The image hangs from the baseline y, with y down. At y = 100, vx = 1, no offset, scale_y 20,
  // ascent 0.8 and descent 0.2, it runs from 84 to 104.
  const f32 left = x + p.offset_x * hx;
  const f32 right = left + p.advance * hx * p.scale_x;
  const f32 top = y + p.offset_y * vx - p.scale_y * vx * p.ascent;
  const f32 bottom = y + p.offset_y * vx + p.scale_y * vx * p.descent;
  f32 n[4];
  ui_rect_to_ndc(UiRect{left, top, right, bottom, 0, 0}, n);  // left, top, right, bottom (y up)
  // Sorted so that the cull and the clip also hold for a negative scale, which would swap the
  // edges.
  const f32 nl = n[0] < n[2] ? n[0] : n[2];
  const f32 nr = n[0] < n[2] ? n[2] : n[0];
  const f32 nt = n[1] > n[3] ? n[1] : n[3];
  const f32 nb = n[1] > n[3] ? n[3] : n[1];
  // Written so that NaN corners count as outside.
  if (!(nr >= clip[0] && nl <= clip[2] && nt >= clip[3] && nb <= clip[1])) {
    ++g_text_image_counts.culled;
    return none;
  }
  // Reserved after the cull, so quads outside the clip use no ring space.
  const RingRange r = gfx_dynvb_reserve(kTextImageQuadBytes);
  IDirect3DVertexBuffer9* vb = g_dynamic_rings.vb;
  void* data = nullptr;
  // D3DLOCK_NOOVERWRITE promises not to touch bytes that queued draws still use, so only the range
  // just reserved may be written.
  if (r.offset == kRingRefused || r.bytes < kTextImageQuadBytes || vb == nullptr ||
      !d3d_succeeded(vb->Lock(r.offset, kTextImageQuadBytes, &data, D3DLOCK_NOOVERWRITE)) || data == nullptr) {
    ++g_text_image_counts.refused;
    return none;
  }
  TextImageVertex v[kTextImageVertices];
  text_image_vertices(p, v, clip, nl, nt, nr, nb);
  std::memcpy(data, v, sizeof(v));
  vb->Unlock();
  ++g_text_image_counts.quads;
  return RingRange{r.offset, kTextImageQuadBytes};
}

u32 text_image_quads(const TextImageContext& context, const ImageParams& params, f32 x, f32 y, RingRange ranges[2]) {
  const f32 extents[2] = {context.hx, context.vx};
  ranges[0] = text_image_quad(extents, params, context.clip, x, y);
  const bool shadow =
      context.shadow != 0 && context.params != nullptr && (context.params->flags & kTextParamShadow) != 0;
  // The result says how many ranges were written, not how many are usable; with 1, ranges[1] is
  // left as it was.
  if (!shadow) return 1;
  // The shadow is the same quad moved by its offset, scaled by the same extents as the image.
  ranges[1] = text_image_quad(extents, params, context.clip, x + context.params->shadow_x * context.hx,
                              y + context.params->shadow_y * context.vx);
  if (text_image_range_valid(ranges[1])) ++g_text_image_counts.shadows;
  return 2;
}

u32 text_image_records_push(u32 state, i32 slot, const TextImageContext& context, const RingRange* ranges,
                            const u32* kinds, const ItemFn* callbacks, void* const* data, u32 count) {
  u32 pushed = 0;
  // The state's low 12 bits go to bits 4-15 with 4 below them: state 3 gives 52.
  const u32 a = (state & 0xFFFu) * 16u + 4u;
  for (u32 i = 0; i < count; ++i) {
    if (!text_image_range_valid(ranges[i])) continue;
    // The shadow lies one layer below its image; layer 0 has none below.
    const u8 layer = i == 0 || context.layer == 0 ? context.layer : static_cast<u8>(context.layer - 1);
    // The slot fills the low bits and the kind starts at bit 18. The slot must not be negative, as
    // its sign bits would cover the other fields.
    const u32 b = static_cast<u32>(slot) | kTextImageTextureBits | kinds[i] << 18;
    // Only the pointer is stored, so the data has to last until the record is drawn.
    const ItemCallbacks item{data[i], callbacks[i], nullptr};
    if (rend_push_geometry_record(GroupCallbacks{}, item, context.list, layer, a, b, ranges[i].offset,
                                  kTextImageQuadBytes, kTextImageVertices) != nullptr) {
      ++pushed;
    }
  }
  g_text_image_counts.records += pushed;
  return pushed;
}

// Null when command memory is full, so callers have to test the result.
f32* text_white_colour() {
  f32* c = static_cast<f32*>(gfx_command_take(4 * sizeof(f32), 16));
  if (c != nullptr) c[0] = c[1] = c[2] = c[3] = 1.0f;
  return c;
}

void text_image_colour_draw(const ShaderPermutation*, const Mat34*, u32, u32, void* user) {
  IDirect3DDevice9* d = gfx_dev();
  if (d == nullptr || user == nullptr) return;
  d->SetPixelShaderConstantF(2, static_cast<const f32*>(user), 1);
}

// User is the TextElementImage that text_image_draw_default filled in for the image itself; the
// shadow goes through text_image_colour_draw.
void text_image_element_draw(const ShaderPermutation*, const Mat34*, u32, u32, void* user) {
  if (user == nullptr) return;
  const auto* r = static_cast<const TextElementImage*>(user);
  // The element's shading from its main text record, and the text colour
  // the image takes.
  ui_text_element_shading(r->element);
  if (IDirect3DDevice9* d = gfx_dev()) d->SetPixelShaderConstantF(2, r->colour, 1);
  ++g_text_image_counts.element_draws;
}

void text_image_draw_default(const TextImageContext* context, const f32* params, u32 state, i32 slot, f32 x, f32 y) {
  if (context == nullptr || params == nullptr || context->params == nullptr) return;
  u32 w = 0, h = 0;
  if (!text_texture_size(slot, &w, &h)) {
    ++g_text_image_counts.untextured;
    return;
  }
  ImageParams p;
  // Params must hold at least a whole ImageParams, since that many bytes are copied.
  std::memcpy(&p, params, sizeof(p));
  RingRange ranges[2];
  const u32 count = text_image_quads(*context, p, x, y, ranges);
  const TextParams& tp = *context->params;
  // With the state bit set, element goes on to ui_text_element_shading, which reads a whole
  // UiTextPassRecord there. Without it only element[0] is read, as an alpha.
  const bool element = (state & kTextStateElement) != 0 && context->element != nullptr;
  u32 kinds[2] = {kTextImageKindColour, kTextImageKindColour};
  ItemFn callbacks[2] = {text_image_colour_draw, text_image_colour_draw};
  void* data[2] = {nullptr, nullptr};
  if (element) {
    kinds[0] = kTextImageKindElement;
    callbacks[0] = text_image_element_draw;
    auto* r = static_cast<TextElementImage*>(gfx_command_take(sizeof(TextElementImage), 16));
    const f32* colour = image_draw_colour(tp.colour, 1.0f);
    // Both takes must succeed; otherwise data[0] stays null and the loop below drops the image
    // while its shadow may still be drawn.
    if (r != nullptr && colour != nullptr) {
      r->element = context->element;
      std::memcpy(r->colour, colour, sizeof(r->colour));
      data[0] = r;
    }
    // White times the shadow colour.
    data[1] = image_draw_colour(tp.shadow_colour, 1.0f);
  } else {
    // No element means full alpha; otherwise the fade applies to image and shadow alike.
    const f32 alpha = context->element != nullptr ? context->element[0] : 1.0f;
    data[0] = image_draw_colour(tp.colour, alpha);
    data[1] = image_draw_colour(tp.shadow_colour, alpha);
  }
  for (u32 i = 0; i < count; ++i) {
    // A colour the frame could not hold: the quad is not drawn.
    if (data[i] == nullptr) ranges[i] = RingRange{kRingRefused, 0};
  }
  text_image_records_push(state, slot, *context, ranges, kinds, callbacks, data, count);
}

// Passes function pointers only and draws nothing itself.
void ui_draw_install() {
  text_material_default_set(text_image_draw_default);
  text_image_ops_set(UiImageOps{image_draw_slot_by_key, image_draw_texture_size});
  text_render_type_hook_set(text_render_type_register);
}
