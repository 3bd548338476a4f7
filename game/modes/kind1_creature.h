#pragma once
// Level mode 1's creature, the set piece that stands ahead of the ship:
// its body, the carriers that bring timed items and lane spans into the
// lanes (kind1_carriers.h), turrets, a chain and a swarm. Every part comes
// into play at a time the chart decides; its pose is a function of song
// time alone, so rewinding needs nothing but re-armed effect triggers.
//
// What is built here: the record with its carriers, the special-shot
// table and the shot rule's special shots (each lands a carrier), the
// motion build (the carriers' scheduling and curves, and the carried
// spans' hook). The other services keep their least behaviour until the
// creature's body, turrets, chain and swarm are built: set-up stores its
// references, every other fire is a plain shot of depth 20, a plain
// shot's distance is 100, a row-4 object meets the ship at t + 4 from the
// view origin, tracks, spin keys, the swarm bake and cues add nothing, and
// reset, update and draw do nothing.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "game/common/key_lists.h"
#include "game/modes/kind1_carriers.h"

struct SongPlay;
struct LaneSpanPool;
struct ChartObjectPool;
struct PlayView;

constexpr u32 kKind1Carriers = 8;
constexpr u32 kKind1Difficulties = 6;
constexpr f32 kKind1ShotDepth = 20.0f;
constexpr f32 kKind1ShotFar = 100.0f;
constexpr f32 kKind1Row4Lead = 4.0f;
constexpr f32 kKind1SpecialLead = 0.5f;  // seconds a carrier's arrival takes before the shot

// The chart steps of the special shots per difficulty, ascending; the
// length of a row is also its number of carriers.
struct Kind1SpecialSteps {
  f32 steps[kKind1Carriers];
  u32 count;
};
extern const Kind1SpecialSteps kKind1SpecialShots[kKind1Difficulties];
// The row of a difficulty (the last for any above).
const Kind1SpecialSteps* kind1_special_shots(u32 difficulty);

// Working block of begin (downward area): the lane event lists with the
// store their nodes come from, and the special shots taken.
struct Kind1Aux {
  Kind1LaneList lanes[kKind1Lanes];
  Kind1LaneNode* nodes;
  u32 node_count;
  u32 node_capacity;
  u32 refused;       // events past the store or the lanes
  u32 by_type[4];    // events added, by type
  u32 special_taken;
};

// Adds a lane event to lane L's list from the store; false (counted) when
// the store is full or L is past the lanes.
bool kind1_lane_event_add(Kind1Aux* aux, u32 lane, const Kind1LaneEvent& e);

struct Kind1SetPiece {
  LaneSpanPool* spans;
  Kind1Aux* aux;  // only while begin runs
  SongPlay* song_play;
  u8 player;
  u32 difficulty;
  Kind1Trigger body_trigger;  // time: the earliest launch, +1e30 until a track sets it
  f32 body_spin_rate;
  ModifierStack body_stack;
  Kind1Carrier carriers[kKind1Carriers];
  u32 carrier_count;
  Kind1PlanCounts plan;  // what the motion build counted
  u32 keys;              // keys in the carriers' curves
};

// The shot rule's answer: where a shot's target stands and whether it is
// plain (aimed by the shot distance afterwards).
struct Kind1ShotAnswer {
  f32 depth;
  bool plain;
};

void kind1_setpiece_init(Kind1SetPiece* p, SongPlay* sp, u32 player, LaneSpanPool* spans, u32 difficulty);
// The target depth of a special shot: 12 - g x 7.022 / D, g the wide factor
// (aspect x 0.5625 x 1.6 x 0.4 for one player, 0.2368 for two), D the play
// view's depth scale.
f32 kind1_special_depth(f32 aspect, u32 players, f32 depth_scale);
void kind1_setpiece_reset(Kind1SetPiece* p);
void kind1_setpiece_update(Kind1SetPiece* p);
void kind1_setpiece_draw(Kind1SetPiece* p, const PlayView* view);
// The shot rule for a fire at step t in lane L: the difficulty's next
// special step, once t reaches it, lands a carrier in L (a type-0 lane
// event over the half second before the shot).
Kind1ShotAnswer kind1_fire_event(Kind1SetPiece* p, u32 lane, f32 t);
f32 kind1_shot_distance(Kind1SetPiece* p, u32 lane, f32 step);
// A type-kind-2 track starting at `step` in type lane `lane`.
void kind1_build_track(Kind1SetPiece* p, f32 step, u32 lane);
// Places row-4 object `index` at step t in `lane`; its meeting time.
f32 kind1_place_row4(Kind1SetPiece* p, ChartObjectPool* objects, i32 index, f32 t, u32 lane);
Mat34 kind1_body_frame(Kind1SetPiece* p, f32 t);
void kind1_build_spin_keys(Kind1SetPiece* p, f32 first_meet, f32 last_meet);
void kind1_bake_swarm(Kind1SetPiece* p);
void kind1_queue_cues(Kind1SetPiece* p);

// The motion build: spin arrays and the swarm bake, then the carriers'
// plan from the aux block's lane lists (the key store from the downward
// cursor, `events` lane events at most), their curves copied into the
// level arena, and each carried span pointed at its carrier at the key's
// start. False when the arena could not hold the plan.
bool kind1_build_motion(Kind1SetPiece* p, u32 events, f32 steps_per_second);
