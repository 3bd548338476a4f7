#!/bin/sh
# The song leaderboards on a seeded store: 250 rows on the first song's
# Casual board (the difficulty menu's choice in a new data home) with the
# player at 120, five friends (one named with mark-up and token
# characters). The script opens the song panel and its
# board, visits the friends tab and back and jumps to the top; the table's
# trace lines give its cells and cursor at each step. Exit 0, no rule
# violation.
# Usage: board_panels_run.sh <zorvane> <zv-store> <script>
program=$1
store=$2
script=$3
. "$(dirname "$0")/run_common.sh"

home="$data/home-boards"
board="Casual: Signal Fire - Overall"
base=$((1 << 56 | 1 << 52 | 1 << 32))
self=$((base | 4242))
mkdir -p "$home/Zorvane/store"
printf 'universe 1\ntype 1\ninstance 1\naccount 4242\npersona me\napp 1\n' > "$home/Zorvane/store/profile"
"$store" "$home" board "$board" asc &&
  "$store" "$home" players "$board" 249 1000 10 &&
  "$store" "$home" row "$board" "$self" 2185 1 me &&
  "$store" "$home" friends 0 || { echo "seeding failed"; exit 1; }
for i in 3 40 118 130; do
  "$store" "$home" friend $((base | (5000 + i))) "friend $i" || exit 1
done
"$store" "$home" friend $((base | 5200)) '<b>{Stat_Score}' || exit 1

run boards 555 ZORVANE_SONG=off ZORVANE_STRICT=1 ZORVANE_INPUT="$script" ASAN_OPTIONS=detect_leaks=1
out="$data/boards.txt"
grep -E "zorvane: (board table|board panels|boards):" "$out"
# Opened: the own row centred (rank 120 of 250), its cells.
grep -q "zorvane: board table: .* board 1 tab 0 total 250 own 120 loaded 1 cursor 120 page [0-9]* rows [0-9]* first [0-9]*|player [0-9]*|[^|]*|[0-9]*\$" "$out" ||
  { echo "not the own row centred on the overall tab"; exit 1; }
# The friends tab: six rows (five friends and the player, fourth); the
# mark-up name is counted as cleaned on the panel line.
grep -q "zorvane: board table: .* tab 3 total 6 own 4 loaded 1 cursor 4 page 1 .* first 1|friend 3|" "$out" ||
  { echo "not the friends tab"; exit 1; }
grep -q "zorvane: board table: .* tab 0 total 250 own 120 loaded 1 cursor 120 " "$out" ||
  { echo "the overall tab lost its view"; exit 1; }
grep -q "zorvane: board table: .* tab 0 total 250 own 120 loaded 1 cursor 1 page 1 rows [0-9]* first 1|player 0|[^|]*|1000\$" "$out" ||
  { echo "no jump to the top"; exit 1; }
grep -q "zorvane: board panels: song opens 1 .*, tab changes 2, jumps 1, refusals 0, .*, names [0-9]* (cleaned 1)" "$out" ||
  { echo "not the panel's counts"; exit 1; }
# The box's level picture (the first level's) streams from the archive.
grep -q "zorvane: board panels: .*, pictures asked 1, loaded 1\$" "$out" || { echo "no level picture in the box"; exit 1; }
exit 0
