#pragma once
// Services the song-play screens call whose subsystems are not built yet,
// each with the least behaviour its caller relies on; each records its
// call (plat::calllog):
// - the end-of-song results panel: ready at once, its seen word, a kind
//   word that is never 5;
// The closing credits live in song play, which fills their table.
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

// The closing credits' entry points, which song play fills at start-up
// (null: nothing happens, the credits never wait): the set-up with the
// resume flag and the from-results byte, whether the credits wait to
// start (their run-on), and the pause screen's reverse loop.
struct CreditsHostOps {
  void (*setup)(u32 resume, u8 from_results);
  bool (*waiting)();
  void (*reverse)();
};
extern CreditsHostOps g_credits_host;
// The screens' calls, counted.
struct CreditsCalls {
  u32 setups;
  u8 last_byte;
  u32 reverses;
};
extern CreditsCalls g_credits_calls;
void credits_begin(u32 resume, u8 result_byte);
bool credits_waiting();
void credits_reverse();
