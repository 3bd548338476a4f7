#pragma once
// Level mode 2: the set piece. Its controller turns the chart into the
// timed items (row 1), the event targets (row 3), the grabs (row 7) and the
// sweeps (row 8), and the set piece that throws, launches, grabs and sweeps
// them (game/modes/kind2_body.h); every frame it retires the hazards scored
// after a backwards step, moves the set piece (which scores the hazards),
// then the targets and the items.
//
// Song play is reached through g_ship_host (game/ship/ship_host.h). Rows
// other than 1, 3, 7 and 8, and row-7 and row-8 lanes at or above the lane
// count, are ignored and counted; a chart without a typed step sets the set
// piece up at step 0 after the scan (counted); a window no arm is free for
// is dropped (counted) while its item or hazard still scores.
#include "engine/core/types.h"
#include "game/modes/kind2_body.h"
#include "game/ship/event_targets.h"
#include "game/ship/level_mode.h"
#include "game/ship/timed_items.h"

struct Kind2BeginCounts {
  u32 ignored_rows;   // first-event rows that make nothing here
  u32 ignored_lanes;  // row-7 and row-8 lanes at or above the lane count
  u32 untyped;        // 1 when no step was typed: set up at step 0
  u32 windows;        // arm windows made
  u32 dropped;        // windows no arm was free for
  u32 merged;         // item windows merged into an arm's last
  u32 refused;        // windows, keys or markers the lists could not hold
};

struct alignas(16) Mode2Controller {
  LevelMode base;
  SetPiece set_piece;
  EventTargetPool targets;
  TimedItemPool items;
  Kind2BeginCounts counts;
};

extern const LevelModeOps kKind2Ops;

// The parts the controller's slots reach, in the order each slot calls
// them (tests put recorders in place).
struct Kind2PartOps {
  void (*hazards_retire)(HazardList* list, f32 x, f32 w, SongPlay* song_play);
  void (*setpiece_reset)(SetPiece* s);
  void (*setpiece_update)(SetPiece* s, f32 x);
  void (*setpiece_draw)(SetPiece* s, const void* view);
  void (*targets_reset)(EventTargetPool* pool);
  void (*targets_update)(EventTargetPool* pool, f32 now, u8 backwards);
  void (*targets_draw)(EventTargetPool* pool, const void* view);
  void (*items_reset)(TimedItemPool* pool);
  void (*items_update)(TimedItemPool* pool, f32 t, f32 steps_per_second, u8 backwards);
  void (*items_draw)(TimedItemPool* pool, const void* view, f32 steps_per_second);
};
extern Kind2PartOps g_kind2_parts;
extern const Kind2PartOps kKind2PartOpsDefault;

// A controller from the level arena's upward cursor: the table and the set
// piece's modifier records in place; null when the arena cannot hold it.
LevelMode* kind2_construct();
// The controller of a level mode, or null for any other mode.
Mode2Controller* kind2_of(LevelMode* mode);
const Mode2Controller* kind2_of(const LevelMode* mode);

// The run line: "mode 2: grabs G credited C hit H, sweeps S credited C
// touched T, windows W dropped D" (without the prefix); 0 when the mode is
// not 2.
u32 kind2_line(const LevelMode* mode, char* out, u32 size);
// The hazard records' stamps and rows into a digest.
u32 kind2_digest(const LevelMode* mode, u32 hash);
