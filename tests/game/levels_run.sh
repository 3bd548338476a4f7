#!/bin/sh
# The level choice on a save with campaign progress 3 on difficulty 1
# (written by zv-save): rows 0-3 are white and 4-9 grey, Enter on level
# 5's row is refused with the back cue, level 3's row starts level 3 with
# the keyboard's pad, whose background is type 91 on environment 2. Exit 0;
# the strict stand-ins abort on a broken rule.
# Usage: levels_run.sh <zorvane> <zv-save> <script>
program=$1
save_tool=$2
script=$3
. "$(dirname "$0")/run_common.sh"

"$save_tool" "$data/home-levels" campaign 1 3 || { echo "zv-save failed"; exit 1; }
run levels 540 ZORVANE_SONG=off ZORVANE_STRICT=1 ZORVANE_INPUT="$script"
out="$data/levels.txt"
grep -E "zorvane: (level panels|front end|screens|song):" "$out"
grep -q "zorvane: level panels: .*, grey rows 6, chosen 1, refused 1, highest 3, cursor 3, pad 8," "$out" ||
  { echo "not the greyed rows, the refusal and level 3 started from the keyboard"; exit 1; }
# The first level's picture streams from the archive and shows.
grep -q "zorvane: level panels: .*, request 4, pictures asked 1 (loaded 1)," "$out" ||
  { echo "the level picture was not loaded"; exit 1; }
grep -q "zorvane: screens: .*, runs started 1," "$out" || { echo "no run started"; exit 1; }
grep -q "zorvane: song: level 3, difficulty 1[, ]" "$out" || { echo "not level 3 on difficulty 1"; exit 1; }
# Level 3's background is type 91 on environment 2 (with or without its
# music: song play enters its scene either way).
grep -Eq "zorvane: environment 91: .*entered [1-9][0-9]*, .*, scene environment 2, " "$out" ||
  { grep "zorvane: environment 91: " "$out"; echo "level 3 did not enter type 91 on environment 2"; exit 1; }
grep -q "zorvane: front end: .*, level panels [12], path 19 18 1 19 24 21 20$" "$out" || { echo "not the way to the level choice"; exit 1; }
exit 0
