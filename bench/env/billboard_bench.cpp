// The planet city's billboard shell: the render hook's work for one frame
// (cell cull, depth keys, the sort, the quads written and uploaded, one
// draw) for the built-in shell (628 billboards) and a dense one (20,000),
// with a camera of a wide field at the centre, against the floor of the
// same frame: std::sort of as many keys plus memcpy of the vertex bytes.
// Counters: quads drawn per frame, vertex bytes.
// - the cull and sort alone (env_billboard_cull and env_billboard_keys:
//   visible cells, both view tests, the keys, sort_u32_keys) against
//   std::sort of the same keys in their collection order. Counter: keys.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "bench/render/render_world.h"
#include "engine/core/arena.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/device.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/rings.h"
#include "engine/gfx/slots.h"
#include "game/environments/billboard_shell.h"

namespace {

constexpr u32 kBenchAtlasSlot = 300;

BillboardDef bench_billboard_def(bool dense) {
  BillboardDef d = kBillboardDefCity;
  // 20,000 over the band's area of 4 pi.
  if (dense) d.density = 20000.0f / 12.566371f;
  return d;
}

struct BillboardBenchView {
  renderbench::RenderWorld world{16.0f / 9.0f};
  u8* mark = nullptr;
  TextureEntry* kept = nullptr;
  TextureEntry texture{};
  BillboardAtlas atlas{0x00020984u, kBenchAtlasSlot | 0x04048000u, 1.0f, 2, 2};
  BillboardDef def{};
  BillboardShell shell{};
  DrawItem item{};
  std::vector<u32> keys;  // the frame's keys, as the hook makes them
  std::vector<u32> frame_keys;  // the cull's own keys in collection order
  bool ready = false;
  u64 quads = 0;
  explicit BillboardBenchView(bool dense) : def(bench_billboard_def(dense)) {
    mark = mem_up_mark(&g_arena);
    kept = g_texture_slots.slots[kBenchAtlasSlot].entry;
    texture.sampler.width = 256;
    texture.sampler.height = 256;
    g_texture_slots.slots[kBenchAtlasSlot].entry = &texture;
    gfx_camera_set(math_mat34_identity(), &world.camera,
                   ProjectionParams{2.6f, 16.0f / 9.0f, 1.0f, 2000.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f});
    gfx_camera_stack_begin(&world.camera);
    static DrawListSet set;
    set.layer_count = 8;
    gfx_layer_bins_clear(&set);
    gfx_command_arena_begin(0);
    scene96_hook_forget();
    if (scene96_hook_register() == 0 || !env_billboard_init(&shell, 0x5747B96u, &atlas, &def)) return;
    BillboardItem* node = scene96_billboard_queue(&set.layers[7], math_mat34_identity(), Vec4{0, 1, 0, 0}, &shell, 252);
    if (node == nullptr) return;
    item = DrawItem{gfx_node_ref(node), scene96_hook_bin() << kCommandTypeShift, 0, 0, 0, 0};
    gfx_dev()->BeginScene();
    const u64 before = g_billboard_counts.drawn;
    gfx_dynamic_rings_discard();
    scene96_billboard_draw(scene96_hook_bin(), 0, &item, 1);
    quads = g_billboard_counts.drawn - before;
    // The peer's keys: the billboards in front of the camera, by the same
    // rule (depth scaled so 2000 maps to 0x7fff).
    for (u32 i = 0; i < shell.generated && keys.size() < quads; ++i) {
      const Vec4 q = math_mat34_transform_point(node->world, Vec4{shell.billboards[i].x, shell.billboards[i].y,
                                                                  shell.billboards[i].z, 1.0f});
      if (q.z < 0.0f) continue;
      const u32 d = static_cast<u32>(std::min(q.z * 32767.0f / 2000.0f, 32767.0f));
      keys.push_back((0x7fffu - d) << 16 | i);
    }
    // The frame's own keys, in their collection order (cells ascending,
    // indices ascending within them) for the peer.
    std::vector<u16> cells(shell.cell_count + 1u);
    u32 total = 0;
    const u32 visible = env_billboard_cull(shell, node->world, world.camera, cells.data(), &total);
    frame_keys.resize(total);
    frame_keys.resize(env_billboard_keys(shell, node->world, world.camera, cells.data(), visible, frame_keys.data(),
                                         total, nullptr));
    std::sort(frame_keys.begin(), frame_keys.end(), [](u32 a, u32 b) { return (a & 0xFFFF) < (b & 0xFFFF); });
    ready = quads != 0;
  }
  ~BillboardBenchView() {
    if (gfx_dev() != nullptr) gfx_dev()->EndScene();
    gfx_camera_stack_end();
    gfx_command_arena_begin(0);
    scene96_hook_forget();
    g_texture_slots.slots[kBenchAtlasSlot].entry = kept;
    mem_up_restore(&g_arena, mark);
  }
};

void BM_BillboardFrame(benchmark::State& state) {
  BillboardBenchView v(state.range(0) != 0);
  if (!v.ready) {
    state.SkipWithError("the view drew nothing");
    return;
  }
  const u64 before = g_billboard_counts.drawn, runs = g_billboard_counts.runs;
  const u32 touched = static_cast<u32>(v.quads * kBillboardQuadBytes + (1u << 16));
  for (auto _ : state) {
    // A frame's ring, touched once outside the timing (the stand-in's
    // fresh pages are its cost, not the hook's).
    state.PauseTiming();
    gfx_dynamic_rings_discard();
    void* data = nullptr;
    if (d3d_succeeded(g_dynamic_rings.vb->Lock(0, touched, &data, D3DLOCK_NOOVERWRITE)) && data != nullptr) {
      std::memset(data, 0, touched);
      g_dynamic_rings.vb->Unlock();
    }
    state.ResumeTiming();
    scene96_billboard_draw(scene96_hook_bin(), 0, &v.item, 1);
  }
  state.counters["quads"] =
      static_cast<double>(g_billboard_counts.drawn - before) / static_cast<double>(g_billboard_counts.runs - runs);
  state.counters["bytes"] = static_cast<double>(v.quads * kBillboardQuadBytes);
}
BENCHMARK(BM_BillboardFrame)->Arg(0)->Arg(1)->Name("BM_BillboardFrame_vs_sort_memcpy/ours");

void BM_BillboardFloor(benchmark::State& state) {
  std::vector<u32> keys;
  u64 bytes = 0;
  {
    BillboardBenchView v(state.range(0) != 0);
    keys = v.keys;
    bytes = v.quads * kBillboardQuadBytes;
  }
  std::vector<u32> work(keys.size());
  std::vector<u8> from(bytes + 1, 7), to(bytes + 1);
  for (auto _ : state) {
    work = keys;
    std::sort(work.begin(), work.end());
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(work.data());
    benchmark::ClobberMemory();
  }
  state.counters["keys"] = static_cast<double>(keys.size());
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BillboardFloor)->Arg(0)->Arg(1)->Name("BM_BillboardFrame_vs_sort_memcpy/floor");

void BM_BillboardCullSort(benchmark::State& state) {
  BillboardBenchView v(state.range(0) != 0);
  if (!v.ready) {
    state.SkipWithError("the view drew nothing");
    return;
  }
  const BillboardItem* node = gfx_item_node<BillboardItem>(v.item);
  std::vector<u16> cells(v.shell.cell_count + 1u);
  std::vector<u32> keys(v.shell.generated);
  u32 n = 0;
  for (auto _ : state) {
    u32 total = 0;
    const u32 visible = env_billboard_cull(v.shell, node->world, v.world.camera, cells.data(), &total);
    n = env_billboard_keys(v.shell, node->world, v.world.camera, cells.data(), visible, keys.data(), total, nullptr);
    benchmark::DoNotOptimize(keys.data());
  }
  state.counters["keys"] = static_cast<double>(n);
}
BENCHMARK(BM_BillboardCullSort)->Arg(0)->Arg(1)->Name("BM_BillboardCullSort_vs_std_sort/ours");

void BM_BillboardKeysStdSort(benchmark::State& state) {
  std::vector<u32> keys;
  {
    BillboardBenchView v(state.range(0) != 0);
    keys = v.frame_keys;
  }
  std::vector<u32> work(keys.size());
  for (auto _ : state) {
    work = keys;
    std::sort(work.begin(), work.end());
    benchmark::DoNotOptimize(work.data());
  }
  state.counters["keys"] = static_cast<double>(keys.size());
}
BENCHMARK(BM_BillboardKeysStdSort)->Arg(0)->Arg(1)->Name("BM_BillboardCullSort_vs_std_sort/peer");

}  // namespace
