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
# act 3. The joke block (its heading, 41 role lines and the empty line
# after the last) comes to rest no later than the clock stops it, and
# song play's field eased from the opening's 30 towards its normal 24
# (times the field scale) once the level began.
# Usage: opening_run.sh <zorvane> <frames>
program=$1
. "$(dirname "$0")/run_common.sh"
needs_music
run opening "$2" ZORVANE_SONG=opening
keep_log opening
line=$(grep "zorvane: song: level 0, " "$data/opening.txt")
echo "$line"
n='[1-9][0-9]*'
echo "$line" | grep -Eq ", position [0-9]+\.[0-9]+, .*, opening acts 12345678 end $n rig $n records $n objects $n effects $n particles $n \(drawn $n\) trails $n \(drawn $n\) lights $n cameras $n title $n joke $n \(lines 43, height $n, rests [0-9.]+ s, frozen [0-9.]+ s\) burst skips $n field [0-9.]+ \(normal [0-9.]+\) eased $n, " ||
  { cat "$data/opening.txt"; echo "the opening did not play through"; exit 1; }
rests=$(echo "$line" | sed -E 's/.*, rests ([0-9.]+) s, .*/\1/')
frozen=$(echo "$line" | sed -E 's/.*, frozen ([0-9.]+) s\).*/\1/')
field=$(echo "$line" | sed -E 's/.* field ([0-9.]+) \(normal .*/\1/')
normal=$(echo "$line" | sed -E 's/.* field [0-9.]+ \(normal ([0-9.]+)\) eased .*/\1/')
awk -v r="$rests" -v f="$frozen" 'BEGIN { exit !(r > 13 && r <= f) }' ||
  { echo "the joke block rests at $rests s into its roll, after the clock froze it at $frozen s"; exit 1; }
awk -v x="$field" -v n="$normal" 'BEGIN { exit !(x > n && x < n * 1.25) }' ||
  { echo "the field stands at $field, not easing from 30 to 24 times its scale ($normal)"; exit 1; }
