#pragma once
// The run's outcome: whether the program did its job. The engine may keep
// running when something fails (the bare engine without an archive, the
// front end after a song that cannot continue), but the exit code says
// what happened: a run that could not do its job ends with
// kRunFailedExit and one line on standard error saying why.
//
// The stand-ins' exit lines are printed through run_at_exit, so that the
// program's end (run_finish) can print them, check what they were
// written to, and only then choose the exit code. A program that never
// calls run_finish (a test program) prints them when the process ends.
#include <cstdio>
#include <string>

namespace plat {

constexpr int kRunFailedExit = 1;

// Records why the run could not do its job (printf-style). The closing
// line gives every distinct reason, in the order given.
void run_failed(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A file an output setting names could not be written: the setting, the
// path and the system's reason (errno; 0 for an unknown one).
void run_output_failed(const char* setting, const char* path, int error);
bool run_has_failed();
// The first reason given, or empty; the distinct reasons given in all.
std::string run_failure();
unsigned run_failures();

// An exit line printer: it runs once, at run_finish or else when the
// process ends; printers run last-entered first.
void run_at_exit(void (*print)());

// From here on standard error is written to `file` (the setting's path),
// until run_finish gives the terminal its standard error back. False when
// the two could not be joined (then standard error stays where it was).
bool run_join_stderr(std::FILE* file, const char* setting, const char* path);

// The program's end: the exit line printers, then every joined file
// checked (its writes, its flush, its close), then the closing line on the
// terminal's standard error when the run failed. The code to exit with:
// `code` when it is not 0, else kRunFailedExit for a failed run, else 0.
int run_finish(int code);

// Tests: forget every reason.
void run_outcome_reset();

}  // namespace plat
