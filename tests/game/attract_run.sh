#!/bin/sh
# Attract play from the main menu with no song (ZORVANE_SONG=off) and the
# attract script, the idle time cut to one second for the test
# (ZORVANE_ATTRACT_IDLE=1): the main menu's idle time runs out, the front
# end hands over to an attract run in play mode 255, and the screens line
# counts it. Where the archive holds the songs' music the entry plays and
# starts to fade in under its caption; where it holds none (a sanitizer
# build's own archive) the run cannot play and the front end takes over
# again. The run is
# strict and ends cleanly. Usage: attract_run.sh <zorvane> <script>
program=$1
script=$2
. "$(dirname "$0")/run_common.sh"
[ -z "${ZORVANE_TEST_ARCHIVE:-}" ] || needs_music

run attract 450 ZORVANE_SONG=off ZORVANE_ATTRACT_IDLE=1 ZORVANE_INPUT="$script" ZORVANE_STRICT=1 \
  ASAN_OPTIONS=detect_leaks=1
out="$data/attract.txt"
grep -E "zorvane: (screens|song):" "$out"
grep -Eq "zorvane: screens: .*, hand-overs 1 .*, attract runs 1 \(" "$out" ||
  { echo "the idle main menu did not hand over to one attract run"; exit 1; }
if grep -q "zorvane: song: level [0-9], difficulty 5 cannot play" "$out"; then
  grep -Eq "zorvane: screens: .*, song-play ends 1, .*attract runs 1 \(faded in 0, next 0, stopped 0, captions 0\)" \
    "$out" || { echo "the attract run that cannot play did not end"; exit 1; }
else
  # The entry plays under its caption, fading in over its first 8 steps.
  grep -Eq "zorvane: screens: .*attract runs 1 \(faded in [01], next 0, stopped 0, captions [1-9][0-9]*\)" "$out" ||
    { echo "the attract entry did not play under its caption"; exit 1; }
  grep -Eq "zorvane: song: level [0-9], difficulty 5, [1-9][0-9]* frames, " "$out" ||
    { echo "no attract entry's song line"; exit 1; }
fi
grep -q 'zorvane: gfx: .* 450 frames presented' "$out" || { echo "the run did not reach frame 450"; exit 1; }
exit 0
