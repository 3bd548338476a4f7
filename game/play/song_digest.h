#pragma once
// Digests of the song-play state (the engine's CRC-32 over fixed field
// lists), the per-frame trace and the song line.
//
// The full digest covers the clock, the flag bytes and every player's
// record and lists (every field of the hit entries and rings). The
// rewind-invariant digest covers only what a rewind and its replay give
// back exactly: score, health and statistics, the bad shots' stamps, each
// hit entry's state, row, stamp and (for a hit) its time, each ring's state,
// record count and rows, and the counts of the other lists with the stems'
// flag;
// positions and times are left out because a replay crosses them on a
// different frame grid, and so is the combo, which a rewind does not
// restore.
//
// ZORVANE_SONG_TRACE=file writes one line per frame; the song line goes to
// standard error at exit.
#include <cstdio>

#include "engine/core/types.h"

struct RunResult;

u32 song_digest_full();
u32 song_digest_invariant();

struct SongPlay;
// Struck and passed timed items and event targets of a song play (parked
// items, which never score, are not counted).
struct SongPoolCounts {
  u32 items_struck;
  u32 items_passed;
  u32 targets_struck;
  u32 targets_passed;
};
SongPoolCounts song_pool_counts(const SongPlay* sp);

// One trace line of the current frame (frame number given) into `out`;
// returns the characters written.
u32 song_trace_line(char* out, u32 size, u32 frame);
void song_trace_open();
void song_trace_frame();
void song_trace_close();

// The song line of the current state (with the decided outcome once there
// is one); returns the characters written.
u32 song_line(char* out, u32 size);
// The same, with the outcome that ended the run (1 failed, 2 finished) in
// place of the frame's own: a finished song's run-back recomputes that.
u32 song_line_ended(char* out, u32 size, i32 outcome);
// The evaluation line of a run that ended with `outcome`: the result the
// evaluation filled (a finished song), else the first player's accuracy
// alone (a failed run is not evaluated: no medal, record or unlock).
u32 evaluation_line(char* out, u32 size, i32 outcome, const RunResult* result);
// The run's outcome is decided (a finished song is evaluated before its
// run-back): from now on the song line reports it, and the evaluation line
// is kept for the exit.
void song_report_decided(i32 outcome, const RunResult* result);
// Keeps the song and evaluation lines of the run that ends now, for the exit.
void song_report_store(i32 outcome, const RunResult* result);
// The player's summary of a run that ended with `outcome`: what was
// played, the outcome, the score (which counts down from the level's par),
// accuracy, the medal by name and whether it is a new record.
u32 summary_line(char* out, u32 size, i32 outcome, const RunResult* result);
// At a run's end, and at exit: the player's summary on standard error,
// then the stored counter lines (the song, evaluation, mode and autopilot
// lines) to `to`; else the current lines while a song is loaded; nothing
// when no song ran.
void song_report_print(FILE* to);
// Where a run's counter lines go: the ZORVANE_REPORT file (opened on first
// use), else standard error.
FILE* run_report_stream();
// At shut-down, once the summaries are out: standard error writes to the
// report file too, for every counter line that follows (nothing without
// ZORVANE_REPORT).
void run_report_take_stderr();
