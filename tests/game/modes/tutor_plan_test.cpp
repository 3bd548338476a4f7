// The tutorial's lane plan: the walk's bytes on small charts, each branch
// of the path search, the explicit stack against the recursive reading of
// the search, and the plan of the generated tutorial chart.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "engine/core/math/random.h"
#include "game/content/chart.h"
#include "game/content/chart_word.h"
#include "game/content/charts_generated.h"
#include "game/modes/tutor_plan.h"

namespace {

// ---- The recursive reading of the search, as the reference ----

struct RefChart {
  const TutorChartView& v;
  // Anything outside the chart reads as free. The search can therefore look past either end, but
  // it has to do its own edge checks before it moves to a neighbouring lane.
  bool blocked(i32 lane, i32 step) const {
    if (step < 0 || step >= v.steps || lane < 0 || lane >= v.lanes) return false;
    return (chart_word_lanes(v.words[step], 0) >> lane & 1u) != 0;
  }
};
// Marks a lane not yet seen blocked. It has to be ruled out before any arithmetic, because adding
// to it would overflow.
constexpr i32 kNone = 0x7FFFFFFF;

// Tries to stay in lane c from around step s to step t, ending in lane e, with m0 as the earliest
// end. Lane -1 in the answer means failure. Otherwise the answer gives the lane, the step it is
// held to, the next search's earliest end, and whether the hold was cut short by blocked
// neighbours. Callers pass depth 1 at the top, so peak comes out as the number of nested searches.
TutorLaneAnswer ref_search(const RefChart& ch, i32 s, i32 s2, i32 c, i32 t, i32 e, i32 m0, u32 depth, u32* peak) {
  if (depth > *peak) *peak = depth;
  const i32 g = 3;
  const i32 d = 4;
  const TutorLaneAnswer fail = {-1, 0, 0, 0};
  const i32 lanes = ch.v.lanes;
  // The first blocked step noted for each lane. Steps are noted in rising order and an entry is
  // never overwritten, so each stays the earliest one. The array limits the reference to eight
  // lanes.
  i32 fb[8];
  for (i32& b : fb) b = kNone;
  auto note = [&](i32 j) {
    for (i32 l = 0; l < lanes; ++l) {
      if (fb[l] == kNone && ch.blocked(l, j)) fb[l] = j;
    }
  };
  // Lane c must be clear from four steps before s up to the earliest end, which is excluded. With
  // s = 0, m0 = 6 and lane c blocked at 2 the search fails here. Other lanes are noted only from
  // s2 - 4 on, so older blocks do not affect the later choices.
  for (i32 j = s - d > 0 ? s - d : 0; j < (m0 < t ? m0 : t); ++j) {
    if (ch.blocked(c, j)) return fail;
    if (j >= s2 - d) note(j);
  }
  const i32 q = s2 > m0 ? s2 : m0;
  // Not yet in the end lane, so try one lane nearer, whose earliest end is three steps later. If
  // that fails, the answer is to hold c at s2. The scan above covers only steps below m0, so s2
  // needs its own check.
  if (e != c) {
    const TutorLaneAnswer r = ref_search(ch, s, q, c + (e > c ? 1 : -1), t, e, q + g, depth + 1, peak);
    if (r.lane != -1) return r;
    if (ch.blocked(c, s2)) return fail;
    return {c, s2, m0, 0};
  }
  for (i32 i = q; i <= t; ++i) {
    note(i);
    if (ch.blocked(c, i)) {
      // A neighbour is open if it was never seen blocked, or if its first block lies more than
      // four steps back or beyond q + 6. With q = 1 and a block at 12 it is open, since 12 > 7.
      // With q = 10 the same block closes it.
      auto open = [&](i32 l) { return fb[l] == kNone || fb[l] < i - 4 || fb[l] > q + 2 * g; };
      const bool left = c > 0 && open(c - 1);
      const bool right = c < lanes - 1 && open(c + 1);
      std::vector<i32> sides;
      if (left && right) {
        // With both sides open, the right goes first if it is free at step i, then the left. If
        // both are blocked there, the search widens one lane at a time, looking left before right,
        // and reaching an edge sends it the other way. From lane 2 of five with only lane 0 free,
        // n = 2 finds lane 0 and picks the left.
        bool rf = true;
        if (!ch.blocked(c + 1, i)) {
          rf = true;
        } else if (!ch.blocked(c - 1, i)) {
          rf = false;
        } else {
          for (i32 n = 2;; ++n) {
            if (c - n < 0) { rf = true; break; }
            if (c + n >= lanes) { rf = false; break; }
            if (!ch.blocked(c - n, i)) { rf = false; break; }
            if (!ch.blocked(c + n, i)) { rf = true; break; }
          }
        }
        sides = rf ? std::vector<i32>{1, -1} : std::vector<i32>{-1, 1};
      } else if (left) {
        sides = {-1};
      } else if (right) {
        sides = {1};
      }
      for (i32 side : sides) {
        const TutorLaneAnswer r = ref_search(ch, s, s2, c, i, c + side, q, depth + 1, peak);
        // An answer in lane c means the step aside fell back to staying where the block is, so it
        // is no better than a failure and the other side gets its turn.
        if (r.lane == -1 || r.lane == c) continue;
        // A step aside that was not cut short is followed on from its next end to t. The further
        // answer replaces it only if it succeeds in a lane other than c. An early end is returned
        // as it is.
        if (r.early == 0) {
          const TutorLaneAnswer r2 = ref_search(ch, s, r.next_end, r.lane, t, r.lane, r.next_end, depth + 1, peak);
          if (r2.lane != -1 && r2.lane != c) return r2;
        }
        return r;
      }
      if (i == q) return fail;
      // No side is open, so check whether a later search could still get away: the nearest free
      // lane, n lanes off, needs four steps per lane after m0. With m0 = 1 and the free lane two
      // away, 1 + 2 * 4 = 9 is in time for a block at 12, and the answer holds c until q. Lanes
      // beyond the nearest free one are not tried.
      for (i32 n = 1; c - n >= 0; ++n) {
        if (ch.blocked(c - n, i)) continue;
        if (m0 + n * (g + 1) <= i) return {c, q, m0, 0};
        break;
      }
      for (i32 n = 1; c + n < lanes; ++n) {
        if (ch.blocked(c + n, i)) continue;
        if (m0 + n * (g + 1) <= i) return {c, q, m0, 0};
        break;
      }
      return fail;
    }
    // In an edge lane the only neighbour has been seen blocked, so the hold ends four steps after
    // that block: blocked at 8, it ends at 12. The next end never falls below m0.
    if (c == 0 && lanes > 1 && fb[1] != kNone) {
      const i32 a = fb[1] + d;
      return {0, a, a > m0 ? a : m0, 1};
    }
    if (c == lanes - 1 && c >= 1 && fb[c - 1] != kNone) {
      const i32 a = fb[c - 1] + d;
      return {c, a, a > m0 ? a : m0, 1};
    }
    if (c > 0 && c < lanes - 1 && fb[c - 1] != kNone && fb[c + 1] != kNone) {
      const i32 l = fb[c - 1];
      const i32 r = fb[c + 1];
      // Between two lanes the hold ends early only if their first blocks are less than eight steps
      // apart. Blocks at 5 and 9 give a hold to 9 and a next end of 10. Blocks at 5 and 13 are
      // exactly eight apart, so the scan goes on.
      if ((l > r ? l - r : r - l) < 2 * d) {
        const i32 a = (l < r ? l : r) + d;
        return {c, a, a + 1 > m0 ? a + 1 : m0, 1};
      }
    }
  }
  return {c, t, m0, 0};
}

// ---- Charts ----

struct SmallChart {
  std::vector<u32> words;
  u32 lanes;
  explicit SmallChart(u32 steps, u32 l) : words(steps, 0), lanes(l) {}
  void block(u32 lane, u32 from, u32 through) {
    for (u32 s = from; s <= through; ++s) words[s] |= 1u << lane;
  }
  // The kind goes in from bit 21 and its lane from bit 18, which leaves three bits for the lane.
  // The bits are ORed in, so typing the same step twice would mix the two values.
  void typed(u32 step, u32 kind, u32 lane) { words[step] |= kind << 21 | lane << 18; }
  // Both views borrow the words, so the chart must outlive them.
  PlayChart play() const { return PlayChart{words.data(), static_cast<u32>(words.size()), lanes, 1}; }
  TutorChartView view() const { return TutorChartView{words.data(), static_cast<i32>(words.size()), static_cast<i32>(lanes)}; }
};

struct Stack {
  std::vector<u8> bytes;
  TutorSearchStack s{};
  // The 64 spare bytes leave room to round the start up to a 16-byte boundary. Zero frames still
  // allocates one frame's bytes but reports a capacity of 0. The frames pointer refers to this
  // object's own buffer, so a copy would still point into the original's.
  explicit Stack(u32 frames) : bytes(static_cast<size_t>(tutor_search_frame_bytes()) * (frames == 0 ? 1 : frames) + 64) {
    auto p = reinterpret_cast<uintptr_t>(bytes.data());
    p = (p + 15) & ~uintptr_t{15};
    s.frames = reinterpret_cast<TutorSearchFrame*>(p);
    s.capacity = frames;
  }
};

std::vector<u8> plan_of(const SmallChart& c, TutorPlanCounts* counts = nullptr) {
  Stack st(256);
  std::vector<u8> plan(c.words.size());
  TutorPlanCounts k{};
  const PlayChart p = c.play();
  tutor_build_lane_plan(&p, plan.data(), &st.s, &k);
  if (counts != nullptr) *counts = k;
  return plan;
}

bool same(const TutorLaneAnswer& a, const TutorLaneAnswer& b) {
  if (a.lane != b.lane) return false;
  // Two failures are equal whatever their other fields hold, as those mean something only when a
  // lane was found.
  if (a.lane == -1) return true;
  return a.hold == b.hold && a.next_end == b.next_end && a.early == b.early;
}

// ---- The walk ----

TEST(TutorPlan, TwoLaneWalkStartsInLaneOneAndEndsWith255) {
  SmallChart c(16, 2);
  c.typed(10, 1, 1);
  const std::vector<u8> plan = plan_of(c);
  EXPECT_EQ(plan[0], 0x11);  // lane 1, still in lane 1 where the step's handling began
  for (u32 s = 1; s <= 10; ++s) EXPECT_EQ(plan[s], 0xF1) << s;
  for (u32 s = 11; s < 16; ++s) EXPECT_EQ(plan[s], 255) << s;
}

TEST(TutorPlan, TwoLaneEarlyEndInLaneZeroComesFourStepsAfterLaneOneBlocks) {
  SmallChart c(24, 2);
  c.typed(20, 1, 0);
  c.block(1, 8, 8);
  const std::vector<u8> plan = plan_of(c);
  // The low four bits are the planned lane, here 0, and the high four are the lane the walk was in
  // before, here 1. The steps after it carry 0xF in the high bits.
  EXPECT_EQ(plan[0], 0x10);
  for (u32 s = 1; s <= 20; ++s) EXPECT_EQ(plan[s], 0xF0) << s;
  // The first search ends early at 8 + 4: the walk's next search starts at 13.
  const SmallChart& k = c;
  Stack st(64);
  const TutorLaneAnswer a = tutor_lane_search(k.view(), &st.s, 0, 0, 1, 20, 0, 1);
  EXPECT_EQ(a.lane, 0);
  EXPECT_EQ(a.hold, 12);
  EXPECT_EQ(a.next_end, 12);
  EXPECT_EQ(a.early, 1);
}

TEST(TutorPlan, KindsThreeAndFourMarkTheirStepOnly) {
  SmallChart c(8, 3);
  c.typed(2, 3, 2);
  c.typed(5, 4, 0);
  const std::vector<u8> plan = plan_of(c);
  EXPECT_EQ(plan[2], 0xF2);
  EXPECT_EQ(plan[5], 0xF0);
  EXPECT_EQ(plan[0], 255);
  EXPECT_EQ(plan[7], 255);
}

TEST(TutorPlan, NoLaneReachesTheStepWrites255ThroughItAndMovesOn) {
  SmallChart c(12, 2);
  c.block(0, 1, 3);
  c.block(1, 1, 3);
  c.typed(3, 1, 0);
  c.typed(9, 1, 1);
  TutorPlanCounts k{};
  const std::vector<u8> plan = plan_of(c, &k);
  for (u32 s = 0; s <= 3; ++s) EXPECT_EQ(plan[s], 255) << s;
  // Steps 0 through 3 are counted, including step 0, which is itself unblocked, because the whole
  // stretch up to the typed step is given up together.
  EXPECT_EQ(k.unplanned_steps, 4u);
  EXPECT_GE(k.fallbacks, 1u);
  // The walk went on to the next step.
  EXPECT_EQ(plan[9] & 0xF, 1);
}

// ---- The search's branches ----

struct BranchCase {
  const char* name;
  u32 lanes;
  std::vector<std::array<u32, 3>> blocks;  // lane, from, through
  // In the argument order of the search: start, second start, lane, target step, end lane,
  // earliest end.
  i32 s, s2, c, t, e, m0;
  TutorLaneAnswer want;
};

TEST(TutorPlan, SearchBranches) {
  const BranchCase cases[] = {
      // Lane 0, lane 1 seen blocked at 8: ends 4 steps later.
      {"early end at the lower edge", 2, {{1, 8, 8}}, 0, 0, 0, 20, 0, 1, {0, 12, 12, 1}},
      {"early end at the upper edge", 3, {{1, 6, 6}}, 0, 0, 2, 20, 2, 1, {2, 10, 10, 1}},
      // Between: both neighbours blocked less than 2d apart.
      {"early end between", 3, {{0, 5, 5}, {2, 9, 9}}, 0, 0, 1, 20, 1, 1, {1, 9, 10, 1}},
      {"no early end between when far apart", 3, {{0, 5, 5}, {2, 13, 13}}, 0, 0, 1, 20, 1, 1, {1, 20, 1, 0}},
      // One lane closer to the target: the move from 1 to 2 ends early at
      // the upper edge once lane 1 is blocked.
      {"closer lane, then blocked side", 3, {{1, 15, 15}}, 0, 0, 1, 15, 2, 1, {2, 19, 19, 1}},
      {"closer lane fails, hold the lane", 2, {{0, 0, 6}}, 0, 0, 1, 6, 0, 1, {1, 0, 1, 0}},
      {"closer lane fails on a blocked start", 2, {{0, 0, 6}, {1, 0, 0}}, 0, 0, 1, 6, 0, 1, {-1, 0, 0, 0}},
      // Side step: both neighbours blocked at 12, lane 0 free; the left goes first.
      {"side order outwards", 5, {{1, 12, 12}, {2, 12, 12}, {3, 12, 12}, {4, 12, 12}}, 0, 0, 2, 20, 2, 1, {0, 16, 16, 1}},
      {"side step right first", 3, {{1, 15, 15}}, 0, 0, 1, 30, 1, 1, {2, 19, 19, 1}},
      // The neighbour was blocked within [i - 4, q + 6]: no side, the move is left to a later search.
      {"deferred move", 3, {{0, 12, 12}, {1, 12, 12}}, 10, 10, 0, 20, 0, 1, {0, 10, 1, 0}},
      {"no side at the scan start fails", 2, {{0, 10, 10}, {1, 10, 10}}, 10, 10, 0, 20, 0, 1, {-1, 0, 0, 0}},
      {"blocked before the earliest end fails", 2, {{1, 2, 2}}, 0, 0, 1, 20, 1, 6, {-1, 0, 0, 0}},
  };
  for (const BranchCase& k : cases) {
    SmallChart c(40, k.lanes);
    for (const auto& b : k.blocks) c.block(b[0], b[1], b[2]);
    Stack st(64);
    const TutorLaneAnswer a = tutor_lane_search(c.view(), &st.s, k.s, k.s2, k.c, k.t, k.e, k.m0);
    EXPECT_TRUE(same(a, k.want)) << k.name << ": lane " << a.lane << " hold " << a.hold << " end " << a.next_end
                                 << " early " << int{a.early};
    u32 peak = 0;
    // The expected answers are written by hand, so comparing with the reference as well catches a
    // mistake shared by the table and the stack version.
    const TutorLaneAnswer r = ref_search(RefChart{c.view()}, k.s, k.s2, k.c, k.t, k.e, k.m0, 1, &peak);
    EXPECT_TRUE(same(a, r)) << k.name << " against the recursive reading";
  }
}

TEST(TutorPlan, ExplicitStackAnswersAsTheRecursiveReading) {
  RandState rng{};
  rand_state_from_seed(&rng, 0x7a75u);
  u32 deepest = 0;
  for (u32 round = 0; round < 400; ++round) {
    const u32 lanes = 2 + rand_next_u32(&rng) % 4;
    SmallChart c(48, lanes);
    for (u32 s = 0; s < 48; ++s) {
      for (u32 l = 0; l < lanes; ++l) {
        if (rand_next_u32(&rng) % 100 < 18) c.block(l, s, s);
      }
    }
    const TutorChartView v = c.view();
    for (u32 q = 0; q < 8; ++q) {
      // The largest target is 23 + 3 + 19 = 45, inside the 48 steps. The earliest end may lie past
      // the target, which covers the case where the main scan has no steps at all.
      const i32 s = static_cast<i32>(rand_next_u32(&rng) % 24);
      const i32 s2 = s + static_cast<i32>(rand_next_u32(&rng) % 4);
      const i32 cl = static_cast<i32>(rand_next_u32(&rng) % lanes);
      const i32 t = s2 + static_cast<i32>(rand_next_u32(&rng) % 20);
      const i32 e = static_cast<i32>(rand_next_u32(&rng) % lanes);
      const i32 m0 = s + static_cast<i32>(rand_next_u32(&rng) % 6);
      Stack st(512);
      const TutorLaneAnswer a = tutor_lane_search(v, &st.s, s, s2, cl, t, e, m0);
      u32 peak = 0;
      const TutorLaneAnswer r = ref_search(RefChart{v}, s, s2, cl, t, e, m0, 1, &peak);
      ASSERT_TRUE(same(a, r)) << "round " << round << " (" << s << "," << s2 << "," << cl << "," << t << "," << e << ","
                              << m0 << "): " << a.lane << "/" << r.lane;
      // Equal peaks show that the explicit stack nests exactly as deep as the recursion, which
      // equal answers alone would not. Each query gets a new stack, so its peak starts from zero.
      EXPECT_EQ(st.s.peak, peak);
      EXPECT_EQ(st.s.full, 0u);
      if (peak > deepest) deepest = peak;
    }
  }
  // Keeps the random charts honest: if they never forced nested searches, the comparison would
  // prove little.
  EXPECT_GE(deepest, 3u);
}

TEST(TutorPlan, AFullStackFailsTheSearchAndCountsIt) {
  SmallChart c(40, 3);
  c.block(1, 15, 15);
  // The end lane differs from the start lane, so the search needs a second frame and finds none.
  // The failure looks like any other answer of -1, and only the full count tells them apart.
  Stack st(1);
  const TutorLaneAnswer a = tutor_lane_search(c.view(), &st.s, 0, 0, 1, 15, 2, 1);
  EXPECT_EQ(a.lane, -1);
  EXPECT_EQ(st.s.full, 1u);
  Stack none(0);
  EXPECT_EQ(tutor_lane_search(c.view(), &none.s, 0, 0, 1, 15, 1, 1).lane, -1);
  EXPECT_EQ(none.s.full, 1u);
}

// ---- The generated tutorial chart ----

const GeneratedChart* tutorial_chart() {
  for (const GeneratedChart& g : kGeneratedCharts) {
    if (g.level == 0 && g.difficulty == 0 && g.alternate == 0) return &g;
  }
  return nullptr;
}

TEST(TutorPlan, GeneratedTutorialChartIsPlannedWholeAndNeverIntoABlockedLane) {
  const GeneratedChart* g = tutorial_chart();
  ASSERT_NE(g, nullptr);
  const PlayChart p{g->words, g->step_count, g->lanes, 1};
  std::vector<u8> plan(g->step_count);
  Stack st(kTutorStackFrames);
  TutorPlanCounts k{};
  tutor_build_lane_plan(&p, plan.data(), &st.s, &k);
  // Steps after the last typed one are planned as 255, so the lane checks below must stop there.
  u32 last_typed = 0;
  for (u32 s = 0; s < g->step_count; ++s) {
    if (chart_word_type_kind(g->words[s]) != 0) last_typed = s;
  }
  u32 hash = 2166136261u;
  for (u32 s = 0; s < g->step_count; ++s) {
    // FNV-1a over every plan byte. It comes before the skip, so the 255s at the tail are part of
    // the golden value too.
    hash = (hash ^ plan[s]) * 16777619u;
    if (s > last_typed) continue;
    // Fatal on purpose: 255 masked to its low four bits would read as lane 15 in the check below.
    ASSERT_NE(plan[s], 255) << s;
    const u32 lane = plan[s] & 0xFu;
    EXPECT_EQ(chart_word_lanes(g->words[s], 0) >> lane & 1u, 0u) << "step " << s << " plans blocked lane " << lane;
  }
  EXPECT_EQ(k.unplanned_steps, 0u);
  EXPECT_EQ(k.stack_full, 0u);
  // The golden bytes of this chart's plan (the chart is generated by
  // zv-content: a new chart gives a new value).
  EXPECT_EQ(hash, 0x9a7158e4u) << std::hex << hash << " peak " << std::dec << k.peak_depth << " searches " << k.searches;
}

}  // namespace
