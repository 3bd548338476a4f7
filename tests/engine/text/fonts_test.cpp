// Font slots: binding and its refusals, per-step values, the exact and the
// quantised size-step choice, glyph mapping and string widths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "engine/text/canvas.h"
#include "engine/text/fonts.h"
#include "tests/engine/text/font_fixture.h"

namespace {

constexpr FontStepShape kThreeSteps[3] = {{32.0f, 512, 256, 0}, {16.0f, 256, 128, 0}, {8.0f, 128, 64, 0}};

// A font of the given step shapes and no glyphs.
const u8* fonts_test_shapes(u32 count, const FontStepShape* shapes) {
  adbw::FontDesc desc;
  for (u32 i = 0; i < count; ++i) {
    adbw::FontStepDesc st;
    st.nominal = shapes[i].nominal;
    st.line_height = shapes[i].nominal * 1.25f;
    st.descent = shapes[i].nominal * 0.25f;
    st.texture_width = shapes[i].texture_width;
    st.texture_height = shapes[i].texture_height;
    st.kind = shapes[i].kind;
    desc.steps.push_back(st);
  }
  return font_fixture::make(desc);
}

class FontSteps : public font_fixture::SlotsTest {
 protected:
  static void bind(u32 slot, u32 count, const FontStepShape* shapes) {
    text_font_slot_set(slot, 0x100 + slot, fonts_test_shapes(count, shapes), 0, 1, nullptr);
    ASSERT_EQ(text_font_slot(slot)->step_count, count);
  }
};

TEST_F(FontSteps, PerStepValuesFollowTheBackBufferHeight) {
  bind(1, 3, kThreeSteps);
  const FontStepValues* v = text_font_slot(1)->values;
  EXPECT_FLOAT_EQ(v[0].threshold, 32.0f);
  EXPECT_FLOAT_EQ(v[1].threshold, 16.0f);
  EXPECT_EQ(v[2].threshold, 0.0f) << "the last step has none";
  EXPECT_FLOAT_EQ(v[2].reference, 8.0f);
  EXPECT_FLOAT_EQ(v[0].metric_scale, 1024.0f * 720.0f / (360.0f * 32.0f));
  EXPECT_FLOAT_EQ(v[0].neg_scale * v[0].neg_scale_inv, 1.0f);
  EXPECT_EQ(v[0].shift_x, 5);  // 512 << 5 = 16384
  EXPECT_EQ(v[0].shift_y, 6);
  EXPECT_EQ(v[0].texel_x, 1.0f / 16384.0f);
  EXPECT_EQ(v[2].shift_y, 8);
  EXPECT_FLOAT_EQ(v[0].inv_eighths_x, 1.0f / 5120.0f);
  ui_canvas_setup(1080, 0, 1920, 0, 1.7777778f);
  EXPECT_FLOAT_EQ(v[0].threshold, 48.0f) << "re-derived with the canvas";
  EXPECT_FLOAT_EQ(v[1].reference, 24.0f);

  const FontStepShape odd[] = {{20.0f, 300, 16384, 0}, {20.0f, 0, 20000, 0}, {NAN, 64, 64, 0}, {-1.0f, 64, 64, 0}};
  FontStepValues out{};
  text_font_step_derive(odd[0], false, 1280, 720, &out);
  EXPECT_EQ(out.shift_x, 6);  // 300 << 6 = 19200, the first at or above 16384
  EXPECT_EQ(out.shift_y, 0);
  EXPECT_EQ(out.texel_y, 1.0f / 16384.0f);
  text_font_step_derive(odd[1], false, 1280, 720, &out);
  EXPECT_EQ(out.texel_x, 0.0f);
  EXPECT_EQ(out.texel_y, 0.0f);
  EXPECT_FLOAT_EQ(out.reference, 20.0f);
  for (const FontStepShape& bad : {odd[2], odd[3]}) {
    text_font_step_derive(bad, false, 1280, 720, &out);
    EXPECT_EQ(out.reference, 0.0f);
    EXPECT_EQ(out.metric_scale, 0.0f);
  }
}

TEST_F(FontSteps, TheQuantisedChoiceDrawsMultiplesAndPowerOfTwoFractions) {
  const FontStepShape one[] = {{16.0f, 256, 256, 0}};
  const FontStepShape scalable[] = {{48.0f, 1024, 1024, 0}, {24.0f, 512, 512, kFontStepScalable}};
  bind(1, 3, kThreeSteps);
  bind(2, 1, one);
  bind(3, 2, scalable);
  const struct {
    u32 slot;
    f32 size;
    u32 step;
    f32 drawn;
  } cases[] = {
      {1, 24.0f, 1, 16.0f},  // 0.75 of step 0 halves to 16, then step 1 floors 1.5 to 16
      {1, 40.0f, 0, 32.0f},
      {1, 70.0f, 0, 64.0f},
      {1, 16.0f, 1, 16.0f},
      {1, 12.0f, 2, 8.0f},
      {1, 5.0f, 2, 4.0f},
      {1, 0.0f, 2, 8.0f / 65536.0f},
      {1, -3.0f, 2, 8.0f / 65536.0f},
      {2, 40.0f, 0, 32.0f},  // one step: an integer multiple
      {2, 12.0f, 0, 8.0f},  // or a power-of-two fraction
      {2, 3.0f, 0, 2.0f},
      {3, 10.0f, 1, 24.0f},  // a scalable step raises the size to its own
      {3, 30.0f, 1, 30.0f},
      {3, 100.0f, 0, 96.0f},
      {7, 30.0f, 0, 30.0f},  // an empty slot keeps the size
  };
  for (const auto& t : cases) {
    f32 drawn = -1.0f;
    EXPECT_EQ(text_font_size_step(t.slot, t.size, &drawn), t.step) << t.slot << " " << t.size;
    EXPECT_FLOAT_EQ(drawn, t.drawn) << t.slot << " " << t.size;
  }
}

TEST_F(FontSteps, TheExactChoiceFollowsTheCanvas) {
  bind(1, 3, kThreeSteps);
  const struct {
    u16 height;
    f32 size;
    u32 step;
  } cases[] = {
      {720, 40.0f, 0}, {720, 32.0f, 0}, {720, 24.0f, 1}, {720, 20.0f, 1}, {720, 15.0f, 2},
      {1080, 48.0f, 0}, {1080, 40.0f, 1}, {1080, 24.0f, 1}, {1080, 20.0f, 2},
  };
  for (const auto& t : cases) {
    ui_canvas_setup(t.height, 0, static_cast<u16>(t.height * 16 / 9), 0, 1.7777778f);
    f32 drawn = 0.0f;
    EXPECT_EQ(text_font_step_for(1, t.size, false, &drawn), t.step) << t.height << " " << t.size;
    EXPECT_EQ(drawn, t.size);
    const FontSlot* s = text_font_slot(1);
    EXPECT_EQ(text_font_step_find(s->step_count, s->values, t.size), t.step);
  }
  EXPECT_EQ(text_font_step_find(1, text_font_slot(1)->values, 1.0f), 0u) << "one step";
}

TEST_F(FontSteps, SlotsAreFoundByKeyAndHash) {
  bind(1, 3, kThreeSteps);
  text_font_slot_set(4, 0xABCD, fonts_test_shapes(1, kThreeSteps), 1, 0, nullptr);
  EXPECT_EQ(text_font_slot_find(0, 0x101), 1);
  EXPECT_EQ(text_font_slot_find(1, 0xABCD), 4);
  EXPECT_EQ(text_font_slot_find(0, 0xABCD), -1) << "another key";
  EXPECT_EQ(text_font_slot_find(0, 0xDEAD), -1);
}

// Three steps 32/16/8 over codes ' ' to 'Z': a space without ink, 'A',
// 'V' (kerned after 'A'), 'W' and a hole at 'B'. Step 0 advances by 12
// units, the smaller steps are hinted a unit wider than their share.
adbw::FontDesc fonts_test_glyph_desc() {
  adbw::FontDesc desc;
  desc.first_code = ' ';
  desc.map = font_fixture::map_of(' ', " AVW", 'Z' - ' ' + 1);
  const f32 nominal[3] = {32.0f, 16.0f, 8.0f};
  for (u32 i = 0; i < 3; ++i) {
    adbw::FontStepDesc st;
    st.nominal = nominal[i];
    st.line_height = nominal[i] * 1.25f;
    st.descent = nominal[i] * 0.25f;
    st.texture_width = static_cast<u16>(16 * nominal[i]);
    st.texture_height = static_cast<u16>(8 * nominal[i]);
    const u16 adv = static_cast<u16>(16 * (i == 0 ? 12 : 12 / (1 << i) + 1));
    adbw::FontGlyphDesc space{0, 0, 0, 0, 0, 0, adv, 0, {}};
    adbw::FontGlyphDesc a{1, 1, static_cast<u16>(adv / 16 - 2), 10, 16, 160, adv, 2, {-32}};  // A then V: -2
    adbw::FontGlyphDesc v{20, 1, static_cast<u16>(adv / 16 - 1), 10, 0, 160, adv, 0, {}};
    adbw::FontGlyphDesc w{40, 1, static_cast<u16>(adv / 16 + 3), 10, 0, 160, adv, 0, {}};
    st.glyphs = {space, a, v, w};
    desc.steps.push_back(st);
  }
  return desc;
}

TEST_F(FontSteps, BindingReadsTheResource) {
  const u8* font = font_fixture::make(fonts_test_glyph_desc());
  text_font_slot_set(2, 0x2222, font, 0, 1, nullptr);
  const FontSlot* s = text_font_slot(2);
  ASSERT_EQ(s->resource, font);
  EXPECT_EQ(s->step_count, 3u);
  EXPECT_EQ(s->glyph_count, 4u);
  EXPECT_EQ(s->first_code, ' ');
  EXPECT_FLOAT_EQ(s->values[1].reference, 16.0f);
  EXPECT_EQ(s->values[0].shift_x, 5) << "512 wide";
  EXPECT_FLOAT_EQ(s->ascent_ratio, 0.8f);
  EXPECT_FLOAT_EQ(s->ascent_ratio * s->ascent_ratio_inv, 1.0f);
  EXPECT_FLOAT_EQ(s->descent_ratio, 0.25f);
  EXPECT_EQ(g_font_slot_count, 3u);
  EXPECT_EQ(g_font_bind_counts.bound, 1u);
  EXPECT_EQ(g_font_bind_counts.glyphs, 12u);

  u16 glyphs[16] = {};
  const char text[] = "AB V\x7f!W";  // 'B' is a hole; DEL and '!' fall outside or have none
  ASSERT_EQ(text_glyphs_from_text(font, text, sizeof(text) - 1, glyphs), 4u);
  EXPECT_EQ(glyphs[0], 1);
  EXPECT_EQ(glyphs[1], 0);
  EXPECT_EQ(glyphs[2], 2);
  EXPECT_EQ(glyphs[3], 3);
}

// Widths on the glyph-metric grid at H = 720: size 32 from step 0 is the
// font's own units (K = 64, g = 2048).
TEST_F(FontSteps, WidthsFollowTheGridTheInkAndTheKerning) {
  const u8* font = font_fixture::make(fonts_test_glyph_desc());
  text_font_slot_set(2, 0x2222, font, 0, 1, nullptr);
  const FontSlot* s = text_font_slot(2);
  FontGlyphTable t{};
  ASSERT_TRUE(text_font_glyph_table(2, 0, &t));
  EXPECT_EQ(text_font_grid_scale(2, 0, 32.0f, 1.0f), 2048);
  const u16 av[] = {1, 2};
  const u16 a_space[] = {1, 0};
  const u16 bad[] = {1, 9};
  const struct {
    const u16* glyphs;
    u32 count;
    f32 size;
    bool snap;
    f32 width;
  } cases[] = {
      {av, 2, 32.0f, false, 12.0f - 2.0f + 11.0f},  // kerned, then V's ink (11) under its advance
      {a_space, 2, 32.0f, false, 12.0f},  // an inkless last glyph adds nothing
      {bad, 2, 32.0f, false, 10.0f},  // an index beyond the glyphs adds nothing: A's ink is last
      {a_space, 2, 20.0f, false, 7.5f},  // g = 1280: 12 x 1280 / 2048
      {a_space, 2, 20.0f, true, 8.0f},  // snapped to whole pixels
      {av, 0, 32.0f, true, 0.0f},
  };
  for (const auto& c : cases) {
    const i32 g = text_font_grid_scale(2, 0, c.size, 1.0f);
    EXPECT_FLOAT_EQ(text_glyphs_width(c.count, c.glyphs, c.snap, t, g), c.width) << c.size << " " << c.snap;
  }
  // The whole text keeps every advance: no last-glyph rule.
  EXPECT_FLOAT_EQ(text_text_width(2, "A ", false, t, 2048, s->map, s->first_code, s->char_count), 24.0f);
  EXPECT_FLOAT_EQ(text_text_width(3, "AVB", false, t, 2048, s->map, s->first_code, s->char_count), 22.0f);
  // Snapped advances are whole pixels at any size and back buffer.
  ui_canvas_setup(1080, 0, 1920, 0, 1.7777778f);
  for (f32 size = 7.0f; size < 60.0f; size += 1.37f) {
    const u32 step = text_font_step_find(s->step_count, s->values, size);
    FontGlyphTable ts{};
    ASSERT_TRUE(text_font_glyph_table(2, step, &ts));
    const f32 w = text_text_width(1, "A", true, ts, text_font_grid_scale(2, step, size, 1.0f), s->map, s->first_code,
                                  s->char_count);
    const f32 pixels = w * 1080.0f / 720.0f;
    EXPECT_NEAR(pixels, std::round(pixels), 1e-3f) << size;
  }
  EXPECT_FLOAT_EQ(text_glyphs_width_at(2, UiLength{32.0f, 0, 0}, 0, a_space, 2, false, 1.0f), 12.0f);
  EXPECT_EQ(text_glyphs_width_at(5, UiLength{32.0f, 0, 0}, 0, a_space, 2, false, 1.0f), 0.0f) << "an empty slot";
  // In font units: (192 - 32 + 8) >> 4, then V's ink 11 under (192 + 8) >> 4.
  EXPECT_EQ(text_glyphs_width_units(2, av, 2, 0), 10 + 11);
  EXPECT_EQ(text_glyphs_width_units(2, a_space, 2, 0), 12 + 0);
  EXPECT_EQ(text_glyphs_width_units(2, av, 2, 3), 0) << "a step the font lacks";
}

TEST_F(FontSteps, FixedAdvanceFontsAdvanceByTheStep) {
  adbw::FontDesc desc = fonts_test_glyph_desc();
  desc.flags = 1;
  desc.steps.resize(1);
  desc.steps[0].fixed_advance = 20 * 16;
  text_font_slot_set(1, 0x1111, font_fixture::make(desc), 0, 0, nullptr);
  FontGlyphTable t{};
  ASSERT_TRUE(text_font_glyph_table(1, 0, &t));
  const u16 three[] = {3, 0, 3};
  EXPECT_FLOAT_EQ(text_glyphs_width(3, three, false, t, 2048), 20.0f + 20.0f + 15.0f) << "W's ink ends it";
}

TEST_F(FontSteps, FitToWidthMeasuresAtTheChosenStep) {
  text_font_slot_set(2, 0x2222, font_fixture::make(fonts_test_glyph_desc()), 0, 1, nullptr);
  UiLength size{};
  u32 step = 99;
  // "AA" is 24 wide at 32 from step 0: 48 asks for 64 there.
  ASSERT_TRUE(text_font_fit_width("AA", 2, 2, false, UiLength{48.0f, 0, 0}, 1.0f, -1, &size, &step));
  EXPECT_FLOAT_EQ(size.value, 64.0f);
  EXPECT_EQ(step, 0u);
  // 12 asks for 16, which step 1 draws; there "AA" is 2 x 7 at 16.
  ASSERT_TRUE(text_font_fit_width("AA", 2, 2, false, UiLength{12.0f, 0, 0}, 1.0f, -1, &size, &step));
  EXPECT_EQ(step, 1u);
  EXPECT_FLOAT_EQ(size.value, 12.0f / 14.0f * 16.0f);
  // A given step is kept, and the size keeps the target's codes.
  ASSERT_TRUE(text_font_fit_width("AA", 2, 2, false, UiLength{12.0f, 3, 4}, 1.0f, 0, &size, &step));
  EXPECT_EQ(step, 0u);
  EXPECT_FLOAT_EQ(size.value, 16.0f);
  EXPECT_EQ(size.base_code, 3);
  EXPECT_EQ(size.value_code, 4);
  EXPECT_FALSE(text_font_fit_width("BB", 2, 2, false, UiLength{12.0f, 0, 0}, 1.0f, -1, &size, &step)) << "no glyphs";
  EXPECT_FALSE(text_font_fit_width("AA", 2, 6, false, UiLength{12.0f, 0, 0}, 1.0f, -1, &size, &step)) << "no font";
}

TEST_F(FontSteps, TheAnchoredChoiceConvertsAndQuantises) {
  bind(1, 3, kThreeSteps);
  UiLength out{};
  EXPECT_EQ(text_font_step_for_anchor(1, UiLength{24.0f, 0, 0}, true, &out), 1u);
  EXPECT_FLOAT_EQ(out.value, 16.0f);
  EXPECT_EQ(text_font_step_for_anchor(1, UiLength{24.0f, 0, 0}, false, &out), 1u);
  EXPECT_FLOAT_EQ(out.value, 24.0f);
}

// Each fault of a resource refuses the font: the slot stays empty, counted,
// and text in it measures 0.
TEST_F(FontSteps, DamagedResourcesAreRefused) {
  using Bytes = std::vector<u8>;
  auto put16 = [](Bytes& b, u32 at, u16 v) { std::memcpy(b.data() + at, &v, 2); };
  auto put32 = [](Bytes& b, u32 at, u32 v) { std::memcpy(b.data() + at, &v, 4); };
  auto get32 = [](const Bytes& b, u32 at) {
    u32 v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  };
  // Offsets inside the resource (built at reference 0).
  const Bytes plain = adbw::font_resource(fonts_test_glyph_desc(), 0);
  const u32 step0 = get32(plain, 8);
  const u32 kern_a = step0 + 32 + 20 + 16;  // A's kerning reference
  const u32 end = static_cast<u32>(plain.size());
  const struct {
    const char* what;
    std::function<void(Bytes&, u32)> damage;  // given the blob's reference
  } rows[] = {
      {"no steps", [](Bytes& b, u32) { b[2] = 0; }},
      {"17 steps", [](Bytes& b, u32) { b[2] = 17; }},
      {"a step past the item", [&](Bytes& b, u32 ref) { put32(b, 8, ref + end - 16); }},
      {"a step before the resource", [&](Bytes& b, u32 ref) { put32(b, 12, ref - 64); }},
      {"the map past the item", [&](Bytes& b, u32) { put16(b, 6, 0xFFF0); }},
      {"a glyph outside the steps", [&](Bytes& b, u32) { put16(b, 8 + 12 + 2 * ('V' - ' '), 40); }},
      {"a kerning table past the item", [&](Bytes& b, u32 ref) { put32(b, kern_a, ref + end - 2); }},
      {"a kerning count past the item", [&](Bytes& b, u32) { put16(b, get32(plain, kern_a) + 2, 0x4000); }},
      {"a texture width of 0", [&](Bytes& b, u32) { put16(b, step0 + 24, 0); }},
      {"a texture height above 16384", [&](Bytes& b, u32) { put16(b, step0 + 26, 16385); }},
      {"a NaN nominal size", [&](Bytes& b, u32) { put32(b, step0 + 4, 0x7FC00000u); }},
      {"a nominal size of 0", [&](Bytes& b, u32) { put32(b, step0 + 4, 0); }},
      {"a header cut short", [](Bytes& b, u32) { b.resize(6); }},
  };
  for (const auto& row : rows) {
    const u32 ref = font_fixture::kBase * static_cast<u32>(font_fixture::blobs().size() + 1);
    Bytes bytes = adbw::font_resource(fonts_test_glyph_desc(), ref);
    row.damage(bytes, ref);
    const u32 refused = g_font_bind_counts.refused;
    text_font_slot_set(3, 0x3333, font_fixture::keep(bytes), 0, 1, nullptr);
    EXPECT_EQ(text_font_slot(3)->resource, nullptr) << row.what;
    EXPECT_EQ(g_font_bind_counts.refused, refused + 1) << row.what;
    const u16 a[] = {1};
    EXPECT_EQ(text_glyphs_width_at(3, UiLength{32.0f, 0, 0}, 0, a, 1, false, 1.0f), 0.0f) << row.what;
  }
  // The same bytes undamaged bind, and a resource the ops do not know is refused.
  text_font_slot_set(3, 0x3333, font_fixture::make(fonts_test_glyph_desc()), 0, 1, nullptr);
  EXPECT_NE(text_font_slot(3)->resource, nullptr);
  static const u8 unknown[64] = {0, 0, 1};
  text_font_slot_set(3, 0x3333, unknown, 0, 1, nullptr);
  EXPECT_EQ(text_font_slot(3)->resource, nullptr);
}

}  // namespace
