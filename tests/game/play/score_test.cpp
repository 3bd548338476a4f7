// Scoring: the row table applied to a player's state, the stamps that time
// running back takes away again, and the bad-shot judge.
#include "game/play/score.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Fixture for one player on a fresh SongPlay. The tests drive the scoring calls directly, without
// running frames, and read the results from `sp_` and the globals. The score counts downwards:
// rows that pay carry negative points.
class ScoreTest : public ::testing::Test {
 protected:
  // `play_state_reset` comes first because the lines after it fill in the globals it resets. The
  // damage markers and the music toggles both start with one entry at -kFar, so the counts the
  // tests expect are one higher than the entries their events add.
  void SetUp() override {
    play_state_reset();
    sp_ = std::make_unique<SongPlay>();
    g_play.players = 1;
    g_play.song_plays = sp_.get();
    g_play.lane_count = 4;
    g_play.level_index = 0;
    record_.bad_shot_window = 2.5f;
    g_play.chart_record = &record_;
    g_play.damage_markers = markers_;
    g_play.controllers[0].assigned = 1;
    markers_[0] = -kFar;
    g_rumble.damage_count = 1;
    g_song_music.toggle_times[0] = -kFar;
    g_song_music.toggle_count = 1;
    difficulty(0);
    // `play_bad_shot_update` is handed just the bad-shot list, so this link back is its way to the
    // player whose score and health it changes.
    sp_->bad_shots.back = sp_.get();
    sp_->seconds_per_step = 0.125f;
    // The near-miss list writes into storage the fixture owns, so it needs both the capacity and
    // the pointer before the first shot.
    sp_->near_misses.capacity = 8;
    sp_->near_misses.entries = near_;
    // At -kFar the last hit is out of reach, so a shot counts as a bad shot rather than a near
    // miss unless a test moves the last hit closer.
    sp_->last_hit_position = -kFar;
    sp_->last_bad_shot_mark = -kFar;
  }
  // `g_play` holds raw pointers to `sp_`, `record_` and `markers_`, so it is reset before those
  // members are destroyed.
  void TearDown() override { play_state_reset(); }

  // Also restarts the score state, with 20 health. Loops over cases call it to drop the combo,
  // multiplier and statistics of the case before; it leaves the bad-shot and near-miss lists as
  // they are.
  void difficulty(u32 d) {
    g_play.difficulty = d;
    play_score_init(&sp_->score, 20);
  }
  // Applies one table row and returns its stamp, the record of what the row changed, which a later
  // retire needs to undo it.
  ScoreStamp apply(u32 row) {
    ScoreStamp st{};
    const f32 zero[3] = {};
    play_apply_score_event(sp_.get(), &st, row, 1, zero, 5.0f, 5.0f);
    return st;
  }
  // Row 4 is a plain success: it raises the combo by one and counts in statistic 0.
  void successes(u32 n) {
    for (u32 i = 0; i < n; ++i) apply(4);
  }
  // The last two flags say that time went back in this step and that a press hit nothing. A shot
  // is the second without the first; `back_to` is the reverse.
  void shoot(f32 position, f32 lane = 1.0f) { play_bad_shot_update(&sp_->bad_shots, position, lane, false, true); }
  void back_to(f32 position) { play_bad_shot_update(&sp_->bad_shots, position, 0.0f, true, false); }
  ScoreState& s() { return sp_->score; }

  std::unique_ptr<SongPlay> sp_;
  ChartRecord record_{};
  f32 markers_[kDamageMarkers]{};
  f32 near_[8]{};
};

// ---- the table and the combo --------------------------------------------------------------------

TEST(ScoreRules, TableRowsFollowTheirKinds) {
  // Checks rules that hold across the whole table, so a newly added row is covered too. A
  // statistic is either kStatisticNone or an index from 0 to 24.
  for (u32 row = 0; row < kScoreRows; ++row) {
    const ScoreRule& r = kScoreRules[row];
    SCOPED_TRACE(row);
    // Paying rows never hurt nor reset the combo; hurting rows never pay.
    if (r.points < 0) {
      EXPECT_NE(r.combo, kComboReset);
      EXPECT_EQ(r.health, 0);
    }
    if (r.health < 0) {
      EXPECT_EQ(r.points, 0);
      EXPECT_EQ(r.combo, kComboReset);
    }
    EXPECT_TRUE(r.statistic == kStatisticNone || (r.statistic >= 0 && r.statistic < 25));
  }
  EXPECT_EQ(kScoreRules[2].statistic, 24);
  EXPECT_EQ(kScoreRules[6].points, -100);
  EXPECT_EQ(kScoreRules[28].statistic, 22);
}

// The multiplier is 1 plus one for every ten in the combo, capped at 20: 189 successes give 1 + 18
// = 19, 190 give 20, and 250 would give 26 but stay at 20.
TEST_F(ScoreTest, MultiplierRisesEveryTenSuccessesUpToTwenty) {
  struct Case {
    u32 successes;
    u8 multiplier;
  };
  const Case cases[] = {{1, 1}, {9, 1}, {10, 2}, {19, 2}, {20, 3}, {189, 19}, {190, 20}, {250, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.successes);
    difficulty(0);
    successes(c.successes);
    EXPECT_EQ(s().multiplier, c.multiplier);
    EXPECT_EQ(s().best_multiplier, c.multiplier);
    EXPECT_EQ(s().combo, static_cast<i32>(c.successes));
    EXPECT_EQ(s().statistics[0], static_cast<i32>(c.successes));
  }
}

TEST_F(ScoreTest, PointsScaleByDifficultyFactorAndMultiplier) {
  difficulty(5);
  successes(20);  // multiplier 3
  const i32 before = s().score;
  const ScoreStamp st = apply(6);
  // Row 6 pays -100; difficulty 5 scales that by 16 to -1600, and multiplier 3 makes it -4800. The
  // stamp keeps -1600 and 3 apart, and their product is the change to the score.
  EXPECT_EQ(s().score - before, -4800);
  EXPECT_EQ(st.points, -1600);
  EXPECT_EQ(st.multiplier, 3);
  EXPECT_EQ(st.health, 0);
  // A row without points stamps multiplier 1.
  const ScoreStamp none = apply(7);
  EXPECT_EQ(none.points, 0);
  EXPECT_EQ(none.multiplier, 1);
}

TEST_F(ScoreTest, RewardBaseCountsAtTheNextRiseAndAMissClearsIt) {
  successes(3);
  s().multiplier_base = 5;
  // Setting the base does not touch the multiplier at once. The next success works it out again: a
  // combo of 4 gives 1, plus the base of 5 makes 6.
  EXPECT_EQ(s().multiplier, 1);
  apply(4);
  EXPECT_EQ(s().multiplier, 6);
  apply(0);
  EXPECT_EQ(s().multiplier, 1);
  EXPECT_EQ(s().multiplier_base, 0);
  EXPECT_EQ(s().combo, 0);
  // The miss clears the running combo, multiplier and base, while the best values stay: three
  // successes and the one after them make 4.
  EXPECT_EQ(s().best_combo, 4);
  EXPECT_EQ(s().best_multiplier, 6);
  difficulty(3);
  successes(10);
  const i32 before = s().score;
  // The factor 2 in the expected bonus is the multiplier after ten successes; `difficulty(3)` has
  // started the state afresh, so no reward base adds to it.
  play_score_bonus(&s(), 0.0f);
  EXPECT_EQ(s().score - before, 6 * -400 * 2);
}

// The stamp holds the health really lost, not what the row asks for: at 0 health a hurting row
// stamps 0, so undoing it cannot give back health that was never taken. Health above the maximum
// is brought down to it before the loss, so 25 ends at 19 with a stamp of -1.
TEST_F(ScoreTest, HealthStaysWithinZeroAndMaximum) {
  struct Case {
    u8 health;
    u32 row;
    bool shield;
    bool kept;
    u8 health_after;
    i8 stamp;
  };
  const Case cases[] = {
      {20, 0, false, false, 19, -1}, {1, 0, false, false, 0, -1}, {0, 0, false, false, 0, 0},
      {25, 7, false, false, 20, 0},  {25, 0, false, false, 19, -1}, {20, 0, true, false, 20, 0},
      {20, 2, false, true, 20, 0},   {5, 3, false, false, 5, 0},
  };
  int dummy = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.health} << " row " << c.row);
    difficulty(0);
    s().health = c.health;
    // The tests set the shield to null or to the address of a dummy; nothing here reads the int
    // behind it.
    sp_->shield = c.shield ? &dummy : nullptr;
    sp_->mode_flags = c.kept ? kModeHealthKept : 0;
    const ScoreStamp st = apply(c.row);
    EXPECT_EQ(s().health, c.health_after);
    EXPECT_EQ(st.health, c.stamp);
  }
}

TEST_F(ScoreTest, RetireTakesScoreHealthAndStatisticBackButNotTheCombo) {
  successes(12);
  ScoredEvent hit{};
  const f32 zero[3] = {};
  const ScoreState before_hit = s();
  // This hit is the thirteenth success and is paid at multiplier 2. The miss then drops the
  // multiplier to 1, so taking the hit back exactly depends on the multiplier in its stamp, not on
  // the current one.
  play_score_object_event(&hit, 6, sp_.get(), 40.0f, 2, zero);
  EXPECT_EQ(hit.time, 40.0f);
  EXPECT_EQ(hit.row, 6);
  ScoredEvent miss{};
  play_score_object_event(&miss, 0, sp_.get(), 41.0f, 2, zero);
  play_retire_event_object(sp_.get(), &miss);
  play_retire_event_object(sp_.get(), &hit);
  EXPECT_EQ(s().score, before_hit.score);
  EXPECT_EQ(s().health, before_hit.health);
  EXPECT_EQ(s().statistics[2], 0);
  EXPECT_EQ(s().statistics[3], 0);
  EXPECT_EQ(s().combo, 0);  // the miss reset it; retiring gives nothing back
  EXPECT_EQ(s().best_combo, 13);
  // A retired event goes back to the free row and to -kFar, so it no longer stands for something
  // scored.
  EXPECT_EQ(hit.row, kRowFree);
  EXPECT_EQ(hit.time, -kFar);
}

// With kPlayRunBack set, retiring leaves the event itself alone as well as the score: it keeps its
// row and time.
TEST_F(ScoreTest, FrozenRetireChangesNothing) {
  ScoredEvent hit{};
  const f32 zero[3] = {};
  play_score_object_event(&hit, 5, sp_.get(), 10.0f, 0, zero);
  const i32 score = s().score;
  g_play.play_flags |= kPlayRunBack;
  play_retire_event_object(sp_.get(), &hit);
  EXPECT_EQ(s().score, score);
  EXPECT_EQ(s().statistics[1], 1);
  EXPECT_EQ(hit.row, 5);
  EXPECT_EQ(hit.time, 10.0f);
}

TEST_F(ScoreTest, PopupStyleAndAmountByRow) {
  struct Case {
    u32 row;
    u32 style;
  };
  const Case cases[] = {{4, 0}, {6, 0}, {8, 1}, {9, 1}, {12, 2}, {14, 3}, {16, 6}, {18, 4},
                        {20, 5}, {24, 5}, {26, 7}, {28, 7}};
  difficulty(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    const u32 before = sp_->popups.count;
    apply(c.row);
    EXPECT_EQ(sp_->popups.count, before + 1);
    EXPECT_EQ(sp_->popups.last_style, c.style);
    // The popup shows the gain as a positive number, scaled by 4 at difficulty 2: row 6 with its
    // -100 points shows 400.
    EXPECT_EQ(sp_->popups.last_amount, -4 * kScoreRules[c.row].points);
  }
  // Row 0 hurts and row 7 pays nothing; without points there is no popup.
  const u32 before = sp_->popups.count;
  apply(0);
  apply(7);
  EXPECT_EQ(sp_->popups.count, before);
}

TEST_F(ScoreTest, MusicTogglesFollowSuccessAndFailureAndShield) {
  g_play.clock.clamped_seconds = 3.0f;
  apply(14);  // neutral
  EXPECT_EQ(g_song_music.toggle_count, 1u);
  apply(4);
  // The first player's mark is bit 1 and the second player's is bit 2, hence the values 2 and 4
  // here.
  EXPECT_EQ(g_play.player_marks, 2);
  EXPECT_EQ(g_song_music.b_stems_full, 1);
  ASSERT_EQ(g_song_music.toggle_count, 2u);
  EXPECT_EQ(g_song_music.toggle_times[1], 3.0f);
  // The stems are already full, so a further success records no toggle; the list holds changes,
  // not events.
  apply(5);
  EXPECT_EQ(g_song_music.toggle_count, 2u);
  // A second player still succeeding keeps the stems full.
  g_play.players = 2;
  g_play.player_marks |= 4;
  // The failure clears the first player's mark, but the second player's still stands. The stems
  // drop once no mark is left, as the next failure shows.
  apply(2);
  EXPECT_EQ(g_song_music.b_stems_full, 1);
  g_play.player_marks = static_cast<u8>(g_play.player_marks & ~4u);
  g_play.clock.clamped_seconds = -1.0f;  // before the song starts: seconds clamp to 0
  apply(2);
  EXPECT_EQ(g_play.player_marks, 0);
  EXPECT_EQ(g_song_music.b_stems_full, 0);
  ASSERT_EQ(g_song_music.toggle_count, 3u);
  EXPECT_EQ(g_song_music.toggle_times[2], 0.0f);
  // With a shield a failure counts as a success.
  int dummy = 0;
  sp_->shield = &dummy;
  const u8 health = s().health;
  apply(0);
  EXPECT_EQ(g_song_music.b_stems_full, 1);
  EXPECT_EQ(g_song_music.toggle_count, 4u);
  EXPECT_EQ(s().health, health);
  // A full toggle list refuses the toggle and the flag stays what the list
  // says, so that going back over it gives the stems' volume back right.
  sp_->shield = nullptr;
  g_song_music.toggle_count = kMusicToggles;
  apply(2);
  EXPECT_EQ(g_song_music.b_stems_full, 1);
  EXPECT_EQ(g_song_music.toggle_count, kMusicToggles);
  EXPECT_EQ(g_song_music.toggles_refused, 1u);
}

TEST_F(ScoreTest, DamageMarkersForHurtingRowsAndRowThreeBounded) {
  g_play.clock.position = 12.0f;
  apply(0);
  apply(1);
  apply(3);
  // One entry from the set-up and two new ones: rows 0 and 3 each leave a marker, row 1 leaves
  // none.
  ASSERT_EQ(g_rumble.damage_count, 3u);
  EXPECT_EQ(markers_[1], 12.0f);
  EXPECT_EQ(markers_[2], 12.0f);
  // With no controller assigned to the player, the same hurting row leaves no marker.
  g_play.controllers[0].assigned = 0;
  apply(0);
  EXPECT_EQ(g_rumble.damage_count, 3u);
  g_play.controllers[0].assigned = 1;
  for (u32 i = 0; i < kDamageMarkers; ++i) apply(0);
  EXPECT_EQ(g_rumble.damage_count, kDamageMarkers);
  // The list already held 3 markers, so of kDamageMarkers further ones the last 3 find no room.
  // They are counted as dropped and nothing is written past the array.
  EXPECT_EQ(g_rumble.dropped_markers, 3u);
}

TEST_F(ScoreTest, ScoredGainExtendsTheRunningSpecialEventOnce) {
  // The entry runs from step 100. A gain at 99 lies before it and changes nothing; the gain at 102
  // moves the end to 102 + kSpecialLength, and the one at 103 leaves it there.
  SpecialEntry e{0, 100.0f, 100.0f + kSpecialLength, 1.0f};
  g_play.special.running = &e;
  ScoredEvent hit{};
  const f32 zero[3] = {};
  play_score_object_event(&hit, 4, sp_.get(), 99.0f, 0, zero);  // before the start
  EXPECT_EQ(e.end, 100.0f + kSpecialLength);
  play_score_object_event(&hit, 4, sp_.get(), 102.0f, 0, zero);
  EXPECT_EQ(e.end, 102.0f + kSpecialLength);
  play_score_object_event(&hit, 4, sp_.get(), 103.0f, 0, zero);  // already extended
  EXPECT_EQ(e.end, 102.0f + kSpecialLength);
  // `e` lives on this test's stack, so the global pointer to it is cleared before it goes out of
  // scope.
  g_play.special.running = nullptr;
}

// ---- the bad-shot judge ------------------------------------------------------------------------

using BadShotTest = ScoreTest;

TEST_F(BadShotTest, DamageOnceWithinFourStepsThenAgain) {
  const f32 g = 2.5f;
  shoot(100.0f, 1.4f);
  ASSERT_EQ(sp_->bad_shots.count, 1u);
  EXPECT_EQ(s().health, 19);
  EXPECT_EQ(s().statistics[24], 1);
  // The mark lies one bad-shot window past the shot, at 102.5 here.
  EXPECT_EQ(sp_->last_bad_shot_mark, 100.0f + g);
  EXPECT_EQ(sp_->bad_shots.entries[0].stamp.health, -1);
  // Within +4 of a hurting entry: row 3, no damage, the mark kept.
  shoot(104.0f);
  ASSERT_EQ(sp_->bad_shots.count, 2u);
  EXPECT_EQ(s().health, 19);
  EXPECT_EQ(sp_->bad_shots.entries[1].stamp.health, 0);
  EXPECT_EQ(sp_->last_bad_shot_mark, 100.0f + g);
  EXPECT_EQ(g_rumble.damage_count, 3u);  // row 3 still marks damage
  // The walk stops at the first entry more than 4 steps back.
  shoot(108.5f);
  EXPECT_EQ(s().health, 18);
  EXPECT_EQ(sp_->last_bad_shot_mark, 108.5f + g);
  // Statistic 24 counts all three shots, although only two of them cost health.
  EXPECT_EQ(s().statistics[24], 3);
  EXPECT_EQ(sp_->hit_fx.count, 3u);
}

TEST_F(BadShotTest, BurstLaneAndColourLane) {
  shoot(50.0f, 1.6f);
  // Lane 1.6 becomes (1.6 + 1) / (4 + 1): the lanes are spread over the width with a margin of one
  // lane at the sides.
  EXPECT_FLOAT_EQ(sp_->hit_fx.last_lane, 2.6f / 5.0f);
  EXPECT_FLOAT_EQ(sp_->hit_fx.last_depth, (8.0f + 4.0f) / (8.0f + 24.0f + 4.0f));
  EXPECT_EQ(sp_->hit_fx.last_time, 50.0f);
  EXPECT_EQ(s().combo, 0);
}

TEST_F(BadShotTest, NearMissInsideTheWindowScaledByK) {
  struct Case {
    f32 k;
    f32 last_hit;
    f32 position;
    bool near;
  };
  // The reach is the window of 2.5 steps times k, with k below 1 counted as 1. For the square root
  // of 2 it is about 3.54 steps, so 103.5 is near and 103.6 is not. A last hit ahead of the shot
  // counts even 5 steps away, beyond the window.
  const f32 root2 = std::sqrt(2.0f);
  const Case cases[] = {
      {1.0f, 100.0f, 102.5f, true},        {1.0f, 100.0f, 102.6f, false},
      {0.5f, 100.0f, 102.5f, true},        {0.5f, 100.0f, 102.6f, false},  // g never below the window
      {root2, 100.0f, 103.5f, true},       {root2, 100.0f, 103.6f, false},
      {1.0f, 105.0f, 100.0f, true},        // the last hit lies ahead
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.k << " " << c.position);
    difficulty(0);
    // `difficulty` restarts just the score, so the two lists are emptied here for each case to
    // count its own shot.
    sp_->bad_shots.count = 0;
    sp_->near_misses.count = 0;
    g_play.k = c.k;
    sp_->last_hit_position = c.last_hit;
    shoot(c.position);
    EXPECT_EQ(sp_->near_misses.count, c.near ? 1u : 0u);
    EXPECT_EQ(sp_->bad_shots.count, c.near ? 0u : 1u);
    if (c.near) {
      // The offset is signed and in seconds: a shot 2.5 steps after the hit gives -0.3125, one 5
      // steps before it gives 0.625.
      EXPECT_FLOAT_EQ(near_[0], (c.last_hit - c.position) * 0.125f);
    }
  }
}

TEST_F(BadShotTest, TheHitListsQueriesAfterTimeWentBackAndANearbyRingSuppressTheShot) {
  g_play.steps_per_second = 8.0f;  // window 0.2 s: 1.6 steps
  EventEntry entries[5];
  sp_->hits.entries = entries;
  sp_->hits.capacity = 5;
  struct Case {
    const char* name;
    f32 back;  // the last backward position
    std::vector<f32> judged;
    u8 ring;
    bool suppressed;
  };
  // Each shot is at 60. The first and fourth cases share the judged entry at 62.5 and differ in
  // the back position alone. In the last case the window of the entry at 57 ends at 58.6, short of
  // the shot.
  const Case cases[] = {
      {"a judged entry up to 3 steps past the back position", 60.0f, {62.5f}, 0, true},
      {"a chain of judged entries 2 steps apart reaching back", 50.0f, {52.0f, 54.0f, 56.0f, 58.0f, 60.0f}, 0, true},
      {"a ring nearby", 50.0f, {}, 1, true},
      {"the position more than 3 steps past the back position", 50.0f, {62.5f}, 0, false},
      {"a chain broken by a 3-step gap", 50.0f, {52.0f, 55.0f, 58.0f, 60.0f}, 0, false},
      {"the judged entry's window misses the position", 50.0f, {57.0f}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sp_->bad_shots.count = 0;
    sp_->near_misses.count = 0;
    g_play.clock.last_backward_position = c.back;
    sp_->hits.count = 0;
    for (f32 p : c.judged) {
      EventEntry& e = entries[sp_->hits.count++];
      game_event_entry_init(1, &e, p, false);
      e.state = kHitHit;
      e.judged = 1;
    }
    sp_->rings.ring_nearby = c.ring;
    shoot(60.0f);
    EXPECT_EQ(sp_->bad_shots.count, c.suppressed ? 0u : 1u);
    EXPECT_EQ(sp_->near_misses.count, 0u);
  }
  // The hit list and the ring are cleared so that neither can be the reason why the last call adds
  // no shot.
  sp_->hits.count = 0;
  sp_->rings.ring_nearby = 0;
  sp_->bad_shots.count = 0;
  play_bad_shot_update(&sp_->bad_shots, 60.0f, 0.0f, false, false);  // the press hit something
  EXPECT_EQ(sp_->bad_shots.count, 0u);
}

TEST_F(BadShotTest, TimeBackRemovesLaterShotsAndTakesTheirStampsBack) {
  difficulty(1);
  shoot(10.0f);
  const ScoreState after_first = s();
  shoot(20.0f);
  shoot(22.0f);
  // Only shots later than the new position leave, so the one at 22 goes. It was within 4 steps of
  // the shot at 20 and cost no health, so none comes back with it; removing the shot at 20 later
  // returns one.
  back_to(20.0f);  // the shot at 20 stays
  EXPECT_EQ(sp_->bad_shots.count, 2u);
  // Going back resets the mark even though earlier shots remain in the list.
  EXPECT_EQ(sp_->last_bad_shot_mark, -kFar);
  back_to(15.0f);
  EXPECT_EQ(sp_->bad_shots.count, 1u);
  EXPECT_EQ(s().health, after_first.health);
  EXPECT_EQ(s().score, after_first.score);
  EXPECT_EQ(s().statistics[24], 1);
  // A press in the step that went back is not judged.
  play_bad_shot_update(&sp_->bad_shots, 15.0f, 0.0f, true, true);
  EXPECT_EQ(sp_->bad_shots.count, 1u);
}

TEST_F(BadShotTest, FrozenRemovalKeepsTheScore) {
  shoot(10.0f);
  shoot(20.0f);
  g_play.play_flags |= kPlayRunBack;
  back_to(5.0f);
  // The list is emptied all the same; what the frozen score keeps is the cost of both shots, so
  // they can no longer be withdrawn later.
  EXPECT_EQ(sp_->bad_shots.count, 0u);
  EXPECT_EQ(s().health, 18);
  EXPECT_EQ(s().statistics[24], 2);
}

// A full list makes room: every shot costs, the oldest entries leave the
// list with their penalties, and going back withdraws only what the list
// still holds. While scoring is frozen a full list is left alone.
TEST_F(BadShotTest, AFullListPushesItsOldestOutAndEveryShotCosts) {
  // Health is kept while the list fills, so the many shots do not use it up. They lie 10 steps
  // apart, beyond the 4-step limit, so each is judged on its own.
  sp_->mode_flags = kModeHealthKept;
  for (u32 i = 0; i < kBadShots + 2; ++i) shoot(10.0f * static_cast<f32>(i + 1));
  // The next shot past the full list still hurts.
  sp_->mode_flags = 0;
  s().health = 20;
  shoot(10.0f * static_cast<f32>(kBadShots + 3));
  EXPECT_EQ(s().health, 19);
  EXPECT_EQ(sp_->bad_shots.count, kBadShots);
  EXPECT_EQ(sp_->bad_shots.overflowed, 3u);
  // The shots at 10, 20 and 30 were pushed out, which leaves the one at 40 as the oldest.
  EXPECT_EQ(sp_->bad_shots.entries[0].position, 40.0f);
  EXPECT_EQ(sp_->bad_shots.entries[kBadShots - 1].position, 10.0f * static_cast<f32>(kBadShots + 3));
  EXPECT_EQ(s().statistics[24], static_cast<i32>(kBadShots + 3));

  // Going back withdraws what the list holds; the three that left stand.
  back_to(5.0f);
  EXPECT_EQ(sp_->bad_shots.count, 0u);
  EXPECT_EQ(sp_->bad_shots.overflowed, 3u);
  EXPECT_EQ(s().statistics[24], 3);
  // Just the last shot was made with health at stake, so its stamp alone gives a point back: 19 to
  // 20.
  EXPECT_EQ(s().health, 20);

  sp_->mode_flags = kModeHealthKept;
  for (u32 i = 0; i < kBadShots; ++i) shoot(10.0f * static_cast<f32>(i + 1));
  g_play.play_flags |= kPlayRunBack;
  const ScoreState frozen = s();
  shoot(10.0f * static_cast<f32>(kBadShots + 1));
  EXPECT_EQ(sp_->bad_shots.count, kBadShots);
  EXPECT_EQ(sp_->bad_shots.overflowed, 3u);
  EXPECT_EQ(sp_->bad_shots.entries[0].position, 10.0f);
  EXPECT_EQ(s().statistics[24], frozen.statistics[24]);
}

// Back to a checkpoint taken before the list overflowed: the saved entries
// still held are the checkpoint's list, less those pushed out since.
TEST_F(BadShotTest, ACheckpointKeepsItsEntriesThatTheFullListStillHolds) {
  sp_->mode_flags = kModeHealthKept;
  for (u32 i = 0; i < kBadShots - 2; ++i) shoot(10.0f * static_cast<f32>(i + 1));
  // A checkpoint saves two numbers, not the entries: how many were held and how many had been
  // pushed out by then, here kBadShots - 2 and 0.
  sp_->bad_shots.saved_count = sp_->bad_shots.count;
  sp_->bad_shots.saved_overflowed = sp_->bad_shots.overflowed;
  for (u32 i = kBadShots - 2; i < kBadShots + 3; ++i) shoot(10.0f * static_cast<f32>(i + 1));
  ASSERT_EQ(sp_->bad_shots.overflowed, 3u);
  play_bad_shots_restore(&sp_->bad_shots);
  // Three entries were pushed out after the checkpoint, all from the front, so three of its
  // kBadShots - 2 are gone. The overflow total is not wound back.
  EXPECT_EQ(sp_->bad_shots.count, kBadShots - 5);
  EXPECT_EQ(sp_->bad_shots.overflowed, 3u);
  EXPECT_EQ(sp_->bad_shots.entries[0].position, 40.0f);
  // The last entry kept is the last shot made before the checkpoint, number kBadShots - 2; the
  // later ones are cut off.
  EXPECT_EQ(sp_->bad_shots.entries[kBadShots - 6].position, 10.0f * static_cast<f32>(kBadShots - 2));

  // With nothing pushed out the restore is the saved count as it was.
  sp_->bad_shots.saved_count = 2;
  // Equal to the current overflow total, so nothing counts as lost since the checkpoint and the
  // saved count of 2 is used unchanged.
  sp_->bad_shots.saved_overflowed = 3;
  play_bad_shots_restore(&sp_->bad_shots);
  EXPECT_EQ(sp_->bad_shots.count, 2u);
  EXPECT_EQ(sp_->bad_shots.overflowed, 3u);
}

}  // namespace
