#!/bin/sh
# Runs of one song script on the virtual clock agree byte for byte however
# busy the machine is: RUNS runs at once beside two CPU hogs, and every
# run's song trace (from frame 0) and frame-driven exit lines (the song,
# the seconds mixed, the frames, streaming, the renderer and graphics
# summaries) equal the first run's. Over the archive the test names, if
# any (beside_archive.sh); a program whose own archive holds no song music
# has empty traces and compares the exit lines alone.
#
#   runs_agree_under_load.sh PROGRAM [RUNS] [FRAMES]
program="$1"
runs="${2:-4}"
frames="${3:-300}"
. "$(dirname "$0")/beside_archive.sh"
d=$(mktemp -d) || exit 1
hogs=""
finish() {
  for p in $hogs; do kill "$p" 2>/dev/null; done
  for p in $hogs; do wait "$p" 2>/dev/null; done
  hogs=""
  rm -rf "$d" ${place:+"$place"}
}
trap finish EXIT
trap 'exit 1' INT TERM

printf 'front+116 key down SPACE\n+1 key up SPACE\nfront+146 key down SPACE\n+1 key up SPACE\nfront+176 key down N\nfront+266 key up N\n' > "$d/song.txt"

# The hogs: each takes a processor for as long as the runs last.
for i in 1 2; do
  yes > /dev/null &
  hogs="$hogs $!"
done

runs_pids=""
k=1
while [ "$k" -le "$runs" ]; do
  mkdir "$d/home$k"
  (
    ZORVANE_CLOCK=virtual ZORVANE_SONG=0,0 ZORVANE_FRAMES="$frames" ZORVANE_INPUT="$d/song.txt" \
      ZORVANE_SONG_TRACE="$d/trace$k.txt" XDG_DATA_HOME="$d/home$k" "$program" 2> "$d/err$k.txt"
    echo $? > "$d/rc$k"
  ) &
  runs_pids="$runs_pids $!"
  k=$((k + 1))
done
for p in $runs_pids; do wait "$p"; done
for p in $hogs; do kill "$p" 2>/dev/null; done

status=0
k=1
while [ "$k" -le "$runs" ]; do
  rc=$(cat "$d/rc$k")
  if [ "$rc" != 0 ]; then
    echo "run $k exited with $rc:"
    cat "$d/err$k.txt"
    status=1
  fi
  grep -E 'zorvane: (song|streaming|render|gfx): |s mixed at' "$d/err$k.txt" > "$d/lines$k.txt"
  touch "$d/trace$k.txt"
  k=$((k + 1))
done
[ "$status" -eq 0 ] || exit 1

cat "$d/lines1.txt"
echo "trace lines: $(wc -l < "$d/trace1.txt")"
grep -q 's mixed at' "$d/lines1.txt" || { echo "run 1 printed no audio line"; exit 1; }
k=2
while [ "$k" -le "$runs" ]; do
  if ! diff "$d/lines1.txt" "$d/lines$k.txt"; then
    echo "run $k's exit lines differ from run 1's"
    status=1
  fi
  if ! cmp "$d/trace1.txt" "$d/trace$k.txt"; then
    first=$(cmp "$d/trace1.txt" "$d/trace$k.txt" 2>/dev/null | sed -n 's/.* line \([0-9]*\)$/\1/p')
    [ -n "$first" ] && { echo "run 1, line $first:"; sed -n "${first}p" "$d/trace1.txt"; echo "run $k, line $first:"; sed -n "${first}p" "$d/trace$k.txt"; }
    status=1
  fi
  k=$((k + 1))
done
[ "$status" -eq 0 ] && echo "$runs runs agree"
exit "$status"
