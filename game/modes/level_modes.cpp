#include "game/modes/level_modes.h"

#include "engine/core/arena.h"
#include "game/modes/kind1_mode.h"
#include "game/modes/kind2_mode.h"
#include "game/modes/kind3_mode.h"
#include "game/ship/standard_mode.h"
#include "platform/common/calllog.h"

LevelMode* level_mode_create(u32 mode) {
  plat::calllog_record("level_mode_create");
  // A mode enables the hints of what its level holds at its begin.
  level_mode_hints_enable(false, false, false);
  if (mode == 0) return stdmode_create();
  if (mode == 1) return kind1_create();
  if (mode == 2) return kind2_construct();
  // level mode 3
  if (mode == 3) return kind3_create();
  auto* m = static_cast<SpecialLevelMode*>(mem_up_take(&g_arena, sizeof(SpecialLevelMode), 16));
  if (m == nullptr) return nullptr;
  *m = SpecialLevelMode{LevelMode{&kEmptyLevelModeOps}, mode};
  return &m->base;
}

