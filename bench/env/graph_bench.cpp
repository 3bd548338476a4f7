// The scene graph's update on a generated graph of 500 nodes, 300 of them
// animated (a record each over a clip of eight linear channels): one
// frame's step (1/60 s on) and a jump (0.5 s, which also poses the
// previous frame), in µs per update, against the floor of the same nodes:
// math_bones_to_world alone. Counters: µs per update of each, their ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "engine/core/arena.h"
#include "engine/core/math/vec.h"
#include "game/environments/scene_graph.h"

namespace {

using GraphClock = std::chrono::steady_clock;

constexpr u32 kGraphBenchNodes = 500;
constexpr u32 kGraphBenchAnimated = 300;
constexpr u32 kGraphBenchCurves = 8;

struct GraphBenchScene {
  std::vector<u16> parents;
  std::vector<Mat34> rest;
  std::vector<u8> curves;
  std::vector<u8> records;
  SceneClipSource clip{};
  SceneGraphSource source{};
  SceneDescription description{};
};

void graph_bench_u16(std::vector<u8>* b, u16 v) {
  b->push_back(static_cast<u8>(v));
  b->push_back(static_cast<u8>(v >> 8));
}
void graph_bench_f32(std::vector<u8>* b, f32 v) {
  u8 w[4];
  std::memcpy(w, &v, 4);
  b->insert(b->end(), w, w + 4);
}

// A tree of 500 nodes (node i under node (i - 1) / 2); nodes 200-499 are
// written, so with their (empty) subtrees 300 are animated.
void graph_bench_build(GraphBenchScene* s) {
  s->parents.resize(kGraphBenchNodes);
  s->rest.resize(kGraphBenchNodes);
  for (u32 i = 0; i < kGraphBenchNodes; ++i) {
    s->parents[i] = static_cast<u16>(i == 0 ? 0 : (i - 1) / 2 + 1);
    s->rest[i] = math_mat34_from_translation(Vec4{1.0f, 0.5f, 0.0f, 0.0f});
  }
  std::vector<u8>& c = s->curves;
  c.assign(14, 0);
  c[10] = 1;
  graph_bench_u16(&c, static_cast<u16>((kGraphBenchCurves - 1) | 2u << 7 | 1u << 13));
  for (u32 i = 0; i < kGraphBenchCurves; ++i) graph_bench_u16(&c, 1u << 4);
  while (c.size() % 4 != 0) c.push_back(0);
  for (u32 i = 0; i < kGraphBenchCurves; ++i) {
    graph_bench_f32(&c, 0.0f);
    graph_bench_f32(&c, 0.0f);
    graph_bench_f32(&c, 4.0f);
    graph_bench_f32(&c, 1.0f + static_cast<f32>(i));
  }
  // translateX, rotateY and rotateZ from curves; scaleX inline.
  const u32 codes = 2u << (2 * 6) | 2u << (2 * 4) | 2u << (2 * 5) | 1u;
  for (u32 n = kGraphBenchNodes - kGraphBenchAnimated; n < kGraphBenchNodes; ++n) {
    std::vector<u8>& r = s->records;
    graph_bench_f32(&r, 0.0f);
    std::memcpy(r.data() + r.size() - 4, &codes, 4);
    r.push_back(0);
    r.push_back(0);
    graph_bench_u16(&r, static_cast<u16>(n));
    for (u32 k = 0; k < 3; ++k) graph_bench_u16(&r, static_cast<u16>((n + k) % kGraphBenchCurves));
    while (r.size() % 4 != 0) r.push_back(0);
    graph_bench_f32(&r, 1.0f);
  }
  s->clip = SceneClipSource{c.data(), static_cast<u32>(c.size()), s->records.data(),
                            static_cast<u32>(s->records.size()), kGraphBenchAnimated, nullptr, 0, 4.0f};
  s->source.nodes = SceneNodeTable{kGraphBenchNodes, s->parents.data(), s->rest.data()};
  s->source.clip = &s->clip;
  s->source.camera_node = 499;
  s->source.camera_target = -1;
}

void graph_bench_run(benchmark::State& state, f64 step) {
  GraphBenchScene scene;
  graph_bench_build(&scene);
  UpwardScope keep;
  SceneGraph g;
  if (!scene_graph_create(&g, &scene.description, scene.source, 1, 1, nullptr) || g.clip == nullptr) {
    state.SkipWithError("no graph");
    return;
  }
  std::vector<Mat34> world(kGraphBenchNodes);
  GraphClock::duration ours{}, floor{};
  f64 t = 0.0;
  u64 updates = 0;
  for (auto _ : state) {
    const auto t0 = GraphClock::now();
    for (u32 i = 0; i < 64; ++i) {
      t = t + step > 3.5 ? 0.0 : t + step;
      scene_graph_update(&g, 1.0f, false, false, t);
    }
    const auto t1 = GraphClock::now();
    for (u32 i = 0; i < 64; ++i) {
      math_bones_to_world(g.local, world.data(), scene.parents.data(), kGraphBenchNodes);
      benchmark::DoNotOptimize(world.data());
    }
    const auto t2 = GraphClock::now();
    ours += t1 - t0;
    floor += t2 - t1;
    updates += 64;
  }
  scene_graph_release(&g);
  const double n = static_cast<double>(updates);
  const double us = std::chrono::duration<double, std::micro>(ours).count() / n;
  const double fu = std::chrono::duration<double, std::micro>(floor).count() / n;
  state.counters["update_us"] = us;
  state.counters["bones_to_world_us"] = fu;
  state.counters["update_over_floor"] = fu > 0 ? us / fu : 0;
}

void BM_GraphUpdateStepBesideBonesToWorld(benchmark::State& state) { graph_bench_run(state, 1.0 / 60.0); }
void BM_GraphUpdateJumpBesideBonesToWorld(benchmark::State& state) { graph_bench_run(state, 0.5); }
BENCHMARK(BM_GraphUpdateStepBesideBonesToWorld)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GraphUpdateJumpBesideBonesToWorld)->Unit(benchmark::kMicrosecond);

}  // namespace
