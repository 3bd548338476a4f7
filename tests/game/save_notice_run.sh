#!/bin/sh
# The save-error notice with cloud writes failing (ZORVANE_STORE=read-only),
# strict: the first-run save fails and its notice shows in the message box,
# unanswered for 300 frames; a second run answers it with Enter at frame
# 270, 56 frames after the loading overlay ended.
# Both end with exit 0, no violation and no object alive. A third run has
# a data home the player may not write: the store runs read-only and the
# run plays on in the same way, with the same notice (exit 0). The message box's
# draws are read from the graphics stand-in's snapshots of each run's last
# frame (ZORVANE_GFX_SNAPSHOTS): the frame that shows the notice holds the
# box's draws that the answered run's last frame lacks: its element's frame
# (ProShade 0x10C80) and its texts' glyph runs (ProShade 0x1208080, whose
# pixel shader is shared with and named by permutation 0xC0A0C0).
# Usage: save_notice_run.sh <zorvane>
program="$1"
. "$(dirname "$0")/run_common.sh"
printf 'front+56 key down RETURN\n+1 key up RETURN\n' > "$data/keys.txt"
run shown 300 ZORVANE_STORE=read-only ZORVANE_STRICT=1 ZORVANE_GFX_SNAPSHOTS="$data/shown.draws"
run answered 300 ZORVANE_STORE=read-only ZORVANE_STRICT=1 ZORVANE_GFX_SNAPSHOTS="$data/answered.draws" \
  ZORVANE_INPUT="$data/keys.txt"
shown="$data/shown.txt"
answered="$data/answered.txt"
grep -E 'zorvane: (save|panels):' "$shown" "$answered"
grep -q 'save: .*writes 1 (1 failed), .*notices 1 (0 answered)' "$shown" || { echo "the save did not fail with a notice"; exit 1; }
grep -q "^zorvane: save: SAVE01.SAV is not written (the storefront's cloud refused 3 writes in a row)$" "$shown" ||
  { echo "no line names the save file and what failed"; exit 1; }
grep -Eq 'panels: layer mask 3, text boxes shown 0, messages shown 1 \(answered 0\), areas collected [1-9][0-9]*, picture groups 0, message draws [1-9][0-9]*' "$shown" ||
  { echo "the notice was not shown and drawn in the message box"; exit 1; }
grep -q 'save: .*notices 1 (1 answered)' "$answered" || { echo "Enter did not answer the notice"; exit 1; }
grep -q 'messages shown 1 (answered 1)' "$answered" || { echo "the message box did not take the answer"; exit 1; }
if grep -q violation "$shown" "$answered"; then echo "a rule was broken"; exit 1; fi
# The read-only data home: a folder without write permission, the run
# started by a user other than the superuser (who writes anywhere).
chmod 755 "$data"
mkdir "$data/home-readonly" && chmod 555 "$data/home-readonly"
as_user=""
if [ "$(id -u)" -eq 0 ]; then as_user="setpriv --reuid=65534 --regid=65534 --clear-groups"; fi
rc=0
# shellcheck disable=SC2086
env XDG_DATA_HOME="$data/home-readonly" ZORVANE_FRAMES=300 ZORVANE_STRICT=1 $as_user "$program" \
  2> "$data/readonly.txt" || rc=$?
[ "$rc" -eq 0 ] || { tail -20 "$data/readonly.txt"; echo "a read-only data home: exit $rc, not 0"; exit 1; }
grep -q "^zorvane: store: the data home cannot be written (.*); the store runs read-only$" "$data/readonly.txt" ||
  { echo "a read-only data home: the store did not say it runs read-only"; exit 1; }
grep -q 'save: .*writes 1 (1 failed), .*notices 1 (0 answered)' "$data/readonly.txt" ||
  { echo "a read-only data home: the save did not fail with its notice"; exit 1; }
grep -q "^zorvane: store: the cloud file SAVE01.SAV is not written: the data home cannot be written$" "$data/readonly.txt" ||
  { echo "a read-only data home: no line says why the save was not written"; exit 1; }
grep -q ' 0 objects alive' "$shown" || { echo "graphics objects left alive"; exit 1; }
# The snapshots: the draws of a permutation in a run's last frame.
draws() { grep -c " permutation $2 " "$data/$1.draws"; }
total() { sed -n 's/^frame [0-9]* draws \([0-9]*\)$/\1/p' "$data/$1.draws"; }
echo "last frame: $(total shown) draws with the notice shown, $(total answered) once answered"
frame_shown=$(draws shown ProShade:0000000000010C80)
frame_answered=$(draws answered ProShade:0000000000010C80)
glyphs_shown=$(draws shown ProShade:0000000000C0A0C0)
glyphs_answered=$(draws answered ProShade:0000000000C0A0C0)
echo "message box: element frames $frame_shown against $frame_answered, glyph runs $glyphs_shown against $glyphs_answered"
[ "$(total shown)" -gt "$(total answered)" ] || { echo "the shown notice added no draw"; exit 1; }
[ "$frame_shown" -gt "$frame_answered" ] || { echo "no draw of the message box's element"; exit 1; }
[ "$glyphs_shown" -gt "$glyphs_answered" ] || { echo "no draw of the message box's texts"; exit 1; }
exit 0
