#pragma once
// The level-mode interface: every song play owns one controller, chosen by
// the chart record's level mode, that turns the chart into what lives in
// the lanes, moves it with song time both ways, draws it and keeps it over
// checkpoints. A controller is a record that begins with its table of
// twelve operations in slot order; a mode with nothing to do in a slot
// fills it with the shared empty operation of that slot.
#include "engine/core/types.h"

struct ChartRecord;
struct SongPlay;
struct PlayView;
struct LevelMode;
struct TimedItemPool;

struct LevelModeOps {
  void (*begin)(LevelMode*, SongPlay* song_play, const ChartRecord* chart);                               // 0
  void (*reset)(LevelMode*);                                                                               // 1
  void (*update)(LevelMode*, const ChartRecord* chart, f32 t, f32 lane_position, i32 target_lane, u8 backwards);  // 2
  i32 (*advance_to)(LevelMode*, f32 t);                                                                    // 3
  void (*draw)(LevelMode*, const PlayView* view, const ChartRecord* chart);                                 // 4
  void (*reset_paths)(LevelMode*);                                                                         // 5
  i32 (*event_index_at)(LevelMode*, f32 t);                                                                // 6
  void (*flush_pending)(LevelMode*);                                                                       // 7
  TimedItemPool* (*item_pool)(LevelMode*);                                                                 // 8
  void (*step_to)(LevelMode*, f32 t);                                                                      // 9
  void (*save_checkpoint)(LevelMode*, u8 with_mark);                                                       // 10
  void (*restore_checkpoint)(LevelMode*);                                                                  // 11
};
static_assert(sizeof(LevelModeOps) == 12 * sizeof(void*));

struct LevelMode {
  const LevelModeOps* ops;
};

// The shared empty operation, one per slot's signature.
void level_mode_empty(LevelMode*);
void level_mode_empty_begin(LevelMode*, SongPlay*, const ChartRecord*);
void level_mode_empty_update(LevelMode*, const ChartRecord*, f32, f32, i32, u8);
i32 level_mode_empty_at(LevelMode*, f32);
void level_mode_empty_draw(LevelMode*, const PlayView*, const ChartRecord*);
TimedItemPool* level_mode_empty_items(LevelMode*);
void level_mode_empty_step(LevelMode*, f32);
void level_mode_empty_save(LevelMode*, u8);

// Every slot empty (event_index_at answers -1, advance_to 0, item_pool null).
extern const LevelModeOps kEmptyLevelModeOps;

// ---- Performance hints' enable flags ----
// Whether the level has objects of a hint's kind: 0 event targets, 1 grabs,
// 2 sweeps. Cleared when a level mode is created and set by its begin; the
// song play's hint rules look only at enabled kinds.
constexpr u32 kHintKinds = 3;
extern u32 g_hint_enable[kHintKinds];
void level_mode_hints_enable(bool targets, bool grabs, bool sweeps);
