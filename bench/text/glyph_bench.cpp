// The glyph quad writer on 10,000 glyphs (48 bytes of vertices each)
// against memcpy of those bytes, the bound any writer meets; and emission
// of a 1 KB paragraph laid out in word mode with a colour change every
// few words (items per call counted). The report's ratio is ours over the
// floor's time; the goal is 10,000 glyphs under 1 ms.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/core/arena.h"
#include "engine/gfx/draw_lists.h"
#include "engine/text/canvas.h"
#include "engine/ui/text_emit.h"
#include "engine/ui/text_glyph.h"
#include "engine/text/fonts.h"
#include "engine/text/layout.h"
#include "engine/text/markup.h"
#include "bench/common/bench_font.h"

namespace {

constexpr u32 kGlyphBenchRef = 0x1000;
constexpr u32 kGlyphBenchGlyphs = 10000;
constexpr u32 kGlyphBenchBin = 100;  // the text type's bin in the bench's own list

struct GlyphWorld {
  std::vector<u8> font;
  std::vector<u16> glyphs;
  std::vector<TextRunEntry> runs;
  std::vector<TextGlyphVertex> out;
  std::vector<u8> copy_from, copy_to;
  std::string paragraph;
  FontGlyphTable table{};
  DrawListLayer list{};
  TextStyle style{};
  const u8* records = nullptr;
  u32 bytes = 0;
  const TextLine* lines = nullptr;
  u32 line_count = 0;
  f32 height = 0.0f;

  static GlyphWorld& get() {
    static GlyphWorld w;
    return w;
  }
  GlyphWorld() {
    benchfont::build_and_bind(&font, benchfont::ascii_desc({32.0f}, true), kGlyphBenchRef, 1);
    text_font_glyph_table(1, 0, &table);
    // 10,000 glyphs as 100 lines of 100, all on screen.
    std::mt19937 random(3);
    for (u32 i = 0; i < kGlyphBenchGlyphs; ++i) glyphs.push_back(static_cast<u16>(1 + random() % 94));
    for (u32 line = 0; line < 100; ++line) {
      runs.push_back(TextRunEntry{-5000, static_cast<i16>(2800 - 56 * line), 100, 0, &glyphs[100 * line]});
    }
    out.resize(6 * kGlyphBenchGlyphs);
    copy_from.assign(kGlyphBenchGlyphs * kTextGlyphBytes, 1);
    copy_to.resize(copy_from.size());
    const char* colours[] = {"<color=1,0.5,0>", "</color>", "<color=0,1,1>", "</color>"};
    u32 k = 0;
    while (paragraph.size() < 1024) {
      const u32 n = 2 + random() % 8;
      for (u32 i = 0; i < n; ++i) paragraph.push_back(static_cast<char>('a' + random() % 26));
      paragraph.push_back(' ');
      if (random() % 4 == 0) paragraph += colours[k++ % 4];
    }
    // The items go to the bench's own list through a bin of its own; the
    // command arena holds them.
    gfx_command_arena_init();
    g_text_render_type.type.number = kGlyphBenchBin;
    // The paragraph compiled and laid out once (kept at the arena's upward
    // cursor): only emission is timed.
    ui_text_style_defaults(&style);
    style.font_slot = 1;
    style.size = UiLength{20.0f, 0, 0};
    style.layout = kTextWrapWord << kTextWrapShift;
    const u32 length = static_cast<u32>(paragraph.size());
    records = text_markup_compile(paragraph.data(), length, &bytes);
    lines = text_layout(records, bytes, paragraph.data(), length, 1200.0f, style, &line_count, &height);
  }
};

void BM_GlyphQuads(benchmark::State& state) {
  GlyphWorld& w = GlyphWorld::get();
  TextQuadParams q{};
  q.glyph_scale = q.advance_scale = 2048;
  q.clip[0] = -6000;
  q.clip[1] = 3000;
  q.clip[2] = 6000;
  q.clip[3] = -3000;
  q.x_bias = q.y_bias = -4;
  for (auto _ : state) {
    TextGlyphVertex* end =
        text_glyph_quads_write(w.table, g_font_slots[1].values[0], w.out.data(), w.runs.data(), 100, q);
    benchmark::DoNotOptimize(end);
  }
  state.SetBytesProcessed(static_cast<i64>(state.iterations()) * kGlyphBenchGlyphs * kTextGlyphBytes);
}
BENCHMARK(BM_GlyphQuads);

void BM_GlyphQuadBytesMemcpy(benchmark::State& state) {
  GlyphWorld& w = GlyphWorld::get();
  for (auto _ : state) {
    std::memcpy(w.copy_to.data(), w.copy_from.data(), w.copy_from.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<i64>(state.iterations()) * kGlyphBenchGlyphs * kTextGlyphBytes);
}
BENCHMARK(BM_GlyphQuadBytesMemcpy);

void BM_TextEmitParagraph(benchmark::State& state) {
  GlyphWorld& w = GlyphWorld::get();
  const u32 length = static_cast<u32>(w.paragraph.size());
  const UiRect rect{-100, 0, 1100, 720, 0, 0};
  u32 items = 0;
  for (auto _ : state) {
    gfx_command_arena_begin(0);
    w.list = DrawListLayer{};
    items = text_emit(&w.list, 128, w.lines, w.line_count, w.height, w.records, w.bytes, w.paragraph.data(), length,
                      rect, rect, w.style, nullptr);
    benchmark::DoNotOptimize(items);
  }
  state.counters["items"] = items;
  state.counters["lines"] = w.line_count;
}
BENCHMARK(BM_TextEmitParagraph)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
