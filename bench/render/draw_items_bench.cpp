// Draw items over the headless device: collection, sort and dispatch of
// 10,000 and 50,000 nodes (full render items, short render items and draw
// commands, a quarter of the culled kinds outside the view), with counters
// in nanoseconds per node for each stage; the dispatch is timed again with
// no device, and the difference is the stand-in's own share. Then the
// engine's sort (ours) against std::sort with the same comparison on the
// same items (peer), and std::sort on items that carry a native node
// pointer (32 bytes) beside them, for the 24-byte items with arena
// references.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/render/render_world.h"
#include "engine/assets/files.h"
#include "engine/batches/perm.h"
#include "engine/core/arena.h"
#include "engine/core/thread.h"
#include "engine/core/window.h"
#include "engine/gfx/draw_items.h"
#include "engine/gfx/family.h"
#include "engine/gfx/gfx.h"
#include "engine/render/render.h"
#include "platform/gfx/harness.h"

namespace {

void no_callback(const ShaderPermutation*, IDirect3DVertexDeclaration9**, u32, u32, void*) {}

// Eight user records for the nodes' user words.
u8 g_users[8];

// A pair whose declaration gives the vertex shader every input and whose
// pixel shader samples no texture, so the stand-in makes the draws rather
// than refusing them, and no draw reads an empty sampler.
bool covers(const ShaderPermutation* p, u32 format) {
  IDirect3DVertexDeclaration9** decl = gfx_perm_declaration(p, format);
  if (decl == nullptr || *decl == nullptr) return false;
  if (!plat::harness::gfx_shader(p->shaders.ps).samplers.empty()) return false;
  const auto elements = plat::harness::gfx_declaration(*decl).elements;
  for (const auto& in : plat::harness::gfx_shader(p->shaders.vs).inputs) {
    bool found = false;
    for (const auto& e : elements) found |= e.Usage == in.usage && e.UsageIndex == in.index;
    if (!found) return false;
  }
  return true;
}

// The renderer started for one benchmark, with the first drawable pair's
// batch word.
struct Renderer {
  renderbench::RenderWorld world;
  RenderCamera& camera = world.camera;
  u32 b_word = 0;
  bool ok = false;
  Renderer() {
    const ShaderPermutation* chosen = nullptr;
    for (u32 slot = 0; slot < kFamilySlots && b_word == 0; ++slot) {
      const ShaderFamily* f = gfx_family(slot);
      for (u32 p = 0; f != nullptr && p < f->permutation_count && b_word == 0; ++p) {
        for (u32 format = 1; format < kVertexFormatIds && b_word == 0; ++format) {
          if (covers(&f->permutations[p], format)) {
            b_word = (slot << 26) | (p << 18) | (format << 11);
            chosen = &f->permutations[p];
          }
        }
      }
    }
    ok = b_word != 0;
    // The nodes' draws set no constants of their own: the pair's declared
    // float constants are written once here, as a material's would be.
    if (ok) {
      static const float zeros[4 * 256] = {};
      for (const auto& c : plat::harness::gfx_shader(chosen->shaders.vs).constants) {
        if (c.set == 0) g_gfx.device->SetVertexShaderConstantF(c.first, zeros, c.count);
      }
      for (const auto& c : plat::harness::gfx_shader(chosen->shaders.ps).constants) {
        if (c.set == 0) g_gfx.device->SetPixelShaderConstantF(c.first, zeros, c.count);
      }
    }
  }
};

void frame_begin(Renderer& r) {
  gfx_device_frame_check();
  gfx_frame_begin(&r.camera);
  RenderTarget* back = &g_back_buffer_target;
  gfx_target_set_depth(1, &back, nullptr,
                       TargetRect{0, 0, static_cast<i16>(back->width), static_cast<i16>(back->height)},
                       kStandardViewMin, kStandardViewMax);
  gfx_apply_target_state();
}

void frame_end() {
  gfx_target_pop();
  gfx_frame_end();
}

// Queues n nodes into layer 0 through a command arena large enough for
// them (the per-frame one holds 4 MiB).
void queue(Renderer& r, u32 n, std::mt19937& rng) {
  DrawListSet* set = &gfx_get_draw_lists()->set;
  gfx_layer_bins_clear(set);
  DrawListLayer* layer = &set->layers[0];
  std::uniform_real_distribution<f32> across(-40.0f, 40.0f);
  std::uniform_real_distribution<f32> deep(5.0f, 150.0f);
  const u32 states[4] = {D3DPT_TRIANGLELIST, D3DPT_TRIANGLELIST | gfx_state_word(6, 7, 0), D3DPT_TRIANGLESTRIP,
                         D3DPT_TRIANGLELIST | kWordDepthWrite};
  for (u32 i = 0; i < n; ++i) {
    const f32 z = deep(rng);
    // A quarter of them off to the side, outside the view.
    const f32 x = (rng() % 4 == 0) ? 10.0f * z : across(rng) * z / 150.0f;
    const Vec4 sphere{x, 0.0f, z, 0.5f};
    const u32 a = states[rng() % 4];
    const u32 b = r.b_word | (rng() % 3);
    switch (i % 3) {
      case 0:
        rend_push_item_record(ItemCallbacks{&g_users[rng() % 8], nullptr, nullptr}, sphere, layer, 127,
                              rend_matrix_translation(sphere), kUnboundedBox, a, b, 6, GroupCallbacks{}, 0, 6 * 32);
        break;
      case 1:
        rend_push_geometry_record(GroupCallbacks{}, ItemCallbacks{&g_users[rng() % 8], nullptr, nullptr}, layer,
                                  static_cast<u8>(rng() % 256), a, b, 0, 6 * 32, 6);
        break;
      default:
        rend_push_draw_cmd(layer, sphere, 127, a, b, no_callback, &g_users[rng() % 8], kUnboundedBox);
        break;
    }
  }
  gfx_layer_bins_total(set);
}

void BM_CollectSortDispatch(benchmark::State& state) {
  Renderer r;
  if (!r.ok) {
    state.SkipWithError("no drawable permutation");
    return;
  }
  const u32 n = static_cast<u32>(state.range(0));
  UpwardScope scope;
  // Room for the records of n nodes, in place of the per-frame region.
  const CommandArena per_frame = g_command_arena;
  // Every record is at most a full render item, whose size keeps the
  // alignment of the next.
  const size_t bytes = size_t{n} * sizeof(RenderItem) + 4096;
  auto* room = static_cast<u8*>(mem_up_take(&g_arena, bytes, 16));
  g_command_arena.start = g_command_arena.cursor = room;
  g_command_arena.end = room + bytes;
  std::mt19937 rng(5);
  queue(r, n, rng);
  std::vector<DrawItem> items(n);
  DrawListLayer* layer = &gfx_get_draw_lists()->set.layers[0];
  IDirect3DDevice9* device = g_gfx.device;
  using clock = std::chrono::steady_clock;
  f64 collect = 0, sort = 0, dispatch = 0, bare = 0;
  u64 kept = 0;
  for (auto _ : state) {
    frame_begin(r);
    const auto t0 = clock::now();
    DrawItem* end = gfx_collect_draw_items(&r.camera, items.data(), nullptr, layer, 0, 800, 600, 4, 4);
    const auto t1 = clock::now();
    gfx_sort_draw_items(end, items.data(), 0);
    const auto t2 = clock::now();
    gfx_dispatch_draw_items(items.data(), end);
    const auto t3 = clock::now();
    g_gfx.device = nullptr;
    gfx_dispatch_draw_items(items.data(), end);
    g_gfx.device = device;
    const auto t4 = clock::now();
    frame_end();
    collect += std::chrono::duration<f64, std::nano>(t1 - t0).count();
    sort += std::chrono::duration<f64, std::nano>(t2 - t1).count();
    dispatch += std::chrono::duration<f64, std::nano>(t3 - t2).count();
    bare += std::chrono::duration<f64, std::nano>(t4 - t3).count();
    kept = static_cast<u64>(end - items.data());
  }
  const f64 per = static_cast<f64>(state.iterations()) * n;
  state.counters["collect_ns_per_node"] = collect / per;
  state.counters["sort_ns_per_node"] = sort / per;
  state.counters["dispatch_ns_per_node"] = dispatch / per;
  state.counters["dispatch_without_device_ns_per_node"] = bare / per;
  state.counters["stand_in_ns_per_node"] = (dispatch - bare) / per;
  state.counters["kept"] = static_cast<f64>(kept);
  gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
  g_command_arena = per_frame;
}
BENCHMARK(BM_CollectSortDispatch)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- The plain sort against std::sort ---------------------------------------------------------------

std::vector<DrawItem> random_items(u32 n) {
  std::mt19937_64 rng(9);
  std::vector<DrawItem> v(n);
  for (u32 i = 0; i < n; ++i) {
    // Few commands and hashes, as a layer has: many ties decided late.
    v[i] = DrawItem{i, static_cast<u32>((rng() % 4) << 8 | (rng() % 3) << 23), static_cast<u16>(rng()), 0,
                    static_cast<u32>(rng() % 64), rng() % 16};
  }
  return v;
}

// Inline, as the engine's sort has it.
constexpr auto four_keys_less = [](const auto& a, const auto& b) {
  if (a.command != b.command) return a.command < b.command;
  if (a.hash_key != b.hash_key) return a.hash_key < b.hash_key;
  if (a.state_key != b.state_key) return a.state_key < b.state_key;
  return a.depth_key < b.depth_key;
};

void BM_SortEngine(benchmark::State& state) {
  const auto source = random_items(static_cast<u32>(state.range(0)));
  std::vector<DrawItem> v;
  for (auto _ : state) {
    state.PauseTiming();
    v = source;
    state.ResumeTiming();
    gfx_sort_draw_items(v.data() + v.size(), v.data(), 0);
    benchmark::DoNotOptimize(v.data());
  }
  state.counters["ns_per_item"] =
      benchmark::Counter(static_cast<f64>(state.iterations() * state.range(0)),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SortEngine)->Name("BM_DrawItemSort/ours")->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

void BM_SortStd(benchmark::State& state) {
  const auto source = random_items(static_cast<u32>(state.range(0)));
  std::vector<DrawItem> v;
  for (auto _ : state) {
    state.PauseTiming();
    v = source;
    state.ResumeTiming();
    std::sort(v.begin(), v.end(), four_keys_less);
    benchmark::DoNotOptimize(v.data());
  }
  state.counters["ns_per_item"] =
      benchmark::Counter(static_cast<f64>(state.iterations() * state.range(0)),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SortStd)->Name("BM_DrawItemSort/peer")->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

// The item a native node pointer would make: 32 bytes.
struct WideItem {
  const void* node;
  u32 command;
  u16 depth_key;
  u16 flags;
  u32 state_key;
  u32 unused;
  u64 hash_key;
};
static_assert(sizeof(WideItem) == 32);

void BM_SortStdWideItems(benchmark::State& state) {
  const auto narrow = random_items(static_cast<u32>(state.range(0)));
  std::vector<WideItem> source(narrow.size());
  for (size_t i = 0; i < narrow.size(); ++i) {
    const DrawItem& d = narrow[i];
    source[i] = WideItem{&narrow[i], d.command, d.depth_key, d.flags, d.state_key, 0, d.hash_key};
  }
  std::vector<WideItem> v;
  for (auto _ : state) {
    state.PauseTiming();
    v = source;
    state.ResumeTiming();
    std::sort(v.begin(), v.end(), four_keys_less);
    benchmark::DoNotOptimize(v.data());
  }
  state.counters["ns_per_item"] =
      benchmark::Counter(static_cast<f64>(state.iterations() * state.range(0)),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SortStdWideItems)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

}  // namespace
