#!/bin/sh
# A run that cannot do its job ends with exit 1 and, as its last line on
# standard error, `zorvane: run failed: WHY`; the engine may run its frames
# all the same.
#
#   bare     no archive beside the program, an archive refused, a database
#            refused (the bare engine runs its frames); an output file that
#            cannot be written: ZORVANE_REPORT and ZORVANE_GFX_SNAPSHOTS
#            and ZORVANE_AUDIO_WAV on a full device, ZORVANE_PICTURES with a
#            picture's name taken by a folder; a run that writes its outputs
#            whole ends 0.
#   stems    over an archive of short songs: ZORVANE_SONG_TRACE on a full
#            device; the archive's reads failing while the song streams its
#            stems (the input script's `file fail read`): each failed read
#            is named with its file and offset, the song gives up naming
#            the failed reads, the front end takes over and the run fails;
#            a run whose frames end while the song still waits fails too.
#
# Usage: run_failures.sh <zorvane> <zv-wad> bare
#        run_failures.sh <zorvane> <archive folder> stems
program=$1
mode=$3
failed=0
fail() {
  echo "FAILED ($mode): $*"
  failed=1
}

d=$(mktemp -d) || exit 1
trap 'rm -rf "$d"' EXIT
export ZORVANE_CLOCK=virtual
unset ZORVANE_SONG ZORVANE_AUTOPILOT ZORVANE_INPUT ZORVANE_SONG_TRACE ZORVANE_AUDIO_WAV ZORVANE_REPORT \
  ZORVANE_GFX_SNAPSHOTS ZORVANE_PICTURES ZORVANE_PICTURE_FRAMES

# place FOLDER [ARCHIVE]: the program in a folder of its own, with the
# archive beside it when one is given.
place() {
  mkdir -p "$1" || exit 1
  ln "$program" "$1/zorvane" 2> /dev/null || cp "$program" "$1/zorvane" || exit 1
  [ -z "${2:-}" ] || ln -s "$2" "$1/zorva.wad" || exit 1
}

# expect NAME CODE WHY FOLDER FRAMES [settings...]: the run exits CODE, its
# last line is `zorvane: run failed: WHY...` (CODE 1) or no such line is
# anywhere (CODE 0).
expect() {
  name=$1
  code=$2
  why=$3
  folder=$4
  frames=$5
  shift 5
  rc=0
  (cd "$folder" && env XDG_DATA_HOME="$d/home-$name" ZORVANE_FRAMES="$frames" "$@" ./zorvane > /dev/null \
    2> "$d/$name.txt") || rc=$?
  [ "$rc" -eq "$code" ] || { tail -5 "$d/$name.txt"; fail "$name: exit $rc, not $code"; return; }
  if [ "$code" -eq 0 ]; then
    ! grep -q "run failed" "$d/$name.txt" || fail "$name: a run that did its job says it failed"
    return
  fi
  last=$(tail -n 1 "$d/$name.txt")
  case "$last" in
    "zorvane: run failed: $why"*) ;;
    *) fail "$name: the last line is \"$last\", not \"zorvane: run failed: $why...\"" ;;
  esac
  [ "$(grep -c "run failed" "$d/$name.txt")" -eq 1 ] || fail "$name: more than one closing line"
}

if [ "$mode" = bare ]; then
  wad_tool=$2
  game=$(cd "$(dirname "$program")" && pwd)
  place "$d/none"
  expect none 1 "no archive (zorva.wad beside the program); ran without a game" "$d/none" 5
  grep -q "zorvane: link: no archive; running without a game" "$d/none.txt" || fail "none: no link line"
  grep -q " 5 frames presented" "$d/none.txt" || fail "none: the bare engine did not run its frames"
  printf 'not an archive' > "$d/junk.wad"
  place "$d/junk" "$d/junk.wad"
  expect junk 1 "the archive was refused (not an archive); ran without a game" "$d/junk" 5
  printf 'entry e preload\ntext /adb/global.adb garbage entry=e\n' > "$d/db.desc"
  "$wad_tool" --desc "$d/db.desc" -o "$d/db.wad" > /dev/null || fail "cannot write the archive"
  place "$d/db" "$d/db.wad"
  expect database 1 "the database was refused (" "$d/db" 5
  # The outputs, over the demo archive beside the program.
  place "$d/demo" "$game/zorva.wad"
  expect report 1 "cannot write /dev/full (ZORVANE_REPORT): No space left on device" "$d/demo" 20 \
    ZORVANE_SONG=off ZORVANE_REPORT=/dev/full
  expect snapshots 1 "cannot write /dev/full (ZORVANE_GFX_SNAPSHOTS): No space left on device" "$d/demo" 20 \
    ZORVANE_SONG=off ZORVANE_GFX_SNAPSHOTS=/dev/full
  expect wav 1 "cannot write /dev/full (ZORVANE_AUDIO_WAV): No space left on device" "$d/demo" 20 \
    ZORVANE_SONG=off ZORVANE_AUDIO_WAV=/dev/full
  mkdir -p "$d/pictures/frame_00010.png"
  expect pictures 1 "cannot write $d/pictures/frame_00010.png (ZORVANE_PICTURES): Is a directory" "$d/demo" 12 \
    ZORVANE_SONG=off ZORVANE_PICTURES="$d/pictures" ZORVANE_PICTURE_FRAMES=10
  expect whole 0 "" "$d/demo" 20 ZORVANE_SONG=off ZORVANE_REPORT="$d/report.txt" \
    ZORVANE_GFX_SNAPSHOTS="$d/draws.txt" ZORVANE_AUDIO_WAV="$d/mix.wav"
  grep -q "zorvane: gfx: 1 device(s) created" "$d/report.txt" || fail "whole: the report lacks the exit lines"
  [ -s "$d/draws.txt" ] && [ -s "$d/mix.wav" ] || fail "whole: an output is missing"
  grep -q "zorvane: run failed" "$d/report.txt" && fail "whole: the report says the run failed"
else
  archive="$(cd "$2" 2> /dev/null && pwd)/zorva.wad"
  test -f "$archive" || { echo "FAILED ($mode): no archive of short songs in $2"; exit 1; }
  place "$d/game" "$archive"
  expect trace 1 "cannot write /dev/full (ZORVANE_SONG_TRACE): No space left on device" "$d/game" 450 \
    ZORVANE_SONG=0,0 ZORVANE_SONG_TRACE=/dev/full
  grep -q "zorvane: song: cannot write the trace file /dev/full: No space left on device" "$d/trace.txt" ||
    fail "trace: no line names the trace file"
  # From 60 frames into the song every read of the archive fails, as of an
  # archive cut short while it plays.
  printf 'song+60 file fail read */zorva.wad\n' > "$d/cut.txt"
  expect gives_up 1 "level 0, difficulty 0 could not be played (its stems' reads failed, the last: read of /host/zorva.wad at offset " \
    "$d/game" 2300 ZORVANE_SONG=0,0 ZORVANE_INPUT="$d/cut.txt"
  grep -Eq "^zorvane: audio: stream read of /host/zorva.wad at offset [0-9]+ failed: Reached the end of the file$" \
    "$d/gives_up.txt" || fail "gives_up: no line names a failed read with its file and offset"
  [ "$(grep -c "zorvane: audio: stream read of" "$d/gives_up.txt")" -le 8 ] ||
    fail "gives_up: a failed read is named again each time it repeats"
  grep -q "zorvane: song: level 0, difficulty 0 cannot play (its stems' reads failed, the last: read of /host/zorva.wad at offset [0-9]* failed: Reached the end of the file; gave up after 10 s of frames); no song runs" \
    "$d/gives_up.txt" || fail "gives_up: the song's give-up does not give the failed reads as its reason"
  grep -q "never arrived" "$d/gives_up.txt" && fail "gives_up: the data is said never to have arrived"
  expect frames_first 1 "level 0, difficulty 0 stopped while its song waited for its stems, whose reads failed (the last: read of /host/zorva.wad at offset " \
    "$d/game" 1200 ZORVANE_SONG=0,0 ZORVANE_INPUT="$d/cut.txt"
  grep -q "^zorvane: summary: .*: stopped before its end;" "$d/frames_first.txt" ||
    fail "frames_first: no player's summary"
fi
[ "$failed" -eq 0 ] && echo "run_failures ($mode): every run ended as it should"
exit $failed
