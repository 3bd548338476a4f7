// Level mode 2's arms in pose: the reach solve and throw tilt, the grab
// swing, the rotor and the moving blend, the segment boxes' touch test, the
// arrival samples, the shot depths and launch points, over a set piece that
// begin builds from small charts on a 16:9 play field.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/elem.h"
#include "engine/core/math/random.h"
#include "engine/core/math/rotation.h"
#include "engine/render/items.h"
#include "game/content/chart.h"
#include "game/modes/kind2_mode.h"
#include "game/modes/kind2_shots.h"
#include "game/ship/ship_host.h"

namespace {

constexpr f32 kArmsPi = 3.14159265358979f;

// State shared with the host callbacks, which write here what begin reports back. The callbacks
// capture nothing and so find this object through g_arms, which has to be set before any of them
// runs.
struct ArmsWorld {
  PlayChart chart{};
  u32 difficulty = 0;
  bool mirrored = false;
  f32 display[16] = {};
};
ArmsWorld* g_arms = nullptr;

// Packs one chart step: lanes in the low five bits, the row from bit 5, the type from bit 18. Row
// 1 with lanes 0x8 gives 8 + 32 = 40. Nothing is masked, so lanes above 31 would run into the row.
// For rows 1, 3 and 7 the lanes are a bit mask, while for row 8 they are one lane's number, so (8,
// 2) is a sweep in lane 2.
u32 arms_word(u32 row, u32 lanes, u32 type = 0) { return lanes | row << 5 | type << 18; }

// Gathers column j, 0 to 3, from the three rows by stepping from each row's x. Column 2 is the
// direction a segment runs in and column 3 is the origin.
Vec4 arms_col(const Mat34& m, int j) {
  const f32* r0 = &m.r[0].x;
  const f32* r1 = &m.r[1].x;
  const f32* r2 = &m.r[2].x;
  return Vec4{r0[j], r1[j], r2[j], 0.0f};
}
// Leaves w out, so a point with w 1 and one with w 0 compare by place alone.
f32 arms_dist(Vec4 a, Vec4 b) {
  const f32 x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
  return std::sqrt(x * x + y * y + z * z);
}
// Takes the largest difference of any one element over four bones of 12 elements each. Axes and
// origins go into the same figure, so a turn and a shift are held to one bound.
f32 arms_bones_gap(const Mat34* a, const Mat34* b) {
  f32 g = 0.0f;
  for (u32 i = 0; i < 4; ++i) {
    for (u32 r = 0; r < 3; ++r) {
      const f32* x = &a[i].r[r].x;
      const f32* y = &b[i].r[r].x;
      for (u32 c = 0; c < 4; ++c) g = std::fmax(g, std::fabs(x[c] - y[c]));
    }
  }
  return g;
}

class Kind2PoseTest : public ::testing::Test {
 protected:
  UpwardScope scope_;
  ArmsWorld world_;
  // Backs world_.chart, which holds a bare pointer into it, so it has to live as long as the chart
  // is read. A second begin refills it, and from then on the chart is the newer one.
  std::vector<u32> words_;
  // The host table, the counters, the random state and the play field are globals, so each is set
  // afresh here. Otherwise exact counts in a test would depend on which tests ran before it.
  void SetUp() override {
    g_arms = &world_;
    g_ship_host = ShipHostOps{};
    g_ship_host.chart = [] { return static_cast<const PlayChart*>(&g_arms->chart); };
    g_ship_host.lane_count = [] { return g_arms->chart.lane_count; };
    g_ship_host.difficulty = [] { return g_arms->difficulty; };
    g_ship_host.chart_mirrored = [] { return g_arms->mirrored; };
    // This and the next callback have to stay reciprocals. At four steps a second, one second of
    // fly-in is four steps.
    g_ship_host.steps_per_second = [] { return 4.0f; };
    g_ship_host.seconds_per_step = [] { return 0.25f; };
    g_ship_host.hits_add = [](SongPlay*, i32, f32, bool) { return true; };
    g_ship_host.hits_set_display = [](SongPlay*, u32 index, f32 value) {
      if (index < 16) g_arms->display[index] = value;
    };
    g_setpiece_ops = SetPieceOps{};
    g_kind2_counts = Kind2Counts{};
    g_kind2_pose_counts = Kind2PoseCounts{};
    rand_state_fixed_start(&g_frame.random);
    g_play_field_view = PlayFieldView{};
    g_play_field_view.lanes = 4;
    g_play_field_view.behind = 8.0f;
    g_play_field_view.ahead = 24.0f;
    g_play_field_view.scale = Vec4{22.5f, -12.683797f, 22.5f, -12.683797f};
  }
  // The host's callbacks follow g_arms, so the table is emptied together with the pointer and no
  // callback is left that would read through null.
  void TearDown() override {
    g_play_field_view = PlayFieldView{};
    g_ship_host = ShipHostOps{};
    g_arms = nullptr;
  }
  // A four-lane chart of `steps` steps typed at step 4, with the given
  // (step, word) pairs.
  Mode2Controller* begin(u32 steps, std::initializer_list<std::pair<u32, u32>> events) {
    words_.assign(steps, 0);
    // Type 8 + 1 makes step 4 a typed step with a hit in lane 1, which also fixes the set piece's
    // start at step 4. The events are written afterwards, so a pair for step 4 would replace this
    // word.
    words_[4] = arms_word(0, 0, 8 + 1);
    for (const auto& e : events) words_[e.first] = e.second;
    world_.chart = PlayChart{words_.data(), steps, 4, 1};
    LevelMode* lm = kind2_construct();
    if (lm == nullptr) return nullptr;
    lm->ops->begin(lm, nullptr, nullptr);
    return kind2_of(lm);
  }
};

// ---- Reach and swing -------------------------------------------------------------------------

TEST(Kind2Reach, TheThrowTiltFollowsTheTargetsDistance) {
  // The tilt stays at -pi/2 up to distance 7 and at -pi/3 from 10 on. At 8.5, halfway between, it
  // has covered half of the pi/6 between them, which is pi/12. The cases at 6 and 11 show that it
  // doesn't run on past either end.
  const struct {
    f32 distance, tilt;
  } cases[] = {{6.0f, -kArmsPi / 2}, {7.0f, -kArmsPi / 2}, {8.5f, -kArmsPi / 2 + kArmsPi / 12},
               {10.0f, -kArmsPi / 3}, {11.0f, -kArmsPi / 3}};
  for (const auto& c : cases) EXPECT_NEAR(kind2_throw_tilt(c.distance), c.tilt, 1e-5f) << c.distance;
}

// Checks the inverse solve by going forwards again: the solved angles are put into a pose, the
// bones are built from it, and the tip has to land on the target. The check therefore holds for
// any correct solution and doesn't fix the angles themselves.
TEST(Kind2Reach, AReachableTargetPutsTheTipOnItAndAnUnreachableOneStaysFinite) {
  for (u32 k = 0; k < 2; ++k) {
    const Kind2ArmKind& kind = kKind2Kinds[k];
    const Vec4 up{0.0f, 1.0f, 0.0f, 0.0f};
    const Vec4 targets[] = {{0.5f, 1.0f, 6.0f, 0}, {-2.0f, 3.0f, 5.0f, 0}, {1.0f, -2.0f, 7.0f, 0}};
    for (const Vec4& t : targets) {
      const Vec4 b{0.0f, 0.0f, 1.0f, 0.0f};
      g_kind2_pose_counts = Kind2PoseCounts{};
      const Kind2Reach r = kind2_reach(kind, t, b, up, kind2_throw_tilt(std::sqrt(t.x * t.x + t.y * t.y + t.z * t.z)));
      EXPECT_EQ(r.clamped, 0);
      Kind2BonePose pose{};
      // The first bone takes two of the solved angles, about x and y, and the next two bones take
      // one each, about z. The last bone's direction comes from the solve as a matrix, so it is
      // turned into Euler angles to fit the pose.
      pose.rotation[kBoneA] = Vec4{r.t0, r.t1, 0, 0};
      pose.rotation[kBoneB] = Vec4{0, 0, r.t2, 0};
      pose.rotation[kBoneC] = Vec4{0, 0, r.t3, 0};
      pose.rotation[kBoneD] = math_mat34_to_euler(r.end);
      Mat34 bones[kKind2Bones];
      kind2_build_bones(kind, pose, bones);
      // The last segment runs along its bone's z axis, so the tip lies length[3] along z from that
      // bone's origin.
      const Vec4 tip = math_mat34_transform_point(bones[kBoneD], Vec4{0, 0, kind.length[3], 0});
      EXPECT_LT(arms_dist(tip, t), 1e-3f) << "kind " << k;
      EXPECT_LT(arms_dist(arms_col(bones[kBoneD], 2), b), 1e-3f) << "the end runs along the approach";
    }
    // At 80 units the target is out of reach. The solve has to report this through clamped and
    // still give finite angles, since NaN would spread into every bone built from them.
    const Kind2Reach far = kind2_reach(kind, Vec4{0, 0, 80.0f, 0}, Vec4{0, 0, 1, 0}, up, 0.0f);
    EXPECT_EQ(far.clamped, 1);
    EXPECT_TRUE(std::isfinite(far.t2) && std::isfinite(far.t3) && std::isfinite(far.end.r[0].x));
    // Stepping back length[3] along the approach leaves a point length[0] from the root on the z
    // axis. If the first segment also lies along z, the two middle ones have no distance left to
    // span, and dividing by that distance would give NaN.
    const Kind2Reach zero = kind2_reach(kind, Vec4{0, 0, kind.length[0] + kind.length[3], 0}, Vec4{0, 0, 1, 0}, up, 0.0f);
    EXPECT_TRUE(std::isfinite(zero.t2) && std::isfinite(zero.t3));
  }
}

TEST(Kind2Swing, TheStrikeHoldsSwingsOvershootsAndReturnsContinuously) {
  const f32 u = 0.8f;
  const f32 lead = 2.0f;  // B; H = 2/3, I = 1/3
  const f32 h = lead / (1 + lead), i = 1 / (1 + lead);
  const struct {
    // With u 0.8 and lead 2 the pieces meet at 2, 2.667 and 3. The overshoot starts at speed 2u /
    // lead = 0.8 and loses it evenly over h, so it gains 0.8 * 0.667 / 2 = 0.267 and peaks at
    // 1.067. It is back at 0.8 at 3, then returns over one step: halfway, at 3.5, a quarter of u
    // is left, and at 4 nothing.
    f32 d, j;
  } cases[] = {{0.0f, 0.0f}, {lead, u}, {lead + h, u + (2 * u / lead) * h / 2}, {lead + h + i, u}, {lead + h + i + 0.5f, u * 0.25f}, {lead + h + i + 1, 0.0f}};
  for (const auto& c : cases) EXPECT_NEAR(kind2_grab_swing(u, lead, c.d), c.j, 1e-5f) << c.d;
  // Each joint is read just before and exactly on it. The swing moves far less than 1e-3 in 1e-4
  // steps, so a larger difference means two pieces don't meet.
  for (const f32 joint : {lead, lead + h, lead + h + i}) {
    EXPECT_NEAR(kind2_grab_swing(u, lead, joint - 1e-4f), kind2_grab_swing(u, lead, joint), 1e-3f) << joint;
  }
}

// ---- Touch -----------------------------------------------------------------------------------

TEST(Kind2Touch, TheShipTouchesASegmentBoxUpToAGrazeInViewUnits) {
  for (u32 k : {0u, 1u}) {  // (2, 0.5, h) and (h, 0.5, 2)
    // Two scales show that the graze distance is fixed in view units and doesn't grow with the
    // model.
    for (const f32 s : {2.0f, 2.5f}) {
      const Kind2ArmKind& kind = kKind2Kinds[1];
      Mat34 bones[kKind2Bones];
      // With identity bones the box's axes stay parallel to the view's, so the dy and dx used
      // below move the ship straight across the thin side and straight along x.
      for (Mat34& b : bones) b = math_mat34_identity();
      const Mat34 frame = math_mat34_scale_translate(s, Vec4{3.0f, -1.0f, 0.5f, 0});
      Mat34 box;
      Vec4 half;
      kind2_segment_box(kind, frame, bones, k, &box, &half);
      const f32 h = 0.5f * kind.length[k];
      EXPECT_FLOAT_EQ(half.y, 0.5f);
      EXPECT_FLOAT_EQ(k == 0 ? half.z : half.x, h);
      EXPECT_FLOAT_EQ(k == 0 ? half.x : half.z, 2.0f);
      const Vec4 c = arms_col(box, 3);
      // The touch test measures in the box's own units, each s view units long, so the ship's
      // radius is divided by s. At scale 2 the thin face lies 1 view unit from the centre and
      // contact lasts until 2, at scale 2.5 until 2.25.
      const f32 r = kKind2ShipRadius / s;
      auto at = [&](f32 dy, f32 dx) { return Vec4{c.x + dx, c.y + dy, c.z, 0}; };
      const f32 face = 0.5f * s;  // the thin side in view units
      EXPECT_TRUE(kind2_box_touch(box, half, at(0.0f, 0.0f), r)) << "inside";
      EXPECT_TRUE(kind2_box_touch(box, half, at(face + 1.0f - 1e-5f, 0.0f), r)) << "a graze";
      EXPECT_FALSE(kind2_box_touch(box, half, at(face + 1.0f + 1e-4f, 0.0f), r)) << "just clear";
      const f32 side = (k == 0 ? half.x : half.x) * s;
      const f32 off = 0.8f;  // 0.8^2 + 0.8^2 > 1: beyond the corner
      // Each offset alone is within the radius, so comparing axis by axis would call this a touch.
      // The distance to the corner is sqrt(0.64 + 0.64) = 1.13, which is too far, while 0.6 both
      // ways gives 0.85 and touches.
      EXPECT_FALSE(kind2_box_touch(box, half, at(face + off, side + off), r)) << "beyond a corner";
      EXPECT_TRUE(kind2_box_touch(box, half, at(face + 0.6f, side + 0.6f), r)) << "by a corner";
    }
  }
  // Exactly at the radius counts (scale 2: the frame's units are halves).
  const Mat34 box = math_mat34_scale_translate(2.0f, Vec4{0, 0, 0, 0});
  // A height of 2 is 1 in the box's units. Taking off the half height 0.5 leaves a gap of 0.5,
  // which equals the radius, so the comparison has to include equality.
  EXPECT_TRUE(kind2_box_touch(box, Vec4{2.0f, 0.5f, 1.0f, 0}, Vec4{0.0f, 2.0f, 0.0f, 0}, 0.5f));
}

// ---- A set piece from begin ------------------------------------------------------------------

TEST_F(Kind2PoseTest, MirroredAndDifficultyFiveArmsTakeTheirRowsAndFlyInASecondEarly) {
  // Difficulty and mirroring are read while begin runs, so both are set before the call that
  // should see them.
  world_.difficulty = 5;
  Mode2Controller* m = begin(200, {});
  ASSERT_NE(m, nullptr);
  EXPECT_FLOAT_EQ(m->set_piece.arms[7].appearance, 28.0f);
  // The fly-in starts one second before the appearance, and at four steps a second 28 - 4 = 24.
  EXPECT_FLOAT_EQ(m->set_piece.arms[7].pose.arrival_start, 24.0f);
  EXPECT_EQ(kKind2ArmRows[m->set_piece.arms[0].row].model, 0x329EAB7Eu);
  world_.mirrored = true;
  m = begin(200, {});
  EXPECT_EQ(kKind2ArmRows[m->set_piece.arms[0].row].model, 0x7B088E00u);
  EXPECT_FLOAT_EQ(m->set_piece.arms[0].appearance, 444.0f);
}

TEST_F(Kind2PoseTest, TheRotorTurnsContinuouslyAcrossItsKeys) {
  Mode2Controller* m = begin(300, {{120, arms_word(8, 2)}, {200, arms_word(8, 0)}});
  ASSERT_NE(m, nullptr);
  SetPiece& s = m->set_piece;
  // One key at the start and four for each of the two sweeps.
  ASSERT_EQ(s.turn_keys.count, 9u);
  for (u32 k = 1; k < s.turn_keys.count; ++k) {
    const f32 t = s.turn_keys.keys[k].time;
    const f32 before = kind2_rotor_angle(&s, t - 1e-3f);
    const f32 at = kind2_rotor_angle(&s, t);
    // Key angles are wrapped into one turn, so two nearly equal directions on either side of the
    // seam differ by almost 2 pi. Wrapping the difference keeps that from looking like a jump.
    EXPECT_LT(std::fabs(math_wrap_angle(at - before)), 0.01f) << "key " << k;
    EXPECT_LT(std::fabs(math_wrap_angle(at - s.turn_keys.keys[k].angle)), 1e-4f);
  }
}

TEST_F(Kind2PoseTest, MovingPosesMeetTheirEndsAndArrivalsStartAtTheAppearancePose) {
  Mode2Controller* m = begin(400, {{100, arms_word(1, 0x1)}, {140, arms_word(1, 0x8)}, {180, arms_word(7, 0x2)},
                                   {220, arms_word(8, 3)}, {300, arms_word(1, 0x4)}});
  ASSERT_NE(m, nullptr);
  SetPiece& s = m->set_piece;
  u32 checked = 0;
  for (u32 a = 0; a < kKind2Arms; ++a) {
    const ArmKeys& keys = s.arms[a].keys;
    // Both neighbours of a key are read, so the first and the last key are left out.
    for (u32 k = 1; k + 1 < keys.count; ++k) {
      if (keys.keys[k].state != kArmMoving) continue;
      const u8 before = keys.keys[k - 1].state;
      const u8 after = keys.keys[k + 1].state;
      // The check covers moves between states other than the grab's reach and strike.
      if (before == kArmGrabReach || before == kArmGrabStrike || after == kArmGrabReach || after == kArmGrabStrike) continue;
      // Up to its appearance an arm follows its fly-in instead of its keys, so the pose just
      // before such a key would not belong to the blend being checked.
      if (keys.keys[k].time <= s.arms[a].appearance) continue;
      Mat34 x[kKind2Bones], y[kKind2Bones];
      const f32 t0 = keys.keys[k].time, t1 = keys.keys[k + 1].time;
      ASSERT_TRUE(kind2_arm_pose(&s, a, t0 - 1e-3f, x));
      ASSERT_TRUE(kind2_arm_pose(&s, a, t0, y));
      EXPECT_LT(arms_bones_gap(x, y), 0.02f) << "arm " << a << " key " << k << " start";
      ASSERT_TRUE(kind2_arm_pose(&s, a, t1 - 1e-3f, x));
      ASSERT_TRUE(kind2_arm_pose(&s, a, t1, y));
      EXPECT_LT(arms_bones_gap(x, y), 0.02f) << "arm " << a << " key " << k << " end";
      ++checked;
    }
  }
  // The filters above could skip every key, and the test would then pass without having compared
  // anything.
  EXPECT_GT(checked, 2u);
  // Arrival: sample 0 is the pose at the appearance step; every solved
  // sample keeps its segments' lengths and its root frame along p1 - p0.
  for (u32 a : {1u, 6u}) {
    const SetPieceArm& arm = s.arms[a];
    ASSERT_NE(arm.pose.samples, nullptr);
    Mat34 bones[kKind2Bones];
    ASSERT_TRUE(kind2_arm_pose(&s, a, arm.appearance, bones));
    const Mat34 frame = kind2_arm_frame(&s, a, arm.appearance);
    for (u32 j = 0; j < 4; ++j) {
      // Bones are given in the arm's own frame and the samples in view space, so the frame is
      // applied before their origins are compared.
      const Vec4 p = arms_col(math_mat34_mul(frame, bones[j]), 3);
      EXPECT_LT(arms_dist(p, arm.pose.samples[0].points[j]), 1e-3f) << "arm " << a << " bone " << j;
    }
    Mat34 early[kKind2Bones];
    ASSERT_TRUE(kind2_arm_pose(&s, a, arm.appearance - 1e-4f, early));
    EXPECT_LT(arms_bones_gap(early, bones), 0.02f) << "the fly-in ends on the pose";
    const Kind2ArmKind& kind = kKind2Kinds[kKind2ArmRows[arm.row].kind];
    for (u32 k = 1; k < kKind2ArrivalSamples; ++k) {
      const Kind2ArrivalSample& q = arm.pose.samples[k];
      for (u32 j = 0; j < 4; ++j) {
        // The lengths are in model units and the sample points in view units, and the set piece is
        // drawn at scale 2.
        const f32 l = kind.length[j] * 2.0f;
        EXPECT_NEAR(arms_dist(q.points[j + 1], q.points[j]), l, 1e-3f) << k << " " << j;
      }
      const Vec4 e = q.angles;
      const Mat34 root = math_mat34_from_euler_xyz(Vec4{std::sin(e.x), std::sin(e.y), std::sin(e.z), 0},
                                                   Vec4{std::cos(e.x), std::cos(e.y), std::cos(e.z), 1});
      // The sample's angles are rebuilt into a matrix whose z axis has to point from the first
      // point to the second. This ties the stored angles to the stored points, which the length
      // check alone would not do.
      const Vec4 d = Vec4{q.points[1].x - q.points[0].x, q.points[1].y - q.points[0].y, q.points[1].z - q.points[0].z, 0};
      const f32 l = arms_dist(d, Vec4{});
      EXPECT_LT(arms_dist(arms_col(root, 2), Vec4{d.x / l, d.y / l, d.z / l, 0}), 1e-3f) << "sample " << k;
    }
  }
}

TEST_F(Kind2PoseTest, ShotsEndOnTheBodyOnASweepingArmAtAnAppearanceOrAtTheDefault) {
  Mode2Controller* m = begin(300, {{220, arms_word(8, 0)}});
  ASSERT_NE(m, nullptr);
  SetPiece& s = m->set_piece;
  // Four lanes split the field's full height of 25.37 into five parts, so a lane is about 5.07
  // view units wide.
  const f32 spread = 2.0f * 12.683797f / 5.0f;  // lane width
  // On the centre line's neighbour lanes the body takes the shot; its
  // recoil falls off with the distance from the centre line.
  // The sweeping arms come in after these entries' times, but for the
  // walk over the sweep's lead.
  const f32 appear6 = s.arms[6].appearance, appear7 = s.arms[7].appearance;
  s.arms[6].appearance = s.arms[7].appearance = 210.0f;
  Kind2HitEntry e[3 + 10] = {{4.0f, 1, 10.0f}, {50.5f, 0, 10.0f}, {s.arms[1].appearance, 3, 10.0f}};
  // Ten shots in lane 2 from 210.5 to 219.5, one step apart, cover the approach to the sweep at
  // 220. Wherever the arm crosses the lane in that time, some of them should meet it.
  for (u32 i = 0; i < 10; ++i) e[3 + i] = Kind2HitEntry{210.5f + static_cast<f32>(i), 2, 10.0f};
  // begin has already run this pass for the typed step 4, so the counters are cleared to count
  // these 13 entries alone.
  g_kind2_shot_counts = Kind2ShotCounts{};
  kind2_shot_depths(&s, e, 13);
  // On the centre line's neighbour lanes the body takes the shot; its
  // recoil falls off with the distance from the centre line.
  EXPECT_NEAR(e[0].depth, s.depth - 2.4f, 1e-3f);
  // Lane 1 lies half a lane off the centre line, which is 1.268 in the body's units at scale 2.
  // The recoil is then 1 - 0.75 * 1.268 / 2.738 = 0.653.
  const f32 y = 0.5f * spread / 2.0f;
  ASSERT_EQ(s.recoil_a.count, 1u);
  EXPECT_NEAR(s.recoil_a.keys[0].velocity, 1.0f - 0.75f * y / 2.738f, 1e-4f);
  EXPECT_EQ(s.recoil_b.count, 1u);
  EXPECT_FLOAT_EQ(e[1].depth, 10.0f) << "lane 0 lies 1.5 lanes out: past the body's half width, no arm yet";
  EXPECT_FLOAT_EQ(e[2].depth, s.depth) << "an arm's appearance step";
  EXPECT_EQ(g_kind2_shot_counts.body, 1u);
  EXPECT_EQ(g_kind2_shot_counts.appearance, 1u);
  // While the body faces lane 0, a sweeping arm reaching across lane 2
  // takes shots there and flinches.
  EXPECT_GE(g_kind2_shot_counts.arm, 1u);
  u32 flinches = 0;
  for (u32 a : {6u, 7u}) {
    // Each segment of an arm has its own list of flinches, so they are added up over both sweeping
    // arms.
    for (const KeyList& l : s.arms[a].pose.segments) flinches += l.count;
  }
  EXPECT_GE(flinches, 1u);
  EXPECT_LE(flinches, g_kind2_shot_counts.arm);
  for (u32 i = 3; i < 13; ++i) {
    // An entry either keeps its default depth of 10 or gets a depth in front of the body.
    EXPECT_TRUE(e[i].depth == 10.0f || (e[i].depth > -4.0f && e[i].depth < s.depth)) << i;
  }
  s.arms[6].appearance = appear6;
  s.arms[7].appearance = appear7;
}

TEST_F(Kind2PoseTest, TargetsOfOneTimeShareTheirLaunchAndAnUnsettledSolveStopsAtTwenty) {
  Mode2Controller* m = begin(300, {{150, arms_word(3, 0x3)}, {200, arms_word(3, 0x4)}});
  ASSERT_NE(m, nullptr);
  SetPiece& s = m->set_piece;
  // The mask 0x3 at step 150 gives two targets and 0x4 at step 200 gives one, so there are three
  // targets but two launch times.
  ASSERT_EQ(m->targets.count, 3);
  const EventTarget* t = m->targets.targets;
  for (u32 i = 0; i < 3; ++i) EXPECT_GT(t[i].start_point[0], 10.0f) << "launched from the body, far from the ship";
  // Compared byte for byte, because targets of one time take their point from a single solve
  // rather than from two that merely agree closely.
  EXPECT_EQ(std::memcmp(t[0].start_point, t[1].start_point, sizeof t[0].start_point), 0);
  ASSERT_EQ(s.launch_times.count, 2u);
  EXPECT_GT(s.launch_times.times[0], 150.0f);
  // Without the level's body the reference point is the body's origin; the
  // targets launch from wherever it stands on the body: 1.5 up the body's
  // x is three view units up at scale 2, the same depth and lane.
  EXPECT_EQ(s.reference.x, 0.0f);
  f32 origin[3][3];
  // The points are copied out because the next kind2_launch_points call writes new ones into the
  // same targets.
  for (u32 i = 0; i < 3; ++i) std::memcpy(origin[i], t[i].start_point, sizeof origin[i]);
  const f32 launch = s.launch_times.times[0];
  s.reference = Vec4{1.5f, 0.0f, 0.0f, 1.0f};
  kind2_launch_points(&s, &m->targets);
  EXPECT_NEAR(s.launch_times.times[0], launch, 0.5f);
  for (u32 i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(t[i].start_point[0], origin[i][0], 0.2f);
    EXPECT_NEAR(t[i].start_point[1], origin[i][1], 0.2f);
    EXPECT_NEAR(t[i].start_point[2] - origin[i][2], 3.0f, 0.2f);
  }
  s.reference = Vec4{0.0f, 0.0f, 0.0f, 1.0f};
  kind2_launch_points(&s, &m->targets);
  // A recoil that throws the body far back just before the settled time
  // makes the solve jump between two times.
  const f32 settled = kind2_launch_time(&s, 100.0f, Vec4{0, 0, 0, 0});
  KeyFrame store[2];
  game_keylist_init(&s.recoil_a, store, 2);
  ASSERT_TRUE(game_keylist_push(&s.recoil_a, kKind2RecoilA, settled + 0.5f, 200.0f));
  // The solves above have counted too, and the next checks need exact figures for a single solve.
  g_kind2_shot_counts = Kind2ShotCounts{};
  const f32 a = kind2_launch_time(&s, 100.0f, Vec4{0, 0, 0, 0});
  EXPECT_TRUE(std::isfinite(a));
  // Twenty passes is the cap. A solve that reaches it still returns a finite time and is counted
  // once as unsettled.
  EXPECT_EQ(g_kind2_shot_counts.iterations, 20u);
  EXPECT_EQ(g_kind2_shot_counts.unsettled, 1u);
}

struct ArmsCue {
  u32 cue;
  f32 time;
  // Tells which end of the cue time stands for: true when it was pushed by its end, false when by
  // its start.
  bool ending;
};
std::vector<ArmsCue>* g_arms_cues = nullptr;

TEST_F(Kind2PoseTest, GrabsOfOneStepShareACueAndSweepsCueTheirLead) {
  std::vector<ArmsCue> cues;
  g_arms_cues = &cues;
  // Cues are pushed while begin runs, so both recorders have to be in place before it is called.
  g_ship_host.push_cue = [](SongPlay*, u32 cue, const f32*, f32 start, u8) {
    g_arms_cues->push_back({cue, start, false});
    return true;
  };
  g_ship_host.push_cue_ending = [](SongPlay*, u32 cue, const f32*, f32 end) {
    g_arms_cues->push_back({cue, end, true});
    return true;
  };
  world_.difficulty = 5;
  Mode2Controller* m = begin(400, {{140, arms_word(7, 0x3)}, {220, arms_word(8, 2)}});
  ASSERT_NE(m, nullptr);
  u32 grabs = 0, sweeps = 0, arms = 0, starts = 0;
  for (const ArmsCue& c : cues) {
    if (c.cue == kKind2GrabCue) {
      ++grabs;
      // The cue comes two steps before the grab. Lanes 0 and 1 both grab at step 140, yet one cue
      // serves the pair.
      EXPECT_FLOAT_EQ(c.time, 140.0f - 2.0f);
    } else if (c.cue == kKind2SweepCue) {
      ++sweeps;
      EXPECT_FLOAT_EQ(c.time, 218.0f) << "two steps early at difficulty 5";
    } else if (c.cue == kKind2ArmCue) {
      EXPECT_TRUE(c.ending);
      ++arms;
    } else if (c.cue == kKind2StartCue) {
      EXPECT_FLOAT_EQ(c.time, 4.0f);
      ++starts;
    }
  }
  EXPECT_EQ(grabs, 1u) << "two grabs in one step, one cue";
  EXPECT_EQ(sweeps, 1u);
  EXPECT_EQ(arms, kKind2Arms);
  EXPECT_EQ(starts, 1u);
  g_arms_cues = nullptr;
}

// ---- Rewinding ------------------------------------------------------------------------------

struct ArmsClock {
  f32 position = 0.0f;
  // The position of the frame before, which the host reports next to the current one.
  f32 previous = 0.0f;
  bool backwards = false;
  u32 retired = 0;
};
ArmsClock* g_arms_clock = nullptr;

// FNV-1a: each byte is xored in before the multiplication, which wraps at 32 bits. Passing the
// last result back in as h hashes several blocks as if they were one.
u32 arms_fnv(u32 h, const void* data, u32 bytes) {
  const auto* p = static_cast<const u8*>(data);
  for (u32 i = 0; i < bytes; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

TEST_F(Kind2PoseTest, ARewoundRunPosesAndScoresAsTheStraightRun) {
  ArmsClock clock;
  g_arms_clock = &clock;
  g_ship_host.visual_position = [] { return g_arms_clock->position; };
  g_ship_host.previous_position = [] { return g_arms_clock->previous; };
  g_ship_host.backwards = [] { return g_arms_clock->backwards; };
  g_ship_host.apply_score = [](SongPlay*, ScoreStamp* stamp, u32 row, i32, const f32*, f32) {
    *stamp = ScoreStamp{static_cast<i16>(row), 1, 0};
  };
  // Row 29 is also what a hazard holds after a reset, so a retired event counts as not yet judged
  // and can be scored again on the next forward pass.
  g_ship_host.retire_object = [](SongPlay*, ScoredEvent* e) {
    ++g_arms_clock->retired;
    e->row = 29;
    e->time = -1e30f;
  };
  Mode2Controller* m = begin(400, {{100, arms_word(1, 0x1)}, {140, arms_word(7, 0x2)}, {160, arms_word(8, 3)},
                                   {220, arms_word(8, 0)}, {260, arms_word(1, 0x8)}});
  ASSERT_NE(m, nullptr);
  LevelMode* lm = &m->base;
  lm->ops->reset(lm);
  // What a frame leaves: every posed arm's bones and lane, and the hazards.
  auto frame = [&](f32 x, bool backwards) {
    // The old position has to be saved before it is overwritten, or the host would report a frame
    // that didn't move.
    clock.previous = clock.position;
    clock.position = x;
    clock.backwards = backwards;
    lm->ops->update(lm, nullptr, x, 0.0f, 0, backwards ? 1 : 0);
    u32 h = 2166136261u;
    for (const SetPieceArm& a : m->set_piece.arms) {
      h = arms_fnv(h, &a.pose.posed, 1);
      h = arms_fnv(h, &a.lane_in_reach, 1);
      // The bones of an arm that wasn't posed may be left from an earlier frame, and these differ
      // between a straight and a rewound run. They are hashed just when the pose is valid.
      if (a.pose.posed != 0) h = arms_fnv(h, a.pose.bones, sizeof a.pose.bones);
    }

    return kind2_digest(lm, h);
  };
  std::vector<u32> straight;
  // Positions go in half steps, so index i stands for step i / 2 and the 601 frames run from step
  // 0 to 300.
  for (u32 i = 0; i <= 600; ++i) straight.push_back(frame(0.5f * static_cast<f32>(i), false));
  const u32 straight_hazards = kind2_digest(lm, 0);
  EXPECT_GT(g_kind2_counts.arms_posed, 0u);
  // Back from step 300 to 90 (over the items, the grab and both sweeps),
  // then forwards again: the same frames at the same positions.
  for (u32 i = 600; i-- > 180;) frame(0.5f * static_cast<f32>(i), true);
  // Without a retired event the way back would have crossed nothing that was scored, and the
  // comparison below would prove little.
  EXPECT_GT(clock.retired, 0u);
  // The way back ended on index 180, step 90, so the forward run resumes one frame later. The
  // assertion stops at the first difference, since later frames would probably differ as a result
  // of it.
  for (u32 i = 181; i <= 600; ++i) {
    ASSERT_EQ(frame(0.5f * static_cast<f32>(i), false), straight[i]) << "step " << 0.5f * static_cast<f32>(i);
  }
  EXPECT_EQ(kind2_digest(lm, 0), straight_hazards);
  g_arms_clock = nullptr;
}

}  // namespace
