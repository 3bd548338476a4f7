#!/bin/sh
# Level 4 (scene type 115, the ring corridor) with its song: the type is
# entered, its corridor built at enter and segment by segment as the song
# runs (more segments than the first window of 24), every one of its
# fourteen model keys found, its sky built and drawn and its grid built, no
# cursor left moved and no stand-in violation.
# Usage: corridor_run.sh <zorvane> <frames>
program=$1
frames=$2
. "$(dirname "$0")/run_common.sh"

needs_music
run corridor "$frames" ZORVANE_SONG=4,0
out="$data/corridor.txt"
grep "zorvane: environment 115:" "$out"
nz='[1-9][0-9]*'
grep -Eq "zorvane: environment 115: instances 1, entered 1, updates $nz, draws $nz, .*cursor moves 0, .*sky parts $nz, sky draws $nz, sky decals drawn $nz, sky rebuilds 1, sky re-cuts 0, grid points $nz, .*grid rebuilds 1, points dropped 0, segments built $nz, instances drawn [0-9]+, model draws [0-9]+, missing models 0$" "$out" ||
  { echo "type 115's line shows no corridor"; exit 1; }
built=$(grep "zorvane: environment 115:" "$out" | sed -E 's/.*segments built ([0-9]+),.*/\1/')
[ "$built" -gt 24 ] || { echo "no segment built after the first window ($built)"; exit 1; }
if grep -q "violation" "$out"; then
  grep "violation" "$out" | sort | uniq -c | head
  echo "stand-in violations"
  exit 1
fi
exit 0
