// The four-lane elementary functions beside the C library's own four-lane
// functions (libmvec, the SSE forms) and its scalar functions, each on the
// same inputs in the same run, then the matrix product.
//
// After the runs a table gives, per function and input range, the peer's
// time per value over ours: above 1 ours is faster. Each row's time is the
// median of its repetitions (a loaded machine's slow outliers move a mean,
// not a median); on a shared machine run with repetitions interleaved and
// on one processor, e.g.
//   taskset -c 3 zv_bench_math --benchmark_filter='4 '
//     --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
// (one command line).
#include <benchmark/benchmark.h>

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/core/math/elem.h"
#include "engine/core/math/vec.h"

// The C library's four-lane functions (SSE, four floats in one register);
// no header declares them.
extern "C" __m128 _ZGVbN4v_sinf(__m128);
extern "C" __m128 _ZGVbN4v_cosf(__m128);
extern "C" __m128 _ZGVbN4v_expf(__m128);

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
void four_lane(benchmark::State& state, const std::vector<f32>& in, Lanes fn) {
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
void four_lane_vec4(benchmark::State& state, const std::vector<f32>& in, Lanes fn) {
  for (auto _ : state) {
    for (size_t i = 0; i < kValues; i += 4) {
      Vec4 r = fn(Vec4{in[i], in[i + 1], in[i + 2], in[i + 3]});
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kValues));
}

template <typename Scalar>
void scalar(benchmark::State& state, const std::vector<f32>& in, Scalar fn) {
  for (auto _ : state) {
    for (size_t i = 0; i < kValues; ++i) {
      f32 r = fn(in[i]);
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kValues));
}

// One function on one input range: ours (on registers and on Vec4), the
// C library's four-lane function and its scalar function, each passed as a
// lambda so that every form is called as a caller would call it (ours
// inline, the library's through its entry point). The rows are named
// "<case>/<who>"; the ratio table pairs them by case.
struct Case {
  const char* name;
  f32 lo, hi;
};

const Case kCases[] = {
    {"sin4 [-10,10]", -10.0f, 10.0f},    {"sin4 [-8192,8192]", -8192.0f, 8192.0f},
    {"cos4_full [-10,10]", -10.0f, 10.0f}, {"exp4 [-20,20]", -20.0f, 20.0f},
    {"exp4 [-87,88]", -87.0f, 88.0f},
};

template <typename Ours, typename OursVec4, typename Peer, typename Scalar>
void register_case(const Case& c, Ours ours, OursVec4 ours_vec4, Peer libmvec, Scalar libm) {
  const std::string n = c.name;
  const std::vector<f32> in = inputs(c.lo, c.hi);
  benchmark::RegisterBenchmark((n + "/ours").c_str(), [in, ours](benchmark::State& s) { four_lane(s, in, ours); });
  benchmark::RegisterBenchmark((n + "/ours on Vec4").c_str(),
                               [in, ours_vec4](benchmark::State& s) { four_lane_vec4(s, in, ours_vec4); });
  benchmark::RegisterBenchmark((n + "/libmvec").c_str(),
                               [in, libmvec](benchmark::State& s) { four_lane(s, in, libmvec); });
  benchmark::RegisterBenchmark((n + "/libm").c_str(), [in, libm](benchmark::State& s) { scalar(s, in, libm); });
}

void register_cases() {
  const auto sin4 = [](__m128 x) { return math_sin4(x); };
  const auto sin4_vec = [](Vec4 x) { return math_sin4(x); };
  const auto sin_mvec = [](__m128 x) { return _ZGVbN4v_sinf(x); };
  const auto sin_libm = [](f32 x) { return std::sin(x); };
  const auto exp4 = [](__m128 x) { return math_exp4(x); };
  const auto exp4_vec = [](Vec4 x) { return math_exp4(x); };
  const auto exp_mvec = [](__m128 x) { return _ZGVbN4v_expf(x); };
  const auto exp_libm = [](f32 x) { return std::exp(x); };
  register_case(kCases[0], sin4, sin4_vec, sin_mvec, sin_libm);
  register_case(kCases[1], sin4, sin4_vec, sin_mvec, sin_libm);
  register_case(
      kCases[2], [](__m128 x) { return math_cos4_full(x); }, [](Vec4 x) { return math_cos4_full(x); },
      [](__m128 x) { return _ZGVbN4v_cosf(x); }, [](f32 x) { return std::cos(x); });
  register_case(kCases[3], exp4, exp4_vec, exp_mvec, exp_libm);
  register_case(kCases[4], exp4, exp4_vec, exp_mvec, exp_libm);
}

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

// The console report, keeping each row's times per value; at the end, the
// peers' median times over ours.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
      const auto items = r.counters.find("items_per_second");
      if (items == r.counters.end() || items->second.value <= 0) continue;
      const f64 ns = 1e9 / items->second.value;
      times_[r.run_name.function_name].push_back(ns);
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-22s %10s %10s %10s %14s %12s\n", "function", "ours ns", "libmvec ns", "libm ns",
                "libmvec/ours", "libm/ours");
    for (const Case& c : kCases) {
      const std::string n = c.name;
      const f64 ours = time_of(n + "/ours");
      const f64 vec = time_of(n + "/libmvec");
      const f64 lib = time_of(n + "/libm");
      if (ours <= 0) continue;
      std::printf("%-22s %10.3f %10.3f %10.3f %13.2fx %11.2fx\n", c.name, ours, vec, lib,
                  vec > 0 ? vec / ours : 0.0, lib > 0 ? lib / ours : 0.0);
    }
    std::printf("(times per value; ratios above 1: ours is faster)\n");
  }

 private:
  f64 time_of(const std::string& name) const {
    const auto it = times_.find(name);
    if (it == times_.end() || it->second.empty()) return 0.0;
    std::vector<f64> v = it->second;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
  }

  std::map<std::string, std::vector<f64>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  register_cases();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
