#!/bin/sh
# The challenge map from an empty data home: play, challenges; the map
# opens with only the start's link to A1 open; right slides to A1 (cue
# 111); Enter zooms in on it (state 2, the information panel told kind 1,
# index 3); Enter again starts A1, which the autopilot plays and passes.
# Back on the map its unlock wave runs and the cursor is on A1; the map
# drew its models, icons, warps, labels and the cursor's ship. Exit 0, no
# rule violation.
# Usage: challenge_map_run.sh <zorvane> <script> <frames>
program=$1
script=$2
frames=$3
. "$(dirname "$0")/run_common.sh"

needs_music
run map "$frames" ZORVANE_SONG=off ZORVANE_AUTOPILOT=player ZORVANE_INPUT="$script"
out="$data/map.txt"
grep -E "^(map|challenge):|zorvane: front end:" "$out"
grep -q "^map: .* opened [12] (links open first 1) slides 1 jumps 0 information 1 (last 1:3) starts 1 waves 1 " "$out" ||
  { echo "not the map's walk to A1, its information and its start, then the wave"; exit 1; }
# The map is still open when the run ends (the shut-down's leave starts
# its closing).
grep -q "^map: .*, cursor 0x103 state 3," "$out" || { echo "the cursor is not back on A1"; exit 1; }
# The map's scene: its models and icons found in the content, and every
# frame it drew its element, warp ring, dots, rewards (posed), icons,
# warps (far packets, near boxes), near labels and the cursor's ship.
grep -q "^map: .* models 2/2 icons 11/11," "$out" || { echo "the map's models are not in the content"; exit 1; }
nz='[1-9][0-9]*'
grep -q "^map: .* scene (elements $nz rings $nz dots $nz rewards $nz posed $nz icon draws $nz icons $nz warp packets $nz (drawn [0-9]*) warp boxes $nz labels $nz boxes prepared [1-9] refused 0 ships $nz " "$out" ||
  { echo "the map's scene is not drawn whole"; exit 1; }
grep -q "^challenge: runs 1 last 3 passed 1 " "$out" || { echo "A1 was not played and passed"; exit 1; }
grep -q "zorvane: front end: .*, path 19 18 1 19 24 22\$" "$out" || { echo "not the front end's path to the map"; exit 1; }
! grep -q "violation" "$out" || { echo "a rule violation"; exit 1; }
exit 0
