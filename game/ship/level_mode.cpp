/*
 * Supplies do-nothing operations for a level mode's table and holds the flags that say which hint
 * kinds are enabled.
 */
#include "game/ship/level_mode.h"

void level_mode_empty(LevelMode*) {}
void level_mode_empty_begin(LevelMode*, SongPlay*, const ChartRecord*) {}
void level_mode_empty_update(LevelMode*, const ChartRecord*, f32, f32, i32, u8) {}
i32 level_mode_empty_at(LevelMode*, f32) { return -1; }
void level_mode_empty_draw(LevelMode*, const PlayView*, const ChartRecord*) {}
TimedItemPool* level_mode_empty_items(LevelMode*) { return nullptr; }
void level_mode_empty_step(LevelMode*, f32) {}
void level_mode_empty_save(LevelMode*, u8) {}

namespace {
// Slot 3 has the signature of slot 6 but must answer 0 instead of -1, so it needs its own
// function.
i32 empty_advance(LevelMode*, f32) { return 0; }
}  // namespace

// Entries are positional; level_mode_empty fills slots 1, 5, 7 and 11, which take just the
// controller.
const LevelModeOps kEmptyLevelModeOps = {
    level_mode_empty_begin, level_mode_empty,      level_mode_empty_update, empty_advance,
    level_mode_empty_draw,  level_mode_empty,      level_mode_empty_at,     level_mode_empty,
    level_mode_empty_items, level_mode_empty_step, level_mode_empty_save,   level_mode_empty};

u32 g_hint_enable[kHintKinds] = {};

// Overwrites all three flags, so nothing carries over from an earlier call.
void level_mode_hints_enable(bool targets, bool grabs, bool sweeps) {
  g_hint_enable[0] = targets ? 1u : 0u;
  g_hint_enable[1] = grabs ? 1u : 0u;
  g_hint_enable[2] = sweeps ? 1u : 0u;
}
