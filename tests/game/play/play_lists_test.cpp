// The song play's lists: the hit list's judge and its results, time going
// back over hits and misses, seek and checkpoints; the event rings' ticks,
// failures and withdrawal; the sound time line over the mixer; the play
// view's mapping against the renderer's; and a generated chart played
// straight and rewound through the lists the standard mode fills.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "engine/audio/cue_pools.h"
#include "engine/audio/stems.h"
#include "engine/core/arena.h"
#include "engine/core/window.h"
#include "engine/render/items.h"
#include "game/common/field_view.h"
#include "game/play/game_module.h"
#include "game/play/play_frame.h"
#include "game/play/play_show.h"
#include "game/play/play_timeline.h"
#include "game/play/play_view.h"
#include "game/play/score.h"
#include "game/play/song_digest.h"
#include "game/ship/beat_objects.h"
#include "game/ship/event_targets.h"
#include "game/ship/level_mode.h"
#include "game/ship/standard_mode.h"
#include "game/ship/timed_items.h"
#include "tests/game/play/song_play_fixture.h"
#include "tests/game/progress/save_fixture.h"

namespace {

// ---- Hit list and rings over a bare song play ---------------------------------------------

class ListsTest : public ::testing::Test {
 protected:
  static constexpr f32 kSps = 10.0f;  // steps per second: 0.1 s per step

  void SetUp() override {
    play_state_reset();
    save_test_clear();
    mark_ = mem_up_mark(&g_arena);
    sp_ = std::make_unique<SongPlay>();
    g_play.players = 1;
    g_play.song_plays = sp_.get();
    g_play.steps_per_second = kSps;
    g_play.seconds_per_step = 1.0f / kSps;
    g_play.lane_count = 4;
    g_play.lane_fraction = 0.2f;
    g_play.level_index = 4;
    sp_->hits.back = sp_.get();
    sp_->rings.back = sp_.get();
    sp_->bad_shots.back = sp_.get();
    sp_->seconds_per_step = 1.0f / kSps;
    sp_->near_misses.entries = near_;
    sp_->near_misses.capacity = 16;
    difficulty(0);
    play_hits_init(&sp_->hits, 8);
    play_rings_init(&sp_->rings, 4);
    play_timeline_init(&sp_->timeline, 0, kSps, 32);
    play_timeline_sort(&sp_->timeline);
    g_hit_marker_lead = 0.5f;
  }
  void TearDown() override {
    play_state_reset();
    g_hit_marker_lead = 0.0f;
    mem_up_restore(&g_arena, mark_);
  }

  void difficulty(u32 d) {
    g_play.difficulty = d;
    play_score_init(&sp_->score, 20);
    sp_->last_bad_shot_mark = -kFar;
    sp_->furthest = -kFar;
    sp_->last_hit_position = -kFar;
  }
  // One step of the lists at x (the advance from the last step is the
  // judge's c); returns the press left.
  bool step(f32 x, f32 lane, i32 target, bool fire, bool b = false) {
    g_play.clock.last_position = last_x_;
    g_play.clock.position = x;
    last_x_ = x;
    if (b) g_play.clock.last_backward_position = x;
    const bool left = play_hits_update(&sp_->hits, nullptr, x, lane, target, fire, b);
    return play_rings_update(&sp_->rings, x, lane, target, b, left);
  }
  // A press at x with no advance, in lane `lane` at rest.
  bool press(f32 x, i32 lane, bool fire = true) {
    last_x_ = x;
    return step(x, static_cast<f32>(lane), lane, fire);
  }
  EventEntry& entry(u32 i) { return sp_->hits.entries[i]; }
  i32 score() const { return sp_->score.score; }
  u32 cue_plays(u32 row) const {
    u32 n = 0;
    for (u32 i = 0; i < sp_->timeline.live.count; ++i) n += sp_->timeline.live.entries[i].cue == row ? 1u : 0u;
    return n;
  }

  std::unique_ptr<SongPlay> sp_;
  u8* mark_ = nullptr;
  f32 near_[16]{};
  f32 last_x_ = 0.0f;
};

TEST_F(ListsTest, TheJudgeClassesAPressByItsTimingWithinTheWindow) {
  struct Case {
    u32 difficulty;
    f32 early;  // seconds before the event
    i32 lane;   // of the press
    u8 row;     // 29: nothing
  };
  const Case cases[] = {
      {0, 0.08f, 1, 5}, {0, 0.11f, 1, 4}, {0, 0.05f, 1, 6}, {4, 0.2f, 1, 29},
      {4, 0.12f, 1, 4}, {0, 0.05f, 2, 29},  // the wrong lane
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.difficulty << " " << c.early << " " << c.lane);
    sp_->hits.count = 0;
    difficulty(c.difficulty);
    play_hits_add(&sp_->hits, 1, 50.0f, false);
    const bool left = press(50.0f - c.early * kSps, c.lane);
    EXPECT_EQ(entry(0).scored.row, c.row);
    EXPECT_EQ(left, c.row == 29);
    EXPECT_EQ(entry(0).state, c.row == 29 ? kHitPending : kHitHit);
  }
  // At exactly the window a press is judged; beyond it, nothing.
  difficulty(4);
  play_hits_add(&sp_->hits, 1, 50.0f, false);
  const f32 w = play_hit_window();
  EXPECT_FLOAT_EQ(w, 1.5f);
  EXPECT_EQ(play_hit_judge(&entry(0), sp_.get(), w, w, 0.0f, 1, -1, true), 4u);
  EXPECT_EQ(play_hit_judge(&entry(0), sp_.get(), std::nextafter(w, 10.0f), w, 0.0f, 1, -1, true), 29u);
  EXPECT_EQ(play_hit_judge(&entry(0), sp_.get(), 0.0f, w, 0.0f, 0, 1, true), 6u);  // the second lane counts too
  EXPECT_EQ(play_hit_judge(&entry(0), sp_.get(), 0.0f, w, 0.0f, 1, -1, false), 29u);
  // The advance of the step counts as well: the nearer of dt and dt - c.
  EXPECT_EQ(play_hit_judge(&entry(0), sp_.get(), 1.2f, w, 1.0f, 1, -1, true), 6u);
}

TEST_F(ListsTest, APressIsJudgedInTheLaneRoundedTowardsTheTarget) {
  struct Case {
    f32 position;
    i32 target;
    i32 lane;
  };
  const Case cases[] = {{2.2f, 3, 3}, {1.2f, 3, 2}, {2.8f, 1, 2}, {2.0f, 2, 2}, {0.0f, 0, 0}};
  for (const Case& c : cases) EXPECT_EQ(play_judged_lane(c.position, c.target), c.lane) << c.position;
  play_hits_add(&sp_->hits, 3, 50.0f, false);
  last_x_ = 50.0f;
  EXPECT_FALSE(step(50.0f, 2.2f, 3, true));
  EXPECT_EQ(entry(0).state, kHitHit);
}

TEST_F(ListsTest, AHitScoresAtItsPositionAndSoundsTheHitCue) {
  play_hits_add(&sp_->hits, 1, 50.0f, false);
  const i32 before = score();
  EXPECT_FALSE(press(49.2f, 1));
  EXPECT_EQ(entry(0).judged, 1);
  EXPECT_EQ(entry(0).scored.time, 50.0f);
  EXPECT_EQ(sp_->furthest, 50.0f);
  EXPECT_EQ(score(), before - 75);
  EXPECT_EQ(sp_->score.statistics[1], 1);
  ASSERT_EQ(cue_plays(kHitCue), 1u);
  const TimedEvent& e = sp_->timeline.live.entries[0];
  EXPECT_FLOAT_EQ(e.value, kHitGain[4]);  // +3.5 dB
  EXPECT_NEAR(kHitGain[4], std::exp(3.5f * std::log(10.0f) / 20.0f), 1e-6f);
  EXPECT_EQ(e.variation, 9);  // no melody: key 0, note 0
  ASSERT_EQ(sp_->near_misses.count, 1u);
  EXPECT_NEAR(near_[0], 0.08f, 1e-6f);
}

TEST_F(ListsTest, APassedEventIsAMissWithOrWithoutDamage) {
  struct Case {
    f32 bad_shot_mark;
    u8 row;
    i32 health;
  };
  for (const Case& c : {Case{51.0f, 1, 20}, Case{50.0f, 1, 20}, Case{-kFar, 0, 19}}) {
    sp_->hits.count = 0;
    difficulty(0);
    sp_->last_bad_shot_mark = c.bad_shot_mark;
    play_hits_add(&sp_->hits, 1, 50.0f, false);
    press(52.1f, 1, false);
    EXPECT_EQ(entry(0).scored.row, c.row) << c.bad_shot_mark;
    EXPECT_EQ(entry(0).state, kHitPassed);  // missed, and at its time already
    EXPECT_EQ(sp_->score.health, c.health);
    EXPECT_EQ(entry(0).scored.time, 52.1f);
  }
  EXPECT_EQ(sp_->last_hit_position, 50.0f);  // from the row-0 miss
  // With nibble 6 of the low word a hit more than 0.07 s off is a miss with damage.
  sp_->hits.count = 0;
  difficulty(0);
  g_play.modifiers.low = 1u << 24;
  play_hits_add(&sp_->hits, 1, 50.0f, false);
  press(49.2f, 1);
  EXPECT_EQ(entry(0).scored.row, 0);
  EXPECT_EQ(sp_->score.health, 19);
  play_hits_add(&sp_->hits, 1, 60.0f, false);
  press(59.5f, 1);
  EXPECT_EQ(entry(1).scored.row, 6);
}

TEST_F(ListsTest, TimeGoingBackRetiresHitsPastThreeStepsAndMissesAfterTheNewTime) {
  play_hits_add(&sp_->hits, 1, 20.0f, false);
  play_hits_add(&sp_->hits, 2, 24.0f, false);
  const i32 par = score();
  press(20.0f, 1);
  const i32 hit = score();
  ASSERT_LT(hit, par);
  step(26.5f, 1.0f, 1, false);  // the second passes: a miss at 26.5
  EXPECT_EQ(entry(1).scored.row, 0);
  // Two steps back keeps the hit; the miss judged after the new time goes.
  step(18.0f, 1.0f, 1, false, true);
  EXPECT_EQ(entry(0).state, kHitHit);
  EXPECT_EQ(entry(1).state, kHitPending);
  EXPECT_EQ(score(), hit);
  EXPECT_EQ(sp_->score.health, 20);
  // Past position - 3 the hit goes, and scores again.
  step(16.9f, 1.0f, 1, false, true);
  EXPECT_EQ(entry(0).state, kHitPending);
  EXPECT_EQ(entry(0).scored.row, kRowFree);
  EXPECT_EQ(score(), par);
  press(20.0f, 1);
  EXPECT_EQ(score(), hit);
  // Passed entries return: the judged one hit, the other missed.
  step(24.5f, 2.0f, 2, false);
  step(30.0f, 2.0f, 2, false);  // a miss at 30
  step(40.0f, 2.0f, 2, false);
  EXPECT_EQ(entry(0).state, kHitPassed);
  EXPECT_EQ(entry(1).state, kHitPassed);
  EXPECT_EQ(sp_->score.health, 19);
  step(31.0f, 2.0f, 2, false, true);  // passed entries return, and out of view pass again
  EXPECT_EQ(entry(0).state, kHitPassed);
  EXPECT_EQ(entry(1).state, kHitPassed);
  EXPECT_EQ(sp_->score.health, 19);
  const HitCounts counts = play_hits_counts(&sp_->hits);
  EXPECT_EQ(counts.rows[0], 1u);
  EXPECT_EQ(counts.misses, 1u);
  step(21.0f, 2.0f, 2, false, true);  // back to where both are in view: the miss goes
  EXPECT_EQ(entry(0).state, kHitHit);
  EXPECT_EQ(entry(1).state, kHitPending);
  EXPECT_EQ(sp_->score.health, 20);
  EXPECT_EQ(play_hits_counts(&sp_->hits).misses, 0u);
}

TEST_F(ListsTest, SeekAndTheCheckpointSetEntriesWithoutScoring) {
  for (f32 p : {5.0f, 10.0f, 15.0f}) play_hits_add(&sp_->hits, 0, p, false);
  const i32 par = score();
  play_hits_seek(&sp_->hits, 10.0f);
  for (u32 i = 0; i < 2; ++i) {
    EXPECT_EQ(entry(i).state, kHitHit);
    EXPECT_EQ(entry(i).scored.row, 4);
    EXPECT_EQ(entry(i).scored.time, entry(i).position);  // where a hit there is stamped
    EXPECT_EQ(entry(i).scored.stamp.multiplier, 1);
  }
  EXPECT_EQ(entry(2).state, kHitPending);
  EXPECT_EQ(score(), par);
  // The mark stamps what is unscored as a miss at +1e30; the restore
  // takes every state from its row, and the marks count as no misses.
  entry(0).state = kHitPassed;
  play_hits_checkpoint_mark(&sp_->hits);
  EXPECT_EQ(entry(2).scored.row, 1);
  EXPECT_EQ(entry(2).scored.time, kFar);
  play_hits_checkpoint_restore(&sp_->hits);
  EXPECT_EQ(entry(0).state, kHitHit);
  EXPECT_EQ(entry(2).state, kHitMissed);
  EXPECT_EQ(play_hits_counts(&sp_->hits).misses, 0u);
}

// An attract excerpt starts with a jump into the song; its player may
// rewind a little past the jump at once. Time going back reopens only the
// entries it passes, which come round again, not every entry before the
// jump: none of those is scored as missed when time runs forwards again.
TEST_F(ListsTest, ARewindPastASeekReopensOnlyTheEntriesItPasses) {
  for (f32 p : {2.0f, 5.0f, 10.0f, 15.0f}) play_hits_add(&sp_->hits, 0, p, false);
  const i32 par = score();
  play_hits_seek(&sp_->hits, 10.0f);
  last_x_ = 10.0f;
  step(9.5f, 0.0f, 0, false, true);
  step(6.0f, 0.0f, 0, false, true);  // 4 steps before the jump
  EXPECT_EQ(entry(2).state, kHitPending);  // within reach of the way back
  for (f32 x = 6.5f; x <= 9.01f; x += 0.5f) step(x, 0.0f, 0, false);
  press(10.0f, 0);  // the reopened entry, hit on its beat
  for (f32 x = 10.5f; x <= 12.01f; x += 0.5f) step(x, 0.0f, 0, false);
  for (u32 i = 0; i < 2; ++i) {  // still as the jump set them
    EXPECT_EQ(entry(i).scored.row, 4);
    EXPECT_NE(entry(i).state, kHitMissed);
    EXPECT_NE(entry(i).state, kHitPending);
  }
  EXPECT_EQ(entry(2).state, kHitHit);
  EXPECT_EQ(entry(2).scored.row, 6);
  EXPECT_EQ(play_hits_counts(&sp_->hits).misses, 0u);
  EXPECT_EQ(sp_->score.health, 20);
  EXPECT_LT(score(), par);  // the one hit scored
}

// The song's jump sets the beat objects it passes as caught without
// scoring, as it does the hit list and the rings: the first step after it
// scores no miss for them.
TEST_F(ListsTest, TheSongSeekSetsThePassedBeatObjectsWithoutScoring) {
  stdmode_beat_objects_init(&sp_->beats, sp_.get(), 3);
  stdmode_beat_objects_add(&sp_->beats, 2, 4, 0, 0.0f);
  stdmode_beat_objects_add(&sp_->beats, 6, 9, 1, 0.0f);
  stdmode_beat_objects_add(&sp_->beats, 12, 14, 2, 0.0f);
  const i32 par = score();
  play_seek(10.0f);
  const BeatObject* o = sp_->beats.objects;
  for (u32 i = 0; i < 2; ++i) {
    EXPECT_EQ(o[i].scored.row, kBeatRowHit);
    EXPECT_EQ(o[i].scored.time, static_cast<f32>(o[i].to));
    EXPECT_NE(o[i].flags & kBeatDecided, 0);
  }
  EXPECT_EQ(o[2].scored.row, kBeatRowFree);
  stdmode_beat_objects_update(false, &sp_->beats, 10.1f, 0.0f, 0, false, false);
  u32 caught = 0, missed = 0;
  stdmode_beat_objects_tally(&sp_->beats, &caught, &missed);
  EXPECT_EQ(missed, 0u);
  EXPECT_EQ(sp_->score.health, 20);
  EXPECT_EQ(score(), par);
}

TEST_F(ListsTest, TheQueriesAfterTimeWentBack) {
  // Window 1.6... at difficulty 0: 0.2 s = 2 steps.
  struct Case {
    f32 back;
    std::vector<std::pair<f32, bool>> entries;  // position, judged
    f32 position;
    bool pending_after_back;
    bool window_near_back;
  };
  const Case cases[] = {
      {60.0f, {{59.0f, true}, {62.0f, false}}, 60.0f, true, true},
      {60.0f, {{57.5f, true}, {62.0f, false}}, 60.0f, false, false},   // before back - w
      {60.0f, {{62.5f, true}, {70.0f, false}}, 63.5f, false, true},    // past back + 3
      {60.0f, {{58.0f, false}, {59.0f, true}}, 60.0f, false, true},    // a pending entry first
      {50.0f, {{52.0f, true}, {54.0f, true}, {56.0f, true}}, 56.0f, false, true},   // a chain back
      {50.0f, {{52.0f, true}, {55.0f, true}, {56.0f, true}}, 56.0f, false, false},  // broken by 3 steps
      {50.0f, {{83.0f, true}}, 83.0f, false, false},                              // beyond 32 steps
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.back << " " << c.position);
    sp_->hits.count = 0;
    g_play.clock.last_backward_position = c.back;
    for (const auto& [p, judged] : c.entries) {
      play_hits_add(&sp_->hits, 0, p, false);
      entry(sp_->hits.count - 1).judged = judged ? 1 : 0;
      entry(sp_->hits.count - 1).state = judged ? kHitHit : kHitPending;
    }
    EXPECT_EQ(play_hits_pending_after_back(&sp_->hits, c.position), c.pending_after_back);
    EXPECT_EQ(play_hits_window_near_back(&sp_->hits, c.position), c.window_near_back);
  }
  // The tutorial's query and the step ticks' lane.
  EXPECT_EQ(play_next_hit_in_window(&sp_->hits, 83.0f), 0);
  EXPECT_EQ(play_next_hit_in_window(&sp_->hits, 80.0f), -1);
  EXPECT_EQ(play_hits_lane_at(&sp_->hits, 83), 0);
  EXPECT_EQ(play_hits_lane_at(&sp_->hits, 82), -1);
}

// A step leaves alone the entries that have passed and those beyond the
// view when nothing there can be judged. A long chart played with presses,
// misses, runs back, jumps either way, a seek and a checkpoint must leave
// every entry, every press and the score exactly as steps that look at
// every entry do (the list marked as out of chart order). Without a
// marker's lead, a step back between a late miss's position and the time it
// was scored must still find it.
TEST_F(ListsTest, StepsOverALongChartEndAsStepsThatLookAtEveryEntry) {
  struct Snapshot {
    bool unspent;
    i32 score;
    i32 health;
    std::vector<f32> fields;
    bool operator==(const Snapshot&) const = default;
  };
  const auto run = [this](bool every_entry, f32 lead) {
    g_hit_marker_lead = lead;
    play_hits_init(&sp_->hits, 400);
    std::mt19937 rng(29);
    f32 p = 12.0f;
    for (u32 i = 0; i < 300; ++i) {
      play_hits_add(&sp_->hits, static_cast<i32>(rng() % 4), p, false);
      p += static_cast<f32>(rng() % 4) * 2.5f;  // equal positions now and then
    }
    if (every_entry) sp_->hits.unordered = 1;
    std::vector<Snapshot> out;
    f32 x = 0.0f;
    last_x_ = 0.0f;
    for (u32 k = 0; k < 6000 && x < p + 40.0f; ++k) {
      const u32 roll = rng() % 1000;
      bool b = false;
      if (roll < 6) {
        x += 150.0f;  // a jump past the view
      } else if (roll < 10) {
        x = std::fmax(x - 200.0f, 0.0f);  // a jump back
        b = true;
      } else if (roll < 11) {
        x = std::fmax(x - 200.0f, 0.0f);  // a checkpoint's way back: passed entries stay passed
      } else if (roll < 12) {
        play_hits_seek(&sp_->hits, x + 20.0f);
        x += 20.0f;
      } else if (roll < 14) {
        play_hits_checkpoint_mark(&sp_->hits);
        play_hits_checkpoint_restore(&sp_->hits);
      } else if (roll < 60) {
        x = std::fmax(x - 0.5f, 0.0f);
        b = true;
      } else {
        x += 0.5f;
      }
      // A press in the lane of the next entry, most of the time; after a
      // jump, in the lane of the entry as far ahead as the jump went, which
      // the judge also takes.
      const i32 next = play_next_hit_in_window(&sp_->hits, x);
      i32 lane = next >= 0 && rng() % 4 != 0 ? sp_->hits.entries[next].lane : static_cast<i32>(rng() % 4);
      bool fire = !b && rng() % 3 != 0;
      if (roll < 6) {
        bool is_hit = false;
        f32 dt = 0.0f;
        const i32 far = play_hits_near(&sp_->hits, &is_hit, &dt, x + 150.0f, 2.0f);
        lane = far >= 0 ? far : lane;
        fire = true;
      }
      Snapshot snap{step(x, static_cast<f32>(lane), lane, fire, b), score(), sp_->score.health, {}};
      for (u32 i = 0; i < sp_->hits.count; ++i) {
        const EventEntry& e = entry(i);
        snap.fields.insert(snap.fields.end(), {static_cast<f32>(e.state), e.approach, e.prompt, e.scored.time,
                                               static_cast<f32>(e.scored.row), static_cast<f32>(e.judged),
                                               static_cast<f32>(e.reward_armed + 2 * e.reward_given)});
      }
      out.push_back(std::move(snap));
    }
    return out;
  };
  for (const f32 lead : {0.5f, 0.0f}) {
    SCOPED_TRACE(testing::Message() << "lead " << lead);
    TearDown();
    SetUp();
    const std::vector<Snapshot> windowed = run(false, lead);
    TearDown();
    SetUp();
    const std::vector<Snapshot> every = run(true, lead);
    ASSERT_EQ(windowed.size(), every.size());
    u32 hits = 0, misses = 0;
    for (size_t k = 0; k < windowed.size(); ++k) {
      ASSERT_TRUE(windowed[k] == every[k]) << "step " << k;
    }
    for (u32 i = 0; i < sp_->hits.count; ++i) {
      hits += entry(i).scored.row >= 4 && entry(i).scored.row <= 6 ? 1u : 0u;
      misses += entry(i).scored.row <= 1 ? 1u : 0u;
    }
    // The run covered both outcomes.
    EXPECT_GT(hits, 20u);
    EXPECT_GT(misses, 20u);
  }
}

// A missed entry passes before the hit one just ahead of it; time then
// jumps back beyond the view without running back (a checkpoint's way),
// and runs back from there: the missed entry returns with its marker's
// approach, which only a step that looks at it clears.
TEST_F(ListsTest, AnEntryPassedBehindAShownOneReturnsWithItsApproachCleared) {
  struct Step {
    f32 x;
    i32 lane;
    bool fire;
    bool b;
  };
  const Step steps[] = {{49.5f, 0, false, false}, {50.0f, 0, true, false},  {51.0f, 0, false, false},
                        {52.4f, 0, false, false}, {53.0f, 0, false, false}, {-69.7f, 0, false, false},
                        {-69.7f, 0, false, true}, {-69.2f, 0, false, true}, {-68.7f, 0, false, false}};
  const auto run = [&](bool every_entry) {
    play_hits_add(&sp_->hits, 0, 50.0f, false);
    play_hits_add(&sp_->hits, 1, 50.3f, false);
    if (every_entry) sp_->hits.unordered = 1;
    std::vector<f32> out;
    for (const Step& s : steps) {
      step(s.x, static_cast<f32>(s.lane), s.lane, s.fire, s.b);
      for (u32 i = 0; i < 2; ++i) out.insert(out.end(), {static_cast<f32>(entry(i).state), entry(i).approach});
    }
    return out;
  };
  const std::vector<f32> windowed = run(false);
  TearDown();
  SetUp();
  const std::vector<f32> every = run(true);
  EXPECT_EQ(windowed, every);
  EXPECT_EQ(entry(1).approach, -1.0f);
}

TEST_F(ListsTest, TheMarkersDrawUnlessTheOptionHidesThem) {
  play_hits_add(&sp_->hits, 1, 12.0f, false);
  play_hits_add(&sp_->hits, 2, 300.0f, false);  // 29 s ahead: not shown
  step(10.0f, 0.0f, 0, false);
  play_hits_draw(&sp_->hits, &g_play_view, 1.0f);
  EXPECT_EQ(sp_->hits.drawn, 1u);
  save_test_extras(1u << 6);
  play_hits_draw(&sp_->hits, &g_play_view, 1.0f);
  EXPECT_EQ(sp_->hits.drawn, 0u);
}

// ---- Rings ----

class RingsTest : public ListsTest {
 protected:
  void SetUp() override {
    ListsTest::SetUp();
    difficulty(5);  // 0.6 ticks per step, window 1.5 steps
    play_rings_add(&sp_->rings, 10.0f, 20.0f, 1, kRingNone);
    play_rings_add(&sp_->rings, 30.0f, 40.0f, 2, kRingNone);
  }
  RingEntry& ring(u32 i) { return sp_->rings.entries[i]; }
  std::vector<u8> rows(u32 i) {
    std::vector<u8> out;
    const RingEntry& r = ring(i);
    for (u32 k = r.first; k < r.records_end; ++k) out.push_back(sp_->rings.pools[i & 1][k].scored.row);
    return out;
  }
};

TEST_F(RingsTest, TheExpectedTickScoresEightFurtherTicksNineAndTooFewAFailure) {
  EXPECT_EQ(play_ring_expected(&ring(0)), 6u);
  for (f32 x = 10.0f; x <= 16.0f; x += 1.0f) EXPECT_FALSE(press(x, 1));
  EXPECT_EQ(rows(0), (std::vector<u8>{7, 7, 7, 7, 7, 8, 9}));
  EXPECT_EQ(play_rings_last_tick_time(&sp_->rings, 15.5f), 15.0f);
  EXPECT_EQ(cue_plays(kRingTickCue), 7u);
  press(21.6f, 1, false);
  EXPECT_EQ(ring(0).state, kRingDone);
  EXPECT_EQ(rows(0).size(), 7u);  // enough ticks: no failure
  // Three ticks in the second ring: one failure at its end.
  for (f32 x = 30.0f; x <= 32.0f; x += 1.0f) press(x, 2);
  const u8 health = sp_->score.health;
  press(41.6f, 2, false);
  EXPECT_EQ(rows(1), (std::vector<u8>{7, 7, 7, 10}));
  EXPECT_EQ(sp_->score.health, health - 1);
  EXPECT_EQ(sp_->hit_fx.count, 1u);
  EXPECT_EQ(cue_plays(kRingTickCue), 11u) << "the failure ticks too";
  const RingCounts c = play_rings_counts(&sp_->rings);
  EXPECT_EQ(c.ticks, 10u);
  EXPECT_EQ(c.fails, 1u);
}

TEST_F(RingsTest, PressesBeforeTheStartHoldTwoCreditsAtMost) {
  press(8.6f, 1);
  press(9.0f, 1);
  EXPECT_FALSE(press(9.5f, 1));  // taken, but no third credit
  EXPECT_EQ(ring(0).credits, 2);
  EXPECT_EQ(ring(0).presses, 3);
  press(10.0f, 1, false);
  press(11.0f, 1, false);
  press(12.0f, 1, false);
  EXPECT_EQ(play_ring_records(&ring(0)), 2u);
  // A press in another lane is left for the others, and near a ring the flag is set.
  EXPECT_TRUE(press(12.5f, 3));
  press(22.0f, 3, false);  // the first ring ends
  press(27.5f, 2, false);  // the second lies ahead within the lead and the window
  EXPECT_EQ(sp_->rings.ring_nearby, 1);
  press(25.0f, 2, false);
  EXPECT_EQ(sp_->rings.ring_nearby, 0);
}

TEST_F(RingsTest, RewindingIntoAFinishedRingReopensItAndWithdrawsLaterTicks) {
  i32 at_twelve = 0;
  for (f32 x = 10.0f; x <= 15.0f; x += 1.0f) {
    press(x, 1);
    if (x == 12.0f) at_twelve = score();
  }
  press(22.0f, 1, false);
  ASSERT_EQ(ring(0).state, kRingDone);
  step(12.5f, 1.0f, 1, false, true);
  EXPECT_EQ(ring(0).state, kRingActive);
  EXPECT_EQ(play_ring_records(&ring(0)), 3u);
  EXPECT_EQ(ring(0).presses, 3);
  EXPECT_EQ(sp_->rings.pool_counts[0], 3u);
  EXPECT_EQ(score(), at_twelve);
  step(8.0f, 1.0f, 1, false, true);
  EXPECT_EQ(ring(0).state, kRingIdle);
  // While scoring is frozen the records go but their stamps stay.
  for (f32 x = 10.0f; x <= 17.0f; x += 1.0f) press(x, 1);
  ASSERT_EQ(rows(0), (std::vector<u8>{7, 7, 7, 7, 7, 8, 9, 9}));
  const i32 scored = score();
  g_play.play_flags |= kPlayRunBack;
  step(10.5f, 1.0f, 1, false, true);
  EXPECT_EQ(play_ring_records(&ring(0)), 1u);
  EXPECT_EQ(score(), scored);
}

TEST_F(RingsTest, SeekCheckpointAndAFullPool) {
  play_rings_seek(&sp_->rings, 25.0f);
  EXPECT_EQ(ring(0).state, kRingDone);
  EXPECT_EQ(rows(0), (std::vector<u8>{8}));
  EXPECT_EQ(sp_->rings.pools[0][0].scored.time, 20.0f);
  EXPECT_EQ(ring(1).state, kRingIdle);
  play_rings_checkpoint_save(&sp_->rings);
  press(30.0f, 2);
  ASSERT_EQ(play_ring_records(&ring(1)), 1u);
  play_rings_checkpoint_restore(&sp_->rings);
  EXPECT_EQ(ring(1).state, kRingIdle);
  EXPECT_EQ(sp_->rings.pool_counts[1], 0u);
  // A pool with no room scores nothing and counts the refusal.
  play_rings_reset(&sp_->rings);
  sp_->rings.pool_counts[0] = kRingRecords;
  const i32 before = score();
  press(10.0f, 1);
  EXPECT_EQ(play_ring_records(&ring(0)), 0u);
  EXPECT_EQ(sp_->rings.refused_records, 1u);
  EXPECT_EQ(score(), before);
  // The draw's grey follows the share of ticks scored.
  play_rings_reset(&sp_->rings);
  for (f32 x = 10.0f; x <= 12.0f; x += 1.0f) press(x, 1);
  const PlayShowCounts shown = g_play_show;
  play_rings_draw(&sp_->rings, &g_play_view);
  EXPECT_EQ(sp_->rings.drawn, 2u);
  // Each ring shown hands its shape to the renderer (refused here, with no
  // draw lists).
  EXPECT_EQ(g_play_show.ring_shapes + g_play_show.refused - shown.ring_shapes - shown.refused, 2u);
  EXPECT_EQ(sp_->rings.last_grey, 0xFFFFFFFFu);  // the second ring: nothing scored
  EXPECT_EQ(play_rings_lane_at(&sp_->rings, 19), 1);
  EXPECT_EQ(play_rings_lane_at(&sp_->rings, 20), -1);
  EXPECT_EQ(play_rings_lane_at(&sp_->rings, 30), 2);
}

// ---- The play view ----

class PlayViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    play_state_reset();
    saved_ = g_main_window;
    camera_ = g_scene_camera;
    g_main_window.width = 1600;
    g_main_window.height = 900;
    g_scene_camera.world = math_mat34_identity();
    g_scene_camera.eye_offset = Vec4{0, 0, 0, 0};
    g_play.lane_count = 4;
  }
  void TearDown() override {
    g_main_window = saved_;
    g_scene_camera = camera_;
    play_state_reset();
  }
  // A camera at height 10 looking down, turned about y by `angle`: its
  // first column (cos, 0, sin), its third (sin, 0, -cos).
  static void camera(f32 angle) {
    Mat34 m = math_mat34_identity();
    m.r[0] = Vec4{std::cos(angle), 0.0f, std::sin(angle), 0.0f};
    m.r[1] = Vec4{0.0f, 1.0f, 0.0f, 0.0f};
    m.r[2] = Vec4{std::sin(angle), 0.0f, -std::cos(angle), 10.0f};
    g_scene_camera.world = m;
  }
  MainWindow saved_{};
  CameraRecord camera_{};
};

TEST_F(PlayViewTest, TheExtentsFollowTheAspectThePlayersAndTheTimeScale) {
  game_setup_view_projection();
  const PlayView& v = g_play_view;
  EXPECT_NEAR(v.half[0], 12.683797f * 16.0f / 9.0f, 1e-4f);
  EXPECT_NEAR(v.half[0], 22.549f, 1e-3f);
  EXPECT_FLOAT_EQ(-v.half[1], 12.683797f);
  EXPECT_FLOAT_EQ(v.lane_width, -2.0f * 12.683797f / 5.0f);
  EXPECT_FLOAT_EQ(v.depth_scale, 2.0f * v.half[0] / 36.0f);
  g_play.players = 2;
  game_setup_view_projection();
  EXPECT_NEAR(v.half[0], 0.75f * 16.0f / 9.0f * 12.683797f, 1e-4f);
  EXPECT_FLOAT_EQ(-v.half[1], 6.3418984f);
  EXPECT_FLOAT_EQ(v.centre[1][1], -12.683797f / 2.0f);
  g_play.players = 1;
  // Half speed: the viewport spans -8 to 12.
  g_play_view.far_extent = 12.0f;
  g_play_view.near_extent = 4.0f;
  game_setup_view_projection();
  EXPECT_NEAR(game_view_to_field(0, -v.half[0]), -8.0f, 1e-5f);
  EXPECT_NEAR(game_view_to_field(0, v.half[0]), 12.0f, 1e-5f);
  EXPECT_NEAR(game_view_to_field_axis(3.0f), -(game_view_to_field(0, 3.0f) + 4.0f), 1e-5f);
  // A window without height keeps the last aspect.
  g_main_window.width = 800;
  g_main_window.height = 0;
  game_setup_view_projection();
  EXPECT_FLOAT_EQ(v.aspect, 16.0f / 9.0f);
}

TEST_F(PlayViewTest, AnEdgeParallelToTheGroundKeepsItsBound) {
  const f32 s = 16.0f / 9.0f * std::tan(0.4f);
  // Turned so that the second edge direction runs along the ground: the
  // limit stays 50.
  camera(-std::atan(1.0f / s));
  g_play_view.view_depth = 7.0f;
  game_setup_view_projection();
  EXPECT_EQ(g_play_view.view_limit, 50.0f);
  EXPECT_NE(g_play_view.view_depth, 7.0f);
  // Turned the other way the first edge does, and the depth keeps its value.
  camera(std::atan(1.0f / s));
  g_play_view.view_depth = 7.0f;
  const u32 held = g_play_view.held_bounds;
  game_setup_view_projection();
  EXPECT_EQ(g_play_view.view_depth, 7.0f);
  EXPECT_EQ(g_play_view.held_bounds, held + 1);
  EXPECT_LT(g_play_view.view_limit, 50.0f);
}

TEST_F(PlayViewTest, TheRenderersLayoutIsTheInverseAtBothEdgesAndTheOuterLanes) {
  for (u32 players : {1u, 2u}) {
    g_play.players = players;
    game_setup_view_projection();
    const PlayView& v = g_play_view;
    for (u32 p = 0; p < players; ++p) {
      const f32 left = -(v.near_extent + 4.0f);
      const Vec4 out = rend_layout_to_screen(p, Vec4{left, v.far_extent, 0, 0}, Vec4{-1.0f, 4.0f, 0, 0});
      SCOPED_TRACE(testing::Message() << players << " " << p);
      EXPECT_NEAR(out.x, v.centre[p][0] - v.half[0], 1e-4f);
      EXPECT_NEAR(out.z, v.centre[p][0] + v.half[0], 1e-4f);
      EXPECT_NEAR(game_view_to_field(p, out.x), left, 1e-4f);
      EXPECT_NEAR(game_view_to_field(p, out.z), v.far_extent, 1e-4f);
      // Lane -1 and lane N lie on the field's two long edges.
      const f32 hh = -v.half[1];
      EXPECT_NEAR(out.y, v.centre[p][1] + hh, 1e-4f);
      EXPECT_NEAR(out.w, v.centre[p][1] - hh, 1e-4f);
      for (f32 y : {out.y, out.w}) {
        const f32 lane = ((y - v.centre[p][1]) / v.half[1] * 0.5f + 0.5f) * 5.0f - 1.0f;
        EXPECT_NEAR(lane, y == out.y ? -1.0f : 4.0f, 1e-4f);
      }
    }
  }
}

// ---- The sound time line over the mixer ----

class TimelineTest : public zvtest::SongPlayTest {
 protected:
  static constexpr u32 kRow = 52;
  static constexpr f32 kRate = 10.0f;

  void SetUp() override {
    SongPlayTest::SetUp();
    list_mark_ = mem_up_mark(&g_arena);
    // A 2-second sound with its reversed rendering.
    sound_ = zvtest::song_smooth_noise(96000, 21, 0.6);
    bind(kRow, sound_);
    play_timeline_init(&t_, 0, kRate, 80);
    play_timeline_push_cue_at_pos(&t_, kRow, nullptr, 10.0f, 1.0f, 255);  // steps 10 to 30
    play_timeline_sort(&t_);
  }
  void TearDown() override {
    play_timeline_clear(&t_);
    mem_up_restore(&g_arena, list_mark_);
    SongPlayTest::TearDown();
  }
  // The time line at mark m (the audio offset taken off).
  void at(f32 m, bool backwards) { play_timeline_update(&t_, backwards, m - play_audio_offset() * kRate); }
  const CueInstance* voice(u32 i) const { return i < t_.voice_count ? cue_instance(t_.voices[i].handle) : nullptr; }

  SoundTimeline t_{};
  std::vector<int16_t> sound_;
  u8* list_mark_ = nullptr;
};

TEST_F(TimelineTest, AnEventEnteredLateStartsPartWayUnlessTooLittleIsLeft) {
  ASSERT_EQ(t_.load.count, 1u);
  EXPECT_FLOAT_EQ(t_.load.entries[0].end, 30.0f);
  at(29.8f, false);  // 0.02 s left
  EXPECT_EQ(t_.voice_count, 0u);
  EXPECT_EQ(t_.load.cursor, 1u);
  play_timeline_clear(&t_);
  at(29.6f, false);  // 0.04 s left
  ASSERT_NE(voice(0), nullptr);
  EXPECT_NEAR(voice(0)->position, 1.96f, 1e-4f);
  EXPECT_EQ(voice(0)->flags & kCueAlternate, 0);
}

TEST_F(TimelineTest, TurningBackInsideAnEventPlaysItsReversedSoundFromTheMatchingPoint) {
  at(15.0f, false);
  ASSERT_NE(voice(0), nullptr);
  EXPECT_NEAR(voice(0)->position, 0.5f, 1e-4f);
  at(15.0f, true);
  ASSERT_EQ(t_.voice_count, 1u);
  ASSERT_NE(voice(0), nullptr);
  EXPECT_NEAR(voice(0)->position, 1.5f, 1e-4f);
  EXPECT_NE(voice(0)->flags & kCueAlternate, 0);
  // In the mix: the reversed rendering from 1.5 s (the cross-correlation's
  // peak lies within a frame of it).
  plat::harness::audio_capture_clear();
  for (u32 i = 0; i < 3; ++i) frame();
  const plat::harness::AudioCapture& cap = capture();
  u64 first = 0;
  while (first < cap.frames() && cap.at(first, 0) == 0.0f) ++first;
  constexpr u32 kWindow = 256;
  ASSERT_GE(cap.frames(), first + kWindow);
  std::vector<f32> rev(96000);
  for (u32 i = 0; i < 96000; ++i) rev[i] = static_cast<f32>(sound_[2 * (95999 - i)]) / 32767.0f;
  std::vector<f32> got(kWindow);
  for (u32 k = 0; k < kWindow; ++k) got[k] = cap.at(first + k, 0);
  f64 best = -2.0;
  u32 best_lag = 0;
  for (u32 lag = 0; lag + kWindow < 96000; lag += 4) {
    f64 dot = 0, a2 = 0, b2 = 0;
    for (u32 k = 0; k < kWindow; ++k) {
      const f64 a = got[k];
      const f64 b = rev[lag + k];
      dot += a * b;
      a2 += a * a;
      b2 += b * b;
    }
    const f64 r = a2 > 0 && b2 > 0 ? dot / std::sqrt(a2 * b2) : 0.0;
    if (r > best) {
      best = r;
      best_lag = lag;
    }
  }
  EXPECT_GT(best, 0.9);
  EXPECT_NEAR(static_cast<f64>(best_lag) / 48000.0, 1.5, 0.045);
}

TEST_F(TimelineTest, TurningForwardForgetsSoundsStartedAfterItsCursor) {
  at(1.0f, false);
  play_timeline_play_cue_now(&t_, nullptr, kRow, 1.0f, 255);
  at(5.0f, false);
  play_timeline_play_cue_now(&t_, nullptr, kRow, 1.0f, 255);
  EXPECT_EQ(t_.live.count, 2u);
  EXPECT_EQ(t_.live.cursor, 2u);
  at(4.0f, true);
  EXPECT_NE(play_timeline_play_cue_now(&t_, nullptr, kRow, 1.0f, 255), 0u);
  EXPECT_NE(voice(t_.voice_count - 1)->flags & kCueAlternate, 0);  // against the recorded direction
  at(3.0f, true);
  play_timeline_play_cue_now(&t_, nullptr, kRow, 1.0f, 255);
  EXPECT_EQ(t_.live.count, 4u);
  // Forward again at 3.5: the sound of step 5 and those of the backward run
  // lie after the cursor.
  at(3.5f, false);
  ASSERT_EQ(t_.live.count, 1u);
  EXPECT_NEAR(t_.live.entries[0].start, 1.0f, 1e-4f);
  // The checkpoint keeps the live count; the restore cuts back to it.
  play_timeline_checkpoint_save(&t_);
  at(6.0f, false);
  play_timeline_play_cue_now(&t_, nullptr, kRow, 1.0f, 255);
  play_timeline_play_cue_now(&t_, nullptr, kRow, 1.0f, 255);
  EXPECT_EQ(t_.live.count, 3u);
  play_timeline_relink(&t_);
  EXPECT_EQ(t_.live.count, 1u);
  EXPECT_EQ(t_.live.cursor, 0u);
  EXPECT_EQ(t_.load.cursor, 0u);
}

TEST_F(TimelineTest, AFullVoiceTableStartsNothingButKeepsTheEventAndAFullListPlaysWithoutKeeping) {
  // A cue that may play 80 instances at once.
  const u16 fwd = memory_sound(kPcm, sound_).index;
  const u16 rev = memory_sound(kPcm, sndw::reversed(sound_, 2)).index;
  g_cues.bindings[kRow] = CueBinding{cue(sndw::cue_single(fwd, false, rev), 80, 80), params(2), {0, 0}};
  play_timeline_clear(&t_);
  at(1.0f, false);
  for (u32 i = 0; i < kTimelineVoices; ++i) play_timeline_play_cue_now(&t_, nullptr, kRow, 1.0f, 255);
  EXPECT_EQ(t_.voice_count, kTimelineVoices);
  EXPECT_EQ(t_.starts, kTimelineVoices);
  EXPECT_EQ(play_timeline_play_cue_now(&t_, nullptr, kRow, 1.0f, 255), 0u);
  EXPECT_EQ(t_.starts, kTimelineVoices);
  EXPECT_EQ(t_.live.count, kTimelineVoices + 1);  // the one not started is kept too
  EXPECT_EQ(t_.unkept_plays, 0u);
  play_timeline_clear(&t_);
  EXPECT_EQ(t_.voice_count, 0u);
  at(1.0f, false);
  t_.live.count = t_.live.capacity;
  const u32 unkept = t_.unkept_plays;
  EXPECT_NE(play_timeline_play_cue_now(&t_, nullptr, kRow, 1.0f, 255), 0u);  // plays, not kept
  EXPECT_EQ(t_.unkept_plays, unkept + 1);
  t_.live.count = 0;
  // The scratch refuses past its room.
  SoundTimeline s{};
  play_timeline_init(&s, 0, kRate, 0);
  u32 kept = 0;
  for (u32 i = 0; i < kTimelineScratch + 2; ++i) kept += play_timeline_push_cue(&s, kRow, 1.0f, 0, 255) ? 1u : 0u;
  play_timeline_sort(&s);
  EXPECT_EQ(kept, kTimelineScratch);
  EXPECT_EQ(s.refused_pushes, 2u);
  EXPECT_EQ(s.load.count, kTimelineScratch);
}

// Positioned events are placed for the time line's listener: left of its
// middle they are heard louder on the left; without a listener, or without
// a position, they play centred.
TEST_F(TimelineTest, PositionedEventsAreHeardWhereTheyLie) {
  // A camera at the origin looking along z, its x to the screen's left: the
  // point lies three quarters of the way to the left edge.
  const f32 left_of_middle[3] = {7.5f, 0.0f, 10.0f};
  struct Case {
    bool listener;
    const f32* position;
    bool placed;
  };
  const Case cases[] = {{true, left_of_middle, true}, {false, left_of_middle, false}, {true, nullptr, false}};
  for (const Case& c : cases) {
    play_timeline_clear(&t_);
    play_timeline_set_listener(&t_, CueListener{math_mat34_identity(), c.listener ? 1.0f : 0.0f, 0.5f});
    at(1.0f, false);
    const u32 placed = t_.placed;
    const u32 h = play_timeline_play_cue_now(&t_, c.position, kRow, 1.0f, 255);
    ASSERT_NE(cue_instance(h), nullptr);
    EXPECT_EQ((cue_instance(h)->flags & kCuePlaced) != 0, c.placed) << c.listener;
    EXPECT_EQ(t_.placed - placed, c.placed ? 1u : 0u);
    plat::harness::audio_capture_clear();
    for (u32 i = 0; i < 6; ++i) frame();
    const f64 l = plat::harness::capture_rms(capture(), 0, 0, capture().frames());
    const f64 r = plat::harness::capture_rms(capture(), 1, 0, capture().frames());
    ASSERT_GT(l, 0.01);
    if (c.placed) {
      EXPECT_NEAR(r / l, 0.25, 0.02);  // three quarters of the way to the left edge
    } else {
      EXPECT_NEAR(r / l, 1.0, 0.2);
    }
  }
}

// The song play's listener is the player's play view, where the sounds
// lie: a sound pans by its lane (the first lane to the left, the last to
// the right, the middle lane centred), whatever its depth on the field,
// and falls off beyond the viewport's depth edges.
TEST(SoundListener, PositionedSoundsPanByTheirLane) {
  const PlayView kept = g_play_view;
  const u32 lanes = g_play.lane_count;
  play_view_defaults();
  g_play.lane_count = 5;
  game_setup_view_projection();
  const CueListener l = play_sound_listener(0);
  const auto gains = [&](f32 depth, f32 lane) {
    const Vec4 p = play_field_view_position(0, depth, lane);
    const f32 at[3] = {p.x, p.y, p.z};
    return cue_place_gains(at, l);
  };
  for (f32 depth : {-4.0f, 0.0f, 12.0f}) {
    SCOPED_TRACE(depth);
    const CuePlace first = gains(depth, 0.0f);
    const CuePlace middle = gains(depth, 2.0f);
    const CuePlace last = gains(depth, 4.0f);
    EXPECT_FLOAT_EQ(first.left, 1.0f);
    EXPECT_LT(first.right, 0.5f);
    EXPECT_FLOAT_EQ(last.right, 1.0f);
    EXPECT_FLOAT_EQ(last.left, first.right);
    EXPECT_FLOAT_EQ(middle.left, 1.0f);
    EXPECT_FLOAT_EQ(middle.right, 1.0f);
  }
  // Twice the field's length ahead: half a screen out of view, at a half.
  const CuePlace far = gains(2.0f * g_play_view.far_extent + 12.0f, 2.0f);
  EXPECT_NEAR(far.left, far.right, 1e-6f);
  EXPECT_LT(far.left, 0.75f);
  g_play_view = kept;
  g_play.lane_count = lanes;
}

// ---- A generated chart, straight and rewound ----

class ReplayTest : public zvtest::SongPlayTest {
 protected:
  // Steps the lists from x0 to x1 on a grid of quarter steps, firing in the
  // lane of every fire event at its step except each fourth one (so that
  // no multiplier builds up).
  void run(f32 x0, f32 x1) {
    SongPlay* sp = player();
    const f32 d = x1 >= x0 ? 0.25f : -0.25f;
    const bool b = d < 0.0f;
    for (f32 x = x0; b ? x >= x1 : x <= x1; x += d) {
      g_play.clock.last_position = g_play.clock.position;
      g_play.clock.position = x;
      if (b) g_play.clock.last_backward_position = x;
      bool fire = false;
      i32 lane = 0;
      for (u32 i = 0; i < sp->hits.count && !b; ++i) {
        const EventEntry& e = sp->hits.entries[i];
        if (e.position == x && i % 4 != 3) {
          fire = true;
          lane = e.lane;
        }
      }
      play_timeline_update(&sp->timeline, b, x);
      const bool left = play_hits_update(&sp->hits, nullptr, x, static_cast<f32>(lane), lane, fire, b);
      play_rings_update(&sp->rings, x, static_cast<f32>(lane), lane, b, left);
    }
  }
  // The hit cues played after step `after`: start and variation.
  std::vector<std::pair<f32, u8>> hit_cues(f32 after) {
    std::vector<std::pair<f32, u8>> out;
    const TimedEventList& l = player()->timeline.live;
    for (u32 i = 0; i < l.count; ++i) {
      if (l.entries[i].cue == kHitCue && l.entries[i].start > after) out.emplace_back(l.entries[i].start, l.entries[i].variation);
    }
    return out;
  }
};

TEST_F(ReplayTest, AStraightAndARewoundRunOfAGeneratedChartEndAlike) {
  song(4.0f);
  load(0);
  // A melody whose note changes every step (key offset 5), so that each
  // hit's variation names its step.
  std::vector<u8> melody(8 + 4096);
  const u16 notes = 4096;
  std::memcpy(&melody[4], &notes, sizeof(notes));
  melody[7] = 5;
  for (u32 i = 0; i < notes; ++i) melody[8 + i] = static_cast<u8>(i % 23);
  g_play.melody = melody.data();
  SongPlay* sp = player();
  // The standard mode's walk filled the lists from the chart.
  ASSERT_EQ(sp->hits.count, sp->hits.capacity);
  ASSERT_GT(sp->hits.count, 20u);
  ASSERT_EQ(sp->rings.count, sp->rings.capacity);
  ASSERT_NE(sp->timeline.live.entries, nullptr);
  const f32 end = sp->hits.entries[20].position + 2.0f;
  const f32 turn = sp->hits.entries[10].position;
  const f32 back_to = sp->hits.entries[4].position - 0.5f;
  run(0.0f, end);
  const u32 straight = song_digest_invariant();
  const HitCounts counts = play_hits_counts(&sp->hits);
  EXPECT_GT(counts.rows[0], 10u);
  EXPECT_GT(counts.misses, 3u);
  const auto straight_cues = hit_cues(back_to + 3.0f);
  ASSERT_FALSE(straight_cues.empty());
  play_reset_run(true);
  g_play.clock.position = 0.0f;
  run(0.0f, turn);
  run(turn - 0.25f, back_to);
  run(back_to + 0.25f, end);
  EXPECT_EQ(song_digest_invariant(), straight);
  EXPECT_EQ(hit_cues(back_to + 3.0f), straight_cues);
  // Each variation is (key + 9) mod 12 plus the note at the hit's step
  // (a hit here is judged at its own step, the cue's start less the offset).
  const f32 offset = play_audio_offset() * g_play.steps_per_second;
  for (const auto& [start, variation] : straight_cues) {
    const u32 step = static_cast<u32>(std::lround(start - offset));
    EXPECT_EQ(variation, 2 + step % 23) << start;
  }
  g_play.melody = nullptr;
}

// The chart objects and beat objects of a generated chart through the
// level mode's advance and update and the beat pass, straight and with a
// turn: the invariant digest covers both pools' rows and stamps. The ship
// keeps to every other beat run's lane, firing at its start (the rest are
// missed), and otherwise to the lane of the next row-4 object to pass.
class ObjectReplayTest : public ReplayTest {
 protected:
  void objects_run(f32 x0, f32 x1) {
    SongPlay* sp = player();
    const f32 d = x1 >= x0 ? 0.25f : -0.25f;
    const bool b = d < 0.0f;
    for (f32 x = x0; b ? x >= x1 : x <= x1; x += d) {
      g_play.clock.last_position = g_play.clock.position;
      g_play.clock.position = x;
      g_play.clock.clamped_seconds = x > 0.0f ? x * g_play.seconds_per_step : 0.0f;
      if (b) music_toggles_undo(&g_song_music, g_play.clock.clamped_seconds);
      if (b) g_play.clock.last_backward_position = x;
      g_play.direction_flags = static_cast<u8>(b ? kDirBackNow : 0);
      i32 lane = 0;
      bool press = false;
      const ChartObjectPool* objects = stdmode_object_pool(sp->level_mode);
      for (i32 i = 0; i < objects->count; ++i) {
        const ChartObject& o = objects->objects[i];
        if (o.pass_time - 12.0f <= x && x < o.pass_time) lane = o.lane;
      }
      for (i32 i = 0; i < sp->beats.count; ++i) {
        const BeatObject& o = sp->beats.objects[i];
        if (static_cast<f32>(o.from) - 2.0f > x || x >= static_cast<f32>(o.to)) continue;
        lane = i % 2 == 0 ? o.lane : (o.lane + 1) % 3;
        press = i % 2 == 0 && x == static_cast<f32>(o.from) && !b;
      }
      sp->ship.lane_position = static_cast<f32>(lane);
      if (!b && x > sp->furthest) {
        sp->furthest = x;
        sp->level_mode->ops->advance_to(sp->level_mode, x);
      }
      if (b) sp->furthest = x;
      sp->level_mode->ops->update(sp->level_mode, g_play.chart_record, x, static_cast<f32>(lane), lane, b ? 1 : 0);
      stdmode_beat_objects_update(press, &sp->beats, x, static_cast<f32>(lane), lane, !b, b);
    }
  }
};

TEST_F(ObjectReplayTest, ChartObjectsAndBeatObjectsEndAlikeStraightAndRewound) {
  song(4.0f);
  load(0);
  SongPlay* sp = player();
  const ChartObjectPool* objects = stdmode_object_pool(sp->level_mode);
  ASSERT_NE(objects, nullptr);
  ASSERT_GT(objects->count, 2);
  ASSERT_GT(sp->beats.count, 2);
  // Past the third beat run and the third object: objects struck and
  // passed.
  const f32 end = std::fmax(static_cast<f32>(sp->beats.objects[2].to) + 16.0f, objects->objects[2].pass_time + 8.0f);
  const f32 turn = end - 6.0f;
  const f32 back_to = static_cast<f32>(sp->beats.objects[0].from) - 4.0f;
  sp->furthest = -1e30f;
  objects_run(0.0f, end);
  const u32 straight = song_digest_invariant();
  u32 struck = 0, passed = 0, caught = 0, missed = 0;
  stdmode_chart_objects_tally(objects, &struck, &passed);
  stdmode_beat_objects_tally(&sp->beats, &caught, &missed);
  EXPECT_GT(struck, 0u);
  EXPECT_GT(passed, 0u);
  EXPECT_GT(caught, 0u);
  EXPECT_GT(missed, 0u);
  play_reset_run(false);  // a restart as the pause menu's
  g_play.clock.position = 0.0f;
  sp->furthest = -1e30f;
  objects_run(0.0f, turn);
  objects_run(turn - 0.25f, back_to);
  objects_run(back_to + 0.25f, end);
  EXPECT_EQ(song_digest_invariant(), straight);
}

// ---- Items and targets played straight and rewound -------------------------------------------

// The whole player's step (ship, level mode, lists) on a grid of quarter
// steps with the clock's direction flags as the frame sets them; nothing
// is pressed, so the ship keeps its lane unless a target grips it, and
// items in its lane strike it while the others pass.
class PoolReplayTest : public zvtest::SongPlayTest {
 protected:
  // Steps from x0 to x1; going forwards, the invariant digest of each
  // grid point is kept.
  void steps(f32 x0, f32 x1, bool keep) {
    const f32 d = x1 >= x0 ? 0.25f : -0.25f;
    const bool b = d < 0.0f;
    for (f32 x = x0; b ? x >= x1 : x <= x1; x += d) {
      g_play.clock.last_position = g_play.clock.position;
      g_play.clock.position = x;
      // The song's seconds follow the position, and time going back undoes
      // the music's performance changes, as the music's sync does.
      g_play.clock.clamped_seconds = x > 0.0f ? x * g_play.seconds_per_step : 0.0f;
      if (b) music_toggles_undo(&g_song_music, g_play.clock.clamped_seconds);
      if (b) g_play.clock.last_backward_position = x;
      g_play.direction_flags = static_cast<u8>((g_play.direction_flags & ~(kDirBackNow | kDirBackLast)) |
                                               ((g_play.direction_flags & kDirBackNow) != 0 ? kDirBackLast : 0) |
                                               (b ? kDirBackNow : 0));
      // The player's one move: from lane 0 to lane 2 at step 100, so that
      // items and targets of lane 2 before it pass, those after it strike,
      // and a later target of lane 0 passes.
      if (!b) {
        player()->ship.target.target_lane = x < kMoveAt ? 0 : 2;
      }
      play_step(player(), g_play.chart_record, x, b, b);
      ++g_frame.frame_counter;
      if (keep) digests_[x] = song_digest_invariant();
    }
  }
  static constexpr f32 kMoveAt = 100.0f;
  std::map<f32, u32> digests_;
};

TEST_F(PoolReplayTest, AModeZeroChartStraightAndRewoundAcrossStrikesAndPasses) {
  song(4.0f);
  load(0, 0, 2);
  SongPlay* sp = player();
  ASSERT_NE(sp->level_mode, nullptr);
  ASSERT_NE(sp->targets, nullptr);
  const TimedItemPool* items = sp->level_mode->ops->item_pool(sp->level_mode);
  ASSERT_NE(items, nullptr);
  ASSERT_GT(items->count, 4);
  ASSERT_GT(sp->targets->count, 1);
  // Difficulty 2: three lanes, so a ship two lanes off a target is beyond
  // its grip. The hit list and rings stay out: their own replay is the test above.
  sp->hits.count = 0;
  sp->rings.count = 0;
  const f32 end = 280.0f;
  const f32 turn = 270.0f;
  const f32 back_to = 120.0f;
  // The straight run is the fresh load's; the rewound one follows a
  // restart, which must leave every pool as the load did.
  steps(0.0f, end, true);
  const u32 straight = song_digest_invariant();
  const SongPoolCounts at_end = song_pool_counts(sp);
  EXPECT_GT(at_end.items_struck, 0u);
  EXPECT_GT(at_end.items_passed, 0u);
  EXPECT_GT(at_end.targets_struck, 0u);
  EXPECT_GT(at_end.targets_passed, 0u);
  // A restart as the pause menu's: the music from the start too.
  play_reset_run(false);
  g_play.clock.position = 0.0f;
  steps(0.0f, turn, false);
  const SongPoolCounts before = song_pool_counts(sp);
  steps(turn - 0.25f, back_to, false);
  // The rewind took back strikes and passes of both pools.
  const SongPoolCounts after = song_pool_counts(sp);
  EXPECT_LT(after.items_struck, before.items_struck);
  EXPECT_LT(after.items_passed, before.items_passed);
  EXPECT_LT(after.targets_struck, before.targets_struck);
  EXPECT_LT(after.targets_passed, before.targets_passed);
  ASSERT_EQ(digests_.count(back_to), 1u);
  EXPECT_EQ(song_digest_invariant(), digests_[back_to]) << "at the turn";
  steps(back_to + 0.25f, end, false);
  EXPECT_EQ(song_digest_invariant(), straight) << "at the end";
  const SongPoolCounts replayed = song_pool_counts(sp);
  EXPECT_EQ(replayed.items_struck, at_end.items_struck);
  EXPECT_EQ(replayed.items_passed, at_end.items_passed);
  EXPECT_EQ(replayed.targets_struck, at_end.targets_struck);
  EXPECT_EQ(replayed.targets_passed, at_end.targets_passed);
}

}  // namespace
