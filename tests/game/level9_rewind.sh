#!/bin/sh
# The last level (level mode 3) at difficulty 5, played by the player
# profile, with rewind held once the song is past step 1500 until it is back
# before step 1150, then on again; run twice. Both runs print the same song
# and mode-3 lines (the set piece's placements digest among them) and write
# the same trace, and the trace shows the song passing 1500, going back
# before 1150 and passing 1500 again. Skipped (77) without the song's music.
# Usage: level9_rewind.sh <zorvane> <script> <frames>
program=$1
script=$2
frames=$3
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
export ZORVANE_CLOCK=virtual
unset ZORVANE_SONG ZORVANE_AUTOPILOT
mkdir -p "$data/home-probe"
env XDG_DATA_HOME="$data/home-probe" ZORVANE_FRAMES=60 ZORVANE_SONG=9,5 "$program" 2> "$data/probe.txt" ||
  { cat "$data/probe.txt"; exit 1; }
if grep -q "no song runs" "$data/probe.txt"; then
  echo "the archive holds no song music: skipped"
  exit 77
fi
for n in 1 2; do
  mkdir -p "$data/home-$n"
  env XDG_DATA_HOME="$data/home-$n" ZORVANE_FRAMES="$frames" ZORVANE_SONG=9,5 ZORVANE_AUTOPILOT=player \
    ZORVANE_INPUT="$script" ZORVANE_SONG_TRACE="$data/trace-$n.txt" "$program" 2> "$data/run-$n.txt" ||
    { cat "$data/run-$n.txt"; exit 1; }
done
grep -E "zorvane: (song|mode 3):" "$data/run-1.txt"
grep -Eq "zorvane: song: level 9, difficulty 5, .*, rewinds [1-9]" "$data/run-1.txt" || exit 1
grep -Eq "zorvane: mode 3: .*, unsettled meetings 0, open rings 0, .*, set piece frames [1-9][0-9]* \(models [1-9][0-9]*, missing 0\), arrival effects [1-9]" \
  "$data/run-1.txt" || exit 1
# Past 1500, back before 1150, past 1500 again.
awk '{ for (i = 1; i < NF; ++i) if ($i == "position") p = $(i + 1) + 0
       if (stage == 0 && p > 1500) stage = 1
       else if (stage == 1 && p < 1150) stage = 2
       else if (stage == 2 && p > 1500) stage = 3 }
     END { print "rewind stages passed: " stage; exit stage != 3 }' "$data/trace-1.txt" || exit 1
a=$(grep -E "zorvane: (song|mode 3):" "$data/run-1.txt")
b=$(grep -E "zorvane: (song|mode 3):" "$data/run-2.txt")
test -n "$a" && test "$a" = "$b" || { echo "the song or mode-3 lines differ"; exit 1; }
cmp "$data/trace-1.txt" "$data/trace-2.txt" || exit 1
