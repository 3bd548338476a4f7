#pragma once
// The front end's skinned model: the demo model of a fixed key whose mesh
// is skinned, drawn every frame through the animated instances (the
// renderer's layer evaluation builds its bone palette from the skin
// description of its clip table), posed by the rigged model's first clip.
#include "engine/core/types.h"

// False, drawing nothing, when the model, its skeleton or the clip is
// missing or refused.
bool frontend_skin_draw(f32 t);
