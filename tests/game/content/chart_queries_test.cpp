// The chart queries over hand-packed words and over both segment layouts
// the level tables use: one segment of three sub-slots, and three segments
// with a one-sub-slot stretch in the middle.
#include <gtest/gtest.h>

#include <vector>

#include "game/content/chart_queries.h"
#include "game/content/chart_word.h"

namespace {

u32 word(u8 lanes_a, u8 row_a, u8 lanes_b = 0, u8 row_b = 0, u8 type_lane = 0, u8 kind = 0) {
  return chart_word_pack(ChartWordFields{{lanes_a, lanes_b}, {row_a, row_b}, type_lane, kind, 0, 0});
}
u32 typed(u8 kind, u8 type_lane) { return word(0, 0, 0, 0, type_lane, kind); }

PlayChart chart_of(const std::vector<u32>& w, u32 lanes = 5) {
  return PlayChart{w.data(), static_cast<u32>(w.size()), lanes, 1};
}

TEST(ChartQueries, CountsReadOnlyTheFirstEventField) {
  const std::vector<u32> w = {
      word(0b10101, 1),        // 3 lanes of row 1
      word(0b00011, 1),        // 2 more
      word(0b00001, 2, 0b11, 1),  // row 1 only in the second field: not counted
      word(0b00100, 4),        // row 4
      word(0, 0, 2, 4),        // row 4 only in the second field
      word(0b00110, 4),        // another row-4 word
  };
  const PlayChart c = chart_of(w);
  EXPECT_EQ(chart_count_lanes_of_row(1, c.step_count, c.words), 5u);
  EXPECT_EQ(chart_count_lanes_of_row(1, 1, c.words), 3u);
  EXPECT_EQ(chart_count_lanes_of_row(4, c.step_count, c.words), 3u);  // lane sets are counted whatever the row
  EXPECT_EQ(chart_count_row4(&c), 2u);
}

TEST(ChartQueries, RowTwoRunsAreCountedPerLaneBelowTheLaneCount) {
  const std::vector<u32> w = {
      word(0b00011, 2),  // lanes 0 and 1 start runs
      word(0b00010, 2),  // lane 1 goes on; lane 0 ends
      word(0b00001, 2),  // lane 0 starts again; lane 1 ends
      word(0, 0, 0b111, 2),  // row 2 only in the second field ends every run
      word(0b00101, 2),  // lanes 0 and 2 start
      word(0b11000, 2),  // lanes 3 and 4 lie beyond a 3-lane chart
  };
  PlayChart c = chart_of(w, 3);
  EXPECT_EQ(chart_count_row2_runs(&c), 5u);
  c.lane_count = 5;
  EXPECT_EQ(chart_count_row2_runs(&c), 7u);
  c.lane_count = 9;  // never more than five lanes
  EXPECT_EQ(chart_count_row2_runs(&c), 7u);
}

TEST(ChartQueries, KindCountsAndRanges) {
  const std::vector<u32> w = {typed(1, 0), typed(2, 1), typed(3, 1), typed(1, 2), typed(3, 1), typed(4, 1), typed(1, 4)};
  const PlayChart c = chart_of(w);
  EXPECT_EQ(chart_count_kind2(&c), 1u);
  EXPECT_EQ(chart_count_kind2_or_3(&c), 3u);
  struct Range {
    u32 start, end, count;
  };
  for (const Range r : {Range{0, 7, 3}, Range{1, 4, 1}, Range{3, 3, 0}, Range{5, 2, 0}, Range{6, 7, 1}, Range{0, 0, 0}}) {
    EXPECT_EQ(chart_count_kind1_range(r.end, &c, r.start), r.count) << r.start << ".." << r.end;
  }
}

TEST(ChartQueries, BeatRunsBreakOnAnotherLaneOrAnotherKind) {
  const std::vector<u32> w = {typed(5, 1), typed(5, 1), typed(5, 2), typed(0, 0), typed(5, 2), typed(5, 2)};
  const PlayChart c = chart_of(w);
  EXPECT_EQ(chart_count_beat_runs(&c), 3u);
  EXPECT_EQ(chart_beat_run_end(0, &c), 2u);
  EXPECT_EQ(chart_beat_run_end(2, &c), 3u);
  EXPECT_EQ(chart_beat_run_end(4, &c), 6u);  // the run reaches the chart's end
}

TEST(ChartQueries, NextKindFourStopsAtTheChartsEnd) {
  const std::vector<u32> w = {typed(2, 1), typed(3, 1), typed(3, 1), typed(4, 1), typed(2, 0), typed(3, 0)};
  const PlayChart c = chart_of(w);
  EXPECT_EQ(chart_next_kind4_index(0, &c), 3u);
  EXPECT_EQ(chart_next_kind4_index(2, &c), 3u);
  EXPECT_EQ(chart_next_kind4_index(3, &c), 6u);  // only after the given index
  EXPECT_EQ(chart_next_kind4_index(4, &c), 6u);  // none left: the step count
  EXPECT_EQ(chart_next_kind4_index(6, &c), 6u);
}

constexpr u8 kThree[3] = {12, 18, 24};
constexpr u8 kOne[1] = {12};
constexpr ChartSegment kSingle[1] = {{0.0f, 3, kThree}};
constexpr ChartSegment kTriple[3] = {{0.0f, 3, kThree}, {848.0f, 1, kOne}, {1344.0f, 3, kThree}};
const SegmentTable kSingleTable = {kSingle, 1};
const SegmentTable kTripleTable = {kTriple, 3};

TEST(ChartQueries, SegmentOfAStep) {
  struct Case {
    const SegmentTable* table;
    f32 step;
    u32 segment;
  };
  const Case cases[] = {
      {&kSingleTable, -5.0f, 0}, {&kSingleTable, 4000.0f, 0}, {&kTripleTable, -5.0f, 0},  // before every start: the first
      {&kTripleTable, 847.5f, 0}, {&kTripleTable, 848.0f, 1},  {&kTripleTable, 1343.0f, 1},
      {&kTripleTable, 1344.0f, 2}, {&kTripleTable, 9000.0f, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(chart_segment_find(c.table, c.step), c.segment) << c.step;
}

TEST(ChartQueries, ForwardMovesOnBothLayouts) {
  struct Case {
    const SegmentTable* table;
    i32 step;
    u32 sub_slot;
    i32 result;
  };
  const Case cases[] = {
      {&kSingleTable, 100, 0, 112},
      {&kSingleTable, 100, 2, 124},
      {&kSingleTable, 100, 3, -1},   // beyond the offset count
      {&kSingleTable, -5, 0, 7},     // before the first segment: the first one's offsets
      {&kTripleTable, 830, 0, 842},  // stays in segment 0
      {&kTripleTable, 840, 0, 852},  // crosses into segment 1, whose offset 12 lands inside it
      {&kTripleTable, 830, 1, -1},   // crosses; segment 1 has no sub-slot 1, and the last segment's result lies before it
      {&kTripleTable, 1340, 1, 1358},  // segment 1 skipped for sub-slot 1: the last segment's offset
      {&kTripleTable, 1340, 0, 1352},  // from segment 1 into the last
      {&kTripleTable, 1400, 2, 1424},
  };
  for (const Case& c : cases) EXPECT_EQ(chart_segment_step_after(c.table, c.step, c.sub_slot), c.result) << c.step << "/" << c.sub_slot;
  // A result that would lie in an earlier segment than the one given is -1.
  EXPECT_EQ(chart_segment_step_after_from(&kTripleTable, 1, 800, 0), -1);
  EXPECT_EQ(chart_segment_step_after_from(&kTripleTable, 2, 1300, 0), -1);
  EXPECT_EQ(chart_segment_step_after_from(&kTripleTable, 0, 1340, 0), 1352);
}

TEST(ChartQueries, BackwardMovesOnBothLayouts) {
  struct Case {
    const SegmentTable* table;
    i32 step;
    u32 sub_slot;
    i32 result;
  };
  const Case cases[] = {
      {&kSingleTable, 100, 2, 76},
      {&kSingleTable, 100, 3, -1},
      {&kSingleTable, 5, 0, -7},       // segment 0 answers without a test
      {&kTripleTable, 850, 0, 838},    // segment 1's result lies before it: segment 0's offset
      {&kTripleTable, 850, 1, 832},    // segment 1 has no sub-slot 1: skipped
      {&kTripleTable, 1350, 0, 1338},  // back into segment 1
      {&kTripleTable, 1370, 1, 1352},  // stays in the last segment
      {&kTripleTable, 1350, 2, -1},    // segment 0's result would lie at or after segment 1's start
      {&kTripleTable, 860, 0, 848},
  };
  for (const Case& c : cases)
    EXPECT_EQ(chart_segment_step_before(c.sub_slot, c.table, c.step), c.result) << c.step << "/" << c.sub_slot;
  EXPECT_EQ(chart_segment_step_before_from(0, 3, &kTripleTable, 900), -1);
  EXPECT_EQ(chart_segment_step_before_from(0, 0, &kTripleTable, 2000), 1988);  // from segment 0: no test at all
  EXPECT_EQ(chart_segment_step_before_from(2, 1, &kTripleTable, 1380), 1362);
}

TEST(ChartQueries, BackByTheLastOffset) {
  struct Case {
    const SegmentTable* table;
    i32 step;
    i32 result;
  };
  const Case cases[] = {
      {&kSingleTable, 100, 76},
      {&kSingleTable, 5, -19},       // no test in segment 0
      {&kTripleTable, 1350, 1338},  // 1350 - 24 lies before the last segment: segment 1's 12
      {&kTripleTable, 1400, 1376},
      {&kTripleTable, 860, 848},
      {&kTripleTable, 855, 831},  // segment 1's result lies before it; segment 0 answers
      {&kTripleTable, 800, 776},
  };
  for (const Case& c : cases) EXPECT_EQ(chart_segment_back_last(c.table, c.step), c.result) << c.step;
  EXPECT_EQ(chart_segment_back_last_from(1, &kTripleTable, 1400), -1);  // lands after segment 1 ends
  EXPECT_EQ(chart_segment_back_last_from(0, &kTripleTable, 1400), 1376);
}

}  // namespace
