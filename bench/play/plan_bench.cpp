// The lane plan's build on the longest generated five-lane chart and on a
// dense chart of random blocks and demands (goal: under 2 ms per chart in
// Release), with memo nodes and hits, the deepest solve stack and the
// working memory it held. Beside it, the floor: one pass forwards over
// steps x lanes with the same blocks and demands and one back, which finds
// some feasible path but not the plan's own choice among them (the least a
// plan of the chart can cost).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "engine/core/arena.h"
#include "game/content/chart_word.h"
#include "game/content/charts_generated.h"
#include "game/ship/lane_plan.h"

namespace {

struct BenchChart {
  std::vector<u32> words;
  u32 lanes = 5;
  u32 difficulty = 5;
};

BenchChart bench_longest() {
  const GeneratedChart* best = nullptr;
  for (const GeneratedChart& g : kGeneratedCharts)
    if (g.lanes == 5 && (best == nullptr || g.step_count > best->step_count)) best = &g;
  BenchChart c;
  c.words.assign(best->words, best->words + best->step_count);
  c.difficulty = best->difficulty;
  return c;
}

// Takes the blocks from the steps before a demand the builder cannot meet
// (a give-up or an unmet demand), eight steps at a time, until it plans the
// whole chart: the dense chart stays dense, and both sides time a whole
// plan rather than the builder's early end.
void bench_dense_fit(BenchChart* c) {
  const PlayChart chart{c->words.data(), static_cast<u32>(c->words.size()), c->lanes, 1};
  std::vector<u8> plan(chart.step_count + kPlanTail);
  for (u32 round = 0; round < 4000; ++round) {
    LanePlanReport rep{};
    lane_plan_build(plan.data(), static_cast<u32>(plan.size()), LanePlanInput{&chart, c->difficulty, 0, nullptr, nullptr},
                    &rep);
    i32 at = rep.give_ups != 0 ? rep.give_up_index : rep.unmet != 0 ? rep.first_unmet : -1;
    if (at < 0) return;
    if (at >= static_cast<i32>(chart.step_count)) at = static_cast<i32>(chart.step_count) - 1;
    // The nearest steps with a block, up to eight, lose it.
    u32 cleared = 0;
    for (i32 s = at; s >= 0 && s > at - 32 && cleared < 8; --s) {
      if (chart_word_row(c->words[s], 0) == 0) continue;
      c->words[s] &= ~0x1FFu;
      ++cleared;
    }
    // Nothing left to take: the demand goes.
    if (cleared == 0) c->words[at] &= ~(7u << 21);
  }
}

// Blocks in one or two lanes on three steps in sixteen, a fire event every
// sixth step in a lane no block comes near.
BenchChart bench_dense() {
  BenchChart c;
  c.words.assign(4000, 0u);
  std::mt19937 g(47);
  std::vector<u32> lanes_blocked(4000, 0u);
  for (u32 s = 8; s < 4000; ++s) {
    const u32 r = g() % 16;
    u32 bits = 0;
    if (r < 2) {
      const u32 l = g() % 5;
      c.words[s] |= l | 5u << 5;  // one lane
      bits = 1u << l;
    } else if (r == 2) {
      bits = (1u << (g() % 5)) | (1u << (g() % 5));
      c.words[s] |= bits | 1u << 5;  // a lane set
    }
    lanes_blocked[s] = bits;
  }
  // A fire event every sixth step, in a lane no block comes near.
  for (u32 s = 12; s + 2 < 4000; s += 6) {
    u32 near = 0;
    for (u32 k = s - 8; k <= s + 1; ++k) near |= lanes_blocked[k];
    for (u32 l = 0; l < 5; ++l) {
      const u32 lane = (l + g() % 5) % 5;
      if ((near >> lane & 1u) != 0) continue;
      c.words[s] |= lane << 18 | 1u << 21;
      break;
    }
  }
  bench_dense_fit(&c);
  return c;
}

const BenchChart& bench_chart(int which) {
  static const BenchChart longest = bench_longest();
  static const BenchChart dense = bench_dense();
  return which == 0 ? longest : dense;
}

void BM_PlanOurs(benchmark::State& state, int which) {
  const BenchChart& c = bench_chart(which);
  const PlayChart chart{c.words.data(), static_cast<u32>(c.words.size()), c.lanes, 1};
  std::vector<u8> plan(chart.step_count + kPlanTail);
  LanePlanReport rep{};
  for (auto _ : state) {
    lane_plan_build(plan.data(), static_cast<u32>(plan.size()), LanePlanInput{&chart, c.difficulty, 0, nullptr, nullptr},
                    &rep);
    benchmark::DoNotOptimize(plan.data());
  }
  state.counters["nodes"] = rep.nodes_a + rep.nodes_b;
  state.counters["hits"] = rep.hits_a + rep.hits_b;
  state.counters["depth"] = rep.peak_depth;
  state.counters["arena_bytes"] = rep.arena_bytes;
  state.counters["give_ups"] = rep.give_ups;
}

// Any path that keeps out of blocked lanes, meets every demand it can and
// moves one lane per step at most.
void BM_PlanFloor(benchmark::State& state, int which) {
  const BenchChart& c = bench_chart(which);
  const PlayChart chart{c.words.data(), static_cast<u32>(c.words.size()), c.lanes, 1};
  const u32 n = chart.step_count;
  const u32 full = (1u << c.lanes) - 1u;
  std::vector<u8> plan(n + kPlanTail);
  std::vector<u8> blocked(n), wanted(n), reach(n);
  for (auto _ : state) {
    UpwardScope scope;
    SolverContext ctx;
    solver_context_init(&ctx, LanePlanInput{&chart, c.difficulty, 0, nullptr, nullptr}, &g_arena);
    LaneRuns runs;
    for (u32 l = 0; l < kPlanLanes; ++l) runs.start[l] = runs.end[l] = -1;
    for (u32 s = 0; s < n; ++s) {
      lane_step_blocks(static_cast<i32>(s), &runs, &ctx, 0);
      u32 m = 0;
      for (u32 l = 0; l < c.lanes; ++l)
        if (runs.start[l] >= 0 && runs.start[l] <= static_cast<i32>(s) && static_cast<i32>(s) <= runs.end[l]) m |= 1u << l;
      blocked[s] = static_cast<u8>(m);
      const u32 w = c.words[s];
      wanted[s] = chart_word_type_kind(w) != 0 ? static_cast<u8>(chart_word_type_lane(w)) : kPlanNoLane;
    }
    u32 prev = 1u << (c.lanes / 2);
    for (u32 s = 0; s < n; ++s) {
      const u32 spread = (prev | prev << 1 | prev >> 1) & full;
      u32 ok = spread & ~blocked[s];
      if (wanted[s] != kPlanNoLane && (ok >> wanted[s] & 1u) != 0) ok = 1u << wanted[s];
      if (ok == 0) ok = spread;  // nothing free: stay as close as possible
      reach[s] = static_cast<u8>(ok);
      prev = ok;
    }
    u32 lane = 0;
    while ((prev >> lane & 1u) == 0) ++lane;
    // Back from the end: stay when the step before allowed it, else step.
    for (u32 s = n; s-- > 0;) {
      plan[s] = static_cast<u8>(lane);
      if (s == 0) break;
      const u32 before = reach[s - 1];
      if ((before >> lane & 1u) == 0) lane = lane > 0 && (before >> (lane - 1) & 1u) != 0 ? lane - 1 : lane + 1;
    }
    benchmark::DoNotOptimize(plan.data());
  }
}

const bool kPlanRegistered = [] {
  const char* names[2] = {"longest", "dense"};
  for (int k = 0; k < 2; ++k) {
    benchmark::RegisterBenchmark((std::string("plan/") + names[k] + "/ours").c_str(), BM_PlanOurs, k)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("plan/") + names[k] + "/floor").c_str(), BM_PlanFloor, k)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
