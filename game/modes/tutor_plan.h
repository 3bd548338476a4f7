#pragma once
// The tutorial's lane plan: once, at creation, the lane the ship should be
// in at every chart step, planned around the steps that block a lane (bit
// L of a step's event A lanes blocks lane L) so that the ship reaches each
// typed step's lane in time.
//
// One byte per step: the low nibble is the planned lane, the high nibble a
// lane the ship may still be in at that step (15: none); 255 no plan.
//
// The path search asks itself for sub-plans (one lane closer, a side step,
// the move after it). Its depth has no bound of its own, so it runs on an
// explicit stack of frames from the arena: a full stack fails that search
// and is counted, never overruns.
#include "engine/core/types.h"

struct PlayChart;

constexpr i32 kTutorSpacing = 3;    // g: steps between two moves
constexpr i32 kTutorLookAhead = 4;  // d
constexpr u32 kTutorMaxLanes = 8;
constexpr u8 kTutorNoPlan = 255;
constexpr u8 kTutorNoLane = 15;

// The chart as the search reads it; reads before step 0 or past the end
// find nothing blocked.
struct TutorChartView {
  const u32* words;
  i32 steps;
  i32 lanes;
};

// A search's answer: the lane (-1: failed), the step through which the
// plan holds it, the next earliest end and whether it ended early.
struct TutorLaneAnswer {
  i32 lane;
  i32 hold;
  i32 next_end;
  u8 early;
};

struct TutorSearchFrame;  // one pending search of the explicit stack

struct TutorSearchStack {
  TutorSearchFrame* frames;
  u32 capacity;
  u32 peak;        // deepest nesting seen (1: a search that asked no other)
  u32 full;        // searches failed because the stack was full
  u64 searches;    // searches run, nested ones included
};

// Frames per stack the plan's build takes from the arena's scratch.
constexpr u32 kTutorStackFrames = 4096;
u32 tutor_search_frame_bytes();

// The path search with (fill start S, scan start S2, current lane c,
// target step T, target lane e, earliest end m0).
TutorLaneAnswer tutor_lane_search(const TutorChartView& chart, TutorSearchStack* stack, i32 s, i32 s2, i32 c, i32 t,
                                  i32 e, i32 m0);

// The fallback: hold the saved lane c0 from p0 up to step i, or re-plan
// from the step after the previous typed step (*prev_step, *prev_lane),
// which an early end moves. Both failing answers -1.
TutorLaneAnswer tutor_lane_search_pair(const TutorChartView& chart, TutorSearchStack* stack, i32 c0, i32 p0, i32 m0,
                                       i32* prev_step, i32* prev_lane, i32 i);

struct TutorPlanCounts {
  u32 unplanned_steps;  // bytes 255 written before the end (a fallback failed)
  u32 fallbacks;        // fallback searches asked
  u32 peak_depth;
  u32 stack_full;
  u64 searches;
};

// Writes chart->step_count bytes into plan. The stack's frames come from
// the caller.
void tutor_build_lane_plan(const PlayChart* chart, u8* plan, TutorSearchStack* stack, TutorPlanCounts* counts);
// The same with a stack of kTutorStackFrames from the arena's scratch
// (restored before it returns); false when the scratch cannot hold it
// (the plan is then all 255).
bool tutor_build_lane_plan_arena(const PlayChart* chart, u8* plan, TutorPlanCounts* counts);
