#!/bin/sh
# A journey: the whole program from an empty data home, an input script and
# the virtual clock, over the journeys' archive of short songs; the run
# must end where the player expects to land, read from its exit lines, its
# song trace and the WAV of its mix.
#
#   restart   level 0 (ZORVANE_SONG=0,0): Escape pauses, Down and Enter
#             restart; the new run's position advances from the song's
#             start and its stems sound to the end of the run.
#   retry     level 0 with fire pressed at nothing until the bad shots
#             fail it; Enter on the failure menu's Retry: the same.
#   campaign  from the main menu: Play, Campaign, the introduction offer
#             declined, the first difficulty, level 0 on the panel; the
#             opening plays and is skipped with Escape twice, the autopilot
#             plays the song to its end, two Enters dismiss the results
#             panel and one answers the unlock notice; the front end
#             returns to the level choice, its panel on level 1. The
#             next session in the same home (Play, Campaign, the first
#             difficulty) opens the level choice on level 1 again.
#   tutorial  from the main menu: Play, the introduction; the opening shows
#             the tutorial's notice, answered with Enter, and is skipped;
#             the autopilot plays the tutorial's song to its end, Enter
#             answers the end-of-introduction banner and the front end
#             returns.
#
# Usage: journeys.sh <zorvane> <fixture folder> <zv_wav_gain> <journey> <script>
program=$1
fixture=$2
wav_gain=$3
journey=$4
script=$5
# Paths given relative to where the script was started stay valid in the
# run's folder.
fixture=$(cd "$fixture" 2> /dev/null && pwd) || { echo "FAILED ($journey): no folder $2"; exit 1; }
script=$(realpath -- "$script") || { echo "FAILED ($journey): no script $5"; exit 1; }

fail() {
  echo "FAILED ($journey): $*"
  exit 1
}

test -f "$fixture/zorva.wad" || fail "no journeys' archive in $fixture"
# The program reads the archive beside itself (its own path, links
# followed): a folder of the fixture's with a hard link to the program (a
# copy where the file system refuses one) and the archive.
d=$(mktemp -d "$fixture/run.XXXXXX") || fail "cannot make a folder in $fixture"
trap 'rm -rf "$d"' EXIT
ln "$program" "$d/zorvane" 2> /dev/null || cp "$program" "$d/zorvane" || fail "cannot place the program"
ln -s "$fixture/zorva.wad" "$d/zorva.wad" || fail "cannot place the archive"
mkdir "$d/home"

export ZORVANE_CLOCK=virtual
unset ZORVANE_SONG ZORVANE_AUTOPILOT ZORVANE_INPUT ZORVANE_SONG_TRACE ZORVANE_AUDIO_WAV

# run FRAMES [settings...]: the journey, its standard error in $out.
out="$d/run.txt"
trace="$d/trace.txt"
wav="$d/mix.wav"
run() {
  frames=$1
  shift
  env XDG_DATA_HOME="$d/home" ZORVANE_FRAMES="$frames" ZORVANE_INPUT="$script" ZORVANE_SONG_TRACE="$trace" \
    ZORVANE_AUDIO_WAV="$wav" "$@" "$d/zorvane" 2> "$out" || { tail -30 "$out"; fail "the run exited non-zero"; }
  grep -E "zorvane: (song|screens|level panels|audio):" "$out"
  ! grep -q "violation" "$out" || fail "a stand-in rule was broken"
}

# The song frame of the trace's last start from the song's beginning (the
# position back at its first value after it had moved on), and the
# position of its last frame.
restart_frame() {
  awk '$1 == "frame" { if (first == "") first = $4; else if ($4 == first && moved) { start = $2; moved = 0 }
       if ($4 != first) moved = 1 } END { print start + 0 }' "$trace"
}
last_position() { tail -n 1 "$trace" | awk '{ print $4 }'; }

# The run plays its song after the restart: the position moves on past the
# start, and the last SECONDS of the mix are not silent (nothing but the
# song's stems sounds there).
plays_after_restart() {
  from=$(restart_frame)
  test "$from" -gt 0 || fail "the run did not start again from the song's beginning"
  last=$(last_position)
  awk -v p="$last" 'BEGIN { exit !(p > 8.0) }' || fail "the restarted song stands at position $last"
  echo "restarted at song frame $from, position $last at the end"
  seconds=$(sed -n 's/.*wrote [0-9]* frames (\([0-9.]*\) s).*/\1/p' "$out")
  test -n "$seconds" || fail "no mix was written"
  window=$(awk -v s="$seconds" 'BEGIN { printf "%.2f %.2f", s - 2.0, s - 0.05 }')
  # shellcheck disable=SC2086
  "$wav_gain" "$wav" "$wav" $window || fail "the mix is silent over the run's last two seconds"
}

case "$journey" in
  restart)
    run 1000 ZORVANE_SONG=0,0
    grep -q "zorvane: screens: .*, path 22 20 22\$" "$out" || fail "not playing, pause, playing"
    plays_after_restart
    ;;
  retry)
    run 2600 ZORVANE_SONG=0,0
    grep -q "zorvane: screens: .*, failures 1, .*, path 22 18 19 22\$" "$out" ||
      fail "not playing, failure, failure menu, playing"
    plays_after_restart
    ;;
  campaign)
    run 4000 ZORVANE_SONG=off ZORVANE_AUTOPILOT=player
    grep -Eq "zorvane: song: level 0, difficulty [0-5], .*, opening acts 1 end [1-9][0-9]* .*, outcome 2, " "$out" ||
      fail "the opening was not skipped in act 1 before the song played to its end"
    grep -q "zorvane: screens: .*, song-play ends 1, front end resumed 1, .*, path 22 23\$" "$out" ||
      fail "song play did not end from the completion banner back to the front end"
    grep -Eq "zorvane: level panels: .*, chosen 1, refused 0, highest 1, cursor 1, " "$out" ||
      fail "the level choice does not show the next level"
    script=$(dirname "$script")/journey_return.txt
    run 500 ZORVANE_SONG=off
    grep -Eq "zorvane: level panels: .*, highest 1, cursor 1, " "$out" ||
      fail "the next session's level choice does not open on the level the unlock opened"
    ;;
  tutorial)
    run 3300 ZORVANE_SONG=off ZORVANE_AUTOPILOT=player
    grep -Eq "zorvane: song: level 0, difficulty 0, .*, opening acts 01 end [1-9][0-9]* .*, outcome 2, " "$out" ||
      fail "the opening did not show the tutorial's notice and go on to its skip before the song's end"
    grep -q "zorvane: screens: .*, song-play ends 1, front end resumed 1, .*, path 22 24\$" "$out" ||
      fail "song play did not end from the introduction banner back to the front end"
    ;;
  *)
    fail "no journey $journey"
    ;;
esac
exit 0
