// Screen shapes, the flat-colour shader and the device-state routines of the
// screen passes.
#include "engine/gfx/screen.h"

#include <cstring>

#include "engine/assets/handles.h"
#include "engine/core/arena_ref.h"
#include "engine/gfx/counters.h"
#include "engine/gfx/device.h"
#include "engine/gfx/family.h"
#include "engine/gfx/frame.h"
#include "engine/gfx/slots.h"

namespace {

// The declaration slots of the built-in shaders and their permutations.
struct BuiltinShader {
  // Index into family 0's permutations, checked against the family's count before use.
  u32 permutation;
  u32 format;
};
// The position in this table is the index that the two accessors take; entry 1 is the flat-colour
// shader.
constexpr BuiltinShader kBuiltinShaders[3] = {{0, 4}, {3, 1}, {16, 4}};
// Slots rather than declarations are kept, so the declaration is read through the slot at each
// use.
IDirect3DVertexDeclaration9** g_builtin_slots[3];
const ShaderPermutation* g_builtin_perms[3];

// Writes the bytes at the reservation with a no-overwrite lock.
void ring_write(const RingRange& r, const void* bytes) {
  IDirect3DVertexBuffer9* vb = g_dynamic_rings.vb;
  // A refused reservation carries no usable offset, so nothing is locked; draw_triangles makes the
  // same test and skips the draw.
  if (vb == nullptr || r.offset == kRingRefused) return;
  void* data = nullptr;
  if (!d3d_succeeded(vb->Lock(r.offset, r.bytes, &data, D3DLOCK_NOOVERWRITE)) || data == nullptr) return;
  std::memcpy(data, bytes, r.bytes);
  vb->Unlock();
}

// Binds the reservation as stream 0 and draws its triangles.
void draw_triangles(const RingRange& r, u32 stride, u32 vertices) {
  if (r.offset == kRingRefused) return;
  gfx_bind_dynamic_vb(r.offset, stride);
  // The vertex count must be a multiple of 3, since the primitive count is vertices / 3.
  g_gfx_vertex_count_word = vertices;
  gfx_draw_primitive(D3DPT_TRIANGLELIST, 0, vertices / 3);
}

// The top entry's rectangle size in pixels (1 when empty).
void top_size(f32* w, f32* h) {
  // Callers divide by these sizes, so an empty rectangle yields 1 instead of 0.
  const RenderTargetEntry& e = *gfx_target_top();
  *w = e.rect.width > 0 ? static_cast<f32>(e.rect.width) : 1.0f;
  *h = e.rect.height > 0 ? static_cast<f32>(e.rect.height) : 1.0f;
}

struct ClipRect {
  f32 x0, y0, x1, y1;
};

// The opposite corner is derived from the first, so the half-pixel shift moves the rectangle
// without changing its size. On a 100 x 100 target, x = 25, y = 0, w = 50, h = 100 gives x0 =
// -0.51, x1 = 0.49, y0 = 1.01 and y1 = -0.99.
ClipRect clip_rect(f32 x, f32 y, f32 w, f32 h) {
  f32 tw = 0.0f;
  f32 th = 0.0f;
  top_size(&tw, &th);
  ClipRect c;
  c.x0 = 2.0f * x / tw - 1.0f - 1.0f / tw;
  c.x1 = c.x0 + 2.0f * w / tw;
  c.y0 = 1.0f - 2.0f * y / th + 1.0f / th;
  c.y1 = c.y0 - 2.0f * h / th;
  return c;
}

}  // namespace

// ---- Shapes -----------------------------------------------------------------------------------

void gfx_fullscreen_triangle_vertices(RingRange* out, f32 a, f32 b) {
  // With a = b = 0 the corners are (-1, 1), (-1, -3) and (3, 1); the long edge passes exactly
  // through (1, -1), the last corner of the clip square. One triangle avoids the diagonal seam
  // that two would have.
  const ScreenVertex v[3] = {{a - 1.0f, b + 1.0f}, {a - 1.0f, b - 3.0f}, {a + 3.0f, b + 1.0f}};
  *out = gfx_dynvb_reserve(sizeof(v));
  ring_write(*out, v);
}

void gfx_fullscreen_triangle_uv_vertices(RingRange* out, f32 a, f32 b, f32 s0, f32 t0, f32 s1, f32 t1) {
  // The triangle's legs are twice as long as the clip square's sides, so the texture span is
  // doubled too. With s0 = 0 and s1 = 1 the far vertex gets s = 2, and halfway along, at the
  // square's right edge, s is 1.
  const ScreenVertexUv v[3] = {{a - 1.0f, b + 1.0f, s0, t0},
                               {a - 1.0f, b - 3.0f, s0, t0 + 2.0f * (t1 - t0)},
                               {a + 3.0f, b + 1.0f, s0 + 2.0f * (s1 - s0), t0}};
  *out = gfx_dynvb_reserve(sizeof(v));
  ring_write(*out, v);
}

void gfx_draw_fullscreen_triangle() {
  RingRange r{};
  gfx_fullscreen_triangle_vertices(&r, 0.0f, 0.0f);
  draw_triangles(r, sizeof(ScreenVertex), 3);
}

void gfx_draw_fullscreen_triangle_uv(f32 s0, f32 t0, f32 s1, f32 t1) {
  f32 w = 0.0f;
  f32 h = 0.0f;
  top_size(&w, &h);
  RingRange r{};
  // Shifting by half a pixel left and up lines texel centres up with Direct3D 9 pixel centres, so
  // a source of the target's size is sampled without blurring.
  gfx_fullscreen_triangle_uv_vertices(&r, -1.0f / w, 1.0f / h, s0, t0, s1, t1);
  draw_triangles(r, sizeof(ScreenVertexUv), 3);
}

void gfx_draw_quad_corners(const u16 rect[4]) {
  const ClipRect c = clip_rect(rect[0], rect[1], rect[2], rect[3]);
  // The two triangles share the diagonal from (x0, y0) to (x1, y1) and wind the same way, so
  // culling treats both alike.
  const ScreenVertex v[6] = {{c.x0, c.y0}, {c.x0, c.y1}, {c.x1, c.y1}, {c.x1, c.y1}, {c.x1, c.y0}, {c.x0, c.y0}};
  const RingRange r = gfx_dynvb_reserve(sizeof(v));
  ring_write(r, v);
  draw_triangles(r, sizeof(ScreenVertex), 6);
}

void gfx_draw_rect_pixels(const i32 record[10]) {
  // The texture width and height are divisors and must not be 0. With a width of 256, source x 64
  // and source width 128, s0 is 0.25 and s1 is 0.75.
  const f32 tw = static_cast<f32>(record[0]);
  const f32 th = static_cast<f32>(record[1]);
  const f32 s0 = static_cast<f32>(record[2]) / tw;
  const f32 t0 = static_cast<f32>(record[3]) / th;
  const f32 s1 = s0 + static_cast<f32>(record[4]) / tw;
  const f32 t1 = t0 + static_cast<f32>(record[5]) / th;
  const ClipRect c = clip_rect(static_cast<f32>(record[6]), static_cast<f32>(record[7]), static_cast<f32>(record[8]),
                               static_cast<f32>(record[9]));
  const ScreenVertexUv v[6] = {{c.x0, c.y0, s0, t0}, {c.x0, c.y1, s0, t1}, {c.x1, c.y1, s1, t1},
                               {c.x1, c.y1, s1, t1}, {c.x1, c.y0, s1, t0}, {c.x0, c.y0, s0, t0}};
  const RingRange r = gfx_dynvb_reserve(sizeof(v));
  ring_write(r, v);
  draw_triangles(r, sizeof(ScreenVertexUv), 6);
}

// ---- Built-in shaders ---------------------------------------------------------------------------

void gfx_builtin_shaders_init() {
  ShaderFamily* family = gfx_family(0);
  for (u32 i = 0; i < 3; ++i) {
    // Cleared before the checks, so a repeated start-up cannot leave pointers into an earlier
    // family, and an absent permutation reads as null.
    g_builtin_slots[i] = nullptr;
    g_builtin_perms[i] = nullptr;
    if (family == nullptr || kBuiltinShaders[i].permutation >= family->permutation_count) continue;
    const ShaderPermutation* p = &family->permutations[kBuiltinShaders[i].permutation];
    g_builtin_perms[i] = p;
    g_builtin_slots[i] = gfx_perm_slot_get(p, kBuiltinShaders[i].format);
  }
}

IDirect3DVertexDeclaration9** gfx_builtin_declaration(u32 index) { return index < 3 ? g_builtin_slots[index] : nullptr; }
const ShaderPermutation* gfx_builtin_permutation(u32 index) { return index < 3 ? g_builtin_perms[index] : nullptr; }

void gfx_set_flat_colour_shader(Vec4 colour) {
  IDirect3DDevice9* d = gfx_dev();
  // Without its permutation the call changes no device state, so whatever shader was bound before
  // stays bound.
  if (d == nullptr || g_builtin_perms[1] == nullptr) return;
  d->SetVertexDeclaration(g_builtin_slots[1] != nullptr ? *g_builtin_slots[1] : nullptr);
  gfx_bind_shader_pair(g_builtin_perms[1]);
  const Vec4 zero{0.0f, 0.0f, 0.0f, 0.0f};
  // The count is in four-float registers, so one register takes the whole colour starting at x.
  d->SetPixelShaderConstantF(0, &colour.x, 1);
  d->SetPixelShaderConstantF(1, &zero.x, 1);
}

// ---- Targets ------------------------------------------------------------------------------------

void gfx_unbind_targets(u32 count, bool depth) {
  IDirect3DDevice9* d = gfx_dev();
  if (d != nullptr) {
    // Starts at 1 because Direct3D 9 does not allow render target 0 to be set to none.
    for (u32 i = 1; i < count; ++i) d->SetRenderTarget(i, nullptr);
    if (depth) d->SetDepthStencilSurface(nullptr);
  }
  gfx_set_multisample(false);
}

void gfx_apply_target_set(RenderTarget* const* set, u32 new_count, u32 old_count, IDirect3DSurface9* depth,
                          bool no_depth) {
  IDirect3DDevice9* d = gfx_dev();
  if (d != nullptr) {
    // Unbinds what the previous, larger set left behind. Going from 4 targets to 2 clears 2 and 3;
    // going to 0 clears from 1 on, as target 0 cannot be none.
    for (u32 i = new_count; i < old_count && i < kMaxColourTargets; ++i) {
      if (i > 0) d->SetRenderTarget(i, nullptr);
    }
    for (u32 i = 0; i < new_count; ++i) d->SetRenderTarget(i, set[i] != nullptr ? set[i]->surface : nullptr);
    d->SetDepthStencilSurface(no_depth ? nullptr : depth);
  }
  const u8 ms_class = new_count > 0 && set[0] != nullptr ? set[0]->ms_class : 0;
  // A class outside 0 to 2 falls back to setting 0, which keeps the index within the classes
  // handled here.
  gfx_set_multisample(g_gfx.render_settings[ms_class < 3 ? ms_class : 0] != 0);
}

RenderTarget* gfx_target_snapshot(RenderTarget* source) {
  if (source == nullptr) return nullptr;
  // Counted before the target is made, so a refused target counts as well.
  ++g_gfx_frame.target_switches;
  RenderTarget* copy = gfx_target_create(0, source->width, source->height, static_cast<D3DFORMAT>(source->format));
  if (copy == nullptr) return nullptr;
  IDirect3DDevice9* d = gfx_dev();
  // Null rectangles mean the whole surface, and as both have the same size, point filtering copies
  // pixels one to one. The new target is returned whether or not the copy succeeds; scene_copies
  // counts only successes.
  if (d != nullptr && source->surface != nullptr && copy->surface != nullptr &&
      d3d_succeeded(d->StretchRect(source->surface, nullptr, copy->surface, nullptr, D3DTEXF_POINT))) {
    ++g_render_counters.scene_copies;
  }
  return copy;
}

void gfx_target_chain(u32 n, RenderTarget** out, const RenderTarget* templ, u32 width, u32 height) {
  // Writing the test as i + 1 < n makes n = 0 do nothing instead of wrapping. Rounding up keeps
  // sizes from reaching 0: a width of 5 gives 3, 2, 1, 1. An entry is null when its target is
  // refused, so callers must check each one.
  for (u32 i = 0; i + 1 < n; ++i) {
    width = (width + 1) / 2;
    height = (height + 1) / 2;
    out[i] = gfx_target_create(0, static_cast<u16>(width), static_cast<u16>(height),
                               static_cast<D3DFORMAT>(templ->format));
  }
}

// The weights add up to 1 when entry 0 is used once and every other entry twice, once on each
// side. For x = 4 and count = 2 they are 0.25, 0.25 and 0.125: 0.25 + 0.5 + 0.25 = 1. The array
// needs count + 1 entries, and count must be at least 1.
void gfx_box_weights(u32 count, f32* out, f32 x) {
  const f32 w = 1.0f / x;
  for (u32 i = 0; i < count; ++i) out[i] = w;
  out[count] = w * (x - 1.0f - 2.0f * static_cast<f32>(count - 1)) / 2.0f;
}

// ---- Look-ups -----------------------------------------------------------------------------------

TextureEntry* tex_resolve_texture_asset(const AssetScope* scope, u32 key_low, u32 key_high) {
  const ItemHandle reference = asset_find_handle(scope, key_low, key_high, kTextureNameType);
  if (reference == 0) return nullptr;
  const u8* record = asset_handle_item(reference, 0, scope);
  if (record == nullptr) return nullptr;
  u32 texture_key[2];
  std::memcpy(texture_key, record, sizeof(texture_key));
  const ItemHandle texture = asset_find_handle(scope, texture_key[0], texture_key[1], kTextureEntryType);
  if (texture == 0) return nullptr;
  u8* data = asset_handle_item(texture, 0, scope);
  return data != nullptr ? ArenaRef<TextureEntry>::of(reinterpret_cast<TextureEntry*>(data)).get() : nullptr;
}

// Compares instead of subtracting because an unsigned difference wraps: 0xFFFFFFFF - 0 read as an
// int would be -1, the wrong sign.
int gfx_compare_u32(u32 a, u32 b) { return a < b ? -1 : (a > b ? 1 : 0); }
