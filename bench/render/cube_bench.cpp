// Colour-cube folds: one group (one matrix with power curves into the byte
// cube; ours) against the same fold written as a scalar std::pow loop over
// the same cube (an ablation: the curve tables undone), and three groups
// (two in place on the float cube, then the conversion).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

#include "engine/render/cube.h"

namespace {

struct alignas(16) FloatCube {
  Vec4 e[kCubeEntries];
};

constexpr Mat34 kMix = {{{1.2f, -0.3f, 0.1f, 0.05f}, {-0.2f, 0.9f, 0.4f, -0.1f}, {0.3f, 0.3f, 0.6f, 0.0f}}};
constexpr Vec4 kA{0.8f, 1.2f, 0.9f, 1.0f};
constexpr Vec4 kB{1.0f / 2.2f, 1.0f / 2.2f, 1.0f / 2.2f, 1.0f};

void FoldOneGroup(benchmark::State& state) {
  static u8 bytes[kCubeByteBytes];
  for (auto _ : state) {
    rend_cube_build_bytes(kMix, bytes, kA, kB);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(FoldOneGroup)->Name("FoldOneGroup/ours")->Unit(benchmark::kMicrosecond);

void FoldThreeGroups(benchmark::State& state) {
  static FloatCube cube;
  static u8 bytes[kCubeByteBytes];
  for (auto _ : state) {
    rend_cube_build_floats(kMix, cube.e);
    rend_cube_apply_matrix(cube.e, kMix, kA, kB);
    rend_cube_apply_matrix(cube.e, kMix, kA, kB);
    rend_cube_to_bytes(cube.e, bytes);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(FoldThreeGroups)->Unit(benchmark::kMicrosecond);

// The same one-group fold written as a plain loop with std::pow.
void ScalarPowLoop(benchmark::State& state) {
  static u8 bytes[kCubeByteBytes];
  const f32 a[3] = {kA.x, kA.y, kA.z};
  const f32 b[3] = {kB.x, kB.y, kB.z};
  for (auto _ : state) {
    for (u32 n = 0; n < kCubeEntries; ++n) {
      f32 c[3] = {static_cast<f32>(n % 16) / 15.0f, static_cast<f32>((n / 16) % 16) / 15.0f,
                  static_cast<f32>(n / 256) / 15.0f};
      for (u32 k = 0; k < 3; ++k) c[k] = std::pow(c[k], a[k]);
      for (u32 r = 0; r < 3; ++r) {
        const Vec4& row = kMix.r[r];
        const f32 o = std::pow(std::max(row.x * c[0] + row.y * c[1] + row.z * c[2] + row.w, 0.0f), b[r]);
        bytes[4 * n + 2 - r] = static_cast<u8>(std::floor(std::min(255.0f * o, 255.0f) + 0.5f));
      }
      bytes[4 * n + 3] = 0;
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(ScalarPowLoop)->Name("FoldOneGroup/ablation")->Unit(benchmark::kMicrosecond);

}  // namespace
