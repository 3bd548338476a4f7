#!/bin/sh
# Shadows in song play, from the batches line: level 3 (type 91 on
# environment 2, its scene's lit models standing inside the shadowed range
# of the view) draws casters into the shadow maps and receivers with the
# shadow-receiving permutation; level 0 keeps shadows off and draws
# neither.
# Usage: shadows_run.sh <zorvane>
program=$1
. "$(dirname "$0")/run_common.sh"

needs_music
for want in "3 yes" "0 no"; do
  set -- $want
  run "level-$1" 600 ZORVANE_SONG="$1,0"
  line=$(grep "zorvane: batches: " "$data/level-$1.txt")
  casters=$(echo "$line" | sed -n 's/.*mesh-pass runs [0-9]* (\([0-9]*\) into shadow maps).*/\1/p')
  receivers=$(echo "$line" | sed -n 's/.*shadow-receiving runs \([0-9]*\);.*/\1/p')
  echo "level $1: $casters caster runs into shadow maps, $receivers shadow-receiving runs"
  test -n "$casters" && test -n "$receivers" || { echo "level $1: no batches line"; exit 1; }
  if [ "$2" = yes ]; then
    test "$casters" -gt 0 || { echo "level $1 drew no caster into a shadow map"; exit 1; }
    test "$receivers" -gt 0 || { echo "level $1 drew no shadow receiver"; exit 1; }
  else
    test "$casters" -eq 0 && test "$receivers" -eq 0 || { echo "level $1 drew shadows with shadows off"; exit 1; }
  fi
done
exit 0
