#pragma once
// The content rules that need the game's own code: each compiled chart and
// its mirror is loaded into a standard level mode, as song play's begin
// does, and every rule of the table reads what the build made of it. Adding
// a rule is a row of kPlayRules.
#include <string>

#include "engine/core/types.h"

struct ChartRecord;
struct PlayChart;
struct StandardLevelMode;

// One chart as the rules see it, after the mode's begin.
struct PlayRuleCase {
  u32 level;
  u32 difficulty;
  bool alternate;
  bool mirror;
  const ChartRecord* record;
  const PlayChart* chart;  // as installed (mirrored when mirror is set)
  StandardLevelMode* mode;
  // What the lane grid's build reported for this chart.
  u32 uncarried;
  u32 refused_links;   // links past 32 on one actor, or an actor past 1,024
  u32 ring_steps;
  u32 ring_unplaced;
  u32 links;
  u32 most_links;      // the most links one actor holds
  i32 actors;
};

struct PlayRule {
  const char* name;
  // Empty when the case passes, else what broke.
  std::string (*check)(const PlayRuleCase& c);
};

extern const PlayRule kPlayRules[];
extern const u32 kPlayRuleCount;

// A rule a chart is known to break: the run reports it but does not fail
// on it, and fails when it passes again, so that the list stays exact.
struct PlayKnownFailure {
  u32 level;
  u32 difficulty;
  bool alternate;
  bool mirror;
  const char* rule;
};
extern const PlayKnownFailure* const kPlayKnownFailures;  // kPlayKnownFailureCount entries
extern const u32 kPlayKnownFailureCount;

struct PlayRulesReport {
  u32 cases = 0;     // charts and mirrors built
  u32 failures = 0;  // broken rules not on the known list
  u32 known = 0;     // broken rules on the known list
  u32 passing = 0;   // known failures of the rules run that no longer break
  std::string text;  // a line per broken rule, then the coverage lines
};

// Every chart of the level table and its mirror through the rules named
// (empty: all). The coverage lines give how often each lane-grid placement
// rule fired over all of them.
PlayRulesReport play_rules_run(const std::string& only);
