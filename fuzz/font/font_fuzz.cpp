// Font resources from the fuzzer through the binding's check, then string
// widths and size-step choices at sizes the input picks. The input's first
// 12 bytes choose the back buffer, the sizes and the text; the rest is the
// resource, placed at a made-up reference. Whatever it holds, binding
// either refuses it or leaves every later read inside it.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/text/canvas.h"
#include "engine/text/fonts.h"

namespace {

constexpr u32 kFontFuzzRef = 0x40000;
std::vector<u8> g_font_fuzz_item;

u32 font_fuzz_reference_of(const u8*) { return kFontFuzzRef; }
u32 font_fuzz_item_bytes(const u8* r) {
  return r == g_font_fuzz_item.data() ? static_cast<u32>(g_font_fuzz_item.size()) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 12) return 0;
  text_font_ops_set(UiFontOps{font_fuzz_reference_of, font_fuzz_item_bytes});
  const u16 height = static_cast<u16>(200 + (data[0] | data[1] << 8) % 2000);
  ui_canvas_setup(height, 0, static_cast<u16>(height * 16 / 9), 0, 1.7777778f);
  f32 size_asked = 0.0f;
  std::memcpy(&size_asked, data + 2, 4);
  const bool snap = (data[6] & 1) != 0;
  const f32 spacing = 0.5f + static_cast<f32>(data[7]) / 64.0f;
  const char* text = reinterpret_cast<const char*>(data + 8);
  // A copy: the item's end is the end of the blob, so a read past it is a
  // sanitizer report.
  g_font_fuzz_item.assign(data + 12, data + size);
  text_font_slots_clear();
  text_font_slot_set(1, 0x1234, g_font_fuzz_item.data(), 0, snap ? 1 : 0, nullptr);
  const FontSlot* s = text_font_slot(1);
  if (s->resource == nullptr) return 0;
  for (f32 x : {size_asked, std::fabs(size_asked), 1.0f, 12.5f, 48.0f, 300.0f}) {
    f32 drawn = 0.0f;
    const u32 quantised = text_font_size_step(1, x, &drawn);
    const u32 exact = text_font_step_for(1, x, false, &drawn);
    if (quantised >= s->step_count || exact >= s->step_count) __builtin_trap();
    u16 glyphs[4] = {};
    const u32 n = text_glyphs_from_text(s->resource, text, 4, glyphs);
    for (u32 i = 0; i < n; ++i) {
      if (glyphs[i] >= s->glyph_count) __builtin_trap();
    }
    FontGlyphTable t{};
    text_font_glyph_table(1, exact, &t);
    const i32 g = text_font_grid_scale(1, exact, x, spacing);
    (void)text_glyphs_width(n, glyphs, snap, t, g);
    (void)text_text_width(4, text, snap, t, g, s->map, s->first_code, s->char_count);
    (void)text_glyphs_width_units(n, glyphs, 1, exact);
    UiLength fitted{};
    u32 step = 0;
    (void)text_font_fit_width(text, 4, 1, snap, UiLength{x, 0, 0}, 1.0f, -1, &fitted, &step);
  }
  return 0;
}
