#pragma once
// Level mode 1's carriers: parts of the creature that stand in the lanes at
// a fixed depth, move between lanes, turn and rise or sink. Their motion is
// planned once at load from per-lane event lists: a carrier arrives where a
// special shot lands, goes to the lane of each timed item and lane span
// before it starts, faces the right way, and gets out of the way when
// another carrier arrives or a shot passes. During play a carrier's pose is
// read from its curves at the song time, in either direction.
//
// Times here are song seconds. The planning records (lane lists, movers and
// their keys) live in the level arena's downward area while begin runs; the
// carriers' arrays are copied into its upward area.
//
// Capacities: nine movers (one per special shot) and a key store sized by
// the caller from the number of lane events; a tenth mover and keys beyond
// the store are refused and counted.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/fx/fx_trigger.h"
#include "game/common/key_lists.h"
#include "game/modes/kind1_curves.h"

constexpr u32 kKind1Movers = 9;
constexpr u32 kKind1Lanes = 5;
constexpr u16 kKind1NoIndex = 0xFFFF;
constexpr f32 kKind1SameTime = 1.0f / 65536.0f;
constexpr f32 kKind1CarrierDepth = 12.0f;
constexpr f32 kKind1CarrierScale = 0.4f;  // the carriers' model row scale
// Keys one lane event can add at most (a timed item: a move, its height
// key, a turn, two movers cleared and its own height key).
constexpr u32 kKind1KeysPerEvent = 6;

// What made a lane event, and the window it stands for:
//   0 special shot [t - 0.5, t]; 1 timed item (start = end = its end);
//   2 lane span [start, end]; 3 chain or swarm shot [t - 0.1, t + 0.1].
enum Kind1EventType : u8 { kKind1Shot = 0, kKind1Item = 1, kKind1Span = 2, kKind1PassShot = 3 };

struct Kind1LaneEvent {
  u16 index;  // the span index for type 2, kKind1NoIndex otherwise
  u8 type;
  f32 start;
  f32 end;
};
static_assert(sizeof(Kind1LaneEvent) == 12);

struct Kind1LaneNode {
  Kind1LaneEvent event;
  Kind1LaneNode* next;
};

// Ascending start; equal starts keep insertion order.
struct Kind1LaneList {
  Kind1LaneNode* head;
  Kind1LaneNode* tail;
  u32 count;
};

// A new node goes after every node whose start is not later than its own.
void kind1_lane_list_insert(Kind1LaneList* list, Kind1LaneNode* node);

// The effect trigger of a part: its time window (seconds); state 0
// waiting, 1 playing, 2 passed.
using Kind1Trigger = EffectTrigger;

struct Kind1CarriedSpan {
  f32 start;
  f32 end;
  u32 span;
};

// ---- Planning --------------------------------------------------------------------------------

// A key list of the store: a chain of indices, its busy time and target
// (the to value of its last key; 0 while empty).
struct Kind1KeyList {
  i32 head;
  i32 tail;
  u32 count;
  f32 busy;
  f32 target;
};

struct Kind1KeyNode {
  Curve16Key key;
  i32 next;
};

struct Kind1SpanNode {
  Kind1CarriedSpan span;
  i32 next;
};

struct Kind1Mover {
  Kind1KeyList lateral;
  Kind1KeyList yaw;
  Kind1KeyList height;
  i32 spans_head;
  i32 spans_tail;
  u32 span_count;
};

// What the planning counted.
struct Kind1PlanCounts {
  u32 refused_movers;     // a special shot beyond nine movers: no carrier
  u32 uncarried_items;    // timed items that found no mover
  u32 uncarried_spans;    // lane spans that found no mover
  u32 refused_keys;       // keys beyond the store
  u32 empty_carriers;     // carriers whose mover was never made
};

struct Kind1Scheduler {
  Kind1Mover movers[kKind1Movers];
  u32 mover_count;
  Kind1KeyNode* keys;
  u32 key_capacity;
  u32 key_count;
  Kind1SpanNode* spans;
  u32 span_capacity;
  u32 span_count;
  Kind1LaneList* lists;  // one per lane
  u32 lanes;             // at most 5
  const Kind1LaneNode* current[kKind1Lanes];
  f32 blocked_until[kKind1Lanes];
  f32 span_angles[kKind1Lanes];  // the yaw a carrier takes for a span of the lane
  Kind1PlanCounts counts;
};

// An empty plan over `lanes` lane lists with the given stores.
void kind1_scheduler_init(Kind1Scheduler* s, Kind1LaneList* lists, u32 lanes, Kind1KeyNode* keys, u32 key_capacity,
                          Kind1SpanNode* spans, u32 span_capacity);

// Adds a move key to a list (time t, target v, lead l, minimum duration d,
// busy value b). True when a key was added.
bool kind1_curve_add_move(Kind1Scheduler* s, Kind1KeyList* list, f32 t, f32 v, f32 lead, f32 min_duration, f32 busy);
// The i-th key of a list (null past its end).
const Curve16Key* kind1_key_at(const Kind1Scheduler* s, const Kind1KeyList* list, u32 i);

// A lateral move to lane L by t; the height steps aside when the lane is
// blocked then.
void kind1_mover_goto_lane(Kind1Scheduler* s, Kind1Mover* m, u32 lane, f32 t, f32 busy);
// Makes room in lane L at t with amount a, sparing mover `spare` (null: none).
void kind1_clear_lane(Kind1Scheduler* s, u32 lane, f32 t, f32 amount, const Kind1Mover* spare);
// The mover for a timed item or a span in lane L at s; null: none is free.
Kind1Mover* kind1_pick_mover_for_item(Kind1Scheduler* s, u32 lane, f32 t);
Kind1Mover* kind1_pick_mover_for_span(Kind1Scheduler* s, u32 lane, f32 t);
Kind1Mover* kind1_pick_nearest_mover(Kind1Scheduler* s, u32 lane, f32 t, f32 yaw);
// Handles one node of lane L.
void kind1_schedule_event(Kind1Scheduler* s, u32 lane, const Kind1LaneEvent& e);
// Handles every node of every lane in time order, edge lanes first among
// equal times.
void kind1_schedule_lanes(Kind1Scheduler* s);

// ---- The result ------------------------------------------------------------------------------

struct Kind1Carrier {
  Curve16 lateral;
  Curve16 yaw;
  Curve16 height;
  const Kind1CarriedSpan* spans;
  u32 span_count;
  ModifierStack stack;
  Kind1Trigger trigger;
  f32 spin_rate;
  f32 first_seconds;  // the start of its first lateral key; +1e30 without keys
  f32 first_steps;
};

// Carrier k takes mover k's lists, copied into the level arena's upward
// area. A carrier with no mover gets no keys and first time +1e30 (never
// in play), counted. False when the arena cannot hold the arrays.
bool kind1_carriers_from_movers(Kind1Scheduler* s, Kind1Carrier* carriers, u32 count, f32 steps_per_second);

// The yaw a carrier takes for a span in lane L: the angle atan2(dz, -dx) of
// the lane's layout point at depth -2 less its point at depth 12.
f32 kind1_span_angle(u32 player, u32 lane);

// The carrier's frame at t seconds: the body's axes turned by the yaw, at
// the layout point of its lateral position at depth 12 with the height as
// third component, times its stack at t x k, the axes scaled by 0.4 x the
// wide scale.
Mat34 kind1_carrier_frame(Kind1Carrier* carrier, f32 t, u32 player, f32 steps_per_second, Vec4 wide_scale);
