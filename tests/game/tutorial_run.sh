#!/bin/sh
# The tutorial run with its sample script, twice: the coach's messages show
# at their steps (the hint of step 320, the scripted prompts of steps 602
# and 992, the end text, the last rewind prompt of step 1376), each one is
# answered (the end text only by using the special) and the song goes on, the pointers draw with their models (through
# the UI's model draw, none refused; the HUD pointer too, at the HUD's
# panels), every icon text lays out with its key image, the
# song finishes (outcome 2) and the two
# runs print the same lines and write the same trace. The coach's plan
# spans the whole song: it needs the song's music whole.
# Usage: tutorial_run.sh <zorvane> <script>
program=$1
script=$2
. "$(dirname "$0")/run_common.sh"

needs_music
for k in 1 2; do
  run "tutorial$k" 28850 ZORVANE_SONG=tutorial ZORVANE_AUTOPILOT=player ZORVANE_INPUT="$script" \
    ZORVANE_SONG_TRACE="$data/trace$k.txt"
done
grep -E "zorvane: (song|evaluation|tutorial):" "$data/tutorial1.txt"
grep -Eq "zorvane: song: level 0, difficulty 0, .*, misses 0, .*, outcome 2, digests [0-9a-f]{8} [0-9a-f]{8}\$" \
  "$data/tutorial1.txt" || exit 1
grep -q "zorvane: evaluation: finished, " "$data/tutorial1.txt" || exit 1
grep -Eq "zorvane: tutorial: prompts 2, hints 1, rewind prompts 1 \(0 suppressed\), easy windows 4 \(0 failures spared\), messages 5, unplanned steps 0, pointer draws [0-9]+ \([0-9]+ without a model\), icon texts [1-9][0-9]* \(0 empty, [0-9]+ off screen, 0 without a draw state\), pointer models drawn [1-9][0-9]* \([1-9][0-9]* items, 0 refused\), HUD pointer draws [1-9][0-9]*\$" \
  "$data/tutorial1.txt" || exit 1
# The pointers are drawn: an archive with the song's music holds the
# generated content and so the four pointer models; none is without one.
pointers=$(sed -n 's/^zorvane: tutorial: .*, pointer draws \([0-9]*\) (\([0-9]*\) without a model), .*$/\1 \2/p' "$data/tutorial1.txt")
echo "$pointers" | awk '{ exit !($1 + $2 > 0) }' || { echo "no pointer draws"; exit 1; }
echo "$pointers" | awk '{ exit !($1 > 0 && $2 == 0) }' || { echo "pointer draws without a model: $pointers"; exit 1; }
# Each message in the order it shows, with the chart step it showed at, and
# each one is answered (the slot empties again before the next one).
awk '{
  for (i = 1; i < NF; ++i) { if ($i == "msg") m = $(i + 1); if ($i == "position") p = $(i + 1) }
  if (m != prev) { if (m != 0) printf "%d@%d ", m, int(p); prev = m }
} END { print "end " m }' "$data/trace1.txt" > "$data/messages.txt"
cat "$data/messages.txt"
test "$(cat "$data/messages.txt")" = "279@320 273@602 274@992 277@1288 272@1376 end 0" ||
  { echo "the messages differ from their steps"; exit 1; }
for k in 1 2; do grep -E "zorvane: (song|evaluation|tutorial|autopilot):" "$data/tutorial$k.txt" > "$data/lines$k.txt"; done
cmp "$data/lines1.txt" "$data/lines2.txt" || exit 1
cmp "$data/trace1.txt" "$data/trace2.txt" || exit 1
