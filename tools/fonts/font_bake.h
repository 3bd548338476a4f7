#pragma once
// The font baker: the five fixed fonts, drawn from our own glyph strokes.
//
// Every glyph is a few polylines on a small grid (x 0 to 4, the baseline at
// y 0, capitals 6 high, descenders down to -2), drawn as round-ended lines
// of the font's weight. The texture-page fonts draw printable ASCII and
// the letters of Latin-1's upper half (a marked letter is its base
// letter's strokes with the mark's), with a few of its signs (no-break
// space, inverted ! and ?, guillemets, degree, middle dot); the zero
// carries a slash so that it never reads as the letter O. The texture-page fonts (slots 1-3) rasterise them
// at each size step with coverage anti-aliasing (4 x 4 samples a texel at a stroke's edge)
// into one A8R8G8B8 page a step (white, the coverage as alpha); slot 2
// adds a last, distance-field step (kind 2: the alpha holds the distance
// to the nearest stroke's edge, 0.5 on it, over 2 texels either side),
// which draws the sizes between its own and the smallest bitmap step's at
// their own size. The LED
// fonts (slots 4 and 5) light a cell of a 5 x 7 grid where a stroke passes
// within half a cell of it (lower-case and marked letters show as their
// base capitals: a 5 x 7 capital leaves no room for a mark), and keep one step whose page is a 1-bit image
// (type 20, header below). Everything is computed in a fixed order from
// constants: two bakes give the same bytes.
//
// The command-line tool:
//   zv-fonts build -o DIR
// writes every font resource, page image and LED image into DIR and the
// archive's description of them as DIR/fonts.desc (files that did not
// change are left alone).
#include <cstdint>
#include <string>
#include <vector>

#include "tools/database/adb_fonts.h"

namespace fontb {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFixedFonts = 5;

// The type-20 image header of an LED page (16 bytes, little-endian): +0
// u8 format (0: 1 bit a pixel, rows of whole bytes, the leftmost pixel in
// bit 7), +1 u8 bits per pixel, +2 u8 flags (0), +3 u8 palette count, +4
// two u32 palette colours (unlit, lit), +12 u16 width, +14 u16 height.
// The bits follow in the image's second column.
constexpr size_t kLedHeaderBytes = 16;
constexpr uint8_t kLedFormatBits = 0;
constexpr uint32_t kLedCellsX = 5;
constexpr uint32_t kLedCellsY = 7;

struct Page {
  uint16_t width = 0, height = 0;
  Bytes coverage;  // one byte a texel, rows from the top
};

struct LedPage {
  uint16_t width = 0, height = 0;
  uint8_t pitch = 1;  // texels from one cell to the next
  Bytes header;  // kLedHeaderBytes
  Bytes bits;
};

struct BakedFont {
  uint32_t slot = 0;  // 1-5
  uint32_t name_hash = 0;
  bool led = false;
  adbw::FontDesc desc;
  std::vector<Page> pages;  // texture-page fonts: one a step
  LedPage led_page;  // LED fonts
};

// Slot 1-5's font (an empty font for any other number). Without
// rasterising, the pages keep their sizes and places but no coverage: the
// resource is the same.
BakedFont bake_font(uint32_t slot, bool rasterise = true);
// A texture page's texels as the archive holds them (A8R8G8B8: blue,
// green, red, alpha): white premultiplied by the coverage. The text styles
// draw with the pages' blend value, source one and destination one minus
// source alpha, which adds the colour as it stands.
Bytes page_texels(const Page& page);
// Whether the font has a glyph for the byte (line feeds and other control
// bytes never do).
bool font_has_glyph(const BakedFont& font, uint8_t code);
// The same for slot 1-5's font without baking it.
bool fixed_font_has_glyph(uint32_t slot, uint8_t code);
// The glyph index of a byte, or adbw::kFontMapNone.
uint16_t font_glyph_of(const BakedFont& font, uint8_t code);
// An LED cell of a glyph: lit or not (cells outside the grid are unlit).
bool led_cell(uint8_t code, uint32_t x, uint32_t y);

// What the tool writes: named files and the description that names them.
struct Output {
  std::vector<std::pair<std::string, Bytes>> files;
  std::string description;
};
Output bake_output();

int tool_main(int argc, char** argv);

}  // namespace fontb
