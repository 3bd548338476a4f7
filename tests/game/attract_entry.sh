#!/bin/sh
# One attract entry's opening as the idle main menu plays it: the entry is
# chosen with ZORVANE_ATTRACT_FIRST (the idle time cut to one second), and
# the run lasts past the fade-in and the steps the ship keeps its lane. In
# those first steps the demo's player takes no damage (health stays full on
# every song frame), the song never goes back before the entry's start, and
# the entry fades in exactly once.
# Usage: attract_entry.sh <zorvane> <entry>
program=$1
entry=$2
. "$(dirname "$0")/run_common.sh"

# The entries' levels and starts (chart steps); the opening is the fade's 8
# steps and the 24 the ship keeps its lane.
case $entry in
  0) level=0 start=767.5 ;;
  1) level=1 start=639.5 ;;
  2) level=2 start=1471.5 ;;
  3) level=3 start=895.5 ;;
  4) level=4 start=639.5 ;;
  5) level=5 start=1279.5 ;;
  6) level=6 start=1023.5 ;;
  7) level=7 start=1279.5 ;;
  8) level=8 start=1535.5 ;;
  9) level=9 start=703.5 ;;
  *) echo "no attract entry $entry"; exit 1 ;;
esac
opening=32

needs_music
# The hand-over comes about 370 frames in; 575 song frames follow, at
# least 36 steps of every entry.
run entry 950 ZORVANE_SONG=off ZORVANE_ATTRACT_IDLE=1 ZORVANE_ATTRACT_FIRST="$entry" ZORVANE_STRICT=1 \
  ZORVANE_SONG_TRACE="$data/trace.txt"
out="$data/entry.txt"
grep -E "zorvane: (screens|song|autopilot):" "$out"
fail() {
  echo "FAILED: entry $entry: $*"
  exit 1
}
grep -Eq "zorvane: song: level $level, difficulty 5, [1-9][0-9]* frames, " "$out" ||
  fail "the run did not play level $level"
grep -Eq "zorvane: screens: .*, attract runs 1 \(faded in 1, next 0, stopped 0, captions [1-9][0-9]*\)" "$out" ||
  fail "the entry did not fade in exactly once"
grep -Eq "zorvane: screens: .*, failures 0, " "$out" || fail "the entry failed"
# The trace: position (column 4) and health (column 14) on every song frame.
awk -v s="$start" -v n="$opening" '
  NR == 1 { full = $14 }
  $4 + 0 < s + 0 && !early { printf "song frame %s: position %s before the start %s\n", $2, $4, s; early = 1 }
  $4 + 0 < s + n && $14 + 0 < full + 0 && !hurt { printf "song frame %s: position %s: health %s of %s\n", $2, $4, $14, full; hurt = 1 }
  $4 + 0 >= s + n { reached = 1 }
  END {
    if (NR == 0) { print "no song frames traced"; exit 1 }
    if (!reached) { printf "the run ended before step %s\n", s + n; exit 1 }
    exit (early || hurt)
  }' "$data/trace.txt" || fail "the opening was not clean"
exit 0
