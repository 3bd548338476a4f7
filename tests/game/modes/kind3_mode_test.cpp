// Level mode 3: the chart walk (runs and their markers, a mirrored chart,
// bursts and their meeting times, ring runs with their flights, the
// tables' capacities), the launch list's order, and the set piece's motion
// as a function of time (path, stations, the spring away, the spin, both
// directions alike).
#include "game/modes/kind3_mode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/anim/collision.h"
#include "engine/assets/level.h"
#include "engine/batches/batch_lights.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/core/math/rotation.h"
#include "engine/fx/fx_trigger.h"
#include "engine/render/items.h"
#include "game/content/chart.h"
#include "game/content/charts_generated.h"
#include "game/content/chart_word.h"
#include "game/modes/kind3_assets.h"
#include "game/modes/kind3_parts.h"
#include "game/modes/level_modes.h"
#include "game/modes/mode_markers.h"
#include "game/ship/ship_flights.h"
#include "game/ship/ship_host.h"
#include "tools/content/kind3_models.h"
#include "tools/database/adb_collision.h"

namespace {

constexpr f32 kK3TestDeg = 3.14159265358979f / 180.0f;

struct K3TestWorld {
  std::vector<u32> words;
  PlayChart chart;
  u32 lanes = 5;
  u32 difficulty = 0;
  bool mirror = false;
  u32 hit_capacity = 64;
  struct Hit {
    i32 lane;
    f32 step;
    bool reward;
    f32 depth;
  };
  std::vector<Hit> hits;
  struct Ring {
    f32 start, end;
    i32 lane;
    u32 flight;
  };
  std::vector<Ring> rings;
  struct Cue {
    u32 cue;
    f32 end;
  };
  std::vector<Cue> cues;
  ShipFlight flight_store[16];
  FlightTable flights;
  bool timeline_ready = false;
  bool timeline_sorted = false;
};
K3TestWorld* g_k3w = nullptr;

u32 k3_word_of(u32 lanes0, u32 row0, u32 lanes1 = 0, u32 row1 = 0, u32 type_lane = 0, u32 type_kind = 0) {
  return chart_word_of(lanes0, row0, lanes1, row1, type_lane, type_kind);
}

class Kind3Test : public ::testing::Test {
 protected:
  UpwardScope scope_;
  K3TestWorld world_;
  ShipHostOps saved_host_ = g_ship_host;
  PlayFieldView saved_view_ = g_play_field_view;

  void SetUp() override {
    g_k3w = &world_;
    rand_state_fixed_start(&g_frame.random);
    // One view unit per step: view x = depth - 16.
    g_play_field_view.lanes = 5;
    g_play_field_view.behind = 10.0f;
    g_play_field_view.ahead = 46.0f;
    g_play_field_view.scale = math_vec4(30.0f, 4.0f, 1.0f, 1.0f);
    for (Vec4& o : g_play_field_view.offset) o = math_vec4(0.0f, 0.0f, 0.0f, 0.0f);
    world_.flights = FlightTable{};
    world_.flights.flights = world_.flight_store;
    world_.flights.count = 16;
    for (ShipFlight& f : world_.flight_store) f = ShipFlight{kFlightUnplaced, 0, 0.0f, 0.0f, 0, nullptr};
    ShipHostOps h{};
    h.chart = [] { return const_cast<const PlayChart*>(&g_k3w->chart); };
    h.lane_count = [] { return g_k3w->lanes; };
    h.difficulty = [] { return g_k3w->difficulty; };
    h.lane_mirror = [] { return g_k3w->mirror; };
    h.steps_per_second = [] { return 8.0f; };
    h.seconds_per_step = [] { return 0.125f; };
    h.field_geometry = [] { return ShipFieldGeometry{1.0f, 46.0f, -1.0f}; };
    h.hits_add = [](SongPlay*, i32 lane, f32 step, bool reward) {
      if (g_k3w->hits.size() >= g_k3w->hit_capacity) return false;
      g_k3w->hits.push_back({lane, step, reward, -1.0f});
      return true;
    };
    h.hits_set_display = [](SongPlay*, u32 index, f32 value) { g_k3w->hits.at(index).depth = value; };
    h.rings_add = [](SongPlay*, f32 start, f32 end, i32 lane, u32 flight) {
      g_k3w->rings.push_back({start, end, lane, flight});
      return true;
    };
    h.flights = [](SongPlay*) { return &g_k3w->flights; };
    h.timeline_init = [](SongPlay*, u32 capacity) { g_k3w->timeline_ready = capacity == kKind3TimelineLive; };
    h.timeline_sort = [](SongPlay*) { g_k3w->timeline_sorted = true; };
    h.push_cue_ending = [](SongPlay*, u32 cue, const f32*, f32 end) {
      g_k3w->cues.push_back({cue, end});
      return true;
    };
    g_ship_host = h;
  }
  void TearDown() override {
    g_ship_host = saved_host_;
    g_play_field_view = saved_view_;
    g_kind3_given = Kind3GivenContent{};
    g_k3w = nullptr;
  }

  // A chart of `steps` empty steps whose first step is typed (the set
  // piece comes at step 0).
  void chart(u32 steps) {
    world_.words.assign(steps, 0u);
    world_.words[0] = k3_word_of(0, 0, 0, 0, 0, 6);
  }
  Kind3Mode* begin() {
    world_.chart = PlayChart{world_.words.data(), static_cast<u32>(world_.words.size()), world_.lanes, 0};
    LevelMode* lm = level_mode_create(3);
    EXPECT_NE(lm, nullptr);
    lm->ops->begin(lm, nullptr, nullptr);
    lm->ops->reset(lm);
    return kind3_of(lm);
  }
};

TEST_F(Kind3Test, RunsTakeTheirMarkersAndALoneSweepStepMakesNothing) {
  chart(12);
  world_.words[2] = k3_word_of(1, 6);  // a lone sweeping step
  world_.words[4] = k3_word_of(1, 5);  // two held runs back to back, other lanes
  world_.words[5] = k3_word_of(1, 5);
  world_.words[6] = k3_word_of(3, 5);
  world_.words[7] = k3_word_of(3, 5);
  world_.words[9] = k3_word_of(0, 0, 2, 6);  // a sweep in the high field, then a row-5 field names its end
  world_.words[10] = k3_word_of(0, 0, 2, 6);
  world_.words[11] = k3_word_of(0, 0, 4, 5);
  Kind3Mode* m = begin();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->objects.count, 4);
  EXPECT_EQ(m->next_object, 4) << "the lone step consumed no object index";
  const ChartObject* o = m->objects.objects;
  EXPECT_EQ(o[0].kind, 5);
  EXPECT_EQ(o[0].lane, 1);
  EXPECT_FLOAT_EQ(o[0].pass_time, 24.0f) << "released 20 steps after its first step";
  EXPECT_EQ(o[1].kind, 5);
  EXPECT_EQ(o[1].lane, 3);
  EXPECT_FLOAT_EQ(o[1].pass_time, 26.0f) << "the second run starts at the first step with the new lanes";
  EXPECT_EQ(o[2].kind, 6);
  EXPECT_EQ(o[3].kind, 5) << "the row-5 field after the sweep is a run of its own";
  EXPECT_EQ(m->markers[0], 7);
  EXPECT_EQ(m->markers[1], 11);
  EXPECT_EQ(m->objects.unplaced, 0u);
  EXPECT_EQ(g_kind3_counts.runs, 3u);
  EXPECT_EQ(g_kind3_counts.sweeps, 1u);
  for (const f32 t : {-5.0f, 0.0f, 4.0f, 4.5f, 100.0f}) EXPECT_EQ(m->base.ops->event_index_at(&m->base, t), -1) << t;
  EXPECT_EQ(m->base.ops->item_pool(&m->base), nullptr);
}

TEST_F(Kind3Test, AMirroredChartStartsEachFieldsRunsFromTheOtherSide) {
  for (const bool mirror : {false, true}) {
    chart(8);
    world_.mirror = mirror;
    world_.words[2] = k3_word_of(1, 5, 3, 5);
    world_.words[3] = k3_word_of(1, 5, 3, 5);
    Kind3Mode* m = begin();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->launch_count, 2u) << mirror;
    // Each field's run starts from the side its marker names.
    for (u32 i = 0; i < 2; ++i) {
      const Kind3Launch& l = m->launches[i];
      EXPECT_EQ(l.source, static_cast<u32>(l.object) ^ (mirror ? 1u : 0u)) << mirror;
      EXPECT_EQ(l.kind_class, 1);
    }
    EXPECT_EQ(m->markers[mirror ? 1 : 0], 3);
  }
}

TEST_F(Kind3Test, TheLaunchListKeepsTheLatestFirstAndLaterInsertionsAheadOnTies) {
  struct Case {
    const char* what;
    std::vector<f32> times;
    std::vector<i32> order;  // objects, front first
  };
  const Case cases[] = {
      {"descending", {9.0f, 5.0f, 1.0f}, {0, 1, 2}},
      {"ascending", {1.0f, 5.0f, 9.0f}, {2, 1, 0}},
      {"ties", {5.0f, 7.0f, 5.0f, 5.0f}, {1, 3, 2, 0}},
  };
  for (const Case& c : cases) {
    Kind3Launch list[4];
    u32 count = 0;
    for (size_t i = 0; i < c.times.size(); ++i)
      ASSERT_TRUE(kind3_launch_insert(list, &count, 4, Kind3Launch{static_cast<i32>(i), c.times[i], 2, 0}));
    ASSERT_EQ(count, c.order.size()) << c.what;
    for (u32 i = 0; i < count; ++i) EXPECT_EQ(list[i].object, c.order[i]) << c.what << " at " << i;
  }
  Kind3Launch one[1];
  u32 count = 0;
  EXPECT_TRUE(kind3_launch_insert(one, &count, 1, Kind3Launch{0, 1.0f, 2, 0}));
  EXPECT_FALSE(kind3_launch_insert(one, &count, 1, Kind3Launch{1, 2.0f, 2, 0})) << "a full list refuses";
  EXPECT_EQ(one[0].object, 0);
}

TEST_F(Kind3Test, RingRunsFlyOneFlightPerStepFromOneDrawnLane) {
  chart(14);
  world_.words[2] = k3_word_of(0, 0, 0, 0, 3, 2);  // a ring run in lane 3 ...
  world_.words[3] = k3_word_of(0, 0, 0, 0, 3, 3);
  world_.words[6] = k3_word_of(0, 0, 0, 0, 0, 4);  // ... closed at step 6
  world_.words[9] = k3_word_of(0, 0, 0, 0, 1, 2);  // a run nothing closes
  RandState expect_draw = g_frame.random;
  // The set-up at the first typed step draws three words first: the
  // arrival sequence's pool and seed, and its reset's seed.
  for (u32 k = 0; k < 3; ++k) rand_next_u32(&expect_draw);
  const u32 v0 = rand_next_u32(&expect_draw) % 5;
  const u32 v1 = rand_next_u32(&expect_draw) % 5;
  begin();
  ASSERT_EQ(world_.rings.size(), 2u);
  EXPECT_FLOAT_EQ(world_.rings[0].start, 2.0f);
  EXPECT_FLOAT_EQ(world_.rings[0].end, 6.0f);
  EXPECT_EQ(world_.rings[0].lane, 3);
  EXPECT_EQ(world_.rings[0].flight, 0u);
  EXPECT_FLOAT_EQ(world_.rings[1].end, 14.0f) << "an open run ends at the chart's end";
  EXPECT_EQ(world_.rings[1].flight, 4u);
  EXPECT_EQ(g_kind3_counts.open_rings, 1u);
  for (u32 k = 0; k < 4; ++k) {
    const ShipFlight& f = world_.flight_store[k];
    EXPECT_FLOAT_EQ(f.time, 2.0f + static_cast<f32>(k));
    EXPECT_EQ(f.lane, 3);
    EXPECT_FLOAT_EQ(f.lead, 10.0f);
    EXPECT_FLOAT_EQ(f.start_lane, static_cast<f32>((v0 + k) % 5)) << k;
  }
  EXPECT_FLOAT_EQ(world_.flight_store[4].start_lane, static_cast<f32>(v1));
  EXPECT_FLOAT_EQ(world_.flight_store[8].start_lane, static_cast<f32>((v1 + 4) % 5));
  EXPECT_EQ(g_kind3_counts.flights, 9u);
  // The flight cues end at each start, in order of start; the arrival cue first.
  EXPECT_TRUE(world_.timeline_ready);
  EXPECT_TRUE(world_.timeline_sorted);
  ASSERT_EQ(world_.cues.size(), 10u);
  EXPECT_EQ(world_.cues[0].cue, kKind3ArrivalCue);
  EXPECT_FLOAT_EQ(world_.cues[0].end, 0.0f);
  for (u32 i = 1; i < 10; ++i) {
    EXPECT_EQ(world_.cues[i].cue, kKind3FlightCue);
    if (i > 1) {
      EXPECT_LE(world_.cues[i - 1].end, world_.cues[i].end);
    }
  }
  EXPECT_FLOAT_EQ(world_.cues[1].end, -8.0f);
}

TEST_F(Kind3Test, WhatTheTablesCannotHoldIsDroppedAndCounted) {
  chart(40);
  world_.hit_capacity = 2;
  world_.flights.count = 3;
  // Fire events in the outer lanes, whose shots miss the set piece.
  for (u32 i = 1; i <= 4; ++i) world_.words[i] = k3_word_of(0, 0, 0, 0, (i % 2) * 4, 1);
  world_.words[10] = k3_word_of(0, 0, 0, 0, 0, 2);
  world_.words[15] = k3_word_of(0, 0, 0, 0, 0, 4);
  begin();
  ASSERT_EQ(world_.hits.size(), 2u);
  EXPECT_EQ(g_kind3_counts.dropped_hits, 2u);
  EXPECT_FLOAT_EQ(world_.hits[0].depth, kKind3ShotDepth);
  EXPECT_FLOAT_EQ(world_.hits[1].step, 2.0f);
  EXPECT_EQ(g_kind3_counts.flights, 3u);
  EXPECT_EQ(g_kind3_counts.dropped_flights, 2u);
  EXPECT_FLOAT_EQ(world_.flight_store[3].time, kFlightUnplaced) << "nothing past the table";
}

TEST_F(Kind3Test, BurstsLeaveTheBodyAndMeetDepthZeroAtTheirMeetingTime) {
  chart(30);
  world_.words[20] = k3_word_of(2, 4, 0, 0);
  Kind3Mode* m = begin();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(g_kind3_counts.bursts, 1u);
  EXPECT_EQ(g_kind3_counts.unsettled, 0u);
  ASSERT_EQ(m->launch_count, 1u);
  const Kind3Launch& l = m->launches[0];
  EXPECT_EQ(l.source, 2);
  EXPECT_EQ(l.kind_class, 0);
  const f32 t = l.time + kKind3BurstRelease;
  // The placed body point at T is as far from depth 0 as T is from the release.
  const f32 s = kind3_scale(&m->set_piece);
  const Vec4 p = math_vec4(kKind3Tuning.body_node[0] * s, kKind3Tuning.body_node[1] * s,
                           kKind3Tuning.body_node[2] * s, 1.0f);
  const Vec4 at = math_mat34_transform_point(kind3_position(&m->set_piece, t), p);
  EXPECT_NEAR(t - 24.0f, at.x - (-16.0f), 0.1f);
  const ChartObject& o = m->objects.objects[0];
  EXPECT_EQ(o.kind, 4);
  EXPECT_FLOAT_EQ(o.parts[0].time, 24.0f);
  EXPECT_FLOAT_EQ(o.parts[0].position[0], at.x);
}

// ---- The set piece's motion ----------------------------------------------------------------

class Kind3MotionTest : public Kind3Test {
 protected:
  SetPiece3 sp3_{};
  void set_up(u32 difficulty) {
    sp3_ = SetPiece3{};
    kind3_setpiece_setup(&sp3_, 0.0f, difficulty, 0);
  }
};

TEST_F(Kind3MotionTest, AtDifficultyZeroTheBodyTurnsAndMovesBetweenStationsOverTheSameSteps) {
  set_up(0);
  const f32 s0 = sp3_.limbs[0].station;
  const f32 s1 = sp3_.limbs[1].station;
  EXPECT_TRUE(std::isfinite(s0) && std::isfinite(s1));
  EXPECT_NE(s0, s1);
  struct Case {
    f32 t, swing_deg, share;  // share: how far from limb 1's station to limb 0's
  };
  const Case cases[] = {{0.0f, -90.0f, 0.0f},   {1184.0f, -90.0f, 0.0f}, {1188.0f, -78.75f, 0.125f},
                        {1192.0f, -45.0f, 0.5f}, {1196.0f, -11.25f, 0.875f}, {1200.0f, 0.0f, 1.0f},
                        {2000.0f, 0.0f, 1.0f}};
  for (const Case& c : cases) {
    EXPECT_NEAR(kind3_swing(&sp3_, c.t), c.swing_deg * kK3TestDeg, 1e-5f) << c.t;
    EXPECT_NEAR(kind3_range(&sp3_, c.t), s1 + (s0 - s1) * c.share, 1e-3f) << c.t;
  }
  EXPECT_EQ(sp3_.clamped, 0u);
  // The entity's stack: the wobble, then the two sways.
  ASSERT_EQ(sp3_.entity.modifiers.count, 3);
  EXPECT_EQ(sp3_.entity.modifiers.items[0], &sp3_.wobble.base);
  EXPECT_EQ(sp3_.entity.modifiers.items[1], &sp3_.sways[0].base);
  EXPECT_EQ(sp3_.entity.modifiers.items[2], &sp3_.sways[1].base);
}

TEST_F(Kind3MotionTest, AfterTheEndStepTheBodySpringsToRangeSixtyWithoutOvershoot) {
  set_up(3);
  const f32 d = sp3_.limbs[0].station - kKind3FarRange;
  EXPECT_NEAR(kind3_range(&sp3_, kKind3EndStep), kKind3FarRange + d, 1e-3f);
  EXPECT_NEAR(kind3_range(&sp3_, kKind3EndStep + 8.0f), kKind3FarRange + 0.736f * d, 0.002f * std::fabs(d));
  EXPECT_NEAR(kind3_range(&sp3_, kKind3EndStep + 40.0f), kKind3FarRange + 0.040f * d, 0.001f * std::fabs(d));
  for (f32 t = kKind3EndStep; t < kKind3EndStep + 400.0f; t += 3.0f) {
    EXPECT_GE((kind3_range(&sp3_, t) - kKind3FarRange) * d, 0.0f) << t;
  }
}

TEST_F(Kind3MotionTest, BackwardsAcrossAPathKeyEqualsForwards) {
  set_up(2);
  std::vector<Mat34> forward;
  for (f32 t = 1140.0f; t <= 1190.0f; t += 0.75f) forward.push_back(kind3_limb_frame(&sp3_, t));
  size_t i = forward.size();
  for (f32 t = 1140.0f + 0.75f * static_cast<f32>(forward.size() - 1); i > 0; t -= 0.75f) {
    const Mat34 back = kind3_limb_frame(&sp3_, t);
    --i;
    EXPECT_EQ(std::memcmp(&back, &forward[i], sizeof(Mat34)), 0) << t;
  }
  // The swing turns about the body's origin: the limb frame keeps its translation.
  const Mat34 body = kind3_position(&sp3_, 1160.0f);
  const Mat34 limb = kind3_limb_frame(&sp3_, 1160.0f);
  for (u32 r = 0; r < 3; ++r) EXPECT_FLOAT_EQ(limb.r[r].w, body.r[r].w);
}

TEST_F(Kind3MotionTest, TheSpinIsZeroAtABeatAndFullAStepAway) {
  const f32 beats[3] = {10.0f, 20.0f, 30.0f};
  struct Case {
    f32 v, c, deg;
  };
  const Case cases[] = {{20.0f, 1.0f, 0.0f},   {20.5f, 1.0f, -30.0f}, {19.75f, 1.0f, -7.5f},
                        {21.0f, 0.35f, -21.0f}, {15.0f, 1.0f, -60.0f}, {-5.0f, 0.2f, -12.0f}};
  for (const Case& c : cases) EXPECT_NEAR(kind3_spin(beats, 3, c.v, c.c), c.deg * kK3TestDeg, 1e-5f) << c.v;
  EXPECT_NEAR(kind3_spin(nullptr, 0, 5.0f, 1.0f), -60.0f * kK3TestDeg, 1e-6f);
}

TEST_F(Kind3MotionTest, TheLaunchOffsetIsLimbOnesThrowUntilLimbZeroAppears) {
  set_up(4);
  EXPECT_FLOAT_EQ(kind3_launch_offset(&sp3_, 1179.0f), kKind3Tuning.throw_length[1]);
  EXPECT_FLOAT_EQ(kind3_launch_offset(&sp3_, 1180.0f), kKind3Tuning.throw_length[0]);
  EXPECT_FLOAT_EQ(kind3_arrival_fade(&sp3_, -1.0f), 0.0f);
  EXPECT_FLOAT_EQ(kind3_arrival_fade(&sp3_, 2.0f), 0.5f);
  EXPECT_FLOAT_EQ(kind3_arrival_fade(&sp3_, 9.0f), 1.0f);
}

}  // namespace

// ---- Action planning ------------------------------------------------------------------------

namespace {

// A generated collision model placed in the arena (its solid, then its
// shape list) and checked, as a level's loader leaves it.
const void* k3t_place_shapes(const content::CollisionContent& c) { return content::collision_place(c, &g_arena); }

// Song play's field pick as the fixture's view has it (depth scale 1, the
// ray from a lane's point at field depth 0): the hit's distance along the
// model's first axis is its field depth.
bool k3t_pick(const Mat34& model, Vec4 ray_origin, f32* out, u32, const void* shapes) {
  Vec4 origin = math_mat34_transform_point(model, math_vec4(ray_origin.x, ray_origin.y, ray_origin.z, 1.0f));
  const Vec4 axis = math_mat34_column(model, 0);
  origin.w = 100.0f;
  Vec4 distance{}, normal{};
  if (coll_ray_cast_shapes(static_cast<const CollShapeList*>(shapes), origin, axis, &distance, &normal) == nullptr) return false;
  *out = distance.x * axis.x;
  return true;
}

// Objects whose parts the planner reads: a run of `parts` parts from
// `first` half a step apart, or a burst with its first part at `first`.
// The shots meet the generated collision models.
class Kind3PlanTest : public Kind3Test {
 protected:
  SetPiece3 sp3_{};
  ChartObject objects_[8]{};
  ChartObjectPart parts_[8][8]{};
  ChartObjectPool pool_{};
  Kind3Launch launches_[8]{};
  u32 launch_count_ = 0;

  void SetUp() override {
    Kind3Test::SetUp();
    const std::vector<content::CollisionContent> models = content::kind3_collision_models();
    g_kind3_given = Kind3GivenContent{k3t_place_shapes(models[0]), k3t_place_shapes(models[1])};
    ASSERT_NE(g_kind3_given.body_shapes, nullptr);
    ASSERT_NE(g_kind3_given.part_shapes, nullptr);
    g_ship_host.pick_field_point = k3t_pick;
    kind3_setpiece_setup(&sp3_, 0.0f, 0, 0);
    pool_.objects = objects_;
    pool_.count = 0;
    launch_count_ = 0;
    sp3_.objects = &pool_;
  }
  i32 object(u8 kind, u8 lane, f32 first, i32 parts) {
    const i32 n = pool_.count++;
    ChartObject& o = objects_[n];
    o.parts = parts_[n];
    o.part_count = parts;
    o.kind = kind;
    o.lane = lane;
    for (i32 p = 0; p < parts; ++p) {
      parts_[n][p].time = first + 0.5f * static_cast<f32>(p);
      parts_[n][p].velocity[0] = -1.0f;
      parts_[n][p].velocity[1] = 0.1f * static_cast<f32>(p);
    }
    return n;
  }
  void launch(i32 n, f32 time, u8 source, u8 kind_class) {
    ASSERT_TRUE(kind3_launch_insert(launches_, &launch_count_, 8, Kind3Launch{n, time, source, kind_class}));
  }
  Kind3PlanInput input() {
    Kind3PlanInput in{};
    in.sp3 = &sp3_;
    in.pool = &pool_;
    in.launches = launches_;
    in.launch_count = launch_count_;
    in.lanes = 5;
    in.steps_per_beat = 4.0f;
    return in;
  }
  // The limb's keys of the given kinds, in order, as (kind, time).
  std::vector<std::pair<u32, f32>> keys(u32 limb, std::initializer_list<u32> kinds) const {
    std::vector<std::pair<u32, f32>> out;
    const Kind3Limb& l = sp3_.limbs[limb];
    for (u32 i = 0; i < l.count; ++i) {
      for (const u32 k : kinds)
        if (l.keys[i].kind == k) out.emplace_back(l.keys[i].kind, l.keys[i].time);
    }
    return out;
  }
};

using K3KeyList = std::vector<std::pair<u32, f32>>;

TEST_F(Kind3PlanTest, ThrowKeysFollowTheGapsBetweenThrows) {
  struct Case {
    const char* what;
    std::vector<f32> run_starts;    // row-5 runs of limb 1 (4 parts: they end 1.5 steps later)
    std::vector<f32> burst_times;
    K3KeyList expect;                 // the limb's keys of kinds 2, 3 and 7 in order
  };
  // Limb 1 (difficulty 0) appears at 296 and throws until limb 0 appears at 1200.
  const Case cases[] = {
      {"first run", {400.0f}, {}, {{2, 396.0f}, {3, 398.0f}, {2, 403.5f}}},
      {"3 steps after", {400.0f, 404.5f}, {}, {{2, 396.0f}, {3, 398.0f}, {2, 402.5f}, {3, 404.5f}, {2, 408.0f}}},
      {"12 steps after",
       {400.0f, 413.5f},
       {},
       {{2, 396.0f}, {3, 398.0f}, {2, 403.5f}, {2, 409.5f}, {3, 411.5f}, {2, 417.0f}}},
      {"bursts 6 apart brace once", {}, {500.0f, 506.0f}, {{2, 496.0f}, {7, 498.0f}, {2, 508.0f}}},
      {"a burst right after a run is not braced",
       {400.0f},
       {403.0f},
       {{2, 396.0f}, {3, 398.0f}, {2, 403.5f}}},
  };
  for (const Case& c : cases) {
    SetUp();
    for (const f32 s : c.run_starts) launch(object(5, 1, s, 4), s, 0, 1);
    for (const f32 t : c.burst_times) launch(object(4, 2, t + 4.0f, 1), t, 2, 0);
    Kind3PlanCounts counts{};
    kind3_plan_throws(input(), &counts);
    EXPECT_EQ(keys(1, {2, 3, 7}), c.expect) << c.what;
    // The 12-step gap rests in between, with the idle key 4 steps after the end.
    if (std::string(c.what) == "12 steps after") {
      const K3KeyList idle = keys(1, {1});
      EXPECT_NE(std::find(idle.begin(), idle.end(), std::make_pair(1u, 405.5f)), idle.end());
    }
    const Kind3Limb& l = sp3_.limbs[1];
    for (u32 i = 1; i < l.count; ++i) EXPECT_LE(l.keys[i - 1].time, l.keys[i].time) << c.what << " at " << i;
  }
}

TEST_F(Kind3PlanTest, ALimbWithNothingToThrowOpensRestsGesturesAndStows) {
  Kind3PlanCounts counts{};
  kind3_plan_throws(input(), &counts);
  const Kind3Limb& l = sp3_.limbs[2];
  ASSERT_GE(l.count, 5u);
  EXPECT_EQ(l.keys[0].kind, 1u);
  EXPECT_EQ(l.keys[1].kind, 2u);
  EXPECT_EQ(l.keys[2].kind, 1u);
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(l.keys[i].time, -1e30f);
  EXPECT_EQ(l.keys[l.count - 2].kind, 5u);
  EXPECT_FLOAT_EQ(l.keys[l.count - 2].time, 2240.0f);
  EXPECT_EQ(l.keys[l.count - 1].kind, 6u);
  EXPECT_FLOAT_EQ(l.keys[l.count - 1].time, 2248.0f);
  EXPECT_FLOAT_EQ(l.keys[l.count - 1].a, kKind3Tuning.stowed[2]);
  // Between them only gestures: each kind 0 is followed 16 steps later by
  // kind 1, starts at least 64 steps after the previous one's end and
  // before 2224, and ends at least 2 steps before the stow.
  f32 from = 1204.0f;
  u32 gestures = 0;
  for (u32 i = 3; i + 2 < l.count; i += 2) {
    ASSERT_EQ(l.keys[i].kind, 0u) << i;
    ASSERT_EQ(l.keys[i + 1].kind, 1u) << i;
    EXPECT_FLOAT_EQ(l.keys[i + 1].time, l.keys[i].time + 16.0f);
    EXPECT_GE(l.keys[i].time, from + 64.0f);
    EXPECT_LT(l.keys[i].time, 2224.0f);
    EXPECT_LE(l.keys[i + 1].time + 2.0f, 2240.0f);
    from = l.keys[i + 1].time;
    ++gestures;
  }
  EXPECT_GE(gestures, 1u);
}

TEST_F(Kind3PlanTest, BodyThrowsRestBetweenFarBurstsAndMissedShotsKeepTheirDepth) {
  // Bursts whose first parts are 10 and then 5 steps apart, all before the
  // body moves, so that their throw times are as far apart.
  launch(object(4, 2, 300.0f, 1), 296.0f, 2, 0);
  launch(object(4, 2, 310.0f, 1), 306.0f, 2, 0);
  launch(object(4, 2, 315.0f, 1), 311.0f, 2, 0);
  Kind3PlanCounts counts{};
  kind3_plan_body(input(), &counts);
  // From the first throw on (idle actions may come before it).
  u32 first = 0;
  while (first < sp3_.body_count && sp3_.body_keys[first].kind != 4) ++first;
  ASSERT_GE(sp3_.body_count, first + 10);
  const Kind3BodyKey* k = sp3_.body_keys + first;
  const f32 tau = k[1].time;
  const K3KeyList expect = {{4, tau - 2.0f},  {5, tau},         {4, tau + 2.0f},  {3, tau + 4.0f},  {4, tau + 8.0f},
                          {5, tau + 10.0f}, {4, tau + 13.0f}, {5, tau + 15.0f}, {4, tau + 17.0f}, {3, tau + 19.0f}};
  for (u32 i = 0; i < 10; ++i) {
    EXPECT_EQ(k[i].kind, expect[i].first) << i;
    EXPECT_NEAR(k[i].time, expect[i].second, 1e-3f) << i;
  }
  EXPECT_LT(tau, 300.0f) << "the body throws before its burst's first part";
  EXPECT_FLOAT_EQ(k[2].value, k[1].value) << "the rest leaves from the throw's angle";
  EXPECT_GT(counts.beat_times, 0u);
  for (u32 i = 1; i < sp3_.beat_count; ++i) EXPECT_LE(sp3_.beats[i - 1], sp3_.beats[i]);
  // Shots before any limb appears, one per lane: the middle lane meets the
  // body, the lanes beside it the small parts (a flinch each), the outer
  // lanes nothing.
  const Kind3Fire fires[5] = {{100.0f, 0, 0}, {100.0f, 1, 1}, {100.0f, 2, 2}, {100.0f, 3, 3}, {100.0f, 4, 4}};
  Kind3PlanInput in = input();
  in.fires = fires;
  in.fire_count = 5;
  f32 depth[5] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
  Kind3PlanCounts shots{};
  kind3_shot_depths(in, depth, 5, &shots);
  EXPECT_FLOAT_EQ(depth[0], kKind3ShotDepth);
  EXPECT_FLOAT_EQ(depth[4], kKind3ShotDepth);
  for (u32 lane = 1; lane < 4; ++lane) EXPECT_GT(depth[lane], kKind3RestRange) << lane;
  EXPECT_LT(depth[2], depth[1]) << "the body stands in front of the small parts";
  EXPECT_EQ(shots.limb_hits, 0u);
  EXPECT_EQ(shots.body_hits, 1u);
  EXPECT_EQ(shots.part_hits, 2u);
  EXPECT_EQ(shots.flinch_keys, 2u);
  for (const Kind3SmallPart& p : sp3_.small_poses) {
    ASSERT_EQ(p.flinch.count, 1u);
    EXPECT_FLOAT_EQ(p.flinch.keys[0].time, 100.0f);
    EXPECT_FLOAT_EQ(p.flinch.keys[0].velocity, kKind3FlinchImpulse);
  }
}

}  // namespace

namespace {

TEST_F(Kind3MotionTest, ALimbShowsSixteenStepsEarlyHoldingItsPoseAtItsAppearance) {
  set_up(4);  // limb 1 appears at 248
  Mat34 m;
  EXPECT_FALSE(kind3_limb_placement(&sp3_, 1, 231.9f, &m));
  EXPECT_TRUE(kind3_limb_placement(&sp3_, 1, 232.0f, &m));
  Mat34 hang_early, second_early, hang, second;
  kind3_limb_pose(&sp3_, 1, 240.0f, &hang_early, &second_early);
  kind3_limb_pose(&sp3_, 1, 248.0f, &hang, &second);
  EXPECT_EQ(std::memcmp(&hang_early, &hang, sizeof hang), 0);
  EXPECT_EQ(std::memcmp(&second_early, &second, sizeof second), 0);
  // Flying in: moved by the arrival velocity × τ, landing at its place at G.
  Mat34 before;
  ASSERT_TRUE(kind3_limb_placement(&sp3_, 1, 244.0f, &before));
  const Mat34 placed = math_mat34_mul(kind3_limb_frame(&sp3_, 244.0f), hang);
  EXPECT_NEAR(before.r[0].w - placed.r[0].w, 40.0f, 1e-3f);
  EXPECT_NEAR(before.r[1].w - placed.r[1].w, 20.0f, 1e-3f);
  EXPECT_NEAR(before.r[2].w - placed.r[2].w, 0.0f, 1e-3f);
  Mat34 at_g;
  ASSERT_TRUE(kind3_limb_placement(&sp3_, 1, 248.0f, &at_g));
  const Mat34 landed = math_mat34_mul(kind3_limb_frame(&sp3_, 248.0f), hang);
  EXPECT_EQ(std::memcmp(&at_g, &landed, sizeof at_g), 0);
}

// Forward to 1500, back to 1100 and forward again: at every visual time
// met on each pass the body, the limbs and the draw's digest agree.
TEST_F(Kind3Test, ARewoundSetPieceRepeatsItsTransformsAndDraws) {
  chart(1600);
  world_.difficulty = 3;
  for (u32 i = 300; i < 1500; i += 37) world_.words[i] = k3_word_of(i % 5, 4);
  for (u32 i = 320; i < 1500; i += 90) {
    world_.words[i] = k3_word_of(0, 0, 1 + i % 3, 5);
    world_.words[i + 1] = k3_word_of(0, 0, 1 + i % 3, 5);
  }
  for (u32 i = 340; i < 1500; i += 110) {
    world_.words[i] = k3_word_of(i % 4, 6);
    world_.words[i + 1] = k3_word_of(i % 4, 6);
  }
  Kind3Mode* m = begin();
  ASSERT_NE(m, nullptr);
  EXPECT_GT(g_kind3_counts.limb_keys, 0u);
  EXPECT_GT(g_kind3_counts.body_keys, 0u);
  struct Seen {
    Mat34 body;
    Mat34 hang[kKind3Limbs];
    Mat34 parts[2 + 4 + 4 * 3 + 1];  // small parts, mid parts, chain joints, the body node
    f32 spin;
    u32 digest;
  };
  auto same = [](const Seen& a, const Seen& b) {
    return std::memcmp(&a.body, &b.body, sizeof a.body) == 0 && std::memcmp(a.hang, b.hang, sizeof a.hang) == 0 &&
           std::memcmp(a.parts, b.parts, sizeof a.parts) == 0 && a.spin == b.spin && a.digest == b.digest;
  };
  auto at = [&](f32 v) {
    m->base.ops->update(&m->base, nullptr, v, 0.0f, 0, 0);
    Seen s{};
    s.body = m->set_piece.entity.current;
    for (u32 i = 0; i < kKind3Limbs; ++i) s.hang[i] = m->set_piece.limbs[i].hang;
    const SetPiece3& sp = m->set_piece;
    u32 n = 0;
    for (const Kind3SmallPart& p : sp.small_poses) s.parts[n++] = p.pose;
    for (const Mat34& p : sp.mid_poses) s.parts[n++] = p;
    for (const Kind3Chain& c : sp.chain_poses)
      for (const Mat34& j : c.joints) s.parts[n++] = j;
    s.parts[n] = sp.body_node;
    s.spin = sp.spin;
    s.digest = kind3_frame_digest(&m->set_piece, v);
    return s;
  };
  std::vector<f32> times;
  for (f32 v = 1100.0f; v <= 1500.0f; v += 2.5f) times.push_back(v);
  std::vector<Seen> first;
  for (f32 v = 0.0f; v < 1100.0f; v += 7.0f) at(v);
  for (const f32 v : times) first.push_back(at(v));
  for (size_t i = times.size(); i > 0; --i) {
    const Seen s = at(times[i - 1]);
    EXPECT_TRUE(same(s, first[i - 1])) << "backwards at " << times[i - 1];
  }
  for (size_t i = 0; i < times.size(); ++i) {
    const Seen s = at(times[i]);
    EXPECT_TRUE(same(s, first[i])) << "forwards again at " << times[i];
  }
}

}  // namespace

// ---- The parts, the arrival, the lights, the draw and the marker -----------------------------

namespace {

// The rotation part of two transforms agrees.
void k3_expect_rotation(const Mat34& got, const Mat34& want, const char* what, f32 v) {
  for (u32 r = 0; r < 3; ++r) {
    EXPECT_NEAR(got.r[r].x, want.r[r].x, 1e-5f) << what << " at " << v << " row " << r;
    EXPECT_NEAR(got.r[r].y, want.r[r].y, 1e-5f) << what << " at " << v << " row " << r;
    EXPECT_NEAR(got.r[r].z, want.r[r].z, 1e-5f) << what << " at " << v << " row " << r;
  }
}

Mat34 k3_rx(f32 deg) { return math_mat34_rotation_x(std::sin(deg * kK3TestDeg), std::cos(deg * kK3TestDeg)); }
Mat34 k3_ry(f32 deg) { return math_mat34_rotation_y(std::sin(deg * kK3TestDeg), std::cos(deg * kK3TestDeg)); }

TEST_F(Kind3MotionTest, PartsTurnByTheirAnglesAndOnlyTheFadedOnesWaitForTheArrival) {
  set_up(0);  // arrival at 0: the fade is v / 4 up to 1
  // Before the arrival the small and mid parts stand at their binds; the
  // chains sway from the start.
  const Mat34 small = kind3_small_part_pose(&sp3_, 1, -3.0f);
  const Mat34 mid = kind3_mid_part_pose(&sp3_, 2, -3.0f);
  k3_expect_rotation(small, math_mat34_identity(), "small part", -3.0f);
  k3_expect_rotation(mid, math_mat34_identity(), "mid part", -3.0f);
  EXPECT_FLOAT_EQ(mid.r[1].w, kKind3PartNodes.mid[2][1]);
  Mat34 joints[3];
  kind3_chain_pose(&sp3_, 0, -3.0f, joints);
  EXPECT_GT(std::fabs(joints[0].r[1].z - k3_rx(-25.0f).r[1].z), 0.0f) << "the chain sways before the arrival";
  // Without their wobble the chain joints take their rest angles and lengths.
  for (Kind3Wobble& w : sp3_.chains[3]) w.terms = 0;
  kind3_chain_pose(&sp3_, 3, 50.0f, joints);
  k3_expect_rotation(joints[0], k3_rx(-25.0f), "joint 1", 50.0f);
  k3_expect_rotation(joints[1], k3_rx(55.0f), "joint 2", 50.0f);
  k3_expect_rotation(joints[2], k3_rx(-45.0f), "joint 3", 50.0f);
  EXPECT_FLOAT_EQ(joints[0].r[0].w, kKind3PartNodes.chains[3][0]);
  EXPECT_FLOAT_EQ(joints[1].r[2].w, kKind3PartNodes.chain_lengths[0]);
  EXPECT_FLOAT_EQ(joints[2].r[2].w, kKind3PartNodes.chain_lengths[1]);
  // A mid part after the fade: Ry(W2) Rx(W1) by its rows.
  const f32 v = 37.0f;
  const f32 a = kind3_wobble(&sp3_.mid_parts[1][0], v);
  const f32 b = kind3_wobble(&sp3_.mid_parts[1][1], v);
  ASSERT_NE(a, 0.0f);
  Mat34 want;
  want.r[0] = math_vec4(std::cos(b), std::sin(a) * std::sin(b), std::cos(a) * std::sin(b), 0.0f);
  want.r[1] = math_vec4(0.0f, std::cos(a), -std::sin(a), 0.0f);
  want.r[2] = math_vec4(-std::sin(b), std::sin(a) * std::cos(b), std::cos(a) * std::cos(b), 0.0f);
  k3_expect_rotation(kind3_mid_part_pose(&sp3_, 1, v), want, "mid part", v);
  // Half faded at v = 2; a flinch adds its spring's value.
  const f32 w_half = 0.5f * kind3_wobble(&sp3_.small_parts[0], 2.0f);
  k3_expect_rotation(kind3_small_part_pose(&sp3_, 0, 2.0f), math_mat34_rotation_x(std::sin(w_half), std::cos(w_half)),
                     "half-faded small part", 2.0f);
  KeyFrame store[4];
  game_keylist_init(&sp3_.small_poses[0].flinch, store, 4);
  const f32 rate = kKind3FlinchRate;
  ASSERT_TRUE(game_keylist_push(&sp3_.small_poses[0].flinch, &rate, 3.0f, -0.5f));
  const f32 flinch = game_keylist_sample(&sp3_.small_poses[0].flinch, &rate, 2.0f);
  ASSERT_LT(flinch, 0.0f);
  const f32 both = flinch + w_half;
  k3_expect_rotation(kind3_small_part_pose(&sp3_, 0, 2.0f), math_mat34_rotation_x(std::sin(both), std::cos(both)),
                     "flinching small part", 2.0f);
}

TEST_F(Kind3MotionTest, TheBodyNodeTurnsByItsKeyAndTheLoopCloses) {
  set_up(0);
  const Kind3BodyKey keys[] = {{kK3Gesture, 100.0f, 0.0f}, {kK3Idle, 200.0f, 0.0f},   {kK3Ease, 300.0f, 0.0f},
                               {kK3Hold, 400.0f, 0.3f},    {kK3Follow, 500.0f, 0.2f}, {kK3Hold, 510.0f, 0.6f},
                               {kK3Stow, 600.0f, -0.4f}};
  sp3_.body_keys = keys;
  sp3_.body_count = static_cast<u16>(std::size(keys));
  const f32 e3 = std::exp(-3.0f);
  const f32 half_loop = 0.25f + 0.75f * std::cos(3.14159265f / 4.0f);
  auto loop = [](f32 x, f32 y) {
    const f32 a = -45.0f * kK3TestDeg * x, b = -45.0f * kK3TestDeg * y;
    return math_mat34_rotation_yx(math_vec4(std::sin(a), std::sin(b), 0.0f, 0.0f),
                                  math_vec4(std::cos(a), std::cos(b), 1.0f, 0.0f));
  };
  struct Case {
    f32 v;
    Mat34 want;
    const char* what;
  };
  const Case cases[] = {
      {101.5f, k3_ry(22.5f), "kind 0 turning in"},
      {106.0f, k3_ry(45.0f), "kind 0 held"},
      {110.5f, k3_ry(22.5f), "kind 0 turning back"},
      {201.0f, math_mat34_identity(), "kind 1 before its shake"},
      {204.0f, k3_ry(35.0f * (-1.0f + 4.0f * e3)), "kind 1 towards -1"},
      {208.0f, k3_ry(35.0f * (1.0f - 8.0f * e3)), "kind 1 towards +1"},
      {300.0f, loop(0.0f, 0.0f), "kind 2 at the loop's start"},
      {306.0f, loop(half_loop, half_loop), "kind 2 half way round"},
      {405.0f, k3_rx(0.3f / kK3TestDeg), "kind 3 holds"},
      {505.0f, k3_rx(0.4f / kK3TestDeg), "kind 4 eases"},
      {601.0f, k3_rx(-0.4f / kK3TestDeg), "kind 5 holds"},
  };
  for (const Case& c : cases) k3_expect_rotation(kind3_body_node_pose(&sp3_, c.v), c.want, c.what, c.v);
  // Backwards over the same keys gives the same turns.
  for (size_t i = std::size(cases); i > 0; --i) {
    const Case& c = cases[i - 1];
    k3_expect_rotation(kind3_body_node_pose(&sp3_, c.v), c.want, c.what, c.v);
  }
  // The loop: its corners, closed, and without jumps.
  const f32 pi = 3.14159265f;
  const f32 corners[][3] = {{0.0f, 0.0f, 0.0f},
                            {0.75f, 0.75f, 0.0f},
                            {0.75f + pi / 8.0f, 1.0f, 0.25f},
                            {0.75f + pi / 2.0f, 0.25f, 1.0f},
                            {0.75f + 5.0f * pi / 8.0f, 0.0f, 0.75f},
                            {3.4634955f, 0.0f, 0.0f}};
  for (const auto& c : corners) {
    f32 x = -1.0f, y = -1.0f;
    kind3_loop_point(c[0], &x, &y);
    EXPECT_NEAR(x, c[1], 1e-4f) << c[0];
    EXPECT_NEAR(y, c[2], 1e-4f) << c[0];
  }
  f32 px = 0.0f, py = 0.0f;
  for (f32 d = 0.001f; d <= 3.4634955f; d += 0.001f) {
    f32 x = 0.0f, y = 0.0f;
    kind3_loop_point(d, &x, &y);
    EXPECT_LT(std::hypot(x - px, y - py), 0.0015f) << d;
    px = x;
    py = y;
  }
}

// A mesh-parts draw as the host was handed it.
struct K3MeshDraw {
  u64 key;
  Mat34 current;
  Mat34 previous;
  std::vector<u32> hashes;
  std::vector<Mat34> nodes;
};
struct K3DrawWorld {
  u32 drawn = 0;
  std::vector<u64> keys;
  std::vector<K3MeshDraw> draws;
  std::vector<u64> marked;
  std::vector<u32> levels;
};
K3DrawWorld* g_k3d = nullptr;

// The models a test's level holds: each key's fake model is the key's
// place in this table (the main model, the spin part, limb 0's model, the
// third and the fourth models, the model limbs 1 and 3 share).
const u64 kK3TestModels[] = {(u64{kKind3MainModel} << 32) | kKind3ModelFamily,
                             (u64{kKind3SpinModel} << 32) | kKind3ModelFamily,
                             (u64{0x655CB05Du} << 32) | kKind3ModelFamily,
                             (u64{kKind3ThirdModel} << 32) | kKind3ModelFamily,
                             (u64{kKind3FourthModel} << 32) | kKind3ModelFamily,
                             (u64{0x113DA315u} << 32) | kKind3ModelFamily};

bool k3_same(const Mat34& a, const Mat34& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class Kind3DrawTest : public Kind3Test {
 protected:
  K3DrawWorld draw_world_;
  SetPieceOps saved_ops_ = g_setpiece_ops;
  void SetUp() override {
    Kind3Test::SetUp();
    g_k3d = &draw_world_;
    g_kind3_draws = Kind3DrawRecord{};
    batch_lights_clear();
    fx_trigger_spawns_clear();
    g_setpiece_ops = SetPieceOps{};
    g_setpiece_ops.model = [](u64 key, u32* item) -> const ModelAsset* {
      for (const u64& k : kK3TestModels) {
        if (k == key) {
          *item = 1;
          return reinterpret_cast<const ModelAsset*>(&k);
        }
      }
      return nullptr;
    };
    g_setpiece_ops.draw_mesh_parts = [](const void*, const ModelAsset* model, const Mat34& current,
                                        const Mat34& previous, const u32* hashes, const Mat34* nodes, u32 count) {
      const u64 key = *reinterpret_cast<const u64*>(model);
      g_k3d->keys.push_back(key);
      g_k3d->draws.push_back(K3MeshDraw{key, current, previous, std::vector<u32>(hashes, hashes + count),
                                        std::vector<Mat34>(nodes, nodes + count)});
      return 2u;
    };
    g_ship_host.visual_position = [] { return g_k3w_visual; };
    g_ship_host.previous_position = [] { return g_k3w_previous; };
    g_ship_host.backwards = [] { return g_k3w_previous > g_k3w_visual; };
  }
  void TearDown() override {
    g_setpiece_ops = saved_ops_;
    g_k3d = nullptr;
    Kind3Test::TearDown();
  }
  static inline f32 g_k3w_visual = 0.0f;
  static inline f32 g_k3w_previous = 0.0f;
  // The frame at v after one at `previous`.
  void frame(Kind3Mode* m, f32 v, f32 previous) {
    g_k3w_visual = v;
    g_k3w_previous = previous;
    m->base.ops->update(&m->base, nullptr, v, 0.0f, 0, 0);
  }
};

TEST_F(Kind3DrawTest, TheArrivalFiresOnceEachWayAndTheLightsAreSetEveryFrame) {
  world_.words.assign(200, 0u);
  world_.words[40] = k3_word_of(0, 0, 0, 0, 0, 6);  // the arrival at step 40, 5 s
  Kind3Mode* m = begin();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->set_piece.arrival.def, &kMode3ArrivalSequence);
  EXPECT_FLOAT_EQ(m->set_piece.entity.arrival_trigger.time, 5.0f);
  struct Step {
    f32 v, previous;
    u32 spawns;  // spawns so far
  };
  // The effect starts 2 s (16 steps) ahead, lives to the arrival, and starts
  // again when the song runs back into its lead.
  const Step steps[] = {{10.0f, 9.0f, 0},  {23.0f, 22.0f, 0}, {25.0f, 23.0f, 1}, {35.0f, 25.0f, 1},
                        {50.0f, 35.0f, 1}, {38.0f, 50.0f, 2}, {30.0f, 38.0f, 2}, {10.0f, 30.0f, 2},
                        {30.0f, 10.0f, 3}};
  // The trigger's spawns among every trigger spawn (the sequence's events
  // spawn through theirs too).
  std::vector<u32> seeds;
  const EffectPool* pool = &m->set_piece.entity.arrival_pool;
  for (const Step& s : steps) {
    batch_lights_clear();
    const u32 before = g_fx_trigger_spawns.count;
    frame(m, s.v, s.previous);
    for (u32 n = before; n < g_fx_trigger_spawns.count; ++n) {
      const FxTriggerSpawn& spawn = g_fx_trigger_spawns.recent[n % kFxTriggerSpawnLog];
      if (spawn.pool == pool) seeds.push_back(spawn.seed);
    }
    EXPECT_EQ(g_kind3_draws.arrivals, s.spawns) << s.v;
    EXPECT_EQ(seeds.size(), s.spawns) << s.v;
    // Each spawn recorded with its seed and window: the 2 s lead to the
    // arrival at 5 s.
    EXPECT_EQ(g_kind3_effects.spawns, s.spawns) << s.v;
    if (s.spawns > 0) {
      EXPECT_EQ(g_kind3_effects.seed, seeds.back()) << s.v;
      EXPECT_FLOAT_EQ(g_kind3_effects.window[0], 3.0f) << s.v;
      EXPECT_FLOAT_EQ(g_kind3_effects.window[1], 5.0f) << s.v;
    }
    EXPECT_EQ(g_batch_lights.set_mask & 0xC00u, 0xC00u) << s.v;
    EXPECT_FLOAT_EQ(g_batch_lights.level[10], 1.0f);
  }
  // The definition: the main model's effect item, which this level (none)
  // does not hold, so the pool has no shells.
  EXPECT_EQ(g_kind3_effects.definition, (u64{kKind3MainModel} << 32) | 0xFA9A1E49u);
  EXPECT_EQ(g_kind3_effects.found, 0u);
  EXPECT_EQ(g_kind3_effects.shells, 0u);
  EXPECT_NE(g_kind3_effects.seed, 0u);
  // Every spawn of the trigger replays the first one's seed.
  ASSERT_EQ(seeds.size(), 3u);
  EXPECT_EQ(seeds[1], seeds[0]);
  EXPECT_EQ(seeds[2], seeds[0]);
  EXPECT_FLOAT_EQ(g_batch_lights.matrix[11].r[1].y, 1.0f);
}

TEST_F(Kind3DrawTest, TheDrawPlacesEveryModelItFindsFromTheArrivalAndCountsTheRest) {
  chart(1400);  // the arrival at 0; difficulty 0: limbs from 280, 304, 1184 and 1188
  Kind3Mode* m = begin();
  ASSERT_NE(m, nullptr);
  frame(m, -1.0f, -2.0f);
  m->base.ops->draw(&m->base, nullptr, nullptr);
  EXPECT_EQ(g_kind3_draws.frames, 0u) << "nothing but the arrival before its time";
  EXPECT_TRUE(draw_world_.keys.empty());
  struct Case {
    f32 v;
    u32 limbs, models, missing;
  };
  // The body, the spin part, two small parts, four mid parts and twelve
  // chain joints always; limbs 0, 1 and 3 have their models, limb 2 not.
  const Case cases[] = {{100.0f, 0, 20, 0}, {290.0f, 1, 21, 0}, {1190.0f, 4, 23, 1}};
  for (const Case& c : cases) {
    g_kind3_draws = Kind3DrawRecord{};
    draw_world_.keys.clear();
    frame(m, c.v, c.v - 1.0f);
    m->base.ops->draw(&m->base, nullptr, nullptr);
    EXPECT_EQ(g_kind3_draws.frames, 1u) << c.v;
    EXPECT_EQ(g_kind3_draws.limbs, c.limbs) << c.v;
    EXPECT_EQ(g_kind3_draws.models, c.models) << c.v;
    EXPECT_EQ(g_kind3_draws.records, 2 * c.models) << c.v << ": what the host queued";
    EXPECT_EQ(g_kind3_draws.no_model, c.missing) << c.v;
    EXPECT_EQ(g_kind3_draws.parts, 18u) << c.v;
    ASSERT_EQ(draw_world_.keys.size(), c.models) << c.v;
    const u64 order[] = {kK3TestModels[0], kK3TestModels[1], kK3TestModels[4], kK3TestModels[4]};
    for (u32 k = 0; k < 4; ++k) EXPECT_EQ(draw_world_.keys[k], order[k]) << c.v << " draw " << k;
    for (u32 k = 4; k < 20; ++k) EXPECT_EQ(draw_world_.keys[k], kK3TestModels[3]) << c.v << " draw " << k;
  }
}

// Each placement is drawn as its model's mesh parts at the update's current
// transform with the previous frame's as the previous one (the current one
// on the first frame), its posed nodes handed by name: the body's node at
// its pose, the spin part's twelve numbered nodes turned by the spin, the
// parts riding the body at both transforms, and a limb's outer part (its
// Q3 node) at its second transform, the limb placed again at the previous
// frame's time for its previous transform.
TEST_F(Kind3DrawTest, EachPlacementIsDrawnPosedWithItsPreviousTransform) {
  chart(1400);  // the arrival at 0; difficulty 0: limb 1 appears at step 296, drawn from 280
  Kind3Mode* m = begin();
  ASSERT_NE(m, nullptr);
  SetPiece3* sp3 = &m->set_piece;
  struct Step {
    f32 v, previous;
  };
  // The first frame after the reset takes the rest transform (the body at
  // time 0) as its previous one; then a frame forward and one back (a
  // rewind) across limb 1's appearance.
  const Step steps[] = {{290.0f, 289.0f}, {300.0f, 290.0f}, {296.5f, 300.0f}};
  Mat34 last_body = sp3->entity.current;
  EXPECT_TRUE(k3_same(last_body, kind3_position(sp3, 0.0f)));
  f32 last_v = 0.0f;
  for (u32 n = 0; n < std::size(steps); ++n) {
    const Step& st = steps[n];
    draw_world_.draws.clear();
    frame(m, st.v, st.previous);
    m->base.ops->draw(&m->base, nullptr, nullptr);
    const Mat34 body = sp3->entity.current;
    const Mat34 before = last_body;
    ASSERT_GE(draw_world_.draws.size(), 20u) << st.v;
    // The body: the main model with its posed node.
    const K3MeshDraw& b = draw_world_.draws[0];
    EXPECT_EQ(b.key, kK3TestModels[0]);
    EXPECT_TRUE(k3_same(b.current, body)) << st.v;
    EXPECT_TRUE(k3_same(b.previous, before)) << st.v;
    ASSERT_EQ(b.hashes, std::vector<u32>{kKind3BodyNode});
    EXPECT_TRUE(k3_same(b.nodes[0], kind3_body_node_pose(sp3, st.v))) << st.v;
    // The spin part: its twelve numbered nodes, each its ring place turned
    // by the spin angle about the depth axis.
    const K3MeshDraw& spin = draw_world_.draws[1];
    EXPECT_EQ(spin.key, kK3TestModels[1]);
    EXPECT_TRUE(k3_same(spin.current, body));
    EXPECT_TRUE(k3_same(spin.previous, before));
    ASSERT_EQ(spin.hashes.size(), kKind3SpinNodes);
    for (u32 k = 0; k < kKind3SpinNodes; ++k) {
      const char name[3] = {static_cast<char>('0' + (k + 1) / 10), static_cast<char>('0' + (k + 1) % 10), 0};
      EXPECT_EQ(spin.hashes[k], kind3_node_hash(name, kKind3SpinModel));
      const Mat34 want = math_mat34_mul(math_mat34_from_translation(math_vec4(
                                            kKind3PartNodes.spin[k][0], kKind3PartNodes.spin[k][1],
                                            kKind3PartNodes.spin[k][2], 1.0f)),
                                        math_mat34_from_angle(sp3->spin));
      for (u32 r = 0; r < 3; ++r) {
        EXPECT_NEAR(spin.nodes[k].r[r].x, want.r[r].x, 1e-6f) << k;
        EXPECT_NEAR(spin.nodes[k].r[r].w, want.r[r].w, 1e-6f) << k;
      }
    }
    // A small part rides the body at both transforms.
    const Mat34 small = kind3_small_part_pose(sp3, 1, st.v);
    const K3MeshDraw& part = draw_world_.draws[3];
    EXPECT_EQ(part.key, kK3TestModels[4]);
    EXPECT_TRUE(k3_same(part.current, math_mat34_mul(body, small))) << st.v;
    EXPECT_TRUE(k3_same(part.previous, math_mat34_mul(before, small))) << st.v;
    EXPECT_TRUE(part.hashes.empty());
    // Limb 1: its Q3 node at its second transform.
    ASSERT_EQ(draw_world_.draws.size(), 21u) << st.v;
    const K3MeshDraw& limb = draw_world_.draws[20];
    EXPECT_EQ(limb.key, kK3TestModels[5]);
    Mat34 at, second, was;
    ASSERT_TRUE(kind3_limb_placement(sp3, 1, st.v, &at, &second));
    EXPECT_TRUE(k3_same(limb.current, at)) << st.v;
    // Not yet placed at time 0: its previous transform is its current one.
    if (!kind3_limb_placement(sp3, 1, last_v, &was)) was = at;
    EXPECT_TRUE(k3_same(limb.previous, was)) << st.v;
    EXPECT_FALSE(k3_same(limb.previous, limb.current) && n > 0) << st.v << ": the limb moved between the frames";
    ASSERT_EQ(limb.hashes, std::vector<u32>{kKind3LimbQ3Node});
    EXPECT_TRUE(k3_same(limb.nodes[0], second)) << st.v;
    last_body = body;
    last_v = st.v;
  }
  EXPECT_EQ(g_kind3_draws.posed, 3u * (1 + kKind3SpinNodes + 1));
}

// The last level's chart at difficulty 5, played frame by frame forward to
// step 1500, back to 1100 and forward again: at every visual position met
// on each pass the body and limb transforms, the draw's records (the model
// and its placement) and the packet seeds (part trails, effect spawns) are
// the same.
struct K3Scripted {
  std::vector<std::pair<u64, Mat34>> draws;  // the model and its placement, then each posed node's matrix
  std::vector<u32> seeds;
};
K3Scripted* g_k3s = nullptr;

TEST_F(Kind3DrawTest, TheLastLevelScriptedForwardBackAndForwardAgainDrawsAlike) {
  world_.hit_capacity = 1u << 20;
  g_ship_host.steps_per_second = [] { return 9.0f; };
  g_ship_host.seconds_per_step = [] { return 1.0f / 9.0f; };
  g_ship_host.steps_per_beat = [] { return 4.0f; };
  const GeneratedChart* chart = nullptr;
  for (const GeneratedChart& c : kGeneratedCharts) {
    if (c.level == 9 && c.difficulty == 5 && c.alternate == 0) chart = &c;
  }
  ASSERT_NE(chart, nullptr);
  world_.words.assign(chart->words, chart->words + chart->step_count);
  world_.lanes = chart->lanes;
  world_.difficulty = 5;
  UpwardScope level;
  Kind3Mode* m = begin();
  ASSERT_NE(m, nullptr);
  K3Scripted seen;
  g_k3s = &seen;
  g_setpiece_ops.draw_mesh_parts = [](const void*, const ModelAsset* model, const Mat34& at, const Mat34&,
                                      const u32* hashes, const Mat34* nodes, u32 count) {
    const u64 key = *reinterpret_cast<const u64*>(model);
    g_k3s->draws.emplace_back(key, at);
    for (u32 k = 0; k < count; ++k) g_k3s->draws.emplace_back(hashes[k], nodes[k]);
    return 1u;
  };
  g_setpiece_ops.part_trail = [](const void*, u8, const Mat34*, u32, u32 seed) { g_k3s->seeds.push_back(seed); };
  struct Frame {
    Mat34 body;
    Mat34 hang[kKind3Limbs];
    std::vector<std::pair<u64, Mat34>> draws;
    std::vector<u32> seeds;
    u32 digest;
  };
  f32 previous = -1.0f;
  auto play = [&](f32 v) {
    seen = K3Scripted{};
    const u32 spawns = g_fx_trigger_spawns.count;
    frame(m, v, previous);
    m->base.ops->draw(&m->base, nullptr, nullptr);
    previous = v;
    for (u32 n = spawns; n < g_fx_trigger_spawns.count; ++n) {
      seen.seeds.push_back(g_fx_trigger_spawns.recent[n % kFxTriggerSpawnLog].seed);
    }
    Frame f;
    f.body = m->set_piece.entity.current;
    for (u32 i = 0; i < kKind3Limbs; ++i) f.hang[i] = m->set_piece.limbs[i].hang;
    f.draws = seen.draws;
    f.seeds = seen.seeds;
    f.digest = kind3_frame_digest(&m->set_piece, v);
    return f;
  };
  auto same = [](const Frame& a, const Frame& b) {
    if (std::memcmp(&a.body, &b.body, sizeof a.body) != 0 || std::memcmp(a.hang, b.hang, sizeof a.hang) != 0) return false;
    if (a.digest != b.digest || a.seeds != b.seeds || a.draws.size() != b.draws.size()) return false;
    for (size_t i = 0; i < a.draws.size(); ++i) {
      if (a.draws[i].first != b.draws[i].first ||
          std::memcmp(&a.draws[i].second, &b.draws[i].second, sizeof(Mat34)) != 0) {
        return false;
      }
    }
    return true;
  };
  // Frames of 0.75 steps (12 per second at 9 steps per second).
  constexpr f32 kStep = 0.75f;
  for (f32 v = 0.0f; v < 1100.0f; v += kStep) play(v);
  std::vector<f32> times;
  for (f32 v = 1100.0f; v <= 1500.0f; v += kStep) times.push_back(v);
  std::vector<Frame> first;
  for (const f32 v : times) first.push_back(play(v));
  u32 drawn = 0;
  for (const Frame& f : first) drawn += static_cast<u32>(f.draws.size());
  EXPECT_GT(drawn, times.size()) << "the body and its parts are drawn each frame";
  for (size_t i = times.size(); i > 0; --i) {
    EXPECT_TRUE(same(play(times[i - 1]), first[i - 1])) << "back at " << times[i - 1];
  }
  for (size_t i = 0; i < times.size(); ++i) {
    EXPECT_TRUE(same(play(times[i]), first[i])) << "forward again at " << times[i];
  }
  g_k3s = nullptr;
}

TEST_F(Kind3DrawTest, TheMarkerMarksTheSetPiecesItemsForItsLevelOnly) {
  GroupLayoutMasks masks{};
  const ModeMarkerOps saved = g_mode_marker_ops;
  g_mode_marker_ops.mark_key = [](u64 key, GroupLayoutMasks*, u32 level) {
    g_k3d->marked.push_back(key);
    g_k3d->levels.push_back(level);
  };
  mode_preload_mark(3, 9, nullptr);
  EXPECT_TRUE(draw_world_.marked.empty());
  mode_preload_mark(3, 9, &masks);
  g_mode_marker_ops = saved;
  ASSERT_EQ(draw_world_.marked.size(), kKind3PreloadKeys);
  for (const u32 level : draw_world_.levels) EXPECT_EQ(level, 9u);
  for (const u64 key : {kK3TestModels[0], kK3TestModels[1], kK3TestModels[2], kMode3ArrivalModelKey,
                        (u64{kKind3ExtraItem} << 32) | kKind3ModelFamily}) {
    EXPECT_NE(std::find(draw_world_.marked.begin(), draw_world_.marked.end(), key), draw_world_.marked.end())
        << std::hex << key;
  }
  // Limbs 1 and 3 share a model: every key once.
  std::vector<u64> sorted = draw_world_.marked;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

}  // namespace

// ---- Golden dumps of the last level's plans --------------------------------------------------

namespace {

// What the planning made for the set piece, a line per key: the four limb
// scripts, the body list and the body beat times.
std::string k3_plan_dump(const Kind3Mode* m) {
  std::string out;
  char line[128];
  const SetPiece3& sp = m->set_piece;
  for (u32 i = 0; i < kKind3Limbs; ++i) {
    const Kind3Limb& l = sp.limbs[i];
    for (u32 k = 0; k < l.count; ++k) {
      const Kind3LimbKey& key = l.keys[k];
      std::snprintf(line, sizeof line, "limb %u: %u %.3f %d %.3f %.3f\n", i, key.kind, static_cast<double>(key.time),
                    key.object, static_cast<double>(key.a), static_cast<double>(key.b));
      out += line;
    }
  }
  for (u32 k = 0; k < sp.body_count; ++k) {
    const Kind3BodyKey& key = sp.body_keys[k];
    std::snprintf(line, sizeof line, "body: %u %.3f %.3f\n", key.kind, static_cast<double>(key.time),
                  static_cast<double>(key.value));
    out += line;
  }
  for (u32 k = 0; k < sp.beat_count; ++k) {
    std::snprintf(line, sizeof line, "beat: %.3f\n", static_cast<double>(sp.beats[k]));
    out += line;
  }
  return out;
}

// The level-9 chart at difficulties 3 and 5 under this fixture's view, at
// the level's song's 9 steps per second and 4 steps per beat. With
// ZORVANE_WRITE_GOLDEN=1 the test writes the files instead of reading them.
TEST_F(Kind3Test, TheLastLevelsChartsPlanAsTheirGoldenDumps) {
  world_.hit_capacity = 1u << 20;
  g_ship_host.steps_per_second = [] { return 9.0f; };
  g_ship_host.seconds_per_step = [] { return 1.0f / 9.0f; };
  g_ship_host.steps_per_beat = [] { return 4.0f; };
  for (const u32 difficulty : {3u, 5u}) {
    const GeneratedChart* chart = nullptr;
    for (const GeneratedChart& c : kGeneratedCharts) {
      if (c.level == 9 && c.difficulty == difficulty && c.alternate == 0) chart = &c;
    }
    ASSERT_NE(chart, nullptr) << difficulty;
    world_.words.assign(chart->words, chart->words + chart->step_count);
    world_.lanes = chart->lanes;
    world_.difficulty = difficulty;
    world_.hits.clear();
    UpwardScope level;
    Kind3Mode* m = begin();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(g_kind3_counts.unsettled, 0u) << difficulty;
    EXPECT_EQ(g_kind3_counts.open_rings, 0u) << difficulty;
    const std::string dump = k3_plan_dump(m);
    const std::string path = std::string(ZORVANE_FIXTURES) + "/level9/kind3_plan_d" + std::to_string(difficulty) + ".txt";
    const char* write = std::getenv("ZORVANE_WRITE_GOLDEN");
    if (write != nullptr && std::string(write) == "1") {
      FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr) << path;
      std::fwrite(dump.data(), 1, dump.size(), f);
      std::fclose(f);
      continue;
    }
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << path;
    std::string golden;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) golden.append(buf, n);
    std::fclose(f);
    if (dump == golden) continue;
    // The first line that differs.
    size_t at = 0;
    while (at < dump.size() && at < golden.size() && dump[at] == golden[at]) ++at;
    const size_t from = dump.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t start = from == std::string::npos ? 0 : from + 1;
    ADD_FAILURE() << "difficulty " << difficulty << ": the plan differs from " << path << " at\n  got:  "
                  << dump.substr(start, dump.find('\n', start) - start) << "\n  want: "
                  << golden.substr(start, golden.find('\n', start) - start);
  }
}

}  // namespace

// The content validator's plan over the last level: the sweeps that begin
// places block the lanes they cross through the danger tables, so a fire
// event in such a lane at such a step is a demand the plan cannot meet;
// the chart's words alone block nothing there.
TEST_F(Kind3Test, ThePlanCheckBlocksTheLanesTheSweepsCross) {
  chart(120);
  world_.words[40] = k3_word_of(0, 6);  // a sweep from lane 0 ending in lane 4
  world_.words[41] = k3_word_of(0, 6);
  world_.words[42] = k3_word_of(4, 6);
  world_.words[57] = k3_word_of(0, 0, 0, 0, 2, 1);  // fire in lane 2 as the sweep crosses it
  world_.words[90] = k3_word_of(0, 0, 0, 0, 1, 1);  // and in lane 1 long after
  world_.chart = PlayChart{world_.words.data(), static_cast<u32>(world_.words.size()), world_.lanes, 0};
  LanePlanReport bare{};
  EXPECT_EQ(lane_plan_check(&world_.chart, 0, 3, &bare), 0u);
  EXPECT_EQ(bare.unmet, 0u) << "the words alone leave lane 2 free";
  EXPECT_EQ(bare.give_ups, 0u);
  u8* const up = mem_up_mark(&g_arena);
  LanePlanReport with{};
  EXPECT_EQ(kind3_lane_plan_check(&with), 0u);
  EXPECT_EQ(mem_up_mark(&g_arena), up) << "the controller and the plan go back";
  EXPECT_EQ(with.give_ups, 0u);
  EXPECT_EQ(with.unmet, 1u);
  EXPECT_EQ(with.first_unmet, 57);
  EXPECT_EQ(with.first_unmet_lane, 2);
  EXPECT_NE(with.first_unmet_planned, 2);
  EXPECT_EQ(g_kind3_counts.sweeps, 1u) << "the check ran the mode's begin";
}
