#!/bin/sh
# The idle main menu's attract play as a player sees it: the idle time cut
# to one second (ZORVANE_ATTRACT_IDLE=1), the first excerpt plays and fades
# in under its caption without failing, the second follows in place and
# fades in, and a key during the second (the attract script's Space,
# song+4500) stops it: the main menu returns. No excerpt fails, and the
# run is strict and ends cleanly.
# Usage: attract_journey.sh <zorvane> <script>
program=$1
script=$2
. "$(dirname "$0")/run_common.sh"

needs_music
# The hand-over comes about 370 frames in (the save loads, then a second of
# idling); the key 4500 frames after it; the menu is back a few frames
# later, before a second of idling could start another entry.
run journey 4920 ZORVANE_SONG=off ZORVANE_ATTRACT_IDLE=1 ZORVANE_INPUT="$script" ZORVANE_STRICT=1 \
  ASAN_OPTIONS=detect_leaks=1
out="$data/journey.txt"
grep -E "zorvane: (screens|song|autopilot):" "$out"
fail() {
  echo "FAILED: $*"
  exit 1
}
# Two excerpts, both faded in; the second followed the first in place and
# the key stopped it.
grep -Eq "zorvane: screens: .*, hand-overs 1 .*, attract runs 2 \(faded in 2, next 1, stopped 1, captions [1-9][0-9]*\)" \
  "$out" || fail "the idle main menu did not play two excerpts faded in until the key"
# The demo's own player never failed, and the main menu came back.
grep -Eq "zorvane: screens: .*, song-play ends 2, .*, failures 0, " "$out" || fail "an attract excerpt failed"
test "$(grep -c 'zorvane: song: level [0-9], difficulty 5, [1-9][0-9]* frames, ' "$out")" = 2 ||
  fail "not two attract song lines"
grep -Eq "zorvane: screens: front end entered 2, " "$out" || fail "the main menu did not return"
grep -q 'zorvane: gfx: .* 4920 frames presented' "$out" || fail "the run did not reach its last frame"
exit 0
