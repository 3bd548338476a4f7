// Level mode 1's controller: begin over hand-built charts (the scan's
// edge cases, the lane lists it hands the motion build, item ends, ignored
// rows), the checkpoint slots and each slot's order through recording
// parts.
#include "game/modes/kind1_mode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/arena.h"
#include "game/content/chart_word.h"
#include "game/content/charts_generated.h"
#include "game/ship/ship_host.h"
#include "tests/game/ship/chart_words.h"

namespace {

// State behind the ship host hooks. The hooks are lambdas that capture nothing, so what they read
// and write has to be global; SetUp assigns a fresh value before each test.
struct Kind1FakeRun {
  // Owns the memory that chart points into. Changing this vector after chart is built can leave
  // chart with a dangling pointer, so assign the words first and rebuild chart after.
  std::vector<u32> words;
  PlayChart chart{};
  u32 lanes = 3;
  u32 players = 1;
  // Steps per second. At 8, step 2 falls at 0.25 s, which is why expected lane event times below
  // are steps divided by 8.
  f32 k = 8.0f;
  f32 depth_scale = 2.0f;
  struct Hit {
    i32 lane;
    f32 step;
    bool flag;
  };
  std::vector<Hit> hits;
  // Runs parallel to hits: hits_add pushes one entry to both, so a hit's index is also its display
  // index. An entry stays 0 until hits_set_display writes it.
  std::vector<f32> display;
  u32 timeline_inits = 0;
  u32 timeline_sorts = 0;
};
Kind1FakeRun g_run;
u32 g_fake_song_play = 0;
// The hooks installed here ignore their SongPlay argument, so the pointer serves as a non-null
// handle. Only a u32 lies behind it, so a hook that read SongPlay fields through it would read
// past the variable.
SongPlay* run_song_play() { return reinterpret_cast<SongPlay*>(&g_fake_song_play); }

// What the motion build saw: every lane list's events in order.
std::vector<std::vector<Kind1LaneEvent>> g_lists_seen;
// Replaces the motion build in the fixture. It copies the events by value, so the record does not
// depend on the list nodes after begin, and it pushes a vector for an empty lane too, so that
// g_lists_seen[l] is always lane l. It plans no carriers; tests about those put kind1_build_motion
// back.
bool record_motion(Kind1SetPiece* p, u32, f32) {
  g_lists_seen.clear();
  for (u32 l = 0; l < kKind1Lanes; ++l) {
    g_lists_seen.emplace_back();
    for (const Kind1LaneNode* n = p->aux->lanes[l].head; n != nullptr; n = n->next) g_lists_seen.back().push_back(n->event);
  }
  return true;
}

// Fills just the first lanes/rows pair and leaves the other fields of the word at zero. In these
// tests a type_kind of 1 is a fire, in lane type_lane.
u32 word(u32 lanes, u32 row, u32 type_kind = 0, u32 type_lane = 0, u32 aux_lane = 0, u32 aux_mode = 0) {
  ChartWordFields f{};
  f.lanes[0] = static_cast<u8>(lanes);
  f.rows[0] = static_cast<u8>(row);
  f.type_kind = static_cast<u8>(type_kind);
  f.type_lane = static_cast<u8>(type_lane);
  f.aux_lane = static_cast<u8>(aux_lane);
  f.aux_mode = static_cast<u8>(aux_mode);
  return chart_word_pack(f);
}

class Kind1ModeTest : public ::testing::Test {
 protected:
  // Starts from default host and part tables, so a hook set by an earlier test cannot leak in. The
  // arena mark is taken last and lets TearDown release whatever the test allocates upward.
  void SetUp() override {
    g_run = Kind1FakeRun{};
    g_lists_seen.clear();
    g_ship_host = ShipHostOps{};
    g_ship_host.steps_per_second = [] { return g_run.k; };
    g_ship_host.seconds_per_step = [] { return 1.0f / g_run.k; };
    g_ship_host.lane_count = [] { return g_run.lanes; };
    g_ship_host.chart = [] { return static_cast<const PlayChart*>(&g_run.chart); };
    g_ship_host.hits_add = [](SongPlay*, i32 lane, f32 step, bool flag) {
      g_run.hits.push_back({lane, step, flag});
      g_run.display.push_back(0.0f);
      return true;
    };
    // An index with no hit behind it is dropped silently, so a wrong index shows up as a display
    // value still at 0 and not as a crash.
    g_ship_host.hits_set_display = [](SongPlay*, u32 index, f32 value) {
      if (index < g_run.display.size()) g_run.display[index] = value;
    };
    g_ship_host.timeline_init = [](SongPlay*, u32) { ++g_run.timeline_inits; };
    g_ship_host.timeline_sort = [](SongPlay*) { ++g_run.timeline_sorts; };
    g_ship_host.field_geometry = [] { return ShipFieldGeometry{g_run.depth_scale, 24.0f, -1.0f}; };
    g_ship_host.display_aspect = [] { return 16.0f / 9.0f; };
    g_ship_host.players = [] { return g_run.players; };
    g_kind1_parts = kKind1PartOpsDefault;
    g_kind1_parts.build_motion = record_motion;
    mark_ = mem_up_mark(&g_arena);
  }
  void TearDown() override {
    g_kind1_parts = kKind1PartOpsDefault;
    g_ship_host = ShipHostOps{};
    mem_up_restore(&g_arena, mark_);
  }
  // Creates the mode, begins it on the given words and resets it, leaving it as at the start of
  // play. The lane count comes from g_run.lanes, so a test that wants another count must set it
  // before this call.
  Kind1LevelMode* begin(std::vector<u32> words) {
    g_run.words = std::move(words);
    // Built from g_run.words, since the parameter has been moved from by now.
    g_run.chart = PlayChart{g_run.words.data(), static_cast<u32>(g_run.words.size()), g_run.lanes, 0};
    LevelMode* lm = kind1_create();
    // EXPECT and not ASSERT, because the fatal form returns without a value and does not compile
    // in a function that returns a pointer.
    EXPECT_NE(lm, nullptr);
    // Marked after the create call, so the comparison below covers what begin alone takes from the
    // scratch end of the arena.
    u8* down = mem_scratch_mark(&g_arena);
    lm->ops->begin(lm, run_song_play(), nullptr);
    EXPECT_EQ(mem_scratch_mark(&g_arena), down) << "begin gives its working records back";
    lm->ops->reset(lm);
    return kind1_of(lm);
  }
  u8* mark_ = nullptr;
};

// Each expected end is the worked value plus 14, ten of which are the item's own time: 9.74752 +
// 14 = 23.74752 and 11.1665824 + 14 = 25.1665824. With two players h is smaller, less is taken
// from 12, and the end lies later.
TEST_F(Kind1ModeTest, ItemEndByHand) {
  // One player at 16:9: h = 1.6, 12 - 1.6 x 0.4 x 7.039 / 2 = 9.74752.
  EXPECT_NEAR(kind1_item_end(10.0f, 16.0f / 9.0f, 1, 2.0f), 23.74752f, 1e-4f);
  // Two players: h = 0.592, 12 - 0.8334176.
  EXPECT_NEAR(kind1_item_end(10.0f, 16.0f / 9.0f, 2, 2.0f), 25.1665824f, 1e-4f);
}

TEST_F(Kind1ModeTest, FireOnARowOneStepMakesAHitAndAnItemPerLane) {
  // Set before begin because item ends depend on the player count; e below is worked out for two
  // players as well.
  g_run.players = 2;
  // Step 2: a fire in lane 1 with aux mode 1 marking lane 2, on a row-1 step
  // in lanes 0 and 2. Step 4: a fire flagged by aux mode 2.
  Kind1LevelMode* m = begin({0, 0, word(0b101, 1, 1, 1, 2, 1), 0, word(0, 0, 1, 0, 0, 2), 0});
  ASSERT_EQ(g_run.hits.size(), 2u);
  EXPECT_EQ(g_run.hits[0].lane, 1);
  EXPECT_EQ(g_run.hits[0].step, 2.0f);
  EXPECT_FALSE(g_run.hits[0].flag);
  EXPECT_TRUE(g_run.hits[1].flag);
  // Plain shots take the shot distance.
  EXPECT_EQ(g_run.display, (std::vector<f32>{100.0f, 100.0f}));
  // Both items come from the row-1 step: lanes 0b101 give lanes 0 and 2. Lane 2 alone is marked,
  // because the fire on the same step names it as its aux lane.
  ASSERT_EQ(m->items.count, 2);
  const f32 e = kind1_item_end(2.0f, 16.0f / 9.0f, 2, 2.0f);
  const struct {
    i32 lane;
    u8 marked;
  } want[2] = {{0, 0}, {2, 1}};
  for (u32 i = 0; i < 2; ++i) {
    EXPECT_EQ(m->items.items[i].lane, want[i].lane);
    EXPECT_EQ(m->items.items[i].time, 2.0f);
    EXPECT_FLOAT_EQ(m->items.items[i].end, e);
    EXPECT_EQ(m->items.items[i].marked, want[i].marked);
  }
  ASSERT_EQ(g_lists_seen.size(), kKind1Lanes);
  // An item's event is a single moment: start and end are both the item's end, not its step,
  // turned into seconds. It carries no pool index. The plain fire in lane 1 adds no event, so that
  // list stays empty.
  for (u32 l : {0u, 2u}) {
    ASSERT_EQ(g_lists_seen[l].size(), 1u) << l;
    EXPECT_EQ(g_lists_seen[l][0].type, kKind1Item);
    EXPECT_EQ(g_lists_seen[l][0].index, kKind1NoIndex);
    EXPECT_FLOAT_EQ(g_lists_seen[l][0].start, e / 8.0f);
    EXPECT_FLOAT_EQ(g_lists_seen[l][0].end, e / 8.0f);
  }
  EXPECT_TRUE(g_lists_seen[1].empty());
  EXPECT_EQ(g_run.timeline_inits, 1u);
  EXPECT_EQ(g_run.timeline_sorts, 1u);
  // SetUp does not clear g_kind1_counts, so an exact count here also relies on begin starting the
  // counts afresh.
  EXPECT_EQ(g_kind1_counts.lane_events[kKind1Item], 2u);

  LevelMode* lm = &m->base;
  // Two items share step 2 and the lookup gives the first, index 0. A step without an item gives
  // -1.
  EXPECT_EQ(lm->ops->event_index_at(lm, 2.0f), 0);
  EXPECT_EQ(lm->ops->event_index_at(lm, 3.0f), -1);
  EXPECT_EQ(lm->ops->item_pool(lm), &m->items);
}

TEST_F(Kind1ModeTest, RowTwoRunMakesOneSpanAtItsFirstStep) {
  // Lane 0 runs over steps 1-3, lane 1 over 2-3; later steps of a run add
  // nothing.
  Kind1LevelMode* m = begin({0, word(0b01, 2), word(0b11, 2), word(0b11, 2), 0, word(0b01, 2), 0});
  // Spans are numbered by first step across all lanes, not lane by lane. The empty step 4 breaks
  // lane 0's run, so step 5 opens a third span, and a run of one step starts and ends on the same
  // step.
  ASSERT_EQ(m->spans.count, 3);
  const struct {
    f32 start, end;
    i32 lane;
  } want[3] = {{1, 3, 0}, {2, 3, 1}, {5, 5, 0}};
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_EQ(m->spans.spans[i].start, want[i].start) << i;
    EXPECT_EQ(m->spans.spans[i].end, want[i].end) << i;
    EXPECT_EQ(m->spans.spans[i].lane, want[i].lane) << i;
    EXPECT_EQ(m->spans.spans[i].scored.row, kSpanRowPending) << i;
  }
  // An event's index refers to the shared span pool. Lane 0 therefore holds 0 and 2, while span 1
  // belongs to lane 1.
  ASSERT_EQ(g_lists_seen[0].size(), 2u);
  EXPECT_EQ(g_lists_seen[0][0].index, 0);
  EXPECT_EQ(g_lists_seen[0][0].type, kKind1Span);
  EXPECT_FLOAT_EQ(g_lists_seen[0][0].start, 1.0f / 8.0f);
  EXPECT_FLOAT_EQ(g_lists_seen[0][0].end, 3.0f / 8.0f);
  EXPECT_EQ(g_lists_seen[0][1].index, 2);
  ASSERT_EQ(g_lists_seen[1].size(), 1u);
  EXPECT_EQ(g_lists_seen[1][0].index, 1);
  EXPECT_FLOAT_EQ(g_lists_seen[1][0].start, 2.0f / 8.0f);
}

TEST_F(Kind1ModeTest, RowsThreeAndFiveAndOffLaneFiresAreIgnored) {
  // The last fire is in lane 6, but the fixture's chart has three lanes.
  Kind1LevelMode* m = begin({word(0b11, 3), word(1, 5), word(0, 0, 1, 6), 0});
  EXPECT_EQ(m->items.count, 0);
  EXPECT_EQ(m->spans.count, 0);
  for (const auto& l : g_lists_seen) EXPECT_TRUE(l.empty());
  // The fire past the lane count keeps its hit entry and makes no lane event.
  EXPECT_EQ(g_run.hits.size(), 1u);
  EXPECT_EQ(g_kind1_counts.fires_off_lanes, 1u);
  char line[256];
  ASSERT_GT(kind1_mode_line(line, sizeof(line)), 0u);
  EXPECT_NE(std::string(line).find("zorvane: mode 1: 0 carriers, 0 lane events (0/0/0/0), 0 keys, 0 movers refused, "
                                   "0 items and spans without a carrier"),
            std::string::npos)
      << line;
}

TEST_F(Kind1ModeTest, CheckpointsParkAndTurnItemsOff) {
  Kind1LevelMode* m = begin({word(0b1, 1), word(0b11, 1), 0, 0});
  LevelMode* lm = &m->base;
  ASSERT_EQ(m->items.count, 3);
  for (i32 i = 0; i < 3; ++i) ASSERT_NE(m->items.items[i].state, kItemOff);
  // Row already set by a strike, so parking must pass over this item; the other two are still
  // pending.
  m->items.items[0].scored.row = kItemRowStruck;  // already scored: not parked
  lm->ops->save_checkpoint(lm, 0);
  for (i32 i = 0; i < 3; ++i) EXPECT_NE(m->items.items[i].state, kItemOff) << "no mark, nothing parked";
  // The nonzero mark is what makes a save park: pending items go off and their row becomes passed.
  lm->ops->save_checkpoint(lm, 1);
  EXPECT_NE(m->items.items[0].state, kItemOff);
  for (i32 i = 1; i < 3; ++i) {
    EXPECT_EQ(m->items.items[i].state, kItemOff) << i;
    EXPECT_EQ(m->items.items[i].scored.row, kItemRowPassed) << i;
  }
  // After the restore every item is off, including the struck one that the save had left alone.
  lm->ops->reset(lm);
  lm->ops->restore_checkpoint(lm);
  for (i32 i = 0; i < 3; ++i) EXPECT_EQ(m->items.items[i].state, kItemOff) << i;
}

TEST_F(Kind1ModeTest, SpecialShotLandsACarrierThatTakesTheLaterItemAndSpan) {
  // Puts the real motion build in place of the recorder, so this test reads the carriers and
  // g_lists_seen stays empty.
  g_kind1_parts.build_motion = kind1_build_motion;
  // Difficulty 0 has special steps 544 and 1124: a fire at 550 is special,
  // a fire at 600 plain; the chart ends before 1124, so the second carrier
  // never comes.
  std::vector<u32> words(700, 0);
  words[550] = word(0, 0, 1, 1);
  words[600] = word(0, 0, 1, 0);
  words[620] = word(0b001, 1);
  words[640] = word(0b100, 2);
  words[641] = word(0b100, 2);
  Kind1LevelMode* m = begin(words);
  ASSERT_EQ(g_run.hits.size(), 2u);
  // A special shot's display depth is computed from aspect, players and depth scale, while the
  // plain one gets the fixed far distance.
  EXPECT_FLOAT_EQ(g_run.display[0], kind1_special_depth(16.0f / 9.0f, 1, 2.0f));
  EXPECT_EQ(g_run.display[1], kKind1ShotFar);
  EXPECT_EQ(g_kind1_counts.lane_events[kKind1Shot], 1u);
  // The carrier that never comes is counted as empty and not as a carrier, yet carrier_count below
  // still includes its slot. Its first_seconds of 1e30 or more marks it as never arriving.
  EXPECT_EQ(g_kind1_counts.carriers, 1u);
  EXPECT_EQ(g_kind1_counts.empty_carriers, 1u);
  EXPECT_EQ(g_kind1_counts.uncarried, 0u);
  EXPECT_EQ(g_kind1_counts.refused_movers, 0u);
  const Kind1Carrier& c = m->setpiece.carriers[0];
  EXPECT_FLOAT_EQ(c.first_seconds, 550.0f / 8.0f);
  // Arrives in lane 1, goes to lane 0 for the item, then to lane 2 for the
  // span, which it carries.
  ASSERT_EQ(c.lateral.count, 3u);
  // Keys hold lanes: key 0 is the arrival in lane 1, key 1 serves the item at step 620 and key 2
  // the span at 640.
  EXPECT_EQ(c.lateral.keys[1].to, 0.0f);
  EXPECT_EQ(c.lateral.keys[2].to, 2.0f);
  ASSERT_EQ(c.span_count, 1u);
  EXPECT_EQ(c.spans[0].span, 0u);
  EXPECT_FLOAT_EQ(c.spans[0].start, 640.0f / 8.0f);
  EXPECT_GE(m->setpiece.carriers[1].first_seconds, 1e30f);
  EXPECT_EQ(m->setpiece.carriers[1].lateral.count, 0u);
  EXPECT_EQ(m->setpiece.carrier_count, 2u);
}

// Every generated chart of level 3 and its mirror, as the content checks
// run it: no special shot beyond the movers, every carrier with keys.
TEST_F(Kind1ModeTest, EveryLevelThreeChartPlansItsCarriers) {
  g_kind1_parts.build_motion = kind1_build_motion;
  // Static, so that the hook's lambda can read it without a capture and still convert to a plain
  // function pointer.
  static u32 difficulty = 0;
  g_ship_host.difficulty = [] { return difficulty; };
  u32 charts = 0;
  for (const GeneratedChart& gc : kGeneratedCharts) {
    if (gc.level != 3) continue;
    for (bool mirror : {false, true}) {
      // The new words may live at another address, so chart is rebuilt right after, before the
      // check runs.
      g_run.words = test_chart_words(gc, mirror);
      g_run.lanes = gc.lanes;
      g_run.chart = PlayChart{g_run.words.data(), gc.step_count, gc.lanes, 0};
      // One test runs many charts, and hit indices must start from 0 again for each of them.
      g_run.hits.clear();
      g_run.display.clear();
      difficulty = gc.difficulty;
      const Kind1ChartCheck c = kind1_check_begin(run_song_play());
      const std::string what = "difficulty " + std::to_string(gc.difficulty) + (mirror ? " mirrored" : "");
      EXPECT_EQ(c.refused_movers, 0u) << what;
      EXPECT_EQ(c.empty_carriers, 0u) << what;
      EXPECT_EQ(c.refused_records, 0u) << what;
      // Here every special shot of the difficulty must land a carrier, unlike the short chart
      // above, which ends before its second one.
      EXPECT_EQ(c.carriers, kind1_special_shots(gc.difficulty)->count) << what;
      // The chain's and the swarm's shots are all taken.
      EXPECT_EQ(g_kind1_counts.segments, kKind1Segments) << what;
      EXPECT_EQ(g_kind1_counts.members, kKind1Members) << what;
      ++charts;
    }
  }
  // Guards against the loop matching nothing and passing without a check. Each chart counts twice,
  // plain and mirrored, so 12 means at least six level 3 charts.
  EXPECT_GE(charts, 12u);
}

std::vector<std::string> g_calls;
void rec(const char* name) { g_calls.emplace_back(name); }

// The recording parts go in after begin has run on the real ones. The test therefore also needs
// the mode to look parts up in g_kind1_parts on every call; a copy taken at begin would leave
// g_calls empty.
TEST_F(Kind1ModeTest, SlotsForwardInOrder) {
  Kind1LevelMode* m = begin({word(0b1, 1), 0});
  LevelMode* lm = &m->base;
  Kind1PartOps& p = g_kind1_parts;
  p.spans_reset = [](LaneSpanPool*) { rec("spans.reset"); };
  p.spans_update = [](LaneSpanPool*, f32, f32, i32, u8) { rec("spans.update"); };
  p.spans_advance_to = [](LaneSpanPool*, f32) { rec("spans.advance"); };
  p.spans_step_to = [](LaneSpanPool*, f32) { rec("spans.step"); };
  p.spans_draw = [](LaneSpanPool*, const void*) { rec("spans.draw"); };
  p.spans_save = [](LaneSpanPool*) { rec("spans.save"); };
  p.spans_restore = [](LaneSpanPool*) { rec("spans.restore"); };
  p.items_reset = [](TimedItemPool*) { rec("items.reset"); };
  p.items_update = [](TimedItemPool*, f32, f32, u8) { rec("items.update"); };
  p.items_advance_to = [](TimedItemPool*, f32) { rec("items.advance"); };
  p.items_drop_older = [](TimedItemPool*, f32) { rec("items.drop"); };
  p.items_draw = [](TimedItemPool*, const void*, f32) { rec("items.draw"); };
  p.items_park_pending = [](TimedItemPool*) { rec("items.park"); };
  p.objects_reset = [](ChartObjectPool*) { rec("objects.reset"); };
  p.objects_update = [](ChartObjectPool*) { rec("objects.update"); };
  p.objects_advance_to = [](ChartObjectPool*, f32) { rec("objects.advance"); };
  p.objects_step = [](ChartObjectPool*, f32) { rec("objects.step"); };
  p.objects_draw = [](ChartObjectPool*, const PlayView*) { rec("objects.draw"); };
  p.objects_save = [](ChartObjectPool*) { rec("objects.save"); };
  p.objects_restore = [](ChartObjectPool*) { rec("objects.restore"); };
  p.setpiece_reset = [](Kind1SetPiece*) { rec("setpiece.reset"); };
  p.setpiece_update = [](Kind1SetPiece*) { rec("setpiece.update"); };
  p.setpiece_draw = [](Kind1SetPiece*, const PlayView*) { rec("setpiece.draw"); };
  using V = std::vector<std::string>;
  // One slot of the mode's table, a call that goes through it, and the part calls expected from it
  // in that order.
  struct Slot {
    const char* name;
    void (*call)(LevelMode*);
    V order;
  };
  // Items have no save or restore part: a save reaches them only through items.park, and only when
  // the mark is nonzero. An empty list means that the slot must call none of the recording parts.
  const std::vector<Slot> slots = {
      {"reset", [](LevelMode* l) { l->ops->reset(l); },
       V{"spans.reset", "items.reset", "objects.reset", "setpiece.reset"}},
      {"update", [](LevelMode* l) { l->ops->update(l, nullptr, 1.0f, 0.0f, 0, 0); },
       V{"objects.update", "setpiece.update", "spans.update", "items.update"}},
      {"advance_to", [](LevelMode* l) { l->ops->advance_to(l, 1.0f); },
       V{"items.advance", "spans.advance", "objects.advance"}},
      {"draw", [](LevelMode* l) { l->ops->draw(l, nullptr, nullptr); },
       V{"setpiece.draw", "spans.draw", "objects.draw", "items.draw"}},
      {"reset_paths", [](LevelMode* l) { l->ops->reset_paths(l); }, V{}},
      {"flush_pending", [](LevelMode* l) { l->ops->flush_pending(l); }, V{}},
      {"step_to", [](LevelMode* l) { l->ops->step_to(l, 20.0f); }, V{"items.drop", "spans.step", "objects.step"}},
      {"save", [](LevelMode* l) { l->ops->save_checkpoint(l, 0); }, V{"spans.save", "objects.save"}},
      {"save with mark", [](LevelMode* l) { l->ops->save_checkpoint(l, 1); },
       V{"spans.save", "objects.save", "items.park"}},
      {"restore", [](LevelMode* l) { l->ops->restore_checkpoint(l); }, V{"spans.restore", "objects.restore"}},
  };
  for (const Slot& s : slots) {
    // Cleared for each slot, so one slot's calls are not counted against the next.
    g_calls.clear();
    s.call(lm);
    EXPECT_EQ(g_calls, s.order) << s.name;
  }
  // An empty record would also fit a slot that did work outside the parts, so these two must be
  // the shared empty functions themselves.
  EXPECT_EQ(lm->ops->reset_paths, kEmptyLevelModeOps.reset_paths);
  EXPECT_EQ(lm->ops->flush_pending, kEmptyLevelModeOps.flush_pending);
}

}  // namespace
