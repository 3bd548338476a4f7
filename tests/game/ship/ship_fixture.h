#pragma once
// A song play of our own for the ship and the level mode: the host table
// filled from one record the tests set, a lane-input step that writes a
// scripted lane, and the ship on the heap (its path is large).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "game/ship/ship.h"
#include "game/ship/ship_host.h"

namespace zvtest {

struct FakeSongPlay {
  f32 position = 0.0f;
  f32 previous = 0.0f;  // the previous frame's position, for the level mode
  f32 steps_per_second = 8.0f;
  f32 frame_time = 1.0f / 60.0f;
  u32 lanes = 3;
  bool backwards = false;
  bool run_back = false;
  bool rewinding = false;
  f32 start = 0.0f;
  f32 flash = 0.0f;
  f32 band[4] = {};
  f32 hit = -1e30f;
  f32 ring = -1e30f;
  u8 setting = 0;
  bool direct = false;
  i32 scripted_lane = -1;  // the lane-input step writes it when not -1
  u32 input_steps = 0;
  i32 grip_lane = -1;  // a target holds the ship towards it when not -1
  i32 release_lane = -1;  // a target's release snaps here when not -1
  PlayChart chart = {nullptr, 64, 3, 1};
  const SegmentTable* segments = nullptr;
  const LevelEffectSet* effects = nullptr;
};

inline FakeSongPlay g_fake;

inline SongPlay* fake_song_play() { return reinterpret_cast<SongPlay*>(&g_fake); }

inline void install_fake_host() {
  g_ship_host = ShipHostOps{
      [] { return g_fake.position; },
      [] { return g_fake.previous; },
      [] { return g_fake.frame_time; },
      [] { return g_fake.steps_per_second; },
      [] { return 1.0f / g_fake.steps_per_second; },
      [] { return g_fake.lanes; },
      [] { return g_fake.backwards; },
      [] { return g_fake.run_back; },
      [] { return g_fake.start; },
      [] { return g_fake.flash; },
      [](u32 b) { return b < 4 ? g_fake.band[b] : 0.0f; },
      [] { return static_cast<const PlayChart*>(&g_fake.chart); },
      [] { return g_fake.segments; },
      [] { return g_fake.effects; },
      [] { return g_fake.setting; },
      [] { return g_fake.direct; },
      [](const SongPlay*) { return g_fake.rewinding; },
      [](const SongPlay*) { return 0u; },
      [](SongPlay*, ShipLaneTarget* t, ShipRepeatState*) {
        ++g_fake.input_steps;
        if (g_fake.scripted_lane >= 0) {
          t->target_lane = g_fake.scripted_lane;
          t->plan_lock = 1;
        }
      },
      [](SongPlay*, f32) { return g_fake.hit; },
      [](SongPlay*, f32) { return g_fake.ring; },
      [](SongPlay*, PlayerShip* ship, f32, i32* steer) {
        if (g_fake.grip_lane < 0) return false;
        ship->lane_position = static_cast<f32>(g_fake.grip_lane);
        ship->lane_velocity = 0.0f;
        *steer = g_fake.grip_lane;
        return true;
      },
      [](SongPlay*, u8, i32, i32 current, bool) { return g_fake.release_lane >= 0 ? g_fake.release_lane : current; },
  };
}

class ShipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = FakeSongPlay{};
    install_fake_host();
    ship_ = std::make_unique<PlayerShip>();
    ship_init(fake_song_play(), ship_.get());
    ship_restart(ship_.get(), 1);
  }
  void TearDown() override { g_ship_host = ShipHostOps{}; }

  PlayerShip* ship() { return ship_.get(); }
  // One frame at song position t (chart steps), forwards or backwards.
  f32 step(f32 t, bool no_input = false) {
    g_fake.backwards = t < g_fake.position;
    g_fake.position = t;
    return ship_update(ship(), &g_fake.chart, t, no_input);
  }

  std::unique_ptr<PlayerShip> ship_;
};

}  // namespace zvtest
