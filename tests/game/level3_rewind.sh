#!/bin/sh
# Level 3 (level mode 1) at difficulty 5 from the keyboard for 1410 frames,
# once straight and once with the rewind script: the script's run rewinds
# once, and where it ends its rewind-invariant digest is the straight
# run's at that position (the frames of the straight run on either side of
# it both carry it); both runs print the mode-1 line with the creature's
# spinning parts handed on as part matrices and its templates' shells.
# Usage: level3_rewind.sh <zorvane> <level3_rewind.txt>
program=$1
script=$2
. "$(dirname "$0")/run_common.sh"

needs_music
run straight 1410 ZORVANE_SONG=3,5 ZORVANE_SONG_TRACE="$data/trace-straight.txt"
run rewound 1410 ZORVANE_SONG=3,5 ZORVANE_INPUT="$script" ZORVANE_SONG_TRACE="$data/trace-rewound.txt"
grep -E "zorvane: (song|mode 1):" "$data/rewound.txt"
grep -Eq "zorvane: song: level 3, difficulty 5, .*, rewinds 1," "$data/rewound.txt" ||
  { echo "the script's run did not rewind once"; exit 1; }
grep -Eq "zorvane: mode 1: .*; [1-9][0-9]* draws with part matrices, 9 template shells" "$data/straight.txt" ||
  { echo "the creature's part matrices or template shells are missing"; exit 1; }
# The rewound run's last position and invariant digest.
set -- $(awk '{ for (i = 1; i < NF; ++i) { if ($i == "position") p = $(i + 1); if ($i == "inv") v = $(i + 1) } } END { print p, v }' \
  "$data/trace-rewound.txt")
at=$1
inv=$2
test -n "$inv" || { echo "no trace"; exit 1; }
# The straight run's frames just before and just after that position.
awk -v at="$at" -v inv="$inv" '
  { p = ""; v = ""; for (i = 1; i < NF; ++i) { if ($i == "position") p = $(i + 1); if ($i == "inv") v = $(i + 1) } }
  p != "" && p + 0 <= at + 0 { before = v }
  p != "" && p + 0 >= at + 0 && after == "" { after = v }
  END {
    printf "position %s: rewound %s, straight %s and %s\n", at, inv, before, after
    exit !(before == inv && after == inv)
  }' "$data/trace-straight.txt" || { echo "the rewound run's invariant digest is not the straight run's"; exit 1; }
