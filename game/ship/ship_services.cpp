#include "game/ship/ship_services.h"

#include "platform/common/calllog.h"

void ship_flights_init(FlightTable* flights, u32 count) {
  plat::calllog_record("ship_flights_init");
  flights->count = count;
}

void ship_flights_reset(FlightTable*) { plat::calllog_record("ship_flights_reset"); }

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
