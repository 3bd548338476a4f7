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
  level0 | level5 | level6 | level7)
    test -f "$journeys/zorva.wad" || { echo "no archive of short songs in $journeys"; exit 1; }
    # The program reads the archive beside itself.
    d="$data/$case-program"
    mkdir -p "$d"
    ln "$program" "$d/zorvane" 2> /dev/null || cp "$program" "$d/zorvane" || exit 1
    ln -s "$(cd "$journeys" && pwd)/zorva.wad" "$d/zorva.wad" || exit 1
    program="$d/zorvane"
    level=${case#level}
    if [ "$level" = 0 ]; then
      shot level0 600 ZORVANE_SONG=0,0
      golden level0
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
