#!/bin/sh
# The front end's screens from an empty data home with no song: the display
# offer, main, play, campaign, the introduction offer (no), difficulty and
# the level choice; the campaign panel starts its level, the song is quit
# from its pause menu, the level choice shows the panel again, back to the
# main menu and quit. Exit 0, every object released, the front end line's
# path lists the screens entered.
# Usage: frontend_run.sh <zorvane> <script>
program=$1
script=$2
. "$(dirname "$0")/run_common.sh"

needs_music
run frontend 1710 ZORVANE_SONG=off ZORVANE_INPUT="$script" ASAN_OPTIONS=detect_leaks=1
out="$data/frontend.txt"
grep -E "zorvane: (song|screens|front end):" "$out"
grep -q "zorvane: front end: offers 1, .*, level panels 2, path 19 18 1 19 24 23 21 20 21 24 19\$" "$out" ||
  { echo "not the front end's path through the level choice and back"; exit 1; }
grep -q "zorvane: screens: .*, runs started 1, hand-overs 1 .*, song-play ends 1, front end resumed 1," "$out" ||
  { echo "not one run from the level choice"; exit 1; }
grep -q "zorvane: gfx: .*, 0 objects alive" "$out" || { echo "graphics objects left alive"; exit 1; }
exit 0
