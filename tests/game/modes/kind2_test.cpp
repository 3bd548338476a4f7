// Level mode 2: the hazards' scoring and retiring over a scripted ship and
// host, the arm choreography (hand-out, merging, plan()'s branches, sweep
// avoidance, lane in reach), the body's path, turn keys, depth, transform
// and figures, and begin over small charts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/render/items.h"
#include "game/content/chart.h"
#include "game/modes/kind2_mode.h"
#include "game/ship/ship_host.h"

namespace {

// One call to apply_score as the host received it. Rows 25 and 26 are a grab that hit and one that
// was credited, 27 and 28 the same for a sweep.
struct Kind2Scored {
  u32 row;
  i32 lane;
  f32 time;
};

// What the scripted host saw.
struct Kind2World {
  std::vector<Kind2Scored> scored;
  u32 retired = 0;
  u32 bursts = 0;
  // While set, retire_object leaves events as they are. This shows what the mode does by itself
  // when the host declines to retire.
  bool frozen = false;
  PlayChart chart{};
  u32 difficulty = 0;
  bool mirrored = false;
  bool option = false;
  f32 position = 0.0f;
  f32 previous = 0.0f;
  bool backwards = false;
  // Counts display values set, not hits added: hits_add reads it to refuse a ninth entry, and
  // hits_set_display raises it.
  u32 hits = 0;
  f32 display[8] = {};
};
// The host's callbacks capture nothing and reach the running test's world through this pointer. It
// is set before the host is filled in and cleared after the host is emptied.
Kind2World* g_k2 = nullptr;

// The play field of a 16:9 view with `lanes` lanes (8 steps behind, 24
// ahead): 1.25 view units a step.
void kind2_test_field(i32 lanes) {
  g_play_field_view = PlayFieldView{};
  g_play_field_view.lanes = lanes;
  g_play_field_view.behind = 8.0f;
  g_play_field_view.ahead = 24.0f;
  g_play_field_view.scale = Vec4{22.5f, -12.683797f, 22.5f, -12.683797f};
}

// Fills the host with callbacks that record into g_k2. Those for scoring and retiring also write
// to the event they are given, because the mode reads that state back to tell whether a hazard has
// been judged.
void kind2_test_host() {
  g_ship_host = ShipHostOps{};
  g_ship_host.apply_score = [](SongPlay*, ScoreStamp* stamp, u32 row, i32 lane, const f32*, f32 time) {
    *stamp = ScoreStamp{static_cast<i16>(row), 1, 0};
    g_k2->scored.push_back({row, lane, time});
  };
  g_ship_host.retire_object = [](SongPlay*, ScoredEvent* e) {
    if (g_k2->frozen) return;
    ++g_k2->retired;
    e->row = 29;
    e->time = -1e30f;
  };
  g_ship_host.hit_fx_add = [](SongPlay*, f32, f32, f32) { ++g_k2->bursts; };
  g_ship_host.chart = [] { return static_cast<const PlayChart*>(&g_k2->chart); };
  g_ship_host.lane_count = [] { return g_k2->chart.lane_count; };
  g_ship_host.difficulty = [] { return g_k2->difficulty; };
  g_ship_host.chart_mirrored = [] { return g_k2->mirrored; };
  // Bit 8 alone can be on, so a query for any other option gets false.
  g_ship_host.option_enabled = [](u32 bit) { return bit == 8 && g_k2->option; };
  g_ship_host.steps_per_second = [] { return 4.0f; };
  g_ship_host.seconds_per_step = [] { return 0.25f; };
  g_ship_host.visual_position = [] { return g_k2->position; };
  g_ship_host.previous_position = [] { return g_k2->previous; };
  g_ship_host.backwards = [] { return g_k2->backwards; };
  g_ship_host.hits_add = [](SongPlay*, i32, f32, bool) { return g_k2->hits < 8; };
  g_ship_host.hits_set_display = [](SongPlay*, u32 index, f32 value) {
    if (index < 8) g_k2->display[index] = value;
    ++g_k2->hits;
  };
}

class Kind2Test : public ::testing::Test {
 protected:
  UpwardScope scope_;
  Kind2World world_;
  void SetUp() override {
    g_k2 = &world_;
    kind2_test_host();
    g_setpiece_ops = SetPieceOps{};
    g_kind2_counts = Kind2Counts{};
    rand_state_fixed_start(&g_frame.random);
  }
  // The part table is restored as well, since one test replaces its entries with recorders that
  // write to a vector local to that test.
  void TearDown() override {
    g_play_field_view = PlayFieldView{};
    g_ship_host = ShipHostOps{};
    g_kind2_parts = kKind2PartOpsDefault;
    g_k2 = nullptr;
  }
  HazardList list(std::initializer_list<HazardMarker> markers) {
    const std::vector<HazardMarker> m(markers);
    HazardList l{};
    // A plain expectation is used because the fatal assertions return without a value and so don't
    // fit in a function that returns a list.
    EXPECT_TRUE(kind2_list_from_markers(m.data(), static_cast<u32>(m.size()), &l));
    return l;
  }
  // The position is arbitrary but fixed. Lane 4 is used below for a ship that is in no hazard's
  // lane.
  static Kind2ShipView ship(i32 lane, bool backwards = false) {
    return Kind2ShipView{nullptr, 0, lane, {1.0f, 2.0f, 3.0f}, backwards};
  }
};

// ---- Hazards ---------------------------------------------------------------------------------

TEST_F(Kind2Test, GrabsAreJudgedDuringTheStepAfterTheirTimeAndCreditedTwoStepsOn) {
  // Each grab shows one outcome: the first is hit, the second is entered too late and credited,
  // and the third is hit exactly at its time.
  HazardList g = list({{100.0f, 2}, {110.0f, 1}, {120.0f, 3}});
  kind2_grabs_update(&g, 99.9f, ship(2));
  kind2_grabs_update(&g, 100.4f, ship(2));
  // The ship is still in the lane and the window still open, but the grab already has its result,
  // so no second hit is scored.
  kind2_grabs_update(&g, 100.8f, ship(2));
  ASSERT_EQ(world_.scored.size(), 1u) << "one health per grab";
  EXPECT_EQ(world_.scored[0].row, 25u);
  EXPECT_FLOAT_EQ(world_.scored[0].time, 100.4f);
  EXPECT_EQ(world_.bursts, 1u);
  // Entering the lane at t + 1.2 is too late; at t + 2 the credit comes.
  kind2_grabs_update(&g, 111.2f, ship(1));
  EXPECT_EQ(world_.scored.size(), 1u);
  // 110 + 2 = 112, so the credit falls due exactly now. It is stamped with the current position,
  // and the grab at 100 gets no credit on top of its hit.
  kind2_grabs_update(&g, 112.0f, ship(1));
  ASSERT_EQ(world_.scored.size(), 2u);
  EXPECT_EQ(world_.scored[1].row, 26u);
  EXPECT_FLOAT_EQ(world_.scored[1].time, 112.0f);
  EXPECT_EQ(g.cursor, 2u);
  // Exactly at t the window is open; backwards nothing is judged.
  kind2_grabs_update(&g, 120.0f, ship(3, true));
  EXPECT_EQ(world_.scored.size(), 2u);
  // The same position as the backwards call before it now scores, so that call neither judged the
  // grab nor moved past it.
  kind2_grabs_update(&g, 120.0f, ship(3));
  ASSERT_EQ(world_.scored.size(), 3u);
  EXPECT_EQ(world_.scored[2].row, 25u);
}

TEST_F(Kind2Test, SweepsAreJudgedInTheirLeadAndCreditedPastTheirTime) {
  HazardList s = list({{200.0f, 1}, {210.0f, 0}});
  // Static so that the captureless lambda below can read it.
  static bool touching = false;
  // Answers for arm 7 alone, so a hit shows that the search doesn't stop at the first sweeping
  // arm.
  auto touch = [](const void*, u32 arm, f32) { return touching && arm == 7; };
  touching = true;
  // With a lead of 2 the sweep at 200 is judged from 198 to 200, and 197.9 falls just short.
  kind2_sweeps_update(&s, 197.9f, 2.0f, ship(1), touch, nullptr);
  EXPECT_TRUE(world_.scored.empty()) << "before the lead";
  kind2_sweeps_update(&s, 198.0f, 2.0f, ship(1), touch, nullptr);
  ASSERT_EQ(world_.scored.size(), 1u);
  EXPECT_EQ(world_.scored[0].row, 27u);
  // The ship was touched at 198, but the score carries the sweep's own time, unlike a grab's,
  // which carries the current position.
  EXPECT_FLOAT_EQ(world_.scored[0].time, 200.0f);
  EXPECT_EQ(world_.bursts, 1u);
  touching = false;
  // A sweep is credited strictly after its time. At exactly 210 it can still touch, so crediting
  // it here would come too early.
  kind2_sweeps_update(&s, 210.0f, 2.0f, ship(0), touch, nullptr);
  EXPECT_EQ(world_.scored.size(), 1u) << "x = t is still judged";
  // The sweep at 200 is passed over as well, but it already holds a touch and gets no credit, so
  // the total rises by one.
  kind2_sweeps_update(&s, 210.1f, 2.0f, ship(0), kind2_sweep_touch, nullptr);
  ASSERT_EQ(world_.scored.size(), 2u);
  EXPECT_EQ(world_.scored[1].row, 28u);
  EXPECT_FLOAT_EQ(world_.scored[1].time, 210.0f);
  EXPECT_EQ(s.cursor, 2u);
}

TEST_F(Kind2Test, ARewindRetiresWhatWasScoredAfterTheNewTimeUnlessFrozen) {
  HazardList g = list({{150.0f, 0}, {198.0f, 0}});
  HazardList s = list({{190.0f, 0}, {200.0f, 1}});
  // With the ship outside the lanes everything is credited in turn: the grab at 150 when x is 152,
  // the grab at 198 and the sweep at 190 when x is 200, the sweep at 200 when x is 201. The frame
  // at 210 adds nothing.
  for (f32 x : {152.0f, 200.0f, 201.0f, 210.0f}) {
    kind2_grabs_update(&g, x, ship(4));
    kind2_sweeps_update(&s, x, 2.0f, ship(4), kind2_sweep_touch, nullptr);
  }
  ASSERT_EQ(world_.scored.size(), 4u);
  // Frozen: nothing changes, the cursors still move back.
  world_.frozen = true;
  // The third argument is the delay between a hazard's time and its credit. The second grab counts
  // as scored at 198 + 2 = 200, which is after 199, while the first counts at 152 and stays.
  // Sweeps pass 0 because their score carries their own time.
  kind2_hazards_retire(&g, 199.0f, 2.0f, nullptr);
  kind2_hazards_retire(&s, 199.0f, 0.0f, nullptr);
  EXPECT_EQ(world_.retired, 0u);
  EXPECT_EQ(g.records[1].result.row, 26);
  EXPECT_EQ(g.cursor, 1u);
  EXPECT_EQ(s.cursor, 1u) << "after the last sweep before 199";
  world_.frozen = false;
  // The cursors have already moved back in the frozen calls, yet the same records are found again,
  // so a refused retirement can be repeated.
  kind2_hazards_retire(&g, 199.0f, 2.0f, nullptr);
  kind2_hazards_retire(&s, 199.0f, 0.0f, nullptr);
  EXPECT_EQ(world_.retired, 2u) << "the grab credited at 200 and the sweep at 200";
  EXPECT_EQ(g.records[1].result.row, 29);
  EXPECT_EQ(s.records[1].result.row, 29);
  EXPECT_EQ(g.records[0].result.row, 26) << "credited at 152, kept";
  EXPECT_EQ(s.records[0].result.row, 28);
  // Forward again: judged again.
  kind2_sweeps_update(&s, 200.5f, 2.0f, ship(4), kind2_sweep_touch, nullptr);
  EXPECT_EQ(s.records[1].result.row, 28);
  kind2_hazards_reset(&g, &s);
  // A reset clears results that a rewind to 199 had kept, and returns both cursors to the first
  // record.
  EXPECT_EQ(s.records[0].result.row, 29);
  EXPECT_EQ(g.cursor + s.cursor, 0);
}

// ---- Choreography ----------------------------------------------------------------------------

struct Kind2Arms : Kind2Test {
  Kind2Windows w{};
  void SetUp() override {
    // This SetUp hides the base's, so the base's is called by hand. Without it the host and g_k2
    // would stay unset.
    Kind2Test::SetUp();
    ASSERT_TRUE(kind2_windows_create(&w, 64));
  }
  ScratchScope scratch_;
};

TEST_F(Kind2Arms, ItemsGoToTheFirstAppearedFreeCandidateAndMergeInTheirLane) {
  // Four lanes, lane 1: arms 0, 4, 5, 1 in turn as they appear.
  const f32 late[kKind2Arms] = {500, 0, 0, 0, 0, 0, 0, 0};
  // Arm 0 comes first for this lane but appears at step 500, after the item, so the item goes to
  // arm 4, the next in turn.
  kind2_add_item_window(&w, 100.0f, 1);
  kind2_assign_windows(&w, 4, late);
  ASSERT_EQ(w.arm_counts[4], 1u) << "arm 0 has not appeared";
  EXPECT_EQ(w.arm_counts[0], 0u);
  // Two items 6 steps apart (start 8 after the first's end at most) merge.
  const f32 all[kKind2Arms] = {};
  kind2_add_item_window(&w, 110.0f, 1);
  kind2_add_item_window(&w, 200.0f, 1);
  // Assigning adds to what earlier calls handed out. Arm 4 still holds the first item, so the
  // second merges there although arm 0 has now appeared and comes first in turn.
  kind2_assign_windows(&w, 4, all);
  EXPECT_EQ(w.merged, 1u);
  EXPECT_EQ(w.arm_counts[4], 1u);
  // The merged window takes the later end, which for an item lies 16 steps after its time: 110 +
  // 16 = 126.
  EXPECT_FLOAT_EQ(w.arms[4][0].end, 126.0f);
  EXPECT_EQ(w.arm_counts[0], 1u) << "the third item, far from the others: arm 0";
  // A grab in the middle of three lanes: arm 5 first.
  kind2_add_grab_window(&w, 300.0f, 1, kind2_timing(0));
  kind2_assign_windows(&w, 3, all);
  ASSERT_EQ(w.arm_counts[5], 1u);
  EXPECT_EQ(w.arms[5][0].kind, kArmWindowGrab);
  // A sweep: arm 6 and a copy on arm 7; with every grab arm busy the
  // window is dropped.
  kind2_add_sweep_window(&w, 400.0f, 0, kind2_timing(0));
  // The items and the grab aren't handed out again here, because each call deals with the windows
  // added since the one before.
  kind2_assign_windows(&w, 3, all);
  EXPECT_EQ(w.arm_counts[6], 1u);
  EXPECT_EQ(w.arm_counts[7], 1u);
  const f32 none[kKind2Arms] = {1e9f, 1e9f, 1e9f, 1e9f, 1e9f, 1e9f, 1e9f, 1e9f};
  kind2_add_grab_window(&w, 500.0f, 0, kind2_timing(0));
  // By step 500 no arm has appeared, so the window has no candidate. It is counted as dropped
  // rather than given to an arm that isn't there.
  kind2_assign_windows(&w, 3, none);
  EXPECT_EQ(w.dropped, 1u);
}

TEST_F(Kind2Arms, PlanTakesEachBranchOfTheTable) {
  const Kind2Timing& t = kind2_timing(0);
  HazardList no_sweeps{};
  struct Case {
    const char* name;
    u8 last;      // the state of the last key so far
    // b is the latest time for the action to begin and c the time from which the arm is free. The
    // branch taken depends on the room between them and on whether the arm was resting.
    f32 b, c;
    // For an action with b 100 and c 50 the arm moves off at 54, rests at 58, leaves again at 92
    // and acts at 96. With c 85 there is no room for the rest. With c 94 the two steps left beside
    // the move are halved, giving 95 and 99. With c 98 even the move doesn't fit, so it is cut to
    // the two steps there are.
    ActionKey want[4];
    u32 count;
  };
  // An item (d = 0: L = 4, M = 4).
  const Case cases[] = {
      {"rest, time to spare", kArmRest, 100, 50, {{92, 7, 0}, {96, 0, 1}}, 2},
      {"rest, time for the move", kArmRest, 100, 95, {{96, 7, 0}, {100, 0, 1}}, 2},
      {"rest, no time", kArmRest, 100, 98, {{98, 7, 0}, {100, 0, 1}}, 2},
      {"action, rest in between", kArmThrow, 100, 50, {{54, 7, 0}, {58, 1, 0}, {92, 7, 0}, {96, 0, 1}}, 4},
      {"action, full move", kArmThrow, 100, 85, {{89, 7, 0}, {96, 0, 1}}, 2},
      {"action, shared lead", kArmThrow, 100, 94, {{95, 7, 0}, {99, 0, 1}}, 2},
      {"action, no time", kArmThrow, 100, 98, {{98, 7, 0}, {100, 0, 1}}, 2},
  };
  for (const Case& c : cases) {
    ActionKey keys[8];
    // Eight keys are more than any case needs, and an empty sweep list keeps avoidance from
    // shifting the planned times.
    Kind2KeyBuilder b{keys, 0, 8, 0, &no_sweeps};
    // The plan looks at the last key to choose its branch, so each case starts from one key in the
    // state it needs.
    kind2_key_add(&b, 0.0f, c.last, 0);
    kind2_plan(&b, ArmWindow{kArmWindowItem, 1, 0, 0, 0}, c.b, c.c);
    // The extra one is that starting key, which is why the wanted keys are compared from index 1.
    ASSERT_EQ(b.count, c.count + 1) << c.name;
    for (u32 k = 0; k < c.count; ++k) {
      EXPECT_FLOAT_EQ(keys[k + 1].time, c.want[k].time) << c.name << " key " << k;
      EXPECT_EQ(keys[k + 1].state, c.want[k].state) << c.name << " key " << k;
      // The lane of a moving key isn't part of what the table promises, so it isn't compared.
      if (c.want[k].state != kArmMoving) {
        EXPECT_EQ(keys[k + 1].lane, c.want[k].lane) << c.name;
      }
    }
  }
  (void)t;
}

TEST_F(Kind2Arms, AHandWorkedChartGivesItsWindowsKeysAndLanesInReach) {
  // Four lanes, difficulty 0 (a0 2, a1 8, a2 10, b0 2, b1 8): items at 100
  // in lanes 0 and 3, a grab at 140 in lane 1, a sweep at 180 in lane 2.
  const Kind2Timing& t = kind2_timing(0);
  kind2_add_item_window(&w, 100.0f, 0);
  kind2_add_item_window(&w, 100.0f, 3);
  kind2_add_grab_window(&w, 140.0f, 1, t);
  kind2_add_sweep_window(&w, 180.0f, 2, t);
  // The grab's window opens 12 steps before its time and the sweep's below opens 10 before.
  EXPECT_FLOAT_EQ(w.lanes[1][0].start, 128.0f);
  EXPECT_FLOAT_EQ(w.lanes[2][0].start, 170.0f);
  const f32 all[kKind2Arms] = {};
  kind2_assign_windows(&w, 4, all);
  EXPECT_EQ(w.arm_counts[0], 1u) << "lane 0's item";
  EXPECT_EQ(w.arm_counts[2], 1u) << "lane 3's item";
  EXPECT_EQ(w.arm_counts[1], 1u) << "the grab in lane 1";
  // One sweep fills a window on each of the two sweeping arms.
  EXPECT_EQ(w.arm_counts[6] + w.arm_counts[7], 2u);
  // The same sweep as above, given as a hazard list because the key builder steers keys away from
  // sweeps by searching it.
  HazardList sweeps = list({{180.0f, 2}});
  ActionKey keys[32];
  Kind2KeyBuilder b{keys, 0, 32, 0, &sweeps};
  kind2_arm_keys(&b, w.arms[1], w.arm_counts[1], t);
  // Rest, then the grab: planned at 130 from 0 (time to spare), the strike
  // at 138, then the closing keys from 142.
  const ActionKey grab[] = {{0, 1, 0}, {126, 7, 0}, {130, 2, 1}, {138, 3, 1}, {142, 7, 0}, {146, 1, 0}};
  ASSERT_EQ(b.count, 6u);
  for (u32 k = 0; k < 6; ++k) {
    EXPECT_FLOAT_EQ(keys[k].time, grab[k].time) << k;
    EXPECT_EQ(keys[k].state, grab[k].state) << k;
  }
  ArmKeys arm{keys, static_cast<u16>(b.count), 0};
  // The strike begins at 138 and a2 is 10, so the lane counts as in reach from 128 on. 127.5 is
  // just outside.
  EXPECT_EQ(kind2_lane_in_reach(&arm, 128.5f, t), 1) << "the strike within a2";
  EXPECT_EQ(kind2_lane_in_reach(&arm, 127.5f, t), kKind2NoLane);
  EXPECT_EQ(kind2_lane_in_reach(&arm, 139.0f, t), 1) << "still striking";
  EXPECT_EQ(kind2_lane_in_reach(&arm, 142.5f, t), kKind2NoLane) << "moving back to rest";
  // Writes over the same key array, so the arm built from the grab's keys must not be used after
  // this.
  Kind2KeyBuilder s{keys, 0, 32, 0, &sweeps};
  kind2_arm_keys(&s, w.arms[6], w.arm_counts[6], t);
  ArmKeys sweep{keys, static_cast<u16>(s.count), 0};
  // A sweep is announced a0 + a2 = 12 steps ahead, so from 168 on.
  EXPECT_EQ(kind2_lane_in_reach(&sweep, 168.5f, t), 2) << "the sweep within a0 + a2";
  EXPECT_EQ(kind2_lane_in_reach(&sweep, 167.5f, t), kKind2NoLane);
  // An arm without windows keeps its single rest key.
  Kind2KeyBuilder idle{keys, 0, 32, 0, &sweeps};
  // A null window pointer goes with a count of zero. The arm still gets one key, so that it has a
  // state at every time.
  kind2_arm_keys(&idle, nullptr, 0, t);
  EXPECT_EQ(idle.count, 1u);
}

TEST_F(Kind2Arms, SweepAvoidanceMovesAKeyOutOfTheNearestSweepsZoneButNotPastItsPlan) {
  HazardList s = list({{100.0f, 0}, {200.0f, 0}});
  // 98 lies close to the sweep at 100, so the end moves to four steps after it. The last argument
  // caps the move, which is why a cap of 102 wins over 104 in the next check.
  EXPECT_FLOAT_EQ(kind2_avoid_end(&s, 98.0f, 110.0f), 104.0f);
  EXPECT_FLOAT_EQ(kind2_avoid_end(&s, 98.0f, 102.0f), 102.0f) << "never later than b";
  EXPECT_FLOAT_EQ(kind2_avoid_end(&s, 90.0f, 110.0f), 90.0f) << "outside the zone";
  EXPECT_FLOAT_EQ(kind2_avoid_start(&s, 98.0f, 90.0f), 96.0f);
  // A start moves the other way, to four steps before the sweep. For the sweep at 200 that would
  // be 196, but the start may not come before the 198 given.
  EXPECT_FLOAT_EQ(kind2_avoid_start(&s, 199.0f, 198.0f), 198.0f);
  EXPECT_EQ(s.cursor, 1u) << "the search leaves its result";
  HazardList none{};
  // Without sweeps there is nothing to avoid and the time comes back as it was.
  EXPECT_FLOAT_EQ(kind2_avoid_end(&none, 98.0f, 110.0f), 98.0f);
}

TEST(Kind2ArmRows, AMirroredChartSwapsTheRowsSoArmZeroAppearsAtRowTwosStep) {
  u8 rows[kKind2Arms];
  kind2_arm_rows(true, rows);
  // The first two rows change places with the next two, and the last two with each other. Arms 4
  // and 5 keep theirs.
  const u8 want[kKind2Arms] = {2, 3, 0, 1, 4, 5, 7, 6};
  EXPECT_EQ(std::memcmp(rows, want, sizeof want), 0);
  SetPiece s{};
  kind2_arms_appearance(&s, true, 3);
  EXPECT_FLOAT_EQ(s.arms[0].appearance, 474.0f);
  EXPECT_FLOAT_EQ(s.arms[7].appearance, 58.0f);
  // Filling in the same set piece again replaces the mirrored steps, and arm 0 goes from 474 to
  // its unmirrored 442.
  kind2_arms_appearance(&s, false, 3);
  EXPECT_FLOAT_EQ(s.arms[0].appearance, 442.0f);
}

// ---- Body ------------------------------------------------------------------------------------

TEST_F(Kind2Test, TheLateralPathFacesEachSweepAndTurnKeysWrap) {
  SetPiece s{};
  // With four lanes the centre line is at 1.5, the lane the body returns to between sweeps.
  s.lane_count = 4;
  s.sweeps = list({{100.0f, 0}, {130.0f, 3}});
  const Kind2Timing& t = kind2_timing(0);  // S = T - 10
  ASSERT_TRUE(kind2_build_path(&s, t));
  // {-1e30, 1.5}, {max(90 - 8, 0), 1.5}, {90, 0}, {100, 0}; S - P = 20:
  // {108, 1.5}, {112, 1.5}, {120, 3}, {130, 3}; {138, 1.5}, {1e30, 1.5}.
  const PathKey want[] = {{-1e30f, 1.5f}, {82, 1.5f}, {90, 0}, {100, 0}, {108, 1.5f},
                          {112, 1.5f},    {120, 3},   {130, 3}, {138, 1.5f}, {1e30f, 1.5f}};
  ASSERT_EQ(s.path.count, 10u);
  for (u32 k = 0; k < 10; ++k) {
    EXPECT_FLOAT_EQ(s.path.keys[k].time, want[k].time) << k;
    EXPECT_FLOAT_EQ(s.path.keys[k].lane, want[k].lane) << k;
  }
  // Three lanes: two centre sweeps add nothing.
  SetPiece c{};
  c.lane_count = 3;
  // The centre of three lanes is lane 1, where both sweeps are, so the body has no reason to move.
  c.sweeps = list({{100.0f, 1}, {150.0f, 1}});
  ASSERT_TRUE(kind2_build_path(&c, t));
  EXPECT_EQ(c.path.count, 3u);
  // Turn keys over one sweep: phases 1, 2, 3, 0, each angle wrapped.
  SetPiece one{};
  one.sweeps = list({{100.0f, 0}});
  ASSERT_TRUE(kind2_build_turn_keys(&one, t, 0.25f));
  ASSERT_EQ(one.turn_keys.count, 5u);
  // The full turning speed comes to pi radians a step here.
  const f32 w = 4.0f * 3.14159265f * 0.25f;
  // Gaining or losing that speed evenly over eight steps turns the body by half of 8w, which is 4
  // pi. That is two whole turns, so the wrapped angle is about 0.
  const f32 a1 = std::remainder(8.0f * w / 2.0f, 2.0f * 3.14159265f);
  EXPECT_FLOAT_EQ(one.turn_keys.keys[1].time, 90.0f);
  EXPECT_EQ(one.turn_keys.keys[1].phase, 1u);
  EXPECT_NEAR(one.turn_keys.keys[2].angle, a1, 1e-5f);
  EXPECT_EQ(one.turn_keys.keys[4].phase, 0u);
  EXPECT_FLOAT_EQ(one.turn_keys.keys[4].time, 102.0f);
  for (u32 k = 0; k < 5; ++k) EXPECT_LE(std::fabs(one.turn_keys.keys[k].angle), 3.1415927f);
}

TEST_F(Kind2Test, TheBodyWithEmptyListsIsThePlacedEntityAndItsDepthFollowsTheOption) {
  // The option fixes the depth at 12. Without it the same argument gives 16.5.
  EXPECT_FLOAT_EQ(kind2_depth(true, 1.5f), 12.0f);
  EXPECT_FLOAT_EQ(kind2_depth(false, 1.5f), 16.5f);
  SetPiece s{};
  kind2_set_piece_construct(&s);
  s.lane_count = 4;
  s.depth = 16.5f;
  setpiece_start(&s.entity, &kKind2Scale, 8.0f, 0.25f);
  // A path segment of zero length takes the later key's lane.
  PathKey keys[] = {{-1e30f, 1.5f}, {0, 1.5f}, {10, 1.5f}, {10, 3.0f}, {1e30f, 3.0f}};
  s.path = LateralPath{keys, 5, 0};
  // Two keys share the time 10, so the segment between them has no length and a fraction taken
  // across it would divide by zero. The later key's lane, 3, is used instead.
  const Mat34 a = kind2_body_at(&s, 10.0f);
  const Mat34 b = setpiece_place(stdmode_layout_point(0, 16.5f, 3.0f), 10.0f, &s.entity);
  for (u32 r = 0; r < 3; ++r) {
    EXPECT_FLOAT_EQ(a.r[r].x, b.r[r].x);
    EXPECT_FLOAT_EQ(a.r[r].w, b.r[r].w);
  }
  // Halfway along a segment the ease gives the midpoint.
  PathKey ramp[] = {{-1e30f, 0}, {0, 0}, {10, 2}, {1e30f, 2}};
  s.path = LateralPath{ramp, 4, 0};
  // An ease that is symmetric about its middle gives one half here, so the lane is 1, midway
  // between 0 and 2. The exact shape of the curve isn't tested.
  const Mat34 mid = kind2_body_at(&s, 5.0f);
  const Mat34 want = setpiece_place(stdmode_layout_point(0, 16.5f, 1.0f), 5.0f, &s.entity);
  EXPECT_FLOAT_EQ(mid.r[0].w, want.r[0].w);
  EXPECT_FLOAT_EQ(mid.r[1].w, want.r[1].w);
}

TEST_F(Kind2Test, FiguresPlayTheLaunchClipCentredWithTheIdleClipFaded) {
  SetPiece s{};
  f32 times[] = {100.0f};
  s.launch_times = LaunchTimes{times, 1, 0};
  // The update just passes clip pointers on, so two objects with different addresses are enough
  // and their values don't matter.
  static const int launch = 0;
  static const int idle = 0;
  s.clips = Kind2FigureClips{&launch, 2.0f, &idle, 3.0f};  // h = 1 s = 4 steps
  for (FigureLayers& f : s.figures) f.rate = 1.0f;
  struct Case {
    f32 v;
    u32 count;
    // The launch clip's middle falls on the launch time. At 96.2 the launch is 3.8 steps or 0.95 s
    // away, so the clip is at 1 - 0.95 = 0.05 s. That is half of the 0.1 s fade, so the idle clip
    // weighs 0.5. A launch time of -1 means that the launch clip isn't expected.
    f32 launch_time, idle_weight;
  };
  const Case cases[] = {
      {95.9f, 1, -1.0f, 1.0f},   // beyond h: idle alone
      {96.2f, 2, 0.05f, 0.5f},   // fading out over the first 0.1 s
      {100.0f, 1, 1.0f, 0.0f},   // centred: the launch clip alone
      {103.8f, 2, 1.95f, 0.5f},  // fading back in
  };
  for (const Case& c : cases) {
    kind2_figures_update(&s, c.v, 0.25f);
    const FigureLayers& f = s.figures[0];
    // Fatal because the checks below index the layers by this count.
    ASSERT_EQ(f.count, c.count) << c.v;
    if (c.launch_time >= 0.0f) {
      EXPECT_EQ(f.layers[0].clip, &launch);
      EXPECT_NEAR(f.layers[0].time, c.launch_time, 1e-4f) << c.v;
      EXPECT_FLOAT_EQ(f.layers[0].weight, 1.0f);
    }
    if (c.idle_weight > 0.0f) {
      // The idle clip is the last layer, both when it plays alone and when it follows the launch
      // clip.
      EXPECT_NEAR(f.layers[f.count - 1].weight, c.idle_weight, 1e-4f) << c.v;
    }
  }
  s.clips = Kind2FigureClips{};  // no clips bound: no layers, no fmod by 0
  kind2_figures_update(&s, 100.0f, 0.25f);
  EXPECT_EQ(s.figures[0].count, 0u);
}

// ---- Begin and the frame ---------------------------------------------------------------------

u32 kind2_word(u32 row, u32 lanes, u32 type = 0, u32 aux = 0) { return lanes | row << 5 | type << 18 | aux; }

TEST_F(Kind2Test, BeginMakesItemsTargetsGrabsAndSweepsAndSetsUpAtTheFirstTypedStep) {
  std::vector<u32> words(260, 0);
  words[10] = kind2_word(7, 0x1);          // a grab before the first typed step
  words[20] = kind2_word(0, 0, 8 + 2);     // typed: a hit entry in lane 2
  words[100] = kind2_word(1, 0x5);         // items in lanes 0 and 2
  words[120] = kind2_word(8, 2);           // a sweep in lane 2, not lanes 1
  words[130] = kind2_word(3, 0x3);         // targets
  words[140] = kind2_word(2, 0x1);         // rows 2 and 5 make nothing
  words[150] = kind2_word(5, 0x2);
  words[160] = kind2_word(8, 7);           // a lane past the count
  world_.chart = PlayChart{words.data(), static_cast<u32>(words.size()), 4, 1};
  // begin solves the shot depths in view units, so the play field has to be set before it runs.
  kind2_test_field(4);
  LevelMode* lm = kind2_construct();
  ASSERT_NE(lm, nullptr);
  Mode2Controller* m = kind2_of(lm);
  ASSERT_NE(m, nullptr);
  lm->ops->begin(lm, nullptr, nullptr);
  EXPECT_FLOAT_EQ(m->set_piece.start, 20.0f);
  EXPECT_EQ(world_.hits, 1u);
  // Lane 2's shot meets the body's box 1.5 units (x 2, at 1.25 view units a
  // step) in front of its depth 18, half a lane off its centre line.
  EXPECT_NEAR(world_.display[0], 18.0f - 2.4f, 1e-3f);
  ASSERT_EQ(m->set_piece.recoil_a.count, 1u);
  // Half a lane in the body's units: the full height divided by five for four lanes, halved, then
  // divided by the scale of 2.
  const f32 off = 0.5f * 2.0f * 12.683797f / 5.0f / 2.0f;
  EXPECT_NEAR(m->set_piece.recoil_a.keys[0].velocity, 1.0f - 0.75f * off / 2.738f, 1e-4f);
  EXPECT_EQ(m->set_piece.recoil_b.count, 1u);
  ASSERT_EQ(m->items.count, 2);
  EXPECT_FLOAT_EQ(m->items.items[1].time, 100.0f);
  EXPECT_EQ(m->items.items[1].lane, 2);
  // An item lasts 14 steps from its time.
  EXPECT_FLOAT_EQ(m->items.items[1].end, 114.0f);
  EXPECT_EQ(m->targets.count, 2);
  ASSERT_EQ(m->set_piece.grabs.count, 1u);
  // The grab lies before the first typed step and is kept all the same, so the start doesn't
  // filter events.
  EXPECT_FLOAT_EQ(m->set_piece.grabs.records[0].time, 10.0f);
  ASSERT_EQ(m->set_piece.sweeps.count, 1u);
  EXPECT_EQ(m->set_piece.sweeps.records[0].lane, 2);
  EXPECT_EQ(m->counts.ignored_rows, 2u);
  EXPECT_EQ(m->counts.ignored_lanes, 1u);
  EXPECT_EQ(m->counts.untyped, 0u);
  // Both targets are at step 130, so they share one launch time.
  EXPECT_EQ(m->set_piece.launch_times.count, 1u);
  char line[448];
  ASSERT_GT(kind2_line(lm, line, sizeof line), 0u);
  // The four windows are two items, one grab and one sweep. The line is compared whole, so a
  // counter that changes anywhere in begin shows up here too.
  EXPECT_STREQ(line,
               "mode 2: grabs 1 credited 0 hit 0, sweeps 1 credited 0 touched 0, windows 4 dropped 3, arms posed 0, "
               "shot depths 1 body 0 arm 0 appearance 0 default, launch iterations unsettled 0, posed draws 0 (plain 0), "
               "bones missing 0, arm skeletons 0, draws 0 (models 0, missing 0, lights 0), placements 00000000");
  // A chart with no typed step is set up at step 0.
  std::vector<u32> plain(50, 0);
  plain[5] = kind2_word(1, 0x1);
  world_.chart = PlayChart{plain.data(), 50, 2, 1};
  LevelMode* other = kind2_construct();
  other->ops->begin(other, nullptr, nullptr);
  // Counted separately, because a start of 0 could also come from a chart typed at step 0.
  EXPECT_EQ(kind2_of(other)->counts.untyped, 1u);
  EXPECT_FLOAT_EQ(kind2_of(other)->set_piece.start, 0.0f);
}

TEST_F(Kind2Test, TheArrivalEffectSpawnsOncePerForwardPass) {
  std::vector<u32> words(100, 0);
  // Typed at step 40, which at four steps a second is 10 s, so the window opens at step 32.
  words[40] = kind2_word(0, 0, 8);
  world_.chart = PlayChart{words.data(), 100, 2, 1};
  LevelMode* lm = kind2_construct();
  lm->ops->begin(lm, nullptr, nullptr);
  lm->ops->reset(lm);
  Mode2Controller* m = kind2_of(lm);
  // The start is 10 s; the trigger's window 2 s before it.
  auto frame = [&](f32 x, bool backwards) {
    // Saved before the new position is stored, so that the two differ and the crossing of the
    // window can be seen.
    world_.previous = world_.position;
    world_.position = x;
    world_.backwards = backwards;
    lm->ops->update(lm, nullptr, x, 0.0f, 0, backwards ? 1 : 0);
  };
  // Several frames fall inside the window, so a count of one shows that the trigger fires once for
  // the whole pass.
  for (f32 x = 0.0f; x <= 60.0f; x += 1.0f) frame(x, false);
  EXPECT_EQ(g_kind2_counts.arrival_spawns, 1u);
  EXPECT_EQ(m->set_piece.entity.has_previous, 1);
  const u32 seed = m->set_piece.entity.arrival_trigger.seed;
  EXPECT_NE(seed, 0u);
  // Running back through the window re-spawns it once (with the first
  // seed); the next forward pass from before the window spawns it once more.
  for (f32 x = 60.0f; x >= 20.0f; x -= 1.0f) frame(x, true);
  EXPECT_EQ(g_kind2_counts.arrival_spawns, 2u);
  for (f32 x = 20.0f; x <= 60.0f; x += 1.0f) frame(x, false);
  EXPECT_EQ(g_kind2_counts.arrival_spawns, 3u);
  // Had a spawn drawn a new seed, the effect would look different after a rewind.
  EXPECT_EQ(m->set_piece.entity.arrival_trigger.seed, seed) << "every spawn kept the first seed";
}

// ---- The slots' order --------------------------------------------------------------------------

std::vector<std::string>* g_k2order = nullptr;
void k2order_rec(const char* name) { g_k2order->emplace_back(name); }

TEST_F(Kind2Test, EachSlotReachesItsPartsInOrder) {
  std::vector<u32> words(100, 0);
  words[20] = kind2_word(0, 0, 8);
  words[40] = kind2_word(1, 0x1);
  world_.chart = PlayChart{words.data(), 100, 2, 1};
  LevelMode* lm = kind2_construct();
  ASSERT_NE(lm, nullptr);
  // Runs with the real parts. They are replaced afterwards, so nothing that begin does ends up in
  // the recorded order.
  lm->ops->begin(lm, nullptr, nullptr);
  std::vector<std::string> calls;
  g_k2order = &calls;
  // The table is global and is changed in place through this reference. It stays changed until
  // TearDown puts the defaults back.
  Kind2PartOps& p = g_kind2_parts;
  // The grabs retire with w = 2, the sweeps with w = 0.
  p.hazards_retire = [](HazardList*, f32, f32 w, SongPlay*) { k2order_rec(w == 2.0f ? "retire.grabs" : "retire.sweeps"); };
  p.setpiece_reset = [](SetPiece*) { k2order_rec("setpiece.reset"); };
  p.setpiece_update = [](SetPiece*, f32) { k2order_rec("setpiece.update"); };
  p.setpiece_draw = [](SetPiece*, const void*) { k2order_rec("setpiece.draw"); };
  p.targets_reset = [](EventTargetPool*) { k2order_rec("targets.reset"); };
  p.targets_update = [](EventTargetPool*, f32, u8) { k2order_rec("targets.update"); };
  p.targets_draw = [](EventTargetPool*, const void*) { k2order_rec("targets.draw"); };
  p.items_reset = [](TimedItemPool*) { k2order_rec("items.reset"); };
  p.items_update = [](TimedItemPool*, f32, f32, u8) { k2order_rec("items.update"); };
  p.items_draw = [](TimedItemPool*, const void*, f32) { k2order_rec("items.draw"); };
  using V = std::vector<std::string>;
  const struct {
    const char* name;
    void (*call)(LevelMode*);
    // The whole list of names is compared, so a part called twice, left out or called in another
    // order fails. Going backwards adds the two retirements ahead of the normal update, and
    // reset_paths reaches none of the parts.
    V order;
  } slots[] = {
      {"reset", [](LevelMode* l) { l->ops->reset(l); }, V{"items.reset", "targets.reset", "setpiece.reset"}},
      {"update", [](LevelMode* l) { l->ops->update(l, nullptr, 30.0f, 0.0f, 0, 0); },
       V{"setpiece.update", "targets.update", "items.update"}},
      {"update backwards", [](LevelMode* l) { l->ops->update(l, nullptr, 29.0f, 0.0f, 0, 1); },
       V{"retire.grabs", "retire.sweeps", "setpiece.update", "targets.update", "items.update"}},
      {"draw", [](LevelMode* l) { l->ops->draw(l, nullptr, nullptr); }, V{"setpiece.draw", "targets.draw", "items.draw"}},
      {"reset_paths", [](LevelMode* l) { l->ops->reset_paths(l); }, V{}},
  };
  for (const auto& s : slots) {
    // All slots record into one vector, so it is emptied before each call.
    calls.clear();
    s.call(lm);
    EXPECT_EQ(calls, s.order) << s.name;
  }
  // The vector is local to this test, so the pointer is cleared before it goes out of scope.
  g_k2order = nullptr;
}

}  // namespace
