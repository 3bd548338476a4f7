#pragma once
// Song play's side of the post-run advice and attract play
// (game/screens/advice.h, game/screens/attract.h): the tables they read
// the run and the level streaming through, filled at start-up (the run's
// frame-rate record is song play's frame-time statistics, game_module.h).
#include "engine/core/types.h"

void game_advice_attract_install();
