#!/bin/sh
# The extras menu's credits roll from an empty data home with no song: the
# committed script's way to the roll (main, Extras, Credits), then a
# shortened end: after 300 frames of scrolling back finishes the roll,
# which pops to the extras menu; back to the main menu, then the script's
# way to the display-mode list and back, and Quit. Exit 0, every object
# released, the front end line's path shows the roll (28), the extras menu
# again (25) and the display-mode screen (1), the lists line one finished
# roll.
# Usage: extras_run.sh <zorvane> <script>
program=$1
script=$2
. "$(dirname "$0")/run_common.sh"

sed -n '/^+3300 /q;/^[0-9+f]/p' "$script" > "$data/short.txt"
printf '+300 key down ESCAPE\n+2 key up ESCAPE\n+40 key down ESCAPE\n+2 key up ESCAPE\n' >> "$data/short.txt"
sed -n '/^+3300 /,$p' "$script" | tail -n +3 >> "$data/short.txt"
run extras 1410 ZORVANE_SONG=off ZORVANE_INPUT="$data/short.txt" ASAN_OPTIONS=detect_leaks=1
out="$data/extras.txt"
grep -E "zorvane: (front end|lists):" "$out"
grep -q "zorvane: front end: offers 1, .*, path 19 18 1 19 25 28 25 19 1 19\$" "$out" ||
  { echo "not the way through the extras menu's credits roll and back"; exit 1; }
grep -Eq "zorvane: lists: .*credits rolls 1 \(last at [0-9]+ of [0-9]+ units; markup [0-9]+ bytes, dropped 0\)" "$out" ||
  { echo "not one roll finished"; exit 1; }
grep -q "zorvane: gfx: .*, 0 objects alive" "$out" || { echo "graphics objects left alive"; exit 1; }
! grep -q "violation" "$out" || { echo "a rule violation"; exit 1; }
exit 0
