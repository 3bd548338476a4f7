#pragma once
// The lane solver: it reads a whole chart once and writes a lane plan, the
// lane to be in at every chart step so that every event that demands a lane
// is met and every blocked lane is left in time. A depth-first search over
// sub-problems, each solved once through two memo tables; the nested solves
// run on an explicit stack, so a long chart cannot exhaust the thread's
// stack. All working memory comes from the arena (nodes and context on the
// upward cursor, the stack on the downward one) and goes back before the
// build returns; a full arena ends the plan as a give-up does. A step
// towards a goal lane that could only start after the goal's step is not
// taken (the goal then stays unmet), except in a window from step 0, which
// the song's lead-in covers.
//
// The same step-block rules answer where the next block after a step lies,
// which the ship's lane choice after a rewind reads.
#include "engine/core/arena.h"
#include "engine/core/types.h"
#include "game/content/chart.h"

struct ChartObjectPool;
struct PlayerShip;

constexpr u32 kPlanLanes = 5;
constexpr u32 kPlanTail = 16;  // plan entries past the chart's last step
constexpr u8 kPlanNoLane = 255;
constexpr u8 kPlanNoBlock = 255;
// Steps are 16-bit in the keys: the chart and its tail must fit.
constexpr u32 kPlanMaxSteps = 32767 - kPlanTail;
constexpr u32 kSolveBucketsA = 2048;
constexpr u32 kSolveBucketsB = 64;

// What a chart row does to the lanes. Class 1: the five low bits are a
// lane mask, each lane in it blocked. Class 2: they are one lane number,
// blocked. Class 3: the blocks come from the context's tables. Class 0:
// blocks nothing; the plan builder reads its lane number as a demand.
struct EventRowRule {
  u8 extent;        // steps, modes 0-2
  u8 extent_mode3;  // steps, mode 3
  u8 step_offset;   // the chart word read lies this far ahead
  u8 row_class;
};
extern const EventRowRule kEventRowRules[9];
// Steps one lane change takes, by difficulty (mode 3: always 1).
extern const u8 kPlanLookahead[6];

// One lane's blocked run while scanning; both -1 when it has none.
struct LaneRuns {
  i32 start[kPlanLanes];
  i32 end[kPlanLanes];
};

struct SolverStepRow;

struct SolverContext {
  const PlayChart* chart;
  u32 steps;
  u32 lanes;
  u8* origin_tables[kPlanLanes];  // per origin lane: steps x 5 block lengths (255: none)
  u8* demanded;                   // per step: the demanded lane (255: none)
  u8 mode3;
  u8 lookahead;
  // The chart rows' blocks gathered once per step (null: read from the
  // chart words at every call). The plan builder makes it; results are the
  // same either way.
  const SolverStepRow* step_rows;
};

#pragma pack(push, 1)
struct SolveKey {
  i16 window;
  i16 ready;
  i16 target;
  i16 hold;
  u8 lane;
  u8 goal;
  u8 origin;
};
struct SolveResult {
  i16 stay_until;
  i16 next_hold;
  u8 committed;
  u8 lane;  // kPlanNoLane: no solution
};
struct RetryKey {
  i16 previous;
  i16 fill;
  i16 target;
  i16 hold;
  u8 lane;
  u8 goal;
};
#pragma pack(pop)
static_assert(sizeof(SolveKey) == 11);
static_assert(sizeof(SolveResult) == 6);
static_assert(sizeof(RetryKey) == 10);
constexpr SolveResult kSolveEmpty = {-1, -1, 0, kPlanNoLane};

u32 solve_key_bucket(const SolveKey& k);
u32 retry_key_bucket(const RetryKey& k);

// What the chart is and where the plan's memory comes from.
struct LanePlanInput {
  const PlayChart* chart;
  u32 difficulty;                  // 0-5: picks the lookahead
  u32 mode;                        // the chart's level mode (3: objects' tables, extent column)
  const ChartObjectPool* objects;  // mode 3: the tables' source; null leaves them empty
  MemoryArena* arena;              // null: the program's arena
};

// What one build did.
struct LanePlanReport {
  u32 give_ups;        // the plan ended early (a give-up or a full arena)
  u32 arena_full;      // of which the arena could not hold a node or a frame
  u32 unmet;           // demanded chart steps whose planned lane is not the demand
  u32 demands;
  u32 nodes_a, nodes_b;
  u32 hits_a, hits_b;
  u32 peak_depth;      // frames on the solve stack at once
  u32 arena_bytes;     // the most working memory held at once
  u32 bad_lanes;       // class-2 and demand lane numbers outside the lanes in use
  u32 too_long;        // a chart past kPlanMaxSteps: the middle lane throughout
  i32 give_up_index;   // the plan index whose demand ended the plan; -1 none
  i32 give_up_fill;    // the first unplanned index then
  i32 first_unmet;     // the first demanded chart step the plan misses; -1 none
  u8 first_unmet_lane;     // its demanded lane
  u8 first_unmet_planned;  // the lane planned there
};

// Every build's counts, for the run's lines.
struct LanePlanCounts {
  u32 builds;
  u32 give_ups;
  u32 arena_full;
  u32 bad_lanes;
  u32 too_long;
};
extern LanePlanCounts g_plan_counts;

// Fills plan[0 .. length - 1] (length: the chart's steps + kPlanTail); the
// report may be null. The arena's cursors are as they were on return.
void lane_plan_build(u8* plan, u32 length, const LanePlanInput& in, LanePlanReport* report);

// Plans one chart into working memory of its own and reports what the
// build did; the result counts plan entries outside the lanes in use. The
// content validator's plan row is one call of this per chart; in mode 3 it
// passes the chart objects the mode's begin placed, whose danger tables
// then block lanes (null: the tables stay empty).
u32 lane_plan_check(const PlayChart* chart, u32 difficulty, u32 mode, LanePlanReport* report,
                    const ChartObjectPool* objects = nullptr);

// The context with every table 255 (modes 0-2), or filled from the
// objects' danger tables (mode 3), on the arena's upward cursor. False when
// the arena cannot hold it.
bool solver_context_init(SolverContext* ctx, const LanePlanInput& in, MemoryArena* arena);

// Applies every blocking row of one step to the runs; the mask of lanes
// with a block at that step.
u32 lane_step_blocks(i32 step, LaneRuns* runs, const SolverContext* ctx, u32 origin);

// One solve (or one retry) on a fresh context and empty memo tables, as
// the plan builder would run it; false when the arena is full. For tools
// and tests that look at single sub-problems.
bool lane_solve_once(const LanePlanInput& in, const SolveKey& key, SolveResult* out, LanePlanReport* report);
bool lane_retry_once(const LanePlanInput& in, const RetryKey& key, SolveResult* out, LanePlanReport* report);

// The dodge's side order for a blocked lane: which free sides it tries and
// in what order, from the mask of lanes blocked at the step.
enum DodgeOrder : u8 { kDodgeNone, kDodgeLeft, kDodgeRight, kDodgeLeftRight, kDodgeRightLeft };
DodgeOrder lane_dodge_order(u32 lane, u32 lanes, u32 mask, bool left_free, bool right_free);

// The first step from `step` at which a row demands a lane (its bit) or at
// which blocks reach `lane` or the lane above it (the lanes in use left
// free by the blocks met so far); the chart's end with every lane free.
struct FirstBlock {
  i32 step;
  u32 free_mask;
};
FirstBlock lane_first_block_after(const PlayChart* chart, u32 lanes, u32 lane, i32 step);

// What the lane choice after a rewind reads of the play.
struct LaneChoiceInput {
  const PlayChart* chart;
  u32 lanes;
  f32 position;          // song position
  f32 steps_per_second;
  u8 plan_lane;          // the ideal plan's lane at ceil(position)
};
// Picks the ship's target lane (and a hold) when song time stops running
// backwards.
void lane_choice_on_resume(PlayerShip* ship, const LaneChoiceInput& in);
