#pragma once
// The text benchmarks' font: the printable ASCII codes, one glyph each in a
// 16-column grid of its step's page, built by the database writer and bound
// into a slot the way the asset layer would. Glyphs are nominal/2 wide with
// an advance of nominal/2 + 2 (in 1/16 units); varied fonts add g % 7 to
// the width and g % 9 to the advance, so no two neighbours measure alike.
#include <initializer_list>
#include <vector>

#include "engine/text/canvas.h"
#include "engine/text/fonts.h"
#include "tools/database/adb_fonts.h"

namespace benchfont {

inline adbw::FontDesc ascii_desc(std::initializer_list<f32> nominals, bool varied) {
  adbw::FontDesc desc;
  desc.first_code = ' ';
  for (u16 c = ' '; c <= '~'; ++c) desc.map.push_back(static_cast<u16>(c - ' '));
  for (f32 nominal : nominals) {
    adbw::FontStepDesc st;
    st.nominal = nominal;
    st.line_height = nominal * 1.25f;
    st.descent = nominal / 4;
    st.texture_width = st.texture_height = static_cast<u16>(nominal * 16);
    const u16 cell = static_cast<u16>(nominal);
    for (u16 g = 0; g < desc.map.size(); ++g) {
      adbw::FontGlyphDesc gl;
      gl.x = static_cast<u16>(g % 16 * cell);
      gl.y = static_cast<u16>(g / 16 * cell);
      gl.width = static_cast<u16>(nominal / 2 + (varied ? g % 7 : 0));
      gl.height = static_cast<u16>(nominal * 0.75f);
      gl.y_offset = static_cast<i16>(gl.height * 16);
      gl.advance = static_cast<u16>(16 * (nominal / 2 + 2 + (varied ? g % 9 : 0)));
      st.glyphs.push_back(gl);
    }
    desc.steps.push_back(st);
  }
  return desc;
}

// The one font the font ops answer for, at its made-up reference.
inline const std::vector<u8>* g_bench_font = nullptr;
inline u32 g_bench_font_ref = 0;

inline u32 reference_of(const u8*) { return g_bench_font_ref; }
inline u32 item_bytes(const u8* r) {
  return g_bench_font != nullptr && r == g_bench_font->data() ? static_cast<u32>(g_bench_font->size()) : 0u;
}

// Builds the font at `ref` into `bytes` (kept alive by the caller), sets a
// 1280 x 720 canvas and binds the font into slot `slot`.
inline void build_and_bind(std::vector<u8>* bytes, const adbw::FontDesc& desc, u32 ref, u32 slot) {
  *bytes = adbw::font_resource(desc, ref);
  g_bench_font = bytes;
  g_bench_font_ref = ref;
  text_font_ops_set(UiFontOps{reference_of, item_bytes});
  ui_canvas_setup(720, 0, 1280, 0, 16.0f / 9.0f);
  text_font_slot_set(slot, slot, bytes->data(), 0, 1, nullptr);
}

}  // namespace benchfont
