// The tutorial coach over a scripted host on the virtual clock: the hint
// at 320 once (and not again after a rewind), one rewind prompt for two
// close failures, the last rewind prompt at 1376 holding the clock until
// a rewind is possible, the scripted prompts' mode flags, the easy windows,
// the end sequence, the springs against their closed form, the markers and
// the draw records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/arena.h"
#include "engine/text/canvas.h"
#include "game/content/chart.h"
#include "game/modes/tutorial.h"
#include "game/ship/rewards.h"
#include "game/ship/ship.h"
#include "game/ship/ship_host.h"

namespace {

struct TutorWorld {
  std::vector<u32> words;
  PlayChart chart{};
  f32 x = 0.0f;
  i32 stats[25] = {};
  u8 health = 20, maximum = 20, mode_flags = 1, lock = 0, charges = 5, play_flags = 0x80;
  u8 direction = 0;
  bool countdown = false;  // the countdown's message shows
  u32 countdown_text = 0;
  u32 slot_row = 0;
  bool rewind_available = false;
  u32 holds = 0;
  u32 reward_counter = 0;
  bool special_running = false;
  TutorHit hit{-1, 0.0f, false};
  bool guitar_device = false;
  PlayerShip ship{};
};
TutorWorld* g_tw = nullptr;

void tutor_test_host() {
  g_ship_host = ShipHostOps{};
  g_ship_host.song_position = [] { return g_tw->x; };
  g_ship_host.visual_position = [] { return g_tw->x; };
  g_ship_host.effective_frame_time = [] { return 1.0f / 60.0f; };
  g_ship_host.steps_per_second = [] { return 8.0f; };
  g_ship_host.chart = [] { return static_cast<const PlayChart*>(&g_tw->chart); };
  g_ship_host.ship = [](SongPlay*) { return &g_tw->ship; };
  g_ship_host.tutor_fields = [](SongPlay*) {
    return TutorPlayFields{g_tw->stats, &g_tw->health, &g_tw->maximum, &g_tw->mode_flags, &g_tw->lock, &g_tw->charges,
                           &g_tw->play_flags};
  };
  g_ship_host.tutor_countdown_start = [](u32 text) {
    g_tw->countdown = true;
    g_tw->countdown_text = text;
  };
  g_ship_host.tutor_countdown_showing = [] { return g_tw->countdown; };
  g_ship_host.tutor_message_show = [](u32 row) { g_tw->slot_row = row; };
  g_ship_host.tutor_message_clear = [] { g_tw->slot_row = 0; };
  g_ship_host.tutor_message_showing = [] { return g_tw->slot_row != 0; };
  g_ship_host.tutor_rewind_available_now = [](SongPlay*) { return g_tw->rewind_available; };
  g_ship_host.tutor_hold_clock = [] { ++g_tw->holds; };
  g_ship_host.tutor_direction_flags = [] { return g_tw->direction; };
  g_ship_host.tutor_next_hit_in_window = [](SongPlay*, f32) { return g_tw->hit; };
  g_ship_host.tutor_reward_counter = [] { return g_tw->reward_counter; };
  g_ship_host.tutor_special_running = [] { return g_tw->special_running; };
  g_ship_host.tutor_guitar = [](SongPlay*, bool* g, bool* f) {
    *g = g_tw->guitar_device;
    *f = false;
  };
}

class TutorialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_tw = &world_;
    world_.words.assign(1700, 0);
    world_.chart = PlayChart{world_.words.data(), 1700, 2, 1};
    tutor_test_host();
    std::memset(&rewards_, 0, sizeof(rewards_));
    rewards_.song_play = sp();
    g_reward_slots[0] = &rewards_;
    g_tutor_counts = TutorCounts{};
    t_ = tutor_create(sp());
    ASSERT_NE(t_, nullptr);
  }
  void TearDown() override {
    g_reward_slots[0] = nullptr;
    g_ship_host = ShipHostOps{};
    g_tutorial = nullptr;
    g_tw = nullptr;
  }
  static SongPlay* sp() { return reinterpret_cast<SongPlay*>(&g_tw->stats); }
  void at(f32 x) {
    world_.x = x;
    world_.direction = 0;
    tutor_update(t_);
  }
  // Forwards from the position now to `to`, one step a frame.
  void walk(f32 to) {
    for (f32 x = world_.x + 1.0f; x <= to; x += 1.0f) at(x);
  }
  UpwardScope scope_;
  TutorWorld world_;
  RewardState rewards_;
  Tutorial* t_ = nullptr;
};

TEST_F(TutorialTest, ResetSetsModeFlagsOneToFiveAndLocksRewind) {
  EXPECT_EQ(world_.mode_flags & kTutorModeFlags, kTutorModeFlags);
  EXPECT_EQ(world_.lock, 1);
  EXPECT_EQ(t_->hud.state, 3);
  EXPECT_EQ(t_->element.time, 200.0);
  EXPECT_FLOAT_EQ(t_->prompts[0].lead, 84.0f);  // 10 s of 8 steps, plus 4
}

TEST_F(TutorialTest, RowOneHintShowsOnceAt320AndNotAgainAfterARewind) {
  world_.x = 300.0f;
  walk(319.0f);
  EXPECT_EQ(g_tutor_counts.hints, 0u);
  at(320.0f);
  EXPECT_EQ(g_tutor_counts.hints, 1u);
  EXPECT_EQ(world_.countdown_text, 279u);
  EXPECT_EQ(t_->hud.kind, 3);
  world_.countdown = false;  // confirmed
  at(321.0f);
  EXPECT_EQ(t_->hints[1].shown, 0);
  // Back before 320 and through it again.
  world_.direction = 1u << 5;
  at(300.0f);
  walk(340.0f);
  EXPECT_EQ(g_tutor_counts.hints, 1u);
}

// A hint starts no prompt-marker spring (only the scripted prompts do); its
// confirmation still sends the markers off.
TEST_F(TutorialTest, AHintLeavesThePromptMarkersAtRest) {
  world_.x = 200.0f;
  walk(235.0f);
  world_.stats[3] = 5;  // misses only: row 0 shows at 236
  at(236.0f);
  ASSERT_EQ(g_tutor_counts.hints, 1u);
  EXPECT_EQ(world_.countdown_text, 371u);
  EXPECT_EQ(t_->springs[kSpringPrompt].value, 0.0f);
  EXPECT_EQ(t_->springs[kSpringPrompt].target, 0.0f);
  world_.countdown = false;
  at(237.0f);
  EXPECT_FLOAT_EQ(t_->springs[kSpringPrompt].target, -0.5f);
}

TEST_F(TutorialTest, TwoFailuresLessThan256ApartGiveOnePrompt) {
  world_.x = 399.0f;
  at(400.0f);
  world_.stats[3] = 1;
  at(401.0f);
  EXPECT_EQ(g_tutor_counts.rewind_prompts, 1u);
  EXPECT_EQ(world_.slot_row, 271u);
  EXPECT_EQ(world_.mode_flags & kTutorMeterHidden, 0);
  EXPECT_EQ(t_->rewind_lock, 0);
  world_.rewind_available = true;
  at(402.0f);
  EXPECT_EQ(world_.slot_row, 0u);
  world_.stats[3] = 2;
  at(500.0f);
  EXPECT_EQ(g_tutor_counts.rewind_prompts, 1u);
  EXPECT_EQ(world_.slot_row, 0u);
  EXPECT_EQ(g_tutor_counts.suppressions, 0u);
}

TEST_F(TutorialTest, ARewindThatUndoesFailuresEndsTheRewindPrompts) {
  world_.x = 399.0f;
  at(400.0f);
  world_.stats[3] = 1;
  at(401.0f);
  EXPECT_EQ(g_tutor_counts.rewind_prompts, 1u);
  world_.rewind_available = true;
  at(402.0f);
  // Running back takes the miss back.
  world_.stats[3] = 0;
  world_.x = 390.0f;
  world_.direction = 1u << 5;
  tutor_update(t_);
  EXPECT_EQ(t_->suppressed, 1);
  EXPECT_EQ(g_tutor_counts.suppressions, 1u);
  // A failure 256 steps on, inside the third stretch, shows no prompt.
  world_.stats[3] = 1;
  at(1300.0f);
  EXPECT_EQ(g_tutor_counts.rewind_prompts, 1u);
}

TEST_F(TutorialTest, LastPromptAt1376HoldsTheClockUntilARewindIsPossible) {
  // Past the scripted prompts, confirmed as they show.
  world_.x = 1360.0f;
  for (u32 i = 0; i < 4; ++i) {
    at(1360.0f);
    world_.countdown = false;
  }
  walk(1375.0f);
  EXPECT_EQ(g_tutor_counts.rewind_prompts, 0u);
  at(1376.0f);
  EXPECT_EQ(g_tutor_counts.rewind_prompts, 1u);
  EXPECT_EQ(world_.slot_row, 272u);
  const u32 before = world_.holds;
  at(1376.0f);
  at(1376.0f);
  EXPECT_EQ(world_.holds, before + 2);
  world_.rewind_available = true;
  at(1376.0f);
  EXPECT_EQ(world_.slot_row, 0u);
  EXPECT_EQ(t_->pending, 0);
  EXPECT_EQ(world_.holds, before + 2);
}

TEST_F(TutorialTest, ScriptedPromptsClearTheirModeFlagsAndWindowsToggleFourAndFive) {
  world_.x = 0.0f;
  at(0.0f);
  // Window 0 runs from the start to 320: a failure in it is spared, one
  // after it is not.
  EXPECT_NE(world_.mode_flags & kTutorGaugeHidden, 0);
  world_.stats[3] = 2;
  at(1.0f);
  EXPECT_EQ(g_tutor_counts.spared, 2u);
  walk(321.0f);
  EXPECT_EQ(world_.mode_flags & (kTutorGaugeHidden | kTutorHealthKept), 0);
  EXPECT_EQ(t_->window, 1);
  EXPECT_EQ(g_tutor_counts.windows, 1u);
  world_.stats[3] = 3;
  at(322.0f);
  EXPECT_EQ(g_tutor_counts.spared, 2u);
  // Prompt 0's action at 608 - 84 - 1.
  walk(522.0f);
  EXPECT_NE(world_.mode_flags & kTutorNoFireRewards, 0);
  at(523.0f);
  EXPECT_EQ(world_.mode_flags & kTutorNoFireRewards, 0);
  walk(601.0f);
  EXPECT_EQ(g_tutor_counts.prompts, 0u);
  at(602.0f);
  EXPECT_EQ(g_tutor_counts.prompts, 1u);
  EXPECT_EQ(world_.countdown_text, 273u);
  EXPECT_EQ(t_->record_count, 1);
  EXPECT_FLOAT_EQ(t_->records[0].step, 608.0f);
  world_.countdown = false;
  at(603.0f);
  EXPECT_EQ(t_->prompts[0].state, 3);
  EXPECT_FLOAT_EQ(t_->springs[kSpringPrompt].target, -0.5f);
  // Window 1: 768-960.
  walk(768.0f);
  EXPECT_NE(world_.mode_flags & kTutorHealthKept, 0);
  walk(961.0f);
  EXPECT_EQ(world_.mode_flags & kTutorHealthKept, 0);
  EXPECT_EQ(g_tutor_counts.windows, 2u);
  // Prompt 1 (lead 20 on a view depth of 0) at 1000 - 8.
  EXPECT_NE(world_.mode_flags & kTutorNoItemRewards, 0);
  walk(992.0f);
  EXPECT_EQ(world_.mode_flags & kTutorNoItemRewards, 0);
  EXPECT_EQ(world_.countdown_text, 274u);
  EXPECT_EQ(g_tutor_counts.prompts, 2u);
}

// The end text holds the song until the special's starts are used: a fire
// press does not answer it. While a special runs the song goes on, so a
// second start left over waits only for the first one's end.
TEST_F(TutorialTest, TheEndTextHoldsTheSongUntilTheSpecialIsUsed) {
  world_.x = 500.0f;
  at(500.0f);
  EXPECT_EQ(rewards_.mode, 2u);  // reward 5 withheld before 624
  EXPECT_EQ(rewards_.cooldown[0], 2);
  world_.countdown = false;
  at(700.0f);
  EXPECT_EQ(rewards_.mode, 0u);
  world_.countdown = false;
  world_.reward_counter = 2;
  at(701.0f);
  EXPECT_EQ(t_->end_state, 1);
  EXPECT_EQ(rewards_.mode, 1u);
  EXPECT_EQ(world_.slot_row, 277u) << "in the slot itself, with no continue line";
  EXPECT_EQ(t_->hud.kind, 1);
  u32 before = world_.holds;
  for (f32 x = 702.0f; x < 712.0f; x += 1.0f) at(x);
  EXPECT_EQ(world_.holds, before + 10) << "no confirmation lets the song go";
  EXPECT_EQ(t_->end_state, 1);
  EXPECT_EQ(world_.slot_row, 277u);
  world_.reward_counter = 1;  // one start used: the special runs
  world_.special_running = true;
  before = world_.holds;
  at(712.0f);
  EXPECT_EQ(world_.holds, before) << "the special plays with the song";
  world_.special_running = false;
  at(713.0f);
  EXPECT_EQ(world_.holds, before + 1) << "the second start is waited for";
  world_.reward_counter = 0;
  at(714.0f);
  EXPECT_EQ(t_->end_state, 2);
  EXPECT_EQ(world_.slot_row, 0u);
  EXPECT_EQ(t_->hud.state, 3) << "the HUD pointer dismissed";
  before = world_.holds;
  at(715.0f);
  EXPECT_EQ(world_.holds, before);
}

TEST_F(TutorialTest, HealthBelowHalfSetsTheSecondCooldown) {
  world_.health = 9;
  at(10.0f);
  EXPECT_EQ(rewards_.cooldown[1], 2);
}

TEST(TutorSprings, OneStepPerFrameIsTheClosedFormAtWholeFrames) {
  // Critically damped: o(n) = (o0 + (v0 + k o0) n) e^(-k n), from target 1.
  TutorSpring s{0.25f, 1.0f, 2.5f};
  const double k = 0.5833333;
  const double o0 = 0.25 - 1.0;
  const double v0 = 2.5;
  for (u32 n = 1; n <= 40; ++n) {
    tutor_spring_step(&s);
    const double o = (o0 + (v0 + k * o0) * n) * std::exp(-k * n);
    EXPECT_NEAR(s.value, 1.0 + o, 1e-5) << n;
  }
}

TEST_F(TutorialTest, FailureMarkerAndShootIconAndDraws) {
  t_->models[0] = 1;
  t_->models[1] = 2;
  t_->models[2] = 0;  // C missing
  t_->models[3] = 4;
  world_.x = 100.0f;
  at(100.0f);
  world_.stats[5] = 1;
  at(101.0f);
  EXPECT_EQ(t_->failure_countdown, 29);
  EXPECT_GT(t_->springs[kSpringFailure].value, 0.25f);
  // A fire event at the heard position: the shoot icon goes to its lane.
  world_.hit = TutorHit{1, 102.0f, false};
  at(102.0f);
  EXPECT_EQ(t_->icons[kTutorShootIcon].on, 1);
  EXPECT_FLOAT_EQ(t_->shoot_timer, 0.25f);
  tutor_draw(t_);
  ASSERT_GE(g_tutor_draws.model_count, 1u);
  EXPECT_EQ(g_tutor_draws.models[0].model, 1u);
  EXPECT_FLOAT_EQ(g_tutor_draws.models[0].scale[0], 6.0f * t_->springs[kSpringFailure].value);
  EXPECT_GE(g_tutor_counts.missing_models, 1u);  // the shoot pointer's model is missing
  // The handles here name no model record: the UI's model draw is not
  // reached, each such draw is counted as refused and appends nothing.
  EXPECT_EQ(g_tutor_draws.models[0].items, 0u);
  EXPECT_EQ(g_tutor_draws.models_drawn, 0u);
  EXPECT_EQ(g_tutor_draws.models_refused, g_tutor_draws.model_draws);
  ASSERT_EQ(g_tutor_draws.text_count, 1u);
  EXPECT_EQ(g_tutor_draws.texts[0].icon, kTutorShootIcon);
  EXPECT_FLOAT_EQ(g_tutor_draws.texts[0].height, 60.0f);
  // The icon fades out at 25 x frame time per frame once off.
  world_.hit = TutorHit{-1, 0.0f, false};
  const f32 alpha = t_->icons[kTutorShootIcon].alpha;
  at(103.0f);
  EXPECT_NEAR(t_->icons[kTutorShootIcon].alpha, alpha - 25.0f / 60.0f, 1e-5);
}

// The icons' tokens go to the element text draw at their screen points:
// an icon off screen (or without the host's projection) draws nothing, an
// icon on screen sits at its point in canvas units from the canvas's
// centre (y down); without a draw state nothing is drawn (counted).
TEST_F(TutorialTest, IconTextsAtTheirScreenPoints) {
  const UiCanvas saved = g_ui_canvas;
  ui_canvas_setup(720, 0, 1280, 0, 16.0f / 9.0f);
  struct Case {
    bool projection;
    f32 ndc[2];
    bool on_screen;
  };
  static const Case kCases[] = {
      {false, {0.0f, 0.0f}, false},
      {true, {1.5f, 0.0f}, false},
      {true, {0.5f, 0.25f}, true},
  };
  static const Case* g_case = nullptr;
  for (const Case& c : kCases) {
    g_case = &c;
    g_ship_host.tutor_screen_point = nullptr;
    if (c.projection) {
      g_ship_host.tutor_screen_point = [](const f32*, f32* ndc) {
        ndc[0] = g_case->ndc[0];
        ndc[1] = g_case->ndc[1];
        return g_case->on_screen;
      };
    }
    g_tutor_draws = TutorDraws{};
    t_->icons[kTutorShootIcon].alpha = 1.0f;
    tutor_draw(t_);
    ASSERT_EQ(g_tutor_draws.text_count, 1u);
    const TutorTextDraw& r = g_tutor_draws.texts[0];
    EXPECT_EQ(r.laid_out, 0.0f);
    EXPECT_EQ(g_tutor_draws.texts_drawn, 0u);
    EXPECT_EQ(g_tutor_draws.texts_off_screen, c.on_screen ? 0u : 1u);
    // No frame command arena here: no draw state, so nothing is drawn.
    EXPECT_EQ(g_tutor_draws.texts_refused, c.on_screen ? 1u : 0u);
    if (c.on_screen) {
      EXPECT_FLOAT_EQ(r.point[0], 0.5f * 640.0f);
      EXPECT_FLOAT_EQ(r.point[1], -0.25f * 360.0f);
    }
  }
  g_ui_canvas = saved;
}

// The HUD pointer looks back along the direction halfway between its
// point's direction from the eye and the view axis; its axes stay a
// rotation (orthonormal, right-handed) with x level.
TEST(TutorHudPointer, AxesLookBackAlongTheHalfwayDirection) {
  const f32 r = 1.0f / std::sqrt(2.0f);
  const f32 q = std::sqrt(2.0f - std::sqrt(2.0f)) / 2.0f;  // sin 22.5
  const f32 c = std::sqrt(2.0f + std::sqrt(2.0f)) / 2.0f;  // cos 22.5
  struct Case {
    f32 point[3];
    f32 z[3];
  };
  const Case cases[] = {
      {{0.0f, 0.0f, 10.0f}, {0.0f, 0.0f, -1.0f}},  // on the view axis
      {{10.0f, 0.0f, 0.0f}, {-r, 0.0f, -r}},       // square to it: halfway, 45 degrees
      {{0.0f, 5.0f, 5.0f}, {0.0f, -q, -c}},        // 45 degrees up: 22.5
      {{0.0f, 0.0f, -3.0f}, {0.0f, 0.0f, -1.0f}},  // straight behind the eye
      {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}},   // at the eye
  };
  for (const Case& k : cases) {
    f32 a[3][3];
    tutor_hud_pointer_axes(k.point, a);
    for (u32 i = 0; i < 3; ++i) EXPECT_NEAR(a[i][2], k.z[i], 1e-5f) << k.point[0] << "," << k.point[1];
    EXPECT_NEAR(a[1][0], 0.0f, 1e-6f);
    for (u32 m = 0; m < 3; ++m) {
      for (u32 n = 0; n < 3; ++n) {
        const f32 dot = a[0][m] * a[0][n] + a[1][m] * a[1][n] + a[2][m] * a[2][n];
        EXPECT_NEAR(dot, m == n ? 1.0f : 0.0f, 1e-5f);
      }
    }
    const f32 det = a[0][0] * (a[1][1] * a[2][2] - a[2][1] * a[1][2]) - a[0][1] * (a[1][0] * a[2][2] - a[2][0] * a[1][2]) +
                    a[0][2] * (a[1][0] * a[2][1] - a[2][0] * a[1][1]);
    EXPECT_NEAR(det, 1.0f, 1e-5f);
  }
}

TEST_F(TutorialTest, LaneArrowPointsTowardsThePlannedLane) {
  // A fire event in lane 0 at 40: the plan holds lane 0 from the start.
  world_.words[40] = 1u << 21;
  Tutorial* t = tutor_create(sp());
  ASSERT_NE(t, nullptr);
  world_.ship.target.target_lane = 1;
  world_.ship.lane_position = 1.0f;
  world_.x = 20.0f;
  tutor_update(t);
  // The planned lane lies below the ship's: the arrow points down.
  EXPECT_FLOAT_EQ(t->springs[kSpringArrow].target, 1.25f);
  // Before the song starts the plan is read at step 0.
  world_.x = -30.0f;
  tutor_update(t);
  EXPECT_FLOAT_EQ(t->springs[kSpringArrow].target, 1.25f);
  // In the planned lane: no arrow.
  world_.ship.target.target_lane = 0;
  world_.x = 20.0f;
  tutor_update(t);
  EXPECT_FLOAT_EQ(t->springs[kSpringArrow].target, 0.0f);
  world_.ship.target.target_lane = 1;
  // A guitar shows the lane icon instead.
  world_.guitar_device = true;
  world_.x = 21.0f;
  tutor_update(t);
  EXPECT_FLOAT_EQ(t->springs[kSpringArrow].target, 0.0f);
  EXPECT_EQ(t->icons[0].on, 1);
}

TEST_F(TutorialTest, EnterTexts) {
  world_.charges = 3;
  EXPECT_EQ(tutor_enter_text_rewind(t_), 381);
  EXPECT_EQ(tutor_enter_text_countdown(t_), 380);
  EXPECT_EQ(t_->state19, 1);
  world_.charges = 0;
  EXPECT_EQ(tutor_enter_text_rewind(t_), 382);
  EXPECT_EQ(world_.charges, 10);
  world_.charges = 0;
  EXPECT_EQ(tutor_enter_text_countdown(t_), 382);
  EXPECT_EQ(t_->state19, 3);
  world_.charges = 2;
  EXPECT_EQ(tutor_enter_text_countdown(t_), -1);
}

}  // namespace
