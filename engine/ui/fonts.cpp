/*
 * Holds the font slots, the values derived from the canvas size for each of their steps, and the
 * choice of step for a requested size. A slot is bound with text_font_slot_set first, because
 * text_font_slot_steps_set refuses an empty one. Shapes are kept beside the derived values so that
 * text_font_canvas_changed can derive them again from g_ui_canvas. text_font_step_for then leads
 * to either the exact or the quantised choice, both of which read those values.
 */
#include "engine/ui/fonts.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/ui/canvas.h"

FontSlot g_font_slots[kFontSlots] = {};
u8 g_font_slot_count = 0;

void text_font_slot_set(u32 slot, u32 name_hash, const u8* resource, u8 selection_key, u8 flags, const void* params) {
  FontSlot* s = text_font_slot(slot);
  if (s == nullptr) return;
  s->resource = resource;
  s->resource_bytes = 0;
  s->selection_key = selection_key;
  s->flags = flags;
  s->name_hash = name_hash;
  // Null params leave the stored block as it was.
  if (params != nullptr) std::memcpy(s->params, params, kFontParamsBytes);
  // Binding slot 5 alone gives a count of 6 with slots 0-4 empty, which is why loops over the
  // count also test resource.
  if (g_font_slot_count < slot + 1) g_font_slot_count = static_cast<u8>(slot + 1);
}

FontSlot* text_font_slot(u32 n) { return n < kFontSlots ? &g_font_slots[n] : nullptr; }

void text_font_slots_clear() {
  std::memset(g_font_slots, 0, sizeof(g_font_slots));
  g_font_slot_count = 0;
}

FontCanvasFactors g_font_canvas = {};

namespace {

constexpr f32 kFontStepSlack = 1.0f / 65536.0f;
constexpr u32 kFontLargestSide = 16384;

// Smallest shift that brings the side to 16384 or more: 512 gives 5, 300 gives 6 (19200). The side
// must not be 0, or the loop would never reach its limit; the caller tests for that.
u8 fonts_shift(u32 side) {
  u8 shift = 0;
  while ((side << shift) < kFontLargestSide) ++shift;
  return shift;
}

void fonts_slot_derive(FontSlot* s) {
  const UiCanvas& c = g_ui_canvas;
  for (u32 i = 0; i < s->step_count; ++i) {
    text_font_step_derive(s->shapes[i], i + 1 == s->step_count, c.view_width, c.view_height, &s->values[i]);
  }
}

}  // namespace

void text_font_step_derive(const FontStepShape& shape, bool last, u16 width, u16 height, FontStepValues* out) {
  *out = FontStepValues{};
  const f32 n = shape.nominal;
  if (!(std::isfinite(n) && n > 0.0f) || width == 0 || height == 0) return;
  const f32 h = height;
  out->inv_eighths_x = 1.0f / (4.0f * static_cast<f32>(width));
  out->inv_eighths_y = 1.0f / (4.0f * h);
  const u32 w_side = shape.texture_width;
  const u32 h_side = shape.texture_height;
  if (w_side != 0 && w_side <= kFontLargestSide) {
    out->shift_x = fonts_shift(w_side);
    out->texel_x = 1.0f / static_cast<f32>(w_side << out->shift_x);
  }
  if (h_side != 0 && h_side <= kFontLargestSide) {
    out->shift_y = fonts_shift(h_side);
    out->texel_y = 1.0f / static_cast<f32>(h_side << out->shift_y);
  }
  // Nominal 32 on a canvas 1080 high gives 1080 x 32 / 720 = 48 pixels.
  out->reference = h * n / kUiVirtualHeight;
  // A threshold of 0 lets the last step take whatever size the larger ones turn down.
  out->threshold = last ? 0.0f : out->reference;
  out->inv_nominal = 1.0f / n;
  out->neg_scale = -1024.0f * h / n;
  out->neg_scale_inv = 1.0f / out->neg_scale;
  out->metric_scale = 1024.0f * h / (360.0f * n);
  out->units_per_texel = kUiVirtualHeight / (h * n);
}

bool text_font_slot_steps_set(u32 slot, u32 count, const FontStepShape* shapes) {
  FontSlot* s = text_font_slot(slot);
  if (s == nullptr || s->resource == nullptr || count == 0 || count > kFontSteps || shapes == nullptr) return false;
  s->step_count = static_cast<u8>(count);
  std::memcpy(s->shapes, shapes, sizeof(FontStepShape) * count);
  fonts_slot_derive(s);
  return true;
}

void text_font_canvas_changed() {
  const f32 h = g_ui_canvas.view_height;
  // Without a height the old factors stay, which also avoids dividing by 0.
  if (h <= 0.0f) return;
  g_font_canvas.sixteenth_pixels_per_unit = h * 0.0625f / kUiVirtualHeight;
  g_font_canvas.units_per_pixel = kUiVirtualHeight / h;
  g_font_canvas.units_per_grid = kUiVirtualHeight / (2048.0f * h);
  for (u32 i = 0; i < g_font_slot_count && i < kFontSlots; ++i) {
    if (g_font_slots[i].resource != nullptr) fonts_slot_derive(&g_font_slots[i]);
  }
}

i32 text_font_slot_find(u8 selection_key, u32 name_hash) {
  for (u32 i = 0; i < g_font_slot_count && i < kFontSlots; ++i) {
    const FontSlot& s = g_font_slots[i];
    if (s.resource != nullptr && s.selection_key == selection_key && s.name_hash == name_hash) return static_cast<i32>(i);
  }
  return -1;
}

u32 text_font_step_find(u32 count, const FontStepValues* steps, f32 size) {
  if (count <= 1) return 0;
  // Relies on thresholds falling from step to step. With 96, 48 and 0, size 60 gives step 1 and
  // size 30 falls through to step 2.
  for (u32 i = 0; i + 1 < count; ++i) {
    if (steps[i].threshold <= size) return i;
  }
  return count - 1;
}

u32 text_font_size_step(u32 slot, f32 size, f32* out_size) {
  const FontSlot* s = text_font_slot(slot);
  *out_size = size;
  if (s == nullptr || s->resource == nullptr || s->step_count == 0) return 0;
  const u32 n = s->step_count;
  const FontStepValues* v = s->values;
  u32 j = 0;
  // Starts one step larger than the exact choice where there is one: with thresholds 96, 48 and 0,
  // size 60 starts at step 0.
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
    if (s->shapes[j].kind == kFontStepScalable) {
      // Raised to the step's own size (its reference: the last step's
      // threshold is 0).
      *out_size = std::max(size, v[j].reference);
      return j;
    }
    const f32 p = v[j].reference;
    // The reference is 0 when the step's values could not be derived; the size then stays as
    // asked.
    if (!(p > 0.0f)) return j;
    const f32 q = size / p;
    // Below the reference, the size drops to a power-of-two fraction. Adding 1 before the floor
    // lets a size within 1/65536 of full count as full. With references 96, 48 and 24, size 60
    // gives half of 96 at step 0, which is not full size, so the search moves to step 1 and draws
    // at 48. On the last step any fraction is accepted: size 10 on 24 draws at 6.
    if (q < 1.0f) {
      // A size of 0 or below draws at the smallest fraction.
      const f32 mf = std::floor(q * 65536.0f + 1.0f);
      const u32 m = mf >= 1.0f ? static_cast<u32>(mf) : 1u;
      u32 g = 1;
      while (g * 2 <= m) g *= 2;
      const f32 c = static_cast<f32>(g) / 65536.0f * p;
      if (j + 1 == n || (c >= v[j].threshold - kFontStepSlack && g == 65536)) {
        *out_size = c;
        return j;
      }
      ++j;
      moved_down = true;
      continue;
    }
    // Whole multiples only: size 70 on reference 20 draws at 60. The search moves up when the
    // multiple reaches the larger step's threshold, unless it has already moved down.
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
