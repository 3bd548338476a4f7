#!/bin/sh
# Levels 0, 1 and 5 at difficulty 0 with no key held: the ship keeps its
# starting lane (1) through the song's first 200 frames, so a new player's
# presses on the beat in that lane meet their fire events. No event target
# grips the ship before a new player can act (the charts' rule `grip`).
# Usage: opening_lane.sh <zorvane>
program=$1
. "$(dirname "$0")/run_common.sh"

needs_music
for level in 0 1 5; do
  run "level-$level" 700 ZORVANE_SONG="$level,0" ZORVANE_SONG_TRACE="$data/trace-$level.txt"
  lanes=$(head -200 "$data/trace-$level.txt" |
    awk '{ for (i = 1; i < NF; ++i) if ($i == "target") print $(i + 1) }' | sort -u | tr '\n' ' ')
  echo "level $level: target lanes in the first 200 song frames: $lanes"
  test "$(head -200 "$data/trace-$level.txt" | wc -l)" -eq 200 || { echo "level $level: fewer than 200 song frames"; exit 1; }
  test "$lanes" = "1 " || { echo "level $level: the idle ship left lane 1"; exit 1; }
done
exit 0
