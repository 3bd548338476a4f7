#pragma once
// Installs the ship chooser's operations (game/screens hud_lists.h) over
// the ship catalogue and the ship-model streaming control (start-up).
void play_ship_chooser_install();
