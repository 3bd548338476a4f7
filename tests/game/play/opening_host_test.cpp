// Song play's side of the opening credits: the flash point's screen
// position through the renderer camera's projection; the field ease moves
// song play's own field (its play view), which the rig's base reads.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/gfx/camera.h"
#include "engine/render/items.h"
#include "engine/render/render.h"
#include "game/play/opening_host.h"
#include "game/play/play_view.h"
#include "game/play/song_play.h"
#include "game/screens/credits_opening.h"
#include "tests/game/progress/save_fixture.h"

namespace {

struct OpeningHost : testing::Test {
  void SetUp() override { kept_ = g_default_camera; }
  void TearDown() override { g_default_camera = kept_; }
  void camera(const ProjectionParams& p) {
    g_default_camera.kind = kCameraPerspective;
    g_default_camera.params = p;
    g_default_camera.projection = gfx_projection_perspective(p);
  }
  RenderCamera kept_{};
};

constexpr Vec4 kFlash = {0.98f, 6.5f, 30.0f, 1.0f};

TEST_F(OpeningHost, TheFlashPointGoesThroughTheProjectionTheSceneDrawsWith) {
  const f32 aspect = 16.0f / 9.0f;
  ProjectionParams p{0.8f, aspect, 1.0f, 1000.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f};
  camera(p);
  f32 x = 0.0f, y = 0.0f;
  ASSERT_TRUE(play_opening_project(kFlash, &x, &y));
  const f32 t = std::tan(0.4f);
  EXPECT_NEAR(x, -0.98f / (30.0f * t * aspect), 1e-4f) << "camera x runs towards the screen's left";
  EXPECT_NEAR(y, 6.5f / (30.0f * t), 1e-4f);
  // The renderer's own window and offset move it with the picture.
  p.offset_x = 0.25f;
  p.aspect = 4.0f / 3.0f;
  camera(p);
  f32 x2 = 0.0f, y2 = 0.0f;
  ASSERT_TRUE(play_opening_project(kFlash, &x2, &y2));
  EXPECT_NEAR(x2, -0.98f / (30.0f * t * 4.0f / 3.0f) + 0.25f, 1e-4f);
  EXPECT_NEAR(y2, y, 1e-6f);
  // Behind the camera there is no screen position.
  EXPECT_FALSE(play_opening_project(Vec4{0.98f, 6.5f, -30.0f, 1.0f}, &x, &y));
}

struct OpeningHostField : testing::Test {
  void SetUp() override {
    view_ = g_play_view;
    scale_ = g_play.time_scale;
    position_ = g_play.clock.position;
    sps_ = g_play.steps_per_second;
    lanes_ = g_play.lane_count;
    record_ = g_opening_play;
    play_view_defaults();
    g_play.lane_count = 5;
    game_setup_view_projection();
  }
  void TearDown() override {
    g_play_view = view_;
    g_play.time_scale = scale_;
    g_play.clock.position = position_;
    g_play.steps_per_second = sps_;
    g_play.lane_count = lanes_;
    g_opening_play = record_;
  }
  PlayView view_{};
  f32 scale_ = 0.0f, position_ = 0.0f, sps_ = 0.0f;
  u32 lanes_ = 0;
  OpeningPlayRecord record_{};
};

TEST_F(OpeningHostField, TheEaseMovesSongPlaysFieldFromTheOpeningsLengthBackToItsOwn) {
  play_opening_host_fill();
  OpeningState st{};
  st.field_start = 30.0f;
  g_play.steps_per_second = 4.0f;
  struct Case {
    f32 scale;
    f32 position;  // steps
    f32 forward;   // before the scale
  };
  // Before the song's start (the opening's own clock) the field is the
  // opening's 30 long and 2 high; 10 s into the song it has eased to 24 +
  // 6 x 2 / e; the half-speed modifier halves both.
  const Case cases[] = {{1.0f, -40.0f, 30.0f}, {1.0f, 40.0f, 24.0f + 12.0f / 2.7182818f}, {0.5f, -40.0f, 30.0f}};
  for (const Case& c : cases) {
    g_play.time_scale = c.scale;
    g_play.clock.position = c.position;
    const u32 sets = g_opening_play.field_sets;
    credits_open_field_ease(&st);
    EXPECT_NEAR(g_play_view.far_extent, c.forward * c.scale, 1e-4f) << c.position;
    EXPECT_NEAR(g_play_view.near_extent, (32.0f - c.forward) * c.scale, 1e-4f) << c.position;
    EXPECT_EQ(g_opening_play.field_sets, sets + 1);
    // The view was set up again at once, and the rig's base reads it.
    const OpenFieldView f = g_opening_host.field_view();
    EXPECT_EQ(f.forward, g_play_view.far_extent);
    EXPECT_EQ(f.height, g_play_view.near_extent);
    EXPECT_EQ(f.half_extent.x, g_play_view.half[0]);
    // The view's right edge stands the eased extent ahead, and the view
    // was set up for the new extents: the renderer's play-field record,
    // which maps the field to the screen, holds them too.
    EXPECT_NEAR(game_view_to_field(0, g_play_view.centre[0][0] + g_play_view.half[0]), c.forward * c.scale, 1e-3f);
    EXPECT_EQ(g_play_field_view.ahead, g_play_view.far_extent);
    EXPECT_EQ(g_play_field_view.behind, g_play_view.near_extent);
  }
  // An ease that does not move the field sets nothing up.
  const u32 sets = g_opening_play.field_sets;
  credits_open_field_ease(&st);
  EXPECT_EQ(g_opening_play.field_sets, sets);
  // A skip eases from 24: the normal field.
  st.field_start = 24.0f;
  g_play.time_scale = 1.0f;
  credits_open_field_ease(&st);
  EXPECT_FLOAT_EQ(g_play_view.far_extent, 24.0f);
  EXPECT_FLOAT_EQ(g_play_view.near_extent, 8.0f);
}

// The opening asks song play two things of the player: the kind of status
// line a lost pad shows (428, or 429 for a guitar-class player) and the
// game's option 5 (the title's other row and the joke block's language),
// which is the extras toggles' bit 5, not the option flags' bit 5 that a
// fresh save sets.
TEST(OpeningHostAnswers, ThePlayerKindAndOptionFiveComeFromThePlayerAndTheExtras) {
  play_opening_host_fill();
  const OpeningHostOps& h = g_opening_host;
  ASSERT_NE(h.player_kind, nullptr);
  ASSERT_NE(h.option_bit5, nullptr);
  const u8 guitar = g_play.controllers[0].guitar_option;
  g_play.controllers[0].guitar_option = 0;
  EXPECT_EQ(h.player_kind(), 0u);
  g_play.controllers[0].guitar_option = 1;
  EXPECT_EQ(h.player_kind(), 1u);
  g_play.controllers[0].guitar_option = guitar;
  save_test_clear();
  save_test_loaded(1);
  g_save.live.option_flags = kSaveOptionDefaults;
  EXPECT_FALSE(h.option_bit5());
  g_save.live_options.extras_toggles = 1u << 5;
  EXPECT_TRUE(h.option_bit5());
  save_test_clear();
}

}  // namespace
