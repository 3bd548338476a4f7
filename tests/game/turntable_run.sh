#!/bin/sh
# The turntable screen on a save that unlocks record 0 (written by
# zv-save): the committed script's way to the screen, a track loaded on
# each deck from the track list, the pad's crossfader and bend, play and
# pause, back out and Quit. Exit 0; the turntable line counts one entry,
# two loads and the displays drawn; every object released, no violation.
# With the songs' music in the archive the capture holds deck 0's song
# first and deck 1's after it (the crossfader), not checked here.
# Usage: turntable_run.sh <zorvane> <zv-save> <script>
program=$1
save_tool=$2
script=$3
. "$(dirname "$0")/run_common.sh"

"$save_tool" "$data/home-turntable" campaign 0 0 unlock 0x100000 || { echo "zv-save failed"; exit 1; }
run turntable 1110 ZORVANE_SONG=off ZORVANE_INPUT="$script" ASAN_OPTIONS=detect_leaks=1
out="$data/turntable.txt"
grep -E "zorvane: (front end|turntable):" "$out"
grep -Eq "zorvane: turntable: entered 1, frames [1-9][0-9]*, loads 2, .*displays [1-9][0-9]*, dots [1-9][0-9]*," "$out" ||
  { echo "not one visit with a track loaded on each deck and the displays drawn"; exit 1; }
grep -q "zorvane: front end: .* 25 27 25 19" "$out" || { echo "not the way through the extras menu's turntable"; exit 1; }
grep -q "zorvane: gfx: .*, 0 objects alive" "$out" || { echo "graphics objects left alive"; exit 1; }
! grep -q "violation" "$out" || { echo "a rule violation"; exit 1; }
exit 0
