#pragma once
// The latency screen (shared id 11) and the two calibration screens (13
// audio, 14 video).
//
// The save image keeps two timing offsets in seconds: how late the player
// hears (audio) and sees (video) the game. The latency screen shows and
// edits them in milliseconds, ms = nearest of (offset - 1/60) x 1000, and
// stores ms x 0.001 + 1/60; a value the player did not move keeps its exact
// offset, and a visit that changed nothing saves nothing.
//
// The calibration screens play a tick once a second (audio) or fly beat
// markers at the ship (video) and time the player's taps against the
// performance counter. Timing rules, which make every decision a function
// of the counter readings:
// - t = (counter now - counter at restart) as a 64-bit integer, times the
//   seconds per tick in double, rounded once to float; everything after
//   is single precision, and "nearest" rounds half to even.
// - A tap is a new press of action 19 on the menu pad list (a held button
//   taps once); it belongs to the nearest whole second n and counts when
//   n is past the last tapped second (so taps before second 5 and a second
//   tap in one second are ignored) and |t - n| <= 0.3; 30 taps at most.
// - The audio tick of second n sounds at the first update at or after n,
//   lambda(n) later. A tap of second n is measured from that moment:
//   t - n - lambda(n) (a tap made before the tick subtracts lambda(n) when
//   the tick comes). Acceptance stays on the whole second, and the video
//   screen measures from the whole second (its markers are drawn at the
//   exact time).
// - After 34.3 s: mean, deviation over 30, fail at 0.15 or more; the taps
//   within twice the deviation of the mean (all of them when the
//   deviation is 0) must be 15 or more; their mean (or the overall mean,
//   when theirs is negative and the overall is not below it), clamped to
//   [-1/30, 13/60], is the measured offset. No tap at all fails.
//
// The video screen's song context, ship and markers belong to song play,
// reached through SongScreenOps' calibration entries. Main thread only.
#include "engine/core/types.h"
#include "engine/ui/menu_steppers.h"
#include "game/screens/menu_screen.h"

struct ScreenStack;

constexpr i32 kScreenLatency = 11;
constexpr i32 kScreenAudioCalibration = 13;
constexpr i32 kScreenVideoCalibration = 14;

// ms shown for an offset (seconds), and the offset stored for ms.
i32 latency_ms_of(f32 offset);
f32 latency_offset_of(i32 ms);

// ---- Latency (11) ---------------------------------------------------------------------------

constexpr i32 kLatencyMinMs = -50;
constexpr i32 kLatencyMaxMs = 200;
extern const MenuSliderDesc kLatencySlider;

// The slider (its descriptor is a native pointer: the record is 48 bytes
// at 8 where the 32-bit layout had 36 at 4), the item whose value it
// holds, and the two offsets being edited.
struct LatencyScratch {
  MenuSlider slider;
  u8 item;
  f32 audio;
  f32 video;
};
static_assert(sizeof(LatencyScratch) <= 48);

struct LatencyScreen {
  MenuScreen menu;
  char shown[2][24];  // the value lines as last set
  u8 active[2];
};

i32 latency_enter(ScreenClass* self, i32 previous);
void latency_update(ScreenClass* self);
void latency_leave(ScreenClass* self, i32 next);
// The value items' pointer adjust: the slider's nudge by the sign of x.
void latency_adjust(void* screen, u32 index, u32 half, f32 x, f32 y);
// Items 282 and 283: cue 26, push 13 or 14.
void latency_item_audio(void* screen);
void latency_item_video(void* screen);

// ---- Calibration (13, 14) -------------------------------------------------------------------

constexpr u32 kCalibrationTaps = 30;
constexpr i32 kCalibrationMeasuring = 0;
constexpr i32 kCalibrationAsked = 1;
constexpr i32 kCalibrationResult = 2;
constexpr i32 kCalibrationFailed = 3;
constexpr u32 kCalibrationShipBytes = 400;

// In the order the screens have always kept it; within 192 bytes at 8.
struct CalibrationScratch {
  f32 taps[kCalibrationTaps];  // seconds
  f32 measured;
  i32 tap_count;
  i32 last_ticked;
  i32 last_tapped;
  u64 start;  // the performance counter at restart
  i32 state;
  u8 flags[2];
  u32 random;
  f64 clock_at_enter;  // the UI clock
  f32 transition_start;  // 200
  f32 transition_time;   // t + 200 this frame
  // The lag of the latest tick behind its whole second, and the tap that
  // waits for the next tick's lag (-1 none).
  f32 tick_lag;
  i32 waiting_tap;
};
static_assert(sizeof(CalibrationScratch) <= 192);
static_assert(alignof(CalibrationScratch) <= 8);

// Screen 14's: the above, the time since start, the song context's speed
// value and song play's ship record.
struct VideoCalibrationScratch {
  CalibrationScratch base;
  f32 since_start;
  f32 speed;
  alignas(16) u8 ship[kCalibrationShipBytes];
};
static_assert(sizeof(VideoCalibrationScratch) == 592);
static_assert(alignof(VideoCalibrationScratch) == 16);

// The calibration screens' operations: the screen's seven, then restart.
struct CalibrationOps {
  ScreenOps screen;
  void (*restart)(ScreenClass* self);
};

i32 calibration_enter(ScreenClass* self, i32 previous);
void calibration_restart(ScreenClass* self);
void calibration_leave(ScreenClass* self, i32 next);
void calibration_audio_update(ScreenClass* self);
void calibration_video_update(ScreenClass* self);
void calibration_video_draw(ScreenClass* self, void* draw_context);

// The video screen's markers: the start marker at 0, then a beat marker at
// 4f for every f = i - frac(t) >= 0, i whole from -1 to speed x 0.25 + 1.
struct CalibrationMarker {
  u32 kind;
  f32 position;
};
constexpr u32 kCalibrationMarkerStart = 159;
constexpr u32 kCalibrationMarkerBeat = 160;
constexpr u32 kCalibrationMarkersMax = 16;
constexpr f32 kCalibrationSpeed = 24.0f;  // without song play
u32 calibration_markers(f32 t, f32 speed, CalibrationMarker* out, u32 capacity);

// The analysis of a finished measurement: true with the measured offset,
// false when it failed.
bool calibration_measure(const f32* taps, i32 count, f32* measured);

// What the screens showed last (tests and the exit line read it).
struct CalibrationView {
  i8 digit;  // the count-in character ('4'..'1'), 0 none
  f32 digit_alpha;
  f32 digit_size;
  f32 progress;  // percent
  char description[256];
  char result[256];
};
extern CalibrationView g_calibration_view;

struct CalibrationCounts {
  u32 entered;
  u32 ticks;       // tick cues played
  u32 taps;        // taps kept
  u32 ignored;     // taps not kept (too far, a second already tapped, before second 5, full)
  u32 results;     // measurements shown
  u32 failures;    // measurements that failed
  u32 stored;      // offsets stored by a yes
  u32 restarts;
  u32 pauses;
  i32 last_ms;     // the last measurement shown, in ms
  u32 digits_drawn;  // frames whose count-in digit was drawn as UI text
  u32 latency_saves;
  i32 latency_shown[2];  // the audio and video ms the latency screen showed last
};
extern CalibrationCounts g_calibration_counts;

// Registers screens 11, 13 and 14 in a stack.
void latency_screens_register(ScreenStack* stack, i32 id);
// "zorvane: calibration: entered E, ticks T, taps K (ignored I), results R
// (failed F, stored S), restarts X, pauses P, last ms M, latency saves L,
// latency shows A/V, digits drawn D"
void latency_screens_line(char* out, u32 size);
void latency_screens_reset();
