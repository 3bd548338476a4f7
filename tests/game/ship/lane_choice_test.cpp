// The ship's lane choice when song time stops running backwards, as a
// table: where the ship rests, what its dropped path shows, the plan's lane
// and the next typed step or block ahead.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "game/ship/lane_plan.h"
#include "game/ship/ship.h"

namespace zvtest {
namespace {

constexpr f32 kChoicePosition = 10.3f;  // s0 = 11
// Half a second on from 10.3 the window closes at step 14.3, so the table's steps 12 and 13 count
// as near and 20 and 30 as far. The dropped samples at 13.0 and 15.0 fall on either side of it.
constexpr f32 kChoiceSps = 8.0f;        // half a second: 4 steps

struct ChoiceCase {
  const char* name;
  u32 lanes;
  f32 x;
  u8 plan;
  i32 typed_step, typed_lane;  // -1: none
  i32 block_step, block_row, block_bits;
  f32 dropped_t, dropped_x;  // one dropped sample; t < 0: none
  i32 target;
  // With 0 here, hold_lane and hold_end are not compared. Lane 0 is a real hold lane, so its value
  // alone can't mean none.
  u8 hold;
  i32 hold_lane;
  // 0 means the side is not checked, not that 0 is expected.
  i8 side;
  f32 hold_end;
};

TEST(LaneChoiceOnResume, Table) {
  // At x = 1.5 the ship is between lanes 1 and 2, which are g and g + 1 in the row names. In the
  // near row with one free lane, 0b1110 blocks lanes 1 to 3, the plan's lane 3 included, so the
  // hold goes to lane 0 until the block's step 13, with target lane 1 and side -1.
  const ChoiceCase cases[] = {
      {"left edge", 4, -0.2f, 0, -1, 0, -1, 0, 0, -1, 0, 0, 0, 0, 0, 0},
      {"right edge", 4, 3.0f, 0, -1, 0, -1, 0, 0, -1, 0, 3, 0, 0, 0, 0},
      {"rests on a lane, no movement", 4, 2.0f, 0, 12, 0, -1, 0, 0, -1, 0, 2, 0, 0, 0, 0},
      {"movement past half a second", 4, 2.0f, 0, -1, 0, -1, 0, 0, 15.0f, 2.6f, 2, 0, 0, 0, 0},
      {"dropped movement within half a second", 4, 2.0f, 2, -1, 0, -1, 0, 0, 13.0f, 2.6f, 2, 0, 0, -1, 0},
      {"p = g, no typed step", 4, 1.5f, 1, -1, 0, -1, 0, 0, -1, 0, 1, 0, 0, -1, 0},
      {"p = g, typed in g near", 4, 1.5f, 1, 13, 1, -1, 0, 0, -1, 0, 1, 1, 1, -1, 13.0f},
      {"p = g, typed in g far", 4, 1.5f, 1, 20, 1, -1, 0, 0, -1, 0, 1, 0, 0, -1, 0},
      {"p = g + 1, typed near", 4, 1.5f, 2, 12, 2, -1, 0, 0, -1, 0, 2, 1, 2, 1, 12.0f},
      {"p = g + 1, typed far", 4, 1.5f, 2, 30, 2, -1, 0, 0, -1, 0, 2, 0, 0, 1, 0},
      {"one free lane near: hold", 4, 1.5f, 3, -1, 0, 13, 1, 0b1110, -1, 0, 1, 1, 0, -1, 13.0f},
      {"one free lane far: plain", 4, 1.5f, 3, -1, 0, 20, 1, 0b0111, -1, 0, 2, 0, 0, 1, 0},
      {"several free: nearest to f", 4, 1.5f, 3, 30, 0, 12, 5, 1, -1, 0, 2, 0, 0, 1, 0},
      {"several free: lower on a tie", 4, 2.5f, 0, -1, 0, 12, 5, 2, -1, 0, 2, 0, 0, -1, 0},
      {"block after the typed step: the typed lane", 4, 1.5f, 3, 13, 3, 20, 5, 1, -1, 0, 2, 1, 3, 1, 13.0f},
      {"no typed step, no block: f", 4, 1.5f, 3, -1, 0, -1, 0, 0, -1, 0, 2, 0, 0, 0, 0},
  };
  for (const ChoiceCase& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<u32> words(40, 0u);
    // The lane sits from bit 18 and bit 21 marks the step as typed: lane 3 gives 0xC0000 |
    // 0x200000 = 0x2C0000.
    if (k.typed_step >= 0) words[k.typed_step] |= static_cast<u32>(k.typed_lane) << 18 | 1u << 21;
    if (k.block_step >= 0) words[k.block_step] |= static_cast<u32>(k.block_bits) | static_cast<u32>(k.block_row) << 5;
    const PlayChart chart{words.data(), 40, k.lanes, 1};
    auto ship = std::make_unique<PlayerShip>();
    ship->lane_position = k.x;
    // These start out nonzero so that the checks below can tell a cleared field from an untouched
    // one.
    ship->target.plan_lock = 1;
    ship->target.hold_active = 1;
    ship->last_steering = 1;
    // Equal counts mean no dropped samples. Raising the second to 5 below puts samples 3 and 4 in
    // the dropped range.
    ship->sample_count = 3;
    ship->direction_change_count = 3;
    if (k.dropped_t >= 0.0f) {
      ship->samples[3] = PathSample{k.dropped_t - 1.0f, 2.0f, 2.0f, 0.0f};  // still on the lane
      ship->samples[4] = PathSample{k.dropped_t, 3.0f, k.dropped_x, 1.0f};
      ship->direction_change_count = 5;
    }
    lane_choice_on_resume(ship.get(), LaneChoiceInput{&chart, k.lanes, kChoicePosition, kChoiceSps, k.plan});
    EXPECT_EQ(ship->target.target_lane, k.target);
    EXPECT_EQ(ship->target.plan_lock, 0);
    EXPECT_EQ(ship->last_steering, 0);
    EXPECT_EQ(ship->target.hold_active, k.hold);
    if (k.hold != 0) {
      EXPECT_EQ(ship->target.hold_lane, k.hold_lane);
      EXPECT_FLOAT_EQ(ship->target.hold_end, k.hold_end);
    }
    if (k.side != 0) {
      EXPECT_EQ(ship->target.hold_side, k.side);
    }
  }
}

}  // namespace
}  // namespace zvtest
