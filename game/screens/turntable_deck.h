#pragma once
// One record deck of the turntable screen: the track it holds, the stems
// that sound it (engine/audio/stems.h: a forward and a reversed rendering
// of each stem), its speed and how the speed follows the controls, its play
// position, and the rules that keep the stems together, turn the sound
// around when the speed changes sign, stop at the track's ends and pull
// the beat into phase with the other deck.
//
// A positive speed plays the forward rendering at that rate, a negative one
// the reversed rendering at the speed's magnitude. A deck without a song
// (its stems' chart null) ignores every control. Main thread only.
#include "engine/audio/stems.h"
#include "engine/core/types.h"
#include "game/common/random_draws.h"

// Speed modes.
constexpr i32 kDeckFollow = 0;
constexpr i32 kDeckBend = 1;
constexpr i32 kDeckNudge = 2;
constexpr i32 kDeckScratch = 3;
constexpr i32 kDeckRamp = 4;

// Pitch-stick holds.
constexpr i32 kHoldNone = 0;
constexpr i32 kHoldCoarse = 1;
constexpr i32 kHoldFine = 2;

constexpr f32 kDeckTargetMin = 0.6f;
constexpr f32 kDeckTargetMax = 1.4f;
constexpr f32 kDeckStickDead = 0.35f;
constexpr f32 kDeckLatencyCap = 0.2f;
constexpr f32 kDeckApart = 0.04f;      // stems further apart (x max(1, |speed|)) are pulled together
constexpr f32 kDeckParkWindow = 0.03f; // reversing this near the start parks the deck
constexpr u8 kDeckNoTrack = 0x80;      // bit 7 of the track byte

// What a deck plays: the stems' view of the song and its steps per second
// (the tempo is steps per second / 4 x 60).
struct DeckSong {
  StemChartView view;
  f32 steps_per_second;
};

struct TurntableDeck {
  i64 mark;  // counter value of the last timing mark
  MusicStems stems;
  const DeckSong* song;
  i32 hold_mode;
  f32 hold_time;
  f32 last_direction;
  f32 target;
  f32 speed;
  f32 velocity;  // the spring's, or in ramp mode the ramp rate per second
  f32 bend_target;
  f32 position;
  f32 tempo;
  i32 mode;
  i8 scratch_direction;
  u8 waiting;
  u8 at_start;
  u8 paused;
  u8 stopped;
  SeededVectors look;
  f32 arm_angle;
  f32 arm_velocity;
  f32 wobble;
  u8 track;
};

// The stream start-up delays measured at the ends of waits (each capped at
// 0.2 s): the beat match counts their average while a deck runs backwards.
struct DeckLatency {
  f32 sum;
  u32 count;
};
extern DeckLatency g_deck_latency;
f32 deck_latency_average();

// A deck holds a song while its stems have a chart.
inline bool deck_has_song(const TurntableDeck* d) { return d->stems.chart != nullptr; }
// Beats per second: steps per second / 4.
f32 deck_beats_per_second(const TurntableDeck* d);
// The song time of the stems (0 without a song).
f32 deck_song_time(const TurntableDeck* d);

void deck_load(TurntableDeck* d, const DeckSong* song);
// Once per frame: the speed, then the streams and the track's ends.
void deck_update(TurntableDeck* d);
void deck_play_pause(TurntableDeck* d);
// True on the frame the bend or nudge is let go.
bool deck_bend(TurntableDeck* d, f32 x);
bool deck_nudge(TurntableDeck* d, f32 x);
void deck_stop(TurntableDeck* d);
void deck_scratch(TurntableDeck* d, f32 p, i32 b);
void deck_release(TurntableDeck* d);
// The other deck's effective tempo T and the phase difference d in beats
// (0 to 4).
void deck_beat_match(TurntableDeck* d, f32 other_tempo, f32 phase);
void deck_tempo_snap(TurntableDeck* d, f32 step, bool round_up);
void deck_pitch_stick(TurntableDeck* d, f32 x);
void deck_pitch_step(TurntableDeck* d, f32 x);
void deck_pitch_fader(TurntableDeck* d, f32 a);
void deck_stems_pause(TurntableDeck* d);
void deck_stems_resume(TurntableDeck* d);
// Stops the stems and forgets the song (the screen's leave).
void deck_unload(TurntableDeck* d);

// Counters the run's turntable line shows.
struct DeckCounts {
  u32 loads;
  u32 switches;   // renderings switched on a sign change
  u32 resyncs;    // stems pulled back together
  u32 parks;      // reversed to the start
  u32 matches;    // beat matches that set a ramp
};
extern DeckCounts g_deck_counts;
