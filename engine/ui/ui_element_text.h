#pragma once
// Text inside UI elements: the whole text pipeline (token expansion,
// mark-up, layout, emission), then drawn with the element's look: faded by
// its key value c2, flashed by its spring and, in the accent style on
// screen layers, doubled by a glow pass.
//   - glow pass: the style without element shading, shadow, outline or
//     halo, its colour times (grey + spring x glow flash), emitted into
//     the main layer at order r + 1 with a 4-byte record {c2};
//   - main pass: the style with its shadow colour times c2, emitted into
//     the second layer at order 5r - 126 with the main record below, which
//     glyphs drawn with the element-shading bit (variants 6-10) read.
// Nothing is drawn when c2 < 1/510.
#include "engine/core/types.h"
#include "engine/text/anchors.h"
#include "engine/ui/text_glyph.h"
#include "engine/ui/text_grid.h"
#include "engine/ui/ui_element.h"
#include "engine/text/layout.h"
#include "engine/text/text_style.h"

// The main text pass's record (native pointers, field order kept). Its
// first float is the fade every glyph and image of the pass is multiplied
// by; `block` points at `copy`.
struct UiTextPassRecord {
  f32 fade;  // c2
  f32 border[kUiBorderFloats];
  const f32* block;
  const UiPatternRecord* pattern;
  f32 one;
  f64 clock;
  f32 ndc[4];
  f32 seeds[2];
  f32 copy[kUiShaderFloats];  // the text shader block with the spring's flash in its colours
};

// The element passes of laid-out text.
void ui_text_emit(const UiDrawState* state, i32 position, const TextStyle& style, const char* text, u32 length,
                  const UiRect& layout, const UiRect& clip, const TextLine* lines, u32 line_count, f32 height,
                  const u8* records, u32 bytes);
// Expands, compiles and lays out the text in the rectangle's width, then
// its element passes clipped to `clip`; the text's height (0 when nothing
// was laid out). The arena's upward cursor is given back.
f32 ui_text_draw(const char* text, u32 length, const UiRect& rect, const UiDrawState* state, i32 position,
                 const TextStyle& style, const UiRect& clip);

// Text laid out in `width` and drawn in the box ui_rect_from_point builds
// from the point, the style's alignment, the width, the first line's
// ascent and the last line's descent; the height.
f32 ui_text_draw_fit(const char* text, u32 length, const UiDrawState* state, i32 position, const TextStyle& style,
                     const UiPoint& point, f32 width, const UiRect& clip);
// The same laid out 1280 wide (no wrapping inside the design frame) in a
// box 1280 wide; the widest line's ink (0 without lines) into *widest.
f32 ui_text_draw_scaled(const char* text, u32 length, f32* widest, const UiDrawState* state, i32 position,
                        const TextStyle& style, const UiPoint& point, const UiRect& clip);
// The element passes of glyph-run entries (no test of c2 of its own): when
// a glow pass is queued the entries are first copied behind room for
// their own item block.
void ui_text_line_emit(const UiDrawState* state, i32 position, const UiRect& clip, u32 slot, f32 size, u32 step,
                       const TextParams& params, u16 draw_word, TextRunEntry* entries, u32 count);
// A grid of single-line cells: the size picks the step (quantised when
// the style says so), the cells become runs offset by (x, y + size).
void ui_text_draw_inline(const TextCellStyle& style, const UiDrawState* state, i32 position, const TextGrid& grid,
                         const TextGridCell* cells, u32 column_alignments, const UiRect& clip, f32 x_offset,
                         f32 y_offset);
// A grid of multi-line cells, column by column: each cell's rectangle
// (codes 0) cut to the clip; cells outside it are skipped, the others
// emitted in their column's style with the row's height.
void ui_text_draw_lines(const TextGrid& grid, const UiDrawState* state, i32 position, const TextGridTextCell* cells,
                        const TextStyle* column_styles, const UiRect& clip, f32 x_offset, f32 y_offset);

// The element shading of a glyph-run or image pass drawn with the
// element-shading bit: VS c33, PS c19-c30 and the pattern on stage 1 from
// the main record; neutral constants and a white pattern without one.
void ui_text_element_shading(const f32* extra);

struct UiTextCounts {
  u32 glow_passes;
  u32 main_passes;
  u32 refused;
};
extern UiTextCounts g_ui_text_counts;
