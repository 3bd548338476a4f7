// Lane steering on the virtual clock: an XInput pad held and pressed through
// the input layer's gameplay actions and the pad's profile, one lane step
// per frame at 1/64 s of effective frame time.
#include "game/play/lane_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "engine/core/arena.h"
#include "engine/core/progress_link.h"
#include "engine/input/input.h"
#include "platform/common/harness.h"
#include "platform/common/script.h"
#include "platform/input/harness.h"
#include "platform/ui/harness.h"
#include "tests/game/progress/save_fixture.h"

namespace h = plat::harness;

namespace {

constexpr f32 kFrame = 1.0f / 64.0f;                // 0.5 s is 32 frames, 0.2 s ends in the 13th
constexpr WORD kLaneDown = XINPUT_GAMEPAD_DPAD_UP;  // action 17, towards lane 0
constexpr WORD kLaneUp = XINPUT_GAMEPAD_DPAD_DOWN;  // action 18
// The pad's buttons of lanes 0 to 4 (actions 23 to 27).
constexpr WORD kLaneButtons[5] = {XINPUT_GAMEPAD_Y, XINPUT_GAMEPAD_B, XINPUT_GAMEPAD_X, XINPUT_GAMEPAD_A,
                                  XINPUT_GAMEPAD_RIGHT_SHOULDER};

class LaneInputTest : public testing::Test {
 protected:
  void SetUp() override {
    h::clock_set_mode(plat::ClockMode::Virtual);
    h::ui_reset();
    h::input_reset();
    plat::script_clear();
    arena_mark_ = mem_up_mark(&g_arena);
    core_progress_link_defaults();
    g_progress_link.save_state = [] { return 2; };
    input_init();
    input_receivers_reset();
    input_game_actions_init();
    play_state_reset();
    g_play.lane_count = 5;
    g_play.clock.effective_frame_time = kFrame;
    g_lane_input_setting = 0;
    save_test_clear();
    save_test_loaded(1);
    h::xinput_connect(0, h::PadKind::Gamepad);
    frame();
    input_profiles_assign();
    ASSERT_EQ(g_input_slot_profile[0], 0);
    bind_player({0});
    in_ = PlayInputRecord{};
    target_ = ShipLaneTarget{};
    repeat_ = ShipRepeatState{kRepeatIdle, 0.0f};
    frames(2);  // every code asked for once
  }

  void TearDown() override {
    input_claims_reset_lists();
    input_keyboard_unhook();
    input_wmi_release();
    input_dinput_release();
    input_pad_window_destroy();
    core_progress_link_defaults();
    play_state_reset();
    save_test_clear();
    g_lane_input_setting = 0;
    h::input_reset();
    h::ui_reset();
    input_claims_release();
    mem_up_restore(&g_arena, arena_mark_);
  }

  static void bind_player(std::initializer_list<u8> slots) {
    PlayerDevices& p = g_input_players[0];
    p = PlayerDevices{};
    for (const u8 s : slots) {
      p.mask = static_cast<u16>(p.mask | (1u << s));
      p.slots[p.count++] = s;
    }
  }

  // One frame: the input step, then the lane step.
  void frame() {
    input_receivers_sort();
    input_frame_update();
    if (stepping_) game_lane_input_step(&in_, &target_, &repeat_);
    input_claims_frame_release();
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  // Frames until the target changes (at most `limit`); the count run.
  int frames_to_change(int limit) {
    const i32 lane = target_.target_lane;
    for (int i = 1; i <= limit; ++i) {
      frame();
      if (target_.target_lane != lane) return i;
    }
    return -1;
  }

  static void hold(WORD button, bool down) { h::xinput_hold(0, button, down); }

  PlayInputRecord in_{};
  ShipLaneTarget target_{};
  ShipRepeatState repeat_{};
  bool stepping_ = true;

 private:
  u8* arena_mark_ = nullptr;
};

// Holding step-up from lane 0 with five lanes: one step at once, the next
// after 0.5 s, then one every 0.2 s up to lane 4, where the timer keeps
// restarting. The press is the pad's own step button.
TEST_F(LaneInputTest, AHeldStepRepeatsAfterHalfASecondThenEveryFifth) {
  hold(kLaneUp, true);
  frame();
  EXPECT_EQ(target_.target_lane, 1);
  EXPECT_EQ(target_.plan_lock, 1);
  EXPECT_EQ(repeat_.direction, 4);
  EXPECT_FLOAT_EQ(repeat_.timer, 0.5f);
  EXPECT_EQ(frames_to_change(40), 32);
  EXPECT_EQ(frames_to_change(40), 13);
  EXPECT_EQ(frames_to_change(40), 13);
  EXPECT_EQ(target_.target_lane, 4);
  EXPECT_EQ(frames_to_change(40), -1) << "the top lane holds";
  frames(13 - (40 % 13));  // a whole number of repeats since the last step
  EXPECT_FLOAT_EQ(repeat_.timer, 0.2f) << "restarted at the edge";
  EXPECT_EQ(in_.pressed_steps, 1);
  EXPECT_EQ(in_.repeat_steps, 3);
  EXPECT_EQ(in_.pad_presses, 1);
  EXPECT_EQ(in_.other_presses, 0);
  // Let go and step down: at once, and the direction turns.
  hold(kLaneUp, false);
  frame();
  EXPECT_EQ(repeat_.direction, kRepeatIdle);
  hold(kLaneDown, true);
  frame();
  EXPECT_EQ(target_.target_lane, 3);
  EXPECT_EQ(repeat_.direction, 0);
  EXPECT_EQ(in_.pressed_steps, 2);
  EXPECT_EQ(in_.pad_presses, 2);
}

// A fresh press of the other step while one is held and repeating moves
// at once and takes over the repeat; pressed together, up wins.
TEST_F(LaneInputTest, AFreshPressWinsAndUpWinsATie) {
  target_.target_lane = 2;
  hold(kLaneUp, true);
  frame();
  ASSERT_EQ(target_.target_lane, 3);
  frames(5);
  hold(kLaneDown, true);
  frame();
  EXPECT_EQ(target_.target_lane, 2) << "the down press moves at once";
  EXPECT_EQ(repeat_.direction, 0);
  EXPECT_FLOAT_EQ(repeat_.timer, 0.5f);
  hold(kLaneUp, false);
  hold(kLaneDown, false);
  frame();
  // Both go down in one frame.
  hold(kLaneUp, true);
  hold(kLaneDown, true);
  frame();
  EXPECT_EQ(target_.target_lane, 3);
  EXPECT_EQ(in_.pressed_steps, 3);
  EXPECT_EQ(in_.repeat_steps, 0);
}

// A hold on the current lane takes one step towards its side and ends; a
// step away from its side, or from another lane, moves as usual.
TEST_F(LaneInputTest, AnActiveHoldAbsorbsOneStepTowardsItsSide) {
  struct Case {
    i32 lane;
    i32 hold_lane;
    i8 side;
    WORD button;
    i32 after_first;
    u8 hold_after;
  };
  const Case cases[] = {
      {2, 2, 1, kLaneUp, 2, 0},  {2, 2, -1, kLaneDown, 2, 0}, {2, 2, 1, kLaneDown, 1, 1},
      {2, 2, -1, kLaneUp, 3, 1}, {2, 1, 1, kLaneUp, 3, 1},    {4, 4, 1, kLaneUp, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "lane " << c.lane << " hold " << c.hold_lane << " side " << int(c.side)
                                    << (c.button == kLaneUp ? " up" : " down"));
    target_ = ShipLaneTarget{c.lane, 0, c.hold_lane, 100.0f, 1, c.side};
    repeat_ = ShipRepeatState{kRepeatIdle, 0.0f};
    in_.pressed_steps = 0;
    hold(c.button, true);
    frame();
    EXPECT_EQ(target_.target_lane, c.after_first);
    EXPECT_EQ(target_.hold_active, c.hold_after);
    EXPECT_EQ(in_.pressed_steps, c.after_first != c.lane ? 1 : 0);
    hold(c.button, false);
    frame();
    hold(c.button, true);
    frame();
    const i32 step = c.button == kLaneUp ? 1 : -1;
    const i32 expected = std::clamp(c.after_first + step, 0, 4);
    EXPECT_EQ(target_.target_lane, expected) << "the next press moves";
    hold(c.button, false);
    frame();
  }
}

// A step press counts as the pad's own when its step bit went down; the
// stick, the keyboard and a record out of range count otherwise or not at
// all.
TEST_F(LaneInputTest, StepPressesAreCountedBySource) {
  hold(kLaneUp, true);
  frame();
  hold(kLaneUp, false);
  frame();
  h::xinput_axis(0, h::PadAxis::LY, -32767);  // stick 0 down: also action 18
  frame();
  h::xinput_axis(0, h::PadAxis::LY, 0);
  frame();
  EXPECT_EQ(in_.pad_presses, 1);
  EXPECT_EQ(in_.other_presses, 1);
  EXPECT_EQ(in_.pressed_steps, 2);
  // Counted directly: the keyboard and a record out of range count nothing.
  struct Case {
    std::vector<u8> slots;
    u8 pad;
    i16 other;
  };
  const Case cases[] = {{{kSlotKeyboard}, 0, 0}, {{}, 0, 0}, {{0}, 3, 0}, {{0}, 200, 0}, {{0}, 0, 1}};
  stepping_ = false;
  for (const Case& c : cases) {
    PlayerDevices& p = g_input_players[0];
    p = PlayerDevices{};
    for (const u8 s : c.slots) p.slots[p.count++] = s;
    PlayInputRecord record{};
    record.pad = c.pad;
    game_count_step_press(&record, true);
    game_count_step_press(&record, false);
    EXPECT_EQ(record.pad_presses, 0) << int(c.pad);
    EXPECT_EQ(record.other_presses, 2 * c.other) << int(c.pad);
  }
}

// The direct scheme: the highest lane held, limited to the lane count;
// letting go leaves the target.
TEST_F(LaneInputTest, DirectLanesPickTheHighestHeldWithinTheLanes) {
  g_save_direct_lane[0] = 1;
  frames(2);  // the lane actions asked for once
  struct Case {
    u32 lanes;
    std::vector<u32> held;
    i32 target;
    u8 direction;
  };
  const Case cases[] = {
      {5, {1, 3}, 3, 3}, {3, {4}, 2, 2}, {5, {0}, 0, 0}, {2, {2, 0}, 1, 1}, {5, {}, 1, kRepeatIdle},
  };
  for (const Case& c : cases) {
    g_play.lane_count = c.lanes;
    target_ = ShipLaneTarget{1, 0, 0, 0.0f, 0, 0};
    for (const u32 lane : c.held) hold(kLaneButtons[lane], true);
    frame();
    EXPECT_EQ(target_.target_lane, c.target) << c.lanes << " lanes";
    EXPECT_EQ(repeat_.direction, c.direction) << c.lanes << " lanes";
    EXPECT_EQ(target_.plan_lock, c.held.empty() ? 0 : 1) << c.lanes << " lanes";
    for (const u32 lane : c.held) hold(kLaneButtons[lane], false);
    frame();
    EXPECT_EQ(target_.target_lane, c.target) << "released: the target stays";
    EXPECT_EQ(repeat_.direction, kRepeatIdle);
  }
  // The step actions do nothing in this scheme.
  hold(kLaneUp, true);
  frame();
  EXPECT_EQ(in_.pressed_steps, 0);
}

// Moving from a held lane straight to a lower one takes effect in the
// same step: the lower lanes' actions stayed asked for meanwhile.
TEST_F(LaneInputTest, ALowerLaneTakesOverFromAHeldHigherOneAtOnce) {
  g_save_direct_lane[0] = 1;
  frames(2);
  hold(kLaneButtons[4], true);
  frames(3);
  ASSERT_EQ(target_.target_lane, 4);
  hold(kLaneButtons[4], false);
  hold(kLaneButtons[0], true);
  frame();
  EXPECT_EQ(target_.target_lane, 0);
  EXPECT_EQ(repeat_.direction, 0);
}

// The scheme follows the save record: without a loaded save the step
// scheme steers; the autopilot overrides both every step.
TEST_F(LaneInputTest, TheAutopilotOrTheSchemeOfTheSaveSteers) {
  struct Case {
    u8 setting;
    u8 loaded;
    u8 direct;
    WORD button;
    i32 target;
    u8 direction;
    i16 presses;
  };
  const Case cases[] = {
      {kPlayKindNone, 1, 0, kLaneUp, static_cast<i32>(game_autopilot_lane()), static_cast<u8>(game_autopilot_lane()),
       0},
      {kPlayKindNone, 1, 1, kLaneButtons[4], static_cast<i32>(game_autopilot_lane()),
       static_cast<u8>(game_autopilot_lane()), 0},
      {0, 1, 1, kLaneButtons[4], 4, 4, 0},
      {0, 0, 1, kLaneUp, 3, 4, 1},
      {0, 1, 0, kLaneUp, 3, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "setting " << int(c.setting) << " loaded " << int(c.loaded) << " direct "
                                    << int(c.direct));
    g_lane_input_setting = c.setting;
    save_test_loaded(c.loaded);
    g_save_direct_lane[0] = c.direct;
    target_ = ShipLaneTarget{2, 0, 0, 0.0f, 0, 0};
    repeat_ = ShipRepeatState{kRepeatIdle, 0.0f};
    frames(2);  // what the scheme reads asked for once
    in_.pad_presses = 0;
    hold(c.button, true);
    frames(3);
    EXPECT_EQ(target_.target_lane, c.target);
    EXPECT_EQ(target_.plan_lock, 1);
    EXPECT_EQ(repeat_.direction, c.direction);
    EXPECT_EQ(in_.pad_presses, c.presses);
    hold(c.button, false);
    frame();
  }
}

// Fire and rewind decisions of the same step: fire is reported pressed
// once per press and the fire byte keeps it; a rewind hold is one press
// however long it lasts, and the song play's hold-off hides rewind.
TEST_F(LaneInputTest, FireAndRewindAreReportedOncePerPress) {
  stepping_ = false;
  int fire_presses = 0;
  bool fire_held = false;
  auto fire_frame = [&] {
    input_receivers_sort();
    input_frame_update();
    if (game_fire_pressed(&in_)) ++fire_presses;
    fire_held = game_fire_held(&in_);
    input_claims_frame_release();
  };
  fire_frame();
  fire_frame();
  hold(XINPUT_GAMEPAD_A, true);
  for (int i = 0; i < 10; ++i) fire_frame();
  EXPECT_EQ(fire_presses, 1);
  EXPECT_TRUE(fire_held);
  EXPECT_EQ(in_.fire, 1);
  hold(XINPUT_GAMEPAD_A, false);
  fire_frame();
  EXPECT_FALSE(fire_held);
  EXPECT_EQ(in_.fire, 0) << "held stores what it reads";

  struct Step {
    u8 rewind_held;
    u8 hold_off;
    bool pressed;
    bool held;
  };
  const Step steps[] = {{1, 0, true, true},   {1, 0, false, true},  {1, 0, false, true},
                        {0, 0, false, false}, {1, 3, false, false}, {1, 0, false, true}};
  for (const Step& s : steps) {
    in_.rewind_held = s.rewind_held;
    g_play.input_hold_off = s.hold_off;
    EXPECT_EQ(game_rewind_pressed(&in_), s.pressed) << int(s.rewind_held) << " " << int(s.hold_off);
    EXPECT_EQ(game_rewind_held(&in_), s.held) << int(s.rewind_held) << " " << int(s.hold_off);
  }
  // The song play clears the latch when rewind is let go.
  in_.rewind_latch = 0;
  EXPECT_TRUE(game_rewind_pressed(&in_));
}

}  // namespace
