#!/bin/sh
# Options, Latency and the video calibration with no song, 1400 frames
# without a tap: every draw lays the start line and the beat markers
# approaching as hit-marker trails, the beats that reached the ship are
# drawn as hit markers in their hit state, and the run ends cleanly.
# Usage: video_calibration_run.sh <zorvane> <script>
program=$1
script=$2
. "$(dirname "$0")/run_common.sh"

run video 1400 ZORVANE_SONG=off ZORVANE_INPUT="$script"
out="$data/video.txt"
line=$(grep "zorvane: calibration: " "$out")
echo "$line"
echo "$line" | grep -Eq "entered 1, .*, video draws [1-9][0-9]* \(markers [0-9]+: trails [1-9][0-9]*, start lines [1-9][0-9]*; beats [1-9][0-9]*, bursts [1-9][0-9]*\)\$" ||
  { echo "the video calibration drew no trails, start lines or bursts"; exit 1; }
# Every draw lays one start line, and the markers are the trails and the
# start lines together.
echo "$line" | sed -E 's/.*video draws ([0-9]+) \(markers ([0-9]+): trails ([0-9]+), start lines ([0-9]+);.*/\1 \2 \3 \4/' |
  awk '{ exit !($1 == $4 && $2 == $3 + $4) }' || { echo "the markers are not one start line a draw plus the trails"; exit 1; }
grep -q "zorvane: gfx: .*, 0 objects alive" "$out" || { echo "graphics objects left alive"; exit 1; }
exit 0
