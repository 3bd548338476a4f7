#!/bin/sh
# A level played with a scripted pad, and the pad's controller profile kept
# in the save file and used for the prompts.
#   1. Campaign level 0 chosen and played with an XInput pad from an empty
#      data home (the campaign script): the run starts on the pad's slot,
#      its fire presses are judged (shots hit or miss), and the pad's model
#      gets a new profile that is saved.
#   2. The same data home again with the pad plugged in: the file read
#      holds one profile (4 + 2 x (2128 + 216) bytes) and the pad takes it
#      (no new profile).
#   3. The tutorial with the pad used once in the front end: its prompt
#      texts come from the pad's profile, none from keys; without a pad
#      they all come from keys.
# Usage: pad_run.sh <zorvane> <campaign script>
program=$1
script=$2
. "$(dirname "$0")/run_common.sh"

needs_music
run campaign 2400 ZORVANE_SONG=off ZORVANE_INPUT="$script"
grep -E "zorvane: (song|save|input profiles):" "$data/campaign.txt"
grep -Eq "zorvane: song: level 0, difficulty [0-5], .*, (bad shots [1-9][0-9]* |hits [0-9]*[1-9][0-9]*/)" \
  "$data/campaign.txt" || { echo "the pad's fire presses were not judged"; exit 1; }
grep -q "zorvane: input profiles: 1 kept, 1 slots assigned (1 made), " "$data/campaign.txt" ||
  { echo "the pad got no profile"; exit 1; }

printf '1 pad0 connect gamepad\n' > "$data/plug.txt"
env XDG_DATA_HOME="$data/home-campaign" ZORVANE_FRAMES=600 ZORVANE_SONG=off ZORVANE_INPUT="$data/plug.txt" \
  "$program" 2> "$data/again.txt" || { cat "$data/again.txt"; exit 1; }
grep -E "zorvane: (save|input profiles):" "$data/again.txt"
grep -q "zorvane: save: load state 2 (4692 bytes read), " "$data/again.txt" ||
  { echo "the saved file does not hold one profile"; exit 1; }
grep -q "zorvane: input profiles: 1 kept, 1 slots assigned (0 made), " "$data/again.txt" ||
  { echo "the pad did not take its saved profile"; exit 1; }

printf '1 pad0 connect gamepad\n100 pad0 hold A\n+2 pad0 release A\n' > "$data/used.txt"
run pad 2500 ZORVANE_SONG=tutorial ZORVANE_INPUT="$data/used.txt"
run keys 2500 ZORVANE_SONG=tutorial
grep -h "zorvane: input profiles:" "$data/pad.txt" "$data/keys.txt"
grep -Eq "zorvane: input profiles: 1 kept, 1 slots assigned \(1 made\), prompts [1-9][0-9]* from profiles, 0 from keys" \
  "$data/pad.txt" || { echo "the prompts did not come from the pad's profile"; exit 1; }
grep -Eq "zorvane: input profiles: 0 kept, 0 slots assigned \(0 made\), prompts 0 from profiles, [1-9][0-9]* from keys" \
  "$data/keys.txt" || { echo "without a pad the prompts did not come from keys"; exit 1; }
