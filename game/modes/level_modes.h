#pragma once
// The level modes song play creates, by the chart record's level mode: the
// standard mode (0, game/ship/standard_mode.h), level mode 2's set piece
// (game/modes/kind2_mode.h) and the special modes 1 and 3, which are not
// built yet and run the shared empty table (their record keeps its mode
// number). The tutorial controller is game/modes/tutorial.h.
#include "engine/core/types.h"
#include "game/ship/level_mode.h"

struct SpecialLevelMode {
  LevelMode base;
  u32 mode;
};

// A level mode of the chart's mode (0-3) taken from the arena's upward
// cursor; null when the arena cannot hold it.
LevelMode* level_mode_create(u32 mode);

