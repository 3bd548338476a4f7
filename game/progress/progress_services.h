#pragma once
// Progress services the game's hooks call: the save image's set-up, poll
// and shut-down, and the least behaviour of the challenges and the
// leaderboards until they are built. Each records its call
// (plat::calllog).
#include "engine/core/types.h"

// Hook 0: the save system set up and the save image's load started.
void save_setup();
// Per frame: the save request's upkeep.
void save_request_upkeep();
// Shut-down: saving disabled, waits for a save request in flight, marks
// its slot free and prints the save line.
void save_wait_pending();
// Hook 1.
void challenges_setup();
void boards_setup();
// Per frame.
void boards_upkeep();
// The storefront's request for current statistics and its per-frame upkeep.
void stats_request_current();
void stats_upkeep();
