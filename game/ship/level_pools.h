#pragma once
// The pools the standard level mode owns and forwards to: timed items,
// event targets, chart objects, lane spans and lane actors (timed_items.h,
// event_targets.h, chart_objects.h, lane_spans.h, lane_actors.h), and the
// lane grid's build that lays the chart into them (lane_grid_build.cpp).
#include "engine/core/types.h"
#include "engine/fx/fx_packets.h"
#include "engine/render/pools.h"
#include "game/ship/event_targets.h"
#include "game/ship/lane_actors.h"
#include "game/ship/lane_spans.h"
#include "game/ship/timed_items.h"

struct SongPlay;
struct PlayView;
struct ChartRecord;
struct StandardLevelMode;

// ---- Lane grid -----------------------------------------------------------------------------

// Lays the chart into the lanes: the actors that carry its events with
// their scripts, the song play's fire events, rings and beat objects, the
// timed items, event targets, spans and chart objects, and the sound time
// line with their cues.
void lane_grid_build(SongPlay* song_play, StandardLevelMode* mode, const ChartRecord* chart);
