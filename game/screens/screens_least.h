#pragma once
// The screens of the two managers' stacks, with the least behaviour until
// the menus, the option screens and the song-play screens are built: the
// shared option screens 0-17, the front-end screens 18-33 and the
// song-play screens 18-24 are records with the default operations and
// their id, except:
// - front end 18 (the first-run display-mode offer) pops itself;
// - front end 19 (the main menu) plays the song list (ZORVANE_SONG): each
//   time the front end is entered it takes the next entry, makes its
//   level the wanted one (the level-group control preloads it) and 30
//   frames later starts its run;
// - song play 22 (playing) acts on the run's result: a failure pushes 18,
//   a song over replaces it with 23, music that never became ready ends
//   the run, and a run with frames ends as a quit after them;
// - song play 18 (failed) brings the rate to zero and asks for the end two
//   seconds after the clock stopped; a rewind back past the failure pops it;
// - song play 23 (run-back) evaluates the run, runs it back, and asks for
//   the end at the run-back's first restore.
#include "engine/core/types.h"

struct ScreenStack;

constexpr u32 kFrontEndFrames = 30;
constexpr f32 kFailedEndSeconds = 2.0f;

// Registers the shared option screens 0-17.
void screen_shared_create(ScreenStack* stack);
// Registers the front-end screens 18-33 / song-play screens 18-24 in the
// managers' order.
void screens_least_register_front_end(ScreenStack* stack);
void screens_least_register_song_play(ScreenStack* stack);
// The selected song cannot play: its line.
void screens_least_cannot_play();
// Forgets the main menu's entry (a new list is read next time).
void screens_least_reset();
