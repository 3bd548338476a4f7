// String widths against a plain loop summing precomputed advances over the
// same 1 KB text, and the quantised size-step choice over random sizes
// against the same loop over as many values. A writer-built font of three
// steps (32, 16, 8) over the printable bytes, every glyph kerned against
// a few followers. Items processed are glyphs (or sizes): the report's
// per-item time is the time per glyph.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "engine/text/canvas.h"
#include "engine/text/fonts.h"
#include "tools/database/adb_fonts.h"

namespace {

// Times width measuring and size-step choice on one font built in memory, with a summing loop as
// their floor. The first FontWorld::get() builds the font, binds it to slot 1 and fills the text,
// glyphs, advances and sizes that the benchmarks share. The random seed is fixed, so each run
// measures the same data.
constexpr u32 kFontBenchRef = 0x1000;
const std::vector<u8>* g_font_bench_item = nullptr;

u32 font_bench_reference_of(const u8*) { return kFontBenchRef; }
// Gives a size for the start address of the current item and 0 for other pointers. The comparison
// follows the vector's buffer, so item must not be resized once its address is bound to the slot.
u32 font_bench_item_bytes(const u8* r) {
  return r == g_font_bench_item->data() ? static_cast<u32>(g_font_bench_item->size()) : 0u;
}

struct FontWorld {
  std::vector<u8> item;
  std::string text;
  std::vector<u16> glyphs;
  std::vector<i32> advances;  // the floor's precomputed advances per byte
  std::vector<f32> sizes;
  FontGlyphTable table{};
  i32 grid = 0;

  static FontWorld& get() {
    static FontWorld w;
    return w;
  }

  FontWorld() {
    adbw::FontDesc desc;
    desc.first_code = ' ';
    for (u16 c = ' '; c <= '~'; ++c) desc.map.push_back(static_cast<u16>(c - ' '));
    for (f32 nominal : {32.0f, 16.0f, 8.0f}) {
      adbw::FontStepDesc st;
      st.nominal = nominal;
      st.texture_width = st.texture_height = static_cast<u16>(nominal * 16);
      for (u16 g = 0; g < desc.map.size(); ++g) {
        adbw::FontGlyphDesc gl;
        gl.width = static_cast<u16>(nominal / 2 + g % 7);
        // Advances are in sixteenths: in the 32 step 'A' is glyph 33, 33 % 9 is 6, and 16 * (16 +
        // 6) gives 352, or 22 whole units.
        gl.advance = static_cast<u16>(16 * (nominal / 2 + g % 9));
        if (g % 3 == 0) {
          gl.kern_first = static_cast<u16>(g % 20);
          gl.kerning = {-16, -8, 4, -24, 0, -12};
        }
        st.glyphs.push_back(gl);
      }
      desc.steps.push_back(st);
    }
    item = adbw::font_resource(desc, kFontBenchRef);
    // Set before the callbacks are installed, because font_bench_item_bytes reads through it.
    g_font_bench_item = &item;
    text_font_ops_set(UiFontOps{font_bench_reference_of, font_bench_item_bytes});
    ui_canvas_setup(720, 0, 1280, 0, 1.7777778f);
    text_font_slot_set(1, 1, item.data(), 0, 1, nullptr);
    std::mt19937 random(7);
    while (text.size() < 1024) text.push_back(static_cast<char>(' ' + random() % 95));
    glyphs.resize(text.size());
    // The inner call writes into the buffer sized above, and the outer resize then trims it to the
    // returned count.
    glyphs.resize(text_glyphs_from_text(item.data(), text.data(), static_cast<u32>(text.size()), glyphs.data()));
    text_font_glyph_table(1, 0, &table);
    grid = text_font_grid_scale(1, 0, 24.0f, 1.0f);
    // Repeats the advance formula of the first step (32 / 2 = 16) with kerning left out. The two
    // must change together, or the floor sums other widths.
    for (char c : text) advances.push_back(16 * (16 + (c - ' ') % 9));
    // Sizes run from 2.00 to 201.99 in hundredths, as many as the text has bytes.
    for (u32 i = 0; i < 1024; ++i) sizes.push_back(2.0f + static_cast<f32>(random() % 20000) / 100.0f);
  }
};

void BM_GlyphsWidth(benchmark::State& state) {
  FontWorld& w = FontWorld::get();
  for (auto _ : state) {
    const u32 n = static_cast<u32>(w.glyphs.size());
    benchmark::DoNotOptimize(text_glyphs_width(n, w.glyphs.data(), true, w.table, w.grid));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<i64>(w.glyphs.size()));
}
BENCHMARK(BM_GlyphsWidth)->Name("BM_FontGlyphsWidth1K/ours");

void BM_TextWidth(benchmark::State& state) {
  FontWorld& w = FontWorld::get();
  const FontSlot* s = text_font_slot(1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(text_text_width(static_cast<u32>(w.text.size()), w.text.data(), true, w.table, w.grid,
                                             s->map, s->first_code, s->char_count));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<i64>(w.text.size()));
}
BENCHMARK(BM_TextWidth)->Name("BM_FontTextWidth1K/ours");

// The floor: a plain loop over precomputed advances, scaled once.
f32 font_bench_plain_sum(const std::vector<i32>& advances, i32 grid) {
  i64 total = 0;
  for (i32 a : advances) total += a;
  // Dividing by 16 takes the advances out of sixteenths; the product stays in f64 until the last
  // cast.
  return static_cast<f32>(static_cast<f64>(total) * grid * g_font_canvas.units_per_grid / 16.0);
}

void BM_PlainSum(benchmark::State& state) {
  FontWorld& w = FontWorld::get();
  for (auto _ : state) {
    // Without this the compiler could treat the vector as unchanged and move the sum out of the
    // loop.
    benchmark::DoNotOptimize(w.advances.data());
    benchmark::DoNotOptimize(font_bench_plain_sum(w.advances, w.grid));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<i64>(w.advances.size()));
}
BENCHMARK(BM_PlainSum)->Name("BM_FontGlyphsWidth1K/floor");
BENCHMARK(BM_PlainSum)->Name("BM_FontTextWidth1K/floor");
BENCHMARK(BM_PlainSum)->Name("BM_FontSizeStep1K/floor");

void BM_SizeStep(benchmark::State& state) {
  FontWorld& w = FontWorld::get();
  for (auto _ : state) {
    u32 steps = 0;
    for (f32 x : w.sizes) {
      f32 drawn = 0.0f;
      steps += text_font_size_step(1, x, &drawn);
      benchmark::DoNotOptimize(drawn);
    }
    benchmark::DoNotOptimize(steps);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<i64>(w.sizes.size()));
}
BENCHMARK(BM_SizeStep)->Name("BM_FontSizeStep1K/ours");

}  // namespace
