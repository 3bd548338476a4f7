#pragma once
// The font resource (type 25) the text layer binds: a header (+0 the glyph
// count of every step, which the loader's relocation reads; +2 step
// count, +3 flags, +4 first character code, +6 character count), the step
// references, the u16 character map, then each size step (32 bytes and its
// 20-byte glyph records) and the glyphs' kerning tables. References count
// from `base` plus the byte's position (0: self-relative, as the archive's
// loader relocates them). A step with fewer glyphs than the most is padded
// with empty records.
#include <cstdint>
#include <vector>

#include "tools/database/adb_writer.h"

namespace adbw {

constexpr uint16_t kFontMapNone = 0xFFFF;
constexpr uint8_t kFontStepKindScalable = 2;

struct FontGlyphDesc {
  uint16_t x = 0, y = 0, width = 0, height = 0;  // texels
  int16_t x_offset = 0, y_offset = 0;  // 1/16 units
  uint16_t advance = 0;  // 1/16 units
  uint16_t kern_first = 0;  // the first following glyph of the kerning values
  std::vector<int16_t> kerning;  // 1/16 units; empty: no table
};

struct FontStepDesc {
  float line_height = 0.0f, nominal = 0.0f, descent = 0.0f;
  uint16_t texture_width = 0, texture_height = 0;
  uint8_t pages = 1;  // byte 28: the step's page count
  uint8_t kind = 0;  // byte 29
  uint16_t fixed_advance = 0;  // 1/16 units
  std::vector<FontGlyphDesc> glyphs;
};

struct FontDesc {
  uint8_t flags = 0;  // bit 0: fixed advance
  uint16_t first_code = 0;
  std::vector<uint16_t> map;  // glyph index per code from first_code, kFontMapNone: none
  std::vector<FontStepDesc> steps;  // largest first
};

Bytes font_resource(const FontDesc& font, uint32_t base = 0);

}  // namespace adbw
