// One menu frame: a six-item page of landed signs with the title and the
// back sign, the list's update (stepping, dimming, pick boxes, the
// selection's focus), the sign system's update and draw, and the pointer's
// dispatch over full lists (30 scene boxes, 20 UI boxes, 50 rectangles),
// against the LED pools' cell step alone over the same panels (the signs
// bench's floor): the menus' cost is the difference. Heap calls per frame
// are counted (0 expected). Goal: the menu frame beyond the cell step under
// 0.5 ms.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>

#include "engine/core/frame_globals.h"
#include "engine/fx/fx_packets.h"
#include "engine/gfx/model.h"
#include "engine/text/canvas.h"
#include "engine/ui/menu_list.h"
#include "engine/ui/menu_sign.h"
#include "engine/ui/ui_pointer.h"
#include "bench/ui/sign_host.h"

namespace {
std::atomic<u64> g_menu_bench_heap{0};
}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
extern "C" void* __libc_malloc(size_t);
extern "C" void* malloc(size_t n) {
  g_menu_bench_heap.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
#endif

namespace {

ModelAsset g_menu_bench_models[4];

// The mouse at the centre, moving a pixel to and fro, the button held.
u32 g_menu_bench_frame = 0;
void menu_bench_input(UiPointerInput* in) {
  *in = UiPointerInput{640 + static_cast<i32>(g_menu_bench_frame & 1u), 360,
                       640 + static_cast<i32>((g_menu_bench_frame + 1) & 1u), 1, 1, 0.0f, 1, 1280, 720};
}
void menu_bench_cameras(Mat44* scene, Mat44* ui, Mat34* camera) {
  constexpr f32 q = 1000.0f / (1000.0f - 0.1f);
  *scene = Mat44{{{1, 0, 0, 0}, {0, 1.0f / 0.5625f, 0, 0}, {0, 0, q, -0.1f * q}, {0, 0, 1, 0}}};
  *ui = *scene;
  *camera = math_mat34_identity();
}
f32 menu_bench_frame_time() { return 1.0f / 60.0f; }
const UiPointerHostOps kMenuBenchPointer = {menu_bench_input, menu_bench_cameras, menu_bench_frame_time, nullptr};

void menu_bench_activate(void*) {}
void menu_bench_rect_hover(u64, u32, const UiRect&, bool) {}
void menu_bench_box_hover(u64, bool) {}
const MenuItem kMenuBenchItems[6] = {
    {0, 0, 335, menu_bench_activate, nullptr, 1, 0, 0, nullptr, nullptr},
    {0, 0, 337, menu_bench_activate, nullptr, 1, 0, 0, nullptr, nullptr},
    {0, 0, 333, menu_bench_activate, nullptr, 1, 0, 0, nullptr, nullptr},
    {0, 0, 334, menu_bench_activate, nullptr, 1, 0, 0, nullptr, nullptr},
    {0, 0, 336, menu_bench_activate, nullptr, 1, 0, 0, nullptr, nullptr},
    {0, 0, 338, menu_bench_activate, nullptr, 1, 0, 0, nullptr, nullptr},
};
const MenuPage kMenuBenchPage = {kMenuBenchItems, 6, 40.0f, 0.45f, 0.25f, 0};

struct MenuBenchWorld {
  MenuList list{};
  MenuListItem items[6]{};
  MenuSignDesc title{0, &signhost::kKinds[0], 0, 0.0f, 0.55f, 12.0f, 332, 0};
  MenuSignDesc back{0, &signhost::kKinds[2], 3, 0.7f, -0.85f, 25.0f, 0, 3};
  static MenuBenchWorld& get() {
    static MenuBenchWorld w;
    return w;
  }
  MenuBenchWorld() {
    g_frame.frame_time = 1.0f / 60.0f;
    ui_canvas_setup(720, 0, 1280, 0, 16.0f / 9.0f);
    for (u32 k = 0; k < 4; ++k) signhost::g_models[k] = &g_menu_bench_models[k];
    ui_sign_host_set(&signhost::kHost);
    ui_sign_system_init();
    ui_sign_system_link();
    ui_pointer_host_set(&kMenuBenchPointer);
    ui_pointer_init();
    ui_list_layout(this, &kMenuBenchPage, &list, items);
    ui_list_show_signs(&list);
    ui_sign_show(&title, false);
    ui_sign_show(&back, false);
    for (u32 f = 0; f < 240; ++f) frame();
  }
  void frame() {
    ++g_menu_bench_frame;
    // Full lists: the list's six boxes and the back sign's fill the UI list
    // up to its 20 with others'; 30 scene boxes; 50 rectangles.
    ui_list_update(&list);
    ui_list_pick_boxes(back.handle, UiPickBoxCallbacks{nullptr, menu_bench_box_hover, nullptr, 0, 0}, nullptr);
    const Mat34 far = math_mat34_from_translation(Vec4{0, 0, 500, 1});
    while (g_ui_pick_ui.count < kUiPickUiBoxes) {
      ui_pick_add(UiPickBoxCallbacks{nullptr, menu_bench_box_hover, nullptr, 0, 0}, &g_ui_pick_ui, Vec4{1, 1, 1, 0}, far);
    }
    for (u32 i = 0; i < kUiPickSceneBoxes; ++i) {
      ui_pick_add(UiPickBoxCallbacks{nullptr, menu_bench_box_hover, nullptr, 0, 0}, &g_ui_pick_scene, Vec4{1, 1, 1, 0},
                  far);
    }
    for (u32 i = 0; i < kUiPickRects; ++i) {
      ui_pick_rect_add(UiRect{0, 0, 10, 10, 1, 1}, UiPickCallbacks{nullptr, menu_bench_rect_hover, 0, 0});
    }
    ui_sign_system_update();
    ui_pointer_update();
    ui_sign_system_draw();
    emit_packets_clear();
  }
};

void BM_MenuFrame(benchmark::State& state) {
  MenuBenchWorld& w = MenuBenchWorld::get();
  const u64 before = g_menu_bench_heap.load();
  u64 frames = 0;
  for (auto _ : state) {
    w.frame();
    ++frames;
  }
  state.counters["heap_calls_per_frame"] =
      static_cast<double>(g_menu_bench_heap.load() - before) / static_cast<double>(frames ? frames : 1);
  state.counters["landed"] = static_cast<double>(g_menu_sign_counts.landed);
  state.counters["boxes_per_frame"] =
      static_cast<double>(g_ui_pointer_counts.boxes) / static_cast<double>(g_ui_pointer_counts.updates);
}

// The floor: the LED pools' cell step over the same panels.
void BM_MenuPanelsCellStep(benchmark::State& state) {
  MenuBenchWorld::get();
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

BENCHMARK(BM_MenuFrame)->Name("MenuFrameVsCellStep/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MenuPanelsCellStep)->Name("MenuFrameVsCellStep/floor")->Unit(benchmark::kMicrosecond);
