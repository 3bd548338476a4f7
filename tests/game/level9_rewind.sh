#!/bin/sh
# The last level (level mode 3) at difficulty 5 as an attract run, whose
# profile misses and rewinds, up to past step 1500; run twice. Both runs
# print the same song and mode-3 lines (the set piece's placements digest
# among them) and write the same trace, the song rewinds at least once and
# passes step 1500, and the set piece is drawn, every model found, and
# arrives. Skipped (77) without the song's music.
# Usage: level9_rewind.sh <zorvane> <frames>
program=$1
frames=$2
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
export ZORVANE_CLOCK=virtual
unset ZORVANE_SONG ZORVANE_AUTOPILOT ZORVANE_INPUT
mkdir -p "$data/home-probe"
env XDG_DATA_HOME="$data/home-probe" ZORVANE_FRAMES=200 ZORVANE_SONG=9,5 "$program" 2> "$data/probe.txt" ||
  { cat "$data/probe.txt"; exit 1; }
if grep -q "no song runs" "$data/probe.txt"; then
  echo "the archive holds no song music: skipped"
  exit 77
fi
for n in 1 2; do
  mkdir -p "$data/home-$n"
  env XDG_DATA_HOME="$data/home-$n" ZORVANE_FRAMES="$frames" ZORVANE_SONG=9,5 ZORVANE_AUTOPILOT=attract \
    ZORVANE_SONG_TRACE="$data/trace-$n.txt" "$program" 2> "$data/run-$n.txt" || { cat "$data/run-$n.txt"; exit 1; }
done
grep -E "zorvane: (song|mode 3):" "$data/run-1.txt"
grep -Eq "zorvane: song: level 9, difficulty 5, .*, rewinds [1-9]" "$data/run-1.txt" || exit 1
grep -Eq "zorvane: mode 3: .*, unsettled meetings 0, open rings 0, .*, set piece frames [1-9][0-9]* .*, arrival effects [1-9]" \
  "$data/run-1.txt" || exit 1
# The archive that holds the song holds the set piece's models: none missing.
grep -Eq "zorvane: mode 3: .*, set piece frames [1-9][0-9]* \(models [1-9][0-9]*, missing 0\)" "$data/run-1.txt" ||
  { echo "the set piece's models are not all drawn"; exit 1; }
awk '{ for (i = 1; i < NF; ++i) if ($i == "position" && $(i + 1) > 1500) past = 1 } END { exit !past }' \
  "$data/trace-1.txt" || { echo "the song did not pass step 1500"; exit 1; }
a=$(grep -E "zorvane: (song|mode 3):" "$data/run-1.txt")
b=$(grep -E "zorvane: (song|mode 3):" "$data/run-2.txt")
test -n "$a" && test "$a" = "$b" || { echo "the song or mode-3 lines differ"; exit 1; }
cmp "$data/trace-1.txt" "$data/trace-2.txt" || exit 1
