#!/bin/sh
# Level 6 (level mode 2, the set piece with its arms) at difficulty 5:
# - the player profile plays the song to its end (`player_frames` frames;
#   the whole song takes 48,210): every grab and sweep the song reaches is
#   credited (`credited` of each: the song's first 32 bars credit 5 of each,
#   the whole song all), none hit, none touched, no arm window dropped; the
#   arms are posed through both arm kinds' skeletons with no bone missing,
#   the set piece's models are drawn and none is missing, its emitters'
#   packets are queued and drawn, outcome 2;
# - an attract run, whose profile misses and rewinds, up to `frames` frames,
#   twice, its seed word fixed (1: it rewinds from song frames 273 and
#   1134, whatever the front end drew from the frame's generator first): the song rewinds at least once, and both runs print the same
#   song, mode-2 and mode-effects lines (the hazards, poses, the draw's
#   placements digest and the packets queued and drawn among them) and
#   write the same trace.
# Usage: level6_rewind.sh <zorvane> <player_frames> <credited|all> <frames>
program=$1
player_frames=$2
credited=$3
frames=$4
. "$(dirname "$0")/run_common.sh"

needs_music
run player "$player_frames" ZORVANE_SONG=6,5 ZORVANE_AUTOPILOT=player
grep -E "zorvane: (song|mode 2):" "$data/player.txt"
grep -Eq "zorvane: song: level 6, difficulty 5, .*, outcome 2, " "$data/player.txt" || { echo "no outcome 2"; exit 1; }
if [ "$credited" = all ]; then
  grabs='([0-9]+) credited \1'
  sweeps='([0-9]+) credited \2'
else
  grabs="[0-9]+ credited $credited"
  sweeps="[0-9]+ credited $credited"
fi
grep -Eq "zorvane: mode 2: grabs $grabs hit 0, sweeps $sweeps touched 0, windows [1-9][0-9]* dropped 0, arms posed [1-9][0-9]*, .*, bones missing 0, arm skeletons 2, draws [1-9][0-9]* \(models [1-9][0-9]*, missing 0, " \
  "$data/player.txt" || { echo "a grab or sweep not credited, a window dropped, a bone, skeleton or model missing"; exit 1; }
# The set piece's own emitters queue their packets: the arrival parts'
# trails (lists 0 and 1), the launch flashes, the body glow (every glow
# packet drawn: its bounds reach the view) and the arms' arrival emitters;
# the trails and arms have packets drawn, none dropped, every queued packet
# followed to the particle draw.
grep -E "zorvane: mode effects:" "$data/player.txt"
grep -Eq "zorvane: mode effects: trail 0 [1-9][0-9]* queued [1-9][0-9]* drawn, trail 1 [1-9][0-9]* queued [1-9][0-9]* drawn, flash [1-9][0-9]* queued [0-9]+ drawn, glow ([1-9][0-9]*) queued \\1 drawn, arm [1-9][0-9]* queued [1-9][0-9]* drawn; dropped 0, unfollowed 0$" \
  "$data/player.txt" || { echo "a list of the set piece's emitters queued or drew nothing"; exit 1; }
# The small planet's element set: cells filled and placed, every model
# found; its pass drew lit runs and item runs of every window cell
# (culling off), no building items (its models have none), none refused;
# its sky and its sky dome drawn, rows of surface tiles, none refused.
grep -Eq "zorvane: environment 163: instances 1, entered 1, .*, domes [1-9][0-9]*, cells filled [1-9][0-9]*, placements [1-9][0-9]*, missing models 0, building items 0, lit runs [1-9][0-9]*, element dispatches [1-9][0-9]*, cells culled 0, pass refusals 0, sky parts [1-9][0-9]*, sky draws [1-9][0-9]*, sky decals drawn [1-9][0-9]*, sky rebuilds [1-9][0-9]*, sky re-cuts 0, tile rows [1-9][0-9]*, tiles [1-9][0-9]*, tile refusals 0$" \
  "$data/player.txt" || { echo "the small planet drew no elements, sky, dome or tiles, missed a model or refused a pass"; exit 1; }
# Every item the small planet's models queue is served by an uber
# permutation: none is dropped at prepare.
grep -Eq "zorvane: batches: .*, dropped 0, " "$data/player.txt" || { echo "items dropped at prepare"; exit 1; }
for n in 1 2; do
  run "run-$n" "$frames" ZORVANE_SONG=6,5 ZORVANE_AUTOPILOT=attract ZORVANE_AUTOPILOT_SEED=1 \
    ZORVANE_SONG_TRACE="$data/trace-$n.txt"
done
grep -E "zorvane: (song|mode 2):" "$data/run-1.txt"
grep -Eq "zorvane: song: level 6, difficulty 5, .*, rewinds [1-9]" "$data/run-1.txt" || { echo "no rewind"; exit 1; }
grep -Eq "zorvane: mode 2: .*, arms posed [1-9][0-9]*, .*, bones missing 0, arm skeletons 2, draws [1-9]" "$data/run-1.txt" || exit 1
a=$(grep -E "zorvane: (song|mode 2|mode effects):" "$data/run-1.txt")
b=$(grep -E "zorvane: (song|mode 2|mode effects):" "$data/run-2.txt")
test -n "$a" && test "$a" = "$b" || { echo "the song, mode-2 or mode-effects lines differ"; exit 1; }
cmp "$data/trace-1.txt" "$data/trace-2.txt" || exit 1
