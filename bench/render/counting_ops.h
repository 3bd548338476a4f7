// The uber executor's device operations for the benches: every call is
// counted and the constants read, so the executor's own work is what a
// bench measures beside its naive peer.
#pragma once

#include <cstdint>

#include "engine/batches/permdraw/permdraw.h"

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
