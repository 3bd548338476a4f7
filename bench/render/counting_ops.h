// The uber executor's device operations for the benches: every call is
// counted and the constants read, so the executor's own work is what a
// bench measures beside its naive routine.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "engine/permdraw/permdraw.h"

inline u64 g_bench_device_calls = 0;
inline f32 g_bench_device_sink = 0.0f;

inline IDirect3DVertexDeclaration9* bench_counting_decl(const ShaderPermutation*, u32) {
  return reinterpret_cast<IDirect3DVertexDeclaration9*>(static_cast<uintptr_t>(0x1000));
}
inline const PermDrawOps kBenchCountingOps = {
    bench_counting_decl,
    [](IDirect3DVertexDeclaration9*) { ++g_bench_device_calls; },
    [](const ShaderPermutation*) { ++g_bench_device_calls; },
    [](const ShaderPermutation*) { ++g_bench_device_calls; },
    [](const BatchMesh*) {
      ++g_bench_device_calls;
      return true;
    },
    [](const BatchMesh*) { ++g_bench_device_calls; },
    [](u32, const Vec4* v, u32) {
      ++g_bench_device_calls;
      g_bench_device_sink += v->x;
    },
    [](u32, const Vec4* v, u32) {
      ++g_bench_device_calls;
      g_bench_device_sink += v->x;
    },
    [](const TextureEntry*, u32) { ++g_bench_device_calls; },
    [](u32) { ++g_bench_device_calls; },
    [](u32) { ++g_bench_device_calls; },
    [](u32, u32) { ++g_bench_device_calls; },
    [](u32) { ++g_bench_device_calls; },
    [](const BatchMesh*) { ++g_bench_device_calls; },
    [](u32, u32) { ++g_bench_device_calls; },
    [](u32, u32) { ++g_bench_device_calls; },
};

// A run beside its naive routine over the same items: device calls and time
// per item for both, items per millisecond, and both ratios (ours over the
// naive routine's).
inline void bench_report_beside(benchmark::State& state, double items, u64 our_calls, u64 naive_calls,
                                std::chrono::steady_clock::duration ours,
                                std::chrono::steady_clock::duration naive) {
  const double ours_ns = std::chrono::duration<double, std::nano>(ours).count() / items;
  const double naive_ns = std::chrono::duration<double, std::nano>(naive).count() / items;
  state.counters["calls_per_item"] = static_cast<double>(our_calls) / items;
  state.counters["naive_calls_per_item"] = static_cast<double>(naive_calls) / items;
  state.counters["ns_per_item"] = ours_ns;
  state.counters["naive_ns_per_item"] = naive_ns;
  state.counters["items_per_ms"] = ours_ns > 0 ? 1.0e6 / ours_ns : 0;
  state.counters["naive_items_per_ms"] = naive_ns > 0 ? 1.0e6 / naive_ns : 0;
  state.counters["calls_ratio"] = naive_calls != 0 ? static_cast<double>(our_calls) / static_cast<double>(naive_calls) : 0;
  state.counters["time_ratio"] = naive_ns > 0 ? ours_ns / naive_ns : 0;
}
