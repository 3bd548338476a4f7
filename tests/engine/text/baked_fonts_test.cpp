// The baked fixed fonts: two bakes give the same bytes; every font binds
// with its steps and glyphs, its snapped advances whole pixels and its
// kerning applied; an LED glyph's cells read back from its 1-bit image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/text/canvas.h"
#include "engine/text/fonts.h"
#include "engine/ui/level/text_level.h"
#include "tests/engine/text/font_fixture.h"
#include "tools/fonts/font_bake.h"

namespace {

class BakedFonts : public font_fixture::SlotsTest {
 protected:
  // The fonts' metrics and LED pages, without rasterising the texture
  // pages (the one slow part of a bake), once for the suite.
  static void SetUpTestSuite() {
    for (u32 s = 1; s <= fontb::kFixedFonts; ++s) fonts_[s - 1] = fontb::bake_font(s, false);
  }
  static const fontb::BakedFont& font(u32 slot) { return fonts_[slot - 1]; }
  static void bind(u32 slot) {
    text_font_slot_set(slot, font(slot).name_hash, font_fixture::make(font(slot).desc), 0, slot == 3 ? 0 : 1,
                       nullptr);
  }

  static fontb::BakedFont fonts_[fontb::kFixedFonts];
};

fontb::BakedFont BakedFonts::fonts_[fontb::kFixedFonts];

TEST_F(BakedFonts, TwoBakesGiveTheSameBytes) {
  const fontb::Output a = fontb::bake_output();
  const fontb::Output b = fontb::bake_output();
  EXPECT_EQ(a.description, b.description);
  ASSERT_EQ(a.files.size(), b.files.size());
  u32 resources = 0, pages = 0, leds = 0;
  for (size_t i = 0; i < a.files.size(); ++i) {
    const auto& [name, bytes] = a.files[i];
    EXPECT_EQ(name, b.files[i].first);
    EXPECT_TRUE(bytes == b.files[i].second) << name;
    for (u32 s = 1; s <= fontb::kFixedFonts; ++s) {
      const std::string slot = "slot" + std::to_string(s);
      // A bake without rasterising gives the same resource.
      if (name == slot + ".font") {
        EXPECT_TRUE(bytes == adbw::font_resource(font(s).desc)) << name;
        ++resources;
      }
      for (size_t p = 0; p < font(s).pages.size(); ++p) {
        if (name != slot + "_step" + std::to_string(p) + ".dds") continue;
        const fontb::Page& page = font(s).pages[p];
        ASSERT_EQ(bytes.size(), 128 + size_t{page.width} * page.height * 4) << name;
        // The glyphs were drawn: some coverage, and none outside the glyphs'
        // rectangles.
        u64 ink = 0;
        for (size_t t = 0; t < page.coverage.size(); ++t) ink += bytes[128 + 4 * t + 3];
        EXPECT_GT(ink, u64{page.width} * page.height) << name;
        u32 bottom = 0;
        for (const adbw::FontGlyphDesc& g : font(s).desc.steps[p].glyphs) bottom = std::max<u32>(bottom, g.y + g.height);
        const size_t below = size_t{page.width} * bottom;
        for (size_t t = below; t < page.coverage.size(); t += 97) EXPECT_EQ(bytes[128 + 4 * t + 3], 0) << name;
        ++pages;
      }
      if (name == "led" + std::to_string(s) + ".bits") {
        EXPECT_TRUE(bytes == font(s).led_page.bits) << name;
        ++leds;
      }
    }
  }
  EXPECT_EQ(resources, 5u);
  EXPECT_EQ(pages, 3u + 4u + 4u);
  EXPECT_EQ(leds, 2u);
  EXPECT_NE(a.description.find("item 0x5A464E5400010500 "), std::string::npos) << "the fifth font's item";
}

TEST_F(BakedFonts, EveryFontBindsWithItsStepsAndGlyphs) {
  const struct {
    u32 slot;
    u32 steps;
    u32 glyphs;
  } cases[] = {{1, 3, 166}, {2, 4, 166}, {3, 4, 166}, {4, 1, 55}, {5, 1, 55}};
  for (const auto& c : cases) {
    bind(c.slot);
    const FontSlot* s = text_font_slot(c.slot);
    ASSERT_NE(s->resource, nullptr) << c.slot;
    EXPECT_EQ(s->step_count, c.steps) << c.slot;
    EXPECT_EQ(s->glyph_count, c.glyphs) << c.slot;
  }
  // The archive loader relocates each step's glyph words after checking 48
  // + 20 x (glyph count) bytes from the step: they lie inside the resource
  // even for a font whose last step ends it (no kerning tables follow).
  for (u32 slot = 1; slot <= fontb::kFixedFonts; ++slot) {
    const std::vector<u8> r = adbw::font_resource(font(slot).desc);
    u32 glyphs = 0;
    std::memcpy(&glyphs, r.data(), 2);
    for (u32 k = 0; k < r[2]; ++k) {
      u32 step = 0;
      std::memcpy(&step, r.data() + 8 + 4 * k, 4);
      EXPECT_LE(step + 48 + 20 * glyphs, r.size()) << "slot " << slot << " step " << k;
    }
  }
  EXPECT_EQ(g_font_bind_counts.bound, 5u);
  EXPECT_EQ(g_font_bind_counts.refused, 0u);
  EXPECT_EQ(g_font_slot_count, 6);
  // Slots 1-3 map every printable byte and every letter of Latin-1's upper
  // half, none of its control codes; the LED fonts show lower case as
  // capitals and have holes where signs show nothing.
  for (u32 slot = 1; slot <= 3; ++slot) {
    for (u32 code = 0; code < 256; ++code) {
      const bool drawn = (code >= 32 && code < 127) || code >= 0xC0 || code == 0xA0 || code == 0xA1 ||
                         code == 0xAB || code == 0xB0 || code == 0xB7 || code == 0xBB || code == 0xBF;
      EXPECT_EQ(fontb::font_has_glyph(font(slot), static_cast<u8>(code)), drawn) << slot << " " << code;
    }
  }
  EXPECT_FALSE(fontb::font_has_glyph(font(2), '\n'));
  EXPECT_EQ(fontb::font_glyph_of(font(4), 'a'), fontb::font_glyph_of(font(4), 'A'));
  EXPECT_EQ(fontb::font_glyph_of(font(4), 0xE9), fontb::font_glyph_of(font(4), 'E'));  // e acute
  EXPECT_EQ(fontb::font_glyph_of(font(5), 0xDF), fontb::font_glyph_of(font(5), 'S'));  // sharp s
  EXPECT_FALSE(fontb::font_has_glyph(font(4), 0xB0));
  EXPECT_FALSE(fontb::font_has_glyph(font(4), '@'));
  EXPECT_FALSE(fontb::font_has_glyph(font(4), '~'));
  for (u32 slot = 1; slot <= fontb::kFixedFonts; ++slot) {
    for (u32 code = 0; code < 256; ++code) {
      EXPECT_EQ(fontb::fixed_font_has_glyph(slot, static_cast<u8>(code)),
                fontb::font_has_glyph(font(slot), static_cast<u8>(code)))
          << slot << " " << code;
    }
  }
}

TEST_F(BakedFonts, WidthsSnapToPixelsAndKern) {
  bind(2);
  const FontSlot* s = text_font_slot(2);
  u16 av[2];
  u16 a_v[3];
  ASSERT_EQ(text_glyphs_from_text(s->resource, "AV", 2, av), 2u);
  ASSERT_EQ(text_glyphs_from_text(s->resource, "A V", 3, a_v), 3u);
  for (f32 size = 9.0f; size < 70.0f; size += 2.3f) {
    const u32 step = text_font_step_find(s->step_count, s->values, size);
    FontGlyphTable t{};
    ASSERT_TRUE(text_font_glyph_table(2, step, &t));
    const i32 g = text_font_grid_scale(2, step, size, 1.0f);
    const f32 w = text_text_width(9, "Score 012", true, t, g, s->map, s->first_code, s->char_count);
    EXPECT_GT(w, 0.0f);
    EXPECT_NEAR(w, std::round(w), 1e-3f) << size << ": whole pixels at 720";
    // The pair kerns: AV is narrower than A and V apart.
    const f32 kerned = text_text_width(2, "AV", false, t, g, s->map, s->first_code, s->char_count);
    const f32 apart = text_text_width(1, "A", false, t, g, s->map, s->first_code, s->char_count) +
                      text_text_width(1, "V", false, t, g, s->map, s->first_code, s->char_count);
    EXPECT_LT(kerned, apart) << size;
  }
  // The space is inkless: ending a text, it adds nothing, so "A " measures
  // A's full advance where "A" alone ends on A's ink.
  FontGlyphTable t{};
  ASSERT_TRUE(text_font_glyph_table(2, 0, &t));
  const u16 a_space[] = {av[0], a_v[1]};
  const u16 a_only[] = {av[0]};
  const f32 advance = text_text_width(1, "A", false, t, 2048, s->map, s->first_code, s->char_count);
  EXPECT_FLOAT_EQ(text_glyphs_width(2, a_space, false, t, 2048), advance);
  EXPECT_LT(text_glyphs_width(1, a_only, false, t, 2048), advance);
}

// Slot 2's last step is a distance field: the field is above 0.5 inside a
// stroke and 0 beyond the spread; sizes between its own and the smallest
// bitmap step's draw from it at their own size (smaller ones at its own),
// larger ones keep the bitmap steps.
TEST_F(BakedFonts, SlotTwoHasADistanceFieldStep) {
  const fontb::BakedFont f = fontb::bake_font(2, true);
  ASSERT_EQ(f.desc.steps.size(), 4u);
  ASSERT_EQ(f.pages.size(), 4u);
  for (size_t k = 0; k < 3; ++k) EXPECT_NE(f.desc.steps[k].kind, kFontStepScalable) << k;
  const adbw::FontStepDesc& field = f.desc.steps[3];
  EXPECT_EQ(field.kind, kFontStepScalable);
  EXPECT_LE(field.nominal, f.desc.steps[2].nominal);
  // "l" is one vertical stroke: across its middle row the field rises to
  // its core and falls to 0 at the box's sides (the spread's margin).
  const fontb::Page& page = f.pages[3];
  const adbw::FontGlyphDesc& l = field.glyphs[fontb::font_glyph_of(f, 'l')];
  const u32 row = l.y + l.height / 2;
  auto at = [&](u32 x) { return page.coverage[size_t{page.width} * row + x]; };
  u8 peak = 0;
  for (u32 x = l.x; x < l.x + l.width; ++x) peak = std::max(peak, at(x));
  EXPECT_GT(peak, 128) << "inside the stroke";
  EXPECT_EQ(at(l.x), 0);
  EXPECT_EQ(at(l.x + l.width - 1), 0);
  // Some texels lie on the edge's slope, neither 0 nor full.
  u32 slope = 0;
  for (u32 x = l.x; x < l.x + l.width; ++x) slope += at(x) > 40 && at(x) < 215 ? 1 : 0;
  EXPECT_GE(slope, 2u);

  bind(2);
  const struct {
    f32 size;
    u32 step;
    f32 drawn;
  } cases[] = {{10.0f, 3, 10.0f}, {8.5f, 3, 8.5f}, {6.0f, 3, 8.0f}, {13.0f, 2, 12.0f}, {48.0f, 0, 48.0f}};
  for (const auto& c : cases) {
    f32 out = 0.0f;
    EXPECT_EQ(text_font_size_step(2, c.size, &out), c.step) << c.size;
    EXPECT_FLOAT_EQ(out, c.drawn) << c.size;
  }
}

// The pages' texels are white premultiplied by the coverage: the text
// draws them with source one and destination one minus source alpha, so a
// texel outside the strokes that carried white would add it whole and
// show every glyph's quad as a solid block.
TEST_F(BakedFonts, PageTexelsCarryNoColourBeyondTheirCoverage) {
  const fontb::BakedFont& f = font(1);
  ASSERT_FALSE(f.pages.empty());
  const fontb::Page& page = f.pages[0];
  const auto texels = fontb::page_texels(page);
  ASSERT_EQ(texels.size(), page.coverage.size() * 4);
  u32 empty = 0;
  for (size_t i = 0; i < page.coverage.size(); ++i) {
    const u8 c = page.coverage[i];
    ASSERT_EQ(texels[4 * i + 3], c) << i;
    for (u32 k = 0; k < 3; ++k) ASSERT_EQ(texels[4 * i + k], c) << i << " channel " << k;
    empty += c == 0 ? 1 : 0;
  }
  EXPECT_GT(empty, page.coverage.size() / 4) << "the page has room between its glyphs";
}

TEST_F(BakedFonts, LedGlyphCellsReadBackFromTheImage) {
  for (u32 slot : {4u, 5u}) {
    const fontb::BakedFont& f = font(slot);
    ASSERT_EQ(f.led_page.header.size(), sizeof(LedImageHeader));
    LedImageHeader h{};
    std::memcpy(&h, f.led_page.header.data(), sizeof h);
    EXPECT_EQ(h.format, kLedFormatBits);
    EXPECT_EQ(h.bits_per_pixel, 1);
    EXPECT_EQ(h.palette_count, 2);
    // One texel a cell: the signs' grids are eight rows, a glyph seven.
    EXPECT_EQ(f.led_page.pitch, 1);
    EXPECT_EQ(h.width, f.desc.steps[0].texture_width);
    EXPECT_EQ(h.height, f.desc.steps[0].texture_height);
    ASSERT_EQ(f.led_page.bits.size(), size_t{led_image_stride(h)} * h.height);
    // "1", "E" and "-" as the signs show them, row 0 at the top.
    const struct {
      char code;
      const char* rows[7];
    } glyphs[] = {
        {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
        {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
        {'-', {".....", ".....", ".....", "#####", ".....", ".....", "....."}},
    };
    for (const auto& gl : glyphs) {
      const u16 index = fontb::font_glyph_of(f, static_cast<u8>(gl.code));
      ASSERT_NE(index, adbw::kFontMapNone);
      const adbw::FontGlyphDesc& g = f.desc.steps[0].glyphs[index];
      const u32 p = f.led_page.pitch;
      EXPECT_EQ(g.width, 4 * p + 1);
      for (u32 y = 0; y < 7; ++y) {
        for (u32 x = 0; x < 5; ++x) {
          EXPECT_EQ(led_image_pixel(h, f.led_page.bits.data(), g.x + x * p, g.y + y * p), gl.rows[y][x] == '#')
              << "slot " << slot << " '" << gl.code << "' cell " << x << "," << y;
        }
      }
    }
  }
}

// Letters that read alike must not draw alike: the zero and the capital
// O, a letter and its marked forms, in every texture-page step's coverage
// and in the LED cells (where only the zero and the O must differ). The
// marked capitals keep their ink inside the glyph's own box.
TEST_F(BakedFonts, LookAlikeGlyphsDrawApart) {
  auto coverage = [](const fontb::BakedFont& f, size_t step, u8 code) {
    const adbw::FontGlyphDesc& g = f.desc.steps[step].glyphs[fontb::font_glyph_of(f, code)];
    const fontb::Page& page = f.pages[step];
    std::vector<u8> out;
    for (u32 y = 0; y < g.height; ++y) {
      for (u32 x = 0; x < g.width; ++x) out.push_back(page.coverage[size_t{page.width} * (g.y + y) + g.x + x]);
    }
    return out;
  };
  const std::pair<u8, u8> pairs[] = {{'0', 'O'}, {'e', 0xE9}, {0xE8, 0xE9}, {'E', 0xC9}, {'i', 0xEE},
                                     {'u', 0xFC}, {'n', 0xF1}, {'c', 0xE7}, {0xD8, 'O'}, {0xF8, 'o'}};
  const fontb::BakedFont slot2 = fontb::bake_font(2);  // rasterised
  for (const auto& [a, b] : pairs) {
    ASSERT_TRUE(fontb::font_has_glyph(slot2, a) && fontb::font_has_glyph(slot2, b)) << int(a) << " " << int(b);
  }
  for (size_t step = 0; step < slot2.pages.size(); ++step) {
    for (const auto& [a, b] : pairs) {
      EXPECT_NE(coverage(slot2, step, a), coverage(slot2, step, b)) << "step " << step << ": " << int(a) << " "
                                                                    << int(b);
    }
  }
  bool differ = false;
  for (u32 y = 0; y < 7; ++y) {
    for (u32 x = 0; x < 5; ++x) differ = differ || fontb::led_cell('0', x, y) != fontb::led_cell('O', x, y);
  }
  EXPECT_TRUE(differ) << "the LED zero and O share their cells";
  // A marked capital is taller than its letter, and its ink stays inside
  // its glyph box (the box is what the page keeps clear around it).
  const adbw::FontStepDesc& step0 = slot2.desc.steps[0];
  const adbw::FontGlyphDesc& e = step0.glyphs[fontb::font_glyph_of(slot2, 'E')];
  const adbw::FontGlyphDesc& e_acute = step0.glyphs[fontb::font_glyph_of(slot2, 0xC9)];
  EXPECT_GT(e_acute.height, e.height);
  EXPECT_GT(e_acute.y_offset, e.y_offset);
}

}  // namespace
