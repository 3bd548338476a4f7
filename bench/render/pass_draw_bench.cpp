// The mesh pass's routines over runs of 1,000 items of one mesh (position
// 0 unskinned; position 1 skinned with two palettes alternating) beside a
// naive routine that sends everything for every item, over device
// operations that only count; and batch_emit_instance_runs over 10,000
// instances beside a memcpy of the items' bytes. Counters: device calls
// and items per ms of each, and their ratios.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "bench/render/render_world.h"
#include "engine/batches/lit_batch.h"
#include "engine/batches/material_item.h"
#include "engine/permdraw/pass_draw.h"
#include "engine/permdraw/permdraw.h"
#include "engine/batches/uber_kinds.h"
#include "engine/batches/uber_tables.h"
#include "engine/core/arena.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/family.h"
#include "engine/gfx/model.h"
#include "engine/render/procedural.h"

#include "bench/render/counting_ops.h"

namespace {

// Two benchmarks that start a renderer world, mark the arena, overwrite some process-wide globals
// and put them back at the end. The first installs counting operation tables and, in each
// iteration, runs the pass executor and then the naive loop over the same draw array, reading the
// shared call counter after each. The second emits instances into a layer's bins and times a plain
// byte copy next to it. Both add up their own clock readings and turn them into counters after the
// loop.
constexpr u32 kMpItems = 1000;
// Both entries add to the same counter as kBenchCountingOps, so calls made through either table
// end up in one total.
const PassDrawOps kMpCountingPassOps = {[](const BatchMesh*) {
                                          ++g_bench_device_calls;
                                          return true;
                                        },
                                        [](u16) { ++g_bench_device_calls; }};

// Everything for every item: declaration, shaders, streams, indices, the
// skinned mesh's scale and offset, the state word, the palette, c0-c3, the
// draw.
void mp_naive(const ShaderPermutation* perm, const Mat44& clip, DrawItem* first, u32 count, bool skinned) {
  // The tables are read from the globals, so the counting ones must be installed before the call.
  // An unskinned indexed item makes 8 counted calls and a skinned one 10; the declaration lookup
  // is not counted. With the one restore at the end, 1,000 unskinned items give 8,001 calls, or
  // 8.001 per item.
  const PermDrawOps& ops = g_permdraw_ops;
  for (u32 i = 0; i < count; ++i) {
    const auto& it = *gfx_item_node<MaterialRenderItem>(first[i]);
    ops.set_declaration(ops.declaration(perm, it.mesh->depth_vertex_format));
    ops.set_vertex_shader(perm);
    ops.set_pixel_shader(perm);
    g_pass_draw_ops.bind_depth_streams(it.mesh);
    if ((it.mesh->flags & 1) != 0) ops.set_indices(it.mesh);
    if (skinned) {
      const Vec4 so[2] = {Vec4{it.mesh->scale[0], 0, 0, 0}, Vec4{it.mesh->offset[0], 0, 0, 0}};
      ops.vs_constants(22, so, 2);
      const auto* p = static_cast<const PaletteEntry*>(it.skin_palette);
      // Three vectors go out per matrix, read straight through from the first row, so the
      // palette's matrices must be contiguous. A palette of 4 fills 12 registers, c32 to c43.
      ops.vs_constants(32, &p->matrices[0].r[0], 3 * p->count);
    }
    // Clears bits 5 to 15 and bit 18, then sets bit 4. The bench's word 0x130010 has none of the
    // cleared bits and already has bit 4, so it comes out unchanged.
    ops.apply_state((it.state_low & ~0x4FFE0u) | 0x10u);
    const Mat44 c = math_mat44_mul_mat34(clip, it.local);
    ops.vs_constants(0, c.r, 4);
    ops.draw(it.mesh);
  }
  ops.restore_state(0);
}

void BM_MeshPassBesideNaive(benchmark::State& state) {
  renderbench::RenderWorld world;
  u8* mark = mem_up_mark(&g_arena);
  const PermDrawOps saved = g_permdraw_ops;
  const PassDrawOps saved_pass = g_pass_draw_ops;
  g_permdraw_ops = kBenchCountingOps;
  g_pass_draw_ops = kMpCountingPassOps;
  {
    std::vector<ShaderPermutation> perms(uber_tables::kUberPermutations);
    ShaderFamily family{};
    family.slot = 4;
    family.permutation_count = uber_tables::kUberPermutations;
    family.permutations = perms.data();
    // Apart from this link the permutations stay value-initialised. That is enough here because
    // the counting operations ignore the permutation they are given.
    for (ShaderPermutation& p : perms) p.family = &family;
    RenderCamera camera = world.camera;
    gfx_camera_stack_begin(&camera);
    BatchMesh mesh{};
    mesh.primitive_count = 1, mesh.flags = 1, mesh.primitive_type = 4, mesh.vertex_format = 5;
    mesh.depth_vertex_format = 5;
    for (f32& s : mesh.scale) s = 1.0f;
    std::vector<Mat34> bones(8, math_mat34_identity());
    // Both palettes hold identity matrices but start at different addresses, bones 0 and 4. Items
    // pick one by i & 1, so neighbouring items never share a palette.
    const PaletteEntry palettes[2] = {{bones.data(), 4}, {bones.data() + 4, 4}};
    const bool skinned = state.range(0) != 0;
    auto* items = static_cast<MaterialRenderItem*>(mem_up_try(&g_arena, sizeof(MaterialRenderItem) * kMpItems, 16));
    std::vector<DrawItem> draw(kMpItems);
    for (u32 i = 0; i < kMpItems; ++i) {
      std::memset(static_cast<void*>(&items[i]), 0, sizeof(MaterialRenderItem));
      items[i].mesh = &mesh;
      items[i].state_low = 0x130010;
      items[i].skin_palette = skinned ? &palettes[i & 1] : nullptr;
      items[i].local = math_mat34_identity();
      // Each item gets its own x translation, so its clip matrix differs from its neighbour's and
      // c0-c3 cannot be carried over from one item to the next.
      items[i].local.r[0].w = static_cast<f32>(i);
      // A draw item names its node by a 32-bit offset from the arena base. The items therefore
      // have to come from g_arena; a vector's storage could not be addressed this way.
      draw[i].node = static_cast<u32>(reinterpret_cast<u8*>(&items[i]) - g_arena.base);
    }
    const u32 position = skinned ? 1 : 0;
    const ShaderPermutation* perm = &perms[uber_tables::kMeshPassMap[position]];
    using Clock = std::chrono::steady_clock;
    Clock::duration ours{}, naive{};
    u64 our_calls = 0, naive_calls = 0;
    for (auto _ : state) {
      // The counter is shared, so it is zeroed before each routine; otherwise the naive total
      // would include the executor's calls.
      g_bench_device_calls = 0;
      const auto t0 = Clock::now();
      permdraw_mesh_pass_execute(&family, position, draw.data(), kMpItems);
      const auto t1 = Clock::now();
      our_calls += g_bench_device_calls;
      g_bench_device_calls = 0;
      mp_naive(perm, camera.view_projection, draw.data(), kMpItems, skinned);
      const auto t2 = Clock::now();
      naive_calls += g_bench_device_calls;
      ours += t1 - t0;
      naive += t2 - t1;
    }
    benchmark::DoNotOptimize(g_bench_device_sink);
    bench_report_beside(state, static_cast<double>(state.iterations()) * kMpItems, our_calls, naive_calls, ours, naive);
    gfx_camera_stack_end();
  }
  // The real tables come back after the inner scope has closed, when the family, mesh and palettes
  // that the items pointed at are gone.
  g_permdraw_ops = saved;
  g_pass_draw_ops = saved_pass;
  mem_up_restore(&g_arena, mark);
}
BENCHMARK(BM_MeshPassBesideNaive)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// ---- Instance runs ----

constexpr u32 kIrInstances = 10000;

void BM_InstanceRunsBesideMemcpy(benchmark::State& state) {
  renderbench::RenderWorld world;
  u8* mark = mem_up_mark(&g_arena);
  gfx_command_arena_init();
  const u8 saved_registered = g_lit_batch_registered;
  const u8 saved_number = g_lit_batch.item.number;
  g_lit_batch_registered = 1;
  // The emitted counter at the end reads bins[3], so this number and that index have to change
  // together.
  g_lit_batch.item.number = 3;
  {
    BatchMesh mesh{};
    for (f32& s : mesh.scale) s = 1.0f;
    mesh.sphere[3] = 1.0f;
    for (u32 c = 0; c < 3; ++c) mesh.box_half[c] = 1.0f;
    ModelDrawRecord request{};
    request.geometry = reinterpret_cast<u8*>(&mesh);
    request.kind = 166;
    request.word0 = 0x10010;
    request.tag = 0xFF;
    request.word4 = 2;
    request.world = math_mat34_identity();
    request.world2 = request.world;
    std::vector<ModelRecordInstance> instances(kIrInstances);
    for (u32 i = 0; i < kIrInstances; ++i) {
      instances[i].pass_mask = 0xFF;
      instances[i].current = math_mat34_identity();
      instances[i].current.r[0].w = static_cast<f32>(i);
      instances[i].previous = instances[i].current;
    }
    static DrawListLayer layer;
    const size_t bytes = sizeof(MaterialRenderItem) * kIrInstances;
    std::vector<u8> src(bytes, 1), dst(bytes);
    using Clock = std::chrono::steady_clock;
    Clock::duration ours{}, copy{};
    for (auto _ : state) {
      // The layer is static and would keep its bins between iterations and runs. Starting it
      // afresh makes the emitted counter show one iteration's items instead of a running sum.
      layer = DrawListLayer{};
      gfx_command_arena_begin(0);
      const auto t0 = Clock::now();
      batch_emit_instance_runs(&request, 1, &layer, 9, instances.data(), kIrInstances, 2);
      const auto t1 = Clock::now();
      std::memcpy(dst.data(), src.data(), bytes);
      benchmark::DoNotOptimize(dst.data());
      const auto t2 = Clock::now();
      ours += t1 - t0;
      copy += t2 - t1;
    }
    // Ten iterations make 100,000 items; if they took 5 ms, items_per_ms is 20,000. A zero
    // duration reports 0 instead of dividing by it.
    const double n = static_cast<double>(state.iterations()) * kIrInstances;
    const double ours_ms = std::chrono::duration<double, std::milli>(ours).count();
    const double copy_ms = std::chrono::duration<double, std::milli>(copy).count();
    state.counters["items_per_ms"] = ours_ms > 0 ? n / ours_ms : 0;
    state.counters["memcpy_items_per_ms"] = copy_ms > 0 ? n / copy_ms : 0;
    state.counters["time_ratio"] = copy_ms > 0 ? ours_ms / copy_ms : 0;
    state.counters["emitted"] = static_cast<double>(layer.bins[3].count);
  }
  g_lit_batch_registered = saved_registered;
  g_lit_batch.item.number = saved_number;
  gfx_command_arena_reset();
  mem_up_restore(&g_arena, mark);
}
BENCHMARK(BM_InstanceRunsBesideMemcpy)->Unit(benchmark::kMicrosecond);

}  // namespace
