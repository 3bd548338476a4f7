#!/bin/sh
# Level 3 (level mode 1's creature) played by the autopilot's player
# profile at difficulty 5, straight and with the rewind held once after the
# chain's shots: both runs finish, every part of the creature comes into
# play, and they end on the same rewind-invariant digest. Skipped (77)
# where the archive holds no song music.
# Usage: mode1_rewind.sh <zorvane>
program=$1
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
export ZORVANE_CLOCK=virtual

run() {  # run NAME FRAMES [settings...]: stderr into $data/NAME.txt
  name=$1
  run_frames=$2
  shift 2
  mkdir -p "$data/home-$name"
  env XDG_DATA_HOME="$data/home-$name" ZORVANE_FRAMES="$run_frames" "$@" "$program" 2> "$data/$name.txt" ||
    { cat "$data/$name.txt"; exit 1; }
}

run probe 60 ZORVANE_SONG=3,5
if grep -q "no song runs" "$data/probe.txt"; then
  echo "the archive holds no song music: skipped"
  exit 77
fi
printf 'song+12500 key down N\n+150 key up N\n' > "$data/rewind.txt"
run straight 60000 ZORVANE_AUTOPILOT=player ZORVANE_SONG=3,5
run rewound 60000 ZORVANE_AUTOPILOT=player ZORVANE_SONG=3,5 ZORVANE_INPUT="$data/rewind.txt"
grep -E "zorvane: (song|mode 1):" "$data/straight.txt" "$data/rewound.txt"
for r in straight rewound; do
  grep -Eq "zorvane: song: level 3, difficulty 5, .*, outcome 2, digests " "$data/$r.txt" || exit 1
  grep -Eq "zorvane: mode 1: .*; parts in play: 6 turrets, 9 segments, 72 members; [1-9][0-9]* poses baked; " \
    "$data/$r.txt" || exit 1
done
grep -Eq "zorvane: song: .*, rewinds [1-9][0-9]*, " "$data/rewound.txt" || exit 1
inv() { sed -n 's/^zorvane: song: .*, digests [0-9a-f]* \([0-9a-f]*\)$/\1/p' "$data/$1.txt"; }
test -n "$(inv straight)" || exit 1
test "$(inv straight)" = "$(inv rewound)" || exit 1
