// The tutorial's lane plan at load: the tutorial chart (level 0's easiest,
// 2 lanes) and a dense five-lane chart (level 9 at difficulty 5), in ms
// with the search's peak nesting, beside a greedy plan that holds the lane
// of the next demanded step (the least any plan must read: one pass over
// the words) as the lower bound.
#include <benchmark/benchmark.h>

#include <vector>

#include "game/content/chart.h"
#include "game/content/chart_word.h"
#include "game/content/charts_generated.h"
#include "game/modes/tutor_plan.h"

namespace {

const GeneratedChart* tpb_chart(u32 level, u32 difficulty) {
  for (const GeneratedChart& c : kGeneratedCharts) {
    if (c.level == level && c.difficulty == difficulty && c.alternate == 0) return &c;
  }
  return nullptr;
}

// Each step gets the lane of the next typed step at or after it.
void tpb_greedy(const PlayChart& c, u8* plan) {
  u8 lane = static_cast<u8>(c.lane_count / 2);
  for (u32 i = c.step_count; i-- > 0;) {
    const u32 w = c.words[i];
    if (chart_word_type_kind(w) != 0) lane = static_cast<u8>(chart_word_type_lane(w));
    plan[i] = static_cast<u8>(0xF0u | lane);
  }
}

void tpb_plan(benchmark::State& state, u32 level, u32 difficulty) {
  const GeneratedChart* g = tpb_chart(level, difficulty);
  if (g == nullptr) {
    state.SkipWithError("no such chart");
    return;
  }
  const PlayChart c{g->words, g->step_count, g->lanes, 1};
  std::vector<u8> plan(g->step_count);
  TutorPlanCounts counts{};
  for (auto _ : state) {
    tutor_build_lane_plan_arena(&c, plan.data(), &counts);
    benchmark::DoNotOptimize(plan.data());
  }
  state.counters["peak_depth"] = counts.peak_depth;
  state.counters["searches"] = static_cast<double>(counts.searches);
  state.counters["unplanned"] = counts.unplanned_steps;
}

void tpb_greedy_run(benchmark::State& state, u32 level, u32 difficulty) {
  const GeneratedChart* g = tpb_chart(level, difficulty);
  if (g == nullptr) {
    state.SkipWithError("no such chart");
    return;
  }
  const PlayChart c{g->words, g->step_count, g->lanes, 1};
  std::vector<u8> plan(g->step_count);
  for (auto _ : state) {
    tpb_greedy(c, plan.data());
    benchmark::DoNotOptimize(plan.data());
  }
}

void BM_TutorPlanTutorial(benchmark::State& s) { tpb_plan(s, 0, 0); }
void BM_TutorGreedyTutorial(benchmark::State& s) { tpb_greedy_run(s, 0, 0); }
void BM_TutorPlanDense(benchmark::State& s) { tpb_plan(s, 9, 5); }
void BM_TutorGreedyDense(benchmark::State& s) { tpb_greedy_run(s, 9, 5); }

}  // namespace

BENCHMARK(BM_TutorPlanTutorial)->Name("BM_TutorPlanTutorialChart/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TutorGreedyTutorial)->Name("BM_TutorPlanTutorialChart/floor")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TutorPlanDense)->Name("BM_TutorPlanDenseFiveLanes/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TutorGreedyDense)->Name("BM_TutorPlanDenseFiveLanes/floor")->Unit(benchmark::kMillisecond);
