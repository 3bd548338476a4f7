// The uber draw executor over runs of 1,000 items of kind 47 position 3
// (colour-mapped), beside a naive routine that sends every declared value
// for every item: one mesh and block, blocks alternating, meshes
// alternating. The device operations only count their calls, so the times
// are the routines' own (the stand-in's share apart). Counters: device
// calls and ns per item of each, and their ratios (executor over naive).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "bench/render/render_world.h"
#include "engine/batches/material_item.h"
#include "engine/batches/material_k47.h"
#include "engine/batches/permdraw/permdraw.h"
#include "engine/batches/uber_tables.h"
#include "engine/core/arena.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/family.h"
#include "engine/gfx/texture.h"

namespace {

constexpr u32 kPdItems = 1000;
u64 g_pd_calls = 0;
f32 g_pd_sink = 0.0f;

IDirect3DVertexDeclaration9* pd_decl(const ShaderPermutation*, u32) {
  return reinterpret_cast<IDirect3DVertexDeclaration9*>(static_cast<uintptr_t>(0x1000));
}
const PermDrawOps kPdCountingOps = {
    pd_decl,
    [](IDirect3DVertexDeclaration9*) { ++g_pd_calls; },
    [](const ShaderPermutation*) { ++g_pd_calls; },
    [](const ShaderPermutation*) { ++g_pd_calls; },
    [](const BatchMesh*) {
      ++g_pd_calls;
      return true;
    },
    [](const BatchMesh*) { ++g_pd_calls; },
    [](u32, const Vec4* v, u32) {
      ++g_pd_calls;
      g_pd_sink += v->x;
    },
    [](u32, const Vec4* v, u32) {
      ++g_pd_calls;
      g_pd_sink += v->x;
    },
    [](const TextureEntry*, u32) { ++g_pd_calls; },
    [](u32) { ++g_pd_calls; },
    [](u32) { ++g_pd_calls; },
    [](u32, u32) { ++g_pd_calls; },
    [](u32) { ++g_pd_calls; },
    [](const BatchMesh*) { ++g_pd_calls; },
    [](u32, u32) { ++g_pd_calls; },
    [](u32, u32) { ++g_pd_calls; },
};

// Every declared value for every item: declaration, shaders, streams,
// indices, the colour map, the whole state word, c0-c3, the draw.
void pd_naive(const ShaderPermutation* perm, const Mat44& clip, DrawItem* first, u32 count) {
  const PermDrawOps& ops = g_permdraw_ops;
  for (u32 i = 0; i < count; ++i) {
    const auto& it = *gfx_item_node<MaterialRenderItem>(first[i]);
    ops.set_declaration(ops.declaration(perm, it.mesh->vertex_format));
    ops.set_vertex_shader(perm);
    ops.set_pixel_shader(perm);
    ops.bind_streams(it.mesh);
    if ((it.mesh->flags & 1) != 0) ops.set_indices(it.mesh);
    ops.bind_stage(it.block->colour_map, 0);
    ops.apply_state(it.state_low);
    Mat34 w = math_mat34_translate_local(it.local, Vec4{it.mesh->offset[0], it.mesh->offset[1], it.mesh->offset[2], 1});
    for (Vec4& r : w.r) r = Vec4{r.x * it.mesh->scale[0], r.y * it.mesh->scale[1], r.z * it.mesh->scale[2], r.w};
    const Mat44 c = math_mat44_mul_mat34(clip, w);
    ops.vs_constants(0, c.r, 4);
    ops.draw(it.mesh);
  }
  ops.restore_state(0);
}

void BM_PermDrawBesideNaive(benchmark::State& state) {
  renderbench::RenderWorld world;
  u8* mark = mem_up_mark(&g_arena);
  const PermDrawOps saved = g_permdraw_ops;
  g_permdraw_ops = kPdCountingOps;
  {
    std::vector<ShaderPermutation> perms(uber_tables::kUberPermutations);
    ShaderFamily family{};
    family.slot = 4;
    family.permutation_count = uber_tables::kUberPermutations;
    family.permutations = perms.data();
    for (ShaderPermutation& p : perms) p.family = &family;
    RenderCamera camera = world.camera;
    gfx_camera_stack_begin(&camera);
    BatchMesh meshes[2]{};
    for (BatchMesh& m : meshes) {
      m.primitive_count = 1, m.flags = 1, m.primitive_type = 4, m.vertex_format = 5;
      for (f32& s : m.scale) s = 1.0f;
    }
    TextureEntry tex{0xFFFF, kNoSlot, {64}, {}};
    K47MaterialBlock blocks[2]{};
    for (K47MaterialBlock& b : blocks) b.head.colour_map = &tex;
    auto* items = static_cast<MaterialRenderItem*>(mem_up_try(&g_arena, sizeof(MaterialRenderItem) * kPdItems, 16));
    std::vector<DrawItem> draw(kPdItems);
    const u32 mode = static_cast<u32>(state.range(0));  // 0 shared, 1 blocks alternate, 2 meshes alternate
    for (u32 i = 0; i < kPdItems; ++i) {
      std::memset(static_cast<void*>(&items[i]), 0, sizeof(MaterialRenderItem));
      items[i].mesh = &meshes[mode == 2 ? i & 1 : 0];
      items[i].block = &blocks[mode == 1 ? i & 1 : 0].head;
      items[i].state_low = 0x50;
      items[i].local = math_mat34_identity();
      items[i].local.r[0].w = static_cast<f32>(i);
      draw[i].node = static_cast<u32>(reinterpret_cast<u8*>(&items[i]) - g_arena.base);
    }
    const u8 position = 3;
    const ShaderPermutation* perm = &perms[uber_tables::kKind47Map[position]];
    using Clock = std::chrono::steady_clock;
    Clock::duration ours{}, naive{};
    u64 our_calls = 0, naive_calls = 0;
    for (auto _ : state) {
      g_pd_calls = 0;
      const auto t0 = Clock::now();
      permdraw_execute(&family, uber_tables::kKind47Map, position, draw.data(), kPdItems);
      const auto t1 = Clock::now();
      our_calls += g_pd_calls;
      g_pd_calls = 0;
      pd_naive(perm, camera.view_projection, draw.data(), kPdItems);
      const auto t2 = Clock::now();
      naive_calls += g_pd_calls;
      ours += t1 - t0;
      naive += t2 - t1;
    }
    benchmark::DoNotOptimize(g_pd_sink);
    const double n = static_cast<double>(state.iterations()) * kPdItems;
    const double ours_ns = std::chrono::duration<double, std::nano>(ours).count() / n;
    const double naive_ns = std::chrono::duration<double, std::nano>(naive).count() / n;
    state.counters["calls_per_item"] = static_cast<double>(our_calls) / n;
    state.counters["naive_calls_per_item"] = static_cast<double>(naive_calls) / n;
    state.counters["ns_per_item"] = ours_ns;
    state.counters["naive_ns_per_item"] = naive_ns;
    state.counters["calls_ratio"] = naive_calls != 0 ? static_cast<double>(our_calls) / naive_calls : 0;
    state.counters["time_ratio"] = naive_ns > 0 ? ours_ns / naive_ns : 0;
    gfx_camera_stack_end();
  }
  g_permdraw_ops = saved;
  mem_up_restore(&g_arena, mark);
}
BENCHMARK(BM_PermDrawBesideNaive)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
