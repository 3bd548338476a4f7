#pragma once
// The front end's city corner: a row of the demo building model standing
// from near to beyond the fog's far distance, so the building batch draws
// every distance level, with two reflection maps set each frame through
// the city scene's setter (one map alone for two frames, both for the
// next two); and one holo panel, ticking with the front end's time,
// queued in the UI's layer 22.
#include "engine/core/types.h"

// False, drawing nothing, when the building model is missing or refused;
// t is the front end's time.
bool frontend_city_draw(f32 t);
