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
#include "game/play/hit_markers.h"
#include "game/play/play_hits.h"
#include "game/play/span_beams.h"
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

// The hit markers (game/play/hit_markers.h) and the span beams
// (game/play/span_beams.h) are their own modules.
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
