#pragma once
// The captured frame: game code requests a mode, the frame that follows is
// copied into a target when it is complete, and from then on the scene
// layers give way to that image drawn through a full-screen effect until
// the mode ends. Mode 0 ("Fossil") draws it through a reduced, posterised
// copy and a second pass with seeded parameters faded by two time curves;
// mode 1 ("Suck") draws it through one noise pass.
//
// Main thread only, inside the render frame (the mode and the effect
// values are set by game code between frames).
#include "engine/core/math/curves.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/gfx/frame.h"
#include "engine/gfx/state.h"
#include "engine/gfx/targets.h"

constexpr u32 kEffectParams = 80;

struct CaptureState {
  i32 current_mode;    // -1 none, 0, 1
  i32 requested_mode;  // -1 none; set by game code
  RenderTarget* processed;  // the reduced copy of mode 0, made at its first draw
  RenderTarget* captured;
  f32 elapsed;  // seconds, written by game code
  f32 fade;     // 0..1, written by game code
  f32 centre_x;
  f32 centre_y;
  u32 seed;  // set by game code with the requested mode
  u8 curve_positions[2];  // the cached key of each time curve
  f32 params[kEffectParams];  // P
};
extern CaptureState g_capture;

// The parameters when no seed is given.
extern const f32 kEffectParamDefaults[kEffectParams];
// The two time curves of mode 0: A over the elapsed share of 0.35 s, B over
// the fade.
constexpr u32 kEffectCurveKeys = 5;
extern const KeyTrackKey kEffectCurveA[kEffectCurveKeys];
extern const KeyTrackKey kEffectCurveB[kEffectCurveKeys];
// Seconds each mode lasts.
extern const f32 kEffectDurations[2];

// Renderer start-up: no mode, no targets, the centre in the middle, the
// default parameters.
void rend_effect_state_reset();
// The three words a seeded generator starts from.
void rend_seed_generators(u32 seed, u32* words);
// Fills P: the defaults for seed 0, else the defaults with the tabled
// entries moved by shaped Gaussian values from the seed. The frame loop's
// screen-effect phase advances by P[0].
void rend_seed_effect_params(u32 seed);
// clamp(elapsed / duration of the current mode, 0, 1) x (1 - fade); 0 with
// no mode current.
f32 rend_effect_progress();
// The start of each frame: a lost capture ends the mode; a changed request
// switches between modes 0 and 1 without a new capture, and -1 releases the
// capture. Returns the new current mode.
i32 rend_update_capture_mode();
// Copies the rectangle of the top target entry's colour target into the
// captured target and makes the requested mode current.
void rend_capture_frame(TargetRect rect);
// The capture through the current mode's passes into the current target
// (a plain copy, counted, while named slot 3 holds no noise texture).
void rend_draw_captured_frame();
// The reduced copy of a binding: at most 512 lines, halved twice.
RenderTarget* rend_capture_downsample(const TextureEntry& binding, u8 kind);

struct CaptureStats {
  u64 captures;
  u64 refused_targets;  // captures, reduced copies or temporaries the device refused
  u64 plain_copies;     // draws without the noise texture of slot 3: the capture copied as it is
};
extern CaptureStats g_capture_stats;
