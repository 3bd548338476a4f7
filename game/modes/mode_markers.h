#pragma once
// The level modes' preload markers, run at the instance layout: least
// behaviour until the modes are built (each records its call). The
// tutorial's is tutor_mark_assets (tutorial.h).
#include "engine/core/types.h"

struct GroupLayoutMasks;

// The preload marker of level mode 1, 2 or 3 for a level number; mode 0
// has none (nothing is recorded).
void mode_preload_mark(u32 mode, u32 level_number, GroupLayoutMasks* masks);
