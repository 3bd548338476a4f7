#!/bin/sh
# Runs of archives whose song music was damaged after it was made: the
# music of level 0's song is built with our own tools (zv-content, zv-adb).
# In the first archive the stems' cue references ask for a rate no voice can
# play. In the second every streamed stem's sound claims more data than the
# archive holds, the volume envelope loses its magic, the main stem's
# spectrum loses its magic and the melody counts more notes than it has. The program names every refusal once, counts them at the song's
# load, says why the song cannot play, and never passes it for a played
# song: no evaluation line, no song line with outcome 2.
# Usage: refused_music.sh <zorvane> <zv-content> <zv-adb> <source root>
program=$1
content_tool=$2
adb_tool=$3
root=$4
d=$(mktemp -d)
trap 'rm -rf "$d"' EXIT

fail() {
  echo "FAILED: $*"
  exit 1
}

# Level 0 plays the ninth song (piece 8); the cue rows of the pieces not
# built are left out.
"$content_tool" build -o "$d/c" --pieces 8 --threads 2 --archive > "$d/content.txt" ||
  { cat "$d/content.txt"; fail "zv-content build"; }
desc="$d/c/archive/content.desc"

# The streamed stems: "item KEY file:../PATH.zq_sound" in the sounds' table.
# Their data size (u32 at byte 8 of the header) becomes 0x7FFFF800.
grep -E '^item 0x[0-9A-F]{16} file:\.\./.*\.zq_sound$' "$desc" > "$d/stems.txt"
stems=$(wc -l < "$d/stems.txt")
test "$stems" -ge 1 || fail "no streamed stem in $desc"

# First a second archive of the same music whose stems' cue references ask
# for a rate no voice can play (1000 times the sound's own): the definition
# whose key list names a stem's sound, and the reference naming it.
awk '
  NR == FNR { stem["u64:" $2] = 1; next }
  /^item / { item = $2; next }
  /^second / { for (i = 2; i <= NF; ++i) if ($i in stem) print item }
' "$d/stems.txt" "$desc" | sort -u > "$d/definitions.txt"
test -s "$d/definitions.txt" || fail "no cue definition names a streamed stem"
cp "$desc" "$d/c/archive/references.desc"
while read -r definition; do
  grep -E "^item 0x[0-9A-F]{16} u64:$definition f32:1 " "$desc" | cut -d' ' -f2 |
    sed 's/^0x//' | tr 'A-F' 'a-f' >> "$d/references.txt"
  sed -i "s/^\(item 0x[0-9A-F]\{16\} u64:$definition\) f32:1 /\1 f32:1000 /" "$d/c/archive/references.desc"
done < "$d/definitions.txt"
references=$(wc -l < "$d/references.txt")
test "$references" -ge 1 || fail "no cue reference names a stem's definition"
mkdir "$d/refs" "$d/refs_home"
"$adb_tool" --desc "$root/game/play/demo_content.desc" --desc "$d/c/archive/references.desc" \
  --texnames "$root/engine/gfx/texture_names.manifest" -o "$d/refs/zorva.wad" > "$d/adb.txt" 2>&1 ||
  { cat "$d/adb.txt"; fail "zv-adb (references)"; }
cp "$program" "$d/refs/zorvane" || fail "cannot copy the program"
ZORVANE_CLOCK=virtual ZORVANE_SONG=0,0 ZORVANE_FRAMES=450 XDG_DATA_HOME="$d/refs_home" "$d/refs/zorvane" 2> "$d/refs.txt"
rc=$?
grep -E "zorvane: (song|evaluation):" "$d/refs.txt"
test $rc -eq 0 || { cat "$d/refs.txt"; fail "the run of the refused references exited $rc"; }
while read -r key; do
  n=$(grep -Ec "^zorvane: song: refused cue reference $key: rate 1000, volume [0-9.e+-]+ out of range$" "$d/refs.txt")
  test "$n" -eq 1 || fail "the refusal of cue reference $key printed $n times"
done < "$d/references.txt"
n=$(grep -Fxc "zorvane: song: refused: 0 sound records, $references cue keys, 0 analysis files" "$d/refs.txt")
test "$n" -eq 1 || fail "the refused references' count line printed $n times"
n=$(grep -Fxc "zorvane: song: level 0, difficulty 0 cannot play (a stem's cue reference was refused); no song runs" "$d/refs.txt")
test "$n" -eq 1 || fail "the refused references' cannot-play line printed $n times"
! grep -q "zorvane: evaluation:" "$d/refs.txt" || fail "an evaluation line after refused references"
! grep -Eq "zorvane: song: .*outcome 2" "$d/refs.txt" || fail "a song line with outcome 2 after refused references"
# The settings are the only file written besides the store's own profile,
# lock, leaderboards (the song load finds its boards) and app description
# and the first run's save (the front end started a run): no other save
# was asked for, and nothing was earned.
written=$(find "$d/refs_home" -type f ! -name video.set ! -path '*/Zorvane/store/profile' ! -path '*/Zorvane/store/lock' \
  ! -path '*/Zorvane/store/app' ! -path '*/Zorvane/store/cloud/SAVE01.SAV' ! -path '*/Zorvane/store/boards/*')
test -z "$written" || fail "files written after refused references: $written"
grep -q "^zorvane: save: load state 3 (0 bytes read), start count 1, writes 1 (0 failed)," "$d/refs.txt" ||
  fail "the first run's save is not the only write"
while read -r _ key source; do
  printf '\000\370\377\177' | dd of="$d/c/${source#file:../}" bs=1 seek=8 conv=notrunc 2> /dev/null ||
    fail "cannot change ${source#file:../}"
  echo "$key" | sed 's/^0x//' | tr 'A-F' 'a-f' >> "$d/keys.txt"
done < "$d/stems.txt"

music=sounds/Zorvane/Streaming/Music
spectrum="$d/c/$music/Song09/S09.zq_spectrum"
melody="$d/c/$music/Song09/S09_melody.zq_melody"
volume="$d/c/$music/Song09/S09.zq_volume"
test -f "$spectrum" && test -f "$melody" && test -f "$volume" || fail "level 0's analysis files are not where the song looks"
printf 'XXXX' | dd of="$volume" bs=1 seek=0 conv=notrunc 2> /dev/null || fail "cannot change $volume"
printf 'XXXX' | dd of="$spectrum" bs=1 seek=0 conv=notrunc 2> /dev/null || fail "cannot change $spectrum"
printf '\377\377' | dd of="$melody" bs=1 seek=4 conv=notrunc 2> /dev/null || fail "cannot change $melody"

mkdir "$d/run" "$d/home"
"$adb_tool" --desc "$root/game/play/demo_content.desc" --desc "$desc" \
  --texnames "$root/engine/gfx/texture_names.manifest" -o "$d/run/zorva.wad" > "$d/adb.txt" 2>&1 ||
  { cat "$d/adb.txt"; fail "zv-adb"; }
cp "$program" "$d/run/zorvane" || fail "cannot copy the program"

ZORVANE_CLOCK=virtual ZORVANE_SONG=0,0 ZORVANE_FRAMES=450 XDG_DATA_HOME="$d/home" "$d/run/zorvane" 2> "$d/err.txt"
rc=$?
grep -E "zorvane: (song|evaluation|link):" "$d/err.txt"
test $rc -eq 0 || { cat "$d/err.txt"; fail "the run exited $rc"; }

# Each line once: a name met again is not printed again.
once() {
  n=$(grep -Fxc "$1" "$d/err.txt")
  test "$n" -eq 1 || fail "\"$1\" printed $n times"
}
while read -r key; do
  once "zorvane: song: refused sound $key: data size 2147481600 beyond its entry"
done < "$d/keys.txt"
once "zorvane: song: refused Song09/S09.zq_spectrum: not a spectrum (unknown magic)"
once "zorvane: song: refused Song09/S09_melody.zq_melody: its size does not match its note count"
once "zorvane: song: refused Song09/S09.zq_volume: not a volume envelope (unknown magic)"
refusals=$(grep -c "zorvane: song: refused [^:]*: " "$d/err.txt")
test "$refusals" -eq $((stems + 3)) || fail "$refusals refusal lines, not $((stems + 3))"
once "zorvane: song: refused: $stems sound records, 0 cue keys, 3 analysis files"
# Which of the stems' checks says so first is the song's own affair; the
# reason names the refused sound record.
n=$(grep -Ec "^zorvane: song: level 0, difficulty 0 cannot play \(.*sound record was refused.*\); no song runs$" "$d/err.txt")
test "$n" -eq 1 || fail "the cannot-play line printed $n times"
! grep -q "zorvane: evaluation:" "$d/err.txt" || fail "an evaluation line"
! grep -Eq "zorvane: song: .*outcome 2" "$d/err.txt" || fail "a song line with outcome 2"
echo "$references stem cue references refused, no song ran; $stems stems, the volume envelope, a spectrum and the melody refused; no song ran"
