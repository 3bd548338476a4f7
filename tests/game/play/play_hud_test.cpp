// The HUD upkeep: combo milestones at 50, 75, 100, ... shown until a beat
// boundary, refreshed and cleared; the scoring display test and the three
// display flags; the health and rewind meters; all read from the in-world
// HUD they feed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "engine/render/render.h"
#include "game/play/game_module.h"
#include "game/play/play_machines.h"
#include "game/screens/hud_world.h"
#include "tests/game/progress/save_fixture.h"

namespace {

class PlayHud : public ::testing::Test {
 protected:
  void SetUp() override {
    play_state_reset();
    save_test_clear();
    save_test_loaded(1);
    save_test_option_bytes()[1] = kOptionScoreDisplay;
    hud_reset_for_tests();
    sp_ = std::make_unique<SongPlay>();
    sp_->milestone_position = -kFar;
    sp_->score.health = 20;
    sp_->score.maximum_health = 20;
    g_play.players = 1;
    g_play.song_plays = sp_.get();
    g_play.steps_per_beat = 4.0f;
    g_play.direction_flags = kDirLoaded;
  }
  void TearDown() override {
    play_state_reset();
    save_test_clear();
  }
  std::unique_ptr<SongPlay> sp_;
};

TEST_F(PlayHud, ComboMilestonesShowUntilTheBeatBoundary) {
  struct Frame {
    i32 combo;
    f32 x;
    i32 score;
    u32 shows;      // texts shown or refreshed so far
    i32 text;       // the combo the text shows
    f32 d;          // the display position
    i32 panel;      // the score the panel shows
  };
  const Frame frames[] = {
      {49, 10.0f, 1000, 0, 0, -kFar, 1000},  // below 50: the panel follows the score
      {50, 11.0f, 900, 1, 50, 24.0f, 1000},  // 49 -> 50: text; D = 4 x floor(27 / 4)
      {51, 12.0f, 800, 2, 51, 24.0f, 1000},  // before D: refreshed
      {51, 13.0f, 800, 2, 51, 24.0f, 1000},  // unchanged: the panel waits for D
      {0, 14.0f, 800, 2, 51, 0.0f, 800},     // a miss before D clears it
      {74, 15.0f, 700, 3, 74, 28.0f, 800},   // a jump from 0 past 50 shows too
      {75, 16.0f, 600, 4, 75, 32.0f, 800},   // 74 -> 75
      {75, 32.0f, 500, 4, 75, 32.0f, 500},   // at D the panel shows the score
      {76, 33.0f, 400, 4, 75, 32.0f, 400},   // after D: no refresh
      {99, 34.0f, 300, 4, 75, 32.0f, 300},
      {100, 35.5f, 200, 5, 100, 48.0f, 300},
  };
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.combo);
    sp_->score.combo = f.combo;
    sp_->score.score = f.score;
    g_play.clock.position = f.x;
    play_combo_milestones(sp_.get());
    EXPECT_EQ(g_hud_counts.messages, f.shows);
    if (f.shows > 0) {
      EXPECT_EQ(std::string(g_hud.score.message), std::to_string(f.text));
    }
    if (f.d != 0.0f) {
      EXPECT_FLOAT_EQ(sp_->milestone_position, f.d);
    } else {
      EXPECT_EQ(sp_->milestone_position, -kFar);
    }
    EXPECT_EQ(g_hud.score.shown, f.panel);
    EXPECT_EQ(sp_->last_combo_milestone, static_cast<u32>(f.combo));
  }
}

// The HUD hangs in the UI camera's space, the fixed identity view the
// near camera draws its layers with, whatever pose and field of view the
// level gives the scene camera: placed from the scene camera it hung out
// of the near camera's view (above the top edge, or far off where the
// scene camera flies).
TEST_F(PlayHud, TheHudHangsInTheUiCamerasSpaceWhereverTheSceneCameraLooks) {
  const CameraRecord saved_scene = g_scene_camera;
  const ViewCameraState saved_view = g_view_camera;
  Mat34 pose = math_mat34_identity();
  pose.r[0] = Vec4{0.0f, 0.0f, 1.0f, 100.0f};
  pose.r[1] = Vec4{0.0f, 1.0f, 0.0f, 50.0f};
  pose.r[2] = Vec4{-1.0f, 0.0f, 0.0f, -30.0f};
  g_scene_camera.world = pose;
  g_scene_camera.fov = 1.2f;
  const f32 ui_fov = 0.80285144f;
  rend_camera_set_view(math_mat34_identity(), ui_fov);
  play_hud_upkeep(sp_.get());
  const Mat34 identity = math_mat34_identity();
  EXPECT_EQ(std::memcmp(&g_hud.camera_to_world, &identity, sizeof(Mat34)), 0) << "the UI camera's identity view";
  EXPECT_NEAR(g_hud.tan_half_fov, std::tan(0.5f * ui_fov), 1e-6f);
  g_scene_camera = saved_scene;
  g_view_camera = saved_view;
}

TEST_F(PlayHud, ScoringDisplayTestAndFlags) {
  static const PlayOverrideOps quiet = {nullptr, nullptr, nullptr, nullptr, [](PlayModeOverride*) { return true; },
                                        nullptr, nullptr, nullptr, [](PlayModeOverride*) { return 0u; }, nullptr};
  static const PlayOverrideOps meters = {nullptr, nullptr, nullptr, nullptr, [](PlayModeOverride*) { return true; },
                                         nullptr, nullptr, nullptr, [](PlayModeOverride*) { return 2u; }, nullptr};
  PlayModeOverride quiet_override{&quiet};
  PlayModeOverride meters_override{&meters};
  struct Case {
    const char* name;
    u8 direction;
    u8 play;
    i32 kind;
    PlayModeOverride* over;
    bool display;
  };
  const Case cases[] = {
      {"loaded", kDirLoaded, 0, 0, nullptr, true},
      {"not loaded", 0, 0, 0, nullptr, false},
      {"paused", kDirLoaded, kPlayPaused, 0, nullptr, false},
      {"paused with flag 5", kDirLoaded, kPlayPaused | kPlayFlag5, 0, nullptr, true},
      {"forced run-back", kDirLoaded, kPlayRunBack, 0, nullptr, false},
      {"autopilot", kDirLoaded, 0, kPlayKindNone, nullptr, false},
      {"override without bit 1", kDirLoaded, 0, 0, &quiet_override, false},
      {"override with bit 1", kDirLoaded, 0, 0, &meters_override, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_play.direction_flags = c.direction;
    g_play.play_flags = c.play;
    g_play.play_kind = c.kind;
    g_play.override_ = c.over;
    EXPECT_EQ(play_scoring_display_test(), c.display);
    play_hud_upkeep(sp_.get());
    EXPECT_EQ(g_hud.rows[2].wanted, c.display ? 1 : 0);
  }
  g_play.override_ = nullptr;
  g_play.direction_flags = kDirLoaded;
  g_play.play_flags = 0;
  g_play.play_kind = 0;
  struct Flags {
    u8 option;
    u8 mode;
    u8 flags[3];
  };
  const Flags flags[] = {
      {kOptionScoreDisplay, 0, {1, 1, 1}},
      {kOptionScoreDisplay, kModeFlag4, {0, 1, 1}},
      {kOptionScoreDisplay, kModeMeterHidden, {1, 1, 0}},
      {0, 0, {0, 0, 0}},
  };
  for (const Flags& f : flags) {
    save_test_option_bytes()[1] = f.option;
    sp_->mode_flags = f.mode;
    play_hud_upkeep(sp_.get());
    // Health is row 0, the score row 2, rewind charges row 1.
    const u32 rows[3] = {0, 2, 1};
    for (u32 i = 0; i < 3; ++i) EXPECT_EQ(g_hud.rows[rows[i]].wanted, f.flags[i]) << int(f.mode) << " " << i;
  }
}

TEST_F(PlayHud, MetersShowHealthAndUsableCharges) {
  struct Case {
    u8 health;
    u8 maximum;
    u8 charges;
    u8 rewind_flags;
    i32 health_meter;
    i32 charge_meter;
  };
  const Case cases[] = {
      {12, 20, 10, 0, 12, 20},
      {12, 20, 15, 0, 12, 20},  // at most ten charges show
      {25, 20, 3, 0, 20, 6},  // health above the maximum shows the maximum
      {12, 20, 3, kRewindLocked, 12, 0},
      {12, 20, 3, kRewindBlink, 12, 4},
      {12, 20, 0, kRewindBlink, 12, 0},
      {12, 20, 3, kRewindLocked | kRewindBlink, 12, 0},
  };
  for (const Case& c : cases) {
    sp_->score.health = c.health;
    sp_->score.maximum_health = c.maximum;
    sp_->charges = c.charges;
    sp_->rewind_flags = c.rewind_flags;
    const u32 updates = g_hud_counts.updates;
    play_hud_upkeep(sp_.get());
    EXPECT_EQ(g_hud.meters[0].value, c.health_meter);
    EXPECT_EQ(g_hud.meters[1].value, c.charge_meter) << int(c.charges) << " " << int(c.rewind_flags);
    EXPECT_EQ(g_hud_counts.updates, updates + 1);
  }
}

// The per-play counter reaches the HUD each frame: once the rewind row is
// lit on a plain level, indicator i lights while i < counter - 1.
TEST_F(PlayHud, RewindIndicatorsFollowThePerPlayCounter) {
  hud_kinds_compute_dims();
  hud_led_pools_init();
  g_hud.plain = 1;
  const int stand_in = 0;
  g_hud.meters[1].bar_item = &stand_in;
  sp_->charges = 10;
  g_play.play_counter = 4;
  u32 frames = 0;
  while (g_hud.rows[1].stage != kHudStageLit && frames < 600) {
    play_hud_upkeep(sp_.get());
    ++frames;
  }
  ASSERT_EQ(g_hud.rows[1].stage, kHudStageLit);
  struct Case {
    u8 counter;
    u8 lit;
  };
  for (const Case c : {Case{4, 3}, Case{2, 1}, Case{1, 0}, Case{6, 5}, Case{255, 5}, Case{0, 0}}) {
    g_play.play_counter = c.counter;
    for (u32 f = 0; f < 120; ++f) play_hud_upkeep(sp_.get());
    EXPECT_EQ(g_hud.counter, c.counter);
    EXPECT_EQ(g_hud.meters[1].indicators_lit, c.lit) << int(c.counter);
  }
  g_hud.meters[1].bar_item = nullptr;
}

}  // namespace
