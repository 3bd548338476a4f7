#pragma once
// The autopilot row of zv-content-play: the player profile plays every
// compiled chart and its mirror to its end, one process per chart. Each
// process runs song play's frames without drawing (update only) over the
// audio stand-in on the virtual clock, with quiet stems of the song's
// length bound to the song's stem rows, so no rendered music is needed.
#include <string>
#include <vector>

#include "engine/core/types.h"

// One chart as the row names it.
struct AutopilotCase {
  u32 level;
  u32 difficulty;
  bool alternate;
  bool mirror;
};

// What one process's play gave.
struct AutopilotPlay {
  i32 outcome = 0;
  u32 frames = 0;
  u32 fires = 0;        // fire events of the run's hit list
  u32 fires_hit = 0;    // of them, scored as a hit
  u32 misses = 0;
  u32 bad_shots = 0;
  u32 health_lost = 0;  // the health the frames took away, summed
  u32 level_mode = 0;
};

// A chart the autopilot is known not to finish, with the reason: the run
// reports it but does not fail on it, and fails when it passes again.
struct AutopilotKnownFailure {
  u32 level;
  u32 difficulty;
  bool alternate;
  bool mirror;
  const char* reason;
};
extern const AutopilotKnownFailure* const kAutopilotKnownFailures;  // kAutopilotKnownFailureCount entries
extern const u32 kAutopilotKnownFailureCount;

// Plays one chart in this process (the child's half). False when the
// chart does not exist or song play could not load it.
bool autopilot_play_chart(const AutopilotCase& c, AutopilotPlay* out);
// The child's line: "autopilot L D A M: outcome ..." (parsed back by the row).
std::string autopilot_play_line(const AutopilotCase& c, const AutopilotPlay& p);
bool autopilot_parse_line(const std::string& line, AutopilotCase* c, AutopilotPlay* p);

// Every chart (and mirror) of the levels, or only `only` when given.
std::vector<AutopilotCase> autopilot_charts();

struct AutopilotReport {
  u32 cases = 0;
  u32 failures = 0;
  u32 known = 0;
  u32 passing = 0;
  std::string text;
};
// Runs `program --autopilot-chart L D A M` once per chart, `jobs` at a
// time, and judges each play: outcome 2, every fire event hit, no miss.
AutopilotReport autopilot_row_run(const char* program, const std::vector<AutopilotCase>& charts, u32 jobs);
