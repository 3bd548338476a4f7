#!/bin/sh
# The headless program's audio: each device runs and leaves no voice alive,
# no device ends with the message and exit code -1 (255), and
# ZORVANE_AUDIO_WAV writes as many frames as the run mixed, and a WAV file
# that cannot be written is reported and never said to hold frames.
# Usage: program_audio.sh <zorvane> <case>
program=$1
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
export XDG_DATA_HOME="$data" ZORVANE_CLOCK=virtual
case "$2" in
  devices)
    for device in 2@48000 6@44100 8@96000; do
      out=$(ZORVANE_AUDIO=$device ZORVANE_FRAMES=30 "$program" 2>&1) || { echo "$out"; exit 1; }
      echo "$out" | grep "audio:"
      # The song's voices, when the archive holds its music, are all gone.
      echo "$out" | grep -Eq "audio: device $device, 1 engine\(s\) made, 0 alive; [0-9]+ source voices made, 0 voices alive;" || exit 1
    done
    ;;
  none)
    out=$(ZORVANE_AUDIO=none ZORVANE_FRAMES=30 "$program" 2>&1)
    rc=$?
    echo "$out"
    test $rc -eq 255 || exit 1
    echo "$out" | grep -q "Cannot find an audio device. Check your Windows sound properties to confirm you have a valid audio device. Otherwise, contact Vantaro for support." || exit 1
    ;;
  wav)
    out=$(ZORVANE_AUDIO_WAV="$data/run.wav" ZORVANE_FRAMES=90 "$program" 2>&1) || { echo "$out"; exit 1; }
    echo "$out" | grep "audio:"
    frames=$(echo "$out" | sed -n 's/.*audio: wrote \([0-9]*\) frames (\([0-9.]*\) s) to .*/\1/p')
    seconds=$(echo "$out" | sed -n 's/.*audio: wrote \([0-9]*\) frames (\([0-9.]*\) s) to .*/\2/p')
    test -n "$frames" && test "$frames" -gt 0 || exit 1
    # The file holds every frame mixed while the engine lived: the run.
    test "$(stat -c %s "$data/run.wav")" -eq $((44 + frames * 4)) || exit 1
    echo "$out" | grep -q "; $seconds s mixed at 48000 Hz, peak [0-9.]*, [0-9]* clipped$" || exit 1
    head -c 4 "$data/run.wav" | grep -q RIFF || exit 1
    ;;
  wav-fails)
    # A full disk (/dev/full): the run goes on and names the file it cannot
    # write, and the run fails (exit 1, its last line says why). A folder
    # that does not exist is refused at start-up (exit 2).
    if test -w /dev/full; then
      rc=0
      out=$(ZORVANE_AUDIO_WAV=/dev/full ZORVANE_FRAMES=90 "$program" 2>&1) || rc=$?
      test "$rc" -eq 1 || { echo "$out"; exit 1; }
      test "$(echo "$out" | tail -n 1)" = "zorvane: run failed: cannot write /dev/full (ZORVANE_AUDIO_WAV): No space left on device" || exit 1
      echo "$out" | grep "audio:"
      test "$(echo "$out" | grep -c "^zorvane: audio: cannot write /dev/full: ")" -eq 1 || exit 1
      echo "$out" | grep -q "audio: wrote" && exit 1
      echo "$out" | grep -q "s mixed at 48000 Hz, peak [0-9.]*, [0-9]* clipped$" || exit 1
    fi
    rc=0
    out=$(ZORVANE_AUDIO_WAV="$data/no-such-folder/run.wav" ZORVANE_FRAMES=90 "$program" 2>&1) || rc=$?
    echo "$out"
    test "$rc" -eq 2 || exit 1
    echo "$out" | grep -q "^zorvane: setting ZORVANE_AUDIO_WAV=\"$data/no-such-folder/run.wav\": its folder $data/no-such-folder cannot be found" || exit 1
    if echo "$out" | grep -q "s mixed at"; then exit 1; fi
    ;;
  *) exit 2 ;;
esac
