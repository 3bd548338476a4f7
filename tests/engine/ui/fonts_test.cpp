// Font slots: per-step values, the exact and the quantised size-step choice.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/ui/canvas.h"
#include "engine/ui/fonts.h"

namespace {

// Size, texture width and texture height halve from one step to the next, and the steps run from
// large to small.
constexpr FontStepShape kThreeSteps[3] = {{32.0f, 512, 256, 0}, {16.0f, 256, 128, 0}, {8.0f, 128, 64, 0}};
const u8 kFontsMarker[8] = {};

class FontSteps : public testing::Test {
 protected:
  // Slots, their count and the canvas are globals, so they are saved before the test clears them.
  // The canvas height of 720 makes thresholds equal to the step sizes.
  void SetUp() override {
    canvas_ = g_ui_canvas;
    std::memcpy(slots_, g_font_slots, sizeof(slots_));
    count_ = g_font_slot_count;
    text_font_slots_clear();
    ui_canvas_setup(720, 0, 1280, 0, 1.7777778f);
  }
  void TearDown() override {
    g_ui_canvas = canvas_;
    std::memcpy(g_font_slots, slots_, sizeof(slots_));
    g_font_slot_count = count_;
    // Last, so that the slots' values are derived from the canvas just restored.
    text_font_canvas_changed();
  }
  // ASSERT needs a function that returns void, and a failure leaves just this function, not the
  // test. The slot is set before its steps, since an empty slot refuses them.
  static void bind(u32 slot, u32 count, const FontStepShape* shapes) {
    text_font_slot_set(slot, 0x100 + slot, kFontsMarker, 0, 1, nullptr);
    ASSERT_TRUE(text_font_slot_steps_set(slot, count, shapes));
  }

 private:
  UiCanvas canvas_{};
  FontSlot slots_[kFontSlots]{};
  u8 count_ = 0;
};

TEST_F(FontSteps, PerStepValuesFollowTheBackBufferHeight) {
  bind(1, 3, kThreeSteps);
  // The pointer is kept across the canvas change below, because the values are rewritten in place.
  const FontStepValues* v = text_font_slot(1)->values;
  EXPECT_FLOAT_EQ(v[0].threshold, 32.0f);
  EXPECT_FLOAT_EQ(v[1].threshold, 16.0f);
  EXPECT_EQ(v[2].threshold, 0.0f) << "the last step has none";
  EXPECT_FLOAT_EQ(v[2].reference, 8.0f);
  // This comes to 64 for the 32 step at height 720.
  EXPECT_FLOAT_EQ(v[0].metric_scale, 1024.0f * 720.0f / (360.0f * 32.0f));
  EXPECT_FLOAT_EQ(v[0].neg_scale * v[0].neg_scale_inv, 1.0f);
  EXPECT_EQ(v[0].shift_x, 5);  // 512 << 5 = 16384
  // 256 << 6 is 16384. For the last step's height, 64 << 8 gives the same.
  EXPECT_EQ(v[0].shift_y, 6);
  EXPECT_EQ(v[0].texel_x, 1.0f / 16384.0f);
  EXPECT_EQ(v[2].shift_y, 8);
  EXPECT_FLOAT_EQ(v[0].inv_eighths_x, 1.0f / 5120.0f);
  ui_canvas_setup(1080, 0, 1920, 0, 1.7777778f);
  // 32 x 1080 / 720 = 48, and the 16 step becomes 24.
  EXPECT_FLOAT_EQ(v[0].threshold, 48.0f) << "re-derived with the canvas";
  EXPECT_FLOAT_EQ(v[1].reference, 24.0f);

  const FontStepShape odd[] = {{20.0f, 300, 16384, 0}, {20.0f, 0, 20000, 0}, {NAN, 64, 64, 0}, {-1.0f, 64, 64, 0}};
  FontStepValues out{};
  text_font_step_derive(odd[0], false, 1280, 720, &out);
  EXPECT_EQ(out.shift_x, 6);  // 300 << 6 = 19200, the first at or above 16384
  EXPECT_EQ(out.shift_y, 0);
  EXPECT_EQ(out.texel_y, 1.0f / 16384.0f);
  text_font_step_derive(odd[1], false, 1280, 720, &out);
  // A width of 0 and a height above 16384 both give a texel of 0, while the reference size is
  // still derived.
  EXPECT_EQ(out.texel_x, 0.0f);
  EXPECT_EQ(out.texel_y, 0.0f);
  EXPECT_FLOAT_EQ(out.reference, 20.0f);
  // The same out is used again, and it held a reference of 20, so the zeros must really be written
  // for a NaN or negative size.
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
  // Slot 1 at 12: 0.375 of step 0 falls to a quarter, 8, which is step 2's own size. A size of 0
  // or less is drawn at 1/65536 of the last step. A scalable step draws 30 as it is, but raises 10
  // to 24.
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
  // The step is the first whose threshold the size reaches. At 720 the thresholds are 32, 16 and
  // 0, so 20 takes step 1. At 1080 they are 48, 24 and 0, and 20 takes step 2.
  for (const auto& t : cases) {
    ui_canvas_setup(t.height, 0, static_cast<u16>(t.height * 16 / 9), 0, 1.7777778f);
    f32 drawn = 0.0f;
    EXPECT_EQ(text_font_step_for(1, t.size, false, &drawn), t.step) << t.height << " " << t.size;
    // Unlike the quantised choice, this one leaves the size alone.
    EXPECT_EQ(drawn, t.size);
    const FontSlot* s = text_font_slot(1);
    EXPECT_EQ(text_font_step_find(s->step_count, s->values, t.size), t.step);
  }
  // Size 1 is far below the first threshold, but a single step leaves nothing else to choose.
  EXPECT_EQ(text_font_step_find(1, text_font_slot(1)->values, 1.0f), 0u) << "one step";
}

TEST_F(FontSteps, SlotsAreFoundByKeyAndHash) {
  bind(1, 3, kThreeSteps);
  // Bound under key 1, where bind uses key 0, so the lookups below must match both key and hash.
  text_font_slot_set(4, 0xABCD, kFontsMarker, 1, 0, nullptr);
  EXPECT_EQ(text_font_slot_find(0, 0x101), 1);
  EXPECT_EQ(text_font_slot_find(1, 0xABCD), 4);
  EXPECT_EQ(text_font_slot_find(0, 0xABCD), -1) << "another key";
  EXPECT_EQ(text_font_slot_find(0, 0xDEAD), -1);
  EXPECT_FALSE(text_font_slot_steps_set(5, 1, kThreeSteps)) << "an empty slot";
  EXPECT_FALSE(text_font_slot_steps_set(1, 17, kThreeSteps));
  EXPECT_FALSE(text_font_slot_steps_set(16, 1, kThreeSteps));
}

}  // namespace
