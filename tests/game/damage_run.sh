#!/bin/sh
# The damage script on the demo song at difficulty 3, run twice: misses take the ship
# below half its health, so the damage alarm starts; the
# rewind held afterwards turns the song back, so the alarm starts again
# reversed; the halo pass uploads the halo's constants and its commands
# draw; some hit markers reach the particle draw, and the rewind spawns hit
# bursts again; both runs print the same
# song line and write the same trace, and
# exit 0 under strict rules (the halo's draws break none).
# Usage: damage_run.sh <zorvane> <damage.txt>
program=$1
script=$2
. "$(dirname "$0")/run_common.sh"

needs_music
for n in 1 2; do
  run "$n" 1960 ZORVANE_SONG=0,3 ZORVANE_INPUT="$script" ZORVANE_STRICT=1 ZORVANE_SONG_TRACE="$data/trace-$n.txt"
done
grep -E "zorvane: (song|feedback):" "$data/1.txt"
# The halo pass uploads its constants and the halo's commands draw.
grep -Eq "zorvane: feedback: alarm starts [1-9][0-9]* reversed [1-9][0-9]*, halo frames [1-9][0-9]* \(passes [1-9][0-9]*, draws [1-9][0-9]*\)," "$data/1.txt" ||
  exit 1
# The hit markers reach the particle draw through the frame's camera: some
# of those queued are drawn.
grep -Eq "markers drawn [1-9][0-9]* \(queued [1-9][0-9]*," "$data/1.txt" ||
  { echo "no hit marker was drawn"; exit 1; }
# The rewind runs back over hit bursts: some are spawned again.
grep -Eq "hit bursts [1-9][0-9]* \(dropped [0-9]+, replayed [1-9][0-9]*\)" "$data/1.txt" ||
  { echo "no hit burst was replayed by the rewind"; exit 1; }
# The trace shows the damage rising above the alarm's threshold.
awk '{ for (i = 1; i < NF; ++i) if ($i == "damage" && $(i + 1) > 0.45) found = 1 } END { exit !found }' \
  "$data/trace-1.txt" || exit 1
a=$(grep "zorvane: song:" "$data/1.txt")
b=$(grep "zorvane: song:" "$data/2.txt")
test -n "$a" && test "$a" = "$b" || { echo "the song lines differ"; exit 1; }
cmp "$data/trace-1.txt" "$data/trace-2.txt" || exit 1
a=$(grep "zorvane: feedback:" "$data/1.txt")
b=$(grep "zorvane: feedback:" "$data/2.txt")
test "$a" = "$b" || { echo "the feedback lines differ"; exit 1; }
