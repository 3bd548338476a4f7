#pragma once
// Services the song-play screens call whose subsystems are not built yet,
// each with the least behaviour its caller relies on; each records its
// call (plat::calllog):
// - the end-of-song results panel: ready at once, its seen word, a kind
//   word that is never 5;
// - the post-run advice: no rule picked, no notice pending;
// - the closing credits' close-up: recorded, never waiting.
#include "engine/core/types.h"

struct ResultsLeast {
  u32 opened;
  u8 result_bytes[2];
  i8 unlocked_level;
  u32 kind;  // the panel's kind word (5: the credits' own results)
  u32 seen;  // the seen word
};
extern ResultsLeast g_results_least;
void hud_results_open(const u8* result_bytes, i8 unlocked_level);
bool hud_results_ready();
u32 hud_results_kind();
void hud_results_mark_seen();

// Post-run advice: the rule picked for a run, a pending retry notice's
// row, the pending rule and the advice-seen byte.
struct AdviceLeast {
  i32 pending;  // the rule to show again, -1 none
  u8 seen;      // the advice-seen byte
  u32 recorded; // rules recorded as shown
  u32 rearmed;
};
extern AdviceLeast g_advice;
i32 advice_pick();
i32 tip_retry_notice();
void advice_rule_rearm(i32 rule);
void advice_record_shown(i32 rule);
// The rule's text ("" none).
const char* advice_rule_text(i32 rule);

// The closing credits' close-up (argument, the second result byte) and
// whether the credits wait to start.
struct CreditsLeast {
  u32 setups;
  u8 last_byte;
};
extern CreditsLeast g_credits_least;
void credits_close_setup(u32 argument, u8 result_byte);
bool credits_waiting();
