#include "game/ship/level_pools.h"

#include "platform/common/calllog.h"

// ---- Lane grid -----------------------------------------------------------------------------

void lane_grid_build(SongPlay*, StandardLevelMode*, const ChartRecord*) { plat::calllog_record("lane_grid_build"); }
