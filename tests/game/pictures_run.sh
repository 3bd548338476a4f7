#!/bin/sh
# Pictures of the game (ZORVANE_PICTURES, docs/pictures.md) against their
# golden pictures in tests/fixtures/pictures, shrunk to 320 x 180 and
# compared with a tolerance (zv-picture-check compare), and what a level's
# picture must show (zv-picture-check environment).
#
#   menu     the main menu at frame 360 (ZORVANE_SONG=off)
#   options  the options page of tests/fixtures/scripts/options.txt at
#            frame 320 (the menu's text page)
#   level0   level 0 at frame 600 of its song, over the journeys' archive
#            of short songs (the archive the build makes beside the tests,
#            which holds level 0's song): golden, and its environment
#            outside the play field above and below the horizon
#            and the in-world HUD's three LED panels (health on the
#            left, rewind charges on the right, the score in the middle)
#            each holding lit cells where the HUD hangs them below the
#            view's top edge
#   tutorial the tutorial's notice at its end (the introduction complete,
#            over the archive's song of eight bars) at frame 3000: glyph
#            ink inside the message box
#   level5, level6, level7
#            the level at frame 1000 of its song, over an archive of the
#            three levels' own short songs (the fourth argument is then
#            that archive's folder): its environment outside the play
#            field
#
# ZORVANE_PICTURES_RENEW=1 writes the shrunk pictures over the golden ones
# instead of comparing (docs/pictures.md has the command).
#
# Usage: pictures_run.sh <zorvane> <zv-picture-check> <source root> <journeys folder> <case>
program=$1
check=$2
root=$3
journeys=$4
case=$5
golden="$root/tests/fixtures/pictures"
. "$(dirname "$0")/run_common.sh"

# shot NAME FRAME [settings...]: the picture of FRAME in $data/NAME.png.
shot() {
  name=$1
  frame=$2
  shift 2
  mkdir -p "$data/pictures-$name"
  run "$name" "$frame" ZORVANE_PICTURES="$data/pictures-$name" ZORVANE_PICTURE_FRAMES="$frame" "$@"
  picture="$data/pictures-$name/frame_$(printf %05d "$frame").png"
  test -f "$picture" || { echo "$name: no picture of frame $frame"; cat "$data/$name.txt"; exit 1; }
  grep "gfx: pictures:" "$data/$name.txt"
  cp "$picture" "$data/$name.png"
}

# golden NAME: the picture against its golden one (or renews it).
golden() {
  if [ "${ZORVANE_PICTURES_RENEW:-}" = 1 ]; then
    "$check" shrink "$data/$1.png" "$golden/$1.png" || exit 1
    echo "$1: golden picture renewed"
    return
  fi
  echo "$1:"
  "$check" compare "$golden/$1.png" "$data/$1.png" || { echo "$1: the picture differs from $golden/$1.png"; exit 1; }
}

case $case in
  menu)
    shot menu 360 ZORVANE_SONG=off
    golden menu
    ;;
  options)
    shot options 320 ZORVANE_SONG=off ZORVANE_INPUT="$root/tests/fixtures/scripts/options.txt"
    golden options
    ;;
  level0 | level5 | level6 | level7 | tutorial)
    test -f "$journeys/zorva.wad" || { echo "no archive of short songs in $journeys"; exit 1; }
    # The program reads the archive beside itself.
    d="$data/$case-program"
    mkdir -p "$d"
    ln "$program" "$d/zorvane" 2> /dev/null || cp "$program" "$d/zorvane" || exit 1
    ln -s "$(cd "$journeys" && pwd)/zorva.wad" "$d/zorva.wad" || exit 1
    program="$d/zorvane"
    if [ "$case" = tutorial ]; then
      shot tutorial 3000 ZORVANE_SONG=tutorial
      # The message box: 840 x 280 canvas units in the middle of the
      # 1280 x 720 view, inset by its 25-unit border.
      "$check" ink "$data/tutorial.png" 245 245 1035 475 || { echo "the message box shows no text"; exit 1; }
      exit 0
    fi
    level=${case#level}
    if [ "$level" = 0 ]; then
      shot level0 600 ZORVANE_SONG=0,0
      golden level0
      # The HUD's panels: the meters' 10 x 35 cells hang from their pivots
      # 0.434 view half-heights in from the side edges, the score's 88 x 10
      # between the halves in the middle of the top edge.
      for panel in "health 290 5 345 125" "rewind 935 5 990 125" "score 540 0 740 40"; do
        set -- $panel
        echo "$1:"
        "$check" lit "$data/level0.png" "$2" "$3" "$4" "$5" || { echo "the HUD's $1 panel has no lit cell"; exit 1; }
      done
    else
      shot "$case" 1000 ZORVANE_SONG="$level",0
    fi
    "$check" environment "$data/$case.png" || { echo "level $level: the environment is missing from its picture"; exit 1; }
    ;;
  *)
    echo "unknown case $case"
    exit 2
    ;;
esac
exit 0
