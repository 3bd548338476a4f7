#!/bin/sh
# Level 8's background scene (type 91, environment 1 "Grid") in song play
# for a few seconds: type 91's line shows environment 1 entered with its
# graph's instances and particle runs, the sky object, shell and stream
# points, the markers' domes and the volumes holding the camera, no
# cursor left moved; the last frame's snapshot holds the graph's instance
# draws, the sky object's draw and the point draws; no stand-in violation.
# Usage: scene91_run.sh <zorvane> <frames>
program=$1
frames=$2
. "$(dirname "$0")/run_common.sh"

needs_music
run scene "$frames" ZORVANE_SONG=8,0 ZORVANE_GFX_SNAPSHOTS="$data/s.txt" ZORVANE_GFX_SNAPSHOTS_DEEP=1
line=$(grep "zorvane: environment 91: " "$data/scene.txt")
echo "$line"
echo "$line" | grep -Eq 'entered 1, .*points [1-9][0-9]*, .*cursor moves 0, scene frames [1-9][0-9]*, .*domes [1-9]' ||
  { echo "type 91 drew no points or domes, or left a cursor moved"; exit 1; }
echo "$line" | grep -Eq 'graph instances 12, .*particle runs [1-9][0-9]*, graph refusals 0' ||
  { echo "the graph's instances or particle runs are missing"; exit 1; }
echo "$line" | grep -Eq 'scene environment 1, sky objects [1-9][0-9]*, mesh draws 0, volumes hit [1-9]' ||
  { echo "environment 1's sky object or volumes are missing"; exit 1; }
! grep -q violation "$data/scene.txt" || { grep violation "$data/scene.txt"; exit 1; }
# The last frame is in song play: the sky object's strip (the sky shell's
# ProShade permutation 11, 24 rows of 19), the shell's and stream's point
# lists and the particle runs' point sprites. The stand-in names a draw by
# its pixel shader, which the points' permutation shares with the plain
# coloured one (0x20C0): a point list is told by the vertex constant only
# the points' own shader reads, its sprite scale.
grep -q " permutation ProShade:00000000001C8040 primitive 5 count 916 vertices 456 " "$data/s.txt" ||
  { echo "no sky object in the last frame"; exit 1; }
awk '/^draw / { points = ($0 ~ / family 1 permutation ProShade:[0-9A-F]* primitive 1 count [1-9]/) }
  points && /^  constant vs c[0-9]+ g_ProShade_vsu_depthBiasAndSpriteScale / { found = 1 }
  END { exit !found }' "$data/s.txt" ||
  { echo "no shell or stream points in the last frame"; exit 1; }
grep -Eq " family 5 permutation VSPar:[0-9A-F]* primitive 1 count [1-9]" "$data/s.txt" ||
  { echo "no particle points in the last frame"; exit 1; }
