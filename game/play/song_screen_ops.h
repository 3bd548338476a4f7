#pragma once
// Fills the song screen's operations with song play's routines (once, at
// the program's start).
void play_song_screen_install();

// The results screen's record of the run, filled by the evaluation when a
// song is over.
struct RunResult;
extern RunResult g_run_result;
