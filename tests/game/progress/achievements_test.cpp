// The storefront's achievements over the store stand-in, frame by frame:
// what the stand-in refuses before the statistics arrive, bits earned
// early held and set in one flush, only missing names set, a failed store
// tried again after its pause, rejected stores set again, statistics that
// never arrive, the callbacks' game id, and the store line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "game/progress/achievements.h"
#include "game/progress/storefront.h"
#include "platform/common/harness.h"
#include "platform/store/harness.h"
#include "tests/game/progress/store_home.h"

namespace {

// A file that is missing or can't be opened reads as an empty string, so a comparison with
// expected text fails plainly instead of throwing. To tell an absent file from an empty one, the
// tests open a stream and check good() instead.
std::string ach_file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Both ends are included: ach_names(0, 5) gives six names, ACH_0 to ACH_5, and ach_names(20, 20)
// gives just ACH_20. The names come in number order, and the tests compare them in that order with
// what was stored.
std::vector<std::string> ach_names(u32 first, u32 last) {
  std::vector<std::string> names;
  for (u32 i = first; i <= last; ++i) names.push_back("ACH_" + std::to_string(i));
  return names;
}

// Bits 0 to 20, one per name from ACH_0 to ACH_20: 0x1FFFFF.
constexpr u32 kAchAllTwentyOne = (1u << 21) - 1;

class StoreAchievements : public ::testing::Test {
 protected:
  // g_steam_achievements is a global that outlives a test, so it is replaced whole here; bits,
  // flags or a countdown left by one test would otherwise change the next one's first flush.
  void SetUp() override {
    home_ = storetest::fresh_home("achievements");
    plat::harness::store_reset();
    g_steam_achievements = SteamAchievements{};
  }
  // The ZORVANE_STORE override is dropped here for every test, so a test that sets it need not
  // clear it, even when an assertion ends it early.
  void TearDown() override {
    steam_stats_unregister();
    plat::harness::store_reset();
    plat::harness::setting_override("ZORVANE_STORE", nullptr);
    storetest::drop_home(home_);
  }
  // A failed ASSERT_TRUE returns from start() only: the registration is skipped, but the calling
  // test goes on.
  void start() {
    ASSERT_TRUE(steam_startup());
    steam_stats_register();
  }
  // What the game does at its first frame step: the count, the wanted bits
  // cleared, the request.
  static void request() {
    g_steam_achievements.count = 21;
    g_steam_achievements.wanted = 0;
    steam_stats_request_current();
  }
  // What the award sweep does when bits are newly earned.
  static void earn(u32 mask) {
    // New bits are added to those already wanted. Zeroing the countdown lets the next flush try at
    // once instead of sitting out a pause left by a failed store.
    g_steam_achievements.wanted |= mask;
    g_steam_achievements.store_needed = 1;
    g_steam_achievements.countdown = 0;
  }
  // Frames: the callbacks, then the flush.
  static void frames(u32 n) {
    // The callbacks must run before the flush: statistics that arrive in a frame can then be used
    // by that same frame's flush, which the one-flush test relies on.
    for (u32 i = 0; i < n; ++i) {
      SteamAPI_RunCallbacks();
      steam_achievements_flush();
    }
  }
  std::string store_folder() const { return home_ + "/Zorvane/store"; }
  std::string home_;
};

TEST_F(StoreAchievements, TheStandInAnswersOnlyAfterTheStatisticsArriveAndOnlyForTheAppsNames) {
  start();
  // ACH_20 is the last of the 21 names. The newline in the searched text keeps a longer name such
  // as ACH_200 from matching.
  EXPECT_NE(ach_file_text(store_folder() + "/app").find("achievement ACH_20\n"), std::string::npos);
  ISteamUserStats* stats = SteamUserStats();
  // Starts as true so that the false expected after the arrival can only have been written by
  // GetAchievement.
  bool achieved = true;
  EXPECT_FALSE(stats->GetAchievement("ACH_0", &achieved)) << "nothing asked for yet";
  EXPECT_FALSE(stats->SetAchievement("ACH_0"));
  EXPECT_FALSE(stats->StoreStats());
  ASSERT_TRUE(stats->RequestCurrentStats());
  SteamAPI_RunCallbacks();
  EXPECT_FALSE(stats->SetAchievement("ACH_0")) << "one call later, not yet";
  SteamAPI_RunCallbacks();
  EXPECT_TRUE(stats->GetAchievement("ACH_0", &achieved));
  EXPECT_FALSE(achieved);
  // One past the last name, then a known name in the wrong case, then a known name with nowhere to
  // put the answer: each is refused even though the statistics are in.
  EXPECT_FALSE(stats->SetAchievement("ACH_21"));
  EXPECT_FALSE(stats->SetAchievement("ach_0"));
  EXPECT_FALSE(stats->GetAchievement("ACH_7", nullptr));
  EXPECT_TRUE(stats->SetAchievement("ACH_7"));
  EXPECT_TRUE(stats->GetAchievement("ACH_7", &achieved));
  EXPECT_TRUE(achieved);
  EXPECT_TRUE(stats->StoreStats());
  EXPECT_EQ(ach_file_text(plat::harness::store_achievements_path()), "ACH_7\n");
  EXPECT_FALSE(std::ifstream(plat::harness::store_achievements_path() + ".tmp").good());
}

TEST_F(StoreAchievements, BitsEarnedBeforeTheStatisticsArriveAreSetInOneFlush) {
  start();
  request();
  // 0x3F is bits 0 to 5, hence the six sets and the names ACH_0 to ACH_5 below.
  earn(0x3Fu);
  frames(1);
  EXPECT_EQ(plat::harness::store_stats_counts().sets, 0u) << "held until the statistics are known";
  frames(1);
  EXPECT_EQ(g_steam_achievements.known, 1) << "1101 arrived this frame";
  EXPECT_EQ(plat::harness::store_stats_counts().sets, 6u) << "and the same frame's flush set all six";
  EXPECT_EQ(plat::harness::store_stats_counts().stores, 1u);
  EXPECT_EQ(plat::harness::store_achievements_stored(), ach_names(0, 5));
  EXPECT_EQ(g_steam_achievements.store_needed, 0);
  // Taken after the flush has stored but before the next callback run, so the difference counts
  // just what that store brings: one 1102 and six 1103s, 7 in all.
  const u32 delivered = g_steam.callbacks_delivered;
  frames(2);
  EXPECT_EQ(g_steam.callbacks_delivered, delivered + 7) << "1102 and one 1103 per new name";
  EXPECT_EQ(g_steam_achievements.achieved, 0x3Fu) << "read again after the store";
  EXPECT_EQ(g_steam_achievement_counts.set, 6u);
  EXPECT_EQ(g_steam_achievement_counts.stores, 1u);
}

TEST_F(StoreAchievements, OnlyTheMissingAchievementIsSet) {
  start();
  {
    // The inner block closes the stream, which puts the names on disk before request() asks for
    // the statistics.
    std::ofstream f(plat::harness::store_achievements_path());
    for (const std::string& n : ach_names(0, 19)) f << n << "\n";
    f << "ACH_99\n";  // not the app's: skipped
  }
  request();
  frames(2);
  // Twenty stored names give 0xFFFFF; ACH_99 adds no bit.
  ASSERT_EQ(g_steam_achievements.achieved, kAchAllTwentyOne & ~(1u << 20));
  // All 21 bits are wanted but only bit 20 is not yet achieved, so one name is set.
  earn(kAchAllTwentyOne);
  frames(1);
  EXPECT_EQ(plat::harness::store_stats_counts().sets, 1u);
  EXPECT_EQ(g_steam_achievement_counts.set, 1u);
  EXPECT_EQ(plat::harness::store_achievements_stored(), ach_names(0, 20));
  // These frames bring the store's answer, after which bit 20 counts as achieved. Wanting all 21
  // again then leaves nothing missing, and the flush clears store_needed without a store.
  frames(2);
  EXPECT_EQ(g_steam_achievements.achieved, kAchAllTwentyOne);
  earn(kAchAllTwentyOne);
  frames(1);
  EXPECT_EQ(plat::harness::store_stats_counts().stores, 1u) << "nothing new: no store";
  EXPECT_EQ(g_steam_achievements.store_needed, 0);
}

TEST_F(StoreAchievements, AFailedStoreIsTriedOnceMoreAfterSixHundredFrames) {
  plat::harness::StoreStatsFaults faults;
  faults.store_fails = 1;
  plat::harness::store_stats_faults(faults);
  start();
  request();
  // The statistics are let in before anything is earned, so the failing store falls in the single
  // frame after earn().
  frames(2);
  earn(1u << 20);
  frames(1);
  EXPECT_EQ(plat::harness::store_stats_counts().stores, 1u);
  EXPECT_EQ(plat::harness::store_stats_counts().stores_failed, 1u);
  EXPECT_EQ(g_steam_achievements.countdown, kSteamAchievementRetryFrames);
  EXPECT_EQ(g_steam_achievements.store_needed, 1);
  // The countdown stands at 600 after the failing frame and drops by one a frame: 599 frames leave
  // 1, and the next frame both ends the pause and stores.
  frames(kSteamAchievementRetryFrames - 1);
  EXPECT_EQ(plat::harness::store_stats_counts().stores, 1u) << "599 frames pass without a try";
  EXPECT_EQ(g_steam_achievements.countdown, 1u);
  frames(1);
  EXPECT_EQ(plat::harness::store_stats_counts().stores, 2u) << "the 600th frame after the failure tries";
  EXPECT_EQ(plat::harness::store_achievements_stored(), ach_names(20, 20));
  EXPECT_EQ(g_steam_achievement_counts.stores, 2u);
  EXPECT_EQ(g_steam_achievement_counts.stores_failed, 1u);
  EXPECT_EQ(plat::harness::store_stats_counts().sets, 2u) << "the name is set again with the store";
  // Longer than the 600-frame pause, so a retry left pending after the successful store would show
  // up as a third store.
  frames(700);
  EXPECT_EQ(plat::harness::store_stats_counts().stores, 2u);
}

// A store the storefront answers with result 8 reads the achieved bits and
// stores again; any other result only stores again.
TEST_F(StoreAchievements, ARejectedStoreIsSetAndStoredAgain) {
  struct Case {
    i32 result;
    u32 reads;  // reads after the arrival's own
  };
  for (const Case c : {Case{8, 2}, Case{2, 1}}) {
    SCOPED_TRACE(c.result);
    plat::harness::store_reset();
    // SetUp runs once per test, not per case, so the loop resets by hand. Without this removal the
    // second case would find ACH_0 and ACH_1 already stored and have nothing to set.
    std::filesystem::remove_all(store_folder());
    g_steam_achievements = SteamAchievements{};
    plat::harness::StoreStatsFaults faults;
    faults.stored_result = c.result;
    // Only the first store gets the bad result, so the second one can succeed.
    faults.stored_result_count = 1;
    plat::harness::store_stats_faults(faults);
    start();
    request();
    frames(2);
    earn(0x3u);
    frames(1);
    EXPECT_EQ(plat::harness::store_achievements_stored().size(), 0u) << "the store was refused";
    // The StoreStats call itself succeeded, so the flush considers its work done; the refusal is
    // learned only when 1102 is delivered.
    EXPECT_EQ(g_steam_achievements.store_needed, 0);
    frames(2);  // 1102 arrives and the flush sets and stores again
    // The arrival accounts for one read. Result 8 causes another, making 2, while result 2 leaves
    // it at 1.
    EXPECT_EQ(g_steam_achievement_counts.reads, c.reads);
    EXPECT_EQ(plat::harness::store_stats_counts().stores, 2u);
    EXPECT_EQ(plat::harness::store_achievements_stored(), ach_names(0, 1));
    // Two names, each set once for the refused store and once for the repeat.
    EXPECT_EQ(g_steam_achievement_counts.set, 4u);
    steam_stats_unregister();
    SteamAPI_Shutdown();
  }
}

TEST_F(StoreAchievements, StatisticsThatNeverArriveSetNothing) {
  plat::harness::setting_override("ZORVANE_STORE", "stats-never");
  start();
  request();
  earn(kAchAllTwentyOne);
  frames(1000);
  EXPECT_EQ(g_steam_achievements.known, 0);
  // The request is made once and not repeated over the 1000 frames.
  EXPECT_EQ(plat::harness::store_stats_counts().requests, 1u);
  EXPECT_EQ(plat::harness::store_stats_counts().sets, 0u);
  EXPECT_EQ(plat::harness::store_stats_counts().stores, 0u);
  EXPECT_FALSE(std::ifstream(plat::harness::store_achievements_path()).good());
  EXPECT_EQ(g_steam_achievements.wanted, kAchAllTwentyOne) << "held in memory for the run";
}

// ZORVANE_STORE's words combine: two failing stores, then one answered 8.
TEST_F(StoreAchievements, TheSettingsWordsGiveTheFaults) {
  plat::harness::setting_override("ZORVANE_STORE", "read-only,store-fail=2,stored=8");
  start();
  EXPECT_FALSE(SteamRemoteStorage()->FileWrite("x", "y", 1)) << "read-only still applies";
  request();
  // Nothing has been earned, so these flushes store nothing and the two failures are left for the
  // direct StoreStats calls below.
  frames(2);
  ISteamUserStats* stats = SteamUserStats();
  ASSERT_TRUE(stats->SetAchievement("ACH_3"));
  EXPECT_FALSE(stats->StoreStats());
  EXPECT_FALSE(stats->StoreStats());
  // The third call returns true although its store is rejected: the return value alone does not
  // show that anything was saved. The fourth store, below, goes through, so stored=8 covers one
  // store.
  EXPECT_TRUE(stats->StoreStats());
  EXPECT_EQ(plat::harness::store_achievements_stored().size(), 0u);
  bool achieved = true;
  ASSERT_TRUE(stats->GetAchievement("ACH_3", &achieved));
  EXPECT_FALSE(achieved) << "the rejected set fell back";
  ASSERT_TRUE(stats->SetAchievement("ACH_3"));
  EXPECT_TRUE(stats->StoreStats());
  EXPECT_EQ(plat::harness::store_achievements_stored(), ach_names(3, 3));
}

// Callbacks act only on our game id; registering again replaces the
// registration (no violation, one delivery).
TEST_F(StoreAchievements, CallbacksActOnlyOnOurGameId) {
  start();
  steam_stats_register();
  // Set directly rather than through request(), so no statistics are asked for and the only events
  // are the ones posted below.
  g_steam_achievements.count = 21;
  const u64 ours = g_steam_achievements.game_id;
  EXPECT_EQ(ours, SteamUtils()->GetAppID() & 0xFFFFFFu);
  // The event to post, then the values known and store_needed should have afterwards; both are
  // zeroed before each case.
  struct Case {
    int id;
    u64 game;
    i32 result;
    u8 known;
    u8 store_needed;
  };
  // The two rows with ours + 1 carry results that would change known or store_needed under our own
  // id, so zeros there show that the event was ignored.
  const Case cases[] = {
      {kCallbackUserStatsReceived, ours, kStoreResultOk, 1, 0},
      {kCallbackUserStatsReceived, ours, kStoreResultFail, 0, 0},
      {kCallbackUserStatsReceived, ours + 1, kStoreResultOk, 0, 0},
      {kCallbackUserStatsStored, ours, kStoreResultOk, 1, 0},
      {kCallbackUserStatsStored, ours, kStoreResultInvalidParam, 1, 1},
      {kCallbackUserStatsStored, ours, kStoreResultFail, 0, 1},
      {kCallbackUserStatsStored, ours + 1, kStoreResultFail, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << " result " << c.result << " game " << c.game);
    g_steam_achievements.known = 0;
    g_steam_achievements.store_needed = 0;
    const u32 delivered = plat::harness::store_callbacks_delivered();
    if (c.id == kCallbackUserStatsReceived) {
      const UserStatsReceived e{c.game, c.result, 0};
      plat::harness::store_post_event(c.id, &e, sizeof(e));
    } else {
      const UserStatsStored e{c.game, c.result};
      plat::harness::store_post_event(c.id, &e, sizeof(e));
    }
    SteamAPI_RunCallbacks();
    // The second run would expose a repeated delivery. The count rises by one for the other game's
    // events too: they are delivered, and the game's handler leaves them alone.
    SteamAPI_RunCallbacks();
    EXPECT_EQ(plat::harness::store_callbacks_delivered(), delivered + 1);
    EXPECT_EQ(g_steam_achievements.known, c.known);
    EXPECT_EQ(g_steam_achievements.store_needed, c.store_needed);
  }
  EXPECT_EQ(plat::harness::violation_total(), 0);
}

TEST_F(StoreAchievements, TheStoreLineCountsSetsAndStores) {
  plat::harness::StoreStatsFaults faults;
  faults.store_fails = 1;
  plat::harness::store_stats_faults(faults);
  start();
  steam_overlay_register();
  request();
  frames(2);
  earn(0x7u);
  // The first frame sets three names and its store fails; the 601st sets the three again and
  // stores. That makes 6 sets and 2 stores, 1 of them failed, with one frame to spare.
  frames(kSteamAchievementRetryFrames + 2);
  // Capturing starts just before the unregister call, which writes the line to stderr, so earlier
  // output stays out of the searched text.
  testing::internal::CaptureStderr();
  steam_callbacks_unregister();
  const std::string line = testing::internal::GetCapturedStderr();
  EXPECT_NE(line.find(", achievements set 6, stores 2 (1 failed)\n"), std::string::npos) << line;
  SteamAPI_Shutdown();
}

}  // namespace
