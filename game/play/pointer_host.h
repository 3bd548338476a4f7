#pragma once
// The game's side of the pointer (engine/ui/ui_pointer.h): the
// sampled mouse, the window's size, the camera the menu signs hang before
// and the cursor's icon sheet, handed to the pointer at start-up.
#include "engine/core/types.h"

// Fills the pointer's host table (hook 1).
void game_pointer_host_install();
