#!/bin/sh
# The whole tutorial played from the keyboard (no autopilot) with its keys
# script: the player misses a fire event in the first stretch, gets the
# rewind prompt and rewinds (which ends the rewind prompts), misses two in
# the second easy window (health kept), answers the scripted prompts and
# every other message, and still finishes the song (outcome 2). The
# coach's plan spans the whole song: it needs the song's music whole.
# Usage: tutorial_keys.sh <zorvane> <script>
program=$1
script=$2
. "$(dirname "$0")/run_common.sh"

needs_music
run keys 29710 ZORVANE_SONG=tutorial ZORVANE_INPUT="$script" ZORVANE_SONG_TRACE="$data/trace.txt"
grep -E "zorvane: (song|evaluation|tutorial):" "$data/keys.txt"
grep -Eq "zorvane: song: level 0, difficulty 0, .*, rewinds [1-9][0-9]*, .*, outcome 2, digests [0-9a-f]{8} [0-9a-f]{8}\$" \
  "$data/keys.txt" || { echo "no rewind, or the song did not finish"; exit 1; }
grep -q "zorvane: evaluation: finished, " "$data/keys.txt" || exit 1
# Both scripted prompts, the rewind prompt of the first stretch ended by
# the rewind, the four easy windows with the misses they spared, the
# icons' texts drawn with their key images (none laid out empty) and the
# HUD pointer drawn at the HUD's panels.
grep -Eq "zorvane: tutorial: prompts 2, hints [0-9]+, rewind prompts [1-9][0-9]* \(1 suppressed\), easy windows 4 \([1-9][0-9]* failures spared\), .*, icon texts [1-9][0-9]* \(0 empty, .*, HUD pointer draws [1-9][0-9]*\$" \
  "$data/keys.txt" || { echo "the prompts, the suppression, the easy windows or the icon texts differ"; exit 1; }
# The rewind prompt of the first stretch shows, then the scripted prompts.
awk '{
  for (i = 1; i < NF; ++i) if ($i == "msg") m = $(i + 1)
  if (m != prev) { if (m != 0) printf "%d ", m; prev = m }
} END { print "end " m }' "$data/trace.txt" > "$data/messages.txt"
cat "$data/messages.txt"
grep -Eq "(^| )271 .*273 .*274 .*277 .*end 0\$" "$data/messages.txt" ||
  { echo "the rewind prompt, the scripted prompts or the end text are missing"; exit 1; }
