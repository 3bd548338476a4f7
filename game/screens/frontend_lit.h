#pragma once
// The front end's lit model: the demo model of a fixed key whose three
// meshes are of the lit kinds (flat, ramp, textured), drawn every frame
// through the model emitter with light indices 1, 2 and 1 after light
// sources 1 and 2 and the textured ramp are set.
#include "engine/core/types.h"

// False, drawing nothing, when the model is missing or refused; t is the
// front end's time, which moves the ramp.
bool frontend_lit_draw(f32 t);
