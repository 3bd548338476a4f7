/*
 * Draws text with the look of a UI element by queuing passes into draw-list layers. The whole-text
 * calls expand, compile and lay out in the arena, then join laid-out grid cells in ui_text_emit;
 * single-line grids become glyph runs and take ui_text_line_emit instead. Both routes try an
 * optional glow pass first, then the main pass, each with its own record from command memory. When
 * a pass is drawn, ui_text_element_shading turns the record pointer back into shader constants. A
 * pass whose record cannot be allocated is dropped and counted in the shared counters.
 */
#include "engine/ui/ui_element_text.h"

#include <algorithm>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/gfx/device.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/state.h"
#include "engine/gfx/texture.h"
#include "engine/ui/text_emit.h"
#include "engine/ui/ui_element_draw.h"
#include "engine/text/fonts.h"
#include "engine/text/markup.h"
#include "engine/text/tokens.h"

UiTextCounts g_ui_text_counts{};

namespace {

// Half of one 8-bit step, 0.5/255: a smaller fade such as 0.0015 gives 0.38 of a step and rounds
// to 0.
constexpr f32 kElementTextFaint = 1.0f / 510.0f;

// The main pass's record for the draw state; null when refused (counted).
UiTextPassRecord* element_text_record(const UiDrawState* s, const UiElement& def) {
  auto* rec = static_cast<UiTextPassRecord*>(gfx_command_take(sizeof(UiTextPassRecord), 8));
  if (rec == nullptr) {
    ++g_ui_text_counts.refused;
    return nullptr;
  }
  rec->fade = s->c[2];
  std::memcpy(rec->border, def.text_border, sizeof(rec->border));
  std::memcpy(rec->copy, def.text_shader, sizeof(rec->copy));
  // Floats 2-5 and 6-9 take the same flash: spring 0.5 with shape_flash[0] = 0.4 adds 0.2 to both
  // copy[2] and copy[6]. The sum goes into the copy, so the element's definition keeps its own
  // values.
  for (u32 i = 0; i < 4; ++i) {
    rec->copy[2 + i] += s->spring * def.spring->shape_flash[i];
    rec->copy[6 + i] += s->spring * def.spring->shape_flash[i];
  }
  // Points into this same record, so the record must stay at its address; a byte copy would still
  // read the first one's block.
  rec->block = rec->copy;
  rec->pattern = def.text_pattern;
  rec->one = 1.0f;
  rec->clock = s->clock;
  std::memcpy(rec->ndc, s->ndc, sizeof(rec->ndc));
  ui_seed_pair(s->seed, rec->seeds);
  return rec;
}

// The glow pass's colour: the text colour times (grey + spring x glow
// flash).
u32 element_text_glow_colour(const UiDrawState* s, const UiElement& def, u32 colour) {
  f32 factors[4];
  // For one channel, grey 0.6, spring 0.5 and glow flash 0.4 give 0.6 + 0.2 = 0.8; a spring at 0
  // leaves plain grey.
  for (u32 i = 0; i < 4; ++i) factors[i] = def.grey[i] + s->spring * def.spring->glow_flash[i];
  return ui_colour_mul_packed(factors, colour);
}

// The glow pass's text parameters: no shadow, outline or halo, the colour
// times (grey + spring x glow flash).
void element_text_glow_params(const UiDrawState* s, const UiElement& def, TextParams* p) {
  p->flags = static_cast<u8>(p->flags & ~kTextParamShadow);
  p->outline = 0.0f;
  p->halo = 0.0f;
  p->colour = element_text_glow_colour(s, def, p->colour);
}

// The 4-byte glow record {c2}; null when refused (counted).
f32* element_text_fade(const UiDrawState* s) {
  auto* fade = static_cast<f32*>(gfx_command_take(sizeof(f32), 4));
  if (fade == nullptr) {
    ++g_ui_text_counts.refused;
    return nullptr;
  }
  *fade = s->c[2];
  return fade;
}

}  // namespace

void ui_text_emit(const UiDrawState* s, i32 position, const TextStyle& style, const char* text, u32 length,
                  const UiRect& layout, const UiRect& clip, const TextLine* lines, u32 line_count, f32 height,
                  const u8* records, u32 bytes) {
  // Written as a negated >= so that a NaN fade is turned away as well; a plain < would let it
  // through.
  if (s == nullptr || !(s->c[2] >= kElementTextFaint)) return;
  const UiElement* def = ui_element_def(s->def);
  if (def == nullptr) return;
  DrawListLayer* main = nullptr;
  DrawListLayer* second = nullptr;
  bool screen = false;
  const i32 r = ui_layers_for(position, &main, &second, &screen);
  if (screen && def->style_flag != 0) {
    if (f32* fade = element_text_fade(s)) {
      TextStyle glow = style;
      // The glow's record is a single float. With the element bit left on, the shading step would
      // read a whole UiTextPassRecord from those 4 bytes.
      glow.draw_state = static_cast<u16>(glow.draw_state & ~kTextStateElement);
      element_text_glow_params(s, *def, &glow.params);
      text_emit(main, static_cast<u8>(r + 1), lines, line_count, height, records, bytes, text, length, layout, clip,
                glow, fade);
      ++g_ui_text_counts.glow_passes;
    }
  }
  UiTextPassRecord* rec = element_text_record(s, *def);
  if (rec == nullptr) return;
  TextStyle main_style = style;
  main_style.params.shadow_colour = ui_colour_scale_packed(style.params.shadow_colour, s->c[2]);
  // fade is the record's first field, so its address is also the record's; ui_text_element_shading
  // relies on that when it casts the pointer back.
  text_emit(second, ui_order(r, -126), lines, line_count, height, records, bytes, text, length, layout, clip,
            main_style, &rec->fade);
  ++g_ui_text_counts.main_passes;
}

namespace {

// Text made ready to emit: expanded for its tokens, compiled and laid out,
// all above the arena's upward cursor (the caller's scope gives it back).
struct ElementTextLaid {
  const char* text;
  u32 length;
  const u8* records;
  u32 bytes;
  const TextLine* lines;
  u32 count;
  f32 height;
};

// Expands, compiles and lays the text out in `width`; false when the
// expansion or the layout found no room.
bool element_text_lay(const char* text, u32 length, f32 width, const TextStyle& style, ElementTextLaid* out) {
  *out = ElementTextLaid{};
  // Expansion comes first because the compiler reads its result. Records and lines are then made
  // from the expanded text, so that text, not the caller's, must go to the emit.
  out->text = text_expand_tokens(&g_text_context, &out->length, text, length, nullptr, 0, kTextExpandDepth);
  if (out->text == nullptr) return false;
  out->records = text_markup_compile(out->text, out->length, &out->bytes);
  out->lines = text_layout(out->records, out->bytes, out->text, out->length, width, style, &out->count, &out->height);
  return out->lines != nullptr;
}

// Emits laid-out text in the box ui_rect_from_point builds from the
// point, the style's alignment, the width and the first line's ascent and
// the last line's descent; the text's height.
f32 element_text_emit_at(const ElementTextLaid& t, const UiDrawState* s, i32 position, const TextStyle& style,
                         const UiPoint& point, f32 width, const UiRect& clip) {
  UiRect box{};
  // Needs at least one line, which both callers check. The low four bits of layout hold the
  // alignment; with three lines the box takes lines[0].ascent and lines[2].descent.
  ui_rect_from_point(point, static_cast<u8>(style.layout & 0x0F), &box, width, t.lines[0].ascent,
                     t.lines[t.count - 1].descent);
  ui_text_emit(s, position, style, t.text, t.length, box, clip, t.lines, t.count, t.height, t.records, t.bytes);
  return t.height;
}

}  // namespace

f32 ui_text_draw(const char* text, u32 length, const UiRect& rect, const UiDrawState* s, i32 position,
                 const TextStyle& style, const UiRect& clip) {
  // Opened before the layout and closed after the emit, which still reads the text, records and
  // lines above the cursor.
  UpwardScope scope;
  const bool wraps = ((style.layout >> kTextWrapShift) & 3) != kTextWrapNone;
  ElementTextLaid t{};
  if (!element_text_lay(text, length, wraps ? ui_rect_width_in(rect.code0, rect) : 1e30f, style, &t)) return 0.0f;
  // The height is returned even when ui_text_emit draws nothing for a null state or a faint
  // element, so spacing does not depend on the fade.
  ui_text_emit(s, position, style, t.text, t.length, rect, clip, t.lines, t.count, t.height, t.records, t.bytes);
  return t.height;
}

f32 ui_text_draw_fit(const char* text, u32 length, const UiDrawState* s, i32 position, const TextStyle& style,
                     const UiPoint& point, f32 width, const UiRect& clip) {
  UpwardScope scope;
  ElementTextLaid t{};
  if (!element_text_lay(text, length, width, style, &t) || t.count == 0) return 0.0f;
  return element_text_emit_at(t, s, position, style, point, width, clip);
}

f32 ui_text_draw_scaled(const char* text, u32 length, f32* widest, const UiDrawState* s, i32 position,
                        const TextStyle& style, const UiPoint& point, const UiRect& clip) {
  constexpr f32 kDesignWidth = 1280.0f;
  if (widest != nullptr) *widest = 0.0f;
  UpwardScope scope;
  ElementTextLaid t{};
  if (!element_text_lay(text, length, kDesignWidth, style, &t) || t.count == 0) return 0.0f;
  // Inks of 210, 340 and 95 give 340. The value comes from the layout, so faint text is measured
  // as well.
  f32 ink = 0.0f;
  for (u32 i = 0; i < t.count; ++i) ink = std::max(ink, t.lines[i].ink);
  if (widest != nullptr) *widest = ink;
  return element_text_emit_at(t, s, position, style, point, kDesignWidth, clip);
}

void ui_text_line_emit(const UiDrawState* s, i32 position, const UiRect& clip, u32 slot, f32 size, u32 step,
                       const TextParams& params, u16 draw_word, TextRunEntry* entries, u32 count) {
  if (s == nullptr || entries == nullptr || count == 0) return;
  const UiElement* def = ui_element_def(s->def);
  if (def == nullptr) return;
  DrawListLayer* main = nullptr;
  DrawListLayer* second = nullptr;
  bool screen = false;
  const i32 r = ui_layers_for(position, &main, &second, &screen);
  if (screen && def->style_flag != 0) {
    f32* fade = element_text_fade(s);
    TextParams glow = params;
    element_text_glow_params(s, *def, &glow);
    // Each allocation is tried only when the one before it succeeded: fade, header, then entries.
    // A failure costs the glow alone; the main pass still follows.
    const TextRunHeader* header =
        fade != nullptr ? text_glyph_run_alloc(slot, step, size, static_cast<u16>(draw_word & ~kTextStateElement),
                                               glow, fade)
                        : nullptr;
    // Each pass writes its own item block in front of its entries.
    TextRunEntry* copy = header != nullptr ? text_glyph_entries_alloc(count) : nullptr;
    if (copy != nullptr) {
      std::memcpy(copy, entries, sizeof(TextRunEntry) * count);
      text_glyph_run_submit(main, static_cast<u8>(r + 1), copy, count, header, clip);
      ++g_ui_text_counts.glow_passes;
    } else if (fade != nullptr) {
      // element_text_fade has already counted its own refusal, so this covers a failed header or
      // entry copy and a lost glow adds 1, not 2.
      ++g_ui_text_counts.refused;
    }
  }
  UiTextPassRecord* rec = element_text_record(s, *def);
  if (rec == nullptr) return;
  TextParams main_params = params;
  main_params.shadow_colour = ui_colour_scale_packed(params.shadow_colour, s->c[2]);
  const TextRunHeader* header = text_glyph_run_alloc(slot, step, size, draw_word, main_params, &rec->fade);
  if (header == nullptr) {
    ++g_ui_text_counts.refused;
    return;
  }
  text_glyph_run_submit(second, ui_order(r, -126), entries, count, header, clip);
  ++g_ui_text_counts.main_passes;
}

void ui_text_draw_inline(const TextCellStyle& style, const UiDrawState* s, i32 position, const TextGrid& grid,
                         const TextGridCell* cells, u32 column_alignments, const UiRect& clip, f32 x_offset,
                         f32 y_offset) {
  if (s == nullptr || !(s->c[2] >= kElementTextFaint)) return;
  const FontSlot* font = text_font_slot(style.slot);
  if (font == nullptr || font->step_count == 0) return;
  f32 size = ui_length_y(style.size);
  // The quantised path can replace size through its last argument; the other path picks a step and
  // keeps size as it is. This must be settled before the runs are built, since size shifts them:
  // y_offset 100 with size 18 passes 118.
  const u32 step = style.quantised != 0 ? text_font_size_step(style.slot, size, &size)
                                        : text_font_step_find(font->step_count, font->values, size);
  u32 count = 0;
  TextRunEntry* runs = text_grid_runs(&count, grid, cells, style, column_alignments, x_offset, y_offset + size);
  if (runs == nullptr || count == 0) return;
  ui_text_line_emit(s, position, clip, style.slot, size, step, style.params, style.draw_word, runs, count);
}

void ui_text_draw_lines(const TextGrid& grid, const UiDrawState* s, i32 position, const TextGridTextCell* cells,
                        const TextStyle* column_styles, const UiRect& clip, f32 x_offset, f32 y_offset) {
  if (s == nullptr || !(s->c[2] >= kElementTextFaint)) return;
  UpwardScope scope;
  // Cells are stored row by row but visited by column, which keeps text of one style together.
  // With 3 columns, row 1 of column 2 is cell 1 x 3 + 2 = 5.
  for (u32 c = 0; c < grid.columns; ++c) {
    for (u32 r = 0; r < grid.rows; ++r) {
      const TextGridTextCell& cell = cells[r * grid.columns + c];
      if (cell.lines == nullptr || cell.line_count == 0) continue;
      const TextGridSpan& col = grid.column[c];
      const TextGridSpan& row = grid.row[r];
      const UiRect rect{col.position + x_offset, row.position + y_offset, col.position + x_offset + col.size,
                        row.position + y_offset + row.size, 0, 0};
      // The clip is cut but the layout keeps the whole rectangle, so a half-hidden cell's text
      // does not shift. A column at 40, 100 wide, with offset 10 spans 50 to 150; a clip ending at
      // 120 leaves 50 to 120.
      UiRect cut{};
      ui_rect_intersect(rect, clip, &cut);
      if (ui_rect_is_empty(cut)) continue;
      // The records the cell's lines reach.
      const u32 bytes = cell.lines[cell.line_count - 1].end;
      ui_text_emit(s, position, column_styles[c], cell.text, cell.length, rect, cut, cell.lines, cell.line_count,
                   row.size, cell.records, bytes);
    }
  }
}

void ui_text_element_shading(const f32* extra) {
  if (extra != nullptr) {
    const auto* rec = reinterpret_cast<const UiTextPassRecord*>(extra);
    if (ui_element_shading(rec->block, *rec->pattern, rec->clock, rec->ndc, rec->seeds, rec->border[0])) return;
  }
  // No element record (or one without room): neutral constants and a white
  // pattern.
  static const f32 kZero[12 * 4] = {};
  // Device constants persist between draws, so without this reset the glyphs would take an earlier
  // element's values. The 48 floats fill pixel registers 19-30 (12 x 4); the vertex call uses the
  // first 8 for registers 33 and 34.
  if (IDirect3DDevice9* d = gfx_dev()) {
    d->SetVertexShaderConstantF(33, kZero, 2);
    d->SetPixelShaderConstantF(19, kZero, 12);
  }
  gfx_bind_texture_stage(&g_builtin_white_entry, 1);
}
