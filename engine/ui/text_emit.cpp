/*
 * Turns laid-out lines and their markup records into glyph runs and image draws on a draw list
 * layer. ui_text_draw expands tokens, compiles the markup, lays out the lines and hands all of it
 * to text_emit, which walks the records of each line and moves a pen. Style records change stacks,
 * and the stack tops are then copied into the parameters that drawing reads. Text runs wait in a
 * batch that shares one font step, one state word and one set of parameters, so the batch has to
 * be flushed before a record changes any of these.
 */
#include "engine/ui/text_emit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/text/canvas.h"
#include "engine/ui/image_draw.h"
#include "engine/ui/text_glyph.h"
#include "engine/text/fonts.h"
#include "engine/text/icons.h"
#include "engine/text/markup.h"
#include "engine/text/materials.h"
#include "engine/text/tokens.h"

// Running totals over all emissions; nothing in this code sets them back to zero.
TextEmitCounts g_text_emit_counts = {};

namespace {

constexpr u32 kEmitDepth = 8;
constexpr u32 kEmitPendingMax = 64;
constexpr f32 kEmitBareOutline = 0.25f;
constexpr f32 kEmitBareHalo = 1.0f;
constexpr f32 kEmitOutlineScale = 0.4375f;
constexpr f32 kEmitLimit = kTextSizeMax;

// Codes emission reads beyond the ones layout names.
constexpr u8 kEmitPunch = 16;
// The image, shadow, colour and alpha codes select cases in text_emit. The colour codes and the
// alpha codes must each stay consecutive, because their cases subtract the first code to get an
// index from 0 to 3.
constexpr u8 kEmitImageScale = 23;
constexpr u8 kEmitImageOffset = 24;
constexpr u8 kEmitImageUv = 25;
constexpr u8 kEmitShadow = 40;
constexpr u8 kEmitShadowBlur = 41;
constexpr u8 kEmitShadowOffset = 42;
constexpr u8 kEmitShadowColor = 56;
constexpr u8 kEmitOutlineColor = 57;
constexpr u8 kEmitHaloColor = 58;
constexpr u8 kEmitAlpha = 59;
constexpr u8 kEmitHaloAlpha = 62;

// A stack of up to four floats per entry, 8 deep, its bottom the style's.
struct EmitStack {
  f32 v[kEmitDepth][4];
  u32 depth;
  u32 width;
  void start(u32 n, const f32* bottom) {
    width = n;
    depth = 1;
    std::memset(v, 0, sizeof(v));
    for (u32 i = 0; i < n; ++i) v[0][i] = bottom[i];
  }
  void start1(f32 bottom) { start(1, &bottom); }
  const f32* top() const { return v[depth - 1]; }
  f32 top1() const { return v[depth - 1][0]; }
  // The bottom counts as one entry, so seven pushes fill the stack. An eighth overwrites entry 7
  // and leaves the depth at 8, which keeps deep nesting inside the array.
  void push(const f32* x) {
    const u32 at = depth < kEmitDepth ? depth++ : kEmitDepth - 1;
    for (u32 i = 0; i < width; ++i) v[at][i] = x[i];
  }
  // The bottom entry cannot be popped, so surplus closes are harmless to top(), which reads entry
  // depth - 1.
  void pop() {
    if (depth > 1) --depth;
  }
  // The numeric forms: set and the four operations push their result
  // (a lane that is not finite keeps the current value; lanes clamped),
  // close pops, reset and bare go back to the bottom.
  void numeric(u8 form, const f32* value, f32 lo, f32 hi) {
    // Close, reset and unknown forms return during the first lane, before anything is pushed, so a
    // close pops one entry whatever the width. The other forms always push, even when the value is
    // unusable: 2 divided by 0 is not finite, so 2 is pushed again and the matching close still
    // pops its own entry.
    f32 r[4];
    for (u32 i = 0; i < width; ++i) {
      const f32 c = top()[i];
      f32 x = c;
      switch (form) {
        case kMarkupClose: pop(); return;
        case kMarkupReset:
        case kMarkupBare: depth = 1; return;
        case kMarkupSet: x = value[i]; break;
        case kMarkupAdd: x = c + value[i]; break;
        case kMarkupSubtract: x = c - value[i]; break;
        case kMarkupMultiply: x = c * value[i]; break;
        case kMarkupDivide: x = c / value[i]; break;
        default: return;
      }
      // This has to come before the clamp, which would let a NaN through.
      if (!std::isfinite(x)) x = c;
      r[i] = std::clamp(x, lo, hi);
    }
    push(r);
  }
  // A flag: bare pushes 1, set its flag.
  void flag(u8 form, u8 bit) {
    const f32 one = 1.0f;
    const f32 set = bit != 0 ? 1.0f : 0.0f;
    switch (form) {
      case kMarkupBare: push(&one); break;
      case kMarkupClose: pop(); break;
      case kMarkupReset: depth = 1; break;
      case kMarkupSet: push(&set); break;
      default: break;
    }
  }
};

// Clamped before the cast, because converting an out-of-range float to a byte is undefined. The
// fraction is cut off: 0.5 gives 127.5 and so 127.
u8 emit_byte(f32 v) { return static_cast<u8>(std::clamp(std::isfinite(v) ? v * 255.0f : 0.0f, 0.0f, 255.0f)); }

// A waiting text run: the pen position of its first glyph, with y on the baseline, and a pointer
// to glyph indices that are not copied again before submission.
struct EmitPending {
  f32 x;
  f32 y;
  u16 count;
  const u16* glyphs;
};

// The working state of one text_emit call. The stacks are the source; params, word, image, drawn,
// descent, grid and table are derived from them. Whoever changes a stack must call the matching
// setup, apply or sync method, or drawing goes on with the old values.
struct EmitState {
  DrawListLayer* list;
  u8 layer;
  const TextStyle* style;
  const f32* extra;
  UiRect clip;
  f32 clip_ndc[4];
  f32 layout_top, layout_bottom;
  f32 clip_top, clip_bottom;
  // Font and step.
  EmitStack font, size, pixels, spacing;
  const FontSlot* slot;
  u32 slot_index;
  bool snap, quantised;
  u32 step;
  FontGlyphTable table;
  f32 drawn;
  f32 descent;  // the step's descent at the drawn size
  i32 grid;
  u32 kern_ref;
  // Draw state.
  EmitStack blend, bloom, punch, shadow, shadow_blur, shadow_offset, outline, halo;
  EmitStack colours[4], alphas[4];
  TextParams params;
  u16 word;
  TextImageDrawFn material_stack[kEmitDepth];
  u32 material_depth;
  EmitStack measure, advance, ascent, descent_image, linepad, scale, offset, uv, rotate;
  ImageParams image;
  EmitPending pending[kEmitPendingMax];
  u32 pending_count;
  u32 submitted;

  // Virtual units per size unit. With pixel units on and a view twice as high as the virtual
  // screen, one pixel is 0.5 units. A view height of zero falls back to 1 rather than dividing by
  // it.
  f32 pixel_factor() const {
    return pixels.top1() != 0.0f && g_ui_canvas.view_height != 0
               ? kUiVirtualHeight / static_cast<f32>(g_ui_canvas.view_height)
               : 1.0f;
  }
  // Recomputes what depends on size, spacing, pixel units and font. The results are cleared first,
  // so a missing glyph table leaves an empty table, no descent and no grid. The kerning reference
  // goes too, since a pair must not span two steps.
  void step_setup() {
    table = FontGlyphTable{};
    drawn = descent = 0.0f;
    grid = 0;
    step = 0;
    kern_ref = kFontNoGlyph;
    const f32 wanted = std::clamp(size.top1() * pixel_factor(), 0.0f, kTextSizeMax);
    params.spacing = std::clamp(spacing.top1(), 0.0f, kTextSpacingMax);
    if (slot == nullptr) {
      // Without a font the size still counts, because images are measured and advanced by it.
      drawn = wanted;
      return;
    }
    step = text_font_step_for(slot_index, wanted, quantised, &drawn);
    if (!text_font_glyph_table(slot_index, step, &table)) return;
    const f32 nominal = slot->shapes[step].nominal;
    f32 d = 0.0f;
    // The step record stores its descent at the nominal size. A descent of 8 at nominal 32, drawn
    // at 16, becomes 4.
    std::memcpy(&d, slot->step_records[step] + 8, 4);
    descent = nominal > 0.0f && std::isfinite(d) ? d * drawn / nominal : 0.0f;
    grid = text_font_grid_scale(slot_index, step, drawn, params.spacing);
  }
  // Needed after any change of the font stack. The slot and the two rounding switches must be
  // settled before step_setup, which picks the step with them. The style can keep snapping yet ask
  // for exact steps, which turns quantising off.
  void font_setup() {
    slot_index = static_cast<u32>(font.top1());
    slot = text_font_slot_loaded(slot_index);
    snap = text_snap_on(style->params.flags, slot != nullptr && (slot->flags & kFontSnap) != 0);
    quantised = snap && (style->flags & kTextStyleExactSteps) == 0;
    step_setup();
  }
  u16 glyph(u8 c) const { return slot != nullptr ? text_font_glyph_of(*slot, c) : kFontNoGlyph; }
  f32 units(i32 m16) const { return text_font_grid_units(m16, grid, snap); }

  // The order of this array is the order of the colour and alpha codes. Red goes to the low byte
  // and alpha to the high one, so opaque red packs as 0xFF0000FF.
  void colour_apply(u32 which) {
    u32* slots[4] = {&params.colour, &params.shadow_colour, &params.outline_colour, &params.halo_colour};
    const f32* c = colours[which].top();
    const u32 a = emit_byte(alphas[which].top1());
    *slots[which] = u32{emit_byte(c[0])} | u32{emit_byte(c[1])} << 8 | u32{emit_byte(c[2])} << 16 | a << 24;
  }
  // The halo is a share of the room the outline leaves below 0.5: an outline of 0.25 and a value
  // of 0.5 give 0.125. It reads params.outline, so it must run again whenever the outline changes.
  // The outline stays at or below 0.4375, which keeps the room positive.
  void halo_apply(f32 value) {
    const f32 room = 0.5f - params.outline;
    params.halo = std::clamp(value * room, 0.0f, room);
  }
  // Image records draw from this copy and not from the stacks, so each change of an image stack is
  // followed by this call.
  void image_sync() {
    image.measure_mode = measure.top1();
    image.advance = advance.top1();
    image.ascent = ascent.top1();
    image.descent = descent_image.top1();
    image.line_pad = linepad.top1();
    image.scale_x = scale.top()[0];
    image.scale_y = scale.top()[1];
    image.offset_x = offset.top()[0];
    image.offset_y = offset.top()[1];
    for (u32 i = 0; i < 4; ++i) image.rect[i] = uv.top()[i];
    image.rotation = rotate.top1();
  }
  // Replaces the blend, bloom and punch bits and leaves the other bits of the style's draw state
  // as they were.
  void word_apply() {
    const u32 b = static_cast<u32>(blend.top1()) & kTextStateBlendMask;
    word = static_cast<u16>((word & ~(kTextStateBlendMask | kTextStateBloom | kTextStatePunch)) | b |
                            (bloom.top1() != 0.0f ? kTextStateBloom : 0) |
                            (punch.top1() != 0.0f ? kTextStatePunch : 0));
  }

  // Submits the waiting runs under the current font step, word and parameters. The count is
  // cleared before anything can fail, so the batch is empty on every way out, and runs without a
  // font or without memory are discarded.
  void flush() {
    if (pending_count == 0) return;
    const u32 n = pending_count;
    pending_count = 0;
    // A run shows when its whole line lies in the layout rectangle (half a
    // unit of slack) and reaches into the clip.
    const f32 lo = std::max(clip_top - 0.5f - descent, layout_top - 0.5f + drawn);
    // y is the baseline: a line reaches up by drawn and down by descent. With layout and clip both
    // 0 to 100, drawn 20 and descent 5, lo is max(-5.5, 19.5) = 19.5 and hi is min(95.5, 120) =
    // 95.5.
    const f32 hi = std::min(layout_bottom + 0.5f - descent, clip_bottom + drawn);
    u32 keep = 0;
    // Kept runs move down within the same array. keep never passes i, so no run is overwritten
    // before it has been read.
    for (u32 i = 0; i < n; ++i) {
      if (pending[i].y >= lo && pending[i].y <= hi) {
        pending[keep++] = pending[i];
      } else {
        ++g_text_emit_counts.runs_dropped;
      }
    }
    if (keep == 0 || slot == nullptr) return;
    // One header serves the whole batch, which is why runs with different parameters cannot share
    // it.
    const TextRunHeader* header = text_glyph_run_alloc(slot_index, step, drawn, word, params, extra);
    TextRunEntry* entries = header != nullptr ? text_glyph_entries_alloc(keep) : nullptr;
    if (entries == nullptr) return;
    for (u32 i = 0; i < keep; ++i) {
      i32 x = 0, y = 0;
      ui_point_to_subpixel(0, &x, &y, pending[i].x, pending[i].y);
      // Entries store 16-bit positions; clamping stops a far-off run from wrapping round into
      // view.
      entries[i] = TextRunEntry{static_cast<i16>(std::clamp(x, -32768, 32767)),
                                static_cast<i16>(std::clamp(y, -32768, 32767)), pending[i].count, 0,
                                pending[i].glyphs};
    }
    ++g_text_emit_counts.flushes;
    submitted += text_glyph_run_submit(list, layer, entries, keep, header, clip);
  }

  // A full batch is sent before the new run is stored, so the 65th run in a row starts the second
  // batch.
  void add_run(f32 x, f32 y, u16 count, const u16* glyphs) {
    if (count == 0) return;
    if (pending_count == kEmitPendingMax) flush();
    pending[pending_count++] = EmitPending{x, y, count, glyphs};
  }

  // Draws one image at the pen and then advances the pen by the image's advance times its measured
  // width. A null material draws nothing but still takes up that space. An advance that is not
  // finite leaves the pen alone, and kerning starts afresh behind the image.
  void image_draw(i32 texture, const ImageParams& p, bool shadow_switch, f32* pen, f32 y) {
    f32 hx = 0.0f, vx = 0.0f;
    text_image_extent(texture, static_cast<u32>(std::clamp(p.measure_mode, 0.0f, 255.0f)), drawn, pixel_factor(),
                      &hx, &vx);
    TextImageContext context{list, layer, &params, {clip_ndc[0], clip_ndc[1], clip_ndc[2], clip_ndc[3]},
                             static_cast<u8>(shadow_switch ? 1 : 0), extra, hx, vx};
    const TextImageDrawFn draw = material_stack[material_depth - 1];
    if (draw != nullptr) draw(&context, &p.measure_mode, word, texture, *pen, y);
    ++g_text_emit_counts.images;
    const f32 step = p.advance * hx;
    if (std::isfinite(step)) *pen += step;
    kern_ref = kFontNoGlyph;
  }
};

// A tab emits up to tab-size spaces from one character: room for them.
u32 emit_glyph_room(u32 chars, u32 tab_size) { return chars * std::max<u32>(tab_size, 1u); }

}  // namespace

// Returns the sum of what the run submissions report; images are not part of it. It returns 0
// without lines, without a list or when the arena has no room for the state.
u32 text_emit(DrawListLayer* list, u8 layer, const TextLine* lines, u32 line_count, f32 total_height,
              const u8* records, u32 bytes, const char* text, u32 text_length, const UiRect& layout,
              const UiRect& clip, const TextStyle& style, const f32* extra) {
  ++g_text_emit_counts.emits;
  if (lines == nullptr || line_count == 0 || list == nullptr) return 0;
  UpwardScope scope;
  auto* e = static_cast<EmitState*>(mem_up_try(&g_arena, sizeof(EmitState), alignof(EmitState)));
  if (e == nullptr) return 0;
  // No constructor runs for this memory, so the clearing supplies the empty batch, the zero
  // submission count and the null pointers.
  std::memset(static_cast<void*>(e), 0, sizeof(EmitState));
  e->list = list;
  e->layer = layer;
  e->style = &style;
  e->extra = extra;
  e->clip = clip;
  ui_rect_to_ndc(clip, e->clip_ndc);
  {
    // Put in the order left, top, right, bottom whichever way the conversion delivered them. Up is
    // positive in these coordinates, so the top is the larger y.
    const f32 l = std::min(e->clip_ndc[0], e->clip_ndc[2]);
    const f32 r = std::max(e->clip_ndc[0], e->clip_ndc[2]);
    const f32 t = std::max(e->clip_ndc[1], e->clip_ndc[3]);
    const f32 b = std::min(e->clip_ndc[1], e->clip_ndc[3]);
    e->clip_ndc[0] = l;
    e->clip_ndc[1] = t;
    e->clip_ndc[2] = r;
    e->clip_ndc[3] = b;
  }
  f32 x0, y0, x1, y1;
  ui_rect_resolve(0, &x0, &y0, &x1, &y1, layout.x0, layout.y0, layout.code0, layout.x1, layout.y1, layout.code1, 0);
  f32 cx0, cy0, cx1, cy1;
  ui_rect_resolve(0, &cx0, &cy0, &cx1, &cy1, clip.x0, clip.y0, clip.code0, clip.x1, clip.y1, clip.code1, 0);
  e->layout_top = y0;
  e->layout_bottom = y1;
  e->clip_top = cy0;
  e->clip_bottom = cy1;
  // A copy, because records overwrite these parameters while the caller's style stays untouched
  // and keeps supplying the stack bottoms.
  e->params = style.params;
  if (!std::isfinite(e->params.spacing)) e->params.spacing = 1.0f;
  // Stacks from the style.
  const bool pixels = (style.size.base_code & kUiCodePixels) != 0;
  e->font.start1(style.font_slot);
  e->pixels.start1(pixels ? 1.0f : 0.0f);
  e->size.start1(0.0f);
  // The pixel stack must be started before this, as pixel_factor reads it. The length is in
  // virtual units, and dividing by the factor undoes the multiplication in step_setup: at a factor
  // of 0.5, 20 units are stored as 40 pixels and come out as 20 again.
  const f32 size = ui_length_y(style.size) / e->pixel_factor();
  e->size.start1(std::isfinite(size) ? std::clamp(size, 0.0f, kTextSizeMax) : 0.0f);
  e->spacing.start1(std::clamp(e->params.spacing, 0.0f, kTextSpacingMax));
  e->word = style.draw_state;
  e->blend.start1(static_cast<f32>(style.draw_state & kTextStateBlendMask));
  e->bloom.start1((style.draw_state & kTextStateBloom) != 0 ? 1.0f : 0.0f);
  e->punch.start1((style.draw_state & kTextStatePunch) != 0 ? 1.0f : 0.0f);
  e->shadow.start1((style.params.flags & kTextParamShadow) != 0 ? 1.0f : 0.0f);
  const auto finite = [](f32 v, f32 d) { return std::isfinite(v) ? std::clamp(v, -kEmitLimit, kEmitLimit) : d; };
  e->shadow_blur.start1(finite(style.params.shadow_blur, 0.0f));
  const f32 offset_bottom[2] = {finite(style.params.shadow_x, 0.0f), finite(style.params.shadow_y, 0.0f)};
  e->shadow_offset.start(2, offset_bottom);
  const f32 outline0 = std::clamp(finite(style.params.outline, 0.0f), 0.0f, kEmitOutlineScale);
  e->outline.start1(2.0f * outline0);
  const f32 room0 = 0.5f - outline0;
  // Stored as a share of the room so that halo_apply gives the style's own halo back: outline 0.1
  // leaves 0.4, a halo of 0.1 is stored as 0.25, and 0.25 of 0.4 is 0.1. params.outline must be
  // set before that call.
  e->halo.start1(room0 > 0.0f ? std::clamp(finite(style.params.halo, 0.0f), 0.0f, room0) / room0 : 0.0f);
  e->params.outline = outline0;
  e->halo_apply(e->halo.top1());
  e->params.shadow_blur = e->shadow_blur.top1();
  e->params.shadow_x = offset_bottom[0];
  e->params.shadow_y = offset_bottom[1];
  const u32 words[4] = {style.params.colour, style.params.shadow_colour, style.params.outline_colour,
                        style.params.halo_colour};
  // Colour and alpha get separate stacks, so markup can nest and close them independently. The
  // packed words in params stay the style's own until a record touches them.
  for (u32 i = 0; i < 4; ++i) {
    const f32 c[3] = {static_cast<f32>(words[i] & 0xFF) / 255.0f, static_cast<f32>((words[i] >> 8) & 0xFF) / 255.0f,
                      static_cast<f32>((words[i] >> 16) & 0xFF) / 255.0f};
    e->colours[i].start(3, c);
    e->alphas[i].start1(static_cast<f32>(words[i] >> 24) / 255.0f);
  }
  e->material_stack[0] = text_image_draw_default;
  e->material_depth = 1;
  e->measure.start1(kImageMeasureSquare);
  e->advance.start1(1.0f);
  e->ascent.start1(1.0f);
  e->descent_image.start1(0.0f);
  e->linepad.start1(0.0f);
  const f32 one2[2] = {1.0f, 1.0f};
  const f32 zero2[2] = {0.0f, 0.0f};
  const f32 uv0[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  e->scale.start(2, one2);
  e->offset.start(2, zero2);
  e->uv.start(4, uv0);
  e->rotate.start1(0.0f);
  e->image_sync();
  // Comes after the stacks are started, since it reads font, size, pixel units and spacing from
  // them.
  e->font_setup();

  const u32 valign = (style.layout >> kTextAlignVShift) & 3;
  const u32 halign = style.layout & kTextAlignHMask;
  // Vertical alignment 1 is bottom and 2 is centre. In a rectangle 100 high, text 40 high starts
  // 60 or 30 below the top; text higher than the rectangle starts above it.
  f32 y = y0;
  if (valign == 1) y += (y1 - y0) - total_height;
  if (valign == 2) y += ((y1 - y0) - total_height) * 0.5f;
  const u32 tab_room = std::max<u32>(style.tab_size, 1u);
  for (u32 li = 0; li < line_count; ++li) {
    const TextLine& line = lines[li];
    // The ink begins leading to the right of the pen, so leading is taken off when aligning by
    // ink. For a rectangle from 0 to 200 with ink 60 and leading 5, right alignment puts the pen
    // at 135 and the ink at 140 to 200; centring puts them at 65 and 70 to 130.
    f32 pen = halign == 0 ? x0
              : halign == 1 ? x1 - line.ink - line.leading
                            : (x0 + x1) * 0.5f - line.ink * 0.5f - line.leading;
    const f32 line_x = pen;
    // From the line's top to its baseline; the end of the loop adds descent and gap to reach the
    // next top. The stacks are not restarted here, so markup opened on one line stays in force on
    // the next.
    y += line.ascent;
    e->kern_ref = kFontNoGlyph;
    for (u32 at = line.start; records != nullptr && at < line.end && at + 4 <= bytes;) {
      const u8* r = records + at;
      const u32 size_r = text_markup_record_size(r);
      if (at + size_r > bytes) break;
      const u8 code = r[0];
      const u8 form = r[1];
      const MarkupRecordInfo& info = kMarkupRecordTable[code & 63];
      // Sends the runs gathered so far before the record below changes their shared state. An
      // entry of 255 also has bit 0 set and is exempt.
      if ((info.flags & 1) != 0 && info.flags != 255) e->flush();
      f32 v[4] = {0, 0, 0, 0};
      // Lanes beyond the record's end stay 0. A record of 12 bytes fills v[0] and v[1].
      for (u32 i = 0; i < 4 && 4 + 4 * i + 4 <= size_r; ++i) v[i] = markup_f32(r + 4 + 4 * i);
      switch (code) {
        case kMarkupRun: {
          const u32 offset = markup_u32(r + 4);
          const u32 length = markup_u16(r + 2);
          // The sum is taken in 64 bits so that a large offset cannot wrap and pass the check.
          if (text == nullptr || u64{offset} + length > text_length) break;
          const u32 from = at == line.start ? std::min<u32>(line.first_char, length) : 0;
          // A line can begin or end inside a run: first_char applies to the line's first record,
          // end_count to its last. Both count from the run's start, so 3 and 7 on a run of ten
          // characters emit characters 3 to 6.
          const u32 to = at + 8 == line.end && line.end_count != 0 ? std::min<u32>(line.end_count, length) : length;
          if (to <= from) break;
          // Tabs widen to tab-size spaces: room for the widest case.
          auto* glyphs = static_cast<u16*>(gfx_command_take(emit_glyph_room(to - from, tab_room) * 2, 4));
          if (glyphs == nullptr || e->slot == nullptr) break;
          const u16 space = e->glyph(' ');
          const bool fixed = e->table.fixed_advance != 0;
          const u32 room = emit_glyph_room(to - from, tab_room);
          u32 count = 0;
          f32 first_x = pen;
          for (u32 i = from; i < to; ++i) {
            const u8 c = static_cast<u8>(text[offset + i]);
            if (c == '\t' && space != kFontNoGlyph) {
              const f32 adv = e->units(text_font_advance16(e->table, space));
              u32 k = style.tab_size;
              if (fixed && adv > 0.0f && k != 0) {
                // With a fixed advance a tab runs to the next tab stop, counted from the line's
                // start: at tab size 4, column 6 takes 2 spaces and column 4 takes 4. Other fonts
                // get the full tab size. The range check keeps the integer conversion defined.
                const f32 col = std::nearbyint((pen - line_x) / adv);
                if (std::isfinite(col) && std::fabs(col) < 1e9f) k -= static_cast<u32>(static_cast<i64>(col) % k);
              }
              if (count == 0) first_x = pen;
              for (u32 t = 0; t < k && count < room; ++t) glyphs[count++] = space;
              pen += adv * static_cast<f32>(k);
              e->kern_ref = kFontNoGlyph;
              continue;
            }
            const u16 g = e->glyph(c);
            if (g == kFontNoGlyph || count >= room) continue;
            // Kerning is added before first_x is noted, so a run that follows another on the line
            // starts at its kerned position. Characters without a glyph are skipped and do not
            // break the pair.
            if (e->kern_ref != kFontNoGlyph) pen += e->units(text_font_kerning16(e->table, e->kern_ref, g));
            if (count == 0) first_x = pen;
            glyphs[count++] = g;
            pen += e->units(text_font_advance16(e->table, g));
            e->kern_ref = g;
          }
          e->add_run(first_x, y, static_cast<u16>(std::min<u32>(count, 0xFFFF)), glyphs);
          break;
        }
        case kMarkupFont: {
          if (form == kMarkupSet) {
            const i32 found = markup_record_font_slot(r);
            // An unknown font pushes the current one again, so that its close does not take off an
            // outer font.
            const f32 f = found >= 0 ? static_cast<f32>(found) : e->font.top1();
            e->font.push(&f);
          } else if (form == kMarkupClose) {
            e->font.pop();
          } else if (form == kMarkupReset) {
            e->font.depth = 1;
          }
          e->font_setup();
          break;
        }
        case kMarkupSize:
          e->size.numeric(form, v, 0.0f, kTextSizeMax);
          e->step_setup();
          break;
        case kMarkupPixelUnits:
          // The number on the size stack is not converted; step_setup reads it in the other unit
          // from here on.
          e->pixels.flag(form, r[2]);
          e->step_setup();
          break;
        case kMarkupSpacex:
          e->spacing.numeric(form, v, 0.0f, kTextSpacingMax);
          // Spacing also enters the grid scale, so setting the parameter alone would not be
          // enough.
          e->step_setup();
          break;
        case kMarkupBlend: {
          const f32 value = static_cast<f32>(markup_u16(r + 2) & kTextStateBlendMask);
          if (form == kMarkupSet) {
            e->blend.push(&value);
          } else if (form == kMarkupClose) {
            e->blend.pop();
          } else if (form == kMarkupReset) {
            e->blend.depth = 1;
          } else {
            const f32 zero = 0.0f;
            e->blend.push(&zero);
          }
          e->word_apply();
          break;
        }
        case kMarkupBloom:
          e->bloom.flag(form, r[2]);
          e->word_apply();
          break;
        case kEmitPunch:
          e->punch.flag(form, r[2]);
          e->word_apply();
          break;
        case kEmitShadow:
          e->shadow.flag(form, r[2]);
          e->params.flags = static_cast<u8>((e->params.flags & ~kTextParamShadow) |
                                            (e->shadow.top1() != 0.0f ? kTextParamShadow : 0));
          break;
        case kEmitShadowBlur:
          e->shadow_blur.numeric(form, v, 0.0f, kEmitLimit);
          e->params.shadow_blur = e->shadow_blur.top1();
          break;
        case kEmitShadowOffset:
          e->shadow_offset.numeric(form, v, -kEmitLimit, kEmitLimit);
          e->params.shadow_x = e->shadow_offset.top()[0];
          e->params.shadow_y = e->shadow_offset.top()[1];
          break;
        case kMarkupOutline: {
          // numeric treats bare as a reset, so the bare form is handled apart: it applies 0.25 *
          // 0.4375 = 0.109375 without pushing anything.
          f32 value = kEmitBareOutline;
          if (form != kMarkupBare) {
            e->outline.numeric(form, v, -kEmitLimit, kEmitLimit);
            value = e->outline.top1();
          }
          e->params.outline = std::clamp(value * kEmitOutlineScale, 0.0f, kEmitOutlineScale);
          // The outline has changed the room, so the halo share has to be worked out again.
          e->halo_apply(e->halo.top1());
          break;
        }
        case kMarkupHalo: {
          f32 value = kEmitBareHalo;
          if (form != kMarkupBare) {
            e->halo.numeric(form, v, -kEmitLimit, kEmitLimit);
            value = e->halo.top1();
          }
          e->halo_apply(value);
          break;
        }
        case kMarkupColor:
        case kEmitShadowColor:
        case kEmitOutlineColor:
        case kEmitHaloColor: {
          const u32 which = code - kMarkupColor;
          e->colours[which].numeric(form, v, -kEmitLimit, kEmitLimit);
          e->colour_apply(which);
          break;
        }
        case kEmitAlpha:
        case kEmitAlpha + 1:
        case kEmitAlpha + 2:
        case kEmitHaloAlpha: {
          const u32 which = code - kEmitAlpha;
          e->alphas[which].numeric(form, v, -kEmitLimit, kEmitLimit);
          e->colour_apply(which);
          break;
        }
        case kMarkupMaterial: {
          TextImageDrawFn draw = e->material_stack[e->material_depth - 1];
          if (form == kMarkupClose) {
            if (e->material_depth > 1) --e->material_depth;
            break;
          }
          if (form == kMarkupReset) {
            e->material_depth = 1;
            break;
          }
          if (form == kMarkupBare) {
            draw = text_image_draw_default;
          } else if (form == kMarkupSet) {
            // A material that is not found keeps the current one, which is still pushed to match
            // its close.
            if (TextImageDrawFn found = text_material_find(markup_u32(r + 4), markup_u16(r + 2) == 1)) draw = found;
          }
          const u32 at_top = e->material_depth < kEmitDepth ? e->material_depth++ : kEmitDepth - 1;
          e->material_stack[at_top] = draw;
          break;
        }
        case kMarkupImageMeasure: {
          const f32 m = static_cast<f32>(markup_u16(r + 2));
          if (form == kMarkupSet) e->measure.push(&m);
          if (form == kMarkupClose) e->measure.pop();
          if (form == kMarkupReset) e->measure.depth = 1;
          e->image_sync();
          break;
        }
        case kMarkupImageAdvance: e->advance.numeric(form, v, -kEmitLimit, kEmitLimit); e->image_sync(); break;
        case kMarkupImageAscent: e->ascent.numeric(form, v, -kEmitLimit, kEmitLimit); e->image_sync(); break;
        case kMarkupImageDescent:
          e->descent_image.numeric(form, v, -kEmitLimit, kEmitLimit);
          e->image_sync();
          break;
        case kMarkupImageLinepad: e->linepad.numeric(form, v, -kEmitLimit, kEmitLimit); e->image_sync(); break;
        case kEmitImageScale: e->scale.numeric(form, v, -kEmitLimit, kEmitLimit); e->image_sync(); break;
        case kEmitImageOffset: e->offset.numeric(form, v, -kEmitLimit, kEmitLimit); e->image_sync(); break;
        case kEmitImageUv: e->uv.numeric(form, v, -kEmitLimit, kEmitLimit); e->image_sync(); break;
        case kMarkupImageRotate: e->rotate.numeric(form, v, -kEmitLimit, kEmitLimit); e->image_sync(); break;
        case kMarkupImage: {
          i32 texture = -1;
          if (r[2] == 1) {
            const u32 low = markup_u32(r + 8);
            const u32 high = markup_u32(r + 12);
            // The slot number is 64 bits wide in the record. A high half other than 0, or a low
            // half past the slot table, counts as a missing texture.
            texture = high == 0 && low < kTextTextureSlots ? static_cast<i32>(low) : -1;
          } else {
            texture = text_texture_slot_by_key(u64{markup_u32(r + 12)} << 32 | markup_u32(r + 8));
          }
          u32 w = 0, h = 0;
          if (texture < 0 || !text_texture_size(texture, &w, &h)) {
            ++g_text_emit_counts.images_missing;
            // A missing image holds its place as if it were as wide as the drawn size, so the text
            // behind it does not close up.
            pen += e->image.advance * e->drawn;
            e->kern_ref = kFontNoGlyph;
            break;
          }
          e->image_draw(texture, e->image, (style.flags & kTextStyleNoImageShadow) == 0, &pen, y);
          break;
        }
        case kMarkupIcon: {
          const IconRecord* icon = markup_record_icon(r);
          if (icon == nullptr) break;
          ImageParams p;
          // Icons bring their own parameters; the image stacks have no effect on them.
          std::memcpy(&p, icon->params, sizeof(p));
          e->image_draw(static_cast<i32>(icon->slot), p, (style.flags & kTextStyleNoIconShadow) == 0, &pen, y);
          break;
        }
        case kMarkupNbsp: {
          const u16 g = e->glyph(' ');
          if (g == kFontNoGlyph) break;
          if (e->kern_ref != kFontNoGlyph) pen += e->units(text_font_kerning16(e->table, e->kern_ref, g));
          // Moves the pen by a space without emitting a glyph, and the space then serves as the
          // kerning partner of the next character.
          pen += e->units(text_font_advance16(e->table, g));
          e->kern_ref = g;
          break;
        }
        default: break;
      }
      at += size_r;
    }
    y += line.descent + line.gap;
  }
  // Runs of the last records are still waiting here, and the submission count is complete only
  // after this.
  e->flush();
  return e->submitted;
}

// The one rectangle serves as both layout and clip. The scope spans the whole function because the
// expanded text, the records and the lines are read until emission ends.
u32 ui_text_draw(DrawListLayer* list, u8 layer, const char* text, u32 length, const UiRect& rect,
                 const TextStyle& style) {
  UpwardScope scope;
  u32 expanded_length = 0;
  const char* expanded = text_expand_tokens(&g_text_context, &expanded_length, text, length, nullptr, 0,
                                            kTextExpandDepth);
  if (expanded == nullptr) return 0;
  u32 bytes = 0;
  const u8* records = text_markup_compile(expanded, expanded_length, &bytes);
  const bool wraps = ((style.layout >> kTextWrapShift) & 3) != kTextWrapNone;
  // Text that does not wrap gets a width no line can reach.
  const f32 width = wraps ? ui_rect_width_in(0, rect) : 1e30f;
  u32 count = 0;
  f32 height = 0.0f;
  const TextLine* lines = text_layout(records, bytes, expanded, expanded_length, width, style, &count, &height);
  if (lines == nullptr) return 0;
  // The records hold offsets into the expanded text, so that is what must be passed here, not the
  // caller's text.
  return text_emit(list, layer, lines, count, height, records, bytes, expanded, expanded_length, rect, rect, style,
                   nullptr);
}
