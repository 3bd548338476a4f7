#pragma once
// Text cell grids: tables of short texts (names, scores, values) laid out
// as cells. Single-line cells become glyphs, multi-line cells laid-out
// lines; columns take their widest cell or a given width, rows the font's
// line height or their tallest cell; the table is fitted to the room it
// has (stretched, kept or scaled by the fit flags) and shrunk by 0.75
// steps of the font while it is too wide, never below size 4; the cells
// then become glyph-run entries placed by column and row and aligned in
// their cells. Glyph arrays and entries live in the frame's command arena;
// multi-line cells keep their text, records and lines at the arena's
// upward cursor for the caller.
#include "engine/core/types.h"
#include "engine/text/anchors.h"
#include "engine/ui/text_glyph.h"
#include "engine/text/layout.h"
#include "engine/text/text_style.h"

struct TextGridSpan {
  f32 position;
  f32 size;
};

struct TextGrid {
  u16 rows;
  u16 columns;
  TextGridSpan* row;     // rows entries
  TextGridSpan* column;  // columns entries
  f32 row_height;        // from the font
  f32 widest;            // widest cell
  f32 total_width;
  f32 total_height;
  f32 tallest;  // tallest cell (multi-line layout)
};

struct TextGridCell {
  u16 count;
  u16 reserved;
  const u16* glyphs;
  f32 width;
};

struct TextGridTextCell {
  u16 length;  // the expanded text's
  u8 reserved;
  u8 line_count;
  const char* text;
  const u8* records;
  const TextLine* lines;
};

struct TextGridText {
  const char* text;
  u32 length;
};

struct TextCellStyle {
  u8 slot;
  u8 quantised;  // 1: quantised size steps
  u8 layout;     // bits 0-1 horizontal, 2-3 vertical alignment, 4-5 wrap
  u16 draw_word;
  UiLength size;
  TextParams params;
};

// Fit flags.
constexpr u32 kGridRowsUniform = 1u << 0;  // rows: every row the font's row height
constexpr u32 kGridColumnsWidest = 1u << 1;  // columns: every column the widest cell
constexpr u32 kGridColumnsMin = 1u << 2;  // columns: smaller of given and measured; never stretched
constexpr u32 kGridRowsNoStretch = 1u << 3;
constexpr u32 kGridColumnsMax = 1u << 4;  // columns: larger of given and measured; never shrunk
constexpr u32 kGridRowsNoShrink = 1u << 5;

constexpr f32 kGridMinSize = 4.0f;

// Slot, quantised switch = NOT style flag bit 0, layout, word, size, params.
void text_style_copy(const TextStyle& style, TextCellStyle* out);
// Glyphs of each non-empty text (tokens expanded first when asked) in the
// command arena; an empty text gives count 0. Cells the arena cannot hold
// stay empty.
void text_grid_cells_glyphs(u32 slot, u32 rows, u32 columns, const TextGridText* texts, TextGridCell* cells,
                            bool expand);
// Row sizes = size / the slot's largest ascent ratio; cell widths on the
// step's grid; column sizes = their widest cell.
void text_grid_measure(TextGridCell* cells, TextGrid* grid, u32 slot, f32 size, u32 step, bool snap);
// The size, step and snapping from a cell style, then text_grid_measure;
// the drawn size.
f32 text_grid_measure_style(const TextCellStyle& style, TextGridCell* cells, TextGrid* grid);
// Column sizes and positions by the fit flags; the total width stored and
// returned.
f32 text_grid_fit_columns(TextGrid* grid, u32 flags, f32 before, f32 after, f32 available, const f32* widths);
f32 text_grid_fit_rows(TextGrid* grid, u32 flags, f32 before, f32 after, f32 available);
// The scale at which the columns fit the width (1 when they already do or
// the grid is empty); the grid holds the fitted columns.
f32 text_grid_shrink_to_width(const TextCellStyle& style, TextGridCell* cells, TextGrid* grid, f32 available,
                              const f32* minimum_widths);
// Multi-line cells: each column's style lays its cells out (at the wrap
// width when the style wraps); rows take their tallest cell, columns their
// widest line.
void ui_text_grid_layout(TextGridTextCell* cells, TextGrid* grid, const TextGridText* texts,
                         const TextStyle* column_styles, f32 wrap_width);
// Run entries for the non-empty cells (room for an item block in front);
// null when there are none or the arena is full.
TextRunEntry* text_grid_runs(u32* out_count, const TextGrid& grid, const TextGridCell* cells,
                             const TextCellStyle& style, u32 column_alignments, f32 x_offset, f32 y_offset);
// A width x height box inside the rectangle: bits 0-1 horizontal (0 left,
// 1 right, else centred), bits 2-3 vertical (0 top, 1 bottom, else
// centred); both codes 0.
void ui_rect_align_sub(const UiRect& rect, u32 alignment, UiRect* out, f32 width, f32 height);
