#!/bin/sh
# The music probe that several song scripts share (tests/game/CMakeLists.txt
# runs it once, before them): 450 frames of the song the settings choose,
# as run_common.sh's music_probe runs it, the run's standard error kept in
# <file> and the settings in <file>.settings. A script whose probe has the
# same settings reads the file (ZORVANE_SHARED_PROBE) instead of running
# the same frames again. Fails as the run fails.
# Usage: music_probe.sh <zorvane> <file> [settings...]
program=$1
file=$2
shift 2
. "$(dirname "$0")/run_common.sh"
rm -f "$file" "$file.settings"
run probe 450 "$@"
grep -E "zorvane: song:" "$data/probe.txt"
printf '%s\n' "$*" > "$file.settings" && cp "$data/probe.txt" "$file"
