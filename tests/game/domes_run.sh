#!/bin/sh
# The domes the chart objects' parts and the timed items stand on are drawn
# in song play: 1100 frames of level 0 at difficulty 4 played by the
# autopilot's player profile. The show line counts the domes queued as
# mesh packets, every one of them drawn (the world layer's pass reached its
# draw) and none refused; the last frame's draws (ZORVANE_GFX_SNAPSHOTS)
# hold the item dome's strip: 32 triangles over its 15 vertices through the
# procedural family's vertex-colour program.
# Usage: domes_run.sh <zorvane>
program="$1"
. "$(dirname "$0")/run_common.sh"
needs_music
run domes 1100 ZORVANE_SONG=0,4 ZORVANE_AUTOPILOT=player ZORVANE_GFX_SNAPSHOTS="$data/last.draws"
out="$data/domes.txt"
line=$(grep -E '^zorvane: show: ' "$out") || { echo "no show line"; exit 1; }
echo "$line" | grep -o 'mesh packets .*'
queued=$(echo "$line" | sed -n 's/.*; mesh packets \([0-9]*\) (drawn \([0-9]*\), refused \([0-9]*\)).*/\1/p')
drawn=$(echo "$line" | sed -n 's/.*; mesh packets \([0-9]*\) (drawn \([0-9]*\), refused \([0-9]*\)).*/\2/p')
refused=$(echo "$line" | sed -n 's/.*; mesh packets \([0-9]*\) (drawn \([0-9]*\), refused \([0-9]*\)).*/\3/p')
[ -n "$queued" ] || { echo "the show line counts no mesh packets"; exit 1; }
[ "$queued" -gt 0 ] || { echo "no dome was queued"; exit 1; }
[ "$drawn" -eq "$queued" ] || { echo "$drawn of $queued domes drawn"; exit 1; }
[ "$refused" -eq 0 ] || { echo "$refused domes refused"; exit 1; }
strips=$(grep -c ' family 1 permutation ProShade:[0-9A-F]* primitive 5 count 32 vertices 15 ' "$data/last.draws")
echo "last frame: item dome strips $strips"
[ "$strips" -ge 1 ] || { echo "the last frame drew no item dome"; exit 1; }
if grep -q violation "$out"; then echo "a rule was broken"; exit 1; fi
exit 0
