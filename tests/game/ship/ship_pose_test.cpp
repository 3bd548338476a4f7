// The ship's pose, draw, wobble set and stored ship: the frame from the
// lane position, velocity and pulses; the draw's steps and what each
// queues; the wobble set's draws and beat kicks; the stored ship's spring.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/math/curves.h"
#include "engine/core/math/rotation.h"
#include "engine/core/arena.h"
#include "engine/fx/emit_def.h"
#include "engine/fx/fx_packets.h"
#include "engine/fx/fx_system.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/model.h"
#include "engine/render/items.h"
#include "engine/render/render.h"
#include "game/common/field_view.h"
#include "game/ship/ship_draw.h"
#include "game/ship/ship_presets.h"
#include "tests/game/ship/ship_fixture.h"

namespace {

using zvtest::g_fake;

// Radians in one degree, since the poses and bone angles below are compared in radians: 15 degrees
// is 0.2618.
constexpr f32 kPoseDegree = 0.017453292f;

// The host table's lambdas capture nothing, so what they answer has to live at file scope. Both
// values outlive a test, which is why SetUp puts them back before each one.
ShipModelRecord g_pose_model{};
u32 g_pose_players = 1;

// Adds to the base fixture a known field view, one model record and a player count. The expected
// scales and positions follow from these numbers, so changing the view here changes the figures
// the tests work out.
class ShipPose : public zvtest::ShipTest {
 protected:
  void SetUp() override {
    // The base goes first: it assigns the whole host table, so the two entries set at the end of
    // this method would be lost if they were set before it.
    ShipTest::SetUp();
    // The field view is a global that other tests in the same program can read, so it is kept here
    // and put back in TearDown.
    saved_view_ = g_play_field_view;
    g_play_field_view.lanes = 3;
    g_play_field_view.behind = 8.0f;
    g_play_field_view.ahead = 20.0f;
    g_play_field_view.scale = Vec4{1.0f, 1.0f, 1.0f, 1.0f};
    g_pose_model = ShipModelRecord{};
    g_pose_players = 1;
    g_ship_host.players = [] { return g_pose_players; };
    g_ship_host.ship_model = [] { return static_cast<const ShipModelRecord*>(&g_pose_model); };
  }
  void TearDown() override {
    g_play_field_view = saved_view_;
    ShipTest::TearDown();
  }
  PlayFieldView saved_view_{};
};

// The roll of a frame: its up axis is (sin roll, cos roll, 0) scaled.
f32 pose_roll(const Mat34& m) { return std::atan2(m.r[0].y, m.r[1].y); }
// The length of the frame's first column. A rotation leaves a column's length alone, so what
// remains is the scale, whatever the roll.
f32 pose_scale(const Mat34& m) { return std::sqrt(m.r[0].x * m.r[0].x + m.r[1].x * m.r[1].x + m.r[2].x * m.r[2].x); }

TEST_F(ShipPose, BankClampsAtFifteenDegreesAndAPulseAtLeastAsLargeReplacesIt) {
  struct Case {
    const char* name;
    f32 negated_velocity;
    f32 pulse2;
    f32 roll;
  };
  const Case cases[] = {
      {"3.5 lanes/s banks the full 15 degrees", -3.5f, 0.0f, 15.0f * kPoseDegree},
      {"faster still clamps", -9.0f, 0.0f, 15.0f * kPoseDegree},
      {"the other way", 3.5f, 0.0f, -15.0f * kPoseDegree},
      {"a bank larger than the pulse stays", -1.0f, 0.05f, 0.075f},
      {"a pulse as large as a negative bank replaces it", 1.0f, 0.075f, 0.075f},
      {"a larger pulse replaces it too", 1.0f, 0.1f, 0.1f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(pose_roll(ship_pose(0, 1.0f, c.negated_velocity, 0.0f, c.pulse2)), c.roll, 1e-5f);
  }
}

TEST_F(ShipPose, ScaleFollowsTheAspectAndThePlayersAndTheOffsetMovesAlongTheShipsUp) {
  const f32 a = 16.0f / 9.0f;  // the host's display aspect when it names none
  // The aspect is divided by the visible depth plus 4, here 1.7778 / 32 = 0.0556, before the
  // ship's own factor. A second player takes a quarter off the result.
  const f32 one = a / (8.0f + 20.0f + 4.0f) * kShipScaleFactor;
  EXPECT_NEAR(pose_scale(ship_pose(0, 1.0f, 0.0f, 0.0f, 0.0f)), one, 1e-5f);
  g_pose_players = 2;
  EXPECT_NEAR(pose_scale(ship_pose(0, 1.0f, 0.0f, 0.0f, 0.0f)), 0.75f * one, 1e-5f);
  g_pose_players = 1;
  // The position: the lane position at depth -2 - pulse1.
  const Vec4 p = play_field_view_position(0, -2.0f - 0.3f, 1.5f);
  // A negated velocity of -2 rolls the ship by 0.15 radians, and the first pulse of 0.3 moves it
  // back to depth -2.3. The roll turns the frame about its position, so the position itself still
  // matches the field's point.
  const Mat34 plain = ship_pose(0, 1.5f, -2.0f, 0.3f, 0.0f);
  EXPECT_NEAR(plain.r[0].w, p.x, 1e-5f);
  EXPECT_NEAR(plain.r[1].w, p.y, 1e-5f);
  // The height offset, along the rolled up axis scaled by s.
  g_pose_model.height_offset = 2.0f;
  const Mat34 raised = ship_pose(0, 1.5f, -2.0f, 0.3f, 0.0f);
  const f32 roll = pose_roll(raised);
  // With no roll the sideways part of the offset would be zero and the next check would prove
  // nothing. The velocity above gives 0.15, which clears this bound.
  ASSERT_GT(std::fabs(roll), 0.1f);
  EXPECT_NEAR(raised.r[0].w - plain.r[0].w, 2.0f * one * std::sin(roll), 1e-5f);
  EXPECT_NEAR(raised.r[1].w - plain.r[1].w, 2.0f * one * std::cos(roll), 1e-5f);
  // The up axis has no third component, so raising the ship must leave this coordinate where it
  // was.
  EXPECT_NEAR(raised.r[2].w, plain.r[2].w, 1e-6f);
}

// The intensity moves by 2.5 a second in both directions, so each step of 0.1 s is worth 0.25:
// four steps fill it and four empty it. The angle is drawn on the change from idle to rewinding
// and then kept, so the trail doesn't jump while a rewind lasts.
TEST(ShipRewindEffect, RampsUpWhileRewindingFadesOutAfterAndDrawsItsAngleAtEachStart) {
  ShipRewindEffect e{0.0f, 0.0f, 0.0f, kRewindEffectIdle};
  ship_rewind_effect_step(&e, false, 0.1f);
  EXPECT_EQ(e.state, kRewindEffectIdle);
  ship_rewind_effect_step(&e, true, 0.1f);
  EXPECT_EQ(e.state, kRewindEffectRewinding);
  EXPECT_NEAR(e.intensity, 0.25f, 1e-6f);
  EXPECT_GT(e.angle, -3.1415927f);
  EXPECT_LE(e.angle, 3.1415927f);
  const f32 angle = e.angle;
  // Six steps in all would add up to 1.5, so this run passes the top and shows the clamp, while
  // the elapsed time goes on to 0.6.
  for (int i = 0; i < 5; ++i) ship_rewind_effect_step(&e, true, 0.1f);
  EXPECT_EQ(e.intensity, 1.0f) << "held at 1";
  EXPECT_NEAR(e.elapsed, 0.6f, 1e-5f);
  EXPECT_EQ(e.angle, angle) << "one angle per start";
  ship_rewind_effect_step(&e, false, 0.1f);
  EXPECT_EQ(e.state, kRewindEffectFading);
  EXPECT_NEAR(e.intensity, 0.75f, 1e-6f);
  // From 0.75, three more steps of 0.25 reach zero, and the same step that gets there also returns
  // the state to idle.
  for (int i = 0; i < 3; ++i) ship_rewind_effect_step(&e, false, 0.1f);
  EXPECT_EQ(e.state, kRewindEffectIdle);
  EXPECT_EQ(e.intensity, 0.0f);
  // A new start draws a new angle from the generator.
  ship_rewind_effect_step(&e, true, 0.1f);
  EXPECT_EQ(e.state, kRewindEffectRewinding);
  // Exactly one step's time: a new start counts from zero again and doesn't go on from the 0.6 of
  // the last rewind.
  EXPECT_EQ(e.elapsed, 0.1f);
}

// ---- Draw ----------------------------------------------------------------------------------------

constexpr u32 kDrawBones = 8;
constexpr u8 kDrawFin = 2;
constexpr u8 kDrawSecond = 3;
constexpr u8 kDrawTiny = 5;  // scaled to 0.04

// Builds a small model by hand, with one entry for each path the draw can take: known and unknown
// effect kinds, an emitter on a bone of normal size and one on a shrunken bone, and attachments of
// six rig kinds. The record and the inputs hold pointers into the fixture's own members, so those
// members have to live as long as any draw made with them.
class ShipDraw : public ShipPose {
 protected:
  void SetUp() override {
    ShipPose::SetUp();
    // The counters add up over draws and are global. The tests compare totals, so they must start
    // from zero.
    g_ship_draw_counts = ShipDrawCounts{};
    g_ship_draw_record = ShipDrawRecord{};
    emit_packets_clear();
    for (u32 i = 0; i < kDrawBones; ++i) rest_[i] = math_mat34_identity();
    // Ones in the whole row let a test see what the big fin option does to each of the four
    // components, including the last, which is 0 in an identity matrix.
    rest_[kDrawSecond].r[0] = Vec4{1.0f, 1.0f, 1.0f, 1.0f};
    // Shrinks the three axes but keeps the last column, so the bone stays where it is and differs
    // from the others in size alone.
    for (Vec4& row : rest_[kDrawTiny].r) row = Vec4{row.x * 0.04f, row.y * 0.04f, row.z * 0.04f, row.w};
    record_ = ShipModelRecord{};
    record_.model_item = 7;
    record_.head_node[0] = kDrawFin;
    record_.head_node[1] = kDrawSecond;
    record_.rest_bones = rest_;
    record_.bone_count = kDrawBones;
    record_.effect_points = points_;
    // The counts go with the record's tables by index: 0 effect points, 1 emitters, 2 spinning
    // parts, 3 wobbling parts, 4 attachments. A test that swaps a table has to set the matching
    // count too, or the draw reads the new table with the old length.
    record_.counts[0] = 3;
    record_.emitters = emitters_;
    record_.counts[1] = 2;
    record_.attachments = attachments_;
    record_.counts[4] = 6;
    for (u32 i = 0; i < 6; ++i) {
      attachments_[i] = ShipAttachment{};
      attachments_[i].rig_kind = static_cast<u8>(i == 5 ? 7 : i);  // 0, 1-4 and 7
      attachments_[i].bone = 1;
      attachments_[i].model = &empty_model_;
    }
    in_ = ShipDrawInputs{};
    in_.model = &record_;
    in_.beat_length = 4.0f;
    in_.lanes = 3;
    in_.beat_line = true;
    wobble_ = ShipWobbleSet{};
    ship_reset_random_params(&wobble_);
    in_.wobble = &wobble_;
  }

  Mat34 rest_[kDrawBones];
  ShipPointEntry points_[3] = {{0, 1}, {7, 4}, {11, 1}};  // kind 11 is past the table
  ShipPointEntry emitters_[2] = {{0, 1}, {1, kDrawTiny}};
  ShipAttachment attachments_[6];
  ModelAsset empty_model_{};
  ShipModelRecord record_{};
  ShipDrawInputs in_{};
  ShipWobbleSet wobble_{};
};

TEST_F(ShipDraw, TheStepsRunInOrderAndEachQueuesItsPart) {
  // Each optional step needs its condition met for all five to run: an intensity of 0.8 opens the
  // trail, a faded value of 1 lets the effect points through, and a position of 0.25 lies in the
  // part of the beat where the line shows.
  ship()->rewind_effect = ShipRewindEffect{0.5f, 0.8f, 0.25f, kRewindEffectFading};
  ship()->faded = 1.0f;
  in_.song_position = 0.25f;
  ship_draw(ship(), in_);
  const ShipDrawRecord& r = g_ship_draw_record;
  ASSERT_EQ(r.step_count, 5u);
  const ShipDrawStep want[5] = {ShipDrawStep::kFrame, ShipDrawStep::kModel, ShipDrawStep::kEffects,
                                ShipDrawStep::kTrail, ShipDrawStep::kBeatLine};
  for (u32 i = 0; i < 5; ++i) EXPECT_EQ(r.steps[i], want[i]) << i;
  EXPECT_EQ(g_ship_draw_counts.frames, 1u);
  EXPECT_EQ(g_ship_draw_counts.effect_packets, 9u) << "kinds 0 and 7 open three each; kind 11 draws style 0's three";
  EXPECT_EQ(g_ship_draw_counts.bad_kinds, 1u);
  EXPECT_EQ(g_ship_draw_counts.emitter_packets, 1u);
  EXPECT_EQ(g_ship_draw_counts.emitters_hidden, 1u) << "the bone scaled to 0.04 hides its emitter";
  EXPECT_EQ(g_ship_draw_counts.trail_packets, 4u) << "two ribbons, the core and the halo";
  // Attachments by kind: 1-4 through rigs A-D, 0 and 7 as instances.
  for (u32 k = 0; k < 4; ++k) EXPECT_EQ(r.rigged[k], 1u) << k;
  EXPECT_EQ(r.plain, 2u);
  EXPECT_EQ(g_ship_draw_counts.attachments_posed, 6u);
  // The first draw's previous matrix is its own; the next one gets it.
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(std::memcmp(&r.previous.r[i], &r.drawn.r[i], sizeof(Vec4)), 0);
  const Mat34 first = r.drawn;
  in_.visual_position = 1.7f;
  ship_draw(ship(), in_);
  // Compared bit for bit: the second draw has to receive the very matrix the first one drew, not
  // one worked out again for the new visual position.
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(std::memcmp(&r.previous.r[i], &first.r[i], sizeof(Vec4)), 0);
}

TEST_F(ShipDraw, AFadedValueOfAtMostFivePercentEmitsNoEffectPointsAndNoModelDrawsNothing) {
  // The limit itself counts as faded out, so exactly 0.05 is the value to test. The rewind effect
  // is idle here, which is why the trail is missing from the steps as well.
  ship()->faded = 0.05f;
  ship_draw(ship(), in_);
  EXPECT_EQ(g_ship_draw_counts.effect_packets, 0u);
  EXPECT_EQ(g_ship_draw_record.step_count, 3u) << "frame, model, beat line";
  in_.model = nullptr;
  ship_draw(ship(), in_);
  EXPECT_EQ(g_ship_draw_counts.without_model, 1u);
  // The count is still the one from the draw before: without a model the draw returns ahead of its
  // frame step.
  EXPECT_EQ(g_ship_draw_counts.frames, 1u);
}

TEST(ShipBeatLine, ShowsBelowThreeQuartersOfAStepAndFadesLinearly) {
  struct Case {
    f32 position;
    f32 brightness;  // -1 none
  };
  // The position is first wrapped into the beat, then the brightness is 1 - phase x 4/3. With a
  // beat of 4, 4.5 wraps to 0.5 and gives 1/3, and -3.75 wraps to 0.25 and gives 2/3. -0.5 wraps
  // to 3.5, past the limit, and 0.75 itself already shows nothing.
  const Case cases[] = {{0.0f, 1.0f},     {0.375f, 0.5f},   {0.74f, 1.0f - 1.3333334f * 0.74f}, {0.75f, -1.0f},
                        {4.5f, 0.3333333f}, {-3.75f, 0.6666667f}, {-0.5f, -1.0f},                 {2.0f, -1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    EXPECT_NEAR(ship_beat_brightness(c.position, 4.0f), c.brightness, 1e-5f);
  }
  EXPECT_EQ(ship_beat_brightness(1.0f, 0.0f), -1.0f) << "no beat length";
}

TEST_F(ShipDraw, TheBeatLineTakesTheLanesHueAndFades) {
  in_.song_position = 0.375f;
  in_.lane_colour = 1;
  ASSERT_TRUE(ship_beat_line(in_, 1.0f));
  const u32 colour = g_ship_draw_record.beat_colour;
  // The alpha byte is cut, not rounded: 0.5 x 255 = 127.5 becomes 127.
  EXPECT_EQ(colour >> 24, 127u) << "half bright";
  in_.lane_colour = 3;
  ship_beat_line(in_, 1.0f);
  EXPECT_NE(g_ship_draw_record.beat_colour & 0xFFFFFFu, colour & 0xFFFFFFu) << "another hue";
  in_.song_position = 0.8f;
  EXPECT_FALSE(ship_beat_line(in_, 1.0f));
}

TEST_F(ShipDraw, TheFinSwingsFromThirtyToMinusTenDegreesOverABeatAndOptionOneScalesTwoRows) {
  EXPECT_NEAR(ship_fin_angle(0.0f, 4.0f), 30.0f * kPoseDegree, 1e-6f);
  EXPECT_NEAR(ship_fin_angle(2.0f, 4.0f), -10.0f * kPoseDegree, 1e-6f);
  EXPECT_NEAR(ship_fin_angle(4.0f, 4.0f), 30.0f * kPoseDegree, 1e-6f) << "once per beat";
  // Starts before zero to cover negative song positions. The step of 0.37 doesn't divide the beat,
  // so each beat is sampled at other phases.
  for (f32 p = -4.0f; p < 8.0f; p += 0.37f) {
    const f32 a = ship_fin_angle(p, 4.0f);
    EXPECT_GE(a, -10.0f * kPoseDegree - 1e-6f);
    EXPECT_LE(a, 30.0f * kPoseDegree + 1e-6f);
  }
  Mat34 bones[kDrawBones];
  for (u32 i = 0; i < kDrawBones; ++i) bones[i] = rest_[i];
  in_.visual_position = 1.0f;
  ship_pose_bones(&record_, bones, kDrawBones, in_, 1);
  const f32 a = ship_fin_angle(1.0f, 4.0f);
  const Mat34 want = math_mat34_rotation_x(std::sin(a), std::cos(a));
  for (u32 r = 0; r < 3; ++r) {
    EXPECT_NEAR(bones[kDrawFin].r[r].y, want.r[r].y, 1e-6f);
    EXPECT_NEAR(bones[kDrawFin].r[r].z, want.r[r].z, 1e-6f);
  }
  EXPECT_EQ(bones[kDrawSecond].r[0].w, 1.0f) << "option 0x01 off";
  // Back to the rest bones, so that the second pose isn't measured on top of the first one's fin
  // angle.
  for (u32 i = 0; i < kDrawBones; ++i) bones[i] = rest_[i];
  in_.options = kShipOptionBigFin;
  ship_pose_bones(&record_, bones, kDrawBones, in_, 1);
  EXPECT_FLOAT_EQ(bones[kDrawFin].r[0].x, 4.0f);
  // The rest row was all ones, so a component the option left alone would still read 1 here. The
  // fin's own first row is checked just above and grows fourfold.
  const Vec4 second = bones[kDrawSecond].r[0];
  EXPECT_FLOAT_EQ(second.x, 2.0f);
  EXPECT_FLOAT_EQ(second.y, 4.0f);
  EXPECT_FLOAT_EQ(second.z, 2.0f);
  EXPECT_FLOAT_EQ(second.w, 45.0f);
}

TEST_F(ShipDraw, SpinningAndWobblingPartsTurnTheirBonesAndEntriesPastTheModelAreSkipped) {
  // The second entry names bone 40 of a model with 8. It must be skipped and counted, not written
  // past the array, while the entry before it still turns its bone: 0.25 turns a second for one
  // second.
  const ShipSpinEntry spin[2] = {{0, 4, 0.25f}, {0, 40, 1.0f}};
  const ShipWobbleEntry wob[2] = {{0, 6, 0.25f, 0.0f, 0.5f}, {1, 7, 0.0f, 1.0f, 9.0f}};
  record_.spinning = spin;
  record_.counts[2] = 2;
  record_.wobbling = wob;
  record_.counts[3] = 2;
  Mat34 bones[kDrawBones];
  for (u32 i = 0; i < kDrawBones; ++i) bones[i] = rest_[i];
  in_.song_seconds = 1.0f;  // a quarter turn
  ship_pose_bones(&record_, bones, kDrawBones, in_, 3);
  EXPECT_NEAR(bones[4].r[0].z, 1.0f, 1e-5f) << "a quarter turn about y";
  // Kind 0 keeps its own phase and amplitude: sin(2 pi 0.25 - pi) x 0.5.
  EXPECT_NEAR(std::asin(bones[6].r[1].x), 0.5f * std::sin(6.2831855f * 0.25f - 3.1415927f), 1e-5f);
  // Kind 1: a seeded phase, amplitude 3 degrees whatever the row says.
  EXPECT_LE(std::fabs(std::asin(bones[7].r[1].x)), 0.05235988f + 1e-6f);
  EXPECT_EQ(g_ship_draw_counts.bad_bones, 1u) << "bone 40";
}

TEST_F(ShipDraw, TheTrailsTenRingsSpanBackFromTheEffectsAngle) {
  const ShipRewindEffect e{10.0f, 1.0f, 0.5f, kRewindEffectRewinding};
  const u32 opened = ship_rewind_trail(e, Vec4{1.0f, 2.0f, 3.0f, 1.0f}, 0.5f, 9, 0.0f);
  EXPECT_EQ(opened, 4u);
  const f32* a = g_ship_draw_record.trail_angles;
  // Ten rings make nine equal gaps, and the last ring sits on the effect's own angle.
  const f32 gap = a[1] - a[0];
  EXPECT_GT(gap, 0.0f);
  for (u32 i = 1; i < kShipTrailRings; ++i) EXPECT_NEAR(a[i] - a[i - 1], gap, 1e-5f);
  EXPECT_NEAR(a[kShipTrailRings - 1], e.angle, 1e-5f) << "from -2 pi w to 0, turned by the angle";
  // The core and the halo are timed 300 - elapsed; the halo 2 units behind.
  const EmitPacketList& l = g_emit_packets;
  // The checks below index from the end of the list, because the halo is the last packet opened.
  // An empty list would wrap the unsigned index, so the test has to stop here first.
  ASSERT_GE(l.count, 4u);
  EXPECT_FLOAT_EQ(l.packets[l.count - 1].time, 290.0f);
  EXPECT_FLOAT_EQ(l.packets[l.count - 1].from.x, -1.0f);
  // The halo on the first layer (the background's), the rest on the
  // ship's: none under the near camera, which culls the field.
  for (u32 i = 0; i < l.count; ++i) {
    const i32 want = i + 1 == l.count ? kShipFirstLayer : kShipSecondLayer;
    EXPECT_EQ(l.packets[i].target, want) << "packet " << i;
  }
  // An intensity of 0.05 is already too faint: no packet is opened and the count returned is zero.
  const ShipRewindEffect faint{1.0f, 0.05f, 0.0f, kRewindEffectFading};
  EXPECT_EQ(ship_rewind_trail(faint, Vec4{}, 1.0f, 9, 0.0f), 0u);
}

// ---- Wobble set ------------------------------------------------------------------------------------

TEST_F(ShipPose, TheWobbleSetIsDrawnWithinItsRowsAndKicksOnANewBeat) {
  ShipWobbleSet w{};
  ship_reset_random_params(&w);
  // A last phase this large makes the first step look like a phase that has just fallen, so a set
  // that was just reset kicks on its first step if that lies within the first 0.75 of a beat.
  EXPECT_EQ(w.last_phase, 1e30f);
  EXPECT_EQ(w.previous_valid, 0);
  EXPECT_EQ(w.stack.start, -1e30f);
  EXPECT_EQ(w.stack.count, 7);
  // The oscillators run on song position, so their rates are stored per step while the rows give
  // them per second. Multiplying by the steps per second (8 here) brings them back to the rows'
  // unit.
  const f32 sps = g_fake.steps_per_second;
  for (u32 i = 0; i < kShipWobbleRows; ++i) {
    const AnimOscillator& a = w.angular[i].oscillator;
    EXPECT_GE(a.amplitude, kShipAngularRows[i].amp_min);
    EXPECT_LE(a.amplitude, kShipAngularRows[i].amp_max);
    EXPECT_GE(a.rate * sps, kShipAngularRows[i].freq_min - 1e-5f);
    EXPECT_LE(a.rate * sps, kShipAngularRows[i].freq_max + 1e-5f);
    EXPECT_GT(a.phase, -3.1415927f);
    EXPECT_LE(a.phase, 3.1415927f);
    const AnimOscillator& t = w.translational[i].oscillator;
    EXPECT_EQ(t.amplitude, kShipShiftRows[i].amp_min);
    // A row may list its two rates in either order, so the bounds are sorted before the check.
    const f32 lo = std::fmin(kShipShiftRows[i].rate_min, kShipShiftRows[i].rate_max);
    const f32 hi = std::fmax(kShipShiftRows[i].rate_min, kShipShiftRows[i].rate_max);
    EXPECT_GE(t.rate * sps, lo - 1e-5f);
    EXPECT_LE(t.rate * sps, hi + 1e-5f);
  }
  // Without a kick the translation stays within the rows' amplitudes.
  for (f32 t = 0.0f; t < 64.0f; t += 0.9f) {
    const Mat34 m = ship_wobble_eval(&w, t);
    EXPECT_LE(std::fabs(m.r[0].w), 0.5f + 1e-5f);
    EXPECT_LE(std::fabs(m.r[1].w), 0.1f + 1e-5f);
    EXPECT_LE(std::fabs(m.r[2].w), 0.05f + 1e-5f);
  }
  // Kicks: forwards on a phase that fell below 0.75, backwards on a phase
  // below 0.75 after one of at least 0.75.
  struct Step {
    f32 position;
    bool backwards;
    bool kick;
  };
  // The rows form one run, each judged against the phase the row before left behind, so their
  // order matters. With a beat of 4, 3.9 to 4.1 drops the phase from 3.9 to 0.1 and kicks. Going
  // backwards, 0.7 kicks because it follows 3.9, but 0.2 doesn't because 0.7 was already below
  // 0.75. -0.5 has phase 3.5, which arms the next kick at -3.6, phase 0.4.
  const Step steps[] = {{0.5f, false, true},  {1.0f, false, false}, {3.9f, false, false}, {4.1f, false, true},
                        {4.3f, false, false}, {3.9f, true, false},  {0.7f, true, true},   {0.2f, true, false},
                        {-0.5f, true, false}, {-3.6f, true, true}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.position);
    const u32 before = w.kicks;
    EXPECT_EQ(ship_wobble_step(&w, s.position, 4.0f, s.backwards), s.kick);
    EXPECT_EQ(w.kicks, before + (s.kick ? 1u : 0u));
  }
  // A kick tilts within its beat and is gone at the next.
  ship_wobble_step(&w, 100.9f, 4.0f, false);
  ASSERT_TRUE(ship_wobble_step(&w, 104.1f, 4.0f, false));
  EXPECT_NEAR(w.kick.window[0], 104.0f, 1e-4f);
  EXPECT_LE(std::fabs(w.kick.tilt[0]), kShipKickTilt);
  EXPECT_LE(std::fabs(w.kick.tilt[1]), kShipKickTilt);
}

// ---- Stored ship -----------------------------------------------------------------------------------

TEST_F(ShipPose, TheStoredShipsClosedFormMatchesTheSpringAndWritesOnlyChanges) {
  struct Case {
    f32 position, velocity;
    i32 target;
    f32 dt;
  };
  const Case cases[] = {{0.0f, 0.0f, 2, 0.016f}, {1.5f, -3.0f, 0, 0.05f}, {2.0f, 4.0f, 1, 0.2f}, {1.0f, 0.0f, 1, 1.0f}};
  StoredShip s{};
  for (const Case& c : cases) {
    f32 x = 0.0f, v = 0.0f;
    // The shared spring step is the reference: the stored ship has to land where it does, from
    // short frames up to a whole second.
    math_spring_step(&x, &v, c.position, c.velocity, static_cast<f32>(c.target), kShipStiffness, c.dt);
    ship_pose_from_history(&s, c.position, c.velocity, c.target, c.dt, 5, 10.0f);
    EXPECT_NEAR(s.lane_position, x, 1e-5f);
    EXPECT_NEAR(s.velocity, v, 1e-4f);
  }
  // At -50 lanes a second the ship would cover about 0.8 lanes in this frame and pass lane 0 from
  // 0.1, so the result must stop at the edge.
  ship_pose_from_history(&s, 0.1f, -50.0f, 0, 0.016f, 5, 10.0f);
  EXPECT_EQ(s.lane_position, 0.0f) << "clamped to the lanes";
  s = StoredShip{};
  s.target_lane = 1;
  s.lane_position = 1.0f;
  // Filled with -1, which no change below would write, so a call that leaves the record alone can
  // be told from one that stores something.
  ShipStoredChange out{-1.0f, -1.0f, -1, -1.0f};
  g_fake.scripted_lane = -1;
  EXPECT_FALSE(ship_stored_input_step(&s, &out, 3.0f, 0.016f, false, 3, 10.0f));
  EXPECT_EQ(out.target, -1) << "untouched";
  g_fake.scripted_lane = 2;
  // The scripted lane is already 2, but the no-input flag holds it back. The target stays at 1,
  // which is why the next call still sees a change.
  EXPECT_FALSE(ship_stored_input_step(&s, &out, 3.5f, 0.016f, true, 3, 10.0f)) << "no input";
  EXPECT_TRUE(ship_stored_input_step(&s, &out, 4.0f, 0.016f, false, 3, 10.0f));
  EXPECT_EQ(out.target, 2);
  EXPECT_EQ(out.time, 4.0f);
  // The ship rested on its old target, lane 1. The record keeps the place the change starts from,
  // not the lane it leads to.
  EXPECT_EQ(out.position, 1.0f);
  EXPECT_FALSE(ship_stored_input_step(&s, &out, 5.0f, 0.016f, false, 3, 10.0f)) << "the same target again";
  EXPECT_EQ(out.time, 4.0f);
}

TEST_F(ShipDraw, TheStoredShipSkipsTheBeatLineOnceAfterARedraw) {
  StoredShip s{};
  s.frame = math_mat34_identity();
  // The flag works once: the first stored draw leaves the line out and clears it, and the second
  // draws the line. Position 0.1 is well inside the visible part of the beat, so nothing but the
  // flag can account for the missing line.
  s.redraw = 1;
  in_.song_position = 0.1f;
  ship_draw_stored(&s, in_);
  EXPECT_EQ(g_ship_draw_counts.beat_lines, 0u);
  EXPECT_EQ(s.redraw, 0);
  ship_draw_stored(&s, in_);
  EXPECT_EQ(g_ship_draw_counts.beat_lines, 1u);
  EXPECT_EQ(g_ship_draw_counts.effect_packets, 18u) << "fade values 1: nine a draw";
}

}  // namespace

// ---- The presets each part of the draw emits --------------------------------------------------

// The draw with a command arena and draw lists, so that its packets take
// bytes and the host is told of each one.
class ShipPresetDraw : public ShipDraw {
 protected:
  void SetUp() override {
    ShipDraw::SetUp();
    // Taken before the presets and the command arena are set up, so that TearDown can give back
    // whatever they take from the shared arena.
    mark_ = mem_up_mark(&g_arena);
    fx_presets_init();
    gfx_command_arena_init();
    DrawListSet* set = &gfx_get_draw_lists()->set;
    set->layer_count = kDrawListLayers;
    gfx_layer_bins_clear(set);
    g_renderer.current_layers = set;
    told_.clear();
    // Set after the base SetUp, which replaces the whole host table. The lambda can't capture the
    // fixture, hence the static list, and since that list outlives each test it is cleared just
    // above.
    g_ship_host.packet_queued = [](u32 user, const u8* from, const u8* to) {
      told_.push_back(Told{user, from, to});
    };
  }
  void TearDown() override {
    // The bins, the current layers and the command arena are let go before the arena goes back to
    // its mark, so that no global still refers to memory taken after it.
    gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
    g_renderer.current_layers = nullptr;
    gfx_command_arena_reset();
    g_command_arena = CommandArena{};
    emit_packets_clear();
    mem_up_restore(&g_arena, mark_);
    ShipDraw::TearDown();
  }
  struct Told {
    u32 user;
    const u8* from;
    const u8* to;
  };
  static inline std::vector<Told> told_;
  u8* mark_ = nullptr;
};

TEST_F(ShipPresetDraw, EachStyleOpensItsOwnPresetsInOrderOnItsLayers) {
  constexpr i32 A = kShipFirstLayer;
  constexpr i32 B = kShipSecondLayer;
  struct Case {
    u8 kind;
    const EmitterDef* want[3];
    i32 layers[3];
  };
  // A style with two presets leaves its third entry null, and the expected count is read from
  // that. Kinds 11 and 200 lie past the last style and fall back to style 0, on the same layers.
  const Case cases[] = {
      {0, {&fxdef_ship_s0_jet, &fxdef_ship_s0_haze, &fxdef_ship_s0_streaks}, {A, B, B}},
      {1, {&fxdef_ship_s1_jet, &fxdef_ship_s1_haze, &fxdef_ship_s1_streaks}, {B, B, B}},
      {2, {&fxdef_ship_s2_haze, &fxdef_ship_s2_streaks}, {B, B}},
      {3, {&fxdef_ship_s3_tiles, &fxdef_ship_s3_streaks}, {B, B}},
      {4, {&fxdef_ship_s4_tiles, &fxdef_ship_s4_tiles_osc}, {B, B}},
      {5, {&fxdef_ship_s5_jet, &fxdef_ship_s5_haze, &fxdef_ship_s5_streaks}, {A, B, B}},
      {6, {&fxdef_ship_s6_haze, &fxdef_ship_s6_streaks}, {B, B}},
      {7, {&fxdef_ship_s7_jet, &fxdef_ship_s7_haze, &fxdef_ship_s7_streaks}, {A, B, B}},
      {8, {&fxdef_ship_s8_haze, &fxdef_ship_s8_streaks}, {B, B}},
      {9, {&fxdef_ship_s9_tiles, &fxdef_ship_s9_tiles_osc}, {B, B}},
      {10, {&fxdef_ship_s10_haze, &fxdef_ship_s10_streaks}, {B, B}},
      {11, {&fxdef_ship_s0_jet, &fxdef_ship_s0_haze, &fxdef_ship_s0_streaks}, {A, B, B}},
      {200, {&fxdef_ship_s0_jet, &fxdef_ship_s0_haze, &fxdef_ship_s0_streaks}, {A, B, B}},
  };
  Mat34 bones[kDrawBones];
  for (u32 i = 0; i < kDrawBones; ++i) bones[i] = rest_[i];
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    ShipPointEntry point{c.kind, 1};
    // The record points at a local of this pass, so it has to be set again for every case.
    record_.effect_points = &point;
    record_.counts[0] = 1;
    emit_packets_clear();
    told_.clear();
    const u32 n = c.want[2] != nullptr ? 3u : 2u;
    EXPECT_EQ(ship_effects(&record_, bones, kDrawBones, math_mat34_identity(), 1.0f, 1.0f, 9, 12.0f), n);
    ASSERT_EQ(g_emit_packets.count, n);
    ASSERT_EQ(told_.size(), n) << "the host hears of every packet";
    for (u32 j = 0; j < n; ++j) {
      EXPECT_EQ(g_emit_packets.packets[j].definition, c.want[j]) << j;
      EXPECT_EQ(g_emit_packets.packets[j].target, c.layers[j]) << j;
      EXPECT_EQ(told_[j].user, static_cast<u32>(kShipUserStyles));
      EXPECT_LT(told_[j].from, told_[j].to);
      if (j > 0) {
        // Each range starts at or after the end of the one before, so the packets lie in the order
        // they were opened and never overlap.
        EXPECT_LE(told_[j - 1].to, told_[j].from) << "each packet its own bytes";
      }
    }
  }
}

TEST_F(ShipPresetDraw, EngineEmittersOpenThePosePresetsAndTheTrailTheDrawPresets) {
  // Engine emitters by kind: 0-2 the pose's three presets; 3 has none.
  ShipPointEntry emitters[4] = {{2, 1}, {0, 1}, {3, 1}, {1, 1}};
  record_.emitters = emitters;
  record_.counts[1] = 4;
  record_.counts[4] = 0;
  // The record still holds its three effect points, but none of their packets turn up: the model
  // step opens the emitters, and the effect points belong to a step of their own.
  ASSERT_TRUE(ship_model_draw(in_, math_mat34_identity(), math_mat34_identity(), 5));
  const EmitterDef* pose[3] = {&fxdef_ship_pose_c, &fxdef_ship_pose_a, &fxdef_ship_pose_b};
  ASSERT_EQ(g_emit_packets.count, 3u);
  ASSERT_EQ(told_.size(), 3u);
  for (u32 j = 0; j < 3; ++j) {
    EXPECT_EQ(g_emit_packets.packets[j].definition, pose[j]) << j;
    EXPECT_EQ(told_[j].user, static_cast<u32>(kShipUserPose)) << j;
  }
  EXPECT_EQ(g_ship_draw_counts.emitter_packets, 3u);
  EXPECT_EQ(g_ship_draw_counts.bad_kinds, 1u) << "kind 3 has no preset";
  // The rewind trail: two ribbons, the core and the halo, and its ring
  // spread by the ribbon's longest life.
  emit_packets_clear();
  told_.clear();
  const ShipRewindEffect effect{0.5f, 0.8f, 0.25f, kRewindEffectRewinding};
  EXPECT_EQ(ship_rewind_trail(effect, Vec4{0, 0, 0, 1}, 1.0f, 3, 12.0f), 4u);
  const EmitterDef* trail[4] = {&fxdef_ship_draw_a, &fxdef_ship_draw_a, &fxdef_ship_draw_b, &fxdef_ship_draw_c};
  ASSERT_EQ(g_emit_packets.count, 4u);
  ASSERT_EQ(told_.size(), 4u);
  for (u32 j = 0; j < 4; ++j) {
    EXPECT_EQ(g_emit_packets.packets[j].definition, trail[j]) << j;
    EXPECT_EQ(told_[j].user, static_cast<u32>(kShipUserDraw)) << j;
  }
  // The ribbon's longest life sets how far the rings reach: a life of w seconds spreads them over
  // 2 pi w radians, ending at the effect's angle.
  const f32 w = emit_def_max_life(&fxdef_ship_draw_a);
  ASSERT_GT(w, 0.0f);
  EXPECT_NEAR(g_ship_draw_record.trail_angles[0], -6.2831853f * w + effect.angle, 1e-5f);
  EXPECT_NEAR(g_ship_draw_record.trail_angles[9] - g_ship_draw_record.trail_angles[0], 6.2831853f * w, 1e-5f);
}
