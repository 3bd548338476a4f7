#pragma once
// Level mode 2's hazards: the grabs (an arm reaching into one lane, which
// the ship must stay out of during the step after the grab's time) and the
// sweeps (the long arms passing through a lane, which the ship must not
// touch in the lead before the sweep's time). Each is a record of a
// time-sorted list; records are judged while time runs forwards, and when
// it runs backwards the ones scored after the new time are withdrawn
// through song play's retire (which changes nothing while scoring is
// frozen; the cursors still move back).
//
// The caller hands in what it knows of the ship each frame (Kind2ShipView),
// so the scoring reads no song-play record of its own. Times are chart
// steps.
#include "engine/core/types.h"
#include "game/common/score_stamp.h"

struct SongPlay;

constexpr u8 kHazardPending = 29;
constexpr u8 kHazardRowGrabHit = 25;
constexpr u8 kHazardRowGrabCredit = 26;
constexpr u8 kHazardRowSweepTouch = 27;
constexpr u8 kHazardRowSweepCredit = 28;
constexpr f32 kHazardFree = -1e30f;

struct HazardRecord {
  f32 time;
  ScoredEvent result;  // stamp time -1e30 and row 29 while pending
  u8 lane;
};

struct HazardList {
  HazardRecord* records;
  u16 count;
  u16 cursor;
};

// A grab or sweep as the chart scan finds it.
struct HazardMarker {
  f32 time;
  u8 lane;
};

// The per-difficulty lead table (chart steps): a0 the sweep lead, b0 the
// grab lead; a1, a2, b1 the arms' reach and strike leads; b2 is not read.
struct Kind2Timing {
  f32 a0, a1, a2, b0, b1, b2;
};
extern const Kind2Timing kKind2Timings[6];
// The row of a difficulty (past 5: row 5).
const Kind2Timing& kind2_timing(u32 difficulty);

// What the scoring knows of the ship this frame.
struct Kind2ShipView {
  SongPlay* song_play;
  u32 player;
  i32 lane;            // the ship's whole lane
  f32 position[3];     // the ship's view position
  bool backwards;      // time runs backwards this frame
};

// The sweep touch test: true when the ship touches long arm `arm` at x.
using Kind2TouchFn = bool (*)(const void* context, u32 arm, f32 x);
// The arms' touch test over a set piece (game/modes/kind2_pose.cpp): the
// ship position and visual time the set piece holds for this frame; a null
// context never touches.
bool kind2_sweep_touch(const void* context, u32 arm, f32 x);

// The markers (sorted by time, equal times in read order) as a list from
// the arena's upward cursor: stamp -1e30, row 29, cursor 0. An empty or
// refused list has no records and count 0.
bool kind2_list_from_markers(const HazardMarker* markers, u32 count, HazardList* list);
// Every record pending again and both cursors at 0.
void kind2_hazards_reset(HazardList* grabs, HazardList* sweeps);

// Grabs judged during [t, t + 1) by the ship's whole lane (row 25, stamped
// x, with a burst); credited once x reaches t + 2 (row 26 stamped t + 2).
void kind2_grabs_update(HazardList* grabs, f32 x, const Kind2ShipView& ship);
// Sweeps judged during [t - a0, t] by the touch test, arm 6 then 7 (row 27
// stamped t, with a burst); credited on the first frame past t (row 28
// stamped t).
void kind2_sweeps_update(HazardList* sweeps, f32 x, f32 a0, const Kind2ShipView& ship, Kind2TouchFn touch,
                         const void* touch_context);
// Rewind to x: last to first, records stamped after x retired (not while
// frozen: song play's retire does nothing then); the walk stops at the
// first record whose time + w < x, the cursor after it (w = 2 for grabs, 0
// for sweeps).
void kind2_hazards_retire(HazardList* list, f32 x, f32 w, SongPlay* song_play);

// The records of a list by outcome.
struct HazardTally {
  u32 count;
  u32 credited;
  u32 failed;  // hit (grabs) or touched (sweeps)
};
HazardTally kind2_hazards_tally(const HazardList* list);
