#pragma once
// The ship's companions as song play reaches them: the wobble set
// (game/ship/ship_wobble.cpp), and with the least behaviour until they are
// built ship flights and rewards (their picks too), which only record their
// calls (plat::calllog) and keep their counts. The ship itself is
// game/ship/ship.h.
#include "engine/anim/oscillators.h"
#include "engine/core/types.h"
#include "game/common/key_lists.h"
#include "game/ship/beat_objects.h"
#include "game/ship/ship.h"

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

// A ship flight: a copy of the ship flying in along its lane to arrive at
// a ring step. Times are chart steps; a flight nothing placed keeps time
// -1e30 and never shows.
struct FlightPath;
struct ShipFlight {
  f32 time;        // arrival step
  i32 lane;        // the ring run's lane
  f32 lead;        // flight length in steps: it starts at time - lead
  f32 start_lane;  // lane coordinate of the start point
  u32 effect;      // pool handle of the lane effect instance, 0 none
  FlightPath* path;
};
constexpr f32 kFlightUnplaced = -1e30f;

struct FlightTable {
  ShipFlight* flights;  // level arena, one per chart word of type kind 2 or 3
  u32 count;
  u32 refused;  // flights the level arena had no room for
};

struct RewardState {
  u32 registered;
  f32 bars[2];
};

void ship_reset_random_params(ShipWobbleSet* wobble);
// Carves `count` flights from the level arena (g_arena, upward), each
// unplaced; without room the table stays empty and the flights are
// counted as refused.
void ship_flights_init(FlightTable* flights, u32 count);
// Clears every flight's effect handle and path.
void ship_flights_reset(FlightTable* flights);
// Flights a level mode has placed (time above -1e30).
u32 ship_flights_placed(const FlightTable* flights);
void rewards_init(RewardState* rewards);
void rewards_reset(RewardState* rewards);
void rewards_unregister(RewardState* rewards);
// A reward for a caught marked fire event at a chart step (amount).
void stdmode_reward_pick(RewardState* rewards, f32 amount);
