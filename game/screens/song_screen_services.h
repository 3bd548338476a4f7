#pragma once
// Services the song-play screens call whose subsystems are not built yet,
// each with the least behaviour its caller relies on; each records its
// call (plat::calllog):
// - the end-of-song results panel: ready at once, its seen word, a kind
//   word that is never 5;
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

// The post-run advice: game/screens/advice.h.
#include "game/screens/advice.h"

// The closing credits' close-up (argument, the second result byte) and
// whether the credits wait to start.
struct CreditsLeast {
  u32 setups;
  u8 last_byte;
};
extern CreditsLeast g_credits_least;
void credits_close_setup(u32 argument, u8 result_byte);
bool credits_waiting();
