#pragma once
// The timed cue: a two-second sound with a white screen flash. The sound
// follows the direction of song time: while time runs backwards it plays
// its reversed rendering from the mirrored position. The failure screen
// runs it; the screen effect (the captured frame's mode 0) runs beside it
// with the cue's own time as its elapsed time.
#include "engine/core/types.h"

struct TimedCue {
  u8 active;
  u32 instance;  // cue instance handle, 0 none
  f32 rate;
  u8 backwards;  // the direction of the last update
  u32 seed;      // the screen-effect seed of the last start
  u32 starts;    // instances started (each direction change counts)
  u32 flashes;   // flash bands queued
};
extern TimedCue g_timed_cue;

// The cue-binding row of the sound and how long the cue runs.
constexpr u32 kTimedCueRow = 46;
constexpr f32 kTimedCueSeconds = 2.0f;
// The flash band's draw-state word and its layer.
constexpr u32 kTimedCueBandState = 0x4114;  // word A: triangle list, ONE + ONE, colour only
constexpr u32 kTimedCueBandProgram = (1u << 26) | (29u << 18) | (3u << 11);  // word B: the band's plain colour program
constexpr u32 kTimedCueLayer = 23;

// Seeds the screen effect from the global generator, clears its two timing
// words and turns it on; starts row 46 (variation 255, from 0, a seed of
// the cue generator) at `rate`.
void timed_cue_start(f32 rate);
// The effect's time is t; a change of direction restarts the sound in the
// new one. True once t has reached 2 s.
bool timed_cue_update(f32 t, bool backwards);
// What an update does with the sound: at a change of direction the
// playing instance stops and one starts in the new direction (backwards
// from L - t, reversed, while L - t > 0; forwards from t while t < L);
// backwards with no instance, one starts reversed while L - t > 0.
struct TimedCuePlan {
  u8 stop;      // stop the playing instance
  u8 start;     // start one
  u8 reversed;  // the reversed rendering (cue flag 4)
  f32 from;     // its start position, seconds
};
TimedCuePlan timed_cue_plan(f32 t, f32 length, bool was_backwards, bool backwards, bool has_instance);
// The effect off, the sound stopped.
void timed_cue_stop();
// The flash at t: v(t) = t e^(-30 t) / (0.04 e^(-1.2)), 1 at 0.04 s.
f32 timed_cue_flash_value(f32 t);
// v packed to 8 bits in all four channels (values above 1 are full).
u32 timed_cue_flash_colour(f32 t);
// Queues the full-screen band in that colour.
void timed_cue_flash_draw(f32 t);
