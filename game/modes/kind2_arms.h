#pragma once
// Level mode 2's arm choreography: at begin every item, grab and sweep of
// the chart becomes an arm window (the steps an arm is busy with it); the
// windows are grouped, handed to the eight arms by lane and turned into
// each arm's action keys, which the arms read at run time to know the lane
// they reach for. Arms 0-5 throw the items and strike the grabs; arms 6 and
// 7 are the long sweeping arms.
//
// The working lists live in scratch from the arena's upward cursor while
// begin runs; the action keys go to the level arena. Times are chart steps.
#include "engine/core/types.h"
#include "game/modes/kind2_hazards.h"

constexpr u32 kKind2Arms = 8;
constexpr u32 kKind2Lanes = 5;
constexpr u8 kKind2NoLane = 255;

enum ArmWindowKind : u8 { kArmWindowItem = 0, kArmWindowGrab = 1, kArmWindowSweep = 2 };

struct ArmWindow {
  u8 kind;
  u8 lane;
  f32 start;
  f32 end;
  f32 time;
};

// Action states of the keys.
enum ArmState : u8 {
  kArmThrow = 0,
  kArmRest = 1,
  kArmGrabReach = 2,
  kArmGrabStrike = 3,
  kArmSweepReach = 4,
  kArmSweepThrough = 5,
  kArmSweepEnd = 6,
  kArmMoving = 7,
};

struct ActionKey {
  f32 time;
  u8 state;
  u8 lane;  // no meaning on a moving key
};
static_assert(sizeof(ActionKey) == 8);

struct ArmKeys {
  ActionKey* keys;
  u16 count;
  u16 cursor;
};

// Appearance steps by table row and difficulty, and the rows the arms use:
// sel = (0, 1, ..., 7), or (2, 3, 0, 1, 4, 5, 7, 6) for a mirrored chart.
extern const u16 kKind2ArmAppearance[kKind2Arms][6];
void kind2_arm_rows(bool mirrored, u8 rows[kKind2Arms]);
// The transition table T (rows: from state 0-6; columns 0-6 the move
// times, 7 the lead of the action state, 8 the settle time).
extern const i8 kKind2Transitions[7][9];

// The working lists of begin.
struct Kind2Windows {
  ArmWindow* lanes[kKind2Lanes];  // by start, equal starts in read order
  u32 lane_counts[kKind2Lanes];
  ArmWindow* arms[kKind2Arms];
  u32 arm_counts[kKind2Arms];
  HazardMarker* grabs;
  u32 grab_count;
  HazardMarker* sweeps;
  u32 sweep_count;
  f32* target_times;  // distinct, ascending
  u32 target_time_count;
  u32 capacity;       // windows (and markers, times) each list holds
  u32 refused;        // windows that did not fit
  u32 dropped;        // windows no arm was free for
  u32 merged;         // item windows merged into the arm's last one
  u32 windows;        // windows made
};

// The lists for up to `capacity` windows from the arena's upward cursor
// (the caller's scratch scope returns them); false when they do not fit.
bool kind2_windows_create(Kind2Windows* w, u32 capacity);
// The windows of a row-1 item, a row-7 grab and a row-8 sweep at step i in
// a lane (the grab and sweep also leave a marker).
void kind2_add_item_window(Kind2Windows* w, f32 i, u32 lane);
void kind2_add_grab_window(Kind2Windows* w, f32 i, u32 lane, const Kind2Timing& timing);
void kind2_add_sweep_window(Kind2Windows* w, f32 i, u32 lane, const Kind2Timing& timing);
// A row-3 time, kept when no time within 2^-16 is there yet.
void kind2_add_target_time(Kind2Windows* w, f32 t);

// Groups the lanes' windows and hands them to the arms whose appearance
// steps are given (the lane lists are emptied).
void kind2_assign_windows(Kind2Windows* w, u32 lane_count, const f32 appearance[kKind2Arms]);

// Sweep avoidance over the sweep list (its cursor keeps the nearest found).
f32 kind2_avoid_end(HazardList* sweeps, f32 p, f32 b);
f32 kind2_avoid_start(HazardList* sweeps, f32 p, f32 b);

// Key building for one arm: a scratch list of `capacity` keys starting at
// {0, rest}.
struct Kind2KeyBuilder {
  ActionKey* keys;
  u32 count;
  u32 capacity;
  u32 refused;
  HazardList* sweeps;
};
void kind2_key_add(Kind2KeyBuilder* b, f32 time, u8 state, u8 lane);
// The moving and action keys of one window planned to act at b, the arm
// free from c.
void kind2_plan(Kind2KeyBuilder* b, const ArmWindow& window, f32 at, f32 from);
// An arm's keys from its windows, closing keys included, into the builder.
void kind2_arm_keys(Kind2KeyBuilder* b, const ArmWindow* windows, u32 count, const Kind2Timing& timing);

// The lane the arm reaches for at v: a sweep-through key within a0 + a2
// ahead or a grab-strike key within a2 ahead; kKind2NoLane otherwise. The
// key cursor keeps the last key at or before v.
u8 kind2_lane_in_reach(ArmKeys* keys, f32 v, const Kind2Timing& timing);
