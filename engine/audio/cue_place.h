#pragma once
// Where a placed sound is heard: the listener's box and the law that turns
// a position into the gains of the two output sides. Apart from the cue
// pools so that callers that only place sounds need not see the pools'
// tables.
#include "engine/core/types.h"

// A placed sound is heard from a listener: a box on the plane of the
// sounds' positions (its centre and half extents in x and y). Across the
// box the sound pans by its x with a balance law: at the centre both sides
// play at 1, the far side falls linearly to 0 at the box's edge while the
// near side stays at 1, so no side is ever raised. Beyond the box it is
// attenuated by its distance d from the box: 1 / (1 + d / half width), a
// half one half width out. z is not heard.

struct CueListener {
  f32 centre[2];
  f32 half[2];  // half[0] at or below 0: no listener
};
struct CuePlace {
  f32 left;
  f32 right;
};
// The gains of a position for a listener; {1, 1} without a listener or for
// a position that is not finite.
CuePlace cue_place_gains(const f32* position3, const CueListener& listener);
