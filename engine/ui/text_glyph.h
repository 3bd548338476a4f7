#pragma once
// Glyph runs: how laid-out text reaches the screen. A glyph-run item
// carries a run header (font slot, size step, colours and effect blocks)
// and the positioned runs that follow it; the text render type draws each
// item as one reservation of quads in the dynamic vertex buffer and one
// draw, with the shader variant its header chose: 0 for bitmap glyphs,
// 1-8 and 10 for the distance-field (scalable) steps with their outline,
// halo, soft shadow and element shading, 9 for bitmap glyphs with element
// shading. A text with a shadow is two items, the shadow pass one layer
// below the text, sharing the text's runs and header.
//
// Headers, items and glyph arrays live in the frame's command arena and
// are drawn by the same frame's render. The variants' shaders are the
// "ProShade" permutations 57-67, looked up by key; a variant whose key has
// no permutation draws nothing (counted). Glyph indices come from archive
// data and are checked against the step's glyph count.
//
// Main thread: items between frame begin and the render frame, drawing
// inside it.
#include "engine/core/types.h"
#include "engine/gfx/draw_lists.h"
#include "engine/text/anchors.h"
#include "engine/text/fonts.h"
#include "engine/text/text.h"
#include "engine/text/text_style.h"

constexpr u32 kTextVariants = 11;
constexpr u8 kTextNoShadowVariant = 255;
constexpr u32 kTextFirstPermutation = 57;  // variant v draws with permutation 57 + v

// Run-header content flags.
constexpr u8 kTextHeaderOutline = 1u << 1;
constexpr u8 kTextHeaderHalo = 1u << 2;
constexpr u8 kTextHeaderShadow = 1u << 3;
constexpr u8 kTextHeaderExtra = 1u << 4;

// Resolved snapping in the header's params flags.
constexpr u8 kTextSnapOff = 4;
constexpr u8 kTextSnapOn = 8;

// The shadow pass's draw word: blend value 145 ("prenormal"), no bloom or
// punch.
constexpr u16 kTextShadowDrawWord = 145;
// The pass state the text draws in; its blend is 145 and it tests alpha,
// which is the draw word 145 with punch.
constexpr u32 kTextPassState = 0x8914;
constexpr u16 kTextPassDrawWord = kTextShadowDrawWord | kTextStatePunch;

// The header's fixed fields; the optional blocks follow, each 4-aligned,
// in the order outline, halo, shadow, extra.
struct TextRunHeader {
  u8 slot;
  u8 step;
  u8 main_variant;
  u8 shadow_variant;  // kTextNoShadowVariant: no shadow pass
  u8 content;         // kTextHeader* bits
  u8 params_flags;    // TextParams flags, bits 2-3 resolved
  u16 draw_word;      // blend 0-9, bloom 10, punch 11, element 12
  i32 glyph_scale;    // nint(K x drawn size): 1/2048 pixel per texel
  i32 advance_scale;  // nint(K x drawn size x spacing)
  u32 colour;
};
static_assert(sizeof(TextRunHeader) == 20);
struct TextOutlineBlock {
  f32 width;
  u32 colour;
};
struct TextHaloBlock {
  f32 width;
  u32 colour;
};
struct TextShadowBlock {
  f32 blur;
  f32 x;
  f32 y;
  u32 colour;
};
static_assert(sizeof(TextOutlineBlock) == 8 && sizeof(TextHaloBlock) == 8 && sizeof(TextShadowBlock) == 16);
// The extra block holds the element record's address (a native pointer);
// its first float is the element's fade, multiplied into every channel of
// the text colour.
constexpr u32 kTextHeaderMaxBytes =
    sizeof(TextRunHeader) + sizeof(TextOutlineBlock) + sizeof(TextHaloBlock) + sizeof(TextShadowBlock) +
    sizeof(const f32*);
static_assert(kTextHeaderMaxBytes == 60);

// A header's blocks as the draw routines read them (null when absent).
struct TextHeaderView {
  const TextRunHeader* fixed;
  const TextOutlineBlock* outline;
  const TextHaloBlock* halo;
  const TextShadowBlock* shadow;
  const f32* extra;
};
TextHeaderView text_header_view(const TextRunHeader* header);

// One positioned run: eighth pixels from the screen centre, y up.
struct TextRunEntry {
  i16 x;
  i16 y;
  u16 count;
  u16 reserved;
  const u16* glyphs;
};
static_assert(sizeof(TextRunEntry) == 16);

// The item block that stands directly in front of its run entries. Its
// first eight bytes are a draw node's: the list link, kind 5 (fixed depth,
// colour pass) and the layer as the node's order. A shadow-pass item has
// bit 15 of its run count set and names the main item instead of the
// header; it has no entries of its own.
constexpr u16 kTextItemKind = kNodeFixedDepth | kNodeColour;
constexpr u16 kTextShadowRuns = 0x8000;
//
// An item may be turned: its glyph quads turn about the centre of its clip
// rectangle by `turn` in the screen's plane and by `tilt` about the text's
// upright axis through that centre (both in 1/65536 of a circle; 0 and 0
// draw upright). A turned item's rectangle only names that centre: its
// glyphs are drawn whole, not cut to it.
struct TextGlyphItem {
  DrawNodeHead head;
  u16 run_count;
  u16 draw_word;
  i16 turn;
  i16 tilt;
  const void* ref;  // the header, or the main item for a shadow pass
  i16 clip[4];      // eighth pixels: left, top, right, bottom
};
static_assert(sizeof(TextGlyphItem) == 32);
inline TextRunEntry* text_item_entries(TextGlyphItem* item) { return reinterpret_cast<TextRunEntry*>(item + 1); }

// The quad vertex: eighth pixels from the screen centre and texture units
// (texel x 2^shift).
struct TextGlyphVertex {
  i16 x;
  i16 y;
  u16 u;
  u16 v;
};
static_assert(sizeof(TextGlyphVertex) == 8);
constexpr u32 kTextGlyphVertices = 6;
constexpr u32 kTextGlyphBytes = kTextGlyphVertices * sizeof(TextGlyphVertex);
static_assert(kTextGlyphBytes == 48);
// The vertex format of the quads (four shorts, 8 bytes).
constexpr u32 kTextGlyphFormat = 7;

// ---- Variants and headers -------------------------------------------------------------------------

struct TextVariants {
  u8 main;
  u8 shadow;   // kTextNoShadowVariant: none
  u8 content;  // outline, halo, shadow and extra bits
};
// The variants for a step kind and the working params. A scalable step
// reads the params as if flag bit 0 were clear (every scalable shader has
// the feature that bit removes); its sharp shadow (blur 0) draws soft with
// the blur floored at 1/64.
TextVariants text_glyph_variants(u8 step_kind, const TextParams& params, bool element, bool extra);
// The "ProShade" key of a variant; the permutation index through the key
// lookup (-1: none).
u64 text_variant_key(u32 variant);
i32 text_variant_permutation(u32 variant);
// Params flags with bits 2-3 resolved against the slot's snap flag.
u8 text_params_snap_resolve(u8 flags, u8 slot_flags);

// Fills a header at `out` (room for kTextHeaderMaxBytes); its size.
u32 text_glyph_header_build(u8* out, u32 slot, f32 drawn_size, u32 step, u16 draw_word, const TextParams& params,
                            const f32* extra);
// A header in the command arena, the unused rest given back; null when the
// arena is full (counted by the arena).
TextRunHeader* text_glyph_run_alloc(u32 slot, u32 step, f32 drawn_size, u16 draw_word, const TextParams& params,
                                    const f32* extra);
// Room in the command arena for `count` run entries with the item block
// (and a shadow item) in front; the entries, or null.
TextRunEntry* text_glyph_entries_alloc(u32 count);
// Writes the item block in front of the entries and appends it, after its
// shadow-pass item when the header has a shadow, to the text type's bin of
// the list. The number of items appended (0 when the type is not
// registered, the count is 0 or the list is missing).
u32 text_glyph_run_submit(DrawListLayer* list, u8 layer, TextRunEntry* entries, u32 count,
                          const TextRunHeader* header, const UiRect& clip);
// The turn and tilt (1/65536 of a circle) that every item submitted from
// now on carries, for a caller whose texts spin; (0, 0) puts them upright
// again. A radian angle converts through text_glyph_angle.
void text_glyph_turn_set(i16 turn, i16 tilt);
i16 text_glyph_angle(f32 radians);

// ---- The render type ------------------------------------------------------------------------------

struct TextRenderType {
  RenderItemType type;
  ItemDrawFn draw[kTextVariants];
  i32 permutations[kTextVariants];  // "ProShade" indices, -1 when the key has none
};
extern TextRenderType g_text_render_type;
// Fills the record, looks the permutations up, marks them for the quad
// format and appends the type to the renderer's table (its number then
// names the bin). Once per renderer start, from the font pass registration.
void text_render_type_register();
// The prepare callback: sort key (shadow ? 0 : 1) << 38 | slot << 34 |
// step << 30 | the header's command-arena offset / 4, and the variant as
// the item's callback; items whose variant draws nothing are dropped.
u32 text_render_prepare(u32 type, DrawItem* first, u32 count);
// The draw routine of every variant (the variant is the callback index).
void text_draw_variant(u32 type, u32 variant, DrawItem* first, u32 count);
// Applies the difference between two draw words: blend and bloom through
// the blend state, punch as the alpha test.
void text_apply_draw_word(u16 word, u16 changed);
// The state word a draw word stands for inside the text pass.
u32 text_draw_word_state(u16 word);

// ---- Quads ------------------------------------------------------------------------------------------

struct TextQuadParams {
  i32 x_offset;  // eighth pixels added to every run
  i32 y_offset;
  bool snap;
  bool integer_scale;
  i32 glyph_scale;
  i32 advance_scale;
  i32 x_bias;  // eighth pixels added to every vertex
  i32 y_bias;
  i16 clip[4];  // eighth pixels: left, top, right, bottom
  i16 turn;     // the item's turn and tilt; 0 and 0 upright
  i16 tilt;
};
// A glyph scale as an integer-scale variant draws it: 2048 and above cut
// to a multiple of 2048, below to the largest power of two not above it.
i32 text_integer_scale(i32 scale);
// The quads of the runs into `out` (room for 6 per glyph); the end of what
// was written. Glyphs of width 0 or outside the clip write nothing, glyphs
// across a clip edge are cut with their texture coordinates, and a run
// stops once its pen passes the right clip edge. With a turn or a tilt the
// glyphs are laid out upright and every corner is then carried about the
// clip's centre c: p' = c + R(turn) x diag(cos tilt, 1) x (p - c), each
// glyph whole, with its full texture rectangle.
TextGlyphVertex* text_glyph_quads_write(const FontGlyphTable& table, const FontStepValues& values,
                                        TextGlyphVertex* out, const TextRunEntry* runs, u32 run_count,
                                        const TextQuadParams& q);
// The half-pixel bias of a back-buffer side: -4 eighth pixels when even.
inline i32 text_glyph_bias(u32 side) { return (side & 1u) == 0 ? -4 : 0; }
// The shadow's displacement in eighth pixels for a header on a back buffer
// of width x height pixels; whole pixels (multiples of 8) when snapping.
void text_shadow_displacement(const TextHeaderView& h, f32 nominal, bool snap, i32* dx, i32* dy);

// ---- Text without mark-up ---------------------------------------------------------------------------

// A one-run label centred on a point, in draw-list layer 22 at order 129,
// clipped to the safe area. False when nothing was queued.
bool text_world_label_draw(const char* text, u32 length, const UiPoint& point, const TextRunHeader* header);
// The glyph rectangles of one line in whole pixels at the step's own size,
// placed left (0), right (1) or centred (2) on the position and culled
// against the clip {left, top, right, bottom} (pixels, y down).
struct TextLineRect {
  i16 x;
  i16 y;
  u16 tx;
  u16 ty;
  u16 width;
  u16 height;
};
static_assert(sizeof(TextLineRect) == 12);
TextLineRect* text_line_rects(u32 length, const char* text, u32 slot, u32 step, u32 alignment, i32 x, i32 y,
                              const i32 clip[4], TextLineRect* out, u32 capacity);

// The counts (g_text_glyph_counts) live with the text layer's exit line
// (engine/text/text.h).
