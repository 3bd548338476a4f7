#!/bin/sh
# The opening credits before the campaign's first level: ZORVANE_SONG=opening
# plays the opening forwards, rewinds it back to its start and starts the
# level. The song line gives every act reached (1-8) and the frame the
# opening ended, and the level has begun (its position is past 0); the
# scene drew from the content: the rig's passes (and the mesh records they
# queued), the path objects, the groups' effects, the trails, the lights
# and the cameras all counted; the title and the joke block (its heading,
# 47 role lines and the empty line after the last) were laid out and
# queued as text, and the level scene's burst was skipped after 6.9 s of
# act 3.
# Skipped (77) without the song's music.
# Usage: opening_run.sh <zorvane> <frames>
program=$1
. "$(dirname "$0")/run_common.sh"
music_probe
run opening "$2" ZORVANE_SONG=opening
line=$(grep "zorvane: song: level 0, " "$data/opening.txt")
echo "$line"
n='[1-9][0-9]*'
echo "$line" | grep -Eq ", position [0-9]+\.[0-9]+, .*, opening acts 12345678 end $n rig $n records $n objects $n effects $n trails $n lights $n cameras $n title $n joke $n \(lines 49, height $n\) burst skips $n, " ||
  { cat "$data/opening.txt"; echo "the opening did not play through"; exit 1; }
