#!/bin/sh
# The pause-and-fail script on the default song: the player pauses, resumes
# through the count-in, fires at nothing until the run fails, and quits
# from the failure menu. The screens line's path names the song-play
# screens in order (playing, pause, count-in, playing, failure, failure
# menu), the front end returns and the song line ends as failed. The run is
# strict: a broken stand-in rule (the damage halo's draws among them, which
# show as the run fails) aborts it.
# Usage: pause_fail.sh <zorvane> <script> <frames>
program=$1
script=$2
frames=$3
. "$(dirname "$0")/run_common.sh"

needs_music
run pause_fail "$frames" ZORVANE_SONG=0,0 ZORVANE_INPUT="$script" ZORVANE_STRICT=1
grep -E "zorvane: (song|screens):" "$data/pause_fail.txt"
grep -q "zorvane: screens: .*, song-play ends 1, front end resumed 1, .*, path 22 20 21 22 18 19\$" \
  "$data/pause_fail.txt" || { echo "not the path 22 20 21 22 18 19 back to the front end"; exit 1; }
grep -Eq "zorvane: song: level 0, difficulty 0, .*, outcome 1, digests " "$data/pause_fail.txt" ||
  { echo "the run did not end as failed"; exit 1; }
# Rewinding is still possible when the failure menu opens: the rewind
# notice (row 383) comes before any advice, and the fresh save's advice
# counts offer no start tip.
grep -Eq "zorvane: song: .*, advice -1, notice 383, tip -1, outcome 1, " "$data/pause_fail.txt" ||
  { echo "the failure menu did not show the rewind notice"; exit 1; }
# The count-in's digit drawn as text and its transition run; the failure
# menu's quit activated through its page; the cursor hidden while playing.
grep -Eq "zorvane: screens: .*count-in ticks 4 \(digits [1-9][0-9]*, drawn [1-9][0-9]*, transitions [1-9][0-9]*\)" \
  "$data/pause_fail.txt" || { echo "the count-in's digit was not drawn"; exit 1; }
grep -Eq "zorvane: menus: pages laid out 8, steps 1, hovers 0, activations 1, .*, hidden [1-9][0-9]*\$" \
  "$data/pause_fail.txt" || { echo "not the failure menu's quit through its page, or the cursor not hidden"; exit 1; }
# While the pause holds play each song-play frame asks the renderer for
# its one-frame hold.
grep -Eq "zorvane: screens: .*, render holds [1-9][0-9]*, " "$data/pause_fail.txt" ||
  { echo "the held frames did not ask the renderer to hold"; exit 1; }
