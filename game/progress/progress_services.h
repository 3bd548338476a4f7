#pragma once
// Progress services the game's hooks call: the save image's set-up, poll
// and shut-down, the leaderboards' exit line, and the least behaviour of
// the challenges until they are built. Each records its call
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
// The storefront's request for current statistics and its per-frame upkeep.
void stats_request_current();
void stats_upkeep();
// Shut-down: the leaderboards' line (boards.h: board_init at hook 1,
// board_frame per frame).
void boards_exit_line();
