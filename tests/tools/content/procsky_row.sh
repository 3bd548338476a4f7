#!/bin/sh
# The procedural sky's texture row of zv-content-play over the descriptions
# the archive joins (the demo's and the LED maps'), then over copies each
# broken one way: every break fails the row with its own line.
# usage: procsky_row.sh ZV_CONTENT_PLAY DEMO_DESC LEDMAPS_DESC
play=$1
demo=$2
led=$3
d=$(mktemp -d) || exit 1
trap 'rm -rf "$d"' EXIT
fail=0

out=$("$play" procsky "$demo" "$led") || { echo "$out"; echo "FAIL: the content's row fails"; exit 1; }
echo "$out"
echo "$out" | grep -q '^procsky: level 0 shows a sky (type 131)$' || fail=1
echo "$out" | grep -q '^procsky: level 2 shows a sky (type 120)$' || fail=1
echo "$out" | grep -q '^zv-content-play: procsky: 2 levels with a sky, 3 styles name 22 textures, 0 unresolved$' || fail=1

# broken NAME SED-SCRIPT EXPECTED-LINE [LEAVE-OUT-LED]
broken() {
  sed -e "$2" "$demo" > "$d/$1.desc"
  if [ -n "$4" ]; then
    got=$("$play" procsky "$d/$1.desc")
  else
    got=$("$play" procsky "$d/$1.desc" "$led")
  fi
  rc=$?
  if [ $rc -ne 1 ] || ! echo "$got" | grep -q "$3"; then
    echo "$got"
    echo "FAIL: $1 (exit $rc), expected a line matching: $3"
    fail=1
  fi
}
# Without the LED maps' description the halo decal (320) is bound nowhere.
broken no-led-maps 's/^#.*//' '^procsky: texture 320 (ui/led/halo, element 19 of style 0) is bound to no texture$' 1
# The spheres' entries are plain textures: the sphere samples a cube map.
broken no-cube 's/256x256:cube/256x256/' '^procsky: texture 290 (ui/art/cover_front, style 1.s sphere) is not a cube map'
# An entry names no image (the dusk sky's, style 0's).
broken no-image '/^second u64:0x494D414700000021$/d' '^procsky: texture 291 (ui/art/cover_back, style 0.s sphere) has a texture entry without its image$'
# A decal's name left out of the names table.
broken no-name '/^item tex:ui\/select\/panel /d' '^procsky: texture 336 (ui/select/panel, element 17 of style 2) is bound to no texture$'
# The scrolling layer's name table entry gone.
broken no-layer '/^item tex:fx\/noise\/tile_noise_a /d' '^procsky: texture 3 (fx/noise/tile_noise_a, element 18 of style 0, its scrolling layer) is bound to no texture$'
# Levels 0 and 2 lead to scene resources of types without a sky.
broken no-sky-level 's/^table 0x6978177F /table 0xC45244D8 /; s/^table 0x15883A09 /table 0xC45244D8 /' '^procsky: no level shows a sky$'
exit $fail
