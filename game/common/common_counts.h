#pragma once
// What the shared game routines refused, for the exit lines and the tests.
#include "engine/core/types.h"

struct GameCommonCounts {
  u32 keylist_refused;    // key-list pushes without room below the first key
  u32 modifier_refused;   // modifiers beyond a stack's 16
};

extern GameCommonCounts g_game_common_counts;
