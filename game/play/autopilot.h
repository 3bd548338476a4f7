#pragma once
// The autopilot: plays a song in place of a player. Built at every song
// load from one of two fixed profiles; the attract profile makes human
// errors (dropped and mistimed presses, late, early and wrong lanes) and
// rewinds a little after a miss, then replays the passage without error.
// The lane solver's ideal plan is kept in both cases: the ship's lane
// choice after a rewind reads it.
//
// Every random draw comes from the record's own generator, seeded from one
// draw of the global generator; the build's order fixes the stream. Times
// are song positions in chart steps. Lists live on the level arena's upward
// cursor as long as the song play.
#include "engine/core/arena.h"
#include "engine/core/math/random.h"
#include "engine/core/types.h"
#include "game/content/chart.h"

struct TimedItemPool;

struct AutopilotRange {
  f32 min, max;
};
struct AutopilotCount {
  u32 min, max;
};

struct AutopilotProfile {
  AutopilotRange miss_chance;
  AutopilotRange timing_error;  // seconds
  AutopilotCount extra_presses;
  u8 keep_marked;
  u8 late_only;
  AutopilotCount shifted_runs;
  AutopilotCount shifted_length;  // steps
  AutopilotCount wrong_runs;
  AutopilotCount wrong_length;    // steps
  AutopilotRange plan_lead;       // seconds
  AutopilotRange window_skip;
  f32 window_jitter;              // seconds
  AutopilotRange hold_interval;   // seconds
  f32 hold_start_jitter, hold_end_jitter;  // seconds
  u32 special_mode;
  AutopilotRange special_delay;   // seconds
  f32 special_positions[5];       // steps
  u32 special_position_count;
  AutopilotRange rewind_length;   // seconds
  AutopilotRange reaction_chance;
  AutopilotRange reaction_delay;  // seconds
  AutopilotRange flawless_chance;
  AutopilotRange random_rewind_rate;  // per second
  u8 low_health_flawless;
  u8 full_behaviour;
};

extern const AutopilotProfile kAutopilotTemplate;
extern const AutopilotProfile kAutopilotAttract;
extern const AutopilotProfile kAutopilotPlayer;

struct AutopilotWindow {
  f32 start, end;
};

constexpr u32 kAutopilotIdle = 0;
constexpr u32 kAutopilotRewinding = 1;
constexpr u32 kAutopilotReacting = 2;

struct Autopilot {
  const AutopilotProfile* profile;
  f32* flawless_presses;
  u32 flawless_press_count;
  f32* presses;
  u32 press_count;
  AutopilotWindow* flawless_windows;
  u32 flawless_window_count;
  AutopilotWindow* windows;
  u32 window_count;
  u8* lane_plan;
  u32 lane_plan_count;
  u8* ideal_plan;
  u32 ideal_plan_count;
  f32 plan_lead;
  f32 special_countdown;
  u32 special_armed;
  u32 special_index;
  u32 rewind_state;
  f32 random_rewind_rate;
  f32 reaction_chance;
  f32 flawless_chance;
  f32 flawless_until;
  f32 timer;
  f32 rewind_start;
  f32 rewind_target;
  i32 previous_misses;
  RandState generator;
  AutopilotProfile working;  // the template's copy the flawless lists come from
};

// What a build reads of the run.
struct AutopilotChart {
  const PlayChart* chart;
  f32 steps_per_second;
  u32 difficulty;
  u32 mode;  // the chart's level mode
  MemoryArena* arena;
};

// What the queries read of the run, each call.
struct AutopilotWorld {
  f32 position;
  f32 previous_position;  // the previous step's
  f32 steps_per_second;
  f32 frame_time;         // seconds
  u32 chart_steps;
  u8 health, maximum_health;
  u8 rewind_charges;
  u8 special_charges;
  u8 multiplier;
  bool beat_active;   // a held beat object covers the position
  i32 misses;         // the sum of the miss statistics
  bool tip_visible;
  i32 top_screen;     // the song-play screen manager's; -1 none
  bool rewind_active;
  f32 special_fade;
  const TimedItemPool* items;
};

// What the builds refused or mended, for the run's lines.
struct AutopilotCounts {
  u32 builds;
  u32 refused;           // a list or plan the arena could not hold
  u32 open_holds;        // a hold start with no end after it
  u32 rewinds;           // rewinds started
  u32 gave_up_rewinds;   // rewinds that never began
  u32 specials;
  u32 cut_windows;       // the last build's hold windows ended before a press they held over
  // The last build's lane plan.
  u32 plan_steps;
  u32 plan_give_ups;
  u32 plan_unmet;
  u32 plan_demands;
};
extern AutopilotCounts g_autopilot_counts;
extern Autopilot g_autopilot;

// The seed words from one word of the global generator.
RandState game_autopilot_seed(u32 v);
// The build, in its seven steps.
void game_autopilot_build(Autopilot* a, const AutopilotProfile* profile, const AutopilotChart& c, u32 seed_word);

f32 game_autopilot_rand_unit(RandState* g);
f32 game_autopilot_rand_range(RandState* g, AutopilotRange r);
// min + w mod (max - min + 1) over the smaller bound first; a range whose
// size + 1 wraps to 0 takes the word as drawn.
u32 game_autopilot_rand_count(u32 w, AutopilotCount c);

u8 game_autopilot_plan_lane(const u8* plan, u32 count, f32 position);
u8 game_autopilot_ideal_lane_at(const Autopilot* a, f32 position);
bool game_autopilot_time_passed(const f32* list, u32 count, f32 previous, f32 position);
bool game_autopilot_in_window(const AutopilotWindow* windows, u32 count, f32 position);
f32 game_autopilot_window_end(const Autopilot* a, f32 position);
bool game_autopilot_flawless(const Autopilot* a, const AutopilotWorld& w);
u8 game_autopilot_lane_in(const Autopilot* a, const AutopilotWorld& w);
bool game_autopilot_fire_in(const Autopilot* a, const AutopilotWorld& w);
bool game_autopilot_special_due_in(Autopilot* a, const AutopilotWorld& w);
void game_autopilot_special_countdown_in(Autopilot* a, const AutopilotWorld& w);
void game_autopilot_rewind_update_in(Autopilot* a, const AutopilotWorld& w);
void game_autopilot_start_rewind(Autopilot* a, const AutopilotWorld& w);
// An excerpt that starts mid-song opens clean: from its start to `until`
// the autopilot plays without its profile's errors (no dropped, added or
// early presses, no shifted lane runs), so the excerpt's opening and its
// fade-in play once, unharmed. Its rewinds are the profile's as ever.
void game_autopilot_clean_opening(Autopilot* a, f32 until);

// ---- Song play's services over g_autopilot and the run ----------------------------------------

// Who plays: ZORVANE_AUTOPILOT=player lets the player profile play a
// play-kind-0 run; =attract makes the run an attract run.
enum AutopilotSetting : u8 { kAutopilotOff, kAutopilotPlayerRun, kAutopilotAttractRun };
AutopilotSetting game_autopilot_setting();
AutopilotWorld game_autopilot_world();
bool game_autopilot_special_due();
u8 game_autopilot_ideal_lane(f32 position);
// The run's autopilot line: who played, the plan, the lists and the
// rewinds (docs/running.md).
u32 autopilot_line(char* out, u32 size);
