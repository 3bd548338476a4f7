// Level mode 1's creature: hand-worked frames, the shot rule, spin keys,
// the row-4 placement, the swarm's push and bake, both time directions and
// the draw.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/batches/mesh_parts.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/gfx/state.h"
#include "engine/render/items.h"
#include "game/content/chart_queries.h"
#include "game/content/chart_word.h"
#include "game/content/charts_generated.h"
#include "game/common/game_math.h"
#include "game/modes/kind1_creature.h"
#include "game/modes/kind1_mode.h"
#include "game/ship/ship_flights.h"
#include "game/ship/chart_objects.h"
#include "game/ship/ship_host.h"

namespace {

struct PieceRun {
  std::vector<u32> words;
  PlayChart chart{};
  f32 k = 8.0f;
  u32 players = 1;
  f32 position = 0.0f;
  f32 previous = 0.0f;
  bool backwards = false;
  f32 song_seconds = 20.0f;
  u32 lanes = 3;
};
PieceRun g_piece;

struct EmitCall {
  u32 model;
  u32 layer;
  Mat34 current;
  Mat34 previous;
  u8 pass4;
  u8 pass5;
};
std::vector<EmitCall> g_emits;
u32 piece_record_emit(u32 model, u32, const MeshPartsDraw* d) {
  const u8* pass = reinterpret_cast<const u8*>(gfx_get_pass_state());
  g_emits.push_back({model, d->layer, d->current, d->previous, pass[4], pass[5]});
  return 0;
}

u32 piece_fire_word() {
  ChartWordFields f{};
  f.type_kind = 1;
  return chart_word_pack(f);
}

bool piece_same(const Mat34& a, const Mat34& b) { return std::memcmp(&a, &b, sizeof(Mat34)) == 0; }

class Kind1PieceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_piece = PieceRun{};
    g_emits.clear();
    saved_view_ = g_play_field_view;
    g_play_field_view.lanes = 3;
    g_play_field_view.behind = 8.0f;
    g_play_field_view.ahead = 24.0f;
    g_play_field_view.scale = Vec4{18.0f, 2.0f, 1.0f, 1.0f};
    g_play_field_view.offset[0] = Vec4{0.0f, 0.5f, 0.0f, 0.0f};
    g_ship_host = ShipHostOps{};
    g_ship_host.steps_per_second = [] { return g_piece.k; };
    g_ship_host.seconds_per_step = [] { return 1.0f / g_piece.k; };
    g_ship_host.lane_count = [] { return g_piece.lanes; };
    g_ship_host.chart = [] { return static_cast<const PlayChart*>(&g_piece.chart); };
    g_ship_host.field_geometry = [] { return ShipFieldGeometry{2.0f, 24.0f, -1.0f}; };
    g_ship_host.display_aspect = [] { return 16.0f / 9.0f; };
    g_ship_host.players = [] { return g_piece.players; };
    g_ship_host.song_position = [] { return g_piece.position; };
    g_ship_host.previous_position = [] { return g_piece.previous; };
    g_ship_host.visual_position = [] { return g_piece.position; };
    g_ship_host.backwards = [] { return g_piece.backwards; };
    g_ship_host.song_seconds = [] { return g_piece.song_seconds; };
    g_kind1_emit = piece_record_emit;
    rand_state_fixed_start(&g_frame.random);
    up_ = mem_up_mark(&g_arena);
    down_ = mem_scratch_mark(&g_arena);
  }
  void TearDown() override {
    g_kind1_emit = batch_emit_mesh_parts;
    g_ship_host = ShipHostOps{};
    g_play_field_view = saved_view_;
    mem_scratch_restore(&g_arena, down_);
    mem_up_restore(&g_arena, up_);
  }
  void chart(std::vector<u32> words) {
    g_piece.words = std::move(words);
    g_piece.chart = PlayChart{g_piece.words.data(), static_cast<u32>(g_piece.words.size()), g_piece.lanes, 0};
  }
  // A set piece with its aux block; `empty_stack` drops the body's wobble.
  Kind1SetPiece* piece(u32 difficulty = 0, bool empty_stack = true) {
    auto* p = static_cast<Kind1SetPiece*>(mem_up_try(&g_arena, sizeof(Kind1SetPiece), 16));
    kind1_setpiece_init(p, nullptr, 0, nullptr, difficulty);
    if (empty_stack) p->body_stack.count = 0;
    auto* aux = static_cast<Kind1Aux*>(mem_scratch_try(&g_arena, sizeof(Kind1Aux), 16));
    std::memset(static_cast<void*>(aux), 0, sizeof(Kind1Aux));
    aux->node_capacity = 64;
    aux->nodes = static_cast<Kind1LaneNode*>(mem_scratch_try(&g_arena, sizeof(Kind1LaneNode) * 64, 8));
    kind1_aux_init(p, aux);
    return p;
  }
  PlayFieldView saved_view_{};
  u8* up_ = nullptr;
  u8* down_ = nullptr;
};

// ---- Frames by hand ---------------------------------------------------------------------------
// The layout maps depth d to view x = d - 6 (span 36, half width 18); the
// wide scale at 16:9 for one player is 1.6.

TEST_F(Kind1PieceTest, BodyFramesByHand) {
  Kind1SetPiece* p = piece();
  const struct {
    f32 step, depth, height;
  } rows[] = {{304.0f, 24.0f, 0.0f}, {368.0f, 26.0f, 2.25f}, {500.0f, 28.0f, 4.5f}, {100.0f, 24.0f, 0.0f}};
  for (const auto& r : rows) {
    const Mat34 f = kind1_body_frame(p, r.step);
    EXPECT_NEAR(f.r[0].w, r.depth - 6.0f, 1e-4f) << r.step;
    EXPECT_NEAR(f.r[1].w, 0.5f, 1e-6f) << r.step;
    EXPECT_NEAR(f.r[2].w, r.height, 1e-5f) << r.step;
    EXPECT_NEAR(f.r[0].z, -1.6f, 1e-5f);
    EXPECT_NEAR(f.r[1].y, 1.6f, 1e-5f);
    EXPECT_NEAR(f.r[2].x, 1.6f, 1e-5f);
    EXPECT_EQ(f.r[0].x, 0.0f);
  }
}

TEST_F(Kind1PieceTest, TurretAndSegmentFramesByHand) {
  Kind1SetPiece* p = piece();
  // Turret 2 (side -1, x 6.436, scale 1) held at a quarter turn.
  const Curve12Key quarter{0.0f, 1.5707964f, 0.0f};
  p->turrets[2].spin = Curve12{&quarter, 1, 0};
  const Mat34 t = kind1_turret_frame(p, 2, 500.0f);
  // Local rows (0, 0, -1), (0, -1, 0), (-1, 0, 0), translation (0, 6.436, 0)
  // under the body's rows (0, 0, -1.6), (0, 1.6, 0), (1.6, 0, 0).
  EXPECT_NEAR(t.r[0].x, 1.6f, 1e-5f);
  EXPECT_NEAR(t.r[1].y, -1.6f, 1e-5f);
  EXPECT_NEAR(t.r[2].z, -1.6f, 1e-5f);
  EXPECT_NEAR(t.r[0].w, 22.0f, 1e-4f);
  EXPECT_NEAR(t.r[1].w, 0.5f + 1.6f * 6.436f, 1e-4f);
  EXPECT_NEAR(t.r[2].w, 4.5f, 1e-4f);
  // Segment 0 unturned: 0.8 x 1.6 x 1.028 on every axis, no turn left.
  const Mat34 s = kind1_segment_frame(p, 0, 500.0f);
  EXPECT_NEAR(s.r[0].x, 1.31584f, 1e-5f);
  EXPECT_NEAR(s.r[1].y, 1.31584f, 1e-5f);
  EXPECT_NEAR(s.r[2].z, 1.31584f, 1e-5f);
  EXPECT_NEAR(s.r[0].z, 0.0f, 1e-6f);
  EXPECT_NEAR(s.r[0].w, 22.0f, 1e-4f);
}

TEST_F(Kind1PieceTest, SpecialDepthForOneAndTwoPlayers) {
  // g = 16/9 x 0.5625 x 1.6 x 0.4 = 0.64; two players 0.2368; D = 2.
  EXPECT_NEAR(kind1_special_depth(16.0f / 9.0f, 1, 2.0f), 12.0f - 0.64f * 7.022f / 2.0f, 1e-5f);
  EXPECT_NEAR(kind1_special_depth(16.0f / 9.0f, 2, 2.0f), 12.0f - 0.2368f * 7.022f / 2.0f, 1e-5f);
}

TEST_F(Kind1PieceTest, RowFourFixedPoint) {
  Kind1SetPiece* p = piece();
  ChartObjectPool none{};
  // Past the path's end the point (0, 0, 7.11) stands at view x
  // 22 - 1.6 x 7.11; the ship at -6: m = t + 4 + (28 - 11.376) / 2.
  EXPECT_NEAR(kind1_place_row4(p, &none, 0, 500.0f, 1), 512.312f, 1e-3f);
  // While the body moves the answer meets its own equation within the
  // iteration's tolerance.
  const f32 m = kind1_place_row4(p, &none, 0, 340.0f, 1);
  const f32 x = kind1_body_frame(p, m).r[0].w - 1.6f * 7.11f;
  EXPECT_NEAR(m, 340.0f + 4.0f + (x + 6.0f) / 2.0f, 0.1f);
}

TEST_F(Kind1PieceTest, SpinKeyForms) {
  Kind1SetPiece* p = piece();
  const f32 a = kKind1TurretTable[1].spin_rate;
  p->turrets[1].trigger.time = 10.0f;  // a T = 1.745: past a quarter turn, one key
  p->turrets[2].trigger.time = 2.0f;   // |a T| = 0.349: a swing to pi/4 first
  kind1_build_spin_keys(p, 0.0f, 0.0f);
  ASSERT_EQ(p->turrets[1].spin.count, 1u);
  EXPECT_NEAR(p->turrets[1].spin.keys[0].value, a * 10.0f, 1e-5f);
  EXPECT_EQ(p->turrets[1].spin.keys[0].slope, a);
  const f32 b = kKind1TurretTable[2].spin_rate;  // negative
  ASSERT_EQ(p->turrets[2].spin.count, 2u);
  const f32 v = b * 2.0f - 0.78539816f - b * 2.0f;
  EXPECT_NEAR(p->turrets[2].spin.keys[0].value, v, 1e-5f);
  EXPECT_NEAR(p->turrets[2].spin.keys[0].slope, (b * 17.0f - v) * 2.0f / 15.0f - b, 1e-5f);
  EXPECT_EQ(p->turrets[2].spin.keys[1].time, 17.0f);
  EXPECT_NEAR(p->turrets[2].spin.keys[1].value, b * 17.0f, 1e-5f);
  // Turret 0 never launches and turrets without a time get no keys.
  EXPECT_EQ(p->turrets[0].spin.count, 0u);
  EXPECT_EQ(p->turrets[3].spin.count, 0u);
}

// ---- The shot rule ----------------------------------------------------------------------------

TEST_F(Kind1PieceTest, ShotRuleTable) {
  // Fires at 955, 956, 1000 and 1124 (difficulty 0's second special step).
  std::vector<u32> words(1200, 0);
  for (u32 s : {955u, 956u, 1000u, 1124u}) words[s] = piece_fire_word();
  chart(words);
  enum Want { kSpecial, kChain, kSwarm, kPlain };
  const struct {
    f32 t;
    u32 taken;
    u32 chain_left;
    u32 swarm_left;
    Want want;
  } rows[] = {
      {955.0f, 0, 9, 72, kSpecial}, {955.0f, 1, 9, 72, kChain}, {955.0f, 1, 0, 72, kPlain},
      {956.0f, 0, 9, 72, kSpecial}, {956.0f, 1, 9, 72, kSwarm}, {956.0f, 1, 9, 0, kPlain},
      {900.0f, 1, 9, 72, kChain},   {890.0f, 1, 9, 72, kPlain},
  };
  for (const auto& r : rows) {
    mem_scratch_restore(&g_arena, down_);
    Kind1SetPiece* p = piece();
    p->aux->special_taken = r.taken;
    p->aux->chain_left = r.chain_left;
    p->aux->swarm_left = r.swarm_left;
    const Kind1ShotAnswer a = kind1_fire_event(p, 1, r.t);
    EXPECT_EQ(a.plain, r.want == kPlain) << r.t << " " << r.want;
    const Kind1LaneNode* n = p->aux->lanes[1].head;
    if (r.want == kPlain) {
      EXPECT_EQ(n, nullptr);
      continue;
    }
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->event.type, r.want == kSpecial ? kKind1Shot : kKind1PassShot);
    const f32 at = r.t / g_piece.k;
    if (r.want == kChain) {
      EXPECT_EQ(p->segments[9 - r.chain_left].trigger.time, at);
      EXPECT_EQ(p->aux->chain_left, r.chain_left - 1);
      EXPECT_FLOAT_EQ(n->event.start, at - 0.1f);
    }
    if (r.want == kSwarm) {
      EXPECT_EQ(p->members[72 - r.swarm_left].trigger.time, at);
      EXPECT_EQ(p->aux->swarm_left, r.swarm_left - 1);
      // The aim lies on the sphere around the body, nearer the ship.
      const Mat34 body = kind1_body_frame(p, r.t);
      const f32 dx = p->aux->swarm_aim[0][0] - body.r[0].w;
      const f32 dy = p->aux->swarm_aim[0][1] - body.r[1].w;
      const f32 dz = p->aux->swarm_aim[0][2] - body.r[2].w;
      EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), 10.5f * 1.6f, 1e-3f);
      EXPECT_LT(p->aux->swarm_aim[0][0], body.r[0].w);
      EXPECT_NEAR(a.depth, p->aux->swarm_aim[0][0] + 6.0f, 1e-3f);
    }
  }
}

TEST_F(Kind1PieceTest, TwoSpecialsGiveTwoCarriersAndNoThird) {
  chart(std::vector<u32>(1200, 0));
  Kind1SetPiece* p = piece(0);
  EXPECT_EQ(p->carrier_count, 2u);
  for (f32 t : {544.0f, 1124.0f, 1130.0f}) kind1_fire_event(p, 0, t);
  EXPECT_EQ(p->aux->special_taken, 2u);
  EXPECT_EQ(p->aux->by_type[kKind1Shot], 2u);
}

TEST_F(Kind1PieceTest, NoSharesMeansChainAndSwarmDecline) {
  // A chart without fires in the chain's or swarm's steps: ratios of 0
  // shots decline instead of dividing by zero.
  chart(std::vector<u32>(1200, 0));
  Kind1SetPiece* p = piece();
  p->aux->special_taken = 2;
  EXPECT_TRUE(kind1_fire_event(p, 0, 900.0f).plain);
  EXPECT_TRUE(kind1_fire_event(p, 0, 1000.0f).plain);
  EXPECT_EQ(p->counts.chain_declined, 1u);
  EXPECT_EQ(p->counts.swarm_declined, 1u);
}

TEST_F(Kind1PieceTest, LaneLineMissingTheSphereTakesItsNearestPoint) {
  Vec4 at{};
  // A sphere far off the lane's line: the point closest to the centre.
  const f32 d = kind1_lane_sphere_depth(0, 1, Vec4{10.0f, 50.0f, 0.0f, 1.0f}, 1.0f, &at);
  EXPECT_TRUE(std::isfinite(d));
  EXPECT_NEAR(at.x, 10.0f, 1e-4f);
  EXPECT_NEAR(d, 16.0f, 1e-4f);
}

// ---- The swarm --------------------------------------------------------------------------------

TEST_F(Kind1PieceTest, SwarmPush) {
  const Vec4 f{0.0f, 0.0f, 1.0f, 0.0f};
  const Vec4 up{0.0f, 1.0f, 0.0f, 0.0f};
  const Vec4 side{1.0f, 0.0f, 0.0f, 0.0f};  // side x up = forward
  Vec4 di{}, dk{};
  ASSERT_TRUE(kind1_swarm_push(f, up, f, 1.0f, &di, &dk));
  // The lower index towards minus its side, the other towards plus.
  EXPECT_NEAR(math_vec3_dot(di, side), -1.0f, 1e-6f);
  EXPECT_NEAR(math_vec3_dot(dk, side), 1.0f, 1e-6f);
  const f32 c = std::cos(30.5f * 3.14159265f / 180.0f);
  const f32 s = std::sin(30.5f * 3.14159265f / 180.0f);
  EXPECT_FALSE(kind1_swarm_push(f, up, Vec4{s, 0.0f, c, 0.0f}, 1.0f, &di, &dk));
  // Exactly 30 degrees pushes with no strength at most.
  const f32 c30 = std::cos(30.0f * 3.14159265f / 180.0f);
  if (kind1_swarm_push(f, up, Vec4{0.5f, 0.0f, c30, 0.0f}, 1.0f, &di, &dk)) {
    EXPECT_NEAR(math_vec3_dot(di, di), 0.0f, 1e-6f);
  }
}

TEST_F(Kind1PieceTest, FewerThanThreePosesShowTheLast) {
  Kind1SetPiece* p = piece();
  f32 poses[6] = {0.1f, 0.2f, 0.3f, 0.7f, -0.4f, 1.1f};
  p->members[5].poses = poses;
  p->members[5].pose_count = 2;
  p->members[5].trigger.time = 10.0f;
  const Mat34 id = math_mat34_identity();
  const Mat34 last = kind1_pose_rotation(0.7f, -0.4f, 1.1f);
  for (f32 t : {9.0f, 10.0f, 10.02f, 10.05f, 50.0f}) {
    const Mat34 f = kind1_swarm_member_frame(p, 5, t, id);
    for (u32 r = 0; r < 3; ++r) {
      EXPECT_FLOAT_EQ(f.r[r].z, last.r[r].z * 1.2f) << t;
      EXPECT_FLOAT_EQ(f.r[r].w, last.r[r].z * 10.5f) << t;
    }
  }
}

TEST_F(Kind1PieceTest, BakeIsRepeatableAndSkipsUnreleased) {
  std::vector<u32> words(1200, 0);
  chart(words);
  std::vector<f32> first;
  for (u32 run = 0; run < 2; ++run) {
    rand_state_fixed_start(&g_frame.random);
    mem_scratch_restore(&g_arena, down_);
    Kind1SetPiece* p = piece(0, false);
    for (u32 i = 0; i < 5; ++i) {
      p->members[i].trigger.time = 3.0f + 0.01f * static_cast<f32>(i);
      p->aux->swarm_aim[i][0] = 10.0f;
      p->aux->swarm_aim[i][1] = 0.5f + static_cast<f32>(i % 2);
      p->aux->swarm_aim[i][2] = 1.0f;
    }
    kind1_bake_swarm(p);
    // Releases round to 1/30 s; the poses run to the song's end.
    EXPECT_FLOAT_EQ(p->members[1].trigger.time, 3.0f);
    EXPECT_FLOAT_EQ(p->members[2].trigger.time, 91.0f / 30.0f);
    EXPECT_EQ(p->members[0].pose_count, 511u);
    EXPECT_EQ(p->members[5].pose_count, 0u);
    EXPECT_EQ(p->members[5].poses, nullptr);
    EXPECT_EQ(p->members[0].row, kKind1RowSwarmB);
    EXPECT_EQ(p->members[1].row, kKind1RowSwarmA);
    std::vector<f32> all;
    for (u32 i = 0; i < 5; ++i) all.insert(all.end(), p->members[i].poses, p->members[i].poses + 3 * p->members[i].pose_count);
    for (f32 v : all) ASSERT_TRUE(std::isfinite(v));
    if (run == 0) {
      first = all;
    } else {
      ASSERT_EQ(first.size(), all.size());
      EXPECT_EQ(std::memcmp(first.data(), all.data(), all.size() * sizeof(f32)), 0);
    }
  }
}

// Without stems the song's length is none (the stems give +1e30, or it is
// not finite or not positive): the poses run to the chart's end, 1200
// steps at 8 per second.
TEST_F(Kind1PieceTest, WithoutStemsTheBakeRunsToTheChartsEnd) {
  std::vector<u32> words(1200, 0);
  chart(words);
  for (const f32 none : {1e30f, std::numeric_limits<f32>::infinity(), 0.0f}) {
    g_piece.song_seconds = none;
    mem_scratch_restore(&g_arena, down_);
    Kind1SetPiece* p = piece(0, false);
    p->members[0].trigger.time = 3.0f;
    kind1_bake_swarm(p);
    EXPECT_EQ(p->members[0].pose_count, (150u - 3u) * 30u + 1u) << none;
    EXPECT_NE(p->members[0].poses, nullptr) << none;
  }
}

// ---- Time directions and the draw -------------------------------------------------------------

TEST_F(Kind1PieceTest, FramesAreTheSameForwardsBackwardsAndByJumps) {
  Kind1SetPiece* p = piece(0, false);
  p->turrets[1].trigger.time = 12.0f;
  kind1_build_spin_keys(p, 0.0f, 0.0f);
  static const Curve12Key seg_keys[2] = {{40.0f, 0.3f, 0.1f}, {60.0f, 1.0f, 0.2f}};
  p->segments[0].spin = Curve12{seg_keys, 2, 0};
  const f32 times[] = {0.0f, 100.0f, 303.0f, 304.0f, 350.0f, 431.9f, 432.0f, 480.0f, 500.0f};
  const u32 n = sizeof(times) / sizeof(times[0]);
  std::vector<Mat34> want;
  for (f32 t : times) {
    p->path_cursor = 0;
    p->turrets[1].spin.cursor = 0;
    p->segments[0].spin.cursor = 0;
    want.push_back(kind1_body_frame(p, t));
    want.push_back(kind1_turret_frame(p, 1, t));
    want.push_back(kind1_segment_frame(p, 0, t));
  }
  const u32 orders[3][9] = {{0, 1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1, 0}, {4, 0, 8, 2, 6, 1, 7, 3, 5}};
  for (const auto& order : orders) {
    for (u32 j = 0; j < n; ++j) {
      const u32 i = order[j];
      EXPECT_TRUE(piece_same(kind1_body_frame(p, times[i]), want[3 * i])) << times[i];
      EXPECT_TRUE(piece_same(kind1_turret_frame(p, 1, times[i]), want[3 * i + 1])) << times[i];
      EXPECT_TRUE(piece_same(kind1_segment_frame(p, 0, times[i]), want[3 * i + 2])) << times[i];
    }
  }
}

TEST_F(Kind1PieceTest, TriggerSpawnsOnceAndAgainAfterARewind) {
  Kind1SetPiece* p = piece();
  p->turrets[3].trigger.time = 5.0f;  // seconds; k = 8
  const EffectPool* pool = &p->rows[kKind1TurretTable[3].row].pool;
  auto step = [&](f32 position, bool back) {
    g_piece.previous = g_piece.position;
    g_piece.position = position;
    g_piece.backwards = back;
    kind1_setpiece_update(p);
  };
  const u32 before = pool->spawned;
  for (f32 s = 0.0f; s <= 60.0f; s += 1.0f) step(s, false);
  EXPECT_EQ(pool->spawned, before + 1);
  EXPECT_EQ(p->turrets[3].trigger.state, kTriggerDone);
  // Back past the trigger time and into the lead-in: it spawns again.
  for (f32 s = 60.0f; s >= 30.0f; s -= 1.0f) step(s, true);
  for (f32 s = 30.0f; s <= 60.0f; s += 1.0f) step(s, false);
  EXPECT_EQ(pool->spawned, before + 2);
}

TEST_F(Kind1PieceTest, NothingDrawsBeforeTheFirstIntroTrack) {
  Kind1SetPiece* p = piece();
  g_piece.position = 200.0f;
  kind1_setpiece_update(p);
  kind1_setpiece_draw(p, nullptr);
  EXPECT_TRUE(g_emits.empty());
}

TEST_F(Kind1PieceTest, DrawCapture) {
  Kind1SetPiece* p = piece();
  p->body_trigger.time = 1.0f;
  p->turrets[1].trigger.time = 2.0f;
  p->segments[0].trigger.time = 2.0f;
  p->segments[1].trigger.time = 2.0f;
  f32 poses[9] = {};
  p->members[0].trigger.time = 2.0f;
  p->members[0].poses = poses;
  p->members[0].pose_count = 3;
  p->members[0].row = kKind1RowSwarmB;
  u8* pass = reinterpret_cast<u8*>(gfx_get_pass_state());
  const u8 keep[2] = {pass[4], pass[5]};
  for (f32 s : {30.0f, 31.0f}) {
    g_emits.clear();
    g_piece.previous = g_piece.position;
    g_piece.position = s;
    kind1_setpiece_update(p);
    kind1_setpiece_draw(p, nullptr);
  }
  // Body, turret, two segments, one member; carriers have no keys here.
  ASSERT_EQ(g_emits.size(), 5u);
  const u32 layers[5] = {10, 11, 12, 12, 13};
  for (u32 i = 0; i < 5; ++i) {
    EXPECT_EQ(g_emits[i].layer, layers[i]);
    EXPECT_EQ(g_emits[i].pass4, 2);
    EXPECT_EQ(g_emits[i].pass5, 6);
  }
  // Two frames: now and the previous draw's.
  EXPECT_TRUE(piece_same(g_emits[0].current, kind1_body_frame(p, 31.0f)));
  EXPECT_TRUE(piece_same(g_emits[0].previous, kind1_body_frame(p, 30.0f)));
  EXPECT_TRUE(piece_same(g_emits[3].current, kind1_segment_frame(p, 1, 31.0f)));
  EXPECT_EQ(pass[4], keep[0]);
  EXPECT_EQ(pass[5], keep[1]);
}

}  // namespace

// ---- The level-3 charts ----------------------------------------------------------------------
// Begin over the generated level-3 chart at difficulties 0 and 5 with a
// flight table and recording rings and cues: the shot depths, flights,
// rings, cue times, lane events, the creature's times and keys and every
// 30th pose, written as text and compared with the kept dump
// (tests/fixtures/level3/kind1_level3_dD.txt; ZORVANE_UPDATE_DUMPS=1 rewrites
// it).

namespace {

struct DumpRun {
  std::vector<f32> depths;
  std::vector<std::string> rings;
  std::vector<std::string> cues;
  FlightTable flights{};
  std::vector<ShipFlight> flight_store;
};
DumpRun* g_dump = nullptr;

std::string dump_fmt(const char* f, double a, double b = 0.0, double c = 0.0, double d = 0.0) {
  char buf[160];
  std::snprintf(buf, sizeof buf, f, a, b, c, d);
  return buf;
}

}  // namespace

class Kind1ChartDumpTest : public Kind1PieceTest {};

TEST_F(Kind1ChartDumpTest, LevelThreeAtDifficultiesZeroAndFive) {
  for (u32 difficulty : {0u, 5u}) {
    const GeneratedChart* gc = nullptr;
    for (const GeneratedChart& c : kGeneratedCharts)
      if (c.level == 3 && c.difficulty == difficulty && c.alternate == 0) gc = &c;
    ASSERT_NE(gc, nullptr);
    DumpRun run;
    g_dump = &run;
    g_piece.lanes = gc->lanes;
    g_play_field_view.lanes = static_cast<i32>(gc->lanes);
    chart(std::vector<u32>(gc->words, gc->words + gc->step_count));
    g_piece.song_seconds = static_cast<f32>(gc->step_count) / g_piece.k;
    static u32 d;
    d = difficulty;
    g_ship_host.difficulty = [] { return d; };
    g_ship_host.hits_add = [](SongPlay*, i32, f32, bool) {
      g_dump->depths.push_back(0.0f);
      return true;
    };
    g_ship_host.hits_set_display = [](SongPlay*, u32 i, f32 v) {
      if (i < g_dump->depths.size()) g_dump->depths[i] = v;
    };
    g_ship_host.rings_add = [](SongPlay*, f32 s, f32 e, i32 lane, u32 first) {
      g_dump->rings.push_back(dump_fmt("ring %.0f %.0f %.0f %.0f", s, e, lane, first == kShipNoFlight ? -1.0 : first));
      return true;
    };
    g_ship_host.push_cue_ending = [](SongPlay*, u32 cue, const f32*, f32 end) {
      g_dump->cues.push_back(dump_fmt("cue %.0f ends %.3f", cue, end));
      return true;
    };
    g_ship_host.push_cue = [](SongPlay*, u32 cue, const f32*, f32 start, u8) {
      g_dump->cues.push_back(dump_fmt("cue %.0f starts %.3f", cue, start));
      return true;
    };
    run.flight_store.assign(chart_count_kind2_or_3(&g_piece.chart), ShipFlight{kFlightUnplaced, 0, 0, 0, 0, nullptr});
    run.flights.flights = run.flight_store.data();
    run.flights.count = static_cast<u32>(run.flight_store.size());
    g_ship_host.flights = [](SongPlay*) { return &g_dump->flights; };
    u32 sp = 0;
    LevelMode* lm = kind1_create();
    ASSERT_NE(lm, nullptr);
    rand_state_fixed_start(&g_frame.random);
    lm->ops->begin(lm, reinterpret_cast<SongPlay*>(&sp), nullptr);
    const Kind1SetPiece& p = kind1_of(lm)->setpiece;

    std::string out;
    for (f32 v : run.depths) out += dump_fmt("depth %.3f\n", v);
    for (const ShipFlight& f : run.flight_store)
      out += dump_fmt("flight %.0f lane %.0f lead %.3f from %.3f\n", f.time, f.lane, f.lead, f.start_lane);
    for (const std::string& r : run.rings) out += r + "\n";
    out += dump_fmt("lane events %.0f %.0f %.0f %.0f\n", g_kind1_counts.lane_events[0], g_kind1_counts.lane_events[1],
                    g_kind1_counts.lane_events[2], g_kind1_counts.lane_events[3]);
    out += dump_fmt("body %.4f spin %.4f\n", p.body_trigger.time, p.body_spin_rate);
    for (u32 c = 0; c < p.carrier_count; ++c) {
      const Kind1Carrier& cr = p.carriers[c];
      out += dump_fmt("carrier %.0f first %.4f keys %.0f spin %.4f\n", c, cr.first_seconds,
                      cr.lateral.count + cr.yaw.count + cr.height.count, cr.spin_rate);
      for (u32 k = 0; k < cr.lateral.count; ++k)
        out += dump_fmt("  lateral %.4f %.4f %.4f %.4f\n", cr.lateral.keys[k].start, cr.lateral.keys[k].end,
                        cr.lateral.keys[k].from, cr.lateral.keys[k].to);
    }
    for (u32 i = 0; i < kKind1Turrets; ++i) {
      out += dump_fmt("turret %.0f time %.4f keys %.0f\n", i, p.turrets[i].trigger.time, p.turrets[i].spin.count);
      for (u32 k = 0; k < p.turrets[i].spin.count; ++k)
        out += dump_fmt("  key %.4f %.4f %.4f\n", p.turrets[i].spin.keys[k].time, p.turrets[i].spin.keys[k].value,
                        p.turrets[i].spin.keys[k].slope);
    }
    for (u32 i = 0; i < kKind1Segments; ++i) {
      out += dump_fmt("segment %.0f time %.4f keys %.0f\n", i, p.segments[i].trigger.time, p.segments[i].spin.count);
      for (u32 k = 0; k < p.segments[i].spin.count; ++k)
        out += dump_fmt("  key %.4f %.4f %.4f\n", p.segments[i].spin.keys[k].time, p.segments[i].spin.keys[k].value,
                        p.segments[i].spin.keys[k].slope);
    }
    // Every pose to the bit (FNV-1a over the angles' words): the bake's
    // shortcuts must leave each push and each pose as it was.
    u32 poses_digest = 2166136261u;
    for (u32 i = 0; i < kKind1Members; ++i) {
      const Kind1SwarmMember& m = p.members[i];
      out += dump_fmt("member %.0f release %.4f row %.0f poses %.0f\n", i, m.trigger.time, m.row, m.pose_count);
      for (u32 k = 0; k < m.pose_count; k += 30)
        out += dump_fmt("  pose %.0f %.3f %.3f %.3f\n", k, m.poses[3 * k], m.poses[3 * k + 1], m.poses[3 * k + 2]);
      for (u32 k = 0; k < 3 * m.pose_count; ++k) {
        u32 bits = 0;
        std::memcpy(&bits, &m.poses[k], 4);
        for (u32 b = 0; b < 4; ++b) poses_digest = (poses_digest ^ (bits >> (8 * b) & 0xFFu)) * 16777619u;
      }
    }
    out += dump_fmt("poses digest %.0f\n", poses_digest);
    for (const std::string& c : run.cues) out += c + "\n";

    // Spot checks by hand: turret 0 never launches, the chain and the
    // swarm take all their shots, a flight per kind-2 or kind-3 step, and
    // the first plain-free shot of the chain aims at the sphere's near side.
    EXPECT_EQ(p.turrets[0].trigger.time, kFar);
    EXPECT_EQ(p.turrets[0].spin.count, 0u);
    for (u32 i = 1; i < kKind1Turrets; ++i) EXPECT_LT(p.turrets[i].trigger.time, kFar) << i;
    EXPECT_EQ(g_kind1_counts.segments, kKind1Segments);
    EXPECT_EQ(g_kind1_counts.members, kKind1Members);
    EXPECT_EQ(g_kind1_counts.refused_records, 0u);
    for (const ShipFlight& f : run.flight_store) EXPECT_GT(f.time, kFlightUnplaced);
    EXPECT_LT(p.body_trigger.time, kFar);
    // A member's pose count runs from its release to the song's end.
    const f32 E = std::ceil(g_piece.song_seconds * 30.0f) / 30.0f;
    EXPECT_EQ(p.members[0].pose_count, static_cast<u32>(std::lround((E - p.members[0].trigger.time) * 30.0f)) + 1);
    // A chain key pair: {T, theta0, (v - theta0) / 10 - w}, {T + 20, v, w}.
    const Curve12Key* k = p.segments[0].spin.keys;
    ASSERT_EQ(p.segments[0].spin.count, 2u);
    const f32 w = kKind1ChainRates[0];
    const f32 v = kind1_wrap_angle(w * k[0].time) + 20.0f * w;
    EXPECT_FLOAT_EQ(k[1].value, v);
    EXPECT_FLOAT_EQ(k[0].slope, (v - k[0].value) * 2.0f / 20.0f - w);

    // The kept dumps lie in the fixtures, found from any build folder.
    const std::string path =
        std::string(ZORVANE_FIXTURES) + "/level3/kind1_level3_d" + std::to_string(difficulty) + ".txt";
    if (std::getenv("ZORVANE_UPDATE_DUMPS") != nullptr) {
      FILE* f = std::fopen(path.c_str(), "w");
      ASSERT_NE(f, nullptr) << path;
      std::fwrite(out.data(), 1, out.size(), f);
      std::fclose(f);
    }
    FILE* f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr) << path;
    std::string kept;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) kept.append(buf, n);
    std::fclose(f);
    EXPECT_TRUE(kept == out) << "the level-3 dump at difficulty " << difficulty << " differs from " << path;
    g_dump = nullptr;
    mem_up_restore(&g_arena, up_);
  }
}

// ---- A rewind over the level-3 chart -------------------------------------------------------
// The creature of the generated level-3 chart at difficulty 5 played frame
// by frame as song play drives it (update, then draw): a straight run, and
// one that runs back over the body's arrival, turrets, carriers and chain,
// then forward again. Every frame of the final forward pass gives the
// straight run's digest at its song position (what is drawn, where, and
// each trigger's state), and the triggers passed again spawn again.

namespace {

struct RewindRun {
  std::vector<u32> digests;  // by frame index
  std::vector<u32> drawn;    // the draws' digest alone, by frame index
  u32 spawned = 0;
};

u32 rewind_fnv(u32 h, const void* data, size_t n) {
  const u8* b = static_cast<const u8*>(data);
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 16777619u;
  return h;
}

// The frame's digest: each drawn part's model, layer and current frame (the
// previous frame is the last draw's, which a rewind changes), the states of
// the triggers and the live effect instances.
u32 rewind_drawn() {
  u32 h = 2166136261u;
  for (const EmitCall& e : g_emits) {
    h = rewind_fnv(h, &e.model, sizeof e.model);
    h = rewind_fnv(h, &e.layer, sizeof e.layer);
    h = rewind_fnv(h, &e.current, sizeof e.current);
  }
  return h;
}
u32 rewind_digest(const Kind1SetPiece* p) {
  u32 h = rewind_drawn();
  h = rewind_fnv(h, &p->body_trigger.state, sizeof(u32));
  for (u32 c = 0; c < p->carrier_count; ++c) h = rewind_fnv(h, &p->carriers[c].trigger.state, sizeof(u32));
  for (const Kind1Part& t : p->turrets) h = rewind_fnv(h, &t.trigger.state, sizeof(u32));
  for (const Kind1Part& s : p->segments) h = rewind_fnv(h, &s.trigger.state, sizeof(u32));
  for (const Kind1SwarmMember& m : p->members) h = rewind_fnv(h, &m.trigger.state, sizeof(u32));
  for (const Kind1ModelRow& r : p->rows) h = rewind_fnv(h, &r.pool.live, sizeof r.pool.live);
  return h;
}

u32 rewind_spawned(const Kind1SetPiece* p) {
  u32 n = 0;
  for (const Kind1ModelRow& r : p->rows) n += r.pool.spawned;
  return n;
}

}  // namespace

class Kind1RewindTest : public Kind1PieceTest {
 protected:
  // Begin over level 3's chart at difficulty 5; the set piece as reset.
  Kind1SetPiece* begin_level3() {
    const GeneratedChart* gc = nullptr;
    for (const GeneratedChart& c : kGeneratedCharts)
      if (c.level == 3 && c.difficulty == 5 && c.alternate == 0) gc = &c;
    EXPECT_NE(gc, nullptr);
    if (gc == nullptr) return nullptr;
    g_piece.lanes = gc->lanes;
    g_play_field_view.lanes = static_cast<i32>(gc->lanes);
    chart(std::vector<u32>(gc->words, gc->words + gc->step_count));
    g_piece.song_seconds = static_cast<f32>(gc->step_count) / g_piece.k;
    g_ship_host.difficulty = [] { return 5u; };
    flight_store_.assign(chart_count_kind2_or_3(&g_piece.chart), ShipFlight{kFlightUnplaced, 0, 0, 0, 0, nullptr});
    flights_ = FlightTable{};
    flights_.flights = flight_store_.data();
    flights_.count = static_cast<u32>(flight_store_.size());
    s_flights_ = &flights_;
    g_ship_host.flights = [](SongPlay*) { return s_flights_; };
    LevelMode* lm = kind1_create();
    EXPECT_NE(lm, nullptr);
    if (lm == nullptr) return nullptr;
    rand_state_fixed_start(&g_frame.random);
    lm->ops->begin(lm, reinterpret_cast<SongPlay*>(&song_play_), nullptr);
    Kind1SetPiece* p = &kind1_of(lm)->setpiece;
    kind1_setpiece_reset(p);
    g_piece.position = g_piece.previous = 0.0f;
    return p;
  }
  // One frame at song step `to`: update, then draw; its digest.
  u32 frame(Kind1SetPiece* p, f32 to) {
    g_piece.previous = g_piece.position;
    g_piece.position = to;
    g_piece.backwards = to < g_piece.previous;
    g_emits.clear();
    kind1_setpiece_update(p);
    kind1_setpiece_draw(p, nullptr);
    return rewind_digest(p);
  }
  static FlightTable* s_flights_;
  FlightTable flights_{};
  std::vector<ShipFlight> flight_store_;
  u32 song_play_ = 0;
};
FlightTable* Kind1RewindTest::s_flights_ = nullptr;

TEST_F(Kind1RewindTest, ARewindGivesTheStraightRunsDigestsAndSpawnsAgain) {
  Kind1SetPiece* p = begin_level3();
  ASSERT_NE(p, nullptr);
  // Half a step per frame to step 1200, where the chain and the carriers
  // are in play.
  constexpr f32 kStep = 0.5f;
  constexpr u32 kFrames = 2400;
  constexpr u32 kTurn = 2000;  // the rewind starts at step 1000 ...
  constexpr u32 kBack = 1400;  // ... and runs back to step 300
  ASSERT_LT(p->body_trigger.time * g_piece.k, 300.0f) << "the body arrives before the rewind's end";
  RewindRun straight;
  for (u32 f = 0; f <= kFrames; ++f) {
    straight.digests.push_back(frame(p, kStep * static_cast<f32>(f)));
    straight.drawn.push_back(rewind_drawn());
  }
  straight.spawned = rewind_spawned(p);
  u32 in_play[3] = {};
  kind1_parts_in_play(p, &in_play[0], &in_play[1], &in_play[2]);
  EXPECT_GT(in_play[0] + in_play[1], 0u);

  // Again from the start, with the rewind.
  kind1_setpiece_reset(p);
  g_piece.position = g_piece.previous = 0.0f;
  u32 f = 0;
  for (; f <= kTurn; ++f) ASSERT_EQ(frame(p, kStep * static_cast<f32>(f)), straight.digests[f]) << "frame " << f;
  const u32 spawned_at_turn = rewind_spawned(p);
  for (u32 b = 1; b <= kBack; ++b) {
    const u32 at = kTurn - b;
    // Going back, each frame draws what the straight run drew there (the
    // effects play their own way backwards).
    frame(p, kStep * static_cast<f32>(at));
    const u32 d = rewind_drawn();
    EXPECT_EQ(d, straight.drawn[at]) << "back at frame " << at;
    if (d != straight.drawn[at]) break;
  }
  for (f = kTurn - kBack + 1; f <= kFrames; ++f) {
    const u32 d = frame(p, kStep * static_cast<f32>(f));
    EXPECT_EQ(d, straight.digests[f]) << "forward again at frame " << f;
    if (d != straight.digests[f]) break;
  }
  // The triggers passed on the way back spawn again on the way forward.
  EXPECT_GT(rewind_spawned(p), spawned_at_turn);
  EXPECT_GT(rewind_spawned(p), straight.spawned);
}
