#pragma once
// The song play's own objects that are not built yet, each with the least
// behaviour the song load, restart, end, clock and checkpoints rely on: the
// chart queries, the colour sections, the autopilot and the adaptive
// difficulty (the message queue is play_messages.h). The sound time line, hit list, event rings, play
// view and the visual records (bursts, popups, lane beam) are their own
// modules, included here for the song-play record.
// Every operation records its call (plat::calllog) and keeps the counts and
// cursors the checkpoints copy.
#include "engine/core/types.h"
#include "game/play/play_hits.h"
#include "game/play/play_messages.h"
#include "game/play/play_rings.h"
#include "game/play/play_timeline.h"
#include "game/play/play_view.h"
#include "game/play/play_visuals.h"

struct PlayChart;

// Whether the chart has runs of row-2 events (the chart queries' count of
// them) and of kind-3 types.
bool chart_has_row_two_runs(const PlayChart* chart);
bool chart_has_kind_three_runs(const PlayChart* chart);

void play_markers_setup();
// The hit markers' styling (colours scaled by the special event's ramp and
// the beat countdown) and one marker's draw, of the hit-marker effect sets.
void play_markers_style(f32 ramp, f32 beat_countdown);
void play_marker_draw(u32 player, i32 lane, f32 depth, bool highlighted, f32 fade);
// A lane span's beam: its frame, its colour's span effect record, the time
// left, the span's length in seconds and seconds per step. Counted and
// recorded (g_span_beam_draws) until the beam's ribbons, glow lines and
// packets are built.
struct SpanEffectRecord;
struct Mat34;
void game_span_beam_draw(const Mat34& frame, const SpanEffectRecord* record, f32 left, f32 length,
                         f32 seconds_per_step, u32 seed);
extern u32 g_span_beam_draws;
// The envelope gain at the clock's song time into g_play.envelope_gain.
void play_envelope_gain_apply();
// The autopilot's build: attract profile (true) or the player's (the
// record and its queries: game/play/autopilot.h).
void game_autopilot_init(bool attract);
bool game_autopilot_fire();
u32 game_autopilot_lane();
void game_autopilot_special_countdown();
void game_autopilot_rewind_update();
u8 game_autopilot_rewind_state();
// The song-play lane-input setting: 255 while the autopilot plays.
extern u8 g_lane_input_setting;
