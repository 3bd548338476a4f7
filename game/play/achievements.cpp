/*
 * Tests a table of rules against the run in g_play and the live save image, and turns those that
 * hold into bits in g_steam_achievements. The sweep only sets bits and raises the store request
 * there, while the frame step flushes them. A run's results count in a sweep only once they are in
 * the save image. The first frame step past loading clears the wanted bits, so bits swept in
 * before it are dropped.
 */
#include "game/play/achievements.h"

#include <bit>

#include "engine/core/progress_link.h"
#include "game/play/song_play.h"
#include "game/progress/achievements.h"
#include "game/progress/play_progress.h"
#include "game/progress/save_image.h"
#include "platform/common/calllog.h"

AchievementCounts g_achievement_counts = {};

// A row's index is its bit number: the flagged challenge is bit 18 and the two challenge counts
// are bits 19 and 20. Inserting or moving a row changes which achievement the later rows earn.
const AchievementRule kAchievementRules[kAchievements] = {
    {1, 0, 0}, {1, 1, 0}, {1, 2, 0}, {1, 3, 0}, {1, 4, 0}, {1, 5, 0},  // the last level at a or above
    {0, 0, 4}, {0, 1, 4}, {0, 2, 4}, {0, 3, 4}, {0, 4, 4}, {0, 5, 4},  // every level with medal 4
    {0, 0, 5}, {0, 1, 5}, {0, 2, 5}, {0, 3, 5}, {0, 4, 5}, {0, 5, 5},  // every level with medal 5
    {2, 0, 0},                                                          // a challenge of the flagged class
    {3, 50, 0}, {3, 130, 0},                                            // challenges progressed
};
static_assert(sizeof(kAchievementRules) == 63);

namespace {

constexpr u32 kAchLastLevel = kSaveLevels - 1;

// The level the run played, as the evaluation takes it.
u32 ach_run_level() { return g_play.level_root != nullptr ? g_play.level_root->number : g_play.level_index; }

// A cell counts when its completed flag is not zero (the cells come from
// the stored file).
bool ach_cell_completed(const SaveImage* image, u32 level, u32 difficulty) {
  // The bounds come before the index: level 9 at difficulty 5 gives 9 * 6 + 5 = 59, the last of
  // the sixty cells.
  return image != nullptr && level < kSaveLevels && difficulty < kSaveDifficulties &&
         image->cells[level * kSaveDifficulties + difficulty].played != 0;
}

// Checks neither the image nor the indices, so call it only after ach_cell_completed has returned
// true for the same cell.
u32 ach_cell_medal(const SaveImage* image, u32 level, u32 difficulty) {
  return image->cells[level * kSaveDifficulties + difficulty].medal;
}

// The active challenge's class flag: its first operation.
bool ach_challenge_flagged() {
  const Challenge* c = g_play.challenge;
  return c != nullptr && c->ops != nullptr && c->ops->special != nullptr && c->ops->special(c);
}

}  // namespace

u32 play_challenges_with_progress() {
  const SaveImage* image = save_image_live();
  if (image == nullptr) return 0;
  u32 n = 0;
  for (u8 b : image->challenge_progress) n += b != 0 ? 1u : 0u;
  return n;
}

bool game_achievement_check(u32 i) { return i < kAchievements && game_achievement_rule_holds(kAchievementRules[i]); }

bool game_achievement_rule_holds(const AchievementRule& r) {
  const SaveImage* image = save_image_live();
  const u32 difficulty = g_play.difficulty;
  const u32 a = r.a;
  switch (r.kind) {
    case kAchievementAllLevelsMedal: {
      // A parameter past the six difficulties never holds, so no cell past
      // the sixty is read.
      if (g_play.play_kind != 0 || difficulty != a || a >= kSaveDifficulties || image == nullptr) return false;
      for (u32 level = 0; level < kSaveLevels; ++level) {
        if (!ach_cell_completed(image, level, a) || ach_cell_medal(image, level, a) < r.b) return false;
      }
      return true;
    }
    case kAchievementLastLevelDifficulty: {
      // For {1, 2, 0} a run of the last level at difficulty 4 passes here, then a completed cell
      // at any difficulty from 2 to 5 is enough; it need not be the run's own. One sweep can thus
      // earn several of these rows.
      if (g_play.play_kind != 0 || ach_run_level() != kAchLastLevel || difficulty < a || a >= kSaveDifficulties) {
        return false;
      }
      for (u32 d = a; d < kSaveDifficulties; ++d) {
        if (ach_cell_completed(image, kAchLastLevel, d)) return true;
      }
      return false;
    }
    case kAchievementFlaggedChallenge:
      return g_play.play_kind == 2 && ach_challenge_flagged();
    case kAchievementChallengeCount:
      return g_play.play_kind == 2 && play_challenges_with_progress() >= a;
    default:
      return false;
  }
}

void game_achievements_update() {
  plat::calllog_record("game_achievements_update");
  ++g_achievement_counts.sweeps;
  SteamAchievements& s = g_steam_achievements;
  const u32 before = s.wanted;
  u32 mask = before;
  g_achievement_counts.last_tested = 0;
  for (u32 i = 0; i < kAchievements; ++i) {
    // Bits are tested against the mask read at the start, so a bit set during this sweep does not
    // affect later rows.
    if ((before >> i & 1u) != 0) continue;
    ++g_achievement_counts.tests;
    g_achievement_counts.last_order[g_achievement_counts.last_tested++] = static_cast<u8>(i);
    if (game_achievement_check(i)) mask |= 1u << i;
  }
  if (mask == before) return;
  // Counts only the new bits: going from 0b001 to 0b101 adds 1.
  g_achievement_counts.earned += static_cast<u32>(std::popcount(mask & ~before));
  s.wanted = mask;
  s.store_needed = 1;
  s.countdown = 0;
}

void game_stats_frame() {
  // Without a save_state hook the load counts as finished and the step goes on.
  if (g_progress_link.save_state != nullptr && g_progress_link.save_state() == kSaveLoadInFlight) return;
  SteamAchievements& s = g_steam_achievements;
  // A count of zero marks the first time; setting it here keeps the request from being repeated
  // while the count stays nonzero.
  if (s.count == 0) {
    s.count = kAchievements;
    s.wanted = 0;
    steam_stats_request_current();
  }
  steam_achievements_flush();
}
