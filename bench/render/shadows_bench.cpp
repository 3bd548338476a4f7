// Shadow splits and light lists: the caster lists of 10,000 casters over
// four rendered splits against the colour collection and sort of the same
// nodes (counters in nanoseconds per caster and split, and per node), the
// point-light cull of 512 lights (per light), and the split plan with its
// four light-camera fits (per frame).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "engine/core/arena.h"
#include "engine/core/math/rotation.h"
#include "engine/gfx/draw_items.h"
#include "engine/render/lights.h"
#include "engine/render/splits.h"

namespace {

constexpr u32 kCasters = 10000;
constexpr u32 kSize = 1024;

struct Scene {
  RenderItemType type{nullptr, 0, 0, nullptr};
  DrawListSet set{};
  RenderCamera view{};
  SplitPlan plan{};
  Mat34 rotation{};
  RenderCamera lights[kSplitRecords]{};
  Scene() {
    gfx_item_types_clear();
    gfx_item_type_register(&type);
    set.layer_count = kDrawListLayers;
    gfx_camera_set(math_mat34_identity(), &view,
                   ProjectionParams{1.2f, 1.0f, 1.0f, 100.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f});
    rotation = math_mat34_from_direction(Vec4{-0.57735f, -0.57735f, 0.57735f, 0.0f});
    std::mt19937 rng(7);
    std::uniform_real_distribution<f32> across(-1.0f, 1.0f);
    std::uniform_real_distribution<f32> deep(2.0f, 99.0f);
    std::uniform_real_distribution<f32> radius(0.05f, 3.0f);
    auto* nodes = static_cast<DrawNode*>(mem_up_take(&g_arena, sizeof(DrawNode) * kCasters, 16));
    for (u32 i = 0; i < kCasters; ++i) {
      DrawNode& n = nodes[i];
      std::memset(static_cast<void*>(&n), 0, sizeof(n));
      const f32 z = deep(rng);
      const f32 r = radius(rng);
      n.head = DrawNodeHead{0, static_cast<u16>(kNodeColour | kNodeCaster), static_cast<u8>(rng() % 128),
                            static_cast<u8>(rng() % 256)};
      n.sphere = Vec4{across(rng) * z * 0.8f, across(rng) * z * 0.8f, z, r};
      const f32 h = r * 0.57f;
      n.box = Mat34{{Vec4{h, 0, 0, n.sphere.x}, Vec4{0, h, 0, n.sphere.y}, Vec4{0, 0, h, z}}};
      gfx_bin_append(&set.layers[3], 0, &n.head);
    }
    gfx_layer_bins_total(&set);
  }
  void plan_and_fit() {
    rend_split_plan(4, &plan, &view, 1.0f, 100.0f, 100.0f, 0.75f, nullptr);
    for (u32 i = 0; i < plan.split_count; ++i) {
      RenderCamera slice;
      gfx_camera_set_depth_range(&view, &slice, plan.distances[i], plan.distances[i + 1]);
      rend_split_fit_camera(&slice, math_vec4_splat(static_cast<f32>(kSize)), &lights[i], rotation, -64.0f, 100.0f,
                            true);
    }
  }
};

Scene& scene() {
  static Scene s;
  return s;
}

void BM_SplitCasterLists(benchmark::State& state) {
  Scene& s = scene();
  s.plan_and_fit();
  const CasterSet sets[1] = {{4, u64{1} << 3}};
  u64 listed = 0;
  for (auto _ : state) {
    u8* const mark = mem_up_mark(&g_arena);
    for (u32 i = 0; i < 4; ++i) s.plan.records[i].split_flags = kSplitRender;
    rend_split_caster_lists(64.0f, &s.plan, &s.set, &s.view, s.plan.distances, s.rotation, s.lights, 4, kSize, sets,
                            1);
    for (u32 i = 0; i < 4; ++i) listed += s.plan.records[i].caster_count;
    mem_up_restore(&g_arena, mark);
    // The fit again: the lists narrowed the light cameras' depth.
    state.PauseTiming();
    s.plan_and_fit();
    state.ResumeTiming();
  }
  state.counters["ns_per_caster_split"] =
      benchmark::Counter(static_cast<f64>(state.iterations()) * kCasters * 4,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["listed_per_frame"] = static_cast<f64>(listed) / static_cast<f64>(state.iterations());
}
BENCHMARK(BM_SplitCasterLists)->Unit(benchmark::kMicrosecond);

void BM_ColourCollectAndSort(benchmark::State& state) {
  Scene& s = scene();
  for (auto _ : state) {
    u8* const mark = mem_up_mark(&g_arena);
    auto* items = static_cast<DrawItem*>(mem_up_take(&g_arena, sizeof(DrawItem) * kCasters, 8));
    DrawItem* end = gfx_collect_draw_items(&s.view, items, nullptr, &s.set.layers[3], 0, 800, 600, 4, 4);
    gfx_sort_draw_items(end, items, 0);
    benchmark::DoNotOptimize(end);
    mem_up_restore(&g_arena, mark);
  }
  state.counters["ns_per_node"] = benchmark::Counter(static_cast<f64>(state.iterations()) * kCasters,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ColourCollectAndSort)->Unit(benchmark::kMicrosecond);

void BM_CullPointLights(benchmark::State& state) {
  static bool ready = rend_light_list_init(&g_frame_lights);
  if (!ready) {
    state.SkipWithError("no light list");
    return;
  }
  Scene& s = scene();
  std::mt19937 rng(3);
  std::uniform_real_distribution<f32> across(-60.0f, 60.0f);
  std::uniform_real_distribution<f32> deep(-20.0f, 110.0f);
  static PointLightSubmission lights[kPointLightCapacity];
  for (PointLightSubmission& l : lights) {
    l = PointLightSubmission{across(rng), across(rng), deep(rng), 2.0f, 1, 1, 1, static_cast<u8>(rng() % 4), 0, 0};
  }
  for (auto _ : state) {
    g_frame_lights.count = 0;
    rend_cull_point_lights(kPointLightCapacity, lights, &s.view, 3);
    benchmark::DoNotOptimize(g_frame_lights.count);
  }
  state.counters["ns_per_light"] = benchmark::Counter(static_cast<f64>(state.iterations()) * kPointLightCapacity,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CullPointLights);

void BM_SplitPlanAndFits(benchmark::State& state) {
  Scene& s = scene();
  for (auto _ : state) {
    s.plan_and_fit();
    benchmark::DoNotOptimize(s.lights[3].params.window_x0);
  }
}
BENCHMARK(BM_SplitPlanAndFits);

}  // namespace
