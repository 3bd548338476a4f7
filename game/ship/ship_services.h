#pragma once
// The ship and its companions as song play reaches them, with the least
// behaviour until they are built: the ship is placed on the middle lane and
// keeps its path's sample count and last sample for the checkpoints; the
// wobble set, ship flights, beat objects and rewards only record their
// calls (plat::calllog) and keep their counts.
#include "engine/core/types.h"

struct ShipWobbleSet {
  u32 seed;
};

struct PathSample {
  f32 position;
  f32 lane;
  f32 target;
  f32 flags;
};

// The ship's lane fields that the lane-input step reads and writes.
struct ShipLaneTarget {
  i32 target_lane;  // the lane the ship steers to
  u8 plan_lock;     // set whenever the lane input (or the autopilot's plan) writes the target lane
  i32 hold_lane;    // a lane hold after a rewind absorbs one step towards its side
  f32 hold_end;     // chart steps; the ship's update clears the hold there
  u8 hold_active;
  i8 hold_side;  // +1 absorbs a step up, -1 a step down
};
// Auto-repeat of the step scheme.
struct ShipRepeatState {
  u8 direction;  // 255 none; 0 stepping down; lanes - 1 stepping up; the direct scheme's lane
  f32 timer;     // seconds to the next repeat
};
constexpr u8 kRepeatIdle = 255;

struct PlayerShip {
  i32 lane;
  ShipLaneTarget target;
  ShipRepeatState repeat;
  f32 lane_position;
  f32 lane_release_position;  // lane input is ignored until the position reaches it
  u32 path_count;
  PathSample last_sample;
  u32 saved_path_count;
  PathSample saved_last_sample;
};

struct FlightTable {
  u32 count;  // one flight per chart word of type kind 2 or 3
};

struct BeatObjects {
  void* back;
  u32 count;
  u32 state;
};

struct RewardState {
  u32 registered;
  f32 bars[2];
};

void ship_init(PlayerShip* ship);
// Reset and placed on a lane: target and lane both `lane`.
void ship_reset(PlayerShip* ship, i32 lane);
void ship_reset_random_params(ShipWobbleSet* wobble);
void ship_flights_init(FlightTable* flights, u32 count);
void ship_flights_reset(FlightTable* flights);
void beat_objects_init(BeatObjects* beats, void* back, u32 count);
void beat_objects_reset(BeatObjects* beats);
void beat_objects_seek(BeatObjects* beats, f32 position);
void rewards_init(RewardState* rewards);
void rewards_reset(RewardState* rewards);
void rewards_unregister(RewardState* rewards);
