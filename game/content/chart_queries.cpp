/*
 * Answers read-only questions about a chart: how often rows, kinds and runs occur, and which step
 * lies one sub-slot offset ahead of or behind another. The counters scan the chart words in order.
 * The step moves pick a segment, apply its offset, and walk to the neighbouring segment when the
 * result lands outside the one whose offset was used; -1 stands for no answer.
 */
#include "game/content/chart_queries.h"

#include "game/content/chart_word.h"

namespace {

constexpr u32 kMaxLanes = 5;

// Indexed by a lane mask, which must stay below 32.
constexpr u8 kBitCount[32] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,
                              1, 2, 2, 3, 2, 3, 3, 4, 2, 3, 3, 4, 3, 4, 4, 5};

// Passing the same kind twice still counts a step once.
u32 count_kinds(const PlayChart* c, u32 kind_a, u32 kind_b) {
  u32 n = 0;
  for (u32 i = 0; i < c->step_count; ++i) {
    const u32 k = chart_word_type_kind(c->words[i]);
    n += k == kind_a || k == kind_b ? 1u : 0u;
  }
  return n;
}

// Also rejects an empty table, so that count - 1 cannot wrap in the callers.
bool valid(const SegmentTable* t, u32 c) { return t != nullptr && t->segments != nullptr && c < t->count; }

}  // namespace

u32 chart_count_lanes_of_row(u32 row, u32 count, const u32* words) {
  u32 n = 0;
  for (u32 i = 0; i < count; ++i)
    if (chart_word_row(words[i], 0) == row) n += kBitCount[chart_word_lanes(words[i], 0)];
  return n;
}

u32 chart_count_row2_runs(const PlayChart* c) {
  // The cap keeps the lane index inside in_run.
  const u32 lanes = c->lane_count < kMaxLanes ? c->lane_count : kMaxLanes;
  bool in_run[kMaxLanes] = {};
  u32 runs = 0;
  for (u32 i = 0; i < c->step_count; ++i) {
    const u32 w = c->words[i];
    // A word of another row counts as no lanes and so ends every lane's run. Row 2 masks 1, 3, 0,
    // 1 give three runs: lane 0, lane 1, then lane 0 again.
    const u32 set = chart_word_row(w, 0) == 2 ? chart_word_lanes(w, 0) : 0u;
    for (u32 l = 0; l < lanes; ++l) {
      if ((set >> l & 1u) == 0) {
        in_run[l] = false;
      } else if (!in_run[l]) {
        in_run[l] = true;
        ++runs;
      }
    }
  }
  return runs;
}

u32 chart_count_row4(const PlayChart* c) {
  u32 n = 0;
  for (u32 i = 0; i < c->step_count; ++i) n += chart_word_row(c->words[i], 0) == 4 ? 1u : 0u;
  return n;
}

u32 chart_count_kind1_range(u32 end, const PlayChart* c, u32 start) {
  // A start at or past the clamped end counts nothing.
  if (end > c->step_count) end = c->step_count;
  u32 n = 0;
  for (u32 i = start; i < end; ++i) n += chart_word_type_kind(c->words[i]) == 1 ? 1u : 0u;
  return n;
}

u32 chart_count_kind2(const PlayChart* c) { return count_kinds(c, 2, 2); }
u32 chart_count_kind2_or_3(const PlayChart* c) { return count_kinds(c, 2, 3); }

u32 chart_count_beat_runs(const PlayChart* c) {
  // -1 equals no lane, so a run after a gap counts anew even in the same lane. Kind 5 lanes 1, 1,
  // 2, then another kind, then 2 give three runs.
  i32 previous_lane = -1;
  u32 runs = 0;
  for (u32 i = 0; i < c->step_count; ++i) {
    const u32 w = c->words[i];
    if (chart_word_type_kind(w) != 5) {
      previous_lane = -1;
      continue;
    }
    const i32 lane = static_cast<i32>(chart_word_type_lane(w));
    if (lane != previous_lane) ++runs;
    previous_lane = lane;
  }
  return runs;
}

u32 chart_beat_run_end(u32 index, const PlayChart* c) {
  if (index >= c->step_count) return c->step_count;
  // The word at index is taken as the run's start without checking its kind; the result is
  // exclusive and at least index + 1.
  const u32 lane = chart_word_type_lane(c->words[index]);
  u32 i = index + 1;
  while (i < c->step_count && chart_word_type_kind(c->words[i]) == 5 && chart_word_type_lane(c->words[i]) == lane) ++i;
  return i;
}

u32 chart_next_kind4_index(u32 index, const PlayChart* c) {
  for (u32 i = index + 1; i < c->step_count; ++i)
    if (chart_word_type_kind(c->words[i]) == 4) return i;
  return c->step_count;
}

u32 chart_segment_find(const SegmentTable* t, f32 step) {
  u32 found = 0;
  // The last match wins, which relies on ascending starts. Starts 0, 64, 128 and step 64 find
  // segment 1; a step before them all finds 0.
  for (u32 c = 1; t != nullptr && t->segments != nullptr && c < t->count; ++c)
    if (t->segments[c].start_step <= step) found = c;
  return found;
}

i32 chart_segment_step_after_from(const SegmentTable* t, u32 c, i32 a, u32 k) {
  if (!valid(t, c)) return -1;
  const ChartSegment* s = t->segments;
  const u32 last = t->count - 1;
  for (; c < last; ++c) {
    // A segment without sub-slot k is passed over.
    if (k >= s[c].sub_slots) continue;
    const i32 r = a + s[c].offsets[k];
    // A result short of this segment's start fell between the two segments' offsets. With segment
    // 1 starting at 16, a = 14 and offset 4 in segment 0 give 18, which moves on; offset 2 in
    // segment 1 then gives 16, but offset 1 gives 15 and so -1.
    if (c > 0 && static_cast<f32>(r) < s[c].start_step) return -1;
    if (static_cast<f32>(r) < s[c + 1].start_step) return r;
  }
  if (k >= s[last].sub_slots) return -1;
  const i32 r = a + s[last].offsets[k];
  // The last segment has no upper bound to test.
  return static_cast<f32>(r) >= s[last].start_step ? r : -1;
}

i32 chart_segment_step_after(const SegmentTable* t, i32 a, u32 k) {
  return chart_segment_step_after_from(t, chart_segment_find(t, static_cast<f32>(a)), a, k);
}

namespace {

// The backward move; `last_offset` takes each visited segment's last
// sub-slot instead of k, and segment 0 then answers without a test.
i32 step_before(u32 c, u32 k, const SegmentTable* t, i32 a, bool last_offset) {
  if (!valid(t, c)) return -1;
  const ChartSegment* s = t->segments;
  const u32 last = t->count - 1;
  if (c == 0) {
    // With no sub-slots the subtraction wraps, so the count is tested before kk is used as an
    // index.
    const u32 kk = last_offset ? s[0].sub_slots - 1 : k;
    return s[0].sub_slots != 0 && kk < s[0].sub_slots ? a - s[0].offsets[kk] : -1;
  }
  for (;;) {
    if (last_offset && c == 0) return s[0].sub_slots != 0 ? a - s[0].offsets[s[0].sub_slots - 1] : -1;
    const u32 kk = last_offset ? s[c].sub_slots - 1 : k;
    if (s[c].sub_slots == 0 || kk >= s[c].sub_slots) {
      if (c == 0) return -1;
      --c;
      continue;
    }
    const i32 d = a - s[c].offsets[kk];
    // The mirror of the forward gap. With segment 1 starting at 16, a = 18 and offset 4 there give
    // 14, which moves back; offset 3 in segment 0 then gives 15, but offset 2 gives 16 and so -1.
    if (c < last && static_cast<f32>(d) >= s[c + 1].start_step) return -1;
    if (c == 0 || static_cast<f32>(d) >= s[c].start_step) return d;
    --c;
  }
}

}  // namespace

i32 chart_segment_step_before_from(u32 c, u32 k, const SegmentTable* t, i32 a) { return step_before(c, k, t, a, false); }

i32 chart_segment_step_before(u32 k, const SegmentTable* t, i32 a) {
  return step_before(chart_segment_find(t, static_cast<f32>(a)), k, t, a, false);
}

// The k passed here is a placeholder, ignored when last_offset is set.
i32 chart_segment_back_last_from(u32 c, const SegmentTable* t, i32 a) { return step_before(c, 0, t, a, true); }

i32 chart_segment_back_last(const SegmentTable* t, i32 a) {
  return step_before(chart_segment_find(t, static_cast<f32>(a)), 0, t, a, true);
}
