#!/bin/sh
# Runs the program headless for the given frames (any further arguments are
# settings, NAME=VALUE) and checks the two exit lines: the renderer's
# summary for every frame and the graphics stand-in's, with the same draw
# count, nothing left alive and no rule broken. Over the archive the test
# names, if any (beside_archive.sh).
program="$1"
frames="$2"
shift 2
. "$(dirname "$0")/beside_archive.sh"
home=$(mktemp -d) || exit 1
trap 'rm -rf "$home" ${place:+"$place"}' EXIT
out=$(env ZORVANE_STRICT=1 ZORVANE_FRAMES="$frames" XDG_DATA_HOME="$home" "$@" "$program" 2>&1)
rc=$?
echo "$out"
[ "$rc" -eq 0 ] || { echo "exit code $rc"; exit 1; }
render=$(echo "$out" | sed -n "s/^zorvane: render: $frames frames, \([0-9]*\) draws; per frame: .*/\1/p")
gfx=$(echo "$out" | sed -n 's/^zorvane: gfx: .* shaders); \([0-9]*\) draws (.*/\1/p')
[ -n "$render" ] || { echo "no renderer summary for $frames frames"; exit 1; }
[ -n "$gfx" ] || { echo "no stand-in summary"; exit 1; }
[ "$render" = "$gfx" ] || { echo "draws: renderer $render, stand-in $gfx"; exit 1; }
# The demo's scene draws through the layer passes every frame, and the
# state code sends fewer render states than it decides on.
per=$(echo "$out" | sed -n 's/^zorvane: render: .* per frame: \([0-9.]*\) draws, [0-9.]* dispatch runs, [0-9.]* items collected, \([0-9.]*\) layers drawn, \([0-9.]*\) pass-state pushes, .* \([0-9.]*\) of \([0-9.]*\) render states sent .*/\1 \2 \3 \4 \5/p')
[ -n "$per" ] || { echo "no per-frame figures"; exit 1; }
echo "$per" | awk '{ exit !($1 > 0 && $2 > 0 && $3 > 0 && $4 < $5) }' || { echo "per frame: $per"; exit 1; }
echo "$out" | grep -q ' 0 objects alive' || { echo "objects left alive"; exit 1; }
if echo "$out" | grep -q 'violation'; then echo "a rule was broken"; exit 1; fi
exit 0
