// The charts against the game's own lane plan builder: every chart and its
// mirror must plan without a give-up and with every demand met. The
// generator's reading of the builder (plan_blocked_lanes, plan_demand) is
// close but not exact (the dodge's side order, the stay, the retries), so
// the last word is the builder itself, run on the chart as song play
// would: the object level's through level mode 3's begin, with the danger
// tables of the chart objects it places (kind3_chart_plan_check, the check
// the content validator's plan row runs).
#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "engine/core/arena.h"
#include "game/content/chart.h"
#include "game/content/chart_word.h"
#include "game/modes/kind3_mode.h"
#include "game/ship/lane_plan.h"
#include "tools/content/charts.h"
#include "tools/content/score.h"

namespace content {

namespace {

// Every song's beat is four chart steps.
constexpr float kPlanFitStepsPerBeat = 4.0f;

// The builder's working memory: one arena per thread (charts are written
// on several), made on first use and kept for the thread's life.
struct PlanFitArena {
  MemoryArena arena{};
  bool ready = false;
  PlanFitArena() { ready = mem_arena_create(&arena, 16u << 20); }
  ~PlanFitArena() {
    if (ready) mem_arena_release(&arena);
  }
};

MemoryArena* plan_fit_arena() {
  thread_local PlanFitArena a;
  return a.ready ? &a.arena : nullptr;
}

// The rows that block lanes and demand nothing: the candidates to take
// away in front of a demand the builder misses.
bool plan_fit_blocker(uint32_t row, uint32_t mode) {
  return row == 1 || row == 2 || row == 3 || row == 5 || row == 7 || (row == 6 && mode == 3);
}

// Takes the row event e at t away; in the object level a sweep (a run of
// row-6 steps in one field) goes whole, since a step of it alone is no
// sweep.
void plan_fit_drop_row(Chart* c, uint32_t t, uint32_t e) {
  if (c->mode != 3 || chart_word_row(c->words[t], e) != 6) {
    chart_drop_row(c, t, e);
    return;
  }
  const uint32_t steps = static_cast<uint32_t>(c->words.size());
  uint32_t first = t, last = t;
  while (first > 0 && chart_word_row(c->words[first - 1], e) == 6) --first;
  while (last + 1 < steps && chart_word_row(c->words[last + 1], e) == 6) ++last;
  for (uint32_t k = first; k <= last; ++k) chart_drop_row(c, k, e);
}

// Takes the typed event at t away whole: a ring from its start to its
// end, a beat run, a fire.
void plan_fit_drop_typed(Chart* c, uint32_t t) {
  const uint32_t steps = static_cast<uint32_t>(c->words.size());
  const uint32_t kind = chart_word_type_kind(c->words[t]);
  const uint32_t lane = chart_word_type_lane(c->words[t]);
  auto is = [&](uint32_t k, uint32_t kk) {
    return chart_word_type_kind(c->words[k]) == kk && chart_word_type_lane(c->words[k]) == lane;
  };
  uint32_t first = t, last = t;
  if (kind >= 2 && kind <= 4) {
    while (first > 0 && !is(first, 2) && (is(first - 1, 2) || is(first - 1, 3))) --first;
    while (last + 1 < steps && !is(last, 4) && (is(last + 1, 3) || is(last + 1, 4))) ++last;
  } else if (kind == 5) {
    while (first > 0 && is(first - 1, 5)) --first;
    while (last + 1 < steps && is(last + 1, 5)) ++last;
  }
  for (uint32_t k = first; k <= last; ++k) {
    ChartWordFields f = chart_word_unpack(c->words[k]);
    f.type_kind = 0;
    f.type_lane = 0;
    if (f.aux_mode == 2) {
      f.aux_mode = 0;
      f.aux_lane = 0;
    }
    c->words[k] = chart_word_pack(f);
  }
}

// The chart's first demand, when the ship cannot get there from the middle
// lane by its step: that step, else -1.
int32_t plan_fit_start_miss(const Chart& c) {
  const uint32_t steps = static_cast<uint32_t>(c.words.size());
  const uint32_t middle = c.lanes / 2;
  for (uint32_t s = 0; s < steps; ++s) {
    const uint32_t lane = plan_demand(c, s);
    if (lane == kNoDemand) continue;
    const uint32_t away = lane > middle ? lane - middle : middle - lane;
    return away > plan_start_reach(c, s) ? static_cast<int32_t>(s) : -1;
  }
  return -1;
}

}  // namespace

PlanMiss plan_first_miss(const Chart& c) {
  PlanMiss miss;
  MemoryArena* arena = plan_fit_arena();
  if (arena == nullptr) {
    miss.step = 0;
    miss.no_room = true;
    return miss;
  }
  const uint32_t steps = static_cast<uint32_t>(c.words.size());
  std::vector<u8> plan(steps + kPlanTail);
  for (const bool mirror : {false, true}) {
    const Chart m = mirror ? mirrored(c) : Chart{};
    const std::vector<uint32_t>& words = mirror ? m.words : c.words;
    const PlayChart chart{words.data(), steps, c.lanes, 1};
    LanePlanReport rep{};
    // The builder counts every build in the game's totals, and the last
    // level's begin works in the program's arena and host: one build at a
    // time.
    static std::mutex plan_fit_builds;
    const std::lock_guard<std::mutex> one_at_a_time(plan_fit_builds);
    if (c.mode == 3) {
      // The danger tables of the chart objects the mode's begin places.
      const Kind3ChartCase k{&chart, c.id.difficulty, mirror, piece_info(level_song(c.id.level)).steps_per_second,
                             kPlanFitStepsPerBeat};
      kind3_chart_plan_check(k, &rep);
    } else {
      lane_plan_build(plan.data(), static_cast<u32>(plan.size()),
                      LanePlanInput{&chart, c.id.difficulty, c.mode, nullptr, arena}, &rep);
    }
    if (rep.arena_full != 0 || rep.too_long != 0) {
      miss.step = 0;
      miss.no_room = true;
      return miss;
    }
    int32_t at = -1;
    if (rep.give_ups != 0) at = rep.give_up_index;
    if (rep.unmet != 0 && (at < 0 || rep.first_unmet < at)) at = rep.first_unmet;
    const int32_t start = plan_fit_start_miss(mirror ? m : c);
    if (start >= 0 && (at < 0 || start < at)) at = start;
    if (at >= 0 && (miss.step < 0 || at < miss.step)) {
      miss.step = at;
      miss.mirror = mirror;
      miss.gave_up = rep.give_ups != 0 && at == rep.give_up_index;
    }
  }
  return miss;
}

// The first miss of the chart or its mirror, in step order: the rows that
// block lanes near it go one at a time, nearest first, while one alone
// moves the first miss later; when none does, the demand missed goes
// (its typed event whole, or its row). Each round moves the first miss
// later or takes an event away, so the walk ends.
uint32_t fit_to_solver(Chart* c) {
  const uint32_t steps = static_cast<uint32_t>(c->words.size());
  uint32_t changes = 0;
  for (uint32_t round = 0; round < 20000; ++round) {
    const PlanMiss miss = plan_first_miss(*c);
    if (miss.step < 0 || miss.no_room) return changes;
    // A miss in the plan's tail past the chart (the last demanded lane
    // kept to its end) is the chart's last demand's.
    uint32_t s = static_cast<uint32_t>(miss.step);
    if (s >= steps) {
      s = steps;
      while (s > 0 && plan_demand(*c, s - 1) == kNoDemand) --s;
      if (s == 0) return changes;
      --s;
    }
    // Rows whose blocks can lie between the demand before and this one.
    struct Cand {
      uint32_t t, e, dist;
    };
    std::vector<Cand> cands;
    const uint32_t lo = s > 24 ? s - 24 : 0, hi = std::min(steps - 1, s + 6);
    for (uint32_t t = lo; t <= hi; ++t) {
      for (uint32_t e = 0; e < 2; ++e) {
        if (plan_fit_blocker(chart_word_row(c->words[t], e), c->mode)) {
          cands.push_back({t, e, t > s ? 2 * (t - s) : 2 * (s - t) + 1});
        }
      }
    }
    std::sort(cands.begin(), cands.end(), [](const Cand& a, const Cand& b) { return a.dist < b.dist; });
    bool moved = false;
    for (const Cand& k : cands) {
      if (chart_word_row(c->words[k.t], k.e) == 0) continue;  // gone with a sweep tried before
      const std::vector<uint32_t> kept = c->words;
      plan_fit_drop_row(c, k.t, k.e);
      const PlanMiss after = plan_first_miss(*c);
      if (!after.no_room && (after.step < 0 || after.step > miss.step)) {
        moved = true;
        break;
      }
      c->words = kept;
    }
    ++changes;
    if (moved) continue;
    if (chart_word_type_kind(c->words[s]) != 0) {
      plan_fit_drop_typed(c, s);
    } else if (chart_word_row(c->words[s], 0) != 0) {
      chart_drop_row(c, s, 0);
    } else if (!cands.empty()) {
      for (const Cand& k : cands) {
        if (chart_word_row(c->words[k.t], k.e) != 0) plan_fit_drop_row(c, k.t, k.e);
      }
    } else {
      return changes;  // nothing left to take away: the rules report it
    }
  }
  return changes;
}

}  // namespace content
