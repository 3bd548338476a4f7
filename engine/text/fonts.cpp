/*
 * Binds font resources to slots, picks a size step for a wanted text size and measures text.
 * Binding checks a resource once and keeps pointers into it, so later reads follow its offsets
 * without checking them again. Each step's scale values are derived from the canvas size at
 * binding and again when the canvas changes. To measure, a slot and step give a glyph table and an
 * integer grid scale; metrics are summed as integers on that grid and turned into canvas units at
 * the end. UiFontOps must be set before the first bind, and canvas-unit widths are 0 until
 * text_font_canvas_changed has seen a positive height.
 */
#include "engine/text/fonts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/bits.h"
#include "engine/text/canvas.h"

FontCanvasFactors g_font_canvas = {};

namespace {

// Absorbs float rounding when a multiple or fraction of one step's size is compared with a
// threshold.
constexpr f32 kFontStepSlack = 1.0f / 65536.0f;

// The smallest shift that brings a side to at least 16384: 300 gives 6, since 300 << 5 is 9600 and
// 300 << 6 is 19200. The side must not be 0, which no shift can raise; text_font_step_derive tests
// that first.
u8 fonts_shift(u32 side) {
  u8 shift = 0;
  while ((side << shift) < 16384u) ++shift;
  return shift;
}

// Works from the stored shapes alone, so a canvas change needs no second look at the resource.
void fonts_slot_derive(FontSlot* s) {
  const UiCanvas& c = g_ui_canvas;
  for (u32 i = 0; i < s->step_count; ++i) {
    text_font_step_derive(s->shapes[i], i + 1 == s->step_count, c.view_width, c.view_height, &s->values[i]);
  }
}

}  // namespace

FontSlot g_font_slots[kFontSlots] = {};
u8 g_font_slot_count = 0;
FontBindCounts g_font_bind_counts = {};
UiFontOps g_ui_font_ops = {};

void text_font_ops_set(const UiFontOps& ops) { g_ui_font_ops = ops; }

namespace {

constexpr u32 kFontsLargestSide = 16384;

// The checked view of a resource while it binds: every offset is from the
// resource's first byte and lies inside its item.
struct FontsBindView {
  const u8* resource;
  u32 own;
  u32 bytes;
  // The offset a reference names when `size` bytes from it lie in the item.
  bool at(u32 ref, u64 size, u32* off) const {
    const u32 o = ref - own;
    // A reference below the resource's own would wrap in the subtraction, so it is rejected before
    // the offset is used. The sum is 64-bit so that a large size cannot wrap past the limit: with
    // 100 bytes, offset 80 and size 32 give 112 and fail.
    if (ref < own || u64{o} + size > bytes) return false;
    *off = o;
    return true;
  }
};

// Checks a resource; null when it binds, else why it is refused. Fills the
// slot's resolved fields as it goes.
const char* fonts_bind_check(const u8* r, FontSlot* s) {
  if (r == nullptr) return "no resource";
  if (g_ui_font_ops.reference_of == nullptr || g_ui_font_ops.item_bytes == nullptr) return "its item is not known";
  const FontsBindView v{r, g_ui_font_ops.reference_of(r), g_ui_font_ops.item_bytes(r)};
  if (v.bytes == 0) return "its item is not known";
  // Must come before the reads of r[2] to r[7] below.
  if (v.bytes < kFontHeaderBytes) return "its header leaves the item";
  const u32 n = r[2];
  if (n < 1 || n > kFontSteps) return "its step count is outside 1-16";
  const u32 count = core_load<u16>(r + 6);
  const u64 map = kFontHeaderBytes + 4 * u64{n};
  // The map follows the step references, so this one test covers both: with 3 steps the map starts
  // at 8 + 12 = 20.
  if (map + 2 * u64{count} > v.bytes) return "its character map leaves the item";
  // The resource gives no glyph count, so it is taken from the map: entries 0, 5 and 0xFFFF mean 6
  // records in every step.
  u32 glyphs = 0;
  for (u32 c = 0; c < count; ++c) {
    const u32 g = core_load<u16>(r + map + 2 * c);
    if (g != kFontNoGlyph) glyphs = std::max(glyphs, g + 1);
  }
  for (u32 i = 0; i < n; ++i) {
    u32 step = 0;
    const u32 ref = core_load<u32>(r + kFontHeaderBytes + 4 * i);
    if (!v.at(ref, kFontStepBytes, &step)) return "a size step leaves the item";
    if (u64{step} + kFontStepBytes + u64{kFontGlyphBytes} * glyphs > v.bytes) {
      return "its map names a glyph outside a step";
    }
    const u8* rec = r + step;
    const f32 nominal = core_load<f32>(rec + 4);
    // The nominal size is a divisor in the derived values and ratios.
    if (!(std::isfinite(nominal) && nominal > 0.0f)) return "a nominal size is not finite and above 0";
    const u32 tw = core_load<u16>(rec + 24);
    const u32 th = core_load<u16>(rec + 26);
    if (tw == 0 || th == 0 || tw > kFontsLargestSide || th > kFontsLargestSide) {
      return "a texture side is 0 or above 16384";
    }
    for (u32 g = 0; g < glyphs; ++g) {
      const u32 kern = core_load<u32>(rec + kFontStepBytes + kFontGlyphBytes * g + 16);
      u32 table = 0;
      if (kern == 0) continue;
      // Two stages: the first 4 bytes must lie in the item before the count at +2 can be read,
      // then the whole table is tested. A count of 10 needs 24 bytes. The short circuit keeps the
      // second read from happening when the first test fails.
      if (!v.at(kern, 4, &table) || !v.at(kern, 4 + 2 * u64{core_load<u16>(r + table + 2)}, &table)) {
        return "a kerning table leaves the item";
      }
    }
    // Written before the later steps are checked, so a refusal can leave the slot half filled; the
    // caller empties it again.
    s->step_records[i] = rec;
    s->shapes[i] = FontStepShape{nominal, static_cast<u16>(tw), static_cast<u16>(th), rec[29]};
  }
  s->resource_ref = v.own;
  s->resource_bytes = v.bytes;
  s->font_flags = r[3];
  s->first_code = core_load<u16>(r + 4);
  s->char_count = static_cast<u16>(count);
  s->map = r + map;
  s->glyph_count = glyphs;
  s->step_count = static_cast<u8>(n);
  return nullptr;
}

}  // namespace

// The slot is emptied before the check, so a refused font also removes the one bound there before.
// The resource is kept by pointer and must outlive the binding, while the parameter block is
// copied.
void text_font_slot_set(u32 slot, u32 name_hash, const u8* resource, u8 selection_key, u8 flags, const void* params) {
  FontSlot* s = text_font_slot(slot);
  if (s == nullptr) return;
  *s = FontSlot{};
  const char* refused = fonts_bind_check(resource, s);
  if (refused != nullptr) {
    *s = FontSlot{};
    ++g_font_bind_counts.refused;
    std::fprintf(stderr, "zorvane: text: font 0x%08x refused in slot %u: %s\n", name_hash, slot, refused);
    return;
  }
  s->resource = resource;
  s->selection_key = selection_key;
  s->flags = flags;
  s->name_hash = name_hash;
  if (params != nullptr) std::memcpy(s->params, params, kFontParamsBytes);
  for (u32 i = 0; i < s->step_count; ++i) {
    const f32 nominal = s->shapes[i].nominal;
    const f32 descent = core_load<f32>(s->step_records[i] + 8);
    const f32 full = nominal + descent;
    // The ratios start at 0 and only rise, so a step with an unusable descent is passed over.
    // Nominal 32 with descent 8 gives an ascent ratio of 0.8 and a descent ratio of 0.25.
    if (std::isfinite(full) && full > 0.0f) s->ascent_ratio = std::max(s->ascent_ratio, nominal / full);
    if (std::isfinite(descent)) s->descent_ratio = std::max(s->descent_ratio, descent / nominal);
  }
  s->ascent_ratio_inv = s->ascent_ratio > 0.0f ? 1.0f / s->ascent_ratio : 0.0f;
  // Rebinding or refusing a lower slot never reduces the count, so loops up to it must still skip
  // empty slots.
  if (g_font_slot_count < slot + 1) g_font_slot_count = static_cast<u8>(slot + 1);
  ++g_font_bind_counts.bound;
  g_font_bind_counts.steps += s->step_count;
  g_font_bind_counts.glyphs += s->glyph_count * s->step_count;
  // Runs last because it needs the step count and shapes. With a canvas side of 0 the values stay
  // zero until text_font_canvas_changed derives them.
  fonts_slot_derive(s);
}

FontSlot* text_font_slot(u32 n) { return n < kFontSlots ? &g_font_slots[n] : nullptr; }

FontSlot* text_font_slot_loaded(u32 n) {
  FontSlot* s = text_font_slot(n);
  return s != nullptr && s->resource != nullptr ? s : nullptr;
}

// Drops the pointers without freeing any resource, and leaves the bind counts as they are.
void text_font_slots_clear() {
  std::memset(g_font_slots, 0, sizeof(g_font_slots));
  g_font_slot_count = 0;
}


void text_font_step_derive(const FontStepShape& shape, bool last, u16 width, u16 height, FontStepValues* out) {
  *out = FontStepValues{};
  const f32 n = shape.nominal;
  if (!(std::isfinite(n) && n > 0.0f) || width == 0 || height == 0) return;
  const f32 h = height;
  out->inv_eighths_x = 1.0f / (4.0f * static_cast<f32>(width));
  out->inv_eighths_y = 1.0f / (4.0f * h);
  const u32 w_side = shape.texture_width;
  const u32 h_side = shape.texture_height;
  if (w_side != 0 && w_side <= kFontsLargestSide) {
    out->shift_x = fonts_shift(w_side);
    // The shifted side is the divisor: 300 with shift 6 gives 1/19200.
    out->texel_x = 1.0f / static_cast<f32>(w_side << out->shift_x);
  }
  if (h_side != 0 && h_side <= kFontsLargestSide) {
    out->shift_y = fonts_shift(h_side);
    out->texel_y = 1.0f / static_cast<f32>(h_side << out->shift_y);
  }
  // For a height of 1080 and a nominal size of 32 this is 48.
  out->reference = h * n / kUiVirtualHeight;
  // A threshold of 0 lets the last step take whatever size the larger steps turn down.
  out->threshold = last ? 0.0f : out->reference;
  out->inv_nominal = 1.0f / n;
  out->neg_scale = -1024.0f * h / n;
  out->neg_scale_inv = 1.0f / out->neg_scale;
  // Times a size, this gives 1/2048 pixels per font unit. At height 1080 and nominal 32 it is 96;
  // size 20 then gives 1920, or 0.9375 pixel per unit, matching 30 pixels over 32 units.
  out->metric_scale = 1024.0f * h / (360.0f * n);
  out->units_per_texel = kUiVirtualHeight / (h * n);
}

// Call after g_ui_canvas holds its new size, since both the factors and the slots' values are read
// from it. A height of 0 or below keeps the previous factors and values.
void text_font_canvas_changed() {
  const f32 h = g_ui_canvas.view_height;
  if (h <= 0.0f) return;
  g_font_canvas.sixteenth_pixels_per_unit = h * 0.0625f / kUiVirtualHeight;
  g_font_canvas.units_per_pixel = kUiVirtualHeight / h;
  g_font_canvas.units_per_grid = kUiVirtualHeight / (2048.0f * h);
  for (u32 i = 0; i < g_font_slot_count && i < kFontSlots; ++i) {
    if (g_font_slots[i].resource != nullptr) fonts_slot_derive(&g_font_slots[i]);
  }
}

// When two slots match, the lowest one wins.
i32 text_font_slot_find(u8 selection_key, u32 name_hash) {
  for (u32 i = 0; i < g_font_slot_count && i < kFontSlots; ++i) {
    const FontSlot& s = g_font_slots[i];
    if (s.resource != nullptr && s.selection_key == selection_key && s.name_hash == name_hash) return static_cast<i32>(i);
  }
  return -1;
}

// Relies on thresholds falling from step to step. With 48, 24 and 0, size 30 fails 48 and takes
// step 1; size 10 falls through to step 2.
u32 text_font_step_find(u32 count, const FontStepValues* steps, f32 size) {
  if (count <= 1) return 0;
  for (u32 i = 0; i + 1 < count; ++i) {
    if (steps[i].threshold <= size) return i;
  }
  return count - 1;
}

// Starts one step above the first that fits and walks down until a whole multiple or a
// power-of-two fraction is accepted. With references 48, 24 and 12, size 30 starts at step 0,
// where the fraction 1/2 is not accepted, then draws step 1 at 1 x 24.
u32 text_font_size_step(u32 slot, f32 size, f32* out_size) {
  const FontSlot* s = text_font_slot(slot);
  *out_size = size;
  if (s == nullptr || s->resource == nullptr || s->step_count == 0) return 0;
  const u32 n = s->step_count;
  const FontStepValues* v = s->values;
  u32 j = 0;
  if (n > 1) {
    j = n - 2;
    for (u32 i = 0; i + 1 < n; ++i) {
      if (size >= v[i + 1].threshold) {
        j = i;
        break;
      }
    }
  }
  bool moved_down = false;
  // Each pass moves one step; moving down forbids moving up again, so at
  // most 2 x 16 passes.
  for (u32 pass = 0; pass < 2 * kFontSteps + 1; ++pass) {
    // A scalable step ends the walk without rounding to a multiple or fraction.
    if (s->shapes[j].kind == kFontStepScalable) {
      // Raised to the step's own size (its reference: the last step's
      // threshold is 0).
      *out_size = std::max(size, v[j].reference);
      return j;
    }
    const f32 p = v[j].reference;
    // The reference is 0 when the values could not be derived; the wanted size is kept and the
    // division avoided.
    if (!(p > 0.0f)) return j;
    const f32 q = size / p;
    if (q < 1.0f) {
      // A size of 0 or below draws at the smallest fraction.
      const f32 mf = std::floor(q * 65536.0f + 1.0f);
      // Converting a negative float to unsigned is undefined, hence the floor of 1. The largest
      // power of two up to m then becomes the fraction: size 5 on a last step of 12 has q = 0.417,
      // so g = 16384, a quarter, and draws at 3.
      const u32 m = mf >= 1.0f ? static_cast<u32>(mf) : 1u;
      u32 g = 1;
      while (g * 2 <= m) g *= 2;
      const f32 c = static_cast<f32>(g) / 65536.0f * p;
      // The last step has nothing smaller to move to and takes its fraction. Other steps stop here
      // only at g = 65536, when the size is within 1/65536 of the full reference.
      if (j + 1 == n || (c >= v[j].threshold - kFontStepSlack && g == 65536)) {
        *out_size = c;
        return j;
      }
      ++j;
      moved_down = true;
      continue;
    }
    // Rounds down to a whole multiple: size 100 on reference 48 draws at 96.
    const f32 c = std::floor(q) * p;
    if (j == 0 || moved_down || c < v[j - 1].threshold - kFontStepSlack) {
      *out_size = c;
      return j;
    }
    --j;
  }
  return j;
}

u32 text_font_step_for(u32 slot, f32 size, bool quantised, f32* out_size) {
  if (quantised) return text_font_size_step(slot, size, out_size);
  *out_size = size;
  const FontSlot* s = text_font_slot(slot);
  if (s == nullptr || s->resource == nullptr) return 0;
  return text_font_step_find(s->step_count, s->values, size);
}

u32 text_font_step_for_anchor(u32 slot, const UiLength& size, bool quantised, UiLength* out_size) {
  // Steps are compared in canvas units, so the anchored length is converted before either choice.
  const f32 x = ui_length_y(size);
  if (!quantised) {
    *out_size = size;
    f32 kept = x;
    return text_font_step_for(slot, x, false, &kept);
  }
  f32 drawn = x;
  const u32 step = text_font_size_step(slot, x, &drawn);
  *out_size = UiLength{drawn, 0, 0};
  return step;
}

// ---- Glyphs and widths ------------------------------------------------------------------------

u32 text_glyphs_from_text(const u8* resource, const char* text, u32 length, u16* out) {
  if (resource == nullptr || text == nullptr) return 0;
  const u32 first = core_load<u16>(resource + 4);
  const u32 count = core_load<u16>(resource + 6);
  const u8* map = resource + kFontHeaderBytes + 4 * u32{resource[2]};
  u32 n = 0;
  for (u32 i = 0; i < length; ++i) {
    const u32 c = static_cast<u8>(text[i]) - first;
    if (c >= count) continue;  // below the first code wraps above the count
    const u16 g = core_load<u16>(map + 2 * c);
    if (g != kFontNoGlyph) out[n++] = g;
  }
  return n;
}

// The table points into the resource and is valid only while that stays loaded. On failure it is
// left empty, which the width routines measure as 0.
bool text_font_glyph_table(u32 slot, u32 step, FontGlyphTable* out) {
  *out = FontGlyphTable{};
  const FontSlot* s = text_font_slot(slot);
  if (s == nullptr || s->resource == nullptr || step >= s->step_count) return false;
  const u8* rec = s->step_records[step];
  *out = FontGlyphTable{rec + kFontStepBytes, s->resource, s->resource_ref, s->glyph_count,
                        (s->font_flags & kFontFixedAdvance) != 0 ? core_load<u16>(rec + 30) : u16{0}};
  return true;
}

i32 text_font_grid_scale(u32 slot, u32 step, f32 size, f32 spacing) {
  const FontSlot* s = text_font_slot(slot);
  if (s == nullptr || s->resource == nullptr || step >= s->step_count) return 0;
  const f32 g = std::nearbyint(s->values[step].metric_scale * size * spacing);
  // A grid past 2^20 would overflow the sums; such sizes fill no screen.
  return std::isfinite(g) ? static_cast<i32>(std::clamp(g, -1048576.0f, 1048576.0f)) : 0;
}

namespace {

// A metric on the grid, in 1/2048 pixel: nint(m16 x g / (16 f)) x f, f =
// 2^f_shift. The divisor is a power of two: a shift, rounding halves away
// from zero.
inline i64 fonts_grid(i32 m16, i32 g, u32 f_shift) {
  const i64 v = i64{m16} * g;
  const u32 s = 4 + f_shift;
  const i64 half = i64{1} << (s - 1);
  // Negative values are negated before the shift, which would otherwise round towards minus
  // infinity: -24 with s = 4 gives -2, not -1.
  const i64 q = v >= 0 ? (v + half) >> s : -((half - v) >> s);
  return q * (i64{1} << f_shift);
}

inline const u8* fonts_glyph(const FontGlyphTable& t, u32 g) { return t.records + kFontGlyphBytes * g; }

inline i32 fonts_advance16(const FontGlyphTable& t, const u8* glyph) {
  return t.fixed_advance != 0 ? t.fixed_advance : core_load<u16>(glyph + 14);
}

// The kerning from a glyph to the next one, in 1/16 units.
inline i32 fonts_kerning(const FontGlyphTable& t, const u8* glyph, u32 next) {
  const u32 ref = core_load<u32>(glyph + 16);
  if (ref == 0) return 0;
  const u8* table = t.resource + (ref - t.resource_ref);
  // A glyph before the table's first wraps to a large number and fails the count test, giving 0.
  // With first 40 and count 10, glyph 45 reads the entry at +14.
  const u32 k = next - core_load<u16>(table);
  return k < core_load<u16>(table + 2) ? core_load<i16>(table + 4 + 2 * k) : 0;
}

}  // namespace

f32 text_glyphs_width(u32 count, const u16* glyphs, bool snap, const FontGlyphTable& table, i32 scale) {
  if (table.records == nullptr) return 0.0f;
  const u32 f = snap ? 11 : 0;  // f = 2^11 when snapping
  i64 total = 0;
  const u8* prev = nullptr;
  // Trailing indices without a record are dropped, so the ink rule applies to the last glyph that
  // has one.
  u32 last = count;
  while (last > 0 && glyphs[last - 1] >= table.glyph_count) --last;
  for (u32 i = 0; i < last; ++i) {
    const u32 g = glyphs[i];
    // prev is left alone, so kerning is taken across a skipped index.
    if (g >= table.glyph_count) continue;
    const u8* glyph = fonts_glyph(table, g);
    if (prev != nullptr) total += fonts_grid(fonts_kerning(table, prev, g), scale, f);
    const i64 advance = fonts_grid(fonts_advance16(table, glyph), scale, f);
    // Ink is in whole units, not sixteenths, so it multiplies the scale directly: 10 at scale 1920
    // is 19200 on the grid.
    total += i + 1 < last ? advance : std::min(advance, i64{core_load<u16>(glyph + 6)} * scale);
    prev = glyph;
  }
  // Multiplied in f64 so that a long total keeps its precision; at height 1080 a total of 12288 is
  // 4 units.
  return static_cast<f32>(static_cast<f64>(total) * g_font_canvas.units_per_grid);
}

f32 text_text_width(u32 length, const char* text, bool snap, const FontGlyphTable& table, i32 scale, const u8* map,
                    u16 first_code, u16 char_count) {
  if (table.records == nullptr || map == nullptr) return 0.0f;
  const u32 f = snap ? 11 : 0;  // f = 2^11 when snapping
  i64 total = 0;
  const u8* prev = nullptr;
  for (u32 i = 0; i < length; ++i) {
    const u32 c = static_cast<u8>(text[i]) - u32{first_code};
    if (c >= char_count) continue;
    const u32 g = core_load<u16>(map + 2 * c);
    // Also drops kFontNoGlyph, because the glyph count is at most 65535.
    if (g >= table.glyph_count) continue;
    const u8* glyph = fonts_glyph(table, g);
    if (prev != nullptr) total += fonts_grid(fonts_kerning(table, prev, g), scale, f);
    total += fonts_grid(fonts_advance16(table, glyph), scale, f);
    prev = glyph;
  }
  return static_cast<f32>(static_cast<f64>(total) * g_font_canvas.units_per_grid);
}

f32 text_glyphs_width_at(u32 slot, const UiLength& size, u32 step, const u16* glyphs, u32 count, bool snap,
                         f32 spacing) {
  FontGlyphTable table;
  if (!text_font_glyph_table(slot, step, &table)) return 0.0f;
  // Spacing scales the grid itself, so kerning and ink grow with the advances.
  return text_glyphs_width(count, glyphs, snap, table, text_font_grid_scale(slot, step, ui_length_y(size), spacing));
}

// Independent of canvas and size. Advance and kerning are rounded together here, whereas
// text_glyphs_width rounds each alone: advance 100 with kerning -10 gives (90 + 8) >> 4 = 6.
i32 text_glyphs_width_units(u32 count, const u16* glyphs, u32 slot, u32 step) {
  FontGlyphTable table;
  if (!text_font_glyph_table(slot, step, &table)) return 0;
  u32 last = count;
  while (last > 0 && glyphs[last - 1] >= table.glyph_count) --last;
  i32 total = 0;
  for (u32 i = 0; i < last; ++i) {
    if (glyphs[i] >= table.glyph_count) continue;
    const u8* glyph = fonts_glyph(table, glyphs[i]);
    const i32 advance = fonts_advance16(table, glyph);
    if (i + 1 == last) {
      total += std::min<i32>(core_load<u16>(glyph + 6), (advance + 8) >> 4);
      break;
    }
    // The search for the next usable index ends within the array because trimming left a usable
    // one at last - 1.
    u32 next = i + 1;
    while (glyphs[next] >= table.glyph_count) ++next;
    total += (advance + fonts_kerning(table, glyph, glyphs[next]) + 8) >> 4;
  }
  return total;
}

bool text_font_fit_width(const char* text, u32 length, u32 slot, bool quantised, const UiLength& target, f32 scale,
                         i32 step, UiLength* out_size, u32* out_step) {
  const FontSlot* s = text_font_slot(slot);
  if (s == nullptr || s->resource == nullptr) return false;
  u32 at = step > 0 ? std::min<u32>(static_cast<u32>(step), s->step_count - 1u) : 0u;
  f32 size = 0.0f;
  for (u32 pass = 0; pass < 2; ++pass) {
    FontGlyphTable table;
    text_font_glyph_table(slot, at, &table);
    const f32 nominal = s->shapes[at].nominal;
    const i32 g = text_font_grid_scale(slot, at, nominal, scale);
    const f32 w = text_text_width(length, text, (s->flags & kFontSnap) != 0, table, g, s->map, s->first_code,
                                  s->char_count);
    // Guards the division below; the outputs stay untouched on this return.
    if (!(w >= 1.0f / 65536.0f)) return false;
    // Width is taken as proportional to size: text 200 wide at nominal 32 needs size 48 to fill
    // 300.
    size = target.value / w * nominal;
    if (pass == 1 || step >= 0) break;
    UiLength chosen{};
    const u32 found = text_font_step_for_anchor(slot, UiLength{size, target.base_code, target.value_code}, quantised,
                                                &chosen);
    // Step 0 was the one just measured, so a second pass would repeat it. Otherwise the second
    // pass measures at the found step and does not choose again.
    if (found == 0) break;
    at = found;
  }
  *out_size = UiLength{size, target.base_code, target.value_code};
  *out_step = at;
  return true;
}

// An index past the bound glyph count is reported as kFontNoGlyph too, so a returned glyph has a
// record in every step.
u16 text_font_glyph_of(const FontSlot& slot, u8 c) {
  if (slot.resource == nullptr || slot.map == nullptr) return kFontNoGlyph;
  const u32 i = u32{c} - slot.first_code;
  if (i >= slot.char_count) return kFontNoGlyph;
  const u16 g = core_load<u16>(slot.map + 2 * i);
  return g < slot.glyph_count ? g : kFontNoGlyph;
}

i32 text_font_advance16(const FontGlyphTable& table, u32 glyph) {
  if (table.records == nullptr || glyph >= table.glyph_count) return 0;
  return fonts_advance16(table, fonts_glyph(table, glyph));
}

i32 text_font_kerning16(const FontGlyphTable& table, u32 glyph, u32 next) {
  if (table.records == nullptr || glyph >= table.glyph_count || next >= table.glyph_count) return 0;
  return fonts_kerning(table, fonts_glyph(table, glyph), next);
}

u32 text_font_ink_texels(const FontGlyphTable& table, u32 glyph) {
  if (table.records == nullptr || glyph >= table.glyph_count) return 0;
  return core_load<u16>(fonts_glyph(table, glyph) + 6);
}

f32 text_font_grid_units(i32 m16, i32 scale, bool snap) {
  return static_cast<f32>(static_cast<f64>(fonts_grid(m16, scale, snap ? 11 : 0)) * g_font_canvas.units_per_grid);
}
