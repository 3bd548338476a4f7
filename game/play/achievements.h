#pragma once
// The 21 achievements: the rules that earn them, read against the live save
// image and the run just evaluated; the award sweep at the end of a run;
// and the frame step that asks the storefront for its statistics once and
// flushes what was earned (game/progress achievements.h).
//
// Achievement i is bit i of the storefront's wanted bits and the
// storefront's "ACH_%i". The earned mask lives in memory only: it is
// cleared when the statistics are first asked for, and a later run that
// qualifies again earns the bit again (the storefront's achieved bits keep
// it from being set twice).
#include "engine/core/types.h"

// One rule: a kind, its parameter (a difficulty, or a number of
// challenges) and the lowest best medal that counts (kind 0 only).
struct AchievementRule {
  u8 kind;
  u8 a;
  u8 b;
};
static_assert(sizeof(AchievementRule) == 3);
constexpr u32 kAchievements = 21;
extern const AchievementRule kAchievementRules[kAchievements];

// Rule kinds.
constexpr u8 kAchievementAllLevelsMedal = 0;     // every level's cell at difficulty a completed, medal >= b
constexpr u8 kAchievementLastLevelDifficulty = 1;  // level 9 played at >= a and completed at some a..5
constexpr u8 kAchievementFlaggedChallenge = 2;   // the active challenge's class flag
constexpr u8 kAchievementChallengeCount = 3;     // at least a challenges progressed

// Whether rule i holds for the run just evaluated: reads song play's play
// kind, difficulty, level and active challenge, and the live save image's
// level cells and challenge progress bytes. No side effects; false for an
// i outside the table and for a kind it does not know.
bool game_achievement_check(u32 i);
// The same for a rule given whole: a rule whose difficulty is 6 or more
// never holds.
bool game_achievement_rule_holds(const AchievementRule& rule);
// The challenges whose progress byte is not zero (0-130); 0 while the save
// image is loading.
u32 play_challenges_with_progress();
// The award sweep (the end-of-run evaluation): every rule whose bit is
// clear in the wanted bits as read is tested, in ascending order; when one
// holds, the wanted bits become the new mask, a store is needed and the
// retry countdown is 0. Otherwise nothing changes.
void game_achievements_update();
// Hook 9: nothing while the save image loads; the first time otherwise the
// count becomes 21, the wanted bits are cleared and the statistics asked
// for; then the storefront's flush.
void game_stats_frame();

struct AchievementCounts {
  u32 sweeps;
  u32 tests;   // rules tested by the sweeps
  u32 earned;  // bits the sweeps set
  // The rows the last sweep tested, in the order it tested them.
  u8 last_order[kAchievements];
  u32 last_tested;
};
extern AchievementCounts g_achievement_counts;
