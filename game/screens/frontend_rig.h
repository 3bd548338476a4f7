#pragma once
// The front end's rigged model: the demo model of a fixed key, posed by
// rig A at the front end's time and drawn through the posed-draw path.
#include "engine/core/types.h"

struct ModelAsset;

// Finds the model, its checked skeleton and its clip slots in the level
// scope (each frame, so nothing is kept across a relink) and draws it at
// time t. False, drawing nothing, when any of them is missing or refused.
bool frontend_rig_draw(f32 t);
// The rigged model itself (null when it is missing or refused), which
// the title's element also shows.
const ModelAsset* frontend_rig_model();
