#!/bin/sh
# Pictures of the game (ZORVANE_PICTURES, docs/pictures.md) against their
# golden pictures in tests/fixtures/pictures, shrunk to 320 x 180 and
# compared with a tolerance (zv-picture-check compare), and what a level's
# picture must show (zv-picture-check environment).
#
#   menu     the main menu at frame 360 (ZORVANE_SONG=off): its signs' words
#            and its title element's text, in English and in French, and
#            the golden picture (English)
#   options  the options page of tests/fixtures/scripts/options.txt at
#            frame 320 (the menu's text page)
#   level0   level 0 at frame 600 of its song, over the journeys' archive
#            of short songs (the archive the build makes beside the tests,
#            which holds level 0's song): golden, and its environment
#            outside the play field above and below the horizon
#            and the in-world HUD's three LED panels (health on the
#            left, rewind charges on the right, the score in the middle)
#            each holding lit cells where the HUD hangs them below the
#            view's top edge; at frame 650 the beam of the lane span the
#            chart lays along lane 0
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
    # The menu's words, in English and in French, before the golden
    # picture: each sign's LED line holds lit cells on its dark grid (the
    # selected first row, which the title element once covered, then the
    # next three rows, read where nothing bright lies behind them), and
    # the title element's box holds its title's glyphs.
    for language in english french; do
      shot "menu-$language" 360 ZORVANE_SONG=off ZORVANE_LANGUAGE=$language
      for row in "first 480 190 760 290" "second 460 340 600 420" "third 540 450 640 505" "fourth 545 550 730 610"; do
        set -- $row
        echo "$language, the $1 row:"
        "$check" light "$data/menu-$language.png" "$2" "$3" "$4" "$5" ||
          { echo "the menu's $1 row shows no readable text in $language"; exit 1; }
      done
      "$check" ink "$data/menu-$language.png" 905 46 1231 146 || { echo "the title element's box shows no text"; exit 1; }
      # The title row in the bottom left corner, clear of the title sign.
      "$check" ink "$data/menu-$language.png" 60 620 380 690 || { echo "the title row shows no text"; exit 1; }
    done
    cp "$data/menu-english.png" "$data/menu.png"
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
      # Frame 600 for the golden picture and the HUD, frame 650 for the
      # lane span the chart lays along lane 0 over steps 18-21 (visible
      # from 16.7 on; the song is at 16.2 at frame 600): its beam runs
      # across the field left of the ship, light on the dark sky.
      mkdir -p "$data/pictures-level0"
      run level0 650 ZORVANE_SONG=0,0 ZORVANE_PICTURES="$data/pictures-level0" ZORVANE_PICTURE_FRAMES=600,650
      for f in 600 650; do
        test -f "$data/pictures-level0/frame_00$f.png" || { echo "level0: no picture of frame $f"; cat "$data/level0.txt"; exit 1; }
      done
      grep "gfx: pictures:" "$data/level0.txt"
      cp "$data/pictures-level0/frame_00600.png" "$data/level0.png"
      echo "the lane span's beam:"
      "$check" light "$data/pictures-level0/frame_00650.png" 140 385 440 445 ||
        { echo "level 0: the lane span's beam does not show along its lane"; exit 1; }
      # The HUD's panels: the meters' 10 x 35 cells hang from their pivots
      # 0.434 view half-heights in from the side edges, the score's 88 x 10
      # between the halves in the middle of the top edge.
      for panel in "health 290 5 345 125" "rewind 935 5 990 125" "score 540 0 740 40"; do
        set -- $panel
        echo "$1:"
        "$check" lit "$data/level0.png" "$2" "$3" "$4" "$5" || { echo "the HUD's $1 panel has no lit cell"; exit 1; }
      done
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
