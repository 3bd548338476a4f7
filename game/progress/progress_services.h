#pragma once
// Progress services the game's hooks call: the save image's set-up, poll
// and shut-down, the leaderboards' exit line, and the run's rule queries. Each records its call
// (plat::calllog).
#include "engine/core/types.h"
#include "game/progress/challenges.h"

// Hook 0: the save system set up and the save image's load started.
void save_setup();
// Per frame: the save request's upkeep.
void save_request_upkeep();
// Shut-down: saving disabled, waits for a save request in flight, marks
// its slot free and prints the save line.
void save_wait_pending();
// Shut-down: the leaderboards' line (boards.h: board_init at hook 1,
// board_frame per frame).
void boards_exit_line();

// ---- The run's challenge rule (not built: no rule is active) ----------------------------------

// Whether the rule lets the player rewind (true), the special rule's
// short-pause query (false), the rule's description into out (capacity
// bytes; the length, 0 none).
bool chal_rule_allows_rewind();
bool chal_special_short_pause();
u32 chal_rule_text(char* out, u32 capacity);
// The special (credits) rule: made the active rule when the credits run
// starts, forgotten when song play loads a run.
bool chal_special_active();
void chal_special_activate(bool on);
// The challenge definitions (chal_definition) and instances: challenges.h.
