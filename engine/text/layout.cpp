/*
 * Measures compiled mark-up into a flat array of segments, breaks those into lines and answers
 * questions of size from the result. The entry points expand and compile the text in
 * layout_prepare, hand the records to text_layout and read the lines before their UpwardScope
 * ends. text_layout has text_measure_segments walk the records once, with LayoutMeasure holding
 * the style stacks and the font state, and then fills line after line against the width. Segments
 * use the arena's downward cursor and lines the upward one; text_layout puts both back itself, so
 * nothing else may be allocated upward while it runs.
 */
#include "engine/text/layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/text/canvas.h"
#include "engine/text/fonts.h"
#include "engine/text/icons.h"
#include "engine/text/markup.h"
#include "engine/text/tokens.h"

namespace {

constexpr u32 kLayoutDepth = 8;
constexpr f32 kLayoutMinSize = 4.0f;
// This is 4 plus 1/65536, so a size already clamped to kLayoutMinSize no longer counts as above it
// and the shrink loop ends.
constexpr f32 kLayoutShrinkAbove = 4.0000153f;
constexpr f32 kLayoutSlack = 1.0f / 65536.0f;

// A value stack of 8 entries whose bottom comes from the style.
struct LayoutStack {
  f32 v[kLayoutDepth];
  u32 depth;
  void start(f32 bottom) {
    v[0] = bottom;
    depth = 1;
  }
  f32 top() const { return v[depth - 1]; }
  // A full stack replaces its top entry and keeps its depth. The style's value and seven pushes
  // fill it; an eighth push overwrites the seventh, and the next close uncovers the sixth.
  void push(f32 x) {
    if (depth < kLayoutDepth) {
      v[depth++] = x;
    } else {
      v[kLayoutDepth - 1] = x;
    }
  }
  // The bottom entry stays however many closes arrive, so top() has an entry to read once start()
  // has run.
  void pop() {
    if (depth > 1) --depth;
  }
};

// A numeric stack's form with its argument: set and the four operations
// push (a result that is not finite pushes the current value again, and
// results are clamped to [lo, hi]); close pops; reset and bare return to
// the bottom.
void layout_numeric(LayoutStack* s, u8 form, f32 value, f32 lo, f32 hi) {
  f32 r = s->top();
  switch (form) {
    case kMarkupClose: s->pop(); return;
    case kMarkupReset:
    case kMarkupBare: s->depth = 1; return;
    case kMarkupSet: r = value; break;
    case kMarkupAdd: r = s->top() + value; break;
    case kMarkupSubtract: r = s->top() - value; break;
    case kMarkupMultiply: r = s->top() * value; break;
    case kMarkupDivide: r = s->top() / value; break;
    default: return;
  }
  // A refused result still pushes an entry, so the matching close pops that one and not an outer
  // value. A size of 20 divided by 0 is infinite, and 20 is pushed again.
  if (!std::isfinite(r)) r = s->top();
  s->push(std::clamp(r, lo, hi));
}

// A flag stack: bare pushes 1, set its flag.
void layout_flag(LayoutStack* s, u8 form, u8 flag) {
  switch (form) {
    case kMarkupBare: s->push(1.0f); break;
    case kMarkupClose: s->pop(); break;
    case kMarkupReset: s->depth = 1; break;
    case kMarkupSet: s->push(flag != 0 ? 1.0f : 0.0f); break;
    default: break;
  }
}

// A byte stack (wrap, image measure): close, reset and set act; the result
// is the new top, or 0 for the other forms.
u32 layout_byte(LayoutStack* s, u8 form, u16 value) {
  switch (form) {
    case kMarkupClose: s->pop(); break;
    case kMarkupReset: s->depth = 1; break;
    case kMarkupSet: s->push(static_cast<f32>(value)); break;
    default: return 0;
  }
  return static_cast<u32>(s->top());
}

// Virtual units per pixel, or 1 when sizes are not in pixels. With a view twice as high as the
// virtual height a pixel is 0.5 units; a view height of 0 also gives 1 and avoids the division.
f32 layout_pixel_factor(bool pixels) {
  return pixels && g_ui_canvas.view_height != 0 ? kUiVirtualHeight / static_cast<f32>(g_ui_canvas.view_height) : 1.0f;
}

struct LayoutMeasure {
  const TextStyle* style;
  TextSegment* out;
  u32 capacity;
  u32 count;
  LayoutStack font, size, pixels, spacing, wrap, measure, advance, ascent, descent, linepad;
  // The font set-up.
  const FontSlot* slot;
  u32 slot_index;
  bool snap;
  bool quantised;
  // The step set-up.
  FontGlyphTable table;
  // drawn is the size text_font_step_for settles on for the wanted one; s is drawn over the step's
  // nominal size and scales the metrics stored for that step.
  f32 drawn;
  f32 s;
  f32 seg_ascent, seg_descent, seg_gap;
  i32 grid;
  // The glyph the next one is kerned against. An image or any new step set-up resets it, so no
  // kerning is applied across them.
  u32 kern_ref;
  u16 wrap_bits;
  u16 carried;  // flags the next segment takes

  void put(u32 position, u16 index, u16 flags, f32 adv, f32 ink, f32 spacing_before, f32 a, f32 d, f32 g) {
    // The last place is the terminator's.
    if (count + 1 >= capacity) return;
    out[count++] = TextSegment{position, index, flags, adv, ink, spacing_before, a, d, g};
  }
  f32 pixel_factor() const { return layout_pixel_factor(pixels.top() != 0.0f); }

  // Runs after each change of font, size, spacing or pixel units, as all of them feed the drawn
  // size or the grid. Everything is cleared first, so a font or glyph table that is not there
  // leaves zero metrics. Without a font, drawn still gets the wanted size, because image_segment
  // measures by it.
  void step_setup() {
    table = FontGlyphTable{};
    drawn = s = seg_ascent = seg_descent = seg_gap = 0.0f;
    grid = 0;
    kern_ref = kFontNoGlyph;
    const f32 wanted = std::clamp(size.top() * pixel_factor(), 0.0f, kTextSizeMax);
    if (slot == nullptr) {
      drawn = wanted;
      return;
    }
    const u32 step = text_font_step_for(slot_index, wanted, quantised, &drawn);
    if (!text_font_glyph_table(slot_index, step, &table)) return;
    const f32 nominal = slot->shapes[step].nominal;
    const u8* rec = slot->step_records[step];
    f32 line_height, descent;
    std::memcpy(&line_height, rec + 0, 4);
    std::memcpy(&descent, rec + 8, 4);
    s = nominal > 0.0f ? drawn / nominal : 0.0f;
    seg_ascent = drawn;
    seg_descent = s * descent;
    // The gap is what remains of the scaled line height, so ascent, descent and gap add up to it.
    // With nominal 32, drawn 16, line height 44 and descent 8, s is 0.5 and the parts are 16, 4
    // and 2, together 22.
    seg_gap = s * line_height - drawn - seg_descent;
    grid = text_font_grid_scale(slot_index, step, drawn, std::clamp(spacing.top(), 0.0f, kTextSpacingMax));
  }
  void font_setup() {
    slot_index = static_cast<u32>(font.top());
    slot = text_font_slot_loaded(slot_index);
    // snap and quantised must be set before step_setup, which picks the step by quantised;
    // glyph_segment later uses snap for the same grid.
    snap = text_snap_on(style->params.flags, slot != nullptr && (slot->flags & kFontSnap) != 0);
    quantised = snap && (style->flags & kTextStyleExactSteps) == 0;
    step_setup();
  }

  u16 glyph(u8 c) const { return slot != nullptr ? text_font_glyph_of(*slot, c) : kFontNoGlyph; }

  // One glyph's segment.
  void glyph_segment(u32 position, u16 index, u16 flags, u16 g) {
    const f32 adv = text_font_grid_units(text_font_advance16(table, g), grid, snap);
    // In a font with a fixed advance the whole cell counts as ink, stored in sixteenths; otherwise
    // the glyph's own texels do.
    const f32 ink = table.fixed_advance != 0 ? static_cast<f32>(table.fixed_advance) / 16.0f * s
                                             : static_cast<f32>(text_font_ink_texels(table, g)) * s;
    // Kerning is kept apart from the advance because text_layout leaves it out for the segment
    // that starts a line.
    const f32 kern =
        kern_ref != kFontNoGlyph ? text_font_grid_units(text_font_kerning16(table, kern_ref, g), grid, snap) : 0.0f;
    put(position, index, flags, adv, ink, kern, seg_ascent, seg_descent, seg_gap);
    kern_ref = g;
  }

  // The last four arguments are factors of the extents found for the texture: an advance of 1.5 on
  // a width of 20 gives 30, which is also taken as the ink. The segment uses up the carried flags.
  void image_segment(u32 position, i32 texture, u32 mode, f32 adv, f32 asc, f32 desc, f32 pad) {
    f32 hx = 0.0f, vx = 0.0f;
    text_image_extent(texture, mode, drawn, pixel_factor(), &hx, &vx);
    put(position, 0, static_cast<u16>(wrap_bits | carried), adv * hx, adv * hx, 0.0f, asc * vx, desc * vx, pad * vx);
    carried = 0;
    kern_ref = kFontNoGlyph;
  }

  // Gives one segment to each newline and to each character with a glyph. Characters without a
  // glyph are skipped before carried is cleared, so a break allowed before one of them passes to
  // the next segment.
  void run(u32 position, const char* chars, u32 length) {
    const u16 space = glyph(' ');
    const bool fixed = table.fixed_advance != 0;
    for (u32 i = 0; i < length; ++i) {
      u8 c = static_cast<u8>(chars[i]);
      u16 flags = static_cast<u16>(wrap_bits | kSegChar | carried);
      const u16 index = static_cast<u16>(i);
      if (c == '\n') {
        put(position, index, static_cast<u16>(flags | kSegForced), 0, 0, 0, seg_ascent, seg_descent, seg_gap);
        carried = 0;
        continue;
      }
      // A tab is measured as one space and marked; text_layout widens it, since only there the
      // position in the line is known. In a font with a fixed advance it also runs to a tab stop.
      if (c == '\t' && space != kFontNoGlyph) {
        c = ' ';
        flags |= kSegTab | (fixed ? kSegTabStop : 0);
      }
      const u16 g = glyph(c);
      if (g == kFontNoGlyph) continue;
      carried = 0;
      if (c == ' ') {
        // A space allows a break before itself and, through carried, before the segment after it.
        // A hyphen adds only the one after it, unless the style turns that off.
        flags |= kSegWhite | kSegBreak;
        carried = kSegBreak;
      } else if (c == '-' && (style->flags & kTextStyleNoHyphenBreak) == 0) {
        carried = kSegBreak;
      }
      glyph_segment(position, index, flags, g);
    }
  }
};

}  // namespace

// The halfword at offset 2 is the kind markup_name_value stored: 1 for a number written with "#",
// 0 for a name hash.
const IconRecord* markup_record_icon(const u8* record) {
  const u32 value = markup_u32(record + 4);
  return markup_u16(record + 2) == 1 ? text_icon_get(value) : text_icon_find(value);
}

i32 markup_record_font_slot(const u8* record) {
  const u32 value = markup_u32(record + 4);
  if (markup_u16(record + 2) != 1) return text_font_slot_find(0, value);
  // A number is accepted only when its slot is loaded; the font record treats -1 as a request to
  // keep the current font.
  return text_font_slot_loaded(value) != nullptr ? static_cast<i32>(value) : -1;
}

u32 text_measure_segments(TextSegment* scratch, u32 capacity, const u8* records, u32 bytes, const char* text,
                          u32 text_length, const TextStyle& style) {
  if (capacity < 2) return 0;
  LayoutMeasure m{};
  m.style = &style;
  m.out = scratch;
  m.capacity = capacity;
  const bool pixels = (style.size.base_code & kUiCodePixels) != 0;
  m.font.start(style.font_slot);
  // The size stack holds pixels when the style does, and step_setup multiplies by the factor
  // again. At a factor of 0.5 a length of 10 units is stored as 20, so a tag that adds 4 adds four
  // pixels.
  m.size.start(ui_length_y(style.size) / layout_pixel_factor(pixels));
  if (!std::isfinite(m.size.top())) m.size.start(0.0f);
  m.pixels.start(pixels ? 1.0f : 0.0f);
  m.spacing.start(std::isfinite(style.params.spacing) ? style.params.spacing : 1.0f);
  const u16 wrap = (style.layout >> kTextWrapShift) & 3;
  m.wrap.start(wrap);
  m.measure.start(kImageMeasureSquare);
  m.advance.start(1.0f);
  m.ascent.start(1.0f);
  m.descent.start(0.0f);
  m.linepad.start(0.0f);
  m.wrap_bits = static_cast<u16>(wrap << kSegWrapShift);
  m.font_setup();
  // An opening white segment without width gives even an empty text something to build a line
  // from. With the terminator that makes two segments, the least capacity accepted above.
  m.put(0, 0, static_cast<u16>(m.wrap_bits | kSegWhite), 0, 0, 0, 0, 0, 0);
  m.carried = kSegBreak;
  for (u32 at = 0; records != nullptr && at + 4 <= bytes;) {
    const u8* r = records + at;
    // The size is at least 4 whatever the code, so the walk moves on; a record that would reach
    // past bytes ends it.
    const u32 size = text_markup_record_size(r);
    if (at + size > bytes) break;
    const u8 code = r[0];
    const u8 form = r[1];
    // A 4-byte record has no argument, and reading one would take bytes of the next record.
    const f32 number = size >= 8 ? markup_f32(r + 4) : 0.0f;
    switch (code) {
      case kMarkupRun: {
        const u32 offset = markup_u32(r + 4);
        const u32 length = markup_u16(r + 2);
        // The records come from this text; a run outside it is skipped.
        if (text != nullptr && u64{offset} + length <= text_length) m.run(at, text + offset, length);
        break;
      }
      // The forced break replaces one that was carried here, so the segment after it starts
      // without a break flag.
      case kMarkupBr:
        m.put(at, 0, static_cast<u16>(m.wrap_bits | kSegForced), 0, 0, 0, m.seg_ascent, m.seg_descent, m.seg_gap);
        m.carried = 0;
        break;
      case kMarkupWb: m.carried |= kSegBreak; break;
      // Measured as a space but without the white and break flags, so it has width like a letter.
      // Clearing carried also forbids a break between it and the next segment.
      case kMarkupNbsp: {
        const u16 g = m.glyph(' ');
        if (g != kFontNoGlyph) {
          m.glyph_segment(at, 0, m.wrap_bits, g);
          m.carried = 0;
        }
        break;
      }
      case kMarkupImage: {
        i32 texture = -1;
        // By number the value is a 64-bit slot index that must fit the slot table; otherwise it is
        // a key to look up. An image that names no slot still gets a segment, with texture -1.
        if (r[2] == 1) {
          const u32 low = markup_u32(r + 8);
          const u32 high = markup_u32(r + 12);
          texture = high == 0 && low < kTextTextureSlots ? static_cast<i32>(low) : -1;
        } else {
          texture = text_texture_slot_by_key(u64{markup_u32(r + 12)} << 32 | markup_u32(r + 8));
        }
        m.image_segment(at, texture, static_cast<u32>(m.measure.top()), m.advance.top(), m.ascent.top(),
                        m.descent.top(), m.linepad.top());
        break;
      }
      case kMarkupIcon: {
        const IconRecord* icon = markup_record_icon(r);
        if (icon != nullptr) {
          // An icon brings its own measure mode, advance, ascent, descent and line pad, so the
          // image stacks of the mark-up do not affect it. An unknown icon gives no segment.
          const f32* p = icon->params;
          m.image_segment(at, static_cast<i32>(icon->slot), static_cast<u32>(p[0]), p[1], p[2], p[3], p[4]);
        }
        break;
      }
      case kMarkupFont: {
        if (form == kMarkupSet) {
          const i32 found = markup_record_font_slot(r);
          // An unknown font pushes the current one again, which keeps the closing tag in balance.
          m.font.push(found >= 0 ? static_cast<f32>(found) : m.font.top());
        } else if (form == kMarkupClose) {
          m.font.pop();
        } else if (form == kMarkupReset) {
          m.font.depth = 1;
        }
        m.font_setup();
        break;
      }
      case kMarkupSize:
        layout_numeric(&m.size, form, number, 0.0f, kTextSizeMax);
        m.step_setup();
        break;
      case kMarkupSpacex:
        layout_numeric(&m.spacing, form, number, 0.0f, kTextSpacingMax);
        m.step_setup();
        break;
      case kMarkupPixelUnits:
        layout_flag(&m.pixels, form, r[2]);
        m.step_setup();
        break;
      case kMarkupWrap: {
        const u32 w = layout_byte(&m.wrap, form, markup_u16(r + 2));
        m.wrap_bits = static_cast<u16>((w & 3) << kSegWrapShift);
        break;
      }
      case kMarkupImageMeasure: layout_byte(&m.measure, form, markup_u16(r + 2)); break;
      case kMarkupImageAdvance: layout_numeric(&m.advance, form, number, -kTextSizeMax, kTextSizeMax); break;
      case kMarkupImageAscent: layout_numeric(&m.ascent, form, number, -kTextSizeMax, kTextSizeMax); break;
      case kMarkupImageDescent: layout_numeric(&m.descent, form, number, -kTextSizeMax, kTextSizeMax); break;
      case kMarkupImageLinepad: layout_numeric(&m.linepad, form, number, -kTextSizeMax, kTextSizeMax); break;
      default: break;
    }
    at += size;
  }
  // put() keeps the last place free, so this write fits even when segments were dropped.
  m.out[m.count++] = TextSegment{bytes, 0, kSegTerminator, 0, 0, 0, 0, 0, 0};
  return m.count;
}

namespace {

// What a line has gathered up to a segment: kept at each break point.
struct LayoutLineState {
  u32 p;
  // w leaves out leading whitespace and also the whitespace since the last visible segment, which
  // waits in pending until something visible follows.
  f32 w, ink, leading, pending;
  f32 ascent, descent, gap;
  u16 count;
  bool visible;
};

}  // namespace

const TextLine* text_layout(const u8* records, u32 bytes, const char* text, u32 text_length, f32 width,
                            const TextStyle& style, u32* out_count, f32* out_height, MemoryArena* arena,
                            bool* out_cut) {
  *out_count = 0;
  if (out_cut != nullptr) *out_cut = true;
  *out_height = 0.0f;
  ++g_markup_counts.layouts;
  if (records == nullptr) bytes = 0;
  // An upper bound: a record has at least 4 bytes and gives one segment at most, except a run,
  // which gives up to one per character; 2 more are for the opening segment and the terminator. 16
  // bytes of records and 5 characters ask for 11.
  const u64 wanted = u64{bytes} / 4 + text_length + 2;
  u8* const down = mem_scratch_mark(arena);
  TextSegment* segs =
      wanted < 0x10000000u
          ? static_cast<TextSegment*>(mem_scratch_try(arena, wanted * sizeof(TextSegment), alignof(TextSegment)))
          : nullptr;
  if (segs == nullptr) {
    ++g_markup_counts.layouts_refused;
    return nullptr;
  }
  const u32 n = text_measure_segments(segs, static_cast<u32>(wanted), records, bytes, text, text_length, style);
  // Room for one line per segment, the worst case; the unused part is given back at the end.
  TextLine* lines = static_cast<TextLine*>(mem_up_try(arena, u64{n} * sizeof(TextLine), alignof(TextLine)));
  if (lines == nullptr || n < 2) {
    mem_scratch_restore(arena, down);
    ++g_markup_counts.layouts_refused;
    return nullptr;
  }
  const u32 style_wrap = (style.layout >> kTextWrapShift) & 3;
  const u16 tab_size = style.tab_size;
  u32 count = 0;
  f32 height = 0.0f;
  u32 start = 0;
  bool wrapped = false;
  bool done = false;
  u32 previous_end = 0xFFFFFFFFu;
  bool reached_end = false;
  while (!done && count < n) {
    LayoutLineState st{start, 0, 0, 0, 0, 0, 0, 0, 0, false};
    LayoutLineState saved = st;
    bool have_saved = false;
    bool first = true;
    const bool began_wrapped = wrapped;
    u32 q = start;
    for (u32 p = start;; ++p) {
      const TextSegment& seg = segs[p];
      if (seg.flags == kSegTerminator || p + 1 >= n) {
        q = p;
        done = true;
        reached_end = true;
        break;
      }
      // The segment that ended the last line also starts the next one, so a forced break is passed
      // over there and does not end a second line. In "a\n\nb" the first newline ends "a" and
      // starts line two, and the second newline ends that line empty.
      if ((seg.flags & kSegForced) != 0 && p != previous_end) {
        q = p;
        wrapped = false;
        break;
      }
      if (first || (seg.flags & kSegBreak) != 0) {
        // Keeps the line as it stood before segment p, so that a word wrap can return to it after
        // measuring past it.
        saved = st;
        saved.p = p;
        have_saved = true;
      }
      f32 a = seg.advance;
      const f32 trailing = std::max(0.0f, a - seg.ink);
      if ((seg.flags & kSegTab) != 0 && tab_size != 0) {
        i32 k = tab_size;
        // The tab goes to the next multiple of tab_size columns. With spaces 8 wide, tab_size 4
        // and a position of 40, the column is 5, k is 3 and the tab ends at 64, column 8. Without
        // the tab stop flag it is simply tab_size spaces wide.
        if ((seg.flags & kSegTabStop) != 0 && a > 0.0f) {
          const f32 at = std::nearbyint((st.w + st.leading) / a);
          if (std::isfinite(at) && std::fabs(at) < 1e9f) k -= static_cast<i32>(static_cast<i64>(at) % tab_size);
        }
        a = static_cast<f32>(k) * a;
      }
      if (p != start) a += seg.spacing;
      const bool white = (seg.flags & kSegWhite) != 0;
      const bool forced = (seg.flags & kSegForced) != 0;
      f32 edge;
      bool test;
      if (!white && !forced) {
        first = false;
        edge = st.w + st.pending + a;
        test = true;
      } else if (first) {
        st.leading += a;
        edge = st.w;
        // Leading whitespace may overflow a line that began the text or followed a forced break,
        // but not one that began by wrapping.
        test = !began_wrapped;
      } else {
        // Whitespace after visible text does not overflow by itself; it counts once something
        // visible follows and is left out of the width if the line ends here.
        st.pending += a;
        continue;
      }
      const u32 mode = (seg.flags >> kSegWrapShift) & 3;
      // Something with width must already be on the line, so a glyph wider than the width still
      // gets placed. With glyphs 10 wide and a width of 40, "ab cd" overflows at "d" with 50; word
      // mode returns to the state saved at "c", and the line is 20 wide.
      if (test && st.leading + edge > width && st.leading + st.w > 0.0f && mode != kTextWrapLine) {
        wrapped = true;
        if (mode == kTextWrapWord && have_saved && saved.p > start && st.leading + saved.w > 0.0f) {
          st = saved;
          q = saved.p;
        } else {
          q = p;
        }
        if (mode == kTextWrapNone) done = true;
        break;
      }
      st.w = edge;
      if (!white && !forced) {
        st.ink = edge - trailing;
        st.pending = 0.0f;
        st.visible = true;
        st.ascent = std::max(st.ascent, seg.ascent);
        st.descent = std::max(st.descent, seg.descent);
        st.gap = std::max(st.gap, seg.gap);
      }
      // Set only when this segment is the last of its run, as it is used for lines that end at a
      // record's edge; a line that ends within a run takes its count from the end segment below.
      st.count = static_cast<u16>((seg.flags & kSegChar) != 0 && segs[p + 1].position != seg.position
                                      ? seg.char_index + 1
                                      : 0);
    }
    TextLine& line = lines[count++];
    const TextSegment& end = segs[q];
    line = TextLine{segs[start].position, end.position, segs[start].char_index, st.count, 0, 3,
                    st.w, st.ink, st.leading, st.ascent, st.descent, st.gap};
    if (end.char_index > 0) {
      // Inside a run: the line ends just after it, with q's characters.
      line.end = end.position + 8;
      line.end_count = end.char_index;
    }
    // A line with nothing visible takes its height from the segment that ended it. A newline has
    // the font's metrics, while the terminator has zeros, so an empty last line adds no height.
    if (!st.visible) {
      line.ascent = end.ascent;
      line.descent = end.descent;
      line.gap = end.gap;
    }
    height += line.ascent + line.descent + line.gap;
    if (style_wrap == kTextWrapNone) done = true;
    if (q == start && !done) {
      // No progress can be made from here (the guard above keeps q past
      // the start; this is the last defence).
      done = true;
    }
    previous_end = q;
    start = q;
  }
  // The gap separates lines, so the last one does not count towards the height.
  if (count > 0) height -= lines[count - 1].gap;
  mem_scratch_restore(arena, down);
  mem_up_restore(arena, reinterpret_cast<u8*>(lines + count));
  *out_count = count;
  *out_height = height;
  if (out_cut != nullptr) *out_cut = !reached_end;
  return lines;
}

namespace {

// Expands and compiles at the upward cursor; false when the arena has no
// room for the expanded text (the caller restores the cursor). A text the
// compiler had no room for lays out as empty.
bool layout_prepare(const char* text, u32 length, const char** expanded, u32* expanded_length, const u8** records,
                    u32* bytes) {
  *records = nullptr;
  *bytes = 0;
  *expanded = text_expand_tokens(&g_text_context, expanded_length, text, length, nullptr, 0, kTextExpandDepth);
  if (*expanded == nullptr) return false;
  *records = text_markup_compile(*expanded, *expanded_length, bytes);
  return true;
}

f32 layout_widest(const TextLine* lines, u32 count) {
  f32 w = 0.0f;
  for (u32 i = 0; i < count; ++i) w = std::max(w, lines[i].width);
  return w;
}

}  // namespace

bool ui_text_measure(const char* text, u32 length, const TextStyle& style, const UiPoint& point, UiRect* out) {
  UpwardScope scope;
  f32 x = 0.0f, y = 0.0f;
  ui_point_to_design(point.code, point.x, point.y, &x, &y);
  *out = UiRect{x, y, x, y, 0, 0};
  const char* expanded = nullptr;
  u32 expanded_length = 0, bytes = 0, count = 0;
  const u8* records = nullptr;
  if (!layout_prepare(text, length, &expanded, &expanded_length, &records, &bytes)) return false;
  f32 height = 0.0f;
  // A width this large leaves forced breaks as the practical reason for a new line.
  const TextLine* lines = text_layout(records, bytes, expanded, expanded_length, 1e30f, style, &count, &height);
  if (lines == nullptr || count == 0) return false;
  const f32 w = layout_widest(lines, count);
  const u8 align = style.layout & kTextAlignHMask;
  // For x = 300 and a width of 100 the left edge is 300 for code 0, 200 for code 1 and 250 for the
  // others. The point's y is the first line's baseline.
  const f32 left = align == 0 ? x : align == 1 ? x - w : x - w * 0.5f;
  // The box runs from the first line's top to the last line's bottom.
  const f32 top = y - lines[0].ascent;
  *out = UiRect{left, top, left + w, top + height, 0, 0};
  return true;
}

bool ui_text_fits(const char* text, u32 length, const UiRect& rect, const TextStyle& style) {
  UpwardScope scope;
  const char* expanded = nullptr;
  u32 expanded_length = 0, bytes = 0, count = 0;
  const u8* records = nullptr;
  if (!layout_prepare(text, length, &expanded, &expanded_length, &records, &bytes)) return false;
  f32 height = 0.0f;
  bool cut = true;
  const TextLine* lines = text_layout(records, bytes, expanded, expanded_length, ui_rect_width_in(0, rect), style,
                                      &count, &height, &g_arena, &cut);
  if (lines == nullptr || count == 0) return false;
  // The comparison is strict and has slack added, so a text exactly as high as the rectangle does
  // not fit.
  return height + kLayoutSlack < ui_rect_height_in(0, rect) && !cut;
}

const TextLine* text_layout_shrink_to_fit(const u8* records, u32 bytes, const char* text, u32 text_length, f32 width,
                                          f32 height, const TextStyle& style, TextFitResult* out,
                                          MemoryArena* arena) {
  *out = TextFitResult{0, 0.0f, 1.0f};
  u8* const mark = mem_up_mark(arena);
  TextStyle s = style;
  const f32 first = ui_length_y(s.size);
  f32 size = first;
  u32 count = 0;
  f32 h = 0.0f;
  const TextLine* lines = text_layout(records, bytes, text, text_length, width, s, &count, &h, arena);
  while (lines != nullptr && h > height && size > kLayoutShrinkAbove) {
    // From 20 the sizes run 15, 11.25, 8.44, 6.33, 4.75 and then 4, where the loop stops even if
    // the text is still too high. Only the style's size shrinks; a size set outright by a tag
    // stays as it is.
    size = std::max(size * 0.75f, kLayoutMinSize);
    ui_anchor_y_from_canvas(0, &s.size, size + kLayoutSlack);
    // Drops the lines of the last attempt, so only the final ones remain after the mark.
    mem_up_restore(arena, mark);
    lines = text_layout(records, bytes, text, text_length, width, s, &count, &h, arena);
  }
  if (lines == nullptr) return nullptr;
  out->lines = static_cast<u16>(std::min<u32>(count, 0xFFFF));
  out->height = h;
  out->scale = first > 0.0f ? size / first : 1.0f;
  return lines;
}

// Only the figures in out survive, since the lines go with the scope. When the text cannot be
// prepared, out keeps zero lines and a scale of 1.
void ui_text_fit_scale(const char* text, u32 length, const UiRect& rect, TextFitResult* out, const TextStyle& style) {
  UpwardScope scope;
  *out = TextFitResult{0, 0.0f, 1.0f};
  const char* expanded = nullptr;
  u32 expanded_length = 0, bytes = 0;
  const u8* records = nullptr;
  if (!layout_prepare(text, length, &expanded, &expanded_length, &records, &bytes)) return;
  text_layout_shrink_to_fit(records, bytes, expanded, expanded_length, ui_rect_width_in(0, rect),
                            ui_rect_height_in(0, rect), style, out);
}
