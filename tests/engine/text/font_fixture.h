#pragma once
// Fonts the database writer builds, bound into slots as the asset layer
// would: each blob is placed at a made-up reference, and the ops answer
// for the blobs registered here.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/text/canvas.h"
#include "engine/text/fonts.h"
#include "tools/database/adb_fonts.h"

namespace font_fixture {

constexpr u32 kBase = 0x10000;

struct Blob {
  std::vector<u8> bytes;
  u32 ref;
};

inline std::vector<Blob>& blobs() {
  static std::vector<Blob> all;
  return all;
}

inline const Blob* find(const u8* r) {
  for (const Blob& b : blobs()) {
    if (b.bytes.data() == r) return &b;
  }
  return nullptr;
}

inline u32 reference_of(const u8* r) {
  const Blob* b = find(r);
  return b != nullptr ? b->ref : 0;
}
inline u32 item_bytes(const u8* r) {
  const Blob* b = find(r);
  return b != nullptr ? static_cast<u32>(b->bytes.size()) : 0;
}

inline void install() { text_font_ops_set(UiFontOps{reference_of, item_bytes}); }

// The resource bytes kept alive (references from kBase + 0x10000 x n).
inline u8* keep(std::vector<u8> bytes) {
  blobs().reserve(64);
  const u32 ref = kBase * static_cast<u32>(blobs().size() + 1);
  blobs().push_back(Blob{std::move(bytes), ref});
  return blobs().back().bytes.data();
}
inline u8* make(const adbw::FontDesc& desc) {
  const u32 ref = kBase * static_cast<u32>(blobs().size() + 1);
  return keep(adbw::font_resource(desc, ref));
}

// A map over [first, first + n): codes in `glyph_of` order, 0xFFFF for
// codes that have no glyph.
inline std::vector<u16> map_of(u16 first, const char* codes, u32 n) {
  std::vector<u16> map(n, adbw::kFontMapNone);
  for (u16 g = 0; codes[g] != '\0'; ++g) map[static_cast<u8>(codes[g]) - first] = g;
  return map;
}

// A one-step font of three glyphs, space (no ink), A and B (8 x 12 each,
// an advance of 10): small enough to count every glyph a layout places.
inline adbw::FontDesc space_ab_desc() {
  adbw::FontDesc d;
  d.first_code = 32;
  d.map = map_of(32, " AB", 96);
  adbw::FontStepDesc st;
  st.line_height = 20.0f;
  st.nominal = 16.0f;
  st.descent = 4.0f;
  st.texture_width = st.texture_height = 256;
  for (u32 i = 0; i < 3; ++i) {
    adbw::FontGlyphDesc g;
    g.x = static_cast<u16>(16 * i);
    g.width = i == 0 ? 0 : 8;
    g.height = 12;
    g.y_offset = 192;
    g.advance = 160;
    st.glyphs.push_back(g);
  }
  d.steps.push_back(st);
  return d;
}

// A test over the font slots: the canvas, the slots, the font ops and the
// bind counts are kept and given back; each test starts with empty slots,
// these ops and a 1280 x 720 canvas.
class SlotsTest : public testing::Test {
 protected:
  void SetUp() override {
    canvas_ = g_ui_canvas;
    std::memcpy(slots_, g_font_slots, sizeof(slots_));
    count_ = g_font_slot_count;
    ops_ = g_ui_font_ops;
    counts_ = g_font_bind_counts;
    g_font_bind_counts = FontBindCounts{};
    text_font_slots_clear();
    install();
    ui_canvas_setup(720, 0, 1280, 0, 1.7777778f);
  }
  void TearDown() override {
    g_ui_canvas = canvas_;
    std::memcpy(g_font_slots, slots_, sizeof(slots_));
    g_font_slot_count = count_;
    g_ui_font_ops = ops_;
    g_font_bind_counts = counts_;
    text_font_canvas_changed();
  }

 private:
  UiFontOps ops_{};
  FontBindCounts counts_{};
  UiCanvas canvas_{};
  FontSlot slots_[kFontSlots]{};
  u8 count_ = 0;
};

}  // namespace font_fixture
