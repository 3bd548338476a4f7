#!/bin/sh
# The program's default run plays the demo song, as a player starting the
# program hears it. The test names the archive (tests/game/CMakeLists.txt):
# over one of short songs a whole song is its first bars, played to its end.
# Usage: song_run.sh <zorvane> <zv_wav_gain> <case> [<frames> [<generated chart source>]]
#   default: 450 frames of the default run: the song line of level 0 at
#            difficulty 0 when the archive holds its music (with the scene
#            lights reset once and rebuilt every frame), else the line
#            that says it cannot play.
#   whole:   level 0, difficulty 0, with no input, for <frames> frames (the
#            whole song), run twice: it ends (failed or finished) with its
#            song and evaluation lines, the two traces are the same byte
#            for byte, nothing clips, and the menu music is gone from the
#            mix once the song plays.
#   autopilotD: level 0, difficulty D, played by the autopilot's player
#            profile to the song's end: it finishes (outcome 2) with every
#            fire event hit, and the marked ones draw rewards; at
#            difficulty 4 the spans the ship grazes cost health, a shield
#            reward follows and the lane beam draws.
#   rewards: the whole song at level 0, difficulty 0, played by the player
#            profile twice: every fire event is caught and each marked one
#            (aux mode 2 in the generated chart source, the fifth
#            argument) draws one reward, every flight the rings placed is
#            flown, the HUD's three rows light and flash, the per-play
#            counter counts the rewards and lights the rewind indicators,
#            and both runs print the same song line.
#   keyboard: 900 frames of level 0 at difficulty 0 with Space pressed for
#            a frame every 20 frames: the presses reach song play's fire
#            (shots are judged: hits or bad shots).
#   attract: level 0, difficulty 0 as an attract run for <frames> frames,
#            twice: the autopilot misses and rewinds, and the two runs
#            print and trace the same. Its seed word is fixed (1), so
#            where it misses follows from the chart and the profile alone,
#            not from what the front end drew from the frame's generator
#            first: over the song's first eight bars it rewinds from song
#            frames 210, 1244 and 2109.
program=$1
wav_gain=$2
. "$(dirname "$0")/run_common.sh"

case "$3" in
  default)
    [ -z "${ZORVANE_TEST_ARCHIVE:-}" ] || needs_music
    run default 450
    grep -E "zorvane: (song|evaluation|audio|render):" "$data/default.txt"
    if grep -q "no song runs" "$data/default.txt"; then
      grep -q "zorvane: song: level 0, difficulty 0 cannot play (its music is not in the archive); no song runs" \
        "$data/default.txt" || exit 1
    else
      grep -Eq "zorvane: song: level 0, difficulty 0, [0-9]+ frames, position [0-9]+\.[0-9]+, rate 1\.000, " \
        "$data/default.txt" || exit 1
      # The song's stems play: the run made source voices and mixed sound.
      grep -Eq "[1-9][0-9]* source voices made, 0 voices alive; positioned [0-9]+ \([0-9]+ left, [0-9]+ right\); [0-9.]+ s mixed at [0-9]+ Hz, peak 0\.[0-9]*[1-9]" \
        "$data/default.txt" || exit 1
      # The swap-in reset the scene lights once, with the rim block, the
      # front end's and the level's environments once each as they were
      # entered, and the song's colour sections rebuilt them every frame.
      grep -Eq "zorvane: scene lights: 3 resets \(1 with the rim block\), [1-9][0-9]{2,} group rebuilds, [1-9][0-9]{2,} light-set writes" \
        "$data/default.txt" || exit 1
    fi
    ;;
  keyboard)
    needs_music
    f=100
    : > "$data/fire-keys.txt"
    while [ $f -lt 900 ]; do
      printf 'song+%d key down SPACE\n+1 key up SPACE\n' $f >> "$data/fire-keys.txt"
      f=$((f + 20))
    done
    run fire 1110 ZORVANE_SONG=0,0 ZORVANE_INPUT="$data/fire-keys.txt"
    grep -E "zorvane: song:" "$data/fire.txt"
    grep -Eq "zorvane: song: .*, bad shots [1-9][0-9]* \(0 overflowed\), " "$data/fire.txt" ||
      grep -Eq "zorvane: song: .*, hits [1-9][0-9]*/" "$data/fire.txt" || exit 1
    ;;
  whole)
    # With no input every fire event passed is a miss: the run fails, or
    # a short song ends first.
    frames=$4
    needs_music
    for k in 1 2; do
      run "song$k" $frames ZORVANE_SONG=0,0 ZORVANE_SONG_TRACE="$data/trace$k.txt" ZORVANE_AUDIO_WAV="$data/song$k.wav"
    done
    run menu 1610 ZORVANE_SONG=off ZORVANE_AUDIO_WAV="$data/menu.wav"
    grep -E "zorvane: (song|evaluation|audio):" "$data/song1.txt"
    grep -Eq "zorvane: song: level 0, difficulty 0, .*, outcome [12], digests " "$data/song1.txt" || exit 1
    grep -Eq "zorvane: evaluation: (finished|failed), score -?[0-9]+, accuracy [0-9.]+ %, " "$data/song1.txt" || exit 1
    # The two runs agree from their first frame.
    cmp "$data/trace1.txt" "$data/trace2.txt" || exit 1
    test "$(grep -c . "$data/trace1.txt")" -gt 600 || exit 1
    # The time line's positioned sounds were placed: voices sent through
    # matrices of their own, leaning to both sides.
    grep -Eq "audio: .*; positioned [1-9][0-9]* \([1-9][0-9]* left, [1-9][0-9]* right\);" "$data/song1.txt" || exit 1
    # Nothing clips, where the audio line counts it.
    if grep -q " clipped" "$data/song1.txt"; then
      grep -Eq "audio: .*, 0 clipped" "$data/song1.txt" || exit 1
    fi
    # The menu music plays under the front end alone: it is in the song
    # run's mix before the front end hands over (within the front end's
    # first half second, after the loading overlay's 2.1 s of silence),
    # and once the song has taken over the mix holds none of it. The
    # window ends at 5.1 s: from about there on the song's own music,
    # generated on the same beat grid, correlates with the menu music by
    # chance (about 2 % at the start the hand-over gives it), which this
    # measure cannot tell from a leak.
    gain=$("$wav_gain" "$data/song1.wav" "$data/menu.wav" 2.2 2.5) || exit 1
    echo "menu music in the song run's mix before the hand-over: $gain"
    echo "$gain" | awk '{ exit !($2 > 0.9) }' || exit 1
    gain=$("$wav_gain" "$data/song1.wav" "$data/menu.wav" 3.1 5.1) || exit 1
    echo "menu music in the song's mix, 3.1-5.1 s: $gain"
    echo "$gain" | awk '{ exit !($2 < 0.02 && $2 > -0.02) }' || exit 1
    # ... and the menu-only run does hold it (the measure can see it).
    gain=$("$wav_gain" "$data/menu.wav" "$data/menu.wav" 3.1 5.1) || exit 1
    echo "$gain" | grep -q "^gain 1.0000 " || exit 1
    ;;
  autopilot[0-5])
    difficulty=${3#autopilot}
    needs_music
    run player "$4" ZORVANE_AUTOPILOT=player ZORVANE_SONG=0,$difficulty
    keep_log player
    grep -E "zorvane: (song|evaluation|autopilot):" "$data/player.txt"
    grep -Eq "zorvane: song: level 0, difficulty $difficulty, .*, misses 0, .*, outcome 2, digests " \
      "$data/player.txt" || exit 1
    grep -Eq "zorvane: autopilot: player, plan [0-9]+ steps, 0/[0-9]+ demands unmet, 0 give-ups, " "$data/player.txt" || exit 1
    grep -Eq "zorvane: song: .*, rewards [1-9][0-9]*, " "$data/player.txt" || exit 1
    if [ "$difficulty" -eq 4 ]; then
      grep -Eq "zorvane: song: .*, beam frames [1-9][0-9]*, " "$data/player.txt" || exit 1
    fi
    ;;
  rewards)
    needs_music
    # The chart's marked fire events: type kind 1 (bits 21-23) with aux
    # mode 2 (bits 27-28), from the words of level 0, difficulty 0.
    table=$(grep -o "{0, 0, 0, [0-9]*, [0-9]*, kWords[0-9]*}" "$5" | head -n 1)
    name=${table##*, }
    name=${name%\}}
    test -n "$name" || exit 1
    marked=0
    fires=0
    for w in $(sed -n "/ $name\[/,/};/p" "$5" | grep -o "0x[0-9A-F]*"); do
      if [ $((w >> 21 & 7)) -eq 1 ]; then
        fires=$((fires + 1))
        [ $((w >> 27 & 3)) -eq 2 ] && marked=$((marked + 1))
      fi
    done
    echo "level 0, difficulty 0: $fires fire events, $marked marked"
    test "$fires" -gt 0 || exit 1
    # The first run may be another test's of the same settings (autopilot0).
    reuse_or_run player1 "$4" ZORVANE_AUTOPILOT=player ZORVANE_SONG=0,0
    run player2 "$4" ZORVANE_AUTOPILOT=player ZORVANE_SONG=0,0
    grep -E "zorvane: (song|evaluation|autopilot):" "$data/player1.txt"
    grep -Eq "zorvane: song: level 0, difficulty 0, .*, misses 0, .*, rewards $marked, .*, outcome 2, digests [0-9a-f]{8} [0-9a-f]{8}\$" \
      "$data/player1.txt" || exit 1
    # Every flight the rings placed is flown.
    placed=$(sed -n "s/^zorvane: song: .*, flights \([0-9]*\)\/[0-9]*, .*/\1/p" "$data/player1.txt")
    grep -Eq "zorvane: song: .*, flights flown $placed, " "$data/player1.txt" || exit 1
    test "$placed" -gt 0 || exit 1
    line1=$(grep "zorvane: song:" "$data/player1.txt")
    line2=$(grep "zorvane: song:" "$data/player2.txt")
    test "$line1" = "$line2" || exit 1
    # The in-world HUD: all three rows open, wipe and light, and the score
    # row follows the song (its flashes), alike in both runs; the housings
    # and the meters' extras draw.
    grep -Eq "zorvane: song: .*, hud rows lit ([3-9]|[1-9][0-9]+), flashes [1-9][0-9]*, housings drawn [1-9][0-9]*, meter draws [1-9][0-9]*, " "$data/player1.txt" || exit 1
    # Each drawn reward raises the per-play counter; from two on the rewind
    # meter's indicators light (the level is plain).
    grep -Eq "zorvane: song: .*, counter $marked, indicators drawn [0-9]+, " "$data/player1.txt" || exit 1
    if [ "$marked" -ge 2 ]; then
      grep -Eq "zorvane: song: .*, counter $marked, indicators drawn [1-9][0-9]*, " "$data/player1.txt" || exit 1
    fi
    ;;
  attract)
    needs_music
    for k in 1 2; do
      run "attract$k" "$4" ZORVANE_AUTOPILOT=attract ZORVANE_AUTOPILOT_SEED=1 ZORVANE_SONG=0,0 \
        ZORVANE_SONG_TRACE="$data/attract-trace$k.txt"
    done
    grep -E "zorvane: (song|evaluation|autopilot):" "$data/attract1.txt"
    # Misses are rewound and replayed: both lines hold the rewinds. A rewind
    # the clock does not begin within two calls is given up, and its miss
    # stays (how many depends on the run's random stream).
    grep -Eq "zorvane: song: level 0, difficulty 0, .*, rewinds [1-9][0-9]*, " "$data/attract1.txt" || exit 1
    grep -Eq "zorvane: autopilot: attract, .*, rewinds [1-9][0-9]* \([0-9]+ never began\)" "$data/attract1.txt" || exit 1
    # The store's user differs between data homes; the play does not.
    for k in 1 2; do grep -E "zorvane: (song|evaluation|autopilot|particles|batches):" "$data/attract$k.txt" > "$data/play$k.txt"; done
    cmp "$data/play1.txt" "$data/play2.txt" || exit 1
    cmp "$data/attract-trace1.txt" "$data/attract-trace2.txt" || exit 1
    ;;
  *) exit 2 ;;
esac
