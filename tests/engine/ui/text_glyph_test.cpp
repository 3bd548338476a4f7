// Glyph runs: the variant choice and its permutations, the run header,
// the quad writer's scale, clip, bias and early stop, the shadow's
// displacement, and through the draw snapshots the items, constants,
// binds and refusals of the text render type.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/batches/perm.h"
#include "engine/core/arena.h"
#include "engine/gfx/rings.h"
#include "engine/text/canvas.h"
#include "engine/ui/text_emit.h"
#include "engine/ui/text_glyph.h"
#include "engine/ui/text_grid.h"
#include "engine/ui/ui_element_text.h"
#include "engine/text/layout.h"
#include "engine/text/markup.h"
#include "engine/text/fonts.h"
#include "platform/gfx/harness.h"
#include "tests/engine/gfx/shader_programs.h"
#include "tests/engine/render/render_fixture.h"
#include "tests/engine/text/font_fixture.h"

namespace {

// Glyphs: space (no ink), "A" and "B" 8 x 12 texels with 1 texel of left
// offset, their tops 12 texels above the baseline, advancing 10 texels.
adbw::FontDesc glyph_test_font(u8 kind) {
  const char* codes = " AB";
  adbw::FontDesc d;
  d.first_code = 32;
  d.map = font_fixture::map_of(32, codes, 96);
  adbw::FontStepDesc s;
  s.line_height = 20.0f;
  s.nominal = 16.0f;
  s.descent = 4.0f;
  s.texture_width = s.texture_height = 256;
  s.kind = kind;
  for (u32 i = 0; codes[i] != '\0'; ++i) {
    adbw::FontGlyphDesc g;
    g.x = static_cast<u16>(16 * i);
    g.width = codes[i] == ' ' ? 0 : 8;
    g.height = 12;
    g.x_offset = 16;
    g.y_offset = 192;
    g.advance = 160;
    s.glyphs.push_back(g);
  }
  d.steps.push_back(s);
  return d;
}

// Slots 1 (bitmap) and 2 (scalable) bound, the slots given back after.
struct GlyphTestSlots {
  GlyphTestSlots() {
    std::memcpy(saved, g_font_slots, sizeof(saved));
    count = g_font_slot_count;
    ops = g_ui_font_ops;
    text_font_slots_clear();
    font_fixture::install();
    text_font_slot_set(1, 0x1111, font_fixture::make(glyph_test_font(0)), 0, 0, nullptr);
    text_font_slot_set(2, 0x2222, font_fixture::make(glyph_test_font(kFontStepScalable)), 0, 0, nullptr);
  }
  ~GlyphTestSlots() {
    std::memcpy(g_font_slots, saved, sizeof(saved));
    g_font_slot_count = count;
    g_ui_font_ops = ops;
  }
  FontSlot saved[kFontSlots]{};
  u8 count = 0;
  UiFontOps ops{};
};

TextParams glyph_test_params(f32 outline, f32 halo, bool shadow, f32 blur) {
  TextParams p{};
  text_params_defaults(&p);
  p.outline = outline;
  p.halo = halo;
  p.shadow_blur = blur;
  if (shadow) p.flags |= kTextParamShadow;
  return p;
}

TEST(TextGlyphVariants, TableOfStepKindsAndEffects) {
  struct Row {
    u8 kind;
    f32 outline, halo;
    bool element, shadow;
    f32 blur;
    u8 main, shadow_variant, content;
  };
  const Row rows[] = {
      {0, 0, 0, false, false, 0.5f, 0, 255, 0},
      {0, 0.2f, 0.3f, false, true, 0.0f, 0, 0, kTextHeaderShadow},
      {0, 0, 0, true, false, 0.5f, 9, 255, 0},
      {2, 0, 0, false, false, 0.5f, 1, 255, 0},
      {2, 0.2f, 0, false, false, 0.5f, 3, 255, kTextHeaderOutline},
      {2, 0.2f, 0.1f, false, false, 0.5f, 4, 255, kTextHeaderOutline | kTextHeaderHalo},
      {2, 0, 0.1f, false, true, 0.5f, 5, 2, kTextHeaderHalo | kTextHeaderShadow},
      {2, 0.2f, 0, true, false, 0.5f, 6, 255, kTextHeaderOutline},
      {2, 0, 0.1f, true, false, 0.5f, 7, 255, kTextHeaderHalo},
      {2, 0.2f, 0.1f, true, false, 0.5f, 8, 255, kTextHeaderOutline | kTextHeaderHalo},
      {2, 0, 0, true, false, 0.5f, 10, 255, 0},
      // A sharp shadow of a scalable step draws soft.
      {2, 0, 0, false, true, 0.0f, 1, 2, kTextHeaderShadow},
  };
  for (const Row& r : rows) {
    const TextVariants v = text_glyph_variants(r.kind, glyph_test_params(r.outline, r.halo, r.shadow, r.blur),
                                               r.element, false);
    EXPECT_EQ(v.main, r.main) << int{r.kind} << " " << r.outline << " " << r.halo << " " << r.element;
    EXPECT_EQ(v.shadow, r.shadow_variant) << int{r.main};
    EXPECT_EQ(v.content, r.content) << int{r.main};
  }
  // Params flag bit 0 on a scalable step: chosen as if clear.
  TextParams plain = glyph_test_params(0, 0, false, 0.5f);
  plain.flags |= kTextParamScalableShader;
  EXPECT_EQ(text_glyph_variants(2, plain, false, true).main, 1);
  EXPECT_EQ(text_glyph_variants(2, plain, false, true).content, kTextHeaderExtra);
  // Every variant draws with permutation 57 + variant, found by its key.
  for (u32 v = 0; v < kTextVariants; ++v) EXPECT_EQ(text_variant_permutation(v), static_cast<i32>(57 + v)) << v;
  EXPECT_EQ(text_variant_permutation(kTextVariants), -1);
  EXPECT_EQ(perm_proshade_index(0x8000, 0), 28);
  EXPECT_EQ(perm_proshade_index(0x8000, 1), 35);
  EXPECT_EQ(perm_proshade_index(0x8000, 2), 36);
  EXPECT_EQ(perm_proshade_index(0x8000 ^ 0x100, 0), -1);
}

class TextGlyphHeader : public testing::Test {
 protected:
  void SetUp() override {
    canvas_ = g_ui_canvas;
    ui_canvas_setup(720, 0, 1280, 0, 16.0f / 9.0f);
  }
  void TearDown() override {
    g_ui_canvas = canvas_;
    text_font_canvas_changed();
  }
  UiCanvas canvas_{};
  GlyphTestSlots slots_;
};

TEST_F(TextGlyphHeader, BlocksScalesAndSnapping) {
  // K = 1024 x 720 / (360 x 16) = 128: size 16 is 2048 per texel.
  TextParams p = glyph_test_params(0.25f, 0.125f, true, 0.0f);
  p.spacing = 1.5f;
  p.flags |= 0x04;  // no snapping asked
  alignas(8) u8 bytes[kTextHeaderMaxBytes];
  const f32 element[4] = {0.5f, 1, 1, 1};
  const u32 size = text_glyph_header_build(bytes, 2, 16.0f, 0, kTextStateElement | 145, p, element);
  EXPECT_EQ(size, kTextHeaderMaxBytes);
  const auto* h = reinterpret_cast<const TextRunHeader*>(bytes);
  EXPECT_EQ(h->glyph_scale, 2048);
  EXPECT_EQ(h->advance_scale, 3072);
  EXPECT_EQ(h->main_variant, 8);
  EXPECT_EQ(h->shadow_variant, 2);
  EXPECT_EQ(h->params_flags & kTextParamSnapMask, kTextSnapOff);
  const TextHeaderView v = text_header_view(h);
  ASSERT_NE(v.outline, nullptr);
  ASSERT_NE(v.halo, nullptr);
  ASSERT_NE(v.shadow, nullptr);
  EXPECT_EQ(v.outline->width, 0.25f);
  EXPECT_EQ(v.halo->width, 0.125f);
  EXPECT_EQ(v.shadow->blur, 1.0f / 64.0f) << "a sharp scalable shadow floors its blur";
  EXPECT_EQ(v.extra, element);
  // Without blocks: the fixed fields alone; the font's snap flag decides
  // when the style leaves it open.
  const u32 plain = text_glyph_header_build(bytes, 1, 16.0f, 0, 145, glyph_test_params(0, 0, false, 0), nullptr);
  EXPECT_EQ(plain, sizeof(TextRunHeader));
  EXPECT_EQ(h->params_flags & kTextParamSnapMask, kTextSnapOff);
  EXPECT_EQ(text_params_snap_resolve(0, kFontSnap) & kTextParamSnapMask, kTextSnapOn);
  EXPECT_EQ(text_params_snap_resolve(12, 0) & kTextParamSnapMask, kTextSnapOn);
}

TEST_F(TextGlyphHeader, QuadWriterScaleClipBiasAndEarlyStop) {
  FontGlyphTable table{};
  ASSERT_TRUE(text_font_glyph_table(1, 0, &table));
  const FontStepValues& values = g_font_slots[1].values[0];
  ASSERT_EQ(values.shift_x, 6);
  u16 a = text_font_glyph_of(g_font_slots[1], 'A');
  TextRunEntry run{0, 0, 1, 0, &a};
  TextGlyphVertex out[6 * 16];
  TextQuadParams q{};
  q.clip[0] = -4000;
  q.clip[1] = 4000;
  q.clip[2] = 4000;
  q.clip[3] = -4000;
  q.advance_scale = 2048;
  // Integer scale: 3000 draws at 2048, 1500 at 1024; the glyph is 8 texels.
  EXPECT_EQ(text_integer_scale(3000), 2048);
  EXPECT_EQ(text_integer_scale(1500), 1024);
  EXPECT_EQ(text_integer_scale(4097), 4096);
  struct ScaleCase {
    i32 scale;
    bool integer;
    i32 width;  // eighth pixels
  };
  for (const ScaleCase& c : {ScaleCase{3000, true, 64}, ScaleCase{1500, true, 32}, ScaleCase{2048, false, 64}}) {
    q.glyph_scale = c.scale;
    q.integer_scale = c.integer;
    ASSERT_EQ(text_glyph_quads_write(table, values, out, &run, 1, q) - out, 6);
    EXPECT_EQ(out[1].x - out[0].x, c.width) << c.scale;
    EXPECT_EQ(out[0].u, 16 << 6);
    EXPECT_EQ(out[1].u, 24 << 6);
  }
  // At 2048: left 1 pixel, top 12 pixels up; the bias moves every vertex.
  q.glyph_scale = 2048;
  q.integer_scale = false;
  q.x_bias = text_glyph_bias(1280);
  q.y_bias = text_glyph_bias(721);
  EXPECT_EQ(q.x_bias, -4);
  EXPECT_EQ(q.y_bias, 0);
  text_glyph_quads_write(table, values, out, &run, 1, q);
  EXPECT_EQ(out[0].x, 8 - 4);
  EXPECT_EQ(out[0].y, 96);
  EXPECT_EQ(out[5].y, 0);
  // A glyph straddling the left clip edge keeps its right half, the
  // texture cut to match.
  q.x_bias = q.y_bias = 0;
  q.clip[0] = 40;
  ASSERT_EQ(text_glyph_quads_write(table, values, out, &run, 1, q) - out, 6);
  EXPECT_EQ(out[0].x, 40);
  EXPECT_EQ(out[0].u, (16 << 6) + (4 << 6));
  EXPECT_EQ(out[1].u, 24 << 6);
  // A run stops once its pen passes the right clip edge: the bad index
  // after the second glyph is never read.
  q.clip[0] = -4000;
  q.clip[2] = 100;
  const u16 many[4] = {a, a, a, 999};
  const TextRunEntry long_run{0, 0, 4, 0, many};
  const u32 bad = g_text_glyph_counts.bad_glyphs;
  EXPECT_EQ(text_glyph_quads_write(table, values, out, &long_run, 1, q) - out, 12);
  EXPECT_EQ(out[7].x, 100) << "the second glyph cut at the right edge";
  EXPECT_EQ(g_text_glyph_counts.bad_glyphs, bad);
  q.clip[2] = 4000;
  EXPECT_EQ(text_glyph_quads_write(table, values, out, &long_run, 1, q) - out, 18);
  EXPECT_EQ(g_text_glyph_counts.bad_glyphs, bad + 1) << "a glyph past the step's count draws nothing";
}

// A turned item's glyph: laid out upright (the 'A' at 2048: left 8,
// right 72, top 96, baseline 0 in eighth pixels), then every corner carried
// about the clip's centre; the whole glyph with its full texture rectangle,
// even where it leaves the clip.
TEST_F(TextGlyphHeader, TurnedGlyphsTurnAboutTheClipCentre) {
  FontGlyphTable table{};
  ASSERT_TRUE(text_font_glyph_table(1, 0, &table));
  const FontStepValues& values = g_font_slots[1].values[0];
  u16 a = text_font_glyph_of(g_font_slots[1], 'A');
  const TextRunEntry run{0, 0, 1, 0, &a};
  struct Corner {
    i16 x, y;
  };
  struct Case {
    const char* name;
    i16 turn, tilt;
    i16 clip[4];
    Corner tl, tr, bl, br;
  };
  const Case cases[] = {
      {"upright", 0, 0, {-4000, 4000, 4000, -4000}, {8, 96}, {72, 96}, {8, 0}, {72, 0}},
      {"quarter turn", 16384, 0, {-4000, 4000, 4000, -4000}, {-96, 8}, {-96, 72}, {0, 8}, {0, 72}},
      {"half turn", -32768, 0, {-4000, 4000, 4000, -4000}, {-8, -96}, {-72, -96}, {-8, 0}, {-72, 0}},
      {"half tilt mirrors across the upright axis", 0, -32768, {-4000, 4000, 4000, -4000},
       {-8, 96}, {-72, 96}, {-8, 0}, {-72, 0}},
      {"quarter turn about an off-centre clip", 16384, 0, {-3800, 4000, 4200, -4000},
       {104, -192}, {104, -128}, {200, -192}, {200, -128}},
      {"quarter turn leaving a narrow clip whole", 16384, 0, {-50, 4000, 50, -4000},
       {-96, 8}, {-96, 72}, {0, 8}, {0, 72}},
  };
  for (const Case& c : cases) {
    TextQuadParams q{};
    std::memcpy(q.clip, c.clip, sizeof(q.clip));
    q.advance_scale = 2048;
    q.glyph_scale = 2048;
    q.turn = c.turn;
    q.tilt = c.tilt;
    TextGlyphVertex out[6];
    ASSERT_EQ(text_glyph_quads_write(table, values, out, &run, 1, q) - out, 6) << c.name;
    const Corner got[6] = {{out[0].x, out[0].y}, {out[1].x, out[1].y}, {out[2].x, out[2].y},
                           {out[3].x, out[3].y}, {out[4].x, out[4].y}, {out[5].x, out[5].y}};
    const Corner want[6] = {c.tl, c.tr, c.bl, c.bl, c.tr, c.br};
    for (u32 k = 0; k < 6; ++k) {
      EXPECT_EQ(got[k].x, want[k].x) << c.name << " vertex " << k;
      EXPECT_EQ(got[k].y, want[k].y) << c.name << " vertex " << k;
    }
    EXPECT_EQ(out[0].u, 16 << 6) << c.name;
    EXPECT_EQ(out[5].u, 24 << 6) << c.name << ": the texture rectangle is never cut";
  }
}

TEST(TextGlyphTurn, AnglesWrapIntoTheUnitCircle) {
  struct Case {
    f32 radians;
    i16 units;
  };
  for (const Case c : {Case{0.0f, 0}, Case{1.5707964f, 16384}, Case{3.1415927f, -32768}, Case{-1.5707964f, -16384},
                       Case{6.2831855f + 1.5707964f, 16384}, Case{NAN, 0}, Case{INFINITY, 0}}) {
    EXPECT_EQ(text_glyph_angle(c.radians), c.units) << c.radians;
  }
}

TEST_F(TextGlyphHeader, ShadowDisplacementSnapsToWholePixels) {
  alignas(8) u8 bytes[kTextHeaderMaxBytes];
  TextParams p = glyph_test_params(0, 0, true, 0.5f);
  p.shadow_x = 0.1f;
  p.shadow_y = 0.1f;
  text_glyph_header_build(bytes, 1, 16.0f, 0, 145, p, nullptr);
  const TextHeaderView h = text_header_view(reinterpret_cast<const TextRunHeader*>(bytes));
  i32 dx = 0, dy = 0;
  // Size 16: 1.6 units = 12.8 eighth pixels right and down.
  text_shadow_displacement(h, 16.0f, false, &dx, &dy);
  EXPECT_EQ(dx, 13);
  EXPECT_EQ(dy, -13);
  text_shadow_displacement(h, 16.0f, true, &dx, &dy);
  EXPECT_EQ(dx, 16);
  EXPECT_EQ(dy, -16);
  EXPECT_EQ(dx % 8, 0);
  EXPECT_EQ(dy % 8, 0);
}

TEST_F(TextGlyphHeader, LineRectsAlignAndCull) {
  // "AB" at the step's own size: 10 pixels apart, 1 pixel of left offset,
  // tops 12 pixels above the baseline.
  const i32 wide[4] = {0, 0, 1000, 1000};
  TextLineRect out[4];
  struct Case {
    u32 alignment;
    i32 first_x;
  };
  for (const Case c : {Case{0, 101}, Case{1, 81}, Case{2, 91}}) {
    const TextLineRect* end = text_line_rects(2, "AB", 1, 0, c.alignment, 100, 50, wide, out, 4);
    ASSERT_EQ(end - out, 2) << c.alignment;
    EXPECT_EQ(out[0].x, c.first_x) << c.alignment;
    EXPECT_EQ(out[1].x, c.first_x + 10);
    EXPECT_EQ(out[0].y, 38);
    EXPECT_EQ(out[0].width, 8u);
    EXPECT_EQ(out[1].tx, 32u);
  }
  const i32 left_only[4] = {0, 0, 105, 1000};
  EXPECT_EQ(text_line_rects(2, "AB", 1, 0, 0, 100, 50, left_only, out, 4) - out, 1);
  EXPECT_EQ(text_line_rects(2, "AB", 1, 0, 0, 100, 50, wide, out, 1) - out, 1) << "the capacity holds";
}

// ---- Through the renderer -------------------------------------------------------------------------

std::string glyph_test_permutation(u32 variant) {
  char name[40];
  std::snprintf(name, sizeof(name), "ProShade:%016llX",
                static_cast<unsigned long long>(text_variant_key(variant)));
  return name;
}

const plat::harness::GfxSnapshotConstant* glyph_test_constant(const plat::harness::GfxSnapshot& s, bool vertex,
                                                              u32 reg) {
  for (const auto& c : s.constants) {
    if (c.vertex == vertex && reg >= c.first && reg < c.first + c.count) return &c;
  }
  return nullptr;
}

void glyph_test_expect4(const plat::harness::GfxSnapshot& s, u32 reg, const f32 (&want)[4], const char* what) {
  const auto* c = glyph_test_constant(s, false, reg);
  ASSERT_NE(c, nullptr) << what << " c" << reg;
  const u32 at = 4 * (reg - c->first);
  for (u32 i = 0; i < 4; ++i) EXPECT_NEAR(c->values[at + i], want[i], 1e-5f) << what << " c" << reg << "." << i;
}

class TextGlyphDraw : public rendertest::RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    start_renderer();
    ui_canvas_setup(720, 0, 1280, 0, 16.0f / 9.0f);
    slots_ = new GlyphTestSlots();
    text_render_type_register();
    counts_ = g_text_glyph_counts;
    g_text_glyph_counts = TextGlyphCounts{};
  }
  void TearDown() override {
    delete slots_;
    g_text_glyph_counts = counts_;
    gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
    RendererTest::TearDown();
  }
  // One run of "AB" at the centre under a header of the slot.
  TextGlyphItem* queue(u32 slot, const TextParams& p, u16 word, const TextRunHeader* header = nullptr,
                       const f32* extra = nullptr) {
    if (header == nullptr) header = text_glyph_run_alloc(slot, 0, 16.0f, word, p, extra);
    auto* glyphs = static_cast<u16*>(gfx_command_take(4, 4));
    const u32 n = text_glyphs_from_text(g_font_slots[slot].resource, "AB", 2, glyphs);
    TextRunEntry* e = text_glyph_entries_alloc(1);
    if (header == nullptr || e == nullptr) return nullptr;
    e[0] = TextRunEntry{-100, 0, static_cast<u16>(n), 0, glyphs};
    const UiRect whole{0, 0, 1280, 720, 0, 0};
    appended_ += text_glyph_run_submit(rend_layer(22), 128, e, 1, header, whole);
    return reinterpret_cast<TextGlyphItem*>(e) - 1;
  }
  GlyphTestSlots* slots_ = nullptr;
  TextGlyphCounts counts_{};
  u32 appended_ = 0;
};

// The turn set before a submit goes with the item and its shadow pass;
// putting it back to (0, 0) leaves the next items upright.
TEST_F(TextGlyphDraw, ItemsCarryTheTurnSetBeforeTheirSubmit) {
  TextParams p = glyph_test_params(0, 0, true, 0.5f);
  frame([&] {
    text_glyph_turn_set(1000, -2000);
    const TextGlyphItem* turned = queue(1, p, 145);
    text_glyph_turn_set(0, 0);
    const TextGlyphItem* upright = queue(1, p, 145);
    ASSERT_NE(turned, nullptr);
    ASSERT_NE(upright, nullptr);
    EXPECT_EQ(turned->turn, 1000);
    EXPECT_EQ(turned->tilt, -2000);
    EXPECT_EQ(upright->turn, 0);
    EXPECT_EQ(upright->tilt, 0);
    const DrawListLayer* list = rend_layer(22);
    u32 shadows_turned = 0;
    for (u32 at = list->bins[g_text_render_type.type.number].head; at != 0;) {
      const auto* item = reinterpret_cast<const TextGlyphItem*>(g_arena.base + at);
      if ((item->run_count & kTextShadowRuns) != 0 && item->ref == turned && item->turn == 1000) ++shadows_turned;
      at = item->head.next;
    }
    EXPECT_EQ(shadows_turned, 1u);
  });
}

TEST_F(TextGlyphDraw, ShadowedTextIsTwoItemsShadowFirst) {
  TextParams p = glyph_test_params(0, 0, true, 0.5f);
  p.colour = 0xFF00FFFFu;  // yellow
  p.shadow_colour = 0x80000000u;
  std::vector<const TextGlyphItem*> items;
  frame([&] {
    const TextGlyphItem* main = queue(1, p, 145);
    ASSERT_NE(main, nullptr);
    const DrawListLayer* list = rend_layer(22);
    for (u32 at = list->bins[g_text_render_type.type.number].head; at != 0;) {
      items.push_back(reinterpret_cast<const TextGlyphItem*>(g_arena.base + at));
      at = items.back()->head.next;
    }
  });
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(appended_, 2u);
  EXPECT_EQ(items[0]->head.order, 127);
  EXPECT_EQ(items[0]->draw_word, kTextShadowDrawWord);
  EXPECT_EQ(items[0]->run_count, 0x8001);
  EXPECT_EQ(items[0]->ref, items[1]);
  EXPECT_EQ(items[1]->head.order, 128);
  EXPECT_EQ(items[1]->head.flags, 5);
  const auto shots = shadertest::snapshots_of(glyph_test_permutation(0), 1);
  ASSERT_EQ(shots.size(), 2u);
  glyph_test_expect4(shots[0], 2, {0, 0, 0, 128.0f / 255}, "shadow colour");
  glyph_test_expect4(shots[1], 2, {1, 1, 0, 1}, "text colour");
  EXPECT_EQ(shots[0].primitives, 4u);
  EXPECT_EQ(g_text_glyph_counts.glyphs, 4u);
  EXPECT_EQ(g_text_glyph_counts.shadows, 1u);
  EXPECT_EQ(plat::harness::violation_total(), 0);
}

TEST_F(TextGlyphDraw, EachVariantSetsItsConstants) {
  struct Row {
    u32 slot;
    f32 outline, halo;
    bool element;
    u32 variant;
  };
  const Row rows[] = {{2, 0, 0, false, 1},   {2, 0.25f, 0, false, 3}, {2, 0.25f, 0.125f, false, 4},
                      {2, 0, 0.25f, false, 5}, {2, 0.25f, 0, true, 6}, {2, 0, 0.25f, true, 7},
                      {2, 0.25f, 0.125f, true, 8}, {1, 0, 0, true, 9}, {2, 0, 0, true, 10}};
  // The element's main text record, its fade 0.5: variants 6-10 take their
  // shading from it.
  UiTextPassRecord record{};
  record.fade = 0.5f;
  std::memcpy(record.border, kUiElementAccent.text_border, sizeof(record.border));
  std::memcpy(record.copy, kUiElementAccent.text_shader, sizeof(record.copy));
  record.block = record.copy;
  record.pattern = kUiElementAccent.text_pattern;
  record.clock = 1.0;
  const f32 rect[4] = {-0.5f, 0.5f, 0.5f, -0.5f};
  std::memcpy(record.ndc, rect, sizeof(rect));
  const f32* element = &record.fade;
  for (const Row& r : rows) {
    TextParams p = glyph_test_params(r.outline, r.halo, r.variant == 1, 2.0f);
    p.colour = 0xFFFFFFFFu;
    p.outline_colour = 0xFF0000FFu;
    p.halo_colour = 0xFF00FF00u;
    p.shadow_colour = 0xFFFF0000u;
    const u16 word = static_cast<u16>(145 | (r.element ? kTextStateElement : 0));
    frame([&] { queue(r.slot, p, word, nullptr, r.element ? element : nullptr); });
    const auto shots = shadertest::snapshots_of(glyph_test_permutation(r.variant), 1);
    ASSERT_EQ(shots.size(), 1u) << r.variant;
    const auto& s = shots[0];
    const f32 w = r.outline;
    const f32 h = r.halo;
    const f32 f = r.element ? 0.5f : 1.0f;  // the element's fade times the text colour
    const f32 text[4] = {f, f, f, f};
    const f32 red[4] = {1, 0, 0, 1};
    const f32 green[4] = {0, 1, 0, 1};
    const char* what = r.element ? "element" : "plain";
    const u32 base = r.variant == 6 ? 3 : r.variant == 7 ? 5 : r.variant == 8 ? 4 : r.variant == 9 ? 0
                   : r.variant == 10 ? 1 : r.variant;
    switch (base) {
      case 0:
        glyph_test_expect4(s, 2, text, what);
        break;
      case 1:
        glyph_test_expect4(s, 3, text, what);
        glyph_test_expect4(s, 5, {0.5f, 0.5f, 0.5f, 0.5f + 1.0f / 512}, what);
        break;
      case 3:
        glyph_test_expect4(s, 3, text, what);
        glyph_test_expect4(s, 4, red, what);
        glyph_test_expect4(s, 5, {0.5f + w, 0.5f - w, 0.5f + w, 0.5f - w + 1.0f / 512}, what);
        break;
      case 4:
        glyph_test_expect4(s, 4, red, what);
        glyph_test_expect4(s, 5, {0.5f + w, 0.5f - w, 0.5f + w, 0.5f - w + h / 64 + 1.0f / 512}, what);
        glyph_test_expect4(s, 6, {1 / h, 1 - (0.5f - w) / h, 0, 0}, what);
        glyph_test_expect4(s, 7, green, what);
        break;
      case 5:
        glyph_test_expect4(s, 3, text, what);
        glyph_test_expect4(s, 5, {0.5f, 0.5f, 0.5f, 0.5f + h / 64 + 1.0f / 512}, what);
        glyph_test_expect4(s, 6, {1 / h, 1 - 0.5f / h, 0, 0}, what);
        glyph_test_expect4(s, 7, green, what);
        break;
    }
    // The vertex constant of every variant: eighth-pixel and texel factors.
    const auto* c20 = glyph_test_constant(s, true, 20);
    ASSERT_NE(c20, nullptr);
    EXPECT_NEAR(c20->values[0], 1.0f / 5120, 1e-9f);
    if (r.variant >= 6) {
      EXPECT_NE(glyph_test_constant(s, true, 33), nullptr) << r.variant;
    }
    if (r.variant == 1) {
      // The plain field's soft shadow went first, with variant 2.
      const auto soft = shadertest::snapshots_of(glyph_test_permutation(2), 1);
      ASSERT_EQ(soft.size(), 1u);
      glyph_test_expect4(soft[0], 8, {0, 0, 0.5f, 0.25f}, "soft shadow");
      glyph_test_expect4(soft[0], 9, {0, 0, 1, 1}, "shadow colour");
    }
  }
  EXPECT_EQ(plat::harness::violation_total(), 0) << "every declared register and sampler written";
}

TEST_F(TextGlyphDraw, ItemsOfOneHeaderShareConstantsAndTexture) {
  const TextParams p = glyph_test_params(0, 0, false, 0.5f);
  frame([&] {
    const TextRunHeader* h = text_glyph_run_alloc(1, 0, 16.0f, 145, p, nullptr);
    queue(1, p, 145, h);
    queue(1, p, 145, h);
  });
  EXPECT_EQ(g_text_glyph_counts.drawn, 2u);
  EXPECT_EQ(g_text_glyph_counts.constant_sets, 1u);
  EXPECT_EQ(g_text_glyph_counts.texture_binds, 1u);
  EXPECT_EQ(shadertest::snapshots_of(glyph_test_permutation(0), 1).size(), 2u);
}

TEST_F(TextGlyphDraw, WorldLabelIsOneCentredRun) {
  const TextParams p = glyph_test_params(0, 0, false, 0.5f);
  rend_frame_begin();
  const TextRunHeader* h = text_glyph_run_alloc(1, 0, 16.0f, 145, p, nullptr);
  ASSERT_TRUE(text_world_label_draw("AB", 2, UiPoint{640, 360, 0}, h));
  const DrawListLayer* list = rend_layer(22);
  const u32 at = list->bins[g_text_render_type.type.number].head;
  ASSERT_NE(at, 0u);
  const auto* item = gfx_node_at<TextGlyphItem>(at);
  EXPECT_EQ(item->head.order, 129);
  EXPECT_EQ(item->run_count, 1u);
  // "AB" measures 10 + 8 units (the last glyph's ink): centred on x 0.
  EXPECT_EQ(text_item_entries(const_cast<TextGlyphItem*>(item))[0].x, -72);
  gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
}

TEST_F(TextGlyphDraw, ShortGrantStopsTheRestOfTheCall) {
  // An item of 120,000 glyphs asks for 5.76 MB; with the ring's cursor 4
  // MiB before its end the grant is short and the call's items all wait.
  rend_frame_begin();
  const TextParams p = glyph_test_params(0, 0, false, 0.5f);
  const TextRunHeader* h = text_glyph_run_alloc(1, 0, 16.0f, 145, p, nullptr);
  ASSERT_NE(h, nullptr);
  auto* glyphs = static_cast<u16*>(gfx_command_take(60000 * 2, 4));
  ASSERT_NE(glyphs, nullptr);
  for (u32 i = 0; i < 60000; ++i) glyphs[i] = 1;
  TextRunEntry* big = text_glyph_entries_alloc(2);
  big[0] = big[1] = TextRunEntry{0, 0, 60000, 0, glyphs};
  const UiRect whole{0, 0, 1280, 720, 0, 0};
  ASSERT_EQ(text_glyph_run_submit(rend_layer(22), 128, big, 2, h, whole), 1u);
  queue(1, p, 145, h);
  DrawItem items[2]{};
  const u32 bin = g_text_render_type.type.number;
  u32 n = 0;
  for (u32 at = rend_layer(22)->bins[bin].head; at != 0; at = gfx_node_at(at)->next) {
    items[n].node = at;
    items[n].command = bin << kCommandTypeShift;
    ++n;
  }
  ASSERT_EQ(n, 2u);
  ASSERT_EQ(text_render_prepare(bin, items, n), 2u);
  g_dynamic_rings.vb_cursor = kDynamicVertexBytes - kAlignedReserveNeed;
  text_draw_variant(bin, 0, items, n);
  EXPECT_EQ(g_text_glyph_counts.drawn, 0u);
  EXPECT_EQ(g_text_glyph_counts.skipped, 2u);
  gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
}

}  // namespace

// ---- Emission -----------------------------------------------------------------------------------------

namespace {
namespace emit_test {

struct Emitted {
  std::vector<const TextGlyphItem*> items;  // in list order
  u32 submitted = 0;
};

}  // namespace emit_test

class TextEmit : public TextGlyphDraw {
 protected:
  void SetUp() override {
    TextGlyphDraw::SetUp();
    rend_frame_begin();
    ui_text_style_defaults(&style_);
    style_.font_slot = 1;
    style_.size = UiLength{16.0f, 0, 0};
    style_.draw_state = 145;
    style_.tab_size = 4;
    emit_counts_ = g_text_emit_counts;
  }
  void TearDown() override {
    g_text_emit_counts = emit_counts_;
    TextGlyphDraw::TearDown();
  }
  emit_test::Emitted emit(const char* text, UiRect rect = UiRect{100, 100, 1100, 600, 0, 0}) {
    gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
    emit_test::Emitted out;
    UpwardScope scope;
    u32 bytes = 0;
    const u32 length = static_cast<u32>(std::strlen(text));
    const u8* records = text_markup_compile(text, length, &bytes);
    u32 count = 0;
    f32 height = 0;
    const TextLine* lines = text_layout(records, bytes, text, length, 1e30f, style_, &count, &height);
    out.submitted = text_emit(rend_layer(22), 128, lines, count, height, records, bytes, text, length, rect, rect,
                              style_, nullptr);
    const DrawListLayer* list = rend_layer(22);
    for (u32 at = list->bins[g_text_render_type.type.number].head; at != 0;) {
      out.items.push_back(reinterpret_cast<const TextGlyphItem*>(g_arena.base + at));
      at = out.items.back()->head.next;
    }
    return out;
  }
  static const TextRunHeader* header(const TextGlyphItem* item) {
    return static_cast<const TextRunHeader*>(item->ref);
  }
  TextStyle style_{};
  TextEmitCounts emit_counts_{};
};

TEST_F(TextEmit, ColourChangeFlushesAndOutlineLeavesHaloRoom) {
  const emit_test::Emitted a = emit("<color=1,1,0>AB</color> BA");
  ASSERT_EQ(a.items.size(), 2u);
  EXPECT_EQ(header(a.items[0])->colour, 0xFF00FFFFu) << "yellow first";
  EXPECT_EQ(header(a.items[1])->colour, 0xFFFFFFFFu) << "then the style's colour";
  EXPECT_EQ(a.items[1]->run_count, 1u);

  const emit_test::Emitted b = emit("<font=#2><outline=2><halo=1>A");
  ASSERT_EQ(b.items.size(), 1u);
  const TextHeaderView v = text_header_view(header(b.items[0]));
  ASSERT_NE(v.outline, nullptr);
  ASSERT_NE(v.halo, nullptr);
  EXPECT_EQ(v.outline->width, 0.4375f);
  EXPECT_EQ(v.halo->width, 0.0625f);
  EXPECT_EQ(header(b.items[0])->main_variant, 4);
}

TEST_F(TextEmit, TabsAndMissingImagesKeepTheirAdvance) {
  // Letters advance 10 units, the space 5; a tab in a proportional font is
  // always tab-size spaces.
  const emit_test::Emitted t = emit("A\tB");
  ASSERT_EQ(t.items.size(), 1u);
  const TextRunEntry* run = text_item_entries(const_cast<TextGlyphItem*>(t.items[0]));
  EXPECT_EQ(run[0].count, 6u);
  const u16* g = run[0].glyphs;
  const u16 space = text_font_glyph_of(g_font_slots[1], ' ');
  for (u32 i = 1; i < 5; ++i) EXPECT_EQ(g[i], space);
  // An image tag naming no texture leaves a gap of advance x size: "B"
  // starts 10 + 16 units after "A".
  const emit_test::Emitted m = emit("A<image=#5>B");
  EXPECT_EQ(g_text_emit_counts.images_missing, 1u);
  ASSERT_EQ(m.items.size(), 1u);
  ASSERT_EQ(m.items[0]->run_count, 2u) << "the image record flushes nothing but splits the runs";
  const TextRunEntry* r = text_item_entries(const_cast<TextGlyphItem*>(m.items[0]));
  EXPECT_EQ(r[1].x - r[0].x, 26 * 8);
}

TEST_F(TextEmit, LineOutsideTheLayoutIsDroppedWhole) {
  // Two lines of 20 units: the second's baseline lies 16 + 20 = 36 below
  // the top; a layout 30 high drops it, 40 keeps it.
  style_.layout = kTextWrapWord << kTextWrapShift;
  const emit_test::Emitted short_rect = emit("A<br>B", UiRect{100, 100, 1100, 130, 0, 0});
  ASSERT_EQ(short_rect.items.size(), 1u);
  EXPECT_EQ(short_rect.items[0]->run_count, 1u);
  EXPECT_GE(g_text_emit_counts.runs_dropped, 1u);
  const emit_test::Emitted tall = emit("A<br>B", UiRect{100, 100, 1100, 140, 0, 0});
  ASSERT_EQ(tall.items.size(), 1u);
  EXPECT_EQ(tall.items[0]->run_count, 2u);
  // Nothing survives: no item at all.
  EXPECT_EQ(emit("A", UiRect{100, 100, 1100, 105, 0, 0}).items.size(), 0u);
}

TEST_F(TextEmit, TagSequencesAgainstItemCounts) {
  struct Case {
    const char* text;
    u32 items;
  };
  const Case cases[] = {
      {"AB BA", 1},
      {"A<bloom>B</bloom>A", 3},
      {"A<shadow>B", 3},  // the shadowed run is two items
      {"<shadow>AB", 2},
      {"A<size=32>B", 2},
      {"A<spacex=2>B", 2},
      {"A<alpha=0.5>B<alpha*2>A", 3},
      {"<color=1,0,0></color>AB", 1},  // a flush with nothing pending makes no item
      {"A<nbsp>B", 1},
      {"A<font=#9>B", 2},  // no font there: the current one stays, still a flush
      {"<color=nan>A", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(emit(c.text).items.size(), c.items) << c.text;
  // A non-finite operand keeps the current colour.
  EXPECT_EQ(header(emit("<color=0.5,0.5,0><color/0>A").items[0])->colour, 0xFF007F7Fu);
}

// ---- Cell grids ---------------------------------------------------------------------------------------

class TextGridTest : public TextGlyphDraw {
 protected:
  void SetUp() override {
    TextGlyphDraw::SetUp();
    rend_frame_begin();
    ui_text_style_defaults(&text_style_);
    text_style_.font_slot = 1;
    text_style_.size = UiLength{16.0f, 0, 0};
    text_style_.flags = kTextStyleExactSteps;
    text_style_copy(text_style_, &style_);
    grid_ = TextGrid{1, 3, rows_, columns_, 0, 0, 0, 0, 0};
  }
  // One row: "AB", "", "A" (20, 0 and 10 units at size 16).
  void cells() {
    const TextGridText texts[3] = {{"AB", 2}, {"", 0}, {"A", 1}};
    text_grid_cells_glyphs(1, 1, 3, texts, cells_, false);
  }
  TextStyle text_style_{};
  TextCellStyle style_{};
  TextGridSpan rows_[1]{};
  TextGridSpan columns_[3]{};
  TextGrid grid_{};
  TextGridCell cells_[3]{};
};

TEST_F(TextGridTest, FitStretchesUnlessAskedAndEmptyCellsMakeNoRun) {
  // Widths end at the last glyph's ink: "AB" 10 + 8, "A" 8.
  cells();
  EXPECT_EQ(cells_[1].count, 0u);
  EXPECT_EQ(text_grid_measure_style(style_, cells_, &grid_), 16.0f);
  EXPECT_FLOAT_EQ(columns_[0].size, 18.0f);
  EXPECT_FLOAT_EQ(columns_[1].size, 0.0f) << "an empty cell keeps width 0";
  EXPECT_FLOAT_EQ(grid_.widest, 18.0f);
  // Room to spare: stretched to the width (26 to 52), unless bit 2.
  EXPECT_FLOAT_EQ(text_grid_fit_columns(&grid_, 0, 0, 0, 52, nullptr), 52.0f);
  EXPECT_FLOAT_EQ(columns_[0].size, 36.0f);
  EXPECT_FLOAT_EQ(columns_[2].position, 36.0f);
  text_grid_measure_style(style_, cells_, &grid_);
  EXPECT_FLOAT_EQ(text_grid_fit_columns(&grid_, kGridColumnsMin, 1, 2, 60, nullptr), 35.0f);
  EXPECT_FLOAT_EQ(columns_[1].position, 1 + 18 + 2 + 1);
  // Given widths: the smaller with bit 2, the larger (never shrunk) with
  // bit 4, every column the widest with bit 1.
  const f32 widths[3] = {5, 5, 50};
  text_grid_fit_columns(&grid_, kGridColumnsMin, 0, 0, 1000, widths);
  EXPECT_FLOAT_EQ(columns_[2].size, 8.0f);
  text_grid_fit_columns(&grid_, kGridColumnsMax, 0, 0, 1, widths);
  EXPECT_FLOAT_EQ(columns_[2].size, 50.0f);
  text_grid_fit_columns(&grid_, kGridColumnsWidest | kGridColumnsMin, 0, 0, 1000, nullptr);
  EXPECT_FLOAT_EQ(columns_[1].size, 18.0f);
  // Rows: the font's row height (16 / (16 / 20)), never stretched with bit 3.
  EXPECT_FLOAT_EQ(text_grid_fit_rows(&grid_, kGridRowsUniform | kGridRowsNoStretch, 0, 0, 100), 20.0f);
  EXPECT_FLOAT_EQ(text_grid_fit_rows(&grid_, kGridRowsUniform, 0, 0, 100), 100.0f);
  // Runs: two, the empty cell none; column 0 right-aligned puts "AB"
  // against its right edge.
  text_grid_measure_style(style_, cells_, &grid_);
  text_grid_fit_columns(&grid_, 0, 0, 0, 52, nullptr);
  text_grid_fit_rows(&grid_, kGridRowsUniform, 0, 0, 20);
  u32 n = 0;
  const TextRunEntry* runs = text_grid_runs(&n, grid_, cells_, style_, 1, 0, 0);
  ASSERT_EQ(n, 2u);
  ASSERT_NE(runs, nullptr);
  // The design frame's left edge is -5120 eighth pixels at 1280 wide.
  EXPECT_EQ(runs[0].x, -5120 + 8 * (36 - 18));
  EXPECT_EQ(runs[0].y, 2880);
  EXPECT_EQ(runs[1].x, -5120 + 8 * 36);
  EXPECT_EQ(runs[1].count, 1u);
  // An odd-width back buffer: the design frame's edge stays whole.
  ui_canvas_setup(720, 0, 1281, 0, 1281.0f / 720.0f);
  runs = text_grid_runs(&n, grid_, cells_, style_, 0, 0.5f, 0);
  EXPECT_EQ(runs[0].x, -5120 + 4);
}

TEST_F(TextGridTest, ShrinkStopsAtFourAndEmptyGridsKeepScaleOne) {
  cells();
  // 26 units of text into 20: the scale is the smaller of 0.75 and
  // (20 - 0.25) / 26, and the columns then fit.
  const f32 fit = text_grid_shrink_to_width(style_, cells_, &grid_, 20.0f, nullptr);
  EXPECT_LE(fit, 0.75f);
  EXPECT_LE(columns_[2].position + columns_[2].size, 20.25f);
  // Into 1 unit: the size stops at 4, still too wide.
  const f32 tiny = text_grid_shrink_to_width(style_, cells_, &grid_, 1.0f, nullptr);
  EXPECT_FLOAT_EQ(tiny * 16.0f, 4.0f);
  EXPECT_GT(columns_[2].position + columns_[2].size, 1.25f);
  // An all-empty grid that cannot fit: the sum of sizes is 0, the scale 1.
  const TextGridText empty[3] = {{"", 0}, {"", 0}, {"", 0}};
  text_grid_cells_glyphs(1, 1, 3, empty, cells_, false);
  EXPECT_EQ(text_grid_shrink_to_width(style_, cells_, &grid_, -1.0f, nullptr), 1.0f);
}

// ---- Text in its boxes --------------------------------------------------------------------------------

// Text drawn through a whole frame with pictures on: every pixel the text
// changes lies inside the boxes its layout reports (a line's box: from the
// layout's left edge to the line's width, from the line's top down by its
// ascent and descent), and every box has ink. The font has no texture, so
// each glyph draws as a solid quad of its ink rectangle.
struct TextBoxCase {
  const char* what;
  const char* text;
  f32 shift_x;  // where the text is drawn, against where it was laid out
  f32 shift_y;
  bool inside;
};

class TextPictures : public TextGlyphDraw, public testing::WithParamInterface<TextBoxCase> {
 protected:
  struct Box {
    f32 x0, y0, x1, y1;
  };
  // The back buffer's bytes after a frame that draws `text` laid out in
  // `rect` at `at`; the boxes of its lines in canvas units.
  std::vector<u8> draw(const char* text, const UiRect& rect, const UiRect& at, std::vector<Box>* boxes, UINT* pitch) {
    frame([&] {
      if (text == nullptr) return;
      UpwardScope scope;
      u32 bytes = 0;
      const u32 length = static_cast<u32>(std::strlen(text));
      const u8* records = text_markup_compile(text, length, &bytes);
      u32 count = 0;
      f32 height = 0;
      const TextLine* lines = text_layout(records, bytes, text, length, 1e30f, style_, &count, &height);
      f32 top = rect.y0;
      for (u32 i = 0; i < count; ++i) {
        const TextLine& l = lines[i];
        boxes->push_back(Box{rect.x0, top, rect.x0 + l.width, top + l.ascent + l.descent});
        top += l.ascent + l.descent + l.gap;
      }
      text_emit(rend_layer(22), 128, lines, count, height, records, bytes, text, length, at, at, style_, nullptr);
    });
    return plat::harness::gfx_surface_bytes(plat::harness::gfx_back_buffer(), pitch);
  }
  void SetUp() override {
    TextGlyphDraw::SetUp();
    ui_text_style_defaults(&style_);
    style_.font_slot = 1;
    style_.size = UiLength{48.0f, 0, 0};
    style_.draw_state = 145;
    style_.layout = kTextWrapWord << kTextWrapShift;
    plat::harness::gfx_pictures(true);
  }
  void TearDown() override {
    plat::harness::gfx_pictures(false);
    TextGlyphDraw::TearDown();
  }
  TextStyle style_{};
};

TEST_P(TextPictures, TextPixelsLieInsideTheLaidOutBoxes) {
  const TextBoxCase& k = GetParam();
  const UiRect rect{200, 150, 1000, 600, 0, 0};
  const UiRect at{rect.x0 + k.shift_x, rect.y0 + k.shift_y, rect.x1 + k.shift_x, rect.y1 + k.shift_y, 0, 0};
  std::vector<Box> none;
  std::vector<Box> boxes;
  UINT pitch = 0;
  const std::vector<u8> before = draw(nullptr, rect, at, &none, &pitch);
  const std::vector<u8> after = draw(k.text, rect, at, &boxes, &pitch);
  ASSERT_EQ(before.size(), after.size());
  ASSERT_FALSE(boxes.empty());
  D3DSURFACE_DESC desc{};
  plat::harness::gfx_back_buffer()->GetDesc(&desc);
  // Canvas units to pixels: the canvas spans the back buffer.
  const f32 sx = static_cast<f32>(desc.Width) / g_ui_canvas.virtual_width;
  const f32 sy = static_cast<f32>(desc.Height) / kUiVirtualHeight;
  std::vector<u32> ink(boxes.size(), 0);
  u32 outside = 0;
  u32 changed = 0;
  for (UINT y = 0; y < desc.Height; ++y) {
    for (UINT x = 0; x < desc.Width; ++x) {
      const size_t at_byte = static_cast<size_t>(y) * pitch + x * 4;
      if (std::memcmp(before.data() + at_byte, after.data() + at_byte, 4) == 0) continue;
      ++changed;
      // A pixel belongs to a box it touches (one pixel of slack for the
      // edges' rounding).
      bool in = false;
      for (size_t b = 0; b < boxes.size() && !in; ++b) {
        const Box& r = boxes[b];
        if (static_cast<f32>(x) + 1.0f >= r.x0 * sx - 1.0f && static_cast<f32>(x) <= r.x1 * sx + 1.0f &&
            static_cast<f32>(y) + 1.0f >= r.y0 * sy - 1.0f && static_cast<f32>(y) <= r.y1 * sy + 1.0f) {
          in = true;
          ++ink[b];
        }
      }
      if (!in) ++outside;
    }
  }
  EXPECT_GT(changed, 100u) << k.what << ": the text drew";
  if (k.inside) {
    EXPECT_EQ(outside, 0u) << k.what << ": pixels outside every laid-out box";
    for (size_t b = 0; b < boxes.size(); ++b) EXPECT_GT(ink[b], 0u) << k.what << ": line " << b << " has no ink";
  } else {
    EXPECT_GT(outside, 100u) << k.what << ": text drawn out of place is seen";
  }
}

const TextBoxCase kTextBoxCases[] = {
    {"one line", "ABBA BAB", 0, 0, true},
    {"three lines", "AB<br>BA A<br>B", 0, 0, true},
    {"drawn a line lower than laid out", "AB<br>BA", 0, 60, false},
    {"drawn to the right of its boxes", "AB AB", 120, 0, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, TextPictures, testing::ValuesIn(kTextBoxCases));

}  // namespace
