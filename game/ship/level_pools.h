#pragma once
// The pools the standard level mode owns and forwards to: timed items,
// event targets, chart objects, lane spans and lane actors (timed_items.h,
// event_targets.h, chart_objects.h, lane_spans.h, lane_actors.h). The lane
// grid that lays the chart into them records its call (plat::calllog).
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

// Lays the chart into the lanes: the actors, the timed items and their
// cues. Until it is built it lays nothing.
void lane_grid_build(SongPlay* song_play, StandardLevelMode* mode, const ChartRecord* chart);
