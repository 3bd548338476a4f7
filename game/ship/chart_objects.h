#pragma once
// Chart objects: the shots made from chart steps of event rows 4, 5 and 6.
// Every object is a chain of parts flying across the lane field; the first
// part that sweeps through the ship's box strikes it and its object scores
// the strike row, and an object that no part strikes scores its pass row at
// its pass time. Held runs (rows 5 and 6) sound a looping hold cue in their
// lane while they cover the song position. Times are song positions in
// chart steps; field points are (depth, lane, height).
//
// The pool's arrays come from the level arena at the level mode's begin, in
// chart order; nothing is allocated afterwards. An object the build counts
// but no placement fills keeps pass time, end and every part's time and
// enter step at +1e30: it never shows, strikes or passes.
#include "engine/core/types.h"
#include "game/common/score_stamp.h"

struct SongPlay;
struct PlayView;
struct PlayChart;
struct SegmentTable;

constexpr u32 kObjectLanes = 5;
constexpr u32 kKind4Parts = 20;
constexpr u8 kObjectRowFree = 29;
// Score rows by kind: strike and pass.
constexpr u8 kObjectStrikeRow[3] = {19, 21, 23};
constexpr u8 kObjectPassRow[3] = {20, 22, 24};
// The hold cue whose variation n loops in lane n, and the unbound marker
// of the binding table.
constexpr u32 kHoldCueRow = 49;
constexpr u32 kObjectsDrawOption = 6;
constexpr f32 kObjectFar = 1e30f;

struct ChartObjectPart {
  f32 position[3];  // where the part is at its own time
  f32 velocity[3];  // displacement per step
  f32 enter;        // the step at which it comes into view, less half a step
  f32 time;
  f32 hit_time;     // +1e30 while unstruck
  f32 checkpoint_hit_time;
  u8 lane;          // lane colour index
};

struct ChartObject {
  ChartObjectPart* parts;
  i32 part_count;
  ScoredEvent scored;  // time -1e30 and row 29 while free
  f32 end;
  f32 pass_time;
  u8 kind;  // 4, 5 or 6
  u8 lane;
  ScoredEvent checkpoint;
};

struct HoldVoice {
  u32 handle;  // 0: none
  u8 backwards;
  f32 start;   // -1e30 while idle
  f32 loop;    // steps; 0: the lane has no hold voice
};

struct ChartObjectPool {
  ChartObject* objects;
  i32 count;
  SongPlay* song_play;
  u32 seed;
  HoldVoice voices[kObjectLanes];
  f32 previous;      // the song position the last update tested from
  u32 player;
  // Counts for the checks.
  u32 unplaced;      // objects counted by the build that no placement filled
  u32 skipped_cues;  // cue pushes of an unbound row
  u32 refused_parts; // parts the arena could not hold
};

// ---- Build and placement -------------------------------------------------------------------

// Counts the objects of the chart (both event fields of each step, the low
// one first) and carves their arrays from the level arena; every object
// unplaced and free. The hold voices' loop lengths from cue 49.
void stdmode_chart_objects_build(ChartObjectPool* pool, SongPlay* song_play, const PlayChart* chart);
// Part counts of the chart's objects in chart order into `out` (up to
// `capacity`); the number of objects.
u32 stdmode_chart_objects_count(const PlayChart* chart, u32* out, u32 capacity);
// Part n of an object with its enter step from the view depth.
void stdmode_part_init(ChartObject* object, i32 n, const f32* position, const f32* velocity, f32 time, u8 lane);
// A row-4 object n: 20 parts at the start point's field point P, fanned
// through lane `lane` ± w; start is a view point (x, y, height).
void stdmode_kind4_objects_place(ChartObjectPool* pool, i32 index, const f32* start, f32 time, u8 lane);
void stdmode_kind5_place(ChartObjectPool* pool, i32 index, const f32* start, f32 speed, f32 step, u8 lane);
void stdmode_kind6_place(ChartObjectPool* pool, i32 index, const f32* start, f32 speed, f32 step, u8 from_lane,
                         u8 to_lane);
// The row of the kind-4 table for a lane count (2 to 5): spacing, angle
// step in degrees and the index X per lane.
struct Kind4Fan {
  f32 spacing;
  f32 degrees;
  u8 split[kObjectLanes];
};
const Kind4Fan* stdmode_kind4_fan(u32 lanes);

// Until the lane grid carries them, the chart walk places every row-4
// object itself: its time the sub-slot-0 slot row of its step + 4, its
// start the view position of that slot's offset in the carrier's lane,
// aimed at the lowest lane of its lane bits.
void stdmode_chart_objects_fill_row4(ChartObjectPool* pool, const PlayChart* chart, const SegmentTable* segments);

// ---- Running -------------------------------------------------------------------------------

void stdmode_chart_objects_reset(ChartObjectPool* pool);
void stdmode_chart_objects_update(ChartObjectPool* pool);
void stdmode_chart_objects_advance_to(ChartObjectPool* pool, f32 t);
void stdmode_chart_objects_step(ChartObjectPool* pool, f32 t);
void stdmode_chart_objects_save(ChartObjectPool* pool);
void stdmode_chart_objects_restore(ChartObjectPool* pool);
// One positioned cue per kind-4 object at 2 round((t + end) / 2).
void stdmode_chart_objects_queue_cues(ChartObjectPool* pool, f32 t);
void stdmode_chart_objects_draw(ChartObjectPool* pool, const PlayView* view);

// Whether a run covers s, and its lane then.
bool stdmode_object_held(const ChartObject* object, f32 s, u32* lane);
// The first fraction in [0, 1] at which the field-plane sweep a -> b meets
// the box [d0, d1] x [l0, l1]; 0 when it starts inside, -1 when it misses.
f32 stdmode_sweep_box(f32 ax, f32 ay, f32 bx, f32 by, f32 d0, f32 d1, f32 l0, f32 l1);
// The loop grid's start at or before d for a loop starting at s, length e.
f32 stdmode_loop_align(f32 d, f32 s, f32 e);
// The hold voices for a held-lane mask.
void stdmode_hold_voices_drive(ChartObjectPool* pool, u32 held_mask, f32 now, bool backwards);

// Objects scored with a strike row and with a pass row.
void stdmode_chart_objects_tally(const ChartObjectPool* pool, u32* struck, u32* passed);

// ---- The lane solver's danger table --------------------------------------------------------

struct DangerTables {
  u8* lanes[kObjectLanes];  // steps × 5 entries each, (step, lane)
  u8* only_free;            // steps entries; 255 none
  u32 steps;
  u32 lane_count;
};
void stdmode_objects_danger_table(const ChartObjectPool* pool, DangerTables* tables);
