// Eight landed menu signs (two of each kind) through the sign system's
// update and draw, against the LED pools' cell step alone over the same
// panels (the part of the frame the LED panels' own bench measures): the
// signs' cost beyond their cells is the difference. The signs' models carry
// skeletons (loaded and checked as the link leaves them), so the draw poses
// and draws every body (twelve a frame) into a batch kind that takes the
// records and does nothing. Heap calls per frame are counted (0 expected).
// Goal: the signs' own work under 0.3 ms a frame.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/anim/anim.h"
#include "engine/anim/pose.h"
#include "engine/assets/dtype_records.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/fx/fx_packets.h"
#include "engine/gfx/model.h"
#include "engine/ui/menu_sign.h"
#include "tests/engine/gfx/model_fixture.h"
#include "tools/database/adb_records.h"
#include "bench/ui/sign_host.h"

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

// A model of `nodes` nodes (all under node 0, 1 apart along x), a mesh at
// each, and a skeleton of one root bone per node, placed in the arena,
// relocated and checked.
const ModelAsset* sign_bench_model_of(u32 nodes) {
  modeltest::Desc d;
  d.first = 0;
  d.end = static_cast<u16>(nodes);
  adbw::SkeletonDesc sk;
  sk.name = "sign bench";
  for (u32 i = 0; i < nodes; ++i) {
    d.parents.push_back(i == 0 ? 0 : 1);
    d.poses.push_back(modeltest::translation(static_cast<f32>(i), 0, 0));
    d.meshes.push_back(ModelMesh{static_cast<u16>(i + 1), 0, 0, -1, i});
    adbw::SkeletonBone b;
    b.name_hash = i + 1;
    b.before[3] = static_cast<float>(i);
    sk.bones.push_back(b);
  }
  ModelAsset* model = modeltest::build(d);
  const std::vector<uint8_t> bytes = adbw::skeleton(sk);
  auto* at = static_cast<u8*>(mem_up_take(&g_arena, bytes.size(), 16));
  std::memcpy(at, bytes.data(), bytes.size());
  RecordRef r;
  r.data = at;
  r.span = arena_span_of(at, bytes.size());
  r.bytes = static_cast<u32>(bytes.size());
  if (!dtype_relocate_record(16, r) || anim_skeleton_accept(at, bytes.size()) != PoseRefusal::kNone) std::abort();
  model->layers = ArenaRef<u8>::of(at);
  return model;
}

// The batch kind the posed draws hand their records to.
BatchKind* sign_bench_find(u32) {
  alignas(16) static u8 kind[64];
  return reinterpret_cast<BatchKind*>(kind);
}
void sign_bench_records(BatchKind*, void*, ModelDrawRecord* first, u32 count, u32, u32) {
  benchmark::DoNotOptimize(first);
  benchmark::DoNotOptimize(count);
}
const ModelKindOps kSignBenchKindOps = {sign_bench_find, nullptr, nullptr, sign_bench_records};

struct SignBenchWorld {
  MenuSignDesc descs[8]{};
  static SignBenchWorld& get() {
    static SignBenchWorld w;
    return w;
  }
  SignBenchWorld() {
    g_frame.frame_time = 1.0f / 60.0f;
    for (u32 k = 0; k < 4; ++k) signhost::g_models[k] = sign_bench_model_of(k == 1 || k == 2 ? 3 : 7);
    g_model_kind_ops = &kSignBenchKindOps;
    rend_blend_layers_install(anim_blend_layers);
    ui_sign_host_set(&signhost::kHost);
    ui_sign_system_init();
    ui_sign_system_link();
    for (u32 i = 0; i < 8; ++i) {
      descs[i] = MenuSignDesc{0, &signhost::kKinds[i % 4], i % 4, -0.5f + 0.3f * static_cast<f32>(i % 4),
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
  const u32 posed = g_menu_sign_counts.bodies_posed;
  w.frame();
  state.counters["bodies_posed_per_frame"] = static_cast<double>(g_menu_sign_counts.bodies_posed - posed);
  state.counters["bodies_unposed"] = static_cast<double>(g_menu_sign_counts.bodies_unposed);
}

// The floor: the LED pools' cell step over the same panels.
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
BENCHMARK(BM_SignPanelsCellStep)->Name("SignsVsCellStep/floor")->Unit(benchmark::kMicrosecond);
