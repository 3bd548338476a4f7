// Ship flights on a hand-built table: the lane effect's window, the colour
// switch, the path cache, the paths' limits, the model's placement and the
// draw's repeatability.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>

#include "engine/batches/mesh_parts.h"
#include "engine/core/arena.h"
#include "engine/fx/fx_pools.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/state.h"
#include "engine/render/render.h"
#include "game/common/colours.h"
#include "game/ship/ship_flights.h"
#include "game/ship/ship_host.h"
#include "game/ship/ship_model.h"

namespace {

struct FlightFake {
  f32 position = 0.0f;
  f32 previous = 0.0f;
  u8 colours[5] = {0, 1, 2, 3, 4};
  bool option6 = false;
  const ShipModelRecord* model = nullptr;
};
FlightFake g_ff;

constexpr f32 kSps = 8.0f;

// Depth along x (2 units a step), lanes along y (3 units apart).
Vec4 flight_test_point(u32, f32 depth, f32 lane) { return Vec4{2.0f * depth, 3.0f * lane, 0.0f, 1.0f}; }

Vec4 origin_of(const Mat34& m) { return Vec4{m.r[0].w, m.r[1].w, m.r[2].w, 1.0f}; }
f32 distance(Vec4 a, Vec4 b) {
  const Vec4 d = math_vec3_sub(a, b);
  return std::sqrt(math_vec3_dot(d, d));
}

class FlightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ff = FlightFake{};
    g_ship_host = ShipHostOps{};
    g_ship_host.song_position = [] { return g_ff.position; };
    g_ship_host.previous_position = [] { return g_ff.previous; };
    g_ship_host.visual_position = [] { return g_ff.position; };
    g_ship_host.steps_per_second = [] { return kSps; };
    g_ship_host.lane_colour = [](u32, u32 lane) { return u32{g_ff.colours[lane % 5]}; };
    g_ship_host.option_enabled = [](u32 bit) { return bit == 6 && g_ff.option6; };
    g_ship_host.ship_model = [] { return g_ff.model; };
    mark_ = mem_up_mark(&g_arena);
    stdmode_flights_visuals_init();
  }
  void TearDown() override {
    g_ship_host = ShipHostOps{};
    mem_up_restore(&g_arena, mark_);
  }
  // `count` flights, flight i arriving at 40 + i in lane i % 5 after 10 steps.
  void begin(u32 count) {
    stdmode_flights_begin(&t_, nullptr, count);
    ASSERT_EQ(t_.count, count);
    ASSERT_EQ(t_.refused, 0u);
    t_.point = flight_test_point;
    for (u32 i = 0; i < count; ++i) {
      t_.flights[i] = ShipFlight{40.0f + static_cast<f32>(i), static_cast<i32>(i % 5), 10.0f,
                                 static_cast<f32>((i + 2) % 5), 0, nullptr};
    }
  }
  void at(f32 seconds) {
    g_ff.previous = g_ff.position;
    g_ff.position = seconds * kSps;
  }
  FlightTable t_{};
  u8* mark_ = nullptr;
};

// The trails' particles add their light: the defaults' state word 0 (blend
// ZERO and ZERO) would black them out.
TEST_F(FlightTest, EveryTrailEmitterAddsItsLight) {
  for (u32 k = 0; k < kFlightEmitterKinds; ++k) {
    for (u32 lane = 0; lane < kFlightLanes; ++lane) {
      const u32 word = emit_def_load(&g_flight_visuals.defs[k][lane]).state_word;
      EXPECT_NE(word & kWordBlendMask, 0u) << "kind " << k << " lane " << lane;
    }
  }
}

TEST_F(FlightTest, TheLaneEffectRunsForTwoSecondsBeforeTheStart) {
  begin(1);
  // Arrival 40 steps = 5 s, lead 10 steps = 1.25 s: the start at 3.75 s.
  struct Case {
    f32 seconds;
    bool live;
  };
  u32 handle = 0;
  for (const Case c : {Case{1.70f, false}, Case{1.80f, true}, Case{3.0f, true}, Case{3.74f, true}, Case{3.76f, false}}) {
    at(c.seconds);
    stdmode_flights_update(&t_, g_ff.position);
    EXPECT_EQ(t_.flights[0].effect != 0, c.live) << c.seconds;
    if (c.live) {
      if (handle == 0) handle = t_.flights[0].effect;
      EXPECT_EQ(t_.flights[0].effect, handle) << "spawned once";
      const EffectSlotHead* slot = fx_pool_slot(&t_.pools[0], handle);
      ASSERT_NE(slot, nullptr);
      EXPECT_NEAR(slot->age, 3.75f - c.seconds, 1e-4f);
    }
  }
  EXPECT_EQ(t_.counts.effects_spawned, 1u);
  // Not driven any more: the pool lets it go.
  stdmode_flights_update(&t_, g_ff.position);
  EXPECT_EQ(t_.pools[0].live, 0u);
  // The model shows from the start on.
  for (const f32 s : {3.70f, 3.76f}) {
    at(s);
    stdmode_flights_draw(&t_, nullptr);
    EXPECT_EQ(g_flight_draws.model_count, s >= 3.75f ? 1u : 0u) << s;
    EXPECT_GT(g_flight_draws.packet_count, 0u) << s;
  }
}

// Each lane colour's pool plays that colour's copy of the template: its
// five origin units run for the lane's lifetime, the sparks drift along
// the lane's own axis (as strongly as the template's), every unit's random
// colour range and the light are in the lane colour, all compiled; a live
// lane effect then opens a packet of each of its units.
TEST_F(FlightTest, EachLanePoolPlaysItsCompiledCopyOfTheTemplate) {
  constexpr u32 kAcceleration = offsetof(EmitterFields, acceleration);
  const EmitterDef& sparks = kFlightLaneTemplate.origin_units[kFlightDriftUnit].def;
  const f32 pull = std::sqrt(emit_def_f32(&sparks, kAcceleration) * emit_def_f32(&sparks, kAcceleration) +
                             emit_def_f32(&sparks, kAcceleration + 4) * emit_def_f32(&sparks, kAcceleration + 4) +
                             emit_def_f32(&sparks, kAcceleration + 8) * emit_def_f32(&sparks, kAcceleration + 8));
  ASSERT_GT(pull, 0.0f);
  for (u32 c = 0; c < kFlightLanes; ++c) {
    const FlightComposite& lane = g_flight_visuals.composites[c];
    const CompositeEffectDef& e = lane.effect;
    const u32 argb = game_palette_colour(static_cast<i32>(c * 72u), 255, 1.0f);
    const f32 rgb[3] = {static_cast<f32>(argb >> 16 & 0xFFu) / 255.0f, static_cast<f32>(argb >> 8 & 0xFFu) / 255.0f,
                        static_cast<f32>(argb & 0xFFu) / 255.0f};
    for (u32 u = 0; u < kFxOriginUnits; ++u) {
      const FxTimedUnit& unit = e.origin_units[u];
      const FxTimedUnit& from = kFlightLaneTemplate.origin_units[u];
      EXPECT_EQ(unit.end, lane.lifetime) << c << " " << u;
      EXPECT_EQ(unit.start, from.start);
      EXPECT_FLOAT_EQ(unit.span, lane.lifetime - from.start) << "compiled";
      EXPECT_GT(emit_def_max_life(&unit.def), 0.0f) << "compiled";
      for (u32 key = 0; key < 2; ++key) {
        for (u32 ch = 0; ch < 3; ++ch) {
          const u32 at = kEmitColourKeys + 16 * key + 4 * ch;
          EXPECT_FLOAT_EQ(emit_def_f32(&unit.def, at), emit_def_f32(&from.def, at) * rgb[ch]) << c << " " << u;
        }
      }
    }
    const EmitterDef& drift = e.origin_units[kFlightDriftUnit].def;
    EXPECT_NEAR(emit_def_f32(&drift, kAcceleration), lane.axis.x * pull, 1e-5f) << c;
    EXPECT_NEAR(emit_def_f32(&drift, kAcceleration + 4), lane.axis.y * pull, 1e-5f) << c;
    EXPECT_NEAR(emit_def_f32(&drift, kAcceleration + 8), lane.axis.z * pull, 1e-5f) << c;
    for (u32 ch = 0; ch < 3; ++ch) EXPECT_FLOAT_EQ(e.light_colour[ch], kFlightLaneTemplate.light_colour[ch] * rgb[ch]);
    EXPECT_FLOAT_EQ(e.trail_rate, 1.0f / e.trail_interval) << "compiled";
  }
  // The trail emitters of every kind and lane colour draw with a texture
  // (a definition without one draws nothing), their colour range the lane's.
  for (u32 k = 0; k < kFlightEmitterKinds; ++k) {
    for (u32 c = 0; c < kFlightLanes; ++c) {
      const EmitterDef& d = g_flight_visuals.defs[k][c];
      EXPECT_NE(emit_def_u32(&d, kEmitTextureWord) & 0x7FFu, 0u) << k << " " << c;
      EXPECT_EQ(d.bytes[kEmitPacketType], 2) << "along the path's frames";
      const u32 argb = game_palette_colour(static_cast<i32>(c * 72u), 255, 1.0f);
      EXPECT_FLOAT_EQ(emit_def_f32(&d, kEmitColourKeys + 16),
                      emit_def_f32(&kFlightKindTemplates[k], kEmitColourKeys + 16) *
                          static_cast<f32>(argb >> 16 & 0xFFu) / 255.0f);
    }
  }
  EXPECT_NE(std::memcmp(&g_flight_visuals.composites[0].axis, &g_flight_visuals.composites[1].axis, sizeof(Vec4)), 0)
      << "each lane turns its own way";
  begin(2);
  for (u32 i = 0; i < kFlightLanes; ++i) EXPECT_EQ(t_.pools[i].composite, &g_flight_visuals.composites[i].effect);
  // Frame lists for the packets.
  gfx_command_arena_init();
  DrawListSet* set = &gfx_get_draw_lists()->set;
  set->layer_count = kDrawListLayers;
  gfx_layer_bins_clear(set);
  g_renderer.current_layers = set;
  at(2.5f);
  stdmode_flights_update(&t_, g_ff.position);
  ASSERT_EQ(t_.pool_live[0], 1u);
  fx_pool_draw_log_clear();
  stdmode_flights_draw(&t_, nullptr);
  // Every origin unit of both lanes' effects opens its packet (the lane
  // effects are 1.25 s from their flights' start, inside every unit's span).
  u32 origin = 0;
  for (u32 k = 0; k < g_fx_pool_draw_log.count && k < kFxPoolDrawLog; ++k) {
    origin += g_fx_pool_draw_log.recent[k].kind == kFxDrawOrigin ? 1u : 0u;
  }
  EXPECT_EQ(origin, 2 * kFxOriginUnits) << "the lane effects' units emit";
  EXPECT_EQ(t_.counts.effect_draws, 2u);
  EXPECT_EQ(t_.counts.effect_instances, 2u);
  gfx_layer_bins_clear(set);
  gfx_command_arena_reset();
  g_command_arena = CommandArena{};
  g_renderer.current_layers = nullptr;
}

TEST_F(FlightTest, AColourSwitchEmptiesEveryPoolAtOnce) {
  begin(2);
  at(2.5f);
  stdmode_flights_update(&t_, g_ff.position);
  ASSERT_EQ(t_.pool_live[0], 1u);
  ASSERT_EQ(t_.pool_live[1], 1u);
  g_ff.colours[0] = 1;
  g_ff.colours[1] = 0;
  at(2.6f);
  stdmode_flights_update(&t_, g_ff.position);
  EXPECT_EQ(t_.counts.colour_resets, 1u);
  EXPECT_EQ(t_.counts.effects_spawned, 4u) << "both spawned again in their new pools";
  EXPECT_EQ(t_.pool_live[0], 1u);
  EXPECT_EQ(t_.pool_live[1], 1u);
  EXPECT_NE(fx_pool_slot(&t_.pools[1], t_.flights[0].effect), nullptr);
}

TEST_F(FlightTest, MoreVisibleFlightsThanNodesRebuildTheLeastRecentPaths) {
  begin(kFlightPaths + 1);
  for (u32 i = 0; i < t_.count; ++i) t_.flights[i].time = 40.0f;
  at(4.0f);
  stdmode_flights_draw(&t_, nullptr);
  EXPECT_EQ(t_.counts.paths_built, kFlightPaths + 1);
  EXPECT_EQ(t_.flights[0].path, nullptr) << "the least recent gave its node";
  EXPECT_NE(t_.flights[kFlightPaths].path, nullptr);
  // 96 visible: the second frame reuses them all.
  t_.flights[kFlightPaths].time = kFlightUnplaced;
  stdmode_flights_reset(&t_);
  const u32 built = t_.counts.paths_built;
  stdmode_flights_draw(&t_, nullptr);
  stdmode_flights_draw(&t_, nullptr);
  EXPECT_EQ(t_.counts.paths_built, built + kFlightPaths);
  EXPECT_EQ(t_.counts.paths_reused, kFlightPaths);
}

TEST_F(FlightTest, PathsEndNearTheGoalWithinTheTurnLimits) {
  FlightPath path{};
  const Vec4 goal{0.0f, 6.0f, 0.0f, 1.0f};
  for (u32 seed = 1; seed < 40; ++seed) {
    for (const f32 lead : {6.0f, 10.0f, 24.0f}) {
      const Vec4 from{2.0f * lead, 12.0f, 0.0f, 1.0f};
      ASSERT_TRUE(stdmode_flight_path_build(&path, from, Vec4{-1.0f, 0.0f, 0.0f, 0.0f}, goal, lead, seed));
      ASSERT_LE(path.count, kFlightFrames);
      EXPECT_LE(distance(origin_of(path.frames[path.count - 1]), goal), 1.5f);
      for (u32 i = 1; i < path.count; ++i) {
        const Vec4 a = math_mat34_column(path.frames[i - 1], 2);
        const Vec4 b = math_mat34_column(path.frames[i], 2);
        const f32 turn = std::acos(std::fmin(1.0f, math_vec3_dot(a, b)));
        const f32 d = distance(origin_of(path.frames[i - 1]), goal);
        EXPECT_LE(turn, stdmode_flight_turn_limit(d, 1.0f) + 1e-3f) << seed << " " << i;
      }
    }
  }
  // Steps far too long for the radius: the last attempt ends at the goal.
  EXPECT_FALSE(stdmode_flight_path_build(&path, Vec4{300.0f, 0.0f, 0.0f, 1.0f}, Vec4{1.0f, 0.0f, 0.0f, 0.0f}, goal, 0.5f, 3));
  EXPECT_EQ(path.count, kFlightFrames);
  EXPECT_EQ(distance(origin_of(path.frames[kFlightFrames - 1]), goal), 0.0f);
  EXPECT_FLOAT_EQ(stdmode_flight_turn_limit(3.25f, 1.0f), 22.5f * 3.14159265f / 180.0f);
}

TEST_F(FlightTest, TheModelFliesFromTheStartOntoItsLanePoint) {
  ShipModelRecord model{};
  model.model_item = 5;
  begin(1);
  at(3.75f);
  stdmode_flights_draw(&t_, nullptr);
  ASSERT_NE(t_.flights[0].path, nullptr);
  const FlightPath& path = *t_.flights[0].path;
  const Vec4 goal = flight_test_point(0, 0.0f, 0.0f);
  // Placed at (1 - left / u) x (frames - 1): the start point as it
  // starts, the last frame (on the lane point) as it arrives.
  EXPECT_LE(distance(origin_of(stdmode_flight_model_matrix(&path, 1.25f, 1.25f)), flight_test_point(0, 10.0f, 2.0f)), 1e-4f);
  EXPECT_LE(distance(origin_of(stdmode_flight_model_matrix(&path, 1e-4f, 1.25f)), goal), 1.5f);
  const Mat34 mid = stdmode_flight_model_matrix(&path, 0.625f, 1.25f);
  EXPECT_NEAR(math_vec3_dot(math_mat34_column(mid, 2), math_mat34_column(mid, 2)), 1.0f, 1e-4f) << "a rotation";
  // Without a model only the count; with one its parts on layer 247.
  EXPECT_EQ(t_.counts.no_model, 1u);
  g_ff.model = &model;
  const u32 calls = g_mesh_parts.calls;
  at(4.9f);
  stdmode_flights_draw(&t_, nullptr);
  EXPECT_EQ(g_mesh_parts.calls, calls + 1);
  EXPECT_EQ(g_mesh_parts.last_model, 5u);
  EXPECT_EQ(g_mesh_parts.last.layer, kFlightModelLayer);
  EXPECT_EQ(t_.counts.flown, 1u);
  // Option 6 draws nothing.
  g_ff.option6 = true;
  stdmode_flights_draw(&t_, nullptr);
  EXPECT_EQ(g_flight_draws.packet_count + g_flight_draws.model_count, 0u);
  EXPECT_EQ(g_mesh_parts.calls, calls + 1);
}

TEST_F(FlightTest, TheSameSeedAndPositionDrawTheSameAfterARewind) {
  begin(6);
  auto frame = [&](f32 s) {
    at(s);
    stdmode_flights_update(&t_, g_ff.position);
    stdmode_flights_draw(&t_, nullptr);
    return g_flight_draws;
  };
  const FlightDrawRecord first = frame(4.0f);
  ASSERT_GT(first.model_count, 0u);
  frame(4.5f);
  t_.flights[2].path = nullptr;  // the cache forgets one: it is built again alike
  const FlightDrawRecord again = frame(4.0f);
  ASSERT_EQ(again.packet_count, first.packet_count);
  ASSERT_EQ(again.model_count, first.model_count);
  EXPECT_EQ(std::memcmp(again.packets, first.packets, sizeof(FlightPacketRecord) * first.packet_count), 0);
  for (u32 i = 0; i < first.model_count; ++i) {
    EXPECT_EQ(again.models[i].flight, first.models[i].flight);
    EXPECT_EQ(std::memcmp(&again.models[i].matrix, &first.models[i].matrix, sizeof(Mat34)), 0) << i;
  }
}

}  // namespace
