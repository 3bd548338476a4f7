#pragma once
// What the shared game routines refused, for the exit lines and the tests.
#include "engine/core/types.h"

struct GameCommonCounts {
  u32 keylist_refused;    // key-list pushes without room below the first key
  u32 modifier_refused;   // modifiers beyond a stack's 16
  u32 node_blocks_refused;  // node allocations whose matrix block pool was full or too small
};

extern GameCommonCounts g_game_common_counts;
