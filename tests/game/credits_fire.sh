#!/bin/sh
# The closing credits (ZORVANE_SONG=credits) with a fire script: the
# credits run to their end (the finished word 4 ends the run, outcome 4),
# and the song line shows the letters laid out and launched, the shots'
# hits, the sequence's score and the frames rendered under the credits,
# and the audio line's peak within -1 dBFS.
# Usage: credits_fire.sh <zorvane> <credits_fire.txt>
program=$1
script=$2
. "$(dirname "$0")/run_common.sh"

needs_music
run credits 26210 ZORVANE_SONG=credits ZORVANE_INPUT="$script"
keep_log credits
grep -E "zorvane: song: level 9" "$data/credits.txt" | sed 's/.*, credits /credits /'
grep -Eq "zorvane: song: level 9, .*, credits phase 4 at 251\.[0-9]+ s, letters [0-9]+ launched [0-9]+ hits [0-9]+ \([0-9]+ refused\), score [0-9]+, finished 4, wraps 0, rendered [0-9]+" \
  "$data/credits.txt" || { echo "the credits did not run to their end"; exit 1; }
# Every letter of the script laid out and launched, some shot (each 2500
# points, the sequence's whole score), and every frame of the credits
# rendered with the renderer's credits byte set.
line=$(grep -E "zorvane: song: level 9, " "$data/credits.txt" | sed 's/.*, credits //')
letters=$(echo "$line" | sed -E 's/.*letters ([0-9]+) .*/\1/')
launched=$(echo "$line" | sed -E 's/.*launched ([0-9]+) .*/\1/')
hits=$(echo "$line" | sed -E 's/.*hits ([0-9]+) .*/\1/')
score=$(echo "$line" | sed -E 's/.*score ([0-9]+),.*/\1/')
rendered=$(echo "$line" | sed -E 's/.*rendered ([0-9]+).*/\1/')
[ "$letters" -gt 1000 ] && [ "$launched" -eq "$letters" ] || { echo "letters $letters, launched $launched"; exit 1; }
[ "$hits" -gt 0 ] && [ "$score" -eq $((hits * 2500)) ] || { echo "hits $hits, score $score"; exit 1; }
[ "$rendered" -gt 25000 ] || { echo "rendered $rendered"; exit 1; }
# The credits track plays at level 9's loudness gain over its reference,
# the shots and hits over it: the mix stays within -1 dBFS, nothing clips.
grep -Eq "zorvane: audio: .*, peak 0\.([0-7][0-9]{3}|8[0-8][0-9]{2}|890[0-9]|8910), 0 clipped" "$data/credits.txt" ||
  { grep "zorvane: audio:" "$data/credits.txt"; echo "the credits' mix went past -1 dBFS"; exit 1; }
