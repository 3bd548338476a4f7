// Eight landed menu signs (two of each kind) through the sign system's
// update and draw, against the LED pools' cell step alone over the same
// panels (the part of the frame the LED panels' own bench measures): the
// signs' cost beyond their cells is the difference. Heap calls per frame
// are counted (0 expected). Goal: the signs' own work under 0.3 ms a frame.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>

#include "engine/core/frame_globals.h"
#include "engine/fx/fx_packets.h"
#include "engine/gfx/model.h"
#include "engine/ui/draw/menu_sign.h"

namespace {
std::atomic<u64> g_sign_bench_heap{0};
}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
extern "C" void* __libc_malloc(size_t);
extern "C" void* malloc(size_t n) {
  g_sign_bench_heap.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
#endif

namespace {

ModelAsset g_sign_bench_models[4];
u8 g_sign_bench_nodes[16];
u8 g_sign_bench_flags = 0;
const u32 kSignBenchKinds[4] = {0, 1, 2, 3};

void* sign_bench_take(const ModelAsset*, const Mat34&) { return g_sign_bench_nodes; }
void sign_bench_give(void*) {}
void sign_bench_move(void*, const Mat34&) {}
void sign_bench_view(MenuSignView* v) {
  v->camera_to_world = math_mat34_identity();
  v->fx = 1.0f;
  v->fy = 0.5625f;
  v->width = 1280;
  v->height = 720;
}
bool sign_bench_model(u64 key, const u32*, u32 count, MenuSignModel* out) {
  for (u32 k = 0; k < 4; ++k) {
    if (kMenuSignKindTable[k].model_key != key) continue;
    out->model = &g_sign_bench_models[k];
    for (u32 i = 0; i < count; ++i) {
      out->bones[i] = static_cast<u16>(i);
      out->rest_y[i] = k == 3 ? (i == 1 || i == 6 ? 1.1f : i == 5 ? 1.0f : i == 3 ? -0.8f : -0.9f) : 0.0f;
    }
    return true;
  }
  return false;
}
const char* sign_bench_text(u32) { return "OPTIONS"; }
const MenuSignHostOps kSignBenchHost = {sign_bench_take,  sign_bench_give,  sign_bench_move, &g_sign_bench_flags,
                                        sign_bench_view,  sign_bench_model, nullptr,         sign_bench_text};

struct SignBenchWorld {
  MenuSignDesc descs[8]{};
  static SignBenchWorld& get() {
    static SignBenchWorld w;
    return w;
  }
  SignBenchWorld() {
    g_frame.frame_time = 1.0f / 60.0f;
    ui_sign_host_set(&kSignBenchHost);
    ui_sign_system_init();
    ui_sign_system_link();
    for (u32 i = 0; i < 8; ++i) {
      descs[i] = MenuSignDesc{0, &kSignBenchKinds[i % 4], i % 4, -0.5f + 0.3f * static_cast<f32>(i % 4),
                              i < 4 ? 0.4f : -0.4f, 12.0f, 1, 0};
      ui_sign_show(&descs[i], true);
    }
    for (u32 f = 0; f < 240; ++f) frame();
  }
  void frame() {
    // Owners keep their signs: a redraw of every line as a menu list asks.
    for (u32 i = 0; i < g_menu_signs.live; ++i) ui_sign_set_dimmed(false, &g_menu_signs.signs[i]);
    ui_sign_system_update();
    ui_sign_system_draw();
    emit_packets_clear();
  }
};

void BM_SignsUpdateAndDraw(benchmark::State& state) {
  SignBenchWorld& w = SignBenchWorld::get();
  const u64 before = g_sign_bench_heap.load();
  u64 frames = 0;
  for (auto _ : state) {
    w.frame();
    ++frames;
  }
  state.counters["heap_calls_per_frame"] =
      static_cast<double>(g_sign_bench_heap.load() - before) / static_cast<double>(frames ? frames : 1);
  state.counters["landed"] = static_cast<double>(g_menu_sign_counts.landed);
}

// The peer: the LED pools' cell step over the same panels.
void BM_SignPanelsCellStep(benchmark::State& state) {
  SignBenchWorld::get();
  for (auto _ : state) {
    for (auto& kind_pools : g_menu_signs.pools) {
      for (LedPanelPool& pool : kind_pools) {
        for (u32 i = 0; i < pool.live; ++i) pool.panels[i].keep_alive = 1;
        if (pool.capacity != 0) led_panel_pool_update(&pool);
      }
    }
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(BM_SignsUpdateAndDraw)->Name("SignsVsCellStep/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SignPanelsCellStep)->Name("SignsVsCellStep/peer")->Unit(benchmark::kMicrosecond);
