// The ring corridor of scene type 115 (the shipped layer: five strands,
// 24 segments of 60 units), its models two boxed shapes:
// - one segment's build (cluster points, five strands, node boxes) and the
//   whole window at enter, each against rand_fill_u32 of the words it draws
//   (the generation floor);
// - the draw of the whole window in view (per-model lists of every
//   instance, one model draw each, into a kind that takes the runs).
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/batches/batch_kinds.h"
#include "engine/batches/material_item.h"
#include "engine/core/arena.h"
#include "engine/core/math/random.h"
#include "engine/gfx/camera.h"
#include "game/environments/scene115_corridor.h"
#include "tests/engine/gfx/model_fixture.h"

namespace {

constexpr u32 kCorridorBenchSeed = 0x5eed0115u;

BatchKind g_corridor_bench_kind;
u64 g_corridor_bench_instances = 0;
const ModelKindOps kCorridorBenchKinds = {
    [](u32) -> BatchKind* { return &g_corridor_bench_kind; },
    nullptr,
    nullptr,
    [](BatchKind*, void* context, ModelDrawRecord*, u32, u32, u32) {
      g_corridor_bench_instances += static_cast<const ModelDrawContext*>(context)->count;
    },
};

const ModelAsset* corridor_bench_model(u32 meshes, f32 half) {
  modeltest::Desc d;
  d.materials = {modeltest::Material{47, 0, 0}};
  for (u32 i = 0; i < meshes; ++i) d.meshes.push_back(ModelMesh{0, 0, 0, -1, 0});
  ModelAsset* m = modeltest::build(d);
  auto* mesh = reinterpret_cast<BatchMesh*>(m->geometries.get(1)[0].get(sizeof(BatchMesh)));
  for (u32 a = 0; a < 3; ++a) mesh->box_half[a] = half;
  return m;
}

struct CorridorBench {
  u8* mark = mem_up_mark(&g_arena);
  const ModelKindOps* saved = g_model_kind_ops;
  const ModelAsset* items[kRingModels] = {};
  CorridorBench() {
    g_model_kind_ops = &kCorridorBenchKinds;
    const ModelAsset* a = corridor_bench_model(3, 1.0f);
    const ModelAsset* b = corridor_bench_model(2, 0.5f);
    for (u32 i = 0; i < kRingModels; ++i) items[i] = i % 2 == 0 ? a : b;
  }
  ~CorridorBench() {
    g_model_kind_ops = saved;
    mem_up_restore(&g_arena, mark);
  }
};

// The words one segment draws: 1 + 14 n per cluster stream, 19 an instance.
u64 corridor_bench_words(const RingCorridor& rc, u32 segments) {
  const RingLayer& l = rc.layers[0];
  u64 instances = 0;
  for (u32 i = 0; i < l.ring.used; ++i) instances += env_segring_slot(l.ring, l.ring.first + static_cast<i32>(i))->count;
  // Cluster streams: a count word and 14 words a point, 2.5 points on average.
  const u64 per_segment_clusters = static_cast<u64>(2 * l.reach + 1) * 36u;
  return u64{segments} * per_segment_clusters + 19u * instances * segments / l.ring.used;
}

void BM_CorridorSegment(benchmark::State& state) {
  CorridorBench b;
  RingCorridor rc;
  if (!env_rings_init(&rc, &kRingCorridorParams, kRingModelTable, b.items, kCorridorBenchSeed, 10.0f)) {
    state.SkipWithError("no corridor");
    return;
  }
  SegmentSlot* slot = env_segring_slot(rc.layers[0].ring, rc.layers[0].first);
  const u32 h = env_rings_layer_word(rc, 0);
  for (auto _ : state) env_rings_build_segment(&rc, 0, slot, rc.layers[0].first, h);
  state.counters["instances"] = static_cast<double>(slot->count);
}
BENCHMARK(BM_CorridorSegment)->Name("BM_CorridorSegment_vs_words/ours")->Unit(benchmark::kMicrosecond);

void BM_CorridorWindow(benchmark::State& state) {
  CorridorBench b;
  u8* mark = mem_up_mark(&g_arena);
  RingCorridor rc{};
  for (auto _ : state) {
    mem_up_restore(&g_arena, mark);
    env_rings_init(&rc, &kRingCorridorParams, kRingModelTable, b.items, kCorridorBenchSeed, 10.0f);
  }
  state.counters["segments"] = static_cast<double>(rc.layers[0].ring.used);
}
BENCHMARK(BM_CorridorWindow)->Name("BM_CorridorWindow_vs_words/ours")->Unit(benchmark::kMillisecond);

// The floor: rand_fill_u32 of as many words as the builds draw.
void corridor_bench_floor(benchmark::State& state, u32 segments) {
  CorridorBench b;
  RingCorridor rc;
  env_rings_init(&rc, &kRingCorridorParams, kRingModelTable, b.items, kCorridorBenchSeed, 10.0f);
  std::vector<u32> words(corridor_bench_words(rc, segments));
  RandState st{};
  rand_state_from_seed(&st, kCorridorBenchSeed);
  for (auto _ : state) {
    rand_fill_u32(words.data(), &st, static_cast<u32>(words.size()));
    benchmark::DoNotOptimize(words.data());
  }
  state.counters["words"] = static_cast<double>(words.size());
}
void BM_CorridorSegmentWords(benchmark::State& state) { corridor_bench_floor(state, 1); }
BENCHMARK(BM_CorridorSegmentWords)->Name("BM_CorridorSegment_vs_words/floor")->Unit(benchmark::kMicrosecond);
void BM_CorridorWindowWords(benchmark::State& state) { corridor_bench_floor(state, 24); }
BENCHMARK(BM_CorridorWindowWords)->Name("BM_CorridorWindow_vs_words/floor")->Unit(benchmark::kMillisecond);

void BM_CorridorDraw(benchmark::State& state) {
  CorridorBench b;
  RingCorridor rc;
  env_rings_init(&rc, &kRingCorridorParams, kRingModelTable, b.items, kCorridorBenchSeed, 10.0f);
  FrustumPlanes all{};
  for (Vec4& p : all.planes) p = Vec4{0.0f, 0.0f, 0.0f, 1.0f};
  g_corridor_bench_instances = 0;
  for (auto _ : state) env_rings_draw(&rc, &all);
  state.counters["instances"] =
      benchmark::Counter(static_cast<double>(g_corridor_bench_instances), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CorridorDraw)->Unit(benchmark::kMillisecond);

}  // namespace
