#!/bin/sh
# The opening credits skipped with the pause action 5 s in: Escape (pause)
# asks whether to skip, Escape again (the message box's back action) gives
# the second choice, and the opening ends in act 1 at once (song frame 334)
# with the field easing from the normal 24 (times the field scale); the
# question was shown and answered once, and the level has begun (its
# position is past 0).
# Usage: opening_skip.sh <zorvane> <script> <frames>
program=$1
. "$(dirname "$0")/run_common.sh"
needs_music
run skip "$3" ZORVANE_SONG=opening ZORVANE_INPUT="$2"
line=$(grep "zorvane: song: level 0, " "$data/skip.txt")
echo "$line"
echo "$line" | grep -Eq ", position [0-9]+\.[0-9]+, .*, opening acts 1 end 334 .* field ([0-9.]+) \(normal \1\) eased [1-9][0-9]*, " ||
  { cat "$data/skip.txt"; echo "the opening was not skipped in act 1"; exit 1; }
grep -q "messages shown 1 (answered 1)" "$data/skip.txt" ||
  { grep "messages shown" "$data/skip.txt"; echo "the skip question was not asked and answered once"; exit 1; }
