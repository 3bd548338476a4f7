/*
 * Keeps a bit mask of the user's Steam achievements and sends newly wanted ones to Steam.
 * Registration takes the app id and hooks the callbacks; a successful stats reply for that id then
 * re-reads the achieved mask and marks it known, and until a read has happened the flush does
 * nothing. The flush sends the wanted bits not yet achieved, and the stored callback's re-read
 * brings them into the achieved mask. All steps share g_steam_achievements, where bit i stands for
 * the name ACH_i.
 */
#include "game/progress/achievements.h"

#include <cstdio>

#include "game/progress/storefront.h"
#include "platform/common/calllog.h"

SteamAchievements g_steam_achievements = {};
SteamAchievementCounts g_steam_achievement_counts = {};

namespace {

void ach_on_received(StoreCallback*, const void* payload) {
  ++g_steam.callbacks_delivered;
  steam_on_stats_received(*static_cast<const UserStatsReceived*>(payload));
}

void ach_on_stored(StoreCallback*, const void* payload) {
  ++g_steam.callbacks_delivered;
  steam_on_stats_stored(*static_cast<const UserStatsStored*>(payload));
}

// UserAchievementStored: nothing to do.
void ach_on_achievement_stored(StoreCallback*, const void*) { ++g_steam.callbacks_delivered; }

StoreCallback g_ach_received_callback = {ach_on_received, kCallbackUserStatsReceived, 0};
StoreCallback g_ach_stored_callback = {ach_on_stored, kCallbackUserStatsStored, 0};
StoreCallback g_ach_achievement_callback = {ach_on_achievement_stored, kCallbackUserAchievementStored, 0};

u32 ach_count_bits() {
  const u32 n = g_steam_achievements.count;
  return n < kSteamAchievementsMax ? n : kSteamAchievementsMax;
}

}  // namespace

// Builds the name in one shared buffer, so the pointer's text lasts only until the next call; 3
// gives "ACH_3".
const char* steam_achievement_name(u32 i) {
  SteamAchievements& s = g_steam_achievements;
  std::snprintf(s.name, sizeof(s.name), "ACH_%u", i);
  return s.name;
}

void steam_stats_register() {
  plat::calllog_record("steam_stats_register");
  SteamAchievements& s = g_steam_achievements;
  const u32 app = g_steam_interfaces.utils != nullptr ? g_steam_interfaces.utils->GetAppID() : 0;
  // The low 24 bits of a Steam game id hold the app id; the callbacks compare against this value
  // to drop other games' events.
  s.game_id = app & 0xFFFFFFu;
  StoreCallback* const callbacks[] = {&g_ach_received_callback, &g_ach_stored_callback, &g_ach_achievement_callback};
  for (StoreCallback* cb : callbacks) {
    // Unregistering first keeps a repeated call from registering the same object twice.
    if (cb->registered != 0) SteamAPI_UnregisterCallback(cb);
    SteamAPI_RegisterCallback(cb, cb->id);
  }
  s.known = 0;
  s.achieved = 0;
  // A count must be set after this call; while it is 0, reads and flushes visit no achievement.
  s.count = 0;
  s.wanted = 0;
  s.countdown = 0;
  g_steam_achievement_counts = SteamAchievementCounts{};
}

void steam_stats_unregister() {
  StoreCallback* const callbacks[] = {&g_ach_received_callback, &g_ach_stored_callback, &g_ach_achievement_callback};
  for (StoreCallback* cb : callbacks) {
    if (cb->registered != 0) SteamAPI_UnregisterCallback(cb);
  }
}

void steam_stats_request_current() {
  plat::calllog_record("steam_stats_request_current");
  if (g_steam_interfaces.user_stats != nullptr) g_steam_interfaces.user_stats->RequestCurrentStats();
}

void steam_on_stats_received(const UserStatsReceived& event) {
  if (event.game_id == g_steam_achievements.game_id && event.result == kStoreResultOk) steam_achievements_read();
}

void steam_on_stats_stored(const UserStatsStored& event) {
  if (event.game_id != g_steam_achievements.game_id) return;
  if (event.result == kStoreResultOk) {
    steam_achievements_read();
  } else if (event.result == kStoreResultInvalidParam) {
    // Steam may have reverted rejected values, so the mask is refreshed before another store is
    // requested.
    steam_achievements_read();
    g_steam_achievements.store_needed = 1;
  } else {
    g_steam_achievements.store_needed = 1;
  }
}

// Rebuilds the mask from zero, so a failed query leaves its bit clear.
void steam_achievements_read() {
  SteamAchievements& s = g_steam_achievements;
  s.known = 1;
  ++g_steam_achievement_counts.reads;
  u32 bits = 0;
  ISteamUserStats* stats = g_steam_interfaces.user_stats;
  for (u32 i = 0; i < ach_count_bits() && stats != nullptr; ++i) {
    bool achieved = false;
    if (stats->GetAchievement(steam_achievement_name(i), &achieved) && achieved) bits |= 1u << i;
  }
  s.achieved = bits;
}

void steam_achievements_flush() {
  plat::calllog_record("steam_achievements_flush");
  SteamAchievements& s = g_steam_achievements;
  if (s.known == 0 || s.store_needed == 0) return;
  // A failed store set the countdown: the frame that runs it down to 0 is
  // the retry, 600 frames after the failure.
  if (s.countdown > 0 && --s.countdown > 0) return;
  // With wanted 0b0110 and achieved 0b0010 this gives 0b0100, so only ACH_2 is sent.
  const u32 fresh = s.wanted & ~s.achieved;
  if (fresh == 0) {
    s.store_needed = 0;
    return;
  }
  ISteamUserStats* stats = g_steam_interfaces.user_stats;
  for (u32 i = 0; i < ach_count_bits(); ++i) {
    if ((fresh >> i & 1u) == 0) continue;
    if (stats != nullptr && stats->SetAchievement(steam_achievement_name(i))) ++g_steam_achievement_counts.set;
  }
  ++g_steam_achievement_counts.stores;
  // True means only that the request went out; the stored callback brings the outcome and can
  // raise store_needed again.
  if (stats != nullptr && stats->StoreStats()) {
    s.store_needed = 0;
  } else {
    ++g_steam_achievement_counts.stores_failed;
    // store_needed stays 1 here, and a null interface waits the same way.
    s.countdown = kSteamAchievementRetryFrames;
  }
}
