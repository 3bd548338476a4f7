#!/bin/sh
# Song play's late draws over an archive of short songs (the program reads
# the archive beside itself: a folder of the archive's holds a link to
# the program and to the archive), each checked on the run's lines.
#
#   ticks  over the journeys' archive (level 0's song, which the tutorial
#          plays too): a first run turns the gameplay page's first toggle
#          (the markers) on and saves it; a second run in the same data
#          home plays the tutorial to its end (Enter answers the banner)
#          and then level 0 with the autopilot. Once the tutorial has
#          ended, the HUD asks for the step ticks with the markers on: each
#          tick chosen is queued as a line item and drawn. The ship flights
#          of level 0's first bars show: their lane effects and trails are
#          queued and every one of them drawn.
#   mode3  over the archive of levels 5, 6, 7 and 9's short songs: level 9
#          at difficulty 4 with the autopilot. The set piece is drawn every
#          frame after its arrival as its models' mesh parts, its posed
#          nodes handed with them (the body's node and the spin part's
#          twelve), every model found.
#
# Usage: short_songs_run.sh <zorvane> <archive folder> <case> <source root>
program=$1
archive=$2
case=$3
root=$4
ZORVANE_TEST_ARCHIVE=$(cd "$archive" 2> /dev/null && pwd) || { echo "FAILED: no folder $archive"; exit 1; }
. "$(dirname "$0")/run_common.sh"

case $case in
  ticks)
    home="$data/home"
    mkdir -p "$home"
    env XDG_DATA_HOME="$home" ZORVANE_SONG=off ZORVANE_FRAMES=1200 \
      ZORVANE_INPUT="$root/tests/fixtures/scripts/markers_on.txt" "$program" 2> "$data/markers.txt" ||
      { cat "$data/markers.txt"; exit 1; }
    grep -q "zorvane: options: entered [1-9][0-9]*, toggle stores 1, saves 1," "$data/markers.txt" ||
      { grep "zorvane: options:" "$data/markers.txt"; echo "the markers toggle was not stored"; exit 1; }
    printf 'song+2810 key down RETURN\n+2 key up RETURN\n' > "$data/banner.txt"
    env XDG_DATA_HOME="$home" "ZORVANE_SONG=tutorial;0,0" ZORVANE_AUTOPILOT=player ZORVANE_FRAMES=7000 \
      ZORVANE_INPUT="$data/banner.txt" "$program" 2> "$data/ticks.txt" || { cat "$data/ticks.txt"; exit 1; }
    out="$data/ticks.txt"
    grep -E "zorvane: (song|ship|step ticks|screens):" "$out"
    test "$(grep -c "zorvane: song: level 0, difficulty 0, .*, outcome 2, " "$out")" -eq 2 ||
      { echo "the tutorial and level 0 did not both play to their ends"; exit 1; }
    line=$(grep "zorvane: step ticks:" "$out")
    ticks=$(echo "$line" | sed -n 's/.* \([0-9]*\) ticks, .*/\1/p')
    echo "$line" | grep -Eq "zorvane: step ticks: [1-9][0-9]* player draws, $ticks ticks, $ticks lines queued \($ticks drawn\), 0 refused, 0 dropped$" &&
      [ "${ticks:-0}" -gt 0 ] || { echo "the step ticks were not all queued as lines and drawn"; exit 1; }
    ship=$(grep "zorvane: ship:" "$out")
    lanes=$(echo "$ship" | sed -n 's/.* \([0-9]*\) flight lane-effect draws .*/\1/p')
    trails=$(echo "$ship" | sed -n 's/.* \([0-9]*\) flight trail packets .*/\1/p')
    echo "$ship" | grep -q " $lanes flight lane-effect draws ($lanes drawn), $trails flight trail packets ($trails drawn), " &&
      [ "${lanes:-0}" -gt 0 ] && [ "${trails:-0}" -gt 0 ] ||
      { echo "the flights' lane effects and trails were not all drawn"; exit 1; }
    ;;
  mode3)
    mkdir -p "$data/home"
    env XDG_DATA_HOME="$data/home" ZORVANE_SONG=9,4 ZORVANE_AUTOPILOT=player ZORVANE_FRAMES=3500 "$program" \
      2> "$data/mode3.txt" || { cat "$data/mode3.txt"; exit 1; }
    out="$data/mode3.txt"
    grep -E "zorvane: (song|mode 3):" "$out"
    grep -q "zorvane: song: level 9, difficulty 4, .*, outcome 2, " "$out" || { echo "level 9 did not play to its end"; exit 1; }
    line=$(grep "zorvane: mode 3:" "$out")
    frames=$(echo "$line" | sed -n 's/.*, set piece frames \([0-9]*\) (.*/\1/p')
    draws=$(echo "$line" | sed -n 's/.*(mesh-parts draws \([0-9]*\), .*/\1/p')
    records=$(echo "$line" | sed -n 's/.*, records \([0-9]*\), posed nodes .*/\1/p')
    posed=$(echo "$line" | sed -n 's/.*, posed nodes \([0-9]*\), missing .*/\1/p')
    echo "$line" | grep -q ", posed nodes $posed, missing 0)" || { echo "a model of the set piece is missing"; exit 1; }
    # Each frame: the body, the spin part, two small parts, four mid parts
    # and twelve chain joints (no limb appears in the song's first bars),
    # the body's node and the spin part's twelve posed.
    [ "${frames:-0}" -gt 0 ] && [ "$draws" -eq $((20 * frames)) ] && [ "$posed" -eq $((13 * frames)) ] &&
      [ "$records" -gt "$draws" ] ||
      { echo "the set piece's mesh parts were not drawn posed every frame"; exit 1; }
    ;;
  *)
    echo "unknown case $case"
    exit 2
    ;;
esac
exit 0
