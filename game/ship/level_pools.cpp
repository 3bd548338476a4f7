#include "game/ship/level_pools.h"

// The lane grid's build lives in lane_grid_build.cpp.
