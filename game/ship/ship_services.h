#pragma once
// The ship's companions as song play reaches them: the wobble set
// (game/ship/ship_wobble.cpp), the ship flights (game/ship/ship_flights.h)
// and the rewards and penalties (game/ship/rewards.h). The ship itself is
// game/ship/ship.h.
#include "engine/anim/oscillators.h"
#include "engine/core/types.h"
#include "game/common/key_lists.h"
#include "game/ship/beat_objects.h"
#include "game/ship/rewards.h"
#include "game/ship/ship.h"
#include "game/ship/ship_flights.h"

// ---- The wobble set -------------------------------------------------------------------------
// Kept at the head of the song play: three angular and three translational
// oscillators and a beat kick, as members of one modifier stack that the
// ship's draw evaluates at the visual song position (chart steps). The
// oscillators' rates are drawn per second and divided by the song's chart
// steps per second; phases are uniform in (-pi, pi].

// An oscillator of the set: the axis it works along (a unit axis for the
// angular rows, the row's direction for the translational ones).
struct ShipWobbleMember {
  Modifier base;
  AnimOscillator oscillator;
  f32 axis[3];
};

// The beat kick: a tilt {about x, about z} (radians) that starts at the
// beat's start {start step, length in steps} and eases out to nothing
// within the beat: tilt x (1 - u)^2, u the share of the length gone.
struct ShipBeatKick {
  Modifier base;
  f32 tilt[2];
  f32 window[2];
};

constexpr u32 kShipWobbleRows = 3;
constexpr f32 kShipKickPhaseEnd = 0.75f;  // beat phases below this start a kick

struct ShipWobbleSet {
  ModifierStack stack;  // start -1e30 at reset, duration 0: the ramp is 1
  ShipWobbleMember angular[kShipWobbleRows];
  ShipWobbleMember translational[kShipWobbleRows];
  ShipBeatKick kick;
  f32 last_phase;  // +1e30 at reset
  u32 kicks;       // drawn since the reset
  u8 previous_valid;
  Mat34 previous;  // the ship's last drawn matrix
};

struct ShipWobbleRows {
  f32 amp_min, amp_max, freq_min, freq_max;
};
struct ShipShiftRow {
  f32 dir[3];
  f32 amp_min, amp_max, rate_min, rate_max;
};
extern const ShipWobbleRows kShipAngularRows[kShipWobbleRows];
extern const ShipShiftRow kShipShiftRows[kShipWobbleRows];
// A kick's tilt is drawn in [-kShipKickTilt, kShipKickTilt] about each axis.
constexpr f32 kShipKickTilt = 0.05235988f;

// The wobble set from fresh seeds: the last phase +1e30, the previous draw
// matrix invalid, the stack's start -1e30; each oscillator and a first
// kick drawn and entered into the stack.
void ship_reset_random_params(ShipWobbleSet* wobble);
// Once per song-play step, before the ship's: phase = visual position mod
// the beat length (non-negative); below 0.75 a new kick is drawn when the
// phase fell (forwards) or when the last phase was at least 0.75
// (backwards). The phase is kept. Returns true when a kick was drawn.
bool ship_wobble_step(ShipWobbleSet* wobble, f32 visual_position, f32 beat_length, bool backwards);
// The set's matrix at t (chart steps).
Mat34 ship_wobble_eval(const ShipWobbleSet* wobble, f32 t);

