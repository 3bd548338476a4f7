#pragma once
// The screens of the front end's stack and the factory of the shared
// option screens (0-17: option_screens.h; the readiness gate, 15:
// frontend_screens.h). The front-end screens 18 and
// 20-33 are built (frontend_screens.h); the main menu (19) also plays the
// song list (ZORVANE_SONG): each time the front end is entered it takes
// the next entry, makes its level the wanted one (the level-group control
// preloads it) and 30 frames later starts its run.
// The song-play screens 18-24 are built (song_screens.h).
#include "engine/core/types.h"

struct ScreenStack;

constexpr u32 kFrontEndFrames = 30;

// Registers the shared screens 0-17 in the order 0, 1, 2, 4-8, 3, 9-17
// (each manager its own instances).
void screen_shared_create(ScreenStack* stack);
// Registers the front-end screens 18-33 in the manager's order (the
// song-play screens: song_screens.h).
void screens_least_register_front_end(ScreenStack* stack);
// The selected song cannot play: its line.
void screens_least_cannot_play();
// Forgets the main menu's entry (a new list is read next time).
void screens_least_reset();
