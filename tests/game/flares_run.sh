#!/bin/sh
# The front end's main environment (type 96), the planet city, draws its
# sun and the sun's flare: 300 frames without a song, strict, every
# occlusion query answering 400 pixels (ZORVANE_GPU=query-pixels=400: the
# sun about four-fifths visible). The run ends with exit 0, no violation
# and no object alive; type 96's line counts the sun's tested draws, the
# queries begun and answered, the flares queued, and the frames
# with a flare and a radial effect (counted; the radial effect needs the
# sun higher than the front end may stand it); the last frame's draws
# (ZORVANE_GFX_SNAPSHOTS) hold the flare's discs (fans of 12 triangles
# over 14 vertices: one halo and sixteen ghosts) and the sun's two squares
# (two triangles, six vertices: the tested one and the shown one), by
# their ProShade permutations (rows 30, 32 and 1: one pixel shader serves
# all three, and the stand-in names it by row 1's permutation, 0x20C0), and
# the city's sky shell strip, building draws (family 6), star points and
# billboards.
# Usage: flares_run.sh <zorvane>
program="$1"
. "$(dirname "$0")/run_common.sh"
run flares 300 ZORVANE_SONG=off ZORVANE_STRICT=1 ZORVANE_GPU=query-pixels=400 ZORVANE_GFX_SNAPSHOTS="$data/last.draws"
out="$data/flares.txt"
grep -E 'zorvane: environment 96:' "$out"
grep -Eq 'zorvane: environment 96: .*, sun sprites [1-9][0-9]*, queries [1-9][0-9]*/[1-9][0-9]*, flares [1-9][0-9]*(,|$)' "$out" ||
  { echo "type 96 drew no sun, answered no query or queued no flare"; exit 1; }
grep -Eq 'zorvane: environment 96: .*, moon sprites [0-9]+, flare frames [1-9][0-9]*, radial frames [0-9]+, grading frames [1-9][0-9]*, missing textures 0(,|$)' "$out" ||
  { echo "type 96 showed no flare frame, no grading, or missed a texture"; exit 1; }
if grep -q violation "$out"; then echo "a rule was broken"; exit 1; fi
grep -q ' 0 objects alive' "$out" || { echo "graphics objects left alive"; exit 1; }
# The snapshots: the draws of a permutation with a primitive and count.
draws() { grep -c " permutation $1 primitive $2 count $3 vertices $4 " "$data/last.draws"; }
discs=$(draws ProShade:00000000000020C0 6 12 14)
squares=$(draws ProShade:00000000000020C0 4 2 6)
echo "last frame: flare discs $discs, sun squares $squares"
[ "$discs" -eq 17 ] || { echo "not one halo and sixteen ghost discs"; exit 1; }
[ "$squares" -ge 2 ] || { echo "not the sun's tested and shown squares"; exit 1; }
sky=$(draws ProShade:00000000001C8040 5 916 456)
buildings=$(grep -c 'family 6 ' "$data/last.draws")
stars=$(grep -c 'family 1 permutation ProShade:[0-9A-F]* primitive 1 ' "$data/last.draws")
billboards=$(grep -c 'family 1 permutation ProShade:00000000000020C0 primitive 4 .* samplers s0:[0-9]*:128x128' "$data/last.draws")
echo "last frame: sky shell strips $sky, building draws $buildings, star point draws $stars, billboard draws $billboards"
[ "$sky" -eq 1 ] || { echo "not one sky shell strip"; exit 1; }
[ "$buildings" -ge 1 ] || { echo "no building draw"; exit 1; }
[ "$stars" -ge 1 ] || { echo "no star points"; exit 1; }
[ "$billboards" -ge 1 ] || { echo "no billboards"; exit 1; }
exit 0
