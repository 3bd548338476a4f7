#pragma once
// The storefront's view of the achievements: what the storefront reports
// achieved, what the game has found earned (the wanted bits), and the
// flush that sets the missing ones as "ACH_%i" and stores the statistics,
// trying a failed store again after 600 frames.
//
// The statistics are asked for once (the game's frame step sets the count
// to 21 and calls steam_stats_request_current); nothing is set before they
// have arrived (callback 1101). A store answered with a result other than
// 1 (callback 1102) makes the next flush set and store again; result 8
// reads the achieved bits first. Main thread only: the callbacks arrive
// inside the frame's storefront step.
#include "engine/core/types.h"
#include "platform/store/store.h"

constexpr u32 kSteamAchievementRetryFrames = 600;
constexpr u32 kSteamAchievementsMax = 32;  // bits of the words below

struct SteamAchievements {
  u64 game_id;    // the storefront's app id, low 24 bits
  u32 achieved;   // bit i: the storefront reports ACH_i achieved
  u32 count;      // 21 once the game has asked for the statistics, 0 before
  u32 wanted;     // bit i: the game found achievement i earned
  u32 countdown;  // frames until a failed store is tried again
  u8 known;       // the statistics have arrived
  u8 store_needed;
  char name[8];   // "ACH_%i", cut to the buffer
};
extern SteamAchievements g_steam_achievements;

// For the store line: the achievements the flush set, its stores and the
// stores that answered false.
struct SteamAchievementCounts {
  u32 set;
  u32 stores;
  u32 stores_failed;
  u32 reads;
};
extern SteamAchievementCounts g_steam_achievement_counts;

// Systems layer: the game id from the app id, the callbacks 1101-1103
// registered (each unregistered first when registered), the state cleared.
void steam_stats_register();
// Shut-down: the three callbacks unregistered.
void steam_stats_unregister();
// Asks the storefront for the user's current statistics.
void steam_stats_request_current();
// Callback handlers: 1101 with our game id and result 1 reads the achieved
// bits; 1102 with our game id reads them on 1, reads them and sets store
// needed on 8, and sets store needed on any other result.
void steam_on_stats_received(const UserStatsReceived& event);
void steam_on_stats_stored(const UserStatsStored& event);
// Marks the statistics known and replaces the achieved bits with the
// storefront's answers for ACH_0 .. ACH_(count-1).
void steam_achievements_read();
// Once a frame (the game's frame step).
void steam_achievements_flush();
// The name of achievement i in g_steam_achievements.name.
const char* steam_achievement_name(u32 i);
