#!/bin/sh
# Level 7 (scene type 132) at difficulty 0 with the rewind script: the
# field places instances, takes away the ones ahead of the clock while it
# runs back and places them again after it; its draws batch models and
# queue burst and trail packets; no cursor is left moved and no check
# fails.
# Usage: level7_rewind.sh <zorvane> <level7_rewind.txt>
program=$1
script=$2
. "$(dirname "$0")/run_common.sh"

needs_music
run rewound 1200 ZORVANE_SONG=7,0 ZORVANE_INPUT="$script"
grep -E "zorvane: (song|environment 132):" "$data/rewound.txt"
grep -Eq "zorvane: song: level 7, difficulty 0, .*, rewinds 1," "$data/rewound.txt" ||
  { echo "the script's run did not rewind once"; exit 1; }
line=$(grep "zorvane: environment 132:" "$data/rewound.txt")
echo "$line" | grep -Eq "entered 1, .*, cursor moves 0," || { echo "type 132 was not entered or left a cursor moved"; exit 1; }
echo "$line" | grep -Eq "instances placed [1-9][0-9]*, drawn [1-9][0-9]*, removed [1-9][0-9]*, model draws [1-9][0-9]*, burst packets [1-9][0-9]*, trail packets [1-9][0-9]*, checkpoints [0-9]+/[0-9]+, params refused 0" ||
  { echo "the field did not place, draw, remove and emit"; exit 1; }
# Placed again after the rewind: more placed than the song's slots up to
# the rewind alone would give is not asked; more placed than removed is.
set -- $(echo "$line" | sed -n 's/.*instances placed \([0-9]*\), drawn [0-9]*, removed \([0-9]*\),.*/\1 \2/p')
test "$1" -gt "$2" || { echo "nothing placed again after the rewind"; exit 1; }
if grep -q "zorvane: violation" "$data/rewound.txt"; then
  grep "zorvane: violation" "$data/rewound.txt" | sort | uniq -c | head
  echo "the run logged stand-in violations"
  exit 1
fi
grep -q ' 0 objects alive, ' "$data/rewound.txt" || { echo "the run left objects alive"; exit 1; }
