// Shadow splits and light lists. The caster lists of 10,000 casters over
// four rendered splits (ours) beside a straightforward per-split, per-caster
// loop over the same casters (peer): each caster's sphere against the light
// camera's side and far planes, its depth key, the list sorted by depth and
// the light depth range narrowed to what was listed, with none of ours's
// slice volume, box test or small-caster mark. Counters give nanoseconds
// per caster and split and the casters listed per frame by each (the peer's
// looser test lists more). Then the point-light cull of 512 lights (per
// light) and the split plan with its four light-camera fits (per frame).
// Each benchmark builds its scene and hands the arena and the item types
// back at its end, so they run in any order.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/core/arena.h"
#include "engine/core/math/rotation.h"
#include "engine/gfx/draw_items.h"
#include "engine/render/lights.h"
#include "engine/render/splits.h"
#include "engine/render/volumes.h"

namespace {

constexpr u32 kCasters = 10000;
constexpr u32 kSize = 1024;
constexpr u32 kSplits = 4;

struct Scene {
  u8* mark = mem_up_mark(&g_arena);
  RenderItemType type{nullptr, 0, 0, nullptr};
  DrawListSet set{};
  RenderCamera view{};
  SplitPlan plan{};
  Mat34 rotation{};
  RenderCamera lights[kSplitRecords]{};
  DrawNode* nodes = nullptr;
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
    nodes = static_cast<DrawNode*>(mem_up_take(&g_arena, sizeof(DrawNode) * kCasters, 16));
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
  ~Scene() {
    gfx_item_types_clear();
    mem_up_restore(&g_arena, mark);
  }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;
  void plan_and_fit() {
    rend_split_plan(kSplits, &plan, &view, 1.0f, 100.0f, 100.0f, 0.75f, nullptr);
    for (u32 i = 0; i < plan.split_count; ++i) {
      RenderCamera slice;
      gfx_camera_set_depth_range(&view, &slice, plan.distances[i], plan.distances[i + 1]);
      rend_split_fit_camera(&slice, math_vec4_splat(static_cast<f32>(kSize)), &lights[i], rotation, -64.0f, 100.0f,
                            true);
    }
  }
};

void per_caster_split(benchmark::State& state, u64 listed) {
  state.counters["ns_per_caster_split"] =
      benchmark::Counter(static_cast<f64>(state.iterations()) * kCasters * kSplits,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["listed_per_frame"] = static_cast<f64>(listed) / static_cast<f64>(state.iterations());
}

void BM_SplitCasterLists(benchmark::State& state) {
  Scene s;
  s.plan_and_fit();
  const CasterSet sets[1] = {{kSplits, u64{1} << 3}};
  u64 listed = 0;
  for (auto _ : state) {
    u8* const mark = mem_up_mark(&g_arena);
    for (u32 i = 0; i < kSplits; ++i) s.plan.records[i].split_flags = kSplitRender;
    rend_split_caster_lists(64.0f, &s.plan, &s.set, &s.view, s.plan.distances, s.rotation, s.lights, kSplits, kSize,
                            sets, 1);
    for (u32 i = 0; i < kSplits; ++i) listed += s.plan.records[i].caster_count;
    mem_up_restore(&g_arena, mark);
    // The fit again: the lists narrowed the light cameras' depth.
    state.PauseTiming();
    s.plan_and_fit();
    state.ResumeTiming();
  }
  per_caster_split(state, listed);
}
BENCHMARK(BM_SplitCasterLists)->Name("BM_SplitCasterLists/ours")->Unit(benchmark::kMicrosecond);

f32 dot3(Vec4 a, Vec4 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// One split's list, written the plain way.
u32 plain_split_list(const Scene& s, RenderCamera& light, std::vector<DrawItem>& list) {
  const Vec4 eye{s.view.camera.r[0].w, s.view.camera.r[1].w, s.view.camera.r[2].w, 1.0f};
  const Vec4 z{s.rotation.r[0].z, s.rotation.r[1].z, s.rotation.r[2].z, 0.0f};
  const f32 near_l = light.params.near_distance;
  const f32 far_l = light.params.far_distance;
  const f32 k = 32767.0f / (far_l - near_l);
  const Vec4* planes = light.planes.planes;
  list.clear();
  f32 lo = 1e30f;
  f32 hi = -1e30f;
  for (u32 i = 0; i < kCasters; ++i) {
    const DrawNode& n = s.nodes[i];
    const Vec4 c = n.sphere;
    bool inside = true;
    // Left, right, bottom, top and far; towards the light nothing is cut.
    for (u32 p : {0u, 1u, 2u, 3u, 5u}) inside = inside && dot3(planes[p], c) + planes[p].w >= -c.w;
    if (!inside) continue;
    const Vec4 d{eye.x - c.x, eye.y - c.y, eye.z - c.z, 0.0f};
    const f32 key = k * std::sqrt(dot3(d, d)) - k * near_l;
    DrawItem item{};
    item.node = gfx_node_ref(&n.head);
    item.flags = n.head.flags;
    item.depth_key = static_cast<u16>(key > 0.0f ? (key < 32767.0f ? key : 32767.0f) : 0.0f);
    list.push_back(item);
    const f32 e = dot3(z, c);
    lo = std::min(lo, e - c.w);
    hi = std::max(hi, e + c.w);
  }
  std::sort(list.begin(), list.end(), [](const DrawItem& a, const DrawItem& b) { return a.depth_key < b.depth_key; });
  if (!list.empty()) {
    light.params.near_distance = std::max(lo, near_l);
    light.params.far_distance = std::min(hi, far_l);
    gfx_camera_update_matrices(&light);
  }
  return static_cast<u32>(list.size());
}

void BM_SplitCasterListsPlain(benchmark::State& state) {
  Scene s;
  s.plan_and_fit();
  std::vector<DrawItem> lists[kSplits];
  for (std::vector<DrawItem>& l : lists) l.reserve(kCasters);
  u64 listed = 0;
  for (auto _ : state) {
    for (u32 i = 0; i < kSplits; ++i) listed += plain_split_list(s, s.lights[i], lists[i]);
    benchmark::ClobberMemory();
    state.PauseTiming();
    s.plan_and_fit();
    state.ResumeTiming();
  }
  per_caster_split(state, listed);
}
BENCHMARK(BM_SplitCasterListsPlain)->Name("BM_SplitCasterLists/peer")->Unit(benchmark::kMicrosecond);

// The colour pass's collection and sort of the same nodes, for scale.
void BM_ColourCollectAndSort(benchmark::State& state) {
  Scene s;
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
  // The list lies in the scene's part of the arena and goes with it.
  Scene s;
  if (!rend_light_list_init(&g_frame_lights)) {
    state.SkipWithError("no light list");
    return;
  }
  std::mt19937 rng(3);
  std::uniform_real_distribution<f32> across(-60.0f, 60.0f);
  std::uniform_real_distribution<f32> deep(-20.0f, 110.0f);
  std::vector<PointLightSubmission> lights(kPointLightCapacity);
  for (PointLightSubmission& l : lights) {
    l = PointLightSubmission{across(rng), across(rng), deep(rng), 2.0f, 1, 1, 1, static_cast<u8>(rng() % 4), 0, 0};
  }
  for (auto _ : state) {
    g_frame_lights.count = 0;
    rend_cull_point_lights(kPointLightCapacity, lights.data(), &s.view, 3);
    benchmark::DoNotOptimize(g_frame_lights.count);
  }
  state.counters["ns_per_light"] = benchmark::Counter(static_cast<f64>(state.iterations()) * kPointLightCapacity,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  g_frame_lights = FrameLightList{};
}
BENCHMARK(BM_CullPointLights);

void BM_SplitPlanAndFits(benchmark::State& state) {
  Scene s;
  for (auto _ : state) {
    s.plan_and_fit();
    benchmark::DoNotOptimize(s.lights[3].params.window_x0);
  }
}
BENCHMARK(BM_SplitPlanAndFits);

}  // namespace
