#pragma once
// The charts: one per level and difficulty (and the alternates of level 6),
// written from each song's score. Fires sit on the kick, snare and lead
// onsets that the volume envelope also shows, rings run over the drum
// fills, beat runs over held lead notes, items land on chord changes, spans
// over held bass notes, targets on accents and bursts at section starts;
// breakdowns stay sparse and every difficulty is denser than the one below.
//
// The validator checks every chart, and its mirror, against a table of
// rules; the coverage report counts the event classes each level and
// difficulty uses.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/audio/cue_writer.h"
#include "tools/content/score.h"

namespace content {

constexpr uint32_t kLevelCount = 10;
constexpr uint32_t kDifficultyCount = 6;
constexpr uint32_t kChartCount = 65;
// The tutorial's coach gives its own rewards from this chart step on: its
// chart (level 0, difficulty 0) marks no fire event with a reward before.
constexpr uint32_t kTutorialRewardsFrom = 1280;

uint32_t level_song(uint32_t level);
uint32_t level_mode(uint32_t level);        // 0 standard, 1-3 the special modes
uint32_t lane_count(uint32_t difficulty);   // 2, 3, 3, 4, 4, 5

// The chart steps from the song's start during which the level's scene
// holds the player's lane and fire input (its start releases the ships'
// input there): level 4's ring corridor 32, level 5's planet city and
// level 9's environment (type 91, environment 6) 24; 0 elsewhere. No
// typed event and no lane demand lies before it, and the first demand
// after it lies within the ship's reach from the middle lane.
uint32_t level_input_hold(uint32_t level);
constexpr uint32_t kLevel9Environment = 6;  // the scene91 row checks it
// A new player gets a bar after the input hold to find the lanes: no event
// target grips the ship before this step.
constexpr uint32_t kFirstActSteps = 16;
uint32_t level_first_act(uint32_t level);
// The step from which an event target at step t grips a ship near its
// lane, the earlier of the difficulty's two timing variants (negative: it
// grips before the song starts).
int32_t target_grip_start(uint32_t difficulty, uint32_t t);

struct ChartId {
  uint32_t level = 0;
  uint32_t difficulty = 0;
  bool alternate = false;
};
// The 65 charts in table order: each level's six, then level 6's five
// alternates.
std::vector<ChartId> all_chart_ids();

struct Chart {
  ChartId id;
  uint32_t lanes = 2;
  uint32_t mode = 0;
  std::vector<uint32_t> words;  // one per chart step (E of the song)
  // Played mirrored: the arm level then swaps its arms' table rows.
  bool mirror = false;
};

// The chart steps at which the volume envelope's onset rule finds onsets
// (rises of the envelope, re-armed after it falls again).
std::vector<uint32_t> envelope_onsets(const sndw::VolumeDesc& volume, float steps_per_second, uint32_t level);

// Steps where the score has an onset: a kick, a snare, a lead note, a chord
// change or a crash.
std::vector<uint8_t> score_onsets(const Score& score);

Chart chart_write(const Score& score, const std::vector<uint32_t>& envelope, const ChartId& id);

// The events a chart holds: per word its typed event and its two row
// events, each counted where its field is set.
uint32_t chart_events(const Chart& chart);

// Every chart of the song's levels (table order within the song), written
// from its score and the onsets of its volume envelope. A level's
// difficulties then hold at least as many events as the one below (the
// tutorial chart, level 0's easiest, stands apart): where a lower one
// holds more, its span rows are trimmed, a step from the end of each
// span in turn (in the object level its sweeps and held runs, the latest
// first), until it holds no more than the one above.
std::vector<Chart> song_charts(const Score& score, const sndw::VolumeDesc& volume);

// The mirrored words: set lanes through the lane mirror, lane numbers to
// n − 1 − lane, the type lane when the type is not 0 (else 0), the aux lane
// always.
uint32_t mirror_word(uint32_t word, uint32_t lanes);
Chart mirrored(const Chart& chart);

// ---- The lane plan builder's reading ---------------------------------------------------------

// What the song play's lane plan builder reads of a chart: the lanes each
// step blocks (rows 1, 2, 3 and 7 their lane sets, row 5 its lane; row 3
// from two steps before it, each for its row's extent; the object level's
// sweeps block through the chart objects, which the fit to the solver
// reads, plan_fit.cpp), the lane each step demands (event A's set of every
// lane but one, or the lane of row 4 or 8, overridden by the typed event's
// lane), and the steps a lane change takes.
constexpr uint32_t kNoDemand = 255;
// Takes event e's row (and lanes) out of the word at step t; a dropped
// first event also gives up the word's aux lane of mode 1 it carried.
void chart_drop_row(Chart* chart, uint32_t t, uint32_t e);
std::vector<uint32_t> plan_blocked_lanes(const Chart& chart);
uint32_t plan_demand(const Chart& chart, uint32_t step);
uint32_t plan_lookahead(const Chart& chart);  // 3 at difficulties 0-3, 1 above and in the object level
// The ship waits in the middle lane (lanes / 2) before the first step and
// is one lane from it by step 0; each further lane takes a lane change's
// steps (lookahead + 1). The lanes from the middle it reaches by the step.
uint32_t plan_start_reach(const Chart& chart, uint32_t step);

// The game's lane plan builder itself over the chart and its mirror: the
// first step where either gives up or leaves a demand unmet (-1: none). A
// first demand further from the middle than the ship reaches by its step
// (`plan_start_reach`) is unmet too: the builder lets a window from step 0
// reach any lane, as the attract run's ship starts on the plan's lane.
struct PlanMiss {
  int32_t step = -1;
  bool mirror = false;   // found in the mirror
  bool gave_up = false;  // a give-up, else an unmet demand
  bool no_room = false;  // the builder's working memory ran out
};
PlanMiss plan_first_miss(const Chart& chart);
// Takes rows (and, where that is not enough, the demand itself) out of the
// chart until the builder plans it and its mirror with every demand met;
// the number of rounds that changed the chart.
uint32_t fit_to_solver(Chart* chart);

// ---- The arm level's arms ----------------------------------------------------------------

// The arm windows the arm level's choreography cannot hand to an arm: an
// item or grab whose lane's candidate arms have not yet appeared or are
// all busy, and a sweep whose long arms have not yet appeared. Windows
// are grouped, ordered and handed out as the level does at its start;
// a mirrored chart uses the arms' mirrored table rows.
struct ArmMiss {
  uint32_t step;  // the event's chart step
  uint32_t row;   // 1 item, 7 grab, 8 sweep
  uint32_t lane;
  const char* what;
};
std::vector<ArmMiss> arm_misses(const Chart& chart);

// ---- Validation ---------------------------------------------------------------------------

struct RuleFailure {
  ChartId id;
  bool mirrored = false;
  uint32_t step = 0;
  const char* rule = "";
  std::string what;
};

struct Rule {
  const char* id;
  const char* guards;  // what the rule keeps the game from meeting
  const char* scope;   // which charts it reads
  bool (*applies)(const Chart& chart);
  void (*check)(const Chart& chart, const Score& score, std::vector<RuleFailure>* out);
};
extern const Rule kRules[];
extern const uint32_t kRuleCount;

// Every rule over the chart and its mirror.
std::vector<RuleFailure> validate(const Chart& chart, const Score& score);
// "level L difficulty D[ alternate][ mirrored] step S: rule R: what"
std::string describe(const RuleFailure& f);

// ---- Coverage -----------------------------------------------------------------------------

// Event classes: rows 1-8 of either event, type kinds 1-5, aux modes 1-2.
constexpr uint32_t kEventClasses = 8 + 5 + 2;
const char* event_class_name(uint32_t c);
// Counts of each class in a chart.
std::vector<uint32_t> event_counts(const Chart& chart);
// Whether the class may appear in charts of the mode.
bool class_allowed(uint32_t event_class, uint32_t mode);

struct Coverage {
  std::string report;   // one line per level and difficulty, then the empty allowed cells
  uint32_t empty_allowed = 0;
};
// Cells (class × level × difficulty) that the level's mode allows must be
// filled in at least one of the level's charts of that difficulty; segment
// layouts and the mirror are listed too.
Coverage coverage(const std::vector<Chart>& charts);

// The generated C++ source: one word array per chart and a table of the
// 65 {level, difficulty, alternate, lanes, step count, words}.
std::string chart_source(const std::vector<Chart>& charts);

}  // namespace content
