#pragma once
// The lane grid: the occupancy map the standard mode lays its chart into at
// begin. Every grid row (a step of the actors' time line), lane and
// sub-slot holds which actor is there and in what phase of its flight; the
// scripts turn it into each actor's keyframes. The grid and the links live
// on the scratch (downward) cursor of the arena and go back in one step.
//
// Rows run from kGridTop to steps + 63; E = steps + 64 is the grid end and
// bounds every downward walk, row kGridTop every upward one.
#include "engine/core/arena.h"
#include "engine/core/types.h"
#include "game/ship/lane_actors.h"

constexpr i32 kGridTop = -64;
constexpr i32 kGridTail = 64;  // rows after the last chart step
constexpr i32 kGridLanes = 5;
constexpr i32 kGridSubSlots = 3;
constexpr i32 kGridActors = 1024;
constexpr i32 kGridLinksPerActor = 32;

enum GridCellType : u8 {
  kCellEmpty = 0,
  kCellRunStart = 1,    // first row of a carried run, anchored at itself
  kCellCarry = 2,       // rows of a carried run up to its event
  kCellCarryRing = 3,   // the same for ring steps
  kCellJoin = 4,        // ends where a further event joins the actor
  kCellJoinBeat = 5,    // ends where a beat object joins the actor
  kCellFlightEnd = 6,   // a flight ending at an event row
  kCellCommitted = 7,   // a committed hold to the end of a beat object or span
  kCellSpanStart = 8,
  kCellSpanEnd = 9,
  kCellMoveLeft = 10,
  kCellMoveRight = 11,
  kCellHold = 12,       // a hold in place; the actor leaves at its anchor
  kCellEntry = 13,      // the entry row of a new actor, anchored at itself
  kCellAfterEntry = 14, // the three rows after an entry row
  kCellWake = 15,       // up to four rows after a hold
  kCellTypes = 16,
};

// The keyframe kind each cell type's run produces (0: none).
extern const u8 kGridKeyframeKind[kCellTypes];

struct GridCell {
  LaneActor* actor;  // null when empty
  i16 anchor;        // the row the run ends at; -1 when empty
  u8 type;
  u8 unused;
};
static_assert(sizeof(GridCell) == 16);

struct GridRow {
  GridCell cells[kGridLanes][kGridSubSlots];
};

enum GridLinkKind : u8 {
  kLinkFire = 0,
  kLinkBeat = 1,
  kLinkItem = 2,
  kLinkSpan = 3,
  kLinkTarget = 4,
  kLinkObject = 5,
};

// A carried object. Its row is signed: carriers start above row 0.
struct GridLink {
  u16 object;
  i16 step;
  u8 kind;
  u8 lane;
  u8 sub_slot;
  u8 unused;
};
static_assert(sizeof(GridLink) == 8);

struct GridActorLinks {
  GridLink links[kGridLinksPerActor];
  u8 count;
};

// The placement rules, counted each time one yields a carrier (the
// validator's coverage lines name them by kGridRuleNames).
enum GridRule : u32 {
  kRuleAnchored,      // a carried run already ends at the row
  kRuleResplit,       // a carried run split at an earlier event
  kRuleJoinRun,       // the event joins a run ending later
  kRuleCommitted,     // the event falls into a committed hold
  kRuleHoldCut,       // a hold cut short, the cell taken as free
  kRuleHoldJoin,      // a hold diverted or marked for the event
  kRuleWalkJoin,      // the walk above the row met an actor to join
  kRuleNewCarrier,
  kRuleRowReuse,
  kRuleRowMove,       // a neighbour's hold moves into the lane
  kRuleRowDivert,     // a hold or wake at the row diverted
  kRuleRowNear,       // a hold or wake above the row diverted
  kRuleRowEntry,
  kRuleRowTake,       // the actor above takes the row and the path below
  kRuleSpanReuse,
  kRuleSpanMove,
  kRuleSpanDivert,
  kRuleSpanNear,
  kRuleSpanEntry,
  kRuleSegmentCut,
  kRuleForceHold,
  kRuleSplit,
  kRuleConvertEntry,
  kRuleAdvanceMove,
  kRuleCancelMove,
  kRuleRowLate,       // a new carrier right after the actor above leaves the lane
  kRuleRideAlong,     // no rule carried it: an actor at the row carries it unchanged
  kRuleRingResplit,   // a carried run in the nearest sub-slot re-split for a ring step
  kRuleRingMark,      // the actor in the nearest sub-slot marked to the ring step
  kRuleRingWalk,      // the walk above a free sub-slot met an actor to join
  kRuleRingRunAfter,  // a carried run right after the row starts again at it
  kRuleRingNew,       // a new carrier for a ring step
  kRuleRingFallback,  // no lane carried it: the remembered walk join
  kGridRules,
};
extern const char* const kGridRuleNames[kGridRules];

struct GridCounts {
  u32 refused_links;   // a 33rd object for one actor, or an actor past 1,024
  u32 refused_carves;  // no scratch room for the grid
  u32 nodes;           // script nodes written
  u32 builds;
  u32 actors;          // actors made by the last build (the spare not counted)
  u32 uncarried;       // events of the last build no rule found a carrier for
  u32 uncarried_kinds[6];  // every build's uncarried events, by link kind
  u32 rules[kGridRules];  // every build's placements, by rule
  u32 ring_steps;      // every build's ring steps
  u32 ring_unplaced;   // ring steps no lane carried (their flights stay unplaced)
  u32 leads;           // every build's links whose object took its carrier's depth value
  u32 cues;            // every build's grid cues queued
  u32 half_rows;       // every build's half-row actors
};
extern GridCounts g_grid_counts;

struct SegmentTable;
struct ShipFlight;
struct PlayChart;

// A timed item laid so far: the conflict rule reads its carrier row.
struct GridItemRow {
  i32 time;
  i32 lane;
  i32 row;
};

// The build's state. Actors are indexed from `actors` (the mode's one
// contiguous array).
struct LaneGridContext {
  GridRow* rows;  // rows[0] is row kGridTop
  i32 steps;
  i32 end;        // E
  GridActorLinks* links;  // kGridActors entries
  LaneActor* actors;
  i32 actor_count;
  u32 random;
  u8* scratch_mark;
  MemoryArena* arena;
  // New actors (lane_actor_alloc over the mode; tests give their own).
  LaneActor* (*alloc)(void* owner, u8 lane, u8 sub_slot, u8 state);
  void* owner;
  // A displaced actor becomes the owner's spare (null: dropped).
  void (*spare)(void* owner, LaneActor* actor);
  // What the placement rules read (null segments: one sub-slot, offset 0).
  const SegmentTable* segments;
  bool mirror;  // lanes of a set and neighbours visited right to left
  i32 lead;     // L
  i32 target_lead;  // T
  GridItemRow* items;  // the timed items laid so far
  i32 item_count;
  i32 item_capacity;
  i32 last_sub_slot;  // the sub-slot of the last placement that found a carrier
  // The ring steps' flights, one per chart word of type kind 2 or 3 in
  // chart order (null: none kept), and the last ring step each lane took.
  ShipFlight* flights;
  i32 flight_count;
  i32 ring_last_entry[kGridLanes];
};

// Called with the finished grid and links just before a build releases
// them (null in the game; the checks over generated charts set it).
extern void (*g_lane_grid_inspect)(LaneGridContext* ctx);

// One lane and sub-slot of one actor: what every cell writer acts on.
struct GridPen {
  LaneGridContext* ctx;
  LaneActor* actor;
  i32 lane;
  i32 sub_slot;
};

// The carrier lead: half a second of steps, rounded up.
i32 lane_grid_carrier_lead(f32 steps_per_second);
// The target lead from the targets' look-ahead x: floor(x - 4), as the
// nearest integer of 2(x - 4) - 0.5 halved by an arithmetic shift.
i32 lane_grid_target_lead(f32 look_ahead);

// Carves and clears the grid and links from the scratch cursor; false
// (counted, nothing kept) when there is no room.
bool lane_grid_carve(LaneGridContext* ctx, MemoryArena* arena, i32 steps, LaneActor* actors, u32 random);
// The scratch cursor back to its value before the carve.
void lane_grid_release(LaneGridContext* ctx);

// The cell at (row, lane, sub-slot); null outside the grid.
GridCell* lane_grid_cell(LaneGridContext* ctx, i32 row, i32 lane, i32 sub_slot);
// Writes rows [first, last] of one lane and sub-slot as one run.
void lane_grid_write_run(LaneGridContext* ctx, i32 first, i32 last, i32 lane, i32 sub_slot, LaneActor* actor, u8 type,
                         i16 anchor);
// A link for the actor; false (counted) past 32 links or 1,024 actors.
bool lane_grid_link_add(LaneGridContext* ctx, const LaneActor* actor, GridLink link);

// One keyframe node of an actor's script.
struct GridScriptNode {
  u16 actor;
  i16 step;
  u8 kind;
  u8 unused;
  u32 order;  // the order the walk met it
};

// The grid as keyframe nodes (at most capacity), sorted by actor and step,
// a node before those of an equal step met earlier. A kind-5 node sets its
// actor's lays-spans flag. Returns the node count.
i32 lane_grid_scripts(LaneGridContext* ctx, GridScriptNode* nodes, i32 capacity);

// ---- Cell writers (one lane and sub-slot of one actor) -------------------------------------
// Upward walks stop at row kGridTop, downward ones at E.

// From r upwards every visited cell gets {r, y}: empty cells are claimed up
// to the first occupied one, whose run is relabelled. With old type 15 the
// actor's own hold and wake cells are relabelled instead. old_type < 0:
// the type of cell r.
void lane_grid_mark_run(GridPen pen, i32 r, u8 y, i32 old_type = -1);
// From r upwards while the cell is the actor's and its type is in the set
// (a bit per type): {r, y}.
void lane_grid_relabel(GridPen pen, i32 r, u32 type_set, u8 y);
// From r downwards while the cell is the actor's: emptied.
void lane_grid_clear_run(GridPen pen, i32 r);
// The row before the first row in [f, min(c + 1, E)) that some actor holds
// other than as a wake; c when there is none.
i32 lane_grid_hold_end(GridPen pen, i32 c, i32 f);
void lane_grid_lay_hold(GridPen pen, i32 f, i32 c);
void lane_grid_wake(GridPen pen, i32 r);
void lane_grid_hold_extend(GridPen pen, i32 r);
// Rows s + 1 to r {r, y}, row s {s, 1}.
void lane_grid_carried_run(GridPen pen, i32 r, i32 s, u8 y);
// The hold after an event row r up to the next multiple of 16 past the end n
// (a beat object holds {n, 7} to its end), cut before another actor.
void lane_grid_carrier_hold(GridPen pen, i32 r, i32 n, bool beat);
// A new carrier (state 2) with its run from s to r and its hold; null when
// no actor could be had.
LaneActor* lane_grid_new_carrier(GridPen pen, i32 r, i32 n, i32 s, bool beat, bool ring);
// A new actor entering at s, flying to r and holding to c.
LaneActor* lane_grid_entry(GridPen pen, i32 s, i32 r, i32 c);
// A new actor entering at s, laying a span from a to e and holding to c.
LaneActor* lane_grid_entry_span(GridPen pen, i32 s, i32 a, i32 e, i32 c);
// The first multiple of 16 at least n + 2 (for n >= -17).
inline i32 lane_grid_hold_target(i32 n) { return ((n + 17) / 16) * 16; }
// Ends the hold at h, diverted to an event at r with type y: false when
// another actor holds a row from h + 1 to r + 1.
bool lane_grid_divert_hold(GridPen pen, i32 h, i32 r, u8 y, i32 old_type);
// The same when cell r is empty or the actor's (its type the old one; 15
// when empty).
bool lane_grid_divert_hold_at(GridPen pen, i32 r, u8 y, i32 h);
// The actor holds cell r and lane + d is free (or a wake) from r to m.
bool lane_grid_move_check(GridPen pen, i32 r, i32 m, i32 d);
// The actor's run ends at r with a move of d lanes; its rows after r go.
void lane_grid_leave_lane(GridPen pen, i32 r, i32 d);
// The actor moves into lane + d to fly to r and hold there.
bool lane_grid_try_move(GridPen pen, i32 r, i32 d);
// The actor moves into lane + d to lay a span from a to e.
bool lane_grid_try_move_span(GridPen pen, i32 a, i32 e, i32 d);
// Rows from f that the giving actor holds pass to the receiving one,
// following its lane moves; so do its links in [f, the row the walk
// stopped at).
void lane_grid_hand_over(GridPen pen, i32 f, LaneActor* receiving);
// The receiving actor takes the giving one's path from row f: a carried
// run starting at f becomes the receiver's join, an entry at f its flight.
void lane_grid_take_path(GridPen pen, i32 f, LaneActor* receiving);

// ---- Placement (lane_grid_place.cpp) -------------------------------------------------------

// Sub-slots of the segment at a step (1 without a table).
i32 lane_grid_sub_slots(const LaneGridContext* ctx, i32 step);
// The offset of sub-slot j in the segment at a step (0 when none).
i32 lane_grid_offset(const LaneGridContext* ctx, i32 step, i32 j);
// The slot row of step s in sub-slot j: s + the offset; false when the
// segment has no such sub-slot.
bool lane_grid_slot_row(const LaneGridContext* ctx, i32 s, i32 j, i32* row);

// The carrier of a fire event (end = t) or a beat object (beat, end = the
// run's end) in a lane; its row in *row. Null when every candidate cell is
// refused.
LaneActor* lane_grid_place(LaneGridContext* ctx, i32 lane, i32* row, i32 t, i32 t2, bool beat);
// The carrier of a timed item, event target or chart object at step t
// (rows t + 4 + the sub-slot's offset, k sub-slots).
LaneActor* lane_grid_place_in_row(LaneGridContext* ctx, i32* row, i32 t, i32 lane, i32 k);
// The carrier of a lane span from a to e.
LaneActor* lane_grid_place_span(LaneGridContext* ctx, i32 a, i32 e, i32 lane);
// A beat object's hold forced through to its end n: the run containing row
// a ends at d; every other actor holding a row from d + 1 to n + 1 gives its
// path from there to this one (an actor left with no cell becomes the
// spare, another's flight ends before that row); then the run's rows up to
// n become {n, 7}.
void lane_grid_force_hold(GridPen pen, i32 a, i32 n);
// Holds at row a whose actor held every row from a - lag are cut there.
void lane_grid_segment_change(LaneGridContext* ctx, i32 a, i32 lag);
// The carriers of the ring run starting at chart step b in type lane q:
// its k-th ring step (the chart words of type kind 2 or 3 from b to the
// step before the next kind-4 word) fills flight first_flight + k when a
// lane carries it. Holds are cut at the run's start first. Returns the
// steps placed; *first_filled the first flight filled (-1: none).
i32 lane_grid_category2(LaneGridContext* ctx, const PlayChart* chart, i32 b, i32 q, i32 first_flight,
                        i32* first_filled);

// ---- After the scripts (lane_grid_leads.cpp) -----------------------------------------------

struct SongPlay;
struct StandardLevelMode;
struct BeatObjectPool;
struct LevelEffectSet;
struct LevelEffectEntry;

// The lists the carriers' depth values go to (null members: skipped).
struct GridLeadLists {
  SongPlay* sp;                  // hit entries, through the ship host table
  StandardLevelMode* mode;       // its items, targets, spans and actors
  BeatObjectPool* beats;
  const LevelEffectSet* effects;
};

// Marks the half-row actors (only when the mode's 0x01 effect list holds
// entries): of the candidates (an actor in sub-slot 1 or 2 that lays no
// spans and carries no targets or chart objects, whose first flight has the
// sub-slot above free down to its hold's end, and whose shifted depth
// meets no other carrier's timed item in its lane), n are drawn from the
// context's random state, n the actors' share of the 0x01 list among the
// 0x01 and general lists rounded half to even. Returns the actors marked.
i32 lane_grid_half_rows(LaneGridContext* ctx, StandardLevelMode* mode, i32 lead);
// Whether the actor qualifies for a half row (b: the row its hold ends).
bool lane_grid_half_row_candidate(LaneGridContext* ctx, const LaneActor* actor, i32 lead, i32* b);

// The actor's effect entry in the set; null when it has none.
const LevelEffectEntry* lane_grid_actor_entry(const LevelEffectSet* set, const LaneActor* actor);
// Every link's object takes its carrier's depth value: a hit entry's display
// value and a beat object's lead at its step, a timed item's end from its
// carrier row, an event target's start depth; a span is attached to its
// actor. Returns the links served.
i32 lane_grid_leads(LaneGridContext* ctx, const GridLeadLists& lists);

constexpr u32 kGridCueFlight = 65;       // a ship flight's start, queued to end there
constexpr u32 kGridCueCarryEnd = 54;     // a carried run's event row: ends there
constexpr u32 kGridCueCarryStart = 55;   // ... and starts there
constexpr u32 kGridCueJoin = 68;         // a join's row
// The grid cues on song play's sound time line: the ship flights by start
// (a flight never placed queues nothing), then every carried run and join
// at its own row, at the view position of its sub-slot's offset in its
// lane. Returns the cues queued.
i32 lane_grid_cues(LaneGridContext* ctx, SongPlay* sp);
