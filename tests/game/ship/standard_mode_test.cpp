// The standard level mode over recording placeholders: the order in which
// each operation reaches the pools it owns, the effect-entry lists, the
// lane pulse histories under a scripted spectrum band, the checkpoint pair
// and the timed-item queries.
#include <string>
#include <vector>

#include "engine/core/arena.h"
#include "game/content/chart_word.h"
#include "game/ship/standard_mode.h"
#include "platform/common/harness.h"
#include "tests/game/ship/ship_fixture.h"

namespace zvtest {
namespace {

using Calls = std::vector<std::string>;

// Packs one chart step. The lanes argument is a bit mask with lane i at bit i, so 0b101 puts the
// row in lanes 0 and 2, and row_word(0, 0) is an empty step.
u32 row_word(u8 lanes, u8 row) { return chart_word_pack(ChartWordFields{{lanes, 0}, {row, 0}, 0, 0, 0, 0}); }

// Gives each test a six-step chart in three lanes, two effect entries and the fake host, with the
// call log cleared so that a test sees its own calls alone. The chart, the effect set and the
// actors live in the fixture and are handed over by pointer, so they outlast the mode that reads
// them.
class StandardModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = FakeSongPlay{};
    install_fake_host();
    // Taken before a mode is made, so that TearDown can roll the arena back in one go, however
    // many modes a test has made.
    mark_ = mem_up_mark(&g_arena);
    // Row 1 in lanes {0, 2} and {1}; two runs of row 2 in lane 1.
    words_ = {row_word(0b101, 1), row_word(0b010, 2), row_word(0b010, 2), row_word(0, 0), row_word(0b010, 2), row_word(0b010, 1)};
    // The chart points into words_ and does not own it. A test that assigns words_ anew must also
    // build the chart anew, or its pointer and its count go stale.
    g_fake.chart = PlayChart{words_.data(), static_cast<u32>(words_.size()), 3, 1};
    set_.count = 2;
    // The two entries differ on purpose: only entry 1 carries a list flag, so entry 0 falls into
    // the general list.
    set_.entries[0].flags = kEntryPulses;
    set_.entries[1].flags = kEntryList04 | kEntryPulses;
    g_fake.effects = &set_;
    plat::harness::calllog_enable(true);
    plat::harness::calllog_clear();
  }
  void TearDown() override {
    plat::harness::calllog_enable(false);
    // The host table is global. Clearing it keeps the fake's functions from reaching tests that
    // run after this fixture.
    g_ship_host = ShipHostOps{};
    mem_up_restore(&g_arena, mark_);
  }

  // Brings a mode up in the order the operations need: create, begin on the fake play, then reset.
  // What begin reads from g_fake, such as the chart and the effect set, must be in place before
  // the call. The cast back to the full type relies on base sitting at the start of
  // StandardLevelMode.
  StandardLevelMode* make() {
    LevelMode* lm = stdmode_create();
    EXPECT_NE(lm, nullptr);
    lm->ops->begin(lm, fake_song_play(), nullptr);
    lm->ops->reset(lm);
    return reinterpret_cast<StandardLevelMode*>(lm);
  }
  // Three actors: lanes 0, 1 and 1, the last one the spare.
  void give_actors(StandardLevelMode* m) {
    // Starts from blank actors so that values from an earlier call don't linger. Actor 1 and the
    // spare share lane 1, so a test can tell whether the spare is skipped by role and not by lane.
    for (u32 i = 0; i < 3; ++i) actors_[i] = LaneActor{};
    actors_[0].lane = 0;
    actors_[1].lane = 1;
    actors_[1].entry = 1;
    actors_[2].lane = 1;
    m->actors = actors_;
    m->actor_count = 3;
    m->spare_actor = &actors_[2];
  }
  // Returns the log in call order without the pulse and beam calls, so the expected lists need not
  // name them. Pulse acceptance is checked through the actors' own counts instead.
  static Calls calls() {
    Calls out;
    for (const std::string& c : plat::harness::calllog_entries())
      if (c != "lane_actor_accept_pulse" && c != "game_span_beam_draw") out.push_back(c);
    return out;
  }

  u8* mark_ = nullptr;
  std::vector<u32> words_;
  LevelEffectSet set_{};
  LaneActor actors_[3];
};

TEST_F(StandardModeTest, BeginCarvesFromTheChartAndRunsItsStepsInOrder) {
  StandardLevelMode* m = make();
  EXPECT_EQ(m->base.ops, &kStandardModeOps);
  // Step 0 has row 1 in lanes 0 and 2, and step 5 has it in lane 1: 2 + 1 = 3 items.
  EXPECT_EQ(m->items.count, 3);  // lanes of row-1 steps
  EXPECT_EQ(m->items.song_play, fake_song_play());
  // Steps 1 and 2 join into one run in lane 1. The empty step 3 ends it, so step 4 is a second run
  // of its own.
  EXPECT_EQ(m->spans.count, 2);  // runs of row 2 in a lane
  // Compared by address: the mode refers to the entries of the level's set and keeps no copies,
  // and slots past the set's count are null.
  EXPECT_EQ(m->entries[0], &set_.entries[0]);
  EXPECT_EQ(m->entries[2], nullptr);
  EXPECT_EQ(m->effect_pools[1].capacity, kEffectPoolSlots);
  // The log spans begin and reset together, since make runs both, which is why the span and target
  // resets show up twice.
  const Calls want = {"fx_pool_init",          "fx_pool_init",           "stdmode_spans_reset",
                      "stdmode_spans_effects_build", "stdmode_chart_objects_build", "stdmode_targets_begin",
                      "stdmode_targets_reset", "lane_grid_build",       "stdmode_items_reset",    "stdmode_spans_reset",
                      "stdmode_chart_objects_reset", "stdmode_targets_reset"};
  EXPECT_EQ(calls(), want);
  for (i32 i = 0; i < m->items.count; ++i) {
    EXPECT_EQ(m->items.items[i].state, 1);
    EXPECT_EQ(m->items.items[i].scored.row, kItemRowNone);
  }
}

TEST_F(StandardModeTest, EachOperationReachesItsPoolsInOrder) {
  StandardLevelMode* m = make();
  give_actors(m);
  LevelMode* lm = &m->base;
  struct Case {
    const char* name;
    void (*run)(LevelMode*);
    Calls want;
  };
  // The cases share one mode and run in this order, so state left by one carries into the next.
  // The lambdas capture nothing, as they must convert to plain function pointers, and so they set
  // the scene through g_fake. Two actor calls for three actors means the spare was passed over.
  const Case cases[] = {
      {"update forwards across a step",
       [](LevelMode* l) {
         // Going from 3.5 to 4.25 crosses step 4, so the actors run forward before they are
         // updated.
         g_fake.previous = 3.5f;
         l->ops->update(l, nullptr, 4.25f, 1.0f, 1, 0);
       },
       {"lane_actor_forward", "lane_actor_forward", "lane_actor_update", "lane_actor_update", "fx_pool_age",
        "fx_pool_age", "stdmode_spans_update", "stdmode_chart_objects_update"}},
      {"update backwards",
       [](LevelMode* l) {
         // The last argument marks time running back. Only the first stage changes, from forward
         // to rewind; the order of the rest stays the same.
         g_fake.previous = 4.25f;
         l->ops->update(l, nullptr, 4.0f, 1.0f, 1, 1);
       },
       {"lane_actor_rewind", "lane_actor_rewind", "lane_actor_update", "lane_actor_update", "fx_pool_age",
        "fx_pool_age", "stdmode_spans_update", "stdmode_chart_objects_update"}},
      {"advance", [](LevelMode* l) { l->ops->advance_to(l, 9.0f); },
       {"stdmode_spans_advance_to", "stdmode_chart_objects_advance_to"}},
      {"draw", [](LevelMode* l) { l->ops->draw(l, nullptr, nullptr); },
       {"fx_pool_draw", "fx_pool_draw", "lane_actor_draw", "lane_actor_draw", "stdmode_spans_draw",
        "stdmode_chart_objects_draw"}},
      {"step to", [](LevelMode* l) { l->ops->step_to(l, 30.5f); },
       {"lane_actor_forward", "lane_actor_forward", "stdmode_items_drop_older", "stdmode_spans_step_to",
        "stdmode_chart_objects_step", "stdmode_targets_step_to"}},
      {"flush", [](LevelMode* l) { l->ops->flush_pending(l); }, {"stdmode_items_flush"}},
      {"save without the mark", [](LevelMode* l) { l->ops->save_checkpoint(l, 0); },
       {"stdmode_spans_save", "stdmode_chart_objects_save", "stdmode_targets_save"}},
      {"save with the mark: the actors run to the play's start first",
       [](LevelMode* l) {
         // The play starts at 12.5, ahead of the song at 10.0. The actors move first and the
         // pending items are parked next, before the pools save their own state.
         g_fake.position = 10.0f;
         g_fake.start = 12.5f;
         l->ops->save_checkpoint(l, 1);
       },
       {"lane_actor_forward", "lane_actor_forward", "stdmode_items_park_pending", "stdmode_spans_save",
        "stdmode_chart_objects_save", "stdmode_targets_save"}},
      {"restore after the start", [](LevelMode* l) {
         // The song at 20.0 is already past the start at 12.5, so no actor is rewound and only the
         // three pools restore.
         g_fake.position = 20.0f;
         g_fake.start = 12.5f;
         l->ops->restore_checkpoint(l);
       },
       {"stdmode_spans_restore", "stdmode_chart_objects_restore", "stdmode_targets_restore"}},
      {"restore before the start: the actors rewind to the song position",
       [](LevelMode* l) {
         g_fake.position = 8.0f;
         g_fake.start = 12.5f;
         l->ops->restore_checkpoint(l);
       },
       {"lane_actor_rewind", "lane_actor_rewind", "stdmode_spans_restore", "stdmode_chart_objects_restore",
        "stdmode_targets_restore"}},
      {"reset paths", [](LevelMode* l) { l->ops->reset_paths(l); }, {}},
  };
  for (const Case& c : cases) {
    plat::harness::calllog_clear();
    c.run(lm);
    EXPECT_EQ(calls(), c.want) << c.name;
  }
  EXPECT_EQ(lm->ops->item_pool(lm), &m->items);
  // The spare actor was never touched; the others are retired.
  EXPECT_EQ(actors_[0].state, kActorRetired);
  EXPECT_EQ(actors_[1].state, kActorRetired);
  EXPECT_EQ(actors_[2].state, 0);
  EXPECT_EQ(actors_[2].pulse_count, 0u);
}

// Checks the sorting of entries into lists. The flags rank 0x04, 0x01, 0x08, 0x10, and an entry
// joins only the flagged list that ranks first. Entries under 0x08, 0x10 or no list flag also join
// the general list, while those under 0x04 or 0x01 stay out of it.
TEST_F(StandardModeTest, EffectEntriesFillTheListsByTheirFlags) {
  struct Case {
    const char* name;
    std::vector<u8> flags;
    std::vector<u8> lists[kEffectLists];  // general, 0x04, 0x08, 0x10, 0x01
    u32 dropped;
  };
  // Worked through: 0x1D holds 0x10, 0x08, 0x04 and 0x01, and lands in the 0x04 list alone. 0x19
  // lacks 0x04, so 0x01 takes it. 0x02 names no list, so 0x03 sorts just as 0x01 does.
  const Case cases[] = {
      {"one of each", {0x04, 0x01, 0x08, 0x10}, {{2, 3}, {0}, {2}, {3}, {1}}, 0},
      {"no list flag: general only", {0x00, 0x02}, {{0, 1}, {}, {}, {}, {}}, 0},
      {"0x04 wins over the rest", {0x1D}, {{}, {0}, {}, {}, {}}, 0},
      {"0x01 wins over 0x08 and 0x10", {0x19}, {{}, {}, {}, {}, {0}}, 0},
      {"0x08 wins over 0x10", {0x18, 0x10}, {{0, 1}, {}, {0}, {1}, {}}, 0},
      {"only 0x01: the general list stays empty", {0x01, 0x03}, {{}, {}, {}, {}, {0, 1}}, 0},
      {"six entries: the first four, two counted", {0x00, 0x00, 0x00, 0x00, 0x04, 0x04}, {{0, 1, 2, 3}, {}, {}, {}, {}}, 2},
  };
  for (const Case& c : cases) {
    // A count above four comes from bad data; the record holds four.
    LevelEffectSet set{};
    // The count keeps the full size while the loop below writes at most four entries. With six
    // flags, entries 4 and 5 are never read into a list and are counted as dropped: 6 - 4 = 2.
    set.count = static_cast<u8>(c.flags.size());
    for (u32 i = 0; i < c.flags.size() && i < kLevelEffectEntries; ++i) set.entries[i].flags = c.flags[i];
    g_fake.effects = &set;
    // A fresh mode for each case, made after the set is in place, because the lists are filled
    // while the mode is brought up.
    StandardLevelMode* m = make();
    for (u32 l = 0; l < kEffectLists; ++l) {
      const std::vector<u8> got(m->lists[l], m->lists[l] + m->list_counts[l]);
      EXPECT_EQ(got, c.lists[l]) << c.name << ", list " << l;
    }
    EXPECT_EQ(m->dropped_entries, c.dropped) << c.name;
    const u32 used = c.flags.size() < kLevelEffectEntries ? static_cast<u32>(c.flags.size()) : kLevelEffectEntries;
    for (u32 i = 0; i < kLevelEffectEntries; ++i) EXPECT_EQ(m->entries[i] != nullptr, i < used) << c.name << " " << i;
  }
}

TEST_F(StandardModeTest, ScriptedBandPulsesOpenAndCloseIntervalsOneActorPerLane) {
  StandardLevelMode* m = make();
  give_actors(m);
  // A fourth actor in lane 1 that takes pulses, beside actor 1.
  LaneActor more[4] = {actors_[0], actors_[1], actors_[2], actors_[1]};
  // Set on the copies, because give_actors leaves blank actors whose state does not take pulses.
  for (LaneActor& a : more) a.state = kActorFollowing;  // following: they take pulses
  m->actors = more;
  m->actor_count = 4;
  m->spare_actor = &more[2];
  struct Frame {
    f32 t, band;
  };
  // Hysteresis: opens at 1.0, holds down to 0.5, closes below it.
  const Frame script[] = {{1.0f, 0.9f}, {2.0f, 1.0f}, {3.0f, 0.7f}, {4.0f, 0.5f}, {5.0f, 0.49f},
                          {6.0f, 0.99f}, {7.0f, 1.2f}, {8.0f, 1.2f}, {9.0f, 0.1f}};
  // Traced: the band opens at 2.0, stays open through 0.7 and exactly 0.5, and closes at 5.0 on
  // 0.49. The 0.99 at 6.0 is too low to open again, so the second interval runs from 7.0 to 9.0.
  for (const Frame& f : script) {
    g_fake.position = f.t;  // an actor stamps a pulse with the song position
    stdmode_pulse_update(m, f.t, f.band);
  }
  // One band drives the whole field, so the three chart lanes must hold the same two intervals.
  for (u32 l = 0; l < 3; ++l) {
    const LanePulseHistory& h = m->pulses[l];
    ASSERT_EQ(h.count, 2) << l;
    EXPECT_EQ(h.intervals[0].start, 2.0f);
    EXPECT_EQ(h.intervals[0].end, 5.0f);
    EXPECT_EQ(h.intervals[1].start, 7.0f);
    EXPECT_EQ(h.intervals[1].end, 9.0f);
  }
  EXPECT_EQ(m->pulses[3].count, 0);  // beyond the chart's three lanes
  // Each pulse goes to one actor of its lane: lane 0's one actor takes the
  // first and refuses the second (5 steps later, closer than 8); in lane 1
  // the first taker refuses it too, so the second actor takes it; the
  // spare is never asked.
  EXPECT_EQ(more[0].pulse_count, 1u);
  EXPECT_EQ(more[1].pulse_count, 1u);
  // The first pulse an actor takes is stamped at index 1, not 0, so a count of 1 goes with
  // pulses[1].
  EXPECT_EQ(more[1].pulses[1], 2.0f);
  EXPECT_EQ(more[3].pulse_count, 1u);
  EXPECT_EQ(more[3].pulses[1], 7.0f);
  EXPECT_EQ(more[2].pulse_count, 0u);
  // Time running back drops the intervals that start later.
  stdmode_actor_time_step(m, 9.0f, 6.5f, true);
  // Back at 6.5 the interval that starts at 7.0 goes. The one from 2.0 to 5.0 stays, and its end
  // is untouched.
  EXPECT_EQ(m->pulses[1].count, 1);
  EXPECT_EQ(m->pulses[1].intervals[0].end, 5.0f);
}

TEST_F(StandardModeTest, AFullPulseHistoryOpensNoFurtherInterval) {
  StandardLevelMode* m = make();
  f32 t = 0.0f;
  // Round i opens at 2i + 1 and closes at 2i + 2, and three rounds more are played than the
  // history holds. The last interval must keep its own start and end, so a close without an open
  // slot may not stretch it.
  for (u32 i = 0; i < kPulseIntervals + 3; ++i) {
    stdmode_pulse_update(m, t += 1.0f, 1.0f);
    stdmode_pulse_update(m, t += 1.0f, 0.0f);
  }
  EXPECT_EQ(m->pulses[0].count, static_cast<i32>(kPulseIntervals));
  EXPECT_EQ(m->pulses[0].intervals[kPulseIntervals - 1].start, 2.0f * kPulseIntervals - 1.0f);
  EXPECT_EQ(m->pulses[0].intervals[kPulseIntervals - 1].end, 2.0f * kPulseIntervals);
}

TEST_F(StandardModeTest, CheckpointsKeepPulsesActorsAndItems) {
  StandardLevelMode* m = make();
  give_actors(m);
  LevelMode* lm = &m->base;
  // Leaves an interval open across the save, so the saved count includes one that has not closed
  // yet.
  stdmode_pulse_update(m, 1.0f, 1.0f);
  actors_[0].lane = 2;
  LaneKeyframe script[9];
  for (i16 i = 0; i < 9; ++i) script[i] = LaneKeyframe{i, kKeyFollowFirst, 0};
  actors_[0].keyframes = script;
  actors_[0].keyframe_count = 9;
  actors_[0].pulse_count = 5;
  // The three items cover the three cases of parking: item 0 is already scored, item 1 is pending
  // and item 2 is already off.
  m->items.items[0].scored.row = 4;  // scored: not parked
  m->items.items[2].state = 0;
  g_fake.position = 10.0f;
  g_fake.start = 10.0f;
  lm->ops->save_checkpoint(lm, 1);
  EXPECT_EQ(m->pulses[0].saved_count, 1);
  EXPECT_EQ(actors_[0].checkpoint_lane, 2);
  EXPECT_EQ(actors_[0].checkpoint_pulse_count, 5u);
  EXPECT_EQ(m->items.items[0].state, 1);
  EXPECT_EQ(m->items.items[1].state, 0);  // parked: never scores
  EXPECT_EQ(m->items.items[1].scored.row, kItemRowPassed);
  EXPECT_EQ(m->items.items[1].scored.time, 1e30f);
  EXPECT_EQ(m->items.items[2].scored.row, kItemRowNone);  // already off: left alone
  // Play on, then restore.
  stdmode_pulse_update(m, 1.5f, 0.0f);
  stdmode_pulse_update(m, 2.0f, 1.0f);
  actors_[0].lane = 0;
  actors_[0].pulse_count = 7;
  lm->ops->restore_checkpoint(lm);
  EXPECT_EQ(m->pulses[0].count, 1);
  EXPECT_EQ(actors_[0].lane, 2);
  EXPECT_EQ(actors_[0].pulse_count, 5u);
  EXPECT_EQ(actors_[0].state, kActorRetired);
  EXPECT_EQ(actors_[0].keyframe_index, 9u);  // the end of its script
  // Restoring turns off even item 0, which the save had left on because it was scored.
  for (i32 i = 0; i < m->items.count; ++i) EXPECT_EQ(m->items.items[i].state, 0);
  // Restored before the play's start the histories also lose what starts later.
  g_fake.position = 1.2f;
  g_fake.start = 3.0f;
  // Set by hand so that the saved count alone would bring back two intervals. The song is at 1.2,
  // so the one that starts at 2.0 is dropped and the one from 1.0 stays.
  m->pulses[0].saved_count = 2;
  lm->ops->restore_checkpoint(lm);
  EXPECT_EQ(m->pulses[0].count, 1);
}

TEST_F(StandardModeTest, ItemQueriesFlushAndReset) {
  StandardLevelMode* m = make();
  LevelMode* lm = &m->base;
  TimedItem* items = m->items.items;
  items[0] = TimedItem{4.0f, 8.0f, 2, 0, 0, 1, 0, 0, 0, ScoredEvent{-1e30f, {}, kItemRowNone}};
  items[1] = TimedItem{6.0f, 10.0f, 0, 0, 0, 1, 0, 0, 0, ScoredEvent{-1e30f, {}, kItemRowNone}};
  items[2] = TimedItem{6.5f, 10.0f, 1, 0, 0, 1, 0, 0, 0, ScoredEvent{-1e30f, {}, 5}};
  struct Case {
    f32 t;
    i32 lane;
  };
  // The match has a small tolerance: an offset of 1/131072 still hits, while 1/65536 misses. Item
  // 2 is found at 6.5 although it is scored, so the query does not look at the score.
  for (const Case c : {Case{4.0f, 2}, Case{4.0f + 1.0f / 65536.0f, -1}, Case{6.0f - 1.0f / 131072.0f, 0},
                       Case{5.0f, -1}, Case{6.5f, 1}, Case{7.0f, -1}}) {
    EXPECT_EQ(lm->ops->event_index_at(lm, c.t), c.lane) << c.t;
  }
  lm->ops->flush_pending(lm);
  EXPECT_EQ(items[0].state, 0);
  EXPECT_EQ(items[0].scored.row, kItemRowPassed);
  // A flushed item gets a finite time, unlike a parked one, whose time is 1e30.
  EXPECT_EQ(items[0].scored.time, 16.0f);
  EXPECT_EQ(items[2].state, 1);  // already scored: not flushed
  lm->ops->reset(lm);
  EXPECT_EQ(items[0].state, 1);
  EXPECT_EQ(items[0].scored.row, kItemRowNone);
  // A chart without row-1 events: no items, -1 everywhere.
  words_ = {row_word(0b11, 2)};
  // Only one step, with row 2 in lanes 0 and 1, so the item pool is built empty and the query must
  // cope with a count of zero.
  g_fake.chart = PlayChart{words_.data(), 1, 3, 1};
  StandardLevelMode* bare = make();
  EXPECT_EQ(bare->items.count, 0);
  EXPECT_EQ(bare->base.ops->event_index_at(&bare->base, 0.0f), -1);
}

}  // namespace
}  // namespace zvtest
