// Instanced model draws against a plain loop of matrix products: 100
// instances of a 64-node model (a chain of nodes, one mesh on the last
// node), both matrix sets per instance. The plain loop does the products
// the hierarchy needs (64 per instance and set) and nothing else. Counters:
// nanoseconds per node matrix (the animated model's draw includes its layer
// evaluation, a stand-in that makes one palette matrix per node, bone times
// inverse bind, in scratch), and for that stand-in alone per palette matrix.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/core/arena.h"
#include "engine/gfx/model.h"
#include "tests/engine/gfx/model_fixture.h"

namespace {

constexpr u32 kInstances = 100;
constexpr u32 kNodes = 64;

BatchKind* g_kind = reinterpret_cast<BatchKind*>(&g_kind);
BatchKind* find(u32) { return g_kind; }
void plain(BatchKind*, void*, const ModelInstance*, u32, const ModelAsset*, const ModelMesh*, u32, u32, const Mat34* first,
           const Mat34*) {
  benchmark::DoNotOptimize(first);
}
void animated(BatchKind*, void*, const ModelInstance*, u32, const ModelAsset*, const ModelMesh*, u32, u32,
              const Mat34* first, const Mat34*, const void* const* results) {
  benchmark::DoNotOptimize(first);
  benchmark::DoNotOptimize(results);
}
const ModelKindOps kOps = {find, plain, animated, nullptr};

Mat34 g_bind[kNodes];
Mat34 g_bones[kNodes];
const void* palettes(const void*, u32, const u8*, const ArenaRef<u8>*, u32, Vec4) {
  UpwardScope keep;
  auto* out = static_cast<Mat34*>(mem_up_take(&g_arena, sizeof(Mat34) * kNodes, 16));
  for (u32 j = 0; j < kNodes; ++j) out[j] = math_mat34_mul(g_bones[j], g_bind[j]);
  benchmark::DoNotOptimize(out);
  return out;
}

struct Setup {
  u8* mark = mem_up_mark(&g_arena);
  const ModelAsset* model = nullptr;
  std::vector<Mat34> poses;
  std::vector<ModelInstance> instances;

  explicit Setup(bool animated_model) : poses(kNodes), instances(kInstances) {
    modeltest::Desc d;
    d.layer_count = animated_model ? 1 : 0;
    for (u32 i = 0; i < kNodes; ++i) d.parents.push_back(static_cast<u16>(i));  // a chain
    d.first = 0;
    d.end = kNodes;
    d.meshes = {ModelMesh{kNodes, 0, 0, static_cast<i16>(animated_model ? 0 : -1), 0}};
    model = modeltest::build(d);
    for (u32 i = 0; i < kNodes; ++i) {
      poses[i] = modeltest::translation(0.01f * static_cast<f32>(i), 0.5f, 0.0f);
      g_bind[i] = modeltest::translation(0.0f, -0.5f * static_cast<f32>(i), 0.0f);
      g_bones[i] = poses[i];
    }
    for (u32 i = 0; i < kInstances; ++i) {
      instances[i].root = modeltest::translation(static_cast<f32>(i), 0, 0);
      instances[i].root2 = modeltest::translation(0, static_cast<f32>(i), 0);
      instances[i].pose = poses.data();
    }
    g_model_kind_ops = &kOps;
    g_model_layers_fn = palettes;
  }
  ~Setup() {
    g_model_kind_ops = nullptr;
    g_model_layers_fn = nullptr;
    mem_up_restore(&g_arena, mark);
  }
};

void BM_ModelDrawInstances(benchmark::State& state) {
  const bool animated_model = state.range(0) != 0;
  Setup s(animated_model);
  for (auto _ : state) {
    gfx_model_draw_instances(s.model, 0, s.instances.data(), kInstances, nullptr, 0);
  }
  const double nodes = 2.0 * kInstances * kNodes;
  state.counters["ns_per_node_matrix"] =
      benchmark::Counter(nodes * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ModelDrawInstances)->Arg(0)->Arg(1);

// The stand-in layer evaluation alone, as the animated draw calls it: one
// palette set of 64 matrices per instance.
void BM_PaletteStandIn(benchmark::State& state) {
  Setup s(true);
  for (auto _ : state) {
    for (u32 i = 0; i < kInstances; ++i) benchmark::DoNotOptimize(palettes(nullptr, 0, nullptr, nullptr, 1, Vec4{}));
  }
  state.counters["ns_per_palette_matrix"] =
      benchmark::Counter(static_cast<double>(kInstances) * kNodes * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PaletteStandIn);

// The products alone: each instance's two chains of 64 nodes.
void BM_Mat34MulLoop(benchmark::State& state) {
  std::vector<Mat34> poses(kNodes);
  for (u32 i = 0; i < kNodes; ++i) poses[i] = modeltest::translation(0.01f * static_cast<f32>(i), 0.5f, 0.0f);
  std::vector<Mat34> out(kNodes + 1);
  for (auto _ : state) {
    for (u32 i = 0; i < kInstances; ++i) {
      for (u32 set = 0; set < 2; ++set) {
        out[0] = modeltest::translation(static_cast<f32>(i), static_cast<f32>(set), 0);
        for (u32 n = 0; n < kNodes; ++n) out[n + 1] = math_mat34_mul(out[n], poses[n]);
        benchmark::DoNotOptimize(out.data());
      }
    }
  }
  state.counters["ns_per_node_matrix"] =
      benchmark::Counter(2.0 * kInstances * kNodes * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Mat34MulLoop);

}  // namespace
