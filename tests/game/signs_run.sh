#!/bin/sh
# The menu signs over the demo archive through the game's hooks, 810 frames
# on the virtual clock: the default run's title sign flies in, lands and
# leaves at the hand-over with nothing refused; with ZORVANE_SIGNS=kinds a
# sign of each other kind also lands, is focused and is sent away before
# the menu starts its run. Every texture slot the signs' LED draws name
# holds its map (maps missing 0), a running zap draws its glow sprite, and
# the bodies are drawn posed (none unposed). (Without the song's music the
# run goes back to the menu, which shows its title again.)
program="$1"
check() {
  want="$1"
  shift
  home=$(mktemp -d) || exit 1
  out=$(env ZORVANE_CLOCK=virtual ZORVANE_FRAMES=810 ASAN_OPTIONS=detect_leaks=1 XDG_DATA_HOME="$home" "$@" "$program" 2>&1)
  rc=$?
  rm -rf "$home"
  echo "$out" | grep 'zorvane: \(ui\|signs\):'
  echo "$out" | grep -o 'led: .*maps missing [0-9]*'
  [ "$rc" -eq 0 ] || { echo "exit code $rc"; exit 1; }
  counts=$(echo "$out" | sed -n 's/^zorvane: ui: .*, signs: pools built \([0-9]*\), shown \([0-9]*\), landed \([0-9]*\), left \([0-9]*\), refused \([0-9]*\), zaps \([0-9]*\) (sprites drawn \([0-9]*\)), bodies posed \([0-9]*\) (\([0-9]*\) unposed), texts drawn [0-9]* (last .*)$/\1 \2 \3 \4 \5 \6 \7 \8 \9/p')
  [ -n "$counts" ] || { echo "no signs counts on the ui line"; exit 1; }
  echo "$counts" | awk -v w="$want" '{ exit !($1 >= 5 && $2 >= w && $3 >= w && $4 >= w && $5 == 0 && ($6 == 0 || $7 > 0) && $8 > 0 && $9 == 0) }' ||
    { echo "signs: want $want shown, landed and left, none refused, a zap's sprites drawn, bodies drawn posed: $counts"; exit 1; }
  # Every texture slot the signs' LED draws name is filled.
  echo "$out" | grep -q '^zorvane: text: .*, maps missing 0$' || { echo "a sign draw found its texture slot empty"; exit 1; }
}
check 1
check 4 ZORVANE_SIGNS=kinds
exit 0
