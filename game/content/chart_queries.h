#pragma once
// Read-only queries over a chart and its segment table: counts of events
// of a kind, the extent of runs, and moves of a chart step forwards or
// backwards by a segment's sub-slot offsets. Terms: the kind is bits 21-23
// of a word, the lane field bits 18-20, the first event field bits 0-8
// (lanes 0-4, row 5-8). Only the first event field is read.
//
// Segment moves take and return whole chart steps; -1 means no step. The
// segment of a step is the last one starting at or before it, or the first
// when it lies before every start.
#include "engine/core/types.h"
#include "game/content/chart.h"

// Lanes set in the first event fields of row `row`, over `count` words.
u32 chart_count_lanes_of_row(u32 row, u32 count, const u32* words);
// Runs of consecutive row-2 words, counted per lane below the chart's lane
// count (at most 5).
u32 chart_count_row2_runs(const PlayChart* chart);
u32 chart_count_row4(const PlayChart* chart);
// Kind-1 words with start <= index < end; 0 when start >= end.
u32 chart_count_kind1_range(u32 end, const PlayChart* chart, u32 start);
u32 chart_count_kind2(const PlayChart* chart);
u32 chart_count_kind2_or_3(const PlayChart* chart);
// Runs of kind-5 words; a lane-field change starts a new run.
u32 chart_count_beat_runs(const PlayChart* chart);
// The first index after the beat run starting at `index` (the step count
// at the chart's end).
u32 chart_beat_run_end(u32 index, const PlayChart* chart);
// The first index after `index` whose word has kind 4; the step count when
// the chart holds none.
u32 chart_next_kind4_index(u32 index, const PlayChart* chart);

// The index of the segment of `step` (0 for an empty table).
u32 chart_segment_find(const SegmentTable* table, f32 step);
i32 chart_segment_step_after(const SegmentTable* table, i32 step, u32 sub_slot);
i32 chart_segment_step_after_from(const SegmentTable* table, u32 segment, i32 step, u32 sub_slot);
i32 chart_segment_step_before(u32 sub_slot, const SegmentTable* table, i32 step);
i32 chart_segment_step_before_from(u32 segment, u32 sub_slot, const SegmentTable* table, i32 step);
// The step minus its segment's last offset.
i32 chart_segment_back_last(const SegmentTable* table, i32 step);
i32 chart_segment_back_last_from(u32 segment, const SegmentTable* table, i32 step);
