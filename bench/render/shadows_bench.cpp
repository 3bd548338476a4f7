// Shadow splits and light lists. The caster lists of 10,000 casters over
// four rendered splits (ours) beside the same lists written the plain way
// (peer): per split the layer's casters walked, each caster's sphere and
// box against every plane of the light camera's sides and the slice's
// caster volume, the small mark from its projected size, its depth key, the
// list put in the caster order with std::sort (items, then the groups of
// small casters at their mean depth) and the light depth range narrowed to
// what was listed; checked to list the same items in the same order, with
// the same depth ranges, as ours before it is timed. Counters give
// nanoseconds per caster and split and the casters listed per frame. Then
// the point-light cull of 512 lights (per light) and the split plan with
// its four light-camera fits (per frame). Each benchmark builds its scene
// and hands the arena and the item types back at its end, so they run in
// any order.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <tuple>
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

Vec4 column(const Mat34& m, u32 j) {
  const f32* r0 = &m.r[0].x;
  const f32* r1 = &m.r[1].x;
  const f32* r2 = &m.r[2].x;
  return Vec4{r0[j], r1[j], r2[j], 0.0f};
}

// The projected area of the caster's box [-1, 1]^3 under the box matrix
// and the light's map matrix: a quarter of the summed cross products of
// each face's diagonals.
f32 plain_box_area(const Mat44& vp, const Mat34& box) {
  f32 x[8], y[8];
  for (u32 k = 0; k < 8; ++k) {
    const Vec4 local{(k & 1) != 0 ? 1.0f : -1.0f, (k & 2) != 0 ? 1.0f : -1.0f, (k & 4) != 0 ? 1.0f : -1.0f, 1.0f};
    const Vec4 c = math_mat44_transform_point(vp, math_mat34_transform_point(box, local));
    const f32 inv = 1.0f / c.w;
    x[k] = c.x * inv;
    y[k] = c.y * inv;
  }
  constexpr u8 kFaces[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {2, 3, 7, 6}, {0, 4, 5, 1}, {0, 1, 3, 2}, {4, 6, 7, 5}};
  f32 area = 0.0f;
  for (const auto& f : kFaces) {
    area += std::fabs((x[f[2]] - x[f[0]]) * (y[f[3]] - y[f[1]]) - (y[f[2]] - y[f[0]]) * (x[f[3]] - x[f[1]]));
  }
  return area * 0.25f;
}

// The caster order, the plain way: the items by order field, small mark,
// depth and position; runs of small items of one order field become one
// group placed at their mean depth; the groups in order, each group's
// items in theirs.
void plain_caster_sort(std::vector<DrawItem>& list, std::vector<DrawItem>& copy) {
  struct Entry {
    u64 k1, k2, k3;
    u32 index;
  };
  struct Group {
    u64 k1, k2;
    u32 first, count;
  };
  constexpr u64 kDepthField = u64{0x7FFF} << 24;
  std::vector<Entry> entries(list.size());
  for (u32 i = 0; i < list.size(); ++i) {
    const DrawItem& it = list[i];
    const u64 small = (it.depth_key >> 15) & 1u;
    entries[i] = Entry{(u64{it.command >> 15} << 40) | (small << 16) | (it.command & kCommandRunMask), it.hash_key,
                       (u64{it.depth_key & 0x7FFFu} << 48) | (u64{it.state_key} << 16), i};
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.k1, a.k2, a.k3, a.index) < std::tie(b.k1, b.k2, b.k3, b.index);
  });
  std::vector<Group> groups;
  u64 sum = 0;
  auto close = [&] {
    Group& g = groups.back();
    g.k1 = (g.k1 & ~kDepthField) | ((((sum + g.count / 2) / g.count) & 0x7FFF) << 24);
  };
  for (u32 i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const u64 d = list[e.index].depth_key & 0x7FFFu;
    if (((e.k1 >> 16) & 1) != 0 && !groups.empty() && (e.k1 & ~kDepthField) == (groups.back().k1 & ~kDepthField) &&
        e.k2 == groups.back().k2) {
      ++groups.back().count;
      sum += d;
      continue;
    }
    if (!groups.empty()) close();
    groups.push_back(Group{e.k1, e.k2, i, 1});
    sum = d;
  }
  if (!groups.empty()) close();
  std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
    return std::tie(a.k1, a.k2, a.first, a.count) < std::tie(b.k1, b.k2, b.first, b.count);
  });
  copy = list;
  list.clear();
  for (const Group& g : groups) {
    for (u32 m = 0; m < g.count; ++m) list.push_back(copy[entries[g.first + m].index]);
  }
}

struct PlainList {
  std::vector<DrawItem> items;
  std::vector<DrawItem> copy;
  f32 caster_min = 0.0f;
  f32 caster_max = 0.0f;
};

// One split's list, written the plain way: the layer's casters walked,
// each kept when its sphere and its box reach inside every plane of the
// light camera's sides and the slice's caster volume (or by the split's
// known mask), marked small by its projected size, keyed by its distance;
// the list sorted in the caster order and the light depth range narrowed
// to what was listed.
void plain_split_list(const Scene& s, u32 split, RenderCamera& light, PlainList& out) {
  const u8 bit = static_cast<u8>(16u << split);
  RenderCamera slice;
  gfx_camera_set_depth_range(&s.view, &slice, s.plan.distances[split], s.plan.distances[split + 1]);
  Mat34 light_rows{};
  for (u32 r = 0; r < 3; ++r) light_rows.r[r] = column(s.rotation, r);
  light_rows.r[2].w = 0.0f;
  Vec4 planes[4 + kMaxCasterPlanes];
  for (u32 k = 0; k < 4; ++k) planes[k] = light.planes.planes[k];
  const u32 plane_count = 4 + rend_split_caster_volume(slice.planes.planes, light_rows, 64.0f, planes + 4);

  const Vec4 eye{s.view.camera.r[0].w, s.view.camera.r[1].w, s.view.camera.r[2].w, 1.0f};
  const Vec4 z = column(s.rotation, 2);
  const f32 size = static_cast<f32>(kSize);
  const f32 near_l = light.params.near_distance;
  const f32 far_l = light.params.far_distance;
  const f32 k = 32767.0f / (far_l - near_l);
  const f32 quick = std::fabs(light.projection.r[0].x) * size * std::fabs(light.projection.r[1].y) * size * 0.7853982f;
  Mat44 vp = light.view_projection;
  for (u32 r = 0; r < 2; ++r) vp.r[r] = Vec4{vp.r[r].x * size * 0.5f, vp.r[r].y * size * 0.5f, vp.r[r].z * size * 0.5f, vp.r[r].w * size * 0.5f};

  out.items.clear();
  f32 lo = 1e30f;
  f32 hi = -1e30f;
  for (u32 ref = s.set.layers[3].bins[0].head; ref != 0;) {
    const auto* n = gfx_node_at<DrawNode>(ref);
    const u32 at = ref;
    ref = n->head.next;
    if ((n->head.flags & 0x11) != 0x10) continue;
    const Vec4 c = n->sphere;
    if ((n->bounds & bit) != 0) {
      if ((n->visibility & bit) == 0) continue;
    } else {
      const Vec4 centre = column(n->box, 3);
      bool inside = true;
      for (u32 p = 0; p < plane_count && inside; ++p) {
        const Vec4 q = planes[p];
        const f32 reach = std::fabs(dot3(q, column(n->box, 0))) + std::fabs(dot3(q, column(n->box, 1))) +
                          std::fabs(dot3(q, column(n->box, 2)));
        inside = dot3(q, c) + q.w + c.w > 0.0f && dot3(q, centre) + q.w + reach > 0.0f;
      }
      if (!inside) continue;
    }
    const f32 u = static_cast<f32>(n->head.depth);
    const f32 w = math_mat44_transform_point(vp, Vec4{c.x, c.y, c.z, 1.0f}).w;
    const f32 rho = c.w / std::max(w, 1.0f / 1024.0f);
    const bool small = rho * rho * u * quick < kSmallCasterArea || plain_box_area(vp, n->box) * u < kSmallCasterArea;
    const Vec4 d{eye.x - c.x, eye.y - c.y, eye.z - c.z, 0.0f};
    const f32 key = k * std::sqrt(dot3(d, d)) - k * near_l;
    DrawItem item{};
    item.node = at;
    item.command = u32{n->head.order} << kCommandOrderShift;
    item.flags = n->head.flags;
    item.depth_key = static_cast<u16>(static_cast<u16>(key > 0.0f ? (key < 32767.0f ? key : 32767.0f) : 0.0f) |
                                      (small ? 0x8000u : 0u));
    out.items.push_back(item);
    const f32 e = dot3(z, c);
    lo = std::min(lo, e - c.w);
    hi = std::max(hi, e + c.w);
  }
  plain_caster_sort(out.items, out.copy);
  out.caster_min = lo;
  out.caster_max = hi;
  if (!out.items.empty()) {
    light.params.near_distance = std::max(lo, near_l);
    light.params.far_distance = std::min(hi, far_l);
    gfx_camera_update_matrices(&light);
  }
}

// Ours's lists and the plain ones from the same fitted cameras: the same
// items in the same order, the same depth ranges.
bool same_lists() {
  Scene s;
  s.plan_and_fit();
  const CasterSet sets[1] = {{kSplits, u64{1} << 3}};
  u8* const mark = mem_up_mark(&g_arena);
  for (u32 i = 0; i < kSplits; ++i) s.plan.records[i].split_flags = kSplitRender;
  rend_split_caster_lists(64.0f, &s.plan, &s.set, &s.view, s.plan.distances, s.rotation, s.lights, kSplits, kSize,
                          sets, 1);
  PlainList ours[kSplits];
  RenderCamera ours_lights[kSplits];
  for (u32 i = 0; i < kSplits; ++i) {
    const SplitRecord& r = s.plan.records[i];
    ours[i].items.assign(r.caster_items, r.caster_items + r.caster_count);
    ours[i].caster_min = r.caster_min;
    ours[i].caster_max = r.caster_max;
    ours_lights[i] = s.lights[i];
  }
  mem_up_restore(&g_arena, mark);
  s.plan_and_fit();
  bool same = true;
  PlainList plain;
  for (u32 i = 0; i < kSplits && same; ++i) {
    plain_split_list(s, i, s.lights[i], plain);
    same = !ours[i].items.empty() && ours[i].items.size() == plain.items.size() &&
           std::memcmp(ours[i].items.data(), plain.items.data(), sizeof(DrawItem) * plain.items.size()) == 0 &&
           ours[i].caster_min == plain.caster_min && ours[i].caster_max == plain.caster_max &&
           ours_lights[i].params.near_distance == s.lights[i].params.near_distance &&
           ours_lights[i].params.far_distance == s.lights[i].params.far_distance;
  }
  return same;
}

void BM_SplitCasterListsPlain(benchmark::State& state) {
  if (!same_lists()) {
    state.SkipWithError("the plain lists differ from ours's");
    return;
  }
  Scene s;
  s.plan_and_fit();
  PlainList lists[kSplits];
  for (PlainList& l : lists) {
    l.items.reserve(kCasters);
    l.copy.reserve(kCasters);
  }
  u64 listed = 0;
  for (auto _ : state) {
    for (u32 i = 0; i < kSplits; ++i) {
      plain_split_list(s, i, s.lights[i], lists[i]);
      listed += lists[i].items.size();
    }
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
