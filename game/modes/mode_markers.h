#pragma once
// The level modes' preload markers, run at the instance layout: mode 1
// marks its creature's items; modes 2 and 3 only record their calls until
// they are built. The tutorial's is tutor_mark_assets (tutorial.h).
#include "engine/core/types.h"

struct GroupLayoutMasks;

// The preload marker of level mode 1, 2 or 3 for a level number; mode 0
// has none (nothing is recorded).
void mode_preload_mark(u32 mode, u32 level_number, GroupLayoutMasks* masks);
// Level mode 1's marker: the creature's model rows' models, collision
// shapes and effect templates and every item they reach get bit group + 1;
// the upward cursor is given back. The items marked.
u32 kind1_mark_assets(u32 group, GroupLayoutMasks* masks);
