#!/bin/sh
# The program's start on a fresh machine and with bad settings:
# - a home without ~/.local and no XDG_DATA_HOME: the data folders are made
#   with their parents and the run exits 0;
# - a data home that cannot be made: the store names the folder and why
#   before the storefront's message (exit -1);
# - every setting of README's table with a bad value: exit 2 at once, with
#   one line naming the setting, the value and what it accepts, and no
#   frame run; every setting the program reads is in the table; an empty
#   value is an unset one, for every setting;
# - a refused value or input script shown safely: cut between characters,
#   control bytes as escapes, a long word cut with its length, nothing
#   after a NUL lost; relative frames that pass the last frame refused;
# - the fuzz command's ZORVANE_FUZZ_SECONDS checked before anything builds;
# - ZORVANE_REPORT: the player's summary stays on standard error, the
#   counter lines go to the file.
# Usage: settings_run.sh <zorvane>
program="$1"
. "$(dirname "$0")/run_common.sh"
readme="$(dirname "$0")/../../README.md"
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# A fresh home.
home="$data/fresh"
mkdir "$home"
rc=0
(cd "$(dirname "$program")" && env -u XDG_DATA_HOME HOME="$home" ZORVANE_SONG=off ZORVANE_FRAMES=30 "$program" \
  > /dev/null 2> "$data/fresh.txt") || rc=$?
[ "$rc" -eq 0 ] || { cat "$data/fresh.txt"; fail "a fresh home: exit $rc"; }
[ -s "$home/.local/share/Zorvane/store/profile" ] || fail "a fresh home: no store profile made"
[ -s "$home/.local/share/Zorvane/video.set" ] || fail "a fresh home: no save folder made"
grep -q "Steam must be running" "$data/fresh.txt" && fail "a fresh home: the storefront refused to start"

# A data home under a file.
printf 'x' > "$data/file"
rc=0
env -u XDG_DATA_HOME HOME="$data/file" ZORVANE_SONG=off ZORVANE_FRAMES=30 "$program" > /dev/null 2> "$data/blocked.txt" || rc=$?
[ "$rc" -eq 255 ] || fail "a home under a file: exit $rc, not 255"
line=$(grep -n "zorvane: store: cannot make the folder $data/file/.local/share/Zorvane/store (at $data/file): Not a directory" "$data/blocked.txt" | cut -d: -f1)
box=$(grep -n "Steam must be running" "$data/blocked.txt" | cut -d: -f1)
{ [ -n "$line" ] && [ -n "$box" ] && [ "$line" -lt "$box" ]; } ||
  { cat "$data/blocked.txt"; fail "a home under a file: no line naming the folder before the message"; }

# Bad values, one per setting: "NAME|VALUE|what the line says after the value".
mkdir "$data/folder"
cat > "$data/bad.txt" << EOF
ZORVANE_FRAMES|abc|not a whole number; it accepts a frame count, 0-2147483647 (0: no end)
ZORVANE_FRAMES|300abc|not a whole number
ZORVANE_FRAMES|3e2|not a whole number
ZORVANE_FRAMES|-5|not a whole number
ZORVANE_CLOCK|bogus|not one of its words; it accepts real or virtual
ZORVANE_COMPLETION_FRAMES|-1|not a whole number
ZORVANE_COMPLETION_FRAMES|0|below 1
ZORVANE_MSGBOX|yes,maybe|"maybe" is not one of its words
ZORVANE_RELAUNCH|never|not one of its words
ZORVANE_STORE|read-only,bogus|"bogus" is not one of its words
ZORVANE_STORE|stored=3|"stored=3" is not one of its words
ZORVANE_LANGUAGE|klingon|not a language the game knows
ZORVANE_GPU|lose-every=x|"lose-every=x" needs a whole number after the '='
ZORVANE_GPU|adapters=9|"adapters=9" is out of its range 1-8
ZORVANE_GPU|lose-every=0|"lose-every=0" is out of its range 1-2147483647
ZORVANE_GPU|query-pixels=0|"query-pixels=0" is out of its range 1-2147483647
ZORVANE_AUDIO|2@48001|not a device
ZORVANE_AUDIO|+2@48000|not a device
ZORVANE_AUDIO_WAV|$data/folder|names a folder
ZORVANE_STRICT|yes|not one of its words
ZORVANE_TRACE|everything|"everything" is not one of its words
ZORVANE_GFX_SNAPSHOTS|$data/none/draws.txt|its folder $data/none cannot be found (No such file or directory)
ZORVANE_GFX_SNAPSHOTS_DEEP|yes|not one of its words
ZORVANE_PICTURES|$data/none|cannot be found (No such file or directory)
ZORVANE_PICTURES|$data/file|is not a folder
ZORVANE_PICTURE_FRAMES|every:0|not every:N with N above 0
ZORVANE_PICTURE_FRAMES|10,x|not a list of frame numbers
ZORVANE_PICTURE_STEPS|yes|not one of its words
ZORVANE_PICTURE_WITHOUT|hull|"hull" is not one of its words
ZORVANE_INPUT|$data/folder|names a folder
ZORVANE_INPUT|/dev/zero|is not a regular file
ZORVANE_SONG|0,0,300,255|the entry "0,0,300,255" is not one
ZORVANE_SONG|11|the entry "11" is not one
ZORVANE_SONG_TRACE|$data/folder|names a folder
ZORVANE_AFFINITY|yes|not one of its words
ZORVANE_AUTOPILOT|robot|not one of its words
ZORVANE_AUTOPILOT_SEED|4294967296|above 4294967295
ZORVANE_SIGNS|all|not one of its words
ZORVANE_ATTRACT_IDLE|0|not above 0
ZORVANE_ATTRACT_FIRST|10|above 9
ZORVANE_REPORT|$data/folder|names a folder
EOF
# An input script past the size cap, and one with a bad line.
head -c 4194305 /dev/zero | tr '\0' '#' > "$data/huge.txt"
printf '5 key down RETURN\n6 nobody here\n' > "$data/badline.txt"
echo "ZORVANE_INPUT|$data/huge.txt|is 4194305 bytes, more than 4194304" >> "$data/bad.txt"
echo "ZORVANE_INPUT|$data/badline.txt|$data/badline.txt:2: unknown target \"nobody\"" >> "$data/bad.txt"
while IFS='|' read -r name value why; do
  rc=0
  out=$(env ZORVANE_FRAMES=30 "$name=$value" XDG_DATA_HOME="$data/bad-home" "$program" 2>&1) || rc=$?
  want="zorvane: setting $name=\"$value\": $why"
  [ "$rc" -eq 2 ] || fail "$name=$value: exit $rc, not 2"
  [ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || fail "$name=$value: more than the one line: $out"
  case "$out" in
    "$want"*) ;;
    *) fail "$name=$value: the line is \"$out\", not \"$want...\"" ;;
  esac
  case "$out" in
    *"; it accepts "?*) ;;
    *) fail "$name=$value: the line does not say what the setting accepts: $out" ;;
  esac
done < "$data/bad.txt"
[ -d "$data/bad-home" ] && fail "a refused setting ran the program (it made the data home)"
# Every setting of README's table is among them (the fuzz command's own
# setting is the script's), and every setting the program reads is in the
# table.
for name in $(sed -n 's/^| `\(ZORVANE_[A-Z_]*\)`.*/\1/p' "$readme"); do
  [ "$name" = ZORVANE_FUZZ_SECONDS ] && continue
  grep -q "^$name|" "$data/bad.txt" || fail "README's $name has no bad value here"
done
root="$(dirname "$0")/../.."
for name in $(grep -rhoE '"(ZORVANE|XDG)_[A-Z_]+"' "$root/platform" "$root/engine" "$root/game" --include='*.cpp' |
  tr -d '"' | sort -u); do
  grep -q "^| \`$name\`" "$readme" || fail "the program reads $name, which README's table does not name"
done
# The data home's rule: an absolute path.
rc=0
out=$(env ZORVANE_FRAMES=30 XDG_DATA_HOME=relative/home "$program" 2>&1) || rc=$?
[ "$rc" -eq 2 ] && [ "$out" = 'zorvane: setting XDG_DATA_HOME="relative/home": not an absolute path; it accepts an absolute path (a folder, made with its parents)' ] ||
  fail "XDG_DATA_HOME=relative/home: exit $rc, $out"

# An empty value is an unset one: every setting of the table empty at once
# is a run with none of them (30 frames, exit 0), with no line about them.
empties=""
for name in $(sed -n 's/^| `\(ZORVANE_[A-Z_]*\)`.*/\1/p' "$readme"); do
  case "$name" in ZORVANE_FRAMES | ZORVANE_CLOCK | ZORVANE_FUZZ_SECONDS) continue ;; esac
  empties="$empties $name="
done
rc=0
# shellcheck disable=SC2086
env $empties ZORVANE_FRAMES=30 XDG_DATA_HOME="$data/empty-home" "$program" > /dev/null 2> "$data/empty.txt" || rc=$?
[ "$rc" -eq 0 ] || { tail -5 "$data/empty.txt"; fail "empty values: exit $rc"; }
grep -E "zorvane: setting |unknown ZORVANE|ZORVANE_[A-Z_]+=" "$data/empty.txt" && fail "empty values: a line names one"
grep -q " 30 frames presented" "$data/empty.txt" || fail "empty values: the run did not present its 30 frames"

# A refused value is shown safely: cut between two characters (a 2-byte
# character across the 200th byte), an escape character as "\x1B".
rc=0
long="$(head -c 199 /dev/zero | tr '\0' 'a')$(printf '\303\251')"
out=$(env "ZORVANE_SONG=$long" "$program" 2>&1) || rc=$?
[ "$rc" -eq 2 ] && [ "$out" = "zorvane: setting ZORVANE_SONG=\"$(head -c 199 /dev/zero | tr '\0' 'a')... (201 bytes)\": ${out#*\": }" ] ||
  fail "a value cut inside a character: $out"
rc=0
out=$(env "ZORVANE_CLOCK=$(printf 'vir\033[2Jtual')" "$program" 2>&1) || rc=$?
[ "$rc" -eq 2 ] && [ "$out" = 'zorvane: setting ZORVANE_CLOCK="vir\x1B[2Jtual": not one of its words; it accepts real or virtual' ] ||
  fail "a value with an escape: $out"
# An input script's refusal: a 3 MB word is cut with its length, raw
# escapes are shown as escapes, a NUL does not end the line.
{ printf '1 key down "'; head -c 3000000 /dev/zero | tr '\0' 'w'; printf '"\n'; } > "$data/word.txt"
rc=0
out=$(env ZORVANE_INPUT="$data/word.txt" "$program" 2>&1) || rc=$?
[ "$rc" -eq 2 ] && [ "${#out}" -lt 600 ] && printf '%s' "$out" | grep -q '... (a word of 3000002 bytes)' ||
  fail "a 3 MB word: exit $rc, ${#out} bytes: $(printf '%s' "$out" | head -c 300)"
printf '1 key down A\n2 \033[31mred\000after key down A\n' > "$data/escape.txt"
rc=0
env ZORVANE_INPUT="$data/escape.txt" "$program" > /dev/null 2> "$data/escape-out.txt" || rc=$?
[ "$rc" -eq 2 ] || fail "a script with escapes: exit $rc"
LC_ALL=C grep -q "$(printf '\033')" "$data/escape-out.txt" && fail "a script's escape byte reached the terminal"
grep -q 'unknown target "\\x1B\[31mred\\x00after"' "$data/escape-out.txt" ||
  fail "a script's bad word is not shown whole with its escapes: $(cat -v "$data/escape-out.txt")"
# Relative frames that pass the last frame.
printf '+999999999 key down A\n+999999999 key up A\n+999999999 key down A\n+999999999 key up A\n+999999999 key down A\n' \
  > "$data/frames.txt"
rc=0
out=$(env ZORVANE_INPUT="$data/frames.txt" "$program" 2>&1) || rc=$?
[ "$rc" -eq 2 ] && printf '%s' "$out" | grep -q 'frames.txt:3: "+999999999" passes the last frame 2147483647' ||
  fail "relative frames past the last frame: exit $rc, $out"

# The fuzz command checks its time per target before it builds anything.
rc=0
out=$(ZORVANE_FUZZ_SECONDS=abc timeout 60 "$root/scripts/zorvane" fuzz 2>&1) || rc=$?
[ "$rc" -eq 2 ] && [ "$out" = 'zorvane fuzz: setting ZORVANE_FUZZ_SECONDS="abc": not a whole number of seconds from 1 to 86400; it accepts seconds, 1-86400' ] ||
  fail "ZORVANE_FUZZ_SECONDS=abc: exit $rc, $out"

# The report: the summary on standard error, the counters in the file.
run reported 400 ZORVANE_REPORT="$data/counters.txt"
# Without the song music in the archive no song runs: no summary, and the
# song's own lines are not there to check.
song=1
grep -q "no song runs" "$data/reported.txt" && song=0
summary='^zorvane: summary: Signal Fire (level 0) at Beginner (difficulty 0), play mode 0: stopped before its end; score [0-9]* (it counts down from the par of [0-9]*: lower is better), accuracy [0-9.]* %, medal none, no new record$'
[ "$song" -eq 0 ] || grep -q "$summary" "$data/reported.txt" ||
  { cat "$data/reported.txt"; fail "no player's summary on standard error"; }
grep -q '^zorvane: summary: ' "$data/counters.txt" && fail "the summary went to the report file"
lines='zorvane: game: level groups: |zorvane: gfx: 1 device(s) created'
[ "$song" -eq 1 ] && lines="zorvane: song: level 0, difficulty 0, |$lines"
IFS='|'
for line in $lines; do
  grep -q "^$line" "$data/counters.txt" || fail "the report file lacks \"$line\""
  grep -q "^$line" "$data/reported.txt" && fail "\"$line\" stayed on standard error"
done
unset IFS
exit $failed
