// The chart words, the validator's rules (each tripped alone by a
// hand-built chart, mirrors included), the 65 generated charts against
// every rule and the coverage report, their events by difficulty, and the
// fires on the onsets song play finds in the envelope.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "engine/audio/analysis.h"
#include "game/content/chart_word.h"
#include "game/play/song_play.h"
#include "tools/content/analysis.h"
#include "tools/content/charts.h"
#include "tools/content/content.h"
#include "tools/content/synth.h"

namespace content {
namespace {

uint32_t word(uint32_t kind, uint32_t lane, uint32_t row_a = 0, uint32_t lanes_a = 0) {
  ChartWordFields f{};
  f.type_kind = static_cast<u8>(kind);
  f.type_lane = static_cast<u8>(lane);
  f.rows[0] = static_cast<u8>(row_a);
  f.lanes[0] = static_cast<u8>(lanes_a);
  return chart_word_pack(f);
}

TEST(ContentCharts, WordsRoundTripAndMirrorOverTheirLanes) {
  struct Case {
    uint32_t in, lanes, mirrored;
  };
  const Case cases[] = {
      {word(0, 0, 1, 0x1), 2, word(0, 0, 1, 0x2) | 1u << 24}, // set 01 becomes 10 (the aux lane always moves)
      {word(0, 0, 1, 0x3), 2, word(0, 0, 1, 0x3) | 1u << 24}, // 11 stays 11 (aux lane 0 becomes 1)
      {word(0, 0, 4, 0), 2, word(0, 0, 4, 1) | 1u << 24},     // lane number 0 becomes 1
      {word(0, 5), 3, 2u << 24},                              // no type: the type lane becomes 0
      {word(1, 0) | 0xE0000000u, 5, word(1, 4) | 4u << 24},   // bits 29-31 cleared
  };
  for (const Case& c : cases) EXPECT_EQ(mirror_word(c.in, c.lanes), c.mirrored) << std::hex << c.in;
  for (uint32_t w : {0u, 0x1FFFFFFFu, 0x12345678u & 0x1FFFFFFFu, word(5, 3, 7, 0x15)}) {
    EXPECT_EQ(chart_word_pack(chart_word_unpack(w)), w);
  }
}

struct RuleCase {
  const char* name;
  uint32_t level, difficulty;
  std::function<void(Chart*, const Score&)> make;
  const char* rule;
};

uint32_t first_onset_pair_within(const Score& s, uint32_t gap, uint32_t* second) {
  const std::vector<uint8_t> on = score_onsets(s);
  for (uint32_t a = 0; a < s.info.chart_steps; ++a) {
    for (uint32_t b = a + 1; b <= a + gap && b < s.info.chart_steps; ++b) {
      if (on[a] && on[b]) {
        *second = b;
        return a;
      }
    }
  }
  return 0;
}

// The first onset in [lo, hi].
uint32_t onset_in(const Score& s, uint32_t lo, uint32_t hi) {
  const std::vector<uint8_t> on = score_onsets(s);
  for (uint32_t t = lo; t <= hi && t < on.size(); ++t) {
    if (on[t]) return t;
  }
  ADD_FAILURE() << "no onset in " << lo << "-" << hi;
  return lo;
}

// A tutorial chart with each of its stations on the music, all in lane 0
// (the items in lane 1, which leaves lane 0 to the ship); the events of
// the rewind stretches are fires, and the second stretch's is left out
// when asked.
void tutorial_stations(Chart* c, const Score& s, bool second_stretch = true) {
  auto run = [&](uint32_t t, uint32_t len, bool ring) {
    for (uint32_t k = 0; k < len; ++k) {
      c->words[t + k] = word(ring ? (k == 0 ? 2 : k + 1 == len ? 4 : 3) : 5, 0);
    }
  };
  c->words[onset_in(s, 100, 235)] = word(1, 0);
  run(onset_in(s, 312, 324), 6, true);
  c->words[onset_in(s, 872, 944)] = word(0, 0, 1, 0x2);
  run(onset_in(s, 1193, 1250), 6, false);
  run(onset_in(s, 1484, 1550), 8, true);
  c->words[onset_in(s, 600, 616)] = word(1, 0);
  c->words[onset_in(s, 992, 1008)] = word(1, 0);
  if (second_stretch) c->words[onset_in(s, 1040, 1140)] = word(1, 0);
  c->words[onset_in(s, 1290, 1400)] = word(1, 0);
}

// The first step after `from` that is no onset and lies at least `clear`
// steps from every event of the chart.
uint32_t quiet_off_onset(const Chart& c, const Score& s, uint32_t from, uint32_t clear) {
  const std::vector<uint8_t> on = score_onsets(s);
  for (uint32_t t = from; t + clear < c.words.size(); ++t) {
    bool quiet = !on[t];
    for (uint32_t k = t - clear; quiet && k <= t + clear; ++k) quiet = c.words[k] == 0;
    if (quiet) return t;
  }
  ADD_FAILURE() << "no quiet step off the onsets";
  return from;
}

// A turret-level chart at difficulty 2 (three lanes; special steps 436,
// 464, 1104 and 1146) that breaks no rule, everything in lane 1: an intro
// track before 76, one track per turret span, a fire at each special
// step, ten fires in 896-955 and, from 956, `late` fires every 8 steps
// from 960 with one more on 1146, two of which the special steps 1104 and
// 1146 take. Asked to, it leaves out the fires from one special step to
// the next, or the track of one turret span.
constexpr uint32_t kNone = UINT32_MAX;
void turret_level(Chart* c, uint32_t late = 74, uint32_t skip_special = kNone, uint32_t skip_span = kNone) {
  auto track = [&](uint32_t from, uint32_t to) {
    for (uint32_t t = from; t <= to; ++t) c->words[t] = word(t == from ? 2 : t == to ? 4 : 3, 1);
  };
  track(64, 70);
  static constexpr uint32_t kTurretTracks[6][2] = {{77, 80}, {83, 86}, {89, 92}, {95, 98}, {101, 104}, {107, 126}};
  for (uint32_t k = 0; k < 6; ++k) {
    if (k != skip_span) track(kTurretTracks[k][0], kTurretTracks[k][1]);
  }
  static constexpr uint32_t kSpecial[5] = {436, 464, 1104, 1146, UINT32_MAX};
  auto skipped = [&](uint32_t t) {
    for (uint32_t n = 0; n < 4; ++n) {
      if (kSpecial[n] == skip_special && t >= kSpecial[n] && t < kSpecial[n + 1]) return true;
    }
    return false;
  };
  for (uint32_t t : {436u, 464u}) {
    if (!skipped(t)) c->words[t] = word(1, 1);
  }
  for (uint32_t t = 896; t < 956; t += 6) c->words[t] = word(1, 1);
  for (uint32_t k = 0, t = 960; k < late; t += 8) {
    if (t > 1146 && t - 8 < 1146 && !skipped(1146)) {
      c->words[1146] = word(1, 1);
      if (++k == late) break;
    }
    if (skipped(t)) continue;
    ASSERT_LT(t, c->words.size());
    c->words[t] = word(1, 1);
    ++k;
  }
}

// An arm-level chart with its first typed step (a fire in lane 1 at step
// 0) and nothing else.
void arm_level(Chart* c) { c->words[0] = word(1, 1); }

TEST(ContentCharts, EachRuleIsTrippedAloneByAHandBuiltChart) {
  const RuleCase cases[] = {
      {"bits 29-31", 1, 3, [](Chart* c, const Score&) { c->words[10] = 1u << 30; }, "word"},
      {"set outside the lanes", 1, 3, [](Chart* c, const Score&) { c->words[0] = word(0, 0, 1, 0x10); }, "word"},
      {"kind 6", 1, 3, [](Chart* c, const Score&) { c->words[0] = word(6, 1); }, "word"},
      {"aux 2 off a fire", 1, 3, [](Chart* c, const Score&) { c->words[3] = 2u << 27; }, "word"},
      {"ring without end", 1, 3, [](Chart* c, const Score&) { c->words[0] = word(2, 0); c->words[1] = word(3, 0); }, "ring"},
      {"ring too short", 1, 3, [](Chart* c, const Score&) { c->words[0] = word(2, 0); c->words[1] = word(4, 0); }, "ring"},
      {"tick pool", 1, 3,
       [](Chart* c, const Score&) {
         c->words[0] = word(2, 0);
         for (uint32_t t = 1; t < 1030; ++t) c->words[t] = word(3, 0);
         c->words[1030] = word(4, 0);
       },
       "ring"},
      {"short beat run", 1, 3, [](Chart* c, const Score&) { for (uint32_t t = 0; t < 3; ++t) c->words[t] = word(5, 0); }, "beat"},
      {"no time to move", 1, 3,
       [](Chart* c, const Score& s) {
         uint32_t b = 0;
         const uint32_t a = first_onset_pair_within(s, 9, &b);
         c->words[a] = word(1, 0);
         c->words[b] = word(1, 3);
       },
       "reach"},
      // The lane plan's reading: a target blocks its lanes from two steps
      // before it, a set of every lane but one demands that lane, and a
      // row may close every lane.
      {"a target blocks the fire's lane", 1, 3,
       [](Chart* c, const Score& s) {
         const uint32_t t = onset_in(s, 24, 200);
         c->words[t] = word(1, 0);
         c->words[t + 2] = word(0, 0, 3, 0x1);
       },
       "reach"},
      {"items leave one lane the fire cannot reach", 1, 3,
       [](Chart* c, const Score& s) {
         uint32_t b = 0;
         const uint32_t a = first_onset_pair_within(s, 9, &b);
         c->words[a] = word(0, 0, 1, 0xE);
         c->words[b] = word(1, 3);
       },
       "reach"},
      {"no lane free", 1, 3, [](Chart* c, const Score&) { c->words[5] = word(0, 0, 2, 0xF); }, "reach"},
      {"event B", 1, 3, [](Chart* c, const Score&) { c->words[0] = 1u << 14 | 1u << 9; }, "mode0"},
      {"row 5", 1, 3, [](Chart* c, const Score&) { c->words[0] = word(0, 0, 5, 1); }, "mode0"},
      {"fire off the music", 1, 3,
       [](Chart* c, const Score& s) {
         const std::vector<uint8_t> on = score_onsets(s);
         uint32_t t = 0;
         while (on[t]) ++t;
         c->words[t] = word(1, 0);
       },
       "music"},
      {"turret level without tracks", 3, 2, [](Chart*, const Score&) {}, "mode1"},
      // The special steps take the first fire at or after each of them:
      // a special step without its own fire takes a later one, and each
      // special step from 956 leaves the swarm one plain fire fewer.
      {"a special step without its fire", 3, 2, [](Chart* c, const Score&) { turret_level(c, 74, 436); }, "mode1"},
      {"a late special step without its fire", 3, 2, [](Chart* c, const Score&) { turret_level(c, 74, 1104); }, "mode1"},
      {"specials leave 71 plain fires from 956", 3, 2, [](Chart* c, const Score&) { turret_level(c, 73); }, "mode1"},
      {"a turret span without its track", 3, 2, [](Chart* c, const Score&) { turret_level(c, 74, kNone, 2); }, "mode1"},
      {"the last turret span without its track", 3, 2, [](Chart* c, const Score&) { turret_level(c, 74, kNone, 5); }, "mode1"},
      {"two tracks from the last turret", 3, 2,
       [](Chart* c, const Score&) {
         turret_level(c);
         for (uint32_t t = 107; t <= 126; ++t) c->words[t] = word(t == 107 || t == 114 ? 2 : t == 112 || t == 126 ? 4 : 3, 1);
         c->words[113] = 0;
       },
       "mode1"},
      {"arm level without its first step", 6, 2, [](Chart*, const Score&) {}, "mode2"},
      // Difficulty 2's arms: items in lane 0 from arm 1 (step 186 on), in
      // lane 2 from arm 3 (218); grabs in lane 0 from arm 1; sweeps once
      // both long arms are in (154). An item's arm works from 12 steps
      // after it, a grab's from 10 steps before, a sweep's from 8 before.
      {"an item before its lane's arms appear", 6, 2,
       [](Chart* c, const Score&) {
         arm_level(c);
         c->words[100] = word(0, 0, 1, 0x1);
       },
       "mode2"},
      {"two items for the one arm in", 6, 2,
       [](Chart* c, const Score&) {
         arm_level(c);
         c->words[180] = word(0, 0, 1, 0x3);
       },
       "mode2"},
      {"a grab while its lane's arm throws", 6, 2,
       [](Chart* c, const Score&) {
         arm_level(c);
         c->words[176] = word(0, 0, 1, 0x1);
         c->words[200] = word(0, 0, 7, 0x1);
       },
       "mode2"},
      {"a grab before its lane's arms appear", 6, 2,
       [](Chart* c, const Score&) {
         arm_level(c);
         c->words[190] = word(0, 0, 7, 0x1);
       },
       "mode2"},
      {"a sweep before the long arms appear", 6, 2,
       [](Chart* c, const Score&) {
         arm_level(c);
         c->words[150] = word(0, 0, 8, 0);
       },
       "mode2"},
      {"sweeps 7 steps apart", 6, 2,
       [](Chart* c, const Score&) {
         arm_level(c);
         c->words[300] = word(0, 0, 8, 1);
         c->words[307] = word(0, 0, 8, 1);
       },
       "mode2"},
      {"object level without its first step", 9, 2, [](Chart*, const Score&) {}, "mode3"},
      // The object level's scene holds the input for 24 steps; the ring
      // corridor's for 32, after which the ship reaches one lane from the
      // middle and one more each lane change.
      {"a fire while the scene holds the input", 9, 5,
       [](Chart* c, const Score&) {
         c->words[10] = word(1, 2);
         c->words[63] = word(1, 2);
       },
       "hold"},
      {"a span while the scene holds the input", 4, 3, [](Chart* c, const Score&) { c->words[20] = word(0, 0, 2, 0x1); }, "hold"},
      {"a first demand out of reach after the hold", 4, 5, [](Chart* c, const Score&) { c->words[33] = word(0, 0, 4, 0); }, "hold"},
      // A target grips a ship near its lane from lead - arm steps before its
      // step (8 at difficulty 0): not before a new player's first bar.
      {"a target gripping at the song's start", 1, 0, [](Chart* c, const Score&) { c->words[4] = word(0, 0, 3, 0x1); }, "grip"},
      {"tutorial without stations", 0, 0, [](Chart*, const Score&) {}, "tutorial"},
      {"tutorial rewind stretch without an event", 0, 0,
       [](Chart* c, const Score& s) { tutorial_stations(c, s, false); }, "tutorial"},
      {"tutorial fire off the music", 0, 0,
       [](Chart* c, const Score& s) {
         tutorial_stations(c, s);
         c->words[quiet_off_onset(*c, s, 1600, 16)] = word(1, 0);
       },
       "music"},
  };
  for (const RuleCase& rc : cases) {
    const Score score = score_write(level_song(rc.level));
    Chart c;
    c.id = {rc.level, rc.difficulty, false};
    c.lanes = lane_count(rc.difficulty);
    c.mode = level_mode(rc.level);
    c.words.assign(score.info.chart_steps, 0);
    rc.make(&c, score);
    std::set<std::string> rules;
    bool mirrored_too = false;
    for (const RuleFailure& f : validate(c, score)) {
      rules.insert(f.rule);
      mirrored_too = mirrored_too || f.mirrored;
      EXPECT_EQ(f.id.level, rc.level);
      EXPECT_FALSE(describe(f).empty());
    }
    EXPECT_EQ(rules, std::set<std::string>{rc.rule}) << rc.name;
    // The mirror clears bits 29-31; every other fault stays in the mirror.
    EXPECT_EQ(mirrored_too, std::string(rc.name) != "bits 29-31") << rc.name;
  }
  // An empty standard chart breaks nothing.
  const Score score = score_write(0);
  Chart empty;
  empty.id = {5, 3, false};
  empty.lanes = 4;
  empty.words.assign(score.info.chart_steps, 0);
  EXPECT_TRUE(validate(empty, score).empty());
  // Nor do the tutorial's stations on the music.
  const Score tutorial_score = score_write(level_song(0));
  Chart tutorial;
  tutorial.id = {0, 0, false};
  tutorial.lanes = 2;
  tutorial.words.assign(tutorial_score.info.chart_steps, 0);
  tutorial_stations(&tutorial, tutorial_score);
  for (const RuleFailure& f : validate(tutorial, tutorial_score)) ADD_FAILURE() << describe(f);
  // The whole turret level, and an arm level just inside its limits: two
  // items in one lane close enough for one throw, items in lanes 0 and 1
  // once two arms can take them, a grab and sweeps 8 apart once their
  // arms are in.
  const Score turret_score = score_write(level_song(3));
  Chart turrets;
  turrets.id = {3, 2, false};
  turrets.lanes = 3;
  turrets.mode = 1;
  turrets.words.assign(turret_score.info.chart_steps, 0);
  turret_level(&turrets);
  for (const RuleFailure& f : validate(turrets, turret_score)) ADD_FAILURE() << describe(f);
  const Score arm_score = score_write(level_song(6));
  Chart arms;
  arms.id = {6, 2, false};
  arms.lanes = 3;
  arms.mode = 2;
  arms.words.assign(arm_score.info.chart_steps, 0);
  arm_level(&arms);
  arms.words[174] = word(0, 0, 1, 0x1);
  arms.words[176] = word(0, 0, 1, 0x1);  // arm 1 throws both in one window
  arms.words[210] = word(0, 0, 1, 0x3);
  arms.words[202] = word(0, 0, 7, 0x4);
  arms.words[162] = word(0, 0, 8, 1);
  arms.words[170] = word(0, 0, 8, 1);
  for (const RuleFailure& f : validate(arms, arm_score)) ADD_FAILURE() << describe(f);
}

// A lane change takes three steps at the lower difficulties and one at the
// two highest: a move across four lanes between two fires 7-12 steps apart
// has room at difficulty 4 but not at difficulty 3.
TEST(ContentCharts, LaneChangesTakeTheirDifficultysSteps) {
  const Score s = score_write(level_song(5));
  const std::vector<uint8_t> on = score_onsets(s);
  uint32_t a = 0, b = 0;
  // Well after the level's input hold, where the ship reaches every lane.
  for (uint32_t t = level_input_hold(5) + 16; t + 12 < s.info.chart_steps && b == 0; ++t) {
    for (uint32_t g = 7; g <= 12 && b == 0; ++g) {
      if (on[t] && on[t + g]) {
        a = t;
        b = t + g;
      }
    }
  }
  ASSERT_NE(b, 0u);
  for (uint32_t d : {3u, 4u}) {
    Chart c;
    c.id = {5, d, false};
    c.lanes = lane_count(d);
    c.words.assign(s.info.chart_steps, 0);
    c.words[a] = word(1, 0);
    c.words[b] = word(1, 3);
    std::set<std::string> rules;
    for (const RuleFailure& f : validate(c, s)) rules.insert(f.rule);
    EXPECT_EQ(rules, d == 3 ? std::set<std::string>{"reach"} : std::set<std::string>{}) << d;
  }
}

// The game's plan builder has the last word: a row in the way of a demand
// it misses goes and the demand stays; when no single row's going helps
// (a long blocked run over the demanded lane), the demand goes. Chart and
// mirror both plan after.
TEST(ContentCharts, TheFitTakesAwayWhatKeepsTheBuilderFromADemand) {
  struct Case {
    const char* what;
    uint32_t span_from, span_to;  // lane 1 blocked by spans (row 2) over [from, to)
    uint32_t fires_kept, spans_kept;
  };
  const Case cases[] = {
      {"one span on the demanded lane at its step", 40, 41, 2, 0},
      {"a long run of spans over the demanded lane", 30, 50, 1, 20},
  };
  for (const Case& k : cases) {
    Chart c;
    c.id = {1, 1, false};
    c.lanes = lane_count(1);
    c.words.assign(64, 0);
    c.words[10] = word(1, 0);
    c.words[40] = word(1, 1);
    for (uint32_t t = k.span_from; t < k.span_to; ++t) c.words[t] |= word(0, 0, 2, 0x2);
    ASSERT_GE(plan_first_miss(c).step, 0) << k.what;
    EXPECT_GT(fit_to_solver(&c), 0u) << k.what;
    const PlanMiss after = plan_first_miss(c);
    EXPECT_EQ(after.step, -1) << k.what << ": still missed at " << after.step;
    uint32_t fires = 0, spans = 0;
    for (const uint32_t w : c.words) {
      fires += chart_word_type_kind(w) == 1 ? 1u : 0u;
      spans += chart_word_row(w, 0) == 2 ? 1u : 0u;
    }
    EXPECT_EQ(fires, k.fires_kept) << k.what;
    EXPECT_EQ(spans, k.spans_kept) << k.what;
    EXPECT_EQ(chart_word_type_kind(c.words[10]), 1u) << k.what << ": the first demand stays";
  }
}

TEST(ContentCharts, AllChartsPassEveryRuleCoverEveryAllowedCellAndComeOutTheSameTwice) {
  const std::vector<Chart> charts = build_charts(kMasterSeed, 4);
  ASSERT_EQ(charts.size(), kChartCount);
  std::string error;
  EXPECT_TRUE(check_charts(charts, kMasterSeed, &error)) << error;
  const Coverage cov = coverage(charts);
  EXPECT_EQ(cov.empty_allowed, 0u) << cov.report;
  for (const Chart& c : charts) {
    const uint32_t e = score_write(level_song(c.id.level)).info.chart_steps;
    EXPECT_EQ(c.words.size(), e);
    EXPECT_EQ(c.lanes, lane_count(c.id.difficulty));
    if (c.id.level == 9) {
      EXPECT_EQ(e, 2240u);
    }
  }
  // Denser by difficulty: each level's events grow with the difficulty
  // (the tutorial chart, level 0's easiest, adds its scripted stations and
  // stands apart). A word holds up to three: its typed event and its two
  // row events, read with song play's own codec.
  for (uint32_t l = 0; l < kLevelCount; ++l) {
    uint32_t last = 0;
    for (uint32_t d = l == 0 ? 1 : 0; d < kDifficultyCount; ++d) {
      uint32_t events = 0;
      for (const Chart& c : charts) {
        if (c.id.level != l || c.id.difficulty != d || c.id.alternate) continue;
        for (uint32_t w : c.words) {
          const ChartWordFields f = chart_word_unpack(w);
          events += (f.type_kind != 0 ? 1u : 0u) + (f.rows[0] != 0 ? 1u : 0u) + (f.rows[1] != 0 ? 1u : 0u);
        }
      }
      EXPECT_GE(events, last) << "level " << l << " difficulty " << d;
      last = events;
    }
  }
  // A chart that loses every fire leaves its cell empty.
  std::vector<Chart> holed = charts;
  for (Chart& c : holed) {
    if (c.id.level != 7 || c.id.difficulty != 2) continue;
    for (uint32_t& w : c.words) {
      if (chart_word_type_kind(w) == 1) w &= ~(0x3Fu << 18);
    }
  }
  const Coverage holed_cov = coverage(holed);
  EXPECT_EQ(holed_cov.empty_allowed, 1u);
  EXPECT_NE(holed_cov.report.find("empty: level 7 difficulty 2 fire"), std::string::npos);
  // A second run by the other road (the whole piece, stems and all) writes
  // the same charts for level 5.
  std::vector<OutFile> files;
  std::vector<Chart> again;
  ASSERT_TRUE(build_piece(0, kMasterSeed, &files, &error, &again)) << error;
  std::vector<Chart> first;
  for (const Chart& c : charts) {
    if (c.id.level == 5) first.push_back(c);
  }
  ASSERT_EQ(again.size(), first.size());
  EXPECT_EQ(chart_source(again), chart_source(first));
}

// The fires among the words, and how many of them sit on a step `near`
// marks.
uint32_t fires_on(const std::vector<uint32_t>& words, const std::vector<uint8_t>& near, uint32_t* fires) {
  uint32_t on = 0;
  *fires = 0;
  for (uint32_t t = 0; t < words.size(); ++t) {
    if (chart_word_type_kind(words[t]) != 1) continue;
    ++*fires;
    on += near[t];
  }
  return on;
}

// The fires of level 5 (song 0) sit on the onsets song play finds in the
// envelope the build writes, by the game's own rule (its rumble's onset
// list): the writer's copy of the rule is not asked. A chart whose fires
// are moved a few steps off is caught by the same check.
TEST(ContentCharts, FiresSitOnTheOnsetsSongPlayFindsInTheEnvelope) {
  const Score score = score_write(0);
  const Rendering r = render_score(score);
  const sndw::VolumeDesc volume = volume_analysis(r.mix, kRate);
  std::vector<uint8_t> file = sndw::volume_file(volume);
  ASSERT_TRUE(audio_volume_open(file.data(), static_cast<u32>(file.size())));
  std::vector<u16> onsets(4096);
  const u32 count = play_rumble_build_onsets(file.data(), score.info.steps_per_second, 5, onsets.data(),
                                             static_cast<u32>(onsets.size()));
  ASSERT_GT(count, 100u);
  ASSERT_LT(count, onsets.size());
  std::vector<uint8_t> near(score.steps + 2, 0);
  for (u32 i = 0; i < count; ++i) {
    for (uint32_t t = onsets[i] > 0 ? onsets[i] - 1u : 0u; t <= onsets[i] + 1u && t < near.size(); ++t) near[t] = 1;
  }
  uint32_t level5 = 0;
  for (const Chart& c : song_charts(score, volume)) {
    if (c.id.level != 5) continue;
    ++level5;
    uint32_t fires = 0;
    const uint32_t on = fires_on(c.words, near, &fires);
    EXPECT_GT(fires, 50u) << c.id.difficulty;
    EXPECT_GE(on * 100, fires * 95) << c.id.difficulty;
    // The same fires three steps later mostly miss.
    std::vector<uint32_t> late(c.words.size(), 0u);
    for (uint32_t t = 0; t + 3 < c.words.size(); ++t) late[t + 3] = c.words[t];
    const uint32_t on_late = fires_on(late, near, &fires);
    EXPECT_LT(on_late * 100, fires * 80) << c.id.difficulty;
  }
  EXPECT_EQ(level5, kDifficultyCount);
}

}  // namespace
}  // namespace content
