#!/bin/sh
# The pause-and-fail script on challenge 100 (level 0, its rewind setting
# 1: no rewinding): the pause menu and the failure menu ask the running
# challenge's rule. The challenge line counts the queries its rule
# answered, the rewind queries it refused (play's and the failure
# menu's) and the descriptions it wrote.
# Usage: challenge_rule.sh <zorvane> <script> <frames>
program=$1
script=$2
frames=$3
. "$(dirname "$0")/run_common.sh"

needs_music
run challenge_rule "$frames" ZORVANE_SONG=challenge:100 ZORVANE_INPUT="$script"
grep -E "^challenge: " "$data/challenge_rule.txt"
grep -Eq "^challenge: .*, rule queries [1-9][0-9]* \(rewind refused [1-9][0-9]*, short pauses 0, texts [1-9][0-9]*\)\$" \
  "$data/challenge_rule.txt" || { echo "the menus did not ask the running challenge's rule"; exit 1; }
