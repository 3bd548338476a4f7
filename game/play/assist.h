#pragma once
// Adaptive difficulty: an assist value in [0, 1] per level and difficulty,
// kept in the save image's options block. A run starts with its cell's
// value (the rewards read it: higher favours the player less); a good
// finished run raises it, a failed run that came close lowers it, and a
// cell never played is estimated from its nearest played neighbours.
//
// The cells come from the stored file: a value that is not finite, or lies
// outside [0, 1] and is not -1, reads as never set, and a remembered level
// of 10 or more or difficulty of 6 or more (other than 255) reads as none.
// While the save loads there is no table: a run gets 0.5 and nothing is
// written.
#include <cstddef>

#include "engine/core/types.h"
#include "game/progress/save_image.h"

constexpr u32 kAssistCells = kSaveCells;  // level x 6 + difficulty
constexpr u8 kAssistNone = 255;
constexpr f32 kAssistUnset = -1.0f;

// The table inside the options block: 60 cells at byte 4, then the
// remembered pair (level, difficulty) at byte 724.
constexpr u32 kAssistCellsOffset = 4;
constexpr u32 kAssistPairOffset = 724;
static_assert(offsetof(SaveOptions, assist) == kAssistCellsOffset);
static_assert(offsetof(SaveOptions, assist_tail) == kAssistPairOffset);
static_assert(kAssistCellsOffset + kAssistCells * sizeof(AssistCell) == kAssistPairOffset);

// The table and what it reads beside it: the image's level cells (their
// finished flags; null: none finished) and the options block's current
// level per difficulty (null: none).
struct AssistTable {
  AssistCell* cells;
  u8* pair;  // [0] level, [1] difficulty, kAssistNone when none
  const ScoreCell* level_cells;
  const u8* selection;  // per difficulty
};

// The table of the live options block; cells null while the save loads.
AssistTable game_assist_table_live();

// Every cell never set, fail counts 0, the remembered pair none.
void game_assist_reset(AssistTable* t);

// A cell's value as read (kAssistUnset when never set or unreadable).
f32 game_assist_cell_value(const AssistTable* t, u32 difficulty, u32 level);

// The value for difficulty d and level l by the three rules; stored in its
// cell.
f32 game_assist_value(AssistTable* t, u32 difficulty, u32 level);
// The estimate from the nearest finished cells above, then below; 0.5
// without any.
f32 game_assist_estimate(const AssistTable* t, u32 difficulty, u32 level);

// The run's assist value: 0 in the tutorial, 1 for play kind 255, else the
// value above (0.5 without a table).
f32 game_assist_for_run(AssistTable* t, bool tutorial, u32 play_kind, u32 difficulty, u32 level);

// What a finished or failed run hands over.
struct AssistRun {
  f32 assist;           // the run's assist value
  f32 accuracy;         // 0-1
  f32 seconds_rewound;
  f32 bad_per_step;     // bad shots per chart step so far
  f32 health;           // remaining fraction
  f32 progress;         // song progress 0-1
};

// After a finished run: the new value (at least a + 0.05, at most 1), the
// remembered pair and the next level's cell.
f32 game_adapt_raise_after_finish(AssistTable* t, u32 difficulty, u32 level, const AssistRun& run);
// After a failed run that came close: the lowered value, or the run's
// assist unchanged when a gate is shut.
f32 game_adapt_lower_after_fail(AssistTable* t, u32 difficulty, u32 level, const AssistRun& run);

// Song play's own: the run's value at the player's start, and the raise
// and lowering over the first player's record.
f32 play_assist_lookup(u32 level, u32 difficulty);
void play_assist_raise(u32 level, u32 difficulty);
void play_assist_lower();

// Counts for the run's feedback line.
struct AssistCounts {
  u32 raised;
  u32 lowered;
};
extern AssistCounts g_assist_counts;
