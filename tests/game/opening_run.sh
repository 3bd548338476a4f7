#!/bin/sh
# The opening credits before the campaign's first level: ZORVANE_SONG=opening
# plays the opening forwards, rewinds it back to its start and starts the
# level. The song line gives every act reached (1-8) and the frame the
# opening ended, and the level has begun (its position is past 0).
# Skipped (77) without the song's music.
# Usage: opening_run.sh <zorvane> <frames>
program=$1
. "$(dirname "$0")/run_common.sh"
music_probe
run opening "$2" ZORVANE_SONG=opening
line=$(grep "zorvane: song: level 0, " "$data/opening.txt")
echo "$line"
echo "$line" | grep -Eq ", position [0-9]+\.[0-9]+, .*, opening acts 12345678 end [1-9][0-9]*, " ||
  { cat "$data/opening.txt"; echo "the opening did not play through"; exit 1; }
