#pragma once
// Screen passes and the small device-state routines around them.
//
// The renderer's screen passes draw a few fixed shapes, given in clip space
// (x and y from -1 to 1, y up): a screen-covering triangle with or without
// texture coordinates, a rectangle given in pixels, a flat-coloured quad.
// Every shape is written into the dynamic vertex ring with a no-overwrite
// lock, and the number of vertices bound is left in the current-vertex-count
// word. Pixel positions refer to the top entry of the render-target stack,
// whose rectangle is W x H pixels; a pixel rectangle {x, y, w, h} maps to
//   X0 = 2x/W - 1 - 1/W, X1 = X0 + 2w/W,  Y0 = 1 - 2y/H + 1/H, Y1 = Y0 - 2h/H,
// half a pixel off, where Direct3D 9 puts pixel centres.
//
// Main thread only.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/gfx/rings.h"
#include "engine/gfx/state.h"
#include "engine/gfx/targets.h"

struct AssetScope;

// Vertex layouts: position only (8 bytes) and position with a texture
// coordinate (16 bytes).
struct ScreenVertex {
  f32 x;
  f32 y;
};
struct ScreenVertexUv {
  f32 x;
  f32 y;
  f32 s;
  f32 t;
};
static_assert(sizeof(ScreenVertex) == 8 && sizeof(ScreenVertexUv) == 16);

// Reserves 24 bytes and writes (a - 1, b + 1), (a - 1, b - 3), (a + 3, b + 1):
// one triangle whose inside covers the clip square.
void gfx_fullscreen_triangle_vertices(RingRange* out, f32 a, f32 b);
// Reserves 48 bytes: the same triangle with texture coordinates, so that the
// clip square shows exactly the rectangle (s0, t0)-(s1, t1).
void gfx_fullscreen_triangle_uv_vertices(RingRange* out, f32 a, f32 b, f32 s0, f32 t0, f32 s1, f32 t1);
// The triangle at a = b = 0, stride 8, one triangle.
void gfx_draw_fullscreen_triangle();
// The textured triangle half a pixel off (a = -1/W, b = 1/H), stride 16.
void gfx_draw_fullscreen_triangle_uv(f32 s0, f32 t0, f32 s1, f32 t1);
// A pixel rectangle {x, y, w, h}: six 8-byte vertices (X0,Y0), (X0,Y1),
// (X1,Y1), (X1,Y1), (X1,Y0), (X0,Y0); two triangles.
void gfx_draw_quad_corners(const u16 rect[4]);
// {texture width TW, height TH, source x, y, w, h in texels, destination x,
// y, w, h in pixels}: six 16-byte vertices in the corner order above with
// s0 = sx / TW, t0 = sy / TH, s1 = s0 + sw / TW, t1 = t0 + sh / TH.
void gfx_draw_rect_pixels(const i32 record[10]);

// The flat-colour shader (family 0, permutation 3) with its declaration;
// pixel constant 0 the colour, 1 zero.
void gfx_set_flat_colour_shader(Vec4 colour);
// Renderer start-up: the declaration slots of family 0's built-in shaders
// (permutation 0 with vertex format 4, 3 with format 1, 16 with format 4);
// none when family 0 did not load.
void gfx_builtin_shaders_init();
struct ShaderPermutation;
IDirect3DVertexDeclaration9** gfx_builtin_declaration(u32 index);  // 0, 1, 2 as above
const ShaderPermutation* gfx_builtin_permutation(u32 index);

// Render targets 1 to count - 1 and (when depth) the depth surface set to
// none, multisample antialiasing off with mask 0.
void gfx_unbind_targets(u32 count, bool depth);
// Targets from the new count up to the old count cleared, targets 0 to
// new count - 1 set from the set, the depth surface (none when no_depth),
// then multisample antialiasing from the first target's multisample class.
void gfx_apply_target_set(RenderTarget* const* set, u32 new_count, u32 old_count, IDirect3DSurface9* depth,
                          bool no_depth);
// A new colour target of the source's size and format holding a copy of the
// whole source; null when the device refuses the target.
RenderTarget* gfx_target_snapshot(RenderTarget* source);
// Fills n - 1 entries with colour targets of the template's format, each
// half the previous size ((w + 1) / 2, (h + 1) / 2), from the given size.
void gfx_target_chain(u32 n, RenderTarget** out, const RenderTarget* templ, u32 width, u32 height);
// out[i] = 1/x for i < count; out[count] = (1/x)(x - 1 - 2(count - 1))/2.
void gfx_box_weights(u32 count, f32* out, f32 x);
// The texture entry a texture reference (data type 45) of the scope names
// through its key, or null when either item is absent.
TextureEntry* tex_resolve_texture_asset(const AssetScope* scope, u32 key_low, u32 key_high);
// -1, 0 or 1: a three-way unsigned comparison.
int gfx_compare_u32(u32 a, u32 b);
