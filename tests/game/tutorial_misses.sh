#!/bin/sh
# The tutorial run played from the keyboard (no autopilot) with its misses
# script, twice: the first easy window keeps health through the early
# misses (to step 320) and health falls after it; a miss in the first
# stretch brings the rewind prompt at step 384, which holds the song until
# rewind is held; the rewind takes the misses back and ends the rewind
# prompts; the run then fails. Both runs print the same lines and write the
# same trace.
# Usage: tutorial_misses.sh <zorvane> <script>
program=$1
script=$2
. "$(dirname "$0")/run_common.sh"

needs_music
for k in 1 2; do
  run "misses$k" 7710 ZORVANE_SONG=tutorial ZORVANE_INPUT="$script" ZORVANE_SONG_TRACE="$data/trace$k.txt"
done
grep -E "zorvane: (song|tutorial):" "$data/misses1.txt"
grep -Eq "zorvane: song: level 0, difficulty 0, .*, rewinds 1, .*, outcome 1, digests [0-9a-f]{8} [0-9a-f]{8}\$" \
  "$data/misses1.txt" || { echo "no rewind, or the run did not fail"; exit 1; }
grep -Eq "zorvane: tutorial: prompts 0, hints 2, rewind prompts 1 \(1 suppressed\), easy windows 1 \([1-9][0-9]* failures spared\), " \
  "$data/misses1.txt" || { echo "the rewind prompt, its suppression or the easy window differ"; exit 1; }
# Each message with the chart step it showed at: the two hints, the rewind
# prompt of the first stretch, song play's target hint at the first target
# missed; each one answered.
awk '{
  for (i = 1; i < NF; ++i) { if ($i == "msg") m = $(i + 1); if ($i == "position") p = $(i + 1) }
  if (m != prev) { if (m != 0) printf "%d@%d ", m, int(p); prev = m }
} END { print "end " m }' "$data/trace1.txt" > "$data/messages.txt"
cat "$data/messages.txt"
test "$(cat "$data/messages.txt")" = "371@236 279@320 271@384 11@386 end 0" ||
  { echo "the messages differ from their steps"; exit 1; }
# Full health (20) through the first easy window, less after it; the
# rewind runs the song back below step 384.
awk '{
  for (i = 1; i < NF; ++i) { if ($i == "health") h = $(i + 1); if ($i == "position") p = $(i + 1); if ($i == "rate") r = $(i + 1) }
  if (p <= 320 && h != 20) kept = 1
  if (p > 320 && h < 20) fell = 1
  if (r < 0 && p < 384) back = 1
} END { exit kept || !fell || !back }' "$data/trace1.txt" ||
  { echo "health in the easy window, or the rewind, differs"; exit 1; }
for k in 1 2; do grep -E "zorvane: (song|evaluation|tutorial|autopilot):" "$data/misses$k.txt" > "$data/lines$k.txt"; done
cmp "$data/lines1.txt" "$data/lines2.txt" || exit 1
cmp "$data/trace1.txt" "$data/trace2.txt" || exit 1
