#!/bin/sh
# The option screens with no song: Options, Volume (the music lowered
# twice and stored), a guitar plugged in, Controls, Guitar Settings and its
# device information (the diagram panel opens and draws its labels), the
# guitar unplugged (the device information and the guitar settings close),
# back to the main menu and quit. Exit 0 before the frames run out, every
# object released.
# Usage: options_run.sh <zorvane> <script>
program=$1
script=$2
. "$(dirname "$0")/run_common.sh"

run options 1110 ZORVANE_SONG=off ZORVANE_INPUT="$script" ASAN_OPTIONS=detect_leaks=1 ZORVANE_GFX_SNAPSHOTS="$data/last.draws"
# The same script cut at frame 630, while the device information shows:
# its last frame's draws (the graphics stand-in's snapshot) hold the
# diagram's picture, a quad sampling the 128 x 128 outline, which the
# main menu's last frame does not.
run diagram 630 ZORVANE_SONG=off ZORVANE_INPUT="$script" ZORVANE_GFX_SNAPSHOTS="$data/diagram.draws"
out="$data/options.txt"
grep -E "zorvane: (options|save):" "$out"
grep -q "zorvane: options: entered [1-9][0-9]*, toggle stores 0, saves 1, volume steps 2 (refused 0), display flips 0, device pops 2, diagram opens 1, diagram draws \([1-9][0-9]*\) (pictures \1, labels [1-9][0-9]*)\$" "$out" ||
  { echo "not two volume steps, one save and the guitar's diagram closed by its unplugging"; exit 1; }
grep -q "zorvane: save: .*, volumes 8/10, offsets 0/0, " "$out" || { echo "the music's volume was not stored at 8"; exit 1; }
grep -q "zorvane: gfx: .* 790 frames presented" "$out" || { echo "the run did not quit at frame 790"; exit 1; }
grep -q "zorvane: gfx: .*, 0 objects alive" "$out" || { echo "graphics objects left alive"; exit 1; }
picture='^draw [0-9]* family 1 permutation ProShade:[0-9A-F]* primitive 4 count 2 vertices 6 samplers s0:[0-9]*:128x128'
test "$(grep -c "$picture" "$data/diagram.draws")" -ge 1 || { echo "no diagram picture among the draws while it shows"; exit 1; }
test "$(grep -c "$picture" "$data/last.draws")" -eq 0 || { echo "the diagram's picture is still drawn on the main menu"; exit 1; }
exit 0
