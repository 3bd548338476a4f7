// Gameplay math and the small display routines: the 3x4 builders against
// the engine's rotations, a point in a frame and back, quadratic roots, the
// difficulty count at both ends, the view scales at 16:9, the latch table,
// the fade step and the scroll records.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/math/rotation.h"
#include "game/common/display_routines.h"
#include "game/common/game_math.h"

namespace {

void expect_mat_near(const Mat34& a, const Mat34& b, f32 tol, const char* what) {
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_NEAR(a.r[i].x, b.r[i].x, tol) << what << " row " << i;
    EXPECT_NEAR(a.r[i].y, b.r[i].y, tol) << what << " row " << i;
    EXPECT_NEAR(a.r[i].z, b.r[i].z, tol) << what << " row " << i;
    EXPECT_NEAR(a.r[i].w, b.r[i].w, tol) << what << " row " << i;
  }
}

TEST(Mat34Builders, RotationsMatchTheEngineAndBoxesMapTheUnitBox) {
  const f32 angle = 0.7f;
  const f32 s = std::sin(angle), c = std::cos(angle);
  expect_mat_near(game_mat34_from_axis_angle({1, 0, 0, 0}, s, c), math_mat34_rotation_x(s, c), 1e-6f, "x");
  expect_mat_near(game_mat34_rotation({0, 1, 0, 0}, angle), math_mat34_rotation_y(s, c), 1e-5f, "y");
  expect_mat_near(game_mat34_rotation({0, 0, 1, 0}, angle), math_mat34_from_angle(angle), 1e-5f, "z");
  // A turn about a slanted axis leaves the axis and takes a third turn about
  // (1, 1, 1) / sqrt(3) round the axes.
  const f32 k = 1.0f / std::sqrt(3.0f);
  const Mat34 third = game_mat34_rotation({k, k, k, 0}, 2.0943951f);
  const Vec4 xp = math_mat34_transform_point(third, {1, 0, 0, 1});
  EXPECT_NEAR(xp.y, 1.0f, 1e-5f);
  Mat34 rot;
  game_mat34_rot2d_translate(&rot, c, s, {1, 2, 3, 0});
  expect_mat_near(rot, math_mat34_set_translation(math_mat34_from_angle(angle), {1, 2, 3, 0}), 1e-5f, "2d");

  Mat34 box;
  game_mat34_box_between(&box, {-1, 2, 0, 0}, {3, 6, 1, 0});
  const Vec4 lo = math_mat34_transform_point(box, {-1, -1, -1, 1});
  const Vec4 hi = math_mat34_transform_point(box, {1, 1, 1, 1});
  EXPECT_EQ(lo.x, -1.0f);
  EXPECT_EQ(lo.y, 2.0f);
  EXPECT_EQ(hi.x, 3.0f);
  EXPECT_EQ(hi.z, 1.0f);
  Mat34 rows = math_mat34_from_translation({9, 8, 7, 0});
  game_mat34_copy_rows(&rows, box);
  EXPECT_EQ(rows.r[0].x, 2.0f);
  EXPECT_EQ(rows.r[0].w, 9.0f);
}

TEST(Mat34Builders, APointInAFrameOfScaledAxesComesBack) {
  // Orthogonal axes of lengths 2, 0.5 and 3, turned and moved.
  Mat34 frame = game_mat34_rotation({0.6f, 0.0f, 0.8f, 0}, 1.1f);
  const f32 lengths[3] = {2.0f, 0.5f, 3.0f};
  for (u32 i = 0; i < 3; ++i) {
    frame.r[i].x *= lengths[0];
    frame.r[i].y *= lengths[1];
    frame.r[i].z *= lengths[2];
  }
  frame = math_mat34_set_translation(frame, {5, -4, 2, 0});
  const Vec4 local{0.3f, -1.5f, 2.0f, 1.0f};
  const Vec4 world = math_mat34_transform_point(frame, local);
  const Vec4 back = game_point_to_frame_local(frame, world);
  EXPECT_NEAR(back.x, 0.3f, 1e-5f);
  EXPECT_NEAR(back.y, -1.5f, 1e-5f);
  EXPECT_NEAR(back.z, 2.0f, 1e-5f);
}

TEST(GameMath, QuadraticRootsDifficultyCountAndViewScales) {
  Vec4 r1{-9, -9, -9, -9}, r2 = r1;
  // x^2 - 3x + 2 (roots 2, 1) in lane 0; no real roots in the others.
  EXPECT_TRUE(game_quadratic_roots(&r1, &r2, {1, 1, 1, 1}, {-3, 0, 0, 0}, {2, 1, 1, 1}));
  EXPECT_EQ(r1.x, 2.0f);
  EXPECT_EQ(r2.x, 1.0f);
  EXPECT_TRUE(std::isnan(r1.y));
  // d < 0 in all four lanes: nothing written.
  Vec4 k1{-9, -9, -9, -9}, k2 = k1;
  EXPECT_FALSE(game_quadratic_roots(&k1, &k2, {1, 1, 1, 1}, {0, 0, 0, 0}, {1, 2, 3, 4}));
  EXPECT_EQ(k1.x, -9.0f);
  EXPECT_EQ(k2.w, -9.0f);

  const f32 table[5] = {1.0f, 2.0f, 2.0f, 5.0f, 9.0f};
  EXPECT_EQ(game_difficulty_table_count(table, 5, 10.0f), 0u);
  EXPECT_EQ(game_difficulty_table_count(table, 5, 0.0f), 5u);
  EXPECT_EQ(game_difficulty_table_count(table, 5, 2.0f), 4u);
  EXPECT_EQ(game_difficulty_table_count(table, 5, 9.0f), 1u);
  EXPECT_EQ(game_difficulty_table_count(table, 0, 1.0f), 0u);

  // 16:9: one player's field is 16/9 - 4/3 wider than 4:3; two players'
  // are 0.75 of that width and narrower than 4:3.
  const f32 wide = 1.7777778f;
  EXPECT_NEAR(game_aspect_factor(wide, 1, 1.0f), 0.4444444f, 1e-6f);
  EXPECT_EQ(game_aspect_factor(wide, 1, 4.0f), 1.0f);
  EXPECT_EQ(game_aspect_factor(wide, 2, 1.0f), 0.0f);
  EXPECT_NEAR(stdmode_view_scale(wide, 1, 1.0f), 1.2f * (0.75f + 0.25f * 0.4444444f), 1e-6f);
  EXPECT_FLOAT_EQ(stdmode_view_scale(wide, 2, 1.0f), 0.9f);
  EXPECT_FLOAT_EQ(stdmode_view_scale(wide, 1, 4.0f), 1.2f);
  Vec4 w;
  game_wide_scale_vec(&w, wide, 1);
  EXPECT_FLOAT_EQ(w.x, 1.6f);
  game_wide_scale_vec(&w, wide, 2);
  EXPECT_FLOAT_EQ(w.z, 0.592f);
}

TEST(DisplayRoutines, LatchFadeStepAndScroll) {
  struct Case {
    u32 command;
    u8 state;
    u8 want_state;
    u16 want_value;
  };
  // The value starts at 7 and changes only with commands 0 and 1.
  const Case cases[] = {{0, 3, 0, 0x8000}, {1, 0, 1, 0}, {2, 0, 0, 7}, {2, 1, 2, 7}, {2, 3, 2, 7},
                        {3, 1, 1, 7},      {3, 0, 3, 7}, {3, 2, 3, 7}, {4, 2, 2, 7}};
  for (const Case c : cases) {
    ButtonLatch latch{c.state, 7};
    game_button_latch_update(c.command, &latch);
    EXPECT_EQ(latch.state, c.want_state) << "command " << c.command << " from " << int(c.state);
    EXPECT_EQ(latch.value, c.want_value) << "command " << c.command << " from " << int(c.state);
  }

  EXPECT_EQ(game_fade_step_q15(1.0f), 546u);
  EXPECT_EQ(game_fade_step_q15(2.5e-7f), 32768u);
  EXPECT_EQ(game_fade_step_q15(0.0f), 32768u);
  EXPECT_EQ(game_fade_step_q15(0.0166f), 32768u);
  EXPECT_EQ(game_fade_step_q15(0.5f), 1092u);
  EXPECT_EQ(game_fade_step_q15(NAN), 32768u);

  game_reset_param_pairs();
  EXPECT_EQ(g_material_scroll[0].defaults.colour, 0x0001E0FFu);
  EXPECT_EQ(g_material_scroll[1].defaults.further[1], 2.0f);
  EXPECT_EQ(g_material_scroll[1].derived[2], 0.0f);
  game_scroll_update(10.0f);
  for (const MaterialScroll& s : g_material_scroll) {
    EXPECT_EQ(s.derived[0], 0.75f);
    EXPECT_EQ(s.derived[1], 0.6f);
    EXPECT_NEAR(s.derived[2], 0.6f, 1e-5f);    // fract(5.6)
    EXPECT_NEAR(s.derived[3], 0.3f, 1e-5f);    // fract(-2.7)
    EXPECT_EQ(s.time, 10.0f);
  }
}

}  // namespace
