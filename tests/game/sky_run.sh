#!/bin/sh
# Level 0 (scene type 131) with its song's music, built with our own tools
# (zv-content, zv-adb) beside the game's own descriptions (as the build
# joins them with the generated content): 600 frames show
# the procedural sky (its parts built once, drawn, no cut given up, no
# cursor left moved, no stand-in violation, no object left), and the same
# run with the device lost every 100 frames rebuilds the sky after each
# loss and draws it exactly as often. The same runs show type 131's cell
# grid: built once at the start and kept through the song, nothing dropped,
# and the same points built whether or not the device is lost (the grid
# has no device resources), and type 131 resets its two lights every draw.
# Usage: sky_run.sh <zorvane> <zv-content> <zv-adb> <source root>
program=$1
content_tool=$2
adb_tool=$3
root=$4
game=$(dirname "$program")
d=$(mktemp -d)
trap 'rm -rf "$d"' EXIT

fail() {
  echo "FAILED: $*"
  exit 1
}

# Level 0 plays the ninth song (piece 8).
"$content_tool" build -o "$d/c" --pieces 8 --threads 2 --archive > "$d/content.txt" ||
  { cat "$d/content.txt"; fail "zv-content build"; }
mkdir "$d/w"
"$adb_tool" --desc "$root/game/play/demo_content.desc" --desc "$game/strings/strings.desc" \
  --desc "$game/fonts/fonts.desc" --desc "$game/ledmaps/ledmaps.desc" --desc "$d/c/archive/content.desc" \
  --texnames "$root/engine/gfx/texture_names.manifest" -o "$d/w/zorva.wad" > "$d/adb.txt" 2>&1 ||
  { cat "$d/adb.txt"; fail "zv-adb"; }
cp "$program" "$d/w/zorvane" || fail "cannot copy the program"

run() {
  mkdir "$d/home_$1"
  ZORVANE_GPU=$2 ZORVANE_CLOCK=virtual ZORVANE_SONG=0,0 ZORVANE_FRAMES=600 XDG_DATA_HOME="$d/home_$1" \
    "$d/w/zorvane" > /dev/null 2> "$d/$1.txt" || { tail -20 "$d/$1.txt"; fail "the $1 run exited non-zero"; }
  grep -E "zorvane: (environment 131|gfx):" "$d/$1.txt"
  if grep -q "violation" "$d/$1.txt"; then
    grep "violation" "$d/$1.txt" | sort | uniq -c | head
    fail "the $1 run logged stand-in violations"
  fi
  grep -q ' 0 objects alive, ' "$d/$1.txt" || fail "the $1 run left objects alive"
}
field() { grep "zorvane: environment 131:" "$d/$2.txt" | sed -E "s/.*, $1 ([0-9]+).*/\\1/"; }

run plain default
grep -Eq "environment 131: instances 1, entered 1, updates [1-9][0-9]*, draws [1-9][0-9]*, .*cursor moves 0, .*sky parts [1-9][0-9]*, sky draws [1-9][0-9]*, sky decals drawn [1-9][0-9]*, sky rebuilds 1, sky re-cuts 0, grid points [1-9][0-9]*, grid draws [0-9]*, grid points drawn [0-9]*, grid flares [0-9]*, grid rebuilds 1, points dropped 0, light resets [1-9][0-9]*$" \
  "$d/plain.txt" || fail "type 131's line shows no sky"
run lost lose-every=100
grep -Eq "gfx: .* [1-9][0-9]* resets," "$d/lost.txt" || fail "the device was never lost"
test "$(field "sky rebuilds" lost)" -gt 1 || fail "no rebuild after a loss"
test "$(field "sky parts" lost)" = "$(field "sky parts" plain)" || fail "the rebuilt sky has other parts"
test "$(field "sky draws" lost)" = "$(field "sky draws" plain)" || fail "the sky's draws differ after the losses"
test "$(field "grid points" lost)" = "$(field "grid points" plain)" || fail "the grid built other points after the losses"
test "$(field "light resets" plain)" = "$(field draws plain)" || fail "a draw left the lights as they were"
echo "sky: parts $(field "sky parts" plain), draws $(field "sky draws" plain), rebuilds $(field "sky rebuilds" lost) with losses; grid: points $(field "grid points" plain)"
