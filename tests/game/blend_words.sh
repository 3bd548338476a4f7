#!/bin/sh
# No draw of a run's last frame blends with factors ZERO and ZERO: a state
# word whose blend value is 0 blacks out what it draws whatever its colour
# (the stand-in's deep snapshot: alpha blending on, D3DRS_SRCBLEND and
# D3DRS_DESTBLEND both D3DBLEND_ZERO). Each case names the run.
#
#   menu   the main menu at frame 360 (ZORVANE_SONG=off)
#   level0 level 0 at frame 900 of the demo's run (ZORVANE_SONG=0,0), its
#          song in play (over an archive that holds its music)
#
# Usage: blend_words.sh <zorvane> <case>
program=$1
case=$2
. "$(dirname "$0")/run_common.sh"

case $case in
  menu) run menu 360 ZORVANE_SONG=off ZORVANE_GFX_SNAPSHOTS="$data/draws.txt" ZORVANE_GFX_SNAPSHOTS_DEEP=1 ;;
  level0)
    needs_music
    run level0 900 ZORVANE_SONG=0,0 ZORVANE_GFX_SNAPSHOTS="$data/draws.txt" ZORVANE_GFX_SNAPSHOTS_DEEP=1 ;;
  *) echo "unknown case $case"; exit 2 ;;
esac
test -s "$data/draws.txt" || { echo "$case: no snapshot of the last frame"; exit 1; }
# Each draw's line, then its states line (27 alpha blending, 19 and 20 the
# source and destination factors; 1 is ZERO).
awk '
  /^draw / { draw = $0; next }
  /^  states / {
    states += 1
    if ($0 ~ / 27=1 / && $0 ~ / 19=1 / && $0 ~ / 20=1 /) { print "blends with ZERO and ZERO: " draw; zero += 1 }
  }
  END {
    printf "%d draws, %d blending with ZERO and ZERO\n", states, zero
    exit (states > 0 && zero == 0) ? 0 : 1
  }' "$data/draws.txt"
