#!/bin/sh
# Level 2 (scene type 120, the star field flown along its curve) as an
# attract run (its fade latch stays bright: no fade from dark at the
# start) up to `frames` frames, short of the song's end: the path is
# sampled over the song, every update places the scene camera on it and
# moves it (but while the scene clock stands at 0), the sky and the grid are built once and drawn, nothing is
# dropped, no cursor is left moved, and the last frame's draws hold the
# grid's point lists (point-list draws of the point permutation) beside
# the sky's; no stand-in violation.
# Usage: starfield_run.sh <zorvane> <frames>
program=$1
frames=$2
. "$(dirname "$0")/run_common.sh"

needs_music
run flight "$frames" ZORVANE_SONG=2,0 ZORVANE_AUTOPILOT=attract ZORVANE_GFX_SNAPSHOTS="$data/snap.txt"
grep "zorvane: environment 120:" "$data/flight.txt"
if grep -q "violation" "$data/flight.txt"; then
  grep "violation" "$data/flight.txt" | sort | uniq -c | head
  echo "stand-in violations"
  exit 1
fi
line=$(grep "zorvane: environment 120:" "$data/flight.txt")
echo "$line" | grep -Eq "entered 1, updates ([1-9][0-9]*), draws [1-9][0-9]*, .*cursor moves 0, .*sky parts [1-9][0-9]*, sky draws [1-9][0-9]*, sky decals drawn [1-9][0-9]*, sky rebuilds 1, sky re-cuts 0, grid points [1-9][0-9]*, grid draws [1-9][0-9]*, grid points drawn [1-9][0-9]*, grid flares [1-9][0-9]*, grid rebuilds 1, points dropped 0, path samples [1-9][0-9]*, camera frames [1-9][0-9]*, camera moves [1-9][0-9]*, path refusals 0$" ||
  { echo "type 120's line shows no flight, sky or grid"; exit 1; }
updates=$(echo "$line" | sed -E 's/.*, updates ([0-9]+),.*/\1/')
moves=$(echo "$line" | sed -E 's/.*, camera moves ([0-9]+),.*/\1/')
# The scene clock stands at 0 before the song's time passes the visual
# offset: the camera may stand still there, for at most half a second.
test "$moves" -ge $((updates - 30)) || { echo "the camera stood still on $((updates - moves)) of $updates updates"; exit 1; }
grep -Eq "^draw [0-9]+ family 1 permutation ProShade:[0-9A-F]+ primitive 1 count [1-9]" "$data/snap.txt" ||
  { echo "no point list of the grid in the last frame"; exit 1; }
grep -Eq "^draw [0-9]+ family 1 permutation ProShade:00000000004003C0 primitive 4 " "$data/snap.txt" ||
  { echo "no sky sphere in the last frame"; exit 1; }
echo "flight: $(echo "$line" | sed -E 's/.*(grid points .*)/\1/')"
