// Fuzz bytes through the mark-up compiler, then the records through layout
// at a width, wrap mode, size and style flags the input's first 4 bytes
// pick, over a writer-built font of three steps. Checked besides the
// sanitizers: the records step exactly to their end, every run lies inside
// the text, and there are no more lines than segments. The lines then go
// on through emission into a list of the fuzzer's own: every item's runs
// and header stay inside the command arena and every glyph is one of the
// font's.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/core/arena.h"
#include "engine/gfx/draw_lists.h"
#include "engine/ui/text_emit.h"
#include "engine/ui/text_glyph.h"
#include "engine/text/canvas.h"
#include "engine/text/fonts.h"
#include "engine/text/layout.h"
#include "engine/text/markup.h"
#include "tools/database/adb_fonts.h"

namespace {

constexpr u32 kMarkupFuzzRef = 0x40000;
constexpr u32 kMarkupFuzzBin = 100;
std::vector<u8> g_markup_fuzz_font;

u32 markup_fuzz_reference_of(const u8*) { return kMarkupFuzzRef; }
u32 markup_fuzz_item_bytes(const u8* r) {
  return r == g_markup_fuzz_font.data() ? static_cast<u32>(g_markup_fuzz_font.size()) : 0;
}

void markup_fuzz_font() {
  adbw::FontDesc d;
  d.first_code = 32;
  d.map.assign(95, adbw::kFontMapNone);
  const f32 sizes[3] = {32, 16, 8};
  for (f32 nominal : sizes) {
    adbw::FontStepDesc s;
    s.nominal = nominal;
    s.line_height = nominal * 1.25f;
    s.descent = nominal * 0.25f;
    s.texture_width = s.texture_height = 512;
    for (u32 c = 0; c < 95; ++c) {
      adbw::FontGlyphDesc g;
      g.width = static_cast<u16>(nominal / 2);
      g.height = static_cast<u16>(nominal);
      g.advance = static_cast<u16>(nominal * 10 + c % 7);
      if (c % 5 == 0) {
        g.kern_first = 1;
        g.kerning = {-8, 4, -2};
      }
      s.glyphs.push_back(g);
    }
    d.steps.push_back(s);
  }
  for (u32 c = 0; c < 95; ++c) d.map[c] = static_cast<u16>(c);
  g_markup_fuzz_font = adbw::font_resource(d, kMarkupFuzzRef);
  text_font_ops_set(UiFontOps{markup_fuzz_reference_of, markup_fuzz_item_bytes});
  ui_canvas_setup(720, 0, 1280, 0, 1.7777778f);
  text_font_slot_set(1, 0x1234, g_markup_fuzz_font.data(), 0, 1, nullptr);
  // Items go to the fuzzer's own list, through a bin of its own.
  gfx_command_arena_init();
  g_text_render_type.type.number = kMarkupFuzzBin;
}

bool markup_fuzz_in_commands(const void* p, size_t bytes) {
  const u8* b = static_cast<const u8*>(p);
  return b >= g_command_arena.start && b + bytes <= g_command_arena.cursor;
}

// Every item of the list: the block, its runs and their glyphs inside the
// command arena, glyphs below the font's count.
void markup_fuzz_check_items(const DrawListLayer& list) {
  for (u32 at = list.bins[kMarkupFuzzBin].head; at != 0;) {
    const auto* item = gfx_node_at<TextGlyphItem>(at);
    if (!markup_fuzz_in_commands(item, sizeof(*item))) std::abort();
    if ((item->run_count & kTextShadowRuns) == 0) {
      const u32 n = item->run_count;
      const TextRunEntry* runs = text_item_entries(const_cast<TextGlyphItem*>(item));
      if (!markup_fuzz_in_commands(runs, n * sizeof(TextRunEntry))) std::abort();
      if (!markup_fuzz_in_commands(item->ref, sizeof(TextRunHeader))) std::abort();
      for (u32 r = 0; r < n; ++r) {
        if (!markup_fuzz_in_commands(runs[r].glyphs, runs[r].count * sizeof(u16))) std::abort();
        for (u32 g = 0; g < runs[r].count; ++g) {
          if (runs[r].glyphs[g] >= 95) std::abort();
        }
      }
    }
    at = item->head.next;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  if (g_markup_fuzz_font.empty()) markup_fuzz_font();
  const char* text = reinterpret_cast<const char*>(data + 4);
  const u32 length = static_cast<u32>(size - 4);
  UpwardScope scope;
  u32 bytes = 0;
  const u8* records = text_markup_compile(text, length, &bytes);
  u32 at = 0;
  while (records != nullptr && at < bytes) {
    const u8* r = records + at;
    if (r[0] == kMarkupRun && u64{markup_u32(r + 4)} + markup_u16(r + 2) > length) std::abort();
    at += text_markup_record_size(r);
  }
  if (at != bytes) std::abort();
  TextStyle style{};
  ui_text_style_defaults(&style);
  style.font_slot = data[0] & 3;  // slots 0, 2 and 3 are empty
  style.layout = data[1];
  style.flags = data[2] & 15;
  style.tab_size = data[2] >> 4;
  style.size = UiLength{static_cast<f32>(data[3]), static_cast<u8>(data[1] & 0x40), static_cast<u8>(data[1] & 0x40)};
  const f32 width = static_cast<f32>(data[0] >> 2) * 8.0f;
  u32 count = 0;
  f32 height = 0.0f;
  const TextLine* lines = text_layout(records, bytes, text, length, width, style, &count, &height);
  if (lines != nullptr && (count == 0 || count > bytes / 4 + length + 2)) std::abort();
  if (lines != nullptr) {
    gfx_command_arena_begin(0);
    DrawListLayer list{};
    const UiRect rect{0.0f, 0.0f, width, 720.0f, 0, 0};
    text_emit(&list, static_cast<u8>(data[3]), lines, count, height, records, bytes, text, length, rect, rect, style,
              nullptr);
    markup_fuzz_check_items(list);
  }
  TextFitResult fit{};
  text_layout_shrink_to_fit(records, bytes, text, length, width, 40.0f, style, &fit);
  return 0;
}
