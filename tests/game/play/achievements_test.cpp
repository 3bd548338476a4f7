// The achievements: the 21 rules against a run and the live save image,
// the award sweep the end-of-run evaluation runs, and the whole road from
// an evaluated run to the storefront's `achievements` file over the store
// stand-in, a second run on the same store setting nothing again.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "game/play/achievements.h"
#include "game/play/evaluation.h"
#include "game/play/play_frame.h"
#include "game/progress/achievements.h"
#include "game/progress/boards.h"
#include "game/progress/save_image.h"
#include "game/progress/storefront.h"
#include "platform/common/harness.h"
#include "platform/store/harness.h"
#include "tests/game/progress/save_fixture.h"
#include "tests/game/progress/store_home.h"

namespace {

// The cells and progress bytes are written at their byte offsets in the
// image: the cell of level L and difficulty D at 16 + 72 L + 12 D
// (completed flag, best medal), the progress bytes at 1814.
void ach_cell(u32 level, u32 difficulty, u8 completed, u8 medal) {
  // A level spans 72 bytes, six cells of 12, so level 9 at difficulty 5 has its flag at 16 + 648 +
  // 60 = 724 and its medal at 725. Nothing checks the range: difficulty 6 would write into the
  // next level's first cell.
  u8* bytes = reinterpret_cast<u8*>(&g_save.live);
  bytes[16 + 72 * level + 12 * difficulty] = completed;
  bytes[16 + 72 * level + 12 * difficulty + 1] = medal;
}
void ach_every_level(u32 difficulty, u8 medal) {
  for (u32 level = 0; level < 10; ++level) ach_cell(level, difficulty, 1, medal);
}
void ach_progressed(u32 count, u8 value) {
  // Only the first `count` bytes are written and later ones keep what they held, so an exact count
  // such as 49 needs an image reset beforehand.
  u8* bytes = reinterpret_cast<u8*>(&g_save.live);
  for (u32 i = 0; i < count; ++i) bytes[1814 + i] = value;
}

bool ach_flag_true(const Challenge*) { return true; }
bool ach_flag_false(const Challenge*) { return false; }
// Only the first entry is filled in, and it alone tells the flagged class from the plain one. A
// rule that called another entry would call through null.
const ChallengeOps kAchFlaggedOps = {ach_flag_true, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
const ChallengeOps kAchPlainOps = {ach_flag_false, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
Challenge g_ach_flagged_challenge = {&kAchFlaggedOps, nullptr, 0, 0, 0};
Challenge g_ach_plain_challenge = {&kAchPlainOps, nullptr, 0, 0, 0};

// Builds the expected mask from row numbers, so {9, 15} gives 0x200 | 0x8000 = 0x8200. Rows must
// stay below 32.
u32 ach_bits(std::initializer_list<u32> rows) {
  u32 m = 0;
  for (u32 r : rows) m |= 1u << r;
  return m;
}

class AchievementRules : public ::testing::Test {
 protected:
  void SetUp() override {
    play_state_reset();
    save_test_clear();
    save_test_loaded(1);
    // The award state and the counters start from zero for each test, which lets the tests compare
    // absolute counts instead of differences.
    g_steam_achievements = SteamAchievements{};
    g_achievement_counts = AchievementCounts{};
  }
  void TearDown() override {
    play_state_reset();
    save_test_clear();
    g_steam_achievements = SteamAchievements{};
  }
  // Only describes the run in the play state; nothing is evaluated or awarded here. Leaving out
  // the challenge stores null, so one from an earlier case does not linger.
  static void run(i32 kind, u32 level, u32 difficulty, Challenge* challenge = nullptr) {
    g_play.play_kind = kind;
    g_play.level_index = level;
    g_play.difficulty = difficulty;
    g_play.challenge = challenge;
  }
  // Asks the check for every row directly, without the sweep. Comparing the whole mask makes a row
  // that holds unexpectedly fail the test just as a missing one does.
  static u32 met() {
    u32 m = 0;
    for (u32 i = 0; i < kAchievements; ++i) m |= game_achievement_check(i) ? 1u << i : 0u;
    return m;
  }
};

TEST_F(AchievementRules, EachRunMeetsExactlyItsRows) {
  struct Case {
    const char* name;
    i32 kind;
    u32 level;
    u32 difficulty;
    Challenge* challenge;
    // Writes the case's cells and progress bytes; it is called after the image has been reset and
    // before the rows are checked.
    void (*image)();
    u32 met;
  };
  const Case cases[] = {
      {"level 9 at X-TREME", 0, 9, 5, nullptr, [] { ach_cell(9, 5, 1, 0); }, ach_bits({0, 1, 2, 3, 4, 5})},
      {"level 9 at Mediumcore, done at X-TREME before", 0, 9, 2, nullptr,
       [] {
         // The stored X-TREME completion must not lend rows 3 to 5 to a run played at difficulty
         // 2: the run's own difficulty sets the upper limit.
         ach_cell(9, 5, 1, 5);
         ach_cell(9, 2, 1, 0);
       },
       ach_bits({0, 1, 2})},
      {"another level, level 9 done everywhere", 0, 8, 5, nullptr,
       [] {
         // Level 9 is complete at all six difficulties, yet the run was on level 8, so the level 9
         // rows stay unmet.
         for (u32 d = 0; d < 6; ++d) ach_cell(9, d, 1, 5);
         ach_cell(8, 5, 1, 5);
       },
       0},
      {"level 9 cell not completed", 0, 9, 5, nullptr, [] { ach_cell(9, 5, 0, 5); }, 0},
      {"all ten at Pro with medal 5, a Pro run", 0, 4, 3, nullptr, [] { ach_every_level(3, 5); }, ach_bits({9, 15})},
      {"all ten at Pro with medal 5, a Tough run", 0, 4, 4, nullptr, [] { ach_every_level(3, 5); }, 0},
      {"all ten at Pro with medal 5, a Casual run", 0, 4, 1, nullptr, [] { ach_every_level(3, 5); }, 0},
      {"one Pro cell not completed", 0, 4, 3, nullptr,
       [] {
         ach_every_level(3, 5);
         // The medal stays at 5 and only the completed flag is taken away, so one unfinished level
         // out of ten is enough to lose both row 9 and row 15.
         ach_cell(6, 3, 0, 5);
       },
       0},
      {"one Pro medal of 3", 0, 4, 3, nullptr,
       [] {
         ach_every_level(3, 5);
         ach_cell(6, 3, 1, 3);
       },
       0},
      {"one Pro medal of 4", 0, 4, 3, nullptr,
       [] {
         ach_every_level(3, 5);
         // Together with the medal of 3 above, this fixes the thresholds: a single 4 keeps row 9
         // but loses row 15, which needs 5 on every level, and a single 3 loses both.
         ach_cell(6, 3, 1, 4);
       },
       ach_bits({9})},
      {"a completed flag other than 1 counts", 0, 4, 3, nullptr,
       [] {
         ach_every_level(3, 5);
         // The flag is tested for being nonzero; a comparison with 1 would lose both rows here.
         ach_cell(0, 3, 0x80, 5);
       },
       ach_bits({9, 15})},
      {"all ten at Beginner with medal 4", 0, 0, 0, nullptr, [] { ach_every_level(0, 4); }, ach_bits({6})},
      {"50 progressed, a challenge run", 2, 4, 3, &g_ach_plain_challenge, [] { ach_progressed(50, 1); },
       ach_bits({19})},
      {"49 progressed, a challenge run", 2, 4, 3, &g_ach_plain_challenge, [] { ach_progressed(49, 0xF0); }, 0},
      {"50 progressed, a campaign run", 0, 4, 3, nullptr, [] { ach_progressed(50, 1); }, 0},
      {"130 progressed, a challenge run", 2, 4, 3, &g_ach_plain_challenge, [] { ach_progressed(130, 0x11); },
       ach_bits({19, 20})},
      {"the flagged class alone", 2, 9, 5, &g_ach_flagged_challenge, [] { ach_cell(9, 5, 1, 5); }, ach_bits({18})},
      {"a challenge run without a challenge", 2, 9, 5, nullptr, [] { ach_progressed(10, 1); }, 0},
      {"the flagged class in a campaign run", 0, 4, 3, &g_ach_flagged_challenge, [] {}, 0},
      {"play kind 1 meets none", 1, 9, 5, &g_ach_flagged_challenge,
       [] {
         // The image would satisfy the level and progress rows, and the challenge is the flagged
         // one, so only the play kind can be what keeps the mask empty.
         ach_every_level(5, 5);
         ach_progressed(130, 1);
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The image functions write only the bytes they care about, so without this reset a case would
    // inherit cells and progress from the one before.
    save_test_clear();
    save_test_loaded(1);
    c.image();
    run(c.kind, c.level, c.difficulty, c.challenge);
    EXPECT_EQ(met(), c.met);
  }
}

TEST_F(AchievementRules, NothingHoldsWithoutTheImageOrPastTheSixDifficulties) {
  ach_every_level(5, 5);
  ach_progressed(130, 1);
  run(0, 9, 5);
  // Establishes that the image does earn rows, so the zero that follows comes from the load state.
  // Rows 0 to 5 come from level 9, and 11 and 17 from all ten levels at difficulty 5; the progress
  // rows need a challenge run.
  ASSERT_EQ(met(), ach_bits({0, 1, 2, 3, 4, 5, 11, 17}));
  save_test_loaded(0);  // a load in flight: no live image
  EXPECT_EQ(met(), 0u);
  save_test_loaded(1);
  // A difficulty of 6 would reach the next level's cells (and past the
  // sixty for level 9): every cell there is completed with medal 5, and
  // still neither kind holds.
  for (u32 level = 0; level < 10; ++level) {
    for (u32 d = 0; d < 6; ++d) ach_cell(level, d, 1, 5);
  }
  g_play.difficulty = 6;
  // Hand-made rules go straight to the rule test, with the run's difficulty also at 6, so a
  // mismatch between run and rule cannot be what makes them fail.
  EXPECT_FALSE(game_achievement_rule_holds(AchievementRule{0, 6, 0}));
  EXPECT_FALSE(game_achievement_rule_holds(AchievementRule{1, 6, 0}));
  EXPECT_FALSE(game_achievement_rule_holds(AchievementRule{4, 0, 0})) << "an unknown kind";
  // The index one past the last row must give false.
  EXPECT_FALSE(game_achievement_check(kAchievements));
}

TEST_F(AchievementRules, TheSweepTestsOnlyClearBitsInOrderAndSetsTheStoreOnlyWhenOneIsNew) {
  ach_cell(9, 5, 1, 0);
  run(0, 9, 5);
  // Two of the six rows this run meets are already awarded, and the countdown is nonzero so that
  // its reset to 0 can be seen.
  g_steam_achievements.wanted = ach_bits({1, 3});
  g_steam_achievements.countdown = 77;
  game_achievements_update();
  EXPECT_EQ(g_steam_achievements.wanted, ach_bits({0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(g_steam_achievements.store_needed, 1);
  EXPECT_EQ(g_steam_achievements.countdown, 0u);
  // 21 rows less the two already set leaves 19 tests; of the six rows met, four are new.
  EXPECT_EQ(g_achievement_counts.tests, 19u) << "the two set bits are not tested";
  EXPECT_EQ(g_achievement_counts.earned, 4u);
  ASSERT_EQ(g_achievement_counts.last_tested, 19u);
  EXPECT_EQ(g_achievement_counts.last_order[0], 0);
  EXPECT_EQ(g_achievement_counts.last_order[1], 2);
  EXPECT_EQ(g_achievement_counts.last_order[2], 4);
  for (u32 k = 1; k < 19; ++k) EXPECT_LT(g_achievement_counts.last_order[k - 1], g_achievement_counts.last_order[k]);
  // The same run again: nothing new, nothing changes (not even a store
  // already done or a countdown running).
  g_steam_achievements.store_needed = 0;
  // Values a sweep with something new would overwrite: it would set the store flag to 1 and the
  // countdown to 0.
  g_steam_achievements.countdown = 300;
  const SteamAchievements before = g_steam_achievements;
  game_achievements_update();
  EXPECT_EQ(std::memcmp(&before, &g_steam_achievements, sizeof(before)), 0);
  // Six bits are set by now, so the second sweep tests 21 - 6 = 15 rows.
  EXPECT_EQ(g_achievement_counts.tests, 19u + 15u);
  EXPECT_EQ(g_achievement_counts.sweeps, 2u);
}

// The evaluation sweeps after recording the run: a first run of level 9 at
// X-TREME earns 0-5 from its own cell. Kind 255 and the credits override
// run no sweep; kind 1 sweeps and earns nothing.
TEST_F(AchievementRules, TheEvaluationSweepsAfterRecordingTheRun) {
  auto sp = std::make_unique<SongPlay>();
  PlayModeOverride credits{};
  struct Case {
    i32 kind;
    bool credits;
    u32 sweeps;
    u32 wanted;
  };
  const Case cases[] = {
      {0, false, 1, ach_bits({0, 1, 2, 3, 4, 5})},
      {1, false, 1, 0},
      {kPlayKindNone, false, 0, 0},
      {0, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << (c.credits ? " under the credits" : ""));
    save_test_clear();
    save_image_defaults(&g_save.live);
    save_test_loaded(1);
    board_records_reset();
    g_steam_achievements = SteamAchievements{};
    g_achievement_counts = AchievementCounts{};
    // The play state is reset before its fields are filled in below; the other way round the reset
    // would wipe the run.
    play_state_reset();
    *sp = SongPlay{};
    g_play.players = 1;
    g_play.song_plays = sp.get();
    // No cell is written by hand here. Rows 0 to 5 can hold only if the evaluation has recorded
    // the completion before it sweeps.
    run(c.kind, 9, 5);
    g_play.run_flags = c.credits ? kRunCredits : 0;
    g_play.override_ = c.credits ? &credits : nullptr;
    RunResult r;
    play_evaluate_run(&r);
    EXPECT_EQ(g_achievement_counts.sweeps, c.sweeps);
    EXPECT_EQ(g_steam_achievements.wanted, c.wanted);
    EXPECT_EQ(g_steam_achievements.store_needed, c.wanted != 0 ? 1 : 0);
  }
  // The song play is freed when this body ends, before TearDown runs, so the global pointer to it
  // is dropped first.
  g_play.song_plays = nullptr;
  board_records_reset();
}

// ---- From the run to the store's file ---------------------------------------------------------

class AchievementRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = storetest::fresh_home("achievement-road");
    plat::harness::store_reset();
    play_state_reset();
    board_records_reset();
    g_steam_achievements = SteamAchievements{};
    g_achievement_counts = AchievementCounts{};
    sp_ = std::make_unique<SongPlay>();
  }
  void TearDown() override {
    g_play.song_plays = nullptr;
    play_state_reset();
    board_records_reset();
    save_test_clear();
    // A test that stops early at a failed assertion never reaches stop(), so the callbacks are
    // unregistered here as well, before the store is reset and its home removed.
    steam_stats_unregister();
    plat::harness::store_reset();
    storetest::drop_home(home_);
  }
  // One process's start: the store, the callbacks, a fresh save image.
  void start() {
    ASSERT_TRUE(steam_startup());
    steam_stats_register();
    save_test_clear();
    save_image_defaults(&g_save.live);
    save_test_loaded(1);
  }
  void stop() {
    // The callbacks go before the store interface they belong to is shut down.
    steam_stats_unregister();
    SteamAPI_Shutdown();
  }
  // A frame: the callbacks, then the game's frame step.
  static void frames(u32 n) {
    for (u32 i = 0; i < n; ++i) {
      // Callbacks run first, so what they deliver is already in place for the game's step in the
      // same frame.
      SteamAPI_RunCallbacks();
      game_stats_frame();
    }
  }
  void evaluate_level9_xtreme() {
    *sp_ = SongPlay{};
    // The run flags and the override are not set here; they rely on the play state reset in SetUp,
    // since a credits override would keep the sweep from running.
    g_play.players = 1;
    g_play.song_plays = sp_.get();
    g_play.play_kind = 0;
    g_play.level_index = 9;
    g_play.difficulty = 5;
    RunResult r;
    play_evaluate_run(&r);
  }
  std::string home_;
  std::unique_ptr<SongPlay> sp_;
};

TEST_F(AchievementRoad, ACampaignRunOfLevelNineAtXtremeStoresSixNamesOnceAndASecondRunSetsNone) {
  start();
  frames(3);
  ASSERT_EQ(g_steam_achievements.known, 1) << "the statistics arrived";
  evaluate_level9_xtreme();
  frames(3);
  EXPECT_EQ(plat::harness::store_achievements_stored(),
            (std::vector<std::string>{"ACH_0", "ACH_1", "ACH_2", "ACH_3", "ACH_4", "ACH_5"}));
  EXPECT_EQ(g_steam_achievement_counts.set, 6u);
  // Six names go out with a single store call, not one call for each.
  EXPECT_EQ(g_steam_achievement_counts.stores, 1u);
  EXPECT_EQ(g_steam_achievements.achieved, ach_bits({0, 1, 2, 3, 4, 5})) << "read again after the store";
  stop();

  plat::harness::store_reset();  // a new process on the same store
  // The home directory is kept while the award state in memory is emptied, so only the store
  // itself can tell the second run that the six are already achieved.
  g_steam_achievements = SteamAchievements{};
  start();
  frames(3);
  evaluate_level9_xtreme();
  // Checked before any further frame: start() loaded a fresh save image, so the evaluation earns
  // the six again, and the frames after it must find nothing to send.
  EXPECT_EQ(g_steam_achievements.wanted, ach_bits({0, 1, 2, 3, 4, 5})) << "earned again in memory";
  frames(3);
  EXPECT_EQ(g_steam_achievement_counts.set, 0u);
  EXPECT_EQ(g_steam_achievement_counts.stores, 0u);
  EXPECT_EQ(plat::harness::store_stats_counts().sets, 0u);
  // The request raised by the evaluation is cleared even though no name had to be set, so it does
  // not stay pending.
  EXPECT_EQ(g_steam_achievements.store_needed, 0);
  EXPECT_EQ(plat::harness::store_achievements_stored().size(), 6u);
  stop();
}

}  // namespace
