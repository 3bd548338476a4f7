#pragma once
// The song play's own objects that are not built yet, each with the least
// behaviour the song load, restart, end, clock and checkpoints rely on: the
// hit-burst log, the score popups, the lane beam, the chart queries, the
// colour sections, the message queue, the autopilot and the adaptive
// difficulty. The sound time line, hit list, event rings and play view are
// their own modules, included here for the song-play record.
// Every operation records its call (plat::calllog) and keeps the counts and
// cursors the checkpoints copy.
#include "engine/core/types.h"
#include "game/play/play_hits.h"
#include "game/play/play_rings.h"
#include "game/play/play_timeline.h"
#include "game/play/play_view.h"

struct HitFxLog {
  u32 count;
  u32 saved_count;
  f32 last_lane;   // lane coordinate of the newest burst
  f32 last_depth;  // depth fraction of the newest burst
  f32 last_time;
};

struct PopupList {
  u32 count;
  i32 last_amount;
  i32 last_multiplier;
  i32 last_lane;
  u32 last_style;
  f32 last_time;
};

struct LaneBeam {
  struct SongPlay* back;
  u32 cue;
  f32 level;
  f32 start;
  f32 end;
  f32 pitch_ratio;
  u32 seed;
  i32 direction;
};

struct PlayChart;

void play_hit_fx_init(HitFxLog* l);
void play_hit_fx_reset(HitFxLog* l);
void play_hit_fx_end(HitFxLog* l);
void play_popups_reset(PopupList* p);
// Logs a hit burst at a lane coordinate and depth fraction.
void play_hit_fx_add(HitFxLog* l, f32 lane, f32 depth, f32 time, u32 flag);
// Spawns a score popup showing `amount` with the multiplier and a style.
void play_popup_spawn(PopupList* p, const f32* position3, i32 amount, i32 multiplier, i32 lane, f32 time, u32 style);

// Whether the chart has runs of row-2 events (the chart queries' count of
// them) and of kind-3 types.
bool chart_has_row_two_runs(const PlayChart* chart);
bool chart_has_kind_three_runs(const PlayChart* chart);

void play_markers_setup();
// The hit markers' styling (colours scaled by the special event's ramp and
// the beat countdown) and one marker's draw, of the hit-marker effect sets.
void play_markers_style(f32 ramp, f32 beat_countdown);
void play_marker_draw(u32 player, i32 lane, f32 depth, bool highlighted, f32 fade);
void play_message_queue_clear();
void play_shown_messages_set(u32 bit);
// The envelope gain at the clock's song time into g_play.envelope_gain.
void play_envelope_gain_apply();
// The autopilot's build: attract profile (true) or the player's.
void game_autopilot_init(bool attract);
bool game_autopilot_fire();
u32 game_autopilot_lane();
void game_autopilot_special_countdown();
void game_autopilot_rewind_update();
u8 game_autopilot_rewind_state();
// The song-play lane-input setting: 255 while the autopilot plays.
extern u8 g_lane_input_setting;
// The adaptive difficulty's assist value for a level and difficulty.
f32 play_assist_lookup(u32 level, u32 difficulty);
