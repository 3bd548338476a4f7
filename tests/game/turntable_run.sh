#!/bin/sh
# The turntable screen on a save that unlocks record 0 (written by
# zv-save): the committed script's way to the screen, a track loaded on
# each deck from the track list, the pad's crossfader and bend, play and
# pause, a scratch with the mouse on deck 1's platter, back out and Quit.
# Exit 0; the turntable line counts one entry, two loads, the platter's
# drag (and, with music, the renderings it switched) and the displays drawn; every
# object released, no violation. With the songs' music in the archive the
# capture holds deck 0's song first (alone, exactly as a run that loads
# only deck 0 mixes it) and, once the crossfader is at deck 1, none of
# deck 0 under a sound that is not silent.
# Usage: turntable_run.sh <zorvane> <zv-save> <script> <zv_wav_gain>
program=$1
save_tool=$2
script=$3
wav_gain=$4
. "$(dirname "$0")/run_common.sh"

"$save_tool" "$data/home-turntable" campaign 0 0 unlock 0x100000 || { echo "zv-save failed"; exit 1; }
run turntable 1110 ZORVANE_SONG=off ZORVANE_INPUT="$script" ASAN_OPTIONS=detect_leaks=1 \
  ZORVANE_AUDIO_WAV="$data/turntable.wav"
out="$data/turntable.txt"
grep -E "zorvane: (front end|turntable):" "$out"
grep -Eq "zorvane: turntable: entered 1, frames [1-9][0-9]*, loads 2, .*displays [1-9][0-9]*, dots [1-9][0-9]*, beat lights [0-9]*, picks 1," "$out" ||
  { echo "not one visit with a track on each deck, a platter scratch and the displays drawn"; exit 1; }
grep -q "zorvane: front end: .* 25 27 25 19" "$out" || { echo "not the way through the extras menu's turntable"; exit 1; }
grep -q "zorvane: gfx: .*, 0 objects alive" "$out" || { echo "graphics objects left alive"; exit 1; }
! grep -q "violation" "$out" || { echo "a rule violation"; exit 1; }

# The capture, where the archive holds the songs' music (the test's
# archive; by hand, a short probe of the default song tells): the same save
# and script up to deck 0's load (before M selects deck 1) is the
# reference. The mix runs 0.01 s a frame; front+228 (deck 0's load) is near
# 4.4 s, front+356 (deck 1's) near 5.7 s, and the pad's right stick holds
# the crossfader at deck 1 from about 6.3 s to 6.5 s.
if [ -z "${ZORVANE_TEST_ARCHIVE:-}" ]; then
  run probe 450
  if grep -q "no song runs" "$data/probe.txt"; then
    echo "the archive holds no song music: the capture is not checked"
    exit 0
  fi
fi
# The scratch ran deck 1 backwards: its stems switched rendering.
grep -Eq "zorvane: turntable: .*, switched [1-9][0-9]*, " "$out" || { echo "the scratch switched no rendering"; exit 1; }
"$save_tool" "$data/home-deck0" campaign 0 0 unlock 0x100000 > /dev/null || { echo "zv-save failed"; exit 1; }
sed '/key down M$/,$d' "$script" > "$data/deck0-script.txt"
run deck0 1110 ZORVANE_SONG=off ZORVANE_INPUT="$data/deck0-script.txt" ZORVANE_AUDIO_WAV="$data/deck0.wav"
# Deck 0 alone: the reference's mix, sample for sample.
first=$("$wav_gain" "$data/turntable.wav" "$data/deck0.wav" 4.7 5.5) || exit 1
echo "deck 0 alone, 4.7-5.5 s: $first"
echo "$first" | awk '{ r = $7 + 0; exit !($2 > 0.999 && $2 < 1.001 && r < 0.001) }' || { echo "deck 0 is not alone first"; exit 1; }
# The crossfader at deck 1: deck 0 explains under a tenth of a sound that
# is not silent.
second=$("$wav_gain" "$data/turntable.wav" "$data/deck0.wav" 6.4 6.6) || exit 1
echo "the crossfader at deck 1, 6.4-6.6 s: $second"
echo "$second" | awk '{ r = $7 + 0; exit !(r > 0.9 && $9 > 100) }' || { echo "deck 1 does not follow deck 0"; exit 1; }
exit 0
