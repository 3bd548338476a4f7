#!/bin/sh
# The last level (level mode 3) at difficulty 5 as an attract run, whose
# profile misses and rewinds, for `frames` frames, past chart step `step`;
# run twice. Both runs print the same song, mode-3 and mode-effects lines
# (the set piece's placements digest and the trails' packets among them)
# and write the same trace, the song rewinds at least once and passes the
# step, the set piece is drawn as its models' mesh parts with its posed
# nodes, every model found, and arrives, the arrival parts' trails emit
# both lists, and the background is type 91 on environment 6. Over an
# archive of short songs the step is the end of the song's chart. The
# autopilot's seed word is fixed (1: its first rewind begins at song frame
# 1489), so what the front end drew from the frame's generator first does
# not move its misses.
# Usage: level9_rewind.sh <zorvane> <frames> <step>
program=$1
frames=$2
step=$3
. "$(dirname "$0")/run_common.sh"

needs_music
for n in 1 2; do
  run "run-$n" "$frames" ZORVANE_SONG=9,5 ZORVANE_AUTOPILOT=attract ZORVANE_AUTOPILOT_SEED=1 \
    ZORVANE_SONG_TRACE="$data/trace-$n.txt"
done
grep -E "zorvane: (song|mode 3):" "$data/run-1.txt"
grep -Eq "zorvane: song: level 9, difficulty 5, .*, rewinds [1-9]" "$data/run-1.txt" || exit 1
grep -Eq "zorvane: mode 3: .*, unsettled meetings 0, open rings 0, .*, set piece frames [1-9][0-9]* .*, arrival effects [1-9]" \
  "$data/run-1.txt" || exit 1
# The level's background is type 91 on environment 6.
grep -Eq "zorvane: environment 91: .*entered [1-9][0-9]*, .*, scene environment 6, " "$data/run-1.txt" ||
  { grep "zorvane: environment 91: " "$data/run-1.txt"; echo "type 91 was not on environment 6"; exit 1; }
# The archive that holds the song holds the set piece's models: none missing.
grep -Eq "zorvane: mode 3: .*, set piece frames [1-9][0-9]* \(mesh-parts draws [1-9][0-9]*, records [1-9][0-9]*, posed nodes [1-9][0-9]*, missing 0\)" "$data/run-1.txt" ||
  { echo "the set piece's models are not all drawn"; exit 1; }
# The arrival parts' trails emit both kinds' lists (mode 3 has no glow,
# flash or arm emitters of its own), none dropped, every queued packet
# followed to the particle draw, some of list 1's drawn.
grep -Eq "zorvane: mode effects: trail 0 [1-9][0-9]* queued [0-9]+ drawn, trail 1 [1-9][0-9]* queued [1-9][0-9]* drawn, flash 0 queued 0 drawn, glow 0 queued 0 drawn, arm 0 queued 0 drawn; dropped 0, unfollowed 0$" \
  "$data/run-1.txt" || { grep "zorvane: mode effects:" "$data/run-1.txt"; echo "the arrival trails' lists emitted nothing"; exit 1; }
awk -v step="$step" '{ for (i = 1; i < NF; ++i) if ($i == "position" && $(i + 1) > step + 0) past = 1 } END { exit !past }' \
  "$data/trace-1.txt" || { echo "the song did not pass step $step"; exit 1; }
a=$(grep -E "zorvane: (song|mode 3|mode effects):" "$data/run-1.txt")
b=$(grep -E "zorvane: (song|mode 3|mode effects):" "$data/run-2.txt")
test -n "$a" && test "$a" = "$b" || { echo "the song, mode-3 or mode-effects lines differ"; exit 1; }
cmp "$data/trace-1.txt" "$data/trace-2.txt" || exit 1
