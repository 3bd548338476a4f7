// The lane solver's search: the step blocks, the raw solve with its dodge,
// the retry solve and the plan builder. Each nested solve is a frame on an
// explicit stack that waits for its child's result in a numbered phase, so
// the order of the solves (and every memo entry) is that of a plain
// recursive search.
#include <cstring>

#include "game/content/chart_word.h"
#include "game/ship/chart_objects.h"
#include "game/ship/lane_plan.h"

const EventRowRule kEventRowRules[9] = {
    {0, 0, 0, 0}, {4, 4, 0, 1}, {0, 0, 0, 1}, {4, 4, 2, 1}, {5, 4, 0, 0},
    {4, 4, 0, 2}, {0, 0, 0, 3}, {4, 4, 0, 1}, {4, 4, 0, 0},
};
const u8 kPlanLookahead[6] = {3, 3, 3, 3, 1, 1};

LanePlanCounts g_plan_counts;

u32 solve_key_bucket(const SolveKey& k) {
  auto sx8 = [](u8 v) { return static_cast<u32>(static_cast<i32>(static_cast<i8>(v))); };
  auto sx16 = [](i16 v) { return static_cast<u32>(static_cast<i32>(v)); };
  const u32 h = (sx8(k.goal) | sx8(k.lane) << 8 | sx8(k.origin) << 16) ^ (sx16(k.hold) | sx16(k.target) << 16) ^
                (sx16(k.ready) | sx16(k.window) << 16);
  return (h ^ (h >> 16)) & (kSolveBucketsA - 1);
}

u32 retry_key_bucket(const RetryKey& k) {
  auto sx8 = [](u8 v) { return static_cast<u32>(static_cast<i32>(static_cast<i8>(v))); };
  auto sx16 = [](i16 v) { return static_cast<u32>(static_cast<i32>(v)); };
  const u32 h = (sx8(k.goal) | sx8(k.lane) << 16) ^ (sx16(k.hold) | sx16(k.target) << 16) ^
                (sx16(k.previous) | sx16(k.fill) << 16);
  u32 u = h;
  for (int i = 0; i < 3; ++i) u = (u >> 8) ^ h;
  return u & (kSolveBucketsB - 1);
}

// ---- Context and step blocks ---------------------------------------------------------------

bool solver_context_init(SolverContext* ctx, const LanePlanInput& in, MemoryArena* arena) {
  const u32 steps = in.chart->step_count;
  const u32 lanes = in.chart->lane_count < kPlanLanes ? in.chart->lane_count : kPlanLanes;
  *ctx = SolverContext{};
  ctx->chart = in.chart;
  ctx->steps = steps;
  ctx->lanes = lanes;
  ctx->mode3 = in.mode == 3 ? 1 : 0;
  ctx->lookahead = ctx->mode3 != 0 ? 1 : kPlanLookahead[in.difficulty < 6 ? in.difficulty : 5];
  const size_t table = static_cast<size_t>(steps) * kPlanLanes;
  for (u32 o = 0; o < lanes; ++o) {
    ctx->origin_tables[o] = static_cast<u8*>(mem_up_try(arena, table > 0 ? table : 1, 16));
    if (ctx->origin_tables[o] == nullptr) return false;
    std::memset(ctx->origin_tables[o], kPlanNoBlock, table);
  }
  ctx->demanded = static_cast<u8*>(mem_up_try(arena, steps > 0 ? steps : 1, 16));
  if (ctx->demanded == nullptr) return false;
  std::memset(ctx->demanded, kPlanNoLane, steps);
  if (ctx->mode3 != 0 && in.objects != nullptr) {
    DangerTables t{};
    for (u32 o = 0; o < lanes; ++o) t.lanes[o] = ctx->origin_tables[o];
    t.only_free = ctx->demanded;
    t.steps = steps;
    t.lane_count = lanes;
    stdmode_objects_danger_table(in.objects, &t);
  }
  return true;
}

namespace {

u32 solver_bad_lanes = 0;  // class-2 lane numbers outside the lanes in use, this build

void solver_block(LaneRuns* runs, u32 lane, i32 s, i32 e) {
  if (runs->start[lane] < 0) {
    runs->start[lane] = s;
    runs->end[lane] = e;
  } else if (s <= runs->end[lane] + 1) {
    runs->end[lane] = e;
  }
}

void solver_clear_runs(LaneRuns* runs) {
  for (u32 l = 0; l < kPlanLanes; ++l) {
    runs->start[l] = -1;
    runs->end[l] = -1;
  }
}

}  // namespace

// One chart step's blocks from the chart's rows (classes 1 and 2), as
// lane_step_blocks applies them: blocks of one lane at one step always
// merge, so the last one in row order gives the run its end.
struct SolverStepRow {
  i16 end[kPlanLanes];
  u8 mask;     // what the rows add to the step's mask
  u8 blocked;  // the lanes the rows block
  u8 late;     // the lanes whose last block comes after the class-3 row
  u8 any;      // blocks here: the rows', or any origin table's
  i16 next;    // the next step with blocks (the step count when none)
};
static_assert(sizeof(SolverStepRow) == 16);

u32 lane_step_blocks(i32 step, LaneRuns* runs, const SolverContext* ctx, u32 origin) {
  if (ctx->step_rows != nullptr && step >= 0 && step < static_cast<i32>(ctx->steps)) {
    const SolverStepRow& row = ctx->step_rows[step];
    if (row.any == 0) return 0;
    u32 mask = row.mask;
    i32 ends[kPlanLanes];
    u32 blocked = row.blocked;
    for (u32 l = 0; l < kPlanLanes; ++l) ends[l] = row.end[l];
    if (ctx->mode3 != 0 && origin < ctx->lanes) {
      const u8* t = ctx->origin_tables[origin] + static_cast<size_t>(step) * kPlanLanes;
      for (u32 l = 0; l < ctx->lanes; ++l) {
        if (t[l] == kPlanNoBlock) continue;
        mask |= 1u << l;
        if ((row.late >> l & 1u) != 0) continue;
        ends[l] = step + t[l];
        blocked |= 1u << l;
      }
    }
    for (u32 l = 0; blocked != 0; ++l, blocked >>= 1)
      if ((blocked & 1u) != 0) solver_block(runs, l, step, ends[l]);
    return mask;
  }
  u32 mask = 0;
  const u32 lanes = ctx->lanes;
  const i32 steps = static_cast<i32>(ctx->steps);
  for (u32 row = 1; row < 9; ++row) {
    const EventRowRule& rule = kEventRowRules[row];
    if (rule.row_class == 0) continue;
    if (rule.row_class == 3) {
      if (step < 0 || step >= steps || origin >= lanes) continue;
      const u8* t = ctx->origin_tables[origin] + static_cast<size_t>(step) * kPlanLanes;
      for (u32 l = 0; l < lanes; ++l) {
        if (t[l] == kPlanNoBlock) continue;
        solver_block(runs, l, step, step + t[l]);
        mask |= 1u << l;
      }
      continue;
    }
    const i32 at = step + rule.step_offset;
    if (at < 0 || at >= steps) continue;
    const u32 w = ctx->chart->words[at];
    const i32 e = at + (ctx->mode3 != 0 ? rule.extent_mode3 : rule.extent);
    for (u32 f = 0; f < 2; ++f) {
      if (chart_word_row(w, f) != row) continue;
      const u32 bits = chart_word_lanes(w, f);
      if (rule.row_class == 1) {
        for (u32 l = 0; l < lanes; ++l)
          if ((bits >> l & 1u) != 0) solver_block(runs, l, step, e);
        mask |= bits;
      } else if (bits < lanes) {
        solver_block(runs, bits, step, e);
        mask |= 1u << bits;
      } else {
        ++solver_bad_lanes;  // a lane number outside the lanes in use blocks nothing
      }
    }
  }
  return mask;
}

namespace {

// The step rows of a whole chart on the arena's upward cursor; null when
// it cannot hold them (the solver then reads the words at every step).
const SolverStepRow* solver_step_rows_build(const SolverContext& ctx, MemoryArena* arena) {
  const u32 steps = ctx.steps;
  auto* rows = static_cast<SolverStepRow*>(mem_up_try(arena, sizeof(SolverStepRow) * (steps > 0 ? steps : 1), 16));
  if (rows == nullptr) return nullptr;
  constexpr u32 kMaxOffset = 2;  // the largest step offset of the row rules
  for (u32 i = 0; i < steps; ++i) {
    SolverStepRow& out = rows[i];
    out = SolverStepRow{};
    // The blocking fields that apply at this step, in row order (and field
    // order within a row): the word at i + offset, for a row of that offset.
    struct Hit {
      u32 row, field, bits;
      i32 end;
    };
    constexpr u32 kRowBits = 0xFu << 5 | 0xFu << 14;
    u32 rows_near = 0;
    for (u32 off = 0; off <= kMaxOffset && i + off < steps; ++off) rows_near |= ctx.chart->words[i + off] & kRowBits;
    if (rows_near == 0 && ctx.mode3 == 0) continue;
    Hit hits[2 * (kMaxOffset + 1)];
    u32 n = 0;
    for (u32 off = 0; off <= kMaxOffset && i + off < steps; ++off) {
      const u32 w = ctx.chart->words[i + off];
      for (u32 f = 0; f < 2; ++f) {
        const u32 row = chart_word_row(w, f);
        if (row == 0 || row >= 9) continue;
        const EventRowRule& rule = kEventRowRules[row];
        if (rule.row_class == 0 || rule.row_class == 3 || rule.step_offset != off) continue;
        const Hit h{row, f, chart_word_lanes(w, f), static_cast<i32>(i + off) + (ctx.mode3 != 0 ? rule.extent_mode3 : rule.extent)};
        u32 at = n++;
        while (at > 0 && (hits[at - 1].row > h.row || (hits[at - 1].row == h.row && hits[at - 1].field > h.field))) {
          hits[at] = hits[at - 1];
          --at;
        }
        hits[at] = h;
      }
    }
    for (u32 k = 0; k < n; ++k) {
      const Hit& h = hits[k];
      const bool late = kEventRowRules[6].row_class == 3 && h.row > 6;
      u32 lanes_hit = 0;
      if (kEventRowRules[h.row].row_class == 1) {
        lanes_hit = h.bits & ((1u << ctx.lanes) - 1u);
        out.mask |= static_cast<u8>(h.bits);
      } else if (h.bits < ctx.lanes) {
        lanes_hit = 1u << h.bits;
        out.mask |= static_cast<u8>(lanes_hit);
      } else {
        ++solver_bad_lanes;  // counted once per step here
      }
      for (u32 l = 0; l < ctx.lanes; ++l) {
        if ((lanes_hit >> l & 1u) == 0) continue;
        out.end[l] = static_cast<i16>(h.end);
        if (late) {
          out.late |= static_cast<u8>(1u << l);
        } else {
          out.late &= static_cast<u8>(~(1u << l));
        }
      }
      out.blocked |= static_cast<u8>(lanes_hit);
    }
    out.any = out.blocked != 0 ? 1 : 0;
    if (ctx.mode3 != 0) {
      for (u32 o = 0; o < ctx.lanes && out.any == 0; ++o) {
        const u8* t = ctx.origin_tables[o] + static_cast<size_t>(i) * kPlanLanes;
        for (u32 l = 0; l < ctx.lanes; ++l)
          if (t[l] != kPlanNoBlock) out.any = 1;
      }
    }
  }
  i16 next = static_cast<i16>(steps);
  for (u32 i = steps; i-- > 0;) {
    rows[i].next = next;
    if (rows[i].any != 0) next = static_cast<i16>(i);
  }
  return rows;
}

// The first step at or after s that holds a block (the step count when
// none); without a table, s itself.
i32 solver_next_busy(const SolverContext& ctx, i32 s) {
  if (ctx.step_rows == nullptr || s < 0 || s >= static_cast<i32>(ctx.steps)) return s;
  const SolverStepRow& row = ctx.step_rows[s];
  return row.any != 0 ? s : row.next;
}

}  // namespace

DodgeOrder lane_dodge_order(u32 lane, u32 lanes, u32 mask, bool left_free, bool right_free) {
  const i32 l = static_cast<i32>(lane);
  const i32 n = static_cast<i32>(lanes);
  if (left_free != right_free) return left_free ? kDodgeLeft : kDodgeRight;
  if (!left_free) return kDodgeNone;
  auto in_mask = [&](i32 k) { return k >= 0 && k < 32 && (mask >> k & 1u) != 0; };
  if (in_mask(l + 1) && !in_mask(l - 1)) return kDodgeLeftRight;
  if (!in_mask(l + 1)) return kDodgeRightLeft;
  // Both neighbours blocked: the side whose lanes further out open first.
  for (i32 k = 2;; ++k) {
    if (l - k < 0) return kDodgeRightLeft;
    if (l + k >= n || !in_mask(l - k)) return kDodgeLeftRight;
    if (!in_mask(l + k)) return kDodgeRightLeft;
  }
}

// ---- The search ----------------------------------------------------------------------------

namespace {

struct SolveNodeA {
  SolveNodeA* next;
  SolveKey key;
  SolveResult result;
};
struct SolveNodeB {
  SolveNodeB* next;
  RetryKey key;
  SolveResult result;
};

enum SolvePhase : u8 {
  kPhaseStart,
  kPhaseStepped,  // the one-lane step's solve came back
  kPhaseSide,     // try the next side of a dodge
  kPhaseSideU,    // a side's solve came back
  kPhaseSideU2,   // the chained solve from that side came back
  kPhaseRetry1,
  kPhaseRetry2,
};

struct SolveFrame {
  SolveKey key;
  RetryKey retry;
  u8 is_retry;
  u8 phase;
  u8 sides[2];
  u8 side_count;
  u8 side_index;
  u8 mask;
  i32 from;
  i32 s;
  SolveResult held;
};

constexpr u32 kSolveFrameChunk = 256;
constexpr u32 kSolveNodeChunk = 256;

struct Solver {
  MemoryArena* arena;
  SolverContext ctx;
  LaneRuns runs;
  SolveNodeA** buckets_a;
  SolveNodeB** buckets_b;
  u8* node_next;  // the current chunk of node memory
  u8* node_end;
  SolveFrame* stack_top;  // frame 0 lies just below it; frame i at stack_top - 1 - i
  u32 stack_capacity;
  u32 depth;
  u8* up_start;
  u8* down_start;
  u32 peak_bytes;
  bool full;
  LanePlanReport* report;
};

SolveFrame* solver_frame(Solver* sv, u32 i) { return sv->stack_top - 1 - i; }

void solver_note_bytes(Solver* sv) {
  const size_t used = static_cast<size_t>(sv->arena->up - sv->up_start) +
                      static_cast<size_t>(sv->down_start - sv->arena->down);
  if (used > sv->peak_bytes) sv->peak_bytes = static_cast<u32>(used);
}

void* solver_node_memory(Solver* sv, size_t bytes) {
  if (sv->node_next == nullptr || sv->node_next + bytes > sv->node_end) {
    const size_t chunk = bytes * kSolveNodeChunk;
    u8* p = static_cast<u8*>(mem_up_try(sv->arena, chunk, 16));
    if (p == nullptr) {
      sv->full = true;
      return nullptr;
    }
    sv->node_next = p;
    sv->node_end = p + chunk;
    solver_note_bytes(sv);
  }
  void* out = sv->node_next;
  sv->node_next += bytes;
  return out;
}

bool solver_push(Solver* sv, const SolveFrame& f) {
  if (sv->depth == sv->stack_capacity) {
    const size_t chunk = sizeof(SolveFrame) * kSolveFrameChunk;
    u8* expected = reinterpret_cast<u8*>(sv->stack_top - sv->stack_capacity) - chunk;
    u8* p = static_cast<u8*>(mem_scratch_try(sv->arena, chunk, alignof(SolveFrame)));
    if (p == nullptr || p != expected) {
      sv->full = true;
      return false;
    }
    sv->stack_capacity += kSolveFrameChunk;
    solver_note_bytes(sv);
  }
  *solver_frame(sv, sv->depth) = f;
  ++sv->depth;
  if (sv->report != nullptr && sv->depth > sv->report->peak_depth) sv->report->peak_depth = sv->depth;
  return true;
}

const SolveNodeA* solver_find_a(const Solver* sv, const SolveKey& k) {
  for (const SolveNodeA* n = sv->buckets_a[solve_key_bucket(k)]; n != nullptr; n = n->next)
    if (std::memcmp(&n->key, &k, sizeof k) == 0) return n;
  return nullptr;
}

const SolveNodeB* solver_find_b(const Solver* sv, const RetryKey& k) {
  for (const SolveNodeB* n = sv->buckets_b[retry_key_bucket(k)]; n != nullptr; n = n->next)
    if (std::memcmp(&n->key, &k, sizeof k) == 0) return n;
  return nullptr;
}

void solver_remember(Solver* sv, const SolveFrame& f, const SolveResult& r) {
  if (f.is_retry != 0) {
    auto* n = static_cast<SolveNodeB*>(solver_node_memory(sv, sizeof(SolveNodeB)));
    if (n == nullptr) return;
    SolveNodeB** head = &sv->buckets_b[retry_key_bucket(f.retry)];
    *n = SolveNodeB{*head, f.retry, r};
    *head = n;
    if (sv->report != nullptr) ++sv->report->nodes_b;
  } else {
    auto* n = static_cast<SolveNodeA*>(solver_node_memory(sv, sizeof(SolveNodeA)));
    if (n == nullptr) return;
    SolveNodeA** head = &sv->buckets_a[solve_key_bucket(f.key)];
    *n = SolveNodeA{*head, f.key, r};
    *head = n;
    if (sv->report != nullptr) ++sv->report->nodes_a;
  }
}

i16 solver_i16(i32 v) { return static_cast<i16>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

SolveKey solver_key(i32 w, i32 r, i32 t, i32 h, u32 lane, u32 goal, u32 origin) {
  return SolveKey{solver_i16(w), solver_i16(r), solver_i16(t), solver_i16(h), static_cast<u8>(lane),
                  static_cast<u8>(goal), static_cast<u8>(origin)};
}

bool solver_has_run(const Solver* sv, u32 lane) { return sv->runs.start[lane] >= 0; }

// What a frame's step asks for next: a finished result, or a child solve.
enum SolveStepKind : u8 { kStepDone, kStepCall, kStepAgain };
struct SolveStep {
  SolveStepKind kind;
  SolveResult result;
  SolveKey child;
};

SolveStep solver_done(SolveResult r) { return SolveStep{kStepDone, r, SolveKey{}}; }
SolveStep solver_call(const SolveKey& k) { return SolveStep{kStepCall, kSolveEmpty, k}; }
SolveStep solver_again() { return SolveStep{kStepAgain, kSolveEmpty, SolveKey{}}; }

// The dodge's side order at step s (lane l blocked from s).
void solver_dodge_sides(Solver* sv, SolveFrame* f) {
  const i32 l = f->key.lane;
  const i32 lanes = static_cast<i32>(sv->ctx.lanes);
  const i32 reach = f->from + 2 * sv->ctx.lookahead;
  auto side_free = [&](i32 n) {
    if (n < 0 || n >= lanes) return false;
    const LaneRuns& r = sv->runs;
    return r.start[n] < 0 || r.end[n] < f->s || r.start[n] > reach;
  };
  const DodgeOrder order = lane_dodge_order(static_cast<u32>(l), static_cast<u32>(lanes), f->mask, side_free(l - 1),
                                            side_free(l + 1));
  f->side_index = 0;
  f->side_count = 0;
  switch (order) {
    case kDodgeLeft: f->sides[f->side_count++] = 0; break;
    case kDodgeRight: f->sides[f->side_count++] = 1; break;
    case kDodgeLeftRight: f->sides[f->side_count++] = 0; f->sides[f->side_count++] = 1; break;
    case kDodgeRightLeft: f->sides[f->side_count++] = 1; f->sides[f->side_count++] = 0; break;
    case kDodgeNone: break;
  }
}

// No side worked: stay while a free lane is near enough to reach in time.
SolveResult solver_dodge_stay(const Solver* sv, const SolveFrame& f) {
  if (f.from == f.s) return kSolveEmpty;
  const i32 l = f.key.lane;
  const i32 h = f.key.hold;
  const i32 lanes = static_cast<i32>(sv->ctx.lanes);
  const i32 step = sv->ctx.lookahead + 1;
  const SolveResult stay = {solver_i16(f.from), f.key.hold, 0, static_cast<u8>(l)};
  for (i32 k = 1; k <= l; ++k) {
    if ((f.mask >> (l - k) & 1u) != 0) continue;
    if (k * step + h <= f.s) return stay;
    break;
  }
  for (i32 k = 1; l + k < lanes; ++k) {
    if ((f.mask >> (l + k) & 1u) != 0) continue;
    if (k * step + h <= f.s) return stay;
    break;
  }
  return kSolveEmpty;
}

// The scan of a solve whose lane is its goal, from step f->s on.
SolveStep solver_scan(Solver* sv, SolveFrame* f) {
  const SolveKey& k = f->key;
  const u32 l = k.lane;
  const u32 lanes = sv->ctx.lanes;
  const i32 end = k.target < static_cast<i32>(sv->ctx.steps) - 1 ? k.target : static_cast<i32>(sv->ctx.steps) - 1;
  const LaneRuns& runs = sv->runs;
  for (i32 s = f->from; s <= end; ++s) {
    // Past the first step, a step without blocks changes no run, so
    // nothing below could answer differently there.
    if (s > f->from) {
      s = solver_next_busy(sv->ctx, s);
      if (s > end) break;
    }
    const u32 m = lane_step_blocks(s, &sv->runs, &sv->ctx, l);
    if (solver_has_run(sv, l)) {
      f->s = s;
      f->mask = static_cast<u8>(m);
      solver_dodge_sides(sv, f);
      f->phase = kPhaseSide;
      return solver_again();
    }
    const u32 last = lanes - 1;
    if (l == 0 || l == last) {
      const u32 n = l == 0 ? 1u : last - 1;
      if (n < lanes && n != l && solver_has_run(sv, n)) {
        const i32 e = runs.end[n];
        return solver_done({solver_i16(e), solver_i16(k.hold > e ? k.hold : e), 1, static_cast<u8>(l)});
      }
    } else if (solver_has_run(sv, l - 1) && solver_has_run(sv, l + 1)) {
      const i32 s0 = runs.start[l - 1], e0 = runs.end[l - 1], s1 = runs.start[l + 1], e1 = runs.end[l + 1];
      if ((s0 >= s1 && s0 <= e1) || (s1 >= s0 && s1 <= e0)) {
        const i32 m2 = e0 < e1 ? e0 : e1;
        return solver_done({solver_i16(m2), solver_i16(k.hold > m2 ? k.hold : m2), 1, static_cast<u8>(l)});
      }
    }
  }
  return solver_done({k.target, k.hold, 0, static_cast<u8>(l)});
}

// No step towards the goal: the lane is kept up to the ready step, unless
// a block reaches it there.
SolveResult solver_keep_lane(Solver* sv, const SolveKey& k) {
  const i32 r = k.ready;
  if (r >= 0 && r < static_cast<i32>(sv->ctx.steps) &&
      (lane_step_blocks(r, &sv->runs, &sv->ctx, k.lane) >> k.lane & 1u) != 0)
    return kSolveEmpty;
  return {k.ready, k.hold, 0, k.lane};
}

SolveStep solver_start(Solver* sv, SolveFrame* f) {
  const SolveKey& k = f->key;
  const u32 lanes = sv->ctx.lanes;
  if (k.lane >= lanes || k.goal >= lanes || k.origin >= lanes) return solver_done(kSolveEmpty);
  solver_clear_runs(&sv->runs);
  const i32 steps = static_cast<i32>(sv->ctx.steps);
  const i32 end = k.target < steps - 1 ? k.target : steps - 1;
  const i32 low = k.ready < k.window ? k.ready : k.window;
  f->from = k.ready > k.hold ? k.ready : k.hold;
  const i32 scan_end = k.hold < end ? k.hold : end;
  for (i32 s = k.window - 6 > 0 ? k.window - 6 : 0; s < scan_end; ++s) {
    // The runs start empty, and a step without blocks changes none.
    s = solver_next_busy(sv->ctx, s);
    if (s >= scan_end) break;
    lane_step_blocks(s, &sv->runs, &sv->ctx, k.origin);
    for (u32 l = 0; l < lanes; ++l) {
      if (sv->runs.start[l] >= 0 && sv->runs.end[l] < low) {
        sv->runs.start[l] = -1;
        sv->runs.end[l] = -1;
      }
    }
    if (solver_has_run(sv, k.lane)) return solver_done(kSolveEmpty);
  }
  if (k.goal != k.lane) {
    // A step that could only start after the target cannot bring the goal
    // lane any nearer by then: the solve keeps its lane, as when the step
    // finds no way. Otherwise a chain of steps that all start late would
    // write the goal lane at the target itself, across whatever blocks the
    // lanes between. A window from step 0 is exempt: the ship takes the
    // plan's first lane during the song's lead-in.
    if (f->from > k.target && k.window > 0) return solver_done(solver_keep_lane(sv, k));
    const u32 next = k.goal > k.lane ? k.lane + 1u : k.lane - 1u;
    f->phase = kPhaseStepped;
    return solver_call(solver_key(k.window, f->from, k.target, f->from + sv->ctx.lookahead, next, k.goal, k.lane));
  }
  return solver_scan(sv, f);
}

// One step of the top frame: on resume, `child` is the result it waited for.
SolveStep solver_step(Solver* sv, SolveFrame* f, const SolveResult& child) {
  const SolveKey& k = f->key;
  switch (f->phase) {
    case kPhaseStart:
      if (f->is_retry != 0) {
        const RetryKey& rk = f->retry;
        f->phase = kPhaseRetry1;
        return solver_call(solver_key(rk.fill, rk.fill, rk.target, rk.hold, rk.goal, rk.goal, rk.goal));
      }
      return solver_start(sv, f);
    case kPhaseStepped:
      if (child.lane != kPlanNoLane) return solver_done(child);
      return solver_done(solver_keep_lane(sv, k));
    case kPhaseSide:
      if (f->side_index < f->side_count) {
        const u32 d = f->sides[f->side_index++];
        const u32 to = d == 0 ? k.lane - 1u : k.lane + 1u;
        f->phase = kPhaseSideU;
        return solver_call(solver_key(k.window, k.ready, f->s, f->from, k.lane, to, k.lane));
      }
      return solver_done(solver_dodge_stay(sv, *f));
    case kPhaseSideU:
      if (child.lane == kPlanNoLane || child.lane == k.lane) {
        f->phase = kPhaseSide;
        return solver_again();
      }
      if (child.committed != 0) return solver_done(child);
      f->held = child;
      f->phase = kPhaseSideU2;
      return solver_call(
          solver_key(k.window, child.next_hold, k.target, child.next_hold, child.lane, k.goal, child.lane));
    case kPhaseSideU2:
      return solver_done(child.lane != kPlanNoLane && child.lane != k.lane ? child : f->held);
    case kPhaseRetry1: {
      const RetryKey& rk = f->retry;
      SolveResult r = child;
      if (sv->ctx.lookahead + rk.previous + 1 < rk.hold) r.committed = 1;
      if (r.committed != 0) return solver_done(r);
      f->held = r;
      f->phase = kPhaseRetry2;
      return solver_call(solver_key(rk.previous + 1, rk.previous + 1, rk.target, rk.hold, rk.lane, r.lane, rk.lane));
    }
    case kPhaseRetry2:
      return solver_done(child.lane != kPlanNoLane && child.lane != f->held.lane ? child : f->held);
    default:
      return solver_done(kSolveEmpty);
  }
}

// Runs one solve (or retry) to its end. False when the arena could not
// hold a frame or a node; the result is then empty.
bool solver_run(Solver* sv, const SolveFrame& first, SolveResult* out) {
  *out = kSolveEmpty;
  const u32 base = sv->depth;
  if (!solver_push(sv, first)) return false;
  SolveResult carried = kSolveEmpty;
  while (sv->depth > base) {
    SolveFrame* f = solver_frame(sv, sv->depth - 1);
    SolveStep st = solver_step(sv, f, carried);
    while (st.kind == kStepAgain) st = solver_step(sv, f, carried);
    if (st.kind == kStepDone) {
      const SolveFrame done = *f;
      --sv->depth;
      solver_remember(sv, done, st.result);
      if (sv->full) return false;
      carried = st.result;
      continue;
    }
    if (const SolveNodeA* hit = solver_find_a(sv, st.child)) {
      if (sv->report != nullptr) ++sv->report->hits_a;
      carried = hit->result;
      continue;
    }
    SolveFrame child{};
    child.key = st.child;
    if (!solver_push(sv, child)) return false;
  }
  *out = carried;
  return true;
}

}  // namespace

// ---- The plan --------------------------------------------------------------------------------

namespace {

bool solver_solve(Solver* sv, const SolveKey& k, SolveResult* out) {
  if (const SolveNodeA* hit = solver_find_a(sv, k)) {
    if (sv->report != nullptr) ++sv->report->hits_a;
    *out = hit->result;
    return true;
  }
  SolveFrame f{};
  f.key = k;
  return solver_run(sv, f, out);
}

bool solver_retry(Solver* sv, const RetryKey& k, SolveResult* out) {
  if (const SolveNodeB* hit = solver_find_b(sv, k)) {
    if (sv->report != nullptr) ++sv->report->hits_b;
    *out = hit->result;
    return true;
  }
  SolveFrame f{};
  f.is_retry = 1;
  f.retry = k;
  return solver_run(sv, f, out);
}

// The lane a chart step demands (255: none); forced-until moves with the
// row's extent when the first event demands.
u32 solver_demand(const SolverContext& ctx, u32 i, i32* forced_until, bool* at_once, u32* bad) {
  *at_once = false;
  u32 demand = kPlanNoLane;
  const u32 full = (1u << ctx.lanes) - 1u;
  if (ctx.demanded[i] != kPlanNoLane) {
    demand = ctx.demanded[i];
  } else {
    const u32 w = ctx.chart->words[i];
    const u32 row = chart_word_row(w, 0);
    if (row != 0 && row < 9) {
      const EventRowRule& rule = kEventRowRules[row];
      const u32 bits = chart_word_lanes(w, 0);
      const i32 extent = ctx.mode3 != 0 ? rule.extent_mode3 : rule.extent;
      if (rule.row_class == 1 && (bits & ~full) == 0) {
        const u32 open = full & ~bits;
        if (open != 0 && (open & (open - 1)) == 0) {
          demand = 0;
          while ((open >> demand & 1u) == 0) ++demand;
          *forced_until = static_cast<i32>(i) + extent;
        }
      } else if (rule.row_class == 0) {
        if (bits < ctx.lanes) {
          demand = bits;
          *forced_until = static_cast<i32>(i) + extent;
        } else {
          ++*bad;
        }
      }
    }
  }
  const u32 w = ctx.chart->words[i];
  const u32 kind = chart_word_type_kind(w);
  if (kind != 0) {
    const u32 lane = chart_word_type_lane(w);
    if (lane < ctx.lanes) {
      demand = lane;
      *at_once = kind == 3 || kind == 4;
    } else {
      ++*bad;
    }
  }
  return demand;
}

}  // namespace

namespace {

// The solver's working memory: context, buckets; false when the arena
// cannot hold them.
bool solver_open(Solver* sv, const LanePlanInput& in, MemoryArena* arena, LanePlanReport* rep) {
  *sv = Solver{};
  sv->arena = arena;
  sv->report = rep;
  sv->up_start = mem_up_mark(arena);
  sv->down_start = mem_scratch_mark(arena);
  sv->stack_top = reinterpret_cast<SolveFrame*>(sv->down_start);
  solver_bad_lanes = 0;
  if (!solver_context_init(&sv->ctx, in, arena)) return false;
  sv->buckets_a = static_cast<SolveNodeA**>(mem_up_try(arena, sizeof(SolveNodeA*) * kSolveBucketsA, 16));
  sv->buckets_b = static_cast<SolveNodeB**>(mem_up_try(arena, sizeof(SolveNodeB*) * kSolveBucketsB, 16));
  if (sv->buckets_a == nullptr || sv->buckets_b == nullptr) return false;
  std::memset(sv->buckets_a, 0, sizeof(SolveNodeA*) * kSolveBucketsA);
  std::memset(sv->buckets_b, 0, sizeof(SolveNodeB*) * kSolveBucketsB);
  sv->ctx.step_rows = solver_step_rows_build(sv->ctx, arena);
  solver_note_bytes(sv);
  return true;
}

void solver_close(Solver* sv) {
  if (sv->report != nullptr) {
    sv->report->arena_bytes = sv->peak_bytes;
    sv->report->bad_lanes += solver_bad_lanes;
  }
  mem_scratch_restore(sv->arena, sv->down_start);
  mem_up_restore(sv->arena, sv->up_start);
}

bool solver_once(const LanePlanInput& in, const SolveFrame& f, SolveResult* out, LanePlanReport* report) {
  LanePlanReport local{};
  LanePlanReport* rep = report != nullptr ? report : &local;
  *rep = LanePlanReport{};
  *out = kSolveEmpty;
  if (in.chart->step_count > kPlanMaxSteps || in.chart->lane_count == 0) return false;
  Solver sv;
  bool ok = solver_open(&sv, in, in.arena != nullptr ? in.arena : &g_arena, rep);
  if (ok) ok = f.is_retry != 0 ? solver_retry(&sv, f.retry, out) : solver_solve(&sv, f.key, out);
  if (sv.full) ++rep->arena_full;
  solver_close(&sv);
  return ok;
}

}  // namespace

bool lane_solve_once(const LanePlanInput& in, const SolveKey& key, SolveResult* out, LanePlanReport* report) {
  SolveFrame f{};
  f.key = key;
  return solver_once(in, f, out, report);
}

bool lane_retry_once(const LanePlanInput& in, const RetryKey& key, SolveResult* out, LanePlanReport* report) {
  SolveFrame f{};
  f.is_retry = 1;
  f.retry = key;
  return solver_once(in, f, out, report);
}

void lane_plan_build(u8* plan, u32 length, const LanePlanInput& in, LanePlanReport* report) {
  LanePlanReport local{};
  LanePlanReport* rep = report != nullptr ? report : &local;
  *rep = LanePlanReport{};
  rep->first_unmet = -1;
  ++g_plan_counts.builds;
  MemoryArena* arena = in.arena != nullptr ? in.arena : &g_arena;
  const u32 steps = in.chart->step_count;
  const u32 lanes = in.chart->lane_count < kPlanLanes ? in.chart->lane_count : kPlanLanes;
  const u8 middle = static_cast<u8>(lanes / 2);
  if (length == 0) return;
  if (steps > kPlanMaxSteps || length > kPlanMaxSteps + kPlanTail || lanes == 0) {
    std::memset(plan, middle, length);
    ++rep->too_long;
    ++g_plan_counts.too_long;
    return;
  }
  Solver sv;
  bool ok = solver_open(&sv, in, arena, rep);
  // The demanded lane of every planned index, to count unmet demands after.
  u8* wanted = ok ? static_cast<u8*>(mem_up_try(arena, length, 16)) : nullptr;
  ok = ok && wanted != nullptr;
  solver_note_bytes(&sv);
  i32 fill = 0, hold = 1, previous = 0, forced_until = 0;
  u8 current = middle;
  u8 last = current;
  bool gave_up = !ok;
  i32 give_up_at = 0;
  if (!ok) {
    sv.full = true;
  } else {
    std::memset(wanted, kPlanNoLane, length);
  }
  for (u32 i = 0; i < length && !gave_up; ++i) {
    const i32 at = static_cast<i32>(i);
    u32 d = kPlanNoLane;
    if (i < steps) {
      bool at_once = false;
      d = solver_demand(sv.ctx, i, &forced_until, &at_once, &rep->bad_lanes);
      if (at_once) {
        plan[i] = static_cast<u8>(d);
        wanted[i] = static_cast<u8>(d);
        fill = at + 1;
        current = static_cast<u8>(d);
        previous = at;
        continue;
      }
    } else if (i == length - 1) {
      d = last;
    }
    if (d == kPlanNoLane) {
      if (at < forced_until) {
        plan[i] = current;
        fill = at + 1;
        previous = at;
      }
      continue;
    }
    if (i < steps) wanted[i] = static_cast<u8>(d);
    ++rep->demands;
    while (fill <= at && !gave_up) {
      SolveResult r;
      if (!solver_solve(&sv, solver_key(fill, fill, at, hold, last, d, last), &r)) {
        gave_up = true;
        break;
      }
      if (r.lane == kPlanNoLane) {
        const RetryKey rk = {solver_i16(previous), solver_i16(fill), solver_i16(at), solver_i16(hold), current, last};
        const SolveKey stay = solver_key(fill, fill, at, hold, last, last, last);
        bool done;
        if (solver_find_b(&sv, rk) != nullptr) {
          if (solver_find_a(&sv, stay) != nullptr) {
            gave_up = true;
            break;
          }
          done = solver_solve(&sv, stay, &r);
          r.committed = 1;
        } else {
          done = solver_retry(&sv, rk, &r);
        }
        if (!done) {
          gave_up = true;
          break;
        }
        if (r.committed != 0 && r.lane != kPlanNoLane) {
          previous = r.stay_until;
          current = r.lane;
        }
      }
      // A result that plans nothing would loop for ever: the plan ends here.
      if (r.lane == kPlanNoLane || r.stay_until < fill) {
        gave_up = true;
        break;
      }
      const i32 stop = r.stay_until < static_cast<i32>(length) ? r.stay_until : static_cast<i32>(length) - 1;
      for (i32 j = fill; j <= stop; ++j) plan[j] = r.lane;
      hold = r.next_hold;
      fill = r.stay_until + 1;
      last = r.lane;
    }
    if (gave_up) {
      give_up_at = at;
      break;
    }
    current = static_cast<u8>(d);
    previous = at;
  }
  // The rest (the whole tail after a give-up) keeps the current lane.
  for (u32 j = fill > 0 ? static_cast<u32>(fill) : 0; j < length; ++j) plan[j] = current;
  rep->give_up_index = -1;
  rep->give_up_fill = -1;
  if (gave_up) {
    rep->give_up_index = give_up_at;
    rep->give_up_fill = fill;
    ++rep->give_ups;
    ++g_plan_counts.give_ups;
  }
  if (sv.full) {
    ++rep->arena_full;
    ++g_plan_counts.arena_full;
  }
  if (wanted != nullptr) {
    for (u32 j = 0; j < length && j < steps; ++j) {
      if (wanted[j] == kPlanNoLane || plan[j] == wanted[j]) continue;
      if (rep->unmet++ == 0) {
        rep->first_unmet = static_cast<i32>(j);
        rep->first_unmet_lane = wanted[j];
        rep->first_unmet_planned = plan[j];
      }
    }
  }
  solver_close(&sv);
  g_plan_counts.bad_lanes += rep->bad_lanes;
}

// ---- The first block after a step ------------------------------------------------------------

FirstBlock lane_first_block_after(const PlayChart* chart, u32 lanes, u32 lane, i32 step) {
  SolverContext ctx{};
  ctx.chart = chart;
  ctx.steps = chart->step_count;
  ctx.lanes = lanes < kPlanLanes ? lanes : kPlanLanes;
  const u32 full = (1u << ctx.lanes) - 1u;
  LaneRuns runs;
  solver_clear_runs(&runs);
  u32 seen = 0;
  const u32 near = (1u << lane) | (lane + 1 < kPlanLanes ? 1u << (lane + 1) : 0u);
  for (i32 s = step > 0 ? step : 0; s < static_cast<i32>(ctx.steps); ++s) {
    const u32 w = chart->words[s];
    const u32 row = chart_word_row(w, 0);
    if (row != 0 && row < 9 && kEventRowRules[row].row_class == 0) {
      const u32 l = chart_word_lanes(w, 0);
      return {s, l < kPlanLanes ? 1u << l : 0u};
    }
    // An origin outside the lanes skips the class-3 rows: only the chart's
    // own blocks count here.
    seen |= lane_step_blocks(s, &runs, &ctx, kPlanLanes);
    if ((seen & near) != 0) return {s, full & ~seen};
  }
  return {static_cast<i32>(ctx.steps), full};
}

u32 lane_plan_check(const PlayChart* chart, u32 difficulty, u32 mode, LanePlanReport* report,
                    const ChartObjectPool* objects) {
  const u32 length = chart->step_count + kPlanTail;
  UpwardScope scope;
  u8* plan = static_cast<u8*>(mem_up_try(&g_arena, length, 16));
  if (plan == nullptr) {
    if (report != nullptr) {
      *report = LanePlanReport{};
      report->give_ups = 1;
      report->arena_full = 1;
    }
    return length;
  }
  lane_plan_build(plan, length, LanePlanInput{chart, difficulty, mode, objects, nullptr}, report);
  u32 bad = 0;
  for (u32 i = 0; i < length; ++i) bad += plan[i] < chart->lane_count ? 0u : 1u;
  return bad;
}
