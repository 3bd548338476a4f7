#pragma once
// The level modes' and the tutorial's preload markers, run at the
// instance layout. Level mode 3 marks its set piece's models and items for
// its level's group through the host's marking operation; the other modes'
// markers and the tutorial's keep their least behaviour (each records its
// call).
#include "engine/core/types.h"

struct GroupLayoutMasks;

// Filled by the game above: marks the item of `key` and everything it
// reaches for level `level`'s group. Null: nothing is marked (the call is
// still recorded).
struct ModeMarkerOps {
  void (*mark_key)(u64 key, GroupLayoutMasks* masks, u32 level);
};
extern ModeMarkerOps g_mode_marker_ops;

// The keys level mode 3's marker marks: the main model, the three further
// models, the extra item, the limb models and the arrival model.
constexpr u32 kKind3PreloadKeys = 9;
extern const u64 kKind3PreloadKeyList[kKind3PreloadKeys];

// The preload marker of level mode 1, 2 or 3 for a level number; mode 0
// has none (nothing is recorded).
void mode_preload_mark(u32 mode, u32 level_number, GroupLayoutMasks* masks);
void tutor_mark_items(GroupLayoutMasks* masks);
