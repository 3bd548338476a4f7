#pragma once
// Clocks the game's libraries share outside a song's own clock.
#include "engine/core/types.h"

// The effect clock: the seconds by which the ship's effects animate where
// no song runs. The challenge map copies its map clock into it on every
// update, so the cursor's ship animates with the map.
extern f64 g_effect_clock;
