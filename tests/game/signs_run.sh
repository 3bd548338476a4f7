#!/bin/sh
# The menu signs over the demo archive through the game's hooks, 600 frames
# on the virtual clock: the default run's title sign flies in, lands and
# leaves at the hand-over with nothing refused; with ZORVANE_SIGNS=kinds a
# sign of each other kind also lands, is focused and is sent away before
# the menu starts its run.
program="$1"
check() {
  home=$(mktemp -d) || exit 1
  out=$(env ZORVANE_CLOCK=virtual ZORVANE_FRAMES=600 ASAN_OPTIONS=detect_leaks=1 XDG_DATA_HOME="$home" "$@" "$program" 2>&1)
  rc=$?
  rm -rf "$home"
  echo "$out" | grep 'zorvane: \(ui\|signs\):'
  [ "$rc" -eq 0 ] || { echo "exit code $rc"; exit 1; }
}
check
echo "$out" | grep -q ', signs: pools built [1-9][0-9]*, shown 1, landed 1, left 1, refused 0, zaps [0-9]*$' ||
  { echo "the title sign did not land and leave"; exit 1; }
check ZORVANE_SIGNS=kinds
echo "$out" | grep -q ', signs: pools built [1-9][0-9]*, shown 4, landed 4, left 4, refused 0, zaps [0-9]*$' ||
  { echo "not every kind landed and left"; exit 1; }
exit 0
