#pragma once
// Level mode 3's action planning, run once at begin after the chart walk:
// each limb's action script (when it braces, throws, rests and gestures),
// the body's action list and beat times, and the depth at which each fire
// event's shot meets the set piece. The set piece plays all of it back as
// a function of the visual song time.
//
// Keys are gathered in doubly linked scratch lists (idle actions go in
// after a chosen key) and compacted into the level arena. A key earlier
// than the one before it is raised to that one's time, so that a search
// stops at the same key whichever way it walks.
#include "engine/core/types.h"
#include "engine/core/math/vec.h"

struct SetPiece3;
struct ChartObjectPool;

// A record of the launch list: latest launch first.
struct Kind3Launch {
  i32 object;
  f32 time;
  u8 source;      // 0 or 1: the marker of a run; 2: a burst
  u8 kind_class;  // 0 kind 4, 1 kind 5, 2 kind 6
};

// A fire event of the hit list as the shot depths need it.
struct Kind3Fire {
  f32 time;
  u32 lane;
  u32 hit_index;
};

struct Kind3PlanInput {
  SetPiece3* sp3;
  const ChartObjectPool* pool;
  const Kind3Launch* launches;  // latest first
  u32 launch_count;
  const Kind3Fire* fires;  // in chart order
  u32 fire_count;
  u32 lanes;
  u32 player;
  f32 steps_per_beat;
};

struct Kind3PlanCounts {
  u32 limb_keys;
  u32 body_keys;
  u32 beat_times;
  u32 raised_keys;     // keys raised to their predecessor's time
  u32 refused_keys;    // keys the scratch or the arena could not hold
  u32 limb_hits;       // shots that met a limb
  u32 body_hits;       // shots that met the body
  u32 part_hits;       // shots that met a small part (each a flinch key)
  u32 flinch_keys;     // flinch keys kept in the level arena
};

constexpr u32 kKind3PlanSalt = 0x13FE9A02u;
constexpr u32 kKind3BodySalt = 0x620552AFu;
constexpr f32 kKind3GestureLimit = 2224.0f;
constexpr f32 kKind3StowStep = 2240.0f;

// The limbs' action scripts.
void kind3_plan_throws(const Kind3PlanInput& in, Kind3PlanCounts* counts);
// The body action list, then the body beat times.
void kind3_plan_body(const Kind3PlanInput& in, Kind3PlanCounts* counts);
// The shot depth of each fire event (10.0 when nothing is hit) into
// depths[hit_index] (`depth_count` entries), testing the limbs shown by
// then (their second box first), the body's shape, then the small parts'
// shapes posed at the shot's time; a small part hit gets a flinch key
// {time, -0.5} (rate 2), its list kept in the level arena.
void kind3_shot_depths(const Kind3PlanInput& in, f32* depths, u32 depth_count, Kind3PlanCounts* counts);
// One shot from the lane's view point `origin` along the view's depth
// against a collision model (a checked shape list) posed by `frame` (a
// rotation times a uniform scale), through the host's field pick: true
// with the hit's field depth, false when nothing is hit, the list is null
// or unchecked, the host has no pick or the scratch is full.
bool kind3_shot_pick(const void* shapes, const Mat34& frame, Vec4 origin, u32 player, f32* depth);
