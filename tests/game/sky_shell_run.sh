#!/bin/sh
# The front end's main environment (type 96) draws its sky shell: 300
# frames without a song, strict. The run ends with exit 0, no violation and
# no object alive; type 96's line counts the sky shells, the lit model's
# nodes, the ground and the band drawn with no cursor moved (the clouds by
# day);
# the last frame's draws (ZORVANE_GFX_SNAPSHOTS) hold the shell's strip: ProShade permutation 11 (key 0x1C8040), 24 rows of 19
# vertices, (18 + 2) x 23 x 2 - 2 indices less two triangles.
# Usage: sky_shell_run.sh <zorvane>
program="$1"
. "$(dirname "$0")/run_common.sh"
run sky 300 ZORVANE_SONG=off ZORVANE_STRICT=1 ZORVANE_GFX_SNAPSHOTS="$data/last.draws"
out="$data/sky.txt"
grep -E 'zorvane: environment 96:' "$out"
grep -Eq 'zorvane: environment 96: .*, cursor moves 0, .*, sky shells [1-9][0-9]*, model nodes [1-9][0-9]*, clouds [0-9]+, grounds [1-9][0-9]*, bands [1-9][0-9]*(,|$)' "$out" ||
  { echo "type 96 drew no sky shell, lit model, ground or band, or moved a cursor"; exit 1; }
# The clouds draw by day only: the sun's and moon's placements come from
# the random words the city draws when it is entered, so whether this run's
# opening is day depends on them. A sun seen (flare frames) means day, and
# then the clouds must draw.
flares=$(sed -n 's/.*environment 96: .*, flare frames \([0-9]*\),.*/\1/p' "$out")
clouds=$(sed -n 's/.*environment 96: .*, clouds \([0-9]*\),.*/\1/p' "$out")
echo "flare frames $flares, clouds $clouds"
if [ "${flares:-0}" -gt 0 ] && [ "${clouds:-0}" -eq 0 ]; then echo "the sun was seen but no cloud drew"; exit 1; fi
if grep -q violation "$out"; then echo "a rule was broken"; exit 1; fi
grep -q ' 0 objects alive' "$out" || { echo "graphics objects left alive"; exit 1; }
shells=$(grep -c " permutation ProShade:00000000001C8040 primitive 5 count 916 vertices 456 " "$data/last.draws")
echo "last frame: sky shell strips $shells"
[ "$shells" -eq 1 ] || { echo "not one sky shell strip"; exit 1; }
exit 0
