#!/bin/sh
# Pictures of the game (ZORVANE_PICTURES, docs/pictures.md) against their
# golden pictures in tests/fixtures/pictures, shrunk to 320 x 180 and
# compared with a tolerance (zv-picture-check compare), and what each
# picture must show (zv-picture-check: environment, frame, ship, lit, ink).
# One run writes every picture of its case that one run can show.
#
# Over the demo archive without the generated songs (the fourth argument is
# unused):
#   menu      the main menu at frame 360 (ZORVANE_SONG=off): its signs'
#             words and its title element's text, in English and in
#             French, and the golden picture (English)
#   options   the options page of tests/fixtures/scripts/options.txt at
#             frame 320 (the menu's text page)
#   map       the challenge map after tests/fixtures/scripts/challenge_map.txt
#             has zoomed in on A1 (frame 700): glyph ink in each row of its
#             information panel
#   french    the same page in French (ZORVANE_LANGUAGE=french): its rows'
#             French words
# Over an archive of short songs (the fourth argument is its folder; the
# program reads the archive beside itself):
#   level0, level5, level6, level7, level9
#             the level at a fixed frame of its song (level 0 at frame 600
#             over the journeys' archive, the others at frame 1000 over the
#             archive of levels 5, 6, 7 and 9's songs): golden; its
#             environment outside the play field above and below the horizon;
#             the frame neither near-white nor one colour; the ship seen where
#             its lane is (a second run of the same frame without the ship's
#             models); level 7 also no square edges of its blended puffs
#             (zv-picture-check squares); level 0 also the in-world HUD's
#             three LED panels (health
#             on the left, rewind charges on the right, the score in the
#             middle) each holding lit cells where the HUD hangs them below
#             the view's top edge, measured against the same frame drawn
#             without the HUD; at frame 650 the beam of the lane span the
#             chart lays along lane 0
#   tutorial  the tutorial's first message (the introduction from the main
#             menu, tests/fixtures/scripts/journey_tutorial.txt: the opening
#             shows the tutorial's notice, frame 480): golden and glyph ink
#             in its box; and its notice at its end (the introduction
#             complete, over the archive's song of eight bars) at frame 3000:
#             glyph ink inside the message box
#   screens   tests/fixtures/scripts/pictures_pause_fail.txt on level 0's
#             song: the pause menu with its signs landed (frame 550) and the
#             failure menu with its rewind notice (frame 2680): goldens,
#             glyph ink in the notice's box
#   results   the results panel after level 0 played by the autopilot
#             (frame 3600, every row out): golden, glyph ink in the title
#             and in each of its rows
#   credits   the closing credits (ZORVANE_SONG=credits, over the archive
#             that holds their song) at frame 1400, the credits' letters
#             over the last level's scene: golden
#
# ZORVANE_PICTURES_RENEW=1 writes the shrunk pictures over the golden ones
# instead of comparing (docs/pictures.md has the command).
#
# Usage: pictures_run.sh <zorvane> <zv-picture-check> <source root> <archive folder> <case>
program=$1
check=$2
root=$3
archive=$4
case=$5
golden="$root/tests/fixtures/pictures"
scripts="$root/tests/fixtures/scripts"
. "$(dirname "$0")/run_common.sh"

failed=0
fail() {
  echo "$*"
  failed=1
}

# shots NAME LAST FRAMES [settings...]: a run of LAST frames writing the
# pictures of the comma-separated FRAMES as $data/NAME-F.png.
shots() {
  name=$1
  last=$2
  frames=$3
  shift 3
  mkdir -p "$data/pictures-$name"
  run "$name" "$last" ZORVANE_PICTURES="$data/pictures-$name" ZORVANE_PICTURE_FRAMES="$frames" "$@"
  grep "gfx: pictures:" "$data/$name.txt"
  for shot_frame in $(echo "$frames" | tr ',' ' '); do
    shot_png="$data/pictures-$name/frame_$(printf %05d "$shot_frame").png"
    test -f "$shot_png" || { echo "$name: no picture of frame $shot_frame"; cat "$data/$name.txt"; exit 1; }
    cp "$shot_png" "$data/$name-$shot_frame.png"
  done
}

# golden NAME PICTURE: the picture against its golden one (or renews it).
golden() {
  if [ "${ZORVANE_PICTURES_RENEW:-}" = 1 ]; then
    "$check" shrink "$2" "$golden/$1.png" || exit 1
    echo "$1: golden picture renewed"
    return
  fi
  echo "$1:"
  "$check" compare "$golden/$1.png" "$2" || fail "$1: the picture differs from $golden/$1.png"
}

# ink PICTURE WHAT X0 Y0 X1 Y1: glyph ink inside the box.
ink() {
  picture=$1
  what=$2
  shift 2
  echo "$what:"
  "$check" ink "$picture" "$@" || fail "$what shows no text"
}

# beside: the program reads the archive of short songs beside itself
# (beside_archive.sh; run_common.sh's exit removes the folder).
beside() {
  ZORVANE_TEST_ARCHIVE=$(cd "$archive" 2> /dev/null && pwd) || { echo "FAILED: no folder $archive"; exit 1; }
  . "$(dirname "$0")/beside_archive.sh"
}

# hud_panels WHAT PICTURE LEVEL FRAME: the HUD's three panels each hold lit
# cells that the HUD draws: measured against the same frame drawn without
# the HUD (ZORVANE_PICTURE_WITHOUT=hud), so that a bright coloured sky
# behind the housings (level 8's) is no lit cell. The meters' 10 x 35
# cells hang from their pivots 0.434 view half-heights in from the side
# edges, the score's 88 x 10 between the halves in the middle of the top
# edge.
hud_panels() {
  shots "level$3-nohud" "$4" "$4" ZORVANE_SONG="$3",0 ZORVANE_PICTURE_WITHOUT=hud
  for panel in "health 290 5 345 125" "rewind 935 5 990 125" "score 540 0 740 40"; do
    set -- $panel "$@"
    echo "$1:"
    "$check" lit "$7" "$data/level$8-nohud-$9.png" "$2" "$3" "$4" "$5" || fail "$6: the HUD's $1 panel has no lit cell"
    shift 5
  done
}

# level LEVEL FRAME [frame] [ship]: a level in play, with the checks named.
level() {
  n=$1
  f=$2
  shift 2
  shots "level$n" "$f" "$f" ZORVANE_SONG="$n",0
  picture="$data/level$n-$f.png"
  golden "level$n" "$picture"
  echo "environment:"
  "$check" environment "$picture" || fail "level $n: the environment is missing from its picture"
  for what in "$@"; do
    case $what in
      frame)
        echo "frame:"
        "$check" frame "$picture" || fail "level $n: the frame is near-white or one colour"
        ;;
      squares)
        echo "squares:"
        "$check" squares "$picture" || fail "level $n: its blended particles draw as squares"
        ;;
      ship)
        shots "level$n-without" "$f" "$f" ZORVANE_SONG="$n",0 ZORVANE_PICTURE_WITHOUT=ship
        grep "zorvane: field:" "$data/level$n.txt"
        echo "ship:"
        "$check" ship "$picture" "$data/level$n-without-$f.png" "$data/level$n.txt" ||
          fail "level $n: the ship is not seen where its lane is"
        ;;
      hud)
        hud_panels "level $n" "$picture" "$n" "$f"
        ;;
    esac
  done
}

case $case in
  menu)
    # The menu's words, in English and in French, before the golden
    # picture: each sign's LED line holds lit cells on its dark grid (the
    # selected first row, which the title element once covered, then the
    # next three rows, read where nothing bright lies behind them), and
    # the title element's box holds its title's glyphs.
    for language in english french; do
      shots "menu-$language" 360 360 ZORVANE_SONG=off ZORVANE_LANGUAGE=$language
      for row in "first 480 190 760 290" "second 460 340 600 420" "third 540 450 640 505" "fourth 545 550 730 610"; do
        set -- $row
        echo "$language, the $1 row:"
        "$check" light "$data/menu-$language-360.png" "$2" "$3" "$4" "$5" ||
          fail "the menu's $1 row shows no readable text in $language"
      done
      ink "$data/menu-$language-360.png" "the title element's box ($language)" 905 46 1231 146
      # The title row in the bottom left corner, clear of the title sign.
      ink "$data/menu-$language-360.png" "the title row ($language)" 60 620 380 690
    done
    golden menu "$data/menu-english-360.png"
    ;;
  options)
    shots options 320 320 ZORVANE_SONG=off ZORVANE_INPUT="$scripts/options.txt"
    golden options "$data/options-320.png"
    ;;
  map | french)
    language=english
    [ "$case" = french ] && language=french
    shots "$case" 700 700 ZORVANE_SONG=off ZORVANE_LANGUAGE=$language ZORVANE_INPUT="$scripts/challenge_map.txt"
    golden "$case" "$data/$case-700.png"
    # The information panel's rows: the challenge, its rating, its level
    # and its goal.
    for row in "challenge 115 576 700 594" "rating 115 594 700 610" "level 115 610 700 626" "goal 140 634 700 654"; do
      set -- $row
      ink "$data/$case-700.png" "the map's $1 row ($language)" "$2" "$3" "$4" "$5"
    done
    ;;
  level0)
    beside
    level 0 600 frame ship
    # Frame 650: the lane span the chart lays along lane 0 over steps 18-21
    # (visible from 16.7 on; the song is at 16.2 at frame 600): its beam
    # runs across the field, light on the dark sky, read right of the
    # sky's bright glow on the left.
    shots level0-span 650 650 ZORVANE_SONG=0,0
    echo "the lane span's beam:"
    "$check" light "$data/level0-span-650.png" 560 280 760 330 ||
      fail "level 0: the lane span's beam does not show along its lane"
    hud_panels "level 0" "$data/level0-600.png" 0 600
    ;;
  level5 | level6 | level9)
    beside
    level "${case#level}" 1000 frame ship
    ;;
  level7)
    # Its scatter field's layers: hundreds of puffs blended by their alpha
    # over the frame, none of them a square.
    beside
    level 7 1000 frame ship squares
    ;;
  level1 | level2 | level3 | level4 | level8)
    # Over the archive of every song's first eight bars: frame 600, the
    # song a few beats in, its field, the ship and the HUD up; level 1 at
    # 800, where no flash stands over the ship (at 600 one covers
    # all but 22 of its pixels).
    beside
    f=600
    [ "$case" = level1 ] && f=800
    level "${case#level}" "$f" frame ship hud
    ;;
  tutorial)
    beside
    shots tutorial 480 480 ZORVANE_SONG=off ZORVANE_AUTOPILOT=player ZORVANE_INPUT="$scripts/journey_tutorial.txt"
    golden tutorial "$data/tutorial-480.png"
    # The notice's box: 840 x 280 canvas units in the middle of the 1280 x
    # 720 view, inset by its 25-unit border; its text in the upper part,
    # its button at the foot.
    ink "$data/tutorial-480.png" "the tutorial's first message" 245 245 1035 330
    ink "$data/tutorial-480.png" "the first message's button" 600 440 680 478
    shots tutorial-end 3000 3000 ZORVANE_SONG=tutorial
    ink "$data/tutorial-end-3000.png" "the tutorial's end notice" 245 245 1035 475
    ;;
  screens)
    beside
    shots screens 2680 550,2680 ZORVANE_SONG=0,0 ZORVANE_INPUT="$scripts/pictures_pause_fail.txt"
    golden pause "$data/screens-550.png"
    golden failure "$data/screens-2680.png"
    ink "$data/screens-2680.png" "the failure's rewind notice" 245 245 1035 475
    ;;
  results)
    beside
    shots results 3600 3600 ZORVANE_SONG=0,0 ZORVANE_AUTOPILOT=player
    golden results "$data/results-3600.png"
    # The panel: its title bar, then rows of 32 pixels from the outcome
    # (Passed) to the score, the record line, the medal and rank lines and
    # the continue line.
    y=125
    for row in outcome catches timing dodges "bad shots" streak accuracy fuel score; do
      ink "$data/results-3600.png" "the results' $row row" 200 "$y" 1080 $((y + 32))
      y=$((y + 32))
      [ "$y" = 157 ] && y=167
    done
    ink "$data/results-3600.png" "the results' title" 180 30 1100 82
    ink "$data/results-3600.png" "the results' record line" 200 443 1080 475
    ink "$data/results-3600.png" "the results' medal line" 200 575 1080 607
    ink "$data/results-3600.png" "the results' rank line" 200 607 1080 639
    ink "$data/results-3600.png" "the results' continue line" 200 643 1080 675
    ;;
  credits)
    beside
    shots credits 1400 1400 ZORVANE_SONG=credits
    golden credits "$data/credits-1400.png"
    ;;
  *)
    echo "unknown case $case"
    exit 2
    ;;
esac
exit $failed
