#!/bin/sh
# The closing credits (ZORVANE_SONG=credits) with a fire script: the
# credits run to their end (the finished word 4 ends the run, outcome 4),
# and the song line shows the letters laid out and launched, the shots'
# hits and the sequence's score. Skipped (77) without level 9's music.
# Usage: credits_fire.sh <zorvane> <credits_fire.txt>
program=$1
script=$2
. "$(dirname "$0")/run_common.sh"

music_probe ZORVANE_SONG=credits
run credits 26210 ZORVANE_SONG=credits ZORVANE_INPUT="$script"
grep -E "zorvane: song: level 9" "$data/credits.txt" | sed 's/.*, credits /credits /'
grep -Eq "zorvane: song: level 9, .*, credits phase 4 at 251\.[0-9]+ s, letters [0-9]+ launched [0-9]+ hits [0-9]+ \([0-9]+ refused\), score [0-9]+, finished 4, wraps 0" \
  "$data/credits.txt" || { echo "the credits did not run to their end"; exit 1; }
