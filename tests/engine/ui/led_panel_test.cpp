// LED panels: the handle walk of the pools, the writers (text in the baked
// slot-4 LED font, images, the level bar), the seeded cell effects with a
// hand-worked field, and the frame's spring, drift and countdown step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/math/random.h"
#include "engine/ui/led_panel.h"
#include "engine/text/fonts.h"
#include "tests/engine/text/font_fixture.h"
#include "tools/fonts/font_bake.h"

namespace {

// Exercises LED panels from creation in a fixed pool, through writes to their cells, to the
// per-frame update, without drawing. LedPoolTest owns the panel, handle and cell storage; its
// helpers reach panels through handles, because a release can move a panel in the array.
// LedWriterTest adds one live panel and a baked font whose pages come from a static resolver, with
// the global font state saved and put back around each test. Effect and motion tests work out
// their expected values separately, from seeded random words or closed forms. Repeated updates
// need keep_alive set again first, or the panel is released.
constexpr LedMotion kLedTestMotion = {
    {{0.05f, 1.0f, 1.0f, 0, {-1, -1}, {2, 2}, {0.5f, 0.5f}}, {1.0f / 12.0f, 1.0f, 1.0f, 0, {-1, -1}, {2, 2}, {0.5f, 0.5f}}},
    0};
// Kind 3's first panel: the spring factor moves to 0.1 at u = 1.
constexpr LedMotion kLedTestRampMotion = {
    {{7.0f / 60.0f, 1.0f, 1.0f, 1, {-1, 0}, {2, 0}, {0.1f, 0}}, {1.0f / 6.0f, 1.0f, 1.0f, 1, {-1, 0}, {2, 0}, {0.1f, 0}}},
    0};
const LedPanelDesc kLedTestDesc = {0.1f, 256.0f, 10, &kLedTestMotion, nullptr, nullptr};
const LedPanelDesc kLedTestRampDesc = {0.1f, 256.0f, 10, &kLedTestRampMotion, nullptr, nullptr};

constexpr u32 kLedTestCapacity = 4;
// Room for 1,024 cells a block. The 45 x 12 level-bar panel needs 540 and fits; a 255 x 255 grid
// needs 65,025 and is refused.
constexpr u32 kLedTestBlockBytes = 64 * 16 * sizeof(LedCell);

// A pool of four panels over eight cell blocks.
class LedPoolTest : public testing::Test {
 protected:
  void SetUp() override {
    // The vector's elements are 16 bytes, hence the division. The block pool is given this
    // address, so the vector must not be resized afterwards.
    blocks_mem_.resize(8 * kLedTestBlockBytes / 16);
    led_cell_blocks_init(&blocks_, blocks_mem_.data(), kLedTestBlockBytes, 8);
    led_panel_pool_init(&pool_, &kLedTestDesc, panels_, handles_, kLedTestCapacity);
  }
  // Creates a panel and lays out its cells, giving 0 when the create is refused; there is nothing
  // to lay out then. Without an argument the grid is 13 x 8.
  u32 make(const LedGridSize* grid = nullptr) {
    const u32 h = led_panel_create(&pool_, &blocks_, 7, 1.0f, grid != nullptr ? grid : &grid_);
    if (h != 0) led_panel_layout_cells(led_panel_lookup(&pool_, h));
    return h;
  }
  // Cells are stored row by row: column 3 of row 3 on a 13-column grid is index 42. The lookup is
  // repeated on each call, so the result follows a panel that a release has moved. The handle must
  // be live.
  LedCell& cell(u32 h, u32 c, u32 r) {
    LedPanel* p = led_panel_lookup(&pool_, h);
    return p->cells[r * p->grid->columns + c];
  }
  struct alignas(16) Block {
    u8 b[16];
  };
  std::vector<Block> blocks_mem_;
  LedCellBlockPool blocks_{};
  LedPanel panels_[kLedTestCapacity]{};
  LedHandleEntry handles_[kLedTestCapacity]{};
  LedPanelPool pool_{};
  LedGridSize grid_{13, 8};
};

TEST_F(LedPoolTest, HandleWalkStaleHandlesAndLateReuse) {
  const u32 a = make(), b = make(), c = make(), d = make();
  ASSERT_NE(a, 0u);
  ASSERT_NE(d, 0u);
  EXPECT_EQ(make(), 0u) << "a full pool refuses";
  EXPECT_EQ(a, 0x0000FFFFu) << "slot 0, generation 0xFFFF";
  EXPECT_EQ(blocks_.free_count, 4u);
  // Release b: its handle is inert at once; d moves into b's place.
  led_panel_release(&pool_, b);
  EXPECT_EQ(pool_.live, 3u);
  EXPECT_EQ(blocks_.free_count, 5u);
  EXPECT_EQ(led_panel_lookup(&pool_, b), nullptr);
  led_panel_fill_colour(&pool_, b, 0xFFFFFFFFu);
  EXPECT_EQ(led_panel_active_count(b, &pool_), 0u);
  ASSERT_NE(led_panel_lookup(&pool_, d), nullptr);
  // Live panels stay packed at the front of the array, so the last one fills the hole at index 1
  // while its handle keeps its value.
  EXPECT_EQ(led_panel_lookup(&pool_, d) - panels_, 1);
  led_panel_fill_colour(&pool_, d, 0xFF00FF00u);
  EXPECT_EQ(cell(d, 3, 3).colour, 0xFF00FF00u);
  EXPECT_EQ(cell(a, 3, 3).colour, kLedUnlitColour);
  EXPECT_EQ(cell(c, 3, 3).colour, kLedUnlitColour);
  // Release a then c: the slots come back in the order they were freed.
  led_panel_release(&pool_, a);
  led_panel_release(&pool_, c);
  const u32 e = make(), f = make(), g = make();
  EXPECT_EQ(e >> 16, b >> 16);
  EXPECT_EQ(f >> 16, a >> 16);
  EXPECT_EQ(g >> 16, c >> 16);
  EXPECT_EQ(e & 0xFFFFu, 0xFFFEu) << "the generation stepped down";
  EXPECT_EQ(led_panel_lookup(&pool_, b), nullptr) << "the old handle stays stale";
  // A generation of 1 wraps to 0xFFFF, never 0.
  handles_[e >> 16].generation = 1;
  // The handle is rebuilt with generation 1 to match the entry. Stepping down from 1 must skip 0:
  // slot 0 with generation 0 would make the handle 0, which create returns for a refusal.
  led_panel_release(&pool_, (e & 0xFFFF0000u) | 1u);
  EXPECT_EQ(handles_[e >> 16].generation, 0xFFFFu);
}

// The free list is a queue: slot 0 is freed before slots 2 and 3 have been used, yet it waits
// behind them, which keeps a stale handle's slot out of use for longer.
TEST_F(LedPoolTest, FreedSlotReturnsLast) {
  const u32 a = make();
  make();
  led_panel_release(&pool_, a);
  // Free list: 2, 3, then the freed 0.
  EXPECT_EQ(make() >> 16, 2u);
  EXPECT_EQ(make() >> 16, 3u);
  EXPECT_EQ(make() >> 16, 0u);
}

TEST_F(LedPoolTest, BadGridsAndFullBlocksAreRefused) {
  // Two columns and two rows are the least a grid may have; the third grid is refused for having
  // more cells than a block holds.
  const LedGridSize thin{1, 8}, flat{13, 1}, huge{255, 255};
  EXPECT_EQ(led_panel_create(&pool_, &blocks_, 0, 1.0f, &thin), 0u);
  EXPECT_EQ(led_panel_create(&pool_, &blocks_, 0, 1.0f, &flat), 0u);
  EXPECT_EQ(led_panel_create(&pool_, &blocks_, 0, 1.0f, &huge), 0u);
  EXPECT_EQ(pool_.live, 0u);
}

TEST_F(LedPoolTest, PanelNotReArmedGoesAndTheMovedOneIsStepped) {
  const u32 a = make(), b = make(), c = make();
  led_panel_pool_update(&pool_);  // keep-alive 1 -> 0 for all three
  // Re-arming a and c leaves b at 0, the state in which an update releases a panel. As b is the
  // middle one, c has to move into index 1 during the walk.
  led_panel_lookup(&pool_, a)->keep_alive = 1;
  led_panel_lookup(&pool_, c)->keep_alive = 1;
  cell(c, 0, 0).life = 3;
  led_panel_pool_update(&pool_);
  EXPECT_EQ(pool_.live, 2u);
  EXPECT_EQ(led_panel_lookup(&pool_, b), nullptr);
  ASSERT_NE(led_panel_lookup(&pool_, c), nullptr);
  EXPECT_EQ(led_panel_lookup(&pool_, c) - panels_, 1);
  // The walk has to look at index 1 again after filling it; going straight on would leave c
  // unstepped, with keep_alive still 1.
  EXPECT_EQ(led_panel_lookup(&pool_, c)->keep_alive, 0u) << "the moved panel was examined in the same update";
  EXPECT_EQ(cell(c, 0, 0).life, 2u) << "and its cells stepped";
  EXPECT_EQ(led_panel_active_count(c, &pool_), 13u * 8u);
  led_panel_pool_update(&pool_);
  EXPECT_EQ(pool_.live, 0u);
  EXPECT_EQ(blocks_.free_count, 8u);
}

// ---- Writers ------------------------------------------------------------------------------------------

// The baked slot-4 LED font bound as the asset layer binds it, its page
// pair answered by the test's resolver.
struct LedFontFixture {
  // The resolver is a plain function pointer with no context argument, so it finds the fixture
  // through this static. One fixture can be current at a time.
  static LedFontFixture*& current() {
    static LedFontFixture* f = nullptr;
    return f;
  }
  // Answers the two references with the fixture's own vectors, and other values with null and a
  // size of 0. The live data is handed out, so a test that edits header or bits changes what the
  // next text call reads.
  static const u8* resolve(u32 ref, u64* bytes) {
    LedFontFixture* f = current();
    *bytes = 0;
    if (f == nullptr) return nullptr;
    if (ref == kHeaderRef) {
      *bytes = f->header.size();
      return f->header.data();
    }
    if (ref == kBitsRef) {
      *bytes = f->bits.size();
      return f->bits.data();
    }
    return nullptr;
  }
  static constexpr u32 kHeaderRef = 0x7000000;
  static constexpr u32 kBitsRef = 0x7100000;
  LedFontFixture() {
    // The font slots, their count and the font operations are globals, copied before the clear so
    // that the destructor can put them back for later tests.
    std::memcpy(saved, g_font_slots, sizeof(saved));
    count = g_font_slot_count;
    ops = g_ui_font_ops;
    text_font_slots_clear();
    font_fixture::install();
    const fontb::BakedFont f = fontb::bake_font(4, false);
    header = f.led_page.header;
    bits = f.led_page.bits;
    text_font_slot_set(4, f.name_hash, font_fixture::make(f.desc), 1, 1, nullptr);
    const u32 refs[2] = {kHeaderRef, kBitsRef};
    // The page's bytes begin with the two references, header first and bits second.
    std::memcpy(g_font_slots[4].steps[0].pages[0].bytes, refs, sizeof refs);
    current() = this;
    led_glyph_resolver_set(resolve);
  }
  ~LedFontFixture() {
    // The resolver goes first, so that nothing can ask a fixture that is being destroyed.
    led_glyph_resolver_set(nullptr);
    current() = nullptr;
    std::memcpy(g_font_slots, saved, sizeof(saved));
    g_font_slot_count = count;
    g_ui_font_ops = ops;
  }
  std::vector<u8> header, bits;
  FontSlot saved[kFontSlots]{};
  u8 count = 0;
  UiFontOps ops{};
};

class LedWriterTest : public LedPoolTest {
 protected:
  void SetUp() override {
    LedPoolTest::SetUp();
    font_ = new LedFontFixture();
    h_ = make();
  }
  void TearDown() override { delete font_; }
  // Lit columns of a row as a string ('#' lit, '.' black).
  std::string row(u32 r) {
    // Masks the alpha off and compares the rest as one number, so red decides first. The lit
    // 0xFFB020 passes and the unlit 0x080200 does not; pure green, 0x00FF00, would read as black,
    // so this suits the font's own palette.
    std::string s;
    for (u32 c = 0; c < grid_.columns; ++c) s += (cell(h_, c, r).colour & 0xFFFFFFu) > 0x200800u ? '#' : '.';
    return s;
  }
  // Matches the palette's lit colour exactly, which takes white text at alpha 255. Columns are the
  // outer loop, so the first hit is the leftmost.
  u32 lit_min_column() {
    for (u32 c = 0; c < grid_.columns; ++c) {
      for (u32 r = 0; r < grid_.rows; ++r) {
        if (cell(h_, c, r).colour == 0xFFFFB020u) return c;
      }
    }
    return 999;
  }
  u32 lit_max_column() {
    u32 m = 999;
    for (u32 c = 0; c < grid_.columns; ++c) {
      for (u32 r = 0; r < grid_.rows; ++r) {
        if (cell(h_, c, r).colour == 0xFFFFB020u) m = c;
      }
    }
    return m;
  }
  LedFontFixture* font_ = nullptr;
  u32 h_ = 0;
};

TEST_F(LedWriterTest, TextAlignmentsClipAndColours) {
  const Vec4 white{1, 1, 1, 1};
  struct Case {
    const char* text;
    u32 alignment;
    i32 margin;
    u32 first_lit, last_lit;  // 999: none
  };
  // Slot 4: 5 x 7 cells a glyph, advancing 6; "I" lights its middle column
  // only, "H" both sides.
  const Case cases[] = {
      {"H", 0, 1, 1, 5},          // left: from x + margin
      {"H", 1, 1, 6, 10},         // right: the advance ends at columns - margin (12)
      {"H", 2, 0, 3, 7},          // centred: pen at 13 / 2 - 3
      {"HHHHHHH", 0, 0, 0, 12},   // clipped at the grid's edge
  };
  for (const Case& k : cases) {
    led_panel_fill_colour(&pool_, h_, kLedUnlitColour);
    // Right-aligned with margin 1, the advance of 6 ends at 12, so the pen is at 6 and the glyph
    // covers 6 to 10. Seven glyphs need 42 columns; the third starts at 12, and its left stroke is
    // the last to show.
    const u32 n = led_panel_text(h_, 4, 0, &pool_, k.text, static_cast<u32>(std::strlen(k.text)), 0, 0, k.margin,
                                 k.alignment, white, 255);
    EXPECT_GT(n, 0u) << k.text << " " << k.alignment;
    EXPECT_EQ(lit_min_column(), k.first_lit) << k.text << " " << k.alignment;
    EXPECT_EQ(lit_max_column(), k.last_lit) << k.text << " " << k.alignment;
  }
  // Baseline rows / 2 + (7 - 1) / 2 = 7: the glyph fills rows 0-6, and a
  // clear bit writes the palette's unlit colour.
  led_panel_fill_colour(&pool_, h_, 0u);
  led_panel_text(h_, 4, 0, &pool_, "H", 1, 0, 0, 1, 0, white, 255);
  EXPECT_EQ(row(0), ".#...#.......");
  EXPECT_EQ(row(3), ".#####.......");
  EXPECT_EQ(cell(h_, 2, 0).colour, 0xFF080200u);
  EXPECT_EQ(cell(h_, 1, 7).colour, 0u) << "row 7 is below the glyph";
  // Lower case shows as capitals, in the demo's font.
  led_panel_fill_colour(&pool_, h_, 0u);
  led_panel_text(h_, 4, 0, &pool_, "h", 1, 0, 0, 1, 0, white, 255);
  EXPECT_EQ(row(3), ".#####.......");
}

TEST_F(LedWriterTest, PaletteFlagsAndFormats) {
  // Two-colour palette times the text colour, rounded; the alpha given.
  font_->header[3] = 2;
  const u32 pal[2] = {0xFF204080u, 0xFF80FF10u};
  std::memcpy(font_->header.data() + 4, pal, 8);
  const Vec4 k{0.5f, 0.25f, 1.0f, 1.0f};
  // The alpha argument replaces the palette's: 200 is 0xC8. For the lit green, 255 x 0.25 = 63.75
  // rounds to 0x40, where truncation would give 0x3F.
  led_panel_text(h_, 4, 0, &pool_, "H", 1, 0, 0, 1, 0, k, 200);
  EXPECT_EQ(cell(h_, 1, 0).colour, 0xC8404010u) << "lit: 0x80 x .5, 0xFF x .25 rounded, 0x10 x 1";
  EXPECT_EQ(cell(h_, 2, 0).colour, 0xC8101080u) << "unlit: 0x20 x .5, 0x40 x .25, 0x80 x 1";
  // Flags bit 1: the text colour itself and 0.
  font_->header[2] = 2;
  led_panel_text(h_, 4, 0, &pool_, "H", 1, 0, 0, 1, 0, k, 255);
  EXPECT_EQ(cell(h_, 1, 0).colour, 0xFF8040FFu);
  EXPECT_EQ(cell(h_, 2, 0).colour, 0xFF000000u);
  // Another format draws nothing; so does a page whose bits are short.
  led_panel_fill_colour(&pool_, h_, 0x12345678u);
  font_->header[0] = 1;
  EXPECT_EQ(led_panel_text(h_, 4, 0, &pool_, "H", 1, 0, 0, 1, 0, k, 255), 0u);
  // The format is put back so that the missing byte alone causes the next refusal.
  font_->header[0] = 0;
  font_->bits.resize(font_->bits.size() - 1);
  EXPECT_EQ(led_panel_text(h_, 4, 0, &pool_, "H", 1, 0, 0, 1, 0, k, 255), 0u);
  EXPECT_EQ(cell(h_, 1, 0).colour, 0x12345678u);
}

TEST_F(LedWriterTest, ImagesWiderAndNarrowerThanTheGrid) {
  // Each row of a w x h image lights columns x with x % 3 == 0 and rows
  // with y % 2 == 0 entirely.
  auto make_image = [](u16 w, u16 h, std::vector<u8>* header, std::vector<u8>* bits) {
    header->assign(16, 0);
    (*header)[1] = 1;
    (*header)[3] = 2;
    const u32 pal[2] = {0xFF000000u, 0xFFFFFFFFu};
    std::memcpy(header->data() + 4, pal, 8);
    std::memcpy(header->data() + 12, &w, 2);
    std::memcpy(header->data() + 14, &h, 2);
    const u32 stride = led_image_row_bytes(w, 1);
    bits->assign(size_t{stride} * h, 0);
    for (u32 y = 0; y < h; ++y) {
      for (u32 x = 0; x < w; ++x) {
        // The leftmost pixel is the top bit of its byte: x = 9 sets 0x40 in the row's second byte.
        if (x % 3 == 0 || y % 2 == 0) (*bits)[stride * y + x / 8] |= static_cast<u8>(0x80u >> (x % 8));
      }
    }
  };
  std::vector<u8> header, bits;
  LedImageView view;
  // 20 x 10 on 13 x 8: read from (3, 1).
  make_image(20, 10, &header, &bits);
  ASSERT_TRUE(led_image_view(header.data(), bits.data(), bits.size(), &view));
  // A larger image is cropped around its centre: (20 - 13) / 2 = 3 and (10 - 8) / 2 = 1, so the
  // whole grid is written.
  EXPECT_EQ(led_panel_image(&pool_, h_, view, 0, 0, 0xFF00FF00u), 13u * 8u);
  for (u32 r = 0; r < 8; ++r) {
    for (u32 c = 0; c < 13; ++c) {
      const bool set = (c + 3) % 3 == 0 || (r + 1) % 2 == 0;
      EXPECT_EQ(cell(h_, c, r).colour, set ? 0xFF00FF00u : 0xFF000000u) << c << "," << r;
    }
  }
  // 5 x 3 on 13 x 8: at (4, 2), the rest untouched.
  led_panel_fill_colour(&pool_, h_, 0x11111111u);
  make_image(5, 3, &header, &bits);
  ASSERT_TRUE(led_image_view(header.data(), bits.data(), bits.size(), &view));
  EXPECT_EQ(led_panel_image(&pool_, h_, view, 0, 0, 0xFF00FF00u), 15u);
  EXPECT_EQ(cell(h_, 4, 2).colour, 0xFF00FF00u);
  // Cell (5, 3) is image pixel (1, 1), which is clear, and it is written as black rather than left
  // alone.
  EXPECT_EQ(cell(h_, 5, 3).colour, 0xFF000000u);
  EXPECT_EQ(cell(h_, 3, 2).colour, 0x11111111u);
  EXPECT_EQ(cell(h_, 9, 2).colour, 0x11111111u);
  // Short bits or no bit depth: no view.
  EXPECT_FALSE(led_image_view(header.data(), bits.data(), bits.size() - 1, &view));
  header[1] = 0;
  EXPECT_FALSE(led_image_view(header.data(), bits.data(), bits.size(), &view));
}

TEST_F(LedPoolTest, LevelBarsAndThePick) {
  const LedGridSize wide{45, 12};
  const u32 h = make(&wide);
  u32 colours[kLedBarRows];
  led_bar_row_colours(colours);
  EXPECT_EQ(colours[0], 0xFF00FFFFu) << "top row: t = 1";
  EXPECT_EQ(colours[7], 0xFFFF7800u) << "bottom row: t = 0";
  // Ten bars of three columns with nine gaps make 39 columns, so the bar starts at column 3 and
  // row 2 of this panel.
  const i32 x0 = 0 + (45 - 39) / 2, y0 = 0 + (12 - 8) / 2;
  for (i32 level : {0, 5, 10}) {
    led_panel_fill_colour(&pool_, h, 0x12345678u);
    // The last argument is the last coloured column: -1 for level 0, 19 for level 5 (bars 0 to 4
    // and the gap after them) and 39 for level 10.
    led_panel_level_bar(h, &pool_, x0, y0, kLedBarHeights, colours, level * 4 - 1);
    u32 grey = 0, coloured = 0;
    for (u32 r = 0; r < 12; ++r) {
      for (u32 c = 0; c < 45; ++c) {
        const u32 v = cell(h, c, r).colour;
        const i32 k = static_cast<i32>(c) - x0, row = static_cast<i32>(r) - y0;
        if (k < 0 || k >= 39 || row < 0 || row >= 8) {
          EXPECT_EQ(v, 0x12345678u) << "outside the bar";
          continue;
        }
        // Bars stand on the bottom row, so a bar of height h leaves its top 8 - h rows black.
        const bool gap = k % 4 == 3 || row < 8 - kLedBarHeights[k / 4];
        if (gap) {
          EXPECT_EQ(v, 0xFF000000u);
        } else if (k > level * 4 - 1) {
          EXPECT_EQ(v, 0xFF323232u);
          ++grey;
        } else {
          EXPECT_EQ(v, colours[row]);
          ++coloured;
        }
      }
    }
    if (level == 0) {
      EXPECT_EQ(coloured, 0u) << "grey and black only";
    } else if (level == 10) {
      EXPECT_EQ(grey, 0u);
    } else {
      EXPECT_GT(coloured * grey, 0u);
    }
  }
  // The left edge lies before the first bar and picks none, -1; the right edge must give the last
  // bar, 9, and not 10.
  EXPECT_EQ(led_bar_pick(-1.0f, 45, 2), -1);
  EXPECT_EQ(led_bar_pick(0.0f, 45, 2), 4);
  EXPECT_EQ(led_bar_pick(1.0f, 45, 2), 9);
}

// ---- Random effects -------------------------------------------------------------------------------------

TEST_F(LedPoolTest, HandWorkedFieldPinsTheWordOrder) {
  const LedGridSize two{2, 2};
  const u32 h = make(&two);
  // Scale fixed at 2, offset 0; the column term lights the left side (S),
  // the row term the bottom (Y), every cell gets 1 ... 31.
  LedValueField f{};
  // Equal limits fix the scale at 2 whatever its random word is, but the word is still drawn and
  // counts in the order below.
  f.scale_low = f.scale_high = 2.0f;
  f.c[7] = 10.0f;
  f.c[15] = 20.0f;
  f.c[18] = 1.0f;
  f.c[19] = 31.0f;
  led_panel_field_pattern(12345, h, &pool_, kLedByteLife, kLedByteTwinkle, &f);
  u32 w[10];
  // Ten words: two for the field, one for each of the two columns, then for each of the two rows
  // one word and two cell words.
  rand_fill_u32_seeded(w, 12345, 10);
  auto q = [&](u32 i) { return static_cast<f32>(w[i]) / 4294967296.0f; };
  const f32 e = 2.0f;
  // Words: E, G, column 0, column 1, row 0, its two cells, row 1, its cells.
  const f32 v00 = e * 10.0f * q(2) + e * (1.0f + 30.0f * q(5));
  // Column 1 and row 0 add nothing here, although their words 3 and 4 are used up; skipping them
  // would shift the later words.
  const f32 v10 = e * (1.0f + 30.0f * q(6));
  const f32 v01 = e * 10.0f * q(2) + e * 20.0f * q(7) + e * (1.0f + 30.0f * q(8));
  const f32 v11 = e * 20.0f * q(7) + e * (1.0f + 30.0f * q(9));
  // The largest possible sum is 2 x (10 + 20 + 31) = 122, so no clamp can hide an error. The
  // fraction is cut off.
  EXPECT_EQ(cell(h, 0, 0).life, static_cast<u8>(v00));
  EXPECT_EQ(cell(h, 1, 0).life, static_cast<u8>(v10));
  EXPECT_EQ(cell(h, 0, 1).life, static_cast<u8>(v01));
  EXPECT_EQ(cell(h, 1, 1).life, static_cast<u8>(v11));
  EXPECT_EQ(cell(h, 1, 1).twinkle, cell(h, 1, 1).life) << "the second byte gets the same value";
  // Past 254 clamps; below 0 is 0.
  f.c[18] = f.c[19] = 500.0f;
  led_panel_field_pattern(1, h, &pool_, kLedByteHold, -1, &f);
  // 2 x 500 = 1,000 clamps to 254, one short of 255, the life value that does not count down.
  EXPECT_EQ(cell(h, 1, 0).hold, 254u);
  f.c[7] = f.c[15] = 0.0f;
  f.c[18] = f.c[19] = -5.0f;
  led_panel_field_pattern(1, h, &pool_, kLedByteHold, -1, &f);
  EXPECT_EQ(cell(h, 1, 0).hold, 0u);
}

TEST_F(LedPoolTest, SparkleClampAreaAndLitChoice) {
  const u32 h = make();
  for (u32 c = 0; c < 13; ++c) cell(h, c, 0).colour = 0xFFFFFFFFu;  // top row lit
  LedSparkleField f{};
  f.scale_low = f.scale_high = 1.0f;
  f.c[20] = 15.0f;
  f.c[21] = 30.0f;
  led_panel_sparkle(9, h, &pool_, &f, 1000, nullptr);
  for (u32 c = 0; c < 13; ++c) {
    const u8 t = cell(h, c, 0).twinkle;
    EXPECT_TRUE(t == 0 || (t >= 15 && t <= 30)) << c;
    EXPECT_EQ(cell(h, c, 5).twinkle, 0u) << "unlit cells get 0";
  }
  // Clamped to 254, only inside the area (columns 2-3 of rows 0-1).
  led_panel_fill_colour(&pool_, h, 0xFFFFFFFFu);
  for (u32 i = 0; i < 13u * 8u; ++i) led_panel_lookup(&pool_, h)->cells[i].twinkle = 0;
  f.c[20] = f.c[21] = 900.0f;
  // The area is column, row, width and height, so it holds four cells, which bounds the count at
  // the end.
  const i32 area[4] = {2, 0, 2, 2};
  led_panel_sparkle(3, h, &pool_, &f, 1000, area);
  u32 touched = 0;
  for (u32 r = 0; r < 8; ++r) {
    for (u32 c = 0; c < 13; ++c) {
      const bool inside = c >= 2 && c < 4 && r < 2;
      if (!inside) {
        EXPECT_EQ(cell(h, c, r).twinkle, 0u);
      }
      if (cell(h, c, r).twinkle != 0) {
        EXPECT_EQ(cell(h, c, r).twinkle, 254u);
        ++touched;
      }
    }
  }
  EXPECT_GE(touched, 1u);
  EXPECT_LE(touched, 4u);
}

TEST_F(LedPoolTest, KickReachesDeadCells) {
  const u32 h = make();
  cell(h, 4, 4).life = 0;
  LedKickField k{};
  // Low and high limits are equal, so the seed cannot change the result.
  k.box_low = k.box_high = LedF3{2, 1, 1};
  k.c[18] = k.c[19] = LedF3{0.5f, 0.25f, 0};
  Mat34 id{};
  id.r[0] = Vec4{1, 0, 0, 0};
  id.r[1] = Vec4{0, 1, 0, 0};
  id.r[2] = Vec4{0, 0, 1, 0};
  led_panel_kick(&k, &pool_, h, id, 5);
  EXPECT_FLOAT_EQ(cell(h, 4, 4).vx, 1.0f) << "box x 2 times 0.5";
  EXPECT_FLOAT_EQ(cell(h, 4, 4).vy, 0.25f);
  EXPECT_FLOAT_EQ(cell(h, 0, 0).vx, 1.0f);
}

// ---- The frame's step ----------------------------------------------------------------------------------

// One spring step as the update defines it.
void led_spring_expect(f32 k, f32 l, f32 d, f32 w, f32* d_out, f32* w_out) {
  // For l = 1 this is the exact step of a critically damped spring with the rate omega. Example: k
  // = 1/12, d = 1 and w = 0 give e = 0.920, w1 = 0.0767, d1 = 0.9967 and a new speed of -0.0064. A
  // smaller l shrinks e, so more of the offset goes in one step.
  const f32 omega = k * l;
  const f32 e = (1.0f - (1.0f - l) * (1.0f - l)) * std::exp(-k);
  const f32 w1 = (w + omega * d) * e;
  const f32 d1 = d * e + w1;
  *w_out = w1 - omega * d1;
  *d_out = d1;
}

TEST_F(LedPoolTest, SpringsSettleWithTheirStiffness) {
  const u32 h = make();
  LedCell& lit = cell(h, 6, 3);
  LedCell& unlit = cell(h, 7, 3);
  lit.colour = 0xFFFFFFFFu;
  const f32 rest_lit = lit.x, rest_unlit = unlit.x;
  lit.x += 1.0f;
  unlit.x += 1.0f;
  f32 dl = 1, wl = 0, du = 1, wu = 0;
  for (u32 i = 0; i < 3; ++i) {
    // An update uses up the keep-alive; without this the next one would release the panel and its
    // handle would go stale.
    led_panel_lookup(&pool_, h)->keep_alive = 1;
    led_panel_pool_update(&pool_);
    // The lit cell takes the motion's second entry and the unlit one its first.
    led_spring_expect(1.0f / 12.0f, 1.0f, dl, wl, &dl, &wl);
    led_spring_expect(0.05f, 1.0f, du, wu, &du, &wu);
    EXPECT_NEAR(cell(h, 6, 3).x - rest_lit, dl, 1e-5f) << i;
    EXPECT_NEAR(cell(h, 7, 3).x - rest_unlit, du, 1e-5f) << i;
  }
  EXPECT_LT(cell(h, 6, 3).x - rest_lit, cell(h, 7, 3).x - rest_unlit) << "the stiffer lit spring is nearer home";
  // At the slower rate 0.05 x 400 = 20, and (1 + 20) x exp(-20) is about 4e-8, far inside the
  // tolerance.
  for (u32 i = 0; i < 400; ++i) {
    led_panel_lookup(&pool_, h)->keep_alive = 1;
    led_panel_pool_update(&pool_);
  }
  EXPECT_NEAR(cell(h, 6, 3).x, rest_lit, 1e-4f);
  EXPECT_NEAR(cell(h, 7, 3).x, rest_unlit, 1e-4f);
}

TEST_F(LedPoolTest, RampDrivesTheSpringFactorToItsTarget) {
  led_panel_pool_init(&pool_, &kLedTestRampDesc, panels_, handles_, kLedTestCapacity);
  const u32 h = make();
  const f32 rest = cell(h, 12, 2).x;
  cell(h, 12, 2).x += 1.0f;  // u = 1: the ramp's end
  led_panel_pool_update(&pool_);
  f32 d, w;
  // Here e = 0.19 x exp(-7/60) = 0.169, so d = 0.171: a single step brings the cell most of the
  // way home. With the factor at 1 it would still be about 0.99 away.
  led_spring_expect(7.0f / 60.0f, 0.1f, 1.0f, 0.0f, &d, &w);
  EXPECT_NEAR(cell(h, 12, 2).x - rest, d, 1e-6f);
  EXPECT_NEAR(cell(h, 12, 2).vx, w, 1e-6f);
}

TEST_F(LedPoolTest, DriftClosedFormAndFades) {
  const u32 h = make();
  LedPanel* p = led_panel_lookup(&pool_, h);
  LedLeavePattern pattern{{0, 0.0111f, 0}, 1.0f / 60.0f, nullptr, {{-1, -1, nullptr}, {-1, -1, nullptr}, {-1, -1, nullptr}}};
  led_panel_set_drift(&pattern, h, &pool_, pattern.drag);
  LedCell& c = cell(h, 1, 1);
  // With hold at 0 the cell moves by drift and drag alone; the expected values below have no
  // spring term.
  c.hold = 0;
  c.vy = 0.5f;
  const f32 y0 = c.y;
  led_panel_pool_update(&pool_);
  // free is the distance that a start speed of 1 covers in one step, about 0.9917. The drift's
  // limit speed is 0.0111 x 60 = 0.666, so vy becomes about 0.5027 and y grows by about 0.5014.
  const f32 drag = 1.0f / 60.0f, e = std::exp(-drag), free = (1.0f - e) / drag;
  EXPECT_NEAR(cell(h, 1, 1).vy, 0.5f * e + (1.0f - e) * 0.0111f / drag, 1e-5f);
  EXPECT_NEAR(cell(h, 1, 1).y, y0 + 0.5f * free + (1.0f - free) * 0.0111f / drag, 1e-5f);
  // Life 5 ... 1 fades 127 ... 7; 255 never fades; 1 dies at the update.
  cell(h, 2, 2).life = 1;
  cell(h, 3, 3).life = 5;
  p->keep_alive = 1;
  led_panel_pool_update(&pool_);
  EXPECT_EQ(cell(h, 2, 2).life, 0u);
  EXPECT_EQ(cell(h, 3, 3).life, 4u);
  EXPECT_EQ(cell(h, 4, 4).life, 255u);
  EXPECT_EQ(led_panel_active_count(h, &pool_), 13u * 8u - 1u);
}

TEST_F(LedPoolTest, AttractorPullsExceptAtItsPoint) {
  const u32 h = make();
  LedPanel* p = led_panel_lookup(&pool_, h);
  const LedCell before = cell(h, 0, 0);
  p->attractor = Vec4{before.x, before.y, before.z, 600.0f};  // strength / 60 = 10
  led_panel_pool_update(&pool_);
  // At zero distance a direction found by division would be NaN, and this cell tests that case.
  EXPECT_FALSE(std::isnan(cell(h, 0, 0).x));
  EXPECT_FLOAT_EQ(cell(h, 0, 0).vx, 0.0f) << "a cell at the attractor gets no pull";
  EXPECT_GT(cell(h, 12, 0).vx, -1e9f);
  EXPECT_LT(cell(h, 12, 0).vx, 0.0f) << "the far cell is pulled towards -x";
}

}  // namespace
