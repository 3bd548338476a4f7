# Sourced by the program scripts once they have set `program`: a fresh
# data folder for the script (removed at exit), the virtual clock, none of
# the caller's song settings, and the two routines every script uses.
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
export ZORVANE_CLOCK=virtual
unset ZORVANE_SONG ZORVANE_AUTOPILOT ZORVANE_INPUT ZORVANE_SONG_TRACE

# run NAME FRAMES [settings...]: the program for FRAMES frames in a data
# home of its own, its standard error into $data/NAME.txt; a run that
# fails shows that output and ends the script (exit 1).
run() {
  name=$1
  run_frames=$2
  shift 2
  mkdir -p "$data/home-$name"
  env XDG_DATA_HOME="$data/home-$name" ZORVANE_FRAMES="$run_frames" "$@" "$program" 2> "$data/$name.txt" ||
    { cat "$data/$name.txt"; exit 1; }
}

# music_probe [settings...]: 450 frames of the song the settings choose
# (the default song without any); when the archive holds no song music the
# script is skipped (exit 77). The test command runs a probe that several
# scripts share once (music_probe.sh): ZORVANE_SHARED_PROBE names its
# output, which stands for this run when its settings are these and it is
# newer than the program.
music_probe() {
  if [ -n "${ZORVANE_SHARED_PROBE:-}" ] && [ -f "$ZORVANE_SHARED_PROBE.settings" ] &&
    [ "$ZORVANE_SHARED_PROBE" -nt "$program" ] &&
    [ "$(cat "$ZORVANE_SHARED_PROBE.settings")" = "$*" ]; then
    cp "$ZORVANE_SHARED_PROBE" "$data/probe.txt" || exit 1
  else
    run probe 450 "$@"
  fi
  if grep -q "no song runs" "$data/probe.txt"; then
    echo "the archive holds no song music: skipped"
    exit 77
  fi
}
