#pragma once
// What one scored moment changed, and the common head of every scored
// object: kept apart so that the lists that hold scored objects need not
// see the whole song-play record.
#include "engine/core/types.h"

// The score moved by points × multiplier.
struct ScoreStamp {
  i16 points;     // difficulty factor × row points, negative for success
  i8 multiplier;  // applied; 1 when the points are 0
  i8 health;      // change actually applied
};
static_assert(sizeof(ScoreStamp) == 4);

// A free row's stamp: nothing scored. A row withdrawn by time going back,
// or freed by a run's restart, goes back to it, so that a restarted run
// holds what a freshly loaded one does.
constexpr ScoreStamp kFreeStamp{0, 0, 0};

struct ScoredEvent {
  f32 time;  // -1e30 when free
  ScoreStamp stamp;
  u8 row;    // kRowFree when free
};
