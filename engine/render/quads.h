#pragma once
// Quad callbacks: the small draws behind sprites, beams, screen rectangles
// and bands. Each callback receives its payload record (written into the
// command arena just before its command), reserves exactly its six
// vertices in the dynamic vertex buffer, locks only that range with
// no-overwrite, writes them and draws two triangles. The caller has set the
// state from the command's state words.
//
// Also here: the UI toolkit's draw-call writers, which queue screen quads
// as compact commands into bin 6 of a layer. Main thread only.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/render/item_types.h"
#include "engine/render/items.h"

// ---- Vertex layouts ---------------------------------------------------------------------------------

// Texture coordinates of world quads: 0x7FFF is 1.0.
constexpr u16 kQuadUvOne = 0x7FFF;
struct WorldQuadVertex {
  f32 x, y, z;
  u16 u, v;
  u32 colour;  // ARGB
};
struct ScreenColourVertex {
  f32 x, y, u, v;
  u32 colour;
};
struct ScreenQuadVertex {
  f32 x, y, u, v;
};
struct ScreenDepthVertex {
  f32 x, y, z, u, v;
  u32 colour;
};
struct BandVertex {
  f32 x, y;
  u32 colour;
};
// A line item's end: built-in vertex format 9 (position, colour).
struct LineVertex {
  f32 x, y, z;
  u32 colour;  // ARGB
};
static_assert(sizeof(WorldQuadVertex) == 20 && sizeof(ScreenColourVertex) == 20 && sizeof(ScreenQuadVertex) == 16 &&
              sizeof(ScreenDepthVertex) == 24 && sizeof(BandVertex) == 12 && sizeof(LineVertex) == 16);
constexpr u32 kLineVertexFormat = 9;

// ---- Payload records --------------------------------------------------------------------------------
// The sprite records are SpriteRecord and RotatedSpriteRecord (items.h).

struct BeamRecord {
  f32 start[3];
  f32 end[3];
  f32 half_width;
  u32 colour;
};
static_assert(sizeof(BeamRecord) == 32);

struct UiQuadRecord {
  f32 x, y, w, h;
  u32 colour;
  f32 s0, t0, s1, t1;
};
static_assert(sizeof(UiQuadRecord) == 36);

// Records in memory only: the callbacks are native pointers.
struct UiQuadCallbacksRecord {
  f32 x, y, w, h;
  f32 s0, t0, s1, t1;
  GroupCallbacks group;
  ItemCallbacks item;
};
static_assert(sizeof(UiQuadCallbacksRecord) == 80);

struct UiDepthQuadRecord {
  f32 x, y, w, h;
  f32 z;
  u32 colour;
  f32 s0, t0, s1, t1;
};
static_assert(sizeof(UiDepthQuadRecord) == 40);

struct UiFreeQuadRecord {
  f32 corners[8];  // A, B, C, D as (x, y)
  f32 uv[8];       // their texture coordinates
  u32 colour;
};
static_assert(sizeof(UiFreeQuadRecord) == 68);

struct RotatedUvRecord {
  f32 x, y, w, h;
  u32 colour;
  f32 c, s;
};
static_assert(sizeof(RotatedUvRecord) == 28);

// ---- Callbacks (the DrawCommand signature) ----------------------------------------------------------
// rend_sprite_draw and rend_rotated_sprite_draw are declared in items.h.

// A glow segment: a camera-facing quad of width `width` between two points.
struct GlowSegmentRecord {
  f32 a[3];
  f32 b[3];
  f32 width;
  u32 colour;
};
static_assert(sizeof(GlowSegmentRecord) == 32);
// The quad's four corners {a - s, a + s, b + s, b - s}, s the side vector
// (the cross product of b - a and the direction from the eye to the
// midpoint) scaled to the width; false (nothing to draw) when the segment
// has no length or is seen end-on.
bool rend_glow_segment_corners(const GlowSegmentRecord& r, Vec4 eye, Vec4 out[4]);
// The draw callback: six vertices of 20 bytes into the dynamic ring.
void rend_glow_segment_draw(const ShaderPermutation* permutation, IDirect3DVertexDeclaration9** declaration, u32 a,
                            u32 b, void* user);
void rend_beam_draw(const ShaderPermutation* permutation, IDirect3DVertexDeclaration9** declaration, u32 a, u32 b,
                    void* user);
void rend_ui_quad_draw(const ShaderPermutation* permutation, IDirect3DVertexDeclaration9** declaration, u32 a, u32 b,
                       void* user);
void rend_ui_quad_callbacks_draw(const ShaderPermutation* permutation, IDirect3DVertexDeclaration9** declaration,
                                 u32 a, u32 b, void* user);
void rend_ui_quad_depth_draw(const ShaderPermutation* permutation, IDirect3DVertexDeclaration9** declaration, u32 a,
                             u32 b, void* user);
void rend_ui_free_quad_draw(const ShaderPermutation* permutation, IDirect3DVertexDeclaration9** declaration, u32 a,
                            u32 b, void* user);
void rend_ui_rotated_uv_quad_draw(const ShaderPermutation* permutation, IDirect3DVertexDeclaration9** declaration,
                                  u32 a, u32 b, void* user);

// Quads the callbacks drew (their two triangles reached the device).
struct QuadDrawCounts {
  u32 beams;
  u32 callback_quads;
  u32 rotated_uv_rects;
};
extern QuadDrawCounts g_quad_draw_counts;

// ---- Other operations -------------------------------------------------------------------------------

// A band from x = -1 to 1 between heights y0 and y1 in the colour, queued
// as a short render item of six vertices. Null when the buffer or the arena
// refuses it.
ShortRenderItem* rend_queue_band_quad(DrawListLayer* layer, u8 order, u32 a, u32 b, f32 y0, f32 y1, u32 colour);
// A line item: one line from `from` to `to` (the item's space is the
// identity, so the points are where the camera the group's callback sets
// sees them) in the colour, its two vertices (format 9) in the dynamic
// buffer, queued as a short render item drawn as a line list (word A's
// primitive nibble is replaced by it) with the group's and the item's
// callbacks: the group's begin runs once for a run of items of one group
// (what the lines share, such as their camera), the item's draw before
// its line. Null when the buffer or the arena refuses it.
ShortRenderItem* rend_queue_line_item(DrawListLayer* layer, u8 order, u32 a, u32 b, Vec4 from, Vec4 to, u32 colour,
                                      const GroupCallbacks& group, const ItemCallbacks& item);
// The texture coordinates of the corners (-0.5, -0.5), (0.5, -0.5),
// (0.5, 0.5), (-0.5, 0.5) turned by (c, s): each (u, v, u, v).
void rend_rotated_uv_square(f32 c, f32 s, Vec4 out[4]);

// ---- The UI toolkit's draw-call writers -------------------------------------------------------------

// A compact command {A, B, node, callback, user} at the tail of bin 6 of the
// layer; null when refused.
CompactCommand* ui_draw_call_push(DrawListLayer* layer, u8 order, u16 node_flags, u32 a, u32 b,
                                  DrawCommandFn callback, void* user);
CompactCommand* ui_draw_quad_cmd(u32 colour, DrawListLayer* layer, u8 order, u32 a, u32 b, f32 x, f32 y, f32 w, f32 h,
                                 f32 s0, f32 t0, f32 s1, f32 t1);
CompactCommand* ui_draw_depth_quad_cmd(u32 colour, DrawListLayer* layer, u8 order, u32 a, u32 b, f32 x, f32 y, f32 w,
                                       f32 h, f32 z, f32 s0, f32 t0, f32 s1, f32 t1);
CompactCommand* ui_draw_corner_quad_cmd(u32 colour, DrawListLayer* layer, u8 order, u32 a, u32 b,
                                        const f32 corners[8], const f32 uv[8]);
