#pragma once
// Text emission: a laid-out text becomes glyph-run items. Emission walks
// the compiled records of each line a second time, keeps the draw state
// the tags change (font and step, blend, bloom, punch, colours and alphas,
// outline, halo, shadow, spacing, material and the image parameters, each
// on an 8-deep stack whose bottom is the style's), turns characters into
// glyph indices at pen positions and hands the pending runs to one item
// whenever the draw state is about to change, and after the last line.
// Inline images and icons are drawn at once through the current material.
//
// Mark-up is outside data: every stack keeps the layout's rule (a result
// that is not finite pushes the current value again, sizes and spacing
// are clamped), so no non-finite value reaches a conversion to an
// integer. Glyph arrays live in the frame's command arena; the arena's
// upward cursor is given back.
#include "engine/core/types.h"
#include "engine/gfx/draw_lists.h"
#include "engine/text/anchors.h"
#include "engine/text/layout.h"
#include "engine/text/text_style.h"

// Draws the lines (from text_layout over the same records and text) laid
// out in `layout`, showing what lies in `clip`; extra is the element's
// pass record (its first float the fade) or null. The items submitted.
u32 text_emit(DrawListLayer* list, u8 layer, const TextLine* lines, u32 line_count, f32 total_height,
              const u8* records, u32 bytes, const char* text, u32 text_length, const UiRect& layout,
              const UiRect& clip, const TextStyle& style, const f32* extra);

// Expands, compiles, lays out at the rectangle's width and emits; the
// arena given back. The items submitted.
u32 ui_text_draw(DrawListLayer* list, u8 layer, const char* text, u32 length, const UiRect& rect,
                 const TextStyle& style);

struct TextEmitCounts {
  u32 emits;
  u32 flushes;         // items built from pending runs
  u32 runs_dropped;    // runs whose baseline lay outside the window
  u32 images;          // images and icons handed to their material
  u32 images_missing;  // image tags that named no texture (their advance kept)
};
extern TextEmitCounts g_text_emit_counts;
