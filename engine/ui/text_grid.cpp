/*
 * Lays out tables of text: measures the cells, sizes and places rows and columns, and writes
 * positioned glyph runs for drawing. Plain cells go from glyph conversion through measuring and
 * fitting to run output; marked-up cells take a separate path that compiles and lays out each one.
 * The two paths share the grid's spans, whose sizes are set by measuring and whose positions are
 * set by fitting, so measuring again at another size calls for another fit. Cells are stored row
 * by row throughout, and an empty cell has a count of zero.
 */
#include "engine/ui/text_grid.h"

#include <algorithm>
#include <cmath>

#include "engine/core/arena.h"
#include "engine/gfx/draw_lists.h"
#include "engine/text/canvas.h"
#include "engine/text/fonts.h"
#include "engine/text/markup.h"
#include "engine/text/tokens.h"

namespace {

// A width up to a quarter pixel over the available one counts as fitting.
constexpr f32 kGridSlack = 0.25f;
constexpr f32 kGridShrink = 0.75f;
constexpr f32 kGridUnbounded = 1e30f;

// The share of the spare space put before the content: 0 keeps the near edge, 1 the far edge, and
// both 2 and 3 centre.
f32 grid_fraction(u32 code) { return code == 0 ? 0.0f : code == 1 ? 1.0f : 0.5f; }

bool grid_snap(u8 params_flags, u32 slot) {
  const FontSlot* s = text_font_slot(slot);
  return text_snap_on(params_flags, s != nullptr && (s->flags & kFontSnap) != 0);
}

// The size is the ascent's part of the line, so a size of 20 with an ascent ratio of 0.8 gives a
// line of 25. Without a loaded slot or a positive ratio the size itself serves.
f32 grid_line_height(u32 slot, f32 size) {
  const FontSlot* s = text_font_slot_loaded(slot);
  return s != nullptr && s->ascent_ratio > 0.0f ? size / s->ascent_ratio : size;
}

// The sizes of n spans fitted into `available` after their margins: kept
// (keep_over when too wide, keep_under when there is room) or scaled by
// available / total. The total stored.
f32 grid_fit(TextGridSpan* spans, u32 n, f32 before, f32 after, f32 available, bool keep_over, bool keep_under) {
  f32 total = (before + after) * static_cast<f32>(n);
  for (u32 i = 0; i < n; ++i) total += spans[i].size;
  bool scaled = false;
  const bool over = total > available;
  // With no margins, sizes 30 and 50 in 60 give k = 0.75 and become 22.5 and 37.5. An empty total
  // gives k = 1, and a non-finite k leaves the sizes alone.
  if ((over && !keep_over) || (!over && !keep_under)) {
    const f32 k = total > 0.0f ? available / total : 1.0f;
    if (std::isfinite(k)) {
      for (u32 i = 0; i < n; ++i) spans[i].size *= k;
      scaled = true;
    }
  }
  // Each span has its own margins on both sides: before 2, after 3 and sizes 10 and 20 put the
  // spans at 2 and 17.
  f32 at = before;
  for (u32 i = 0; i < n; ++i) {
    spans[i].position = at;
    at += spans[i].size + after + before;
  }
  return scaled ? available : total;
}

}  // namespace

void text_style_copy(const TextStyle& style, TextCellStyle* out) {
  out->slot = style.font_slot;
  out->quantised = (style.flags & kTextStyleExactSteps) == 0 ? 1 : 0;
  out->layout = style.layout;
  out->draw_word = style.draw_state;
  out->size = style.size;
  out->params = style.params;
}

void text_grid_cells_glyphs(u32 slot, u32 rows, u32 columns, const TextGridText* texts, TextGridCell* cells,
                            bool expand) {
  const FontSlot* s = text_font_slot(slot);
  for (u32 i = 0; i < rows * columns; ++i) {
    TextGridCell& c = cells[i];
    // Reset first, so that every early exit below leaves an empty cell, which measuring gives no
    // width and run output passes over.
    c = TextGridCell{0, 0, nullptr, 0.0f};
    const char* text = texts[i].text;
    u32 length = texts[i].length;
    if (text == nullptr || length == 0 || s == nullptr || s->resource == nullptr) continue;
    UpwardScope scope;
    if (expand) {
      text = text_expand_tokens(&g_text_context, &length, text, length, nullptr, 0, kTextExpandDepth);
      if (text == nullptr) continue;
    }
    // Tested after expansion, which can change the length. The cell's count has 16 bits, so 65536
    // glyphs would wrap to 0.
    if (length == 0 || length > 0xFFFF) continue;
    // Room for one glyph index per byte of text, which the conversion must not exceed.
    auto* glyphs = static_cast<u16*>(gfx_command_take(length * sizeof(u16), 4));
    if (glyphs == nullptr) continue;
    c.count = static_cast<u16>(text_glyphs_from_text(s->resource, text, length, glyphs));
    c.glyphs = glyphs;
  }
}

// Overwrites the sizes of all rows and columns, including fitted ones, but leaves positions alone.
// Rows all get the same line height; a column gets its widest cell. Without a glyph table every
// width is 0.
void text_grid_measure(TextGridCell* cells, TextGrid* grid, u32 slot, f32 size, u32 step, bool snap) {
  FontGlyphTable table{};
  const bool bound = text_font_glyph_table(slot, step, &table);
  const i32 scale = text_font_grid_scale(slot, step, size, 1.0f);
  const f32 row = grid_line_height(slot, size);
  grid->row_height = row;
  grid->widest = 0.0f;
  for (u32 r = 0; r < grid->rows; ++r) grid->row[r].size = row;
  for (u32 j = 0; j < grid->columns; ++j) grid->column[j].size = 0.0f;
  for (u32 r = 0; r < grid->rows; ++r) {
    for (u32 j = 0; j < grid->columns; ++j) {
      TextGridCell& c = cells[r * grid->columns + j];
      c.width = bound && c.count != 0 ? text_glyphs_width(c.count, c.glyphs, snap, table, scale) : 0.0f;
      grid->column[j].size = std::max(grid->column[j].size, c.width);
      grid->widest = std::max(grid->widest, c.width);
    }
  }
}

f32 text_grid_measure_style(const TextCellStyle& style, TextGridCell* cells, TextGrid* grid) {
  f32 drawn = 0.0f;
  const f32 wanted = std::clamp(ui_length_y(style.size), 0.0f, kTextSizeMax);
  // The clamp bounds infinities but lets NaN through, so the finite test turns that into 0. The
  // size drawn may differ from the one wanted, and the widths are measured at the size drawn.
  const u32 step = text_font_step_for(style.slot, std::isfinite(wanted) ? wanted : 0.0f, style.quantised != 0, &drawn);
  text_grid_measure(cells, grid, style.slot, drawn, step, grid_snap(style.params.flags, style.slot));
  return drawn;
}

f32 text_grid_fit_columns(TextGrid* grid, u32 flags, f32 before, f32 after, f32 available, const f32* widths) {
  for (u32 j = 0; j < grid->columns; ++j) {
    f32& size = grid->column[j].size;
    // The widest-cell flag overrides the given widths. Otherwise a column measured at 40 with a
    // given width of 60 becomes 40 under the min flag and 60 under the max flag or neither.
    if ((flags & kGridColumnsWidest) != 0) {
      size = grid->widest;
    } else if (widths != nullptr) {
      if ((flags & (kGridColumnsMin | kGridColumnsMax)) == 0) {
        size = widths[j];
      } else if ((flags & kGridColumnsMin) != 0) {
        size = std::min(size, widths[j]);
      } else {
        size = std::max(size, widths[j]);
      }
    }
  }
  // The same flags steer the fit: max keeps columns that are too wide, min keeps columns that
  // leave room.
  grid->total_width = grid_fit(grid->column, grid->columns, before, after, available, (flags & kGridColumnsMax) != 0,
                               (flags & kGridColumnsMin) != 0);
  return grid->total_width;
}

f32 text_grid_fit_rows(TextGrid* grid, u32 flags, f32 before, f32 after, f32 available) {
  // Restores the measured line height, so scaling from an earlier fit does not build up.
  if ((flags & kGridRowsUniform) != 0) {
    for (u32 r = 0; r < grid->rows; ++r) grid->row[r].size = grid->row_height;
  }
  grid->total_height = grid_fit(grid->row, grid->rows, before, after, available, (flags & kGridRowsNoShrink) != 0,
                                (flags & kGridRowsNoStretch) != 0);
  return grid->total_height;
}

// Returns the text scale relative to the first drawn size and leaves the grid measured and fitted
// at the last size tried. At the minimum size the columns may still be too wide.
f32 text_grid_shrink_to_width(const TextCellStyle& style, TextGridCell* cells, TextGrid* grid, f32 available,
                              const f32* minimum_widths) {
  // The max flag makes the given widths a lower bound and keeps excess width unscaled, so the
  // overflow stays visible to the loop.
  constexpr u32 kFlags = kGridRowsUniform | kGridColumnsMax;
  const f32 first = text_grid_measure_style(style, cells, grid);
  text_grid_fit_columns(grid, kFlags, 0.0f, 0.0f, available, minimum_widths);
  const auto used = [&]() {
    if (grid->columns == 0) return 0.0f;
    const TextGridSpan& last = grid->column[grid->columns - 1];
    return last.position + last.size;
  };
  const auto sizes = [&]() {
    f32 sum = 0.0f;
    for (u32 j = 0; j < grid->columns; ++j) sum += grid->column[j].size;
    return sum;
  };
  f32 g = used();
  if (g <= available + kGridSlack || !(first > 0.0f)) return 1.0f;
  f32 scale = 1.0f;
  f32 drawn = first;
  while (drawn > kGridMinSize) {
    const f32 sum = sizes();
    // An all-empty grid has nothing to shrink.
    if (!(sum > 0.0f)) return 1.0f;
    // Takes at least a quarter off each pass, or more if the overflow asks for it: columns of 200
    // in 100 give min(0.75, 99.75 / 200), about 0.499. A negative result is caught by the minimum
    // size below.
    scale = std::min(scale * kGridShrink, (available - (g - sum) - kGridSlack) / sum);
    if (!std::isfinite(scale)) return 1.0f;
    const f32 wanted = std::max(first * scale, kGridMinSize);
    const u32 step = text_font_step_for(style.slot, wanted, style.quantised != 0, &drawn);
    text_grid_measure(cells, grid, style.slot, drawn, step, grid_snap(style.params.flags, style.slot));
    // The scale follows the size drawn, which never goes below 4.
    scale = std::max(std::min(scale, drawn / first), kGridMinSize / first);
    text_grid_fit_columns(grid, kFlags, 0.0f, 0.0f, available, minimum_widths);
    g = used();
    if (g <= available + kGridSlack) break;
  }
  return scale;
}

// Styles belong to columns, hence the column-first walk. Only sizes are produced here; positions
// come from a later fit.
void ui_text_grid_layout(TextGridTextCell* cells, TextGrid* grid, const TextGridText* texts,
                         const TextStyle* column_styles, f32 wrap_width) {
  grid->widest = grid->tallest = 0.0f;
  for (u32 r = 0; r < grid->rows; ++r) grid->row[r].size = 0.0f;
  for (u32 j = 0; j < grid->columns; ++j) grid->column[j].size = 0.0f;
  for (u32 j = 0; j < grid->columns; ++j) {
    const TextStyle& style = column_styles[j];
    const bool wraps = ((style.layout >> kTextWrapShift) & 3) != kTextWrapNone;
    for (u32 r = 0; r < grid->rows; ++r) {
      const u32 i = r * grid->columns + j;
      TextGridTextCell& c = cells[i];
      c = TextGridTextCell{};
      if (texts[i].text == nullptr || texts[i].length == 0) continue;
      u32 length = 0;
      const char* text =
          text_expand_tokens(&g_text_context, &length, texts[i].text, texts[i].length, nullptr, 0, kTextExpandDepth);
      if (text == nullptr || length > 0xFFFF) continue;
      u32 bytes = 0;
      const u8* records = text_markup_compile(text, length, &bytes);
      u32 count = 0;
      f32 height = 0.0f;
      const TextLine* lines =
          text_layout(records, bytes, text, length, wraps ? wrap_width : kGridUnbounded, style, &count, &height);
      if (lines == nullptr) continue;
      // The cell keeps pointers to the text, records and lines, so these must outlive its use. The
      // stored line count stops at 255, while the width scan below covers every line.
      c = TextGridTextCell{static_cast<u16>(length), 0, static_cast<u8>(std::min<u32>(count, 255)), text, records,
                           lines};
      f32 widest = 0.0f;
      for (u32 k = 0; k < count; ++k) widest = std::max(widest, lines[k].width);
      grid->row[r].size = std::max(grid->row[r].size, height);
      grid->column[j].size = std::max(grid->column[j].size, widest);
      grid->widest = std::max(grid->widest, widest);
      grid->tallest = std::max(grid->tallest, height);
    }
  }
}

TextRunEntry* text_grid_runs(u32* out_count, const TextGrid& grid, const TextGridCell* cells,
                             const TextCellStyle& style, u32 column_alignments, f32 x_offset, f32 y_offset) {
  *out_count = 0;
  u32 n = 0;
  // Counts the filled cells first, so that the entries are allocated exactly; a grid without any
  // returns null.
  for (u32 i = 0; i < u32{grid.rows} * grid.columns; ++i) n += cells[i].count != 0 ? 1 : 0;
  if (n == 0) return nullptr;
  TextRunEntry* entries = text_glyph_entries_alloc(n);
  if (entries == nullptr) return nullptr;
  const UiCanvas& c = g_ui_canvas;
  // The design frame's left and top edges in eighth pixels from the centre.
  const f64 left = static_cast<f64>(c.eighths_x) * c.ndc_anchor_x[0];
  const f64 top = static_cast<f64>(c.eighths_y) * c.ndc_anchor_y[0];
  const f32 line = grid_line_height(style.slot, ui_length_y(style.size));
  const f32 vertical = grid_fraction((style.layout >> kTextAlignVShift) & 3);
  // Saturates instead of wrapping: 5000 pixels is 40000 eighths and becomes 32767. Non-finite
  // values become 0.
  const auto clamp16 = [](f64 v) {
    return static_cast<i16>(std::isfinite(v) ? std::clamp(std::nearbyint(v), -32768.0, 32767.0) : 0.0);
  };
  u32 k = 0;
  for (u32 r = 0; r < grid.rows; ++r) {
    for (u32 j = 0; j < grid.columns; ++j) {
      const TextGridCell& cell = cells[r * grid.columns + j];
      if (cell.count == 0) continue;
      // Two bits per column, the first column lowest, so the word holds codes for 16 columns.
      const f32 horizontal = grid_fraction((column_alignments >> (2 * j)) & 3);
      // A cell 40 wide in a column of 100 at position 50, centred, starts at 80 pixels, which is
      // 640 eighths right of the frame's left edge.
      const f64 x = 8.0 * ((grid.column[j].size - cell.width) * horizontal + grid.column[j].position + x_offset) + left;
      // Run coordinates grow upwards while row positions grow downwards, hence the subtraction
      // from the top.
      const f64 y = top - 8.0 * (vertical * (grid.row[r].size - line) + grid.row[r].position + y_offset);
      entries[k++] = TextRunEntry{clamp16(x), clamp16(y), cell.count, 0, cell.glyphs};
    }
  }
  *out_count = k;
  return entries;
}

void ui_rect_align_sub(const UiRect& rect, u32 alignment, UiRect* out, f32 width, f32 height) {
  f32 x0, y0, x1, y1;
  ui_rect_resolve(0, &x0, &y0, &x1, &y1, rect.x0, rect.y0, rect.code0, rect.x1, rect.y1, rect.code1, 0);
  const u32 h = alignment & 3;
  const u32 v = (alignment >> 2) & 3;
  // In a rectangle from 100 to 300, a width of 50 centred spans 175 to 225. A width larger than
  // the rectangle is not cut: it overhangs on the side away from the aligned edge, or on both when
  // centred.
  const f32 left = h == 0 ? x0 : h == 1 ? x1 - width : (x0 + x1 - width) * 0.5f;
  const f32 top = v == 0 ? y0 : v == 1 ? y1 - height : (y0 + y1 - height) * 0.5f;
  *out = UiRect{left, top, left + width, top + height, 0, 0};
}
