// The effect library's start-up: every registration node of the list run
// once (each preset's defaults, maker and compile, each composite's
// compile; the goal: under 5 ms for all), against copying the same records
// (1184 bytes a preset, 15952 a composite), the least a start-up can do
// with them. Counter: microseconds per start-up.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "engine/fx/fx_composite.h"
#include "engine/fx/fx_system.h"

namespace {

struct LibraryRecord {
  RegistrationNode* node;
  void* object;
  size_t bytes;
};

std::vector<LibraryRecord> library_records() {
  std::vector<LibraryRecord> out;
  for (RegistrationNode* n = g_effect_registrations; n != nullptr; n = n->next) {
    if (n->init == nullptr) continue;
    const bool preset = n->init == fx_registration_call;
    out.push_back({n, fx_registration_of(n)->object, preset ? sizeof(EmitterDef) : sizeof(CompositeEffectDef)});
  }
  return out;
}

void per_startup(benchmark::State& state, size_t records) {
  state.counters["us_per_startup"] = benchmark::Counter(static_cast<double>(state.iterations()) / 1e6,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["records"] = static_cast<double>(records);
}

void BM_LibraryStartup(benchmark::State& state) {
  const std::vector<LibraryRecord> records = library_records();
  for (auto _ : state) {
    for (const LibraryRecord& r : records) r.node->init(r.node);
    benchmark::ClobberMemory();
  }
  per_startup(state, records.size());
}
BENCHMARK(BM_LibraryStartup)->Name("BM_EffectLibraryStartup_vs_memcpy/ours");

void BM_LibraryCopy(benchmark::State& state) {
  const std::vector<LibraryRecord> records = library_records();
  std::vector<std::vector<unsigned char>> copies;
  for (const LibraryRecord& r : records) copies.emplace_back(r.bytes);
  for (auto _ : state) {
    for (size_t i = 0; i < records.size(); ++i) std::memcpy(copies[i].data(), records[i].object, records[i].bytes);
    benchmark::ClobberMemory();
  }
  per_startup(state, records.size());
}
BENCHMARK(BM_LibraryCopy)->Name("BM_EffectLibraryStartup_vs_memcpy/floor");

}  // namespace
