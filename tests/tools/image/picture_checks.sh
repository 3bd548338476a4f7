#!/bin/sh
# The picture checks against pictures of the faults they are there to find
# (tests/fixtures/pictures/faults, cut from pictures of the game as it was
# drawn before each mend) and of the same views as they are drawn now:
# each check refuses the fault's picture and passes the mended one.
#
#   frame  level 1 washed white by the bloom fed the whole scene, level 6
#          one salmon ground, levels 1 and 3 the flat clear colour where no
#          sky was seen (shrunk to 320 x 180), against level 0's golden
#          picture (its field and stars on its sky) and level 1 with its sky
#   ship   level 0's ship as the demo's bare triangle (seen edge-on) and
#          with its hull, each with the same frame drawn without the ship's
#          models; the hull's pair against level 5's field line (its lanes
#          off the picture: the camera stands inside the field)
#   ink    the tutorial's first message and the results panel's rows as
#          blank boxes, against the same boxes with their text
#   lit    the top of levels 8 and 1 drawn without the HUD (level 8's pink
#          sky through where the housings hang is bright and coloured),
#          against the same frames with the HUD's three panels
#   squares  level 7's scatter field (a 256 x 160 cut of frame 1000 at
#          full size) while its puffs drew the sun's opaque gradient, each
#          a square with dark corners, against the same cut with its soft
#          puffs
#
# Usage: picture_checks.sh <zv-picture-check> <fixture folder>
check=$1
dir=$2
failed=0

# expect CODE WHAT ARGS...: the check's exit code is CODE.
expect() {
  want=$1
  what=$2
  shift 2
  "$check" "$@"
  got=$?
  if [ "$got" != "$want" ]; then
    echo "FAILED: $what: exit $got, not $want"
    failed=1
  fi
}

expect 1 "level 1 washed white" frame "$dir/faults/level1_white.png"
expect 1 "level 6's salmon ground" frame "$dir/faults/level6_salmon.png"
expect 1 "level 1 without its sky" frame "$dir/faults/level1_clear.png"
expect 1 "level 3 without its sky" frame "$dir/faults/level3_clear.png"
expect 0 "level 0 now" frame "$dir/level0.png"
expect 0 "level 1 with its sky" frame "$dir/faults/level1_sky.png"

expect 1 "the triangle ship" ship "$dir/faults/ship_triangle.png" "$dir/faults/ship_triangle_without.png" \
  "$dir/faults/ship_field.txt"
expect 0 "the hull" ship "$dir/faults/ship_hull.png" "$dir/faults/ship_hull_without.png" "$dir/faults/ship_field.txt"
expect 1 "the hull where level 5's camera puts the field" ship "$dir/faults/ship_hull.png" \
  "$dir/faults/ship_hull_without.png" "$dir/faults/level5_field.txt"

for box in tutorial_blank results_blank; do
  expect 1 "$box" ink "$dir/faults/$box.png" 0 0 4096 4096
done
for box in tutorial_text results_text; do
  expect 0 "$box" ink "$dir/faults/$box.png" 0 0 4096 4096
done
for level in 8 1; do
  for panel in "health 290 5 345 125" "rewind 935 5 990 125" "score 540 0 740 40"; do
    set -- $panel
    expect 1 "level $level's $1 panel without the HUD" lit "$dir/faults/level${level}_nohud.png" \
      "$dir/faults/level${level}_nohud.png" "$2" "$3" "$4" "$5"
    expect 0 "level $level's $1 panel" lit "$dir/faults/level${level}_hud.png" "$dir/faults/level${level}_nohud.png" \
      "$2" "$3" "$4" "$5"
  done
done
expect 1 "level 7's puffs as squares" squares "$dir/faults/level7_squares.png"
expect 0 "level 7's soft puffs" squares "$dir/faults/level7_puffs.png"
exit $failed
