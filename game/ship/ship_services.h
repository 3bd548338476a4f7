#pragma once
// The ship's companions as song play reaches them, with the least
// behaviour until they are built: the wobble set, ship flights and rewards (their picks too) only record their calls (plat::calllog) and keep
// their counts. The ship itself is game/ship/ship.h.
#include "engine/core/types.h"
#include "game/ship/beat_objects.h"
#include "game/ship/ship.h"

struct ShipWobbleSet {
  u32 seed;
};

struct FlightTable {
  u32 count;  // one flight per chart word of type kind 2 or 3
};

struct RewardState {
  u32 registered;
  f32 bars[2];
};

void ship_reset_random_params(ShipWobbleSet* wobble);
void ship_flights_init(FlightTable* flights, u32 count);
void ship_flights_reset(FlightTable* flights);
void rewards_init(RewardState* rewards);
void rewards_reset(RewardState* rewards);
void rewards_unregister(RewardState* rewards);
// A reward for a caught marked fire event at a chart step (amount).
void stdmode_reward_pick(RewardState* rewards, f32 amount);
