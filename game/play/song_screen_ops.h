#pragma once
// Fills the screen managers' table of song-play operations with song
// play's routines (once, at the program's start).
struct SongScreenOps;
void play_song_screen_install();
const SongScreenOps* play_song_screen_ops();

// Stops the two players' pad effects (rumble) and clears their per-player
// input records.
void play_pad_effects_reset();
// One frame of the screen effect during the song-play ending (its reset
// is game_screen_effect_reset).
void game_screen_effect_step();

// The results screen's record of the run, filled by the evaluation when a
// song is over.
struct RunResult;
extern RunResult g_run_result;
