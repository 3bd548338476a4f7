#pragma once
// Inline images and icons inside a text: the default image drawer that the
// material table's entry 1 calls while emission walks a text's records.
// An image is one textured quad in the dynamic vertex buffer, placed on
// the baseline by its ImageParams, tinted with the text colour, cut to the
// text's clip rectangle and, when the text casts a shadow, followed by a
// shadow quad one layer below. A text drawn with a UI element's shading
// (draw-state bit 12) draws its image with the element's record instead.
//
// This library stands above the renderer: it reserves vertex memory and
// queues the geometry records. Main thread, between frame begin and the
// render frame.
#include "engine/core/types.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/rings.h"
#include "engine/render/items.h"
#include "engine/text/materials.h"
#include "engine/text/text_style.h"

// The context emission builds for each image call.
struct TextImageContext {
  DrawListLayer* list;  // the render list the records go to
  u8 layer;  // the image's sort layer; its shadow goes one below
  const TextParams* params;  // the working parameters (colours, shadow)
  f32 clip[4];  // NDC left, top, right, bottom (y up)
  u8 shadow;  // images: style flag bit 2 clear; icons: bit 3 clear
  const f32* element;  // the element's colour and transform record, or null; its first float is the alpha
  f32 hx;  // extent factors (text_image_extent)
  f32 vx;
};

struct TextImageVertex {
  f32 x, y;  // NDC
  f32 u, v;
};
static_assert(sizeof(TextImageVertex) == 16);
constexpr u32 kTextImageVertices = 6;
constexpr u32 kTextImageQuadBytes = kTextImageVertices * sizeof(TextImageVertex);
static_assert(kTextImageQuadBytes == 96);

// Record kinds (bits 18 and up of the texture word).
constexpr u32 kTextImageKindColour = 34;
constexpr u32 kTextImageKindElement = 46;
constexpr u32 kTextImageTextureBits = 0x4002000u;

// A quad's range in the dynamic vertex buffer; {kRingRefused, 0}: none.
inline bool text_image_range_valid(const RingRange& r) { return r.offset != kRingRefused; }

// The default material callback: 1 or 2 quads. A slot outside the 2048 or
// without a texture draws nothing (counted).
void text_image_draw_default(const TextImageContext* context, const f32* params, u32 state, i32 slot, f32 x, f32 y);

// The image quad at (x, y) into ranges[0] and, when the context's switch
// and the parameters' shadow flag are both on, the shadow quad at
// (x + shadow x hx, y + shadow y vx) into ranges[1]. Returns the ranges
// filled (1 or 2); a culled or refused quad's range is {kRingRefused, 0}.
u32 text_image_quads(const TextImageContext& context, const ImageParams& params, f32 x, f32 y, RingRange ranges[2]);

// Places one quad in canvas units (design frame, y down): left = x + offset
// x hx, right = left + advance hx scale x, top = y + offset y vx - scale y
// vx ascent, bottom = y + offset y vx + scale y vx descent; converts it to
// NDC and, unless it lies wholly outside the clip, reserves 96 bytes, locks
// them, writes the vertices and unlocks.
RingRange text_image_quad(const f32 extents[2], const ImageParams& params, const f32 clip[4], f32 x, f32 y);

// The six vertices of a quad given in NDC (top above bottom). A rotation
// within 1/65536 of a quarter-turn multiple turns the texture rectangle by
// those quarter turns and cuts the quad to the clip, moving the texture
// coordinates in proportion; any other rotation turns the corners about
// the quad's centre (on the canvas, so the quad keeps its shape) uncut.
// Triangles: top-left, top-right, bottom-left; bottom-left, top-right,
// bottom-right.
void text_image_vertices(const ImageParams& params, TextImageVertex out[kTextImageVertices], const f32 clip[4],
                         f32 left, f32 top, f32 right, f32 bottom);

// One geometry record of 6 vertices per valid range: the first in the
// context's layer, the others one below; render state (state AND 0xFFF) x
// 16 + 4; texture word slot OR 0x4002000 OR kind << 18. Returns the
// records pushed.
u32 text_image_records_push(u32 state, i32 slot, const TextImageContext& context, const RingRange* ranges,
                            const u32* kinds, const ItemFn* callbacks, void* const* data, u32 count);

// Four floats of 1 in the frame's command arena (null when it is full).
f32* text_white_colour();

// The colour callback: pixel constant 2 from the four floats at `user`.
void text_image_colour_draw(const ShaderPermutation* permutation, const Mat34* transform, u32 a, u32 b, void* user);
// The element image's draw record: the element's main text record and the
// text colour the image takes.
struct TextElementImage {
  const f32* element;
  f32 colour[4];
};
// The element callback: the element shading (VS c33, PS c19-c30, the
// pattern on stage 1) from the record's element text record
// (ui_text_element_shading) and pixel constant 2 from its colour; counted.
void text_image_element_draw(const ShaderPermutation* permutation, const Mat34* transform, u32 a, u32 b, void* user);

// Start-up, before the renderer's UI start-up: installs the default drawer
// into the material table and the texture-slot services of the text layer.
void ui_draw_install();
