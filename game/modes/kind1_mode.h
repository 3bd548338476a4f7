#pragma once
// Level mode 1: the controller of the level fought against the creature
// (kind1_creature.h). Its begin reads the chart once: fire events become
// shots at the creature's parts, type-kind-2 events the ship flights it
// launches, row-1 and row-2 events the timed items and lane spans its
// carriers bring into the lanes, row-4 events chart objects placed on it.
// It fills song play's hit list, rings, flights and sound time line through
// the ship host table and bakes the creature's motion. Every other slot
// forwards to the owned parts in a fixed order; the mode scores nothing of
// its own and keeps nothing of its own over a checkpoint.
#include "engine/core/types.h"
#include "game/modes/kind1_creature.h"
#include "game/ship/chart_objects.h"
#include "game/ship/lane_spans.h"
#include "game/ship/level_mode.h"
#include "game/ship/timed_items.h"

// The sound time line's capacities the mode asks for.
constexpr u32 kKind1LiveEvents = 1536;
constexpr u32 kKind1ScratchEvents = 2048;
constexpr u32 kKind1ArrivalCue = 70;
constexpr u32 kKind1FlightCue = 65;
// Timed items: the lead from an item's step to its end, less the depth the
// creature's carriers stand at.
constexpr f32 kKind1ItemLead = 4.0f;
constexpr f32 kKind1ItemDepth = 12.0f;
constexpr f32 kKind1ItemReach = 7.039f;

struct Kind1LevelMode {
  LevelMode base;  // the operations table
  Kind1SetPiece setpiece;
  LaneSpanPool spans;
  ChartObjectPool objects;
  TimedItemPool items;
};

// What the last begin counted, for the run's mode line.
struct Kind1Counts {
  u32 begins;
  u32 carriers;           // carriers with keys
  u32 lane_events[4];     // by type
  u32 keys;
  u32 refused_movers;
  u32 uncarried;          // items and spans without a carrier
  u32 empty_carriers;     // carriers whose mover was never made
  u32 fires_off_lanes;    // fires whose type lane is past the lane count
  u32 refused_keys;
  u32 refused_records;    // working records the arena could not hold
  // The creature's parts that come into play, its baked poses and the
  // intro rays that met no shape.
  u32 turrets;
  u32 segments;
  u32 members;
  u32 poses;
  u32 rays_missed;
  // Plain shots, and those whose ray met no part of the creature (depth 100).
  u32 plain_shots;
  u32 plain_past;
  // The spinning parts the draws turned (the body's and each carrier's in
  // play, per draw; none without their records) and 1 when the light
  // record of lights 10-13 came from the level.
  u32 spins_turned;
  u32 light_from_level;
  // The mesh-part draws that carried their part matrices (the spinning
  // part at its turn) and the shells of the rows' effect templates.
  u32 parts_posed;
  u32 shells;
};
extern Kind1Counts g_kind1_counts;

// The calls the slots make into the owned parts, in one table so that each
// slot's order can be watched; filled with the parts' own operations.
struct Kind1PartOps {
  void (*spans_reset)(LaneSpanPool*);
  void (*spans_update)(LaneSpanPool*, f32 t, f32 lane_position, i32 target_lane, u8 backwards);
  void (*spans_advance_to)(LaneSpanPool*, f32 t);
  void (*spans_step_to)(LaneSpanPool*, f32 t);
  void (*spans_draw)(LaneSpanPool*, const void* view);
  void (*spans_save)(LaneSpanPool*);
  void (*spans_restore)(LaneSpanPool*);
  void (*items_reset)(TimedItemPool*);
  void (*items_update)(TimedItemPool*, f32 t, f32 steps_per_second, u8 backwards);
  void (*items_advance_to)(TimedItemPool*, f32 t);
  void (*items_drop_older)(TimedItemPool*, f32 t);
  void (*items_draw)(TimedItemPool*, const void* view, f32 steps_per_second);
  void (*items_park_pending)(TimedItemPool*);
  void (*objects_reset)(ChartObjectPool*);
  void (*objects_update)(ChartObjectPool*);
  void (*objects_advance_to)(ChartObjectPool*, f32 t);
  void (*objects_step)(ChartObjectPool*, f32 t);
  void (*objects_draw)(ChartObjectPool*, const PlayView* view);
  void (*objects_save)(ChartObjectPool*);
  void (*objects_restore)(ChartObjectPool*);
  void (*setpiece_reset)(Kind1SetPiece*);
  void (*setpiece_update)(Kind1SetPiece*);
  void (*setpiece_draw)(Kind1SetPiece*, const PlayView* view);
  // Begin's motion build over the lane lists the scan filled.
  bool (*build_motion)(Kind1SetPiece*, u32 events, f32 steps_per_second);
};
extern Kind1PartOps g_kind1_parts;
extern const Kind1PartOps kKind1PartOpsDefault;

extern const LevelModeOps kKind1ModeOps;

// A mode-1 controller from the level arena's upward cursor with its table
// written; null when the arena cannot hold it.
LevelMode* kind1_create();
// The mode-1 record of a level mode, or null for any other mode.
Kind1LevelMode* kind1_of(LevelMode* mode);
const LaneSpanPool* kind1_span_pool(const LevelMode* mode);
const ChartObjectPool* kind1_object_pool(const LevelMode* mode);

// Slot 0: builds everything from the chart record.
void kind1_begin(LevelMode* mode, SongPlay* sp, const ChartRecord* chart);
// The end step of a row-1 item at t: t + 4 + (12 - h x 0.4 x 7.039 / D),
// h the wide factor (aspect x 0.5625 x 1.6 for one player, 0.592 for two),
// D the play view's depth scale.
f32 kind1_item_end(f32 t, f32 aspect, u32 players, f32 depth_scale);
// What a chart's begin planned, for the content checks: a sound chart
// refuses no mover, leaves no carrier without keys, gives the chain and
// the swarm all their shots and meets the body with every intro ray.
struct Kind1ChartCheck {
  u32 carriers;
  u32 refused_movers;
  u32 empty_carriers;
  u32 uncarried;
  u32 refused_records;
  u32 segments;     // chain segments that come into play
  u32 members;      // swarm members that come into play
  u32 rays_missed;  // intro rays that met no shape of the body
};
// Runs begin on a controller carved here and given back afterwards; the
// host table answers the chart and the run's settings as in a run.
Kind1ChartCheck kind1_check_begin(SongPlay* sp);
// The run's mode line (no newline); 0 when no mode-1 begin ran.
u32 kind1_mode_line(char* out, u32 size);
