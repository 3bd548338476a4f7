#!/bin/sh
# Options, Latency and the audio calibration with no song: Space taps k =
# 5 frames (0.05 s) after each tick of seconds 5 to 34, Enter keeps the
# result and the latency page shows it; back to the main menu and quit.
# The measured, stored and shown offsets are all nearest of (k x 0.01 -
# 1/60) x 1000 = 33 ms; exit 0 before the frames run out.
# Usage: calibration_run.sh <zorvane> <script>
program=$1
script=$2
. "$(dirname "$0")/run_common.sh"

run calibration 4110 ZORVANE_SONG=off ZORVANE_INPUT="$script"
out="$data/calibration.txt"
grep -E "zorvane: (calibration|save):" "$out"
grep -q "zorvane: calibration: entered 1, ticks 34, taps 30 (ignored 0), results 1 (failed 0, stored 1), restarts 1, pauses 0, last ms 33, latency saves 0, latency shows 33/0, digits drawn [1-9][0-9]*," "$out" ||
  { echo "not 30 taps measured as 33 ms, stored and shown on the latency page"; exit 1; }
grep -q "zorvane: save: .*, offsets 33/0, " "$out" || { echo "the saved audio offset is not 33 ms"; exit 1; }
grep -q "zorvane: gfx: .* 4014 frames presented" "$out" || { echo "the run did not quit at frame 4014"; exit 1; }
grep -q "zorvane: gfx: .*, 0 objects alive" "$out" || { echo "graphics objects left alive"; exit 1; }
exit 0
