// The chart validator's rules and the coverage report.
#include <algorithm>
#include <cstdio>

#include "game/content/chart_word.h"
#include "tools/content/charts.h"

namespace content {

// ---- The lane plan builder's reading ----

// The builder's table of the rows: {extent in modes 0-2, extent
// in mode 3, step offset, class}. Class 1: the lanes of the set are blocked
// (a set of every lane but one demands that one); class 2: the one lane is
// blocked; class 0: the lane is demanded; class 3: the object level's
// chart objects block lanes, which the words alone do not show (its charts
// are fitted against the objects its begin places, plan_fit.cpp).
namespace {
struct RowRule {
  uint8_t extent, extent3, offset, cls;
};
constexpr RowRule kRowRules[9] = {{0, 0, 0, 0}, {4, 4, 0, 1}, {0, 0, 0, 1}, {4, 4, 2, 1}, {5, 4, 0, 0},
                                  {4, 4, 0, 2}, {0, 0, 0, 3}, {4, 4, 0, 1}, {4, 4, 0, 0}};
}  // namespace

// Steps one lane change takes: 3 at difficulties 0-3, 1 above; 1 in the
// object level.
uint32_t plan_lookahead(const Chart& c) { return c.mode == 3 || c.id.difficulty >= 4 ? 1 : 3; }

uint32_t plan_start_reach(const Chart& c, uint32_t step) { return 1 + step / (plan_lookahead(c) + 1); }

// The blocked lanes of every step: a row at step u read by the builder at
// s = u − offset blocks from s to u + extent.
std::vector<uint32_t> plan_blocked_lanes(const Chart& c) {
  const uint32_t all = (1u << c.lanes) - 1;
  const uint32_t n = static_cast<uint32_t>(c.words.size());
  std::vector<uint32_t> blocked(n, 0);
  for (uint32_t u = 0; u < n; ++u) {
    for (uint32_t e = 0; e < 2; ++e) {
      const uint32_t row = chart_word_row(c.words[u], e);
      if (row > 8) continue;
      const RowRule& rule = kRowRules[row];
      const uint32_t lanes = chart_word_lanes(c.words[u], e);
      uint32_t mask = 0;
      if (rule.cls == 1) mask = lanes & all;
      if (rule.cls == 2 && lanes < c.lanes) mask = 1u << lanes;
      if (mask == 0 || u < rule.offset) continue;
      const uint32_t last = u + (c.mode == 3 ? rule.extent3 : rule.extent);
      for (uint32_t t = u - rule.offset; t <= last && t < n; ++t) blocked[t] |= mask;
    }
  }
  return blocked;
}

// The lane the builder demands at a step, or kNoDemand: event A's row (a
// class-1 set of every lane but one, or a class-0 lane), overridden by the
// typed event's lane.
uint32_t plan_demand(const Chart& c, uint32_t t) {
  const uint32_t w = c.words[t];
  const uint32_t all = (1u << c.lanes) - 1;
  uint32_t d = kNoDemand;
  const uint32_t row = chart_word_row(w, 0);
  if (row != 0 && row <= 8) {
    const uint32_t lanes = chart_word_lanes(w, 0);
    if (kRowRules[row].cls == 1) {
      const uint32_t free = all & ~lanes;
      if ((lanes & all) != 0 && free != 0 && (free & (free - 1)) == 0) {
        d = 0;
        while ((free >> d & 1u) == 0) ++d;
      }
    } else if (kRowRules[row].cls == 0 && lanes < c.lanes) {
      d = lanes;
    }
  }
  if (chart_word_type_kind(w) != 0) d = chart_word_type_lane(w);
  return d;
}

// ---- The arm level's arms ----

namespace {

constexpr uint32_t kArmCount = 8;
constexpr uint32_t kNoArm = UINT32_MAX;

// The step from which each arm table row works, by difficulty; rows 6 and
// 7 are the long sweeping arms.
constexpr uint16_t kArmAppears[kArmCount][kDifficultyCount] = {
    {508, 412, 350, 442, 634, 572}, {188, 284, 186, 282, 282, 156}, {380, 348, 446, 474, 378, 444},
    {252, 220, 218, 218, 218, 316}, {444, 540, 410, 378, 442, 378}, {316, 252, 286, 250, 250, 250},
    {60, 156, 126, 58, 58, 58},     {124, 188, 154, 30, 30, 28},
};
// The table row each arm uses, plain and mirrored.
constexpr uint8_t kArmRow[2][kArmCount] = {{0, 1, 2, 3, 4, 5, 6, 7}, {2, 3, 0, 1, 4, 5, 7, 6}};

// The leads by difficulty: a sweep's arm starts a0 + a1 steps before it,
// a grab's b0 + b1 + 2 steps before it.
struct ArmLeads {
  uint8_t a0, a1, b0, b1;
};
constexpr ArmLeads kArmLeads[kDifficultyCount] = {{2, 8, 2, 8}, {2, 6, 2, 6}, {2, 6, 2, 6},
                                                  {2, 4, 2, 4}, {2, 4, 2, 4}, {2, 4, 2, 2}};

enum ArmWork : uint8_t { kItemWork, kGrabWork, kSweepWork };

struct ArmWindow {
  uint8_t kind, lane;
  int32_t start, end;
  uint32_t step;
};

// The candidate arms of an item or grab window in lane a of n lanes, in
// the order they are asked.
uint32_t arm_candidates(uint8_t kind, uint32_t n, uint32_t a, uint32_t out[6]) {
  static constexpr uint32_t kItem[5][6] = {{0, 4, 5, 1}, {2, 4, 5, 3}, {4, 0, 5, 1, 2, 3}, {0, 1, 4, 5}, {2, 3, 4, 5}};
  static constexpr uint32_t kGrab[4][3] = {{5, 1, 3}, {5, 3, 1}, {1, 5, 3}, {3, 5, 1}};
  const bool middle = n % 2 == 1 && a == n / 2;
  if (kind == kItemWork) {
    const uint32_t r = n == 4 && a == 1 ? 0 : n == 4 && a == 2 ? 1 : middle ? 2 : a < n / 2 ? 3 : 4;
    const uint32_t count = r == 2 ? 6 : 4;
    for (uint32_t i = 0; i < count; ++i) out[i] = kItem[r][i];
    return count;
  }
  const uint32_t r = middle ? 0 : n == 4 && a == 2 ? 1 : a < n / 2 ? 2 : 3;
  for (uint32_t i = 0; i < 3; ++i) out[i] = kGrab[r][i];
  return 3;
}

}  // namespace

std::vector<ArmMiss> arm_misses(const Chart& c) {
  std::vector<ArmMiss> misses;
  const uint32_t n = c.lanes;
  const uint32_t d = c.id.difficulty % kDifficultyCount;
  const ArmLeads& lead = kArmLeads[d];
  int32_t appears[kArmCount];
  for (uint32_t i = 0; i < kArmCount; ++i) appears[i] = kArmAppears[kArmRow[c.mirror ? 1 : 0][i]][d];

  // One window list per lane, by start; a window joins after those with
  // an equal start. Windows in lanes beyond the lane mask's five bits
  // cannot be written.
  constexpr uint32_t kLists = 5;
  std::vector<ArmWindow> lists[kLists];
  auto add = [&](uint8_t kind, uint32_t lane, int32_t start, int32_t end, uint32_t step) {
    std::vector<ArmWindow>& l = lists[lane];
    auto at = std::upper_bound(l.begin(), l.end(), start, [](int32_t s, const ArmWindow& w) { return s < w.start; });
    l.insert(at, ArmWindow{kind, static_cast<uint8_t>(lane), start, end, step});
  };
  for (uint32_t t = 0; t < c.words.size(); ++t) {
    const uint32_t w = c.words[t];
    const uint32_t row = chart_word_row(w, 0);
    const uint32_t lanes = chart_word_lanes(w, 0);
    const int32_t i = static_cast<int32_t>(t);
    if (row == 0) continue;
    if (row == 8) {
      if (lanes < kLists) add(kSweepWork, lanes, i - (lead.a0 + lead.a1), i + 3, t);
      continue;
    }
    if (row == 3) continue;
    for (uint32_t j = 0; j < kLists; ++j) {
      if (!(lanes >> j & 1u)) continue;
      if (row == 7) {
        add(kGrabWork, j, i - (lead.b0 + lead.b1 + 2), i + 4, t);
      } else {
        add(kItemWork, j, i + 12, i + 16, t);
      }
    }
  }

  // Each arm's last window, which is all the hand-out reads.
  ArmWindow last[kArmCount];
  bool busy[kArmCount] = {};
  size_t head[kLists] = {};
  for (;;) {
    // The group: the lanes' first windows that start before the earliest
    // one's end, then the windows after them that do too.
    int32_t limit = INT32_MAX, earliest = INT32_MAX;
    size_t taken[kLists] = {};
    bool member[kLists] = {};
    for (uint32_t l = 0; l < kLists; ++l) {
      if (head[l] >= lists[l].size()) continue;
      const ArmWindow& w = lists[l][head[l]];
      if (w.start > limit) continue;
      if (w.start < earliest) {
        earliest = w.start;
        limit = w.end;
        for (uint32_t k = 0; k < l; ++k) {
          if (member[k] && lists[k][head[k]].start > limit) member[k] = false;
        }
      }
      member[l] = true;
    }
    std::vector<ArmWindow> group;
    for (uint32_t l = 0; l < kLists; ++l) taken[l] = member[l] ? 1 : 0;
    for (bool grew = true; grew;) {
      grew = false;
      for (uint32_t l = 0; l < kLists; ++l) {
        if (!member[l] || head[l] + taken[l] >= lists[l].size()) continue;
        if (lists[l][head[l] + taken[l]].start <= limit) {
          ++taken[l];
          grew = true;
        }
      }
    }
    for (uint32_t l = 0; l < kLists; ++l) {
      for (size_t k = 0; k < taken[l]; ++k) group.push_back(lists[l][head[l] + k]);
      head[l] += taken[l];
    }
    if (group.empty()) break;
    // Nearest an edge first, then the earliest.
    auto edge = [n](uint32_t lane) { return lane < n ? std::min(lane, n - 1 - lane) : 0u; };
    std::stable_sort(group.begin(), group.end(), [&](const ArmWindow& a, const ArmWindow& b) {
      if (edge(a.lane) != edge(b.lane)) return edge(a.lane) < edge(b.lane);
      return a.start < b.start;
    });
    for (const ArmWindow& w : group) {
      const uint32_t row = w.kind == kItemWork ? 1 : w.kind == kGrabWork ? 7 : 8;
      if (w.kind == kSweepWork) {
        if (w.start < appears[6] || w.start < appears[7]) misses.push_back({w.step, row, w.lane, "a sweep before the long arms appear"});
        for (uint32_t a : {6u, 7u}) {
          last[a] = w;
          busy[a] = true;
        }
        continue;
      }
      uint32_t cand[6];
      const uint32_t count = arm_candidates(w.kind, n, w.lane, cand);
      uint32_t chosen = kNoArm;
      bool merged = false, any_in = false;
      for (uint32_t k = 0; k < count && !merged; ++k) {
        const uint32_t a = cand[k];
        if (appears[a] > w.start) continue;
        any_in = true;
        if (w.kind == kItemWork && busy[a] && w.start <= last[a].end + 8 && last[a].kind == kItemWork && last[a].lane == w.lane) {
          // The same arm throws both: one window.
          last[a].end = w.end;
          merged = true;
          continue;
        }
        if (chosen == kNoArm && (!busy[a] || w.start >= last[a].end)) chosen = a;
        if (w.kind == kGrabWork && chosen != kNoArm) break;
      }
      if (merged) continue;
      if (chosen == kNoArm) {
        const bool item = w.kind == kItemWork;
        misses.push_back({w.step, row, w.lane,
                          any_in ? (item ? "an item while its lane's arms are all busy" : "a grab while its lane's arms are all busy")
                                 : (item ? "an item before its lane's arms appear" : "a grab before its lane's arms appear")});
        continue;
      }
      last[chosen] = w;
      busy[chosen] = true;
    }
  }
  std::sort(misses.begin(), misses.end(), [](const ArmMiss& a, const ArmMiss& b) { return a.step < b.step; });
  return misses;
}

namespace {

using Out = std::vector<RuleFailure>;

void fail(Out* out, const Chart& c, uint32_t step, const char* rule, const std::string& what) {
  RuleFailure f;
  f.id = c.id;
  f.step = step;
  f.rule = rule;
  f.what = what;
  out->push_back(f);
}

uint32_t kind_at(const Chart& c, uint32_t t) { return chart_word_type_kind(c.words[t]); }

bool always(const Chart&) { return true; }
bool standard(const Chart& c) { return c.mode == 0; }

// ---- word ----
void check_word(const Chart& c, const Score&, Out* out) {
  const uint32_t all = (1u << c.lanes) - 1;
  for (uint32_t t = 0; t < c.words.size(); ++t) {
    const uint32_t w = c.words[t];
    const ChartWordFields f = chart_word_unpack(w);
    if (w >> 29) fail(out, c, t, "word", "bits 29-31 set");
    for (uint32_t e = 0; e < 2; ++e) {
      const uint32_t row = f.rows[e], lanes = f.lanes[e];
      if (row > 8) fail(out, c, t, "word", "row above 8");
      if (chart_word_row_is_set(row) && (lanes == 0 || (lanes & ~all) != 0)) fail(out, c, t, "word", "lane set empty or outside the lanes");
      if (chart_word_row_is_lane(row) && lanes >= c.lanes) fail(out, c, t, "word", "lane beyond the lane count");
      if (row == 0 && lanes != 0) fail(out, c, t, "word", "an empty event with lanes");
    }
    if (f.type_kind == 0 && f.type_lane != 0) fail(out, c, t, "word", "no type but a type lane");
    if (f.type_kind >= 6) fail(out, c, t, "word", "type kind 6 or 7");
    if (f.type_kind != 0 && f.type_lane >= c.lanes) fail(out, c, t, "word", "type lane beyond the lane count");
    if (f.aux_mode == 1 && !(f.rows[0] == 1 && (f.lanes[0] >> f.aux_lane & 1u))) {
      fail(out, c, t, "word", "aux mode 1 off a row-1 step with its lane");
    }
    if (f.aux_mode == 2 && f.type_kind != 1) fail(out, c, t, "word", "aux mode 2 off a fire");
    if (f.aux_mode == 3) fail(out, c, t, "word", "aux mode 3");
  }
}

// ---- ring ----
struct Ring {
  uint32_t start, end, lane;
};
std::vector<Ring> rings_of(const Chart& c, Out* out) {
  std::vector<Ring> rings;
  for (uint32_t t = 0; t < c.words.size(); ++t) {
    const uint32_t k = kind_at(c, t);
    if (k == 3 || k == 4) {
      if (out) fail(out, c, t, "ring", "a ring step without a start");
      continue;
    }
    if (k != 2) continue;
    const uint32_t lane = chart_word_type_lane(c.words[t]);
    uint32_t e = t + 1;
    while (e < c.words.size() && kind_at(c, e) == 3 && chart_word_type_lane(c.words[e]) == lane) ++e;
    if (e >= c.words.size() || kind_at(c, e) != 4 || chart_word_type_lane(c.words[e]) != lane) {
      if (out) fail(out, c, t, "ring", "a ring without its end in its lane");
      t = e - 1;
      continue;
    }
    if (e - t + 1 < 4 && out) fail(out, c, t, "ring", "a ring shorter than 4 steps");
    rings.push_back({t, e, lane});
    t = e;
  }
  return rings;
}
void check_ring(const Chart& c, const Score&, Out* out) {
  const std::vector<Ring> rings = rings_of(c, out);
  uint32_t pool[2] = {0, 0};
  for (size_t i = 0; i < rings.size(); ++i) pool[i % 2] += rings[i].end - rings[i].start;
  for (uint32_t p = 0; p < 2; ++p) {
    if (pool[p] > 1024) fail(out, c, 0, "ring", p == 0 ? "even rings need more than 1024 ticks" : "odd rings need more than 1024 ticks");
  }
}

// ---- beat ----
void check_beat(const Chart& c, const Score&, Out* out) {
  for (uint32_t t = 0; t < c.words.size(); ++t) {
    if (kind_at(c, t) != 5) continue;
    if (c.mode != 0) fail(out, c, t, "beat", "a beat run outside the standard mode");
    const uint32_t lane = chart_word_type_lane(c.words[t]);
    uint32_t e = t;
    while (e + 1 < c.words.size() && kind_at(c, e + 1) == 5 && chart_word_type_lane(c.words[e + 1]) == lane) ++e;
    if (e - t + 1 < 4) fail(out, c, t, "beat", "a beat run shorter than 4 steps");
    t = e;
  }
}

// ---- reach ----
void check_reach(const Chart& c, const Score&, Out* out) {
  const uint32_t all = (1u << c.lanes) - 1;
  const std::vector<uint32_t> blocked = plan_blocked_lanes(c);
  const uint32_t ahead = plan_lookahead(c);
  bool have = false;
  uint32_t prev = 0, prev_lane = 0;
  for (uint32_t t = 0; t < c.words.size(); ++t) {
    if ((blocked[t] & all) == all) fail(out, c, t, "reach", "no lane is free");
    const uint32_t lane = plan_demand(c, t);
    if (lane == kNoDemand) continue;
    if (blocked[t] >> lane & 1u) fail(out, c, t, "reach", "a demand meets a block");
    if (have) {
      const uint32_t moved = lane > prev_lane ? lane - prev_lane : prev_lane - lane;
      if (t - prev <= moved * (ahead + 1)) fail(out, c, t, "reach", "too little time to change lanes");
    }
    have = true;
    prev = t;
    prev_lane = lane;
  }
}

// ---- hold ----
// While the level's scene holds the player's input the ship waits in the
// middle lane and no press counts: nothing of the chart lies there, no
// block covers the middle lane, and the first demand after it lies within
// the ship's reach from the middle counted from the hold.
void check_hold(const Chart& c, const Score&, Out* out) {
  const uint32_t hold = level_input_hold(c.id.level);
  if (hold == 0) return;
  const uint32_t n = static_cast<uint32_t>(c.words.size());
  const uint32_t middle = c.lanes / 2;
  const std::vector<uint32_t> blocked = plan_blocked_lanes(c);
  for (uint32_t t = 0; t < hold && t < n; ++t) {
    const uint32_t w = c.words[t];
    if (chart_word_type_kind(w) != 0) fail(out, c, t, "hold", "a typed event while the scene holds the input");
    if (chart_word_row(w, 0) != 0 || chart_word_row(w, 1) != 0) fail(out, c, t, "hold", "a row event while the scene holds the input");
    if (blocked[t] >> middle & 1u) fail(out, c, t, "hold", "the waiting ship's lane is blocked");
  }
  for (uint32_t t = hold; t < n; ++t) {
    const uint32_t lane = plan_demand(c, t);
    if (lane == kNoDemand) continue;
    const uint32_t away = lane > middle ? lane - middle : middle - lane;
    if (away > plan_start_reach(c, t - hold)) fail(out, c, t, "hold", "the first demand lies beyond the ship's reach after the hold");
    break;
  }
}

// ---- grip ----
// An event target grips a ship near its lane some steps before its own
// step: none does before a new player can act.
bool targets(const Chart& c) { return c.mode == 0 || c.mode == 2; }
void check_grip(const Chart& c, const Score&, Out* out) {
  const int32_t first = static_cast<int32_t>(level_first_act(c.id.level));
  for (uint32_t t = 0; t < c.words.size(); ++t) {
    const bool target = chart_word_row(c.words[t], 0) == 3 || chart_word_row(c.words[t], 1) == 3;
    if (target && target_grip_start(c.id.difficulty, t) < first) {
      fail(out, c, t, "grip", "an event target grips the ship before a new player can act");
    }
  }
}

// ---- mode0 ----
void check_mode0(const Chart& c, const Score&, Out* out) {
  for (uint32_t t = 0; t < c.words.size(); ++t) {
    if (chart_word_row(c.words[t], 0) > 4) fail(out, c, t, "mode0", "event A row above 4");
    if (chart_word_row(c.words[t], 1) != 0 || chart_word_lanes(c.words[t], 1) != 0) fail(out, c, t, "mode0", "event B used");
  }
}

// ---- mode1 ----
bool mode1(const Chart& c) { return c.mode == 1; }

// The special shots' steps by difficulty: the first fire at or after each
// one, in turn, is a special shot; the count is the number of carriers.
constexpr uint32_t kSpecialMax = 8;
constexpr uint16_t kSpecialSteps[kDifficultyCount][kSpecialMax] = {
    {544, 1124},
    {448, 608, 1128, 1504},
    {436, 464, 1104, 1146},
    {494, 522, 580, 1138, 1316, 1380, 1408},
    {456, 520, 576, 1124, 1146, 1304, 1508},
    {456, 520, 548, 580, 1120, 1150, 1344, 1532},
};
constexpr uint8_t kSpecialCount[kDifficultyCount] = {2, 4, 4, 7, 7, 8};
// The steps from which turrets 1 to 6 launch the tracks that start there;
// the last span runs to the end of the tracks' steps.
constexpr uint32_t kTurretSpans[7] = {76, 82, 88, 94, 100, 106, 128};

void check_mode1(const Chart& c, const Score&, Out* out) {
  const uint32_t d = c.id.difficulty % kDifficultyCount;
  const uint16_t* special = kSpecialSteps[d];
  const uint32_t specials = kSpecialCount[d];
  bool answered[kSpecialMax] = {};
  uint32_t taken = 0, wave = 0, plain = 0;
  for (uint32_t t = 0; t < c.words.size(); ++t) {
    const ChartWordFields f = chart_word_unpack(c.words[t]);
    if (f.rows[0] == 3 || f.rows[0] > 4) fail(out, c, t, "mode1", "event A row outside 0, 1, 2, 4");
    if (f.rows[1] != 0) fail(out, c, t, "mode1", "event B used");
    if (f.type_kind > 4) fail(out, c, t, "mode1", "type kind above 4");
    if (f.aux_mode != 0 && f.aux_mode != 2) fail(out, c, t, "mode1", "aux mode other than 0 and 2");
    if (f.type_kind != 1) continue;
    for (uint32_t k = 0; k < specials; ++k) {
      if (t >= special[k] && (k + 1 == specials || t < special[k + 1])) answered[k] = true;
    }
    // A special shot is no chain or swarm shot.
    if (taken < specials && t >= special[taken]) {
      ++taken;
      continue;
    }
    if (t >= 896 && t < 956) ++wave;
    if (t >= 956) ++plain;
  }
  char what[96];
  for (uint32_t k = 0; k < specials; ++k) {
    if (answered[k]) continue;
    std::snprintf(what, sizeof(what), "no fire from special step %u before the next", special[k]);
    fail(out, c, special[k], "mode1", what);
  }
  const std::vector<Ring> rings = rings_of(c, nullptr);
  bool early = false;
  uint32_t launches[6] = {};
  for (const Ring& r : rings) {
    if (r.start < 64 || r.end > 127) fail(out, c, r.start, "mode1", "a ring outside the tracks' steps 64-127");
    early = early || r.start < 76;
    for (uint32_t k = 0; k < 6; ++k) launches[k] += r.start >= kTurretSpans[k] && r.start < kTurretSpans[k + 1];
  }
  if (!early) fail(out, c, 64, "mode1", "no track starts before 76");
  for (uint32_t k = 0; k < 6; ++k) {
    if (launches[k] == 1) continue;
    std::snprintf(what, sizeof(what), "%s in turret %u's span %u-%u", launches[k] == 0 ? "no track" : "more than one track",
                  k + 1, kTurretSpans[k], kTurretSpans[k + 1] - 1);
    fail(out, c, kTurretSpans[k], "mode1", what);
  }
  if (wave < 9) fail(out, c, 896, "mode1", "fewer than 9 plain fires in 896-955");
  if (plain < 72) fail(out, c, 956, "mode1", "fewer than 72 plain fires from 956");
}

// ---- mode2 / mode3: the first typed step ----
void check_first_typed(const Chart& c, Out* out, const char* rule) {
  uint32_t first_typed = UINT32_MAX, first_row = UINT32_MAX;
  for (uint32_t t = 0; t < c.words.size(); ++t) {
    if (first_typed == UINT32_MAX && chart_word_type_kind(c.words[t]) != 0) first_typed = t;
    if (first_row == UINT32_MAX && (chart_word_row(c.words[t], 0) != 0 || chart_word_row(c.words[t], 1) != 0)) first_row = t;
  }
  if (first_typed >= 64 || (first_row != UINT32_MAX && first_typed > first_row)) {
    fail(out, c, 0, rule, "no typed step in the first 64 before the first row event");
  }
}
bool mode2(const Chart& c) { return c.mode == 2; }
void check_mode2(const Chart& c, const Score&, Out* out) {
  check_first_typed(c, out, "mode2");
  uint32_t last_sweep = 0;
  bool swept = false;
  for (uint32_t t = 0; t < c.words.size(); ++t) {
    const ChartWordFields f = chart_word_unpack(c.words[t]);
    const uint32_t r = f.rows[0];
    if (r == 2 || r == 4 || r == 5 || r == 6) fail(out, c, t, "mode2", "event A row outside 0, 1, 3, 7, 8");
    if (f.rows[1] != 0) fail(out, c, t, "mode2", "event B used");
    if (f.type_kind > 1) fail(out, c, t, "mode2", "type kind above 1");
    if (r == 8) {
      if (swept && t - last_sweep < 8) fail(out, c, t, "mode2", "sweeps fewer than 8 steps apart");
      swept = true;
      last_sweep = t;
    }
  }
  for (const ArmMiss& m : arm_misses(c)) fail(out, c, m.step, "mode2", m.what);
}
bool mode3(const Chart& c) { return c.mode == 3; }
void check_mode3(const Chart& c, const Score&, Out* out) {
  check_first_typed(c, out, "mode3");
  for (uint32_t t = 0; t < c.words.size(); ++t) {
    const ChartWordFields f = chart_word_unpack(c.words[t]);
    if (f.type_kind > 4) fail(out, c, t, "mode3", "type kind above 4");
    for (uint32_t e = 0; e < 2; ++e) {
      if (f.rows[e] != 0 && (f.rows[e] < 4 || f.rows[e] > 6)) fail(out, c, t, "mode3", "a row outside 4-6");
      if (f.rows[e] != 0 && t <= 336) fail(out, c, t, "mode3", "an object before step 337");
      if (f.rows[e] == 6) {
        const bool before = t > 0 && chart_word_row(c.words[t - 1], e) == 6;
        const bool after = t + 1 < c.words.size() && chart_word_row(c.words[t + 1], e) == 6;
        if (!before && !after) fail(out, c, t, "mode3", "a row-6 run of one step");
      }
    }
  }
}

// ---- tutorial ----
bool tutorial(const Chart& c) { return c.id.level == 0 && c.id.difficulty == 0 && !c.id.alternate; }
void check_tutorial(const Chart& c, const Score&, Out* out) {
  auto any = [&](uint32_t from, uint32_t to, auto pred) {
    for (uint32_t t = from; t <= to && t < c.words.size(); ++t) {
      if (pred(c.words[t])) return true;
    }
    return false;
  };
  auto fire = [](uint32_t w) { return chart_word_type_kind(w) == 1; };
  auto ring = [](uint32_t w) { return chart_word_type_kind(w) == 2; };
  auto item = [](uint32_t w) { return chart_word_row(w, 0) == 1; };
  auto beat = [](uint32_t w) { return chart_word_type_kind(w) == 5; };
  // An aux lane alone is no event: the mirror moves every aux lane.
  auto event = [](uint32_t w) { return (w & ~(0x7u << 24)) != 0; };
  if (!any(0, 235, fire)) fail(out, c, 0, "tutorial", "no fire before 236");
  if (!any(312, 328, ring)) fail(out, c, 320, "tutorial", "no ring near 320");
  if (!any(872, 944, item)) fail(out, c, 872, "tutorial", "no items in 872-944");
  if (!any(1193, 1260, beat)) fail(out, c, 1193, "tutorial", "no beat runs in 1193-1260");
  if (!any(1484, 1564, ring)) fail(out, c, 1484, "tutorial", "no rings in 1484-1564");
  if (!any(600, 616, event)) fail(out, c, 608, "tutorial", "no event near 608");
  if (!any(992, 1008, event)) fail(out, c, 1000, "tutorial", "no event near 1000");
  // The stretches in which a failure brings up the rewind prompt: each has
  // something to fail at.
  static constexpr uint32_t kRewindStretches[3][2] = {{384, 768}, {1024, 1152}, {1280, 1408}};
  for (const auto& s : kRewindStretches) {
    if (!any(s[0], s[1] - 1, event)) fail(out, c, s[0], "tutorial", "no event in a rewind stretch");
  }
  // The first reward shows the end text: none comes from the chart before
  // the coach gives its own.
  auto marked = [](uint32_t w) { return chart_word_type_kind(w) == 1 && chart_word_aux_mode(w) == 2; };
  if (any(0, kTutorialRewardsFrom - 1, marked)) fail(out, c, 0, "tutorial", "a marked fire before the coach's rewards");
}

// ---- music ----
bool music(const Chart& c) { return c.mode == 0; }
void check_music(const Chart& c, const Score& score, Out* out) {
  const std::vector<uint8_t> on = score_onsets(score);
  for (uint32_t t = 0; t < c.words.size(); ++t) {
    const uint32_t w = c.words[t];
    const uint32_t k = chart_word_type_kind(w);
    const bool starts = k == 1 || k == 2 || (k == 5 && (t == 0 || chart_word_type_kind(c.words[t - 1]) != 5));
    if ((starts || chart_word_row(w, 0) == 1) && !on[t]) fail(out, c, t, "music", "an event off the score's onsets");
  }
}

}  // namespace

const Rule kRules[] = {
    {"word", "fields the song play cannot decode", "every chart", always, check_word},
    {"ring", "rings the event rings cannot follow, and their tick pools", "every chart", always, check_ring},
    {"beat", "beat runs the lane grid cannot fill", "every chart", always, check_beat},
    {"reach", "demands the ship cannot reach in time, or a lane field with no free lane", "every chart", always, check_reach},
    {"hold", "events while the level's scene holds the player's input, or out of reach after it", "levels 4, 5 and 9", always, check_hold},
    {"grip", "event targets that grip the ship before a new player can act", "standard levels and the arm level", targets, check_grip},
    {"mode0", "rows the standard mode does not read", "standard levels", standard, check_mode0},
    {"mode1", "the turret level's tracks, special shots and attack wave", "level 3", mode1, check_mode1},
    {"mode2", "the arm level's first step, rows, sweeps and the arms for its windows", "level 6 and its alternates", mode2, check_mode2},
    {"mode3", "the object level's rows and runs", "level 9", mode3, check_mode3},
    {"tutorial", "the tutorial's stations", "level 0, difficulty 0", tutorial, check_tutorial},
    {"music", "events that sit off the music", "standard levels, the tutorial too", music, check_music},
};
const uint32_t kRuleCount = sizeof(kRules) / sizeof(kRules[0]);

std::vector<RuleFailure> validate(const Chart& chart, const Score& score) {
  std::vector<RuleFailure> out;
  const Chart m = mirrored(chart);
  for (uint32_t r = 0; r < kRuleCount; ++r) {
    if (!kRules[r].applies(chart)) continue;
    kRules[r].check(chart, score, &out);
    // The mirror reads the same music in other lanes; the music rule does
    // not look at lanes.
    const size_t before = out.size();
    kRules[r].check(m, score, &out);
    for (size_t i = before; i < out.size(); ++i) out[i].mirrored = true;
  }
  return out;
}

std::string describe(const RuleFailure& f) {
  char head[128];
  std::snprintf(head, sizeof(head), "level %u difficulty %u%s%s step %u: rule %s: ", f.id.level, f.id.difficulty,
                f.id.alternate ? " alternate" : "", f.mirrored ? " mirrored" : "", f.step, f.rule);
  return head + f.what;
}

const char* event_class_name(uint32_t c) {
  static const char* const kNames[kEventClasses] = {"row1", "row2", "row3", "row4", "row5", "row6", "row7", "row8",
                                                    "fire", "ring", "ring-step", "ring-end", "beat", "aux1", "aux2"};
  return c < kEventClasses ? kNames[c] : "?";
}

std::vector<uint32_t> event_counts(const Chart& chart) {
  std::vector<uint32_t> n(kEventClasses, 0);
  for (uint32_t w : chart.words) {
    for (uint32_t e = 0; e < 2; ++e) {
      const uint32_t r = chart_word_row(w, e);
      if (r >= 1 && r <= 8) ++n[r - 1];
    }
    const uint32_t k = chart_word_type_kind(w);
    if (k >= 1 && k <= 5) ++n[8 + k - 1];
    const uint32_t a = chart_word_aux_mode(w);
    if (a == 1 || a == 2) ++n[13 + a - 1];
  }
  return n;
}

bool class_allowed(uint32_t c, uint32_t mode) {
  // rows 1-8, kinds 1-5, aux 1-2 by mode.
  static constexpr bool kAllowed[4][kEventClasses] = {
      {1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 1},  // standard
      {1, 1, 0, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 1},  // turrets
      {1, 0, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 1, 0},  // arms
      {0, 0, 0, 1, 1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0},  // objects
  };
  return c < kEventClasses && mode < 4 && kAllowed[mode][c];
}

Coverage coverage(const std::vector<Chart>& charts) {
  Coverage cov;
  char line[256];
  std::string missing;
  for (uint32_t l = 0; l < kLevelCount; ++l) {
    for (uint32_t d = 0; d < kDifficultyCount; ++d) {
      std::vector<uint32_t> total(kEventClasses, 0);
      bool mirror = true;
      for (const Chart& c : charts) {
        if (c.id.level != l || c.id.difficulty != d) continue;
        const std::vector<uint32_t> n = event_counts(c);
        for (uint32_t k = 0; k < kEventClasses; ++k) total[k] += n[k];
        // The mirror keeps every class's count.
        mirror = mirror && event_counts(mirrored(c)) == n;
      }
      const bool three = l == 2 || l == 8 || (l == 4 && (d == 2 || d == 3));
      std::snprintf(line, sizeof(line), "level %u difficulty %u: segments %s, mirror %s:", l, d,
                    three ? "3/1/3" : "3", mirror ? "same" : "DIFFERS");
      cov.report += line;
      for (uint32_t k = 0; k < kEventClasses; ++k) {
        if (!class_allowed(k, level_mode(l))) continue;
        std::snprintf(line, sizeof(line), " %s %u", event_class_name(k), total[k]);
        cov.report += line;
        if (total[k] == 0) {
          ++cov.empty_allowed;
          std::snprintf(line, sizeof(line), "empty: level %u difficulty %u %s\n", l, d, event_class_name(k));
          missing += line;
        }
      }
      if (!mirror) ++cov.empty_allowed;
      cov.report += "\n";
    }
  }
  cov.report += missing;
  return cov;
}

std::string chart_source(const std::vector<Chart>& charts) {
  std::string s =
      "// Generated by zv-content from the songs' scores: the chart words of\n"
      "// every level and difficulty. Do not edit.\n"
      "#include \"game/content/charts_generated.h\"\n\nnamespace {\n\n";
  char buf[96];
  for (size_t i = 0; i < charts.size(); ++i) {
    std::snprintf(buf, sizeof(buf), "const u32 kWords%zu[%zu] = {", i, charts[i].words.size());
    s += buf;
    for (size_t k = 0; k < charts[i].words.size(); ++k) {
      std::snprintf(buf, sizeof(buf), "%s0x%X", k % 12 == 0 ? "\n    " : " ", charts[i].words[k]);
      s += buf;
      if (k + 1 < charts[i].words.size()) s += ",";
    }
    s += "};\n";
  }
  s += "\n}  // namespace\n\nconst GeneratedChart kGeneratedCharts[kGeneratedChartCount] = {\n";
  for (size_t i = 0; i < charts.size(); ++i) {
    std::snprintf(buf, sizeof(buf), "    {%u, %u, %u, %u, %zu, kWords%zu},\n", charts[i].id.level, charts[i].id.difficulty,
                  charts[i].id.alternate ? 1u : 0u, charts[i].lanes, charts[i].words.size(), i);
    s += buf;
  }
  s += "};\n";
  return s;
}

}  // namespace content
