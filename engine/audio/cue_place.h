#pragma once
// Where a placed sound is heard: the listener's box and the law that turns
// a position into the gains of the two output sides. Apart from the cue
// pools so that callers that only place sounds need not see the pools'
// tables.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"

// A placed sound is heard from a listener: a camera (its view matrix, world
// to listener space with x to the left of the screen, y up and z ahead) and
// the half width and half height of its screen at distance 1. A position is
// taken to the listener's screen, u across (-1 the left edge, 1 the right)
// and v up. Across the screen the sound pans by u with a balance law: at
// the middle both sides play at 1, the far side falls linearly to 0 at the
// screen's edge while the near side stays at 1, so no side is ever raised.
// Off the screen it is attenuated by how far out it lies, d in half
// screens: 1 / (1 + d), a half one half screen out. A position at or
// behind the listener's plane plays centred at a half.

struct CueListener {
  Mat34 view;
  f32 half_width;   // at or below 0: no listener
  f32 half_height;
};
struct CuePlace {
  f32 left;
  f32 right;
};
// The gains of a position for a listener; {1, 1} without a listener or for
// a position that is not finite.
CuePlace cue_place_gains(const f32* position3, const CueListener& listener);
