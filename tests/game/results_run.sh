#!/bin/sh
# The end-of-song results panel after challenge 3 (A1), played by the
# autopilot from an empty data home: every row is revealed, Enter on the
# hint line opens the run's board (61) with the own rank from the local
# store, a second Enter dismisses the panel; it hides, song play ends and
# the front end resumes. Exit 0, no rule violation.
# Usage: results_run.sh <zorvane> <script> <frames>
program=$1
script=$2
frames=$3
. "$(dirname "$0")/run_common.sh"

needs_music
run results "$frames" ZORVANE_SONG=challenge:3 ZORVANE_AUTOPILOT=player ZORVANE_INPUT="$script" ZORVANE_STRICT=1
out="$data/results.txt"
grep -E "zorvane: (results panel|screens):|^challenge:" "$out"
# Every row out (rows 0-7, the outcome and the mark; the rank's once known).
grep -q "zorvane: results panel: .* state 2 wanted 2 counter 12 flags 0x[0-9a-f]* board view 0 " "$out" ||
  { echo "the rows were not all revealed"; exit 1; }
# The board view with the own rank.
grep -q "zorvane: results panel: .* counter 12 flags 0x[0-9a-f]* board view 1 rank [1-9][0-9]* dismissed 0" "$out" ||
  { echo "no board view with the own rank"; exit 1; }
# Dismissed, hidden, done.
grep -q "zorvane: results panel: .* state 1 wanted 1 .* board view 1 rank [1-9][0-9]* dismissed 1" "$out" ||
  { echo "the panel was not dismissed and hidden"; exit 1; }
grep -q "zorvane: screens: .*, song-play ends 1, front end resumed 1, .*, results [0-9]* rows, rank [1-9][0-9]*, board view 1, medal picture 0, path 22 23\$" "$out" ||
  { echo "not the screens line of a run through the results and back (a challenge draws no medal)"; exit 1; }
# The five medal pictures are bound under their names (the link's count of
# built-in names takes them, with the ten level pictures).
grep -q "zorvane: game: texture slots: 233 built-in names" "$out" ||
  { echo "the medal pictures' names are not bound"; exit 1; }
! grep -q "violation" "$out" || { echo "a rule violation"; exit 1; }
exit 0
