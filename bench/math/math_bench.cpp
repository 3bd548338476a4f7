// Matrix product and the four-lane sine and exponential against the C
// library's scalar functions (per value). The four-lane functions are
// measured on registers and through Vec4.
#include <benchmark/benchmark.h>

#include <xmmintrin.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/core/math/elem.h"
#include "engine/core/math/vec.h"

namespace {

constexpr size_t kValues = 4096;

std::vector<f32> inputs(f32 lo, f32 hi) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<f32> d(lo, hi);
  std::vector<f32> v(kValues);
  for (auto& x : v) x = d(rng);
  return v;
}

// Values loaded into registers four at a time, results kept in registers.
template <typename Lanes>
void four_lane(benchmark::State& state, f32 lo, f32 hi, Lanes fn) {
  const auto in = inputs(lo, hi);
  for (auto _ : state) {
    for (size_t i = 0; i < kValues; i += 4) {
      __m128 r = fn(_mm_loadu_ps(&in[i]));
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kValues));
}

// The same through Vec4 records.
template <typename Lanes>
void four_lane_vec4(benchmark::State& state, f32 lo, f32 hi, Lanes fn) {
  const auto in = inputs(lo, hi);
  for (auto _ : state) {
    for (size_t i = 0; i < kValues; i += 4) {
      Vec4 r = fn(Vec4{in[i], in[i + 1], in[i + 2], in[i + 3]});
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kValues));
}

template <typename Scalar>
void scalar(benchmark::State& state, f32 lo, f32 hi, Scalar fn) {
  const auto in = inputs(lo, hi);
  for (auto _ : state) {
    for (size_t i = 0; i < kValues; ++i) {
      f32 r = fn(in[i]);
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kValues));
}

void BM_Sin4(benchmark::State& s) { four_lane(s, -10.0f, 10.0f, [](__m128 x) { return math_sin4(x); }); }
void BM_Sin4Vec4(benchmark::State& s) { four_lane_vec4(s, -10.0f, 10.0f, [](Vec4 x) { return math_sin4(x); }); }
void BM_Sinf(benchmark::State& s) { scalar(s, -10.0f, 10.0f, [](f32 x) { return std::sin(x); }); }
void BM_Exp4(benchmark::State& s) { four_lane(s, -20.0f, 20.0f, [](__m128 x) { return math_exp4(x); }); }
void BM_Exp4Vec4(benchmark::State& s) { four_lane_vec4(s, -20.0f, 20.0f, [](Vec4 x) { return math_exp4(x); }); }
void BM_Expf(benchmark::State& s) { scalar(s, -20.0f, 20.0f, [](f32 x) { return std::exp(x); }); }
BENCHMARK(BM_Sin4);
BENCHMARK(BM_Sin4Vec4);
BENCHMARK(BM_Sinf);
BENCHMARK(BM_Exp4);
BENCHMARK(BM_Exp4Vec4);
BENCHMARK(BM_Expf);

void BM_Mat34Mul(benchmark::State& state) {
  const auto in = inputs(-1.0f, 1.0f);
  std::vector<Mat34> m(64);
  for (size_t i = 0; i < m.size(); ++i) {
    for (int r = 0; r < 3; ++r) m[i].r[r] = Vec4{in[i * 12 + r * 4], in[i * 12 + r * 4 + 1], in[i * 12 + r * 4 + 2], in[i * 12 + r * 4 + 3]};
  }
  for (auto _ : state) {
    for (size_t i = 0; i + 1 < m.size(); ++i) {
      Mat34 p = math_mat34_mul(m[i], m[i + 1]);
      benchmark::DoNotOptimize(p);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(m.size() - 1));
}
BENCHMARK(BM_Mat34Mul);

}  // namespace
