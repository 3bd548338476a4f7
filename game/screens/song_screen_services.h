#pragma once
// Services the song-play screens call whose subsystems are not built yet,
// each with the least behaviour its caller relies on; each records its
// call (plat::calllog):
// - the closing credits' close-up: recorded, never waiting.
// The end-of-song results panel: game/screens/hud_results.h.
#include "engine/core/types.h"
#include "game/screens/hud_results.h"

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
