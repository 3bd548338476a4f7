// Text layout over writer-built fonts: one table of line-breaking cases in
// the four wrap modes, then measure, fit and shrink, image metrics, the
// non-finite and clamped sizes and the arena's refusal.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/arena.h"
#include "engine/text/icons.h"
#include "engine/text/layout.h"
#include "engine/text/markup.h"
#include "engine/text/text.h"
#include "tests/engine/text/font_fixture.h"

namespace {

// Letters advance 10 canvas units at size 16 with 8 of ink, the space 5,
// the hyphen 6; "a" before "b" kerns by -1.
adbw::FontDesc layout_test_font(bool fixed) {
  // The order of this string fixes the glyph indices: the space is 0, the hyphen 1, "a" 2 and "b"
  // 3. The kerning below names "b" by that index, so a character inserted before it would move the
  // kerned pair.
  const char* codes = " -abcdefghijklmnopqrstuvwxyz";
  adbw::FontDesc d;
  d.flags = fixed ? 1 : 0;
  d.first_code = 32;
  d.map = font_fixture::map_of(32, codes, 96);
  adbw::FontStepDesc s;
  s.line_height = 20.0f;
  s.nominal = 16.0f;
  s.descent = 4.0f;
  s.texture_width = s.texture_height = 256;
  s.fixed_advance = fixed ? 160 : 0;
  for (u32 i = 0; codes[i] != '\0'; ++i) {
    adbw::FontGlyphDesc g;
    g.width = codes[i] == ' ' ? 0 : codes[i] == '-' ? 6 : 8;
    g.height = 12;
    // Advances are stored in sixteenths of a unit at the nominal size: 160 / 16 = 10 for a letter,
    // 80 / 16 = 5 for the space, 96 / 16 = 6 for the hyphen.
    g.advance = codes[i] == ' ' ? 80 : codes[i] == '-' ? 96 : 160;
    if (codes[i] == 'a') {
      g.kern_first = 3;  // "b"
      // With a single entry the table covers "b" alone. -16 / 16 = -1, so "ab" measures 10 - 1 +
      // 10 = 19, the width that recurs in the cases below.
      g.kerning = {-16};
    }
    s.glyphs.push_back(g);
  }
  d.steps.push_back(s);
  return d;
}

// Owns copies of the lines, so a test can read them after the arena memory they were laid out in
// is given back.
struct LayoutTestLines {
  std::vector<TextLine> lines;
  f32 height = 0;
  u32 bytes = 0;
};

// Knows a size for slot 7 alone. For another slot it returns false and leaves w and h untouched;
// the #5000 case then expects the text size, 16, as the width.
bool layout_test_size(u32 slot, u32* w, u32* h) {
  if (slot != 7) return false;
  *w = 64;
  *h = 32;
  return true;
}

class Layout : public font_fixture::SlotsTest {
 protected:
  void SetUp() override {
    SlotsTest::SetUp();
    text_font_slot_set(1, 0x1111, font_fixture::make(layout_test_font(false)), 0, 0, nullptr);
    text_font_slot_set(2, 0x2222, font_fixture::make(layout_test_font(true)), 0, 0, nullptr);
    ASSERT_NE(text_font_slot(1)->resource, nullptr);
    ASSERT_NE(text_font_slot(2)->resource, nullptr);
    text_image_ops_set(UiImageOps{nullptr, layout_test_size});
  }
  void TearDown() override {
    // The image callbacks are global state, so they are cleared here and do not carry over into
    // tests outside this fixture.
    text_image_ops_set(UiImageOps{});
    SlotsTest::TearDown();
  }
  static TextStyle style(u8 wrap, u8 slot = 1) {
    TextStyle s{};
    ui_text_style_defaults(&s);
    s.font_slot = slot;
    // Plain assignment drops whatever layout bits the defaults set. The wrap mode sits above the
    // alignment bits, which stay 0 until a test ors them in, as the centred measurement does.
    s.layout = static_cast<u8>(wrap << kTextWrapShift);
    s.tab_size = 4;
    s.size = UiLength{16.0f, 0, 0};
    return s;
  }
  // Compiles and lays out in one arena scope. Empty text compiles to null records and 0 bytes,
  // which text_layout still accepts.
  static LayoutTestLines lay(const std::string& text, f32 width, const TextStyle& s) {
    UpwardScope scope;
    LayoutTestLines out;
    const u8* records = text_markup_compile(text.data(), static_cast<u32>(text.size()), &out.bytes);
    u32 count = 0;
    const TextLine* lines = text_layout(records, out.bytes, text.data(), static_cast<u32>(text.size()), width, s,
                                        &count, &out.height);
    // The copy has to happen before the scope ends. A refused layout leaves the vector empty, so
    // the line count checks in the tests report it.
    if (lines != nullptr) out.lines.assign(lines, lines + count);
    return out;
  }
};

TEST_F(Layout, LinesBreakByWrapMode) {
  struct Case {
    const char* what;
    std::string text;
    u8 wrap;
    u8 slot;
    f32 width;
    std::vector<f32> widths;  // per line
  };
  // Widths follow from the font. "abcdefgh" in 35: "abc" is 19 + 10 = 29 and "d" would reach 39,
  // so it starts the next line. The fixed tab: "bcd" ends at 30, the next stop is 4 x 10 = 40, and
  // "e" ends at 50. The plain tab: 10 + 4 x 5 + 10 = 40, with no kerning across it. The clamped
  // size: 2560 / 10 x 16 = 4096.
  const Case cases[] = {
      {"forced break, char", "ab\ncd", kTextWrapChar, 1, 100, {19, 20}},
      {"forced break, word", "ab\ncd", kTextWrapWord, 1, 100, {19, 20}},
      {"forced break, line", "ab\ncd", kTextWrapLine, 1, 100, {19, 20}},
      {"forced break, none: the first line only", "ab\ncd", kTextWrapNone, 1, 100, {19}},
      {"br as a forced break", "ab<br>cd", kTextWrapWord, 1, 100, {19, 20}},
      {"a long word breaks where it overflows", "abcdefgh", kTextWrapWord, 1, 35, {29, 30, 20}},
      {"word wrap goes back to the break point", "ab cd ef", kTextWrapWord, 1, 45, {44, 20}},
      {"char wrap breaks at the character", "ab cd ef", kTextWrapChar, 1, 45, {44, 20}},
      {"none mode cuts the overflow", "ab cd ef", kTextWrapNone, 1, 25, {19}},
      {"line mode never breaks", "ab cd ef", kTextWrapLine, 1, 10, {69}},
      {"a width below one glyph still progresses", "abc", kTextWrapChar, 1, 5, {10, 10, 10}},
      {"trailing spaces add no width", "ab  ", kTextWrapWord, 1, 100, {19}},
      {"size doubled until closed", "<size*2>a</size>a", kTextWrapWord, 1, 100, {30}},
      {"kerning across runs", "a<wb>b", kTextWrapWord, 1, 100, {19}},
      {"a size change clears the kerning", "a<size=16>b", kTextWrapWord, 1, 100, {20}},
      {"nbsp joins the words", "ab<nbsp>cd", kTextWrapWord, 1, 35, {34, 10}},
      {"a space lets them part", "ab cd", kTextWrapWord, 1, 35, {19, 20}},
      {"hyphen breaks after it", "ab-cd", kTextWrapWord, 1, 30, {25, 20}},
      {"fixed-advance tab to the next stop", "bcd\te", kTextWrapWord, 2, 100, {50}},
      {"plain tab is tab size spaces", "a\tb", kTextWrapWord, 1, 100, {40}},
      {"square image", "a<image=#7>", kTextWrapWord, 1, 100, {26}},
      {"image measured by y", "<image_measure=y><image=#7>", kTextWrapWord, 1, 100, {32}},
      {"texel image", "<image_measure=texel><image=#7>", kTextWrapWord, 1, 100, {64}},
      {"image outside the slots", "<image=#5000>", kTextWrapWord, 1, 100, {16}},
      {"size divided by 0 keeps the size", "<size/0>a", kTextWrapWord, 1, 100, {10}},
      {"huge sizes are clamped", "<size*1000><size*1000>a", kTextWrapWord, 1, 1e9f, {2560}},
  };
  for (const Case& c : cases) {
    const LayoutTestLines r = lay(c.text, c.width, style(c.wrap, c.slot));
    // The count is asserted first because the loop below indexes the expected widths by line.
    ASSERT_EQ(r.lines.size(), c.widths.size()) << c.what;
    for (size_t i = 0; i < r.lines.size(); ++i) EXPECT_FLOAT_EQ(r.lines[i].width, c.widths[i]) << c.what << " " << i;
    for (const TextLine& l : r.lines) {
      EXPECT_EQ(l.reserved0, 0);
      EXPECT_EQ(l.reserved3, 3);
    }
  }
}

TEST_F(Layout, LineDetails) {
  // Ink stops at the last visible glyph: "ab  " is 19 wide with 17 of ink.
  LayoutTestLines r = lay("ab  ", 100, style(kTextWrapWord));
  ASSERT_EQ(r.lines.size(), 1u);
  // "b" starts at 10 - 1 = 9 and has 8 of ink, so the ink ends at 17, short of the advance.
  EXPECT_FLOAT_EQ(r.lines[0].ink, 17.0f);
  EXPECT_FLOAT_EQ(r.lines[0].ascent, 16.0f);
  EXPECT_FLOAT_EQ(r.lines[0].descent, 4.0f);
  EXPECT_FLOAT_EQ(r.height, 20.0f);

  // Leading spaces after a forced break count into the leading width.
  r = lay("ab\n   cd", 100, style(kTextWrapWord));
  ASSERT_EQ(r.lines.size(), 2u);
  // Three spaces of 5 give 15. They are kept apart from the width, which covers "cd" alone.
  EXPECT_FLOAT_EQ(r.lines[1].leading, 15.0f);
  EXPECT_FLOAT_EQ(r.lines[1].width, 20.0f);
  EXPECT_FLOAT_EQ(r.height, 40.0f) << "two lines, no gap after the last";

  // A line ending inside a run: the end is just after the run and the count
  // is the characters drawn; the next line starts in the same run.
  r = lay("ab cd", 25, style(kTextWrapWord));
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[0].start, 0u);
  // "ab cd" is one run record of 8 bytes, so both lines end at byte 8; only the character counts
  // tell them apart. "ab " reaches 24 and "c" would reach 34, past 25. The space is counted into
  // the first line, and the second starts at character 3.
  EXPECT_EQ(r.lines[0].end, 8u);
  EXPECT_EQ(r.lines[0].end_count, 3u);
  EXPECT_EQ(r.lines[1].start, 0u);
  EXPECT_EQ(r.lines[1].first_char, 3u);
  EXPECT_EQ(r.lines[1].end, r.bytes);

  // A run ending a line exactly: the count is its characters.
  r = lay("ab<br>cd", 100, style(kTextWrapWord));
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[0].end, 8u) << "the br record ends it";
  EXPECT_EQ(r.lines[0].end_count, 2u);

  // No records: one empty line.
  r = lay("", 100, style(kTextWrapWord));
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0].width, 0.0f);
  EXPECT_EQ(r.height, 0.0f);
}

TEST_F(Layout, IconsTakeTheirOwnSlotAndMetrics) {
  text_cache_init();
  IconRecord* icon = text_icon_record(5);
  ASSERT_NE(icon, nullptr);
  // Linking takes just the record number, so the hash must be in the record before the link call
  // below files it under its name.
  icon->name_hash = text_name_hash("arrow", 5);
  icon->slot = 7;  // 64 x 32
  const f32 params[kIconParams] = {kImageMeasureY, 1.0f, 1.0f, 0.5f, 0.25f, 1, 1, 0, 0, 0, 0, 1, 1, 0};
  std::memcpy(icon->params, params, sizeof(params));
  text_icon_link_head(5);
  struct Case {
    const char* text;
    f32 width;
    f32 ink;
    f32 descent;
  } cases[] = {
      {"<icon=arrow>", 32, 32, 8},  // measured by y: 16 x 64 / 32 wide
      {"<icon=#5>", 32, 32, 8},
      {"a<icon=#0>", 10, 8, 4},  // number 0 is never an icon: "a" alone
      {"a<icon=arrows>", 10, 8, 4},
  };
  for (const Case& c : cases) {
    const LayoutTestLines r = lay(c.text, 100, style(kTextWrapWord));
    ASSERT_EQ(r.lines.size(), 1u) << c.text;
    EXPECT_FLOAT_EQ(r.lines[0].width, c.width) << c.text;
    EXPECT_FLOAT_EQ(r.lines[0].ink, c.ink) << c.text;
    EXPECT_FLOAT_EQ(r.lines[0].descent, c.descent) << c.text;
  }
  text_cache_reset();
}

TEST_F(Layout, MeasureFitAndShrink) {
  UiRect box{};
  TextStyle s = style(kTextWrapWord);
  s.layout |= 2;  // centred
  ASSERT_TRUE(ui_text_measure("ab", 2, s, UiPoint{100, 200, 0}, &box));
  // The line is 19 wide, so centring puts 9.5 on each side of x = 100. The y of the point is the
  // baseline: 16 of ascent above it, 4 of descent below.
  EXPECT_FLOAT_EQ(box.x0, 100 - 9.5f);
  EXPECT_FLOAT_EQ(box.x1, 100 + 9.5f);
  EXPECT_FLOAT_EQ(box.y0, 200 - 16.0f);
  EXPECT_FLOAT_EQ(box.y1, 200 + 4.0f);
  EXPECT_EQ(box.code0, 0);

  // Fitting and shrinking lay text out in the global arena, so the mark is compared afterwards to
  // show that they give the memory back.
  const u8* const before = mem_up_mark(&g_arena);
  EXPECT_TRUE(ui_text_fits("ab cd", 5, UiRect{0, 0, 100, 21, 0, 0}, style(kTextWrapWord)));
  EXPECT_FALSE(ui_text_fits("ab cd", 5, UiRect{0, 0, 25, 21, 0, 0}, style(kTextWrapWord))) << "two lines";
  // The single line of 20 is well within the height of 100; the answer is false because text was
  // lost at the right edge.
  EXPECT_FALSE(ui_text_fits("ab cd", 5, UiRect{0, 0, 25, 100, 0, 0}, style(kTextWrapNone))) << "cut off";
  EXPECT_EQ(mem_up_mark(&g_arena), before);

  // Three lines of 20 in a box of 46: one 0.75 step.
  TextFitResult fit{};
  // Three lines are 60 high at full size, and 60 x 0.75 = 45 is below 46.
  ui_text_fit_scale("ab\ncd\nef", 8, UiRect{0, 0, 100, 46, 0, 0}, &fit, style(kTextWrapWord));
  EXPECT_EQ(fit.lines, 3u);
  EXPECT_FLOAT_EQ(fit.scale, 0.75f);
  EXPECT_LT(fit.height, 46.0f);
  // Two steps for a box of 40 (45 is still too high).
  ui_text_fit_scale("ab\ncd\nef", 8, UiRect{0, 0, 100, 40, 0, 0}, &fit, style(kTextWrapWord));
  // 0.75 x 0.75 = 0.5625, which brings the height to 33.75.
  EXPECT_FLOAT_EQ(fit.scale, 0.5625f);
  // A tiny box stops at size 4.
  ui_text_fit_scale("ab\ncd\nef", 8, UiRect{0, 0, 100, 1, 0, 0}, &fit, style(kTextWrapWord));
  // Four steps leave a size of about 5.06 and a fifth would give 3.8, so the size is held at 4,
  // and 4 / 16 = 0.25.
  EXPECT_FLOAT_EQ(fit.scale, 0.25f);
  EXPECT_EQ(mem_up_mark(&g_arena), before);
}

TEST_F(Layout, ArenaWithoutRoomRefusesCleanly) {
  MemoryArena small{};
  ASSERT_TRUE(mem_arena_create(&small, 4u << 20));
  // Takes all but 256 bytes, too little for the layout of 64 characters.
  ASSERT_NE(mem_up_try(&small, mem_arena_free_bytes(&small) - 256, 16), nullptr);
  const std::string text(64, 'a');
  u32 bytes = 0;
  // The records go to the global arena, so that the layout is the one call here that runs short of
  // room.
  const u8* records = text_markup_compile(text.data(), 64, &bytes);
  ASSERT_NE(records, nullptr);
  // Both ends of the arena are marked, since a refusal has to restore the upward cursor and the
  // scratch cursor alike.
  u8* const up = mem_up_mark(&small);
  u8* const down = mem_scratch_mark(&small);
  // Starts nonzero, so the check for 0 proves that the refusal writes it.
  u32 count = 7;
  f32 height = 1;
  const u32 refused = g_markup_counts.layouts_refused;
  EXPECT_EQ(text_layout(records, bytes, text.data(), 64, 100, style(kTextWrapWord), &count, &height, &small), nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(g_markup_counts.layouts_refused, refused + 1);
  EXPECT_EQ(mem_up_mark(&small), up);
  EXPECT_EQ(mem_scratch_mark(&small), down);
  // No scope covers the records, so the global arena is wound back to their start by hand.
  mem_up_restore(&g_arena, const_cast<u8*>(records));
  mem_arena_release(&small);
}

}  // namespace
