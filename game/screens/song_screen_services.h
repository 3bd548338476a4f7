#pragma once
// Services the song-play screens call that live above them: the closing
// credits (song play fills their table); the end-of-song results panel is
// game/screens/hud_results.h.
#include "engine/core/types.h"
#include "game/screens/hud_results.h"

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
  bool (*reverse_offered)();  // in credits play, or started from the results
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
// The pause screen offers the reverse loop.
bool credits_reverse_offered();
