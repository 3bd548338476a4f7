/*
 * Sets up and clears the ship flights' table and the reward state, both owned by the caller. The
 * init calls write the whole state and come first; the resets clear a part of it and keep the
 * rest.
 */
#include "game/ship/ship_services.h"

#include "engine/core/arena.h"
#include "platform/common/calllog.h"

void ship_flights_init(FlightTable* flights, u32 count) {
  plat::calllog_record("ship_flights_init");
  *flights = FlightTable{nullptr, 0, 0};
  if (count == 0) return;
  auto* f = static_cast<ShipFlight*>(mem_up_try(&g_arena, sizeof(ShipFlight) * count, 16));
  if (f == nullptr) {
    // The table keeps a count of 0, so loops over it do nothing and refused alone tells how many
    // flights were asked for.
    flights->refused = count;
    return;
  }
  for (u32 i = 0; i < count; ++i) f[i] = ShipFlight{kFlightUnplaced, 0, 0.0f, 0.0f, 0, nullptr};
  flights->flights = f;
  flights->count = count;
}

// Leaves time as it is, so a flight that was placed still counts as placed after a reset.
void ship_flights_reset(FlightTable* flights) {
  plat::calllog_record("ship_flights_reset");
  for (u32 i = 0; i < flights->count; ++i) {
    flights->flights[i].effect = 0;
    flights->flights[i].path = nullptr;
  }
}

u32 ship_flights_placed(const FlightTable* flights) {
  u32 n = 0;
  for (u32 i = 0; i < flights->count; ++i) n += flights->flights[i].time > kFlightUnplaced ? 1u : 0u;
  return n;
}

void rewards_init(RewardState* rewards) {
  plat::calllog_record("rewards_init");
  *rewards = RewardState{1, {0.0f, 0.0f}};
}

void rewards_reset(RewardState* rewards) {
  plat::calllog_record("rewards_reset");
  rewards->bars[0] = rewards->bars[1] = 0.0f;
}

void rewards_unregister(RewardState* rewards) {
  plat::calllog_record("rewards_unregister");
  rewards->registered = 0;
}

void stdmode_reward_pick(RewardState*, f32) { plat::calllog_record("stdmode_reward_pick"); }
