#pragma once
// The game's side of the in-world menu signs (engine/ui/menu_sign.h):
// the node pool, the mode flags, the scene camera, the model and bone
// look-up in the level's data and the marker, handed to the sign system at
// start-up.
#include "engine/core/types.h"

// Bit 1: the signs' base position follows their anchor every frame.
extern u8 g_game_mode_flags;
constexpr u8 kGameModeSignsFollow = 0x02;

// Fills the sign system's host table (hook 1, before its start-up).
void game_sign_host_install();
