#!/bin/sh
# The headless program's display-settings file when it cannot be replaced:
# the temporary it is written through cannot be made (a folder holds the
# name), so the run says so on one line and the old file stays as it was.
# Usage: program_settings.sh <zorvane>
program=$1
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
export XDG_DATA_HOME="$data" ZORVANE_CLOCK=virtual ZORVANE_SONG=off
settings="$data/Zorvane/video.set"
# A first run writes the file.
out=$(ZORVANE_FRAMES=5 "$program" 2>&1) || { echo "$out"; exit 1; }
test -s "$settings" || { echo "$out"; echo "no settings file"; exit 1; }
echo "$out" | grep -q "zorvane: gfx: cannot write" && { echo "$out"; exit 1; }
# An old file the run wants to rewrite (a position it does not keep).
printf '%s' "17 17 640 480 1 0 old" > "$settings"
cp "$settings" "$data/old.set"
mkdir "$settings._tmp"
out=$(ZORVANE_FRAMES=5 "$program" 2>&1) || { echo "$out"; exit 1; }
echo "$out" | grep "gfx: cannot write"
test "$(echo "$out" | grep -c "^zorvane: gfx: cannot write $settings: Access is denied$")" -ge 1 || { echo "$out"; exit 1; }
cmp "$settings" "$data/old.set" || exit 1
test -d "$settings._tmp" || exit 1
