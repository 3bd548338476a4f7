#pragma once
// The hit list: one event entry per fire event of the chart (type kind 1),
// judged against the player's presses every step, scored through the score
// table, sounded through the sound time line, and taken back when time runs
// backwards. Entries are set up in chart order by the level mode's begin
// (play_hits_add); the list's room is one entry per kind-1 word, and an
// entry past it is refused and counted.
//
// The judge (play_hit_judge) gives the score row of one entry: 0 missed
// with damage, 1 missed after a bad shot paid for it, 4 to 6 hits by
// timing, 29 nothing yet.
#include "engine/core/types.h"
#include "game/common/score_stamp.h"

struct SongPlay;
struct ChartRecord;
struct PlayView;

// Entry states.
constexpr i32 kHitPending = 0;
constexpr i32 kHitHit = 1;
constexpr i32 kHitMissed = 2;
constexpr i32 kHitPassed = 3;  // out of view; skipped until time goes back

struct EventEntry {
  u32 seed;
  f32 position;  // chart steps
  f32 display;   // for the draw; level modes keep their depth here
  i32 lane;
  i32 state;
  f32 approach;  // -1 while not shown, else seconds until the event plus the marker lead
  f32 prompt;    // -1, or a hit entry's ship lane position shortly after its time
  ScoredEvent scored;
  u8 judged;
  u8 reward_carrier;
  u8 reward_armed;
  u8 reward_given;
  u8 flagged;    // the recent-entry query's mark
};

// A step looks only at the entries that can change: those before
// open_from have passed (until something turns one back; a step back turns
// them back only when one of them lies or was scored late enough, which
// open_time bounds; nor from judged_end on, where none has been judged),
// and those from the first entry beyond the view onwards
// are left alone when nothing there can be judged and none from shown_end
// on shows a marker. Entries added out of chart order (unordered) make
// every step look at every entry.
struct HitList {
  EventEntry* entries;
  u32 count;
  u32 capacity;
  SongPlay* back;
  u32 refused;   // entries past the room play_start gave
  u32 drawn;     // markers the last draw asked for
  u32 open_from;   // every entry before it has passed
  f32 open_time;   // no entry before open_from lies or was scored later
  u32 shown_end;   // no entry from it on has a marker's approach
  u32 judged_end;  // every entry from it on is pending: nothing there to retire
  u32 view_end;    // the last step's first entry beyond the view, where the next looks first
  u8 unordered;    // an entry lies before the one added ahead of it
};

// The marker lead L (seconds): the hit effect's start delay plus its flash
// time, one value for every lane colour. Tests may set it; the hit-marker
// effect sets give it its value once they exist.
extern f32 g_hit_marker_lead;
// The window seconds of the hit list and the rings, by difficulty.
extern const f32 kHitWindowSeconds[6];
// The level's hit gain (linear) by level number.
extern const f32 kHitGain[10];

constexpr u32 kHitCue = 52;
constexpr u32 kRingTickCue = 66;

// The seed, position, lane, a pending state with a free scored event, and
// the reward carrier flag (also set for every entry when nibble 1 of the
// modifier word's low word is 3).
void game_event_entry_init(i32 lane, EventEntry* entry, f32 position, bool reward_carrier);

// The window w (chart steps) of the hit list and rings: window seconds ×
// steps per second × k.
f32 play_hit_window();

// Room for `capacity` entries from the arena, none set up.
void play_hits_init(HitList* list, u32 capacity);
// The next entry, in chart order; false when the room is used up (counted).
bool play_hits_add(HitList* list, i32 lane, f32 position, bool reward_carrier);
// Every entry back to pending with a free scored event.
void play_hits_reset(HitList* list);
void play_hits_end(HitList* list);

// The judgement of one entry: a = entry position − song position, b the
// window, c this step's advance, the two lanes a press counts in, fired.
u32 play_hit_judge(const EventEntry* entry, const SongPlay* sp, f32 a, f32 b, f32 c, i32 lane1, i32 lane2,
                   bool fired);
// The lane a press is judged in: the lane position rounded towards the
// target lane.
i32 play_judged_lane(f32 lane_position, i32 target_lane);

// One step; returns whether the press is still unspent.
bool play_hits_update(HitList* list, const ChartRecord* chart, f32 x, f32 lane_position, i32 target_lane, bool fire,
                      bool b);
void play_hits_retire_pass(HitList* list, f32 x);
void play_hits_seek(HitList* list, f32 x);
// With the checkpoint's limit flag: every unscored entry stamped as a
// miss at +1e30 with a zero stamp. The restore sets every state from its row.
void play_hits_checkpoint_mark(HitList* list);
void play_hits_checkpoint_restore(HitList* list);
void play_hits_draw(HitList* list, const PlayView* view, f32 fade);

// ---- Queries ----
// The first entry within `tolerance` of t: its lane, dt and whether it is
// hit; -1 when none.
i32 play_hits_near(const HitList* list, bool* is_hit, f32* dt, f32 t, f32 tolerance);
bool play_hits_pending_after_back(const HitList* list, f32 position);
bool play_hits_window_near_back(const HitList* list, f32 position);
// Latest scored time of a hit (rows 4 to 6) at or before t; -1e30 none.
f32 play_hits_last_hit_time(const HitList* list, f32 t);
// The last entry no further than 10 × steps per second ahead, once: true
// the first time it is asked about.
bool play_hits_flag_recent(HitList* list);
// The first entry whose window holds x; -1 none.
i32 play_next_hit_in_window(const HitList* list, f32 x);
// The lane of the fire event at a whole chart step; -1 none.
i32 play_hits_lane_at(const HitList* list, i32 step);

// Stores value and row in the item and applies the row (score.h's
// play_apply_score_event) with the item's stamp.
bool game_score_item_apply(ScoredEvent* item, u32 row, SongPlay* sp, f32 value, i32 colour_lane,
                           const f32* position3, f32 popup_time);

// Counts over the list for the song line: hits by row (6, 5, 4) and misses.
struct HitCounts {
  u32 rows[3];  // 6, 5, 4
  u32 misses;   // rows 0 and 1
};
HitCounts play_hits_counts(const HitList* list);
