#pragma once
// Fills the song screen's operations with song play's routines (once, at
// the program's start).
void play_song_screen_install();
