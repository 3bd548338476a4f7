#!/bin/sh
# Data homes kept between sessions play level 0 as the game's options say,
# over the journeys' archive of short songs (level 0's song cut to eight
# bars), each home a folder of its own:
#
#   fresh    an empty data home;
#   kept     a home past its first run (zv-save: campaign 0 on the first
#            difficulty);
#   seen     the kept home whose opening has been seen and whose tenth
#            level is finished (option flags 7 and 6): the same song as the
#            kept home frame for frame (every trace line equal, digests
#            among them) and as the fresh home in every field but the
#            sections' random colours (position, rate, flags, score, lane,
#            the rewind-invariant digest), and the hit markers and the
#            chart objects drawn as in both;
#   extras   a home with every extras option unlocked: a first session
#            opens the extras panel (main menu, Extras, Extras toggles),
#            switches Empty lanes and Hyper speed on and leaves (the panel
#            saves); the second plays level 0 at 1.41 times the fresh
#            home's song position, its hit markers and chart objects not
#            drawn.
#
# Usage: option_homes.sh <zorvane> <zv-save> <fixture folder> <extras script>
program=$1
save_tool=$2
fixture=$3
script=$4
fixture=$(cd "$fixture" 2> /dev/null && pwd) || { echo "FAILED: no folder $3"; exit 1; }
script=$(realpath -- "$script") || { echo "FAILED: no script $4"; exit 1; }

fail() {
  echo "FAILED: $*"
  exit 1
}

test -f "$fixture/zorva.wad" || fail "no journeys' archive in $fixture"
d=$(mktemp -d "$fixture/homes.XXXXXX") || fail "cannot make a folder in $fixture"
trap '[ -n "${ZV_KEEP:-}" ] || rm -rf "$d"' EXIT
ln "$program" "$d/zorvane" 2> /dev/null || cp "$program" "$d/zorvane" || fail "cannot place the program"
ln -s "$fixture/zorva.wad" "$d/zorva.wad" || fail "cannot place the archive"

export ZORVANE_CLOCK=virtual
unset ZORVANE_SONG ZORVANE_AUTOPILOT ZORVANE_INPUT ZORVANE_SONG_TRACE ZORVANE_AUDIO_WAV

# play HOME: 400 frames of level 0 in the home, its trace in HOME.trace and
# its standard error in HOME.txt.
song_frames=400
play() {
  mkdir -p "$d/$1"
  env XDG_DATA_HOME="$d/$1" ZORVANE_SONG="0,0,$song_frames" ZORVANE_FRAMES=1000 ZORVANE_SONG_TRACE="$d/$1.trace" \
    "$d/zorvane" 2> "$d/$1.txt" || { tail -30 "$d/$1.txt"; fail "the $1 home's run exited non-zero"; }
  ! grep -q "violation" "$d/$1.txt" || fail "a stand-in rule was broken in the $1 home"
  grep -E "zorvane: (song|feedback):" "$d/$1.txt"
  test "$(grep -c '^frame ' "$d/$1.trace")" -eq "$song_frames" || fail "the $1 home did not play $song_frames song frames"
}
# feedback HOME: the feedback line's hit markers drawn and chart object parts laid.
feedback() {
  sed -n 's/.*zorvane: feedback: .*markers drawn \([0-9]*\) .*object parts laid \([0-9]*\),.*/\1 \2/p' "$d/$1.txt"
}
position() { awk -v n="$2" '$1 == "frame" && $2 == n { print $4 }' "$d/$1.trace"; }

# The trace without the section's tint and the full digest: a kept home's
# front end draws other words of the global generator before the song
# than a fresh one's (the sections' colours are drawn from it), and the
# full digest takes what the player's record holds of them.
fields() { sed 's/ tint [^ ]* [^ ]* [^ ]* full [0-9a-f]* / /' "$d/$1.trace"; }

play fresh
"$save_tool" "$d/kept" campaign 0 0 > /dev/null || fail "zv-save failed"
play kept
"$save_tool" "$d/seen" campaign 0 0 flags 0xC0 > /dev/null || fail "zv-save failed"
play seen
cmp -s "$d/kept.trace" "$d/seen.trace" || {
  diff "$d/kept.trace" "$d/seen.trace" | head -6
  fail "the home whose opening was seen does not play the song as the same home before"
}
fields fresh > "$d/fresh.fields"
fields seen > "$d/seen.fields"
cmp -s "$d/fresh.fields" "$d/seen.fields" || {
  diff "$d/fresh.fields" "$d/seen.fields" | head -6
  fail "the home whose opening was seen does not play the song as a fresh home does"
}
set -- $(feedback fresh)
test "${1:-0}" -gt 0 && test "${2:-0}" -gt 0 || fail "the fresh home drew no hit markers or chart objects ($*)"
for h in kept seen; do
  test "$(feedback $h)" = "$*" || fail "the $h home drew $(feedback $h) markers and object parts, the fresh home $*"
done
echo "fresh, kept and seen homes: one song, markers and object parts drawn $*"

"$save_tool" "$d/extras" campaign 0 0 unlock 0x1FF > /dev/null || fail "zv-save failed"
env XDG_DATA_HOME="$d/extras" ZORVANE_SONG=off ZORVANE_FRAMES=700 ZORVANE_INPUT="$script" "$d/zorvane" \
  2> "$d/panel.txt" || { tail -30 "$d/panel.txt"; fail "the extras session exited non-zero"; }
grep -E "zorvane: (front end|lists):" "$d/panel.txt"
grep -q "zorvane: lists: extras saves 1," "$d/panel.txt" || fail "the extras panel did not save its options"
play extras
set -- $(feedback extras)
test "$1" = 0 && test "$2" = 0 || fail "empty lanes drew $1 hit markers and $2 object parts"
last=$((song_frames - 1))
a=$(position fresh "$last")
b=$(position extras "$last")
awk -v a="$a" -v b="$b" 'BEGIN { r = b / a; exit !(a > 4 && r > 1.40 && r < 1.43) }' ||
  fail "hyper speed stands at $b where the fresh home stands at $a"
echo "extras home: no markers or object parts, position $b against $a"
exit 0
