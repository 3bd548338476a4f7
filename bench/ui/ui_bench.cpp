// UI elements over the headless device: 50 elements, each with a frame (a
// look, centre and ring), a shape, a text box and 100 characters of text
// (laid out once; emission is timed with the rest), queued into the
// frame's layers (ours) against queueing the same count of plain
// ui_draw_quad_cmd calls (the floor); then the queued calls' callbacks run as
// the renderer runs them (geometry and constants), with the calls and
// vertices an element costs. Heap allocations during the timed loops are
// counted (the goal is none); the goal for queueing and callbacks together
// is under 1 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "bench/render/render_world.h"
#include "engine/gfx/device.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/frame.h"
#include "engine/render/item_types.h"
#include "engine/render/items.h"
#include "engine/render/quads.h"
#include "engine/render/render.h"
#include "engine/text/canvas.h"
#include "engine/ui/ui_element.h"
#include "engine/ui/ui_element_draw.h"
#include "engine/ui/ui_element_text.h"
#include "engine/text/fonts.h"
#include "engine/text/layout.h"
#include "engine/text/markup.h"
#include "engine/gfx/family.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/state.h"
#include "engine/gfx/texture.h"
#include "bench/common/bench_font.h"

namespace {

u64 g_ui_bench_news = 0;

}  // namespace

// The replaced global allocation functions count the allocations; GCC
// takes the malloc and free inside them for a mismatched pair once they
// are inlined into their callers.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  ++g_ui_bench_news;
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr u32 kUiBenchElements = 50;
constexpr u32 kUiBenchRef = 0x2000;

// The renderer, a bound font and the text laid out once.
struct UiBenchWorld {
  renderbench::RenderWorld world{16.0f / 9.0f};
  std::vector<u8> font;
  std::string text;
  TextStyle style{};
  const u8* records = nullptr;
  u32 bytes = 0;
  const TextLine* lines = nullptr;
  u32 line_count = 0;
  f32 height = 0.0f;
  UiElementState states[kUiBenchElements]{};

  UiBenchWorld() {
    benchfont::build_and_bind(&font, benchfont::ascii_desc({32.0f}, false), kUiBenchRef, 1);
    ui_overlay_init();
    while (text.size() < 100) text += "Element text ";
    text.resize(100);
    ui_text_style_defaults(&style);
    style.font_slot = 1;
    style.size = UiLength{18.0f, 0, 0};
    style.layout = kTextWrapWord << kTextWrapShift;
    style.draw_state = static_cast<u16>(style.draw_state | kTextStateElement);
    style.params.flags |= kTextParamShadow;
    records = text_markup_compile(text.data(), static_cast<u32>(text.size()), &bytes);
    lines = text_layout(records, bytes, text.data(), static_cast<u32>(text.size()), 220.0f, style, &line_count,
                        &height);
    for (u32 i = 0; i < kUiBenchElements; ++i) {
      states[i].clock = 1.0;
      states[i].identity = i;
    }
  }
  static UiBenchWorld& get() {
    static UiBenchWorld w;
    return w;
  }
  static UiRect rect(u32 i) {
    const f32 x = 20.0f + 250.0f * static_cast<f32>(i % 5);
    const f32 y = 20.0f + 70.0f * static_cast<f32>(i / 5);
    return UiRect{x, y, x + 240.0f, y + 64.0f, 0, 0};
  }
  void queue() {
    static constexpr f32 kColour[4] = {1, 1, 1, 1};
    for (u32 i = 0; i < kUiBenchElements; ++i) {
      const UiRect r = rect(i);
      UiRect grown{};
      const UiDrawState* s = ui_element_begin(r, &grown, states[i], kUiElementAccent, false, 0);
      if (s == nullptr) continue;
      ui_frame_draw(s, 0, &kHudPanelLook, false);
      ui_shape_draw(s, nullptr, 0, 0x914, ui_order_word(46, 14) | 1, s->ndc[0], s->ndc[1], 0.05f, -0.05f, 0.5f,
                    kColour, 0, 1);
      ui_panel_draw_text_box(style, s, 0, r);
      ui_text_emit(s, 0, style, text.data(), static_cast<u32>(text.size()), r, grown, lines, line_count, height,
                   records, bytes);
    }
  }
};

void ui_bench_clear() {
  gfx_command_arena_begin(0);
  gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
}

u32 ui_bench_calls() {
  u32 n = 0;
  for (const u32 layer : {20u, 22u}) n += rend_layer(layer)->bins[kItemTypeCompact].count;
  return n;
}

void BM_UiElementsQueue_ours(benchmark::State& state) {
  UiBenchWorld& w = UiBenchWorld::get();
  u32 calls = 0;
  const u64 news = g_ui_bench_news;
  for (auto _ : state) {
    ui_bench_clear();
    w.queue();
    calls = ui_bench_calls();
    benchmark::ClobberMemory();
  }
  state.counters["calls/element"] = static_cast<f64>(calls) / kUiBenchElements;
  state.counters["heap allocations"] = static_cast<f64>(g_ui_bench_news - news);
}
BENCHMARK(BM_UiElementsQueue_ours)->Name("UiElementsQueue/ours")->Unit(benchmark::kMicrosecond);

void BM_UiElementsQueue_peer(benchmark::State& state) {
  UiBenchWorld& w = UiBenchWorld::get();
  ui_bench_clear();
  w.queue();
  const u32 calls = ui_bench_calls();
  DrawListLayer* layer = rend_layer(22);
  for (auto _ : state) {
    ui_bench_clear();
    for (u32 i = 0; i < calls; ++i) {
      ui_draw_quad_cmd(0xFFFFFFFFu, layer, 130, 0x914, 0x4000800, -0.5f, 0.5f, 0.1f, -0.1f, 0, 0, 1, 1);
    }
    benchmark::ClobberMemory();
  }
  state.counters["calls"] = calls;
}
BENCHMARK(BM_UiElementsQueue_peer)->Name("UiElementsQueue/floor")->Unit(benchmark::kMicrosecond);

// The shader pair and declaration the call's order word names, set when
// the word changes (as the renderer's run of compact commands does).
void ui_bench_stage(u32 stage, u32 slot) {
  if (stage == 255) return;
  const TextureEntry* e = tex_slot_entry(slot);
  gfx_bind_texture_stage(e != nullptr ? e : &g_builtin_white_entry, stage);
}

void ui_bench_apply(u32 a, u32 b, u32* current) {
  if (b == *current) return;
  *current = b;
  const ShaderFamily* family = gfx_family((b >> 26) & 31);
  const u32 index = (b >> 18) & 0xFF;
  if (family == nullptr || index >= family->permutation_count) return;
  const ShaderPermutation* p = &family->permutations[index];
  IDirect3DVertexDeclaration9** decl = gfx_perm_declaration(p, (b >> 11) & 0x7F);
  if (decl == nullptr || *decl == nullptr) return;
  gfx_dev()->SetVertexDeclaration(*decl);
  gfx_bind_shader_pair(p);
  ui_bench_stage(p->tag & 0xFF, b & 0x7FF);
  ui_bench_stage(p->tag >> 8, a >> 21);
}

// The queued calls' callbacks, run in a device frame with the pair their
// words name, each with its own words; what is timed is the callbacks'
// geometry, vertex-buffer writes and constants and the stand-in's draws.
// Allocations are counted inside the callbacks alone.
void BM_UiElementsCallbacks(benchmark::State& state) {
  UiBenchWorld& w = UiBenchWorld::get();
  u32 vertices = 0, calls = 0;
  u64 news = 0;
  for (auto _ : state) {
    state.PauseTiming();
    gfx_device_frame_check();
    gfx_frame_begin(&w.world.camera);
    ui_bench_clear();
    w.queue();
    const u32 before = g_ui_draw_counts.vertices;
    state.ResumeTiming();
    calls = 0;
    const u64 news_before = g_ui_bench_news;
    u32 word = 0;
    for (const u32 layer : {20u, 22u}) {
      for (u32 ref = rend_layer(layer)->bins[kItemTypeCompact].head; ref != 0;) {
        auto* head = gfx_node_at<DrawNodeHead>(ref);
        auto* c = reinterpret_cast<CompactCommand*>(reinterpret_cast<u8*>(head) - offsetof(CompactCommand, head));
        ui_bench_apply(c->a, c->b, &word);
        if (c->callback != nullptr) c->callback(nullptr, nullptr, c->a, c->b, c->user);
        ++calls;
        ref = head->next;
      }
    }
    news += g_ui_bench_news - news_before;
    state.PauseTiming();
    vertices = g_ui_draw_counts.vertices - before;
    gfx_frame_end();
    state.ResumeTiming();
  }
  state.counters["calls/element"] = static_cast<f64>(calls) / kUiBenchElements;
  state.counters["vertices/element"] = static_cast<f64>(vertices) / kUiBenchElements;
  state.counters["heap allocations"] = static_cast<f64>(news);
}
BENCHMARK(BM_UiElementsCallbacks)->Unit(benchmark::kMicrosecond);

}  // namespace


