// The chart words, the validator's rules (each tripped alone by a
// hand-built chart, mirrors included), the 65 generated charts against
// every rule and the coverage report, and the fires on the envelope's
// onsets.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "game/content/chart_word.h"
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

TEST(ContentCharts, EachRuleIsTrippedAloneByAHandBuiltChart) {
  const RuleCase cases[] = {
      {"bits 29-31", 5, 3, [](Chart* c, const Score&) { c->words[10] = 1u << 30; }, "word"},
      {"set outside the lanes", 5, 3, [](Chart* c, const Score&) { c->words[0] = word(0, 0, 1, 0x10); }, "word"},
      {"kind 6", 5, 3, [](Chart* c, const Score&) { c->words[0] = word(6, 1); }, "word"},
      {"aux 2 off a fire", 5, 3, [](Chart* c, const Score&) { c->words[3] = 2u << 27; }, "word"},
      {"ring without end", 5, 3, [](Chart* c, const Score&) { c->words[0] = word(2, 0); c->words[1] = word(3, 0); }, "ring"},
      {"ring too short", 5, 3, [](Chart* c, const Score&) { c->words[0] = word(2, 0); c->words[1] = word(4, 0); }, "ring"},
      {"tick pool", 5, 3,
       [](Chart* c, const Score&) {
         c->words[0] = word(2, 0);
         for (uint32_t t = 1; t < 1030; ++t) c->words[t] = word(3, 0);
         c->words[1030] = word(4, 0);
       },
       "ring"},
      {"short beat run", 5, 3, [](Chart* c, const Score&) { for (uint32_t t = 0; t < 3; ++t) c->words[t] = word(5, 0); }, "beat"},
      {"no time to move", 5, 3,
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
      {"a target blocks the fire's lane", 5, 3,
       [](Chart* c, const Score& s) {
         const uint32_t t = onset_in(s, 16, 200);
         c->words[t] = word(1, 0);
         c->words[t + 2] = word(0, 0, 3, 0x1);
       },
       "reach"},
      {"items leave one lane the fire cannot reach", 5, 3,
       [](Chart* c, const Score& s) {
         uint32_t b = 0;
         const uint32_t a = first_onset_pair_within(s, 9, &b);
         c->words[a] = word(0, 0, 1, 0xE);
         c->words[b] = word(1, 3);
       },
       "reach"},
      {"no lane free", 5, 3, [](Chart* c, const Score&) { c->words[5] = word(0, 0, 2, 0xF); }, "reach"},
      {"event B", 5, 3, [](Chart* c, const Score&) { c->words[0] = 1u << 14 | 1u << 9; }, "mode0"},
      {"row 5", 5, 3, [](Chart* c, const Score&) { c->words[0] = word(0, 0, 5, 1); }, "mode0"},
      {"fire off the music", 5, 3,
       [](Chart* c, const Score& s) {
         const std::vector<uint8_t> on = score_onsets(s);
         uint32_t t = 0;
         while (on[t]) ++t;
         c->words[t] = word(1, 0);
       },
       "music"},
      {"turret level without tracks", 3, 2, [](Chart*, const Score&) {}, "mode1"},
      {"arm level without its first step", 6, 2, [](Chart*, const Score&) {}, "mode2"},
      {"object level without its first step", 9, 2, [](Chart*, const Score&) {}, "mode3"},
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
}

// A lane change takes three steps at the lower difficulties and one at the
// two highest: a move across four lanes between two fires 7-12 steps apart
// has room at difficulty 4 but not at difficulty 3.
TEST(ContentCharts, LaneChangesTakeTheirDifficultysSteps) {
  const Score s = score_write(level_song(5));
  const std::vector<uint8_t> on = score_onsets(s);
  uint32_t a = 0, b = 0;
  for (uint32_t t = 0; t + 12 < s.info.chart_steps && b == 0; ++t) {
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
  // stands apart).
  for (uint32_t l = 0; l < kLevelCount; ++l) {
    uint32_t last = 0;
    for (uint32_t d = l == 0 ? 1 : 0; d < kDifficultyCount; ++d) {
      uint32_t events = 0;
      for (const Chart& c : charts) {
        if (c.id.level == l && c.id.difficulty == d && !c.id.alternate) {
          for (uint32_t w : c.words) events += w != 0 ? 1 : 0;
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

TEST(ContentCharts, FiresSitOnTheEnvelopesOnsets) {
  // Song 0 is level 5's: its envelope, its onsets by the rumble rule, and
  // the fires of every difficulty.
  const Score score = score_write(0);
  const Rendering r = render_score(score);
  const sndw::VolumeDesc volume = volume_analysis(r.mix, kRate);
  const std::vector<uint32_t> onsets = envelope_onsets(volume, score.info.steps_per_second, 5);
  ASSERT_GT(onsets.size(), 100u);
  std::vector<uint8_t> near(score.steps + 2, 0);
  for (uint32_t s : onsets) {
    for (uint32_t t = s > 0 ? s - 1 : 0; t <= s + 1 && t < near.size(); ++t) near[t] = 1;
  }
  for (uint32_t d = 0; d < kDifficultyCount; ++d) {
    const Chart c = chart_write(score, onsets, {5, d, false});
    uint32_t fires = 0, on = 0;
    for (uint32_t t = 0; t < c.words.size(); ++t) {
      if (chart_word_type_kind(c.words[t]) != 1) continue;
      ++fires;
      on += near[t];
    }
    EXPECT_GT(fires, 50u) << d;
    EXPECT_GE(on * 100, fires * 95) << d;
  }
}

}  // namespace
}  // namespace content
