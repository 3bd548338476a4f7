/*
 * Serialises a font description into one relocatable byte block, appending from front to back.
 * References to size steps and kerning tables point forward, so font_resource writes zero words
 * first, remembers their positions and patches them once the target's place is known. Kerning
 * tables are held back until the last step is written, which keeps the glyph records of a step
 * contiguous.
 */
#include "tools/database/adb_fonts.h"

#include <cstring>

namespace adbw {

namespace {

constexpr size_t kFontGlyphRecordBytes = 20;
constexpr size_t kFontRelocationTail = 16;

// Callers name T explicitly because it sets the field's width in the record; the bytes go out in
// host order.
template <typename T>
void font_put(Bytes& out, T value) {
  uint8_t b[sizeof(T)];
  std::memcpy(b, &value, sizeof(T));
  out.insert(out.end(), b, b + sizeof(T));
}

// Takes an offset, not a pointer, because growing the vector can move its storage; at + sizeof(T)
// must already lie inside out.
template <typename T>
void font_patch(Bytes& out, size_t at, T value) {
  std::memcpy(out.data() + at, &value, sizeof(T));
}

void font_align4(Bytes& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

}  // namespace

Bytes font_resource(const FontDesc& font, uint32_t base) {
  Bytes out;
  // The glyph count every step holds: the loader relocates each glyph's
  // kerning word through it.
  size_t glyphs = 0;
  for (const FontStepDesc& st : font.steps) glyphs = st.glyphs.size() > glyphs ? st.glyphs.size() : glyphs;
  font_put<uint16_t>(out, static_cast<uint16_t>(glyphs));
  font_put<uint8_t>(out, static_cast<uint8_t>(font.steps.size()));
  font_put<uint8_t>(out, font.flags);
  font_put<uint16_t>(out, font.first_code);
  font_put<uint16_t>(out, static_cast<uint16_t>(font.map.size()));
  const size_t step_refs = out.size();
  // With 2 steps and a 3-entry map the references start at 8, the map fills 16 to 22, and
  // alignment puts the first step at 24.
  out.insert(out.end(), 4 * font.steps.size(), 0);
  for (uint16_t g : font.map) font_put<uint16_t>(out, g);
  std::vector<std::vector<size_t>> kern_at(font.steps.size());
  for (size_t s = 0; s < font.steps.size(); ++s) {
    const FontStepDesc& st = font.steps[s];
    font_align4(out);
    font_patch<uint32_t>(out, step_refs + 4 * s, base + static_cast<uint32_t>(out.size()));
    font_put<float>(out, st.line_height);
    font_put<float>(out, st.nominal);
    font_put<float>(out, st.descent);
    out.insert(out.end(), 12, 0);
    font_put<uint16_t>(out, st.texture_width);
    font_put<uint16_t>(out, st.texture_height);
    font_put<uint8_t>(out, st.pages);
    font_put<uint8_t>(out, st.kind);
    font_put<uint16_t>(out, st.fixed_advance);
    for (const FontGlyphDesc& g : st.glyphs) {
      font_put<uint16_t>(out, 0);
      font_put<uint16_t>(out, g.x);
      font_put<uint16_t>(out, g.y);
      font_put<uint16_t>(out, g.width);
      font_put<uint16_t>(out, g.height);
      font_put<int16_t>(out, g.x_offset);
      font_put<int16_t>(out, g.y_offset);
      font_put<uint16_t>(out, g.advance);
      // This word sits at +16 of the glyph record and stays 0, whatever the base, when the glyph
      // has no kerning.
      kern_at[s].push_back(out.size());
      font_put<uint32_t>(out, 0);
    }
    // Where the largest step has 5 glyphs, a step of 2 gets 60 zero bytes here, so a walk by the
    // shared count stays inside the step.
    out.insert(out.end(), kFontGlyphRecordBytes * (glyphs - st.glyphs.size()), 0);
  }
  for (size_t s = 0; s < font.steps.size(); ++s) {
    for (size_t i = 0; i < font.steps[s].glyphs.size(); ++i) {
      const FontGlyphDesc& g = font.steps[s].glyphs[i];
      if (g.kerning.empty()) continue;
      font_align4(out);
      font_patch<uint32_t>(out, kern_at[s][i], base + static_cast<uint32_t>(out.size()));
      font_put<uint16_t>(out, g.kern_first);
      font_put<uint16_t>(out, static_cast<uint16_t>(g.kerning.size()));
      for (int16_t k : g.kerning) font_put<int16_t>(out, k);
    }
  }
  font_align4(out);
  // The loader's relocation checks 48 + 20 x (glyph count) bytes from each
  // step, 16 past its last glyph record: room for them when nothing
  // follows the last step.
  out.insert(out.end(), kFontRelocationTail, 0);
  return out;
}

}  // namespace adbw
