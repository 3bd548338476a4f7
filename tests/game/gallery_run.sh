#!/bin/sh
# A gallery visit on a save (written by zv-save) with three of the
# gallery's levels unlocked: main, Extras, Gallery; a page turned by hand,
# the slide show started and left to turn pages, back closes the viewer.
# The viewer line counts the loading show's and the gallery's openings,
# the flips (one by hand, the rest by the slide show), the gallery's
# background cue and the flip cue, and the pictures streamed from the
# archive (the show's two and the gallery's); the front end line's path
# passes the display offer (18, 1), the extras menu (25), the approach (29)
# and the gallery (26) back to the extras menu. Exit 0, nothing left alive.
# Usage: gallery_run.sh <zorvane> <zv-save> <script>
program=$1
save_tool=$2
script=$3
. "$(dirname "$0")/run_common.sh"

"$save_tool" "$data/home-gallery" campaign 0 0 unlock 0x1C00000000 || { echo "zv-save failed"; exit 1; }
run gallery 1350 ZORVANE_SONG=off ZORVANE_STRICT=1 ZORVANE_INPUT="$script" ASAN_OPTIONS=detect_leaks=1
out="$data/gallery.txt"
grep -E "zorvane: (viewer|overlay|front end):" "$out"
grep -Eq "zorvane: viewer: opened 2, show frames [1-9][0-9]*, gallery frames [1-9][0-9]*, flips ([3-9]|[1-9][0-9]+), .*cues 1 \(flips 1\), pictures streamed ([5-9]|[1-9][0-9]+) \(groups 2, freed 2, missing 0\)" "$out" ||
  { echo "not the loading show and a gallery visit that flips by hand and plays with pictures streamed"; exit 1; }
grep -q "zorvane: front end: .*, path 19 18 1 19 25 29 26 25\$" "$out" || { echo "not the way to the gallery and back"; exit 1; }
grep -q "zorvane: gfx: .*, 0 objects alive" "$out" || { echo "graphics objects left alive"; exit 1; }
! grep -q "violation" "$out" || { echo "a rule violation"; exit 1; }
exit 0
