#pragma once
// The level modes' preload markers, run at the instance layout: mode 1
// marks its creature's items, modes 2 and 3 their set pieces' models and
// items for their level's group through the host's marking operation
// (mode 2's: kind2_preload, kind2_draw.h). The tutorial's is
// tutor_mark_assets (tutorial.h).
#include "engine/core/types.h"

struct GroupLayoutMasks;

// Filled by the game above: marks the item of `key` and everything it
// reaches for level `level`'s group. Null: nothing is marked.
struct ModeMarkerOps {
  void (*mark_key)(u64 key, GroupLayoutMasks* masks, u32 level);
};
extern ModeMarkerOps g_mode_marker_ops;

// The keys level mode 3's marker marks: the main model, the three further
// models, the extra item, the limb models and the arrival model, then the
// effect items of the main model, the second model and the arrival model.
constexpr u32 kKind3PreloadKeys = 12;
extern const u64 kKind3PreloadKeyList[kKind3PreloadKeys];

// The preload marker of level mode 1, 2 or 3 for a level number; mode 0
// has none (nothing is recorded).
void mode_preload_mark(u32 mode, u32 level_number, GroupLayoutMasks* masks);
// Level mode 1's marker: the creature's model rows' models, collision
// shapes and effect templates and every item they reach get bit group + 1;
// the upward cursor is given back. The items marked.
u32 kind1_mark_assets(u32 group, GroupLayoutMasks* masks);
