#pragma once
// Level mode 3: the controller of the last level. Its lanes hold no timed
// items and no event targets: the chart's fire events go to the hit list,
// its ring runs to the event rings with one ship flight per step, and its
// rows 4, 5 and 6 become chart objects thrown by the four-limbed set piece
// (bursts by its body, held and sweeping runs by its limbs). The controller
// scores nothing itself; checkpoints keep only the chart objects.
//
// Begin writes nothing past the tables song play sized at its start (hit
// list, event rings, ship flights, chart objects): what does not fit is
// dropped and counted.
#include "engine/core/types.h"
#include "game/modes/kind3_plan.h"
#include "game/modes/kind3_figure.h"
#include "game/ship/chart_objects.h"
#include "game/ship/lane_plan.h"
#include "game/ship/level_mode.h"

struct PlayChart;

constexpr f32 kKind3ShotDepth = 10.0f;
constexpr f32 kKind3FlightLead = 10.0f;
constexpr f32 kKind3BurstRelease = 4.0f;
constexpr f32 kKind3RunRelease = 20.0f;
constexpr u32 kKind3MeetingRounds = 20;
constexpr f32 kKind3MeetingSettle = 0.1f;
constexpr u32 kKind3TimelineLive = 1536;

// What begin made and dropped; the mode-3 exit line reads them.
struct Kind3Counts {
  u32 begun;       // begins run
  u32 bursts;
  u32 runs;
  u32 sweeps;
  u32 limb_keys;
  u32 body_keys;
  u32 beat_times;
  u32 unsettled;   // meeting times that did not settle in 20 rounds
  u32 open_rings;  // ring runs no kind-4 step closed (they end at the chart's end)
  u32 hits;
  u32 rings;
  u32 flights;
  u32 dropped_hits;
  u32 dropped_rings;
  u32 dropped_flights;
  u32 dropped_objects;
  u32 dropped_launches;
  u32 cues;
  u32 raised_keys;
  u32 refused_keys;
  u32 limb_hits;    // shots that met a limb, the body or a small part
  u32 body_hits;
  u32 part_hits;
  u32 flinch_keys;
};
extern Kind3Counts g_kind3_counts;

struct Kind3Mode {
  LevelMode base;
  SetPiece3 set_piece;
  ChartObjectPool objects;
  SongPlay* song_play;
  // Per run marker: the last step a row-5 or row-6 run consumed.
  i32 markers[2];
  i32 next_object;
  f32 first_step;  // the first typed step, -1 while none
  // The launch list as begin left it (level arena), latest first.
  Kind3Launch* launches;
  u32 launch_count;
};

extern const LevelModeOps kKind3ModeOps;

// A mode-3 controller from the level arena's upward cursor (16-aligned):
// its table written, the rest zero until begin; null when it cannot hold it.
LevelMode* kind3_create();
// The mode-3 controller of a level mode, or null.
Kind3Mode* kind3_of(LevelMode* mode);

void kind3_begin(LevelMode* mode, SongPlay* song_play, const ChartRecord* chart);
void kind3_reset(LevelMode* mode);
void kind3_update(LevelMode* mode, const ChartRecord* chart, f32 t, f32 lane_position, i32 target_lane, u8 backwards);
i32 kind3_advance_to(LevelMode* mode, f32 t);
void kind3_draw(LevelMode* mode, const PlayView* view, const ChartRecord* chart);
i32 kind3_event_index_at(LevelMode* mode, f32 t);
void kind3_step_to(LevelMode* mode, f32 t);
void kind3_save_checkpoint(LevelMode* mode, u8 with_mark);
void kind3_restore_checkpoint(LevelMode* mode);

// Inserts into a launch list kept latest first: past every record later
// than the new one, so a later insertion stands ahead of equal times.
// False (nothing written) when the list is full.
bool kind3_launch_insert(Kind3Launch* list, u32* count, u32 capacity, Kind3Launch record);

// The lane plan of the chart the ship host names, as the content
// validator checks it: a mode-3 begin through the host as installed (its
// chart, difficulty, mirror and view), then lane_plan_check in mode 3 with
// the danger tables of the chart objects that begin placed. The arena's
// upward cursor is as it was on return; a controller the arena cannot hold
// is reported as a full arena.
u32 kind3_lane_plan_check(LanePlanReport* report);

// One chart of the last level as the content tools plan it outside song
// play: its words as played (mirrored when mirror is set), its difficulty
// and its song's rate.
struct Kind3ChartCase {
  const PlayChart* chart;
  u32 difficulty;
  bool mirror;
  f32 steps_per_second;
  f32 steps_per_beat;
};
// kind3_lane_plan_check on that chart under a host of its own: the case's
// chart, difficulty, mirror, lanes and rate, the field of one player of the
// chart's lanes at 16:9 with song play's depth extents (field_layout), and
// every hit, ring and cue taken; the ship host and the renderer's field
// record are as they were on return. The chart generator fits the charts
// with it and the content validator checks them with it, so both see the
// chart objects this begin places.
u32 kind3_chart_plan_check(const Kind3ChartCase& c, LanePlanReport* report);

// The mode-3 exit line into out (at most size bytes, terminated); its length.
u32 kind3_line(char* out, u32 size);
