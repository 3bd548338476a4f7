#pragma once
// Song play's side of the post-run advice and attract play
// (game/screens/advice.h, game/screens/attract.h): the tables they read
// the run and the level streaming through, filled at start-up, and the
// run's frame-rate record.
#include "engine/core/types.h"

// The per-frame rates of the run (each capped at 60) and their frames.
struct AdviceRateRecord {
  f64 sum;
  u32 frames;
};
extern AdviceRateRecord g_advice_rate;

void game_advice_attract_install();
// At the song load; then once per song-play frame.
void game_advice_rate_reset();
void game_advice_rate_sample();
