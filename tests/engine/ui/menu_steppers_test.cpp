// The steppers over scripted menu actions and counted sounds: the swap in
// all three, the two-way stepper's delays and a slider driven to its bound.
#include <gtest/gtest.h>

#include <vector>

#include "engine/ui/menu_steppers.h"

namespace {

// Drives the menu steppers with scripted input and counts the sound calls they make. A test sets
// actions through the fixture, the input table reads them back, and the sound table tallies what
// the steppers play, keep alive and stop. The lambdas capture nothing, so they reach the script
// through one global pointer, which must be set before any stepper runs. Each update sees a frame
// of 1/60 second.
struct StepperScript {
  bool pressed[8] = {};
  bool held[8] = {};
  bool swap = false;
  u32 keeps = 0, stops = 0, live = 0;
};
StepperScript* g_stepper_script = nullptr;

const MenuInputOps kStepperInput = {[](u32 a) { return a < 8 && g_stepper_script->pressed[a]; },
                                    [](u32 a) { return a < 8 && g_stepper_script->held[a]; },
                                    [] { return g_stepper_script->swap; }, [] { return 1.0f / 60.0f; }};
// The handle is row + 100, so it is nonzero and differs per row. Only the slide cue raises live,
// while a stop of any handle lowers it, so live returns to 0 only when stops balance slide starts.
const MenuSoundOps kStepperSound = {[](u32 row) {
                                      if (row == kMenuCueSlide) ++g_stepper_script->live;
                                      return row + 100;
                                    },
                                    [](u32) { ++g_stepper_script->keeps; },
                                    [](u32) {
                                      ++g_stepper_script->stops;
                                      --g_stepper_script->live;
                                    }};

class MenuSteppers : public ::testing::Test {
 protected:
  void SetUp() override {
    g_stepper_script = &script_;
    g_menu_input_ops = &kStepperInput;
    g_menu_sound_ops = &kStepperSound;
    // The play counts are global and would carry over between tests, which compare some of them
    // with absolute values.
    for (u32& c : g_menu_cue_plays) c = 0;
  }
  void TearDown() override {
    g_menu_input_ops = nullptr;
    g_menu_sound_ops = nullptr;
    g_stepper_script = nullptr;
  }
  // Takes action indices; -1 matches no action and so clears that kind. A pressed action also
  // reads as held, and both stay set until the next call.
  void set(i32 press, i32 hold) {
    for (u32 a = 0; a < 8; ++a) {
      script_.pressed[a] = static_cast<i32>(a) == press;
      script_.held[a] = static_cast<i32>(a) == hold || static_cast<i32>(a) == press;
    }
  }
  StepperScript script_;
};

TEST_F(MenuSteppers, TheSwapTurnsAllThreeAround) {
  for (const bool swap : {false, true}) {
    script_.swap = swap;
    const i32 up = swap ? -1 : 1;
    set(2, -1);
    MenuRepeatState r{};
    EXPECT_EQ(menu_repeat_step(2, &r, 1, 3, 1, 0.25f, 0.1f), up) << swap;
    MenuTwoWayState t{0.0f, -1};
    EXPECT_EQ(menu_two_way_step(2, &t, 1), up) << swap;
    const MenuSliderDesc desc{10.0f, 10.0f, 1, 2, 5.0f, 1};
    MenuSlider s{0.0f, 5.0f, 5, 0, 0, 0, &desc};
    menu_slider_update(&s, 0, 10);
    EXPECT_EQ(s.value, 5 + up) << swap;
  }
}

TEST_F(MenuSteppers, TheTwoWayStepperWaitsAQuarterSecondThenRepeatsEveryTenth) {
  MenuTwoWayState t{0.0f, -1};
  set(1, -1);
  EXPECT_EQ(menu_two_way_step(2, &t, 1), -1) << "a press steps at once";
  set(-1, 1);
  std::vector<u32> steps;
  for (u32 f = 1; f <= 40; ++f) {
    const i32 s = menu_two_way_step(2, &t, 1);
    if (s != 0) {
      EXPECT_EQ(s, -1);
      steps.push_back(f);
    }
  }
  ASSERT_GE(steps.size(), 3u);
  // A quarter second is 15 frames at 1/60, so a step near frame 16 is expected; the tolerance of
  // one frame absorbs rounding in the summed times.
  EXPECT_NEAR(steps[0], 16.0, 1.0);
  EXPECT_NEAR(steps[1] - steps[0], 6.0, 1.0);
  EXPECT_NEAR(steps[2] - steps[1], 6.0, 1.0);
  set(-1, -1);
  EXPECT_EQ(menu_two_way_step(2, &t, 1), 0);
  EXPECT_EQ(t.state, -1);
}

TEST_F(MenuSteppers, ASliderDrivenToItsBoundStopsItsLoopTicksOnceAndSitsOnIt) {
  const MenuSliderDesc desc{30.0f, 60.0f, 1, 2, 6.0f, 1};
  MenuSlider s{0.0f, 0.0f, 0, 0, 0, 0, &desc};
  set(-1, 2);
  menu_slider_update(&s, 0, 10);
  EXPECT_EQ(s.value, 1);
  EXPECT_EQ(s.direction, 1);
  u32 ticks_before_bound = 0;
  u32 frames = 0;
  // The cap of 200 makes a slider that never arrives fail the test instead of hanging it.
  while (s.position < 10.0f && frames < 200) {
    // Sampled before each update, so after the loop it holds the count from just before the frame
    // that reached the bound.
    ticks_before_bound = g_menu_cue_plays[kMenuCueMove];
    menu_slider_update(&s, 0, 10);
    ++frames;
  }
  ASSERT_LT(frames, 200u);
  EXPECT_EQ(g_menu_cue_plays[kMenuCueSlide], 1u) << "the loop started once";
  EXPECT_GT(script_.keeps, 1u) << "and was re-armed each frame";
  EXPECT_EQ(script_.stops, 1u);
  EXPECT_EQ(script_.live, 0u);
  EXPECT_EQ(g_menu_cue_plays[kMenuCueMove], ticks_before_bound + 1) << "one tick at the bound";
  EXPECT_EQ(s.cue, 0u);
  for (u32 f = 0; f < 30; ++f) menu_slider_update(&s, 0, 10);
  EXPECT_EQ(s.value, 10);
  EXPECT_FLOAT_EQ(s.position, 10.0f);
  EXPECT_EQ(g_menu_cue_plays[kMenuCueMove], ticks_before_bound + 1) << "held at the bound: silent";
  EXPECT_EQ(g_menu_cue_plays[kMenuCueSlide], 1u);
  // A press past the bound is refused.
  set(-1, -1);
  // An update with nothing held brings direction back to 0, so the next hold counts as a new
  // attempt.
  menu_slider_update(&s, 0, 10);
  EXPECT_EQ(s.direction, 0);
  set(-1, 2);
  menu_slider_update(&s, 0, 10);
  // A total of one also shows that the 30 frames held at the bound played no refusal.
  EXPECT_EQ(g_menu_cue_plays[kMenuCueRefused], 1u);
  EXPECT_EQ(s.value, 10);
}

}  // namespace
