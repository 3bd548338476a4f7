#!/bin/sh
# The main menu's keyboard and mouse script over the demo archive with no
# song: two steps with the arrow key, a hover that takes the selection, a
# third step to quit and Enter. The run ends at that frame (336) with exit
# code 0 and a clean teardown; the menus line counts what happened (the
# cursor drawn from the mouse's first motion on; the song-play pause and
# failure menus lay their pages out at start-up too).
program="$1"
script="$2"
. "$(dirname "$0")/run_common.sh"
run menu 810 ZORVANE_SONG=off ZORVANE_INPUT="$script" ASAN_OPTIONS=detect_leaks=1
out="$data/menu.txt"
grep 'zorvane: \(menus\|gfx\|input\):' "$out"
grep -q 'zorvane: menus: pages laid out 8, steps 3, hovers 1, activations 1, refused 0; picks: boxes [1-9][0-9]*, rectangles 0, dropped 0, cursor drawn [1-9][0-9]*, hidden 0$' "$out" ||
  { echo "menus: want 3 steps, 1 hover, 1 activation, the cursor drawn"; exit 1; }
grep -q 'zorvane: gfx: .* 336 frames presented' "$out" || { echo "the run did not end at frame 336"; exit 1; }
grep -q 'left at exit: 0 input objects, 0 keyboard hooks, 0 windows' "$out" || { echo "teardown left input objects"; exit 1; }
exit 0
