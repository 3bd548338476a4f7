#pragma once
// Progress services the game's hooks call, with the least behaviour until
// the save image, the challenges and the leaderboards are built. Each
// records its call (plat::calllog).
#include "engine/core/types.h"

// Hook 0: the save system set up and the save image's load started.
void save_setup();
// Per frame: the save request's upkeep.
void save_request_upkeep();
// Shut-down: waits for a pending save request and marks its slot free.
void save_wait_pending();
// Hook 1.
void challenges_setup();
void boards_setup();
// Per frame.
void boards_upkeep();
// The storefront's request for current statistics and its per-frame upkeep.
void stats_request_current();
void stats_upkeep();
