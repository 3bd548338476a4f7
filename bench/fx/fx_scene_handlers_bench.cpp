// The scene particle handlers' link.
// - Link: 500 elements of mixed handled types (placements, light points,
//   flickering points, coloured and cone lights, and the fitted types with
//   their copies: 393 copies), counted, appended, copied, compiled, grouped
//   and sorted into the level arena, against compiling the same 393 fitted
//   copies alone (the floor). Counter: milliseconds per link. Goal: within
//   2 x the copies alone.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/core/arena.h"
#include "engine/fx/fx_kinds.h"
#include "engine/fx/fx_scene_handlers.h"
#include "engine/fx/fx_system.h"

namespace {

constexpr u32 kBenchElements = 500;
const u32 kBenchTypes[] = {93, 94, 110, 113, 119, 126, 138, 139, 141, 144, 145, 150, 153, 155};

struct SceneBench {
  std::vector<u32> instances;
  std::vector<SceneParticleElement> elements;
  SceneLightPointParams point{0.5f, 1, {}};
  SceneColouredLightParams light{{255, 128, 64, 255}, 3.14159265f};
  u32 colours[2] = {0xFFFFFFFFu, 0xFF0000FFu};
  SceneBench() {
    fx_presets_init();
    fx_scene_handlers_install();
    instances = {0, 1, 2, 3};
    for (u32 i = 0; i < kBenchElements; ++i) {
      SceneParticleElement e{};
      e.type = kBenchTypes[i % std::size(kBenchTypes)];
      e.instance_count = 1 + i % 4;
      e.instances = instances.data();
      e.parameters = e.type == 94 ? static_cast<const void*>(&point) : e.type == 113 ? &light : nullptr;
      e.matrix = math_mat34_identity();
      e.matrix.r[0].x = 1.0f + static_cast<f32>(i % 3);
      e.matrix.r[2].z = 1.0f + static_cast<f32>(i % 5);
      e.matrix.r[0].w = static_cast<f32>(i);
      elements.push_back(e);
    }
  }
  // The copies a link makes: each fitted placement, twice for the mirrored.
  struct Copy {
    const EmitterDef* preset;
    f32 ratio;
  };
  std::vector<Copy> copies() const {
    std::vector<Copy> out;
    for (const SceneParticleElement& e : elements) {
      if (!fx_scene_type_fitted(e.type)) continue;
      Mat34 frame;
      f32 ratio = 0.0f;
      Vec4 t{};
      if (!fx_derived_frame(e.matrix, &frame, &ratio, &t)) continue;
      u32 n = 0;
      const EffectPlacement* p = fx_scene_placements(e.type, &n);
      const bool mirrored = e.type == 126 || e.type == 141 || e.type == 144 || e.type == 153;
      for (u32 k = 0; k < n; ++k) {
        out.push_back({p[k].def, ratio});
        if (mirrored) out.push_back({p[k].def, ratio});
      }
    }
    return out;
  }
};

void bench_ms(benchmark::State& state) {
  state.counters["ms_per_link"] = benchmark::Counter(static_cast<double>(state.iterations()) / 1e3,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FxSceneLink(benchmark::State& state) {
  SceneBench s;
  const u64 derived = g_fx_scene_handler_counts.derived;
  for (auto _ : state) {
    UpwardScope scope;
    ParticleRunSet set{};
    fx_kinds_link(kBenchElements, &set, s.colours, s.elements.data(), 7);
    benchmark::DoNotOptimize(set.runs);
    fx_kinds_release(&set);
  }
  bench_ms(state);
  state.counters["copies"] =
      static_cast<double>(g_fx_scene_handler_counts.derived - derived) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FxSceneLink)->Name("BM_FxSceneLink_vs_copies/ours")->Unit(benchmark::kMillisecond);

void BM_FxSceneCopiesAlone(benchmark::State& state) {
  SceneBench s;
  const auto copies = s.copies();
  std::vector<EmitterDef> out(copies.size());
  for (auto _ : state) {
    for (size_t i = 0; i < copies.size(); ++i) fx_derived_copy(&out[i], *copies[i].preset, copies[i].ratio);
    benchmark::ClobberMemory();
  }
  bench_ms(state);
  state.counters["copies"] = static_cast<double>(copies.size());
}
BENCHMARK(BM_FxSceneCopiesAlone)->Name("BM_FxSceneLink_vs_copies/floor")->Unit(benchmark::kMillisecond);

}  // namespace
