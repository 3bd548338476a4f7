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

// ---- The run's challenge rule --------------------------------------------------------------

// The running challenge: song play's run selection sets it (null: a run
// with no challenge). The queries below read its rule.
void chal_rule_select(const Challenge* challenge);
const Challenge* chal_rule_running();

// Whether the rule lets the player rewind: true without a challenge, false
// when the challenge's rewind setting (modifier nibble 0) is 1, the setting
// that disables rewinding. The special rule's short-pause query: yes when
// the running challenge is of the special class (its `special` operation),
// whose pause offers resume and quit only. The rule's description (the
// challenge's `describe`) into out (capacity bytes, always terminated): the
// length, 0 none.
bool chal_rule_allows_rewind();
bool chal_special_short_pause();
u32 chal_rule_text(char* out, u32 capacity);

// The queries a running challenge answered (the challenge line).
struct ChallengeRuleCounts {
  u32 answered;        // queries of any kind answered from a challenge
  u32 rewind_refused;  // rewind queries its rule answered no
  u32 short_pauses;    // short-pause queries it answered yes
  u32 texts;           // descriptions it wrote
};
extern ChallengeRuleCounts g_chal_rule_counts;

// The special (credits) rule: made the active rule when the credits run
// starts, forgotten when song play loads a run.
bool chal_special_active();
void chal_special_activate(bool on);
// The challenge definitions (chal_definition) and instances: challenges.h.
