#pragma once
// The content rules that need the game's own code: each compiled chart and
// its mirror is loaded into a standard level mode, as song play's begin
// does, and every rule of the table reads what the build made of it. Adding
// a rule is a row of kPlayRules.
#include <string>

#include "engine/core/types.h"

struct ChartRecord;
struct StandardLevelMode;

// One chart as the rules see it, after the mode's begin.
struct PlayRuleCase {
  u32 level;
  u32 difficulty;
  bool alternate;
  bool mirror;
  const ChartRecord* record;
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

struct PlayRulesReport {
  u32 cases = 0;     // charts and mirrors built
  u32 failures = 0;
  std::string text;  // a line per failure, then the coverage lines
};

// Every chart of the level table and its mirror through the rules named
// (empty: all). The coverage lines give how often each lane-grid placement
// rule fired over all of them.
PlayRulesReport play_rules_run(const std::string& only);
