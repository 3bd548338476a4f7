#pragma once
// A song chart as the game reads it: one 32-bit word per chart step (layout
// in game/content/chart_word.h) and the segment table that gives, for each
// stretch of the chart, the step offsets of its sub-slots. Song play, the
// level modes and the ship share these records.
#include "engine/core/types.h"

struct SongChart {
  const u32* words;  // one per chart step
  u32 step_count;
  u32 lane_count;    // 2, 3, 3, 4, 4, 5 by difficulty
  u32 fourth;        // 1 in every chart; the lane grid reads it
};

struct ChartSegment {
  f32 start_step;
  u32 sub_slots;
  const u8* offsets;  // one step offset per sub-slot
};

struct SegmentTable {
  const ChartSegment* segments;  // sorted by start step, the first at 0
  u32 count;
};

// The chart a song play reads (the record's words, or their mirrored copy).
struct PlayChart {
  const u32* words;
  u32 step_count;
  u32 lane_count;
  u32 fourth;
};
