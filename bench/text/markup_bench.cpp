// The mark-up compiler against memcpy of its input: 1 MB of plain text and
// 2 KB of tag-dense text (bytes per second; the report's ratio is ours over
// the floor's time). Layout of a 1 KB paragraph in word mode, and the fit's
// worst case: a text that must shrink to size 4 (layouts per fit counted).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/core/arena.h"
#include "engine/text/canvas.h"
#include "engine/text/fonts.h"
#include "engine/text/layout.h"
#include "engine/text/markup.h"
#include "bench/common/bench_font.h"

namespace {

// Measures mark-up compilation, word-wrapped layout and text fitting on random texts with a fixed
// seed. The first MarkupWorld::get() makes the texts and binds a font to slot 1, the slot that
// markup_bench_style selects. Each compile benchmark is paired with a memcpy of the same text,
// while the layout benchmark compiles its paragraph beforehand and times the layout alone.
constexpr u32 kMarkupBenchRef = 0x1000;

struct MarkupWorld {
  std::string plain;  // 1 MB
  std::string dense;  // 2 KB of tags and short words
  std::string paragraph;  // 1 KB of words
  std::vector<u8> font;
  std::vector<char> copy;

  static MarkupWorld& get() {
    static MarkupWorld w;
    return w;
  }
  MarkupWorld() {
    std::mt19937 random(11);
    while (plain.size() < (1u << 20)) plain.push_back(static_cast<char>('a' + random() % 26));
    const char* tags[] = {"<size*2>", "</size>", "<color=1,0.5,0>", "<br>", "<icon=#3>", "<wrap=word>", "<bloom>"};
    // Tags are drawn at random, so a closing one need not match an opening one. The length can
    // pass 2048 by at most 16 bytes: from 2047, "<color=1,0.5,0>" and "ab" add 17 and give 2064.
    while (dense.size() < 2048) {
      dense += tags[random() % 7];
      dense += "ab";
    }
    while (paragraph.size() < 1024) {
      const u32 n = 2 + random() % 8;
      for (u32 i = 0; i < n; ++i) paragraph.push_back(static_cast<char>('a' + random() % 26));
      paragraph.push_back(' ');
    }
    // Sized to the largest text, so markup_bench_copy can take the plain or the dense one without
    // growing it.
    copy.resize(plain.size());
    benchfont::build_and_bind(&font, benchfont::ascii_desc({32.0f, 16.0f, 8.0f}, true), kMarkupBenchRef, 1);
  }
};

void markup_bench_compile(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    // Opened anew in each iteration so that compiled records do not pile up in the arena; its own
    // cost is part of the time.
    UpwardScope scope;
    u32 bytes = 0;
    benchmark::DoNotOptimize(text_markup_compile(text.data(), static_cast<u32>(text.size()), &bytes));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<i64>(text.size()));
}
void markup_bench_copy(benchmark::State& state, const std::string& text) {
  MarkupWorld& w = MarkupWorld::get();
  for (auto _ : state) {
    std::memcpy(w.copy.data(), text.data(), text.size());
    // Nothing reads the copied bytes, so without these two calls the compiler could drop the
    // memcpy.
    benchmark::DoNotOptimize(w.copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<i64>(text.size()));
}

// get() runs while the argument is evaluated, so the world is built before the timed loop starts.
void BM_CompilePlain(benchmark::State& s) { markup_bench_compile(s, MarkupWorld::get().plain); }
void BM_CopyPlain(benchmark::State& s) { markup_bench_copy(s, MarkupWorld::get().plain); }
void BM_CompileDense(benchmark::State& s) { markup_bench_compile(s, MarkupWorld::get().dense); }
void BM_CopyDense(benchmark::State& s) { markup_bench_copy(s, MarkupWorld::get().dense); }
BENCHMARK(BM_CompilePlain)->Name("BM_MarkupCompilePlain1M/ours");
BENCHMARK(BM_CopyPlain)->Name("BM_MarkupCompilePlain1M/floor");
BENCHMARK(BM_CompileDense)->Name("BM_MarkupCompileDense2K/ours");
BENCHMARK(BM_CopyDense)->Name("BM_MarkupCompileDense2K/floor");

TextStyle markup_bench_style(f32 size) {
  TextStyle s{};
  // The defaults go in first so that the settings below override them.
  ui_text_style_defaults(&s);
  s.font_slot = 1;
  s.layout = kTextWrapWord << kTextWrapShift;
  s.tab_size = 4;
  s.size = UiLength{size, 0, 0};
  return s;
}

void BM_LayoutParagraph(benchmark::State& state) {
  MarkupWorld& w = MarkupWorld::get();
  // This scope outlives the loop because each layout reads the same records; the inner one covers
  // a single layout's output.
  UpwardScope scope;
  u32 bytes = 0;
  const u32 n = static_cast<u32>(w.paragraph.size());
  const u8* records = text_markup_compile(w.paragraph.data(), n, &bytes);
  const TextStyle style = markup_bench_style(24.0f);
  u32 lines = 0;
  for (auto _ : state) {
    UpwardScope inner;
    f32 height = 0.0f;
    benchmark::DoNotOptimize(text_layout(records, bytes, w.paragraph.data(), n, 400.0f, style, &lines, &height));
  }
  state.counters["lines"] = lines;
}
BENCHMARK(BM_LayoutParagraph)->Name("BM_LayoutParagraph1K")->Unit(benchmark::kMicrosecond);

void BM_FitWorstCase(benchmark::State& state) {
  MarkupWorld& w = MarkupWorld::get();
  const TextStyle style = markup_bench_style(200.0f);
  // The count runs on across benchmarks, so the start value is subtracted: going from 50 to 250
  // over 20 iterations makes 10 layouts per fit.
  const u32 before = g_markup_counts.layouts;
  TextFitResult fit{};
  for (auto _ : state) {
    ui_text_fit_scale(w.paragraph.data(), static_cast<u32>(w.paragraph.size()), UiRect{0, 0, 400, 10, 0, 0}, &fit,
                      style);
  }
  state.counters["layouts_per_fit"] =
      static_cast<f64>(g_markup_counts.layouts - before) / static_cast<f64>(state.iterations());
  state.counters["scale"] = fit.scale;
}
BENCHMARK(BM_FitWorstCase)->Name("BM_TextFitScaleWorst")->Unit(benchmark::kMicrosecond);

}  // namespace
