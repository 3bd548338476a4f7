# Sourced by the program scripts once they have set `program`: a fresh
# data folder for the script (removed at exit), the virtual clock, none of
# the caller's song settings, the program placed beside the archive the test
# names (beside_archive.sh), and the routines every script uses.
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
export ZORVANE_CLOCK=virtual
unset ZORVANE_SONG ZORVANE_AUTOPILOT ZORVANE_INPUT ZORVANE_SONG_TRACE
. "$(dirname "$0")/beside_archive.sh"
trap 'rm -rf "$data" ${place:+"$place"}' EXIT

# run NAME FRAMES [settings...]: the program for FRAMES frames in a data
# home of its own, its standard error into $data/NAME.txt; a run that
# fails shows that output and ends the script (exit 1). After needs_music,
# a run whose song could not play for want of its music ends it too.
run() {
  name=$1
  run_frames=$2
  shift 2
  mkdir -p "$data/home-$name"
  echo "ZORVANE_FRAMES=$run_frames $*" > "$data/$name.settings"
  env XDG_DATA_HOME="$data/home-$name" ZORVANE_FRAMES="$run_frames" "$@" "$program" 2> "$data/$name.txt" ||
    { cat "$data/$name.txt"; exit 1; }
  if [ -n "${music_wanted:-}" ] && grep -q "zorvane: song: .* cannot play (" "$data/$name.txt"; then
    grep "zorvane: song: .* cannot play (" "$data/$name.txt" | head -3
    if [ -n "${ZORVANE_TEST_ARCHIVE:-}" ]; then
      echo "FAILED: the test's archive ($ZORVANE_TEST_ARCHIVE) holds too little of the song's music"
      exit 1
    fi
    # Run by hand over the program's own archive (a sanitizer build's holds
    # no songs): CTest's skip code, which the test command counts as a
    # failure.
    echo "the archive holds no music for the song: skipped"
    exit 77
  fi
}

# needs_music: the script plays songs; every later run must play them.
needs_music() {
  music_wanted=1
}

# keep_log NAME: the run NAME's standard error, kept for the documented run
# it also is (ZORVANE_KEEP_LOG names the file, which scripts/docruns --log
# reads), behind a line naming the archive and the settings it ran with.
keep_log() {
  [ -n "${ZORVANE_KEEP_LOG:-}" ] || return 0
  { echo "settings: $(basename "${ZORVANE_TEST_ARCHIVE:-own}") $(cat "$data/$1.settings")"; cat "$data/$1.txt"; } \
    > "$ZORVANE_KEEP_LOG" || exit 1
}

# reuse_or_run NAME FRAMES [settings...]: as run, but where the test names
# the log another test kept of a run over the same archive with the same
# settings (ZORVANE_REUSE_LOG, written by keep_log), that run stands for
# this one.
reuse_or_run() {
  want="settings: $(basename "${ZORVANE_TEST_ARCHIVE:-own}") ZORVANE_FRAMES=$2 $(shift 2; echo "$*")"
  if [ -n "${ZORVANE_REUSE_LOG:-}" ] && [ -f "$ZORVANE_REUSE_LOG" ] && [ "$(head -1 "$ZORVANE_REUSE_LOG")" = "$want" ]; then
    echo "$1: the run of $ZORVANE_REUSE_LOG"
    tail -n +2 "$ZORVANE_REUSE_LOG" > "$data/$1.txt" || exit 1
    return
  fi
  run "$@"
}
