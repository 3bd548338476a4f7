// The lane grid: the leads, the carve on the scratch cursor, the cell
// writers' runs on hand-worked rows and the scripts they become.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/core/arena.h"
#include "game/content/chart.h"
#include "game/common/field_view.h"
#include "game/common/level_effects.h"
#include "game/ship/beat_objects.h"
#include "game/ship/event_targets.h"
#include "game/ship/ship_host.h"
#include "game/ship/standard_mode.h"
#include "game/content/chart_word.h"
#include "game/ship/lane_grid.h"
#include "game/ship/ship_services.h"

namespace zvtest {
namespace {

struct GridActors {
  alignas(16) LaneActor actors[kGridActors + 2];
  i32 used = 0;
};

LaneActor* grid_test_alloc(void* owner, u8 lane, u8 sub_slot, u8 state) {
  auto* pool = static_cast<GridActors*>(owner);
  if (pool->used >= kGridActors + 2) return nullptr;
  LaneActor* a = &pool->actors[pool->used++];
  *a = LaneActor{};
  a->lane = lane;
  a->sub_slot = sub_slot;
  a->state = state;
  return a;
}

struct CellWant {
  i32 first, last;  // rows
  i16 anchor;
  u8 type;
};

class LaneGridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_grid_counts = GridCounts{};
    pool_ = std::make_unique<GridActors>();
    mark_ = mem_scratch_mark(&g_arena);
    ASSERT_TRUE(lane_grid_carve(&ctx_, &g_arena, 100, pool_->actors, 7));
    ctx_.alloc = grid_test_alloc;
    ctx_.owner = pool_.get();
  }
  void TearDown() override {
    lane_grid_release(&ctx_);
    EXPECT_EQ(mem_scratch_mark(&g_arena), mark_);
  }
  GridPen pen(i32 lane = 0, i32 sub = 0, LaneActor* a = nullptr) { return GridPen{&ctx_, a, lane, sub}; }
  void expect_cells(const LaneActor* a, i32 lane, i32 sub, const std::vector<CellWant>& want) {
    for (const CellWant& w : want) {
      for (i32 r = w.first; r <= w.last; ++r) {
        const GridCell* c = lane_grid_cell(&ctx_, r, lane, sub);
        ASSERT_NE(c, nullptr) << r;
        EXPECT_EQ(c->type, w.type) << "row " << r;
        EXPECT_EQ(c->anchor, w.anchor) << "row " << r;
        EXPECT_EQ(c->actor, w.type == kCellEmpty ? nullptr : a) << "row " << r;
      }
    }
  }
  std::vector<LaneKeyframe> script_of(const LaneActor* a) {
    std::vector<GridScriptNode> nodes(512);
    const i32 n = lane_grid_scripts(&ctx_, nodes.data(), static_cast<i32>(nodes.size()));
    std::vector<LaneKeyframe> out;
    for (i32 i = 0; i < n; ++i) {
      if (&pool_->actors[nodes[i].actor] == a) out.push_back(LaneKeyframe{nodes[i].step, nodes[i].kind, 0});
    }
    return out;
  }
  static void expect_script(const std::vector<LaneKeyframe>& got, const std::vector<std::pair<i16, u8>>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].step, want[i].first) << i;
      EXPECT_EQ(got[i].kind, want[i].second) << i;
    }
  }

  std::unique_ptr<GridActors> pool_;
  LaneGridContext ctx_{};
  u8* mark_ = nullptr;
};

TEST(LaneGridLeads, CarrierLeadIsHalfASecondRoundedUp) {
  const struct {
    f32 sps;
    i32 lead;
  } cases[] = {{8.0f, 4}, {7.5f, 4}, {9.0f, 5}, {10.0f, 5}, {12.0f, 6}, {16.0f, 8}, {0.5f, 1}};
  for (const auto& c : cases) EXPECT_EQ(lane_grid_carrier_lead(c.sps), c.lead) << c.sps;
}

TEST(LaneGridLeads, TargetLeadIsTheFloorOfLookAheadLessFour) {
  const struct {
    f32 x;
    i32 lead;
  } cases[] = {{10.3f, 6}, {10.75f, 6}, {6.25f, 2}, {6.75f, 2}, {4.0f, 0}, {3.5f, -1}, {2.25f, -2}};
  for (const auto& c : cases) EXPECT_EQ(lane_grid_target_lead(c.x), c.lead) << c.x;
  // Every timing row at the songs' step rates.
  for (const TargetTiming& t : kTargetTimings) {
    for (const f32 sps : {8.0f, 10.0f, 12.0f, 16.0f}) {
      const f32 x = t.hold - t.lead + t.arm + t.strike + 0.1f * sps + 2.0f;
      EXPECT_EQ(lane_grid_target_lead(x), static_cast<i32>(std::floor(x - 4.0f))) << x;
    }
  }
}

TEST(LaneGridLeads, HoldTargetTruncatesTowardZero) {
  const i32 cases[][2] = {{-20, 0}, {-17, 0}, {-2, 0}, {0, 16}, {14, 16}, {15, 32}, {30, 32}, {31, 48}};
  for (const auto& c : cases) EXPECT_EQ(lane_grid_hold_target(c[0]), c[1]) << c[0];
}

TEST_F(LaneGridTest, CarveClearsBoundsAndRefusesWithoutRoom) {
  EXPECT_EQ(ctx_.end, 164);
  EXPECT_EQ(lane_grid_cell(&ctx_, kGridTop - 1, 0, 0), nullptr);
  EXPECT_EQ(lane_grid_cell(&ctx_, ctx_.end, 0, 0), nullptr);
  EXPECT_EQ(lane_grid_cell(&ctx_, 0, kGridLanes, 0), nullptr);
  EXPECT_EQ(lane_grid_cell(&ctx_, 0, 0, kGridSubSlots), nullptr);
  const GridCell* last = lane_grid_cell(&ctx_, ctx_.end - 1, 4, 2);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->type, kCellEmpty);
  EXPECT_EQ(last->anchor, -1);
  LaneGridContext huge{};
  EXPECT_FALSE(lane_grid_carve(&huge, &g_arena, 1 << 28, nullptr, 0));
  EXPECT_EQ(g_grid_counts.refused_carves, 1u);
  EXPECT_NE(mem_scratch_mark(&g_arena), mark_);  // ours still held
}

// One lane: a carrier shows L rows before its event and holds to the next
// multiple of 16 past it, then leaves a wake of four rows.
TEST_F(LaneGridTest, NewCarrierRunsHoldsAndWakes) {
  LaneActor* a = lane_grid_new_carrier(pen(), 20, 20, 16, false, false);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->state, kActorWaiting);
  expect_cells(a, 0, 0,
               {{15, 15, -1, kCellEmpty},
                {16, 16, 16, kCellRunStart},
                {17, 20, 20, kCellCarry},
                {21, 32, 32, kCellHold},
                {33, 36, 36, kCellWake},
                {37, 37, -1, kCellEmpty}});
  expect_script(script_of(a), {{20, kKeyShow}, {32, kKeyLeave}});
}

TEST_F(LaneGridTest, CarrierHoldStopsFiveRowsBeforeAnotherActor) {
  LaneActor* other = grid_test_alloc(pool_.get(), 0, 0, 2);
  lane_grid_write_run(&ctx_, 30, 33, 0, 0, other, kCellCarry, 33);
  LaneActor* a = lane_grid_new_carrier(pen(), 20, 20, 16, false, false);
  expect_cells(a, 0, 0, {{21, 25, 25, kCellHold}, {26, 29, 29, kCellWake}});
  expect_cells(other, 0, 0, {{30, 33, 33, kCellCarry}});
}

TEST_F(LaneGridTest, BeatCarrierCommitsToTheRunsEnd) {
  LaneActor* a = lane_grid_new_carrier(pen(1, 0), 20, 24, 16, true, false);
  expect_cells(a, 1, 0, {{21, 24, 24, kCellCommitted}, {25, 32, 32, kCellHold}, {33, 36, 36, kCellWake}});
  expect_script(script_of(a), {{20, kKeyShow}, {24, kKeyFollowLast}, {32, kKeyLeave}});
}

TEST_F(LaneGridTest, RingCarrierAndEntryScripts) {
  LaneActor* ring = lane_grid_new_carrier(pen(2, 1), 40, 40, 36, false, true);
  expect_cells(ring, 2, 1, {{37, 40, 40, kCellCarryRing}});
  LaneActor* e = lane_grid_entry(pen(3, 2), 10, 17, 32);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->state, kActorBefore);
  expect_cells(e, 3, 2,
               {{10, 10, 10, kCellEntry},
                {11, 13, 13, kCellAfterEntry},
                {14, 17, 17, kCellFlightEnd},
                {18, 32, 32, kCellHold},
                {33, 36, 36, kCellWake}});
  expect_script(script_of(e), {{10, kKeyEnter}, {17, 4}, {32, kKeyLeave}});
}

TEST_F(LaneGridTest, SpanEntryLaysSpans) {
  LaneActor* e = lane_grid_entry_span(pen(4, 0), 10, 20, 30, 48);
  expect_cells(e, 4, 0, {{14, 20, 20, kCellSpanStart}, {21, 30, 30, kCellSpanEnd}, {31, 48, 48, kCellHold}});
  EXPECT_EQ(e->lays_spans, 0);
  expect_script(script_of(e), {{10, kKeyEnter}, {20, 5}, {30, 6}, {48, kKeyLeave}});
  EXPECT_EQ(e->lays_spans, 1);
}

// One actor's nodes of one step from two sub-slots: the one met later
// goes first.
TEST_F(LaneGridTest, EqualStepsKeepTheNewestFirst) {
  LaneActor* a = grid_test_alloc(pool_.get(), 0, 0, 2);
  lane_grid_write_run(&ctx_, 5, 9, 0, 0, a, kCellCarry, 9);
  lane_grid_write_run(&ctx_, 8, 9, 0, 1, a, kCellMoveRight, 9);
  expect_script(script_of(a), {{9, kKeyRight}, {9, kKeyShow}});
}

TEST_F(LaneGridTest, HoldEndPassesWakesAndStopsAtOthers) {
  LaneActor* other = grid_test_alloc(pool_.get(), 0, 0, 2);
  LaneActor* a = grid_test_alloc(pool_.get(), 0, 0, 2);
  lane_grid_write_run(&ctx_, 20, 23, 0, 0, other, kCellWake, 23);
  lane_grid_write_run(&ctx_, 40, 41, 0, 0, other, kCellCarry, 41);
  EXPECT_EQ(lane_grid_hold_end(pen(0, 0, a), 32, 10), 32);
  EXPECT_EQ(lane_grid_hold_end(pen(0, 0, a), 48, 10), 39);
  // Bounded by the grid end.
  EXPECT_EQ(lane_grid_hold_end(pen(1, 0, a), 1000, 10), 1000);
  lane_grid_lay_hold(pen(0, 0, a), 30, 48);
  expect_cells(a, 0, 0, {{30, 39, 39, kCellHold}});
  expect_cells(other, 0, 0, {{40, 41, 41, kCellCarry}});
}

TEST_F(LaneGridTest, MarkRunClaimsUpToARunAndRelabelsIt) {
  LaneActor* a = lane_grid_new_carrier(pen(), 20, 20, 16, false, false);
  // A further event at row 26 joins the actor: its hold from 21 is relabelled.
  lane_grid_mark_run(pen(0, 0, a), 26, kCellJoin);
  expect_cells(a, 0, 0, {{17, 20, 20, kCellCarry}, {21, 26, 26, kCellJoin}, {27, 32, 32, kCellHold}});
  // An upward walk stops at the grid's top.
  LaneActor* b = grid_test_alloc(pool_.get(), 1, 0, 2);
  lane_grid_mark_run(pen(1, 0, b), 3, kCellJoin);
  expect_cells(b, 1, 0, {{kGridTop, 3, 3, kCellJoin}});
}

TEST_F(LaneGridTest, LinksRefusePastTheirCapacity) {
  LaneActor* a = &pool_->actors[0];
  for (i32 i = 0; i < kGridLinksPerActor; ++i) {
    EXPECT_TRUE(lane_grid_link_add(&ctx_, a, GridLink{static_cast<u16>(i), -3, kLinkFire, 0, 0, 0}));
  }
  EXPECT_FALSE(lane_grid_link_add(&ctx_, a, GridLink{}));
  EXPECT_FALSE(lane_grid_link_add(&ctx_, &pool_->actors[kGridActors], GridLink{}));
  EXPECT_EQ(g_grid_counts.refused_links, 2u);
  EXPECT_EQ(ctx_.links[0].links[0].step, -3);
}

// A later event in the lane diverts the hold into a flight that ends at it.
TEST_F(LaneGridTest, DivertedHoldFliesToTheEvent) {
  LaneActor* a = lane_grid_new_carrier(pen(), 20, 20, 16, false, false);
  ASSERT_TRUE(lane_grid_divert_hold_at(pen(0, 0, a), 40, kCellFlightEnd, 32));
  expect_cells(a, 0, 0,
               {{17, 20, 20, kCellCarry}, {21, 40, 40, kCellFlightEnd}, {41, 41, 41, kCellHold}, {42, 45, 45, kCellWake},
                {46, 46, -1, kCellEmpty}});
  expect_script(script_of(a), {{20, kKeyShow}, {40, 4}, {41, kKeyLeave}});
  // Another actor in the way refuses the divert and writes nothing.
  LaneActor* b = lane_grid_new_carrier(pen(1), 20, 20, 16, false, false);
  LaneActor* c = grid_test_alloc(pool_.get(), 1, 0, 2);
  lane_grid_write_run(&ctx_, 38, 38, 1, 0, c, kCellCarry, 38);
  EXPECT_FALSE(lane_grid_divert_hold_at(pen(1, 0, b), 40, kCellFlightEnd, 32));
  expect_cells(b, 1, 0, {{21, 32, 32, kCellHold}});
}

// A holding actor moves one lane right to carry an event there; the path,
// its lane move and the links after the hand-over row go to another actor.
TEST_F(LaneGridTest, MoveIntoTheNeighbourLaneAndHandOver) {
  LaneActor* a = lane_grid_new_carrier(pen(), 20, 20, 16, false, false);
  EXPECT_FALSE(lane_grid_try_move(pen(0, 0, a), 30, -1));  // no lane to the left
  ASSERT_TRUE(lane_grid_try_move(pen(0, 0, a), 30, 1));
  expect_cells(a, 0, 0, {{21, 25, 25, kCellMoveRight}, {26, 36, -1, kCellEmpty}});
  expect_cells(a, 1, 0, {{25, 25, -1, kCellEmpty}, {26, 30, 30, kCellFlightEnd}, {31, 32, 32, kCellHold},
                         {33, 36, 36, kCellWake}});
  expect_script(script_of(a), {{20, kKeyShow}, {25, kKeyRight}, {30, 4}, {32, kKeyLeave}});

  ASSERT_TRUE(lane_grid_link_add(&ctx_, a, GridLink{1, 20, kLinkFire, 0, 0, 0}));
  ASSERT_TRUE(lane_grid_link_add(&ctx_, a, GridLink{2, 30, kLinkFire, 1, 0, 0}));
  LaneActor* b = grid_test_alloc(pool_.get(), 0, 0, 2);
  lane_grid_hand_over(pen(0, 0, a), 23, b);
  expect_cells(a, 0, 0, {{17, 20, 20, kCellCarry}, {21, 22, 25, kCellMoveRight}});
  EXPECT_EQ(lane_grid_cell(&ctx_, 23, 0, 0)->actor, b);
  EXPECT_EQ(lane_grid_cell(&ctx_, 36, 1, 0)->actor, b);
  ASSERT_EQ(ctx_.links[0].count, 1);
  EXPECT_EQ(ctx_.links[0].links[0].object, 1);
  ASSERT_EQ(ctx_.links[b - pool_->actors].count, 1);
  EXPECT_EQ(ctx_.links[b - pool_->actors].links[0].object, 2);
}

// A carried run taken over from its first row becomes the receiver's join;
// its hold and the link of its event follow.
TEST_F(LaneGridTest, TakePathOfACarriedRun) {
  LaneActor* c = lane_grid_new_carrier(pen(), 20, 20, 16, false, false);
  ASSERT_TRUE(lane_grid_link_add(&ctx_, c, GridLink{5, 20, kLinkFire, 0, 0, 0}));
  LaneActor* a = grid_test_alloc(pool_.get(), 0, 0, 2);
  lane_grid_take_path(pen(0, 0, c), 16, a);
  expect_cells(a, 0, 0, {{16, 20, 20, kCellJoin}, {21, 32, 32, kCellHold}, {33, 36, 36, kCellWake}});
  EXPECT_EQ(ctx_.links[0].count, 0);
  ASSERT_EQ(ctx_.links[a - pool_->actors].count, 1);
  EXPECT_EQ(ctx_.links[a - pool_->actors].links[0].object, 5);
  expect_script(c == nullptr ? std::vector<LaneKeyframe>{} : script_of(c), {});
}


// ---- Placement -----------------------------------------------------------------------------

constexpr u8 kPlaceThreeOffsets[3] = {12, 18, 24};
constexpr ChartSegment kPlaceThreeSegment[1] = {{0.0f, 3, kPlaceThreeOffsets}};
constexpr SegmentTable kPlaceThreeTable = {kPlaceThreeSegment, 1};

class LaneGridPlaceTest : public LaneGridTest {
 protected:
  void SetUp() override {
    LaneGridTest::SetUp();
    ctx_.lead = 4;
  }
  LaneActor* fire(i32 lane, i32 t, i32* row = nullptr) {
    i32 r = -1;
    LaneActor* a = lane_grid_place(&ctx_, lane, &r, t, t, false);
    if (row != nullptr) *row = r;
    return a;
  }
  i32 actors() const { return pool_->used; }
};

// One lane: the first event makes a carrier that holds to the next multiple
// of 16; a later event in its hold joins it and no second actor is made.
TEST_F(LaneGridPlaceTest, OneLaneFewCarriersHoldingToTheNextMultipleOf16) {
  LaneActor* a = fire(0, 20);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(fire(0, 24), a);
  EXPECT_EQ(actors(), 1);
  expect_cells(a, 0, 0,
               {{16, 16, 16, kCellRunStart},
                {17, 20, 20, kCellCarry},
                {21, 24, 24, kCellJoin},
                {25, 32, 32, kCellHold},
                {33, 36, 36, kCellWake}});
  expect_script(script_of(a), {{20, kKeyShow}, {24, kKeyFollowFirst}, {32, kKeyLeave}});
  // Past its wake a new carrier comes.
  LaneActor* b = fire(0, 44);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b, a);
  EXPECT_EQ(actors(), 2);
  EXPECT_EQ(g_grid_counts.rules[kRuleNewCarrier], 2u);
  EXPECT_EQ(g_grid_counts.rules[kRuleHoldJoin], 1u);
}

TEST_F(LaneGridPlaceTest, TwoFiresInOneRowShareACarrier) {
  LaneActor* a = fire(1, 30);
  EXPECT_EQ(fire(1, 30), a);
  EXPECT_EQ(actors(), 1);
  EXPECT_EQ(g_grid_counts.rules[kRuleAnchored], 1u);
}

// With three empty sub-slots the highest code, sub-slot 2, is tried first.
TEST_F(LaneGridPlaceTest, HighestEmptySubSlotFirst) {
  ctx_.segments = &kPlaceThreeTable;
  i32 row = -1;
  LaneActor* a = fire(2, 30, &row);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(row, 30);
  EXPECT_EQ(ctx_.last_sub_slot, 2);
  EXPECT_EQ(lane_grid_cell(&ctx_, 30, 2, 2)->actor, a);
  EXPECT_EQ(lane_grid_cell(&ctx_, 30, 2, 0)->type, kCellEmpty);
  // The same row again: the carrying cell of sub-slot 2 is not the first
  // candidate (0x20002), so the empty sub-slot 1 (0x40001) goes first.
  LaneActor* b = fire(2, 30);
  EXPECT_NE(b, a);
  EXPECT_EQ(ctx_.last_sub_slot, 1);
}

// Rows per class: a beat object at step t sits at t minus the sub-slot-0
// offset and holds {n, 7} to its shifted end; a timed item at t + 4 + the
// sub-slot's offset.
TEST_F(LaneGridPlaceTest, RowsPerEventClass) {
  ctx_.segments = &kPlaceThreeTable;
  i32 row = -1;
  LaneActor* beat = lane_grid_place(&ctx_, 0, &row, 40, 50, true);
  ASSERT_NE(beat, nullptr);
  EXPECT_EQ(row, 28);
  expect_cells(beat, 0, 0,
               {{24, 24, 24, kCellRunStart}, {25, 28, 28, kCellCarry}, {29, 38, 38, kCellCommitted}, {39, 48, 48, kCellHold}});
  LaneActor* item = lane_grid_place_in_row(&ctx_, &row, 40, 3, 3);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(row, 40 + 4 + 12);  // sub-slot 0: the first empty one with room for its entry
  EXPECT_EQ(lane_grid_cell(&ctx_, 56 - 7, 3, 0)->type, kCellEntry);
  EXPECT_EQ(g_grid_counts.rules[kRuleRowEntry], 1u);
}

// A timed item whose slot row falls within four rows of the event refuses
// the cell; another lane is free.
TEST_F(LaneGridPlaceTest, TimedItemConflictRefusesTheCell) {
  GridItemRow items[1] = {{20, 0, 24}};
  ctx_.items = items;
  ctx_.item_count = 1;
  ctx_.item_capacity = 1;
  EXPECT_EQ(fire(0, 22), nullptr);
  EXPECT_EQ(fire(0, 40) != nullptr, true);
  EXPECT_NE(fire(1, 22), nullptr);
}

// A neighbour's hold moves over into the item's lane: the left neighbour
// first, the right one with the mirror flag.
TEST_F(LaneGridPlaceTest, NeighbourMoveLeftFirstRightWithTheMirror) {
  for (const bool mirror : {false, true}) {
    lane_grid_release(&ctx_);
    ASSERT_TRUE(lane_grid_carve(&ctx_, &g_arena, 100, pool_->actors, 7));
    ctx_.alloc = grid_test_alloc;
    ctx_.owner = pool_.get();
    ctx_.lead = 4;
    ctx_.mirror = mirror;
    LaneActor* left = grid_test_alloc(pool_.get(), 0, 0, 2);
    LaneActor* right = grid_test_alloc(pool_.get(), 2, 0, 2);
    lane_grid_write_run(&ctx_, 0, 40, 0, 0, left, kCellHold, 40);
    lane_grid_write_run(&ctx_, 0, 40, 2, 0, right, kCellHold, 40);
    i32 row = -1;
    LaneActor* got = lane_grid_place_in_row(&ctx_, &row, 20, 1, 1);
    EXPECT_EQ(got, mirror ? right : left) << mirror;
    EXPECT_EQ(row, 24);
    EXPECT_EQ(lane_grid_cell(&ctx_, 19, mirror ? 2 : 0, 0)->type, mirror ? kCellMoveLeft : kCellMoveRight);
    EXPECT_EQ(lane_grid_cell(&ctx_, 24, 1, 0)->type, kCellFlightEnd);
    EXPECT_EQ(lane_grid_cell(&ctx_, 24, 1, 0)->actor, got);
  }
}

// A span in an empty lane: a new actor enters seven rows before it, lays it
// and holds to the next multiple of 16 past its end.
TEST_F(LaneGridPlaceTest, SpanEntry) {
  LaneActor* a = lane_grid_place_span(&ctx_, 30, 40, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->state, kActorBefore);
  expect_cells(a, 0, 0,
               {{23, 23, 23, kCellEntry},
                {24, 26, 26, kCellAfterEntry},
                {27, 30, 30, kCellSpanStart},
                {31, 40, 40, kCellSpanEnd},
                {41, 48, 48, kCellHold},
                {49, 52, 52, kCellWake}});
  expect_script(script_of(a), {{23, kKeyEnter}, {30, 5}, {40, 6}, {48, kKeyLeave}});
  EXPECT_EQ(a->lays_spans, 1);
  // A fire event inside the span rides along with its layer.
  EXPECT_EQ(fire(0, 35), a);
  EXPECT_EQ(g_grid_counts.rules[kRuleRideAlong], 1u);
}

// A change of the sub-slot layout cuts a hold held since the lag.
TEST_F(LaneGridPlaceTest, SegmentChangeCutsHolds) {
  LaneActor* a = grid_test_alloc(pool_.get(), 2, 0, 2);
  lane_grid_write_run(&ctx_, 10, 40, 2, 0, a, kCellHold, 40);
  lane_grid_segment_change(&ctx_, 30, 1);
  expect_cells(a, 2, 0, {{10, 29, 29, kCellHold}, {30, 33, 33, kCellWake}, {34, 40, -1, kCellEmpty}});
  EXPECT_EQ(g_grid_counts.rules[kRuleSegmentCut], 1u);
}

// The take-over of step 5: the actor above takes the row and the path of
// the actor right below it, which becomes the spare.
TEST_F(LaneGridPlaceTest, TakeOverHandsTheDisplacedActorToTheSpare) {
  LaneActor* spare = nullptr;
  ctx_.spare = [](void* owner, LaneActor* a) { *static_cast<LaneActor**>(owner) = a; };
  LaneActor* above = grid_test_alloc(pool_.get(), 0, 0, 2);
  lane_grid_write_run(&ctx_, 0, 10, 0, 0, above, kCellMoveRight, 10);
  LaneActor* taker = grid_test_alloc(pool_.get(), 0, 0, 2);
  lane_grid_write_run(&ctx_, 11, 20, 0, 0, taker, kCellFlightEnd, 20);
  LaneActor* below = grid_test_alloc(pool_.get(), 0, 0, 2);
  lane_grid_carried_run(pen(0, 0, below), 30, 25, kCellCarry);
  ctx_.owner = &spare;  // the spare hook writes here; nothing is allocated
  i32 row = -1;
  LaneActor* got = lane_grid_place_in_row(&ctx_, &row, 20, 0, 1);
  EXPECT_EQ(got, taker);
  EXPECT_EQ(row, 24);
  EXPECT_EQ(spare, below);
  expect_cells(taker, 0, 0, {{21, 24, 24, kCellFlightEnd}, {25, 30, 30, kCellJoin}});
}


// ---- Resolutions ---------------------------------------------------------------------------

// An actor entering at 30 is met by an earlier event at 32: it becomes a
// carrier again whose run reaches the event, then flies on to its own row.
TEST_F(LaneGridPlaceTest, EntryConvertedIntoACarrier) {
  LaneActor* a = lane_grid_entry(pen(), 30, 37, 48);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(fire(0, 32), a);
  EXPECT_EQ(a->state, kActorWaiting);
  expect_cells(a, 0, 0,
               {{28, 28, 28, kCellRunStart}, {29, 32, 32, kCellCarry}, {33, 37, 37, kCellFlightEnd}, {38, 48, 48, kCellHold}});
  expect_script(script_of(a), {{32, kKeyShow}, {37, 4}, {48, kKeyLeave}});
  EXPECT_EQ(g_grid_counts.rules[kRuleConvertEntry], 1u);
}

// An actor moving in from the left below the event: a new actor carries
// the event and takes the path on; the mover's flight ends in its old lane
// as a one-row hold and a wake.
TEST_F(LaneGridPlaceTest, SplitHandsThePathToANewCarrier) {
  LaneActor* a = grid_test_alloc(pool_.get(), 0, 0, 2);
  lane_grid_write_run(&ctx_, 20, 30, 0, 0, a, kCellMoveRight, 30);
  lane_grid_write_run(&ctx_, 31, 35, 1, 0, a, kCellFlightEnd, 35);
  lane_grid_write_run(&ctx_, 36, 48, 1, 0, a, kCellHold, 48);
  LaneActor* b = fire(1, 29);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b, a);
  expect_cells(b, 1, 0,
               {{25, 25, 25, kCellRunStart}, {26, 29, 29, kCellCarry}, {30, 35, 35, kCellFlightEnd}, {36, 48, 48, kCellHold}});
  expect_cells(a, 0, 0, {{20, 20, 20, kCellHold}, {21, 23, 23, kCellWake}, {24, 30, -1, kCellEmpty}});
  EXPECT_EQ(g_grid_counts.rules[kRuleSplit], 1u);
}

// A lane move in the way of the walk ends earlier, at the row above it; the
// old lane is then free for a new carrier.
TEST_F(LaneGridPlaceTest, LaneMoveAdvanced) {
  LaneActor* a = grid_test_alloc(pool_.get(), 0, 0, 2);
  lane_grid_carried_run(pen(0, 0, a), 20, 10, kCellCarry);
  lane_grid_write_run(&ctx_, 21, 30, 0, 0, a, kCellMoveRight, 30);
  lane_grid_write_run(&ctx_, 31, 35, 1, 0, a, kCellFlightEnd, 35);
  LaneActor* b = fire(0, 32);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b, a);
  expect_cells(a, 0, 0, {{21, 27, 27, kCellMoveRight}});
  expect_cells(a, 1, 0, {{28, 35, 35, kCellFlightEnd}});
  expect_cells(b, 0, 0, {{28, 28, 28, kCellRunStart}, {29, 32, 32, kCellCarry}});
  EXPECT_EQ(g_grid_counts.rules[kRuleAdvanceMove], 1u);
}

// An event just after a carrier's lane move: the move is called off, the
// carrier joins the event and holds; a new actor enters the target lane in
// its place and takes its path there.
TEST_F(LaneGridPlaceTest, LaneMoveCancelledWithAnEntryTakingOver) {
  LaneActor* a = grid_test_alloc(pool_.get(), 0, 0, 2);
  lane_grid_carried_run(pen(0, 0, a), 30, 26, kCellCarry);
  lane_grid_write_run(&ctx_, 31, 33, 0, 0, a, kCellMoveRight, 33);
  lane_grid_write_run(&ctx_, 34, 38, 1, 0, a, kCellFlightEnd, 38);
  lane_grid_write_run(&ctx_, 39, 48, 1, 0, a, kCellHold, 48);
  ASSERT_TRUE(lane_grid_link_add(&ctx_, a, GridLink{7, 38, kLinkFire, 1, 0, 0}));
  EXPECT_EQ(fire(0, 34), a);
  expect_cells(a, 0, 0, {{27, 30, 30, kCellCarry}, {31, 34, 34, kCellJoin}, {35, 48, 48, kCellHold}});
  LaneActor* c = &pool_->actors[1];
  expect_cells(c, 1, 0,
               {{31, 31, 31, kCellEntry}, {32, 34, 34, kCellAfterEntry}, {35, 38, 38, kCellFlightEnd}, {39, 48, 48, kCellHold}});
  EXPECT_EQ(ctx_.links[0].count, 0);
  ASSERT_EQ(ctx_.links[1].count, 1);
  EXPECT_EQ(ctx_.links[1].links[0].object, 7);
  EXPECT_EQ(g_grid_counts.rules[kRuleCancelMove], 1u);
}

// ---- Ring runs ------------------------------------------------------------------------------

class LaneGridRingTest : public LaneGridPlaceTest {
 protected:
  void SetUp() override {
    LaneGridPlaceTest::SetUp();
    for (ShipFlight& f : flights_) f = ShipFlight{kFlightUnplaced, 0, 0.0f, 0.0f, 0, nullptr};
    ctx_.flights = flights_;
    ctx_.flight_count = 4;
  }
  void word(i32 s, u32 kind, u32 lane = 2) {
    ChartWordFields f{};
    f.type_kind = static_cast<u8>(kind);
    f.type_lane = static_cast<u8>(lane);
    words_[s] = chart_word_pack(f);
  }
  i32 run(i32 b, i32 first_flight, i32* first) {
    const PlayChart chart{words_, 100, 5, 0};
    return lane_grid_category2(&ctx_, &chart, b, 2, first_flight, first);
  }
  void expect_flight(i32 i, f32 time, i32 lane, f32 lead, f32 start_lane) {
    EXPECT_EQ(flights_[i].time, time) << i;
    EXPECT_EQ(flights_[i].lane, lane) << i;
    EXPECT_EQ(flights_[i].lead, lead) << i;
    EXPECT_EQ(flights_[i].start_lane, start_lane) << i;
  }
  u32 words_[100] = {};
  ShipFlight flights_[4];
};

// Three ring steps on an empty grid: each goes to the freest lane whose
// last ring step is earliest, tried from the last lane, as a new carrier
// that runs L rows and holds to the next multiple of 16; each fills the
// next flight.
TEST_F(LaneGridRingTest, RingStepsSpreadOverTheFreestLanes) {
  word(20, 2);
  word(24, 3);
  word(28, 3);
  word(30, 4);
  word(40, 3);  // after the run's end: not one of its steps
  i32 first = -1;
  EXPECT_EQ(run(20, 1, &first), 3);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(actors(), 3);
  const LaneActor* a = lane_grid_cell(&ctx_, 20, 4, 0)->actor;
  ASSERT_NE(a, nullptr);
  expect_cells(a, 4, 0,
               {{16, 16, 16, kCellRunStart}, {17, 20, 20, kCellCarryRing}, {21, 32, 32, kCellHold}, {33, 36, 36, kCellWake}});
  EXPECT_EQ(lane_grid_cell(&ctx_, 24, 3, 0)->anchor, 24);
  EXPECT_EQ(lane_grid_cell(&ctx_, 28, 2, 0)->anchor, 28);
  EXPECT_EQ(lane_grid_cell(&ctx_, 28, 1, 0)->type, kCellEmpty);
  expect_flight(0, kFlightUnplaced, 0, 0.0f, 0.0f);
  expect_flight(1, 20.0f, 2, 0.0f, 4.0f);
  expect_flight(2, 24.0f, 2, 0.0f, 3.0f);
  expect_flight(3, 28.0f, 2, 0.0f, 2.0f);
  EXPECT_EQ(g_grid_counts.rules[kRuleRingNew], 3u);
  EXPECT_EQ(ctx_.ring_last_entry[2], 28);
}

// Lanes 0 to 3 are mid lane-move at the step; the free lane 4 meets a hold
// above the row, which is remembered, not joined (lane 4 is not the least
// free). No other lane carries it, so the fallback joins: the hold becomes
// a join to the step. With lane 4 moving too the step goes unplaced and
// its flight keeps -1e30.
TEST_F(LaneGridRingTest, FallbackJoinsWhenNoLaneCarries) {
  word(60, 2);
  word(61, 4);
  LaneActor* mover = grid_test_alloc(pool_.get(), 0, 0, 2);
  for (i32 lane = 0; lane < 4; ++lane) lane_grid_write_run(&ctx_, 58, 62, lane, 0, mover, kCellMoveRight, 62);
  LaneActor* x = grid_test_alloc(pool_.get(), 4, 0, 2);
  lane_grid_write_run(&ctx_, 50, 50, 4, 0, x, kCellRunStart, 50);
  lane_grid_write_run(&ctx_, 51, 54, 4, 0, x, kCellCarry, 54);
  lane_grid_write_run(&ctx_, 55, 58, 4, 0, x, kCellHold, 58);
  i32 first = -1;
  EXPECT_EQ(run(60, 0, &first), 1);
  EXPECT_EQ(first, 0);
  expect_cells(x, 4, 0, {{51, 54, 54, kCellCarry}, {55, 60, 60, kCellJoin}});
  expect_flight(0, 60.0f, 2, 0.0f, 4.0f);
  EXPECT_EQ(g_grid_counts.rules[kRuleRingFallback], 1u);
  EXPECT_EQ(actors(), 2);

  lane_grid_write_run(&ctx_, 58, 62, 4, 0, mover, kCellMoveLeft, 62);
  flights_[0] = ShipFlight{kFlightUnplaced, 0, 0.0f, 0.0f, 0, nullptr};
  EXPECT_EQ(run(60, 0, &first), 0);
  EXPECT_EQ(first, -1);
  expect_flight(0, kFlightUnplaced, 0, 0.0f, 0.0f);
  EXPECT_EQ(g_grid_counts.ring_unplaced, 1u);
}

// The nearest sub-slot taken: a carried run there is re-split for the step
// (starting L rows before it, its old run a join), another actor's run is
// marked to it. (Committed runs: the run-start cut leaves them alone.)
TEST_F(LaneGridRingTest, TakenNearestSubSlotResplitsOrMarks) {
  word(40, 2);
  word(41, 4);
  for (i32 lane = 0; lane < kGridLanes; ++lane) {
    LaneActor* h = grid_test_alloc(pool_.get(), static_cast<u8>(lane), 0, 2);
    lane_grid_write_run(&ctx_, 30, 50, lane, 0, h, kCellCommitted, 50);
  }
  LaneActor* c = lane_grid_cell(&ctx_, 40, 4, 0)->actor;
  lane_grid_write_run(&ctx_, 38, 38, 4, 0, c, kCellRunStart, 38);
  lane_grid_write_run(&ctx_, 39, 44, 4, 0, c, kCellCarry, 44);
  // Every lane is taken at the row; lane 4 is tried first (last in order).
  i32 first = -1;
  EXPECT_EQ(run(40, 0, &first), 1);
  expect_cells(c, 4, 0,
               {{35, 35, 50, kCellCommitted}, {36, 36, 36, kCellRunStart}, {37, 40, 40, kCellCarry}, {41, 44, 44, kCellJoin}});
  EXPECT_EQ(g_grid_counts.rules[kRuleRingResplit], 1u);
  expect_flight(0, 40.0f, 2, 0.0f, 4.0f);
  // The next step: lane 4 took the last one, so among the equally taken
  // lanes lane 3 is tried first and its run is marked to the step.
  word(44, 2);
  word(45, 4);
  EXPECT_EQ(run(44, 1, &first), 1);
  const LaneActor* h3 = lane_grid_cell(&ctx_, 30, 3, 0)->actor;
  expect_cells(h3, 3, 0, {{30, 44, 44, kCellJoin}, {45, 50, 50, kCellCommitted}});
  EXPECT_EQ(g_grid_counts.rules[kRuleRingMark], 1u);
  expect_flight(1, 44.0f, 2, 0.0f, 3.0f);
}


// ---- Lead values and grid cues -------------------------------------------------------------

constexpr u8 kLeadOffsets[2] = {8, 13};
constexpr ChartSegment kLeadSegment[1] = {{0.0f, 2, kLeadOffsets}};
constexpr SegmentTable kLeadTable = {kLeadSegment, 1};

struct LeadCue {
  u32 cue;
  f32 time;
  bool ending;
  f32 at[3];
};
std::vector<LeadCue> g_lead_cues;
f32 g_lead_display[4];

class LaneGridLeadTest : public LaneGridTest {
 protected:
  void SetUp() override {
    LaneGridTest::SetUp();
    saved_ = g_ship_host;
    g_ship_host = ShipHostOps{};
    g_ship_host.segments = [] { return &kLeadTable; };
    g_ship_host.aspect_factor = [] { return 1.0f; };
    g_ship_host.field_geometry = [] { return ShipFieldGeometry{2.0f, 0.0f, -1.0f}; };
    g_ship_host.hits_set_display = [](SongPlay*, u32 i, f32 v) {
      if (i < 4) g_lead_display[i] = v;
    };
    g_ship_host.push_cue_ending = [](SongPlay*, u32 cue, const f32* p, f32 end) {
      g_lead_cues.push_back(LeadCue{cue, end, true, {p[0], p[1], p[2]}});
      return true;
    };
    g_ship_host.push_cue = [](SongPlay*, u32 cue, const f32* p, f32 start, u8) {
      g_lead_cues.push_back(LeadCue{cue, start, false, {p[0], p[1], p[2]}});
      return true;
    };
    g_lead_cues.clear();
    ctx_.segments = &kLeadTable;
  }
  void TearDown() override {
    g_ship_host = saved_;
    LaneGridTest::TearDown();
  }
  ShipHostOps saved_{};
};

// D = the sub-slot's offset (half-row: less half the offsets' difference,
// truncated) - (0.3 a + 0.9) x scale x factor x 1.2 / depth scale; with
// a = 1, scale 0.5, factor 2 and depth scale 2 the entry takes 0.72.
TEST_F(LaneGridLeadTest, DepthValueOfAHandSetEntry) {
  LevelEffectSet set{};
  set.count = 1;
  set.entries[0].scale = 0.5f;
  set.entries[0].depth_factor = 2.0f;
  set.entries[0].offset[2] = 1.0f;
  const struct {
    u8 sub_slot, half_row, entry;
    f32 factor, want;
  } cases[] = {{0, 0, 0, 2.0f, 7.28f}, {1, 0, 0, 2.0f, 12.28f}, {1, 1, 0, 2.0f, 10.28f}, {1, 1, 0, 1.0f, 10.64f},
               {1, 0, kActorNoEntry, 2.0f, 13.0f}};
  for (const auto& c : cases) {
    LaneActor a{};
    a.sub_slot = c.sub_slot;
    a.half_row = c.half_row;
    a.entry = c.entry;
    EXPECT_NEAR(lane_actor_depth_value(&a, lane_grid_actor_entry(&set, &a), 5.0f, c.factor), c.want, 1e-4f)
        << int(c.sub_slot) << int(c.half_row);
  }
}

// Each link's object takes its carrier's value; an uncarried one keeps its
// own, and a span is attached to the actor laying it.
TEST_F(LaneGridLeadTest, LinksTakeTheirCarriersDepthValues) {
  LevelEffectSet set{};
  set.count = 1;
  set.entries[0].scale = 0.5f;
  set.entries[0].depth_factor = 2.0f;
  set.entries[0].offset[2] = 1.0f;
  auto m = std::make_unique<StandardLevelMode>();
  TimedItem items[2] = {};
  items[0].time = 30.0f;
  items[1].time = 40.0f;
  items[1].end = 51.0f;
  EventTarget targets[1] = {};
  BeatObject beats[1] = {};
  beats[0].from = 50;
  BeatObjectPool beat_pool{};
  beat_pool.objects = beats;
  beat_pool.count = 1;
  m->items.items = items;
  m->items.count = 2;
  m->targets.targets = targets;
  m->targets.count = 1;
  LaneActor* a = grid_test_alloc(pool_.get(), 2, 1, kActorWaiting);
  a->half_row = 1;
  a->entry = 0;
  ctx_.actor_count = 1;
  ASSERT_TRUE(lane_grid_link_add(&ctx_, a, GridLink{0, 47, kLinkItem, 2, 1, 0}));
  ASSERT_TRUE(lane_grid_link_add(&ctx_, a, GridLink{0, 60, kLinkTarget, 2, 1, 0}));
  ASSERT_TRUE(lane_grid_link_add(&ctx_, a, GridLink{0, 37, kLinkBeat, 2, 1, 0}));
  ASSERT_TRUE(lane_grid_link_add(&ctx_, a, GridLink{2, 52, kLinkFire, 2, 1, 0}));
  g_lead_display[2] = -1.0f;
  EXPECT_EQ(lane_grid_leads(&ctx_, GridLeadLists{nullptr, m.get(), &beat_pool, &set}), 3);
  EXPECT_EQ(g_lead_display[2], -1.0f);  // no song play: nothing to set
  EXPECT_NEAR(items[0].end, 10.64f + 4.0f + 30.0f, 1e-4f);  // the item factor
  EXPECT_EQ(items[1].end, 51.0f);
  EXPECT_NEAR(targets[0].start_point[0], 10.64f, 1e-4f);
  EXPECT_NEAR(beats[0].lead, 10.28f, 1e-4f);
  SongPlay* sp = reinterpret_cast<SongPlay*>(m.get());
  EXPECT_EQ(lane_grid_leads(&ctx_, GridLeadLists{sp, m.get(), &beat_pool, &set}), 4);
  EXPECT_NEAR(g_lead_display[2], 10.28f, 1e-4f);
}

// Flights by start, each ending at time - lead (an unplaced one queues
// nothing), and at their own rows a carried run's pair and a join's cue,
// in row order.
TEST_F(LaneGridLeadTest, GridCuesFollowTheRows) {
  ShipFlight flights[3] = {{40.0f, 2, 4.0f, 2.0f, 0, nullptr},
                           {kFlightUnplaced, 0, 0.0f, 0.0f, 0, nullptr},
                           {12.0f, 1, 6.0f, 1.0f, 0, nullptr}};
  ctx_.flights = flights;
  ctx_.flight_count = 3;
  LaneActor* a = lane_grid_new_carrier(pen(0, 1), 20, 20, 16, false, false);
  ASSERT_NE(a, nullptr);
  lane_grid_write_run(&ctx_, 25, 30, 3, 0, a, kCellJoin, 30);
  u8* before = mem_scratch_mark(&g_arena);
  EXPECT_EQ(lane_grid_cues(&ctx_, nullptr), 5);
  EXPECT_EQ(mem_scratch_mark(&g_arena), before);
  const struct {
    u32 cue;
    f32 time;
    bool ending;
  } want[] = {{65, 6.0f, true}, {54, 20.0f, true}, {55, 20.0f, false}, {68, 30.0f, false}, {65, 36.0f, true}};
  ASSERT_EQ(g_lead_cues.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(g_lead_cues[i].cue, want[i].cue) << i;
    EXPECT_EQ(g_lead_cues[i].time, want[i].time) << i;
    EXPECT_EQ(g_lead_cues[i].ending, want[i].ending) << i;
  }
  const Vec4 flight = play_field_view_position(0, 6.0f, 1.0f);
  const Vec4 carry = play_field_view_position(0, 13.0f, 0.0f);
  EXPECT_EQ(g_lead_cues[0].at[0], flight.x);
  EXPECT_EQ(g_lead_cues[0].at[1], flight.y);
  EXPECT_EQ(g_lead_cues[1].at[0], carry.x);
  EXPECT_EQ(g_lead_cues[1].at[1], carry.y);
}


// ---- Half-row actors -----------------------------------------------------------------------

class LaneGridHalfRowTest : public LaneGridLeadTest {
 protected:
  void SetUp() override {
    LaneGridLeadTest::SetUp();
    mode_ = std::make_unique<StandardLevelMode>();
    mode_->actors = pool_->actors;
    ctx_.items = items_;
    ctx_.item_capacity = 4;
  }
  // An actor in sub-slot 1 shown at 20 (first row 16 with L = 4) that
  // holds from 30 to its leave at 36.
  LaneActor* flier(u8 lane, u8 sub_slot = 1) {
    LaneActor* a = grid_test_alloc(pool_.get(), lane, sub_slot, kActorWaiting);
    LaneKeyframe* k = &frames_[4 * (a - pool_->actors)];
    k[0] = LaneKeyframe{20, kKeyShow, 0};
    k[1] = LaneKeyframe{36, kKeyLeave, 0};
    a->keyframes = k;
    a->keyframe_count = 2;
    lane_grid_write_run(&ctx_, 17, 20, lane, sub_slot, a, kCellCarry, 20);
    lane_grid_write_run(&ctx_, 30, 36, lane, sub_slot, a, kCellHold, 36);
    ctx_.actor_count = static_cast<i32>(a - pool_->actors) + 1;
    mode_->actor_count = ctx_.actor_count;
    return a;
  }
  std::unique_ptr<StandardLevelMode> mode_;
  GridItemRow items_[4] = {};
  LaneKeyframe frames_[4 * 8] = {};
};

// Each rule that rules an actor out, against the one that qualifies.
TEST_F(LaneGridHalfRowTest, CandidatesNeedTheSubSlotAboveFreeToAHold) {
  const struct {
    const char* what;
    void (*spoil)(LaneGridContext* ctx, LaneActor* a, GridItemRow* items, LaneKeyframe* k);
    bool qualifies;
  } cases[] = {
      {"qualifies", [](LaneGridContext*, LaneActor*, GridItemRow*, LaneKeyframe*) {}, true},
      {"sub-slot 0", [](LaneGridContext*, LaneActor* a, GridItemRow*, LaneKeyframe*) { a->sub_slot = 0; }, false},
      {"carries targets", [](LaneGridContext*, LaneActor* a, GridItemRow*, LaneKeyframe*) { a->carries_targets = 1; },
       false},
      {"flight end within six",
       [](LaneGridContext*, LaneActor* a, GridItemRow*, LaneKeyframe* k) {
         k[1] = LaneKeyframe{25, 4, 0};
         k[2] = LaneKeyframe{36, kKeyLeave, 0};
         a->keyframe_count = 3;
       },
       false},
      {"flight end at six",
       [](LaneGridContext*, LaneActor* a, GridItemRow*, LaneKeyframe* k) {
         k[1] = LaneKeyframe{26, 4, 0};
         k[2] = LaneKeyframe{36, kKeyLeave, 0};
         a->keyframe_count = 3;
       },
       true},
      {"sub-slot above taken at the hold's end",
       [](LaneGridContext* ctx, LaneActor* a, GridItemRow*, LaneKeyframe*) {
         lane_grid_write_run(ctx, 36, 36, 0, 0, a + 1, kCellHold, 36);
       },
       false},
      {"sub-slot above taken after it",
       [](LaneGridContext* ctx, LaneActor* a, GridItemRow*, LaneKeyframe*) {
         lane_grid_write_run(ctx, 37, 37, 0, 0, a + 1, kCellHold, 37);
       },
       true},
      {"a lane move ends first",
       [](LaneGridContext* ctx, LaneActor* a, GridItemRow*, LaneKeyframe*) {
         lane_grid_write_run(ctx, 21, 25, 0, 1, a, kCellMoveLeft, 25);
       },
       false},
      {"no run ends before the grid's end",
       [](LaneGridContext* ctx, LaneActor* a, GridItemRow*, LaneKeyframe*) {
         lane_grid_write_run(ctx, 30, ctx->end - 1, 0, 1, a, kCellHold, static_cast<i16>(ctx->end));
       },
       false},
      // Shifted to sub-slot 0 (row 16 + 8): x = t + 8 + 4, which must not
      // lie in [12, 36] below the item's carrier row.
      {"another carrier's item at the shifted depth",
       [](LaneGridContext* ctx, LaneActor*, GridItemRow* items, LaneKeyframe*) {
         items[0] = GridItemRow{16, 0, 40};
         ctx->item_count = 1;
       },
       false},
      {"an item ending before it",
       [](LaneGridContext* ctx, LaneActor*, GridItemRow* items, LaneKeyframe*) {
         items[0] = GridItemRow{16, 0, 20};
         ctx->item_count = 1;
       },
       true},
      {"an item after the hold's end",
       [](LaneGridContext* ctx, LaneActor*, GridItemRow* items, LaneKeyframe*) {
         items[0] = GridItemRow{25, 0, 40};
         ctx->item_count = 1;
       },
       true},
      {"its own item",
       [](LaneGridContext* ctx, LaneActor* a, GridItemRow* items, LaneKeyframe*) {
         items[0] = GridItemRow{16, 0, 40};
         ctx->item_count = 1;
         lane_grid_link_add(ctx, a, GridLink{0, 40, kLinkItem, 0, 1, 0});
       },
       true},
  };
  for (const auto& c : cases) {
    LaneGridContext& ctx = ctx_;
    for (i32 r = kGridTop; r < ctx.end; ++r) {
      for (i32 j = 0; j < kGridSubSlots; ++j) *lane_grid_cell(&ctx, r, 0, j) = GridCell{nullptr, -1, kCellEmpty, 0};
    }
    ctx.item_count = 0;
    ctx.links[0].count = 0;
    pool_->used = 0;
    LaneActor* a = flier(0);
    c.spoil(&ctx, a, items_, frames_);
    i32 b = -1;
    EXPECT_EQ(lane_grid_half_row_candidate(&ctx, a, 4, &b), c.qualifies) << c.what;
    if (c.qualifies) {
      EXPECT_EQ(b, 36) << c.what;
    }
  }
}

// Five actors with lists 0x01 and general one each: n = 2.5 rounds to 2, so
// two of the four candidates are drawn: state 1 picks 0 of 4, then the
// last takes its place and 3 of 3 is picked. With room for all, all.
TEST_F(LaneGridHalfRowTest, DrawsTheShareFromTheRandomState) {
  LaneActor* a[4];
  for (u8 lane = 0; lane < 4; ++lane) a[lane] = flier(lane);
  flier(4, 0);
  mode_->list_counts[kList01] = 1;
  mode_->list_counts[kListGeneral] = 1;
  ctx_.random = 1;
  EXPECT_EQ(lane_grid_half_rows(&ctx_, mode_.get(), 4), 2);
  const u8 want[4] = {1, 0, 0, 1};
  for (i32 i = 0; i < 4; ++i) EXPECT_EQ(a[i]->half_row, want[i]) << i;
  EXPECT_EQ(pool_->actors[4].half_row, 0);
  for (LaneActor* x : a) x->half_row = 0;
  mode_->list_counts[kList01] = 4;
  EXPECT_EQ(lane_grid_half_rows(&ctx_, mode_.get(), 4), 4);
  for (i32 i = 0; i < 4; ++i) EXPECT_EQ(a[i]->half_row, 1) << i;
  mode_->list_counts[kList01] = 0;
  for (LaneActor* x : a) x->half_row = 0;
  EXPECT_EQ(lane_grid_half_rows(&ctx_, mode_.get(), 4), 0);
}


// ---- The force hold ------------------------------------------------------------------------

LaneActor* g_force_spare = nullptr;

// A's hold (30-36) forced through to a beat object's end at 44: the actor
// entering at 38 gives its whole path (its flight to 44 and its hold after)
// and its link to A and, holding nothing, becomes the spare.
TEST_F(LaneGridTest, ForceHoldTakesOverTheActorInTheWay) {
  g_force_spare = nullptr;
  ctx_.spare = [](void*, LaneActor* a) { g_force_spare = a; };
  LaneActor* a = grid_test_alloc(pool_.get(), 0, 0, kActorWaiting);
  LaneActor* c = grid_test_alloc(pool_.get(), 0, 0, kActorEntering);
  ctx_.actor_count = 2;
  lane_grid_write_run(&ctx_, 30, 36, 0, 0, a, kCellHold, 36);
  lane_grid_write_run(&ctx_, 38, 38, 0, 0, c, kCellEntry, 38);
  lane_grid_write_run(&ctx_, 39, 41, 0, 0, c, kCellAfterEntry, 41);
  lane_grid_write_run(&ctx_, 42, 44, 0, 0, c, kCellFlightEnd, 44);
  lane_grid_write_run(&ctx_, 45, 47, 0, 0, c, kCellHold, 47);
  ASSERT_TRUE(lane_grid_link_add(&ctx_, c, GridLink{9, 44, kLinkItem, 0, 0, 0}));
  lane_grid_force_hold(pen(0, 0, a), 33, 44);
  expect_cells(a, 0, 0, {{29, 29, -1, kCellEmpty}, {30, 44, 44, kCellCommitted}, {45, 47, 47, kCellHold}});
  EXPECT_EQ(g_force_spare, c);
  EXPECT_EQ(ctx_.links[1].count, 0);
  ASSERT_EQ(ctx_.links[0].count, 1);
  EXPECT_EQ(ctx_.links[0].links[0].object, 9);
  EXPECT_EQ(g_grid_counts.rules[kRuleForceHold], 1u);
}

}  // namespace
}  // namespace zvtest
